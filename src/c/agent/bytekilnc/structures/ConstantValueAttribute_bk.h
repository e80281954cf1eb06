/*
 * Declares a pooled attribute that adds one constant pool index to AttributeInfo and supplies the
 * reading, writing and length of that body.
 */
#ifndef BYTEKILN_CONSTANTVALUEATTRIBUTE_BK_H
#define BYTEKILN_CONSTANTVALUEATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// The ConstantValue attribute: the constant that initialises a field.
class ConstantValueAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    static InstancePool<ConstantValueAttribute>* instancePool;

    ConstantValueAttribute() : _constantvalueIndex(0) {}
    static ConstantValueAttribute* getInstance();
    // Clears the index as well as the base state, since a pooled object can still carry the value
    // of its last use.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    void freeInstance() override;
    unsigned int getAttributeLength() override;

    virtual int getConstantvalueIndex();
    virtual void setConstantvalueIndex(int index);
    virtual void debug(char* prefix);

private:
    // Stays 0, which is no valid constant pool entry, until read or the setter changes it.
    int _constantvalueIndex;
};

}  // namespace bytekiln

#endif
