#ifndef BYTEKILN_CONSTANTREFERENCE_BK_H
#define BYTEKILN_CONSTANTREFERENCE_BK_H

#include "structures/CPInfo_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

// A member reference: Fieldref, Methodref or InterfaceMethodref, by the indexes
// of its Class and its NameAndType constant.
class ConstantReference : public CPInfo {
public:
    static const char* const CLASS_NAME;

    ConstantReference() : _classIndex(0), _nameAndTypeIndex(0) {}

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    int hashCode() override;
    void read(DataInput* in) override;
    // What read sets, from the bytes after the tag, which hold the whole constant.
    void readFrom(const unsigned char* body);
    // Tag byte, class index, name-and-type index.
    void write(DataOutput* out) override { writeTagged(*out, getTag()); }
    // The same with the tag given, by a writer that knows the constant's exact class,
    // through the puts of a DataOutput or an OutputRun.
    template <class Out>
    void writeTagged(Out& out, int tag) {
        out.putByteShorts(static_cast<char>(tag), _classIndex, _nameAndTypeIndex);
    }
    // The text of the entry at the class index (the class name).
    const char* getVerbose() override;
    bool equals(Object* other) override;
    using CPInfo::equals;
    // Both indexes side by side: pairs of swapped indexes, alike in the hash code, differ.
    uint32_t indexHash() override;

    virtual int getClassIndex();
    virtual void setClassIndex(int index);
    virtual int getNameAndTypeIndex();
    virtual void setNameAndTypeIndex(int index);
    virtual void debug(char* prefix);

    void initInstance();

private:
    int _classIndex;
    int _nameAndTypeIndex;
};

// Inline, for the loop that reads a class's constant pool.
inline void ConstantReference::read(DataInput* in) {
    noteValueChange();
    _classIndex = in->readU2();
    _nameAndTypeIndex = in->readU2();
}

inline void ConstantReference::readFrom(const unsigned char* body) {
    _classIndex = loadShort(body);
    _nameAndTypeIndex = loadShort(body + 2);
}

}  // namespace bytekiln

#endif
