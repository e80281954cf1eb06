#include "live/SessionConfig.h"

#include "base/MessageUtil.h"
#include "base/VelkorAssert.h"
#include "live/FilterConfig.h"
#include "records/RecordSupport.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"

#ifndef VELKOR_NO_EXPAT
#include <expat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <sys/stat.h>

// The state of one parse of the configuration file: which session is wanted, where the
// parser is, and the filter sets seen so far (the session's selections name them by id).
class ConfigFileState {
public:
    ConfigFileState(int id, const char* path) :
        _path(RecordSupport::copyName(path)), _id(id), _insideSession(false), _sessionFound(false) {}

    ~ConfigFileState() {
        delete[] _path;
        for (auto& set : _filterSets) {
            delete[] set.second;
        }
    }

    const char* getPath() const { return _path; }
    int getId() const { return _id; }
    bool isInsideSession() const { return _insideSession; }
    void setInsideSession(bool inside) { _insideSession = inside; }
    bool isSessionFound() const { return _sessionFound; }
    void setSessionFound() { _sessionFound = true; }

    // A later set with the same id replaces the earlier one.
    void putFilterSet(int id, const char* packages) {
        char*& slot = _filterSets[id];
        delete[] slot;
        slot = RecordSupport::copyName(packages);
    }
    // The packages of that set, or null when none has been seen yet.
    const char* getFilterSet(int id) const {
        auto found = _filterSets.find(id);
        return found != _filterSets.end() ? found->second : nullptr;
    }
    // By ascending id.
    const std::map<int, char*>& getFilterSets() const { return _filterSets; }

    ConfigFileState(const ConfigFileState&) = delete;
    ConfigFileState& operator=(const ConfigFileState&) = delete;

private:
    char* _path;
    int _id;
    bool _insideSession;  // between the start and end tag of the wanted session
    bool _sessionFound;
    std::map<int, char*> _filterSets;  // id -> owned packages text
};

namespace {

// ---- attribute values ------------------------------------------------------------------

// The value of the named attribute in expat's name-value array, or def.
const char* attributeValue(const char** attributes, const char* name, const char* def) {
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], name) == 0) {
            return attributes[i + 1];
        }
    }
    return def;
}

// Only the exact text "true" is true.
bool isTrue(const char* text) {
    return text != nullptr && std::strcmp(text, "true") == 0;
}

void setRelaxed(std::atomic<int>& field, int value) {
    field.store(value, std::memory_order_relaxed);
}

int getRelaxed(const std::atomic<int>& field) {
    return field.load(std::memory_order_relaxed);
}

void setFlag(std::atomic<int>& field, const char** attributes, const char* name) {
    setRelaxed(field, isTrue(attributeValue(attributes, name, nullptr)) ? 1 : 0);
}

void setNumber(std::atomic<int>& field, const char** attributes, const char* name, const char* def) {
    setRelaxed(field, RecordSupport::decimalValue(attributeValue(attributes, name, def)));
}

// ---- the file --------------------------------------------------------------------------

[[noreturn]] void exitCannotOpen(const char* path) {
    MessageUtil::message("Could not open config file: %s", path);
    std::exit(-1);
}

// The file opened for binary reading, or null. A directory opens on Linux and fails only
// at the first read, so it is refused here as a file that cannot be opened.
FILE* openConfigFile(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return nullptr;
    }
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// From the file system; 0 when it cannot be had.
long long fileSize(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0) {
        return 0;
    }
    return static_cast<long long>(status.st_size);
}

#ifndef VELKOR_NO_EXPAT
// Feeds the file to the parser in blocks; the first block shorter than a full one is the
// final one (so a file of a whole number of blocks ends with an empty final block).
// A read error or a parse error ends the process.
void parseBlocks(XML_Parser parser, FILE* file, const char* path) {
    std::vector<char> block(SessionConfig::READ_BLOCK_SIZE);
    bool final = false;
    while (!final) {
        size_t count = std::fread(block.data(), 1, block.size(), file);
        if (std::ferror(file)) {
            std::fclose(file);
            XML_ParserFree(parser);
            exitCannotOpen(path);
        }
        final = count < block.size();
        if (XML_Parse(parser, block.data(), static_cast<int>(count), final) == XML_STATUS_ERROR) {
            MessageUtil::message("%s at line %d", XML_ErrorString(XML_GetErrorCode(parser)),
                                 static_cast<int>(XML_GetCurrentLineNumber(parser)));
            std::fclose(file);
            XML_ParserFree(parser);
            std::exit(-1);
        }
    }
}

void XMLCALL startElementHandler(void* userData, const XML_Char* name, const XML_Char** attributes) {
    static_cast<SessionConfig*>(userData)->startElement(name, attributes);
}

