#ifndef BYTEKILN_TABLESWITCHINSTRUCTION_BK_H
#define BYTEKILN_TABLESWITCHINSTRUCTION_BK_H

#include "bytecode/PaddedInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// tableswitch: after the padding, the default offset, the low and high values and one
// jump offset for each value from low to high, all signed 32 bits; the offsets are
// relative to the switch's opcode. It owns its jump-offset array.
class TableSwitchInstruction : public PaddedInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<TableSwitchInstruction>* instancePool;

    TableSwitchInstruction()
        : _defaultOffset(0), _lowByte(0), _highByte(0), _entryCount(0), _jumpOffsets(nullptr) {}
    ~TableSwitchInstruction() override;

    // No table; read or setJumpOffsets fill it.
    static TableSwitchInstruction* getInstance(int opcode);
    void initInstance(int opcode);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // Releases the jump-offset array, then back to the pool.
    void freeInstance() override;
    // 13 + 4 per entry.
    int getSize() override;
    // A table that is not bounded by the rest of the code (high below low - 1, or more
    // entries than bytes are left) is not allocated; the input's end is latched.
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getDefaultOffset();
    virtual void setDefaultOffset(int offset);
    // The 32-bit low and high values of the table.
    virtual int getLowByte();
    virtual void setLowByte(int low);
    virtual int getHighByte();
    virtual void setHighByte(int high);
    // Stores the array (still owned by the switch) and returns the entry count.
    virtual int getJumpOffsets(int** offsets);
    // Takes over a bget array of count offsets and releases the previous one.
    virtual void setJumpOffsets(int* offsets, int count);

private:
    int _defaultOffset;
    int _lowByte;
    int _highByte;
    int _entryCount;
    int* _jumpOffsets;  // bget, owned
};

}  // namespace bytekiln

#endif
