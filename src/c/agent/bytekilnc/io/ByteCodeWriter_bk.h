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
    // The same for a list that is done with: each instruction goes back to its pool
    // right after its bytes are written, in the list's order, as a release of the list
    // after writing would give them back. The list object stays the caller's and must
    // not be read again but to release it.
    static int writeAndRelease(char** code, ArrayList<AbstractInstruction*>* list, int lengthHint);

private:
    template <bool releasing>
    static int encode(char** code, ArrayList<AbstractInstruction*>* list, int lengthHint);

    // The code written so far, in a bget block that grows as needed.
    class Buffer {
    public:
        explicit Buffer(int capacity);
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        int length() const { return _length; }
        int spare() const { return _capacity - _length; }
        char* end() { return _bytes + _length; }
        char* limit() { return _bytes + _capacity; }
        // Counts the bytes written up to at (between end and limit).
        void advanceTo(const char* at) { _length = static_cast<int>(at - _bytes); }
        // Room for n more bytes at the end; advance then counts those written.
        char* room(int n);
        void advance(int n) { _length += n; }
        // The bytes as a bget block of their length, handed to the caller.
        int take(char** code);

    private:
        char* _bytes;
        int _capacity;
        int _length;
    };

    // An instruction of a class without a direct encoding writes itself through a stream.
    static void writeThroughStream(AbstractInstruction* instruction, Buffer& buffer);
};

}  // namespace bytekiln

#endif
