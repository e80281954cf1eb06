#include "protocol/Communicator.h"

#include "protocol/CommandCodes.h"
#include "session/ClassProfilingSession.h"
#include "base/Counter.h"
#include "heapdump/Heapdump.h"
#include "session/CpuProfilingSession.h"
#include "session/HeapProfilingSession.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "session/ProfilingSession.h"
#include "session/SamplerSession.h"

namespace {

// The CPU part's views (both streams each); false for a code the CPU part does not answer.
bool dispatchToCpuPart(CpuProfilingSession* cpu, Communicator::Command code, DataWriter* writer, DataReader* reader) {
    typedef void (CpuProfilingSession::*Handler)(DataWriter*, DataReader*);
    Handler handler = nullptr;
    switch (code) {
    case COMMAND_EXPAND_INVOCATION_NODE: handler = &CpuProfilingSession::handleCmdExpandInvocationNode; break;
    case COMMAND_EXPAND_HOTSPOT_NODE: handler = &CpuProfilingSession::handleCmdExpandHotspotNode; break;
    case COMMAND_THREAD_DESCRIPTIONS: handler = &CpuProfilingSession::handleCmdThreadDescriptions; break;
    case COMMAND_HOTSPOT_PACKAGE_STATS: handler = &CpuProfilingSession::handleCmdHotspotPackageStats; break;
    case COMMAND_MONITOR_USAGE_HISTORY: handler = &CpuProfilingSession::handleCmdMonitorUsageHistory; break;
    case COMMAND_MONITOR_USAGE_CURRENT: handler = &CpuProfilingSession::handleCmdMonitorUsageCurrent; break;
    case COMMAND_MONITOR_USAGE_STATS: handler = &CpuProfilingSession::handleCmdMonitorUsageStats; break;
    case COMMAND_METHOD_STATS: handler = &CpuProfilingSession::handleCmdMethodStats; break;
    case COMMAND_INVOCATION_TREE_UPDATE: handler = &CpuProfilingSession::handleCmdInvocationTreeUpdate; break;
    case COMMAND_HOTSPOT_TREE_UPDATE: handler = &CpuProfilingSession::handleCmdHotspotTreeUpdate; break;
    case COMMAND_HOTSPOT_CLASS_STATS: handler = &CpuProfilingSession::handleCmdHotspotClassStats; break;
    case COMMAND_METHOD_GRAPH: handler = &CpuProfilingSession::handleCmdMethodGraph; break;
    default: return false;
    }
    (cpu->*handler)(writer, reader);
    return true;
}

// The allocation part's views; false for a code the allocation part does not answer.
bool dispatchToHeapPart(HeapProfilingSession* heap, Communicator::Command code, DataWriter* writer,
                        DataReader* reader) {
    typedef void (HeapProfilingSession::*Handler)(DataWriter*, DataReader*);
    Handler handler = nullptr;
    switch (code) {
    case COMMAND_HEAP_USAGE: handler = &HeapProfilingSession::handleCmdHeapUsage; break;
    case COMMAND_ALLOCATION_UPDATE: handler = &HeapProfilingSession::handleCmdAllocationUpdate; break;
    case COMMAND_EXPAND_ALLOCATION_NODE: handler = &HeapProfilingSession::handleCmdExpandAllocationNode; break;
    case COMMAND_ALLOCATION_PACKAGE_STATS: handler = &HeapProfilingSession::handleCmdAllocationPackageStats; break;
    case COMMAND_CLASS_PACKAGE_STATS: handler = &HeapProfilingSession::handleCmdClassPackageStats; break;
    case COMMAND_ALLOCATION_HOTSPOT_TREE_UPDATE:
        handler = &HeapProfilingSession::handleCmdAllocationHotspotTreeUpdate;
        break;
    case COMMAND_EXPAND_ALLOCATION_HOTSPOT_NODE:
        handler = &HeapProfilingSession::handleCmdExpandAllocationHotspotNode;
        break;
    default: return false;
    }
    (heap->*handler)(writer, reader);
    return true;
}

// The heap-dump views of the session's store; false for a code the store does not
// answer. Without a store they get the reply header alone, as every absent part's do.
bool dispatchToHeapdump(ProfilingSession* session, Communicator::Command code, DataWriter* writer,
                        DataReader* reader) {
    Heapdump* heapdump = session->getHeapdump();
    ClassProfilingSession* classes = session->getClassProfilingSession();
    switch (code) {
    case COMMAND_HEAP_DUMP:
        if (heapdump != nullptr) {
            heapdump->handleCmdHeapDump(writer, reader);
            if (!reader->getError()) {
                ClassProfilingSession::writeUnsentDescriptions(classes, writer, false);
            }
        }
        return true;
    case COMMAND_HEAP_DUMP_CREATE_DATA_SET:
        if (heapdump != nullptr && heapdump->handleCmdHeapDumpCreateDataSet(writer, reader)) {
            ClassProfilingSession::writeUnsentDescriptions(classes, writer, false);
        }
        return true;
    case COMMAND_HEAP_DUMP_DATA_ALLOCATIONS:
    case COMMAND_HEAP_DUMP_DATA_ALLOCATION_HOTSPOTS:
    case COMMAND_HEAP_DUMP_PATH_TO_ROOT:
        if (heapdump != nullptr && (code == COMMAND_HEAP_DUMP_DATA_ALLOCATIONS
                                        ? heapdump->handleCmdHeapDumpDataAllocations(writer, reader)
                                    : code == COMMAND_HEAP_DUMP_DATA_ALLOCATION_HOTSPOTS
                                        ? heapdump->handleCmdHeapDumpDataAllocationHotspots(writer, reader)
                                        : heapdump->handleCmdHeapDumpPathToRoot(writer, reader))) {
            ClassProfilingSession::writeUnsentDescriptions(classes, writer, true);
            ClassProfilingSession::writeUnsentDescriptions(classes, writer, false);
        }
        return true;
    default: break;
    }
    typedef void (Heapdump::*Handler)(DataWriter*, DataReader*);
    Handler handler = nullptr;
    switch (code) {
    case COMMAND_HEAP_DUMP_DATA_SINGLE_REFERENCES: handler = &Heapdump::handleCmdHeapDumpDataSingleReferences; break;
    case COMMAND_HEAP_DUMP_DATA_SINGLE_HEAP_ITEM_DATA:
        handler = &Heapdump::handleCmdHeapDumpDataSingleHeapItemData;
        break;
    case COMMAND_HEAP_DUMP_DATA_CLASS_DATA: handler = &Heapdump::handleCmdHeapDumpDataClassData; break;
    case COMMAND_HEAP_DUMP_DATA_CLASSES: handler = &Heapdump::handleCmdHeapDumpDataClasses; break;
    case COMMAND_HEAP_DUMP_DATA_EXPAND_ALLOCATION_NODE:
        handler = &Heapdump::handleCmdHeapDumpDataExpandAllocationNode;
        break;
    case COMMAND_HEAP_DUMP_DATA_CUMUL_INCOMING_REFERENCES:
        handler = &Heapdump::handleCmdHeapDumpDataCumulIncomingReferences;
        break;
    case COMMAND_HEAP_DUMP_DATA_CUMUL_OUTGOING_REFERENCES:
        handler = &Heapdump::handleCmdHeapDumpDataCumulOutgoingReferences;
        break;
    case COMMAND_HEAP_DUMP_DEEP_SIZE_SET: handler = &Heapdump::handleCmdHeapDumpDeepSizeSet; break;
    case COMMAND_HEAP_DUMP_DATA_FIRST_HEAP_ITEM_DATA:
    case COMMAND_HEAP_DUMP_DATA_NEXT_HEAP_ITEM_DATA:
        if (heapdump != nullptr) {
            heapdump->handleCmdHeapDumpDataHeapItemData(writer, reader,
                                                        code == COMMAND_HEAP_DUMP_DATA_FIRST_HEAP_ITEM_DATA);
        }
        return true;
    default: return false;
    }
    if (heapdump != nullptr) {
        (heapdump->*handler)(writer, reader);
    }
    return true;
}

}  // namespace

