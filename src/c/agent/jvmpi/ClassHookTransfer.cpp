/*
 * Lends a class file to the agent for one hook and works out which bytes go back to the VM. begin
 * must come before the hook and finish after it, on the same thread, because the allocation
 * callback finds its transfer through a thread-local pointer. Each block it gives out is recorded,
 * and finish either hands one over or releases them all.
 */
#include "ClassHookTransfer.h"

#include <cstring>

namespace {

// malloc_f receives only a size, so the current transfer has to be found through the thread.
thread_local ClassHookTransfer* t_active = nullptr;

}  // namespace

ClassHookTransfer::ClassHookTransfer(AllocateFunction allocate, ReleaseFunction release)
    : _allocate(allocate), _release(release), _oldData(nullptr) {}

ClassHookTransfer::~ClassHookTransfer() {
    // Frees what is left when finish was not reached. After finish the list is empty, so a block
    // handed to the VM is not released here.
    releaseBlocksExcept(nullptr);
    if (t_active == this) {
        t_active = nullptr;
    }
}

void ClassHookTransfer::begin(JVMPI_Event& event, unsigned char* data, jint length) {
    _oldData = data;
    event.u.class_load_hook.class_data = data;
    event.u.class_load_hook.class_data_len = length;
    event.u.class_load_hook.new_class_data = data;
    event.u.class_load_hook.new_class_data_len = length;
    event.u.class_load_hook.malloc_f = allocateForHook;
    t_active = this;
}

void* ClassHookTransfer::allocateForHook(unsigned int size) {
    ClassHookTransfer* transfer = t_active;
    if (transfer == nullptr || size == 0) {
        return nullptr;
    }
    unsigned char* block = transfer->_allocate(size);
    if (block != nullptr) {
        transfer->_blocks.push_back(Block{block, size});
    }
    return block;
}

void ClassHookTransfer::releaseBlocksExcept(const unsigned char* kept) {
    for (const Block& block : _blocks) {
        if (block.data != kept) {
            _release(block.data);
        }
    }
    _blocks.clear();
}

void ClassHookTransfer::finish(const JVMPI_Event& event, unsigned char** newData, jint* newLength) {
    if (t_active == this) {
        t_active = nullptr;
    }
    unsigned char* answer = event.u.class_load_hook.new_class_data;
    jint length = event.u.class_load_hook.new_class_data_len;
    // An answer at the original address counts as unchanged, whatever length comes with it.
    if (answer == nullptr || answer == _oldData || length <= 0) {
        releaseBlocksExcept(nullptr);
        return;
    }
    for (const Block& block : _blocks) {
        // For a block of 100 bytes, its start with length 80 is accepted; its start with length
        // 120, or an address 4 bytes in, leaves the class unchanged.
        if (answer >= block.data && answer < block.data + block.size) {
            // A block from malloc_f: handed over whole, or not at all when the answer starts
            // inside it or claims more than it holds (the VM would free or read wrongly).
            if (answer == block.data && static_cast<size_t>(length) <= block.size) {
                releaseBlocksExcept(answer);
                *newData = answer;
                *newLength = length;
            } else {
                releaseBlocksExcept(nullptr);
            }
            return;
        }
    }
    // The answer lies in none of the recorded blocks, so it is copied. If allocation fails, the
    // outputs stay untouched and the class loads unchanged.
    unsigned char* copy = _allocate(static_cast<size_t>(length));
    if (copy != nullptr) {
        memcpy(copy, answer, static_cast<size_t>(length));
        *newData = copy;
        *newLength = length;
    }
    releaseBlocksExcept(nullptr);
}
