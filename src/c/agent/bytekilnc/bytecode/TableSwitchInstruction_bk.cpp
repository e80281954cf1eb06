/*
 * Decodes, holds and writes back a tableswitch whose jump table is a heap array owned by the
 * instruction. Reading and writing mirror each other: the base class handles the opcode's padding,
 * then come three ints and the table. Every change of table goes through setJumpOffsets, which
 * keeps array and count together.
 */
#include "bytecode/TableSwitchInstruction_bk.h"

#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const TableSwitchInstruction::CLASS_NAME = "TableSwitchInstruction";
InstancePool<TableSwitchInstruction>* TableSwitchInstruction::instancePool = nullptr;

TableSwitchInstruction::~TableSwitchInstruction() {
    brel(_jumpOffsets);
}

TableSwitchInstruction* TableSwitchInstruction::getInstance(int opcode) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<TableSwitchInstruction>();
    }
    TableSwitchInstruction* instruction = instancePool->getInstance();
    instruction->initInstance(opcode);
    return instruction;
}

void TableSwitchInstruction::initInstance(int opcode) {
    PaddedInstruction::initInstance(opcode);
    _defaultOffset = 0;
    _lowByte = 0;
    _highByte = 0;
    setJumpOffsets(nullptr, 0);
}

const char* TableSwitchInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool TableSwitchInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || PaddedInstruction::instanceOf(name);
}

void TableSwitchInstruction::freeInstance() {
    setJumpOffsets(nullptr, 0);
    instancePool->freeInstance(this);
}

int TableSwitchInstruction::getSize() {
    // One opcode byte and three 4-byte ints make 13, without padding; three entries give 25.
    return 13 + 4 * _entryCount;
}

void TableSwitchInstruction::read(DataInput* in) {
    PaddedInstruction::read(in);
    _defaultOffset = in->readInt();
    _lowByte = in->readInt();
    _highByte = in->readInt();
    // Widened before subtracting, since the full int range would give 2^32 entries; low -1 and
    // high 2 give 4.
    long long entries = static_cast<long long>(_highByte) - _lowByte + 1;
    if (!tableFits(in, entries, 4)) {
        // Drops any earlier table, so the count is 0 when the decode fails.
        setJumpOffsets(nullptr, 0);
        return;
    }
    int count = static_cast<int>(entries);
    int* offsets = static_cast<int*>(bget(count * 4));
    for (int i = 0; i < count; ++i) {
        offsets[i] = in->readInt();
    }
    setJumpOffsets(offsets, count);
}

void TableSwitchInstruction::write(DataOutput* out) {
    PaddedInstruction::write(out);
    out->writeInt(_defaultOffset);
    out->writeInt(_lowByte);
    out->writeInt(_highByte);
    // Runs by the stored count, not by low and high, so whoever changes those bounds must also set
    // a table of matching length.
    for (int i = 0; i < _entryCount; ++i) {
        out->writeInt(_jumpOffsets[i]);
    }
}

int TableSwitchInstruction::getDefaultOffset() {
    return _defaultOffset;
}

void TableSwitchInstruction::setDefaultOffset(int offset) {
    _defaultOffset = offset;
}

int TableSwitchInstruction::getLowByte() {
    return _lowByte;
}

void TableSwitchInstruction::setLowByte(int low) {
    _lowByte = low;
}

int TableSwitchInstruction::getHighByte() {
    return _highByte;
}

void TableSwitchInstruction::setHighByte(int high) {
    _highByte = high;
}

int TableSwitchInstruction::getJumpOffsets(int** offsets) {
    *offsets = _jumpOffsets;
    return _entryCount;
}

void TableSwitchInstruction::setJumpOffsets(int* offsets, int count) {
    // Passing the array already held changes just the count; releasing it here would leave the
    // field dangling.
    if (offsets != _jumpOffsets) {
        brel(_jumpOffsets);
    }
    _jumpOffsets = offsets;
    _entryCount = count;
}

}  // namespace bytekiln
