/*
 * Declares the pooled constant with tag 3, which adds int accessors to ConstantNumeric but no
 * field, so there is no second copy of the value to keep in step.
 */
#ifndef BYTEKILN_CONSTANTINTEGERINFO_BK_H
#define BYTEKILN_CONSTANTINTEGERINFO_BK_H

#include "structures/ConstantNumeric_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// An int constant.
class ConstantIntegerInfo : public ConstantNumeric {
public:
    static const char* const CLASS_NAME;
    // Differs from the float's 4, so equal bits under the two tags are written differently.
    static const int TAG = 3;
    static InstancePool<ConstantIntegerInfo>* instancePool;

    static ConstantIntegerInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
    // The same 32 bits as getBytes/setBytes.
    virtual int getInt();
    virtual void setInt(int value);
};

}  // namespace bytekiln

#endif
