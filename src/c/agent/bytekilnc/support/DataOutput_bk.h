#ifndef BYTEKILN_DATAOUTPUT_BK_H
#define BYTEKILN_DATAOUTPUT_BK_H

#include "support/ByteArrayOutputStream_bk.h"
#include "support/Bytekiln_bk.h"

#include <cstdint>
#include <cstring>

namespace bytekiln {

class OutputRun;

// What every structure of the library writes itself to: big-endian numbers, byte
// blocks and length-prefixed texts, with a count of the bytes written.
class DataOutput {
public:
    static const char* const CLASS_NAME;

    virtual const char* tiClassName() const;
    // True only for "DataOutput".
    virtual bool instanceOf(const char* name);

    virtual void write(char c) = 0;
    virtual void write(const char* b, int len) = 0;
    virtual void write(const char* b, int off, int len) = 0;
    virtual void writeBoolean(bool v) = 0;
    virtual void writeByte(char v) = 0;
    // The low 16 bits, most significant first.
    virtual void writeShort(int v) = 0;
    virtual void writeInt(int v) = 0;
    virtual void writeLong(long long v) = 0;
    // A terminated text of at most 65535 bytes, after its two-byte length.
    virtual void writeUTF(const char* s) = 0;
    virtual int getBytesWritten() = 0;
    // len (0 .. 65535) as two bytes, then the len bytes of b.
    virtual void writeUTF(const char* b, int len) = 0;

    // The same writes as writeByte, writeShort, writeInt, write(b, off, len) and
    // writeUTF(b, len), for the structures' writes of a whole class: where the output
    // appends straight to a plain byte-array stream they skip the virtual calls
    // (two per number) that dominate writing a class file. Anything the direct path
    // would refuse goes the virtual way, so errors are the same. The inline part only
    // stores into room the stream has; growing it and the virtual way are calls of
    // their own at the end, so that the small writes of constants and table entries
    // keep no registers.
    void putByte(char v) {
        if (char* at = room(1)) {
            *at = v;
        } else {
            putByteSlow(v);
        }
    }
    void putShort(int v) {
        if (char* at = room(2)) {
            storeShort(at, v);
        } else {
            putShortSlow(v);
        }
    }
    void putInt(int v) {
        if (char* at = room(4)) {
            storeInt(at, v);
        } else {
            putIntSlow(v);
        }
    }
    void putBytes(const char* b, int off, int len) {
        char* at = b != nullptr && !isBadBlock(off, len) ? room(len) : nullptr;
        if (at != nullptr) {
            if (len > 0) {
                std::memcpy(at, b + off, static_cast<size_t>(len));
            }
        } else {
            putBytesSlow(b, off, len);
        }
    }
    void putUTF(const char* b, int len) {
        char* at = isDirectUTF(b, len) ? room(2 + len) : nullptr;
        if (at != nullptr) {
            storeUTF(at, b, len);
        } else {
            putUTFSlow(b, len);
        }
    }
    // A fixed-size run of writes (a table entry, a constant) made room for at once:
    // the same as writeShort for each value in turn, or writeByte and then those.
    template <class... Shorts>
    void putShorts(Shorts... values) {
        if (char* at = room(2 * static_cast<int>(sizeof...(values)))) {
            storeShorts(at, values...);
        } else {
            putShortsSlow(values...);
        }
    }
    template <class... Shorts>
    void putByteShorts(char first, Shorts... values) {
        if (char* at = room(1 + 2 * static_cast<int>(sizeof...(values)))) {
            at[0] = first;
            storeShorts(at + 1, values...);
        } else {
            putByteShortsSlow(first, values...);
        }
    }
    // writeByte(first), then writeUTF(b, len): a Utf8 constant.
    void putByteUTF(char first, const char* b, int len) {
        char* at = isDirectUTF(b, len) ? room(3 + len) : nullptr;
        if (at != nullptr) {
            at[0] = first;
            storeUTF(at + 1, b, len);
        } else {
            putByteUTFSlow(first, b, len);
        }
    }

protected:
    friend class OutputRun;

    DataOutput() : _bytesWritten(0), _direct(nullptr) {}
    ~DataOutput() = default;

