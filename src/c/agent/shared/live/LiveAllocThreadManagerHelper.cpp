/*
 * Moves a tree node in step with a method stack. The check functions of LiveThreadManagerHelper
 * first decide, from the stack and its depth, whether an entry or exit counts, and the node moves
 * when they accept it, so a refused call leaves it in place.
 */
#include "live/LiveAllocThreadManagerHelper.h"

#include "live/LiveThreadManagerHelper.h"

void LiveAllocThreadManagerHelper::methodEntry(CallStackTree** current, MethodDesc** stack, int* depth,
                                               int stackSize, LiveProfilingSession* session, MethodDesc* method,
                                               unsigned short line, InstancePool<CallStackTree>* pool) {
    if (LiveThreadManagerHelper::checkMethodEntry(current, stack, depth, stackSize, session, method, true)) {
        LiveThreadManagerHelper::enterMethod(current, method, line, pool);
    }
}

void LiveAllocThreadManagerHelper::methodExit(CallStackTree** current, MethodDesc** stack, int* depth,
                                              MethodDesc* method) {
    if (LiveThreadManagerHelper::checkMethodExit(*current, stack, depth, method)) {
        LiveThreadManagerHelper::exitMethod(current);
    }
}
