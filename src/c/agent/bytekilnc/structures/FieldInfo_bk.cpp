/*
 * Makes and recycles the objects that stand for a class's fields, either read from class bytes by
 * create or built from strings by createField. Both start from getInstance, which resets a pooled
 * object, and both tie it to the class file before filling it in. The name, descriptor, flags and
 * attributes are handled by ClassMember, to which this class adds the pool and its type name.
 */
#include "structures/FieldInfo_bk.h"

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/ConstantPoolUtil_bk.h"

namespace bytekiln {

const char* const FieldInfo::CLASS_NAME = "FieldInfo";
InstancePool<FieldInfo>* FieldInfo::instancePool = nullptr;

FieldInfo* FieldInfo::getInstance() {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<FieldInfo>();
    }
    FieldInfo* field = instancePool->getInstance();
    field->initInstance();
    return field;
}

FieldInfo* FieldInfo::create(DataInput* in, ClassFile* classFile) {
    FieldInfo* field = getInstance();
    // Comes before the read, so that the reading code can already reach the class file.
    field->AbstractStructure::setClassFile(classFile);
    // Called directly: the object came from this class's own pool.
    field->FieldInfo::read(in);
    return field;
}

FieldInfo* FieldInfo::createField(ClassFile* classFile, const char* name, const char* descriptor, int accessFlags) {
    FieldInfo* field = getInstance();
    field->setClassFile(classFile);
    // Swapping this call with the next could change the indexes that new constants receive.
    field->setNameIndex(ConstantPoolUtil::addConstantUTF8Info(classFile, name, 2));
    field->setDescriptorIndex(ConstantPoolUtil::addConstantUTF8Info(classFile, descriptor, 1));
    field->setAccessFlags(accessFlags);
    return field;
}

void FieldInfo::initInstance() {
    ClassMember::initInstance();
}

const char* FieldInfo::tiClassName() const {
    return CLASS_NAME;
}

bool FieldInfo::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || ClassMember::instanceOf(name);
}

void FieldInfo::freeInstance() {
    instancePool->freeInstance(this);
}

void FieldInfo::debug(char* prefix) {
    AttributeInfo** attributes;
    // The call is made for the count; the array it also stores is not used here.
    int count = getAttributes(&attributes);
    Log::debug("%s field with access flags %s, name_index %d, descriptor_index %d, %d attributes", prefix,
               getAccessFlagsVerbose(), getNameIndex(), getDescriptorIndex(), count);
}

}  // namespace bytekiln
