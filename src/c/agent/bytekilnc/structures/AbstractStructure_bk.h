#ifndef BYTEKILN_ABSTRACTSTRUCTURE_BK_H
#define BYTEKILN_ABSTRACTSTRUCTURE_BK_H

#include "support/Object_bk.h"

namespace bytekiln {

class ClassFile;
class DataInput;
class DataOutput;

// Base of every class-file structure (class, members, constants, attributes, table
// entries). Pooled structures are constructed once and then cycle through
// initInstance: the first one only marks the object initialised, every later one
// first releases what the previous use left behind.
class AbstractStructure : public Object {
public:
    static const char* const CLASS_NAME;
    // Shared by every structure; each call overwrites the text of the previous one.
    static char hexBuffer[16];
    // Room for all twelve flag words, eleven blanks and the terminator.
    static char accessFlagsBuffer[103];

    AbstractStructure() : _classFile(nullptr), _initialized(false) {}

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    // Inline, so that the read functions' direct (qualified) calls cost a load or a store.
    virtual ClassFile* getClassFile() { return _classFile; }
    virtual void setClassFile(ClassFile* classFile) { _classFile = classFile; }
    virtual void read(DataInput* in);
    virtual void write(DataOutput* out);
    // Eight zero-filled lower-case hexadecimal digits.
    virtual const char* printBytes(int value);
    // Four zero-filled lower-case hexadecimal digits.
    virtual const char* printAccessFlags(int flags);
    virtual const char* padHexString(int value, int width);
    // The words of the set flags in table order, separated by one blank; on a class
    // file the bit 0x0020 (ACC_SUPER there) is not called synchronized.
    virtual const char* printAccessFlagsVerbose(int flags);

protected:
    void initInstance() { _initialized = true; }
    bool isInitialized() const { return _initialized; }

private:
    ClassFile* _classFile;  // not owned; a class file points to itself
    bool _initialized;      // set by the first initInstance
};

}  // namespace bytekiln

#endif
