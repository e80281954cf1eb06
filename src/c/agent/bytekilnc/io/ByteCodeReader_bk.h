#ifndef BYTEKILN_BYTECODEREADER_BK_H
#define BYTEKILN_BYTECODEREADER_BK_H

#include "support/ArrayList_bk.h"

namespace bytekiln {

class AbstractInstruction;
class DataInputStream;

// Turns a method's code array into a list of instructions, one per instruction in
// code order, each carrying the offset of its opcode.
class ByteCodeReader {
public:
    // The same as the next form without prefix instructions.
    static ArrayList<AbstractInstruction*>* readByteCode(char* code, int length);
    // A new list from the list pool: the prefix instructions in their order and with
    // their offsets untouched, then the instructions decoded from the length bytes at
    // code. The caller owns the list and every instruction in it. Code with an invalid
    // opcode, or that ends inside an instruction, gives no list: what was decoded
    // goes back to its pools, the prefix instructions stay the caller's.
    static ArrayList<AbstractInstruction*>* readByteCode(char* code, int length, AbstractInstruction** prefix,
                                                         int prefixCount);
    // The same, also noting where the returns and the invokes lie, for a caller that
    // looks at those alone: their indexes in the list, in increasing order, go to sites,
    // which has room for length of them, and their number to *siteCount. Neither is
    // meaningful when no list is given.
    static ArrayList<AbstractInstruction*>* readByteCode(char* code, int length, AbstractInstruction** prefix,
                                                         int prefixCount, int* sites, int* siteCount);
    // One instruction at the stream's position; wide tells that a wide prefix came
    // just before. Null for an invalid opcode (logged); a stream that ends inside the
    // instruction latches its end of input.
    static AbstractInstruction* readNextInstruction(DataInputStream* in, bool wide);

private:
    template <bool NOTE_SITES>
    static ArrayList<AbstractInstruction*>* decode(char* code, int length, AbstractInstruction** prefix,
                                                   int prefixCount, int* sites, int* siteCount);
    // An uninitialised-operand instance of the class that holds opcode; null for 203 .. 253.
    static AbstractInstruction* createInstruction(int opcode, bool wide);
    static void releaseDecoded(ArrayList<AbstractInstruction*>* list, int prefixCount);
};

}  // namespace bytekiln

#endif
