/*
 * Holds a session's class and method records with the name filters applied to them, and moves all
 * of it to and from a stream. Filters arrive from a caller or a stream, are installed as a dotted
 * and a slashed list, and are then pushed into each method that has a class; view filters are a
 * separate list whose outcome is stored in the class records. Descriptions are written either in
 * full or only where not yet sent, tracked by a flag on each record. The locking methods guard
 * lists and filters with the class monitor.
 */
#include "session/ClassProfilingSession.h"

#include "containers/ArrayList.h"
#include "records/ClassData.h"
#include "calltree/CallStackTree.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "records/MethodDesc.h"
#include "records/MonitorLock.h"
#include "session/ProfilingSession.h"
#include "records/RecordSupport.h"
#include "base/VelkorAssert.h"

#include <cstring>
#include <vector>

ClassProfilingSession::ClassProfilingSession(ProfilingSession* session)
    : ProfilingSessionPart(session),
      _filtersDotted(nullptr),
      _filtersSlashed(nullptr),
      _filterCount(0),
      _viewFilterCount(0),
      _viewFilters(nullptr),
      _inverted(false),
      _filtersSet(false),
      _methods(new ArrayList<MethodDesc*>()),
      _classes(new ArrayList<ClassData*>()),
      _classCursor(0) {
    // This table is global, not part of the session, so each new session stores the same codes
    // again and the destructor leaves the table alone.
    for (int code = 0; code < ClassData::NON_INSTANCE_CLASS_DATA_COUNT; code++) {
        g_nonInstanceClassData[code].setItemTypeCode(static_cast<unsigned char>(code));
    }
}

ClassProfilingSession::~ClassProfilingSession() {
    freeFilters(_filtersDotted, _filterCount);
    freeFilters(_filtersSlashed, _filterCount);
    freeFilters(_viewFilters, _viewFilterCount);
    // Both lists own their records, so a record must not be added twice or deleted elsewhere.
    for (int i = 0; i < _methods->size(); i++) {
        delete _methods->get(i);
    }
    for (int i = 0; i < _classes->size(); i++) {
        delete _classes->get(i);
    }
    delete _methods;
    delete _classes;
}

void ClassProfilingSession::addClassData(ClassData* classData) {
    _classes->add(classData);
}

ClassData* ClassProfilingSession::getFirstClassData() {
    // The monitor stays entered when this returns a record and is left only when getNextClassData
    // returns null. A caller therefore has to walk to the end, and must not call getNextClassData
    // again after the null, which would exit the monitor a second time. The single cursor allows
    // one walk at a time.
    _session->enterMonitor(MONITOR_CLASS);
    _classCursor = 0;
    return getNextClassData();
}

ClassData* ClassProfilingSession::getNextClassData() {
    if (_classCursor < _classes->size()) {
        return _classes->get(_classCursor++);
    }
    _session->exitMonitor(MONITOR_CLASS);
    return nullptr;
}

void ClassProfilingSession::addMethodDesc(MethodDesc* methodDesc) {
    _methods->add(methodDesc);
}

// ---- filter tests ------------------------------------------------------------------

bool ClassProfilingSession::isFilteredClassNameP(const char* name, char** filters, int count) {
    VELKOR_ASSERT(name);
    if (filters == nullptr) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        size_t length = strlen(filters[i]);
        // An empty filter is skipped because strncmp over 0 characters reports equality and would
        // match every name. The match is a bare prefix test: "java.util" also covers
        // "java.utilities.A".
        if (length > 0 && strncmp(name, filters[i], length) == 0) {
            return true;
        }
    }
    return false;
}

bool ClassProfilingSession::isFilteredClassName(const char* dottedName) const {
    if (!_filtersSet) {
        return false;
    }
    // With the filter "com.foo.", "com.foo.A" is filtered normally and "org.bar.B" when inverted.
    // An installed but empty list matches nothing, so inverting it filters every class.
    return isFilteredClassNameP(dottedName, _filtersDotted, _filterCount) != _inverted;
}

bool ClassProfilingSession::isFilteredClassNameSlash(const char* slashedName) const {
    if (!_filtersSet) {
        return false;
    }
    return isFilteredClassNameP(slashedName, _filtersSlashed, _filterCount) != _inverted;
}

bool ClassProfilingSession::isViewFilteredClassName(const char* dottedName) const {
    if (_viewFilterCount <= 0) {
        return false;
    }
    // View filters work the other way round from the filters above: they name what stays visible.
    // With "com.foo." set, "org.bar.B" is view-filtered and "com.foo.A" is not; without view
    // filters nothing is.
    return !isFilteredClassNameP(dottedName, _viewFilters, _viewFilterCount);
}

// ---- filters -----------------------------------------------------------------------

