/*
 * Writes and reads a session snapshot: a magic number and a version, then the sections in enum
 * order, each closed by the magic number as a marker. On reading, each part takes its own section
 * and a scan then moves on to the marker, so bytes a part leaves unread do not shift the next
 * section. References between records are settled after the last marker. A session owns its parts
 * but may lack some of them, so the code tests each one for null before using it.
 */
#include "session/ProfilingSession.h"

#include "session/ClassProfilingSession.h"
#include "session/CommandLoop.h"
#include "session/CpuProfilingSession.h"
#include "heapdump/Heapdump.h"
#include "session/HeapProfilingSession.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "base/MessageUtil.h"
#include "session/SamplerSession.h"
#include "base/VelkorAssert.h"

namespace {

// Indexed by SnapshotSection, so the order must follow that enum.
const char* const SECTION_READ_ERRORS[ProfilingSession::SECTION_COUNT] = {
    "error reading class profiling session.",
    "error reading heap profiling session.",
    "error reading cpu profiling session.",
    "error reading sampler session.",
    "error reading heapdump.",
};

// The bytes from which readU4 builds SNAPSHOT_MAGIC, high byte first; change both together.
const unsigned char SECTION_MARKER[4] = {0xCA, 0xFE, 0xD0, 0x0D};

} // namespace

ProfilingSession::ProfilingSession()
    : _communicator(nullptr),
      _cpuProfilingSession(nullptr),
      _heapProfilingSession(nullptr),
      _classProfilingSession(nullptr),
      _samplerSession(nullptr),
      _heapdump(nullptr),
      _sessionState(STATE_FIRST_CONNECTION),
      _vmType(0) {}

ProfilingSession::~ProfilingSession() {
    delete _communicator;
    delete _cpuProfilingSession;
    delete _heapProfilingSession;
    delete _samplerSession;
    delete _heapdump;
    // Goes last because the CPU part's trees refer to methods the class part holds.
    delete _classProfilingSession;
}

void ProfilingSession::runCommunicator() {
    VELKOR_ASSERT(_communicator);
    _communicator->run();
    // Set only after run() has returned, so a state request during the first connection gets 1 and
    // one during a later connection gets 2.
    _sessionState = STATE_RECONNECTED;
}

void ProfilingSession::handleCmdGetState(DataWriter* out) {
    out->writeU4(_sessionState);
}

void ProfilingSession::enterMonitor(InternalMonitor) {}

void ProfilingSession::exitMonitor(InternalMonitor) {}

const ClassFilters* ProfilingSession::getClassFilters() const {
    // The class part is itself the filter set; null when the session has no class part.
    return _classProfilingSession;
}

void ProfilingSession::handleCmdSaveSnapshot(DataWriter* out) {
    out->setWritePacketSize(true);
    write(out);
    out->setWritePacketSize(false);
}

void ProfilingSession::write(DataWriter* out) {
    writeHeader(out);
    for (int section = 0; section < SECTION_COUNT; section++) {
        writeSection(out, static_cast<SnapshotSection>(section));
        // Written even after an empty section: read() looks for one marker per section, and a
        // missing one would make it take the following section's marker instead.
        out->writeU4(static_cast<int>(SNAPSHOT_MAGIC));
    }
}

void ProfilingSession::writeHeader(DataWriter* out) {
    out->writeU4(static_cast<int>(SNAPSHOT_MAGIC));
    out->writeU4(SNAPSHOT_VERSION);
}

void ProfilingSession::writeSection(DataWriter* out, SnapshotSection section) {
    switch (section) {
    case SECTION_CLASS:
        if (_classProfilingSession != nullptr) {
            _classProfilingSession->write(out);
        }
        break;
    case SECTION_ALLOCATION:
        // A loader always has the allocation part, so the section always holds what it reads.
        if (_heapProfilingSession != nullptr) {
            _heapProfilingSession->write(out);
        } else {
            HeapProfilingSession::writeEmpty(out);
        }
        break;
    case SECTION_CPU:
        if (_cpuProfilingSession != nullptr) {
            _cpuProfilingSession->write(out);
        }
        break;
    case SECTION_SAMPLER:
        if (_samplerSession != nullptr) {
            _samplerSession->write(out);
        }
        break;
    case SECTION_HEAPDUMP:
        // A loader always has a store, which reads the section of no dump as the byte 0.
        if (_heapdump != nullptr) {
            _heapdump->write(out);
        } else {
            out->writeByte(0);
        }
        break;
    default:
        break;
    }
}