Communicator::Communicator(ProfilingSession* session)
    : _finished(false),
      _exit(false),
      _interrupt(false),
      _error(false),
      _status(STATUS_WAITING),
      _writer(nullptr),
      _reader(nullptr),
      _session(session) {}

Communicator::~Communicator() {
    delete _writer;
    delete _reader;
}

void Communicator::run() {
    if (!establishConnection()) {
        cleanupConnection();
        return;
    }
    while (!hasError() && !isFinished()) {
        Command code = _reader->readU4(0);
        int32_t requestId = _reader->readU4(0);
        if (_reader->getError()) {
            // A request cut short is never acted on, even when its code arrived whole:
            // it is answered as code 0 and the loop ends below.
            code = 0;
            requestId = 0;
        }
        if (code == COMMAND_LIBRARY_VERSION) {
            sendLibraryVersion();
        } else {
            writeReplyHeader(code, requestId);
            processComand(code);
        }
        _writer->flush();
        if (hasError() || _writer->getError() || _reader->getError()) {
            setError(true);
        }
    }
    setStatus(STATUS_CLOSED);
    cleanupConnection();
}

void Communicator::processComand(Command code) {
    switch (code) {
    case COMMAND_ID_FORMAT:
        writeIDFormat();
        break;
    case COMMAND_DISCONNECT:
        finish();
        break;
    case COMMAND_EXIT:
        _exit.store(true, std::memory_order_release);
        finish();
        break;
    case COMMAND_INTERRUPT:
        finish();
        _interrupt.store(true, std::memory_order_release);
        break;
    default:
        dispatchToSessionPart(code);
        break;
    }
}