char* ClassProfilingSession::copyString(const char* text, bool slashed) {
    size_t length = strlen(text);
    char* copy = new char[length + 1];
    // The loop includes index length, so the terminating NUL is copied as well.
    for (size_t i = 0; i <= length; i++) {
        copy[i] = (slashed && text[i] == '.') ? '/' : text[i];
    }
    return copy;
}

void ClassProfilingSession::freeFilters(char** filters, int count) {
    if (filters == nullptr) {
        return;
    }
    for (int i = 0; i < count; i++) {
        delete[] filters[i];
    }
    delete[] filters;
}

char** ClassProfilingSession::readFilterStrings(DataReader* reader, int* count) {
    int wanted = reader->readU4(0);
    *count = 0;
    if (wanted > MAX_FILTER_COUNT) {
        // No configuration has that many: the stream is corrupt, and what follows
        // would be read out of step.
        reader->setError();
        return nullptr;
    }
    // An empty list is represented as a null array with a count of 0, which the filter tests and
    // freeFilters accept.
    if (wanted <= 0) {
        return nullptr;
    }
    // Grown as strings arrive, so a count that the data does not back costs nothing.
    std::vector<char*> strings;
    for (int i = 0; i < wanted; i++) {
        char* text = reader->readString(nullptr);
        // One missing string discards the whole list, so a partly read list is never installed;
        // the strings read so far are still owned here and have to be freed.
        if (text == nullptr) {
            for (char* read : strings) {
                delete[] read;
            }
            return nullptr;
        }
        strings.push_back(text);
    }
    char** filters = new char*[strings.size()];
    for (size_t i = 0; i < strings.size(); i++) {
        filters[i] = strings[i];
    }
    *count = static_cast<int>(strings.size());
    return filters;
}

// Takes ownership of dotted and its strings, which must come from new[] and must not be the array
// already installed, since that one is freed here. The methods keep their former filter state
// until updateMethodFilters runs.
void ClassProfilingSession::installFiltersWithoutUpdate(char** dotted, int count, bool inverted) {
    char** slashed = nullptr;
    if (dotted != nullptr) {
        slashed = new char*[count];
        for (int i = 0; i < count; i++) {
            slashed[i] = copyString(dotted[i], true);
        }
    }
    // The old arrays are freed with the old count, so _filterCount may change only afterwards.
    freeFilters(_filtersDotted, _filterCount);
    freeFilters(_filtersSlashed, _filterCount);
    _filtersDotted = dotted;
    _filtersSlashed = slashed;
    _filterCount = count;
    _inverted = inverted;
    _filtersSet = true;
}

void ClassProfilingSession::installFilters(char** dotted, int count, bool inverted) {
    installFiltersWithoutUpdate(dotted, count, inverted);
    updateMethodFilters();
}

void ClassProfilingSession::updateMethodFilters() {
    for (int i = 0; i < _methods->size(); i++) {
        MethodDesc* method = _methods->get(i);
        // A method read from a damaged snapshot may name no class: it stays unfiltered.
        if (method != nullptr && method->getClassData() != nullptr) {
            method->updateFilters(this);
        }
    }
}

void ClassProfilingSession::setFilters(std::vector<char*>& filters, bool inverted) {
    int count = static_cast<int>(filters.size());
    char** dotted = count > 0 ? new char*[count] : nullptr;
    for (int i = 0; i < count; i++) {
        // The strings are copied, so the caller keeps its own; only the copies pass to
        // installFilters.
        dotted[i] = copyString(filters[i], false);
    }
    MonitorLock lock(_session, MONITOR_CLASS);
    installFilters(dotted, count, inverted);
}

void ClassProfilingSession::readFilterParameters(DataReader* reader, int version) {
    int count = 0;
    char** dotted = readFilterStrings(reader, &count);
    // Version 1 data has no inversion byte, and the short-circuit keeps readByte from consuming
    // one that belongs to the next item.
    bool inverted = version != 1 && reader->readByte(0) != 0;
    // The monitor is entered only after the stream has been read, so other threads do not wait for
    // it while data is still arriving.
    MonitorLock lock(_session, MONITOR_CLASS);
    installFilters(dotted, count, inverted);
}

void ClassProfilingSession::writeFilterParameters(DataWriter* writer) {
    // With no filters the array is null, but the count of 0 keeps the loop from touching it.
    writer->writeU4(_filterCount);
    for (int i = 0; i < _filterCount; i++) {
        writer->writeString(_filtersDotted[i]);
    }
    writer->writeByte(_inverted ? 1 : 0);
}