void XMLCALL endElementHandler(void* userData, const XML_Char* name) {
    static_cast<SessionConfig*>(userData)->endElement(name);
}

#endif

}  // namespace

SessionConfig::SessionConfig() :
    disableCPUProfiling(0),
    disableAllocationsMonitor(0),
    showSubclassMethods(0),
    timeType(TIME_ELAPSED),
    monitorBlockedThreshold(0),
    monitorWaitingThreshold(0),
    instrumentationType(INSTRUMENTATION_SAMPLING),
    lineNumbers(0),
    samplingFrequency(5),
    vmCannotExit(0),
    recordCPUOnStartup(0),
    recordAllocOnStartup(0),
    enableAllocClassResolution(1),
    exactAllocations(1) {}

SessionConfig::~SessionConfig() = default;

// ---- the XML file ----------------------------------------------------------------------

void SessionConfig::readFromFile(const char* path, int id) {
#ifdef VELKOR_NO_EXPAT
    // A build without an XML parser (the Windows build has no expat to link) cannot take
    // its settings from the file: better to stop than to profile with settings nobody chose.
    MessageUtil::message("This build of the agent cannot read the XML session configuration file %s "
                         "(built without expat). Exiting.", path);
    std::exit(-1);
#else
    XML_Parser parser = XML_ParserCreate(nullptr);
    VELKOR_ASSERT(parser != nullptr);
    _configFileState.reset(new ConfigFileState(id, path));
    _filterConfig.reset(new FilterConfig());
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, startElementHandler, endElementHandler);

    FILE* file = openConfigFile(path);
    if (file == nullptr) {
        XML_ParserFree(parser);
        exitCannotOpen(path);
    }
    parseBlocks(parser, file, path);
    std::fclose(file);
    XML_ParserFree(parser);

    if (!_configFileState->isSessionFound()) {
        MessageUtil::message("Could not find session with id: %d", id);
        std::exit(-1);
    }
#endif
}

void SessionConfig::startElement(const char* name, const char** attributes) {
    if (std::strcmp(name, "filterSet") == 0) {
        parseFilterSet(attributes);
    }
    if (std::strcmp(name, "session") == 0) {
        parseSession(attributes);
    }
    if (!_configFileState->isInsideSession() || _filterConfig->isFilterInclusive()) {
        return;
    }
    if (std::strcmp(name, "filterSelections") == 0) {
        parseFilterSelections(attributes);
    }
    if (std::strcmp(name, "filterSelection") == 0) {
        parseFilterSelection(attributes);
    }
}

void SessionConfig::endElement(const char* name) {
    // Whichever session ends: nesting is not checked.
    if (std::strcmp(name, "session") == 0) {
        _configFileState->setInsideSession(false);
    }
}

void SessionConfig::parseSession(const char** attributes) {
    if (RecordSupport::decimalValue(attributeValue(attributes, "id", "-1")) != _configFileState->getId()) {
        return;
    }
    _configFileState->setInsideSession(true);
    _configFileState->setSessionFound();

    bool inclusive = RecordSupport::decimalValue(attributeValue(attributes, "filterMode", "-1")) == 2;
    _filterConfig->setFilterInclusive(inclusive);
    if (inclusive) {
        _filterConfig->addFilters(attributeValue(attributes, "inclusiveFilters", ""));
    }

    setFlag(disableCPUProfiling, attributes, "disableCPUProfiling");
    setFlag(disableAllocationsMonitor, attributes, "disableAllocationsMonitor");
    setFlag(enableAllocClassResolution, attributes, "enableAllocClassResolution");
    if (isTrue(attributeValue(attributes, "disableMonitorContentions", nullptr))) {
        setRelaxed(monitorBlockedThreshold, DISABLED_MONITOR_THRESHOLD);
        setRelaxed(monitorWaitingThreshold, DISABLED_MONITOR_THRESHOLD);
    } else {
        setNumber(monitorBlockedThreshold, attributes, "monitorBlockedThreshold", "0");
        setNumber(monitorWaitingThreshold, attributes, "monitorWaitingThreshold", "0");
    }
    setNumber(timeType, attributes, "timeType", "0");
    setFlag(recordCPUOnStartup, attributes, "recordCPUOnStartup");
    setFlag(recordAllocOnStartup, attributes, "recordAllocOnStartup");
    setNumber(instrumentationType, attributes, "instrumentationType", "0");
    setFlag(lineNumbers, attributes, "lineNumbers");
    setFlag(exactAllocations, attributes, "exactAllocations");
    setFlag(showSubclassMethods, attributes, "showSubclassMethods");
    setFlag(vmCannotExit, attributes, "vmCannotExit");
    setNumber(samplingFrequency, attributes, "samplingFrequency", "5");
}

