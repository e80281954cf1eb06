/*
 * Works out two numbers per field from a fixed set of class records: the index the heap walk uses
 * and the byte offset in the dump record. find builds a layout on first request and remembers the
 * outcome, failure included; getReported goes through find and sorts what it gets. build needs the
 * whole superclass chain and all reachable interfaces, because a field's index depends on how many
 * fields come before it. Nothing is locked although find changes the cache, so concurrent callers
 * need their own ordering.
 */
#include "DumpLayouts.h"

#include "DumpRecordWriter.h"

#include <algorithm>

namespace {

// Hierarchies deeper than this are taken for broken records.
const int MAXIMUM_DEPTH = 10000;

}  // namespace

DumpLayouts::DumpLayouts(const std::vector<std::shared_ptr<ClassRecord>>& records) {
    for (const std::shared_ptr<ClassRecord>& record : records) {
        _records[record->id] = record;
    }
}

ClassLayout* DumpLayouts::find(uint32_t classId) {
    auto found = _layouts.find(classId);
    if (found != _layouts.end()) {
        return found->second.get();
    }
    auto record = _records.find(classId);
    std::unique_ptr<ClassLayout> layout(new ClassLayout());
    if (record == _records.end() || !build(*record->second, *layout)) {
        layout.reset();
    }
    // A null is stored too, so a class that cannot be laid out is not tried again. The layout
    // lives on the heap, so the returned pointer stays valid when the map grows.
    return (_layouts[classId] = std::move(layout)).get();
}

std::vector<ClassLayout*> DumpLayouts::getReported() {
    std::vector<ClassLayout*> reported;
    for (const auto& entry : _records) {
        ClassLayout* layout = find(entry.first);
        if (layout != nullptr && layout->reported) {
            reported.push_back(layout);
        }
    }
    std::sort(reported.begin(), reported.end(), [](const ClassLayout* a, const ClassLayout* b) {
        // A superclass has a smaller depth than its subclasses, so it sorts first. Interfaces keep
        // depth 0; the id breaks ties and makes the order repeatable.
        return a->depth != b->depth ? a->depth < b->depth : a->classId < b->classId;
    });
    return reported;
}

bool DumpLayouts::countInterfaceFields(const std::vector<uint32_t>& interfaces, std::vector<uint32_t>& seen,
                                       int64_t& count) {
    std::vector<uint32_t> pending(interfaces.begin(), interfaces.end());
    while (!pending.empty()) {
        uint32_t id = pending.back();
        pending.pop_back();
        // The caller passes the same seen list for every class of a chain, so an interface
        // implemented by both a class and its superclass adds its fields once. The test also ends
        // the loop should interfaces refer to each other in a circle.
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) {
            continue;
        }
        auto record = _records.find(id);
        if (record == _records.end()) {
            return false;
        }
        seen.push_back(id);
        count += static_cast<int64_t>(record->second->fields.size());
        pending.insert(pending.end(), record->second->interfaces.begin(), record->second->interfaces.end());
    }
    return true;
}

// Example: C {int a; static long b; byte c} extends P {Object x; static int s}, with one interface
// of 2 fields and none in Object. Indexes without the interface part are x 0, s 1, a 2, b 3, c 4.
// Record offsets start at C: a 0, c 4, x 5. With instanceBase 2 the walk names a as 4, and
// staticBase is 2 + 2 = 4, so b is 5.
bool DumpLayouts::build(const ClassRecord& record, ClassLayout& layout) {
    layout.classId = record.id;
    layout.reported = record.reported.load();
    layout.isInterface = record.isInterface;
    layout.superId = record.superId;
    layout.interfaces = record.interfaces;

    std::vector<uint32_t> seen;
    int64_t interfaceFields = 0;
    if (record.isInterface) {
        if (!countInterfaceFields(record.interfaces, seen, interfaceFields)) {
            return false;
        }
        layout.staticBase = interfaceFields;
    } else {
        // The chain from this class up to java.lang.Object.
        std::vector<const ClassRecord*> chain{&record};
        while (chain.back()->superId != 0) {
            auto super = _records.find(chain.back()->superId);
            // The depth limit also stops a chain that loops back on itself.
            if (super == _records.end() || chain.size() > MAXIMUM_DEPTH) {
                return false;
            }
            chain.push_back(super->second.get());
        }
        layout.depth = static_cast<int>(chain.size()) - 1;
        for (const ClassRecord* member : chain) {
            if (!countInterfaceFields(member->interfaces, seen, interfaceFields)) {
                return false;
            }
        }
        // Index numbering runs from java.lang.Object down; record bytes from this class up.
        std::vector<int64_t> firstIndex(chain.size());
        int64_t index = 0;
        // Counts down to 0 with an unsigned index: the test looks at i before the decrement, so
        // the body sees size - 1 down to 0.
        for (size_t i = chain.size(); i-- > 0;) {
            firstIndex[i] = index;
            index += static_cast<int64_t>(chain[i]->fields.size());
        }
        layout.instanceBase = interfaceFields;
        // Static fields use up an index but have no bytes in an instance, so their slots keep
        // offset -1 and instanceSlot gives null for them.
        layout.instanceSlots.assign(static_cast<size_t>(index), DumpSlot{-1, 0});
        uint32_t offset = 0;
        for (size_t i = 0; i < chain.size(); i++) {
            for (size_t k = 0; k < chain[i]->fields.size(); k++) {
                const FieldShape& field = chain[i]->fields[k];
                if (!field.isStatic) {
                    layout.instanceSlots[static_cast<size_t>(firstIndex[i]) + k] = DumpSlot{static_cast<int32_t>(offset), field.type};
                    offset += static_cast<uint32_t>(DumpRecordWriter::valueWidth(field.type));
                }
            }
        }
        layout.instanceBytes = offset;
        layout.staticBase = interfaceFields + firstIndex[0];
    }
    uint32_t offset = 0;
    for (const FieldShape& field : record.fields) {
        if (field.isStatic) {
            layout.staticSlots.push_back(DumpSlot{static_cast<int32_t>(offset), field.type});
            layout.staticTypes.push_back(field.type);
            offset += static_cast<uint32_t>(DumpRecordWriter::valueWidth(field.type));
        } else {
            // An instance field still needs a slot here, or the statics after it would be found
            // under the wrong index.
            layout.staticSlots.push_back(DumpSlot{-1, field.type});
        }
    }
    layout.staticBytes = offset;
    return true;
}
