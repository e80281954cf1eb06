#ifndef VELKOR_DATAWRITER_H
#define VELKOR_DATAWRITER_H

// Base of every byte sink of the agent (GUI socket, snapshot file, byte counting).
// Everything goes through one 16384-byte buffer; numbers are big-endian on every host,
// identifiers 4 raw bytes in host order. In packet mode each block leaves as the byte 1,
// a U4 length and the block; switching the mode off sends one 0 byte.
// A failed mdSend latches the error flag; writes are still accepted and handed on.
// The destructor discards buffered bytes: flush() before deleting a writer.
class DataWriter {
public:
    static const int BUFFER_SIZE = 16384;

    DataWriter();
    virtual ~DataWriter();

    // Hands count bytes to the medium, sets _error on failure.
    virtual int mdSend(const void* data, int count) = 0;

    void writeByte(unsigned char v);
    void writeU2(short v);
    void writeU4(int v);
    void writeJLong(long long v);
    // The identifier of a record from the low arena; an address above 4 GB is a broken invariant.
    void writeID(const void* p);
    // U2 length (strlen cut to 16 bits), then that many bytes; null is an empty string.
    void writeString(const char* s);
    // U2 length, then the n bytes; null (or n <= 0) is an empty string, and a length above
    // 65535 is cut to 16 bits as above so that the stream stays readable.
    void writeString(const char* s, int n);

    // Raw bytes into the buffer; a block larger than the buffer leaves as one packet of its own.
    void writeBuffered(const void* data, int count);
    void flush();
    void setWritePacketSize(bool on);
    void sendPacket(const void* data, int count);

    bool getError() const { return _error; }

    DataWriter(const DataWriter&) = delete;
    DataWriter& operator=(const DataWriter&) = delete;

protected:
    char* _buffer;
    int _bufferUsed;        // bytes waiting in _buffer, 0..BUFFER_SIZE
    bool _writePacketSize;  // packet mode
    bool _error;
};

#endif
