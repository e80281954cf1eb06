/*
 * Handles a switch whose cases are a list of pooled match-offset pairs of any length. The list
 * stays with the object while it moves in and out of the pool; only the pairs come and go.
 * Initialising, reading, freeing and replacing the list all go through clearPairs, so each pair
 * returns to its own pool before the list is refilled or given up.
 */
#include "bytecode/LookupSwitchInstruction_bk.h"

#include "bytecode/MatchOffsetPair_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"
#include "base/VelkorAssert.h"

namespace bytekiln {

const char* const LookupSwitchInstruction::CLASS_NAME = "LookupSwitchInstruction";
InstancePool<LookupSwitchInstruction>* LookupSwitchInstruction::instancePool = nullptr;

LookupSwitchInstruction::LookupSwitchInstruction()
    : _defaultOffset(0), _matchOffsetPairs(ArrayList<MatchOffsetPair*>::getInstance()) {}

LookupSwitchInstruction::~LookupSwitchInstruction() {
    // The pairs are reached only through the list, so they go back before it does.
    clearPairs();
    _matchOffsetPairs->freeInstance();
}

LookupSwitchInstruction* LookupSwitchInstruction::getInstance(int opcode) {
    if (instancePool == nullptr) {
        instancePool = new InstancePool<LookupSwitchInstruction>();
    }
    LookupSwitchInstruction* instruction = instancePool->getInstance();
    instruction->initInstance(opcode);
    return instruction;
}

void LookupSwitchInstruction::initInstance(int opcode) {
    PaddedInstruction::initInstance(opcode);
    _defaultOffset = 0;
    clearPairs();
}

const char* LookupSwitchInstruction::tiClassName() const {
    return CLASS_NAME;
}

bool LookupSwitchInstruction::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || PaddedInstruction::instanceOf(name);
}

void LookupSwitchInstruction::freeInstance() {
    // A switch waiting in the pool holds no pairs, but it keeps its empty list for the next use.
    clearPairs();
    instancePool->freeInstance(this);
}

int LookupSwitchInstruction::getSize() {
    // Opcode, default offset and count take 1 + 4 + 4 bytes, so three pairs give 33. The padding
    // is left out; getPaddedSize adds it.
    return 9 + 8 * _matchOffsetPairs->size();
}

void LookupSwitchInstruction::read(DataInput* in) {
    PaddedInstruction::read(in);
    // A second read into the same object replaces the pairs instead of appending to them.
    clearPairs();
    _defaultOffset = in->readInt();
    int count = in->readInt();
    // The count comes from the input, so it is checked before it sizes the list. With 80 bytes
    // left, a count of 10 passes and 11 does not; the switch then keeps its default offset and an
    // empty list.
    if (!tableFits(in, count, 8)) {
        return;
    }
    _matchOffsetPairs->ensureCapacity(count);
    for (int i = 0; i < count; ++i) {
        int match = in->readInt();
        int offset = in->readInt();
        _matchOffsetPairs->add(MatchOffsetPair::getInstance(match, offset));
    }
}

void LookupSwitchInstruction::write(DataOutput* out) {
    PaddedInstruction::write(out);
    out->writeInt(_defaultOffset);
    int count = _matchOffsetPairs->size();
    out->writeInt(count);
    // Pairs go out in list order, without sorting. The class file format wants ascending match
    // values, so whoever fills the list must keep that order.
    for (int i = 0; i < count; ++i) {
        MatchOffsetPair* pair = _matchOffsetPairs->get(i);
        out->writeInt(pair->getMatch());
        out->writeInt(pair->getOffset());
    }
}

int LookupSwitchInstruction::getDefaultOffset() {
    return _defaultOffset;
}

void LookupSwitchInstruction::setDefaultOffset(int offset) {
    _defaultOffset = offset;
}

ArrayList<MatchOffsetPair*>* LookupSwitchInstruction::getMatchOffsetPairs() {
    return _matchOffsetPairs;
}

void LookupSwitchInstruction::setMatchOffsetPairs(ArrayList<MatchOffsetPair*>* pairs) {
    VELKOR_ASSERT(pairs != nullptr);
    // Passing back the list from getMatchOffsetPairs must change nothing; without this test it
    // would be emptied and freed while still in use.
    if (pairs == _matchOffsetPairs) {
        return;
    }
    clearPairs();
    _matchOffsetPairs->freeInstance();
    _matchOffsetPairs = pairs;
}

void LookupSwitchInstruction::clearPairs() {
    while (_matchOffsetPairs->size() > 0) {
        _matchOffsetPairs->removeTail()->freeInstance();
    }
}

}  // namespace bytekiln
