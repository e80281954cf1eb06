#ifndef BYTEKILN_LINENUMBERTABLEATTRIBUTE_BK_H
#define BYTEKILN_LINENUMBERTABLEATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "structures/SpareArray_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

class LineNumberTableEntry;

// The LineNumberTable attribute: the source line of code offsets. It owns its table and the entries in it.
class LineNumberTableAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    static InstancePool<LineNumberTableAttribute>* instancePool;

    LineNumberTableAttribute() : _lineNumberTable(nullptr), _lineNumberTableCount(0) {}

    static LineNumberTableAttribute* getInstance();
    // Gives the entries of an earlier use back to their pool.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    // write through a run, for an attribute of exactly this class.
    void writeExact(OutputRun& run);
    void freeInstance() override;
    unsigned int getAttributeLength() override;

    // Stores the table in the out-parameter and returns the count.
    virtual int getLineNumberTable(LineNumberTableEntry*** array);
    // Takes over a bget array; the old array is released, its entries are not.
    virtual void setLineNumberTable(LineNumberTableEntry** array, int count);
    virtual void debug(char* prefix);

private:
    LineNumberTableEntry** _lineNumberTable;  // bget, owned with its entries
    int _lineNumberTableCount;
    SpareArray<LineNumberTableEntry> _spareTable;  // the table of an earlier use
};

}  // namespace bytekiln

#endif
