/*
 * Supplies the behaviour that class-file structures share unless they override it: type tests that
 * pass an unmatched name on to Object, a read and write that do nothing, and text for numbers and
 * flags. The text lands in static buffers, so a caller has to use or copy one result before asking
 * for the next.
 */
#include "structures/AbstractStructure_bk.h"

#include "structures/AccessFlags_bk.h"

#include <cstdio>
#include <cstring>

namespace bytekiln {

const char* const AbstractStructure::CLASS_NAME = "AbstractStructure";
char AbstractStructure::hexBuffer[16];
char AbstractStructure::accessFlagsBuffer[103];

const char* AbstractStructure::tiClassName() const {
    return CLASS_NAME;
}

bool AbstractStructure::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || Object::instanceOf(name);
}

void AbstractStructure::read(DataInput*) {}

void AbstractStructure::write(DataOutput*) {}

const char* AbstractStructure::printBytes(int value) {
    return padHexString(value, 8);
}

const char* AbstractStructure::printAccessFlags(int flags) {
    return padHexString(flags, 4);
}

const char* AbstractStructure::padHexString(int value, int width) {
    // The width is a minimum: 0x21 at width 4 gives 0021. The unsigned cast makes -1 at width 8
    // print as ffffffff.
    std::snprintf(hexBuffer, sizeof hexBuffer, "%0*x", width, static_cast<unsigned int>(value));
    return hexBuffer;
}

const char* AbstractStructure::printAccessFlagsVerbose(int flags) {
    accessFlagsBuffer[0] = '\0';
    bool onClassFile = instanceOf("ClassFile");
    size_t used = 0;
    for (int row = 0; row < AccessFlags::ACCESS_FLAG_COUNT; ++row) {
        int bit = AccessFlags::allAccessFlags[row];
        // Flags 0x0021 give "public" on a class file and "public synchronized" elsewhere.
        if ((flags & bit) == 0 || (onClassFile && bit == 0x0020)) {
            continue;
        }
        int written = std::snprintf(accessFlagsBuffer + used, sizeof accessFlagsBuffer - used, "%s%s",
                                    used == 0 ? "" : " ", AccessFlags::allAccessFlagsVerbose[row]);
        used += static_cast<size_t>(written);
    }
    return accessFlagsBuffer;
}

}  // namespace bytekiln
