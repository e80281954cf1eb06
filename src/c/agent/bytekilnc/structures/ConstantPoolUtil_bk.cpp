#include "structures/ConstantPoolUtil_bk.h"

#include "structures/CPInfo_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantClassInfo_bk.h"
#include "structures/ConstantFieldrefInfo_bk.h"
#include "structures/ConstantIntegerInfo_bk.h"
#include "structures/ConstantDoubleInfo_bk.h"
#include "structures/ConstantLongInfo_bk.h"
#include "structures/ConstantMethodrefInfo_bk.h"
#include "structures/ConstantNameAndTypeInfo_bk.h"
#include "structures/ConstantPoolNotes_bk.h"
#include "structures/ConstantReference_bk.h"
#include "structures/ConstantStringInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "io/Log_bk.h"
#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace bytekiln {

namespace {

// New constants, not stored yet; the one-by-one adds and the batch make them alike. The
// text is copied: its length bytes, then its NUL.
ConstantUtf8Info* newUtf8(const char* text, size_t length) {
    VELKOR_ASSERT(length < static_cast<size_t>(INT_MAX));
    char* copy = static_cast<char*>(bget(static_cast<int>(length) + 1));
    std::memcpy(copy, text, length + 1);
    ConstantUtf8Info* constant = ConstantUtf8Info::getInstance();
    constant->takeString(copy);
    return constant;
}

ConstantClassInfo* newClass(int nameIndex) {
    ConstantClassInfo* constant = ConstantClassInfo::getInstance();
    constant->setNameIndex(nameIndex);
    return constant;
}

ConstantNameAndTypeInfo* newNameAndType(int nameIndex, int descriptorIndex) {
    ConstantNameAndTypeInfo* constant = ConstantNameAndTypeInfo::getInstance();
    constant->setNameIndex(nameIndex);
    constant->setDescriptorIndex(descriptorIndex);
    return constant;
}

ConstantMethodrefInfo* newMethodref(int classIndex, int nameAndTypeIndex) {
    ConstantMethodrefInfo* constant = ConstantMethodrefInfo::getInstance();
    constant->setClassIndex(classIndex);
    constant->setNameAndTypeIndex(nameAndTypeIndex);
    return constant;
}

}  // namespace

int ConstantPoolUtil::addConstantUTF8Info(ClassFile* classFile, const char* text, int hint) {
    ConstantUtf8Info* constant = newUtf8(text, std::strlen(text));
    constant->setClassFile(classFile);
    return addConstantPoolEntry(classFile, constant, hint);
}

int ConstantPoolUtil::addConstantIntegerInfo(ClassFile* classFile, int value, int hint) {
    ConstantIntegerInfo* constant = ConstantIntegerInfo::getInstance();
    constant->setClassFile(classFile);
    constant->setInt(value);
    return addConstantPoolEntry(classFile, constant, hint);
}

int ConstantPoolUtil::addConstantClassInfo(ClassFile* classFile, const char* className, int hint) {
    hint = atLeast(hint, 2);
    int nameIndex = addConstantUTF8Info(classFile, className, hint);
    ConstantClassInfo* constant = newClass(nameIndex);
    constant->setClassFile(classFile);
    return addConstantPoolEntry(classFile, constant, hint);
}

int ConstantPoolUtil::addConstantStringInfo(ClassFile* classFile, const char* text, int hint) {
    hint = atLeast(hint, 2);
    int textIndex = addConstantUTF8Info(classFile, text, hint);
    ConstantStringInfo* constant = ConstantStringInfo::getInstance();
    constant->setClassFile(classFile);
    constant->setStringIndex(textIndex);
    return addConstantPoolEntry(classFile, constant, hint);
}

int ConstantPoolUtil::addConstantNameAndTypeInfo(ClassFile* classFile, const char* name, const char* descriptor,
                                                 int hint) {
    hint = atLeast(hint, 3);
    int nameIndex = addConstantUTF8Info(classFile, name, hint);
    int descriptorIndex = addConstantUTF8Info(classFile, descriptor, hint);
    ConstantNameAndTypeInfo* constant = newNameAndType(nameIndex, descriptorIndex);
    constant->setClassFile(classFile);
    return addConstantPoolEntry(classFile, constant, hint);
}

