/*
 * Declares the pooled constant with tag 10, which takes its contents from ConstantReference and
 * adds only its own tag, names and pool.
 */
#ifndef BYTEKILN_CONSTANTMETHODREFINFO_BK_H
#define BYTEKILN_CONSTANTMETHODREFINFO_BK_H

#include "structures/ConstantReference_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A method reference of a class.
class ConstantMethodrefInfo : public ConstantReference {
public:
    static const char* const CLASS_NAME;
    static const int TAG = 10;
    static InstancePool<ConstantMethodrefInfo>* instancePool;

    static ConstantMethodrefInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // Gives the object to the pool that getInstance draws from; that call must have come first.
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
};

}  // namespace bytekiln

#endif
