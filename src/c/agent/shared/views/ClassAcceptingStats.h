#ifndef VELKOR_CLASSACCEPTINGSTATS_H
#define VELKOR_CLASSACCEPTINGSTATS_H

#include <jni.h>

#include <cstdint>

class ClassData;
class DataWriter;

// Sums of amounts per class (or per package of the class) that a class-accepting visitor
// feeds and a view writes as a flagged list. Amounts are summed in 64 bits; the wire
// carries each sum as a U4 (see toU4).
class ClassAcceptingStats {
public:
    virtual void add(ClassData* classData, jlong value) = 0;
    // The list of sums, then every sum is dropped: each request starts from nothing.
    virtual void write(DataWriter* writer) = 0;

    // A 64-bit sum as the U4 of the wire: values that fit a signed or an unsigned 32-bit
    // number keep their bits, larger ones stop at the largest unsigned value and smaller
    // ones at the smallest signed value, instead of wrapping round to a small number.
    static int toU4(int64_t sum) {
        if (sum > static_cast<int64_t>(UINT32_MAX)) {
            return static_cast<int>(UINT32_MAX);
        }
        if (sum < static_cast<int64_t>(INT32_MIN)) {
            return INT32_MIN;
        }
        return static_cast<int>(static_cast<uint32_t>(sum));
    }

    // A 64-bit sum kept as the value of an untyped map entry.
    static void* sumToValue(int64_t sum) { return reinterpret_cast<void*>(static_cast<uintptr_t>(sum)); }
    static int64_t valueToSum(void* value) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(value)); }

protected:
    ~ClassAcceptingStats() = default;
};

#endif
