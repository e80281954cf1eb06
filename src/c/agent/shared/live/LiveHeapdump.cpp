/*
 * Runs one heap dump from request to filtered store. doDump asks the VM, handleHeapDump fires
 * inside that request and either copies the bytes to a temporary file or, failing that, parses
 * them on the spot; doDump then parses the file if there is one and filters data set 0. The
 * members _dumpReceived, _spillFd and _parsed carry the outcome from the event back to doDump.
 * Object dumps asked for by class records arrive separately and fill in the class, with the
 * allocation event that follows giving its instance size.
 */
#include "live/LiveHeapdump.h"

#include "allocation/AllocationIndex.h"
#include "base/MessageUtil.h"
#include "base/TempFile.h"
#include "calltree/CallStackTree.h"
#include "heapdump/ClassDump.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/HeapDumpItem.h"
#include "heapdump/InstanceDump.h"
#include "heapdump/ReferenceDump.h"
#include "live/LiveClassProfilingSession.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "live/LiveThreadManager.h"
#include "records/ClassData.h"
#include "records/MonitorLock.h"
#include "session/HeapProfilingSession.h"
#include "streams/FileDataReader.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

std::atomic<LiveHeapdump*> LiveHeapdump::s_current(nullptr);

LiveHeapdump::LiveHeapdump(LiveProfilingSession* session)
    : Heapdump(session),
      _liveSession(session),
      _objectDumpReader(nullptr, 0),
      _memoryReader(nullptr, 0),
      _lastParsedClass(nullptr),
      _dumpReceived(false),
      _spillFd(-1),
      _dumpLength(0),
      _parsed(false),
      _dumpTaken(false) {
    // The callback is a plain function without an instance, so it finds its store through
    // s_current; the store made last is the one that answers.
    s_current.store(this, std::memory_order_release);
    ClassData::setSuperClassRequest(&LiveHeapdump::requestSuperClass);
}

LiveHeapdump::~LiveHeapdump() {
    LiveHeapdump* self = this;
    // A replacement store is constructed, and so registers itself, before the old one is deleted.
    // The exchange succeeds only while this store is still the registered one, so the old one's
    // end does not take the callback away from its successor.
    if (s_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel)) {
        ClassData::setSuperClassRequest(nullptr);
    }
    removeSpillFile();
}

// ---- the session's parts ------------------------------------------------------------------

DumpSources LiveHeapdump::dumpSources() {
    // The allocation part answers where objects were allocated once it keeps an index.
    AllocationIndex* allocations = dynamic_cast<AllocationIndex*>(_liveSession->getHeapProfilingSession());
    return DumpSources{this, allocations, this};
}

ClassData* LiveHeapdump::getClassData(jobjectID classId) {
    LiveClassProfilingSession* classes = _liveSession->getLiveClassProfilingSession();
    return classes != nullptr ? classes->getClassData(classId) : nullptr;
}

ThreadManager* LiveHeapdump::findThreadManager(JNIEnv* env) {
    LiveCpuProfilingSession* cpu = _liveSession->getLiveCpuProfilingSession();
    return cpu != nullptr && env != nullptr ? cpu->getThreadManager(env, false) : nullptr;
}

void LiveHeapdump::requestSuperClass(ClassData* classData) {
    LiveHeapdump* self = s_current.load(std::memory_order_acquire);
    LiveClassProfilingSession* classes = self != nullptr ? self->_liveSession->getLiveClassProfilingSession() : nullptr;
    if (classes != nullptr && classData->getClassId() != nullptr) {
        classes->requestObjectDump(classData->getClassId());
    }
}

// ---- the dump ---------------------------------------------------------------------------------

void LiveHeapdump::doDump(bool reachableOnly, bool recordedOnly) {
    std::lock_guard<std::mutex> one(_dumpLock);
    // Withdrawn before the store is emptied, so that isDumpTaken on another thread does not report
    // a dump that is being rebuilt.
    _dumpTaken.store(false, std::memory_order_release);
    _lastParsedClass = nullptr;
    clearData();
    _parsed = false;
    _dumpReceived = false;
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    auto started = std::chrono::steady_clock::now();
    // RequestEvent delivers the dump before it returns, so _dumpReceived is settled after each
    // round. Success without usable data leads to another request, at most 8 in all; the 60 second
    // limit is checked only between requests and does not cut one short.
    for (int request = 0; jvmpi != nullptr && !_dumpReceived && request < MAX_DUMP_REQUESTS; request++) {
        if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(DUMP_REQUEST_TIME_LIMIT_MS)) {
            break;
        }
        // A VM that cannot dump says so at once; asking it again would only spin.
        if (jvmpi->RequestEvent(JVMPI_EVENT_HEAP_DUMP, nullptr) != JVMPI_SUCCESS) {
            break;
        }
    }
    if (!_dumpReceived) {
        MessageUtil::message("ERROR: The VM delivered no heap dump. The dump is empty.");
        return;
    }
    // An open spill file means the bytes still wait to be parsed. Without one, handleHeapDump has
    // already parsed them from memory or refused them, and _parsed tells which.
    if (_spillFd >= 0) {
        if (TempFile::rewind(_spillFd)) {
            FileDataReader reader(_spillFd, _dumpLength);
            parseDump(&reader);
        } else {
            MessageUtil::message("ERROR: The heap dump's spill file cannot be read. The dump is empty.");
        }
        removeSpillFile();
    }
    if (!_parsed) {
        return;
    }
    // Reachability goes first: its walk adds the objects it meets whether recorded or not, so run
    // after the split it would bring unrecorded objects back into data set 0.
    if (reachableOnly) {
        keepReachable();
    }
    if (recordedOnly) {
        splitRecorded();
    }
    _dumpTaken.store(true, std::memory_order_release);
}