    // Room for n more bytes at the end of the direct stream, counted as written.
    char* claim(int n) {
        _bytesWritten += n;
        return _direct->extend(n);
    }
    // The same where the direct stream has the room already; null where it has not or
    // there is no direct stream.
    char* room(int n) {
        if (_direct == nullptr) {
            return nullptr;
        }
        char* at = _direct->extendInPlace(n);
        if (at != nullptr) {
            _bytesWritten += n;
        }
        return at;
    }
    // The put functions where room has none: the direct stream grows, or the virtual way.
    __attribute__((noinline)) void putByteSlow(char v);
    __attribute__((noinline)) void putShortSlow(int v);
    __attribute__((noinline)) void putIntSlow(int v);
    __attribute__((noinline)) void putBytesSlow(const char* b, int off, int len);
    __attribute__((noinline)) void putUTFSlow(const char* b, int len);
    __attribute__((noinline)) void putByteUTFSlow(char first, const char* b, int len);
    template <class... Shorts>
    __attribute__((noinline)) void putShortsSlow(Shorts... values) {
        if (_direct != nullptr) {
            storeShorts(claim(2 * static_cast<int>(sizeof...(values))), values...);
        } else {
            (writeShort(values), ...);
        }
    }
    template <class... Shorts>
    __attribute__((noinline)) void putByteShortsSlow(char first, Shorts... values) {
        if (_direct != nullptr) {
            char* bytes = claim(1 + 2 * static_cast<int>(sizeof...(values)));
            bytes[0] = first;
            storeShorts(bytes + 1, values...);
        } else {
            writeByte(first);
            (writeShort(values), ...);
        }
    }
    // The values as U2 one after the other, returning the byte after them. Two at a
    // time go as one U4 of the same bytes: one swap and store instead of two each.
    static char* storeShorts(char* bytes) { return bytes; }
    static char* storeShorts(char* bytes, int v) { return storeShort(bytes, v); }
    template <class... Shorts>
    static char* storeShorts(char* bytes, int first, int second, Shorts... rest) {
        uint32_t pair = (static_cast<uint32_t>(first) << 16) | (static_cast<uint32_t>(second) & 0xFFFFu);
        return storeShorts(storeInt(bytes, static_cast<int>(pair)), rest...);
    }
    // Texts the direct path takes; the virtual writeUTF refuses the others.
    bool isDirectUTF(const char* b, int len) const { return _direct != nullptr && isDirectText(b, len); }
    static bool isDirectText(const char* b, int len) { return len >= 0 && len <= 0xFFFF && (b != nullptr || len == 0); }
    static void storeUTF(char* bytes, const char* b, int len) {
        storeShort(bytes, len);
        copyText(bytes + 2, b, len);
    }
    // Most texts of a class are names and descriptors of a few words: up to 64 bytes they
    // take two or four overlapping moves instead of a call, whose dispatch on the length
    // costs more than such a copy.
    static void copyText(char* to, const char* from, int len) {
        if (len > 32) {
            if (len > 64) {
                std::memcpy(to, from, static_cast<size_t>(len));
            } else {
                copyOverlapping<Block32>(to, from, len);
            }
        } else if (len > 16) {
            copyOverlapping<Block16>(to, from, len);
        } else if (len >= 8) {
            copyOverlapping<uint64_t>(to, from, len);
        } else if (len >= 4) {
            copyOverlapping<uint32_t>(to, from, len);
        } else if (len > 0) {
            to[0] = from[0];
            to[len / 2] = from[len / 2];
            to[len - 1] = from[len - 1];
        }
    }
    // Moved whole: the compiler copies them with the widest moves the target has.
    struct Block16 {
        char bytes[16];
    };
    struct Block32 {
        char bytes[32];
    };
    // The first and the last sizeof(Word) bytes, for sizeof(Word) <= len <= 2 * sizeof(Word).
    template <class Word>
    static void copyOverlapping(char* to, const char* from, int len) {
        Word head;
        Word tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + len - sizeof tail, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + len - sizeof tail, &tail, sizeof tail);
    }

    int _bytesWritten;
    // The stream the put functions append to directly; null where every write must
    // take its virtual call (set only by an implementation whose own typed writes
    // are exactly such appends).
    ByteArrayOutputStream* _direct;
};

