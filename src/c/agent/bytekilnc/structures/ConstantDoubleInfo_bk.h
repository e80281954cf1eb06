#ifndef BYTEKILN_CONSTANTDOUBLEINFO_BK_H
#define BYTEKILN_CONSTANTDOUBLEINFO_BK_H

#include "structures/ConstantLargeNumeric_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A double constant, held as its two 32-bit words; takes two pool slots.
class ConstantDoubleInfo : public ConstantLargeNumeric {
public:
    static const char* const CLASS_NAME;
    static const int TAG = 6;
    static InstancePool<ConstantDoubleInfo>* instancePool;

    static ConstantDoubleInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
};

}  // namespace bytekiln

#endif
