/*
 * Declares the pooled constant with tag 9, which adds no state to ConstantReference and is
 * obtained with getInstance and given back with freeInstance.
 */
#ifndef BYTEKILN_CONSTANTFIELDREFINFO_BK_H
#define BYTEKILN_CONSTANTFIELDREFINFO_BK_H

#include "structures/ConstantReference_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A field reference.
class ConstantFieldrefInfo : public ConstantReference {
public:
    static const char* const CLASS_NAME;
    static const int TAG = 9;
    // Null until the first getInstance; one pool serves the whole class.
    static InstancePool<ConstantFieldrefInfo>* instancePool;

    static ConstantFieldrefInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
};

}  // namespace bytekiln

#endif
