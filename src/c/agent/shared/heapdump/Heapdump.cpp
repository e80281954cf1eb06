#include "heapdump/Heapdump.h"

#include "base/LowArena.h"
#include "base/MessageUtil.h"
#include "calltree/CallStackTree.h"
#include "heapdump/ClassDump.h"
#include "heapdump/HeapDumpDataSet.h"
#include "heapdump/InstanceDump.h"
#include "heapdump/ObjArrayDump.h"
#include "heapdump/PrimArrayDump.h"
#include "heapdump/ReferenceDump.h"
#include "records/RecordContext.h"
#include "records/TypeUtil.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
      _outOfMemory(false) {
    newAllocationRoot();
}

Heapdump::~Heapdump() {
    deleteTempFile();
    deleteDump();
    _allocationRoot->freeAll(&_nodePool);
    delete _classDumpIt;
    delete[] _swapBuffer;
    std::free(_swapName);
}

void Heapdump::doDump(bool, bool) {}

// ---- swap file -------------------------------------------------------------------------

bool Heapdump::createTempFile() {
    deleteTempFile();
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || directory[0] == 0) {
        directory = P_tmpdir;
    }
    std::free(_swapName);
    _swapName = nullptr;
    size_t length = std::strlen(directory) + sizeof "/vlkXXXXXX";
    char* name = static_cast<char*>(std::malloc(length));
    if (name == nullptr || std::snprintf(name, length, "%s/vlkXXXXXX", directory) != static_cast<int>(length - 1)) {
        std::free(name);
        MessageUtil::message(TEMP_NAME_FAILED);
        _swapFailed = true;
        return false;
    }
    _swapName = name;
    int fd = mkstemp(name);
    if (fd < 0) {
        MessageUtil::message(TEMP_CREATE_FAILED, _swapName);
        _swapFailed = true;
        return false;
    }
    fchmod(fd, S_IRUSR | S_IWUSR);
    // Removed at once: the file lives as long as it is open, and no end of the process,
    // however abrupt, leaves it behind.
    unlink(name);
    _swapFd = fd;
    _swapSize = 0;
    _swapBuffered = 0;
    return true;
}

void Heapdump::deleteTempFile() {
    if (_swapFd >= 0) {
        close(_swapFd);
        _swapFd = -1;
    }
    _swapSize = 0;
    _swapBuffered = 0;
}

void Heapdump::swapFailure(const char* format) {
    if (!_swapFailed) {
        MessageUtil::message(format, _swapName != nullptr ? _swapName : "");
    }
    _swapFailed = true;
}

bool Heapdump::flushSwap() {
    uint64_t position = _swapSize - _swapBuffered;
    uint32_t done = 0;
    while (done < _swapBuffered && _swapFd >= 0) {
        ssize_t written = pwrite(_swapFd, _swapBuffer + done, _swapBuffered - done, static_cast<off_t>(position + done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<uint32_t>(written);
    }
    bool whole = done == _swapBuffered;
    _swapBuffered = 0;
    if (!whole) {
        swapFailure(TEMP_WRITE_FAILED);
    }
    return whole;
}

uint64_t Heapdump::swapOut(const void* data, uint64_t length) {
    if (_swapFd < 0 && !_swapFailed) {
        createTempFile();
    }
    uint64_t offset = _swapSize;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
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

void Heapdump::swapIn(void* buffer, uint64_t length, uint64_t offset) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    if (length == 0) {
        return;
    }
    if (offset > _swapSize || length > _swapSize - offset || _swapFd < 0) {
        std::memset(bytes, 0, length);
        swapFailure(TEMP_READ_FAILED);
        return;
    }
    if (offset + length > _swapSize - _swapBuffered) {
        flushSwap();
    }
    uint64_t done = 0;
    while (done < length) {
        ssize_t got = pread(_swapFd, bytes + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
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
            in->setError();
            break;
        }
        uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(length, SWAP_APPEND_BUFFER - _swapBuffered));
        int got = in->readFully(_swapBuffer + _swapBuffered, static_cast<int>(step));
        _swapBuffered += static_cast<uint32_t>(got);
        _swapSize += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
    return offset;
}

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
    _allocationRoot = _nodePool.getInstance(false);
    _allocationRoot->initialize(nullptr, nullptr, nullptr, 0);
}

void Heapdump::clearData() {
    deleteTempFile();
    _swapFailed = false;
    createTempFile();
    _allocationRoot->freeAll(&_nodePool);
    newAllocationRoot();
    deleteDump();
    _dataSets.add(new HeapDumpDataSet(0));
}

void Heapdump::deleteDump() {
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
    ClassDump* earlier = _classDumps.put(classDump->getDescribedClass(), classDump);
    if (earlier != nullptr) {
        // References into the earlier one may still wait for the fix-up.
        _replacedClassDumps.add(earlier);
    }
}

// ---- parsing the VM's records -----------------------------------------------------------

bool Heapdump::parseHeapDump(DataReader* in, const DumpSources& sources) {
    in->setIDWidth(JVMPI_DUMP_ID_SIZE);
    in->enableIDUpdate(true);
    _outOfMemory = false;
    if (_swapFd < 0 && !_swapFailed) {
        createTempFile();
    }
    if (_dataSets.size() == 0) {
        _dataSets.add(new HeapDumpDataSet(0));
    }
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
            parseGcRootDump(in, recordType, sources);
            break;
        }
    }
    if (_outOfMemory || _swapFailed) {
        refuseDump(in);
        return false;
    }
    in->updateIDs();
    in->enableIDUpdate(false);
    deleteRetired();
    fillAllocationTree();
    return true;
}

