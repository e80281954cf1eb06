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
    void initInstance(int opcode, int index, int count);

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
