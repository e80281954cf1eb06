#ifndef BYTEKILN_IMMEDIATESHORTINSTRUCTION_BK_H
#define BYTEKILN_IMMEDIATESHORTINSTRUCTION_BK_H

#include "bytecode/AbstractInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// An instruction with one unsigned 16-bit operand: sipush, ldc_w, ldc2_w, the field
// and method references, new, anewarray, checkcast, instanceof. sipush -1 holds 65535
// when read; a value set is written as its low 16 bits.
class ImmediateShortInstruction : public AbstractInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<ImmediateShortInstruction>* instancePool;

    ImmediateShortInstruction() : _immediateShort(0) {}

    // The value is left to read.
    static ImmediateShortInstruction* getInstance(int opcode);
    // Inline: the references of a method's code are most of its operands.
    static ImmediateShortInstruction* getInstance(int opcode, int value) { return getInstance(pool(), opcode, value); }
    // The class's pool, made when first asked for (see SimpleInstruction::pool).
    static InstancePool<ImmediateShortInstruction>* pool() {
        if (instancePool == nullptr) {
            instancePool = new InstancePool<ImmediateShortInstruction>();
        }
        return instancePool;
    }
    static ImmediateShortInstruction* getInstance(InstancePool<ImmediateShortInstruction>* pool, int opcode,
                                                  int value) {
        return made(pool->getInstance(), opcode, value);
    }
    // From the pool's objects held by the caller, one of which must be there (see
    // InstancePool::hold).
    static ImmediateShortInstruction* getInstance(ImmediateShortInstruction**& held, int opcode, int value) {
        return made(InstancePool<ImmediateShortInstruction>::takeHeld(held), opcode, value);
    }
    void initInstance(int opcode, int value) {
        AbstractInstruction::initInstance(opcode);
        _immediateShort = value;
    }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // Inline, so that a loop that knows the exact class releases without a call.
    void freeInstance() override { instancePool->freeInstance(this); }
    int getSize() override { return 3; }
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getImmediateShort() { return _immediateShort; }
    virtual void setImmediateShort(int value);

private:
    static ImmediateShortInstruction* made(ImmediateShortInstruction* instruction, int opcode, int value) {
        instruction->initInstance(opcode, value);
        instruction->setExactClass(ExactClass::IMMEDIATE_SHORT);
        return instruction;
    }

    int _immediateShort;  // 0 .. 65535 as read
};

}  // namespace bytekiln

#endif
