#ifndef BYTEKILN_BRANCHINSTRUCTION_BK_H
#define BYTEKILN_BRANCHINSTRUCTION_BK_H

#include "bytecode/AbstractInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A conditional branch, goto or jsr with a 16-bit offset relative to its own opcode.
class BranchInstruction : public AbstractInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<BranchInstruction>* instancePool;

    BranchInstruction() : _branchOffset(0) {}

    // The offset is left to read.
    static BranchInstruction* getInstance(int opcode);
    static BranchInstruction* getInstance(int opcode, int branchOffset);
    // The class's pool, made when first asked for (see SimpleInstruction::pool).
    static InstancePool<BranchInstruction>* pool() {
        if (instancePool == nullptr) {
            instancePool = new InstancePool<BranchInstruction>();
        }
        return instancePool;
    }
    static BranchInstruction* getInstance(InstancePool<BranchInstruction>* pool, int opcode, int branchOffset) {
        return made(pool->getInstance(), opcode, branchOffset);
    }
    // From the pool's objects held by the caller, one of which must be there (see
    // InstancePool::hold).
    static BranchInstruction* getInstance(BranchInstruction**& held, int opcode, int branchOffset) {
        return made(InstancePool<BranchInstruction>::takeHeld(held), opcode, branchOffset);
    }
    void initInstance(int opcode, int branchOffset) {
        AbstractInstruction::initInstance(opcode);
        _branchOffset = branchOffset;
    }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // Inline, so that a loop that knows the exact class releases without a call.
    void freeInstance() override { instancePool->freeInstance(this); }
    int getSize() override { return 3; }
    // Signed 16 bits in; the low 16 bits out.
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getBranchOffset() { return _branchOffset; }
    virtual void setBranchOffset(int branchOffset);

private:
    static BranchInstruction* made(BranchInstruction* instruction, int opcode, int branchOffset) {
        instruction->initInstance(opcode, branchOffset);
        instruction->setExactClass(ExactClass::BRANCH);
        return instruction;
    }

    int _branchOffset;  // signed
};

}  // namespace bytekiln

#endif
