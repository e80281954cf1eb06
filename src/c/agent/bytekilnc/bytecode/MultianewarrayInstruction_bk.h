#ifndef BYTEKILN_MULTIANEWARRAYINSTRUCTION_BK_H
#define BYTEKILN_MULTIANEWARRAYINSTRUCTION_BK_H

#include "bytecode/ImmediateShortInstruction_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// multianewarray: the class reference and the number of dimensions.
class MultianewarrayInstruction : public ImmediateShortInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<MultianewarrayInstruction>* instancePool;

    MultianewarrayInstruction() : _dimensions(0) {}

    // Index and dimensions are left to read (or to the setters).
    static MultianewarrayInstruction* getInstance(int opcode);
    void initInstance(int opcode);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getSize() override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getDimensions() { return _dimensions; }
    virtual void setDimensions(int dimensions);

private:
    int _dimensions;  // 0 .. 255
};

}  // namespace bytekiln

#endif
