/*
 * Holds one heap dump, built from the VM's records or from a snapshot section, and answers the
 * requests made on it. Data set 0 contains the dump's objects; a selection filters an existing set
 * into a new numbered set that refers to the same items. Once a VM dump is parsed, references are
 * fixed up and then the objects' allocation nodes are moved to the dump's own allocation tree, on
 * which the allocation selections and views work. Bulk data goes through a buffered swap file and
 * is addressed by offset. Identifiers in requests are looked up before they are followed, and the
 * counters, hot spots and iterators shared by the requests are reset before they are used again.
 */
#include "heapdump/Heapdump.h"

#include "allocation/HeapClassStatsUtil.h"
#include "allocation/HeapItemClass.h"
#include "base/LowArena.h"
#include "base/MessageUtil.h"
#include "base/TempFile.h"
#include "calltree/CallStackTree.h"
#include "heapdump/ClassDump.h"
#include "heapdump/ColSelHelper.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/InstanceDump.h"
#include "heapdump/ObjArrayDump.h"
#include "heapdump/PrimArrayDump.h"
#include "heapdump/RefSelHelper.h"
#include "heapdump/ReferenceDump.h"
#include "heapdump/RootFinder.h"
#include "heapdump/VertexRecord.h"
#include "records/ClassData.h"
#include "records/MethodDesc.h"
#include "records/RecordContext.h"
#include "records/TypeUtil.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "views/Hotspot.h"
#include "views/TreePath.h"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Appends are gathered into this much memory before they go to the file.
const uint32_t SWAP_APPEND_BUFFER = Heapdump::SWAP_BUFFER_SIZE * 8;
// Field selection of the dump allocation tree in snapshots: node, method, line.
const int ALLOCATION_TREE_MASK = CallStackTree::FIELD_NODE | CallStackTree::FIELD_METHOD | CallStackTree::FIELD_LINE;

const char TEMP_NAME_FAILED[] = "Could not get temp file name. Please check your TMP environment variable.";
const char TEMP_CREATE_FAILED[] = "Could not create temp file %s.  Please check your TMP environment variable.";
const char TEMP_WRITE_FAILED[] = "Could not write tmp file %s. Aborting. Please check your TMP environment variable.";
const char TEMP_READ_FAILED[] = "Could not read tmp file %s. Aborting.  Please check your TMP environment variable.";

} // namespace

Heapdump::Heapdump(RecordContext* session)
    : _session(session),
      _classDumps(11, 0.75f),
      _allocationRoot(nullptr),
      _classDumpIt(_classDumps.getPHMIterator()),
      _swapFd(-1),
      _swapName(nullptr),
      _swapSize(0),
      _swapBuffer(new unsigned char[SWAP_APPEND_BUFFER]),
      _swapBuffered(0),
      _swapFailed(false),
      _outOfMemory(false),
      _indexed(false),
      _unrecordedIndex(11, 0.75f),
      _knownClasses(11, 0.75f),
      _elementReferences(11, 0.75f),
      _rootSets(),
      _rootCounters(),
      _heapItemClasses(11, 0.75f),
      _heapItemClassIt(_heapItemClasses.getPHMIterator()),
      _arrayItemClasses(),
      _hotspotPool(new InstancePool<Hotspot>),
      _hotspots(11, 0.75f),
      _hotspotIt(_hotspots.getPHMIterator()) {
    // The table is indexed by the type code itself. The slots below MINVAL_ARRAY stay null, which
    // the delete loop in the destructor tolerates.
    for (int type = TypeUtil::MINVAL_ARRAY; type <= TypeUtil::MAXVAL_ARRAY; type++) {
        _arrayItemClasses[type] = new HeapItemClass(static_cast<unsigned short>(type), nullptr);
    }
    newAllocationRoot();
}

Heapdump::~Heapdump() {
    deleteTempFile();
    // Hot spots go back to _hotspotPool and release their merged trees, so this has to come before
    // the pool is deleted further down.
    releaseHotspots();
    deleteDump();
    _allocationRoot->freeAll(&_nodePool);
    delete _classDumpIt;
    for (PointerHashSet<HeapDumpItem>* set : _rootSets) {
        delete set;
    }
    _heapItemClasses.deleteValues();
    delete _heapItemClassIt;
    for (HeapItemClass* record : _arrayItemClasses) {
        delete record;
    }
    delete _hotspotIt;
    delete _hotspotPool;
    delete[] _swapBuffer;
    std::free(_swapName);
}

void Heapdump::doDump(bool, bool) {}

// ---- swap file -------------------------------------------------------------------------

// The file is removed as soon as it is made: it lives as long as it is open, and no end
// of the process, however abrupt, leaves it behind.
bool Heapdump::createTempFile() {
    deleteTempFile();
    std::free(_swapName);
    _swapName = nullptr;
    std::string name;
    int fd = TempFile::create(nullptr, &name, true);
    if (!name.empty()) {
        _swapName = static_cast<char*>(std::malloc(name.size() + 1));
    }
    // Without a name the later messages could not say which file failed, so a descriptor that was
    // opened all the same is closed again.
    if (_swapName == nullptr) {
        if (fd >= 0) {
            TempFile::close(fd);
        }
        MessageUtil::message(TEMP_NAME_FAILED);
        _swapFailed = true;
        return false;
    }
    std::memcpy(_swapName, name.c_str(), name.size() + 1);
    if (fd < 0) {
        MessageUtil::message(TEMP_CREATE_FAILED, _swapName);
        _swapFailed = true;
        return false;
    }
    // A new file starts empty. Offsets handed out for an earlier file are invalid from here on.
    _swapFd = fd;
    _swapSize = 0;
    _swapBuffered = 0;
    return true;
}

// Bytes still in the append buffer are dropped, not written: whatever refers to them must go as
// well.
void Heapdump::deleteTempFile() {
    if (_swapFd >= 0) {
        TempFile::close(_swapFd);
        _swapFd = -1;
    }
    _swapSize = 0;
    _swapBuffered = 0;
}

// Reports the first failure only, so that a full disk does not give a message per item. The flag
// also keeps swapOut and readDataToSwap from making a new file; clearData and read reset it.
void Heapdump::swapFailure(const char* format) {
    if (!_swapFailed) {
        MessageUtil::message(format, _swapName != nullptr ? _swapName : "");
    }
    _swapFailed = true;
}

// _swapSize counts the buffered bytes too. With 1000 bytes in all and 300 of them buffered, the
// buffer belongs at offset 700 of the file.
bool Heapdump::flushSwap() {
    uint64_t position = _swapSize - _swapBuffered;
    uint32_t done = 0;
    while (done < _swapBuffered && _swapFd >= 0) {
        // One call may write less than it was asked to, so the rest is tried again from where it
        // stopped; a result of 0 or below ends the attempt.
        long long written = TempFile::writeAt(_swapFd, _swapBuffer + done, _swapBuffered - done, position + done);
        if (written <= 0) {
            break;
        }
        done += static_cast<uint32_t>(written);
    }
    bool whole = done == _swapBuffered;
    // The buffer is emptied even after a failure, so that later appends find room. The lost bytes
    // are signalled by the flag and by the result.
    _swapBuffered = 0;
    if (!whole) {
        swapFailure(TEMP_WRITE_FAILED);
    }
    return whole;
}

// Returns the offset at which the data begins, which is the key for swapIn. The offset is returned
// after a failure too, so the caller has to learn of that from _swapFailed.
uint64_t Heapdump::swapOut(const void* data, uint64_t length) {
    if (_swapFd < 0 && !_swapFailed) {
        createTempFile();
    }
    uint64_t offset = _swapSize;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // A full buffer is written only when more bytes follow, so data may stay in memory until a
        // later append or a swapIn that reaches it.
        if (_swapBuffered == SWAP_APPEND_BUFFER && !flushSwap()) {
            break;
        }
        uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(length, SWAP_APPEND_BUFFER - _swapBuffered));
        std::memcpy(_swapBuffer + _swapBuffered, bytes, step);
        _swapBuffered += step;
        _swapSize += step;
        bytes += step;
        length -= step;
    }
    return offset;
}

