#ifndef BYTEKILN_SIMPLEINSTRUCTION_BK_H
#define BYTEKILN_SIMPLEINSTRUCTION_BK_H

#include "bytecode/AbstractInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// An instruction without operands (also the wide prefix, which is an instruction of
// its own, and the reserved opcodes).
class SimpleInstruction : public AbstractInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<SimpleInstruction>* instancePool;

    // Inline: one is taken for most instructions of every method decoded.
    static SimpleInstruction* getInstance(int opcode) { return getInstance(pool(), opcode); }
    // The class's pool, made when first asked for: a decoder takes it once per method
    // and its instances from it directly.
    static InstancePool<SimpleInstruction>* pool() {
        if (instancePool == nullptr) {
            instancePool = new InstancePool<SimpleInstruction>();
        }
        return instancePool;
    }
    static SimpleInstruction* getInstance(InstancePool<SimpleInstruction>* pool, int opcode) {
        return made(pool->getInstance(), opcode);
    }
    // From the pool's objects held by the caller, one of which must be there (see
    // InstancePool::hold).
    static SimpleInstruction* getInstance(SimpleInstruction**& held, int opcode) {
        return made(InstancePool<SimpleInstruction>::takeHeld(held), opcode);
    }
    void initInstance(int opcode) { AbstractInstruction::initInstance(opcode); }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // Inline, so that a loop that knows the exact class releases without a call.
    void freeInstance() override { instancePool->freeInstance(this); }
    int getSize() override { return 1; }

private:
    static SimpleInstruction* made(SimpleInstruction* instruction, int opcode) {
        instruction->initInstance(opcode);
        instruction->setExactClass(ExactClass::SIMPLE);
        return instruction;
    }
};

}  // namespace bytekiln

#endif
