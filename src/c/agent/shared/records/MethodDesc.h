#ifndef VELKOR_METHODDESC_H
#define VELKOR_METHODDESC_H

#include "base/LowArena.h"

#include <atomic>
#include <vector>

class ClassData;
class ClassFilters;
class DataReader;
class DataWriter;
class RecordContext;
struct MethodKey;
template <typename T> class PointerHashMap;
template <typename T> class PHMIterator;

// The agent's record of one method. Its address is the method ID everywhere: in
// instrumented bytecode (two 16-bit halves), in call-tree nodes and on the wire.
// A method called on an instance of a subclass gets a copy of this record for that
// subclass, which travels with it in the description transfer.
class MethodDesc : public LowArenaObject {
public:
    // Every field zero or null (the form before read()).
    MethodDesc();
    // Copies the name and the signature; filtered when the class part's class filters
    // match the class's dotted name (never without a class part).
    MethodDesc(ClassData* classData, const char* name, const char* signature, const ClassFilters* classPart);
    // The same with the name and the signature of a key block, which this record owns
    // from now on and names as the key's record.
    MethodDesc(ClassData* classData, MethodKey* key, char* signature, const ClassFilters* classPart);
    // Frees the names and the key block and destroys the subclass copies.
    ~MethodDesc();

    ClassData* getClassData() const { return _classData; }
    char* getMethodName() const { return _name; }
    char* getMethodSignature() const { return _signature; }
    // Read by the recorder threads without a lock while the filters may change.
    bool getIsFiltered() const { return _filtered.load(std::memory_order_relaxed); }
    bool getSent() const { return _sent.load(std::memory_order_relaxed); }
    void setSent(bool sent) { _sent.store(sent, std::memory_order_relaxed); }
    bool getIsFinalize() const { return _finalize; }

    // Filtered flag again from the class filters, for this record and every copy.
    void updateFilters(const ClassFilters* classPart);

    // The record to use for a call on an instance of classData: this one for its own
    // class, else the copy for that subclass, made under the heap monitor on first use.
    // The lookup takes no lock, so recorder threads may call it at any time.
    MethodDesc* getMethodDescForSpecificClassData(ClassData* classData, RecordContext* session);
    // Number of subclass copies made so far.
    int getNumSubclassCopies() const;

    // The method description record, followed by those of the subclass copies.
    void write(DataWriter* writer);
    // One method description record after its list flag.
    void read(DataReader* reader, int version);

    MethodDesc(const MethodDesc&) = delete;
    MethodDesc& operator=(const MethodDesc&) = delete;

private:
    // The copies in the order they were made, for lookups without a lock. Entries are
    // only appended (under the heap monitor) and published through the count; a full
    // table is replaced by one twice as large and kept until this record goes, since a
    // reader may still be walking it. So the retired tables add up to less than the
    // current one.
    struct CopyTable {
        explicit CopyTable(int capacity);
        ~CopyTable();
        int capacity;
        std::atomic<int> count;
        ClassData** classes;  // capacity entries, the first count valid
        MethodDesc** copies;
    };

    void writeRecord(DataWriter* writer);
    void releaseNames();
    bool isFilteredFor(const ClassFilters* classPart) const;
    MethodDesc* findCopy(ClassData* classData) const;
    void appendCopy(ClassData* classData, MethodDesc* copy);

    ClassData* _classData;                  // not owned; for a copy, the subclass
    char* _name;                            // owned
    char* _signature;                       // owned
    std::atomic<bool> _filtered;            // the class matches the class filters
    std::atomic<bool> _sent;                // described to the GUI on this connection; a new
                                            // copy clears it under the heap monitor
    bool _finalize;                         // the name is "finalize"
    bool _namesInKey;                       // the name and signature are _key's
    PointerHashMap<MethodDesc>* _copies;    // owned with the copies; subclass -> copy; changed
                                            // and read only under the heap monitor
    std::atomic<CopyTable*> _copyTable;     // null before the first copy
    std::vector<CopyTable*>* _retiredTables; // outgrown tables
    MethodKey* _key;                        // owned block, or null for a record without a key
};

#endif
