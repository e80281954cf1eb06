#include "support/Object_bk.h"

#include <cstring>

namespace bytekiln {

const char* Object::tiClassName() const {
    return "Object";
}

bool Object::instanceOf(const char* name) {
    return classNameEquals(name, tiClassName());
}

bool Object::equals(const Object*) {
    return false;
}

int Object::hashCode() {
    return 0;
}

Object::~Object() = default;

bool classNameEquals(const char* a, const char* b) {
    // Callers mostly pass a class's own name constant, so the same pointer settles it.
    return a != nullptr && b != nullptr && (a == b || std::strcmp(a, b) == 0);
}

}  // namespace bytekiln
