/*
 * Keeps one match value and its branch offset in a pooled object, which getInstance fills and the
 * switch that owns it gives back through freeInstance.
 */
#include "bytecode/MatchOffsetPair_bk.h"

namespace bytekiln {

const char* const MatchOffsetPair::CLASS_NAME = "MatchOffsetPair";
InstancePool<MatchOffsetPair>* MatchOffsetPair::instancePool = nullptr;

MatchOffsetPair* MatchOffsetPair::getInstance(int match, int offset) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<MatchOffsetPair>();
    }
    MatchOffsetPair* pair = instancePool->getInstance();
    // A reused pair still carries its former values, so both fields are overwritten before it is
    // handed out.
    pair->initInstance(match, offset);
    return pair;
}

void MatchOffsetPair::initInstance(int match, int offset) {
    _match = match;
    _offset = offset;
}

const char* MatchOffsetPair::tiClassName() const {
    return CLASS_NAME;
}

bool MatchOffsetPair::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || Object::instanceOf(name);
}

void MatchOffsetPair::freeInstance() {
    // Afterwards the pair may be handed out again by getInstance, so the caller must drop its
    // pointer.
    instancePool->freeInstance(this);
}

int MatchOffsetPair::getMatch() {
    return _match;
}

void MatchOffsetPair::setMatch(int match) {
    _match = match;
}

int MatchOffsetPair::getOffset() {
    return _offset;
}

void MatchOffsetPair::setOffset(int offset) {
    _offset = offset;
}

}  // namespace bytekiln
