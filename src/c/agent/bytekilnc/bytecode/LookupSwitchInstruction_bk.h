#ifndef BYTEKILN_LOOKUPSWITCHINSTRUCTION_BK_H
#define BYTEKILN_LOOKUPSWITCHINSTRUCTION_BK_H

#include "bytecode/PaddedInstruction_bk.h"
#include "support/ArrayList_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

class MatchOffsetPair;

// lookupswitch: after the padding, the default offset, the pair count and the
// match-offset pairs in the order of the code, all signed 32 bits. It owns its pair
// list, taken from the list pool when the switch is made and kept across reuse, and
// the pairs in it.
class LookupSwitchInstruction : public PaddedInstruction {
public:
    static const char* const CLASS_NAME;
    static InstancePool<LookupSwitchInstruction>* instancePool;

    LookupSwitchInstruction();
    ~LookupSwitchInstruction() override;

    // An empty pair list; read or the list's add fill it.
    static LookupSwitchInstruction* getInstance(int opcode);
    void initInstance(int opcode);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    // Gives every pair back and empties the list, then back to the pool.
    void freeInstance() override;
    // 9 + 8 per pair.
    int getSize() override;
    // A pair count that is negative or larger than the rest of the code allows is
    // not allocated; the input's end is latched.
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual int getDefaultOffset();
    virtual void setDefaultOffset(int offset);
    // The switch's own list, which it keeps owning.
    virtual ArrayList<MatchOffsetPair*>* getMatchOffsetPairs();
    // Takes over a list from ArrayList::getInstance (a missing list is an assertion);
    // the old pairs go back to their pool and the old list to the list pool.
    virtual void setMatchOffsetPairs(ArrayList<MatchOffsetPair*>* pairs);

private:
    void clearPairs();

    int _defaultOffset;
    ArrayList<MatchOffsetPair*>* _matchOffsetPairs;  // from the list pool, owned with its pairs
};

}  // namespace bytekiln

#endif
