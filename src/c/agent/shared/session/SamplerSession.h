#ifndef VELKOR_SAMPLERSESSION_H
#define VELKOR_SAMPLERSESSION_H

#include "session/ProfilingSessionPart.h"

template <typename T> class ArrayList;
class DataReader;
class DataWriter;

// The telemetry table: one row per telemetry sample, eleven int columns of equal length.
// Command 22 sends the rows added since the previous command 22 and empties the table;
// a snapshot carries every row present. Guarded by the thread monitor.
class SamplerSession : public ProfilingSessionPart {
public:
    enum Column {
        COLUMN_TIME,              // 10 ms units (Counter::getUsec() / 10000)
        COLUMN_CLASSES,           // loaded classes that are not filtered
        COLUMN_FILTERED_CLASSES,  // loaded filtered classes
        COLUMN_OBJECTS,           // objects alive
        COLUMN_ARRAYS,            // arrays alive
        COLUMN_MEMORY_1,          // first memory figure / 1024
        COLUMN_MEMORY_2,          // second memory figure / 1024
        COLUMN_WAITING_THREADS,   // at the last sampling tick
        COLUMN_RUNNABLE_THREADS,  // at the last sampling tick
        COLUMN_FREED_OBJECTS,     // since the previous row
        COLUMN_MOVED_OBJECTS,     // since the previous row
        COLUMN_COUNT,
    };
    // The encoding counts rows in 16 bits.
    static constexpr int MAX_ROWS_PER_TRANSFER = 65535;
    static constexpr long long TIME_UNIT_USEC = 10000;

    explicit SamplerSession(ProfilingSession* session);
    virtual ~SamplerSession();

    // Appends one row; the caller holds the thread monitor.
    void addRow(const int (&values)[COLUMN_COUNT]);
    int getRowCount() const;
    int getValue(int row, Column column) const;

    // Command 22: the oldest rows (at most MAX_ROWS_PER_TRANSFER), which then leave the table.
    void handleCmdTelemetryData(DataWriter* out);
    // The sampler section: the newest rows (at most MAX_ROWS_PER_TRANSFER); the table stays.
    void write(DataWriter* out);
    void read(DataReader* in, int version);

    SamplerSession(const SamplerSession&) = delete;
    SamplerSession& operator=(const SamplerSession&) = delete;

private:
    void writeRows(DataWriter* out, int first, int count);
    void removeOldestRows(int count);

    ArrayList<int>* _columns[COLUMN_COUNT]; // owned
};

#endif
