#include "structures/ClassFile_bk.h"

#include "io/Log_bk.h"
#include "structures/CPInfo_bk.h"
#include "structures/ConstantPoolMap_bk.h"
#include "structures/ConstantClassInfo_bk.h"
#include "structures/ConstantDoubleInfo_bk.h"
#include "structures/ConstantFieldrefInfo_bk.h"
#include "structures/ConstantInterfaceMethodrefInfo_bk.h"
#include "structures/ConstantLongInfo_bk.h"
#include "structures/ConstantMethodrefInfo_bk.h"
#include "structures/ConstantNameAndTypeInfo_bk.h"
#include "structures/ConstantStringInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/FieldInfo_bk.h"
#include "structures/MethodInfo_bk.h"
#include "structures/StructureTable_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"
#include "base/VelkorAssert.h"

#include <algorithm>
#include <cstdint>

namespace bytekiln {

const char* const ClassFile::CLASS_NAME = "ClassFile";
InstancePool<ClassFile>* ClassFile::instancePool = nullptr;

// Smallest encodings, which bound how many items the bytes left can hold: a
// constant is a tag and at least two bytes, a member three U2 and an attribute count.
static const unsigned int SMALLEST_CONSTANT = 3;
static const unsigned int SMALLEST_MEMBER = 8;
static const unsigned int INTERFACE_SIZE = 2;
// How far ahead of its release a constant is fetched.
static const int CONSTANTS_AHEAD = 6;

// Gives a constant back. One of the library's own, which its mark tells, goes straight to
// its class's pool, as its freeInstance would put it, without the call through its class;
// any other constant gives itself back.
static inline void releaseConstant(CPInfo* constant) {
    switch (constant->getExactTag()) {
        case ConstantUtf8Info::TAG:
            static_cast<ConstantUtf8Info*>(constant)->ConstantUtf8Info::freeInstance();
            return;
        case ConstantClassInfo::TAG:
            ConstantClassInfo::instancePool->freeInstance(static_cast<ConstantClassInfo*>(constant));
            return;
        case ConstantStringInfo::TAG:
            ConstantStringInfo::instancePool->freeInstance(static_cast<ConstantStringInfo*>(constant));
            return;
        case ConstantNameAndTypeInfo::TAG:
            ConstantNameAndTypeInfo::instancePool->freeInstance(static_cast<ConstantNameAndTypeInfo*>(constant));
            return;
        case ConstantMethodrefInfo::TAG:
            ConstantMethodrefInfo::instancePool->freeInstance(static_cast<ConstantMethodrefInfo*>(constant));
            return;
        case ConstantFieldrefInfo::TAG:
            ConstantFieldrefInfo::instancePool->freeInstance(static_cast<ConstantFieldrefInfo*>(constant));
            return;
        case ConstantInterfaceMethodrefInfo::TAG:
            ConstantInterfaceMethodrefInfo::instancePool->freeInstance(
                static_cast<ConstantInterfaceMethodrefInfo*>(constant));
            return;
        default:
            constant->freeInstance();
            return;
    }
}

// Long and Double constants take two slots, the second of which stays empty.
static bool takesTwoSlots(CPInfo* constant) {
    int tag = constant->getTag();
    return tag == ConstantLongInfo::TAG || tag == ConstantDoubleInfo::TAG;
}

ClassFile::ClassFile()
    : _error(false),
      _minorVersion(0),
      _majorVersion(0),
      _constantPool(nullptr),
      _constantPoolCount(0),
      _constantPoolMap(new ConstantPoolMap()),
      _unindexedFrom(0),
      _constantPoolNotes(),
      _accessFlags(0),
      _thisClass(0),
      _superClass(0),
      _interfaces(nullptr),
      _interfacesCount(0),
      _fields(nullptr),
      _fieldsCount(0),
      _methods(nullptr),
      _methodsCount(0),
      _heldBytes(nullptr),
      _codeNesting(0) {}

ClassFile::~ClassFile() {
    delete _constantPoolMap;
}

ClassFile* ClassFile::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ClassFile>();
    }
    ClassFile* classFile = instancePool->getInstance();
    classFile->initInstance();
    return classFile;
}