int ConstantPoolUtil::addConstantFieldrefInfo(ClassFile* classFile, const char* className, const char* fieldName,
                                              const char* descriptor, int hint) {
    hint = atLeast(hint, 6);
    int classIndex = addConstantClassInfo(classFile, className, hint);
    int nameAndTypeIndex = addConstantNameAndTypeInfo(classFile, fieldName, descriptor, hint);
    ConstantFieldrefInfo* constant = ConstantFieldrefInfo::getInstance();
    constant->setClassFile(classFile);
    constant->setClassIndex(classIndex);
    constant->setNameAndTypeIndex(nameAndTypeIndex);
    return addConstantPoolEntry(classFile, constant, hint);
}

int ConstantPoolUtil::addConstantMethodrefInfo(ClassFile* classFile, const char* className, const char* methodName,
                                               const char* descriptor, int hint) {
    hint = atLeast(hint, 6);
    int classIndex = addConstantClassInfo(classFile, className, hint);
    int nameAndTypeIndex = addConstantNameAndTypeInfo(classFile, methodName, descriptor, hint);
    ConstantMethodrefInfo* constant = newMethodref(classIndex, nameAndTypeIndex);
    constant->setClassFile(classFile);
    return addConstantPoolEntry(classFile, constant, hint);
}

namespace {

// A text that a batch of references names, and the slot of the Utf8 that holds it.
struct BatchText {
    const char* chars;
    int length;
    int index;  // -1 while no Utf8 holds it
};

// False when the first four bytes of two texts of this length differ; true otherwise
// (and for shorter texts).
inline bool samePrefix(const char* a, const char* b, int length) {
    if (length < 4) {
        return true;
    }
    uint32_t left;
    uint32_t right;
    std::memcpy(&left, a, sizeof left);
    std::memcpy(&right, b, sizeof right);
    return left == right;
}

// Notes index as the slot of each text of the chain of length's bucket that equals the
// Utf8. Out of the walk below, which thereby keeps its own state in registers.
__attribute__((noinline)) void noteText(ConstantUtf8Info* text, int length, int index,
                                        const signed char* firstOfLength, const signed char* nextOfLength,
                                        BatchText* texts) {
    const char* chars = text->getString();
    for (int t = firstOfLength[length & 63]; t >= 0; t = nextOfLength[t]) {
        // The added texts hold no NUL: equal texts are equal bytes. Most texts of a
        // length differ in their first bytes, told without a call.
        if (texts[t].length == length && samePrefix(texts[t].chars, chars, length) &&
            (length == 0 || std::memcmp(texts[t].chars, chars, length) == 0)) {
            texts[t].index = index;
        }
    }
}

// How many slots ahead the walk below starts fetching a constant.
const int SCAN_PREFETCH_DISTANCE = 8;

// One walk over the pool for the batch: every Utf8 whose length (modulo 64) is in the
// mask is noted, and the answer is the highest slot that a Class, NameAndType or
// Methodref names.
int scanPool(CPInfo* const* pool, int count, uint64_t lengths, const signed char* firstOfLength,
             const signed char* nextOfLength, BatchText* texts) {
    int highestReference = 0;
    for (int index = 1; index < count; ++index) {
        // Each constant is an object of its own, loaded here for its mark: the next ones
        // are fetched while this one is looked at.
        if (index + SCAN_PREFETCH_DISTANCE < count) {
            CPInfo::prefetch(pool[index + SCAN_PREFETCH_DISTANCE]);
        }
        CPInfo* entry = pool[index];
        if (entry == nullptr) {
            continue;
        }
        // Texts, the commonest, are told first.
        int tag = entry->getTagByMark();
        if (tag == ConstantUtf8Info::TAG) {
            int length = static_cast<ConstantUtf8Info*>(entry)->getStringLength();
            if (((lengths >> (length & 63)) & 1) != 0) {
                noteText(static_cast<ConstantUtf8Info*>(entry), length, index, firstOfLength, nextOfLength, texts);
            }
        } else if (tag == ConstantClassInfo::TAG) {
            highestReference = std::max(highestReference, static_cast<ConstantClassInfo*>(entry)->getNameIndex());
        } else if (tag == ConstantNameAndTypeInfo::TAG) {
            auto* nameAndType = static_cast<ConstantNameAndTypeInfo*>(entry);
            highestReference =
                std::max({highestReference, nameAndType->getNameIndex(), nameAndType->getDescriptorIndex()});
        } else if (tag == ConstantMethodrefInfo::TAG) {
            auto* reference = static_cast<ConstantReference*>(entry);
            highestReference =
                std::max({highestReference, reference->getClassIndex(), reference->getNameAndTypeIndex()});
        }
    }
    return highestReference;
}

// scanPool from what the read noted: the same texts, in the same order.
int scanNotes(CPInfo* const* pool, const ConstantPoolNotes& notes, uint64_t lengths,
              const signed char* firstOfLength, const signed char* nextOfLength, BatchText* texts) {
    for (int t = 0; t < notes.textCount; ++t) {
        int index = notes.texts[t];
        auto* text = static_cast<ConstantUtf8Info*>(pool[index]);
        int length = text->getStringLength();
        if (((lengths >> (length & 63)) & 1) != 0) {
            noteText(text, length, index, firstOfLength, nextOfLength, texts);
        }
    }
    return notes.highestReference;
}

}  // namespace

