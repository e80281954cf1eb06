/*
 * Turns the bytes a subclass delivers through mdRead() into numbers, strings and identifiers, and
 * replaces identifiers from the stream with pointers to the newly built records. A failure stays
 * in _error, and typed reads then return the caller's default. For the fix-up, records claim their
 * old identifiers while references are resolved at once or queued; updateIDs() settles the queue
 * when all records have been read.
 */
#include "streams/DataReader.h"

#include "containers/ArrayList.h"
#include "streams/IDClaimMap.h"

#include <cstdint>
#include <cstring>

DataReader::DataReader() : _window(nullptr), _windowEnd(nullptr), _idSlots(nullptr), _oldToNewPointer(nullptr), _error(false), _idWidth(4) {}

DataReader::~DataReader() {
    deleteIDTables();
}

int DataReader::available() {
    // A yes or no, not a byte count; a subclass that knows its length overrides it.
    return _error ? 0 : 1;
}

int DataReader::readFullyFromMedium(void* buffer, int count) {
    char* bytes = static_cast<char*>(buffer);
    int sum = 0;
    while (sum < count && !_error) {
        // A medium may deliver less than asked: if 4 of 10 bytes arrive, the next round asks for 6
        // at offset 4.
        int delivered = mdRead(bytes + sum, count - sum);
        if (delivered <= 0) {
            // A medium that delivers nothing has failed; never step back or spin.
            _error = true;
            break;
        }
        sum += delivered;
    }
    return sum;
}

int DataReader::read(char* buffer, int count) {
    if (count <= 0) {
        return 0;
    }
    // One request only, so the result may be short; callers check the count and the error flag.
    return mdRead(buffer, count);
}

unsigned char DataReader::readByteFromMedium(unsigned char def) {
    unsigned char value = 0;
    readFully(&value, 1);
    return _error ? def : value;
}

int DataReader::readU2FromMedium(short def) {
    unsigned char bytes[2] = {0, 0};
    readFully(bytes, 2);
    if (_error) {
        // Keeps the default in the range of a real value: -1 comes back as 65535.
        return static_cast<unsigned short>(def);
    }
    return (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
}

int DataReader::readU4FromMedium(int def) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    readFully(bytes, 4);
    if (_error) {
        return def;
    }
    // Unsigned arithmetic keeps a first byte of 0x80 or more from being shifted into a sign bit.
    uint32_t value = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                     (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    return static_cast<int32_t>(value);
}

long long DataReader::readJLongFromMedium(long long def) {
    uint32_t high = static_cast<uint32_t>(readU4(0));
    uint32_t low = static_cast<uint32_t>(readU4(0));
    if (_error) {
        return def;
    }
    // The low half must be unsigned: high 1 and low 0xFFFFFFFF give 8589934591, where a
    // sign-extended low half would overwrite the high one.
    return static_cast<long long>((static_cast<uint64_t>(high) << 32) | low);
}

void* DataReader::readIDFromMedium(void* def) {
    // Identifiers are copied in the machine's own byte order, unlike the numbers above.
    if (_idWidth == 4) {
        uint32_t id = 0;
        readFully(&id, 4);
        return _error ? def : reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    }
    uintptr_t id = 0;
    readFully(&id, static_cast<int>(sizeof id));
    return _error ? def : reinterpret_cast<void*>(id);
}

void DataReader::setIDWidth(int width) {
    // Only 4 and the pointer size are possible, the two cases readIDFromMedium() handles.
    _idWidth = width == static_cast<int>(sizeof(void*)) ? width : 4;
}

char* DataReader::readString(char* def) {
    // The length is 16 bits, so at most 65536 bytes are ever allocated, and nothing
    // when the stream failed before the bytes could be asked for.
    int length = readU2(0);
    if (_error) {
        return def;
    }
    // The caller gets this array and frees it with delete[]; on failure it gets def itself back.
    char* text = new char[length + 1];
    readFully(text, length);
    if (_error) {
        delete[] text;
        return def;
    }
    text[length] = 0;
    return text;
}

void DataReader::enableIDUpdate(bool on) {
    // Enabling again also starts empty, forgetting earlier claims and queued slots.
    deleteIDTables();
    if (on) {
        _idSlots = new ArrayList<PendingID>();
        _oldToNewPointer = new IDClaimMap();
    }
}

void* DataReader::readOldID(void* newPointer, IDKind kind) {
    return setOldID(readID(nullptr), newPointer, kind);
}

void* DataReader::getNewPointer(void* id, IDKind kind) const {
    return _oldToNewPointer != nullptr && id != nullptr ? _oldToNewPointer->resolve(id, kind) : nullptr;
}

void* DataReader::setOldID(void* id, void* newPointer, IDKind kind) {
    // Null is never a record's identifier (and is what a failed stream gives): mapping
    // it would turn every null reference into a pointer to this record.
    if (_oldToNewPointer != nullptr && id != nullptr) {
        _oldToNewPointer->claim(id, newPointer, kind);
    }
    return id;
}

void* DataReader::readUpdatableID(void** slot, IDKind kind) {
    return setUpdatableID(slot, readID(nullptr), kind);
}

// A queued slot holds the old identifier, which updateIDs() uses as its lookup key. Until then the
// slot must stay at its address and must not be overwritten or followed as a pointer.
void* DataReader::setUpdatableID(void** slot, void* id, IDKind kind) {
    *slot = id;
    if (_oldToNewPointer != nullptr && id != nullptr) {
        void* newPointer = _oldToNewPointer->resolve(id, kind);
        if (newPointer != nullptr) {
            *slot = newPointer;
        } else {
            // A record of this kind may still claim the identifier later in the stream.
            _idSlots->add(PendingID{slot, kind});
        }
    }
    return *slot;
}

void DataReader::updateIDs() {
    if (_idSlots == nullptr) {
        return;
    }
    int count = _idSlots->size();
    const PendingID* pending = _idSlots->getArray();
    for (int i = 0; i < count; i++) {
        *pending[i].slot = _oldToNewPointer->resolve(*pending[i].slot, pending[i].kind);
    }
    // Emptied so that a second call does not look up new pointers as if they were old identifiers.
    // The map stays for later lookups.
    _idSlots->clear();
}

int DataReader::pendingIDMark() const {
    return _idSlots != nullptr ? _idSlots->size() : 0;
}

// Call with a mark taken before reading a record that is then thrown away, so updateIDs() does not
// write into its freed fields. With mark 5 and 8 queued, the last 3 go. Claims stay in the map.
void DataReader::dropPendingIDs(int mark) {
    if (_idSlots != nullptr && mark >= 0 && mark < _idSlots->size()) {
        _idSlots->truncate(mark);
    }
}

void DataReader::deleteIDTables() {
    delete _idSlots;
    _idSlots = nullptr;
    delete _oldToNewPointer;
    _oldToNewPointer = nullptr;
}
