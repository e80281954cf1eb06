#ifndef BYTEKILN_CLASSFILE_BK_H
#define BYTEKILN_CLASSFILE_BK_H

#include "base/VelkorAssert.h"
#include "structures/AbstractStructureWithAttributes_bk.h"
#include "structures/ConstantPoolNotes_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/SpareArray_bk.h"
#include "support/DataInput_bk.h"
#include "support/InstancePool_bk.h"

#include <cstdint>

namespace bytekiln {

class CPInfo;
class ConstantPoolMap;
class FieldInfo;
class MethodInfo;

// One Java class file. It owns its constants, members and attributes; the Utf8
// constants read from input are views into the caller's bytes, which must stay
// alive and unchanged until the class file is written or given back.
//
// Bad input never ends the process: reading logs it, sets the error flag and stops,
// and every count and length read is compared with what is left before anything is
// allocated for it. A caller tests isError() after each read.
class ClassFile : public AbstractStructureWithAttributes {
public:
    static const char* const CLASS_NAME;
    static InstancePool<ClassFile>* instancePool;
    static const unsigned int MAGIC = 0xCAFEBABE;

    ClassFile();
    ~ClassFile() override;
    ClassFile(const ClassFile&) = delete;
    ClassFile& operator=(const ClassFile&) = delete;

    static ClassFile* getInstance();
    // Releases what an earlier use held; then empty, error flag clear.
    void initInstance();
    // Back to the pool; what it holds is released by its next initInstance.
    void freeInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    // Magic, versions, constant pool, flags, this and super class, interfaces.
    void readHead(DataInput* in);
    // Fields, methods and attributes; registers the constants in the index map.
    void readTail(DataInput* in);
    void writeHead(DataOutput* out);
    void writeTail(DataOutput* out);
    void readAttributes(DataInput* in) override;
    void writeAttributes(DataOutput* out) override;

    bool isError() const { return _error; }

    int getMinorVersion() const { return _minorVersion; }
    void setMinorVersion(int version) { _minorVersion = version; }
    int getMajorVersion() const { return _majorVersion; }
    void setMajorVersion(int version) { _majorVersion = version; }
    // Every version is accepted.
    void checkMajorVersion(int version);

    // Stores the pool array (slot 0 and the slot after a Long or Double are empty)
    // and returns the pool count. The array can be changed through it: the read's notes
    // are dropped.
    int getConstantPool(CPInfo*** array);
    // The same, for a look that changes nothing: the notes are kept.
    int viewConstantPool(CPInfo* const** array) const {
        *array = _constantPool;
        return _constantPoolCount;
    }
    // What the read noted of the pool, when the texts were noted by every length (modulo
    // 64) in lengths and nothing has changed the pool or a constant's noted value since;
    // otherwise null.
    const ConstantPoolNotes* getConstantPoolNotes(uint64_t lengths) const {
        const ConstantPoolNotes& notes = _constantPoolNotes;
        bool kept = notes.complete && notes.changes == CPInfo::valueChanges() && (lengths & ~notes.lengths) == 0 &&
                    notes.textCount <= ConstantPoolNotes::MAX_TEXTS;
        return kept ? &notes : nullptr;
    }
    // For a caller that changes the pool other than through the array or a constant's
    // setters (a constant added after the last slot in use).
    void dropConstantPoolNotes() { _constantPoolNotes.complete = false; }
    // Takes over a bget array (not releasing the old entries) and registers its entries.
    void setConstantPool(CPInfo** array, int count);
    // Takes over a grown copy of the pool and registers the entries from the old count on.
    void enlargeConstantPool(CPInfo** array, int count);
    // The index registered for an equal constant, or -1.
    int getConstantPoolIndex(CPInfo* constant);
    void registerConstantPoolEntry(int index);
    void unregisterConstantPoolEntry(int index);
    // True while the index map holds nothing and every constant of the pool waits to be
    // put into it, as after reading a class: a lookup would answer the highest slot that
    // holds an equal constant.
    bool isConstantPoolIndexPending();
    // Registers a constant just stored after every slot in use and equal to none in the
    // pool, whose place in the order of registration therefore makes no difference: while
    // the whole pool waits for the index map, the new slot waits with it.
    void registerNewConstantPoolEntry(int index) {
        VELKOR_ASSERT(index > 0 && index < _constantPoolCount && _constantPool[index] != nullptr);
        if (_unindexedFrom == 0 || index < _unindexedFrom) {
            registerConstantPoolEntry(index);
        }
    }
    // The entry at index when it is an instance of className; otherwise logs the index,
    // sets the error flag and answers null.
    CPInfo* getConstantPoolEntry(int index, const char* className);
    ConstantUtf8Info* getConstantPoolUtf8Entry(int index) {
        // Every attribute read, member named and call resolved looks a text up: one of
        // the library's own text constants tells itself by its mark, without a call.
        if (index > 0 && index < _constantPoolCount) {
            CPInfo* constant = _constantPool[index];
            if (constant != nullptr && constant->getExactTag() == ConstantUtf8Info::TAG) {
                return static_cast<ConstantUtf8Info*>(constant);
            }
        }
        return getConstantPoolUtf8EntryByName(index);
    }
    // The short text of any entry at index; null when the lookup fails.
    const char* getConstantPoolEntryName(int index);
    bool checkValidConstantPoolIndex(int index);