void ClassFile::initInstance() {
    clearConstantPoolMap();
    dropConstantPoolNotes();
    bool reused = isInitialized();
    char* heldBytes = _heldBytes;
    if (reused) {
        releaseContent();
    }
    _error = false;
    _minorVersion = 0;
    _majorVersion = 0;
    _constantPool = nullptr;
    _constantPoolCount = 0;
    _accessFlags = 0;
    _thisClass = 0;
    _superClass = 0;
    _interfaces = nullptr;
    _interfacesCount = 0;
    _fields = nullptr;
    _fieldsCount = 0;
    _methods = nullptr;
    _methodsCount = 0;
    _heldBytes = nullptr;
    _codeNesting = 0;
    AbstractStructureWithAttributes::initInstance();
    setClassFile(this);
    // Last, since the constants and attributes released above may view these bytes.
    if (reused) {
        brel(heldBytes);
    }
}

void ClassFile::releaseContent() {
    if (_constantPool != nullptr) {
        // Each constant's release first reads its mark, and the next one's kind is a guess
        // that often fails, which drops the reads begun past it: the constants a few slots
        // on are fetched before that, so that each release does not wait on its own.
        CPInfo** pool = _constantPool;
        int count = _constantPoolCount;
        for (int i = 0; i < count; ++i) {
            if (i + CONSTANTS_AHEAD < count) {
                __builtin_prefetch(pool[i + CONSTANTS_AHEAD]);
            }
            if (pool[i] != nullptr) {
                releaseConstant(pool[i]);
            }
        }
        brel(pool);
    }
    brel(_interfaces);
    // The member lists are kept for the next class's, which takes them when they are
    // long enough.
    if (_fields != nullptr) {
        StructureTable::release(_fields, _fieldsCount, _spareFields);
    }
    if (_methods != nullptr) {
        StructureTable::release(_methods, _methodsCount, _spareMethods);
    }
    // The attributes go with the base's initInstance.
}

void ClassFile::freeInstance() {
    instancePool->freeInstance(this);
}

const char* ClassFile::tiClassName() const {
    return CLASS_NAME;
}

bool ClassFile::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractStructureWithAttributes::instanceOf(name);
}

void ClassFile::read(DataInput* in) {
    readHead(in);
    readTail(in);
}

void ClassFile::write(DataOutput* out) {
    writeHead(out);
    writeTail(out);
}

void ClassFile::readHead(DataInput* in) {
    unsigned int magic = static_cast<unsigned int>(in->readS4());
    if (!checkInput(in)) {
        return;
    }
    if (magic != MAGIC) {
        Log::error("Invalid magic number %x instead of %x", magic, MAGIC);
        _error = true;
        return;
    }
    _minorVersion = in->readU2();
    _majorVersion = in->readU2();
    if (!checkInput(in)) {
        return;
    }
    checkMajorVersion(_majorVersion);
    readConstantPool(in);
    if (_error) {
        return;
    }
    _accessFlags = in->readU2();
    _thisClass = in->readU2();
    _superClass = in->readU2();
    if (!checkInput(in)) {
        return;
    }
    readInterfaces(in);
}

void ClassFile::readConstantPool(DataInput* in) {
    clearConstantPoolMap();
    _constantPoolNotes.start();
    unsigned int count = static_cast<unsigned int>(in->readU2());
    if (!checkInput(in)) {
        return;
    }
    uint64_t needed = count > 1 ? static_cast<uint64_t>(count - 1) * SMALLEST_CONSTANT : 0;
    if (!checkAvailable(in, needed, "constant pool") || count == 0) {
        return;
    }
    _constantPool = static_cast<CPInfo**>(bget(static_cast<int>(count * sizeof(CPInfo*))));
    _constantPoolCount = static_cast<int>(count);
    CPInfo::readPool(in, this, _constantPool, count, &_constantPoolNotes);
}

