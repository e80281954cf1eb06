#ifndef BYTEKILN_CONSTANTNAMEANDTYPEINFO_BK_H
#define BYTEKILN_CONSTANTNAMEANDTYPEINFO_BK_H

#include "structures/CPInfo_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// A member's name and descriptor, by the indexes of their Utf8 constants.
class ConstantNameAndTypeInfo : public CPInfo {
public:
    static const char* const CLASS_NAME;
    static const int TAG = 12;
    static InstancePool<ConstantNameAndTypeInfo>* instancePool;

    ConstantNameAndTypeInfo() : _nameIndex(0), _descriptorIndex(0) {}

    static ConstantNameAndTypeInfo* getInstance();
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
    // The text of the entry at the name index (the member name).
    const char* getVerbose() override;
    int hashCode() override;
    bool equals(Object* other) override;
    using CPInfo::equals;
    // Both indexes side by side: pairs of swapped indexes, alike in the hash code, differ.
    uint32_t indexHash() override;
    void read(DataInput* in) override;
    // What read sets, from the bytes after the tag, which hold the whole constant.
    void readFrom(const unsigned char* body);
    // Tag byte, name index, descriptor index.
    void write(DataOutput* out) override { put(*out); }
    // The same through the puts of a DataOutput or an OutputRun.
    template <class Out>
    void put(Out& out) {
        out.putByteShorts(static_cast<char>(TAG), _nameIndex, _descriptorIndex);
    }

    virtual int getNameIndex();
    virtual void setNameIndex(int index);
    virtual int getDescriptorIndex();
    virtual void setDescriptorIndex(int index);
    virtual void debug(char* prefix);

private:
    int _nameIndex;
    int _descriptorIndex;
};

// Inline, for the loop that reads a class's constant pool.
inline void ConstantNameAndTypeInfo::read(DataInput* in) {
    noteValueChange();
    _nameIndex = in->readU2();
    _descriptorIndex = in->readU2();
}

inline void ConstantNameAndTypeInfo::readFrom(const unsigned char* body) {
    _nameIndex = loadShort(body);
    _descriptorIndex = loadShort(body + 2);
}

}  // namespace bytekiln

#endif
