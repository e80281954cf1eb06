#ifndef VELKOR_SESSIONCONFIG_H
#define VELKOR_SESSIONCONFIG_H

#include <atomic>
#include <memory>

class ConfigFileState;
class DataReader;
class DataWriter;
class FilterConfig;

// The settings of a profiling session: what is recorded and how, and the package filters.
// They come from the GUI (command 1, read back with command 45) or, offline, from the XML
// session configuration file chosen by the options "config=" and "id=".
//
// The communication thread writes the settings while VM threads read them without a lock.
// Each setting stands alone (no reader needs two of them to agree), so every field is an
// atomic int, read and written with memory_order_relaxed. Booleans hold 0 or 1.
class SessionConfig {
public:
    static constexpr int TIME_ELAPSED = 1;
    static constexpr int TIME_ESTIMATED_CPU = 2;
    static constexpr int INSTRUMENTATION_DYNAMIC = 1;
    static constexpr int INSTRUMENTATION_FULL = 2;
    static constexpr int INSTRUMENTATION_SAMPLING = 3;
    // The file is parsed in blocks of this size.
    static constexpr int READ_BLOCK_SIZE = 8192;
    // Both monitor thresholds when the file disables monitor contention records.
    static constexpr int DISABLED_MONITOR_THRESHOLD = 2000000000;

    SessionConfig();
    ~SessionConfig();

    // Parses the file and fills the settings of the session element with that id, the
    // filter configuration and the file state. Returns only on success: a file that cannot
    // be opened or read, is not well formed or has no such session ends the process with
    // exit code -1 after its message.
    void readFromFile(const char* path, int id);

    // Command 1: the fourteen settings after the filter parameters. A stream that fails
    // before its last setting changes nothing.
    void read(DataReader* in);
    // Command 45: the same settings without recordCPUOnStartup (thirteen).
    void write(DataWriter* out);
    // The configuration record of the offline snapshot: U4 wanted id, U4 byte count, then
    // the file's bytes as they are now. Needs a parsed file.
    void writeConfigFile(DataWriter* out);

    // From the file; null until a file has been parsed.
    FilterConfig* getFilterConfig() const { return _filterConfig.get(); }

    // expat's element handlers, called through plain functions with this as user data.
    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);

    std::atomic<int> disableCPUProfiling;
    std::atomic<int> disableAllocationsMonitor;
    std::atomic<int> showSubclassMethods;
    std::atomic<int> timeType;                 // TIME_ELAPSED or TIME_ESTIMATED_CPU
    std::atomic<int> monitorBlockedThreshold;
    std::atomic<int> monitorWaitingThreshold;
    std::atomic<int> instrumentationType;      // INSTRUMENTATION_DYNAMIC, _FULL or _SAMPLING
    std::atomic<int> lineNumbers;
    std::atomic<int> samplingFrequency;        // milliseconds
    std::atomic<int> vmCannotExit;
    std::atomic<int> recordCPUOnStartup;
    std::atomic<int> recordAllocOnStartup;
    std::atomic<int> enableAllocClassResolution;
    std::atomic<int> exactAllocations;

    SessionConfig(const SessionConfig&) = delete;
    SessionConfig& operator=(const SessionConfig&) = delete;

private:
    // Each takes expat's array of attribute names and values.
    void parseSession(const char** attributes);
    void parseFilterSet(const char** attributes);
    void parseFilterSelections(const char** attributes);
    void parseFilterSelection(const char** attributes);

    std::unique_ptr<FilterConfig> _filterConfig;
    std::unique_ptr<ConfigFileState> _configFileState;  // the last parse; path and id for the record
};

#endif
