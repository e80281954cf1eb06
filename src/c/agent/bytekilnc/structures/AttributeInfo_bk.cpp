/*
 * Reads, writes and pools class-file attributes. createOrSkip takes the six header bytes, lets
 * newAttribute choose a pooled object by the name constant, and has that object read its own body.
 * The base class keeps the body as raw bytes, either a view of the input or a block of its own,
 * and _ownsInfo records which, so that only a block is released. Writing goes through write to a
 * plain output or through writeTo to a run.
 */
#include "structures/AttributeInfo_bk.h"

#include "structures/ClassFile_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/ConstantValueAttribute_bk.h"
#include "structures/DeprecatedAttribute_bk.h"
#include "structures/ExceptionsAttribute_bk.h"
#include "structures/InnerClassesAttribute_bk.h"
#include "structures/LineNumberTableAttribute_bk.h"
#include "structures/LocalVariableTableAttribute_bk.h"
#include "structures/SourceFileAttribute_bk.h"
#include "structures/SyntheticAttribute_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bytekiln {

const char* const AttributeInfo::CLASS_NAME = "AttributeInfo";
InstancePool<AttributeInfo>* AttributeInfo::instancePool = nullptr;
bool AttributeInfo::skipAttributes = false;
const char* const AttributeInfo::SYSTEM_PROPERTY_SKIP_ATTRIBUTES = "kilncore.io.skipAttributes";

AttributeInfo* AttributeInfo::getInstance() {
    if (instancePool == nullptr) {
        // Made on first use; freeInstance uses the pool without a null test and so counts on this
        // having run.
        instancePool = new InstancePool<AttributeInfo>();
    }
    AttributeInfo* attribute = instancePool->getInstance();
    attribute->initInstance();
    return attribute;
}

AttributeInfo* AttributeInfo::getInstance(int declaredLength) {
    AttributeInfo* attribute = getInstance();
    // Set after initInstance, which clears the length to 0.
    attribute->_declaredLength = declaredLength;
    return attribute;
}

void AttributeInfo::initInstance(int declaredLength) {
    initInstance();
    _declaredLength = declaredLength;
}

const char* AttributeInfo::tiClassName() const {
    return CLASS_NAME;
}

bool AttributeInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractStructureWithAttributes::instanceOf(name);
}

AttributeInfo* AttributeInfo::createOrSkip(DataInput* in, ClassFile* classFile) {
    if (skipAttributes) {
        skip(in, classFile);
        return nullptr;
    }
    int nameIndex;
    uint32_t length;
    // The header at once where the byte array holds it, else read by read.
    if (const unsigned char* header = in->takeBytes(6)) {
        nameIndex = loadShort(header);
        // Header bytes 00 07 00 00 00 02 give name index 7 and a body of 2 bytes.
        length = loadInt(header + 2);
    } else {
        nameIndex = in->readU2();
        length = static_cast<uint32_t>(in->readS4());
    }
    // Even a modelled attribute, which reads its body by its own structure, cannot
    // declare more than the input holds.
    if (!classFile->checkInput(in) || !classFile->checkAvailable(in, length, "attribute")) {
        return nullptr;
    }
    ConstantUtf8Info* name = classFile->getConstantPoolUtf8Entry(nameIndex);
    if (name == nullptr) {
        return nullptr;
    }
    AttributeInfo* attribute = newAttribute(name, static_cast<int>(length));
    // The name index and class file must follow newAttribute, whose initInstance clears the index,
    // and precede read, which asks the class file whether the body fits.
    attribute->_attributeNameIndex = nameIndex;
    attribute->AbstractStructure::setClassFile(classFile);
    attribute->read(in);
    // The answer is not used here: an attribute whose body was cut short is still returned, so a
    // non-null result alone does not prove a complete read.
    classFile->checkInput(in);
    return attribute;
}

