#ifndef BYTEKILN_CODEINSERTION_BK_H
#define BYTEKILN_CODEINSERTION_BK_H

#include "support/ArrayList_bk.h"
#include "support/InstancePool_bk.h"
#include "support/Object_bk.h"

namespace bytekiln {

class AbstractInstruction;
class CodeAttribute;

// New code placed around one instruction of a method: pre-instructions directly
// before the instruction at the position (an index into the instruction list) and
// post-instructions directly after it. With the shift-target flag set, whatever
// designated that instruction (branch and switch targets, exception ranges and
// handlers, line numbers) designates the first pre-instruction afterwards; with it
// clear it keeps designating the instruction, so the pre-code runs only when control
// falls into it. Post-code is reached only by falling through.
//
// An insertion owns its two arrays, not the instructions in them; those pass to the
// result of apply, or back to their pools when apply fails. Arrays handed over are
// bget arrays; runs copied in lie in room of the insertion's own when they fit, so
// the hook code of most call sites takes no block of its own.
class CodeInsertion : public Object {
public:
    static const char* const CLASS_NAME;
    static InstancePool<CodeInsertion>* instancePool;

    // Error codes of apply.
    static const int ERROR_NONE = 0;
    static const int ERROR_TOO_LARGE = 1;
    static const int ERROR_EXCEPTION_TABLE = 2;
    static const int ERROR_BRANCH_TARGET = 3;
    // Limits of a rewritten method.
    static const int MAX_INSTRUCTIONS = 55000;
    static const int MAX_BRANCH_OFFSET = 32766;
    static const int MAX_CODE_LENGTH = 65535;

    CodeInsertion()
        : _position(0), _preInstructions(nullptr), _preCount(0), _postInstructions(nullptr), _postCount(0),
          _shiftTarget(false), _preHeld(false), _postHeld(false) {}

    // Takes over both arrays (null with count 0 for none).
    static CodeInsertion* getInstance(int position, AbstractInstruction** pre, int preCount,
                                      AbstractInstruction** post, int postCount, bool shiftTarget);
    void initInstance(int position, AbstractInstruction** pre, int preCount, AbstractInstruction** post,
                      int postCount, bool shiftTarget);
    // Copies both runs; the caller's arrays stay the caller's.
    static CodeInsertion* copyInstance(int position, AbstractInstruction* const* pre, int preCount,
                                       AbstractInstruction* const* post, int postCount, bool shiftTarget);

    // Two insertions for one instruction as one, second enclosing first: the pre-code
    // of second then that of first, the post-code of first then that of second. Both
    // are released. A null one gives the other back unchanged (inline: most instructions
    // get code from one maker only).
    static CodeInsertion* merge(int position, bool shiftTarget, CodeInsertion* first, CodeInsertion* second) {
        if (second == nullptr) {
            return first;
        }
        if (first == nullptr) {
            return second;
        }
        return join(position, shiftTarget, first, second);
    }

    // The new instruction list with every insertion applied, every offset laid out
    // anew, every branch and switch of the input retargeted and, when code is given,
    // its exception table and line-number table remapped. Insertions are ordered by
    // strictly increasing position; one whose position is not an index of the list
    // has no effect (its instructions go back to their pools).
    //
    // On success error is 0; the input list still holds the input instructions, which
    // now also stand in the new list: the caller releases the input list object only.
    // On failure no list is returned, error says why (1: more than 55000 instructions,
    // a 16-bit branch beyond +-32766 or more than 65535 bytes of code; 2: an exception
    // range or handler that is no instruction offset; 3: a branch without a target),
    // every instruction of the input and of the insertions is back in its pool and the
    // tables of code are untouched. The insertions stay the caller's either way.
    // Like the pools it takes from, its table of old offsets is one for the process:
    // callers never run two at once.
    static ArrayList<AbstractInstruction*>* apply(ArrayList<AbstractInstruction*>* instructions,
                                                  ArrayList<CodeInsertion*>* insertions, CodeAttribute* code,
                                                  int& error);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    // Releases both arrays (not the instructions), then back to the pool.
    virtual void freeInstance();
    virtual int getPosition();
    virtual void setPosition(int position);
    // Stores the array (still owned by the insertion) and returns the count.
    virtual int getPreInstructions(AbstractInstruction*** instructions);
    // Takes over a bget array and releases the one it replaces.
    virtual void setPreInstructions(AbstractInstruction** instructions, int count);
    virtual int getPostInstructions(AbstractInstruction*** instructions);
    virtual void setPostInstructions(AbstractInstruction** instructions, int count);
    // Copies the run in as the post-code (the caller's array stays the caller's),
    // releasing the array it replaces.
    void copyPostInstructions(AbstractInstruction* const* instructions, int count);
    virtual bool isShiftTarget();
    virtual void setShiftTarget(bool shiftTarget);

private:
    struct Layout;

