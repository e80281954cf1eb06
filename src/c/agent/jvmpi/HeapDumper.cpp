/*
 * Builds heap dumps and single class dumps in three stages. While the VM still runs, classes are
 * reported and the ids, thread envs and layouts are put into a Walk; then one FollowReferences
 * call feeds the static callbacks, which reach that Walk through their data pointer; afterwards
 * the records are completed and delivered as an event. The references and values of one object are
 * gathered in Walk::current and written when another object begins, while class values are kept by
 * class id until the walk is over. A heap dump puts its roots and class dumps in front of the
 * object records last, and takes the ephemeral tags off after delivery.
 */
#include "HeapDumper.h"

#include "ClassRegistry.h"
#include "DumpRecordWriter.h"
#include "JvmpiEventTable.h"
#include "JvmtiFailure.h"
#include "JvmtiLayer.h"
#include "JvmtiMemory.h"
#include "LocalFrame.h"
#include "ObjectIds.h"
#include "ThreadRegistry.h"
#include "VelkorJvmpi.h"

#include <algorithm>
#include <cstring>
#include <array>
#include <mutex>

namespace {

// Room in front of the objects for the roots and class dumps (pages are only used when
// written; a longer head moves the objects once).
const size_t HEAD_GAP = size_t(16) << 20;
const jint LOCAL_FRAME = 32;

// One walk and one clean-up of ephemeral tags at a time. Never held while an event is
// delivered: the agent's hook may wait for a monitor whose owner asks for a dump.
std::mutex s_walkLock;

// An array class carries its element type in its tag, so the callbacks can tell arrays apart
// without asking the VM. A class with no tag gives false here; onReference and Walk::begin handle
// that case through the reported length.
bool isObjectArrayClass(jlong classTag) {
    return (classTag & ObjectIds::CLASS_BIT) != 0 && ObjectIds::arrayTypeOfTag(classTag) == JVMPI_CLASS;
}

// 0 means that the kind is no root; onReference then goes on to treat the reference as coming from
// a referrer object.
jint rootTypeOf(jvmtiHeapReferenceKind kind) {
    switch (kind) {
    case JVMTI_HEAP_REFERENCE_JNI_GLOBAL: return JVMPI_GC_ROOT_JNI_GLOBAL;
    case JVMTI_HEAP_REFERENCE_SYSTEM_CLASS: return JVMPI_GC_ROOT_STICKY_CLASS;
    case JVMTI_HEAP_REFERENCE_MONITOR: return JVMPI_GC_ROOT_MONITOR_USED;
    case JVMTI_HEAP_REFERENCE_STACK_LOCAL: return JVMPI_GC_ROOT_JAVA_FRAME;
    case JVMTI_HEAP_REFERENCE_JNI_LOCAL: return JVMPI_GC_ROOT_JNI_LOCAL;
    case JVMTI_HEAP_REFERENCE_THREAD: return JVMPI_GC_ROOT_THREAD_BLOCK;
    case JVMTI_HEAP_REFERENCE_OTHER: return JVMPI_GC_ROOT_UNKNOWN;
    default: return 0;
    }
}

// The bits of a primitive value, as the dump records hold them.
uint64_t bitsOf(jvalue value, jvmtiPrimitiveType type) {
    // Signed values pass through the unsigned type of their own width, so no sign bits spill into
    // the upper part: the byte -1 becomes 0xff, not 0xffffffffffffffff.
    switch (type) {
    case JVMTI_PRIMITIVE_TYPE_BOOLEAN: return value.z;
    case JVMTI_PRIMITIVE_TYPE_BYTE: return static_cast<uint8_t>(value.b);
    case JVMTI_PRIMITIVE_TYPE_CHAR: return value.c;
    case JVMTI_PRIMITIVE_TYPE_SHORT: return static_cast<uint16_t>(value.s);
    case JVMTI_PRIMITIVE_TYPE_INT: return static_cast<uint32_t>(value.i);
    case JVMTI_PRIMITIVE_TYPE_LONG: return static_cast<uint64_t>(value.j);
    case JVMTI_PRIMITIVE_TYPE_FLOAT: {
        uint32_t bits;
        // The bits are copied, not the number converted: 1.0f gives 0x3f800000, where a cast would
        // give 1.
        memcpy(&bits, &value.f, sizeof(bits));
        return bits;
    }
    case JVMTI_PRIMITIVE_TYPE_DOUBLE: {
        uint64_t bits;
        memcpy(&bits, &value.d, sizeof(bits));
        return bits;
    }
    default:
        return 0;
    }
}

// Writes a value into a record's value area at a slot, when the slot has room for it.
void putSlot(std::vector<unsigned char>& values, const DumpSlot& slot, uint64_t bits) {
    int width = DumpRecordWriter::valueWidth(slot.type);
    // The negative test has to come first: an offset of -1 cast to size_t and added to a width of
    // 4 wraps to 3 and would pass the size test. A value that reaches past the end is dropped,
    // such as offset 6 and width 4 in 8 bytes.
    if (slot.offset < 0 || static_cast<size_t>(slot.offset) + static_cast<size_t>(width) > values.size()) {
        return;
    }
    DumpRecordWriter::storeValue(&values[static_cast<size_t>(slot.offset)], slot.type, bits);
}

}  // namespace

