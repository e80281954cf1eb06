#ifndef VELKOR_CLASSPROFILINGSESSION_H
#define VELKOR_CLASSPROFILINGSESSION_H

#include "records/ClassFilters.h"
#include "session/ProfilingSessionPart.h"

#include <vector>

template <typename T> class ArrayList;
class ClassData;
class MethodDesc;
class DataReader;
class DataWriter;

// The class part of a session: owns every class and method record, holds the class
// filters (which classes the call trees treat as filtered) and the view filters (which
// classes the views keep), describes records to the GUI once per connection and writes
// and reads the class section of a snapshot. Lists and filters are guarded by the class
// monitor; recorder threads read the records' filter flags without it.
class ClassProfilingSession : public ProfilingSessionPart, public ClassFilters {
public:
    // More filters than this in one request or file is corrupt input, not a configuration.
    static constexpr int MAX_FILTER_COUNT = 65536;

    explicit ClassProfilingSession(ProfilingSession* session);
    virtual ~ClassProfilingSession();

    void addClassData(ClassData* classData);
    virtual void addMethodDesc(MethodDesc* methodDesc);
    ArrayList<ClassData*>* getClassList() const { return _classes; }
    ArrayList<MethodDesc*>* getMethodList() const { return _methods; }
    // Walks the class records with the class monitor held from the first call until a
    // call returns null, so a caller always walks to the end.
    virtual ClassData* getFirstClassData();
    virtual ClassData* getNextClassData();

    // Filter tests: prefix comparisons against the dotted or slashed class filters.
    bool isFilteredClassName(const char* dottedName) const override;
    bool isFilteredClassNameSlash(const char* slashedName) const;
    // True when view filters exist and the name begins with none of them.
    bool isViewFilteredClassName(const char* dottedName) const override;
    bool areFiltersSet() const { return _filtersSet; }
    bool hasViewFilters() const { return _viewFilterCount > 0; }
    bool isInverted() const { return _inverted; }
    int getFilterCount() const { return _filterCount; }
    const char* getFilter(int index) const { return _filtersDotted[index]; }
    int getViewFilterCount() const { return _viewFilterCount; }
    static bool isFilteredClassNameP(const char* name, char** filters, int count);

    // Class filters from the session configuration file; the strings stay the caller's.
    void setFilters(std::vector<char*>& filters, bool inverted);
    void readFilterParameters(DataReader* reader, int version);
    void writeFilterParameters(DataWriter* writer);

    // Command 34: new view filters, applied to every class record.
    void handleCmdSetViewFilter(DataReader* reader);

    // Flagged lists of descriptions; with onlyUnsent, only those not yet sent on this
    // connection, which are then marked sent.
    void writeClassDescriptions(DataWriter* writer, bool onlyUnsent);
    void writeMethodDescriptions(DataWriter* writer, bool onlyUnsent);
    void readClassDescriptions(DataReader* reader, int version);
    void readMethodDescriptions(DataReader* reader, int version);
    void resetDifferentialDataTransfer();
    // The unsent method or class descriptions of a view's reply; an empty list without a class part.
    static void writeUnsentDescriptions(ClassProfilingSession* classPart, DataWriter* writer, bool methods);
    // A view hides a method record of a view-filtered class (never the null or unknown marker).
    static bool isViewFilteredMethodClass(const ClassProfilingSession* classPart, const MethodDesc* method);

    // The class section of a snapshot.
    void write(DataWriter* writer);
    void read(DataReader* reader, int version);

    ClassProfilingSession(const ClassProfilingSession&) = delete;
    ClassProfilingSession& operator=(const ClassProfilingSession&) = delete;

private:
    // Reads U4 count and that many strings; null (and count 0) on a failed or corrupt stream.
    static char** readFilterStrings(DataReader* reader, int* count);
    static char* copyString(const char* text, bool slashed);
    static void freeFilters(char** filters, int count);
    // Replaces the class filters (takes the dotted array) and reapplies them to every method.
    void installFilters(char** dotted, int count, bool inverted);
    void installFiltersWithoutUpdate(char** dotted, int count, bool inverted);
    void updateMethodFilters();

    char** _filtersDotted;   // owned with its strings
    char** _filtersSlashed;  // owned with its strings; '/' for '.'
    int _filterCount;
    int _viewFilterCount;    // 0: no view filters
    char** _viewFilters;     // owned with its strings
    bool _inverted;          // the filters name the classes that are not filtered
    bool _filtersSet;        // until set, no class is filtered
    ArrayList<MethodDesc*>* _methods; // owned with the records, in order of creation
    ArrayList<ClassData*>* _classes;  // owned with the records, in order of creation
    int _classCursor;                 // next index of a walk by getNextClassData
};

#endif
