#include "live/LiveCommunicator.h"

#include "base/MessageUtil.h"
#include "live/LiveCpuProfilingSession.h"
#include "live/LiveHeapProfilingSession.h"
#include "live/LiveProfilingSession.h"
#include "protocol/CommandCodes.h"
#include "streams/DataReader.h"

#include <csignal>

LiveCommunicator::LiveCommunicator(LiveProfilingSession* session, int port)
    : SocketCommunicator(session, port, g_jvmpiInterface.load(std::memory_order_acquire) != nullptr) {
    MessageUtil::message("Listening on port: %d.", port);
}

void LiveCommunicator::processComand(Command code) {
    switch (code) {
    case COMMAND_SET_PARAMETERS:
        setParameters();
        break;
    case COMMAND_RUN_GC:
        runGC();
        break;
    case COMMAND_SET_RECORD_CPU:
        setRecordCpu();
        break;
    case COMMAND_SET_FREEZE:
        liveSession()->handleCmdSetFreeze(_reader);
        break;
    case COMMAND_GET_PARAMETERS:
        liveSession()->handleCmdGetParameters(_writer);
        break;
    case COMMAND_SET_RECORD_ALLOC:
        setRecordAlloc();
        break;
    default:
        Communicator::processComand(code);
        break;
    }
}

void LiveCommunicator::cleanupConnection() {
    setStatus(STATUS_CLOSED);
    liveSession()->wakeup();
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (isExit()) {
        deleteHeapdumpTempFile();
        MessageUtil::message("Killing process");
        if (jvmpi != nullptr) {
            jvmpi->ProfilerExit(0);
        }
    }
    if (isInterrupt()) {
        deleteHeapdumpTempFile();
        raise(SIGINT);
    }
    SocketCommunicator::cleanupConnection();
}

LiveProfilingSession* LiveCommunicator::liveSession() const {
    return static_cast<LiveProfilingSession*>(_session);
}

// The settings count as received on this connection, and release the VM's start-up,
// only once they have been applied; a request cut short applies nothing.
void LiveCommunicator::setParameters() {
    if (liveSession()->handleCmdSetParameters(_writer, _reader)) {
        setStatus(STATUS_CONNECTED);
    }
}

// On this thread: the reply goes out when the collection has finished.
void LiveCommunicator::runGC() {
    JVMPI_Interface* jvmpi = g_jvmpiInterface.load(std::memory_order_acquire);
    if (jvmpi != nullptr) {
        jvmpi->RunGC();
    }
}

// A session without its CPU part (the start-up makes one) still reads the switch's byte,
// as for the allocation part below.
void LiveCommunicator::setRecordCpu() {
    LiveCpuProfilingSession* cpu = liveSession()->getLiveCpuProfilingSession();
    if (cpu != nullptr) {
        cpu->handleCmdSetRecordCpu(_reader);
    } else {
        _reader->readByte(0);
    }
}

// A session without its allocation part (the start-up makes one) still reads the
// switch's byte: left in the stream it would be taken for the start of the next request.
void LiveCommunicator::setRecordAlloc() {
    LiveHeapProfilingSession* heap = liveSession()->getLiveHeapProfilingSession();
    if (heap != nullptr) {
        heap->handleCmdSetRecordAlloc(_reader);
    } else {
        _reader->readByte(0);
    }
}

// The heap dump's store deletes its temporary file here once the session has a heap
// dump (getHeapdump() is null until then).
void LiveCommunicator::deleteHeapdumpTempFile() {}