void AttributeInfo::skip(DataInput* in, ClassFile* classFile) {
    in->skipBytes(2);
    uint32_t length = static_cast<uint32_t>(in->readS4());
    // The length is tested while unsigned, before the cast to int, which would turn 0x80000000 and
    // above negative.
    if (classFile->checkInput(in) && classFile->checkAvailable(in, length, "attribute")) {
        in->skipBytes(static_cast<int>(length));
        classFile->checkInput(in);
    }
}

namespace {

// The modelled kinds by name. Comparing lengths first leaves at most one whole text
// to compare for the names that occur; the lengths are taken once, from the names.
struct ModelledKind {
    const char* name;
    size_t length;
    AttributeInfo* (*make)();
};

// Wraps each getInstance so that all kinds share one function pointer type, with the result
// converted to the base class.
template <class T>
AttributeInfo* makeAttribute() {
    return T::getInstance();
}

ModelledKind modelled(const char* name, AttributeInfo* (*make)()) {
    return ModelledKind{name, std::strlen(name), make};
}

}  // namespace

AttributeInfo* AttributeInfo::newAttribute(ConstantUtf8Info* name, int declaredLength) {
    // A row's position is the number stored in the name constant, so the lookup and the final call
    // to make must use this same table.
    static const ModelledKind kinds[] = {
        modelled(ConstantValueAttribute::ATTRIBUTE_NAME, &makeAttribute<ConstantValueAttribute>),
        modelled(CodeAttribute::ATTRIBUTE_NAME, &makeAttribute<CodeAttribute>),
        modelled(ExceptionsAttribute::ATTRIBUTE_NAME, &makeAttribute<ExceptionsAttribute>),
        modelled(InnerClassesAttribute::ATTRIBUTE_NAME, &makeAttribute<InnerClassesAttribute>),
        modelled(SyntheticAttribute::ATTRIBUTE_NAME, &makeAttribute<SyntheticAttribute>),
        modelled(SourceFileAttribute::ATTRIBUTE_NAME, &makeAttribute<SourceFileAttribute>),
        modelled(LineNumberTableAttribute::ATTRIBUTE_NAME, &makeAttribute<LineNumberTableAttribute>),
        modelled(LocalVariableTableAttribute::ATTRIBUTE_NAME, &makeAttribute<LocalVariableTableAttribute>),
        modelled(DeprecatedAttribute::ATTRIBUTE_NAME, &makeAttribute<DeprecatedAttribute>),
    };
    static const int NOT_MODELLED = static_cast<int>(sizeof kinds / sizeof kinds[0]);
    // The kind is looked up once per name constant: the class's methods name the same
    // few constants for all their attributes.
    int kind = name->getAttributeKind();
    if (kind == ConstantUtf8Info::KIND_NOT_LOOKED_UP) {
        // Starting from "not modelled" means that a failed search is remembered too, and an empty
        // name ends up there without a search.
        kind = NOT_MODELLED;
        int nameLength = name->getStringLength();
        if (nameLength > 0) {
            size_t length = static_cast<size_t>(nameLength);
            const char* text = name->getString();
            for (int k = 0; k < NOT_MODELLED; ++k) {
                // Compared by counted length because the constant's text need not end in a
                // terminator.
                if (kinds[k].length == length && std::memcmp(kinds[k].name, text, length) == 0) {
                    kind = k;
                    break;
                }
            }
        }
        name->setAttributeKind(kind);
    }
    // Only the raw fallback is told the declared length; the modelled kinds are made without it.
    return kind < NOT_MODELLED ? kinds[kind].make() : getInstance(declaredLength);
}

