#ifndef BYTEKILN_INCREMENTINSTRUCTION_BK_H
#define BYTEKILN_INCREMENTINSTRUCTION_BK_H

#include "bytecode/ImmediateByteInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// iinc: the local index as its base holds it, then the constant in the same width
// and held the same way (unsigned as read: wide iinc by -2 holds 65534).
class IncrementInstruction : public ImmediateByteInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<IncrementInstruction>* instancePool;

    IncrementInstruction() : _incrementConst(0) {}

    // Index and constant are left to read.
    static IncrementInstruction* getInstance(int opcode, bool wide);
    static IncrementInstruction* getInstance(int opcode, bool wide, int index, int constant);
    // The class's pool, made when first asked for (see SimpleInstruction::pool).
    static InstancePool<IncrementInstruction>* pool() {
        if (instancePool == nullptr) {
            instancePool = new InstancePool<IncrementInstruction>();
        }
        return instancePool;
    }
    // From the pool's objects held by the caller, one of which must be there (see
    // InstancePool::hold). Inline, with initInstance, so that a decoder's loop takes one
    // without a call.
    static IncrementInstruction* getInstance(IncrementInstruction**& held, int opcode, bool wide, int index,
                                             int constant) {
        IncrementInstruction* instruction = InstancePool<IncrementInstruction>::takeHeld(held);
        instruction->initInstance(opcode, wide, index, constant);
        return instruction;
    }
    void initInstance(int opcode, bool wide, int index, int constant) {
        ImmediateByteInstruction::initInstance(opcode, wide, index);
        _incrementConst = constant;
    }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    // 3, or 5 when wide.
    int getSize() override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getIncrementConst() { return _incrementConst; }
    virtual void setIncrementConst(int constant);

private:
    int _incrementConst;
};

}  // namespace bytekiln

#endif
