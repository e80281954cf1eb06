/*
 * Holds the running calls and time of one caller-to-callee pair and acts as a hash key for that
 * pair. The amounts take no part in hashCode() or equals(), so addCalls() may change an edge that
 * is in a map, while setMethodDescs() must not.
 */
#include "views/MethodGraphEdge.h"

#include "streams/DataWriter.h"
#include "records/RecordSupport.h"

#include <cstdint>

MethodGraphEdge::MethodGraphEdge() : _caller(nullptr), _callee(nullptr), _time(0), _calls(0) {}

MethodGraphEdge::MethodGraphEdge(MethodDesc* caller, MethodDesc* callee)
    : _caller(caller), _callee(callee), _time(0), _calls(0) {}

void MethodGraphEdge::setMethodDescs(MethodDesc* caller, MethodDesc* callee) {
    _caller = caller;
    _callee = callee;
}

int MethodGraphEdge::hashCode() const {
    uint32_t caller = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_caller));
    uint32_t callee = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_callee));
    // The factor makes direction matter: caller 1 and callee 2 give 59, the reverse gives 31.
    // Unsigned arithmetic wraps on overflow, and pairs that collide are told apart by equals(),
    // which compares whole pointers.
    return static_cast<int>(caller + 29u * callee);
}

bool MethodGraphEdge::equals(const MethodGraphEdge* other) const {
    return _caller == other->_caller && _callee == other->_callee;
}

void MethodGraphEdge::addCalls(unsigned int calls, jlong time) {
    _calls += calls;
    _time = RecordSupport::addWrapping(_time, time);
}

void MethodGraphEdge::write(DataWriter* writer) const {
    writer->writeID(_caller);
    writer->writeID(_callee);
    writer->writeJLong(_time);
    writer->writeU4(static_cast<int>(RecordSupport::countToU4(_calls)));
}
