/*
 * Holds a method's code with its sizes, exception table and nested attributes, and moves them
 * between class bytes and memory. Reading first claims a nesting level from the class file, then
 * takes sizes, code, exception table and attributes in that order, stopping at the first failure.
 * The code is either a view into the input or a block of its own, and one flag records which,
 * deciding whether it is released. Nothing stores the attribute's length: it is worked out from
 * the current content, so it follows each replacement of code or table.
 */
#include "structures/CodeAttribute_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "structures/StructureTable_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

#include <cstdint>

namespace bytekiln {

const char* const CodeAttribute::CLASS_NAME = "CodeAttribute";
const char* const CodeAttribute::ATTRIBUTE_NAME = "Code";
InstancePool<CodeAttribute>* CodeAttribute::instancePool = nullptr;

// Max stack, max locals, code length, exception-table count and attribute count.
static const unsigned int FIXED_BODY_LENGTH = 12;
// A two-byte name index and a four-byte length stand before the body of each nested attribute.
static const unsigned int ATTRIBUTE_HEADER_LENGTH = 6;

CodeAttribute* CodeAttribute::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<CodeAttribute>();
    }
    CodeAttribute* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

void CodeAttribute::initInstance() {
    // The release has to come before the resets below, which overwrite the pointers, the entry
    // count and the ownership flag it depends on.
    if (isInitialized()) {
        if (_ownsCode) {
            brel(_code);
        }
        if (_exceptionTable != nullptr) {
            StructureTable::release(_exceptionTable, _exceptionTableCount);
        }
    }
    _maxStack = 0;
    _maxLocals = 0;
    _code = nullptr;
    _codeLength = 0;
    _ownsCode = false;
    _exceptionTable = nullptr;
    _exceptionTableCount = 0;
    AttributeInfo::initInstance();
}

const char* CodeAttribute::tiClassName() const {
    return CLASS_NAME;
}

bool CodeAttribute::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AttributeInfo::instanceOf(name);
}

void CodeAttribute::read(DataInput* in) {
    ClassFile* classFile = AbstractStructure::getClassFile();
    if (!classFile->enterCodeAttribute()) {
        return;
    }
    // The body is read in a method of its own so that each of its early returns still comes back
    // here and gives up the nesting level. Without that, one failed attribute would leave the
    // class file's count too high.
    readBody(in);
    classFile->leaveCodeAttribute();
}

void CodeAttribute::readBody(DataInput* in) {
    ClassFile* classFile = AbstractStructure::getClassFile();
    uint32_t length;
    // The sizes and the code length at once where the byte array holds them.
    if (const unsigned char* head = in->takeBytes(8)) {
        _maxStack = loadShort(head);
        _maxLocals = loadShort(head + 2);
        length = loadInt(head + 4);
    } else {
        _maxStack = in->readU2();
        _maxLocals = in->readU2();
        length = static_cast<uint32_t>(in->readS4());
    }
    // A length of 2 GB or more (negative as a signed number) cannot be left in the input.
    if (!classFile->checkInput(in) || !classFile->checkAvailable(in, length, "code")) {
        return;
    }
    // With length 0 the code stays null, as initInstance left it, and reading goes on with the
    // exception table.
    if (length > 0) {
        // The cast cannot overflow: checkAvailable has just shown that length is no more than the
        // bytes left, which are counted in an int.
        _codeLength = static_cast<int>(length);
        // Over a byte array the code stays where it is, as the Utf8 constants do: no
        // block to get, fill and give back for every method read.
        const unsigned char* view = in->takeBytes(_codeLength);
        if (view != nullptr) {
            _code = reinterpret_cast<char*>(const_cast<unsigned char*>(view));
        } else {
            _code = static_cast<char*>(bget(_codeLength));
            // Ownership is recorded before the bytes are read, so that the block is still released
            // by the next initInstance when the read fails and returns early.
            _ownsCode = true;
            in->readBytes(_code, 0, _codeLength);
            if (!classFile->checkInput(in)) {
                return;
            }
        }
    }
    readExceptionTable(in);
    // After a failed exception table the input position can't be relied on, so the attribute count
    // is not read from it.
    if (!classFile->isError()) {
        readAttributes(in);
    }
}

