#ifndef BYTEKILN_LOCALVARIABLETABLEENTRY_BK_H
#define BYTEKILN_LOCALVARIABLETABLEENTRY_BK_H

#include "structures/AbstractStructure_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// One row of a LocalVariableTable attribute: a local variable's code range, name, descriptor and slot; 5 U2 in the
// file.
class LocalVariableTableEntry : public AbstractStructure {
public:
    static const char* const CLASS_NAME;
    static InstancePool<LocalVariableTableEntry>* instancePool;
    static const int SIZE = 10;

    LocalVariableTableEntry() : _startPc(0), _length(0), _nameIndex(0), _descriptorIndex(0), _index(0) {}

    static LocalVariableTableEntry* getInstance();
    // An entry of the class file, read from the input.
    static LocalVariableTableEntry* create(DataInput* in, ClassFile* classFile);
    // count entries from count * SIZE bytes of the table, known to be there, into array;
    // taken from the pool in one loop, since a method's code has a table of them or two.
    static void createAll(const unsigned char* bytes, unsigned int count, ClassFile* classFile, LocalVariableTableEntry** array);
    // Leaves the fields as they are: create and the setters set them all.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    // The same through a run; an entry of a class of its own writes itself through the output.
    void writeTo(OutputRun& run) {
        if (tiClassName() == CLASS_NAME) {
            run.putShorts(_startPc, _length, _nameIndex, _descriptorIndex, _index);
        } else {
            write(run.pause());
            run.resume();
        }
    }

    virtual void freeInstance();
    virtual int getStartPc();
    virtual void setStartPc(int value);
    virtual int getLength();
    virtual void setLength(int value);
    virtual int getNameIndex();
    virtual void setNameIndex(int value);
    virtual int getDescriptorIndex();
    virtual void setDescriptorIndex(int value);
    virtual int getIndex();
    virtual void setIndex(int value);
    virtual void debug(char* prefix);

private:
    int _startPc;
    int _length;
    int _nameIndex;
    int _descriptorIndex;
    int _index;
};

}  // namespace bytekiln

#endif
