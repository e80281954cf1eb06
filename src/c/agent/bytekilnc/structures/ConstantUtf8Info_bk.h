#ifndef BYTEKILN_CONSTANTUTF8INFO_BK_H
#define BYTEKILN_CONSTANTUTF8INFO_BK_H

#include "structures/CPInfo_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"
#include "support/String_bk.h"

namespace bytekiln {

// A text constant: the modified UTF-8 bytes of the class file, compared, hashed
// and written as bytes (never decoded). One read from a class is a view into the
// class bytes: not copied, not terminated, not owned. One added by
// ConstantPoolUtil::addConstantUTF8Info owns its terminated bget copy and
// releases it when it goes back to its pool.
class ConstantUtf8Info : public CPInfo {
public:
    static const char* const CLASS_NAME;
    static const int TAG = 1;
    static InstancePool<ConstantUtf8Info>* instancePool;

    ConstantUtf8Info() : _text(nullptr), _length(0), _ownsText(false) {}
    ~ConstantUtf8Info() override;

    static ConstantUtf8Info* getInstance();
    // A constant of the class file's pool with the text read from in: what
    // getInstance, setClassFile and read give, with the text set once.
    static ConstantUtf8Info* create(DataInput* in, ClassFile* classFile);
    // No text.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // Releases an owned copy, then back to the pool.
    void freeInstance() override;
    int getTag() override;
    const char* getTagVerbose() override;
    // The text itself (counted: see getStringLength).
    const char* getVerbose() override;
    int hashCode() override;
    bool equals(Object* other) override;
    using CPInfo::equals;
    // Eight bytes a step over every byte, as the hash code takes them all.
    uint32_t indexHash() override;
    // A view of length bytes inside the input.
    void read(DataInput* in) override;
    // Tag byte, U2 length, the bytes.
    void write(DataOutput* out) override { out->putByteUTF(static_cast<char>(TAG), _text, _length); }

    virtual char* getString();
    // Takes the terminated text without copying; the constant does not own it.
    virtual void setString(char* text);
    virtual void debug(char* prefix);

    int getStringLength() const { return _length; }
    // Takes over a terminated bget copy, which the constant releases.
    void takeString(char* copy);

private:
    void setText(char* text, int length, bool owned);

    char* _text;      // not terminated when it views class bytes
    int _length;      // bytes
    String _key;      // the same bytes; caches their hash
    bool _ownsText;   // _text is a bget copy of this constant's own
};

}  // namespace bytekiln

#endif
