#ifndef VELKOR_CALLSTACKTREE_H
#define VELKOR_CALLSTACKTREE_H

#include "base/LowArena.h"

#include <jni.h>

#include <cstdio>

class CSTVisitor;
class DataReader;
class DataWriter;
class MethodDesc;
class MonitorTimeValues;
template <typename T> class InstancePool;

// One node of a call tree: one method called from one call-site line of its parent's
// method. The builder of a tree decides what the two values mean (CPU trees: value = time
// of the whole subtree in microseconds, second value = invocations of this node alone).
// Nodes come from the pool of whoever owns the tree and are handed back through the
// operations that take the pool. A node's address is its identifier on the wire.
//
// Trees can be as deep as the recorded stacks (thousands of levels) and as large as a
// file says, so every operation that walks a subtree keeps its own stack on the heap
// instead of recursing, and reading is bounded.
class CallStackTree : public LowArenaObject {
public:
    // The field mask selects which of a node's own fields an encoding carries; they
    // always travel in this order: node, method, line, value, second value, monitor times.
    enum FieldMask {
        FIELD_NODE = 1,           // ID of the node (read: it now names the new node)
        FIELD_METHOD = 2,         // ID of the method (read: fixed up later)
        FIELD_VALUE = 4,          // jlong
        FIELD_SECOND_VALUE = 8,   // U4
        FIELD_MONITOR_TIMES = 16, // byte 0, or byte 1 and the record
        FIELD_LINE = 32,          // U2; data before version 8 has none
        MASK_FULL = 63,           // thread trees in snapshots
        MASK_VIEW = 46,           // method, line, value, second value
    };
    // In the view form: children above the threshold exist and were not sent.
    static constexpr unsigned char MORE_CHILDREN = 2;

    // A tree read from a file or the peer deeper or larger than this is corrupt: reading
    // stops there and fails the stream. Far above what a recorder builds (the live agent's
    // stacks default to 10000 levels), and a fraction of what the record memory holds
    // (some 6 million nodes in its usual 512 MB), so one tree cannot exhaust it.
    static constexpr unsigned int MAX_READ_DEPTH = 1u << 20;
    static constexpr unsigned int MAX_READ_NODES = 1u << 22;

    // The method of an allocation whose origin is unknown (heap-dump allocation trees).
    static MethodDesc* unknownAllocationMethod() { return reinterpret_cast<MethodDesc*>(1); }
    // Neither null nor the unknown-allocation marker.
    static bool isRealMethod(const MethodDesc* method) {
        return method != nullptr && method != unknownAllocationMethod();
    }

    CallStackTree();
    // Destroys the subtree and the monitor time values; no node goes back to a pool.
    ~CallStackTree();

    // Every node taken from a pool is set up through this.
    void initialize(CallStackTree* parent, CallStackTree* nextSibling, MethodDesc* method, unsigned short line);

    // The first child in list order with this method and line (a linear search).
    CallStackTree* getChild(MethodDesc* method, unsigned short line) const;
    // A new first child from the pool; callers look for an existing one first.
    CallStackTree* addChild(MethodDesc* method, unsigned short line, InstancePool<CallStackTree>* pool);
    // Links an existing node in front of the children (its parent is not changed).
    void addChild(CallStackTree* childTree);

    CallStackTree* getParent() const { return _parent; }
    CallStackTree* getFirstChild() const { return _firstChild; }
    CallStackTree* getNextSibling() const { return _nextSibling; }
    bool hasChildren() const { return _firstChild != nullptr; }
    MethodDesc* getMethodDesc() const { return _method; }
    unsigned short getLine() const { return _line; }
    jlong getValue() const { return _value; }
    void setValue(jlong value) { _value = value; }
    unsigned int getSecondValue() const { return _secondValue; }
    void setSecondValue(unsigned int value) { _secondValue = value; }
    MonitorTimeValues* getMonitorTimeValues() const { return _monitorTimeValues; }

