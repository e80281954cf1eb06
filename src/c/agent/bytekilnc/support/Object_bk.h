#ifndef BYTEKILN_OBJECT_BK_H
#define BYTEKILN_OBJECT_BK_H

namespace bytekiln {

// Root of the library's classes. Type tests go by class name (tiClassName and
// instanceOf) so that the library needs no run-time type information. The link
// word lets a pool chain free objects through the objects themselves.
class Object {
public:
    Object() : _nextInstance(nullptr) {}

    Object* getNextInstance() const { return _nextInstance; }
    void setNextInstance(Object* next) { _nextInstance = next; }

    virtual const char* tiClassName() const;
    // True when name equals the most derived class's name; every derived class
    // extends the test with its own name and its bases' names.
    virtual bool instanceOf(const char* name);
    // Identity is not equality: the root answers false even for the object itself.
    virtual bool equals(const Object* other);
    virtual int hashCode();
    virtual ~Object();

private:
    Object* _nextInstance;  // valid only while the object lies in its pool
};

// Exact, case-sensitive comparison of two NUL-terminated class names.
bool classNameEquals(const char* a, const char* b);

}  // namespace bytekiln

#endif
