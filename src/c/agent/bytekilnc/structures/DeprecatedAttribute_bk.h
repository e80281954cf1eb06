/*
 * Declares an attribute without fields of its own: its state lies in AttributeInfo, and its body
 * length is 0.
 */
#ifndef BYTEKILN_DEPRECATEDATTRIBUTE_BK_H
#define BYTEKILN_DEPRECATEDATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// The Deprecated attribute: a class or member marked deprecated; its body is empty.
class DeprecatedAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    // Shared by the whole class and null until the first getInstance call creates it.
    static InstancePool<DeprecatedAttribute>* instancePool;

    static DeprecatedAttribute* getInstance();
    // Run by getInstance on each object it hands out, new or reused.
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
