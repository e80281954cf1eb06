/*
 * Bundles a thread's description, call tree and monitor totals, and writes or reads them as one
 * record. Clearing only sets an atomic flag: while it is set, the tree accessor returns a shared
 * empty tree and the real one stays untouched. The reading order must mirror the writing order.
 */
#include "threads/ThreadManager.h"

#include "calltree/CallStackTree.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "records/RecordSupport.h"
#include "threads/ThreadDesc.h"

CallStackTree* const ThreadManager::s_emptyCallStackTree = new CallStackTree();
char ThreadManager::s_monitorUsageStatsNameBuffer[ThreadManager::NAME_BUFFER_SIZE];

ThreadManager::ThreadManager()
    : _threadDesc(nullptr), _root(nullptr), _cleared(0), _ignored(0), _lastCpuTime(-1) {
    // The pool is declared after _root, so it is not yet constructed when _root is initialized;
    // the root can be taken from it only here.
    _root = _nodePool.getInstance(false);
    _root->initialize(nullptr, nullptr, nullptr, 0);
}

ThreadManager::~ThreadManager() {
    // Members are destroyed after this body, so the tree goes while its pool still exists.
    delete _root;
    delete _threadDesc;
}

void ThreadManager::setThreadDesc(ThreadDesc* threadDesc) {
    // Passing the description already held must not delete it.
    if (threadDesc != _threadDesc) {
        delete _threadDesc;
        _threadDesc = threadDesc;
    }
}

CallStackTree* ThreadManager::getCallStackTree() const {
    return getCleared() ? s_emptyCallStackTree : _root;
}

void ThreadManager::write(DataWriter* writer) {
    writer->writeID(this);
    if (_threadDesc != nullptr) {
        _threadDesc->write(writer);
    } else {
        // The temporary keeps the record layout the same, so reading needs no special case for a
        // missing description.
        ThreadDesc empty(this, nullptr, nullptr, nullptr, 0);
        empty.write(writer);
    }
    _root->write(writer, CallStackTree::MASK_FULL);
    writer->writeByte(getCleared() ? 1 : 0);
    writer->writeByte(_ignored ? 1 : 0);
    writer->writeJLong(getLastCpuTime());
    _monitorTimeValues.write(writer);
}

void ThreadManager::read(DataReader* reader, int version) {
    // Older records are read without this leading ID; the ID inside the description still maps to
    // this manager.
    if (version > 3) {
        reader->readOldID(this, DataReader::ID_THREAD);
    }
    ThreadDesc* threadDesc = new ThreadDesc(this, nullptr, nullptr, nullptr, 0);
    setThreadDesc(threadDesc);
    threadDesc->read(reader, version);
    if (reader->readByte(0) != 0) {
        _root->read(reader, CallStackTree::MASK_FULL, &_nodePool, version);
    }
    // Pairs with the acquire load in getCleared().
    _cleared.store(reader->readByte(0) != 0 ? 1 : 0, std::memory_order_release);
    _ignored = reader->readByte(0) != 0 ? 1 : 0;
    setLastCpuTime(reader->readJLong(0));
    _monitorTimeValues.read(reader, version);
}

void ThreadManager::writeMonitorUsageStats(DataWriter* writer) {
    writer->writeByte(1);
    if (_threadDesc == nullptr) {
        // All managers share this static buffer, so its text lasts only until the next call.
        RecordSupport::formatName(s_monitorUsageStatsNameBuffer, NAME_BUFFER_SIZE, "main [main]");
    } else {
        const char* threadName = _threadDesc->getThreadName();
        const char* groupName = _threadDesc->getGroupName();
        RecordSupport::formatName(s_monitorUsageStatsNameBuffer, NAME_BUFFER_SIZE, "%s [%s]",
                                  threadName != nullptr ? threadName : "", groupName != nullptr ? groupName : "");
    }
    writer->writeString(s_monitorUsageStatsNameBuffer);
    _monitorTimeValues.write(writer);
}