// Everything a walk needs, made before the VM stops; the callbacks change only this.
struct HeapDumper::Walk {
    ObjectIds* ids = nullptr;
    // The layout pointers kept in cache and current come from here, so it is set once by prepare
    // and not replaced during the walk.
    std::unique_ptr<DumpLayouts> layouts;
    uint32_t classClassId = 0;                          // java.lang.Class
    std::unordered_map<uint32_t, JNIEnv*> threadEnvs;   // thread object id -> env_id
    // 0 in a heap dump. When set, onReference follows no object further and records no roots, and
    // onArrayValues writes nothing.
    uint32_t onlyClass = 0;                             // an object dump: that class
    DumpBuffer objects{HEAD_GAP};
    std::vector<Root> roots;
    // Keyed by class id. The loader, constants and statics of a class arrive as separate
    // callbacks, and writeClassDump reads them together after the walk.
    std::unordered_map<uint32_t, ClassValues> classValues;
    // The VM tells an array's length when something refers to the array, but its elements come
    // later, when the array itself is the referrer. The length waits here until begin takes it.
    std::unordered_map<uint32_t, int32_t> arrayLengths;  // object arrays met but not yet walked
    uint32_t lastPrimitiveArray = 0;                     // written by onArrayValues
    Current current;
    bool exhausted = false;

    // The layouts of the classes met last (most references go to few classes).
    struct CachedLayout {
        uint32_t classId;
        ClassLayout* layout;
    };
    // Direct-mapped, with the low bits of the class id as the index, so the size must stay a power
    // of two for the mask in layoutOf.
    std::array<CachedLayout, 1024> cache{};

    ClassLayout* layoutOf(uint32_t classId) {
        // Ids 5 and 1029 both fall on entry 5 (1029 & 1023), and the later one replaces the other.
        // A class without a layout is remembered too, as a null pointer.
        CachedLayout& cached = cache[classId & (cache.size() - 1)];
        // An unused entry holds class id 0 and would look like a hit for id 0, hence the second
        // test.
        if (cached.classId != classId || classId == 0) {
            cached.classId = classId;
            cached.layout = layouts->find(classId);
        }
        return cached.layout;
    }

    // The id of an object the walk meets; an ephemeral one when it has none.
    uint32_t idOf(jlong* tag) {
        // Writing through the tag pointer makes the VM tag the object, so each later meeting in
        // this walk finds the same id. The ephemeral bit is what onUntag looks for afterwards. 0
        // is returned when no id is left, and callers must not use it as an id.
        if (*tag == 0) {
            uint32_t id = ids->allocateFresh();
            if (id == 0) {
                exhausted = true;
                return 0;
            }
            *tag = ObjectIds::EPHEMERAL_BIT | id;
        }
        return ObjectIds::idOfTag(*tag);
    }

