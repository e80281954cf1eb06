#ifndef BYTEKILN_EXCEPTIONSATTRIBUTE_BK_H
#define BYTEKILN_EXCEPTIONSATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// The Exceptions attribute: the Class constants of the checked exceptions that a
// method declares.
class ExceptionsAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    static InstancePool<ExceptionsAttribute>* instancePool;

    ExceptionsAttribute() : _exceptionIndexTable(nullptr), _exceptionIndexTableCount(0) {}

    static ExceptionsAttribute* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    void freeInstance() override;
    unsigned int getAttributeLength() override;

    // Stores the index table in the out-parameter and returns the count.
    virtual int getExceptionIndexTable(int** table);
    // Takes over a bget array and releases the old one.
    virtual void setExceptionIndexTable(int* table, int count);
    virtual void debug(char* prefix);

private:
    int* _exceptionIndexTable;  // bget, owned
    int _exceptionIndexTableCount;
};

}  // namespace bytekiln

#endif
