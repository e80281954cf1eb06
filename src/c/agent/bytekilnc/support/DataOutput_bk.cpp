#include "support/DataOutput_bk.h"

#include "support/Object_bk.h"

namespace bytekiln {

const char* const DataOutput::CLASS_NAME = "DataOutput";

const char* DataOutput::tiClassName() const {
    return CLASS_NAME;
}

bool DataOutput::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME);
}

}  // namespace bytekiln
