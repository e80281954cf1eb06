#include "structures/CPInfo_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantPoolNotes_bk.h"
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
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"

#include <algorithm>
#include <type_traits>
#include <utility>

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

// A constant of class T from its pool, for a read that sets its fields. Only the base
// part of initInstance: each constant's read sets every field that its own
// initInstance would clear.
template <class T>
__attribute__((always_inline)) inline void makePool() {
    if (T::instancePool == nullptr) {
        T::instancePool = new InstancePool<T>();
    }
}

// The pools of every class that a constant is set from its bytes in, made once per pool
// read instead of asked for at each constant.
void makeSetFromBytesPools() {
    makePool<ConstantUtf8Info>();
    makePool<ConstantClassInfo>();
    makePool<ConstantStringInfo>();
    makePool<ConstantFieldrefInfo>();
    makePool<ConstantMethodrefInfo>();
    makePool<ConstantInterfaceMethodrefInfo>();
    makePool<ConstantNameAndTypeInfo>();
}

// The tops of the commonest constants' pools, held over a run of constants set from
// their bytes in locals of the reader, where they stay in registers instead of going
// through memory from one constant to the next: the constants come out as from the pools
// themselves, which get their tops back at the end. Nothing gives a constant back, and
// nothing else takes one of these classes, while they are held. The other classes'
// constants come from their own pools.
class HeldConstantPools {
public:
    HeldConstantPools() = default;
    ~HeldConstantPools() {
        _utf8.release();
        _class.release();
        _nameAndType.release();
        _methodref.release();
    }
    HeldConstantPools(const HeldConstantPools&) = delete;
    HeldConstantPools& operator=(const HeldConstantPools&) = delete;

    template <class T>
    T* take() {
        if constexpr (std::is_same_v<T, ConstantUtf8Info>) {
            return _utf8.take();
        } else if constexpr (std::is_same_v<T, ConstantClassInfo>) {
            return _class.take();
        } else if constexpr (std::is_same_v<T, ConstantNameAndTypeInfo>) {
            return _nameAndType.take();
        } else if constexpr (std::is_same_v<T, ConstantMethodrefInfo>) {
            return _methodref.take();
        } else {
            return T::instancePool->getInstance();
        }
    }

private:
    HeldPool<ConstantUtf8Info> _utf8{ConstantUtf8Info::instancePool};
    HeldPool<ConstantClassInfo> _class{ConstantClassInfo::instancePool};
    HeldPool<ConstantNameAndTypeInfo> _nameAndType{ConstantNameAndTypeInfo::instancePool};
    HeldPool<ConstantMethodrefInfo> _methodref{ConstantMethodrefInfo::instancePool};
};

// The pools themselves, where none are held.
struct OwnPools {
    template <class T>
    T* take() {
        return T::instancePool->getInstance();
    }
};

// takeConstant where the pool is known to be there.
template <class T, class Pools>
__attribute__((always_inline)) inline T* takeConstantFromPool(ClassFile* classFile, Pools& pools) {
    T* constant = pools.template take<T>();
    constant->CPInfo::initInstance();
    constant->AbstractStructure::setClassFile(classFile);
    constant->setExactTag(T::TAG);
    return constant;
}

template <class T>
__attribute__((always_inline)) inline T* takeConstant(ClassFile* classFile) {
    makePool<T>();
    T* constant = T::instancePool->getInstance();
    constant->setExactTag(T::TAG);
    constant->CPInfo::initInstance();
    constant->AbstractStructure::setClassFile(classFile);
    return constant;
}

// A constant of class T from the pool, its read called directly: the pool reader
// makes hundreds of thousands of them per second of class loading.
template <class T>
__attribute__((always_inline)) inline CPInfo* readConstant(DataInput* in, ClassFile* classFile) {
    T* constant = takeConstant<T>(classFile);
    constant->T::read(in);
    return constant;
}

// A text constant starts from the pool's clean state: its read sets the text once.
template <>
__attribute__((always_inline)) inline CPInfo* readConstant<ConstantUtf8Info>(DataInput* in, ClassFile* classFile) {
    return ConstantUtf8Info::create(in, classFile);
}

// Constant classes whose fields can be set from the constant's bytes at once.
template <class T, class = void>
struct ReadsFromBytes : std::false_type {};
template <class T>
struct ReadsFromBytes<T, std::void_t<decltype(std::declval<T&>().readFrom(nullptr))>> : std::true_type {};

// readConstant from the bytes after the tag, which hold the whole constant (the
// stream has taken them already), once makeSetFromBytesPools has run.
template <class T, class Pools>
__attribute__((always_inline)) inline CPInfo* readConstantFrom(const unsigned char* body, ClassFile* classFile,
                                                               Pools& pools) {
    T* constant = takeConstantFromPool<T>(classFile, pools);
    constant->T::readFrom(body);
    return constant;
}

