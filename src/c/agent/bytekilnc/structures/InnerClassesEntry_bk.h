#ifndef BYTEKILN_INNERCLASSESENTRY_BK_H
#define BYTEKILN_INNERCLASSESENTRY_BK_H

#include "structures/AbstractStructure_bk.h"
#include "structures/AccessFlags_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

// One class of an InnerClasses attribute; 4 U2 in the file.
class InnerClassesEntry : public AbstractStructure, public AccessFlags {
public:
    static const char* const CLASS_NAME;
    static InstancePool<InnerClassesEntry>* instancePool;
    static const int SIZE = 8;

    InnerClassesEntry()
        : _innerClassInfoIndex(0), _outerClassInfoIndex(0), _innerNameIndex(0), _innerClassAccessFlags(0) {}

    static InnerClassesEntry* getInstance();
    // An entry of the class file, read from the input.
    static InnerClassesEntry* create(DataInput* in, ClassFile* classFile);
    // Leaves the fields as they are: create and the setters set them all.
    void initInstance();

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    void read(DataInput* in) override;
    void write(DataOutput* out) override;

    virtual void freeInstance();
    virtual int getInnerClassInfoIndex();
    virtual void setInnerClassInfoIndex(int value);
    virtual int getOuterClassInfoIndex();
    virtual void setOuterClassInfoIndex(int value);
    virtual int getInnerNameIndex();
    virtual void setInnerNameIndex(int value);
    virtual int getInnerClassAccessFlags();
    virtual void setInnerClassAccessFlags(int value);
    // Four hexadecimal digits, and the flag words.
    virtual const char* getInnerClassFormattedAccessFlags();
    virtual const char* getInnerClassAccessFlagsVerbose();
    virtual void debug(char* prefix);

private:
    int _innerClassInfoIndex;
    int _outerClassInfoIndex;
    int _innerNameIndex;
    int _innerClassAccessFlags;
};

}  // namespace bytekiln

#endif
