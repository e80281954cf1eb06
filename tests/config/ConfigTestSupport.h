/*
 * Gives configuration tests real files to parse and a simple way to compare what was parsed. A
 * test writes XML text into its own temporary directory, has a SessionConfig read it, then copies
 * the atomic fields into a plain Settings value that can be compared and printed. Filters are not
 * part of Settings and are fetched separately as strings. The directory exists from SetUp to
 * TearDown, so paths are valid only within one test.
 */
#ifndef VELKOR_CONFIGTESTSUPPORT_H
#define VELKOR_CONFIGTESTSUPPORT_H

// Real configuration files in a fresh directory per test, and the settings of a
// SessionConfig as one comparable value.

#include "live/FilterConfig.h"
#include "live/SessionConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// The fourteen settings, in the order SessionConfig declares them.
struct Settings {
    int disableCPUProfiling;
    int disableAllocationsMonitor;
    int showSubclassMethods;
    int timeType;
    int monitorBlockedThreshold;
    int monitorWaitingThreshold;
    int instrumentationType;
    int lineNumbers;
    int samplingFrequency;
    int vmCannotExit;
    int recordCPUOnStartup;
    int recordAllocOnStartup;
    int enableAllocClassResolution;
    int exactAllocations;

    static Settings of(const SessionConfig& c) {
        // Each field is loaded on its own, so the result is a consistent picture only while no
        // other thread changes the configuration.
        auto get = [](const std::atomic<int>& field) { return field.load(std::memory_order_relaxed); };
        // The values are assigned by position and all are int, so the compiler would not notice
        // two swapped entries; keep this order equal to the declarations.
        return {get(c.disableCPUProfiling),      get(c.disableAllocationsMonitor), get(c.showSubclassMethods),
                get(c.timeType),                 get(c.monitorBlockedThreshold),   get(c.monitorWaitingThreshold),
                get(c.instrumentationType),      get(c.lineNumbers),               get(c.samplingFrequency),
                get(c.vmCannotExit),             get(c.recordCPUOnStartup),        get(c.recordAllocOnStartup),
                get(c.enableAllocClassResolution), get(c.exactAllocations)};
    }
    // Equality rests on this list: a new setting that is missing here would be ignored by
    // comparisons. The tuple holds references into this object and must not outlive it.
    auto tie() const {
        return std::tie(disableCPUProfiling, disableAllocationsMonitor, showSubclassMethods, timeType,
                        monitorBlockedThreshold, monitorWaitingThreshold, instrumentationType, lineNumbers,
                        samplingFrequency, vmCannotExit, recordCPUOnStartup, recordAllocOnStartup,
                        enableAllocClassResolution, exactAllocations);
    }
    bool operator==(const Settings& other) const { return tie() == other.tie(); }
};

// Used by googletest to print both values when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const Settings& s) {
    return out << "{cpuOff " << s.disableCPUProfiling << ", allocMonitorOff " << s.disableAllocationsMonitor
               << ", subclassMethods " << s.showSubclassMethods << ", timeType " << s.timeType << ", blocked "
               << s.monitorBlockedThreshold << ", waiting " << s.monitorWaitingThreshold << ", instrumentation "
               << s.instrumentationType << ", lineNumbers " << s.lineNumbers << ", sampling "
               << s.samplingFrequency << ", vmCannotExit " << s.vmCannotExit << ", cpuOnStartup "
               << s.recordCPUOnStartup << ", allocOnStartup " << s.recordAllocOnStartup << ", classResolution "
               << s.enableAllocClassResolution << ", exact " << s.exactAllocations << "}";
}

// Copies the texts, so that comparisons look at characters instead of pointers and the result does
// not depend on the config afterwards.
inline std::vector<std::string> filtersOf(SessionConfig& config) {
    std::vector<std::string> texts;
    for (char* filter : config.getFilterConfig()->getFilters()) {
        texts.emplace_back(filter);
    }
    return texts;
}

// A directory of its own for each test, removed with everything in it afterwards.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vlk_config_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer, and pattern holds the real directory name afterwards.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        _directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(_directory); }

    std::string path(const std::string& name) const { return _directory + "/" + name; }

    // Writes the file (replacing one of that name) and returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        std::string target = path(name);
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the path is returned.
        std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
        return target;
    }

    // Parses content as the file "config.xml" for the session with that id.
    void parse(SessionConfig& config, const std::string& content, int id) const {
        // The returned path string lives until the call ends, which keeps c_str() valid. A second
        // parse in the same test overwrites the file.
        config.readFromFile(write("config.xml", content).c_str(), id);
    }

private:
    std::string _directory;
};

#endif
