#ifndef BYTEKILN_LOCALVARIABLETABLEATTRIBUTE_BK_H
#define BYTEKILN_LOCALVARIABLETABLEATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "structures/SpareArray_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

class LocalVariableTableEntry;

// The LocalVariableTable attribute: the names, types and code ranges of local variables. It owns its table and the
// entries in it.
class LocalVariableTableAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    static InstancePool<LocalVariableTableAttribute>* instancePool;

    LocalVariableTableAttribute() : _localVariableTable(nullptr), _localVariableTableCount(0) {}

    static LocalVariableTableAttribute* getInstance();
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
    virtual int getLocalVariableTable(LocalVariableTableEntry*** array);
    // Takes over a bget array; the old array is released, its entries are not.
    virtual void setLocalVariableTable(LocalVariableTableEntry** array, int count);
    virtual void debug(char* prefix);

private:
    LocalVariableTableEntry** _localVariableTable;  // bget, owned with its entries
    int _localVariableTableCount;
    SpareArray<LocalVariableTableEntry> _spareTable;  // the table of an earlier use
};

}  // namespace bytekiln

#endif
