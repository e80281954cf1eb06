/*
 * Supplies the pooling and construction of methods, while ClassMember provides the flags, indexes
 * and attributes. A method either comes from the input through create or is built from strings by
 * createMethod, which puts its name and descriptor into the constant pool.
 */
#include "structures/MethodInfo_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantPoolUtil_bk.h"

namespace bytekiln {

const char* const MethodInfo::CLASS_NAME = "MethodInfo";
InstancePool<MethodInfo>* MethodInfo::instancePool = nullptr;

MethodInfo* MethodInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<MethodInfo>();
    }
    MethodInfo* method = instancePool->getInstance();
    method->initInstance();
    return method;
}

MethodInfo* MethodInfo::create(DataInput* in, ClassFile* classFile) {
    MethodInfo* method = getInstance();
    // Set before the read, so that the class file is already known while the inherited read runs.
    method->AbstractStructure::setClassFile(classFile);
    // Called directly: the object came from this class's own pool.
    method->MethodInfo::read(in);
    return method;
}

MethodInfo* MethodInfo::createMethod(ClassFile* classFile, const char* name, const char* descriptor, int accessFlags) {
    MethodInfo* method = getInstance();
    method->setClassFile(classFile);
    // The name goes in before the descriptor. When both constants are new, this order decides
    // their indexes, so swapping the lines would change the resulting class file.
    method->setNameIndex(ConstantPoolUtil::addConstantUTF8Info(classFile, name, 2));
    method->setDescriptorIndex(ConstantPoolUtil::addConstantUTF8Info(classFile, descriptor, 1));
    method->setAccessFlags(accessFlags);
    return method;
}

void MethodInfo::initInstance() {
    ClassMember::initInstance();
}

const char* MethodInfo::tiClassName() const {
    return CLASS_NAME;
}

bool MethodInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ClassMember::instanceOf(name);
}

void MethodInfo::freeInstance() {
    instancePool->freeInstance(this);
}

void MethodInfo::debug(char* prefix) {
    AttributeInfo** attributes;
    // Called for the count; the array it also delivers is not used.
    int count = getAttributes(&attributes);
    Log::debug("%s method with access flags %s, name_index %d, descriptor_index %d, %d attributes", prefix,
               getAccessFlagsVerbose(), getNameIndex(), getDescriptorIndex(), count);
}

}  // namespace bytekiln
