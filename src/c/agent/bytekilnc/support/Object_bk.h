#ifndef BYTEKILN_OBJECT_BK_H
#define BYTEKILN_OBJECT_BK_H

namespace bytekiln {

// Root of the library's classes. Type tests go by class name (tiClassName and
// instanceOf) so that the library needs no run-time type information. It holds no
// field of its own: the pools keep their free objects in arrays, so every constant,
// attribute, entry and instruction is the vtable pointer and its own fields.
class Object {
public:
    virtual const char* tiClassName() const;
    // True when name equals the most derived class's name; every derived class
    // extends the test with its own name and its bases' names.
    virtual bool instanceOf(const char* name);
    // Identity is not equality: the root answers false even for the object itself.
    virtual bool equals(const Object* other);
    virtual int hashCode();
    virtual ~Object();
};

// Exact, case-sensitive comparison of two NUL-terminated class names.
bool classNameEquals(const char* a, const char* b);

}  // namespace bytekiln

#endif