void SessionConfig::parseFilterSet(const char** attributes) {
    int id = RecordSupport::decimalValue(attributeValue(attributes, "id", "-1"));
    const char* packages = attributeValue(attributes, "packages", nullptr);
    if (id >= 0 && packages != nullptr) {
        _configFileState->putFilterSet(id, packages);
    }
}

void SessionConfig::parseFilterSelections(const char** attributes) {
    if (!isTrue(attributeValue(attributes, "allFilters", nullptr))) {
        return;
    }
    for (const auto& set : _configFileState->getFilterSets()) {
        _filterConfig->addFilters(set.second);
    }
}

void SessionConfig::parseFilterSelection(const char** attributes) {
    int id = RecordSupport::decimalValue(attributeValue(attributes, "idRef", "-1"));
    const char* packages = _configFileState->getFilterSet(id);
    if (packages != nullptr) {
        _filterConfig->addFilters(packages);
    }
}

// ---- the settings stream ---------------------------------------------------------------

void SessionConfig::read(DataReader* in) {
    // Everything is read before anything is stored: a stream that breaks off leaves the
    // settings as they were, never half of this command over half of the last one.
    int cpuOff = in->readByte(0) != 0;
    int allocOnStartup = in->readByte(0) != 0;
    int allocMonitorOff = in->readByte(0) != 0;
    int allocClassResolution = in->readByte(0) != 0;
    int blockedThreshold = in->readU4(0);
    int waitingThreshold = in->readU4(0);
    int time = in->readU4(0);
    int cpuOnStartup = in->readByte(0) != 0;
    int instrumentation = in->readU4(0);
    int lines = in->readByte(0) != 0;
    int exact = in->readByte(0) != 0;
    int subclassMethods = in->readByte(0) != 0;
    int cannotExit = in->readByte(0) != 0;
    int frequency = in->readU4(0);
    if (in->getError()) {
        return;
    }
    setRelaxed(disableCPUProfiling, cpuOff);
    setRelaxed(recordAllocOnStartup, allocOnStartup);
    setRelaxed(disableAllocationsMonitor, allocMonitorOff);
    setRelaxed(enableAllocClassResolution, allocClassResolution);
    setRelaxed(monitorBlockedThreshold, blockedThreshold);
    setRelaxed(monitorWaitingThreshold, waitingThreshold);
    setRelaxed(timeType, time);
    setRelaxed(recordCPUOnStartup, cpuOnStartup);
    setRelaxed(instrumentationType, instrumentation);
    setRelaxed(lineNumbers, lines);
    setRelaxed(exactAllocations, exact);
    setRelaxed(showSubclassMethods, subclassMethods);
    setRelaxed(vmCannotExit, cannotExit);
    setRelaxed(samplingFrequency, frequency);
}

void SessionConfig::write(DataWriter* out) {
    out->writeByte(static_cast<unsigned char>(getRelaxed(disableCPUProfiling)));
    out->writeByte(static_cast<unsigned char>(getRelaxed(recordAllocOnStartup)));
    out->writeByte(static_cast<unsigned char>(getRelaxed(disableAllocationsMonitor)));
    out->writeByte(static_cast<unsigned char>(getRelaxed(enableAllocClassResolution)));
    out->writeU4(getRelaxed(monitorBlockedThreshold));
    out->writeU4(getRelaxed(monitorWaitingThreshold));
    out->writeU4(getRelaxed(timeType));
    out->writeU4(getRelaxed(instrumentationType));
    out->writeByte(static_cast<unsigned char>(getRelaxed(lineNumbers)));
    out->writeByte(static_cast<unsigned char>(getRelaxed(exactAllocations)));
    out->writeByte(static_cast<unsigned char>(getRelaxed(showSubclassMethods)));
    out->writeByte(static_cast<unsigned char>(getRelaxed(vmCannotExit)));
    out->writeU4(getRelaxed(samplingFrequency));
}

// ---- the configuration record ----------------------------------------------------------

void SessionConfig::writeConfigFile(DataWriter* out) {
    VELKOR_ASSERT(_configFileState);
    const char* path = _configFileState->getPath();
    FILE* file = openConfigFile(path);
    if (file == nullptr) {
        exitCannotOpen(path);
    }
    // The size is taken again now: the file may have changed since it was parsed, and it
    // may change between this look and the read, so the record carries what the reads
    // delivered, never more than the buffer holds.
    std::vector<char> bytes(static_cast<size_t>(fileSize(path)));
    size_t count = 0;
    while (count < bytes.size()) {
        size_t delivered = std::fread(bytes.data() + count, 1, bytes.size() - count, file);
        if (delivered == 0) {
            break;
        }
        count += delivered;
    }
    std::fclose(file);
    out->writeU4(_configFileState->getId());
    out->writeU4(static_cast<int>(count));
    out->writeBuffered(bytes.data(), static_cast<int>(count));
}
