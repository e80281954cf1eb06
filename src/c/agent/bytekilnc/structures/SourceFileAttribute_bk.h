/*
 * Declares a pooled attribute whose whole content is one constant pool index. Take instances from
 * getInstance and give them back with freeInstance, as both work on the same static pool.
 */
#ifndef BYTEKILN_SOURCEFILEATTRIBUTE_BK_H
#define BYTEKILN_SOURCEFILEATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// The SourceFile attribute: the Utf8 name of the source file.
class SourceFileAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    static InstancePool<SourceFileAttribute>* instancePool;

    SourceFileAttribute() : _sourcefileIndex(0) {}
    static SourceFileAttribute* getInstance();
    // Runs on each instance that getInstance hands out.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    void freeInstance() override;
    unsigned int getAttributeLength() override;

    virtual int getSourcefileIndex();
    virtual void setSourcefileIndex(int index);
    virtual void debug(char* prefix);

private:
    // Kept as an int but read and written as a U2.
    int _sourcefileIndex;
};

}  // namespace bytekiln

#endif
