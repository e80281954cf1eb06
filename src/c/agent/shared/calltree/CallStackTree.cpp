#include "calltree/CallStackTree.h"

#include "calltree/CSTVisitor.h"
#include "records/ClassData.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "containers/InstancePool.h"
#include "records/MethodDesc.h"
#include "records/MonitorTimeValues.h"
#include "records/RecordSupport.h"
#include "base/VelkorAssert.h"

#include <cstdint>
#include <vector>

namespace {

// A node on the walk's own stack and the next of its children still to be walked.
struct Frame {
    CallStackTree* node;
    CallStackTree* next;
};

bool isAbove(jlong value, unsigned int threshold) {
    return value > static_cast<jlong>(threshold);
}

bool isViewFilteredClass(const MethodDesc* method, bool viewFilter) {
    ClassData* classData = method->getClassData();
    return classData != nullptr && classData->getIsViewFiltered(viewFilter);
}

// A node that a view shows as its own: a real method, not filtered, class not view-filtered.
bool isShownMethod(const MethodDesc* method, bool viewFilter) {
    return CallStackTree::isRealMethod(method) && !method->getIsFiltered() &&
           !isViewFilteredClass(method, viewFilter);
}

bool isTransparentNode(const CallStackTree* node) {
    MethodDesc* method = node->getMethodDesc();
    return !CallStackTree::isRealMethod(method) || method->getIsFiltered();
}

// Sum of `field` over the children; transparent children contribute their children's sum.
// Sums are taken modulo 2^64 (2^32 for counts), so self values computed as a difference
// stay right whatever a file put into the tree.
template <typename Sum, typename Field>
Sum sumChildren(const CallStackTree* node, bool skipFiltered, Field field) {
    Sum sum = 0;
    std::vector<const CallStackTree*> transparent;
    const CallStackTree* parent = node;
    for (;;) {
        for (const CallStackTree* child = parent->getFirstChild(); child != nullptr;
             child = child->getNextSibling()) {
            if (skipFiltered && isTransparentNode(child)) {
                if (child->hasChildren()) {
                    transparent.push_back(child);
                }
            } else {
                sum += field(child);
            }
        }
        if (transparent.empty()) {
            return sum;
        }
        parent = transparent.back();
        transparent.pop_back();
    }
}

}  // namespace

CallStackTree::CallStackTree()
    : _method(nullptr),
      _line(0),
      _value(0),
      _secondValue(0),
      _parent(nullptr),
      _firstChild(nullptr),
      _nextSibling(nullptr),
      _monitorTimeValues(nullptr) {}

CallStackTree::~CallStackTree() {
    releaseChain(_firstChild, nullptr);
    _firstChild = nullptr;
    delete _monitorTimeValues;
}

void CallStackTree::initialize(CallStackTree* parent, CallStackTree* nextSibling, MethodDesc* method,
                               unsigned short line) {
    _parent = parent;
    _nextSibling = nextSibling;
    _method = method;
    _line = line;
    _value = 0;
    _secondValue = 0;
    _firstChild = nullptr;
    _monitorTimeValues = nullptr;
}

CallStackTree* CallStackTree::getChild(MethodDesc* method, unsigned short line) const {
    for (CallStackTree* child = _firstChild; child != nullptr; child = child->_nextSibling) {
        if (child->_method == method && child->_line == line) {
            return child;
        }
    }
    return nullptr;
}

CallStackTree* CallStackTree::addChild(MethodDesc* method, unsigned short line, InstancePool<CallStackTree>* pool) {
    CallStackTree* child = pool->getInstance(false);
    child->initialize(this, _firstChild, method, line);
    _firstChild = child;
    return child;
}

void CallStackTree::addChild(CallStackTree* childTree) {
    VELKOR_ASSERT(childTree);
    childTree->_nextSibling = _firstChild;
    _firstChild = childTree;
}

void CallStackTree::addValue(jlong value, bool toAncestors) {
    for (CallStackTree* node = this; node != nullptr; node = toAncestors ? node->_parent : nullptr) {
        node->_value = RecordSupport::addWrapping(node->_value, value);
    }
}

