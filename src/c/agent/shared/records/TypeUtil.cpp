/*
 * Maps type and root codes between numbering schemes through plain switches without state. A
 * field's signature character goes through sigToType to a VM type, whose width getTypeLength
 * gives; an array's VM type goes through jvmpiToVelkorArray to an item code, whose element width
 * getVelkorTypeLength gives. For example, 'J' becomes JVMPI_LONG with 8 bytes, and a long array
 * becomes code 9, also with 8.
 */
#include "records/TypeUtil.h"

#include "VelkorJvmpi.h"

namespace TypeUtil {

int getTypeLength(char type) {
    switch (type) {
        case JVMPI_CLASS:
        case JVMPI_FLOAT:
        case JVMPI_INT: return 4;
        case JVMPI_BOOLEAN:
        case JVMPI_BYTE: return 1;
        case JVMPI_CHAR:
        case JVMPI_SHORT: return 2;
        case JVMPI_DOUBLE:
        case JVMPI_LONG: return 8;
        default: return 0;
    }
}

signed char sigToType(char c) {
    switch (c) {
        case 'B': return JVMPI_BYTE;
        case 'C': return JVMPI_CHAR;
        case 'D': return JVMPI_DOUBLE;
        case 'F': return JVMPI_FLOAT;
        case 'I': return JVMPI_INT;
        case 'J': return JVMPI_LONG;
        case 'L':
        // Objects and arrays are both references, so a field of signature "[I" is 4 bytes wide
        // whatever its element type.
        case '[': return JVMPI_CLASS;
        case 'S': return JVMPI_SHORT;
        case 'Z': return JVMPI_BOOLEAN;
        default: return 0;
    }
}

// The two numberings are unrelated, so each code is mapped by hand; the results have to agree with
// the widths in getVelkorTypeLength.
int jvmpiToVelkorArray(long type) {
    switch (type) {
        case JVMPI_NORMAL_OBJECT: return 2;
        case JVMPI_CLASS: return 3;
        case JVMPI_BOOLEAN: return 4;
        case JVMPI_CHAR: return 6;
        case JVMPI_FLOAT: return 10;
        case JVMPI_DOUBLE: return 11;
        case JVMPI_BYTE: return 5;
        case JVMPI_SHORT: return 7;
        case JVMPI_INT: return 8;
        case JVMPI_LONG: return 9;
        default: return 0;
    }
}

int jvmpiToVelkorGcRootType(long type) {
    switch (type) {
        case JVMPI_GC_ROOT_JNI_GLOBAL: return 52;
        case JVMPI_GC_ROOT_JNI_LOCAL: return 53;
        case JVMPI_GC_ROOT_JAVA_FRAME: return 54;
        case JVMPI_GC_ROOT_NATIVE_STACK: return 55;
        case JVMPI_GC_ROOT_STICKY_CLASS: return 56;
        case JVMPI_GC_ROOT_THREAD_BLOCK: return 57;
        case JVMPI_GC_ROOT_MONITOR_USED: return 58;
        default: return GC_ROOT_UNKNOWN;
    }
}

int getVelkorTypeLength(char itemType) {
    // Codes 1 and 2, class and instance, fall to the default, as they have no array elements.
    switch (itemType) {
        case 3: return 4;
        case 4:
        case 5: return 1;
        case 6:
        case 7: return 2;
        case 8: return 4;
        case 9: return 8;
        case 10: return 4;
        case 11: return 8;
        default: return 0;
    }
}

} // namespace TypeUtil