void AttributeInfo::read(DataInput* in) {
    if (_declaredLength == 0) {
        return;
    }
    ClassFile* classFile = AbstractStructure::getClassFile();
    uint32_t length = static_cast<uint32_t>(_declaredLength);
    // Returning before _infoLength is set leaves an oversized attribute with an empty body instead
    // of a length without bytes.
    if (!classFile->checkAvailable(in, length, "attribute")) {
        return;
    }
    _infoLength = _declaredLength;
    // Over a byte array the body stays in the class bytes, as the Utf8 constants do.
    const unsigned char* view = in->takeBytes(_infoLength);
    if (view != nullptr) {
        // _ownsInfo stays false for a view, which keeps initInstance and setInfo from passing
        // class bytes to brel. The const_cast only fits the field's type.
        _info = reinterpret_cast<char*>(const_cast<unsigned char*>(view));
        return;
    }
    _info = static_cast<char*>(bget(_declaredLength));
    _ownsInfo = true;
    in->readBytes(_info, 0, _infoLength);
}

void AttributeInfo::write(DataOutput* out) {
    out->putShort(_attributeNameIndex);
    // A virtual call, so a subclass that overrides it puts its own body length into the header.
    out->putInt(static_cast<int>(getAttributeLength()));
    // Most attributes are parsed ones without raw bytes: the cheap test first.
    if (_infoLength > 0 && classNameEquals(tiClassName(), CLASS_NAME)) {
        out->putBytes(_info, 0, _infoLength);
    }
}

void AttributeInfo::writeTo(OutputRun& run) {
    const char* name = tiClassName();
    // Compares pointers, not text. The static_casts below rely on it: a further subclass with its
    // own CLASS_NAME matches none of these branches and falls through to its virtual write.
    if (name == CodeAttribute::CLASS_NAME) {
        static_cast<CodeAttribute*>(this)->writeExact(run);
    } else if (name == LineNumberTableAttribute::CLASS_NAME) {
        static_cast<LineNumberTableAttribute*>(this)->writeExact(run);
    } else if (name == LocalVariableTableAttribute::CLASS_NAME) {
        static_cast<LocalVariableTableAttribute*>(this)->writeExact(run);
    } else if (name == CLASS_NAME) {
        writeHeader(run, static_cast<unsigned int>(_infoLength));
        if (_infoLength > 0) {
            run.putBytes(_info, 0, _infoLength);
        }
    } else {
        // The run is paused while write uses the output directly, and resumed before the caller
        // puts anything more through it.
        write(run.pause());
        run.resume();
    }
}

void AttributeInfo::freeInstance() {
    // Body bytes are not released here; an owned block stays with the pooled object until its next
    // initInstance.
    instancePool->freeInstance(this);
}

int AttributeInfo::getAttributeNameIndex() {
    return _attributeNameIndex;
}

void AttributeInfo::setAttributeNameIndex(int index) {
    // Renames the attribute without changing its class, which was chosen when it was created.
    _attributeNameIndex = index;
}

int AttributeInfo::getInfo(char** bytes) {
    *bytes = _info;
    return _infoLength;
}

void AttributeInfo::setInfo(char* bytes, int length) {
    // Handing back the pointer from getInfo changes only the length, so ownership stays as it was
    // and a view is not mistaken for a bget block.
    if (_info != bytes) {
        if (_ownsInfo) {
            brel(_info);
        }
        _ownsInfo = true;
    }
    _info = bytes;
    _infoLength = length;
}

char* AttributeInfo::getName() {
    // Looked up on each call, so the name follows setAttributeNameIndex; getNameLength does the
    // same lookup and answers 0 where this gives null.
    ConstantUtf8Info* name = getClassFile()->getConstantPoolUtf8Entry(_attributeNameIndex);
    return name != nullptr ? name->getString() : nullptr;
}

int AttributeInfo::getNameLength() {
    ConstantUtf8Info* name = getClassFile()->getConstantPoolUtf8Entry(_attributeNameIndex);
    return name != nullptr ? name->getStringLength() : 0;
}

unsigned int AttributeInfo::getAttributeLength() {
    return static_cast<unsigned int>(_infoLength);
}

}  // namespace bytekiln