    // Creates the entry on first use, with statics as zero bytes of the layout's length, so a
    // static field the VM reports no value for stays null or 0. Returns null for a class without a
    // layout. The pointer stays good when more classes are added, since an unordered_map does not
    // move its elements.
    ClassValues* valuesOf(uint32_t classId) {
        auto found = classValues.find(classId);
        if (found != classValues.end()) {
            return &found->second;
        }
        ClassLayout* layout = layouts->find(classId);
        if (layout == nullptr) {
            return nullptr;
        }
        ClassValues& values = classValues[classId];
        values.statics.assign(layout->staticBytes, 0);
        return &values;
    }

    // Writes the record of the current object and leaves no object current, so a second call
    // writes nothing. It must run before another record goes into objects and once more after the
    // walk. A primitive array is skipped when onArrayValues has already written it.
    void flush() {
        Current& c = current;
        DumpRecordWriter writer(objects);
        if (c.kind == INSTANCE) {
            writer.writeInstanceDump(c.id, c.classId, c.values.data(), c.values.size());
        } else if (c.kind == OBJECT_ARRAY) {
            writer.writeObjArrayDump(c.id, 0, c.elements);
        } else if (c.kind == PRIMITIVE_ARRAY && c.id != lastPrimitiveArray) {
            // An array whose values never came (the VM reports none for an empty array).
            writer.writePrimArrayDump(c.id, c.primitiveType, {});
        }
        c.kind = NONE;
        c.id = 0;
    }

    // Makes the object the current one, flushing the one before.
    Current& begin(uint32_t id, jlong classTag) {
        // This relies on the callbacks of one object coming together: an object that returned
        // after another had begun would get a second record. The id must not be 0, which stands
        // for no current object; the callbacks return before calling this with 0.
        if (current.id == id) {
            return current;
        }
        flush();
        Current& c = current;
        c.id = id;
        c.classId = ObjectIds::idOfTag(classTag);
        jint arrayType = (classTag & ObjectIds::CLASS_BIT) != 0 ? ObjectIds::arrayTypeOfTag(classTag) : 0;
        auto length = arrayLengths.find(id);
        // A class tag with element type JVMPI_CLASS settles it. For a class without a tag, a
        // length noted by onReference is the only sign of an array. With no length known the
        // element list starts empty and grows as elements arrive.
        if (arrayType == JVMPI_CLASS || (arrayType == 0 && length != arrayLengths.end())) {
            c.kind = OBJECT_ARRAY;
            c.elements.assign(length != arrayLengths.end() ? static_cast<size_t>(length->second) : 0, 0);
            if (length != arrayLengths.end()) {
                arrayLengths.erase(length);
            }
        } else if (arrayType != 0) {
            c.kind = PRIMITIVE_ARRAY;
            c.primitiveType = arrayType;
        } else if ((c.layout = layoutOf(c.classId)) != nullptr && !c.layout->isInterface) {
            c.kind = INSTANCE;
            // Zeroed because null references are not reported: a field no callback mentions is
            // null or 0 in the record.
            c.values.assign(c.layout->instanceBytes, 0);
        } else {
            c.kind = NONE;  // an object of a class the layer does not know: left out
        }
        // An object that is left out becomes current as well. Its further callbacks then return at
        // the top, find kind NONE and store nothing.
        return c;
    }
};

HeapDumper::HeapDumper(JvmtiLayer& layer) : _layer(layer) {}

// ---------------------------------------------------------------------------------------
// The callbacks of the walk (the VM is stopped)

