#ifndef BYTEKILN_SYNTHETICATTRIBUTE_BK_H
#define BYTEKILN_SYNTHETICATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// The Synthetic attribute: a member or class that does not appear in the source; its body is empty.
class SyntheticAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    static InstancePool<SyntheticAttribute>* instancePool;

    static SyntheticAttribute* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    void freeInstance() override;
    unsigned int getAttributeLength() override;

    virtual void debug(char* prefix);
};

}  // namespace bytekiln

#endif
