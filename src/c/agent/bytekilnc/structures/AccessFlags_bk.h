#ifndef BYTEKILN_ACCESSFLAGS_BK_H
#define BYTEKILN_ACCESSFLAGS_BK_H

namespace bytekiln {

// The access-flag vocabulary shared by classes, members and inner-class entries. It
// is a second base beside the structure hierarchy, so it answers its own type tests.
class AccessFlags {
public:
    static const char* const CLASS_NAME;
    static const int ACCESS_FLAG_COUNT = 12;

    static constexpr const char* ACC_PUBLIC_VERBOSE = "public";
    static constexpr const char* ACC_PRIVATE_VERBOSE = "private";
    static constexpr const char* ACC_PROTECTED_VERBOSE = "protected";
    static constexpr const char* ACC_STATIC_VERBOSE = "static";
    static constexpr const char* ACC_FINAL_VERBOSE = "final";
    static constexpr const char* ACC_SYNCHRONIZED_VERBOSE = "synchronized";
    static constexpr const char* ACC_VOLATILE_VERBOSE = "volatile";
    static constexpr const char* ACC_TRANSIENT_VERBOSE = "transient";
    static constexpr const char* ACC_NATIVE_VERBOSE = "native";
    static constexpr const char* ACC_INTERFACE_VERBOSE = "interface";
    static constexpr const char* ACC_ABSTRACT_VERBOSE = "abstract";
    static constexpr const char* ACC_STRICT_VERBOSE = "strict";

    // One row per flag, the bit and its word at the same position.
    static const int allAccessFlags[ACCESS_FLAG_COUNT];
    static const char* const allAccessFlagsVerbose[ACCESS_FLAG_COUNT];

    virtual const char* tiClassName() const;
    // True only for "AccessFlags".
    virtual bool instanceOf(const char* name);

protected:
    ~AccessFlags() = default;
};

}  // namespace bytekiln

#endif