void CallStackTree::addSecondValue(unsigned int count, bool toAncestors) {
    for (CallStackTree* node = this; node != nullptr; node = toAncestors ? node->_parent : nullptr) {
        node->_secondValue += count;
    }
}

void CallStackTree::countAndAdd(unsigned int amount, bool toAncestors) {
    for (CallStackTree* node = this; node != nullptr; node = toAncestors ? node->_parent : nullptr) {
        node->_secondValue++;
        node->_value = RecordSupport::addWrapping(node->_value, static_cast<jlong>(amount));
    }
}

void CallStackTree::decreaseAndRemove(unsigned int amount) {
    _value = RecordSupport::subtractWrapping(_value, static_cast<jlong>(amount));
    _secondValue--;
}

MonitorTimeValues* CallStackTree::ensureMonitorTimeValues() {
    if (_monitorTimeValues == nullptr) {
        _monitorTimeValues = new MonitorTimeValues();
    }
    return _monitorTimeValues;
}

void CallStackTree::addSleepingTime(jlong t) {
    ensureMonitorTimeValues()->addWaitingEvent(t);
}

void CallStackTree::addBlockingTime(jlong t) {
    ensureMonitorTimeValues()->addBlockingEvent(t);
}

void CallStackTree::addNetIOTime(jlong t) {
    ensureMonitorTimeValues()->addNetIOEvent(t);
}

jlong CallStackTree::getChildrenValue(bool skipFiltered) const {
    uint64_t sum = sumChildren<uint64_t>(this, skipFiltered, [](const CallStackTree* child) {
        return static_cast<uint64_t>(child->getValue());
    });
    return static_cast<jlong>(sum);
}

unsigned int CallStackTree::getChildrenSecondValue(bool skipFiltered) const {
    return sumChildren<unsigned int>(this, skipFiltered,
                                     [](const CallStackTree* child) { return child->getSecondValue(); });
}

bool CallStackTree::hasVisibleChildren(unsigned int threshold) const {
    if (threshold == 0) {
        return _firstChild != nullptr;
    }
    for (CallStackTree* child = _firstChild; child != nullptr; child = child->_nextSibling) {
        if (isAbove(child->_value, threshold)) {
            return true;
        }
    }
    return false;
}

CallStackTree* CallStackTree::getSingleChild(unsigned int threshold) const {
    CallStackTree* single = nullptr;
    for (CallStackTree* child = _firstChild; child != nullptr; child = child->_nextSibling) {
        if (isAbove(child->_value, threshold)) {
            if (single != nullptr) {
                return nullptr;
            }
            single = child;
        }
    }
    return single;
}

bool CallStackTree::hasUnfilteredChildren(bool viewFilter) const {
    std::vector<const CallStackTree*> pending;
    const CallStackTree* parent = this;
    for (;;) {
        for (const CallStackTree* child = parent->_firstChild; child != nullptr; child = child->_nextSibling) {
            if (isShownMethod(child->_method, viewFilter)) {
                return true;
            }
            if (child->_firstChild != nullptr) {
                pending.push_back(child);
            }
        }
        if (pending.empty()) {
            return false;
        }
        parent = pending.back();
        pending.pop_back();
    }
}

void CallStackTree::resetOwnValues() {
    _value = 0;
    _secondValue = 0;
    delete _monitorTimeValues;
    _monitorTimeValues = nullptr;
}

void CallStackTree::clearAll() {
    std::vector<CallStackTree*> pending(1, this);
    while (!pending.empty()) {
        CallStackTree* node = pending.back();
        pending.pop_back();
        node->resetOwnValues();
        for (CallStackTree* child = node->_firstChild; child != nullptr; child = child->_nextSibling) {
            pending.push_back(child);
        }
    }
}

void CallStackTree::clearSubtreesExcept(CallStackTree* keep, jlong) {
    for (CallStackTree* child = _firstChild; child != nullptr; child = child->_nextSibling) {
        if (child != keep) {
            child->clearAll();
        }
    }
    _value = 0;
    _secondValue = 0;
}

