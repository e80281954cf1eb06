/*
 * Describes a method by class, name and signature, and keeps a copy of itself for each other class
 * it is asked for. Copies are looked up without a lock in a table that never changes once
 * published. A new copy is added to _copies under the heap monitor, and publishCopies then builds
 * and swaps in a fresh table. Replaced tables live until the destructor, since another thread may
 * still be walking one.
 */
#include "MethodDesc.h"

#include "ClassData.h"
#include "ClassProfilingSession.h"
#include "DataReader.h"
#include "DataWriter.h"
#include "PointerHashMap.h"
#include "ProfilingSession.h"
#include "RecordSupport.h"

#include <cstring>

namespace {

const char* const FINALIZE = "finalize";

bool isFinalizeName(const char* name) {
    return name != nullptr && std::strcmp(name, FINALIZE) == 0;
}

}  // namespace

MethodDesc::MethodDesc()
    : _classData(nullptr),
      _name(nullptr),
      _signature(nullptr),
      _filtered(false),
      _sent(false),
      _finalize(false),
      _copies(nullptr),
      _copyIterator(nullptr),
      _copyTable(nullptr),
      _retiredTables(nullptr) {}

MethodDesc::MethodDesc(ClassData* classData, const char* name, const char* signature,
                       ClassProfilingSession* classPart)
    : MethodDesc() {
    _classData = classData;
    // Each descriptor, copies included, owns its strings, so the destructor can free them without
    // regard to the others.
    _name = RecordSupport::copyName(name);
    _signature = RecordSupport::copyName(signature);
    _finalize = isFinalizeName(name);
    _filtered.store(isFilteredFor(classPart), std::memory_order_relaxed);
}

MethodDesc::~MethodDesc() {
    delete[] _name;
    delete[] _signature;
    // The map owns the copies. The tables only point to them, so deleting a table frees no method.
    if (_copies != nullptr) {
        _copies->deleteValues();
    }
    delete _copyIterator;
    delete _copies;
    delete _copyTable.load(std::memory_order_relaxed);
    if (_retiredTables != nullptr) {
        for (CopyTable* table : *_retiredTables) {
            delete table;
        }
        delete _retiredTables;
    }
}

bool MethodDesc::isFilteredFor(ClassProfilingSession* classPart) const {
    // With no session part, no class or no class name, the method counts as not filtered.
    if (classPart == nullptr || _classData == nullptr) {
        return false;
    }
    const char* name = _classData->getClassName(false);
    return name != nullptr && classPart->isFilteredClassName(name);
}

void MethodDesc::updateFilters(ClassProfilingSession* classPart) {
    _filtered.store(isFilteredFor(classPart), std::memory_order_relaxed);
    CopyTable* table = _copyTable.load(std::memory_order_acquire);
    if (table == nullptr) {
        return;
    }
    // Each copy is judged by the name of its own class, so its flag can differ from this method's.
    for (const auto& entry : table->entries) {
        MethodDesc* copy = entry.second;
        copy->_filtered.store(copy->isFilteredFor(classPart), std::memory_order_relaxed);
    }
}

MethodDesc* MethodDesc::findCopy(ClassData* classData) const {
    // The acquire pairs with the exchange in publishCopies: whoever sees the new pointer also sees
    // its entries filled in.
    CopyTable* table = _copyTable.load(std::memory_order_acquire);
    if (table == nullptr) {
        return nullptr;
    }
    for (const auto& entry : table->entries) {
        if (entry.first == classData) {
            return entry.second;
        }
    }
    return nullptr;
}

int MethodDesc::getNumSubclassCopies() const {
    CopyTable* table = _copyTable.load(std::memory_order_acquire);
    return table == nullptr ? 0 : static_cast<int>(table->entries.size());
}

// Called with the heap monitor held, after a change of the map.
void MethodDesc::publishCopies() {
    CopyTable* table = new CopyTable();
    // The reset is needed because put may have grown the map, and the iterator must start from the
    // new capacity. With 11 buckets and a factor of 0.75 the threshold is 8, so the ninth copy
    // grows the map to 23.
    _copyIterator->reset();
    while (PHMEntry<MethodDesc>* entry = _copyIterator->nextPHMEntry()) {
        table->entries.emplace_back(static_cast<ClassData*>(entry->getKey()), entry->getValue());
    }
    // The table is complete before the swap and is not changed after it. Four copies added in turn
    // leave three retired tables, of 1, 2 and 3 entries.
    CopyTable* previous = _copyTable.exchange(table, std::memory_order_acq_rel);
    if (previous != nullptr) {
        if (_retiredTables == nullptr) {
            _retiredTables = new std::vector<CopyTable*>();
        }
        _retiredTables->push_back(previous);
    }
}

MethodDesc* MethodDesc::getMethodDescForSpecificClassData(ClassData* classData, ProfilingSession* session) {
    if (classData == _classData) {
        return this;
    }
    MethodDesc* copy = findCopy(classData);
    if (copy != nullptr) {
        return copy;
    }
    if (session != nullptr) {
        session->enterMonitor(MONITOR_HEAP);
    }
    // Another thread may have added the copy between the first look and the monitor. Without this
    // second look one class could get two copies. With a null session no monitor is taken, so the
    // caller must rule out concurrent additions.
    copy = findCopy(classData);
    if (copy == nullptr) {
        if (_copies == nullptr) {
            _copies = new PointerHashMap<MethodDesc>(11, 0.75f);
            _copyIterator = _copies->getPHMIterator();
        }
        ClassProfilingSession* classPart = session != nullptr ? session->getClassProfilingSession() : nullptr;
        copy = new MethodDesc(classData, _name, _signature, classPart);
        _copies->put(classData, copy);
        publishCopies();
        // write sends a method together with its copies, so a new copy means that the method has
        // to be sent again.
        setSent(false);
    }
    if (session != nullptr) {
        session->exitMonitor(MONITOR_HEAP);
    }
    return copy;
}

void MethodDesc::writeRecord(DataWriter* writer) {
    writer->writeByte(1);
    writer->writeID(this);
    writer->writeID(_classData);
    writer->writeString(_name);
    writer->writeString(_signature);
}

void MethodDesc::write(DataWriter* writer) {
    writeRecord(writer);
    CopyTable* table = _copyTable.load(std::memory_order_acquire);
    if (table == nullptr) {
        return;
    }
    for (const auto& entry : table->entries) {
        entry.second->writeRecord(writer);
    }
}

// Takes up one record after its leading 1, which the caller must have consumed. Copies were
// written as records of the same form, so nothing here rebuilds the copy table.
void MethodDesc::read(DataReader* reader, int version) {
    reader->readOldID(this);
    reader->readUpdatableID(reinterpret_cast<void**>(&_classData));
    delete[] _name;
    delete[] _signature;
    _name = RecordSupport::readName(reader);
    _signature = RecordSupport::readName(reader);
    // The flag is not in the stream; it is derived again from the name.
    _finalize = isFinalizeName(_name);
}
