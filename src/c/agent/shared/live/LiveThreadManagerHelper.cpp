/*
 * Keeps a method stack and a position in a call tree in step as methods enter and leave. The state
 * belongs to the caller and is changed through pointers, without a lock here. Each check updates
 * the stack first, and its result tells the caller whether to follow with the matching move in the
 * tree, so the stack can hold calls that the tree leaves out.
 */
#include "live/LiveThreadManagerHelper.h"

#include "base/MessageUtil.h"
#include "calltree/CallStackTree.h"
#include "live/LiveProfilingSession.h"
#include "records/MethodDesc.h"

#include <cstdlib>

bool LiveThreadManagerHelper::checkMethodEntry(CallStackTree** current, MethodDesc** stack, int* depth,
                                               int stackSize, LiveProfilingSession* session, MethodDesc* method,
                                               bool filtered) {
    // Entries occupy slots 1 .. stackSize - 1.
    if (*depth > stackSize - 2) {
        // With a stack size of 4, depth 2 still takes an entry into slot 3; depth 3 ends here.
        stackOverflow(stackSize);
    }
    stack[++*depth] = method;
    bool hasMethod = (*current)->getMethodDesc() != nullptr;
    // The push has already happened, so a refusal here still leaves an entry for the exit to pop.
    if (session->isDynamicInstrumentation() && filtered != method->getIsFiltered() && hasMethod) {
        return false;
    }
    // The depth now counts the new entry, so its caller is one slot below; for a first entry that
    // is the null slot 0.
    MethodDesc* previous = stack[*depth - 1];
    if (!hasMethod || previous == nullptr) {
        return true;
    }
    // A filtered method called from a filtered method is not recorded.
    return !(previous->getIsFiltered() && method->getIsFiltered());
}

void LiveThreadManagerHelper::enterMethod(CallStackTree** current, MethodDesc* method, unsigned short line,
                                          InstancePool<CallStackTree>* pool) {
    // Repeated calls of a method from one line share a node; only the first adds one.
    CallStackTree* child = (*current)->getChild(method, line);
    *current = child != nullptr ? child : (*current)->addChild(method, line, pool);
}

MethodDesc* LiveThreadManagerHelper::checkPrevMethodExit(MethodDesc** stack, int depth, MethodDesc* method) {
    if (method != nullptr && depth > 0 && stack[depth] != method) {
        return stack[depth];
    }
    return nullptr;
}

bool LiveThreadManagerHelper::checkMethodExit(CallStackTree* current, MethodDesc** stack, int* depth,
                                              MethodDesc* method) {
    // Popping below slot 1 would move the depth under 0 and the next entry onto the null
    // slot 0: an exit with nothing on the stack matches nothing.
    if (*depth <= 0) {
        return false;
    }
    if (method != nullptr && stack[*depth] != method) {
        // Searching downwards finds the innermost call of a recursive method. The depth changes
        // only after a match.
        int slot = *depth - 1;
        while (slot >= 1 && stack[slot] != method) {
            slot--;
        }
        if (slot < 1) {
            return false;
        }
        *depth = slot;
    }
    MethodDesc* popped = stack[(*depth)--];
    // Dropped entries do not move the tree: with A, B, C in slots 1 to 3 and the node at C, an
    // exit of A leaves depth 0 but returns false.
    return popped == current->getMethodDesc();
}

void LiveThreadManagerHelper::exitMethod(CallStackTree** current) {
    *current = (*current)->getParent();
}

void LiveThreadManagerHelper::stackOverflow(int stackSize) {
    MessageUtil::message("FATAL ERROR: Stack overflow. Aborting.");
    MessageUtil::message("Increase the stack size with -Xrunvelkor:stack=value");
    MessageUtil::message("Current stack size is %d.", stackSize);
    std::abort();
}