// The caller's buffer is filled in every case: what cannot be read is set to zero and reported
// through swapFailure.
void Heapdump::swapIn(void* buffer, uint64_t length, uint64_t offset) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    if (length == 0) {
        return;
    }
    // Comparing length with the space left avoids the sum offset + length, which could wrap. With
    // 100 bytes stored, offset 90 and length 20 fail because 20 > 10.
    if (offset > _swapSize || length > _swapSize - offset || _swapFd < 0) {
        std::memset(bytes, 0, length);
        swapFailure(TEMP_READ_FAILED);
        return;
    }
    // The end of the data may still be in the append buffer. With 1000 bytes stored and 300
    // buffered, a range that ends at 750 needs the flush, one that ends at 700 does not.
    if (offset + length > _swapSize - _swapBuffered) {
        flushSwap();
    }
    uint64_t done = 0;
    while (done < length) {
        long long got = TempFile::readAt(_swapFd, bytes + done, static_cast<size_t>(length - done), offset + done);
        if (got <= 0) {
            std::memset(bytes + done, 0, length - done);
            swapFailure(TEMP_READ_FAILED);
            return;
        }
        done += static_cast<uint64_t>(got);
    }
}

uint64_t Heapdump::readDataToSwap(DataReader* in, uint64_t length) {
    if (_swapFd < 0 && !_swapFailed) {
        createTempFile();
    }
    // Straight from the stream into the append buffer: a length from the input never
    // allocates, and a stream that ends early stops the copy.
    uint64_t offset = _swapSize;
    while (length > 0 && !in->getError()) {
        if (_swapBuffered == SWAP_APPEND_BUFFER && !flushSwap()) {
            // The bytes that remain in the stream are not consumed, so the next record could not
            // be found; the error flag stops the callers.
            in->setError();
            break;
        }
        uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(length, SWAP_APPEND_BUFFER - _swapBuffered));
        int got = in->readFully(_swapBuffer + _swapBuffered, static_cast<int>(step));
        // The counts advance by what was received, not by what was asked for, so a short read
        // leaves no unfilled gap in the file.
        _swapBuffered += static_cast<uint32_t>(got);
        _swapSize += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
    return offset;
}

// Copies through a fixed block, so the length costs no memory. Data that cannot be read goes out
// as zeros, which keeps the announced length and the stream's layout intact.
void Heapdump::writeDataFromSwap(DataWriter* out, uint64_t length, uint64_t offset) {
    unsigned char block[SWAP_BUFFER_SIZE];
    while (length > 0) {
        uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(length, sizeof block));
        swapIn(block, step, offset);
        out->writeBuffered(block, static_cast<int>(step));
        offset += step;
        length -= step;
    }
}

