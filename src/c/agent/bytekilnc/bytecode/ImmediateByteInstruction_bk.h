#ifndef BYTEKILN_IMMEDIATEBYTEINSTRUCTION_BK_H
#define BYTEKILN_IMMEDIATEBYTEINSTRUCTION_BK_H

#include "bytecode/AbstractInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// An instruction with one unsigned byte operand (bipush, ldc, newarray, the loads
// and stores of a local, ret), or two bytes when it follows a wide prefix. The value
// stays as read (bipush -1 holds 255) and a value set is written as its low 8 or 16 bits.
class ImmediateByteInstruction : public AbstractInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<ImmediateByteInstruction>* instancePool;

    ImmediateByteInstruction() : _immediateByte(0), _wide(false) {}

    // The value is left to read.
    static ImmediateByteInstruction* getInstance(int opcode, bool wide);
    // Inline: the loads and stores of locals are many in every method decoded.
    static ImmediateByteInstruction* getInstance(int opcode, bool wide, int value) {
        return getInstance(pool(), opcode, wide, value);
    }
    // The class's pool, made when first asked for (see SimpleInstruction::pool).
    static InstancePool<ImmediateByteInstruction>* pool() {
        if (instancePool == nullptr) {
            instancePool = new InstancePool<ImmediateByteInstruction>();
        }
        return instancePool;
    }
    static ImmediateByteInstruction* getInstance(InstancePool<ImmediateByteInstruction>* pool, int opcode, bool wide,
                                                 int value) {
        return made(pool->getInstance(), opcode, wide, value);
    }
    // From the pool's objects held by the caller, one of which must be there (see
    // InstancePool::hold).
    static ImmediateByteInstruction* getInstance(ImmediateByteInstruction**& held, int opcode, bool wide,
                                                 int value) {
        return made(InstancePool<ImmediateByteInstruction>::takeHeld(held), opcode, wide, value);
    }
    void initInstance(int opcode, bool wide, int value) {
        AbstractInstruction::initInstance(opcode);
        _wide = wide;
        _immediateByte = value;
    }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // Inline, so that a loop that knows the exact class releases without a call.
    void freeInstance() override { instancePool->freeInstance(this); }
    // 2, or 3 when wide.
    int getSize() override { return _wide ? 3 : 2; }
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getImmediateByte() { return _immediateByte; }
    virtual void setImmediateByte(int value);
    virtual bool isWide() { return _wide; }
    virtual void setWide(bool wide);

protected:
    // The operand in the width the wide flag chooses.
    int readOperand(DataInput* in);
    void writeOperand(DataOutput* out, int value);

private:
    static ImmediateByteInstruction* made(ImmediateByteInstruction* instruction, int opcode, bool wide, int value) {
        instruction->initInstance(opcode, wide, value);
        instruction->setExactClass(ExactClass::IMMEDIATE_BYTE);
        return instruction;
    }

    int _immediateByte;  // 0 .. 255, or 0 .. 65535 when wide
    bool _wide;
};

}  // namespace bytekiln

#endif
