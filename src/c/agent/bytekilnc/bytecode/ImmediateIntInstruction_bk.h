#ifndef BYTEKILN_IMMEDIATEINTINSTRUCTION_BK_H
#define BYTEKILN_IMMEDIATEINTINSTRUCTION_BK_H

#include "bytecode/AbstractInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// goto_w and jsr_w: a signed 32-bit branch offset relative to their own opcode.
class ImmediateIntInstruction : public AbstractInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<ImmediateIntInstruction>* instancePool;

    ImmediateIntInstruction() : _immediateInt(0) {}

    // The value is left to read.
    static ImmediateIntInstruction* getInstance(int opcode);
    static ImmediateIntInstruction* getInstance(int opcode, int value);
    void initInstance(int opcode, int value);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getSize() override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getImmediateInt() { return _immediateInt; }
    virtual void setImmediateInt(int value);

private:
    int _immediateInt;
};

}  // namespace bytekiln

#endif
