/*
 * Turns opcodes and newarray type codes into their names. Opcode names are copied on the first
 * getVerbose call into a table with a slot for every byte value, so later calls are a range check
 * and an array access. Array type names need no such setup and are looked up directly in their own
 * short table.
 */
#include "bytecode/OpcodesUtil_bk.h"

namespace bytekiln {

const char* OpcodesUtil::opcodeVerbose[256];
// Tells getVerbose whether the table has been filled; until then its entries are all null.
bool OpcodesUtil::initialized = false;

namespace {

// Opcodes 0 .. 202 in order; 186 has no instruction of its own in this format.
const char* const MNEMONICS[] = {
    "nop", "aconst_null", "iconst_m1", "iconst_0", "iconst_1", "iconst_2", "iconst_3", "iconst_4",
    "iconst_5", "lconst_0", "lconst_1", "fconst_0", "fconst_1", "fconst_2", "dconst_0", "dconst_1",
    "bipush", "sipush", "ldc", "ldc_w", "ldc2_w", "iload", "lload", "fload",
    "dload", "aload", "iload_0", "iload_1", "iload_2", "iload_3", "lload_0", "lload_1",
    "lload_2", "lload_3", "fload_0", "fload_1", "fload_2", "fload_3", "dload_0", "dload_1",
    "dload_2", "dload_3", "aload_0", "aload_1", "aload_2", "aload_3", "iaload", "laload",
    "faload", "daload", "aaload", "baload", "caload", "saload", "istore", "lstore",
    "fstore", "dstore", "astore", "istore_0", "istore_1", "istore_2", "istore_3", "lstore_0",
    "lstore_1", "lstore_2", "lstore_3", "fstore_0", "fstore_1", "fstore_2", "fstore_3", "dstore_0",
    "dstore_1", "dstore_2", "dstore_3", "astore_0", "astore_1", "astore_2", "astore_3", "iastore",
    "lastore", "fastore", "dastore", "aastore", "bastore", "castore", "sastore", "pop",
    "pop2", "dup", "dup_x1", "dup_x2", "dup2", "dup2_x1", "dup2_x2", "swap",
    "iadd", "ladd", "fadd", "dadd", "isub", "lsub", "fsub", "dsub",
    "imul", "lmul", "fmul", "dmul", "idiv", "ldiv", "fdiv", "ddiv",
    "irem", "lrem", "frem", "drem", "ineg", "lneg", "fneg", "dneg",
    "ishl", "lshl", "ishr", "lshr", "iushr", "lushr", "iand", "land",
    "ior", "lor", "ixor", "lxor", "iinc", "i2l", "i2f", "i2d",
    "l2i", "l2f", "l2d", "f2i", "f2l", "f2d", "d2i", "d2l",
    "d2f", "i2b", "i2c", "i2s", "lcmp", "fcmpl", "fcmpg", "dcmpl",
    "dcmpg", "ifeq", "ifne", "iflt", "ifge", "ifgt", "ifle", "if_icmpeq",
    "if_icmpne", "if_icmplt", "if_icmpge", "if_icmpgt", "if_icmple", "if_acmpeq", "if_acmpne", "goto",
    "jsr", "ret", "tableswitch", "lookupswitch", "ireturn", "lreturn", "freturn", "dreturn",
    "areturn", "return", "getstatic", "putstatic", "getfield", "putfield", "invokevirtual", "invokespecial",
    "invokestatic", "invokeinterface", "xxxunusedxxx", "new", "newarray", "anewarray", "arraylength", "athrow",
    "checkcast", "instanceof", "monitorenter", "monitorexit", "wide", "multianewarray", "ifnull", "ifnonnull",
    "goto_w", "jsr_w", "breakpoint",
};

// The order follows the type codes, so an entry's position plus FIRST_ARRAY_TYPE is its code.
// Moving an entry changes the name of a type.
const char* const ARRAY_TYPES[] = {"boolean", "char", "float", "double", "byte", "short", "int", "long"};
const int FIRST_ARRAY_TYPE = 4;

}  // namespace

void OpcodesUtil::init() {
    // Taken from the table itself, which gives 203. Names are found by position, so a missing or
    // extra entry would shift all the later ones.
    const int named = static_cast<int>(sizeof MNEMONICS / sizeof MNEMONICS[0]);
    for (int opcode = 0; opcode < 256; ++opcode) {
        // Opcodes past the end of the name table get null instead of reading beyond it.
        opcodeVerbose[opcode] = opcode < named ? MNEMONICS[opcode] : nullptr;
    }
    // The two reserved opcodes lie far beyond the name table, so they are set by hand. This has to
    // follow the loop, which would reset them to null.
    opcodeVerbose[254] = "impdep1";
    opcodeVerbose[255] = "impdep2";
    initialized = true;
}

const char* OpcodesUtil::getVerbose(int opcode) {
    if (!initialized) {
        init();
    }
    // Keeps the index inside the 256 slots. Values such as 203 pass this test but still yield
    // null, so callers must be ready for null either way.
    if (opcode < 0 || opcode > 255) {
        return nullptr;
    }
    return opcodeVerbose[opcode];
}

const char* OpcodesUtil::getArrayTypeVerbose(int type) {
    // Code 10 becomes index 6, which is "int".
    int index = type - FIRST_ARRAY_TYPE;
    const int count = static_cast<int>(sizeof ARRAY_TYPES / sizeof ARRAY_TYPES[0]);
    // Code 12 gives index 8, equal to the count, and is refused, as is 3 on the other side.
    if (type < FIRST_ARRAY_TYPE || index >= count) {
        // Unlike getVerbose, this returns a printable string even for a bad code.
        return "invalid array type";
    }
    return ARRAY_TYPES[index];
}

}  // namespace bytekiln
