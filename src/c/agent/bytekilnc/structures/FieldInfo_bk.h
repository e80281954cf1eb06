#ifndef BYTEKILN_FIELDINFO_BK_H
#define BYTEKILN_FIELDINFO_BK_H

#include "structures/ClassMember_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A field_info of a class file.
class FieldInfo : public ClassMember {
public:
    static const char* const CLASS_NAME;
    static InstancePool<FieldInfo>* instancePool;

    // Initialised, without attributes.
    static FieldInfo* getInstance();
    // A field of the class file, read from the input.
    static FieldInfo* create(DataInput* in, ClassFile* classFile);
    // A field of the class file named by new or found Utf8 constants (name first,
    // then descriptor); it is not added to the class's fields.
    static FieldInfo* createField(ClassFile* classFile, const char* name, const char* descriptor, int accessFlags);

    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    virtual void freeInstance();
    virtual void debug(char* prefix);
};

}  // namespace bytekiln

#endif
