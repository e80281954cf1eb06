#ifndef BYTEKILN_ABSTRACTINSTRUCTION_BK_H
#define BYTEKILN_ABSTRACTINSTRUCTION_BK_H

#include "support/Object_bk.h"

namespace bytekiln {

class DataInput;
class DataOutput;

// One instruction of a method's code: its opcode and the byte position of that
// opcode in the code array it was decoded from (0 for an instruction a caller
// made, until code insertion lays the code out anew). Operands of every width
// are big-endian. Concrete instructions come from their class's pool.
class AbstractInstruction : public Object {
public:
    static const char* const CLASS_NAME;

    // Which of the library's commonest classes an instruction is exactly, for the loops
    // over every instruction of a method that would otherwise ask tiClassName. Only
    // those classes' factories say so; any other instruction (a caller's subclass, one
    // made with new) says NOT_KNOWN and goes the general way, through its name and its
    // own virtual calls. A class
    // derived from one of these overrides freeInstance, so that its instances never
    // lie in the base's pool.
    // SIMPLE and IMMEDIATE_SHORT, the commonest, are 0 and 1 and of lengths 1 and 3:
    // a loop takes both with one compare and the length as 2 * mark + 1.
    enum class ExactClass : unsigned char { SIMPLE, IMMEDIATE_SHORT, IMMEDIATE_BYTE, BRANCH, NOT_KNOWN };

    AbstractInstruction() : _opcode(0), _offset(0), _exactClass(ExactClass::NOT_KNOWN) {}
    // A copy may be of a caller's class derived from a marked one: it goes by its name,
    // and an assignment keeps the target's own mark.
    AbstractInstruction(const AbstractInstruction& other)
        : Object(other), _opcode(other._opcode), _offset(other._offset), _exactClass(ExactClass::NOT_KNOWN) {}
    AbstractInstruction& operator=(const AbstractInstruction& other) {
        Object::operator=(other);
        _opcode = other._opcode;
        _offset = other._offset;
        return *this;
    }

    ExactClass getExactClass() const { return _exactClass; }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    // Back to the pool of the concrete class, with whatever it owns released.
    virtual void freeInstance() = 0;
    // Encoded length in bytes, without the alignment padding of a switch.
    virtual int getSize() = 0;
    virtual int getOpcode() { return _opcode; }
    virtual void setOpcode(int opcode) { _opcode = opcode; }
    // The mnemonic, or "invalid opcode".
    virtual const char* getOpcodeVerbose();
    virtual int getOffset() { return _offset; }
    virtual void setOffset(int offset) { _offset = offset; }
    // The opcode has been consumed already: records its position and reads the operands.
    virtual void read(DataInput* in);
    // The opcode byte, then the operands.
    virtual void write(DataOutput* out);

protected:
    // For the factories of the classes named in ExactClass, on instances of their own pool.
    void setExactClass(ExactClass exactClass) { _exactClass = exactClass; }

    void initInstance(int opcode) {
        _opcode = opcode;
        _offset = 0;
    }

private:
    int _opcode;  // 0 .. 255
    int _offset;  // position of the opcode in the code array
    ExactClass _exactClass;
};

}  // namespace bytekiln

#endif
