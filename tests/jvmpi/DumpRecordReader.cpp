/*
 * Parses heap, object and monitor dumps into maps and lists that tests can inspect, and looks for
 * references that lead nowhere. A cursor hands out numbers and ids and remembers if the data ran
 * short; the first error message is kept. Class dumps depend on the field types and interface
 * counts in _classes, so those must be present before parsing. Instances are held as raw bytes
 * until the heap dump has been read, then decoded through the superclass chain.
 */
#include "DumpRecordReader.h"

#include "VelkorJvmpi.h"

#include <cstring>
#include <functional>

// Reading position in a dump. A read that does not fit returns 0, leaves the position alone and
// sets overrun, which stays set, so callers may read several values and check once.
struct DumpRecordReader::Cursor {
    const unsigned char* at;
    const unsigned char* end;
    bool overrun = false;

    bool has(size_t count) {
        // Compares with the bytes left instead of computing at + count, which could point beyond
        // the buffer for a large count.
        if (static_cast<size_t>(end - at) < count) {
            overrun = true;
            return false;
        }
        return true;
    }
    // Builds the number from its most significant byte down: the bytes 01 02 with width 2 give 1 *
    // 256 + 2 = 258.
    uint64_t bigEndian(int width) {
        if (!has(static_cast<size_t>(width))) {
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < width; i++) {
            value = (value << 8) | *at++;
        }
        return value;
    }
    // Ids are copied in the machine's own byte order, unlike the big-endian numbers. memcpy is
    // needed because an id may start at an unaligned address.
    uint64_t id() {
        if (!has(JVMPI_DUMP_ID_SIZE)) {
            return 0;
        }
        uintptr_t value;
        memcpy(&value, at, JVMPI_DUMP_ID_SIZE);
        at += JVMPI_DUMP_ID_SIZE;
        return value;
    }
    uint64_t value(int type) {
        return type == JVMPI_CLASS ? id() : bigEndian(DumpRecordWriter::valueWidth(type));
    }
};

// Keeps the first message, so the precise cause survives when a caller adds a more general one.
// Returning false lets callers write "return fail(...)".
bool DumpRecordReader::fail(const std::string& message) {
    if (_error.empty()) {
        _error = message;
    }
    return false;
}

// Checks an id without storing it; the caller inserts the object afterwards. _raw is searched as
// well, because instances of the current dump are not in the instances map yet.
bool DumpRecordReader::claim(uint64_t id) {
    if (id == 0 || instances.count(id) || objArrays.count(id) || primArrays.count(id) || _raw.count(id)) {
        return fail("object id 0 or seen twice: " + std::to_string(id));
    }
    return true;
}

// Reads records until the end, then decodes the instances. An empty range is accepted.
bool DumpRecordReader::readHeapDump(const char* begin, const char* end) {
    Cursor cursor{reinterpret_cast<const unsigned char*>(begin), reinterpret_cast<const unsigned char*>(end)};
    while (cursor.at < cursor.end) {
        int type = static_cast<int>(cursor.bigEndian(1));
        if (!readRecord(cursor, type)) {
            return false;
        }
        // Some record types return true even when their reads came up short, so the overrun is
        // caught here.
        if (cursor.overrun) {
            return fail("record of type " + std::to_string(type) + " runs past the end");
        }
    }
    return decodeInstances();
}

// Accepts exactly one class dump, with its type byte in front and nothing behind it.
bool DumpRecordReader::readObjectDump(const char* data, size_t length) {
    Cursor cursor{reinterpret_cast<const unsigned char*>(data), reinterpret_cast<const unsigned char*>(data) + length};
    if (cursor.bigEndian(1) != JVMPI_GC_CLASS_DUMP) {
        return fail("object dump is not a class dump");
    }
    if (!readClassDump(cursor) || cursor.overrun) {
        return fail("class dump runs past the end");
    }
    if (cursor.at != cursor.end) {
        return fail("bytes after the class dump");
    }
    return true;
}

