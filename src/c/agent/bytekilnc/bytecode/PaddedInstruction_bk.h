#ifndef BYTEKILN_PADDEDINSTRUCTION_BK_H
#define BYTEKILN_PADDEDINSTRUCTION_BK_H

#include "bytecode/AbstractInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// An instruction whose opcode is followed by zero bytes up to the next multiple of
// 4, counted from the start of the code array: the base of the two switches. The
// padding follows the position at which the instruction is read or written, never
// its offset field.
class PaddedInstruction : public AbstractInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<PaddedInstruction>* instancePool;

    static PaddedInstruction* getInstance(int opcode);
    void initInstance(int opcode);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getSize() override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    // The bytes the instruction occupies when its opcode stands at offset.
    virtual int getPaddedSize(int offset);
    // 0 when position is a multiple of 4, else 4 - position mod 4.
    virtual int paddingBytes(int position);

protected:
    // True when entries tables entries of entrySize bytes each fit in what is left of
    // the input. Otherwise (also for a negative number) nothing is allocated: the
    // rest of the input is passed over and its end latched, so that the reader
    // fails the decode.
    static bool tableFits(DataInput* in, long long entries, int entrySize);
};

}  // namespace bytekiln

#endif
