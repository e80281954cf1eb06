#ifndef VELKOR_DATAREADER_H
#define VELKOR_DATAREADER_H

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
    int readFully(void* buffer, int count);
    // One mdRead, its result unchanged.
    int read(char* buffer, int count);

    unsigned char readByte(unsigned char def);
    // 0..65535; the default is cut to 16 bits the same way.
    int readU2(short def);
    int readU4(int def);
    long long readJLong(long long def);
    // 4 bytes in host order, zero-extended to a pointer (the ID width, see setIDWidth).
    void* readID(void* def);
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
    // Old identifier -> new address of its latest claim; null while the update is off.
    const IDClaimMap* getOldToNewPointer() const { return _oldToNewPointer; }

    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;

protected:
    struct PendingID {
        void** slot;  // still holding an old identifier
        IDKind kind;  // what the slot's field points to
    };

    ArrayList<PendingID>* _idSlots; // null while off
    IDClaimMap* _oldToNewPointer;   // old identifier -> new address and IDKind, null while off
    bool _error;
    int _idWidth;

private:
    void deleteIDTables();
};

#endif