void ClassFile::readInterfaces(DataInput* in) {
    unsigned int count = static_cast<unsigned int>(in->readU2());
    if (!checkInput(in) || !checkAvailable(in, static_cast<uint64_t>(count) * INTERFACE_SIZE, "interfaces") ||
        count == 0) {
        return;
    }
    _interfaces = static_cast<int*>(bget(static_cast<int>(count * sizeof(int))));
    for (unsigned int i = 0; i < count; ++i) {
        _interfaces[i] = in->readU2();
    }
    _interfacesCount = static_cast<int>(count);
    checkInput(in);
}

void ClassFile::readTail(DataInput* in) {
    if (_error) {
        return;
    }
    registerConstantPoolEntries(0);
    _fieldsCount = StructureTable::read(in, this, SMALLEST_MEMBER, "fields", &_fields, &_spareFields);
    if (_error) {
        return;
    }
    _methodsCount = StructureTable::read(in, this, SMALLEST_MEMBER, "methods", &_methods, &_spareMethods);
    if (_error) {
        return;
    }
    readAttributes(in);
}

void ClassFile::readAttributes(DataInput* in) {
    AbstractStructureWithAttributes::readAttributes(in);
}

void ClassFile::writeAttributes(DataOutput* out) {
    AbstractStructureWithAttributes::writeAttributes(out);
}

void ClassFile::writeHead(DataOutput* out) {
    out->putInt(static_cast<int>(MAGIC));
    out->putShort(_minorVersion);
    out->putShort(_majorVersion);
    checkMajorVersion(_majorVersion);
    writeConstantPool(out);
    out->putShorts(_accessFlags, _thisClass, _superClass, _interfacesCount);
    for (int i = 0; i < _interfacesCount; ++i) {
        out->putShort(_interfaces[i]);
    }
}

// Writes a constant whose mark tells its class (nearly all: those the library made)
// inline; false, with nothing written, for any other. Those others (numbers, and
// constants without the mark: a caller's class, one made with new) write themselves.
static inline bool writeMarkedConstant(CPInfo* constant, OutputRun& run) {
    int tag = constant->getExactTag();
    // Every other constant is a text: tested before the jump through the table.
    if (tag == ConstantUtf8Info::TAG) {
        static_cast<ConstantUtf8Info*>(constant)->put(run);
        return true;
    }
    switch (tag) {
        case ConstantStringInfo::TAG:
            static_cast<ConstantStringInfo*>(constant)->put(run);
            return true;
        case ConstantNameAndTypeInfo::TAG:
            static_cast<ConstantNameAndTypeInfo*>(constant)->put(run);
            return true;
        case ConstantClassInfo::TAG:
            static_cast<ConstantClassInfo*>(constant)->put(run);
            return true;
        case ConstantMethodrefInfo::TAG:
            static_cast<ConstantReference*>(constant)->writeTagged(run, ConstantMethodrefInfo::TAG);
            return true;
        case ConstantFieldrefInfo::TAG:
            static_cast<ConstantReference*>(constant)->writeTagged(run, ConstantFieldrefInfo::TAG);
            return true;
        case ConstantInterfaceMethodrefInfo::TAG:
            static_cast<ConstantReference*>(constant)->writeTagged(run, ConstantInterfaceMethodrefInfo::TAG);
            return true;
        default:
            return false;
    }
}

