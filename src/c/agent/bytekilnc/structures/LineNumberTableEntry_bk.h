#ifndef BYTEKILN_LINENUMBERTABLEENTRY_BK_H
#define BYTEKILN_LINENUMBERTABLEENTRY_BK_H

#include "structures/AbstractStructure_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// One row of a LineNumberTable attribute: the line that begins at a code offset; 2 U2 in the file.
class LineNumberTableEntry : public AbstractStructure {
public:
    static const char* const CLASS_NAME;
    static InstancePool<LineNumberTableEntry>* instancePool;
    static const int SIZE = 4;

    LineNumberTableEntry() : _startPc(0), _lineNumber(0) {}

    static LineNumberTableEntry* getInstance();
    // An entry of the class file, read from the input.
    static LineNumberTableEntry* create(DataInput* in, ClassFile* classFile);
    // count entries from count * SIZE bytes of the table, known to be there, into array;
    // taken from the pool in one loop, since a method's code has a table of them or two.
    static void createAll(const unsigned char* bytes, unsigned int count, ClassFile* classFile, LineNumberTableEntry** array);
    // Leaves the fields as they are: create and the setters set them all.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    // The same through a run; an entry of a class of its own writes itself through the output.
    void writeTo(OutputRun& run) {
        if (tiClassName() == CLASS_NAME) {
            run.putShorts(_startPc, _lineNumber);
        } else {
            write(run.pause());
            run.resume();
        }
    }

    virtual void freeInstance();
    virtual int getStartPc();
    virtual void setStartPc(int value);
    virtual int getLineNumber();
    virtual void setLineNumber(int value);
    virtual void debug(char* prefix);

private:
    int _startPc;
    int _lineNumber;
};

}  // namespace bytekiln

#endif
