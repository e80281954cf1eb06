/*
 * Sums the self amounts of one method's nodes and, on demand, builds the tree of its callers. The
 * order is initialize(), then addCstOrigin() for each node, then write() or
 * getMergedCallStackTree(), because the back-trace root copies the sums when it is built. The
 * back-trace comes from a second walk over the origin tree, which therefore has to be alive until
 * then.
 */
#include "views/Hotspot.h"

#include "views/CSTBacktraceVisitor.h"
#include "calltree/CallStackTree.h"
#include "streams/DataWriter.h"
#include "records/RecordSupport.h"

#include <cstdint>

Hotspot::Hotspot()
    : _mergedBacktrace(nullptr),
      _originRoot(nullptr),
      _method(nullptr),
      _value(0),
      _numCalls(0),
      _cumulatedCount(false),
      _skipFiltered(false),
      _nextInstance(nullptr),
      _nodePool(nullptr) {}

Hotspot::~Hotspot() {
    delete _mergedBacktrace;
}

void Hotspot::initialize(MethodDesc* method, InstancePool<CallStackTree>* nodePool, CallStackTree* originRoot,
                         bool cumulatedCount, bool skipFiltered) {
    // Only the pointer is dropped here, so a back-trace from earlier use has to go through
    // freeMergedCallStackTee() before the instance is set up again.
    _mergedBacktrace = nullptr;
    _originRoot = originRoot;
    _method = method;
    _value = 0;
    _numCalls = 0;
    _cumulatedCount = cumulatedCount;
    _skipFiltered = skipFiltered;
    _nodePool = nodePool;
}

void Hotspot::addCstOrigin(CallStackTree* node) {
    _value = RecordSupport::addWrapping(_value, CSTBacktraceVisitor::selfValue(node, _skipFiltered));
    _numCalls += CSTBacktraceVisitor::selfCount(node, _cumulatedCount, _skipFiltered);
}

CallStackTree* Hotspot::getMergedCallStackTree() {
    if (_mergedBacktrace == nullptr) {
        mergeOrigins();
    }
    return _mergedBacktrace;
}

void Hotspot::mergeOrigins() {
    if (_originRoot == nullptr || _mergedBacktrace != nullptr) {
        return;
    }
    CallStackTree* root = _nodePool->getInstance(false);
    root->initialize(nullptr, nullptr, _method, 0);
    // The root takes the sums as they stand now; nodes added afterwards change the hot spot but
    // not a back-trace already built.
    root->setValue(_value);
    root->setSecondValue(RecordSupport::countToU4(_numCalls));
    _mergedBacktrace = root;
    // A visitor of its own per back-trace: the hot-spot report builds back-traces on
    // another thread than the GUI's commands.
    CSTBacktraceVisitor visitor;
    visitor.initialize(root, _nodePool, _method, _cumulatedCount, _skipFiltered);
    _originRoot->depthFirstTraversal(&visitor);
}

// After this the hot spot keeps its sums, and the next getMergedCallStackTree() builds the
// back-trace afresh from the origin tree.
void Hotspot::freeMergedCallStackTee() {
    if (_mergedBacktrace != nullptr) {
        _mergedBacktrace->freeAll(_nodePool);
        _mergedBacktrace = nullptr;
    }
}

void Hotspot::write(DataWriter* writer, jlong threshold, CallStackTree* expanded) {
    // The comparison is strict: with a threshold of 100 a value of 100 is left out and 101 is
    // written. A threshold of 0 also drops hot spots without time.
    if (_value <= threshold) {
        return;
    }
    CallStackTree* opened = expanded != nullptr ? expanded->getChild(_method, 0) : nullptr;
    CallStackTree* backtrace = opened != nullptr ? getMergedCallStackTree() : nullptr;
    if (backtrace != nullptr) {
        backtrace->writeUpdate(writer, 0, opened, 0, 0);
    } else {
        writeWithoutBacktrace(writer);
    }
}

void Hotspot::writeWithoutBacktrace(DataWriter* writer) {
    writer->writeByte(1);
    writer->writeByte(CallStackTree::MORE_CHILDREN);
    writer->writeByte(0);
    writer->writeID(_method);
    writer->writeU2(0);
    writer->writeJLong(_value);
    writer->writeU4(static_cast<int>(RecordSupport::countToU4(_numCalls)));
}

// The total is passed in because this static method sees no hot spots; it can include those that
// write() left out for their threshold.
void Hotspot::writeListEnd(DataWriter* writer, jlong total) {
    writer->writeByte(0);
    writer->writeID(nullptr);
    writer->writeU2(0);
    writer->writeJLong(0);
    writer->writeU4(0);
    writer->writeJLong(total);
}