// One buffer is shared by the callers and grows but does not shrink: its contents last until the
// next use. Null means a lack of memory when the length is above 0; for length 0 an empty vector
// may give null as well.
unsigned char* Heapdump::getRecordBuffer(uint32_t length) {
    if (_recordBuffer.size() < length) {
        try {
            _recordBuffer.resize(length);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return _recordBuffer.data();
}

// ---- the dump ----------------------------------------------------------------------------

void Heapdump::newAllocationRoot() {
    // The root has neither parent nor method. The backtrace walk in mergeAllocationBacktrace
    // relies on the missing method to know where to stop.
    _allocationRoot = _nodePool.getInstance(false);
    _allocationRoot->initialize(nullptr, nullptr, nullptr, 0);
}

void Heapdump::clearData() {
    deleteTempFile();
    // Reset before createTempFile, which sets the flag again if the new file cannot be made.
    _swapFailed = false;
    createTempFile();
    releaseHotspots();
    _allocationRoot->freeAll(&_nodePool);
    newAllocationRoot();
    deleteDump();
    // Data set 0 is put back empty, so that requests made before the next dump still find a set.
    _dataSets.add(new HeapDumpDataSet(0));
}

void Heapdump::deleteDump() {
    // The index holds bare addresses. Left in place, it could take a new item at a reused address
    // for an old one.
    forgetIndex();
    // The statistics refer to the items about to go.
    _elementReferences.clear();
    for (PointerHashSet<HeapDumpItem>* set : _rootSets) {
        if (set != nullptr) {
            set->clear();
        }
    }
    // The other sets refer to the same items, so the items are deleted once, through set 0, and
    // before the loop below deletes the set itself.
    if (_dataSets.size() > 0) {
        _dataSets.get(0)->deleteContent();
    }
    for (int i = 0; i < _dataSets.size(); i++) {
        delete _dataSets.get(i);
    }
    _dataSets.clear();
    for (int i = 0; i < _gcRoots.size(); i++) {
        HeapDumpItem::deleteItem(_gcRoots.get(i));
    }
    _gcRoots.clear();
    // The iterator is shared with other methods and may stand anywhere, so it is rewound before
    // the walk. It is rewound again below, after the map has been emptied.
    _classDumpIt->reset();
    while (ClassDump* classDump = _classDumpIt->next()) {
        HeapDumpItem::deleteItem(classDump);
    }
    _classDumps.clear();
    _classDumpIt->reset();
    for (int i = 0; i < _unrecordedItems.size(); i++) {
        HeapDumpItem::deleteItem(_unrecordedItems.get(i));
    }
    _unrecordedItems.clear();
    for (int i = 0; i < _replacedClassDumps.size(); i++) {
        HeapDumpItem::deleteItem(_replacedClassDumps.get(i));
    }
    _replacedClassDumps.clear();
    deleteRetired();
}

// Keeps an item whose reading broke off. The reader may still hold addresses of slots inside it,
// so it is freed after the fix-up or together with the dump, not at once.
void Heapdump::retire(HeapDumpItem* item) {
    if (item != nullptr) {
        _retiredItems.add(item);
    }
}

void Heapdump::deleteRetired() {
    for (int i = 0; i < _retiredItems.size(); i++) {
        HeapDumpItem::deleteItem(_retiredItems.get(i));
    }
    _retiredItems.clear();
}

HeapDumpDataSet* Heapdump::getDataSet(int k) {
    return k >= 0 && k < _dataSets.size() ? _dataSets.get(k) : nullptr;
}

void Heapdump::fileClassDump(ClassDump* classDump) {
    // put hands back the record it displaced: if a class is dumped twice, the later dump is the
    // one found under the class.
    ClassDump* earlier = _classDumps.put(classDump->getDescribedClass(), classDump);
    if (earlier != nullptr) {
        // References into the earlier one may still wait for the fix-up.
        _replacedClassDumps.add(earlier);
    }
}

// ---- parsing the VM's records -----------------------------------------------------------

bool Heapdump::parseHeapDump(DataReader* in, const DumpSources& sources) {
    // The VM's records use their own identifier width. With updating enabled, a record may refer
    // to an object that comes later in the dump.
    in->setIDWidth(JVMPI_DUMP_ID_SIZE);
    in->enableIDUpdate(true);
    _outOfMemory = false;
    if (_swapFd < 0 && !_swapFailed) {
        createTempFile();
    }
    if (_dataSets.size() == 0) {
        _dataSets.add(new HeapDumpDataSet(0));
    }
    // An input error ends the loop, but the items read so far are kept. Lack of record memory and
    // a failed swap file are the two conditions that drop the whole dump.
    while (in->available() > 0 && !in->getError() && !_outOfMemory && !_swapFailed) {
        unsigned char recordType = in->readByte(0);
        if (in->getError()) {
            break;
        }
        switch (recordType) {
        case RECORD_CLASS_DUMP:
            parseClassDump(in, sources);
            break;
        case RECORD_INSTANCE_DUMP:
            parseInstanceDump(in, sources);
            break;
        case RECORD_OBJ_ARRAY_DUMP:
            parseObjArrayDump(in, sources);
            break;
        case RECORD_PRIM_ARRAY_DUMP:
            parsePrimArrayDump(in, sources);
            break;
        default:
            // The four object and class records are handled above; any other type is taken for a
            // GC root.
            parseGcRootDump(in, recordType, sources);
            break;
        }
    }
    if (_outOfMemory || _swapFailed) {
        refuseDump(in);
        return false;
    }
    // The order matters: pending slots are filled while the retired items that may contain some
    // still exist, and the retired items are freed after updating has been switched off. The index
    // goes last, as one built earlier would lack the new items.
    in->updateIDs();
    in->enableIDUpdate(false);
    deleteRetired();
    fillAllocationTree();
    forgetIndex();
    return true;
}

void Heapdump::refuseDump(DataReader* in) {
    if (_outOfMemory) {
        // The message has to come before deleteDump, because it counts the items of data set 0.
        MessageUtil::message("ERROR: The heap dump does not fit into the agent's record memory below 4 GB "
                             "(%d objects read, %zu bytes each). The dump is dropped; the VM goes on.",
                             _dataSets.size() > 0 ? _dataSets.get(0)->getIdToHeapDumpItems()->size() : 0,
                             HeapDumpItem::getObjectFootprint());
    }
    // The pending references point into the items about to go.
    in->enableIDUpdate(false);
    releaseHotspots();
    _allocationRoot->freeAll(&_nodePool);
    newAllocationRoot();
    deleteDump();
    _dataSets.add(new HeapDumpDataSet(0));
    // Memory is available again once the items are gone, so this flag is cleared. A swap failure,
    // by contrast, stays marked until clearData or read.
    _outOfMemory = false;
}

void Heapdump::parseClassDump(DataReader* in, const DumpSources& sources) {
    ClassDump* classDump = new ClassDump();
    // The items' operator new is noexcept and gives null when the record memory runs short, in
    // which case the constructor does not run. The test is therefore needed after each new of an
    // item.
    if (classDump == nullptr) {
        _outOfMemory = true;
        in->setError();
        return;
    }
    if (!classDump->parse(in, sources, this)) {
        // The rest of the dump cannot be read in step after a class the parse does not know.
        in->setError();
        retire(classDump);
        return;
    }
    fileClassDump(classDump);
}

void Heapdump::parseInstanceDump(DataReader* in, const DumpSources& sources) {
    InstanceDump* item = InstanceDump::parse(in, sources, this, &_outOfMemory);
    // Null is passed over here. A lack of memory reaches parseHeapDump through _outOfMemory, which
    // its loop tests before the next record.
    if (item != nullptr) {
        _dataSets.get(0)->addHeapDumpItem(item);
    }
}

void Heapdump::parseObjArrayDump(DataReader* in, const DumpSources& sources) {
    ObjArrayDump* item = new ObjArrayDump();
    if (item == nullptr) {
        _outOfMemory = true;
        in->setError();
        return;
    }
    if (!item->parse(in, sources.allocations, &_outOfMemory)) {
        // The item is in no set yet, so nothing else would free it.
        HeapDumpItem::deleteItem(item);
        return;
    }
    _dataSets.get(0)->addHeapDumpItem(item);
}

void Heapdump::parsePrimArrayDump(DataReader* in, const DumpSources& sources) {
    PrimArrayDump* item = new PrimArrayDump(0);
    if (item == nullptr) {
        _outOfMemory = true;
        in->setError();
        return;
    }
    if (!item->parse(in, sources.allocations, this)) {
        HeapDumpItem::deleteItem(item);
        return;
    }
    _dataSets.get(0)->addHeapDumpItem(item);
}

void Heapdump::parseGcRootDump(DataReader* in, unsigned char recordType, const DumpSources& sources) {
    // The root stores the translated type, which the selections and statistics compare; parse is
    // still given the VM's own record type.
    ReferenceDump* root = new ReferenceDump(TypeUtil::jvmpiToVelkorGcRootType(recordType));
    if (root == nullptr) {
        _outOfMemory = true;
        in->setError();
        return;
    }
    root->parse(in, recordType, sources);
    _gcRoots.add(root);
}

// Copies the item's call path into the dump's allocation tree, adding missing nodes and counting
// the item's size on the way. Returns the node for the innermost frame, or for an item without a
// usable path a summary node directly below the root.
CallStackTree* Heapdump::mergeAllocationBacktrace(HeapDumpItem* item) {
    int vmType = _session != nullptr ? _session->getVMType() : 0;
    unsigned int size = item->getSize(vmType);
    // The second field of a class dump is the described class, not a node, so it must not be read
    // as one.
    CallStackTree* node = item->getKind() == HeapDumpItem::KIND_CLASS_DUMP ? nullptr : item->getAllocationNode();
    MethodDesc* summaryMethod = nullptr;
    // The marker is no real node and has to be caught before getMethodDesc is called on it. It is
    // replaced by a special method, which keeps unrecorded objects apart from those with an empty
    // path.
    if (node == HeapDumpItem::unknownAllocation()) {
        summaryMethod = CallStackTree::unknownAllocationMethod();
        node = nullptr;
    } else if (node != nullptr && node->getMethodDesc() == nullptr) {
        node = nullptr;
    }
    if (node == nullptr) {
        CallStackTree* child = _allocationRoot->getChild(summaryMethod, 0);
        if (child == nullptr) {
            child = _allocationRoot->addChild(summaryMethod, 0, &_nodePool);
        }
        child->countAndAdd(size, false);
        return child;
    }
    _backtrace.clear();
    // Collects the path from the innermost frame outwards, while the tree is built from the root
    // down, so the next loop runs backwards. If A calls B and B calls C, the list is C, B, A and
    // the nodes are visited as A, B, C.
    for (CallStackTree* n = node; n != nullptr && n->getMethodDesc() != nullptr; n = n->getParent()) {
        _backtrace.add(n);
    }
    CallStackTree* current = _allocationRoot;
    for (int i = _backtrace.size() - 1; i >= 0; i--) {
        CallStackTree* frame = _backtrace.get(i);
        // Children are told apart by method and line: calls from two lines of one method give two
        // nodes.
        CallStackTree* child = current->getChild(frame->getMethodDesc(), frame->getLine());
        if (child == nullptr) {
            child = current->addChild(frame->getMethodDesc(), frame->getLine(), &_nodePool);
        }
        child->countAndAdd(size, false);
        current = child;
    }
    return current;
}

// Afterwards the objects of data set 0 point into the dump's own tree and no longer into the
// recorded one. The unrecorded items are not touched and may keep the marker, which is why
// dumpNodeOf tests for it.
void Heapdump::fillAllocationTree() {
    HeapDumpDataSet* all = getDataSet(0);
    if (all == nullptr) {
        return;
    }
    PHMIterator<HeapDumpItem>* items = all->getHeapDumpItemIt();
    items->reset();
    while (HeapDumpItem* item = items->next()) {
        item->setAllocationNode(mergeAllocationBacktrace(item));
    }
    items->reset();
}

// ---- snapshot section -------------------------------------------------------------------

void Heapdump::write(DataWriter* out) {
    // A single 0 stands for a section without a dump; read then returns before it makes a data
    // set.
    if (_dataSets.size() == 0) {
        out->writeByte(0);
        return;
    }
    int vmType = _session != nullptr ? _session->getVMType() : 0;
    out->writeByte(1);
    // The order of the parts is a contract with read: objects, unrecorded items, roots, class
    // dumps, allocation tree. Objects and class dumps are each led by a 1 and closed by a 0, while
    // the two lists between them start with a count.
    PHMIterator<HeapDumpItem>* items = _dataSets.get(0)->getHeapDumpItemIt();
    items->reset();
    while (HeapDumpItem* item = items->next()) {
        out->writeByte(1);
        item->write(out, this, vmType);
    }
    items->reset();
    out->writeByte(0);
    out->writeU4(_unrecordedItems.size());
    for (int i = 0; i < _unrecordedItems.size(); i++) {
        _unrecordedItems.get(i)->write(out, this, vmType);
    }
    out->writeU4(_gcRoots.size());
    for (int i = 0; i < _gcRoots.size(); i++) {
        _gcRoots.get(i)->write(out);
    }
    _classDumpIt->reset();
    while (ClassDump* classDump = _classDumpIt->next()) {
        out->writeByte(1);
        classDump->write(out, this, vmType);
    }
    _classDumpIt->reset();
    out->writeByte(0);
    _allocationRoot->write(out, ALLOCATION_TREE_MASK);
}

// Makes the object that the type code calls for and reads it. The item is not filed anywhere: the
// caller decides whether it goes into data set 0 or among the unrecorded items.
HeapDumpItem* Heapdump::readItem(DataReader* in, int version) {
    int code = in->readU2(0);
    if (in->getError()) {
        return nullptr;
    }
    HeapDumpItem* item;
    if (code == TypeUtil::ITEM_INSTANCE) {
        item = new InstanceDump();
    } else if (code == TypeUtil::MINVAL_ARRAY) {
        item = new ObjArrayDump();
    } else if (code > TypeUtil::MINVAL_ARRAY && code <= TypeUtil::MAXVAL_ARRAY) {
        item = new PrimArrayDump(code);
    } else {
        // Not an object: the section is damaged.
        in->setError();
        return nullptr;
    }
    if (item == nullptr) {
        _outOfMemory = true;
        in->setError();
        return nullptr;
    }
    if (!item->read(in, version, this)) {
        // read may have registered slots of the item for the fix-up before it failed, so the item
        // is set aside and not deleted.
        retire(item);
        return nullptr;
    }
    return item;
}

void Heapdump::read(DataReader* in, int version) {
    // The old dump goes completely before the new one is read. If the section is empty, no data
    // set is left and getDataSet(0) gives null, which the request handlers have to expect.
    deleteDump();
    releaseHotspots();
    _allocationRoot->freeAll(&_nodePool);
    newAllocationRoot();
    _swapFailed = false;
    createTempFile();
    _outOfMemory = false;
    if (in->readByte(0) == 0) {
        return;
    }
    HeapDumpDataSet* all = new HeapDumpDataSet(0);
    _dataSets.add(all);
    while (!in->getError() && in->readByte(0) != 0) {
        HeapDumpItem* item = readItem(in, version);
        if (item == nullptr) {
            break;
        }
        all->addHeapDumpItem(item);
    }
    // Sections up to version 5 have no such list. Reading one there would take the number of roots
    // for its length.
    if (version > 5) {
        uint32_t n = static_cast<uint32_t>(in->readU4(0));
        // The count sizes no allocation, so a damaged value costs nothing: the loop ends at the
        // first item that cannot be read.
        for (uint32_t i = 0; i < n && !in->getError(); i++) {
            HeapDumpItem* item = readItem(in, version);
            if (item == nullptr) {
                break;
            }
            _unrecordedItems.add(item);
        }
    }
    uint32_t m = static_cast<uint32_t>(in->readU4(0));
    for (uint32_t i = 0; i < m && !in->getError(); i++) {
        ReferenceDump* root = ReferenceDump::read(in, version, &_outOfMemory);
        if (root == nullptr) {
            break;
        }
        _gcRoots.add(root);
    }
    while (!in->getError() && in->readByte(0) != 0) {
        ClassDump* classDump = new ClassDump();
        if (classDump == nullptr) {
            _outOfMemory = true;
            in->setError();
            break;
        }
        // HeapDumpItem::read starts after the type code, so the code is consumed here; in this
        // part of the section it can belong to a class dump only.
        in->readU2(0);
        if (!classDump->read(in, version, this)) {
            retire(classDump);
            break;
        }
        fileClassDump(classDump);
    }
    if (!in->getError() && in->readByte(0) != 0) {
        _allocationRoot->read(in, ALLOCATION_TREE_MASK, &_nodePool, version);
    }
    // Data lost in the swap file would otherwise go unnoticed by the caller, who sees failures
    // through the reader. References are still pending at this point: unlike parseHeapDump, this
    // method does not run the fix-up itself.
    if (_swapFailed) {
        in->setError();
    }
    if (_outOfMemory) {
        MessageUtil::message("ERROR: The heap dump of the snapshot does not fit into the agent's record memory below 4 GB.");
    }
}

// ---- identifiers from the GUI ----------------------------------------------------------

int Heapdump::vmType() const {
    // Without a session the type is 0, which the size rules treat like any value other than 1.
    return _session != nullptr ? _session->getVMType() : 0;
}

void Heapdump::forgetIndex() {
    _indexed = false;
    _unrecordedIndex.clear();
    _knownClasses.clear();
}

// Gathers what the map of data set 0 cannot answer: the unrecorded items and class dumps by
// address, and the classes that occur in the dump. It is built on the first lookup that needs it
// and stays until forgetIndex.
void Heapdump::indexDump() {
    forgetIndex();
    HeapDumpDataSet* all = getDataSet(0);
    if (all != nullptr) {
        // A local iterator is used, because a caller may be in the middle of a walk with the set's
        // own one.
        PHMIterator<HeapDumpItem> items(all->getIdToHeapDumpItems());
        while (HeapDumpItem* item = items.next()) {
            if (item->getKind() == HeapDumpItem::KIND_INSTANCE && item->getClassData() != nullptr) {
                _knownClasses.add(item->getClassData());
            }
        }
    }
    for (int i = 0; i < _unrecordedItems.size(); i++) {
        HeapDumpItem* item = _unrecordedItems.get(i);
        _unrecordedIndex.put(item, item);
        if (item->getKind() == HeapDumpItem::KIND_INSTANCE && item->getClassData() != nullptr) {
            _knownClasses.add(item->getClassData());
        }
    }
    PHMIterator<ClassDump> classDumps(&_classDumps);
    while (ClassDump* classDump = classDumps.next()) {
        // A class dump is filed under its class; its own address is what the GUI names.
        _unrecordedIndex.put(classDump, classDump);
        if (classDump->getDescribedClass() != nullptr) {
            _knownClasses.add(classDump->getDescribedClass());
        }
    }
    _indexed = true;
}

// The identifier serves as a lookup key and is not followed. Data set 0 is asked first, since it
// is keyed by address already; the index is built only if that fails.
HeapDumpItem* Heapdump::findItem(void* id) {
    if (id == nullptr) {
        return nullptr;
    }
    if (HeapDumpDataSet* all = getDataSet(0)) {
        if (HeapDumpItem* item = all->getIdToHeapDumpItems()->get(id)) {
            return item;
        }
    }
    if (!_indexed) {
        indexDump();
    }
    return _unrecordedIndex.get(id);
}

ClassData* Heapdump::findClass(void* id) {
    if (id == nullptr) {
        return nullptr;
    }
    if (!_indexed) {
        indexDump();
    }
    // The cast gives a key to compare. The pointer is returned, and so may be followed, only if a
    // class of the dump has this address.
    ClassData* classData = static_cast<ClassData*>(id);
    return _knownClasses.contains(classData) ? classData : nullptr;
}

HeapDumpDataSet* Heapdump::readDataSet(DataReader* in) {
    // Read as unsigned, so that one comparison covers negative numbers too: -1 becomes 4294967295
    // and is refused.
    uint32_t number = static_cast<uint32_t>(in->readU4(0));
    if (in->getError()) {
        return nullptr;
    }
    if (number >= static_cast<uint32_t>(_dataSets.size())) {
        MessageUtil::message("ERROR: non existing dataset requested.");
        return nullptr;
    }
    return _dataSets.get(static_cast<int>(number));
}

// ---- selections -------------------------------------------------------------------------

namespace {

// The reference kinds used in requests and in statistics rows. In a selection, any other number is
// compared with the types of the GC roots.
const int INSTANCE_FIELD_REFERENCE = 61;
const int ARRAY_ELEMENT_REFERENCE = 62;
const int CONSTANT_POOL_REFERENCE = 59;
const int STATIC_FIELD_REFERENCE = 60;
// More entries than this in one selection request is corrupt input.
const uint32_t MAX_SELECTION_ENTRIES = 1u << 24;

// A null filter admits every item, so the same loops serve restricted and unrestricted selections.
bool admits(PointerHashMap<HeapDumpItem>* filter, HeapDumpItem* item) {
    return filter == nullptr || filter->get(item) != nullptr;
}

// The node of the dump allocation tree of an object; null for what has none (class
// dumps, roots, objects whose allocation is not in that tree).
CallStackTree* dumpNodeOf(HeapDumpItem* item) {
    // For these two kinds the second field holds a class or an item, so it has to be excluded
    // before it is read as a node.
    if (item->getKind() == HeapDumpItem::KIND_CLASS_DUMP || item->getKind() == HeapDumpItem::KIND_ROOT) {
        return nullptr;
    }
    CallStackTree* node = item->getAllocationNode();
    return node == HeapDumpItem::unknownAllocation() ? nullptr : node;
}

} // namespace

// Selects by one kind of reference. With items given, the references of those items are examined;
// with null, those of the whole dump. The filter restricts which referenced items count. For
// instance fields and array elements, referrers chooses the holder instead of the item held.
void Heapdump::doReferenceSelection(DataReader* in, PHMIterator<HeapDumpItem>* items,
                                    PointerHashMap<HeapDumpItem>* filter, HeapDumpDataSet* target) {
    // The parameters are read completely before the first check, so a refused request still leaves
    // the stream at the next one.
    int kind = in->readByte(0);
    void* classId = in->readID(nullptr);
    uint32_t index = static_cast<uint32_t>(in->readU4(0));
    bool referrers = in->readByte(0) != 0;
    if (in->getError()) {
        return;
    }
    if (referrers && kind != INSTANCE_FIELD_REFERENCE && kind != ARRAY_ELEMENT_REFERENCE) {
        MessageUtil::message("ERROR: unsupported reference type.");
        return;
    }
    // The class is only compared with the items' classes until it is known to be one.
    ClassData* classData = findClass(classId);
    ClassDump* classDump = classData != nullptr ? _classDumps.get(classData) : nullptr;
    switch (kind) {
    case CONSTANT_POOL_REFERENCE:
        if (classDump != nullptr) {
            HeapDumpItem** constants = classDump->getConstantReferenceItems();
            for (int i = 0; i < classDump->getNumConstantReferences(); i++) {
                if (constants[i] != nullptr && admits(filter, constants[i])) {
                    target->addHeapDumpItem(constants[i]);
                }
            }
        }
        return;
    case STATIC_FIELD_REFERENCE:
        if (classDump != nullptr) {
            HeapDumpItem* item = classDump->getStaticReferenceItem(index);
            if (item != nullptr && admits(filter, item)) {
                target->addHeapDumpItem(item);
            }
        }
        return;
    case INSTANCE_FIELD_REFERENCE:
    case ARRAY_ELEMENT_REFERENCE:
        // A field reference is described by its class. If the dump does not know the class,
        // nothing is selected.
        if (kind == INSTANCE_FIELD_REFERENCE && classData == nullptr) {
            return;
        }
        if (items != nullptr) {
            items->reset();
            while (HeapDumpItem* x = items->next()) {
                RefSelHelper::doSingleReferenceSelection(x, filter, target, referrers, kind, classData, index);
            }
            items->reset();
        } else {
            if (HeapDumpDataSet* all = getDataSet(0)) {
                PHMIterator<HeapDumpItem> it(all->getIdToHeapDumpItems());
                while (HeapDumpItem* x = it.next()) {
                    RefSelHelper::doSingleReferenceSelection(x, filter, target, referrers, kind, classData, index);
                }
            }
            // Unrecorded items are not in data set 0 but can hold references too, so a walk over
            // the whole dump has to include them.
            for (int i = 0; i < _unrecordedItems.size(); i++) {
                RefSelHelper::doSingleReferenceSelection(_unrecordedItems.get(i), filter, target, referrers, kind,
                                                         classData, index);
            }
        }
        return;
    default:
        for (int i = 0; i < _gcRoots.size(); i++) {
            ReferenceDump* root = _gcRoots.get(i);
            HeapDumpItem* item = root->getObjectItem();
            if (root->getType() == kind && item != nullptr && admits(filter, item)) {
                target->addHeapDumpItem(item);
            }
        }
        return;
    }
}

void Heapdump::doClassSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target) {
    uint32_t n = static_cast<uint32_t>(in->readU2(0));
    // Indexed by item type code and all false at first: this answers for arrays completely and for
    // instances in part.
    bool wanted[TypeUtil::MAXVAL_ARRAY + 1] = {};
    PointerHashMap<ClassData> classes(11, 0.75f);
    for (uint32_t i = 0; i < n && !in->getError(); i++) {
        int type = in->readU2(0);
        void* classId = in->readID(nullptr);
        if (in->getError()) {
            return;
        }
        // A code beyond the item types names no item and is passed over.
        if (type < 0 || type > TypeUtil::MAXVAL_ARRAY) {
            continue;
        }
        wanted[type] = true;
        if (ClassData* classData = findClass(classId)) {
            // The class is noted in the new set even if no item of it follows; the outgoing
            // statistics of a set walk these classes.
            target->addClassData(classData);
            classes.put(classData, classData);
        }
    }
    PHMIterator<HeapDumpItem> items(source->getIdToHeapDumpItems());
    while (HeapDumpItem* item = items.next()) {
        int type = item->getType();
        if (type < 0 || type > TypeUtil::MAXVAL_ARRAY || !wanted[type]) {
            continue;
        }
        // Instances share one type code, so their class must be listed as well. For arrays the
        // code alone decides.
        if (item->getKind() == HeapDumpItem::KIND_INSTANCE && classes.get(item->getClassData()) == nullptr) {
            continue;
        }
        target->addHeapDumpItem(item);
    }
}

void Heapdump::doMethodSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target) {
    bool skipFiltered = in->readByte(0) != 0;
    uint32_t n = static_cast<uint32_t>(in->readU2(0));
    // Method IDs are only compared with the tree's methods, never followed.
    PointerHashMap<MethodDesc> methods(11, 0.75f);
    for (uint32_t i = 0; i < n && !in->getError(); i++) {
        void* id = in->readID(nullptr);
        if (!in->getError()) {
            methods.put(id, static_cast<MethodDesc*>(id));
        }
    }
    // A list that broke off is not applied, as it would select the wrong items without a sign of
    // it.
    if (in->getError()) {
        return;
    }
    PHMIterator<HeapDumpItem> items(source->getIdToHeapDumpItems());
    while (HeapDumpItem* item = items.next()) {
        CallStackTree* node = dumpNodeOf(item);
        MethodDesc* method = node != nullptr ? node->getMethodDesc() : nullptr;
        if (skipFiltered) {
            // Climbs from filtered methods to the first caller that is not filtered: if A calls f
            // and f calls g, with f and g filtered, the object counts for A. isRealMethod must be
            // asked first, since a node may carry a special method that is not a record to read
            // from.
            while (CallStackTree::isRealMethod(method) && method->getIsFiltered()) {
                node = node->getParent();
                method = node != nullptr ? node->getMethodDesc() : nullptr;
            }
        }
        if (method != nullptr && methods.get(method) != nullptr) {
            target->addHeapDumpItem(item);
        }
    }
}

