#include "session/SamplerSession.h"

#include "containers/ArrayList.h"
#include "records/MonitorLock.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "session/ProfilingSession.h"

#include <vector>

SamplerSession::SamplerSession(ProfilingSession* session) : ProfilingSessionPart(session) {
    for (int column = 0; column < COLUMN_COUNT; column++) {
        _columns[column] = new ArrayList<int>();
    }
}

SamplerSession::~SamplerSession() {
    for (int column = 0; column < COLUMN_COUNT; column++) {
        delete _columns[column];
    }
}

void SamplerSession::addRow(const int (&values)[COLUMN_COUNT]) {
    for (int column = 0; column < COLUMN_COUNT; column++) {
        _columns[column]->add(values[column]);
    }
}

int SamplerSession::getRowCount() const {
    return _columns[COLUMN_TIME]->size();
}

int SamplerSession::getValue(int row, Column column) const {
    return _columns[column]->get(row);
}

void SamplerSession::handleCmdTelemetryData(DataWriter* out) {
    MonitorLock lock(_session, MONITOR_THREAD);
    // Rows beyond what one count can hold stay for the next request, so none is lost
    // when the GUI has not asked for a long time.
    int count = getRowCount();
    if (count > MAX_ROWS_PER_TRANSFER) {
        count = MAX_ROWS_PER_TRANSFER;
    }
    writeRows(out, 0, count);
    removeOldestRows(count);
}

void SamplerSession::write(DataWriter* out) {
    MonitorLock lock(_session, MONITOR_THREAD);
    // A snapshot shows how the session ended: when the table holds more rows than the
    // section can count, the newest ones are kept.
    int rows = getRowCount();
    int count = rows > MAX_ROWS_PER_TRANSFER ? MAX_ROWS_PER_TRANSFER : rows;
    writeRows(out, rows - count, count);
}

void SamplerSession::writeRows(DataWriter* out, int first, int count) {
    out->writeU2(static_cast<short>(count));
    for (int row = first; row < first + count; row++) {
        out->writeJLong(static_cast<long long>(_columns[COLUMN_TIME]->get(row)) * TIME_UNIT_USEC);
        for (int column = COLUMN_TIME + 1; column < COLUMN_COUNT; column++) {
            out->writeU4(_columns[column]->get(row));
        }
    }
}

void SamplerSession::removeOldestRows(int count) {
    int rows = getRowCount();
    for (int column = 0; column < COLUMN_COUNT; column++) {
        ArrayList<int>* values = _columns[column];
        if (count >= rows) {
            values->clear();
            continue;
        }
        std::vector<int> kept(values->getArray() + count, values->getArray() + rows);
        values->clear();
        for (int value : kept) {
            values->add(value);
        }
    }
}

void SamplerSession::read(DataReader* in, int version) {
    int count = in->readU2(0);
    for (int row = 0; row < count; row++) {
        int values[COLUMN_COUNT];
        values[COLUMN_TIME] = static_cast<int>(in->readJLong(0) / TIME_UNIT_USEC);
        for (int column = COLUMN_TIME + 1; column < COLUMN_COUNT; column++) {
            values[column] = in->readU4(0);
        }
        if (in->getError()) {
            break; // a row cut short by the end of the data is not kept
        }
        addRow(values);
    }
}
