/*
 * Declares the pooled constant with tag 4, whose bits live in ConstantNumeric and which comes from
 * getInstance and goes back through freeInstance.
 */
#ifndef BYTEKILN_CONSTANTFLOATINFO_BK_H
#define BYTEKILN_CONSTANTFLOATINFO_BK_H

#include "structures/ConstantNumeric_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A float constant, held as its 32 bits.
class ConstantFloatInfo : public ConstantNumeric {
public:
    static const char* const CLASS_NAME;
    // ConstantNumeric::write puts this in front of the bits, by way of getTag.
    static const int TAG = 4;
    static InstancePool<ConstantFloatInfo>* instancePool;

    static ConstantFloatInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
};

}  // namespace bytekiln

#endif