void ClassFile::writeConstantPool(DataOutput* out) {
    int last = lastConstantPoolSlotInUse();
    OutputRun run(out);
    run.putShort(last > 0 ? last + 1 : 0);
    // Kept at hand: only a constant's own write, a call away, could replace the array.
    CPInfo** pool = _constantPool;
    // The count covers the second slot of a Long or Double in the last slot, which lies
    // past the array; a caller's pool with such a constant also in the slot before would
    // otherwise lead the walk past it.
    int end = std::min(last, _constantPoolCount - 1);
    int index = 1;
    while (index <= end) {
        // The constants are objects of their own, taken from the pools in whatever order
        // earlier classes gave them back: their loads miss, each after the one before,
        // unless the next ones are already on their way.
        const int ahead = 8;
        if (index + ahead <= end) {
            CPInfo::prefetch(pool[index + ahead]);
        }
        CPInfo* constant = pool[index];
        if (constant == nullptr) {
            Log::error("constant pool entry %d is null", index);
        }
        VELKOR_ASSERT(constant != nullptr);
        if (writeMarkedConstant(constant, run)) {
            ++index;
        } else {
            constant->write(run.pause());
            run.resume();
            index += takesTwoSlots(constant) ? 2 : 1;
            pool = _constantPool;
            end = std::min(last, _constantPoolCount - 1);
        }
    }
    run.finish();
}

int ClassFile::lastConstantPoolSlotInUse() {
    for (int index = _constantPoolCount - 1; index > 0; --index) {
        CPInfo* constant = _constantPool[index];
        if (constant != nullptr) {
            return takesTwoSlots(constant) ? index + 1 : index;
        }
    }
    return 0;
}

void ClassFile::writeTail(DataOutput* out) {
    OutputRun run(out);
    StructureTable::writeTo(run, _fields, _fieldsCount, "field %d is null");
    StructureTable::writeTo(run, _methods, _methodsCount, "method %d is null");
    // writeAttributes is this class's own unless a subclass says otherwise.
    if (tiClassName() == CLASS_NAME) {
        writeAttributesTo(run);
    } else {
        writeAttributes(run.pause());
        run.resume();
    }
    run.finish();
}

void ClassFile::checkMajorVersion(int) {}

int ClassFile::getConstantPool(CPInfo*** array) {
    dropConstantPoolNotes();
    *array = _constantPool;
    return _constantPoolCount;
}

void ClassFile::setConstantPool(CPInfo** array, int count) {
    clearConstantPoolMap();
    dropConstantPoolNotes();
    if (_constantPool != array) {
        brel(_constantPool);
    }
    _constantPool = array;
    _constantPoolCount = count;
    registerConstantPoolEntries(0);
}

void ClassFile::enlargeConstantPool(CPInfo** enlargedConstantPool, int count) {
    VELKOR_ASSERT(enlargedConstantPool);
    dropConstantPoolNotes();
    int from = _constantPool != nullptr ? _constantPoolCount : 0;
    brel(_constantPool);
    _constantPool = enlargedConstantPool;
    _constantPoolCount = count;
    registerConstantPoolEntries(from);
}

void ClassFile::clearConstantPoolMap() {
    // Keys are never looked at here: a class file given back may view bytes its caller
    // has released since.
    _unindexedFrom = 0;
    _constantPoolMap->clear();
}

void ClassFile::registerConstantPoolEntries(int from) {
    // Slot 0 never holds a constant. Every range registered so far ends at the end of
    // the pool, so the union of the pending ones is one range; its slots go into the map
    // in index order, as they would have gone one by one.
    int first = from > 1 ? from : 1;
    if (first >= _constantPoolCount) {
        return;
    }
    if (_unindexedFrom == 0 || first < _unindexedFrom) {
        _unindexedFrom = first;
    }
}

void ClassFile::indexConstantsFrom(int from) {
    _unindexedFrom = 0;
    _constantPoolMap->reserve(_constantPoolCount - from);
    for (int index = from; index < _constantPoolCount; ++index) {
        if (_constantPool[index] != nullptr) {
            _constantPoolMap->put(_constantPool[index], index);
        }
    }
}

int ClassFile::getConstantPoolIndex(CPInfo* constant) {
    indexPendingConstants();
    return _constantPoolMap->get(constant);
}

