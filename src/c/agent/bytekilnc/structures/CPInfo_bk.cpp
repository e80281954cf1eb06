#include "structures/CPInfo_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantClassInfo_bk.h"
#include "structures/ConstantDoubleInfo_bk.h"
#include "structures/ConstantFieldrefInfo_bk.h"
#include "structures/ConstantFloatInfo_bk.h"
#include "structures/ConstantIntegerInfo_bk.h"
#include "structures/ConstantInterfaceMethodrefInfo_bk.h"
#include "structures/ConstantLongInfo_bk.h"
#include "structures/ConstantMethodrefInfo_bk.h"
#include "structures/ConstantNameAndTypeInfo_bk.h"
#include "structures/ConstantStringInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "support/DataInput_bk.h"

namespace bytekiln {

const char* const CPInfo::CLASS_NAME = "CPInfo";
const char* const CPInfo::CONSTANT_CLASS_VERBOSE = "CONSTANT_Class_info";
const char* const CPInfo::CONSTANT_FIELDREF_VERBOSE = "CONSTANT_Fieldref_info";
const char* const CPInfo::CONSTANT_METHODREF_VERBOSE = "CONSTANT_Methodref_info";
const char* const CPInfo::CONSTANT_INTERFACE_METHODREF_VERBOSE = "CONSTANT_InterfaceMethodref_info";
const char* const CPInfo::CONSTANT_STRING_VERBOSE = "CONSTANT_String_info";
const char* const CPInfo::CONSTANT_INTEGER_VERBOSE = "CONSTANT_Integer_info";
const char* const CPInfo::CONSTANT_FLOAT_VERBOSE = "CONSTANT_Float_info";
const char* const CPInfo::CONSTANT_LONG_VERBOSE = "CONSTANT_Long_info";
const char* const CPInfo::CONSTANT_DOUBLE_VERBOSE = "CONSTANT_Double_info";
const char* const CPInfo::CONSTANT_NAME_AND_TYPE_VERBOSE = "CONSTANT_NameAndType_info";
const char* const CPInfo::CONSTANT_UTF8_VERBOSE = "CONSTANT_Utf8_info";
char CPInfo::numericBuffer[100];

namespace {

const char* const UNKNOWN_TAG_MESSAGE = "invalid constant pool entry with unknown tag %d";

// A constant of class T from the pool, its read called directly: the pool reader
// makes hundreds of thousands of them per second of class loading.
template <class T>
__attribute__((always_inline)) inline CPInfo* readConstant(DataInput* in, ClassFile* classFile) {
    if (T::instancePool == nullptr) {
        T::instancePool = new InstancePool<T>();
    }
    T* constant = T::instancePool->getInstance();
    // Only the base part of initInstance: each constant's read sets every field that
    // its own initInstance would clear.
    constant->CPInfo::initInstance();
    constant->AbstractStructure::setClassFile(classFile);
    constant->T::read(in);
    return constant;
}

// A text constant starts from the pool's clean state: its read sets the text once.
template <>
__attribute__((always_inline)) inline CPInfo* readConstant<ConstantUtf8Info>(DataInput* in, ClassFile* classFile) {
    return ConstantUtf8Info::create(in, classFile);
}

// Null for a tag outside the table.
__attribute__((always_inline)) inline CPInfo* readConstantOfTag(int tag, DataInput* in, ClassFile* classFile) {
    switch (tag) {
        case ConstantUtf8Info::TAG: return readConstant<ConstantUtf8Info>(in, classFile);
        case ConstantIntegerInfo::TAG: return readConstant<ConstantIntegerInfo>(in, classFile);
        case ConstantFloatInfo::TAG: return readConstant<ConstantFloatInfo>(in, classFile);
        case ConstantLongInfo::TAG: return readConstant<ConstantLongInfo>(in, classFile);
        case ConstantDoubleInfo::TAG: return readConstant<ConstantDoubleInfo>(in, classFile);
        case ConstantClassInfo::TAG: return readConstant<ConstantClassInfo>(in, classFile);
        case ConstantStringInfo::TAG: return readConstant<ConstantStringInfo>(in, classFile);
        case ConstantFieldrefInfo::TAG: return readConstant<ConstantFieldrefInfo>(in, classFile);
        case ConstantMethodrefInfo::TAG: return readConstant<ConstantMethodrefInfo>(in, classFile);
        case ConstantInterfaceMethodrefInfo::TAG: return readConstant<ConstantInterfaceMethodrefInfo>(in, classFile);
        case ConstantNameAndTypeInfo::TAG: return readConstant<ConstantNameAndTypeInfo>(in, classFile);
        default: return nullptr;
    }
}

// A constant of class T, of size bytes with its tag, read past the tag at bytes when
// the left bytes of a byte-array input hold all of it; otherwise null and nothing read.
template <class T>
__attribute__((always_inline)) inline CPInfo* readWholeConstant(DataInput* in, ClassFile* classFile, int size,
                                                                int left) {
    if (size > left) {
        return nullptr;
    }
    in->takeBytes(1);
    return readConstant<T>(in, classFile);
}

// The same for the constant at bytes of any known tag; *twoSlots tells a Long or Double.
__attribute__((always_inline)) inline CPInfo* readWholeConstant(const unsigned char* bytes, int left, DataInput* in,
                                                                ClassFile* classFile, bool* twoSlots) {
    if (left < 3) {
        return nullptr;
    }
    switch (bytes[0]) {
        case ConstantUtf8Info::TAG:
            return readWholeConstant<ConstantUtf8Info>(in, classFile, 3 + ((bytes[1] << 8) | bytes[2]), left);
        case ConstantIntegerInfo::TAG: return readWholeConstant<ConstantIntegerInfo>(in, classFile, 5, left);
        case ConstantFloatInfo::TAG: return readWholeConstant<ConstantFloatInfo>(in, classFile, 5, left);
        case ConstantLongInfo::TAG:
            *twoSlots = true;
            return readWholeConstant<ConstantLongInfo>(in, classFile, 9, left);
        case ConstantDoubleInfo::TAG:
            *twoSlots = true;
            return readWholeConstant<ConstantDoubleInfo>(in, classFile, 9, left);
        case ConstantClassInfo::TAG: return readWholeConstant<ConstantClassInfo>(in, classFile, 3, left);
        case ConstantStringInfo::TAG: return readWholeConstant<ConstantStringInfo>(in, classFile, 3, left);
        case ConstantFieldrefInfo::TAG: return readWholeConstant<ConstantFieldrefInfo>(in, classFile, 5, left);
        case ConstantMethodrefInfo::TAG: return readWholeConstant<ConstantMethodrefInfo>(in, classFile, 5, left);
        case ConstantInterfaceMethodrefInfo::TAG:
            return readWholeConstant<ConstantInterfaceMethodrefInfo>(in, classFile, 5, left);
        case ConstantNameAndTypeInfo::TAG:
            return readWholeConstant<ConstantNameAndTypeInfo>(in, classFile, 5, left);
        default: return nullptr;
    }
}

}  // namespace

const char* CPInfo::tiClassName() const {
    return CLASS_NAME;
}

bool CPInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractStructure::instanceOf(name);
}