void LiveHeapdump::handleHeapDump(JVMPI_Event* event) {
    const char* begin = event->u.heap_dump.begin;
    const char* end = event->u.heap_dump.end;
    if (begin == nullptr || end < begin) {
        _dumpReceived = false;
        return;
    }
    _dumpReceived = true;
    removeSpillFile();
    _dumpLength = static_cast<uint64_t>(end - begin);
    if (spill(begin, _dumpLength)) {
        return;
    }
    // No spill file: the VM's buffer lives only while this event does, so parse it now.
    if (_dumpLength > static_cast<uint64_t>(INT_MAX)) {
        // The memory reader takes an int length, so 2147483647 bytes is the most it can be given.
        // _dumpReceived stays true, which keeps doDump from asking for the same dump again.
        MessageUtil::message("ERROR: The heap dump (%llu bytes) cannot be spilled to a file and is too large to "
                             "read from memory. The dump is empty.",
                             static_cast<unsigned long long>(_dumpLength));
        return;
    }
    _memoryReader.setByteArray(begin, static_cast<int>(_dumpLength));
    parseDump(&_memoryReader);
    _memoryReader.setByteArray(nullptr, 0);
}

bool LiveHeapdump::spill(const char* begin, uint64_t length) {
    std::string name;
    int fd = TempFile::create(_spillDirectory.c_str(), &name, false);
    if (fd < 0) {
        return false;
    }
    _spillFd = fd;
    _spillName = name;
    uint64_t written = 0;
    while (written < length) {
        uint64_t rest = length - written;
        // One write takes at most 1 GiB: a 2.5 GiB dump goes out as 1, 1 and 0.5 GiB when each
        // write is complete. A shorter write only moves the start of the next chunk.
        size_t chunk = rest > (uint64_t(1) << 30) ? (size_t(1) << 30) : static_cast<size_t>(rest);
        long long n = TempFile::writeSome(fd, begin + written, chunk);
        if (n <= 0) {
            removeSpillFile();
            return false;
        }
        written += static_cast<uint64_t>(n);
    }
    return true;
}

// Descriptor and name are reset as they are released, so repeated calls do nothing. The file is
// closed first because some systems do not delete an open file.
void LiveHeapdump::removeSpillFile() {
    if (_spillFd >= 0) {
        TempFile::close(_spillFd);
        _spillFd = -1;
    }
    if (!_spillName.empty()) {
        TempFile::remove(_spillName);
        _spillName.clear();
    }
}

void LiveHeapdump::parseDump(DataReader* in) {
    MonitorLock monitors(_liveSession, MONITOR_HEAP | MONITOR_CLASS);
    bool parsed = parseHeapDump(in, dumpSources());
    if (parsed && in->getError()) {
        MessageUtil::message("ERROR: The heap dump is cut short or damaged. The dump is empty.");
        clearData();
        parsed = false;
    }
    _parsed = parsed;
}

// ---- the two flags ------------------------------------------------------------------------

void LiveHeapdump::addReferencedItems(HeapDumpItem* start, HeapDumpDataSet* set) {
    std::deque<HeapDumpItem*> stack;
    stack.push_back(start);
    while (!stack.empty()) {
        HeapDumpItem* x = stack.back();
        stack.pop_back();
        int count = x->getReferenceCount();
        bool instance = x->getKind() == HeapDumpItem::KIND_INSTANCE && x->getClassData() != nullptr;
        for (int i = 0; i < count; i++) {
            HeapDumpItem* y = x->getReferencedItem(i);
            if (instance && x->getClassData()->isFieldReferent(i)) {
                // Skipping the referent is not enough: keepReachable deletes what was not reached,
                // and the instance would keep a pointer to a deleted object.
                static_cast<InstanceDump*>(x)->clearReferencedItem(i);
                y = nullptr;
            }
            // Class dumps are walked as starts of their own.
            if (y == nullptr || y->getKind() == HeapDumpItem::KIND_CLASS_DUMP) {
                continue;
            }
            // False means the item was new to the set. Only new items are pushed, so a cycle ends:
            // when two objects refer to each other, each is pushed once and the second meeting
            // stops there.
            if (!set->addHeapDumpItem(y)) {
                stack.push_back(y);
            }
        }
    }
}

