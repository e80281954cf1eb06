#ifndef BYTEKILN_STRING_BK_H
#define BYTEKILN_STRING_BK_H

#include "support/InstancePool_bk.h"
#include "support/Object_bk.h"

namespace bytekiln {

// Counted view of bytes that someone else owns; not necessarily NUL-terminated.
// The key type of the agent's string-keyed maps: whoever makes a String keeps its
// bytes alive and unchanged while it is in use. Print it with "%.*s".
class String : public Object {
public:
    static const char* const CLASS_NAME;
    static InstancePool<String>* instancePool;

    String() : _characters(nullptr), _length(0), _hash(0) {}

    static String* getInstance(char* characters, int length);
    void initInstance(char* characters, int length);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // The argument must be a String (no type test). Equal when the lengths match
    // and the bytes match, a NUL at the same place in both ending the comparison.
    bool equals(const Object* other) override;
    // 31-fold hash of the bytes taken as signed values, wrapping at 32 bits;
    // cached, except that a hash of 0 is computed again on every call.
    int hashCode() override;

    virtual char* getChars();
    virtual int getLength();
    // Drops the characters pointer (the bytes are not touched) and pools the object.
    virtual void freeInstance();

private:
    char* _characters;  // not owned
    int _length;        // bytes
    int _hash;          // 0 = not computed yet
};

}  // namespace bytekiln

#endif
