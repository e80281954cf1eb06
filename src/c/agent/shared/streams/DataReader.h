#ifndef VELKOR_DATAREADER_H
#define VELKOR_DATAREADER_H

#include <cstdint>
#include <cstring>

template <typename T> class ArrayList;
class IDClaimMap;

// Base of every byte source of the agent (GUI socket, snapshot file, dump memory).
// Numbers are big-endian on every host; identifiers are 4 raw bytes in host order.
// A failure latches the error flag: from then on every typed read returns the default
// it was given, so callers test getError() once after a whole record or command.
// A reader belongs to one thread at a time.
class DataReader {
public:
    DataReader();
    virtual ~DataReader();

    // Nonzero while more can be read; the base says so until the first failure.
    virtual int available();
    // Delivers up to count bytes and returns how many; sets _error when it cannot.
    virtual int mdRead(char* buffer, int count) = 0;

    // Calls mdRead until count bytes are in or the error flag is set; returns the bytes read.
    int readFully(void* buffer, int count) {
        if (windowHolds(count) && count > 0) {
            std::memcpy(buffer, _window, static_cast<size_t>(count));
            _window += count;
            return count;
        }
        return readFullyFromMedium(buffer, count);
    }
    // One mdRead, its result unchanged.
    int read(char* buffer, int count);

    // The typed reads take their bytes from the window when it holds them all (the same
    // bytes mdRead would copy out next); anything else goes through readFully.
    unsigned char readByte(unsigned char def) {
        if (windowHolds(1)) {
            return static_cast<unsigned char>(*_window++);
        }
        return readByteFromMedium(def);
    }
    // 0..65535; the default is cut to 16 bits the same way.
    int readU2(short def) {
        if (windowHolds(2)) {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(_window);
            _window += 2;
            return (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
        }
        return readU2FromMedium(def);
    }
    int readU4(int def) {
        if (windowHolds(4)) {
            uint32_t value = bigEndian32(_window);
            _window += 4;
            return static_cast<int32_t>(value);
        }
        return readU4FromMedium(def);
    }
    long long readJLong(long long def) {
        if (windowHolds(8)) {
            uint64_t value = (static_cast<uint64_t>(bigEndian32(_window)) << 32) | bigEndian32(_window + 4);
            _window += 8;
            return static_cast<long long>(value);
        }
        return readJLongFromMedium(def);
    }
    // 4 bytes in host order, zero-extended to a pointer (the ID width, see setIDWidth).
    void* readID(void* def) {
        if (_idWidth == 4 && windowHolds(4)) {
            uint32_t id;
            std::memcpy(&id, _window, 4);
            _window += 4;
            return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
        }
        return readIDFromMedium(def);
    }
    // The width of identifiers in this stream: 4 (snapshots, the GUI) or the pointer width
    // of the VM layer's dump records. Every identifier operation below reads this many.
    void setIDWidth(int width);
    int getIDWidth() const { return _idWidth; }
    // U2 length and the bytes: a new terminated array (delete[] by the caller), or def.
    char* readString(char* def);

    bool getError() const { return _error; }
    // Latches the error flag for a record reader that finds the input inconsistent
    // (a count beyond its limit, a tree too deep), so that every list and loop reading
    // the rest of the stream ends as it would at the end of the data.
    void setError() { _error = true; }

    // The kind of record an identifier names. All old identifiers share one map of claims
    // (its pairs go to the GUI as they are), so a damaged stream may give one identifier to records
    // of different kinds; a reference resolves only to a record of the kind it expects.
    enum IDKind { ID_UNTYPED = 1, ID_CLASS, ID_METHOD, ID_THREAD, ID_NODE };

    // Identifier fix-up while records are re-created from a stream: old identifiers are
    // mapped to the new records' addresses, forward references resolved by updateIDs().
    void enableIDUpdate(bool on);
    // Reads a record's identifier and maps it to the record's new address.
    void* readOldID(void* newPointer, IDKind kind = ID_UNTYPED);
    // The same for an identifier read earlier (a record kept only once it has been checked).
    void* setOldID(void* id, void* newPointer, IDKind kind = ID_UNTYPED);
    // The new address of a record of this kind that has claimed id so far, or null.
    void* getNewPointer(void* id, IDKind kind) const;
    // Reads a reference into *slot, resolved now or remembered for updateIDs().
    void* readUpdatableID(void** slot, IDKind kind = ID_UNTYPED);
    // The same for an identifier read earlier (a list read whole before its slots exist).
    void* setUpdatableID(void** slot, void* id, IDKind kind = ID_UNTYPED);
    // Resolves every remembered slot (null when no record of its kind claimed its identifier).
    void updateIDs();
    // A record that is read and then dropped must take its remembered slots with it, or
    // updateIDs() would write into freed memory: take the mark before reading the record,
    // and drop back to it when the record is deleted.
    int pendingIDMark() const;
    void dropPendingIDs(int mark);
    // Old identifier -> new address of its latest claim; null while the update is off.
    const IDClaimMap* getOldToNewPointer() const { return _oldToNewPointer; }

    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;

protected:
    struct PendingID {
        void** slot;  // still holding an old identifier
        IDKind kind;  // what the slot's field points to
    };

    // Bytes that the concrete reader holds in memory and would deliver next, in order; a
    // reader that keeps none leaves both null. Typed reads take their bytes from here
    // without a call of mdRead, so the reader finds _window advanced past what they took
    // (its own position must follow it) and sets the window anew after each mdRead.
    const char* _window;
    const char* _windowEnd;

    ArrayList<PendingID>* _idSlots; // null while off
    IDClaimMap* _oldToNewPointer;   // old identifier -> new address and IDKind, null while off
    bool _error;
    int _idWidth;

private:
    bool windowHolds(int count) const { return !_error && _windowEnd - _window >= count; }
    static uint32_t bigEndian32(const char* at) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(at);
        return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
               (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
    }

    int readFullyFromMedium(void* buffer, int count);
    unsigned char readByteFromMedium(unsigned char def);
    int readU2FromMedium(short def);
    int readU4FromMedium(int def);
    long long readJLongFromMedium(long long def);
    void* readIDFromMedium(void* def);
    void deleteIDTables();
};

#endif