// The request describes nodes as paths from the root, each step being a method and a line. Items
// are selected if they were allocated at such a node or, on request, below one.
void Heapdump::doAllocSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target) {
    bool descendants = in->readByte(0) != 0;
    uint32_t n = static_cast<uint32_t>(in->readU2(0));
    PointerHashMap<CallStackTree> nodes(11, 0.75f);
    for (uint32_t p = 0; p < n && !in->getError(); p++) {
        uint32_t m = static_cast<uint32_t>(in->readU2(0));
        // A path without steps names no node. Starting from null keeps it from selecting the root
        // and, with descendants, the whole tree.
        CallStackTree* node = m > 0 ? _allocationRoot : nullptr;
        for (uint32_t k = 0; k < m && !in->getError(); k++) {
            MethodDesc* method = static_cast<MethodDesc*>(in->readID(nullptr));
            unsigned short line = static_cast<unsigned short>(in->readU2(0));
            // The method is only compared with those of the children.
            node = node != nullptr ? node->getChild(method, line) : nullptr;
        }
        if (node != nullptr && !in->getError()) {
            nodes.put(node, node);
        }
    }
    if (in->getError() || nodes.isEmpty()) {
        return;
    }
    PHMIterator<HeapDumpItem> items(source->getIdToHeapDumpItems());
    while (HeapDumpItem* item = items.next()) {
        CallStackTree* node = dumpNodeOf(item);
        if (node == nullptr) {
            continue;
        }
        if (nodes.get(node) != nullptr) {
            target->addHeapDumpItem(item);
            continue;
        }
        if (descendants) {
            // Climbing from the item avoids collecting whole subtrees: for a listed node A and an
            // item at A, B, C, the walk tests B and then A and stops there.
            for (CallStackTree* up = node->getParent(); up != nullptr; up = up->getParent()) {
                if (nodes.get(up) != nullptr) {
                    target->addHeapDumpItem(item);
                    break;
                }
            }
        }
    }
}