jint JNICALL HeapDumper::onReference(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong classTag,
                                     jlong referrerClassTag, jlong size, jlong* tag, jlong* referrerTag, jint length,
                                     void* data) {
    Walk& walk = *static_cast<Walk*>(data);
    // The id is taken before anything else, so that every object met is tagged even if it ends up
    // written as null. Without an id the object is not followed.
    uint32_t id = walk.idOf(tag);
    if (id == 0) {
        return 0;
    }
    // For a class dump the walk starts at the class object, and not following anything keeps it to
    // that object's own references.
    jint follow = walk.onlyClass != 0 ? 0 : JVMTI_VISIT_OBJECTS;
    bool classObject = ObjectIds::idOfTag(classTag) == walk.classClassId;
    // What the referrer's record will hold for this object. It is set to 0 below when the dump has
    // no record for the object, while id stays the object's own.
    uint64_t value = id;
    if (classObject) {
        // A class object without a class dump is written as null.
        ClassLayout* layout = walk.layoutOf(id);
        if (layout == nullptr || !layout->reported) {
            value = 0;
        }
    } else if (length < 0) {
        // An instance of a class the VM has not prepared (objects of the class-data sharing
        // archive can exist before their class is) cannot be laid out: it is left out, and
        // references to it are null.
        ClassLayout* layout = walk.layoutOf(ObjectIds::idOfTag(classTag));
        if (layout == nullptr || layout->isInterface) {
            value = 0;
            // Not visiting it keeps it from turning up later as a referrer that begin cannot lay
            // out.
            follow = 0;
        } else if (layout->instanceSize == 0 && size > 0 && size <= 0x7fffffff) {
            // The first instance met supplies the size, which writeClassDump puts into the class
            // record after the walk. Sizes outside 1 to 0x7fffffff are ignored.
            layout->instanceSize = static_cast<uint32_t>(size);
        }
    } else if (isObjectArrayClass(classTag) || classTag == 0) {
        // emplace keeps an entry that is already there, so many references to one array cost one
        // entry.
        walk.arrayLengths.emplace(id, length);
    }

    jint rootType = rootTypeOf(kind);
    if (rootType != 0) {
        // A root whose object is written as null is left out, as the record would name nothing.
        if (value != 0 && walk.onlyClass == 0) {
            uint64_t threadId = 0;
            uint32_t depth = 0;
            if (kind == JVMTI_HEAP_REFERENCE_STACK_LOCAL) {
                threadId = ObjectIds::idOfTag(info->stack_local.thread_tag);
                depth = static_cast<uint32_t>(info->stack_local.depth);
            } else if (kind == JVMTI_HEAP_REFERENCE_JNI_LOCAL) {
                threadId = ObjectIds::idOfTag(info->jni_local.thread_tag);
                depth = static_cast<uint32_t>(info->jni_local.depth);
            } else if (kind == JVMTI_HEAP_REFERENCE_THREAD) {
                // Here the object is the thread itself, so its own id is the key into threadEnvs.
                threadId = id;
            }
            // A thread without an entry gives env 0, and the root is still recorded.
            auto env = walk.threadEnvs.find(static_cast<uint32_t>(threadId));
            uint64_t envId = env == walk.threadEnvs.end() ? 0 : reinterpret_cast<uintptr_t>(env->second);
            walk.roots.push_back(Root{rootType, value, envId, depth});
        }
        return follow;
    }
    if (referrerTag == nullptr) {
        return follow;
    }
    uint32_t referrer = walk.idOf(referrerTag);
    if (referrer == 0) {
        return 0;
    }
    switch (kind) {
    case JVMTI_HEAP_REFERENCE_CLASS:
        // This alone gives an object its record: one with no non-null fields, or an empty array,
        // may have no other callback that makes it current.
        walk.begin(referrer, referrerClassTag);
        break;
    case JVMTI_HEAP_REFERENCE_FIELD: {
        Current& current = walk.begin(referrer, referrerClassTag);
        // The VM's field index selects the slot. An index without a slot is ignored, and the type
        // test below keeps an object id out of a primitive field's bytes.
        const DumpSlot* slot = current.kind == INSTANCE ? current.layout->instanceSlot(info->field.index) : nullptr;
        if (slot != nullptr && slot->type == JVMPI_CLASS) {
            putSlot(current.values, *slot, value);
        }
        break;
    }
    case JVMTI_HEAP_REFERENCE_ARRAY_ELEMENT: {
        Current& current = walk.begin(referrer, referrerClassTag);
        size_t index = static_cast<size_t>(info->array.index);
        if (current.kind == OBJECT_ARRAY && info->array.index >= 0) {
            // Index 3 in an empty list makes four elements, the first three of them null.
            if (index >= current.elements.size()) {
                current.elements.resize(index + 1, 0);  // length not learnt: as far as elements go
            }
            current.elements[index] = value;
        }
        break;
    }
    case JVMTI_HEAP_REFERENCE_CLASS_LOADER:
    case JVMTI_HEAP_REFERENCE_SIGNERS:
    case JVMTI_HEAP_REFERENCE_PROTECTION_DOMAIN: {
        // A class object and its class share one id, so the referrer's id is the class id. These
        // values bypass begin and leave the current object as it is.
        ClassValues* values = walk.valuesOf(referrer);
        if (values != nullptr) {
            (kind == JVMTI_HEAP_REFERENCE_CLASS_LOADER ? values->loaderId
             : kind == JVMTI_HEAP_REFERENCE_SIGNERS    ? values->signersId
                                                       : values->domainId) = value;
        }
        break;
    }
    case JVMTI_HEAP_REFERENCE_STATIC_FIELD: {
        ClassLayout* layout = walk.layoutOf(referrer);
        ClassValues* values = walk.valuesOf(referrer);
        const DumpSlot* slot = layout != nullptr ? layout->staticSlot(info->field.index) : nullptr;
        if (values != nullptr && slot != nullptr && slot->type == JVMPI_CLASS) {
            putSlot(values->statics, *slot, value);
        }
        break;
    }
    case JVMTI_HEAP_REFERENCE_CONSTANT_POOL: {
        ClassValues* values = walk.valuesOf(referrer);
        // A constant whose object is written as null is left out rather than listed with id 0.
        if (values != nullptr && value != 0) {
            values->constants.push_back(DumpConstant{static_cast<unsigned int>(info->constant_pool.index), value});
        }
        break;
    }
    default:  // superclass and interfaces come from the class records
        break;
    }
    return follow;
}

