#ifndef BYTEKILN_CPINFO_BK_H
#define BYTEKILN_CPINFO_BK_H

#include "structures/AbstractStructure_bk.h"

#include <cstdint>

namespace bytekiln {

struct ConstantPoolNotes;

// A constant-pool entry. Constants compare and hash by tag and value, so that a
// class file's index map finds an equal constant before a new one is added.
class CPInfo : public AbstractStructure {
public:
    static const char* const CLASS_NAME;
    static const char* const CONSTANT_CLASS_VERBOSE;
    static const char* const CONSTANT_FIELDREF_VERBOSE;
    static const char* const CONSTANT_METHODREF_VERBOSE;
    static const char* const CONSTANT_INTERFACE_METHODREF_VERBOSE;
    static const char* const CONSTANT_STRING_VERBOSE;
    static const char* const CONSTANT_INTEGER_VERBOSE;
    static const char* const CONSTANT_FLOAT_VERBOSE;
    static const char* const CONSTANT_LONG_VERBOSE;
    static const char* const CONSTANT_DOUBLE_VERBOSE;
    static const char* const CONSTANT_NAME_AND_TYPE_VERBOSE;
    static const char* const CONSTANT_UTF8_VERBOSE;
    // Text of the numeric constants' getVerbose; each call overwrites the previous one.
    static char numericBuffer[100];

    CPInfo() : _exactTag(0) {}
    // A copy may be of a caller's class derived from a marked one: it goes by its name,
    // and an assignment keeps the target's own mark.
    CPInfo(const CPInfo& other) : AbstractStructure(other), _exactTag(0) {}
    CPInfo& operator=(const CPInfo& other) {
        AbstractStructure::operator=(other);
        return *this;
    }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    int hashCode() override;

    // Concrete constants go back to their own pool; the base does nothing.
    virtual void freeInstance();
    virtual int getTag() = 0;
    virtual const char* getTagVerbose() = 0;
    // Short text of the value. The Utf8 and Class texts, and those taken from them,
    // are counted and not terminated when they view class bytes; null when a
    // lookup through an index fails.
    virtual const char* getVerbose();
    // Value equality used by the index map; other must be a CPInfo. A constant
    // never equals one of another tag. (Object::equals stays identity-blind false.)
    virtual bool equals(Object* other);
    using Object::equals;
    // The hash of the index map: equal constants hash alike. The hash code, unless a
    // cheaper one serves.
    virtual uint32_t indexHash();

    // Reads a tag and the constant's body. Null for a tag outside the table
    // (logged) and for input that ends before the constant does (the stream
    // reports that; the caller fails the read either way).
    static CPInfo* create(DataInput* in, ClassFile* classFile);
    // The same, telling the pool reader whether the constant takes two slots (a Long
    // or Double) without asking the constant.
    static CPInfo* create(DataInput* in, ClassFile* classFile, bool* twoSlots);
    // Fills pool[1, count) with constants read one after the other, as the class file's
    // reader does: an unknown tag sets the class file's error flag; a constant that the
    // end of the input cuts off is not kept; either stops the read. Every slot of
    // pool[0, count) is set: slot 0, the slot after a Long or Double and the slots that a
    // stopped read leaves are null.
    static void readPool(DataInput* in, ClassFile* classFile, CPInfo** pool, unsigned int count);
    // The same, noting what the hook constants' batch looks for (after notes->start());
    // notes->complete tells a pool read whole, every constant noted.
    static void readPool(DataInput* in, ClassFile* classFile, CPInfo** pool, unsigned int count,
                         ConstantPoolNotes* notes);
    // Passes over one constant; true when it takes two pool slots. An unknown tag
    // or input that ends early sets *failed (when given) and the caller stops.
    static bool skip(DataInput* in, bool* failed = nullptr);

    void initInstance() { AbstractStructure::initInstance(); }

    // How many times a text's length or an index of a Class, NameAndType or Methodref has
    // been set other than by the pool reader: notes taken of a pool at one count hold at
    // the same count.
    static uint64_t valueChanges() { return _valueChanges; }

    // The tag of a constant that is exactly one of the library's constant classes, for
    // the loops over a whole pool (writing it, the hook-constant batch, text lookups by
    // index) that would otherwise ask getTag or tiClassName of each constant. Only the
    // library's factories set it, on instances of their own pool; any other constant (a
    // caller's subclass, one made with new) says 0 and goes the general way, through its
    // virtual calls and its own write. A class derived from a library constant overrides
    // freeInstance, so that its instances never lie in the base's pool.
    int getExactTag() const { return _exactTag; }
    // For those factories alone.
    void setExactTag(int tag) { _exactTag = static_cast<unsigned char>(tag); }
    // The tag, from the mark where there is one, else asked through getTag.
    int getTagByMark() {
        int tag = _exactTag;
        return tag != 0 ? tag : getTag();
    }

    // Starts fetching what the loops over a whole pool read first of a constant: its mark
    // and the fields of its class that follow. Only an address is formed, so a null slot
    // costs nothing more.
    static void prefetch(const CPInfo* constant) {
        uintptr_t at = reinterpret_cast<uintptr_t>(constant);
        __builtin_prefetch(reinterpret_cast<const void*>(at + PREFETCH_AT));
    }

protected:
    // Every setter of a noted value calls it (not the reader's readFrom).
    static void noteValueChange() { ++_valueChanges; }
    static CPInfo* createConstant(DataInput* in, ClassFile* classFile, bool* twoSlots);
    // Same tag as this constant (the common first step of every equality).
    bool hasSameTag(Object* other);

private:
    // The mark and the first fields of the library's constant classes (a text's length
    // and view, a reference's indexes) lie in the two words after the vtable pointer and
    // the class file: an allocation's 16-byte step, which never crosses a line.
    static const int PREFETCH_AT = 2 * static_cast<int>(sizeof(void*));

    unsigned char _exactTag;  // 0 unless set by a library factory
    static inline uint64_t _valueChanges = 0;
};

}  // namespace bytekiln

#endif
