#ifndef VELKOR_LIVETHREADMANAGERHELPER_H
#define VELKOR_LIVETHREADMANAGERHELPER_H

class CallStackTree;
class LiveProfilingSession;
class MethodDesc;
template <typename T> class InstancePool;

// The method stack and the walk through a call tree that both recorders share, on a
// (current node, method stack, depth) triple. Slot 0 of a method stack is always null;
// entries occupy slots 1 up to the depth. An entry that is pushed without moving in the
// tree (refused) is still popped by its exit, without moving either.
class LiveThreadManagerHelper {
public:
    // Pushes the method and says whether its call enters the tree. A stack with no room
    // for the entry ends the process with the stack-overflow messages.
    static bool checkMethodEntry(CallStackTree** current, MethodDesc** stack, int* depth, int stackSize,
                                 LiveProfilingSession* session, MethodDesc* method, bool filtered);
    // Moves to the child for (method, line), made from the pool when new.
    static void enterMethod(CallStackTree** current, MethodDesc* method, unsigned short line,
                            InstancePool<CallStackTree>* pool);
    // The top entry when it is another method than the one exiting (a frame that left
    // without its own exit), else null.
    static MethodDesc* checkPrevMethodExit(MethodDesc** stack, int depth, MethodDesc* method);
    // Drops the entries above the method (when it is deeper in the stack), pops it and says
    // whether the tree is to move up. False, and nothing changed, when the method is not
    // on the stack or the stack is empty. A null method pops whatever is on top.
    static bool checkMethodExit(CallStackTree* current, MethodDesc** stack, int* depth, MethodDesc* method);
    // Moves to the parent (null after the root).
    static void exitMethod(CallStackTree** current);

    // The three lines of a full method stack, then abort.
    [[noreturn]] static void stackOverflow(int stackSize);
};

#endif
