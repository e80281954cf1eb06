/*
 * Keeps one method's identity and flags, and hands out a separate record for each subclass the
 * method is called on. A lookup goes through an append-only table without a lock and takes the
 * heap monitor only when it finds no copy. Each copy is held twice: the map owns it and fixes the
 * order of writing, while the table serves readers that hold no lock. Making a copy clears the
 * sent flag, and write() then puts out this record followed by its copies.
 */
#include "records/MethodDesc.h"

#include "records/ClassData.h"
#include "records/ClassFilters.h"
#include "records/MethodKey.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "containers/PointerHashMap.h"
#include "records/MonitorLock.h"
#include "records/RecordContext.h"
#include "records/RecordSupport.h"

#include <cstring>

namespace {

const char* const FINALIZE = "finalize";

// An empty name fails at the first letter; "flush" passes that test and is turned down by strcmp.
bool isFinalizeName(const char* name) {
    // The first letter rules out nearly every name without a call.
    return name != nullptr && name[0] == FINALIZE[0] && std::strcmp(name, FINALIZE) == 0;
}

}  // namespace

MethodDesc::MethodDesc()
    : _classData(nullptr),
      _name(nullptr),
      _signature(nullptr),
      _filtered(false),
      _sent(false),
      _finalize(false),
      _namesInKey(false),
      _copies(nullptr),
      _copyTable(nullptr),
      _retiredTables(nullptr),
      _key(nullptr) {}

MethodDesc::MethodDesc(ClassData* classData, const char* name, const char* signature,
                       const ClassFilters* classPart)
    : MethodDesc() {
    // Must be set before isFilteredFor() runs, which takes the class name from it.
    _classData = classData;
    _name = RecordSupport::copyName(name);
    _signature = RecordSupport::copyName(signature);
    _finalize = isFinalizeName(name);
    _filtered.store(isFilteredFor(classPart), std::memory_order_relaxed);
}

// Nothing is copied here: name and signature stay in the key block, so they are valid only as long
// as _key is held. The link is set both ways, letting a lookup that finds the key reach this
// record.
MethodDesc::MethodDesc(ClassData* classData, MethodKey* key, char* signature, const ClassFilters* classPart)
    : MethodDesc() {
    _classData = classData;
    _key = key;
    key->method = this;
    _name = key->getName();
    _signature = signature;
    _namesInKey = true;
    _finalize = isFinalizeName(_name);
    _filtered.store(isFilteredFor(classPart), std::memory_order_relaxed);
}

// The map's values are deleted before the map itself, as it is the owner of the copies. The
// tables, current and retired, merely point at them and free just their arrays.
MethodDesc::~MethodDesc() {
    releaseNames();
    if (_key != nullptr) {
        MethodKey::release(_key);
    }
    if (_copies != nullptr) {
        _copies->deleteValues();
    }
    delete _copies;
    delete _copyTable.load(std::memory_order_relaxed);
    if (_retiredTables != nullptr) {
        for (CopyTable* table : *_retiredTables) {
            delete table;
        }
        delete _retiredTables;
    }
}

bool MethodDesc::isFilteredFor(const ClassFilters* classPart) const {
    if (classPart == nullptr || _classData == nullptr) {
        return false;
    }
    const char* name = _classData->getClassName(false);
    return name != nullptr && classPart->isFilteredClassName(name);
}

MethodDesc::CopyTable::CopyTable(int capacity)
    : capacity(capacity), count(0), classes(new ClassData*[capacity]), copies(new MethodDesc*[capacity]) {}

MethodDesc::CopyTable::~CopyTable() {
    delete[] classes;
    delete[] copies;
}

// Each copy is tested against its own subclass's name, so it can differ from this record. The
// current table is enough, since growing carries every earlier entry over.
void MethodDesc::updateFilters(const ClassFilters* classPart) {
    _filtered.store(isFilteredFor(classPart), std::memory_order_relaxed);
    CopyTable* table = _copyTable.load(std::memory_order_acquire);
    int count = table != nullptr ? table->count.load(std::memory_order_acquire) : 0;
    for (int i = 0; i < count; i++) {
        MethodDesc* copy = table->copies[i];
        copy->_filtered.store(copy->isFilteredFor(classPart), std::memory_order_relaxed);
    }
}

MethodDesc* MethodDesc::findCopy(ClassData* classData) const {
    CopyTable* table = _copyTable.load(std::memory_order_acquire);
    // The acquire load pairs with the release store in appendCopy(), so every entry below the
    // count is completely written. A reader still on an outgrown table can miss a newer copy,
    // which the second search under the monitor then finds.
    int count = table != nullptr ? table->count.load(std::memory_order_acquire) : 0;
    for (int i = 0; i < count; i++) {
        if (table->classes[i] == classData) {
            return table->copies[i];
        }
    }
    return nullptr;
}