// The put functions of a DataOutput for a writer of many small fields in a row (the
// constant pool, the members and their attributes), storing into the free room of the
// direct stream through a cursor of its own. Every byte a put of the output stores
// may, as a char, change the stream's count, end and buffer, so each put reloads and
// stores them again; the run keeps its cursor and the room's end in registers and
// counts the bytes once at the end. Its puts store exactly what the output's do; where
// the room is too small, the output has no direct stream, or the direct way refuses a
// text or block, they hand the write over to the output's own put function (which
// grows the stream, or takes the virtual way with its checks). Nothing else may write
// to the output while the run is open but what pause() hands out, until resume();
// finish() counts the bytes stored and ends the run.
class OutputRun {
public:
    explicit OutputRun(DataOutput* out) : _out(out) { take(open(out)); }
    OutputRun(const OutputRun&) = delete;
    OutputRun& operator=(const OutputRun&) = delete;

    void putByte(char v) {
        if (fits(1)) {
            *_at++ = v;
        } else {
            take(handOver(_out, _at, [v](DataOutput* out) { out->putByte(v); }));
        }
    }
    void putShort(int v) {
        if (fits(2)) {
            _at = storeShort(_at, v);
        } else {
            take(handOver(_out, _at, [v](DataOutput* out) { out->putShort(v); }));
        }
    }
    void putInt(int v) {
        if (fits(4)) {
            _at = storeInt(_at, v);
        } else {
            take(handOver(_out, _at, [v](DataOutput* out) { out->putInt(v); }));
        }
    }
    void putBytes(const char* b, int off, int len) {
        if (b != nullptr && !isBadBlock(off, len) && fits(len)) {
            if (len > 0) {
                std::memcpy(_at, b + off, static_cast<size_t>(len));
                _at += len;
            }
        } else {
            take(handOver(_out, _at, [b, off, len](DataOutput* out) { out->putBytes(b, off, len); }));
        }
    }
    template <class... Shorts>
    void putShorts(Shorts... values) {
        if (fits(2 * static_cast<int>(sizeof...(values)))) {
            _at = DataOutput::storeShorts(_at, values...);
        } else {
            take(handOver(_out, _at, [values...](DataOutput* out) { out->putShorts(values...); }));
        }
    }
    template <class... Shorts>
    void putByteShorts(char first, Shorts... values) {
        if (fits(1 + 2 * static_cast<int>(sizeof...(values)))) {
            *_at = first;
            _at = DataOutput::storeShorts(_at + 1, values...);
        } else {
            take(handOver(_out, _at, [first, values...](DataOutput* out) { out->putByteShorts(first, values...); }));
        }
    }
    void putByteUTF(char first, const char* b, int len) {
        if (DataOutput::isDirectText(b, len) && fits(3 + len)) {
            _at[0] = first;
            DataOutput::storeUTF(_at + 1, b, len);
            _at += 3 + len;
        } else {
            take(handOver(_out, _at, [first, b, len](DataOutput* out) { out->putByteUTF(first, b, len); }));
        }
    }

    // The output itself, for a write the run has no put for (a structure of a caller's
    // own class writing itself): the bytes stored so far are counted first. The run
    // stores nothing until resume().
    DataOutput* pause() {
        close(_out, _at);
        return _out;
    }
    // The room after whatever was written meanwhile.
    void resume() { take(open(_out)); }
    void finish() { close(_out, _at); }

private:
    struct Room {
        char* at;
        char* end;
    };

    bool fits(int n) const { return _end - _at >= n; }
    void take(Room room) {
        _at = room.at;
        _end = room.end;
    }

    // The free room of the direct stream; none without one.
    static Room open(DataOutput* out) {
        Room room = {nullptr, nullptr};
        if (ByteArrayOutputStream* direct = out->_direct) {
            room.at = direct->freeStart();
            room.end = direct->freeEnd();
        }
        return room;
    }
    // Counts the bytes stored since open, on the output and on its direct stream.
    static void close(DataOutput* out, char* at) {
        if (ByteArrayOutputStream* direct = out->_direct) {
            int stored = static_cast<int>(at - direct->freeStart());
            direct->advance(stored);
            out->_bytesWritten += stored;
        }
    }
    // The hand-over of a put that does not fit: the run is closed, the output's own put
    // writes, the run opens again. Out of line, so that the puts stay small.
    template <class Put>
    __attribute__((noinline)) static Room handOver(DataOutput* out, char* at, Put put) {
        close(out, at);
        put(out);
        return open(out);
    }

    DataOutput* _out;
    char* _at;   // where the next byte goes
    char* _end;  // the end of the direct stream's room
};

}  // namespace bytekiln

#endif
