#ifndef BYTEKILN_BYTECODEWRITER_BK_H
#define BYTEKILN_BYTECODEWRITER_BK_H

#include "support/ArrayList_bk.h"

namespace bytekiln {

class AbstractInstruction;

// Turns an instruction list back into a code array.
class ByteCodeWriter {
public:
    // Encodes the list in its order into a new bget array stored in *code (the caller
    // releases it with brel) and returns its length. Branch and switch offsets are
    // written as the instructions hold them; switch padding follows each switch's
    // position in this output. The list and its instructions are left as they are.
    static int writeByteCode(char** code, ArrayList<AbstractInstruction*>* list);
    // The same with the caller's guess of the length (a list just laid out knows it),
    // which saves a walk over the list; a wrong guess costs only a grown buffer.
    static int writeByteCode(char** code, ArrayList<AbstractInstruction*>* list, int lengthHint);
};

}  // namespace bytekiln

#endif