ConstantPoolUtil::MethodrefBatch::MethodrefBatch(const char* const* methodNames, const char* const* descriptors,
                                                 int count, bool viewTexts)
    : _methodNames(methodNames),
      _descriptors(descriptors),
      _count(count),
      _prepared(count > 0 && count <= MAX_METHODREF_BATCH),
      _viewTexts(viewTexts),
      _texts(),
      _textCount(0),
      _nameTexts(),
      _descriptorTexts(),
      _lengths(0) {
    std::fill(std::begin(_firstOfLength), std::end(_firstOfLength), static_cast<signed char>(-1));
    std::fill(std::begin(_nextOfLength), std::end(_nextOfLength), static_cast<signed char>(-1));
    if (!_prepared) {
        return;
    }
    // Equal texts share one entry (callers pass the same descriptor again and again).
    auto text = [this](const char* chars) {
        for (int t = 0; t < _textCount; ++t) {
            if (_texts[t].chars == chars) {
                return t;
            }
        }
        size_t length = std::strlen(chars);
        VELKOR_ASSERT(length < static_cast<size_t>(INT_MAX));
        for (int t = 0; t < _textCount; ++t) {
            if (static_cast<size_t>(_texts[t].length) == length && std::memcmp(_texts[t].chars, chars, length) == 0) {
                return t;
            }
        }
        _texts[_textCount] = Text{chars, static_cast<int>(length)};
        return _textCount++;
    };
    for (int i = 0; i < count; ++i) {
        _nameTexts[i] = static_cast<signed char>(text(methodNames[i]));
        _descriptorTexts[i] = static_cast<signed char>(text(descriptors[i]));
    }
    for (int t = _textCount - 1; t >= 0; --t) {
        int bucket = _texts[t].length & 63;
        _nextOfLength[t] = _firstOfLength[bucket];
        _firstOfLength[bucket] = static_cast<signed char>(t);
        _lengths |= uint64_t{1} << bucket;
    }
}

void ConstantPoolUtil::addConstantMethodrefInfos(ClassFile* classFile, const char* className,
                                                 const char* const* methodNames, const char* const* descriptors,
                                                 int count, int hint, int* indexes) {
    addConstantMethodrefInfos(classFile, className, MethodrefBatch(methodNames, descriptors, count), hint, indexes);
}

void ConstantPoolUtil::addConstantMethodrefInfos(ClassFile* classFile, const char* className,
                                                 const MethodrefBatch& batch, int hint, int* indexes) {
    if (appendNewMethodrefs(classFile, className, batch, hint, indexes)) {
        return;
    }
    for (int i = 0; i < batch._count; ++i) {
        indexes[i] =
            addConstantMethodrefInfo(classFile, className, batch._methodNames[i], batch._descriptors[i], hint);
    }
}

// Inline: every one-by-one add stores its new constant through it.
inline int ConstantPoolUtil::appendNewConstant(ClassFile* classFile, CPInfo* constant, int slot, int hint,
                                               CPInfo**& pool, int& count) {
    if (slot >= count) {
        growPool(classFile, pool, count, slot + 1, hint);
        count = classFile->getConstantPool(&pool);
    }
    constant->setClassFile(classFile);
    pool[slot] = constant;
    classFile->registerNewConstantPoolEntry(slot);
    return slot;
}

