// Byte-code reader and code insertion under arbitrary code: no crash, no read outside
// the code, no allocation beyond what the code can hold (libFuzzer's malloc limit).
// What decodes encodes to bytes that decode again to as many instructions and encode
// identically; insertions placed by the first input byte either fail with an error
// code, leaving the exception table as it was, or give code within the format's
// limits that decodes again with the offsets that the insertion laid out. A decode
// that notes the returns and invokes agrees with a plain one and notes exactly those.
//
// Input: one control byte (which instructions get an insertion, before or after
// them, shifting targets or not, with or without an exception range), then the code.

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/CodeInsertion_bk.h"
#include "bytecode/OpcodesUtil_bk.h"
#include "bytecode/SimpleInstruction_bk.h"
#include "io/ByteCodeReader_bk.h"
#include "io/ByteCodeWriter_bk.h"
#include "structures/CodeAttribute_bk.h"
#include "structures/ExceptionTableEntry_bk.h"
#include "support/ArrayList_bk.h"
#include "support/ByteArrayInputStream_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInputStream_bk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace bytekiln;

namespace {

using InstructionList = ArrayList<AbstractInstruction*>;

FILE* s_quietErrors = nullptr;

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void release(InstructionList* list) {
    for (int i = 0; i < list->size(); ++i) {
        list->get(i)->freeInstance();
    }
    list->freeInstance();
}

std::vector<char> encoded(InstructionList* list) {
    char* bytes = nullptr;
    int length = ByteCodeWriter::writeByteCode(&bytes, list);
    std::vector<char> result(bytes, bytes + length);
    brel(bytes);
    return result;
}

// Decodes a copy of exactly the given size, so that a read beyond it is caught.
InstructionList* decode(const char* data, size_t size) {
    char* copy = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (size > 0) {
        std::memcpy(copy, data, size);
    }
    InstructionList* list = ByteCodeReader::readByteCode(copy, static_cast<int>(size));
    std::free(copy);  // decoded instructions keep nothing that points into the code
    return list;
}

// The instructions as the stream alone reads them one by one, into list; false where
// the stream meets an invalid opcode or the end inside an instruction.
bool decodeByStream(const char* data, size_t size, InstructionList* list) {
    char* copy = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (size > 0) {
        std::memcpy(copy, data, size);
    }
    ByteArrayInputStream* source = ByteArrayInputStream::getInstance(copy, static_cast<int>(size));
    DataInputStream* in = DataInputStream::getInstance(source);
    bool wide = false;
    bool decoded = true;
    while (in->getBytesRead() < static_cast<int>(size)) {
        AbstractInstruction* instruction = ByteCodeReader::readNextInstruction(in, wide);
        if (instruction == nullptr) {
            decoded = false;
            break;
        }
        list->add(instruction);
        if (in->isEndOfInput()) {
            decoded = false;
            break;
        }
        wide = instruction->getOpcode() == OpcodesUtil::WIDE;
    }
    in->close();
    source->freeInstance();
    in->freeInstance();
    std::free(copy);
    return decoded;
}

// Gives the instructions back in the reverse order of their taking, which leaves each
// class's pool as it was before they were taken.
void releaseBackwards(InstructionList* list) {
    for (int i = list->size() - 1; i >= 0; --i) {
        list->get(i)->freeInstance();
    }
    list->freeInstance();
}

// The list's decoder must agree with the stream read alone: the same outcome, and the
// same instructions, taken from the pools in the same order.
void checkAgreesWithStream(const char* data, size_t size) {
    InstructionList* warm = ArrayList<AbstractInstruction*>::getInstance();
    decodeByStream(data, size, warm);
    releaseBackwards(warm);  // now every pool holds enough for either decode
    InstructionList* expected = ArrayList<AbstractInstruction*>::getInstance();
    bool decodes = decodeByStream(data, size, expected);
    std::vector<AbstractInstruction*> taken;
    std::vector<int> offsets;
    for (int i = 0; i < expected->size(); ++i) {
        taken.push_back(expected->get(i));
        offsets.push_back(expected->get(i)->getOffset());
    }
    std::vector<char> bytes = decodes ? encoded(expected) : std::vector<char>();
    releaseBackwards(expected);
    InstructionList* list = decode(data, size);
    check((list != nullptr) == decodes);
    if (list == nullptr) {
        return;
    }
    check(list->size() == static_cast<int>(taken.size()));
    for (int i = 0; i < list->size(); ++i) {
        check(list->get(i) == taken[static_cast<size_t>(i)]);
        check(list->get(i)->getOffset() == offsets[static_cast<size_t>(i)]);
    }
    check(encoded(list) == bytes);
    releaseBackwards(list);
}

// A decode that notes the returns and invokes gives the same instructions, with a nop in
// front, and their indexes in increasing order.
void checkNotedSites(const char* data, size_t size) {
    char* copy = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (size > 0) {
        std::memcpy(copy, data, size);
    }
    AbstractInstruction* prefix[] = {SimpleInstruction::getInstance(OpcodesUtil::NOP)};
    std::vector<int> sites(size);
    int siteCount = -1;
    InstructionList* list = ByteCodeReader::readByteCode(copy, static_cast<int>(size), prefix, 1, sites.data(),
                                                         &siteCount);
    std::free(copy);
    InstructionList* plain = decode(data, size);
    check((list != nullptr) == (plain != nullptr));
    if (list == nullptr) {
        prefix[0]->freeInstance();
        return;
    }
    check(list->size() == plain->size() + 1 && list->get(0) == prefix[0]);
    std::vector<int> expected;
    for (int i = 1; i < list->size(); ++i) {
        int opcode = list->get(i)->getOpcode();
        check(opcode == plain->get(i - 1)->getOpcode() && list->get(i)->getOffset() == plain->get(i - 1)->getOffset());
        if ((opcode >= 172 && opcode <= 177) || (opcode >= 182 && opcode <= 185)) {
            expected.push_back(i);
        }
    }
    check(siteCount == static_cast<int>(expected.size()) &&
          std::equal(expected.begin(), expected.end(), sites.begin()));
    release(plain);
    release(list);
}

bool isWide(InstructionList* list, int index) {
    return index >= 0 && index < list->size() && list->get(index)->getOpcode() == OpcodesUtil::WIDE;
}

ArrayList<CodeInsertion*>* insertionsFor(InstructionList* list, unsigned control) {
    ArrayList<CodeInsertion*>* insertions = ArrayList<CodeInsertion*>::getInstance();
    int every = static_cast<int>(control & 7u) + 1;
    bool after = (control & 8u) != 0;
    bool shift = (control & 16u) != 0;
    for (int i = 0; i < list->size(); i += every) {
        // Nothing may come between a wide prefix and its instruction.
        if (isWide(list, i) || isWide(list, i - 1)) {
            continue;
        }
        AbstractInstruction** run = static_cast<AbstractInstruction**>(bget(sizeof(AbstractInstruction*)));
        run[0] = SimpleInstruction::getInstance(OpcodesUtil::NOP);
        insertions->add(after ? CodeInsertion::getInstance(i, nullptr, 0, run, 1, shift)
                              : CodeInsertion::getInstance(i, run, 1, nullptr, 0, shift));
    }
    return insertions;
}

void insertCode(InstructionList* list, unsigned control) {
    int count = list->size();
    CodeAttribute* code = CodeAttribute::getInstance();
    int start = 0;
    int end = 0;
    int handler = 0;
    if ((control & 32u) != 0 && count > 0) {
        start = list->get(0)->getOffset();
        end = list->get(count - 1)->getOffset();
        handler = list->get(count / 2)->getOffset();
        ExceptionTableEntry** table = static_cast<ExceptionTableEntry**>(bget(sizeof(ExceptionTableEntry*)));
        table[0] = ExceptionTableEntry::getInstance(start, end, handler, 0);
        code->setExceptionTable(table, 1);
    }
    ArrayList<CodeInsertion*>* insertions = insertionsFor(list, control);
    int error = -1;
    InstructionList* result = CodeInsertion::apply(list, insertions, code, error);
    list->freeInstance();
    ExceptionTableEntry** table = nullptr;
    bool withTable = code->getExceptionTable(&table) == 1;
    if (result == nullptr) {
        check(error >= 1 && error <= 3);
        check(!withTable ||
              (table[0]->getStartPc() == start && table[0]->getEndPc() == end && table[0]->getHandlerPc() == handler));
    } else {
        check(error == 0);
        std::vector<char> bytes = encoded(result);
        check(bytes.size() <= static_cast<size_t>(CodeInsertion::MAX_CODE_LENGTH));
        check(result->size() <= CodeInsertion::MAX_INSTRUCTIONS);
        InstructionList* again = decode(bytes.data(), bytes.size());
        check(again != nullptr && again->size() == result->size());
        for (int i = 0; i < again->size(); ++i) {
            check(again->get(i)->getOffset() == result->get(i)->getOffset());
            check(again->get(i)->getOpcode() == result->get(i)->getOpcode());
        }
        check(!withTable || (table[0]->getStartPc() <= table[0]->getEndPc() &&
                             table[0]->getEndPc() < static_cast<int>(bytes.size()) &&
                             table[0]->getHandlerPc() < static_cast<int>(bytes.size())));
        release(again);
        release(result);
    }
    for (int i = 0; i < insertions->size(); ++i) {
        insertions->get(i)->freeInstance();
    }
    insertions->freeInstance();
    code->freeInstance();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_quietErrors = std::fopen("/dev/null", "w");
    if (s_quietErrors != nullptr) {
        stderr = s_quietErrors;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    unsigned control = data[0];
    const char* code = reinterpret_cast<const char*>(data + 1);
    checkAgreesWithStream(code, size - 1);
    checkNotedSites(code, size - 1);
    InstructionList* list = decode(code, size - 1);
    if (list == nullptr) {
        return 0;
    }
    std::vector<char> once = encoded(list);
    InstructionList* again = decode(once.data(), once.size());
    check(again != nullptr && again->size() == list->size());
    check(encoded(again) == once);
    release(again);
    insertCode(list, control);
    return 0;
}
