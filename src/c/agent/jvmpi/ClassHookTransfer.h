#ifndef VELKOR_CLASSHOOKTRANSFER_H
#define VELKOR_CLASSHOOKTRANSFER_H

#include "VelkorJvmpi.h"

#include <vector>

// Carries one class-load hook from the VM to the agent and the agent's bytes back: the
// memory handed to the VM must come from the VM's allocator, and the VM must only see a
// length that the block really has. Blocks the agent takes through malloc_f and does not
// hand back are released; bytes in memory of the agent's own are copied.
class ClassHookTransfer {
public:
    using AllocateFunction = unsigned char* (*)(size_t size);  // null on failure
    using ReleaseFunction = void (*)(unsigned char* block);

    ClassHookTransfer(AllocateFunction allocate, ReleaseFunction release);
    ~ClassHookTransfer();

    // Fills the hook's part of the event (new data and length set to the old ones,
    // malloc_f) and makes this the calling thread's transfer until finish.
    void begin(JVMPI_Event& event, unsigned char* data, jint length);
    // After the hook: sets *newData and *newLength to the changed class, or leaves them
    // untouched when the class stays as it is (unchanged, or an answer that cannot be
    // trusted: a length of 0 or less, or one beyond the block the agent took).
    void finish(const JVMPI_Event& event, unsigned char** newData, jint* newLength);

    // The event's malloc_f: memory from the calling thread's transfer; null outside a hook.
    static void* allocateForHook(unsigned int size);

    ClassHookTransfer(const ClassHookTransfer&) = delete;
    ClassHookTransfer& operator=(const ClassHookTransfer&) = delete;

private:
    struct Block {
        unsigned char* data;
        size_t size;
    };

    void releaseBlocksExcept(const unsigned char* kept);

    AllocateFunction _allocate;
    ReleaseFunction _release;
    unsigned char* _oldData;
    std::vector<Block> _blocks;
};

#endif