void CodeAttribute::readExceptionTable(DataInput* in) {
    _exceptionTableCount =
        StructureTable::read(in, AbstractStructure::getClassFile(), ExceptionTableEntry::SIZE, "exception table", &_exceptionTable);
}

void CodeAttribute::write(DataOutput* out) {
    AttributeInfo::write(out);
    out->putShort(_maxStack);
    out->putShort(_maxLocals);
    out->putInt(_codeLength);
    if (_codeLength > 0) {
        out->putBytes(_code, 0, _codeLength);
    }
    writeExceptionTable(out);
    writeAttributes(out);
}

void CodeAttribute::writeExact(OutputRun& run) {
    // The qualified name skips virtual dispatch, which is right only because the caller promises
    // an object of exactly this class. The length goes out ahead of the body, so it must match the
    // bytes put below.
    writeHeader(run, CodeAttribute::getAttributeLength());
    run.putShorts(_maxStack, _maxLocals);
    run.putInt(_codeLength);
    if (_codeLength > 0) {
        run.putBytes(_code, 0, _codeLength);
    }
    StructureTable::writeTo(run, _exceptionTable, _exceptionTableCount, nullptr);
    writeAttributesTo(run);
}

void CodeAttribute::writeExceptionTable(DataOutput* out) {
    StructureTable::write(out, _exceptionTable, _exceptionTableCount, nullptr);
}

void CodeAttribute::freeInstance() {
    instancePool->freeInstance(this);
}

unsigned int CodeAttribute::getAttributeLength() {
    AttributeInfo** nested;
    unsigned int nestedCount = static_cast<unsigned int>(getAttributes(&nested));
    // For 10 code bytes, one exception entry and one nested attribute with a 6-byte body: 12 + 10
    // + 8 + 6 + 6 = 42. The nested headers are counted separately from the total of the nested
    // bodies.
    return FIXED_BODY_LENGTH + static_cast<unsigned int>(_codeLength) +
           ExceptionTableEntry::SIZE * static_cast<unsigned int>(_exceptionTableCount) +
           ATTRIBUTE_HEADER_LENGTH * nestedCount + getTotalAttributesLength();
}

int CodeAttribute::getMaxStack() {
    return _maxStack;
}

void CodeAttribute::setMaxStack(int maxStack) {
    _maxStack = maxStack;
}

int CodeAttribute::getMaxLocals() {
    return _maxLocals;
}

void CodeAttribute::setMaxLocals(int maxLocals) {
    _maxLocals = maxLocals;
}

int CodeAttribute::getCode(char** bytes) {
    *bytes = _code;
    return _codeLength;
}

void CodeAttribute::setCode(char* bytes, int length) {
    // Passing back the pointer got from getCode changes only the length: nothing is released, and
    // a view stays a view. A different pointer is taken as an owned block.
    if (_code != bytes) {
        if (_ownsCode) {
            brel(_code);
        }
        _ownsCode = true;
    }
    _code = bytes;
    _codeLength = length;
}

int CodeAttribute::getExceptionTable(ExceptionTableEntry*** array) {
    *array = _exceptionTable;
    return _exceptionTableCount;
}

void CodeAttribute::setExceptionTable(ExceptionTableEntry** array, int count) {
    // The same array may be passed back with another count. When a new array replaces it, only the
    // old pointer array goes, so entries carried over into the new one stay valid.
    if (_exceptionTable != array) {
        brel(_exceptionTable);
    }
    _exceptionTable = array;
    _exceptionTableCount = count;
}

void CodeAttribute::debug(char* prefix) {
    Log::debug("%s Code attribute with max_stack %d, max_locals %d, code_length %d", prefix, _maxStack, _maxLocals,
               _codeLength);
}

}  // namespace bytekiln
