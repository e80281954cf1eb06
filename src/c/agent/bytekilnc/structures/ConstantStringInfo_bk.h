#ifndef BYTEKILN_CONSTANTSTRINGINFO_BK_H
#define BYTEKILN_CONSTANTSTRINGINFO_BK_H

#include "structures/CPInfo_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A java.lang.String literal, by the index of the Utf8 constant holding its text.
class ConstantStringInfo : public CPInfo {
public:
    static const char* const CLASS_NAME;
    static const int TAG = 8;
    static InstancePool<ConstantStringInfo>* instancePool;

    ConstantStringInfo() : _stringIndex(0) {}

    static ConstantStringInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
    // The text of the entry at the string index.
    const char* getVerbose() override;
    int hashCode() override;
    bool equals(Object* other) override;
    using CPInfo::equals;
    void read(DataInput* in) override;
    // What read sets, from the bytes after the tag, which hold the whole constant.
    void readFrom(const unsigned char* body);
    // Tag byte, string index.
    void write(DataOutput* out) override { put(*out); }
    // The same through the puts of a DataOutput or an OutputRun.
    template <class Out>
    void put(Out& out) {
        out.putByteShorts(static_cast<char>(TAG), _stringIndex);
    }

    virtual int getStringIndex();
    virtual void setStringIndex(int index);
    virtual void debug(char* prefix);

private:
    int _stringIndex;
};

// Inline, for the loop that reads a class's constant pool.
inline void ConstantStringInfo::read(DataInput* in) {
    _stringIndex = in->readU2();
}

inline void ConstantStringInfo::readFrom(const unsigned char* body) {
    _stringIndex = loadShort(body);
}

}  // namespace bytekiln

#endif