bool ConstantPoolUtil::appendNewMethodrefs(ClassFile* classFile, const char* className, const MethodrefBatch& batch,
                                           int hint, int* indexes) {
    if (!batch._prepared || !classFile->isConstantPoolIndexPending()) {
        return false;
    }
    int count = batch._count;
    BatchText texts[2 * MAX_METHODREF_BATCH + 1];
    int textCount = batch._textCount;
    for (int t = 0; t < textCount; ++t) {
        texts[t] = BatchText{batch._texts[t].chars, batch._texts[t].length, -1};
    }
    const signed char* nameTexts = batch._nameTexts;
    const signed char* descriptorTexts = batch._descriptorTexts;
    // A Utf8 is compared only with the texts of its length (modulo 64): each such
    // length heads a chain of them, and a mask tells which lengths have one. The
    // class's name joins the batch's texts unless it is one of them.
    uint64_t lengths = batch._lengths;
    signed char firstOfLength[64];
    signed char nextOfLength[2 * MAX_METHODREF_BATCH + 1];
    std::memcpy(firstOfLength, batch._firstOfLength, sizeof firstOfLength);
    std::memcpy(nextOfLength, batch._nextOfLength, sizeof batch._nextOfLength);
    size_t classLength = std::strlen(className);
    VELKOR_ASSERT(classLength < static_cast<size_t>(INT_MAX));
    int classText = -1;
    for (int t = 0; t < textCount && classText < 0; ++t) {
        if (static_cast<size_t>(texts[t].length) == classLength &&
            std::memcmp(texts[t].chars, className, classLength) == 0) {
            classText = t;
        }
    }
    if (classText < 0) {
        classText = textCount++;
        texts[classText] = BatchText{className, static_cast<int>(classLength), -1};
        int bucket = texts[classText].length & 63;
        nextOfLength[classText] = firstOfLength[bucket];
        firstOfLength[bucket] = static_cast<signed char>(classText);
        lengths |= uint64_t{1} << bucket;
    }

    // The next classes' reads note these lengths.
    ConstantPoolNotes::lengthsToNote = lengths;
    // Every slot is registered and none is in the map yet, so an equal constant would be
    // found in the highest slot holding one. A new Class, NameAndType or reference names
    // a slot from the first free one on, which no constant of the pool may name. What the
    // read noted tells both where the pool is as read.
    CPInfo* const* pool = nullptr;
    int poolCount = classFile->viewConstantPool(&pool);
    const ConstantPoolNotes* notes = classFile->getConstantPoolNotes(lengths);
    int highestReference = notes != nullptr
                               ? scanNotes(pool, *notes, lengths, firstOfLength, nextOfLength, texts)
                               : scanPool(pool, poolCount, lengths, firstOfLength, nextOfLength, texts);
    int firstFree = nextFreeSlot(pool, poolCount);
    // The class's name and every method name must be new: then the Class and each
    // NameAndType and reference name a new slot, and only the ones this batch adds can
    // equal them. The descriptors may be found.
    int mostAdded = 2 + 4 * count;
    if (texts[classText].index >= 0 || highestReference >= firstFree ||
        firstFree + mostAdded > MAX_CONSTANT_POOL_COUNT) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (texts[nameTexts[i]].index >= 0) {
            return false;
        }
    }

    // The adds in the order addConstantMethodrefInfo makes them; a repeated name and
    // descriptor finds its earlier NameAndType and reference.
    hint = atLeast(hint, 6);
    // Each new constant goes to the next slot. They are made in that order and stored once
    // all are known, so that the pool grows at most once: to the count that growing it at
    // each new slot past its end would give in the end. While the pool waits for its index
    // map, so do the new slots, whenever they are stored.
    CPInfo* added[2 + 4 * MAX_METHODREF_BATCH];
    int addedCount = 0;
    auto append = [&](CPInfo* constant) {
        added[addedCount] = constant;
        return firstFree + addedCount++;
    };
    int classIndex = 0;
    int nameAndTypes[MAX_METHODREF_BATCH][3];  // name, descriptor, slot
    int nameAndTypeCount = 0;
    int references[MAX_METHODREF_BATCH][2];  // name and type, slot
    int referenceCount = 0;
    auto utf8 = [&](int t) {
        if (texts[t].index < 0) {
            ConstantUtf8Info* constant = nullptr;
            if (batch._viewTexts && t != classText) {
                constant = ConstantUtf8Info::getInstance();
                constant->setString(const_cast<char*>(texts[t].chars));
            } else {
                constant = newUtf8(texts[t].chars, static_cast<size_t>(texts[t].length));
            }
            texts[t].index = append(constant);
        }
        return texts[t].index;
    };
    for (int i = 0; i < count; ++i) {
        int nameIndex = utf8(classText);
        if (classIndex == 0) {
            classIndex = append(newClass(nameIndex));
        }
        int name = utf8(nameTexts[i]);
        int descriptor = utf8(descriptorTexts[i]);
        int nameAndTypeIndex = 0;
        for (int k = 0; k < nameAndTypeCount && nameAndTypeIndex == 0; ++k) {
            if (nameAndTypes[k][0] == name && nameAndTypes[k][1] == descriptor) {
                nameAndTypeIndex = nameAndTypes[k][2];
            }
        }
        if (nameAndTypeIndex == 0) {
            nameAndTypeIndex = append(newNameAndType(name, descriptor));
            nameAndTypes[nameAndTypeCount][0] = name;
            nameAndTypes[nameAndTypeCount][1] = descriptor;
            nameAndTypes[nameAndTypeCount][2] = nameAndTypeIndex;
            ++nameAndTypeCount;
        }
        int referenceIndex = 0;
        for (int k = 0; k < referenceCount && referenceIndex == 0; ++k) {
            if (references[k][0] == nameAndTypeIndex) {
                referenceIndex = references[k][1];
            }
        }
        if (referenceIndex == 0) {
            referenceIndex = append(newMethodref(classIndex, nameAndTypeIndex));
            references[referenceCount][0] = nameAndTypeIndex;
            references[referenceCount][1] = referenceIndex;
            ++referenceCount;
        }
        indexes[i] = referenceIndex;
    }
    long long finalCount = poolCount;
    for (int slot = firstFree; slot < firstFree + addedCount; ++slot) {
        if (slot >= finalCount) {
            finalCount = grownCount(static_cast<int>(finalCount), slot + 1, hint);
        }
    }
    CPInfo** stored = nullptr;
    classFile->getConstantPool(&stored);
    if (finalCount > poolCount) {
        growPoolTo(classFile, stored, poolCount, finalCount);
        classFile->getConstantPool(&stored);
    }
    for (int k = 0; k < addedCount; ++k) {
        added[k]->setClassFile(classFile);
        stored[firstFree + k] = added[k];
        classFile->registerNewConstantPoolEntry(firstFree + k);
    }
    return true;
}

