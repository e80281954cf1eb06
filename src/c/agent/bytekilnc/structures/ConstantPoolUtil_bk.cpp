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
#include "structures/ConstantStringInfo_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "io/Log_bk.h"
#include "support/Bytekiln_bk.h"
#include "base/VelkorAssert.h"

#include <climits>
#include <cstring>

namespace bytekiln {

int ConstantPoolUtil::addConstantUTF8Info(ClassFile* classFile, const char* text, int hint) {
    size_t length = std::strlen(text);
    VELKOR_ASSERT(length < static_cast<size_t>(INT_MAX));
    char* copy = static_cast<char*>(bget(static_cast<int>(length) + 1));
    std::memcpy(copy, text, length + 1);
    ConstantUtf8Info* constant = ConstantUtf8Info::getInstance();
    constant->setClassFile(classFile);
    constant->takeString(copy);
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
    ConstantClassInfo* constant = ConstantClassInfo::getInstance();
    constant->setClassFile(classFile);
    constant->setNameIndex(nameIndex);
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
    ConstantNameAndTypeInfo* constant = ConstantNameAndTypeInfo::getInstance();
    constant->setClassFile(classFile);
    constant->setNameIndex(nameIndex);
    constant->setDescriptorIndex(descriptorIndex);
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
    ConstantMethodrefInfo* constant = ConstantMethodrefInfo::getInstance();
    constant->setClassFile(classFile);
    constant->setClassIndex(classIndex);
    constant->setNameAndTypeIndex(nameAndTypeIndex);
    return addConstantPoolEntry(classFile, constant, hint);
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
    if (slot >= count) {
        growPool(classFile, pool, count, slot + 1, hint);
        classFile->getConstantPool(&pool);
    }
    constant->setClassFile(classFile);
    pool[slot] = constant;
    classFile->registerConstantPoolEntry(slot);
    return slot;
}

bool ConstantPoolUtil::takesTwoSlots(CPInfo* constant) {
    // The large numerics by tag: cheaper than asking for their class by name.
    int tag = constant->getTag();
    return tag == ConstantLongInfo::TAG || tag == ConstantDoubleInfo::TAG;
}

int ConstantPoolUtil::nextFreeSlot(CPInfo** pool, int count) {
    for (int index = count - 1; index > 0; --index) {
        CPInfo* entry = pool[index];
        if (entry != nullptr) {
            return takesTwoSlots(entry) ? index + 2 : index + 1;
        }
    }
    return 1;  // slot 0 counts as in use and is never filled
}

void ConstantPoolUtil::growPool(ClassFile* classFile, CPInfo** pool, int count, int needed, int hint) {
    long long grown = static_cast<long long>(count) + atLeast(hint, 1);
    if (grown < 2) {
        grown = 2;
    }
    // A Long or Double in the very last slot puts the next free slot two beyond
    // the array; the hint alone may not reach it.
    if (grown < needed) {
        grown = needed;
    }
    VELKOR_ASSERT(grown <= INT_MAX / static_cast<long long>(sizeof(CPInfo*)));
    int newCount = static_cast<int>(grown);
    CPInfo** enlarged = static_cast<CPInfo**>(bget(newCount * static_cast<int>(sizeof(CPInfo*))));
    for (int index = 0; index < newCount; ++index) {
        enlarged[index] = index < count ? pool[index] : nullptr;
    }
    classFile->enlargeConstantPool(enlarged, newCount);
}

}  // namespace bytekiln
