#ifndef BYTEKILN_METHODINFO_BK_H
#define BYTEKILN_METHODINFO_BK_H

#include "structures/ClassMember_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A method_info of a class file.
class MethodInfo : public ClassMember {
public:
    static const char* const CLASS_NAME;
    static InstancePool<MethodInfo>* instancePool;

    // Initialised, without attributes.
    static MethodInfo* getInstance();
    // A method of the class file, read from the input.
    static MethodInfo* create(DataInput* in, ClassFile* classFile);
    // A method of the class file named by new or found Utf8 constants (name first,
    // then descriptor); it is not added to the class's methods.
    static MethodInfo* createMethod(ClassFile* classFile, const char* name, const char* descriptor, int accessFlags);

    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    virtual void freeInstance();
    virtual void debug(char* prefix);
};

}  // namespace bytekiln

#endif
