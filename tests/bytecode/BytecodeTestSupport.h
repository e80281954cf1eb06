#ifndef VELKOR_TESTS_BYTECODETESTSUPPORT_H
#define VELKOR_TESTS_BYTECODETESTSUPPORT_H

// Decoding and encoding code in tests: instruction lists give their instructions and
// themselves back to the pools at the end of a scope, code comes and goes as vectors.

#include "bytecode/AbstractInstruction_bk.h"
#include "bytecode/ImmediateShortInstruction_bk.h"
#include "io/ByteCodeReader_bk.h"
#include "io/ByteCodeWriter_bk.h"
#include "support/ArrayList_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataOutput_bk.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace bytecodetest {

using InstructionList = bytekiln::ArrayList<bytekiln::AbstractInstruction*>;

// The list owns nothing by itself; a list handed to a test owns its instructions.
struct FreeInstructions {
    void operator()(InstructionList* list) const {
        for (int i = 0; i < list->size(); ++i) {
            list->get(i)->freeInstance();
        }
        list->freeInstance();
    }
};
using ListPtr = std::unique_ptr<InstructionList, FreeInstructions>;

inline std::vector<char> code(std::initializer_list<int> bytes) {
    std::vector<char> result;
    for (int b : bytes) {
        result.push_back(static_cast<char>(b & 0xFF));
    }
    return result;
}

inline ListPtr decode(std::vector<char>& bytes) {
    return ListPtr(bytekiln::ByteCodeReader::readByteCode(bytes.data(), static_cast<int>(bytes.size())));
}

inline std::vector<char> encode(InstructionList* list) {
    char* bytes = nullptr;
    int length = bytekiln::ByteCodeWriter::writeByteCode(&bytes, list);
    std::vector<char> written(bytes, bytes + length);
    bytekiln::brel(bytes);
    return written;
}

// A pooled list holding the given instructions, which it then owns.
inline ListPtr listOf(std::initializer_list<bytekiln::AbstractInstruction*> instructions) {
    ListPtr list(InstructionList::getInstance());
    for (bytekiln::AbstractInstruction* instruction : instructions) {
        list->add(instruction);
    }
    return list;
}

// A caller's own instruction class derived from a library one, longer than its base: a
// reference with a marker byte after the operand. It must be written by its own write and
// laid out by its own size, never as its base.
class MarkedReference : public bytekiln::ImmediateShortInstruction {
public:
    static constexpr const char* CLASS_NAME = "MarkedReference";
    MarkedReference() = default;
    // The caller's own class made from a library instruction's copy.
    explicit MarkedReference(const bytekiln::ImmediateShortInstruction& from) : ImmediateShortInstruction(from) {}
    const char* tiClassName() const override { return CLASS_NAME; }
    bool instanceOf(const char* name) override {
        return bytekiln::classNameEquals(name, CLASS_NAME) || ImmediateShortInstruction::instanceOf(name);
    }
    void freeInstance() override { delete this; }
    int getSize() override { return 4; }
    void write(bytekiln::DataOutput* out) override {
        ImmediateShortInstruction::write(out);
        out->writeByte(0x5A);
    }
};

}  // namespace bytecodetest

#endif