// In the including mode the listed items come from anywhere in the dump, whatever the source set
// holds. In the excluding mode the result is the source set without the listed items.
void Heapdump::doObjectSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target) {
    bool exclude = in->readByte(0) != 0;
    PointerHashMap<HeapDumpItem> listed(11, 0.75f);
    uint32_t entries = 0;
    // The list has no count: each entry is led by a 1, and another value ends it. The limit bounds
    // the work for damaged input.
    while (in->readByte(0) == 1 && !in->getError() && entries++ < MAX_SELECTION_ENTRIES) {
        HeapDumpItem* item = findItem(in->readID(nullptr));
        // An unknown identifier is skipped and the list goes on; after a stream error the loop
        // condition ends it.
        if (in->getError() || item == nullptr) {
            continue;
        }
        if (exclude) {
            listed.put(item, item);
        } else {
            target->addHeapDumpItem(item);
        }
    }
    if (!exclude || in->getError()) {
        return;
    }
    PHMIterator<HeapDumpItem> items(source->getIdToHeapDumpItems());
    while (HeapDumpItem* item = items.next()) {
        if (listed.get(item) == nullptr) {
            target->addHeapDumpItem(item);
        }
    }
}

void Heapdump::doCollectionSelection(DataReader* in, HeapDumpDataSet*, HeapDumpDataSet* target) {
    HeapDumpItem* item = findItem(in->readID(nullptr));
    bool keys = in->readByte(0) != 0;
    bool values = in->readByte(0) != 0;
    if (in->getError() || item == nullptr) {
        return;
    }
    // An object array needs no knowledge of a collection class: its elements are taken directly,
    // and the two flags do not matter.
    if (item->getKind() == HeapDumpItem::KIND_OBJ_ARRAY) {
        ColSelHelper::addArray(target, item);
        return;
    }
    if (item->getKind() != HeapDumpItem::KIND_INSTANCE || item->getClassData() == nullptr) {
        return;
    }
    InstanceDump* instance = static_cast<InstanceDump*>(item);
    const char* name = item->getClassData()->getClassName(false);
    if (name == nullptr) {
        return;
    }
    // Names are compared exactly, so a subclass of one of these collections selects nothing.
    auto is = [name](const char* className) { return std::strcmp(name, className) == 0; };
    if (is("java.util.ArrayList") || is("java.util.Vector")) {
        ColSelHelper::addArray(target, instance->getReferencedItem("elementData"));
    } else if (is("java.util.LinkedList")) {
        ColSelHelper::addLinkedList(target, instance);
    } else if (is("java.util.TreeMap")) {
        ColSelHelper::addTreeMap(target, instance, keys, values);
    } else if (is("java.util.HashSet") || is("java.util.LinkedHashSet")) {
        // A set keeps its elements as the keys of an inner map, so keys are taken and values are
        // not, whatever the request's flags say. TreeSet below works the same way through its own
        // field.
        ColSelHelper::addHashMap(target, instance->getReferencedItem("map"), true, false, "key");
    } else if (is("java.util.TreeSet")) {
        ColSelHelper::addTreeMap(target, instance->getReferencedItem("m"), true, false);
    } else if (is("java.util.HashMap") || is("java.util.Hashtable") || is("java.util.LinkedHashMap")) {
        ColSelHelper::addHashMap(target, instance, keys, values, "key");
    } else if (is("java.util.WeakHashMap")) {
        // A WeakHashMap entry is itself a weak reference and holds its key in the field referent,
        // so the key is looked up under that name.
        ColSelHelper::addHashMap(target, instance, keys, values, "referent");
    }
}

