#ifndef BYTEKILN_STRUCTURETABLE_BK_H
#define BYTEKILN_STRUCTURETABLE_BK_H

#include "io/Log_bk.h"
#include "structures/ClassFile_bk.h"
#include "structures/SpareArray_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"
#include "base/VelkorAssert.h"

#include <cstdint>

namespace bytekiln {

// The one way every counted table of a class file (members, attributes, table
// entries) is read, written and given back. A count read from the input is taken
// only when that many entries of the smallest size still fit into what is left, so
// no table is ever larger than the bytes that could describe it.
class StructureTable {
public:
    // A U2 count, then entries made by T::create(in, classFile) until the count is
    // reached or the class file's error flag is set. Stores the array (null for no
    // entries) and returns how many entries it holds.
    // The array comes from spare when one is given, else from bget.
    template <class T>
    static int read(DataInput* in, ClassFile* classFile, unsigned int smallestEntry, const char* what, T*** array,
                    SpareArray<T>* spare = nullptr) {
        *array = nullptr;
        unsigned int count = static_cast<unsigned int>(in->readU2());
        if (!classFile->checkInput(in) ||
            !classFile->checkAvailable(in, static_cast<uint64_t>(count) * smallestEntry, what) || count == 0) {
            return 0;
        }
        *array = takeArray(count, spare);
        unsigned int read = 0;
        while (read < count && !classFile->isError()) {
            (*array)[read++] = T::create(in, classFile);
            classFile->checkInput(in);
        }
        return static_cast<int>(read);
    }

    // read for entries of T::SIZE bytes each: once the count has passed the check of
    // what is left no entry can fail, so over a byte array the entries are made from the
    // table's bytes by T::createAll(bytes, count, classFile, array) without a check each.
    // The array comes from spare when one is given, else from bget.
    template <class T>
    static int readFixed(DataInput* in, ClassFile* classFile, const char* what, T*** array,
                         SpareArray<T>* spare = nullptr) {
        *array = nullptr;
        unsigned int count = static_cast<unsigned int>(in->readU2());
        uint64_t size = static_cast<uint64_t>(count) * static_cast<unsigned int>(T::SIZE);
        if (!classFile->checkInput(in) || !classFile->checkAvailable(in, size, what) || count == 0) {
            return 0;
        }
        *array = takeArray(count, spare);
        const unsigned char* bytes = in->takeBytes(static_cast<int>(size));
        if (bytes == nullptr) {
            unsigned int read = 0;
            while (read < count && !classFile->isError()) {
                (*array)[read++] = T::create(in, classFile);
                classFile->checkInput(in);
            }
            return static_cast<int>(read);
        }
        T::createAll(bytes, count, classFile, *array);
        return static_cast<int>(count);
    }

    // The count as U2 and each entry's own write. A gap is a broken invariant of the
    // caller; missingFormat names it in the log first when given.
    template <class T>
    static void write(DataOutput* out, T** array, int count, const char* missingFormat) {
        writeEach(*out, array, count, missingFormat, [out](T* entry) { entry->write(out); });
    }

    // write through a run, each entry by its own writeTo(run).
    template <class T>
    static void writeTo(OutputRun& run, T** array, int count, const char* missingFormat) {
        writeEach(run, array, count, missingFormat, [&run](T* entry) { entry->writeTo(run); });
    }

    // Every present entry back to its pool, then the array.
    template <class T>
    static void release(T** array, int count) {
        releaseEntries(array, count);
        brel(array);
    }

    // Every present entry back to its pool, then the array kept in spare for a later read.
    template <class T>
    static void release(T** array, int count, SpareArray<T>& spare) {
        releaseEntries(array, count);
        spare.keep(array, count);
    }

    // Every present entry back to its pool, in order; the array stays the caller's.
    template <class T>
    static void releaseEntries(T** array, int count) {
        for (int i = 0; i < count; ++i) {
            if (array[i] != nullptr) {
                array[i]->freeInstance();
            }
        }
    }

private:
    // An array for count (> 0) entries: spare's when given, else a new bget block.
    template <class T>
    static T** takeArray(unsigned int count, SpareArray<T>* spare) {
        if (spare != nullptr) {
            return spare->take(count);
        }
        return static_cast<T**>(bget(static_cast<int>(count * sizeof(T*))));
    }

    template <class Out, class T, class WriteEntry>
    static void writeEach(Out& out, T** array, int count, const char* missingFormat, WriteEntry writeEntry) {
        out.putShort(count);
        for (int i = 0; i < count; ++i) {
            T* entry = array[i];
            if (entry == nullptr && missingFormat != nullptr) {
                Log::error(missingFormat, i);
            }
            VELKOR_ASSERT(entry != nullptr);
            writeEntry(entry);
        }
    }
};

}  // namespace bytekiln

#endif
