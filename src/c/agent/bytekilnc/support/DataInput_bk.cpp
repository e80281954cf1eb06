/*
 * Holds the name constant and the name test that an implementing stream's instanceOf can end with.
 */
#include "support/DataInput_bk.h"

#include "support/Object_bk.h"

namespace bytekiln {

const char* const DataInput::CLASS_NAME = "DataInput";

const char* DataInput::tiClassName() const {
    return CLASS_NAME;
}

bool DataInput::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME);
}

}  // namespace bytekiln