bool Heapdump::handleCmdHeapDumpCreateDataSet(DataWriter* out, DataReader* in) {
    // The source is checked: a selection must never walk a set that does not exist.
    HeapDumpDataSet* source = readDataSet(in);
    if (source == nullptr) {
        // The selection's parameters are still read, into a set that goes, so that the
        // next request is read in step.
        HeapDumpDataSet none(0);
        HeapDumpDataSet discarded(0);
        if (!in->getError()) {
            doSelection(in, &none, &discarded);
        }
        return false;
    }
    // The number is the position in _dataSets, and readDataSet uses it as an index. Sets must
    // therefore not be removed singly or reordered.
    HeapDumpDataSet* target = new HeapDumpDataSet(static_cast<unsigned int>(_dataSets.size()));
    // The set is added before the selection runs, so a selection that finds nothing still has a
    // number that later requests can use.
    _dataSets.add(target);
    doSelection(in, source, target);
    target->writeStats(out, vmType());
    return true;
}

void Heapdump::doSelection(DataReader* in, HeapDumpDataSet* source, HeapDumpDataSet* target) {
    int kind = in->readByte(0);
    if (in->getError()) {
        return;
    }
    switch (kind) {
    case 1:
        // Here the source is the filter and the whole dump is walked. In the next case the
        // source's own items are walked and nothing is filtered.
        doReferenceSelection(in, nullptr, source->getIdToHeapDumpItems(), target);
        break;
    case 2:
        doReferenceSelection(in, source->getHeapDumpItemIt(), nullptr, target);
        break;
    case 3: doClassSelection(in, source, target); break;
    case 4: doAllocSelection(in, source, target); break;
    case 5: doObjectSelection(in, source, target); break;
    case 6: doMethodSelection(in, source, target); break;
    case 7: doCollectionSelection(in, source, target); break;
    default: break;
    }
}

// ---- reference statistics ---------------------------------------------------------------

void Heapdump::clearCumulReferenceStats() {
    // Statistics gather in the class dumps and in the sets and counters of this object, so they
    // must be cleared before each request or the previous figures would be added in.
    _classDumpIt->reset();
    while (ClassDump* classDump = _classDumpIt->next()) {
        classDump->resetReferenceStats();
    }
    _classDumpIt->reset();
    _elementReferences.clear();
    for (int kind = ReferenceDump::FIRST_ROOT_KIND; kind <= ReferenceDump::LAST_ROOT_KIND; kind++) {
        _rootCounters[kind] = 0;
        if (_rootSets[kind] != nullptr) {
            _rootSets[kind]->clear();
        }
    }
}

void Heapdump::collectCumulObjectReferenceStats(HeapDumpItem* x, PointerHashMap<HeapDumpItem>* filter,
                                                bool referrers) {
    if (x->getKind() == HeapDumpItem::KIND_INSTANCE) {
        // The counters for instance fields belong to the class dump, so an instance whose class
        // has none does not appear in the statistics.
        ClassDump* classDump = x->getClassData() != nullptr ? _classDumps.get(x->getClassData()) : nullptr;
        if (classDump == nullptr) {
            return;
        }
        InstanceDump* instance = static_cast<InstanceDump*>(x);
        HeapDumpItem** kept = instance->getKeptReferences();
        for (int i = 0; i < instance->getNumKeptReferences(); i++) {
            if (kept[i] != nullptr && admits(filter, kept[i])) {
                classDump->addInstanceReference(i, referrers ? x : kept[i]);
            }
        }
    } else if (x->getKind() == HeapDumpItem::KIND_OBJ_ARRAY) {
        ObjArrayDump* array = static_cast<ObjArrayDump*>(x);
        HeapDumpItem** elements = array->getElementItems();
        for (int i = 0; i < array->getNumElements(); i++) {
            if (elements[i] != nullptr && admits(filter, elements[i])) {
                // This is a set, so an array that holds one object three times contributes one
                // entry, whether the array or the object is recorded.
                _elementReferences.add(referrers ? x : elements[i]);
            }
        }
    }
}

namespace {

// Each row is led by a 1, so that the closing 0 of the answer can be told from another row. The
// count is cut to 32 bits, while the size is sent with 64.
void writeStatsRow(DataWriter* out, int kind, uint64_t count, uint64_t size) {
    out->writeByte(1);
    out->writeByte(static_cast<unsigned char>(kind));
    out->writeID(nullptr);
    out->writeU4(0);
    out->writeU4(static_cast<int>(count > UINT32_MAX ? UINT32_MAX : count));
    out->writeJLong(static_cast<long long>(size));
}

uint64_t sizeOfSet(PointerHashSet<HeapDumpItem>* set, int vmType) {
    uint64_t size = 0;
    PHSIterator<HeapDumpItem>* it = set->getSinglePHSIterator();
    while (HeapDumpItem* item = it->next()) {
        size += item->getSize(vmType);
    }
    return size;
}

} // namespace

// A null source means the whole dump, including the unrecorded items; a null target means that
// references to any item count. Collecting comes first, since the rows below are written from the
// gathered sets.
void Heapdump::writeCumulObjectReferenceStats(DataWriter* out, HeapDumpDataSet* source, HeapDumpDataSet* target,
                                              bool referrers) {
    PointerHashMap<HeapDumpItem>* filter = target != nullptr ? target->getIdToHeapDumpItems() : nullptr;
    int type = vmType();
    if (source == nullptr) {
        for (int i = 0; i < _unrecordedItems.size(); i++) {
            collectCumulObjectReferenceStats(_unrecordedItems.get(i), filter, referrers);
        }
        if (HeapDumpDataSet* all = getDataSet(0)) {
            PHMIterator<HeapDumpItem> items(all->getIdToHeapDumpItems());
            while (HeapDumpItem* item = items.next()) {
                collectCumulObjectReferenceStats(item, filter, referrers);
            }
        }
    } else {
        PHMIterator<HeapDumpItem> items(source->getIdToHeapDumpItems());
        while (HeapDumpItem* item = items.next()) {
            collectCumulObjectReferenceStats(item, filter, referrers);
        }
    }
    if (!_elementReferences.isEmpty()) {
        writeStatsRow(out, ARRAY_ELEMENT_REFERENCE, static_cast<uint64_t>(_elementReferences.size()),
                      sizeOfSet(&_elementReferences, type));
    }
    if (source == nullptr) {
        _classDumpIt->reset();
        while (ClassDump* classDump = _classDumpIt->next()) {
            classDump->writeInstanceReferences(out, type);
            classDump->writeClassReferences(out, filter, &_classDumps, referrers, type);
        }
        _classDumpIt->reset();
    } else {
        // Rows are written for the classes noted in the source set, not for the classes of its
        // items.
        PHMIterator<ClassData> classes(source->getIdToClassData());
        while (ClassData* classData = classes.next()) {
            if (ClassDump* classDump = _classDumps.get(classData)) {
                classDump->writeInstanceReferences(out, type);
                classDump->writeClassReferences(out, filter, &_classDumps, referrers, type);
            }
        }
    }
}