// Stores one primitive field value. The tag belongs to the instance for an instance field and to
// the class object for a static field, so id is an object id in the first case and a class id in
// the second.
jint JNICALL HeapDumper::onPrimitiveField(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info,
                                          jlong classTag, jlong* tag, jvalue value, jvmtiPrimitiveType type,
                                          void* data) {
    Walk& walk = *static_cast<Walk*>(data);
    uint32_t id = walk.idOf(tag);
    if (id == 0) {
        return 0;
    }
    // The JVMTI primitive types are the signature characters themselves, 'I' for int for instance,
    // so the signature lookup serves for them.
    int jvmpiType = DumpRecordWriter::typeOfSignature(static_cast<char>(type));
    if (kind == JVMTI_HEAP_REFERENCE_FIELD) {
        Current& current = walk.begin(id, classTag);
        const DumpSlot* slot = current.kind == INSTANCE ? current.layout->instanceSlot(info->field.index) : nullptr;
        // The VM's type must agree with the layout's; otherwise the value is dropped and the slot
        // keeps its zero, since bits of another width could spill into the next field.
        if (slot != nullptr && slot->type == jvmpiType) {
            putSlot(current.values, *slot, bitsOf(value, type));
        }
    } else if (kind == JVMTI_HEAP_REFERENCE_STATIC_FIELD) {
        ClassLayout* layout = walk.layouts->find(id);
        ClassValues* values = walk.valuesOf(id);
        const DumpSlot* slot = layout != nullptr ? layout->staticSlot(info->field.index) : nullptr;
        if (values != nullptr && slot != nullptr && slot->type == jvmpiType) {
            putSlot(values->statics, *slot, bitsOf(value, type));
        }
    }
    return 0;
}

