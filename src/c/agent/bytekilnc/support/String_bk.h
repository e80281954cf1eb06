#ifndef BYTEKILN_STRING_BK_H
#define BYTEKILN_STRING_BK_H

#include "support/InstancePool_bk.h"
#include "support/Object_bk.h"

#include <cstring>

namespace bytekiln {

// Counted view of bytes that someone else owns; not necessarily NUL-terminated.
// The key type of the agent's string-keyed maps: whoever makes a String keeps its
// bytes alive and unchanged while it is in use. Print it with "%.*s".
// Final: the maps call hashCode and equals through String pointers, which then
// need no virtual dispatch, and the cached hash and the common equality are inline.
class String final : public Object {
public:
    static const char* const CLASS_NAME;
    static InstancePool<String>* instancePool;

    String() : _characters(nullptr), _length(0), _hash(0) {}

    static String* getInstance(char* characters, int length);
    // Inline: every text constant read sets one up.
    void initInstance(char* characters, int length) {
        _characters = characters;
        _length = length;
        _hash = 0;
    }

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // The argument must be a String (no type test). Equal when the lengths match
    // and the bytes match, a NUL at the same place in both ending the comparison.
    bool equals(const Object* other) override {
        const String* that = static_cast<const String*>(other);
        return that->_length == _length &&
               (_length == 0 || std::memcmp(_characters, that->_characters, static_cast<size_t>(_length)) == 0 ||
                equalsUpToNul(that));
    }
    // 31-fold hash of the bytes taken as signed values, wrapping at 32 bits;
    // cached, except that a hash of 0 is computed again on every call.
    int hashCode() override { return _hash != 0 ? _hash : computeHash(); }

    virtual char* getChars();
    virtual int getLength();
    // Drops the characters pointer (the bytes are not touched) and pools the object.
    virtual void freeInstance();

private:
    // Texts of one length whose bytes differ: equal still when both end at a NUL
    // before the first difference.
    bool equalsUpToNul(const String* that) const;
    int computeHash();

    char* _characters;  // not owned
    int _length;        // bytes
    int _hash;          // 0 = not computed yet
};

}  // namespace bytekiln

#endif
