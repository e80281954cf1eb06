#ifndef VELKOR_CLASSLOOKUP_H
#define VELKOR_CLASSLOOKUP_H

#include "VelkorJvmpi.h"

class ClassData;

// The class part as records that arrive from the VM (allocations, dump records) see it:
// the record of a class object, or null when the class part has not seen that class.
// The live class part implements it; the records live below the session.
class ClassLookup {
public:
    virtual ClassData* getClassData(jobjectID classId) = 0;

protected:
    // Records never own the class part.
    ~ClassLookup() = default;
};

#endif