// Writes a whole primitive array at once. All values come in a single call, so they go straight
// into the buffer instead of through current.
jint JNICALL HeapDumper::onArrayValues(jlong, jlong, jlong* tag, jint count, jvmtiPrimitiveType type,
                                       const void* elements, void* data) {
    Walk& walk = *static_cast<Walk*>(data);
    uint32_t id = walk.idOf(tag);
    int jvmpiType = DumpRecordWriter::typeOfSignature(static_cast<char>(type));
    int width = DumpRecordWriter::valueWidth(jvmpiType);
    if (id == 0 || width == 0 || jvmpiType == JVMPI_CLASS || count < 0 || walk.onlyClass != 0) {
        return 0;
    }
    // Another object still being gathered has to be written first, or its record would land inside
    // or after this one's. When the array itself is current it stays so, and flush later sees that
    // it is done.
    if (walk.current.id != id) {
        walk.flush();
    }
    DumpBuffer& out = walk.objects;
    DumpRecordWriter(out).writePrimArrayDumpHead(id, jvmpiType, static_cast<uint32_t>(count));
    // Computed as size_t because a jint product would overflow from 268435456 longs on (times 8 is
    // 2^31).
    size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(width);
    unsigned char* at = out.extend(bytes);
    if (at != nullptr) {
        const unsigned char* from = static_cast<const unsigned char*>(elements);
        // Each element is copied back to front: an int 0x01020304 lying in memory as 04 03 02 01
        // is written as 01 02 03 04. One-byte elements come out unchanged.
        for (size_t i = 0; i < bytes; i += static_cast<size_t>(width)) {
            for (int k = 0; k < width; k++) {
                at[i + static_cast<size_t>(k)] = from[i + static_cast<size_t>(width - 1 - k)];  // to big-endian
            }
        }
    }
    // Tells flush that the record exists, whether the array became current before this call or
    // does so right after it.
    walk.lastPrimitiveArray = id;
    return 0;
}

