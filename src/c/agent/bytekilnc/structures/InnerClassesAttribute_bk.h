#ifndef BYTEKILN_INNERCLASSESATTRIBUTE_BK_H
#define BYTEKILN_INNERCLASSESATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

class InnerClassesEntry;

// The InnerClasses attribute: the classes nested in or around this one. It owns its table and the entries in it.
class InnerClassesAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    static InstancePool<InnerClassesAttribute>* instancePool;

    InnerClassesAttribute() : _classes(nullptr), _classesCount(0) {}

    static InnerClassesAttribute* getInstance();
    // Gives the entries of an earlier use back to their pool.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    void freeInstance() override;
    unsigned int getAttributeLength() override;

    // Stores the table in the out-parameter and returns the count.
    virtual int getClasses(InnerClassesEntry*** array);
    // Takes over a bget array; the old array is released, its entries are not.
    virtual void setClasses(InnerClassesEntry** array, int count);
    virtual void debug(char* prefix);

private:
    InnerClassesEntry** _classes;  // bget, owned with its entries
    int _classesCount;
};

}  // namespace bytekiln

#endif