// The bytes of a constant after its tag where they are fixed; TEXT_BODY for a text
// constant (its U2 length and that many bytes) and 0 for a tag outside the table.
constexpr int TEXT_BODY = -1;
struct BodySizes {
    signed char of[256];
    constexpr BodySizes() : of() {
        of[ConstantUtf8Info::TAG] = TEXT_BODY;
        of[ConstantClassInfo::TAG] = 2;
        of[ConstantStringInfo::TAG] = 2;
        of[ConstantIntegerInfo::TAG] = 4;
        of[ConstantFloatInfo::TAG] = 4;
        of[ConstantFieldrefInfo::TAG] = 4;
        of[ConstantMethodrefInfo::TAG] = 4;
        of[ConstantInterfaceMethodrefInfo::TAG] = 4;
        of[ConstantNameAndTypeInfo::TAG] = 4;
        of[ConstantLongInfo::TAG] = 8;
        of[ConstantDoubleInfo::TAG] = 8;
    }
};
constexpr BodySizes BODY_SIZES;
inline int fixedBodySize(int tag) {
    return BODY_SIZES.of[tag & 0xFF];
}

template <class T>
struct Kind {
    using Constant = T;
};

// read(Kind<T>()) for the constant class T of tag, or null for a tag outside the table:
// the one place that maps tags to classes.
template <class Read>
__attribute__((always_inline)) inline CPInfo* byTag(int tag, Read read) {
    switch (tag) {
        case ConstantUtf8Info::TAG: return read(Kind<ConstantUtf8Info>());
        case ConstantIntegerInfo::TAG: return read(Kind<ConstantIntegerInfo>());
        case ConstantFloatInfo::TAG: return read(Kind<ConstantFloatInfo>());
        case ConstantLongInfo::TAG: return read(Kind<ConstantLongInfo>());
        case ConstantDoubleInfo::TAG: return read(Kind<ConstantDoubleInfo>());
        case ConstantClassInfo::TAG: return read(Kind<ConstantClassInfo>());
        case ConstantStringInfo::TAG: return read(Kind<ConstantStringInfo>());
        case ConstantFieldrefInfo::TAG: return read(Kind<ConstantFieldrefInfo>());
        case ConstantMethodrefInfo::TAG: return read(Kind<ConstantMethodrefInfo>());
        case ConstantInterfaceMethodrefInfo::TAG: return read(Kind<ConstantInterfaceMethodrefInfo>());
        case ConstantNameAndTypeInfo::TAG: return read(Kind<ConstantNameAndTypeInfo>());
        default: return nullptr;
    }
}

// Null for a tag outside the table.
__attribute__((always_inline)) inline CPInfo* readConstantOfTag(int tag, DataInput* in, ClassFile* classFile) {
    return byTag(tag, [&](auto kind) { return readConstant<typename decltype(kind)::Constant>(in, classFile); });
}

// The constant at bytes, of any known tag, when the left bytes of a byte-array input
// hold all of it; otherwise null and nothing read. *twoSlots tells a Long or Double.
__attribute__((always_inline)) inline CPInfo* readWholeConstant(const unsigned char* bytes, int left, DataInput* in,
                                                                ClassFile* classFile, bool* twoSlots) {
    if (left < 3) {
        return nullptr;
    }
    return byTag(bytes[0], [&](auto kind) -> CPInfo* {
        using T = typename decltype(kind)::Constant;
        constexpr int body = BODY_SIZES.of[T::TAG];
        int size = body == TEXT_BODY ? 3 + loadShort(bytes + 1) : 1 + body;
        if (size > left) {
            return nullptr;
        }
        *twoSlots = body == 8;
        // The commonest constants are set from their bytes, taken from the stream at once.
        if constexpr (ReadsFromBytes<T>::value) {
            in->takeBytes(size);
            OwnPools pools;
            return readConstantFrom<T>(bytes + 1, classFile, pools);
        }
        in->takeBytes(1);
        return readConstant<T>(in, classFile);
    });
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
    *twoSlots = fixedBodySize(tag) == 8;
    return constant;
}

CPInfo* CPInfo::create(DataInput* in, ClassFile* classFile, bool* twoSlots) {
    return createConstant(in, classFile, twoSlots);
}

// Nulls pool[from, count): the slots that a read which stops early leaves without a constant.
static void clearSlots(CPInfo** pool, unsigned int from, unsigned int count) {
    for (unsigned int slot = from; slot < count; ++slot) {
        pool[slot] = nullptr;
    }
}

// Stores a constant at *index and moves past the slots it takes, nulling the empty slot
// after a Long or Double.
static __attribute__((always_inline)) inline void store(CPInfo** pool, unsigned int* index, unsigned int count,
                                                         CPInfo* constant, bool twoSlots) {
    pool[*index] = constant;
    if (twoSlots && *index + 1 < count) {
        pool[*index + 1] = nullptr;
    }
    *index += twoSlots ? 2 : 1;
}