    // What apply treats apart, by the instruction's class.
    enum Kind : unsigned char { OTHER, BRANCH, IMMEDIATE_INT, TABLE_SWITCH, LOOKUP_SWITCH, PADDED };
    static Kind kindOf(AbstractInstruction* instruction);
    // Sets the instruction's offset to offset and gives its kind, and in size the bytes
    // it takes there; its offset before goes to oldOffset when noteOld is set.
    template <bool noteOld>
    static Kind place(AbstractInstruction* instruction, long long offset, int& size, int* oldOffset);
    // place for any instruction but the commonest classes, through its virtual calls.
    static Kind placeOther(AbstractInstruction* instruction, long long offset, int& size, int* oldOffset);
    static void noteJump(Layout& layout, int index, Kind kind, long long offset);
    static void placeOwn(Layout& layout, AbstractInstruction* instruction, int j, long long& offset, int* oldOffsets);
    static void placeInserted(Layout& layout, AbstractInstruction* instruction, long long& offset);

    // Runs that fit together in the room of the insertion: the hook code of an entry,
    // a return, a handler or a call site.
    static const int HELD_CAPACITY = 16;

    // merge where both are given.
    static CodeInsertion* join(int position, bool shiftTarget, CodeInsertion* first, CodeInsertion* second);
    // a's instructions followed by b's, into joined.
    static void mergeInstructions(AbstractInstruction* const* a, int aCount, AbstractInstruction* const* b,
                                  int bCount, AbstractInstruction** joined);
    // Copies of both runs, in the insertion's room or else in bget arrays.
    void copyRuns(AbstractInstruction* const* pre, int preCount, AbstractInstruction* const* post, int postCount);
    // Releases the arrays that are bget blocks.
    void releaseArrays();
    static long long calculateNewSize(ArrayList<AbstractInstruction*>* instructions,
                                      ArrayList<CodeInsertion*>* insertions);
    static void insertCode(Layout& layout, ArrayList<CodeInsertion*>* insertions);
    static void adjustOffsets(Layout& layout, int& error);
    // own is the branch's new offset.
    static bool adjustBranch(Layout& layout, int index, long long own, int& offset);
    static int getBranchTargetIndex(Layout& layout, int index, int offset);
    static long long calculateNewBranchOffset(Layout& layout, long long own, int target);
    static bool checkForInvalidBranches(Layout& layout);
    static bool adjustExceptionTable(Layout& layout, CodeAttribute* code);
    static void adjustLineNumberTable(Layout& layout, CodeAttribute* code);
    // The input instruction whose old offset this is (of several at one offset the
    // last, which is the one that occupies the bytes), or -1.
    static int findOldOffset(Layout& layout, int offset);
    // Maps the old offsets to their instructions when they ascend, so that each lookup
    // takes one probe instead of a search; done once per apply, by the first lookup.
    static void mapOldOffsets(Layout& layout);
    // The last input instruction at this old offset, or -1, once mapOldOffsets has mapped them.
    static int mappedIndex(Layout& layout, long long offset);
    // The instructions of an insertion that apply did not place go back to their pools;
    // the arrays stay the insertion's.
    void releaseInstructions();
    static void releaseNewList(Layout& layout);
    // A rewrite refused before its list is built: every instruction back to its pool.
    static void releaseAll(ArrayList<AbstractInstruction*>* instructions, ArrayList<CodeInsertion*>* insertions);

    int _position;                          // index of the instruction in the input list
    AbstractInstruction** _preInstructions;  // owned (bget or _held); the instructions are not
    int _preCount;
    AbstractInstruction** _postInstructions;  // owned (bget or _held); the instructions are not
    int _postCount;
    bool _shiftTarget;
    bool _preHeld;                           // the arrays lie in _held, not in bget blocks
    bool _postHeld;
    AbstractInstruction* _held[HELD_CAPACITY];  // pre-code, then post-code, when both fit
};

}  // namespace bytekiln

#endif