void ClassProfilingSession::handleCmdSetViewFilter(DataReader* reader) {
    int count = 0;
    char** filters = readFilterStrings(reader, &count);
    MonitorLock lock(_session, MONITOR_CLASS);
    freeFilters(_viewFilters, _viewFilterCount);
    _viewFilters = filters;
    _viewFilterCount = count;
    // The result is cached in each class record, so replacing the list means recomputing it for
    // all classes, under the same monitor as the swap.
    for (int i = 0; i < _classes->size(); i++) {
        ClassData* classData = _classes->get(i);
        classData->setIsViewFiltered(isViewFilteredClassName(classData->getClassName(false)));
    }
}

// ---- descriptions ------------------------------------------------------------------

void ClassProfilingSession::writeClassDescriptions(DataWriter* writer, bool onlyUnsent) {
    MonitorLock lock(_session, MONITOR_CLASS);
    for (int i = 0; i < _classes->size(); i++) {
        ClassData* classData = _classes->get(i);
        // A full write neither looks at nor changes the sent flags, so taking a snapshot does not
        // disturb what a later incremental write sends.
        if (onlyUnsent && classData->getSent()) {
            continue;
        }
        classData->write(writer);
        if (onlyUnsent) {
            classData->setSent(true);
        }
    }
    // The 0 ends the list: the read loops take one byte before each record and stop at 0.
    writer->writeByte(0);
}

void ClassProfilingSession::writeMethodDescriptions(DataWriter* writer, bool onlyUnsent) {
    MonitorLock lock(_session, MONITOR_CLASS);
    for (int i = 0; i < _methods->size(); i++) {
        MethodDesc* method = _methods->get(i);
        // The list may hold null entries, which are left out of the output.
        if (method == nullptr || (onlyUnsent && method->getSent())) {
            continue;
        }
        method->write(writer);
        if (onlyUnsent) {
            method->setSent(true);
        }
    }
    writer->writeByte(0);
}

void ClassProfilingSession::readClassDescriptions(DataReader* reader, int version) {
    // The fallback of 0 also ends the loop when the stream fails, so damaged data cannot keep it
    // running.
    while (reader->readByte(0) != 0) {
        ClassData* classData = new ClassData();
        classData->read(reader, version);
        addClassData(classData);
    }
}

void ClassProfilingSession::readMethodDescriptions(DataReader* reader, int version) {
    while (reader->readByte(0) != 0) {
        MethodDesc* method = new MethodDesc();
        method->read(reader, version);
        _methods->add(method);
    }
}

void ClassProfilingSession::resetDifferentialDataTransfer() {
    // Clearing the flags makes the next unsent-only write send every description again, for
    // instance to a receiver that holds none.
    MonitorLock lock(_session, MONITOR_CLASS);
    for (int i = 0; i < _classes->size(); i++) {
        _classes->get(i)->setSent(false);
    }
    for (int i = 0; i < _methods->size(); i++) {
        MethodDesc* method = _methods->get(i);
        if (method != nullptr) {
            method->setSent(false);
        }
    }
}

// ---- class section -----------------------------------------------------------------

void ClassProfilingSession::write(DataWriter* writer) {
    // The order classes, methods, filters is the one read expects.
    writeClassDescriptions(writer, false);
    writeMethodDescriptions(writer, false);
    writeFilterParameters(writer);
}

void ClassProfilingSession::read(DataReader* reader, int version) {
    readClassDescriptions(reader, version);
    readMethodDescriptions(reader, version);
    int count = 0;
    char** dotted = readFilterStrings(reader, &count);
    bool inverted = version != 1 && reader->readByte(0) != 0;
    // The method update is held back here because class references may still be unresolved.
    installFiltersWithoutUpdate(dotted, count, inverted);
    // Superclasses listed after their subclasses, and references to records the data
    // never held, are settled first: applying the filters looks at each method's class.
    if (reader->getOldToNewPointer() != nullptr) {
        reader->updateIDs();
    }
    updateMethodFilters();
}

void ClassProfilingSession::writeUnsentDescriptions(ClassProfilingSession* classPart, DataWriter* writer,
                                                    bool methods) {
    if (classPart == nullptr) {
        // Without a class part a lone 0 is written, which a reader takes as an empty list, so the
        // stream stays in step.
        writer->writeByte(0);
    } else if (methods) {
        classPart->writeMethodDescriptions(writer, true);
    } else {
        classPart->writeClassDescriptions(writer, true);
    }
}

bool ClassProfilingSession::isViewFilteredMethodClass(const ClassProfilingSession* classPart,
                                                      const MethodDesc* method) {
    // isRealMethod has to come first, since getClassData may be called only on a pointer that
    // passed it.
    if (classPart == nullptr || !CallStackTree::isRealMethod(method) || method->getClassData() == nullptr) {
        return false;
    }
    const char* name = method->getClassData()->getClassName(false);
    return name != nullptr && classPart->isViewFilteredClassName(name);
}
