#ifndef BYTEKILN_EXCEPTIONTABLEENTRY_BK_H
#define BYTEKILN_EXCEPTIONTABLEENTRY_BK_H

#include "structures/AbstractStructure_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// One handler of a Code attribute's exception table: the code range it covers, where it starts and the class it catches
// (0 for every class); 4 U2 in the file.
class ExceptionTableEntry : public AbstractStructure {
public:
    static const char* const CLASS_NAME;
    static InstancePool<ExceptionTableEntry>* instancePool;
    static const int SIZE = 8;

    ExceptionTableEntry() : _startPc(0), _endPc(0), _handlerPc(0), _catchType(0) {}

    static ExceptionTableEntry* getInstance();
    static ExceptionTableEntry* getInstance(int startPc, int endPc, int handlerPc, int catchType);
    // An entry of the class file, read from the input.
    static ExceptionTableEntry* create(DataInput* in, ClassFile* classFile);
    // Leaves the fields as they are: create and the setters set them all.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    // The same through a run; an entry of a class of its own writes itself through the output.
    void writeTo(OutputRun& run) {
        if (tiClassName() == CLASS_NAME) {
            run.putShorts(_startPc, _endPc, _handlerPc, _catchType);
        } else {
            write(run.pause());
            run.resume();
        }
    }

    virtual void freeInstance();
    virtual int getStartPc();
    virtual void setStartPc(int value);
    virtual int getEndPc();
    virtual void setEndPc(int value);
    virtual int getHandlerPc();
    virtual void setHandlerPc(int value);
    virtual int getCatchType();
    virtual void setCatchType(int value);
    virtual void debug(char* prefix);

private:
    int _startPc;
    int _endPc;
    int _handlerPc;
    int _catchType;
};

}  // namespace bytekiln

#endif