int ProfilingSession::read(DataReader* in) {
    // Records refer to each other by the addresses they had when written; without the
    // fix-up those old addresses would be left in pointer fields.
    if (in->getOldToNewPointer() == nullptr) {
        // Skipped when the tables exist, since enabling again would discard the identifiers
        // already claimed.
        in->enableIDUpdate(true);
    }
    int version = readHeader(in);
    // Catches a wrong magic number and also a stream that ends right after a good one, because the
    // version then reads as the default 0.
    if (version <= 0) {
        return version;
    }
    for (int section = 0; section < SECTION_COUNT; section++) {
        readSection(in, static_cast<SnapshotSection>(section), version);
        if (!skipToSectionMarker(in)) {
            MessageUtil::message("%s", SECTION_READ_ERRORS[section]);
            // Returning here leaves out updateIDs(), so pointer fields may still hold identifiers
            // from the file. The caller must drop the parts, as readSnapshot() does.
            return 0;
        }
    }
    // Has to wait for the last section, since a record may refer to one that is claimed in a later
    // section. Bytes behind the last marker stay unread, and writeLoadData() passes them on as the
    // trailer.
    in->updateIDs();
    return version;
}

int ProfilingSession::readHeader(DataReader* in) {
    // An empty stream gives the default 0, which fails the comparison below like any other wrong
    // number.
    unsigned int magic = static_cast<unsigned int>(in->readU4(0));
    if (magic != SNAPSHOT_MAGIC) {
        MessageUtil::message("Wrong magic number: %X", magic);
        return 0;
    }
    return in->readU4(0);
}

void ProfilingSession::readSection(DataReader* in, SnapshotSection section, int version) {
    switch (section) {
    case SECTION_CLASS:
        if (_classProfilingSession != nullptr) {
            _classProfilingSession->read(in, version);
        }
        break;
    case SECTION_ALLOCATION:
        if (_heapProfilingSession != nullptr) {
            _heapProfilingSession->read(in, version);
        }
        break;
    case SECTION_CPU:
        if (_cpuProfilingSession != nullptr) {
            _cpuProfilingSession->read(in, version);
        }
        break;
    case SECTION_SAMPLER:
        if (_samplerSession != nullptr) {
            _samplerSession->read(in, version);
        }
        break;
    case SECTION_HEAPDUMP:
        if (_heapdump != nullptr) {
            _heapdump->read(in, version);
        }
        break;
    default:
        break; // no part of this session reads the section: its bytes are skipped
    }
}

// Slides a four-byte window over the data one byte at a time. With 00 CA FE D0 0D ahead, the first
// window 00 CA FE D0 does not match; one shift brings in 0D and the next test succeeds, with the
// reader just behind the marker. If the part read its section exactly, the first window already
// matches.
bool ProfilingSession::skipToSectionMarker(DataReader* in) {
    unsigned char window[4];
    for (int i = 0; i < 4; i++) {
        window[i] = in->readByte(0);
    }
    // The match is tested before the end of data, so a marker made of the very last bytes still
    // counts. Failed reads put 0 in the window, which equals no marker byte, so a cut-off marker
    // cannot match.
    while (!(window[0] == SECTION_MARKER[0] && window[1] == SECTION_MARKER[1] &&
             window[2] == SECTION_MARKER[2] && window[3] == SECTION_MARKER[3])) {
        // A failed reader has nothing more, whatever its medium says is left.
        if (in->getError() || !in->available()) {
            return false;
        }
        window[0] = window[1];
        window[1] = window[2];
        window[2] = window[3];
        window[3] = in->readByte(0);
    }
    return true;
}

void ProfilingSession::resetDifferentialDataTransfer() {
    if (_heapProfilingSession != nullptr) {
        _heapProfilingSession->resetDifferentialDataTransfer();
    }
    if (_classProfilingSession != nullptr) {
        _classProfilingSession->resetDifferentialDataTransfer();
    }
}
