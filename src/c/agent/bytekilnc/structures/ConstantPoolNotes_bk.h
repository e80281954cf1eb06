#ifndef BYTEKILN_CONSTANTPOOLNOTES_BK_H
#define BYTEKILN_CONSTANTPOOLNOTES_BK_H

#include <cstdint>

namespace bytekiln {

// What the pool reader notes of a class's constants while it makes them, for the hook
// constants' batch, which would otherwise walk the whole pool again right after the read,
// loading every constant for its tag: the slots of the texts whose length (modulo 64) the
// batch looks for, and the highest slot that a Class, NameAndType or Methodref names.
// The reader has the bytes of each constant at hand, so a note costs it a few
// instructions; the class file keeps the notes only while nothing can have changed its
// pool since (see ClassFile::getConstantPoolNotes).
struct ConstantPoolNotes {
    // The texts a class keeps the slots of; one with more has its pool walked instead.
    static const int MAX_TEXTS = 1024;
    // The reader stores each text's slot at its count modulo MAX_TEXTS.
    static_assert((MAX_TEXTS & (MAX_TEXTS - 1)) == 0, "MAX_TEXTS is a power of two");

    // The lengths (modulo 64) the next reads note: those the last batch looked for, which
    // the hook constants of every class share. Set by the batch, read by the reader.
    static inline uint64_t lengthsToNote = 0;

    uint64_t lengths;  // the mask the texts were noted by
    // The texts noted; past MAX_TEXTS the slots are not kept (texts[] then holds
    // whatever the last ones left in it).
    int textCount;
    int highestReference;
    uint64_t changes;  // CPInfo::valueChanges() once the pool was read
    bool complete;     // every constant of the pool was noted, and nothing has changed the pool since
    uint16_t texts[MAX_TEXTS];  // in slot order

    // Before a read: nothing noted, by the mask of the moment.
    void start() {
        lengths = lengthsToNote;
        textCount = 0;
        highestReference = 0;
        changes = 0;
        complete = false;
    }
};

}  // namespace bytekiln

#endif