void LiveHeapdump::keepReachable() {
    HeapDumpDataSet* reached = new HeapDumpDataSet(0);
    ArrayList<ReferenceDump*>* roots = getGcRoots();
    for (int i = 0; i < roots->size(); i++) {
        addReferencedItems(roots->get(i), reached);
    }
    PointerHashMap<ClassDump>* classDumps = getClassDumps();
    PHMIterator<ClassDump> classIt(classDumps);
    while (ClassDump* classDump = classIt.next()) {
        addReferencedItems(classDump, reached);
    }
    ArrayList<HeapDumpDataSet*>* sets = getDataSets();
    HeapDumpDataSet* all = sets->get(0);
    PHMIterator<HeapDumpItem>* items = all->getHeapDumpItemIt();
    items->reset();
    while (HeapDumpItem* item = items->next()) {
        // What survives refers only to other reached items, to class dumps or to nothing, so these
        // deletions leave no dangling references among the survivors.
        if (reached->getIdToHeapDumpItems()->get(item) == nullptr) {
            HeapDumpItem::deleteItem(item);
        }
    }
    items->reset();
    delete all;
    sets->clear();
    sets->add(reached);
}

void LiveHeapdump::splitRecorded() {
    HeapDumpDataSet* recorded = new HeapDumpDataSet(0);
    ArrayList<HeapDumpDataSet*>* sets = getDataSets();
    HeapDumpDataSet* all = sets->get(0);
    ArrayList<HeapDumpItem*>* unrecorded = getUnrecordedItems();
    PHMIterator<HeapDumpItem>* items = all->getHeapDumpItemIt();
    items->reset();
    while (HeapDumpItem* item = items->next()) {
        CallStackTree* node = item->getAllocationNode();
        // An allocation under the unknown-method marker counts as unrecorded, just like a missing
        // node. No item is deleted; it only changes its container.
        if (node != nullptr && node->getMethodDesc() != CallStackTree::unknownAllocationMethod()) {
            recorded->addHeapDumpItem(item);
        } else {
            unrecorded->add(item);
        }
    }
    items->reset();
    delete all;
    sets->clear();
    sets->add(recorded);
}

// ---- requested events ---------------------------------------------------------------------

void LiveHeapdump::handleObjectDump(JVMPI_Event* event) {
    const char* data = event->u.object_dump.data;
    jint length = event->u.object_dump.data_len;
    if (data == nullptr || length <= 0) {
        return;
    }
    // Only the class monitor: a class record can ask for its superclass on a thread that
    // holds the class monitor alone, and taking the heap monitor after it would invert the
    // order every other thread takes them in. During a parse both are held already.
    MonitorLock monitors(_liveSession, MONITOR_CLASS);
    // Bounded by the record's length: a record that claims more ends as damaged.
    _objectDumpReader.setByteArray(data, length);
    _objectDumpReader.setIDWidth(JVMPI_DUMP_ID_SIZE);
    _objectDumpReader.enableIDUpdate(false);
    if (_objectDumpReader.readByte(0) == RECORD_CLASS_DUMP && !_objectDumpReader.getError()) {
        if (getDataSets()->size() == 0) {
            getDataSets()->add(new HeapDumpDataSet(0));
        }
        DumpSources sources = dumpSources();
        parseClassDump(&_objectDumpReader, sources);
        jobjectID classId = nullptr;
        // The class id follows the one-byte record tag, so with 8-byte ids the record needs at
        // least 9 bytes. memcpy is used because that address need not be aligned.
        if (length > JVMPI_DUMP_ID_SIZE) {
            uint64_t id = 0;
            std::memcpy(&id, data + 1, sizeof(void*));
            classId = reinterpret_cast<jobjectID>(id);
        }
        ClassData* described = classId != nullptr ? getClassData(classId) : nullptr;
        if (described != nullptr) {
            _lastParsedClass = described;
        }
    }
    _objectDumpReader.setByteArray(nullptr, 0);
}

void LiveHeapdump::handleObjectAlloc(JVMPI_Event* event) {
    // Relies on the order of events: the object dump of a class comes first and sets
    // _lastParsedClass, then its allocation event brings the size. doDump clears the field so that
    // a size is not credited to a class from before.
    ClassData* classData = _lastParsedClass;
    if (classData != nullptr && event->u.obj_alloc.size >= 0) {
        MonitorLock monitors(_liveSession, MONITOR_CLASS);
        classData->setInstanceSize(event->u.obj_alloc.size);
    }
}
