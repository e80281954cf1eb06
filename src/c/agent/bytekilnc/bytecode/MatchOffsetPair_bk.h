#ifndef BYTEKILN_MATCHOFFSETPAIR_BK_H
#define BYTEKILN_MATCHOFFSETPAIR_BK_H

#include "support/InstancePool_bk.h"
#include "support/Object_bk.h"

namespace bytekiln {

// One case of a lookupswitch: the value matched and the branch offset taken for it.
class MatchOffsetPair : public Object {
public:
    static const char* const CLASS_NAME;
    static InstancePool<MatchOffsetPair>* instancePool;

    MatchOffsetPair() : _match(0), _offset(0) {}

    static MatchOffsetPair* getInstance(int match, int offset);
    void initInstance(int match, int offset);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    virtual void freeInstance();
    virtual int getMatch();
    virtual void setMatch(int match);
    virtual int getOffset();
    virtual void setOffset(int offset);

private:
    int _match;
    int _offset;  // relative to the switch's opcode
};

}  // namespace bytekiln

#endif