void Heapdump::refuseDump(DataReader* in) {
    if (_outOfMemory) {
        MessageUtil::message("ERROR: The heap dump does not fit into the agent's record memory below 4 GB "
                             "(%d objects read, %zu bytes each). The dump is dropped; the VM goes on.",
                             _dataSets.size() > 0 ? _dataSets.get(0)->getIdToHeapDumpItems()->size() : 0,
                             HeapDumpItem::getObjectFootprint());
    }
    // The pending references point into the items about to go.
    in->enableIDUpdate(false);
    _allocationRoot->freeAll(&_nodePool);
    newAllocationRoot();
    deleteDump();
    _dataSets.add(new HeapDumpDataSet(0));
    _outOfMemory = false;
}

void Heapdump::parseClassDump(DataReader* in, const DumpSources& sources) {
    ClassDump* classDump = new ClassDump();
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
    ReferenceDump* root = new ReferenceDump(TypeUtil::jvmpiToVelkorGcRootType(recordType));
    if (root == nullptr) {
        _outOfMemory = true;
        in->setError();
        return;
    }
    root->parse(in, recordType, sources);
    _gcRoots.add(root);
}

CallStackTree* Heapdump::mergeAllocationBacktrace(HeapDumpItem* item) {
    int vmType = _session != nullptr ? _session->getVMType() : 0;
    unsigned int size = item->getSize(vmType);
    CallStackTree* node = item->getKind() == HeapDumpItem::KIND_CLASS_DUMP ? nullptr : item->getAllocationNode();
    MethodDesc* summaryMethod = nullptr;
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
    for (CallStackTree* n = node; n != nullptr && n->getMethodDesc() != nullptr; n = n->getParent()) {
        _backtrace.add(n);
    }
    CallStackTree* current = _allocationRoot;
    for (int i = _backtrace.size() - 1; i >= 0; i--) {
        CallStackTree* frame = _backtrace.get(i);
        CallStackTree* child = current->getChild(frame->getMethodDesc(), frame->getLine());
        if (child == nullptr) {
            child = current->addChild(frame->getMethodDesc(), frame->getLine(), &_nodePool);
        }
        child->countAndAdd(size, false);
        current = child;
    }
    return current;
}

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
    if (_dataSets.size() == 0) {
        out->writeByte(0);
        return;
    }
    int vmType = _session != nullptr ? _session->getVMType() : 0;
    out->writeByte(1);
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
        retire(item);
        return nullptr;
    }
    return item;
}

void Heapdump::read(DataReader* in, int version) {
    deleteDump();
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
    if (version > 5) {
        uint32_t n = static_cast<uint32_t>(in->readU4(0));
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
    if (_swapFailed) {
        in->setError();
    }
    if (_outOfMemory) {
        MessageUtil::message("ERROR: The heap dump of the snapshot does not fit into the agent's record memory below 4 GB.");
    }
}