// Reads constants from index on while the bytes hold each whole and its class sets it
// from them, through a cursor of its own; answers the bytes used, which the caller
// takes from the stream at once. Stops before any other constant. Notes each of them.
static int readSetFromBytes(const unsigned char* bytes, int left, ClassFile* classFile, CPInfo** pool,
                            unsigned int* index, unsigned int count, ConstantPoolNotes* notes) {
    const unsigned char* at = bytes;
    const unsigned char* end = bytes + left;
    unsigned int slot = *index;
    // The notes in locals over the run. Every text's slot is stored, and the count moves on
    // past the texts of a noted length alone: no branch that a guess could miss. Past the
    // room the slots wrap around, and the count tells that they are of no use.
    uint64_t lengths = notes->lengths;
    int textCount = notes->textCount;
    int highestReference = notes->highestReference;
    uint16_t* texts = notes->texts;
    HeldConstantPools pools;
    while (slot < count && end - at >= 3) {
        CPInfo* constant = byTag(at[0], [&](auto kind) -> CPInfo* {
            using T = typename decltype(kind)::Constant;
            if constexpr (ReadsFromBytes<T>::value) {
                constexpr int body = BODY_SIZES.of[T::TAG];
                int size = body == TEXT_BODY ? 3 + loadShort(at + 1) : 1 + body;
                if (size > end - at) {
                    return nullptr;
                }
                if constexpr (std::is_same_v<T, ConstantUtf8Info>) {
                    texts[textCount & (ConstantPoolNotes::MAX_TEXTS - 1)] = static_cast<uint16_t>(slot);
                    textCount += static_cast<int>((lengths >> ((size - 3) & 63)) & 1);
                } else if constexpr (std::is_same_v<T, ConstantClassInfo>) {
                    highestReference = std::max(highestReference, loadShort(at + 1));
                } else if constexpr (std::is_same_v<T, ConstantNameAndTypeInfo> ||
                                     std::is_same_v<T, ConstantMethodrefInfo>) {
                    highestReference = std::max({highestReference, loadShort(at + 1), loadShort(at + 3)});
                }
                CPInfo* made = readConstantFrom<T>(at + 1, classFile, pools);
                at += size;
                return made;
            }
            return nullptr;
        });
        if (constant == nullptr) {
            break;
        }
        // None of the classes set from bytes takes two slots.
        pool[slot++] = constant;
    }
    notes->textCount = textCount;
    notes->highestReference = highestReference;
    *index = slot;
    return static_cast<int>(at - bytes);
}

// Whether a constant of this tag has to be noted: a text, a Class, a NameAndType or a
// Methodref.
static bool isNotedTag(int tag) {
    return tag == ConstantUtf8Info::TAG || tag == ConstantClassInfo::TAG || tag == ConstantNameAndTypeInfo::TAG ||
           tag == ConstantMethodrefInfo::TAG;
}

void CPInfo::readPool(DataInput* in, ClassFile* classFile, CPInfo** pool, unsigned int count) {
    ConstantPoolNotes notes;
    notes.start();
    readPool(in, classFile, pool, count, &notes);
}

void CPInfo::readPool(DataInput* in, ClassFile* classFile, CPInfo** pool, unsigned int count,
                      ConstantPoolNotes* notes) {
    // Only the constants read from a byte array through readSetFromBytes are noted; any
    // other of a noted kind leaves the notes incomplete.
    bool noted = true;
    if (count > 0) {
        pool[0] = nullptr;
    }
    makeSetFromBytesPools();
    unsigned int index = 1;
    while (index < count) {
        // Over a byte array that holds the whole constant none of its reads can fail, so
        // the checks after them are left out.
        int left = 0;
        const unsigned char* next = in->peekBytes(&left);
        bool twoSlots = false;
        if (next != nullptr) {
            int used = readSetFromBytes(next, left, classFile, pool, &index, count, notes);
            if (used > 0) {
                in->takeBytes(used);
                continue;
            }
            CPInfo* whole = readWholeConstant(next, left, in, classFile, &twoSlots);
            if (whole != nullptr) {
                noted = noted && !isNotedTag(next[0]);
                store(pool, &index, count, whole, twoSlots);
                continue;
            }
        }
        noted = false;
        CPInfo* constant = createConstant(in, classFile, &twoSlots);
        if (constant == nullptr) {
            // An unknown tag has been logged; an early end is logged here.
            clearSlots(pool, index, count);
            classFile->checkInput(in);
            classFile->setError();
            return;
        }
        if (!classFile->checkInput(in)) {
            // A constant cut off by the end of the input is not kept.
            clearSlots(pool, index, count);
            constant->freeInstance();
            return;
        }
        store(pool, &index, count, constant, twoSlots);
    }
    notes->changes = valueChanges();
    notes->complete = noted;
}

bool CPInfo::skip(DataInput* in, bool* failed) {
    int tag = in->readS1();
    int body = fixedBodySize(tag);
    if (body == TEXT_BODY) {
        in->skipBytes(in->readU2());
    } else if (body > 0) {
        in->skipBytes(body);
    } else if (!in->atEnd()) {  // a missing tag is the stream's to report
        Log::error(UNKNOWN_TAG_MESSAGE, tag);
    }
    bool known = body != 0;
    if (failed != nullptr) {
        *failed = !known || in->atEnd();
    }
    return body == 8;
}

}  // namespace bytekiln