    // Pool link: the next-sibling field while the node lies in an InstancePool.
    CallStackTree* getNextInstance() const { return _nextSibling; }
    void setNextInstance(CallStackTree* next) { _nextSibling = next; }

    void addValue(jlong value, bool toAncestors);
    void addSecondValue(unsigned int count, bool toAncestors);
    // One more invocation and the amount (zero-extended) on this node, and its ancestors.
    void countAndAdd(unsigned int amount, bool toAncestors);
    // Takes back one invocation of the amount, on this node only; the node stays.
    void decreaseAndRemove(unsigned int amount);
    // One waiting, blocking or net-I/O event on this node's monitor time values.
    void addSleepingTime(jlong t);
    void addBlockingTime(jlong t);
    void addNetIOTime(jlong t);

    // Sums over the children. With skipFiltered a child without a real method or with a
    // filtered method is transparent: its own children's sum counts in its place.
    jlong getChildrenValue(bool skipFiltered) const;
    unsigned int getChildrenSecondValue(bool skipFiltered) const;
    // Threshold 0: any child; otherwise a child whose value is above the threshold.
    bool hasVisibleChildren(unsigned int threshold) const;
    // The only child above the threshold, or null when there are none or several.
    CallStackTree* getSingleChild(unsigned int threshold) const;
    // Some descendant has a real method that is neither filtered nor view-filtered.
    bool hasUnfilteredChildren(bool viewFilter) const;

    // Zeroes both values and drops the monitor time values in the whole subtree.
    void clearAll();
    // clearAll on every child but `keep`, then zeroes this node's values.
    void clearSubtreesExcept(CallStackTree* keep, jlong unused);
    // Hands this node and its subtree back to the pool.
    void freeAll(InstancePool<CallStackTree>* pool);

    void depthFirstTraversal(CSTVisitor* visitor);

    // Folds the first-level nodes that show nothing unfiltered into one summary node
    // (no method, line 0) added in front, also when nothing was folded.
    void removeFilteredFirstLevelNodes(InstancePool<CallStackTree>* pool, bool viewFilter);

    // Full form: byte 1, every child's full form, byte 0, the fields of the mask.
    void write(DataWriter* writer, int mask);
    void writeEntry(DataWriter* writer, int mask);
    // Reads the full form after its leading byte 1 (the caller's presence flag). Child
    // lists come back reversed. A tree beyond the read limits fails the stream.
    void read(DataReader* reader, int mask, InstancePool<CallStackTree>* pool, int version);

    // View form for the GUI: the children of every node on an expanded path, and a
    // limited look-ahead below; see the source for the depth allowance.
    void writeUpdate(DataWriter* writer, unsigned int threshold, CallStackTree* expanded, unsigned int depth,
                     unsigned int extraLevels);
    void writeChildrenUpdate(DataWriter* writer, unsigned int threshold, CallStackTree* expanded,
                             unsigned int depth, unsigned int extraLevels);

    // Debug dump, one line per node, children indented by four more spaces.
    void print(FILE* file, int indent);

    CallStackTree(const CallStackTree&) = delete;
    CallStackTree& operator=(const CallStackTree&) = delete;

private:
    void readEntry(DataReader* reader, int mask, int version);
    MonitorTimeValues* ensureMonitorTimeValues();
    void resetOwnValues();
    bool isTransparent() const;
    static void releaseChain(CallStackTree* first, InstancePool<CallStackTree>* pool);
    static void writeViewForm(DataWriter* writer, unsigned int threshold, CallStackTree* node,
                              CallStackTree* expanded, unsigned int depth, unsigned int extraLevels,
                              bool childrenOnly);

    MethodDesc* _method;                   // not owned; null at a root and a summary node
    unsigned short _line;                  // call-site line in the parent's method, 0 unknown
    jlong _value;
    unsigned int _secondValue;
    CallStackTree* _parent;                // null at the root
    CallStackTree* _firstChild;            // owned, newest child first
    CallStackTree* _nextSibling;           // also the pool link
    MonitorTimeValues* _monitorTimeValues; // owned; null until the first event
};

#endif