    int getAccessFlags() const { return _accessFlags; }
    void setAccessFlags(int flags) { _accessFlags = flags; }
    int getThisClass() const { return _thisClass; }
    void setThisClass(int index) { _thisClass = index; }
    int getSuperClass() const { return _superClass; }
    void setSuperClass(int index) { _superClass = index; }

    int getInterfaces(int** array);
    // Takes over a bget array and releases the old one.
    void setInterfaces(int* array, int count);
    int getFields(FieldInfo*** array);
    int getMethods(MethodInfo*** array);
    // Take over a bget array; the old array is released, the members in it are not.
    void setFields(FieldInfo** array, int count);
    void setMethods(MethodInfo** array, int count);

    const char* getFormattedAccessFlags();
    const char* getAccessFlagsVerbose();

    // Bad input: true while the input delivered every byte asked for; otherwise the
    // end is logged (once per class) and the error flag set.
    // Inline: the readers ask after nearly every field, and only bad input needs more.
    bool checkInput(DataInput* in) { return !_error && (!in->atEnd() || failEarlyEnd()); }
    // True when needed bytes are left in the input; otherwise logs what declared
    // them and sets the error flag.
    bool checkAvailable(DataInput* in, uint64_t needed, const char* what) {
        if (_error) {
            return false;
        }
        int left = in->left();
        return needed <= static_cast<uint64_t>(left > 0 ? left : 0) || failShortInput(needed, what, left);
    }
    void setError() { _error = true; }
    // Code attributes hold attributes, among them, in bad input, Code attributes
    // again: reading them nests. Past MAX_CODE_NESTING levels the input is refused
    // (logged, error flag) instead of being followed down the stack.
    static const int MAX_CODE_NESTING = 8;
    bool enterCodeAttribute();
    void leaveCodeAttribute() { --_codeNesting; }

    // Keeps a bget buffer (the bytes that the Utf8 views point into) alive until the
    // next initInstance, which releases it.
    void holdBytes(char* bytes);

private:
    void releaseContent();
    // getConstantPoolUtf8Entry for a constant without the mark: by its class name.
    ConstantUtf8Info* getConstantPoolUtf8EntryByName(int index);
    void readConstantPool(DataInput* in);
    // The failing ends of checkInput and checkAvailable: log, set the error flag, false.
    bool failEarlyEnd();
    bool failShortInput(uint64_t needed, const char* what, int left);
    void readInterfaces(DataInput* in);
    void writeConstantPool(DataOutput* out);
    // The highest slot in use, counting the empty slot after a Long or Double; 0 for none.
    int lastConstantPoolSlotInUse();
    void registerConstantPoolEntries(int from);
    // Puts the entries registered but not yet indexed into the map, before it is used.
    void indexPendingConstants() {
        if (_unindexedFrom != 0) {
            indexConstantsFrom(_unindexedFrom);
        }
    }
    void indexConstantsFrom(int from);
    void clearConstantPoolMap();

    bool _error;
    int _minorVersion;
    int _majorVersion;
    CPInfo** _constantPool;  // bget, owned with its entries
    int _constantPoolCount;
    ConstantPoolMap* _constantPoolMap;  // constant -> index; owned
    // Most classes are read and written without a constant being added or looked up, so
    // registered entries are put into the map only when it is first used: every
    // non-empty slot from this one to the end of the pool is registered but not yet in
    // the map (0: none).
    int _unindexedFrom;
    ConstantPoolNotes _constantPoolNotes;
    int _accessFlags;
    int _thisClass;
    int _superClass;
    int* _interfaces;  // bget, constant-pool indexes
    int _interfacesCount;
    FieldInfo** _fields;  // bget, owned with the members
    int _fieldsCount;
    MethodInfo** _methods;
    int _methodsCount;
    SpareArray<FieldInfo> _spareFields;  // the member lists of an earlier class
    SpareArray<MethodInfo> _spareMethods;
    char* _heldBytes;  // bget, released by the next initInstance
    int _codeNesting;  // Code attributes being read, one inside the other
};

}  // namespace bytekiln

#endif
