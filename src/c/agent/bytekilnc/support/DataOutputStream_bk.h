#ifndef BYTEKILN_DATAOUTPUTSTREAM_BK_H
#define BYTEKILN_DATAOUTPUTSTREAM_BK_H

#include "support/ByteArrayOutputStream_bk.h"
#include "support/DataOutput_bk.h"
#include "support/FilterOutputStream_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// Big-endian typed writes to a wrapped stream, counting every byte once.
class DataOutputStream : public FilterOutputStream, public DataOutput {
public:
    static const char* const CLASS_NAME;
    static InstancePool<DataOutputStream>* instancePool;

    DataOutputStream() : _array(nullptr) {}

    static DataOutputStream* getInstance(OutputStream* out);
    void initInstance(OutputStream* out);

    const char* tiClassName() const override;
    // Its own name, the filter-stream chain, then "DataOutput".
    bool instanceOf(const char* name) override;

    void write(char c) override;
    void write(const char* b, int len) override;
    void write(const char* b, int off, int len) override;
    void flush() override;
    void freeInstance() override;

    void writeBoolean(bool v) override;
    void writeByte(char v) override;
    void writeShort(int v) override;
    void writeInt(int v) override;
    void writeLong(long long v) override;
    void writeUTF(const char* s) override;
    int getBytesWritten() override;
    void writeUTF(const char* b, int len) override;

    void incCount(int n);
    int size();

    // Writes the terminated text s with its two-byte length through out; returns
    // the bytes written (length + 2). Texts longer than 65535 bytes are a caller error.
    static int writeUTF(const char* s, DataOutput* out);

private:
    // Hands len bytes to the wrapped stream and counts them.
    void forward(const char* b, int len) {
        if (_array != nullptr) {
            _array->append(b, len);
        } else {
            _out->write(b, 0, len);
        }
        _bytesWritten += len;
    }
    void forwardByte(char c) {
        if (_array != nullptr) {
            _array->append(&c, 1);
        } else {
            _out->write(c);
        }
        _bytesWritten += 1;
    }

    // The wrapped stream when it is a plain ByteArrayOutputStream, to which the typed
    // writes then append directly; null for any other stream.
    ByteArrayOutputStream* _array;
};

}  // namespace bytekiln

#endif