void Heapdump::writeCumulGcRootReferenceStats(DataWriter* out, HeapDumpDataSet* target, bool referrers) {
    PointerHashMap<HeapDumpItem>* items = target->getIdToHeapDumpItems();
    for (int i = 0; i < _gcRoots.size(); i++) {
        ReferenceDump* root = _gcRoots.get(i);
        HeapDumpItem* item = root->getObjectItem();
        int kind = root->getType();
        // Besides leaving out roots whose object is not in the set, this keeps the kind inside the
        // range of the two arrays indexed below.
        if (item == nullptr || items->get(item) == nullptr || kind < ReferenceDump::FIRST_ROOT_KIND ||
            kind > ReferenceDump::LAST_ROOT_KIND) {
            continue;
        }
        // Two roots of one kind that hold the same object count as 2 here, but as 1 in the other
        // branch, where the objects are gathered in a set.
        if (referrers) {
            if (_rootCounters[kind] < UINT32_MAX) {
                _rootCounters[kind]++;
            }
        } else {
            if (_rootSets[kind] == nullptr) {
                // Made on first use and then kept: later requests clear the set, and the
                // destructor deletes it.
                _rootSets[kind] = new PointerHashSet<HeapDumpItem>(11, 0.75f);
            }
            _rootSets[kind]->add(item);
        }
    }
    int type = vmType();
    for (int kind = ReferenceDump::FIRST_ROOT_KIND; kind <= ReferenceDump::LAST_ROOT_KIND; kind++) {
        if (referrers) {
            if (_rootCounters[kind] > 0) {
                writeStatsRow(out, kind, _rootCounters[kind], 0);
            }
        } else if (_rootSets[kind] != nullptr && !_rootSets[kind]->isEmpty()) {
            writeStatsRow(out, kind, static_cast<uint64_t>(_rootSets[kind]->size()), sizeOfSet(_rootSets[kind], type));
        }
    }
}

void Heapdump::handleCmdHeapDumpDataCumulIncomingReferences(DataWriter* out, DataReader* in) {
    HeapDumpDataSet* set = readDataSet(in);
    // The flag is read before the set is checked, so a request with an unknown set number is still
    // consumed whole.
    bool referrers = in->readByte(0) != 0;
    if (set == nullptr || in->getError()) {
        return;
    }
    clearCumulReferenceStats();
    writeCumulObjectReferenceStats(out, nullptr, set, referrers);
    writeCumulGcRootReferenceStats(out, set, referrers);
    out->writeByte(0);
}

void Heapdump::handleCmdHeapDumpDataCumulOutgoingReferences(DataWriter* out, DataReader* in) {
    HeapDumpDataSet* set = readDataSet(in);
    if (set == nullptr) {
        return;
    }
    clearCumulReferenceStats();
    // The set is the source and there is no filter, so references that lead out of the set are
    // counted too.
    writeCumulObjectReferenceStats(out, set, nullptr, false);
    out->writeByte(0);
}

// ---- single items, transfers, deep sizes ------------------------------------------------

void Heapdump::handleCmdHeapDump(DataWriter* out, DataReader* in) {
    bool reachableOnly = in->readByte(0) != 0;
    bool recordedOnly = in->readByte(0) != 0;
    if (in->getError()) {
        return;
    }
    doDump(reachableOnly, recordedOnly);
    if (HeapDumpDataSet* all = getDataSet(0)) {
        all->writeStats(out, vmType());
    } else {
        HeapDumpDataSet::writeEmptyStats(out);
    }
}

// Writes one row per matching reference, not per item: an object that holds the target in two
// fields appears twice, each time with the number of the field.
void Heapdump::writeObjectReferenceStats(DataWriter* out, HeapDumpItem* x, HeapDumpItem* target) {
    int type = vmType();
    if (x->getKind() == HeapDumpItem::KIND_INSTANCE) {
        InstanceDump* instance = static_cast<InstanceDump*>(x);
        HeapDumpItem** kept = instance->getKeptReferences();
        for (int i = 0; i < instance->getNumKeptReferences(); i++) {
            if (kept[i] == target && x->getClassData() != nullptr) {
                out->writeByte(1);
                x->getClassData()->writeInstanceReference(out, i);
                x->write(out, this, type);
                // After an item record comes a 32-bit value, which carries the deep size in the
                // one-by-one transfer. It is not worked out here, so 0 is sent.
                out->writeU4(0);
            }
        }
    } else if (x->getKind() == HeapDumpItem::KIND_OBJ_ARRAY) {
        ObjArrayDump* array = static_cast<ObjArrayDump*>(x);
        HeapDumpItem** elements = array->getElementItems();
        for (int i = 0; i < array->getNumElements(); i++) {
            if (elements[i] == target) {
                out->writeByte(1);
                out->writeByte(ARRAY_ELEMENT_REFERENCE);
                out->writeID(nullptr);
                out->writeU4(i);
                x->write(out, this, type);
                out->writeU4(0);
            }
        }
    }
}

void Heapdump::handleCmdHeapDumpDataSingleReferences(DataWriter* out, DataReader* in) {
    HeapDumpItem* target = findItem(in->readID(nullptr));
    if (in->getError()) {
        return;
    }
    // An unknown item is referred to by nothing.
    if (target != nullptr) {
        // No reverse index is kept, so every possible holder is searched: objects, unrecorded
        // items, roots and class dumps.
        if (HeapDumpDataSet* all = getDataSet(0)) {
            PHMIterator<HeapDumpItem> items(all->getIdToHeapDumpItems());
            while (HeapDumpItem* x = items.next()) {
                writeObjectReferenceStats(out, x, target);
            }
        }
        for (int i = 0; i < _unrecordedItems.size(); i++) {
            writeObjectReferenceStats(out, _unrecordedItems.get(i), target);
        }
        for (int i = 0; i < _gcRoots.size(); i++) {
            ReferenceDump* root = _gcRoots.get(i);
            if (root->getObjectItem() == target) {
                out->writeByte(1);
                root->writeReference(out);
            }
        }
        _classDumpIt->reset();
        while (ClassDump* classDump = _classDumpIt->next()) {
            classDump->writeReferences(out, target);
        }
        _classDumpIt->reset();
    }
    out->writeByte(0);
}

void Heapdump::handleCmdHeapDumpDataSingleHeapItemData(DataWriter* out, DataReader* in) {
    void* id = in->readID(nullptr);
    if (in->getError()) {
        return;
    }
    // An ID that names no item of the dump is answered as the ID 0.
    HeapDumpItem* item = findItem(id);
    if (item == nullptr) {
        out->writeByte(0);
        return;
    }
    out->writeByte(1);
    item->write(out, this, vmType());
    out->writeU4(0);
}

void Heapdump::handleCmdHeapDumpDataClassData(DataWriter* out, DataReader* in) {
    void* id = in->readID(nullptr);
    if (in->getError()) {
        return;
    }
    // The map is keyed by the class: an unknown ID finds nothing and is never followed.
    ClassDump* classDump = id != nullptr ? _classDumps.get(id) : nullptr;
    if (classDump == nullptr) {
        out->writeByte(0);
        return;
    }
    out->writeByte(1);
    classDump->write(out, this, vmType());
}

