#ifndef VELKOR_CLASSSTATS_H
#define VELKOR_CLASSSTATS_H

#include "views/ClassAcceptingStats.h"
#include "containers/PointerHashMap.h"

// Sums per class record, written as: per class in map order byte 1, ID of the class,
// U4 sum; then byte 0.
class ClassStats : public ClassAcceptingStats {
public:
    ClassStats();
    ~ClassStats();

    // Nothing for a zero amount or a null class.
    void add(ClassData* classData, jlong value) override;
    void write(DataWriter* writer) override;

    // The sum of a class so far (0 when absent).
    int64_t getSum(ClassData* classData) const;

    ClassStats(const ClassStats&) = delete;
    ClassStats& operator=(const ClassStats&) = delete;

private:
    PointerHashMap<void> _sums;     // ClassData* -> 64-bit sum
    PHMIterator<void>* _iterator;   // owned
};

#endif