// Frees a sibling chain with every subtree below it, without recursion, in pre-order (a
// node, its children's subtrees first to last, then its next sibling). Where a node with
// children has a next sibling, the walk goes on there once the children are done; that
// sibling's parent field, never read again, remembers where its own chain goes on in turn.
// So every node is reached once, with no pass along a chain of children to find its end.
// With a null pool the nodes are deleted, otherwise handed to the pool (whose link is the
// next-sibling field, read first). Deleted nodes go back to the record arena in batches,
// in the same order, which takes its lock once per batch instead of once per node.
void CallStackTree::releaseChain(CallStackTree* first, InstancePool<CallStackTree>* pool) {
    void* deleted[LowArena::RELEASE_BATCH];
    int deletedCount = 0;
    CallStackTree* node = first;
    CallStackTree* resume = nullptr;  // where the walk goes on after the current chain
    while (node != nullptr) {
        CallStackTree* sibling = node->_nextSibling;
        CallStackTree* child = node->_firstChild;
        node->_firstChild = nullptr;
        delete node->_monitorTimeValues;
        node->_monitorTimeValues = nullptr;
        if (pool != nullptr) {
            pool->freeInstance(node);
        } else {
            node->~CallStackTree();
            deleted[deletedCount++] = node;
            if (deletedCount == LowArena::RELEASE_BATCH) {
                LowArena::releaseSeveral(deleted, deletedCount);
                deletedCount = 0;
            }
        }
        if (child != nullptr) {
            if (sibling != nullptr) {
                sibling->_parent = resume;
                resume = sibling;
            }
            node = child;
        } else if (sibling != nullptr) {
            node = sibling;
        } else {
            node = resume;
            if (resume != nullptr) {
                resume = resume->_parent;
            }
        }
    }
    LowArena::releaseSeveral(deleted, deletedCount);
}

void CallStackTree::freeAll(InstancePool<CallStackTree>* pool) {
    releaseChain(_firstChild, pool);
    _firstChild = nullptr;
    delete _monitorTimeValues;
    _monitorTimeValues = nullptr;
    pool->freeInstance(this);
}

void CallStackTree::depthFirstTraversal(CSTVisitor* visitor) {
    if (!visitor->preVisit(this)) {
        visitor->postVisit(this);
        return;
    }
    std::vector<Frame> stack;
    stack.push_back({this, _firstChild});
    while (!stack.empty()) {
        CallStackTree* child = stack.back().next;
        if (child == nullptr) {
            CallStackTree* node = stack.back().node;
            stack.pop_back();
            visitor->postVisit(node);
            continue;
        }
        stack.back().next = child->_nextSibling;
        if (visitor->preVisit(child)) {
            stack.push_back({child, child->_firstChild});
        } else {
            visitor->postVisit(child);
        }
    }
}

void CallStackTree::removeFilteredFirstLevelNodes(InstancePool<CallStackTree>* pool, bool viewFilter) {
    uint64_t valueSum = 0;
    unsigned int secondValueSum = 0;
    CallStackTree** link = &_firstChild;
    while (*link != nullptr) {
        CallStackTree* child = *link;
        MethodDesc* method = child->_method;
        bool removed = !isRealMethod(method) ||
                       ((method->getIsFiltered() || isViewFilteredClass(method, viewFilter)) &&
                        !child->hasUnfilteredChildren(viewFilter));
        if (!removed) {
            link = &child->_nextSibling;
            continue;
        }
        *link = child->_nextSibling;
        valueSum += static_cast<uint64_t>(child->_value);
        secondValueSum += child->_secondValue;
        child->freeAll(pool);
    }
    CallStackTree* summary = addChild(nullptr, 0, pool);
    summary->_value = static_cast<jlong>(valueSum);
    summary->_secondValue = secondValueSum;
}