int MethodDesc::getNumSubclassCopies() const {
    CopyTable* table = _copyTable.load(std::memory_order_acquire);
    return table == nullptr ? 0 : table->count.load(std::memory_order_acquire);
}

// Called with the heap monitor held.
void MethodDesc::appendCopy(ClassData* classData, MethodDesc* copy) {
    CopyTable* table = _copyTable.load(std::memory_order_relaxed);
    int count = table != nullptr ? table->count.load(std::memory_order_relaxed) : 0;
    // The fifth copy meets count 4 at capacity 4: a table of 8 takes over the four entries and the
    // old one is retired, not deleted.
    if (table == nullptr || count == table->capacity) {
        CopyTable* grown = new CopyTable(table == nullptr ? 4 : 2 * table->capacity);
        for (int i = 0; i < count; i++) {
            grown->classes[i] = table->classes[i];
            grown->copies[i] = table->copies[i];
        }
        grown->count.store(count, std::memory_order_relaxed);
        if (table != nullptr) {
            if (_retiredTables == nullptr) {
                _retiredTables = new std::vector<CopyTable*>();
            }
            _retiredTables->push_back(table);
        }
        // Published only after the entries and count are filled in, so a reader that sees the new
        // table sees its contents too.
        _copyTable.store(grown, std::memory_order_release);
        table = grown;
    }
    table->classes[count] = classData;
    table->copies[count] = copy;
    // Raising the count comes last; done earlier, a reader could pick up an entry not yet written.
    table->count.store(count + 1, std::memory_order_release);
}

MethodDesc* MethodDesc::getMethodDescForSpecificClassData(ClassData* classData, RecordContext* session) {
    if (classData == _classData) {
        return this;
    }
    MethodDesc* copy = findCopy(classData);
    if (copy != nullptr) {
        return copy;
    }
    MonitorLock lock(session, MONITOR_HEAP);
    // Another thread may have made the copy between the first search and getting the monitor;
    // without this second search one subclass could get two records, and so two method IDs.
    copy = findCopy(classData);
    if (copy == nullptr) {
        if (_copies == nullptr) {
            _copies = new PointerHashMap<MethodDesc>(11, 0.75f);
        }
        const ClassFilters* classPart = session != nullptr ? session->getClassFilters() : nullptr;
        copy = new MethodDesc(classData, _name, _signature, classPart);
        _copies->put(classData, copy);
        appendCopy(classData, copy);
        setSent(false);
    }
    return copy;
}

void MethodDesc::releaseNames() {
    // Names inside a key block are not separate allocations, so they go with the block and must
    // not be deleted here.
    if (!_namesInKey) {
        delete[] _name;
        delete[] _signature;
    }
    _namesInKey = false;
    _name = nullptr;
    _signature = nullptr;
}

// A copy's record repeats the name and signature but carries its own address and its subclass.
// read() starts at the ID, so its caller has already consumed the leading byte.
void MethodDesc::writeRecord(DataWriter* writer) {
    writer->writeByte(1);
    writer->writeID(this);
    writer->writeID(_classData);
    writer->writeString(_name);
    writer->writeString(_signature);
}

// The copies follow in the order of the copy map's iterator. The map itself may be
// changing under the heap monitor while the descriptions are written under the class
// monitor, so the order is taken from a map built here with the same keys in the same
// order of insertion, which iterates exactly as the copy map does.
void MethodDesc::write(DataWriter* writer) {
    writeRecord(writer);
    CopyTable* table = _copyTable.load(std::memory_order_acquire);
    int count = table != nullptr ? table->count.load(std::memory_order_acquire) : 0;
    if (count == 0) {
        return;
    }
    // Capacity and load factor must equal those given to _copies, or the two maps could iterate
    // differently. This map only borrows the copies, hence no deleteValues().
    PointerHashMap<MethodDesc> order(11, 0.75f);
    for (int i = 0; i < count; i++) {
        order.put(table->classes[i], table->copies[i]);
    }
    PHMIterator<MethodDesc>* iterator = order.getPHMIterator();
    while (MethodDesc* copy = iterator->next()) {
        copy->writeRecord(writer);
    }
    delete iterator;
}

void MethodDesc::read(DataReader* reader, int version) {
    reader->readOldID(this, DataReader::ID_METHOD);
    reader->readUpdatableID(reinterpret_cast<void**>(&_classData), DataReader::ID_CLASS);
    // Drops names from before and clears _namesInKey, so that the strings read next are freed as
    // this record's own.
    releaseNames();
    _name = RecordSupport::readName(reader);
    _signature = RecordSupport::readName(reader);
    _finalize = isFinalizeName(_name);
}
