#ifndef BYTEKILN_INVOKEINTERFACEINSTRUCTION_BK_H
#define BYTEKILN_INVOKEINTERFACEINSTRUCTION_BK_H

#include "bytecode/ImmediateShortInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// invokeinterface: the method reference, the argument count, and a fourth operand
// byte that is dropped when read and written as zero.
class InvokeInterfaceInstruction : public ImmediateShortInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<InvokeInterfaceInstruction>* instancePool;

    InvokeInterfaceInstruction() : _count(0) {}

    // Index and count are left to read.
    static InvokeInterfaceInstruction* getInstance(int opcode);
    static InvokeInterfaceInstruction* getInstance(int opcode, int index, int count);
    // The class's pool, made when first asked for (see SimpleInstruction::pool).
    static InstancePool<InvokeInterfaceInstruction>* pool() {
        if (instancePool == nullptr) {
            instancePool = new InstancePool<InvokeInterfaceInstruction>();
        }
        return instancePool;
    }
    // From the pool's objects held by the caller, one of which must be there (see
    // InstancePool::hold). Inline, with initInstance, so that a decoder's loop takes one
    // without a call.
    static InvokeInterfaceInstruction* getInstance(InvokeInterfaceInstruction**& held, int opcode, int index,
                                                   int count) {
        InvokeInterfaceInstruction* instruction = InstancePool<InvokeInterfaceInstruction>::takeHeld(held);
        instruction->initInstance(opcode, index, count);
        return instruction;
    }
    void initInstance(int opcode, int index, int count) {
        ImmediateShortInstruction::initInstance(opcode, index);
        _count = count;
    }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getSize() override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getCount() { return _count; }
    virtual void setCount(int count);

private:
    int _count;  // 0 .. 255
};

}  // namespace bytekiln

#endif