bool DumpRecordReader::readRecord(Cursor& cursor, int type) {
    switch (type) {
    case JVMPI_GC_ROOT_UNKNOWN:
    case JVMPI_GC_ROOT_STICKY_CLASS:
    case JVMPI_GC_ROOT_MONITOR_USED:
        roots.push_back(Root{type, cursor.id(), 0, 0});
        return true;
    case JVMPI_GC_ROOT_JNI_GLOBAL:
    case JVMPI_GC_ROOT_NATIVE_STACK:
    case JVMPI_GC_ROOT_THREAD_BLOCK: {
        uint64_t object = cursor.id();
        roots.push_back(Root{type, object, cursor.id(), 0});
        return true;
    }
    case JVMPI_GC_ROOT_JNI_LOCAL:
    case JVMPI_GC_ROOT_JAVA_FRAME: {
        uint64_t object = cursor.id();
        uint64_t env = cursor.id();
        roots.push_back(Root{type, object, env, static_cast<uint32_t>(cursor.bigEndian(4))});
        return true;
    }
    case JVMPI_GC_CLASS_DUMP:
        return readClassDump(cursor);
    case JVMPI_GC_INSTANCE_DUMP: {
        uint64_t id = cursor.id();
        uint64_t classId = cursor.id();
        uint32_t length = static_cast<uint32_t>(cursor.bigEndian(4));
        // The length is checked before the bytes are copied, so a corrupt length cannot read past
        // the buffer.
        if (!claim(id) || !cursor.has(length)) {
            return fail("instance record " + std::to_string(id) + " is bad");
        }
        // The field types depend on the class and its superclasses, whose dumps may come later, so
        // the bytes are kept for decodeInstances.
        RawInstance& raw = _raw[id];
        raw.classId = classId;
        raw.bytes.assign(cursor.at, cursor.at + length);
        cursor.at += length;
        return true;
    }
    case JVMPI_GC_OBJ_ARRAY_DUMP: {
        uint64_t id = cursor.id();
        uint32_t count = static_cast<uint32_t>(cursor.bigEndian(4));
        uint64_t elementClass = cursor.id();
        // The count is widened before multiplying. With a 64-bit size_t, 0x20000000 elements of 8
        // bytes give 0x100000000, where 32 bits would wrap to 0 and pass the check.
        if (!claim(id) || !cursor.has(static_cast<size_t>(count) * JVMPI_DUMP_ID_SIZE)) {
            return fail("object array record " + std::to_string(id) + " is bad");
        }
        ObjArray& array = objArrays[id];
        array.elementClassId = elementClass;
        for (uint32_t i = 0; i < count; i++) {
            array.elements.push_back(cursor.id());
        }
        return true;
    }
    case JVMPI_GC_PRIM_ARRAY_DUMP: {
        uint64_t id = cursor.id();
        uint32_t count = static_cast<uint32_t>(cursor.bigEndian(4));
        int elementType = static_cast<int>(cursor.bigEndian(1));
        int width = DumpRecordWriter::valueWidth(elementType);
        // A width of 0 would let any count pass the size check, and references belong in object
        // array records.
        if (!claim(id) || width == 0 || elementType == JVMPI_CLASS ||
            !cursor.has(static_cast<size_t>(count) * static_cast<size_t>(width))) {
            return fail("primitive array record " + std::to_string(id) + " is bad");
        }
        PrimArray& array = primArrays[id];
        array.type = elementType;
        for (uint32_t i = 0; i < count; i++) {
            array.elements.push_back(cursor.bigEndian(width));
        }
        return true;
    }
    default:
        return fail("unknown record type " + std::to_string(type));
    }
}

// The record states neither its number of interfaces nor its static field types. Both come from
// _classes, and a wrong entry there shifts the position of what follows.
bool DumpRecordReader::readClassDump(Cursor& cursor) {
    ClassDumpRecord record;
    record.classId = cursor.id();
    record.superId = cursor.id();
    record.loaderId = cursor.id();
    record.signersId = cursor.id();
    record.domainId = cursor.id();
    // Both words are consumed when the first is 0; otherwise parsing ends here anyway.
    if (cursor.id() != 0 || cursor.id() != 0) {
        return fail("class dump name or reserved word is not 0");
    }
    record.instanceSize = static_cast<uint32_t>(cursor.bigEndian(4));
    auto info = _classes.find(record.classId);
    if (info == _classes.end()) {
        return fail("class dump of a class without CLASS_LOAD: " + std::to_string(record.classId));
    }
    for (int i = 0; i < info->second.numInterfaces; i++) {
        record.interfaces.push_back(cursor.id());
    }
    unsigned int constants = static_cast<unsigned int>(cursor.bigEndian(2));
    for (unsigned int i = 0; i < constants && !cursor.overrun; i++) {
        DumpConstant constant;
        constant.index = static_cast<unsigned int>(cursor.bigEndian(2));
        if (cursor.bigEndian(1) != JVMPI_CLASS) {
            return fail("constant-pool entry of a primitive type");
        }
        constant.objectId = cursor.id();
        record.constants.push_back(constant);
    }
    // Static values carry no type tags, so they must be read in exactly the order of staticTypes.
    for (int type : info->second.staticTypes) {
        record.statics.push_back(DumpValue{type, cursor.value(type)});
    }
    if (classDumps.count(record.classId)) {
        return fail("class dumped twice: " + info->second.name);
    }
    // Records the order of arrival, so that the sequence of class dumps can be checked.
    classDumpOrder.push_back(record.classId);
    classDumps[record.classId] = record;
    return true;
}