int ConstantPoolUtil::addConstantPoolEntry(ClassFile* classFile, CPInfo* constant, int hint) {
    int existing = classFile->getConstantPoolIndex(constant);
    if (existing >= 0) {
        constant->freeInstance();
        return existing;
    }
    CPInfo** pool = nullptr;
    int count = classFile->getConstantPool(&pool);
    int slot = nextFreeSlot(pool, count);
    // A class file counts its constants in 16 bits: an entry past that would be written
    // with a wrapped count, and the VM would refuse the whole class.
    int width = takesTwoSlots(constant) ? 2 : 1;
    if (slot + width > MAX_CONSTANT_POOL_COUNT) {
        Log::error("constant pool is full: no room for a new entry at %d", slot);
        classFile->setError();
        constant->freeInstance();
        return 0;
    }
    // The lookup above has put the whole pool into the index map, so the new slot is
    // registered at once.
    return appendNewConstant(classFile, constant, slot, hint, pool, count);
}

bool ConstantPoolUtil::takesTwoSlots(CPInfo* constant) {
    // The large numerics by tag: cheaper than asking for their class by name.
    int tag = constant->getTag();
    return tag == ConstantLongInfo::TAG || tag == ConstantDoubleInfo::TAG;
}

int ConstantPoolUtil::nextFreeSlot(CPInfo* const* pool, int count) {
    for (int index = count - 1; index > 0; --index) {
        CPInfo* entry = pool[index];
        if (entry != nullptr) {
            return takesTwoSlots(entry) ? index + 2 : index + 1;
        }
    }
    return 1;  // slot 0 counts as in use and is never filled
}

void ConstantPoolUtil::growPool(ClassFile* classFile, CPInfo** pool, int count, int needed, int hint) {
    growPoolTo(classFile, pool, count, grownCount(count, needed, hint));
}

long long ConstantPoolUtil::grownCount(int count, int needed, int hint) {
    long long grown = static_cast<long long>(count) + atLeast(hint, 1);
    if (grown < 2) {
        grown = 2;
    }
    // A Long or Double in the very last slot puts the next free slot two beyond
    // the array; the hint alone may not reach it.
    if (grown < needed) {
        grown = needed;
    }
    return grown;
}

void ConstantPoolUtil::growPoolTo(ClassFile* classFile, CPInfo** pool, int count, long long grown) {
    VELKOR_ASSERT(grown > count && grown <= INT_MAX / static_cast<long long>(sizeof(CPInfo*)));
    int newCount = static_cast<int>(grown);
    CPInfo** enlarged = static_cast<CPInfo**>(bget(newCount * static_cast<int>(sizeof(CPInfo*))));
    // The grown count is above the old one, which is never negative.
    if (count > 0) {
        std::memcpy(static_cast<void*>(enlarged), pool, static_cast<size_t>(count) * sizeof(CPInfo*));
    }
    std::fill(enlarged + count, enlarged + newCount, nullptr);
    classFile->enlargeConstantPool(enlarged, newCount);
}

}  // namespace bytekiln