void Communicator::sendLibraryVersion() {
    _writer->writeU4(static_cast<int>(MAGIC_NUMBER));
    _writer->writeString(PROTOCOL_VERSION);
    _writer->flush();
}

void Communicator::finish() {
    _finished.store(true, std::memory_order_release);
}

bool Communicator::shouldReconnect() const {
    return !isExit() && !isInterrupt() && !hasError();
}

// The time stamp is taken after the whole request header has been read, between the
// reply's code and its request id.
void Communicator::writeReplyHeader(Command code, int32_t requestId) {
    _writer->writeU4(code);
    _writer->writeJLong(Counter::getUsec());
    _writer->writeU4(requestId);
}

// The identifier width, then the identifier 1, from whose bytes the GUI learns our byte order.
void Communicator::writeIDFormat() {
    _writer->writeU4(4);
    _writer->writeID(reinterpret_cast<const void*>(static_cast<uintptr_t>(1)));
}

// The views, the heap dump, the telemetry and the snapshot are answered by the parts of
// the session: each code of the command table maps here to its part's handleCmd... call
// with _writer and/or _reader (the part taken from the session's getCpuProfilingSession,
// getHeapProfilingSession, getClassProfilingSession, getSamplerSession or getHeapdump,
// skipped when the session has no such part). Codes without a handler, and every code
// while no session is attached, are answered with the reply header alone and their
// parameters are left unread.
void Communicator::dispatchToSessionPart(Command code) {
    if (_session == nullptr) {
        return;
    }
    switch (code) {
    case COMMAND_TELEMETRY_DATA:
        if (SamplerSession* sampler = _session->getSamplerSession()) {
            sampler->handleCmdTelemetryData(_writer);
        }
        break;
    case COMMAND_SAVE_SNAPSHOT:
        _session->handleCmdSaveSnapshot(_writer);
        break;
    case COMMAND_SET_VIEW_FILTER:
        if (ClassProfilingSession* classes = _session->getClassProfilingSession()) {
            classes->handleCmdSetViewFilter(_reader);
        }
        break;
    case COMMAND_GET_STATE:
        _session->handleCmdGetState(_writer);
        break;
    default:
        if (dispatchToHeapdump(_session, code, _writer, _reader)) {
            break;
        }
        if (HeapProfilingSession* heap = _session->getHeapProfilingSession()) {
            if (dispatchToHeapPart(heap, code, _writer, _reader)) {
                break;
            }
        }
        if (CpuProfilingSession* cpu = _session->getCpuProfilingSession()) {
            dispatchToCpuPart(cpu, code, _writer, _reader);
        }
        break;
    }
}