// Splits the raw bytes into values, starting with the object's own class and moving up. A class
// with one int under a superclass with one long needs 4 + 8 = 12 bytes.
bool DumpRecordReader::decodeInstances() {
    for (auto& entry : _raw) {
        Cursor cursor{entry.second.bytes.data(), entry.second.bytes.data() + entry.second.bytes.size()};
        Instance instance;
        instance.classId = entry.second.classId;
        uint64_t classId = entry.second.classId;
        for (int depth = 0; classId != 0; depth++) {
            auto info = _classes.find(classId);
            auto dump = classDumps.find(classId);
            // Every class on the chain needs both its field types and its dump, which names the
            // superclass. The depth limit ends a chain that loops.
            if (info == _classes.end() || dump == classDumps.end() || depth > 1000) {
                return fail("instance " + std::to_string(entry.first) + " of a class that is not in the dump");
            }
            for (int type : info->second.instanceTypes) {
                instance.values.push_back(DumpValue{type, cursor.value(type)});
            }
            classId = dump->second.superId;
        }
        // Catches both too few bytes and bytes left over.
        if (cursor.overrun || cursor.at != cursor.end) {
            return fail("instance " + std::to_string(entry.first) + " length disagrees with its fields");
        }
        instances[entry.first] = instance;
    }
    _raw.clear();
    return true;
}

// Reads Java monitor records up to the end, each with two counted lists: threads entering, then
// those waiting for a notify.
bool DumpRecordReader::readMonitorDump(const char* begin, const char* end) {
    Cursor cursor{reinterpret_cast<const unsigned char*>(begin), reinterpret_cast<const unsigned char*>(end)};
    while (cursor.at < cursor.end) {
        if (cursor.bigEndian(1) != JVMPI_MONITOR_JAVA) {
            return fail("monitor record that is not a Java monitor");
        }
        Monitor monitor;
        monitor.objectId = cursor.id();
        monitor.ownerEnv = cursor.id();
        monitor.entryCount = static_cast<uint32_t>(cursor.bigEndian(4));
        uint32_t entering = static_cast<uint32_t>(cursor.bigEndian(4));
        // The count comes from the data and may be in the billions, so the loop also stops at the
        // first id that does not fit.
        for (uint32_t i = 0; i < entering && !cursor.overrun; i++) {
            monitor.entering.push_back(cursor.id());
        }
        uint32_t waiting = static_cast<uint32_t>(cursor.bigEndian(4));
        for (uint32_t i = 0; i < waiting && !cursor.overrun; i++) {
            monitor.notifyWaiting.push_back(cursor.id());
        }
        if (cursor.overrun) {
            return fail("monitor record runs past the end");
        }
        monitors.push_back(monitor);
    }
    return true;
}

// Classes do not count as objects here; visitDangling looks them up separately.
bool DumpRecordReader::isObject(uint64_t id) const {
    return instances.count(id) || objArrays.count(id) || primArrays.count(id);
}

size_t DumpRecordReader::countDanglingReferences() const {
    size_t count = 0;
    visitDangling([&](const std::string&, uint64_t) { count++; });
    return count;
}

// Lists the first "maximum" findings, one per line: with 5 dangling references and a maximum of 2,
// the text has 2 lines.
std::string DumpRecordReader::describeDanglingReferences(size_t maximum) const {
    std::string text;
    size_t count = 0;
    visitDangling([&](const std::string& where, uint64_t id) {
        if (count++ < maximum) {
            text += where + " -> " + std::to_string(id) + "\n";
        }
    });
    return text;
}

// Calls visit for each reference that is neither 0, a known object nor a dumped class. An id
// referenced from two places is reported twice. Run it after the heap dump is read, since
// instances are missing until decoded.
void DumpRecordReader::visitDangling(const std::function<void(const std::string&, uint64_t)>& visit) const {
    auto check = [&](const std::string& where, uint64_t id) {
        if (id != 0 && !isObject(id) && !classDumps.count(id)) {
            visit(where, id);
        }
    };
    for (const auto& entry : instances) {
        auto info = _classes.find(entry.second.classId);
        std::string where = "instance " + std::to_string(entry.first) + " of " +
                            (info != _classes.end() ? info->second.name : std::to_string(entry.second.classId));
        for (size_t i = 0; i < entry.second.values.size(); i++) {
            // Primitive values are skipped, as their bits could be mistaken for an id.
            if (entry.second.values[i].type == JVMPI_CLASS) {
                check(where + " field " + std::to_string(i), entry.second.values[i].bits);
            }
        }
    }
    for (const auto& entry : objArrays) {
        for (uint64_t id : entry.second.elements) {
            check("object array " + std::to_string(entry.first), id);
        }
    }
    for (const auto& entry : classDumps) {
        auto info = _classes.find(entry.first);
        std::string name = info != _classes.end() ? info->second.name : std::to_string(entry.first);
        for (const DumpValue& value : entry.second.statics) {
            if (value.type == JVMPI_CLASS) {
                check("static of " + name, value.bits);
            }
        }
        for (const DumpConstant& constant : entry.second.constants) {
            check("constant of " + name, constant.objectId);
        }
    }
    for (const Root& root : roots) {
        check("root of type " + std::to_string(root.type), root.objectId);
    }
}