// The data pointer is the list of removed ids here, not a Walk. Setting the tag to 0 untags the
// object in the VM; tags without the ephemeral bit are permanent and stay.
jint JNICALL HeapDumper::onUntag(jlong, jlong, jlong* tag, jint, void* data) {
    if ((*tag & ObjectIds::EPHEMERAL_BIT) != 0) {
        static_cast<std::vector<uint32_t>*>(data)->push_back(ObjectIds::idOfTag(*tag));
        *tag = 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Before and after the walk

void HeapDumper::reportLoadedClasses(JNIEnv* jni) {
    // Every loaded class gets its id (array classes with their element type) and the agent
    // hears of any class it has not heard of yet, before the dump names it.
    ClassRegistry& classes = _layer.getClasses();
    classes.releaseStaleReferences(jni);
    JvmtiMemory<jclass> loaded(_layer.getJvmti());
    // When the list cannot be had, the dump goes on with the classes the registry already knows.
    if (JvmtiFailure::failed(_layer.getJvmti()->GetLoadedClasses(&loaded.count, &loaded.data),
                             JvmtiFailure::LOADED_CLASSES)) {
        return;
    }
    // The VM returns one local reference for each loaded class, so room is needed for all of them
    // plus the working ones.
    jni->EnsureLocalCapacity(loaded.count + LOCAL_FRAME);
    for (jclass klass : loaded) {
        {
            LocalFrame frame(jni, LOCAL_FRAME);
            jint status = 0;  // unknown: the registry looks again, and tells what it cannot learn
            _layer.getJvmti()->GetClassStatus(klass, &status);
            if ((status & (JVMTI_CLASS_STATUS_ARRAY | JVMTI_CLASS_STATUS_PRIMITIVE)) == 0 &&
                (status & JVMTI_CLASS_STATUS_PREPARED) != 0) {
                _layer.reportClass(jni, klass, jni, false);
            } else {
                classes.ensure(jni, klass);
            }
        }
        // Released one by one, after the inner frame has closed, so the references do not all stay
        // until the caller returns.
        jni->DeleteLocalRef(klass);
    }
}

// Fills the Walk; it must be complete before FollowReferences starts, and both callers hold
// s_walkLock. False means that java.lang.Class could not be found, without which class objects
// cannot be recognised.
bool HeapDumper::prepare(JNIEnv* jni, Walk& walk) {
    ClassRegistry& classes = _layer.getClasses();
    walk.ids = &_layer.getIds();
    {
        LocalFrame frame(jni, LOCAL_FRAME);
        jclass classClass = jni->FindClass("java/lang/Class");
        if (classClass == nullptr) {
            jni->ExceptionClear();
            return false;
        }
        walk.classClassId = classes.idOfClass(jni, classClass);
    }
    // The envs serve only the root records, which a class dump does not have.
    if (walk.onlyClass == 0) {
        for (const std::shared_ptr<ThreadRecord>& thread : _layer.getThreads().getAll()) {
            walk.threadEnvs[thread->id] = thread->env;
        }
    }
    // Built from the classes registered at this moment. A class registered later has no layout,
    // and its instances are left out.
    walk.layouts.reset(new DumpLayouts(classes.getAll()));
    return true;
}

void HeapDumper::writeClassDump(Walk& walk, const ClassLayout& layout, DumpBuffer& out) {
    // Gives 0 for a superclass or interface that has not been reported, so the record does not
    // name a class the agent has not heard of. Interfaces keep their place in the list as null.
    auto known = [&](uint32_t classId) -> uint64_t {
        ClassLayout* other = classId != 0 ? walk.layouts->find(classId) : nullptr;
        return other != nullptr && other->reported ? classId : 0;
    };
    ClassValues none;
    auto found = walk.classValues.find(layout.classId);
    const ClassValues& values = found != walk.classValues.end() ? found->second : none;
    ClassDumpRecord record;
    record.classId = layout.classId;
    record.superId = known(layout.superId);
    record.loaderId = values.loaderId;
    record.signersId = values.signersId;
    record.domainId = values.domainId;
    record.instanceSize = layout.instanceSize;
    for (uint32_t interfaceId : layout.interfaces) {
        record.interfaces.push_back(known(interfaceId));
    }
    record.constants = values.constants;
    // The order also decides what is kept: the writer takes the first 0xffff constants, so those
    // with the lowest indexes survive.
    std::sort(record.constants.begin(), record.constants.end(),
              [](const DumpConstant& a, const DumpConstant& b) { return a.index < b.index; });
    DumpRecordWriter writer(out);
    // The sizes differ when the walk learnt nothing of the class: values is then empty while the
    // layout may ask for, say, 12 bytes. Twelve zero bytes are written, so the record keeps the
    // length its layout promises.
    if (values.statics.size() == layout.staticBytes) {
        writer.writeClassDump(record, values.statics.data(), values.statics.size());
    } else {
        std::vector<unsigned char> zeros(layout.staticBytes, 0);
        writer.writeClassDump(record, zeros.data(), zeros.size());
    }
}

void HeapDumper::removeEphemeralIds() {
    // Under the tag lock: no thread makes an ephemeral tag permanent meanwhile.
    std::lock_guard<std::mutex> walkGuard(s_walkLock);
    std::vector<uint32_t> removed;
    jvmtiHeapCallbacks callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.heap_iteration_callback = onUntag;
    {
        std::lock_guard<std::mutex> guard(_layer.getIds().getTagLock());
        // The filter leaves out untagged objects, so onUntag sees only objects that carry a tag.
        JvmtiFailure::failed(
            _layer.getJvmti()->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &callbacks, &removed),
            JvmtiFailure::DUMP_IDS);
    }
    _layer.getIds().retireAll(removed);
}

// ---------------------------------------------------------------------------------------
// The requests

jint HeapDumper::dumpHeap(JNIEnv* jni) {
    // Comes before s_walkLock is taken because it can deliver class events, and before prepare so
    // that the layouts include the classes found here.
    reportLoadedClasses(jni);
    std::unique_ptr<Walk> walk(new Walk());
    jvmtiError error = JVMTI_ERROR_NONE;
    {
        std::lock_guard<std::mutex> guard(s_walkLock);
        // The ids of the previous dump become available again here, before this walk allocates its
        // own.
        _layer.getIds().releaseRetired();
        if (!prepare(jni, *walk) || walk->objects.hasError()) {
            return JVMPI_FAIL;
        }
        jvmtiHeapCallbacks callbacks;
        memset(&callbacks, 0, sizeof(callbacks));
        callbacks.heap_reference_callback = onReference;
        callbacks.primitive_field_callback = onPrimitiveField;
        callbacks.array_primitive_value_callback = onArrayValues;
        // With no starting object the walk begins at the heap roots, and the zero filter and null
        // class restrict nothing.
        error = _layer.getJvmti()->FollowReferences(0, nullptr, nullptr, &callbacks, walk.get());
        // An object is normally written when the next one begins; the last one has no successor.
        walk->flush();
    }
    if (error != JVMTI_ERROR_NONE || walk->objects.hasError()) {
        walk.reset();
        // Even a failed walk leaves tags behind. removeEphemeralIds takes s_walkLock itself, so it
        // may only be called once the block above has released it; the mutex is not recursive.
        removeEphemeralIds();
        return JVMPI_FAIL;
    }
    // The head can only be written now, since roots and class values are complete only at the end
    // of the walk.
    DumpBuffer head;
    DumpRecordWriter writer(head);
    for (const Root& root : walk->roots) {
        writer.writeRoot(root.type, root.objectId, root.envId, root.depth);
    }
    for (ClassLayout* layout : walk->layouts->getReported()) {
        writeClassDump(*walk, *layout, head);
    }
    walk->objects.prepend(head.begin(), head.size());
    jint result = JVMPI_FAIL;
    if (!head.hasError() && !walk->objects.hasError()) {
        JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_HEAP_DUMP | JVMPI_REQUESTED_EVENT, jni);
        event.u.heap_dump.dump_level = JVMPI_DUMP_LEVEL_2;
        // Read after prepend, which may move the records. Both pointers lead into walk->objects,
        // so the walk must live until deliver returns.
        event.u.heap_dump.begin = walk->objects.begin();
        event.u.heap_dump.end = walk->objects.end();
        _layer.deliver(event);
        result = JVMPI_SUCCESS;
    }
    walk.reset();
    removeEphemeralIds();
    return result;
}

