#ifndef VELKOR_TEST_DUMPGRAPH_H
#define VELKOR_TEST_DUMPGRAPH_H

// A described object graph and the VM layer's heap-dump records of it: classes (with
// static and instance fields of every type, superclasses, interfaces, constant-pool
// references), instances, object arrays, primitive arrays and roots of every kind. The
// graph also stands for the session's parts the parse asks: the class records by class
// object ID, the recorded allocations by object ID and the threads by JNI environment.
// Shared by the heap-dump tests, the benchmark and the fuzz target.

#include "DumpRecordWriter.h"
#include "allocation/AllocationIndex.h"
#include "allocation/HeapAllocItem.h"
#include "heapdump/DumpSources.h"
#include "records/ClassData.h"
#include "records/ClassLookup.h"
#include "session/ClassProfilingSession.h"
#include "threads/ThreadManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DumpGraph : public ClassLookup, public AllocationIndex, public ThreadLookup {
public:
    // A field: its name and signature ("I", "Ljava/lang/Object;", "[B", ...).
    struct Field {
        std::string name;
        std::string signature;
    };
    struct Class {
        uint64_t id;
        uint64_t superId;
        uint32_t instanceSize;
        int numInterfaces;
        std::vector<Field> statics;
        std::vector<Field> instances;
        std::vector<uint64_t> staticValues;  // bits per static field, in order
        std::vector<DumpConstant> constants;
        ClassData* record;                   // owned by the class part
    };

    // The class records go into the class part, which owns them.
    explicit DumpGraph(ClassProfilingSession* classPart) : _classPart(classPart) {}
    ~DumpGraph() {
        for (auto& entry : _threads) {
            delete entry.second;
        }
    }

    // A class with its fields; superId 0 for none. Its record is made as the class-load
    // event describes it.
    uint64_t addClass(const std::string& name, uint64_t superId, std::vector<Field> statics,
                      std::vector<Field> instances, uint32_t instanceSize = 16, int numInterfaces = 0) {
        uint64_t id = nextId();
        Class c{id, superId, instanceSize, numInterfaces, std::move(statics), std::move(instances), {}, {}, nullptr};
        c.staticValues.assign(c.statics.size(), 0);
        c.record = new ClassData(name.c_str(), _classPart);
        _classPart->addClassData(c.record);
        std::vector<JVMPI_Field> s = toFields(c.statics);
        std::vector<JVMPI_Field> i = toFields(c.instances);
        JVMPI_Event event{};
        event.event_type = JVMPI_EVENT_CLASS_LOAD;
        event.u.class_load.class_name = name.c_str();
        event.u.class_load.num_interfaces = numInterfaces;
        event.u.class_load.num_static_fields = static_cast<jint>(s.size());
        event.u.class_load.statics = s.empty() ? nullptr : s.data();
        event.u.class_load.num_instance_fields = static_cast<jint>(i.size());
        event.u.class_load.instances = i.empty() ? nullptr : i.data();
        event.u.class_load.class_id = reinterpret_cast<jobjectID>(id);
        c.record->addClassLoadInformation(&event);
        _classes[id] = c;
        _classOrder.push_back(id);
        return id;
    }

    void setStatic(uint64_t classId, size_t field, uint64_t bits) { _classes[classId].staticValues[field] = bits; }
    void addConstant(uint64_t classId, unsigned int index, uint64_t objectId) {
        _classes[classId].constants.push_back(DumpConstant{index, objectId});
    }

    // An instance; values in record order (its class's fields, then each superclass's).
    uint64_t addInstance(uint64_t classId, std::vector<uint64_t> values) {
        uint64_t id = nextId();
        _objects.push_back(Object{Object::INSTANCE, id, classId, 0, std::move(values)});
        return id;
    }
    uint64_t addObjArray(std::vector<uint64_t> elements) {
        uint64_t id = nextId();
        _objects.push_back(Object{Object::OBJ_ARRAY, id, 0, JVMPI_CLASS, std::move(elements)});
        return id;
    }
    uint64_t addPrimArray(int elementType, std::vector<uint64_t> elements) {
        uint64_t id = nextId();
        _objects.push_back(Object{Object::PRIM_ARRAY, id, 0, elementType, std::move(elements)});
        return id;
    }
    // A root of a VM root type; env names a thread (see addThread) for thread roots.
    void addRoot(int rootType, uint64_t objectId, uint64_t envOrReference = 0, uint32_t depth = 0) {
        _roots.push_back(Root{rootType, objectId, envOrReference, depth});
    }
    // A thread known to the CPU part, under a JNI environment.
    ThreadManager* addThread(uint64_t env) {
        ThreadManager* manager = new ThreadManager();
        _threads[env] = manager;
        return manager;
    }
    // The object's allocation as the allocation part recorded it.
    void recordAllocation(uint64_t objectId, CallStackTree* node) {
        std::unique_ptr<HeapAllocItem> item(new HeapAllocItem());
        JVMPI_Event event{};
        event.u.obj_alloc.obj_id = reinterpret_cast<jobjectID>(objectId);
        event.u.obj_alloc.size = 0;
        item->initialize(&event, node, nullptr);
        _allocations[objectId] = std::move(item);
    }

    // Roots, class dumps (in the order added, superclasses first), then the objects.
    void write(DumpRecordWriter& writer) const {
        for (const Root& root : _roots) {
            writer.writeRoot(root.type, root.objectId, root.env, root.depth);
        }
        for (uint64_t id : _classOrder) {
            const Class& c = _classes.at(id);
            ClassDumpRecord record;
            record.classId = id;
            record.superId = c.superId;
            record.instanceSize = c.instanceSize;
            record.interfaces.assign(static_cast<size_t>(c.numInterfaces), 0);
            record.constants = c.constants;
            for (size_t f = 0; f < c.statics.size(); f++) {
                record.statics.push_back(DumpValue{DumpRecordWriter::typeOfSignature(c.statics[f].signature[0]),
                                                   c.staticValues[f]});
            }
            writer.writeClassDump(record);
        }
        for (const Object& o : _objects) {
            switch (o.kind) {
            case Object::INSTANCE: {
                std::vector<DumpValue> values;
                std::vector<int> types = instanceTypes(o.classId);
                for (size_t v = 0; v < o.values.size() && v < types.size(); v++) {
                    values.push_back(DumpValue{types[v], o.values[v]});
                }
                writer.writeInstanceDump(o.id, o.classId, values);
                break;
            }
            case Object::OBJ_ARRAY:
                writer.writeObjArrayDump(o.id, 0, o.values);
                break;
            case Object::PRIM_ARRAY:
                writer.writePrimArrayDump(o.id, o.elementType, o.values);
                break;
            }
        }
    }

    // The JVMPI types of an instance's values, in record order.
    std::vector<int> instanceTypes(uint64_t classId) const {
        std::vector<int> types;
        for (uint64_t id = classId; id != 0;) {
            const Class& c = _classes.at(id);
            for (const Field& f : c.instances) {
                types.push_back(DumpRecordWriter::typeOfSignature(f.signature[0]));
            }
            id = c.superId;
        }
        return types;
    }

    const Class& getClass(uint64_t id) const { return _classes.at(id); }
    ClassData* record(uint64_t classId) const { return _classes.at(classId).record; }
    DumpSources sources() { return DumpSources{this, this, this}; }

    ClassData* getClassData(jobjectID classId) override {
        auto found = _classes.find(reinterpret_cast<uint64_t>(classId));
        return found != _classes.end() ? found->second.record : nullptr;
    }
    HeapAllocItem* getHeapAllocItem(jobjectID objectId) override {
        auto found = _allocations.find(reinterpret_cast<uint64_t>(objectId));
        return found != _allocations.end() ? found->second.get() : nullptr;
    }
    ThreadManager* findThreadManager(JNIEnv* env) override {
        auto found = _threads.find(reinterpret_cast<uint64_t>(env));
        return found != _threads.end() ? found->second : nullptr;
    }

private:
    struct Object {
        enum Kind { INSTANCE, OBJ_ARRAY, PRIM_ARRAY } kind;
        uint64_t id;
        uint64_t classId;
        int elementType;
        std::vector<uint64_t> values;
    };
    struct Root {
        int type;
        uint64_t objectId;
        uint64_t env;
        uint32_t depth;
    };

    // Object IDs as the layer makes them: small numbers above 1.
    uint64_t nextId() { return _next += 8; }

    static std::vector<JVMPI_Field> toFields(const std::vector<Field>& fields) {
        std::vector<JVMPI_Field> out;
        for (const Field& f : fields) {
            out.push_back(JVMPI_Field{const_cast<char*>(f.name.c_str()), const_cast<char*>(f.signature.c_str())});
        }
        return out;
    }

    ClassProfilingSession* _classPart;
    uint64_t _next = 0x1000;
    std::map<uint64_t, Class> _classes;
    std::vector<uint64_t> _classOrder;
    std::vector<Object> _objects;
    std::vector<Root> _roots;
    std::map<uint64_t, std::unique_ptr<HeapAllocItem>> _allocations;
    std::map<uint64_t, ThreadManager*> _threads;
};

#endif
