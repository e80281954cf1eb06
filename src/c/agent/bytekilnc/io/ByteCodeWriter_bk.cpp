#include "io/ByteCodeWriter_bk.h"

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/OpcodesUtil_bk.h"
#include "support/ByteArrayOutputStream_bk.h"
#include "support/DataOutputStream_bk.h"

namespace bytekiln {

namespace {

// Room for the whole code at once, with the most padding a switch can get; only a
// hint, the stream grows if it falls short.
int estimatedLength(ArrayList<AbstractInstruction*>* list) {
    long long length = 0;
    for (int i = 0; i < list->size(); ++i) {
        AbstractInstruction* instruction = list->get(i);
        length += instruction->getSize();
        int opcode = instruction->getOpcode();
        if (opcode == OpcodesUtil::TABLESWITCH || opcode == OpcodesUtil::LOOKUPSWITCH) {
            length += 3;
        }
    }
    const long long largestHint = 1 << 24;
    return static_cast<int>(length < largestHint ? length : largestHint);
}

}  // namespace

int ByteCodeWriter::writeByteCode(char** code, ArrayList<AbstractInstruction*>* list) {
    return writeByteCode(code, list, estimatedLength(list));
}

int ByteCodeWriter::writeByteCode(char** code, ArrayList<AbstractInstruction*>* list, int lengthHint) {
    ByteArrayOutputStream* bytes = ByteArrayOutputStream::getInstance(lengthHint > 0 ? lengthHint : 0);
    DataOutputStream* out = DataOutputStream::getInstance(bytes);
    for (int i = 0; i < list->size(); ++i) {
        list->get(i)->write(out);
    }
    out->close();
    int length = bytes->toByteArray(code);
    bytes->freeInstance();
    out->freeInstance();
    return length;
}

}  // namespace bytekiln