jint HeapDumper::dumpClass(JNIEnv* jni, uint32_t classId) {
    std::shared_ptr<ClassRecord> record = _layer.getClasses().find(classId);
    if (!record) {
        return JVMPI_NOT_AVAILABLE;
    }
    LocalFrame frame(jni, LOCAL_FRAME);
    // The local reference keeps the class from being unloaded during the walk; it is null when the
    // class is already gone.
    jobject klass = jni->NewLocalRef(record->klass);
    if (klass == nullptr) {
        return JVMPI_NOT_AVAILABLE;
    }
    std::unique_ptr<Walk> walk(new Walk());
    walk->onlyClass = classId;
    ClassLayout* layout = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_walkLock);
        if (!prepare(jni, *walk) || (layout = walk->layouts->find(classId)) == nullptr) {
            return JVMPI_FAIL;
        }
        // No array callback is set, as a class record holds no array contents.
        jvmtiHeapCallbacks callbacks;
        memset(&callbacks, 0, sizeof(callbacks));
        callbacks.heap_reference_callback = onReference;
        callbacks.primitive_field_callback = onPrimitiveField;
        if (_layer.getJvmti()->FollowReferences(0, nullptr, klass, &callbacks, walk.get()) != JVMTI_ERROR_NONE) {
            return JVMPI_FAIL;
        }
    }
    DumpBuffer out;
    writeClassDump(*walk, *layout, out);
    if (out.hasError()) {
        return JVMPI_FAIL;
    }
    JVMPI_Event event = JvmpiEventTable::newEvent(JVMPI_EVENT_OBJECT_DUMP | JVMPI_REQUESTED_EVENT, jni);
    event.u.object_dump.data_len = static_cast<jint>(out.size());
    // Points into the local buffer, so the agent can read it only until deliver returns.
    event.u.object_dump.data = out.begin();
    _layer.deliver(event);
    return JVMPI_SUCCESS;
}