int CPInfo::hashCode() {
    return 0;
}

void CPInfo::freeInstance() {}

const char* CPInfo::getVerbose() {
    return "";
}

uint32_t CPInfo::indexHash() {
    return static_cast<uint32_t>(hashCode());
}

bool CPInfo::equals(Object* other) {
    return hasSameTag(other);
}

bool CPInfo::hasSameTag(Object* other) {
    return other != nullptr && static_cast<CPInfo*>(other)->getTag() == getTag();
}

CPInfo* CPInfo::create(DataInput* in, ClassFile* classFile) {
    bool twoSlots = false;
    return create(in, classFile, &twoSlots);
}

// Inline into the pool reader's loop, which keeps its registers from one constant to
// the next.
__attribute__((always_inline)) inline CPInfo* CPInfo::createConstant(DataInput* in, ClassFile* classFile,
                                                                     bool* twoSlots) {
    int tag = in->readS1();
    if (in->atEnd()) {
        return nullptr;
    }
    CPInfo* constant = readConstantOfTag(tag, in, classFile);
    if (constant == nullptr) {
        Log::error(UNKNOWN_TAG_MESSAGE, tag);
        return nullptr;
    }
    if (in->atEnd()) {
        constant->freeInstance();
        return nullptr;
    }
    *twoSlots = tag == ConstantLongInfo::TAG || tag == ConstantDoubleInfo::TAG;
    return constant;
}

CPInfo* CPInfo::create(DataInput* in, ClassFile* classFile, bool* twoSlots) {
    return createConstant(in, classFile, twoSlots);
}

void CPInfo::readPool(DataInput* in, ClassFile* classFile, CPInfo** pool, unsigned int count) {
    unsigned int index = 1;
    while (index < count) {
        // Over a byte array that holds the whole constant none of its reads can fail, so
        // the checks after them are left out.
        int left = 0;
        const unsigned char* next = in->peekBytes(&left);
        bool twoSlots = false;
        if (next != nullptr) {
            CPInfo* whole = readWholeConstant(next, left, in, classFile, &twoSlots);
            if (whole != nullptr) {
                pool[index] = whole;
                index += twoSlots ? 2 : 1;
                continue;
            }
        }
        CPInfo* constant = createConstant(in, classFile, &twoSlots);
        if (constant == nullptr) {
            // An unknown tag has been logged; an early end is logged here.
            classFile->checkInput(in);
            classFile->setError();
            return;
        }
        if (!classFile->checkInput(in)) {
            // A constant cut off by the end of the input is not kept.
            constant->freeInstance();
            return;
        }
        pool[index] = constant;
        index += twoSlots ? 2 : 1;
    }
}

bool CPInfo::skip(DataInput* in, bool* failed) {
    int tag = in->readS1();
    bool twoSlots = false;
    bool known = true;
    switch (tag) {
        case ConstantUtf8Info::TAG:
            in->skipBytes(in->readU2());
            break;
        case ConstantIntegerInfo::TAG:
        case ConstantFloatInfo::TAG:
        case ConstantFieldrefInfo::TAG:
        case ConstantMethodrefInfo::TAG:
        case ConstantInterfaceMethodrefInfo::TAG:
        case ConstantNameAndTypeInfo::TAG:
            in->skipBytes(4);
            break;
        case ConstantLongInfo::TAG:
        case ConstantDoubleInfo::TAG:
            in->skipBytes(8);
            twoSlots = true;
            break;
        case ConstantClassInfo::TAG:
        case ConstantStringInfo::TAG:
            in->skipBytes(2);
            break;
        default:
            if (!in->atEnd()) {  // a missing tag is the stream's to report
                Log::error(UNKNOWN_TAG_MESSAGE, tag);
            }
            known = false;
            break;
    }
    if (failed != nullptr) {
        *failed = !known || in->atEnd();
    }
    return known && twoSlots;
}

}  // namespace bytekiln