void CallStackTree::write(DataWriter* writer, int mask) {
    writer->writeByte(1);
    std::vector<Frame> stack;
    stack.push_back({this, _firstChild});
    while (!stack.empty()) {
        CallStackTree* child = stack.back().next;
        if (child != nullptr) {
            stack.back().next = child->_nextSibling;
            writer->writeByte(1);
            stack.push_back({child, child->_firstChild});
            continue;
        }
        CallStackTree* node = stack.back().node;
        stack.pop_back();
        writer->writeByte(0);
        node->writeEntry(writer, mask);
    }
}

void CallStackTree::writeEntry(DataWriter* writer, int mask) {
    if (mask & FIELD_NODE) {
        writer->writeID(this);
    }
    if (mask & FIELD_METHOD) {
        writer->writeID(_method);
    }
    if (mask & FIELD_LINE) {
        writer->writeU2(static_cast<short>(_line));
    }
    if (mask & FIELD_VALUE) {
        writer->writeJLong(_value);
    }
    if (mask & FIELD_SECOND_VALUE) {
        writer->writeU4(static_cast<int>(_secondValue));
    }
    if (mask & FIELD_MONITOR_TIMES) {
        if (_monitorTimeValues == nullptr) {
            writer->writeByte(0);
        } else {
            writer->writeByte(1);
            _monitorTimeValues->write(writer);
        }
    }
}

// Each opening byte 1 makes a child, linked in front at once and read before its
// siblings, so the walk needs no stack of its own: the parent links lead back up.
void CallStackTree::read(DataReader* reader, int mask, InstancePool<CallStackTree>* pool, int version) {
    CallStackTree* node = this;
    unsigned int depth = 0;
    unsigned int nodes = 0;
    for (;;) {
        if (reader->readByte(0) == 1) {
            if (depth >= MAX_READ_DEPTH || nodes >= MAX_READ_NODES) {
                // From here every read answers its default: the open nodes get zero
                // fields and the walk climbs back to this node.
                reader->setError();
                continue;
            }
            CallStackTree* child = pool->getInstance(false);
            child->initialize(node, node->_firstChild, nullptr, 0);
            node->_firstChild = child;
            node = child;
            depth++;
            nodes++;
            continue;
        }
        node->readEntry(reader, mask, version);
        if (depth == 0) {
            return;
        }
        node = node->_parent;
        depth--;
    }
}

void CallStackTree::readEntry(DataReader* reader, int mask, int version) {
    if (mask & FIELD_NODE) {
        reader->readOldID(this, DataReader::ID_NODE);
    }
    if (mask & FIELD_METHOD) {
        // The unknown-allocation marker names no record: it stays as it is.
        void* method = reader->readID(nullptr);
        if (method == unknownAllocationMethod()) {
            _method = unknownAllocationMethod();
        } else {
            reader->setUpdatableID(reinterpret_cast<void**>(&_method), method, DataReader::ID_METHOD);
        }
    }
    if ((mask & FIELD_LINE) && version > 7) {
        _line = static_cast<unsigned short>(reader->readU2(0));
    }
    if (mask & FIELD_VALUE) {
        _value = reader->readJLong(0);
    }
    if (mask & FIELD_SECOND_VALUE) {
        _secondValue = static_cast<unsigned int>(reader->readU4(0));
    }
    if (mask & FIELD_MONITOR_TIMES) {
        delete _monitorTimeValues;
        _monitorTimeValues = nullptr;
        if (reader->readByte(0) == 1) {
            _monitorTimeValues = new MonitorTimeValues();
            _monitorTimeValues->read(reader, version);
        }
    }
}

void CallStackTree::writeUpdate(DataWriter* writer, unsigned int threshold, CallStackTree* expanded,
                                unsigned int depth, unsigned int extraLevels) {
    writeViewForm(writer, threshold, this, expanded, depth, extraLevels, false);
}

void CallStackTree::writeChildrenUpdate(DataWriter* writer, unsigned int threshold, CallStackTree* expanded,
                                        unsigned int depth, unsigned int extraLevels) {
    writeViewForm(writer, threshold, this, expanded, depth, extraLevels, true);
}

