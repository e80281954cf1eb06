#ifndef VELKOR_DUMPLAYOUTS_H
#define VELKOR_DUMPLAYOUTS_H

#include "ClassRegistry.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// Where each field value of an object or a class goes in its dump record.
//
// The heap walk names a field by its index in the VM's numbering: for an object of class C
// the fields of all interfaces C implements (counted once, superinterfaces included) come
// first, then the fields of java.lang.Object, then those of each subclass down to C, each
// class's fields in the VM's field order (statics and instance fields alike). For a static
// field of an interface I only I's superinterfaces come before I's own fields.
// The records list instance fields from C up to java.lang.Object and statics in their
// class's order.
struct DumpSlot {
    int32_t offset;  // byte offset in the record's values; -1: no value of this record
    int32_t type;    // JVMPI type
};

struct ClassLayout {
    uint32_t classId = 0;
    bool reported = false;          // the agent knows the class: it gets a class dump
    bool isInterface = false;
    uint32_t superId = 0;
    std::vector<uint32_t> interfaces;
    int depth = 0;                  // superclasses above it
    // Instance fields (not for interfaces): index - instanceBase selects the slot.
    int64_t instanceBase = 0;
    std::vector<DumpSlot> instanceSlots;
    uint32_t instanceBytes = 0;
    // Static fields of the class itself.
    int64_t staticBase = 0;
    std::vector<DumpSlot> staticSlots;
    uint32_t staticBytes = 0;
    std::vector<int32_t> staticTypes;  // in record order
    uint32_t instanceSize = 0;         // bytes of one instance, learnt during the walk

    const DumpSlot* instanceSlot(int64_t index) const { return slotOf(instanceSlots, index - instanceBase); }
    const DumpSlot* staticSlot(int64_t index) const { return slotOf(staticSlots, index - staticBase); }

private:
    static const DumpSlot* slotOf(const std::vector<DumpSlot>& slots, int64_t at) {
        return at >= 0 && at < static_cast<int64_t>(slots.size()) && slots[at].offset >= 0 ? &slots[at] : nullptr;
    }
};

// The layouts of the classes of a registry snapshot, each made when first asked for.
class DumpLayouts {
public:
    explicit DumpLayouts(const std::vector<std::shared_ptr<ClassRecord>>& records);

    // null for a class whose superclasses or interfaces are not all known.
    ClassLayout* find(uint32_t classId);
    // The layouts of the reported classes, superclasses before their subclasses.
    std::vector<ClassLayout*> getReported();

    DumpLayouts(const DumpLayouts&) = delete;
    DumpLayouts& operator=(const DumpLayouts&) = delete;

private:
    bool build(const ClassRecord& record, ClassLayout& layout);
    // Fields of all interfaces reachable from the given ones, each counted once.
    bool countInterfaceFields(const std::vector<uint32_t>& interfaces, std::vector<uint32_t>& seen, int64_t& count);

    std::unordered_map<uint32_t, std::shared_ptr<ClassRecord>> _records;
    std::unordered_map<uint32_t, std::unique_ptr<ClassLayout>> _layouts;  // null: cannot be laid out
};

#endif
