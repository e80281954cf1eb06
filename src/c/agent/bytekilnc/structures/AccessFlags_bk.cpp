/*
 * Defines two parallel tables of access bits and their words.
 * AbstractStructure::printAccessFlagsVerbose walks them by row, so their order is also the order
 * of the words in its text.
 */
#include "structures/AccessFlags_bk.h"

#include "support/Object_bk.h"

namespace bytekiln {

const char* const AccessFlags::CLASS_NAME = "AccessFlags";

const int AccessFlags::allAccessFlags[ACCESS_FLAG_COUNT] = {
    0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100, 0x0200, 0x0400, 0x0800,
};

// Row 5 pairs 0x0020 with synchronized; a row moved here must move in allAccessFlags too.
const char* const AccessFlags::allAccessFlagsVerbose[ACCESS_FLAG_COUNT] = {
    ACC_PUBLIC_VERBOSE, ACC_PRIVATE_VERBOSE,      ACC_PROTECTED_VERBOSE, ACC_STATIC_VERBOSE,
    ACC_FINAL_VERBOSE,  ACC_SYNCHRONIZED_VERBOSE, ACC_VOLATILE_VERBOSE,  ACC_TRANSIENT_VERBOSE,
    ACC_NATIVE_VERBOSE, ACC_INTERFACE_VERBOSE,    ACC_ABSTRACT_VERBOSE,  ACC_STRICT_VERBOSE,
};

const char* AccessFlags::tiClassName() const {
    return CLASS_NAME;
}

bool AccessFlags::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME);
}

}  // namespace bytekiln