namespace {

// A node of the view form whose visible children are being sent, with its counterpart
// in the GUI's expansion tree and the depth allowance its children inherit.
struct ViewFrame {
    CallStackTree* node;
    CallStackTree* expanded;
    unsigned int depth;
    unsigned int extraLevels;
    CallStackTree* next;
};

}  // namespace

// The view form of one node: byte 1, the records of its visible children, byte 2 when
// children exist that were not sent, byte 0, then method, line, value and second value.
// A node whose expansion counterpart is null uses up one unit of the allowance
// extraLevels + 3 - depth where the tree branches (or has no visible child), and one
// extra level for a single visible child while extraLevels lasts; chains of single
// children are followed to their end. Arithmetic is unsigned 32-bit, as the GUI sends it.
void CallStackTree::writeViewForm(DataWriter* writer, unsigned int threshold, CallStackTree* root,
                                  CallStackTree* rootExpanded, unsigned int rootDepth, unsigned int rootExtraLevels,
                                  bool childrenOnly) {
    std::vector<ViewFrame> stack;
    auto open = [&](CallStackTree* node, CallStackTree* expanded, unsigned int depth, unsigned int extraLevels) {
        writer->writeByte(1);
        if (depth < extraLevels + 3u) {
            if (expanded == nullptr) {
                if (node->getSingleChild(threshold) == nullptr) {
                    depth++;
                } else if (extraLevels != 0) {
                    extraLevels--;
                }
            }
            stack.push_back({node, expanded, depth, extraLevels, node->_firstChild});
            return;
        }
        if (node->hasVisibleChildren(threshold)) {
            writer->writeByte(MORE_CHILDREN);
        }
        writer->writeByte(0);
        node->writeEntry(writer, MASK_VIEW);
    };

    if (childrenOnly) {
        stack.push_back({root, rootExpanded, rootDepth, rootExtraLevels, root->_firstChild});
    } else {
        open(root, rootExpanded, rootDepth, rootExtraLevels);
    }
    while (!stack.empty()) {
        ViewFrame& top = stack.back();
        CallStackTree* child = top.next;
        while (child != nullptr && !isAbove(child->_value, threshold)) {
            child = child->_nextSibling;
        }
        if (child != nullptr) {
            top.next = child->_nextSibling;
            CallStackTree* counterpart =
                top.expanded != nullptr ? top.expanded->getChild(child->_method, child->_line) : nullptr;
            open(child, counterpart, top.depth, top.extraLevels);
            continue;
        }
        CallStackTree* node = top.node;
        bool ownRecord = !(childrenOnly && stack.size() == 1);
        stack.pop_back();
        if (ownRecord) {
            writer->writeByte(0);
            node->writeEntry(writer, MASK_VIEW);
        }
    }
}

void CallStackTree::print(FILE* file, int indent) {
    struct PrintFrame {
        CallStackTree* next;
        int indent;
    };
    std::vector<PrintFrame> stack;
    CallStackTree* node = this;
    for (;;) {
        for (int i = 0; i < indent; i++) {
            fprintf(file, " ");
        }
        MethodDesc* method = node->_method;
        if (!isRealMethod(method)) {
            fprintf(file, "root\n");
        } else {
            ClassData* classData = method->getClassData();
            const char* className = classData != nullptr ? classData->getClassName(false) : nullptr;
            const char* methodName = method->getMethodName();
            fprintf(file, "%s.%s (%u, %lld)\n", className != nullptr ? className : "",
                    methodName != nullptr ? methodName : "", node->_secondValue,
                    static_cast<long long>(node->_value));
        }
        stack.push_back({node->_firstChild, indent + 4});
        while (!stack.empty() && stack.back().next == nullptr) {
            stack.pop_back();
        }
        if (stack.empty()) {
            break;
        }
        node = stack.back().next;
        indent = stack.back().indent;
        stack.back().next = node->_nextSibling;
    }
    fflush(file);
}
