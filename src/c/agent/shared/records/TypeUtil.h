#ifndef VELKOR_TYPEUTIL_H
#define VELKOR_TYPEUTIL_H

// Conversions between the VM's basic-type and root-kind codes, field signature characters
// and our item type codes (1 class, 2 instance, 3 object array, 4..11 primitive arrays in
// the order boolean, byte, char, short, int, long, float, double, 51..60 root kinds).
// Every unknown input maps to 0 (or to the unknown root kind), never to a valid code.
namespace TypeUtil {

const int ITEM_CLASS = 1;
const int ITEM_INSTANCE = 2;
const int MINVAL_ARRAY = 3; // the object array
const int MAXVAL_ARRAY = 11;
const int GC_ROOT_UNKNOWN = 51;

// Width in bytes of a value of a VM basic type (a reference is a 4-byte identifier).
int getTypeLength(char type);
// VM basic type of a field signature's first character.
signed char sigToType(char c);
// Item type code of an array element type (an instance for the normal-object code).
int jvmpiToVelkorArray(long type);
// Root kind of a VM root record type.
int jvmpiToVelkorGcRootType(long type);
// Element width in bytes of an array item type code, 0 outside the array codes.
int getVelkorTypeLength(char itemType);

} // namespace TypeUtil

#endif
