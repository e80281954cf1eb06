#ifndef BYTEKILN_OPCODESUTIL_BK_H
#define BYTEKILN_OPCODESUTIL_BK_H

namespace bytekiln {

// Mnemonics of the instruction set and of the newarray type codes, and the opcodes
// that the library's own code treats specially.
class OpcodesUtil {
public:
    static const int NOP = 0;
    static const int TABLESWITCH = 170;
    static const int LOOKUPSWITCH = 171;
    static const int WIDE = 196;
    static const int GOTO_W = 200;
    static const int JSR_W = 201;
    // 203 .. 253 are no instructions.
    static const int FIRST_INVALID = 203;
    static const int LAST_INVALID = 253;

    // The mnemonic, or null for a value outside 0 .. 255 or without one.
    static const char* getVerbose(int opcode);
    // "boolean" .. "long" for the newarray codes 4 .. 11, else "invalid array type".
    static const char* getArrayTypeVerbose(int type);

private:
    static void init();

    static const char* opcodeVerbose[256];
    static bool initialized;
};

}  // namespace bytekiln

#endif
