#ifndef BYTEKILN_CONSTANTUTF8INFO_BK_H
#define BYTEKILN_CONSTANTUTF8INFO_BK_H

#include "structures/CPInfo_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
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

    ConstantUtf8Info() : _ownsText(false), _attributeKind(KIND_NOT_LOOKED_UP), _length(0), _text(nullptr) {}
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
    void freeInstance() override {
        // Only an owned copy has to go now: every way out of the pool (getInstance, create)
        // sets the text and its key again, so a view is left as it is.
        if (_ownsText) {
            freeOwningInstance();
            return;
        }
        instancePool->freeInstance(this);
    }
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
    // What read sets, from the bytes after the tag, which hold the whole constant; on a
    // constant fresh from its pool, which owns no copy.
    void readFrom(const unsigned char* body);
    // Tag byte, U2 length, the bytes.
    void write(DataOutput* out) override { put(*out); }
    // The same through the puts of a DataOutput or an OutputRun.
    template <class Out>
    void put(Out& out) {
        out.putByteUTF(static_cast<char>(TAG), _text, _length);
    }

    virtual char* getString();
    // Takes the terminated text without copying; the constant does not own it.
    virtual void setString(char* text);
    virtual void debug(char* prefix);

    int getStringLength() const { return _length; }
    // Takes over a terminated bget copy, which the constant releases.
    void takeString(char* copy);

    // Which modelled attribute kind the text names, as the attribute reader numbers
    // them: kept here once looked up, since every method's attributes name the same few
    // constants; KIND_NOT_LOOKED_UP again whenever the text changes.
    static const signed char KIND_NOT_LOOKED_UP = -1;
    int getAttributeKind() const { return _attributeKind; }
    void setAttributeKind(int kind) { _attributeKind = static_cast<signed char>(kind); }

private:
    void setText(char* text, int length, bool owned);
    // freeInstance of a constant that owns its text. Out of line, so that the common
    // freeInstance, which every text constant of a class given back passes, needs no
    // frame of its own.
    __attribute__((noinline)) void freeOwningInstance();

    // The small fields first: they fill the room after the base's mark, so that the mark,
    // the length and the text, which the walks over a whole pool read, share 16 bytes,
    // and the constant takes 56 bytes, one step of the allocator less than in the order
    // of their meaning.
    bool _ownsText;  // _text is a bget copy of this constant's own
    signed char _attributeKind;
    int _length;  // bytes
    char* _text;  // not terminated when it views class bytes
    String _key;  // the same bytes; caches their hash
};

// Inline, for the loop that reads a class's constant pool: nearly every other
// constant is a text.
inline ConstantUtf8Info* ConstantUtf8Info::create(DataInput* in, ClassFile* classFile) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<ConstantUtf8Info>();
    }
    ConstantUtf8Info* constant = instancePool->getInstance();
    constant->setExactTag(TAG);
    // The text part of initInstance is left to read's setText, which releases an
    // owned copy just as clearing it would.
    constant->CPInfo::initInstance();
    constant->AbstractStructure::setClassFile(classFile);
    constant->ConstantUtf8Info::read(in);
    return constant;
}

inline void ConstantUtf8Info::setText(char* text, int length, bool owned) {
    noteValueChange();
    if (_ownsText) {
        if (_text == text) {
            owned = true;  // the same copy stays this constant's
        } else {
            brel(_text);
        }
    }
    _text = text;
    _length = length;
    _ownsText = owned;
    _attributeKind = KIND_NOT_LOOKED_UP;
    _key.initInstance(text, length);
}

inline void ConstantUtf8Info::read(DataInput* in) {
    char* chars = nullptr;
    int length = 0;
    in->viewUTF(&chars, &length);
    setText(chars, length, false);
}

inline void ConstantUtf8Info::readFrom(const unsigned char* body) {
    // No copy to give back: a constant in its pool owns none (freeInstance gave it back).
    char* text = reinterpret_cast<char*>(const_cast<unsigned char*>(body + 2));
    int length = loadShort(body);
    _text = text;
    _length = length;
    _ownsText = false;
    _attributeKind = KIND_NOT_LOOKED_UP;
    _key.initInstance(text, length);
}

}  // namespace bytekiln

#endif
