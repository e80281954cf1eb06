/*
 * Declares the pooled constant with tag 5, which keeps its value in the two words of
 * ConstantLargeNumeric and adds no field.
 */
#ifndef BYTEKILN_CONSTANTLONGINFO_BK_H
#define BYTEKILN_CONSTANTLONGINFO_BK_H

#include "structures/ConstantLargeNumeric_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A long constant; takes two pool slots.
class ConstantLongInfo : public ConstantLargeNumeric {
public:
    static const char* const CLASS_NAME;
    // A double has 6, which keeps a long and a double with the same words distinct when written.
    static const int TAG = 5;
    static InstancePool<ConstantLongInfo>* instancePool;

    static ConstantLongInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
};

}  // namespace bytekiln

#endif