void ClassFile::registerConstantPoolEntry(int index) {
    VELKOR_ASSERT(index > 0 && index < _constantPoolCount && _constantPool[index] != nullptr);
    indexPendingConstants();
    _constantPoolMap->put(_constantPool[index], index);
}

bool ClassFile::isConstantPoolIndexPending() {
    return _unindexedFrom == 1 && _constantPoolMap->size() == 0;
}

void ClassFile::unregisterConstantPoolEntry(int index) {
    VELKOR_ASSERT(index > 0 && index < _constantPoolCount && _constantPool[index] != nullptr);
    indexPendingConstants();
    _constantPoolMap->remove(_constantPool[index]);
}

bool ClassFile::checkValidConstantPoolIndex(int index) {
    if (index > 0 && index < _constantPoolCount) {
        return true;
    }
    Log::error("invalid constant pool index %d", index);
    _error = true;
    return false;
}

CPInfo* ClassFile::getConstantPoolEntry(int index, const char* className) {
    if (index > 0 && index < _constantPoolCount) {
        CPInfo* constant = _constantPool[index];
        if (constant != nullptr && constant->instanceOf(className)) {
            return constant;
        }
    }
    Log::error("invalid constant pool index %d", index);
    _error = true;
    return nullptr;
}

ConstantUtf8Info* ClassFile::getConstantPoolUtf8EntryByName(int index) {
    // A plain text constant tells itself by its own class name, without the walk up the
    // type chain.
    if (index > 0 && index < _constantPoolCount) {
        CPInfo* constant = _constantPool[index];
        if (constant != nullptr && constant->tiClassName() == ConstantUtf8Info::CLASS_NAME) {
            return static_cast<ConstantUtf8Info*>(constant);
        }
    }
    return static_cast<ConstantUtf8Info*>(getConstantPoolEntry(index, ConstantUtf8Info::CLASS_NAME));
}

const char* ClassFile::getConstantPoolEntryName(int index) {
    CPInfo* constant = getConstantPoolEntry(index, CPInfo::CLASS_NAME);
    return constant != nullptr ? constant->getVerbose() : nullptr;
}

int ClassFile::getInterfaces(int** array) {
    *array = _interfaces;
    return _interfacesCount;
}

void ClassFile::setInterfaces(int* array, int count) {
    if (_interfaces != array) {
        brel(_interfaces);
    }
    _interfaces = array;
    _interfacesCount = count;
}

int ClassFile::getFields(FieldInfo*** array) {
    *array = _fields;
    return _fieldsCount;
}

int ClassFile::getMethods(MethodInfo*** array) {
    *array = _methods;
    return _methodsCount;
}

void ClassFile::setFields(FieldInfo** array, int count) {
    if (_fields != array) {
        brel(_fields);
    }
    _fields = array;
    _fieldsCount = count;
}

void ClassFile::setMethods(MethodInfo** array, int count) {
    if (_methods != array) {
        brel(_methods);
    }
    _methods = array;
    _methodsCount = count;
}

const char* ClassFile::getFormattedAccessFlags() {
    return printAccessFlags(_accessFlags);
}

const char* ClassFile::getAccessFlagsVerbose() {
    return printAccessFlagsVerbose(_accessFlags);
}

bool ClassFile::failEarlyEnd() {
    Log::error("class data ends early");
    _error = true;
    return false;
}

bool ClassFile::failShortInput(uint64_t needed, const char* what, int left) {
    Log::error("%s declared with %llu bytes, only %d left", what, static_cast<unsigned long long>(needed), left);
    _error = true;
    return false;
}

bool ClassFile::enterCodeAttribute() {
    if (_codeNesting >= MAX_CODE_NESTING) {
        Log::error("Code attributes nested more than %d deep", MAX_CODE_NESTING);
        _error = true;
        return false;
    }
    ++_codeNesting;
    return true;
}

void ClassFile::holdBytes(char* bytes) {
    if (_heldBytes != bytes) {
        brel(_heldBytes);
    }
    _heldBytes = bytes;
}

}  // namespace bytekiln