void Heapdump::handleCmdHeapDumpDataHeapItemData(DataWriter* out, DataReader* in, bool first) {
    HeapDumpDataSet* set = readDataSet(in);
    int order = in->readU4(0);
    if (set == nullptr || in->getError()) {
        return;
    }
    int type = vmType();
    if (first) {
        // The position belongs to the set. The first request sets it and each later one sends the
        // next item, so the order in later requests is read but has no effect.
        set->resetCommIt(order, type);
    }
    HeapDumpItem* item = set->commItHasNext() ? set->commItNext() : nullptr;
    if (item == nullptr) {
        out->writeByte(0);
        return;
    }
    // Each item gets a fresh set, so an object shared by two items is part of both deep sizes.
    PointerHashSet<HeapDumpItem> visited(11, 0.75f);
    unsigned int deepSize = item->getReferencedSize(&visited, type);
    out->writeByte(1);
    item->write(out, this, type);
    out->writeU4(static_cast<int>(deepSize));
}

void Heapdump::handleCmdHeapDumpDeepSizeSet(DataWriter* out, DataReader* in) {
    HeapDumpDataSet* set = readDataSet(in);
    if (set == nullptr) {
        return;
    }
    // One set serves the whole walk, so each object counts once. If A and B both reach C, C is
    // added with whichever comes first and left out for the other.
    PointerHashSet<HeapDumpItem> visited(11, 0.75f);
    uint64_t total = 0;
    int type = vmType();
    PHMIterator<HeapDumpItem> items(set->getIdToHeapDumpItems());
    while (HeapDumpItem* item = items.next()) {
        // An item reached from an earlier one is already in the total.
        if (!visited.contains(item)) {
            // Each part is at most 2^32 - 1 (saturated): added unsigned, never as a negative number.
            total += item->getReferencedSize(&visited, type);
        }
    }
    out->writeU4(static_cast<int>(set->getNumber()));
    out->writeJLong(static_cast<long long>(total));
}

// ---- paths to GC roots -------------------------------------------------------------------

bool Heapdump::handleCmdHeapDumpPathToRoot(DataWriter* out, DataReader* in) {
    void* id = in->readID(nullptr);
    int maxPaths = in->readU4(0);
    if (in->getError()) {
        return false;
    }
    HeapDumpDataSet* all = getDataSet(0);
    if (all == nullptr) {
        MessageUtil::message("ERROR: non existing dataset requested.");
        return false;
    }
    // Vertices left from an earlier search would make items look visited, so they are cleared
    // before the new search starts.
    PHMIterator<HeapDumpItem> items(all->getIdToHeapDumpItems());
    while (HeapDumpItem* item = items.next()) {
        item->setPathVertex(nullptr);
    }
    for (int i = 0; i < _unrecordedItems.size(); i++) {
        _unrecordedItems.get(i)->setPathVertex(nullptr);
    }
    // An ID that names no item of the dump is answered as an item that nothing holds.
    HeapDumpItem* target = findItem(id);
    Tree<Reference>* tree = RootFinder::findRoots(target, maxPaths, &_gcRoots, &_classDumps);
    // Written before the data is deleted, because the tree refers to it. The vertex records are
    // released last, when nothing uses them any more.
    tree->write(out, this, vmType());
    tree->deleteData();
    delete tree;
    VertexRecord::releaseFreeList();
    return true;
}

// ---- class view, allocation tree and hot spots of a data set ----------------------------

void Heapdump::clearHeapClassStats(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classesIt) {
    HeapClassStatsUtil::resetHeapItemClasses(arrays, classesIt);
}

void Heapdump::createHeapClassStats(HeapItemClass** arrays, PHMIterator<HeapItemClass>* classesIt,
                                    PointerHashMap<HeapItemClass>* classes, PHMIterator<HeapDumpItem>* items) {
    // The class records are kept from one request to the next and start again from zero counts.
    clearHeapClassStats(arrays, classesIt);
    int type = vmType();
    items->reset();
    while (HeapDumpItem* item = items->next()) {
        int code = item->getType();
        if (code >= TypeUtil::MINVAL_ARRAY && code <= TypeUtil::MAXVAL_ARRAY) {
            arrays[code]->addInstance(item->getSize(type));
            continue;
        }
        ClassData* classData = item->getClassData();
        // An item without a class record also reports the instance type, so the class has to be
        // tested separately.
        if (item->getKind() != HeapDumpItem::KIND_INSTANCE || classData == nullptr) {
            continue;
        }
        HeapItemClass* record = classes->get(classData);
        if (record == nullptr) {
            record = new HeapItemClass(TypeUtil::ITEM_INSTANCE, classData);
            classes->put(classData, record);
        }
        record->addInstance(item->getSize(type));
    }
    items->reset();
}

void Heapdump::handleCmdHeapDumpDataClasses(DataWriter* out, DataReader* in) {
    HeapDumpDataSet* set = readDataSet(in);
    if (set == nullptr) {
        return;
    }
    PHMIterator<HeapDumpItem> items(set->getIdToHeapDumpItems());
    createHeapClassStats(_arrayItemClasses, _heapItemClassIt, &_heapItemClasses, &items);
    _heapItemClassIt->reset();
    HeapClassStatsUtil::writeHeapItemClasses(out, _arrayItemClasses, _heapItemClassIt, false, false);
    _heapItemClassIt->reset();
}

void Heapdump::countAllocations(HeapDumpDataSet* set) {
    // The tree keeps its shape for the whole dump, but its counts belong to the set that was asked
    // for last: the old ones are cleared before the items of this set are added.
    _allocationRoot->depthFirstTraversal(&_clearVisitor);
    int type = vmType();
    PHMIterator<HeapDumpItem> items(set->getIdToHeapDumpItems());
    while (HeapDumpItem* item = items.next()) {
        // Only nodes of the dump allocation tree are counted (the unrecorded objects'
        // marker is none).
        if (CallStackTree* node = dumpNodeOf(item)) {
            node->countAndAdd(item->getSize(type), true);
        }
    }
}

bool Heapdump::handleCmdHeapDumpDataAllocations(DataWriter* out, DataReader* in) {
    HeapDumpDataSet* set = readDataSet(in);
    if (set == nullptr) {
        return false;
    }
    countAllocations(set);
    _allocationRoot->writeUpdate(out, 0, nullptr, 0, 0);
    return true;
}

void Heapdump::handleCmdHeapDumpDataExpandAllocationNode(DataWriter* out, DataReader* in) {
    unsigned int levels = static_cast<unsigned int>(in->readU4(0));
    int steps = in->readU2(0);
    // The request names no data set. The values shown are those left by the last countAllocations,
    // so the allocation or hot spot request for the wanted set has to come first.
    TreePath::writeNodeAtPath(out, in, _allocationRoot, steps, 0, levels);
}

void Heapdump::releaseHotspots() {
    _hotspotIt->reset();
    while (Hotspot* hotspot = _hotspotIt->next()) {
        // The merged tree is released while the hot spot can still be asked for it. The map is
        // emptied afterwards, since its entries now point to instances returned to the pool.
        hotspot->freeMergedCallStackTee();
        _hotspotPool->freeInstance(hotspot);
    }
    _hotspots.clear();
    _hotspotIt->reset();
}

bool Heapdump::handleCmdHeapDumpDataAllocationHotspots(DataWriter* out, DataReader* in) {
    HeapDumpDataSet* set = readDataSet(in);
    bool skipFiltered = in->readByte(0) != 0;
    if (set == nullptr || in->getError()) {
        return false;
    }
    // The hot spots are derived from the counts in the tree, so these must be set for this data
    // set before the traversal. Old hot spots are released first, because the visitor fills the
    // same map.
    countAllocations(set);
    releaseHotspots();
    _hotspotVisitor.initialize(&_hotspots, &_nodePool, _hotspotPool, _allocationRoot, true, skipFiltered);
    _allocationRoot->depthFirstTraversal(&_hotspotVisitor);
    // The threshold is one 2000th of the tree's total, or 0.05 percent: 10,000,000 gives 5000. It
    // is passed to the writing of each hot spot.
    jlong threshold = static_cast<jlong>(static_cast<uint32_t>(
        static_cast<uint64_t>(_allocationRoot->getChildrenValue(false)) / 2000));
    out->writeByte(1);
    jlong total = 0;
    _hotspotIt->reset();
    while (Hotspot* hotspot = _hotspotIt->next()) {
        if (hotspot->getValue() > 0) {
            // The limit is tested before adding, since a signed overflow would be undefined; the
            // sum stays at INT64_MAX instead.
            total = total > INT64_MAX - hotspot->getValue() ? INT64_MAX : total + hotspot->getValue();
        }
        hotspot->write(out, threshold, nullptr);
    }
    _hotspotIt->reset();
    out->writeByte(0);
    out->writeID(nullptr);
    out->writeU2(0);
    out->writeJLong(0);
    out->writeU4(0);
    out->writeJLong(total);
    return true;
}
