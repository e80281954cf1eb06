/*
 * Declares the pooled constant with tag 11, which differs from its parent ConstantReference in
 * tag, names and pool but adds no fields.
 */
#ifndef BYTEKILN_CONSTANTINTERFACEMETHODREFINFO_BK_H
#define BYTEKILN_CONSTANTINTERFACEMETHODREFINFO_BK_H

#include "structures/ConstantReference_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A method reference of an interface.
class ConstantInterfaceMethodrefInfo : public ConstantReference {
public:
    static const char* const CLASS_NAME;
    static const int TAG = 11;
    static InstancePool<ConstantInterfaceMethodrefInfo>* instancePool;

    // The result is tagged and reset; give it back with freeInstance, which returns it to this
    // class's pool.
    static ConstantInterfaceMethodrefInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
};

}  // namespace bytekiln

#endif
