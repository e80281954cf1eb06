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

    AbstractInstruction() : _opcode(0), _offset(0) {}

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
    void initInstance(int opcode) {
        _opcode = opcode;
        _offset = 0;
    }

private:
    int _opcode;  // 0 .. 255
    int _offset;  // position of the opcode in the code array
};

}  // namespace bytekiln

#endif
