#ifndef BYTEKILN_CONSTANTCLASSINFO_BK_H
#define BYTEKILN_CONSTANTCLASSINFO_BK_H

#include "structures/CPInfo_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A class or interface, by the index of the Utf8 constant holding its internal name.
class ConstantClassInfo : public CPInfo {
public:
    static const char* const CLASS_NAME;
    static const int TAG = 7;
    static InstancePool<ConstantClassInfo>* instancePool;

    ConstantClassInfo() : _nameIndex(0) {}

    static ConstantClassInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
    // The class name (getName).
    const char* getVerbose() override;
    int hashCode() override;
    bool equals(Object* other) override;
    using CPInfo::equals;
    void read(DataInput* in) override;
    // What read sets, from the bytes after the tag, which hold the whole constant.
    void readFrom(const unsigned char* body);
    // Tag byte, name index.
    void write(DataOutput* out) override { put(*out); }
    // The same through the puts of a DataOutput or an OutputRun.
    template <class Out>
    void put(Out& out) {
        out.putByteShorts(static_cast<char>(TAG), _nameIndex);
    }

    virtual int getNameIndex();
    virtual void setNameIndex(int index);
    // The text of the Utf8 constant at the name index: counted (getNameLength),
    // not terminated when read from a class; null when the lookup fails.
    virtual char* getName();
    virtual void debug(char* prefix);

    // 0 when the lookup fails.
    int getNameLength();

private:
    int _nameIndex;
};

// Inline, for the loop that reads a class's constant pool.
inline void ConstantClassInfo::read(DataInput* in) {
    noteValueChange();
    _nameIndex = in->readU2();
}

inline void ConstantClassInfo::readFrom(const unsigned char* body) {
    _nameIndex = loadShort(body);
}

}  // namespace bytekiln

#endif
