#ifndef BYTEKILN_CONSTANTPOOLUTIL_BK_H
#define BYTEKILN_CONSTANTPOOLUTIL_BK_H

#include <cstdint>

namespace bytekiln {

class CPInfo;
class ClassFile;

// Adds constants to a class file: each operation answers the index of an equal
// constant that the class file's index map already knows, or appends a new one
// right after the last slot in use. The hint is how many slots the pool grows by
// when it has no free slot at its end; an operation that adds several constants
// raises it to what it may need and passes it on to the nested adds.
class ConstantPoolUtil {
public:
    // A Utf8 constant holding its own copy of the terminated text.
    static int addConstantUTF8Info(ClassFile* classFile, const char* text, int hint);
    static int addConstantIntegerInfo(ClassFile* classFile, int value, int hint);
    // The Utf8 of the internal-form name (java/io/IOException), then the Class.
    static int addConstantClassInfo(ClassFile* classFile, const char* className, int hint);
    // The Utf8 of the text, then the String.
    static int addConstantStringInfo(ClassFile* classFile, const char* text, int hint);
    // The two Utf8 constants, then the NameAndType.
    static int addConstantNameAndTypeInfo(ClassFile* classFile, const char* name, const char* descriptor,
                                          int hint);
    // The Class, the NameAndType, then the reference.
    static int addConstantFieldrefInfo(ClassFile* classFile, const char* className, const char* fieldName,
                                       const char* descriptor, int hint);
    static int addConstantMethodrefInfo(ClassFile* classFile, const char* className, const char* methodName,
                                        const char* descriptor, int hint);
    // addConstantMethodrefInfo for each name and descriptor in turn, all of one class
    // and with one hint: the same constants in the same slots, the same errors. The
    // indexes go to indexes[0..count).
    static void addConstantMethodrefInfos(ClassFile* classFile, const char* className,
                                          const char* const* methodNames, const char* const* descriptors,
                                          int count, int hint, int* indexes);
    class MethodrefBatch;
    // The same for the names and descriptors of a prepared batch.
    static void addConstantMethodrefInfos(ClassFile* classFile, const char* className, const MethodrefBatch& batch,
                                          int hint, int* indexes);
    // The common step: a new constant is given back to its pool when an equal one
    // is registered, else stored after the last slot in use (after both slots of a
    // Long or Double) and registered.
    // A pool with no room left under the 16-bit count refuses the constant: it goes
    // back to its pool, the class file gets its error flag and the result is 0, so the
    // caller hands the class back unchanged.
    static int addConstantPoolEntry(ClassFile* classFile, CPInfo* constant, int hint);

    // The largest constant-pool count a class file can state.
    static const int MAX_CONSTANT_POOL_COUNT = 65535;

    // The most references addConstantMethodrefInfos adds by one look at the pool.
    static const int MAX_METHODREF_BATCH = 8;

    // The method names and descriptors of references that many class files get: the
    // texts are told apart and measured once. They are not copied; they and the two
    // arrays stay alive and unchanged while the batch is used. With viewTexts, the new
    // Utf8 constants of these texts view them instead of holding copies, so the texts
    // must outlive every class file that gets them (literals do). The class name is
    // always copied.
    class MethodrefBatch {
    public:
        MethodrefBatch(const char* const* methodNames, const char* const* descriptors, int count,
                       bool viewTexts = false);

    private:
        friend class ConstantPoolUtil;
        struct Text {
            const char* chars;
            int length;
        };

        const char* const* _methodNames;
        const char* const* _descriptors;
        int _count;
        bool _prepared;  // count within 1 .. MAX_METHODREF_BATCH
        bool _viewTexts;
        Text _texts[2 * MAX_METHODREF_BATCH];
        int _textCount;
        signed char _nameTexts[MAX_METHODREF_BATCH];
        signed char _descriptorTexts[MAX_METHODREF_BATCH];
        // Texts by length modulo 64: a mask of the lengths there are, the first text of
        // each and the next one of the same length (-1 ends a chain).
        uint64_t _lengths;
        signed char _firstOfLength[64];
        signed char _nextOfLength[2 * MAX_METHODREF_BATCH];
    };

private:
    // The common case of addConstantMethodrefInfos: a pool that has never been looked up
    // (the class as read) and holds none of the class's new names. One pass over it
    // shows that each of the references is new, and they are appended without building
    // the pool's index map. False, with nothing changed, where that cannot be shown.
    static bool appendNewMethodrefs(ClassFile* classFile, const char* className, const MethodrefBatch& batch,
                                    int hint, int* indexes);
    // Stores a constant equal to none in the pool after the last slot in use, where the
    // caller has made sure there is room under the 16-bit count. pool and count are the
    // class file's pool as the caller holds it, kept up to date when the pool grows.
    static int appendNewConstant(ClassFile* classFile, CPInfo* constant, int slot, int hint, CPInfo**& pool,
                                 int& count);
    static int atLeast(int hint, int lowest) { return hint < lowest ? lowest : hint; }
    // A Long or Double.
    static bool takesTwoSlots(CPInfo* constant);
    // The first slot after the last one in use; empty slots in the middle are never reused.
    static int nextFreeSlot(CPInfo* const* pool, int count);
    static void growPool(ClassFile* classFile, CPInfo** pool, int count, int needed, int hint);
    // The count growPool gives a pool of count slots for the slots up to needed.
    static long long grownCount(int count, int needed, int hint);
    // The class file's pool of count slots, with pool's constants and nulls after them.
    static void growPoolTo(ClassFile* classFile, CPInfo** pool, int count, long long grown);
};

}  // namespace bytekiln

#endif
