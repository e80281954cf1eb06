/*
 * Drives a class-load hook through begin, an agent's answer and finish, using an allocator that
 * records its live blocks. Each table case clears that record, plays one answer, then compares
 * what the VM is handed and how many blocks remain. Order matters: malloc_f is called between
 * begin and finish, and the live set is counted before the handed-over class is released.
 */
#include "ClassHookTransfer.h"
#include "JvmpiEventTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// The VM's allocator, as the tests see it: which blocks are live.
std::set<unsigned char*> s_live;

unsigned char* allocate(size_t size) {
    unsigned char* block = static_cast<unsigned char*>(malloc(size));
    s_live.insert(block);
    return block;
}

// The ASSERT returns from this function on failure, so a block that is not in the live set never
// reaches free.
void release(unsigned char* block) {
    ASSERT_EQ(s_live.erase(block), 1u) << "released a block that was not live";
    free(block);
}

enum Answer { UNCHANGED, FROM_MALLOC_F, FOREIGN, ZERO_LENGTH, TOO_LONG, INSIDE_BLOCK, MALLOC_F_UNUSED };

// What the VM sees after finish, taken before run releases the new class.
struct Outcome {
    bool changed;
    jint length;
    size_t liveBlocks;  // blocks the VM owns afterwards (the handed-over class included)
};

// Plays one agent answer and returns its outcome. For FROM_MALLOC_F the result is changed, length
// 8, one live block.
Outcome run(Answer answer) {
    unsigned char original[] = {0xca, 0xfe, 0xba, 0xbe, 0x00};
    static unsigned char foreign[] = {1, 2, 3};
    ClassHookTransfer transfer(allocate, release);
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_CLASS_LOAD_HOOK, nullptr);
    transfer.begin(event, original, sizeof(original));
    EXPECT_EQ(event.u.class_load_hook.new_class_data, original);
    EXPECT_EQ(event.u.class_load_hook.new_class_data_len, static_cast<jint>(sizeof(original)));
    unsigned char* block = nullptr;
    // MALLOC_F_UNUSED takes a block too, but leaves the event alone. Its expected count of 0
    // therefore requires finish to give the block back.
    if (answer != UNCHANGED && answer != FOREIGN) {
        block = static_cast<unsigned char*>(event.u.class_load_hook.malloc_f(8));
        memset(block, 7, 8);
    }
    switch (answer) {
    case FROM_MALLOC_F:
        event.u.class_load_hook.new_class_data = block;
        event.u.class_load_hook.new_class_data_len = 8;
        break;
    case FOREIGN:
        event.u.class_load_hook.new_class_data = foreign;
        event.u.class_load_hook.new_class_data_len = 3;
        break;
    case ZERO_LENGTH:
        event.u.class_load_hook.new_class_data = block;
        event.u.class_load_hook.new_class_data_len = 0;
        break;
    case TOO_LONG:
        event.u.class_load_hook.new_class_data = block;
        // One more than the 8 bytes requested, the smallest length that overruns the block.
        event.u.class_load_hook.new_class_data_len = 9;
        break;
    case INSIDE_BLOCK:
        event.u.class_load_hook.new_class_data = block + 1;
        event.u.class_load_hook.new_class_data_len = 4;
        break;
    default:
        break;
    }
    unsigned char* newData = nullptr;
    // The value -1 marks an unchanged class, so the table can tell it from a real length.
    jint newLength = -1;
    transfer.finish(event, &newData, &newLength);
    Outcome outcome{newData != nullptr, newLength, s_live.size()};
    if (newData != nullptr) {
        // For FOREIGN this proves a copy was made, as the static array is never in the live set.
        EXPECT_EQ(s_live.count(newData), 1u) << "the VM got memory that is not from its allocator";
        EXPECT_EQ(newData[0], answer == FOREIGN ? 1 : 7);
        release(newData);
    }
    return outcome;
}

TEST(ClassHookTransferTest, TheVmGetsOnlyTrustworthyBlocksOfItsOwnAllocator) {
    struct Case {
        const char* name;
        Answer answer;
        Outcome expected;
    } cases[] = {
        {"unchanged", UNCHANGED, {false, -1, 0}},
        {"block from malloc_f", FROM_MALLOC_F, {true, 8, 1}},
        {"agent's own memory is copied", FOREIGN, {true, 3, 1}},
        {"length 0", ZERO_LENGTH, {false, -1, 0}},
        {"longer than the block", TOO_LONG, {false, -1, 0}},
        {"inside a block", INSIDE_BLOCK, {false, -1, 0}},
        {"block taken, class unchanged", MALLOC_F_UNUSED, {false, -1, 0}},
    };
    for (const Case& c : cases) {
        // Keeps blocks left over from a failed case out of the next case's count.
        s_live.clear();
        Outcome outcome = run(c.answer);
        EXPECT_EQ(outcome.changed, c.expected.changed) << c.name;
        EXPECT_EQ(outcome.length, c.expected.length) << c.name;
        EXPECT_EQ(outcome.liveBlocks, c.expected.liveBlocks) << c.name;
        EXPECT_TRUE(s_live.empty()) << c.name;
    }
}

TEST(ClassHookTransferTest, MallocOutsideAHookGivesNothing) {
    // No begin has run here, so there is no hook for the block to belong to.
    EXPECT_EQ(ClassHookTransfer::allocateForHook(16), nullptr);
}

}  // namespace
