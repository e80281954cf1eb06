#ifndef BYTEKILN_CODEATTRIBUTE_BK_H
#define BYTEKILN_CODEATTRIBUTE_BK_H

#include "structures/AttributeInfo_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

class ExceptionTableEntry;

// The Code attribute of a method: stack and locals sizes, the code bytes, the
// exception table and nested attributes (line numbers, local variables, and kinds
// kept as raw bytes). It owns all of them; its length is computed on every write,
// so callers replace code or tables without any length bookkeeping.
class CodeAttribute : public AttributeInfo {
public:
    static const char* const CLASS_NAME;
    static const char* const ATTRIBUTE_NAME;
    static InstancePool<CodeAttribute>* instancePool;

    CodeAttribute()
        : _maxStack(0),
          _maxLocals(0),
          _code(nullptr),
          _codeLength(0),
          _ownsCode(false),
          _exceptionTable(nullptr),
          _exceptionTableCount(0) {}

    static CodeAttribute* getInstance();
    // Releases the code and the exception table of an earlier use.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    // write through a run, for an attribute of exactly this class.
    void writeExact(OutputRun& run);
    void freeInstance() override;
    // 12 + code length + 8 per exception-table entry + each nested attribute with
    // its six header bytes.
    unsigned int getAttributeLength() override;

    virtual int getMaxStack();
    virtual void setMaxStack(int maxStack);
    virtual int getMaxLocals();
    virtual void setMaxLocals(int maxLocals);
    // Stores the code pointer in the out-parameter and returns the code length. Code
    // read from a byte array views the class bytes, like the Utf8 constants: callers
    // read it and never write into it.
    virtual int getCode(char** bytes);
    // Takes over bget bytes and releases the old code (a view of the class bytes is
    // left alone).
    virtual void setCode(char* bytes, int length);
    virtual int getExceptionTable(ExceptionTableEntry*** array);
    // Takes over a bget array; the old array is released, its entries are not.
    virtual void setExceptionTable(ExceptionTableEntry** array, int count);
    virtual void readExceptionTable(DataInput* in);
    virtual void writeExceptionTable(DataOutput* out);
    virtual void debug(char* prefix);

private:
    void readBody(DataInput* in);

    int _maxStack;
    int _maxLocals;
    char* _code;  // bget and owned, or a view of the class bytes
    int _codeLength;
    bool _ownsCode;  // _code is a bget block of this attribute's own
    ExceptionTableEntry** _exceptionTable;  // bget, owned with its entries
    int _exceptionTableCount;
};

}  // namespace bytekiln

#endif
