#ifndef BYTEKILN_CLASSMEMBER_BK_H
#define BYTEKILN_CLASSMEMBER_BK_H

#include "structures/AbstractStructureWithAttributes_bk.h"
#include "structures/AccessFlags_bk.h"

namespace bytekiln {

// What fields and methods share: access flags, name and descriptor indexes, attributes.
class ClassMember : public AbstractStructureWithAttributes, public AccessFlags {
public:
    static const char* const CLASS_NAME;

    ClassMember() : _accessFlags(0), _nameIndex(0), _descriptorIndex(0) {}

    const char* tiClassName() const override;
    // Its own name, the structure chain, then "AccessFlags".
    bool instanceOf(const char* name) override;

    // Access flags, name index and descriptor index (three U2), then the attributes.
    void read(DataInput* in) override;
    void write(DataOutput* out) override;
    // The same through a run, without calls of their own for fields and methods of the
    // library's classes (asked by name: a subclass answers with its own and writes
    // itself through the output).
    void writeTo(OutputRun& run);

    virtual int getAccessFlags();
    virtual void setAccessFlags(int flags);
    virtual int getNameIndex();
    virtual void setNameIndex(int index);
    virtual int getDescriptorIndex();
    virtual void setDescriptorIndex(int index);
    // The text of the Utf8 constant at the name index: counted and not terminated
    // when read from a class (print it with "%.*s" and getNameLength()); null when
    // the lookup fails.
    virtual char* getName();
    virtual const char* getFormattedAccessFlags();
    virtual const char* getAccessFlagsVerbose();

    int getNameLength();

protected:
    // Inline: every field and method read passes here.
    void initInstance() {
        _accessFlags = 0;
        _nameIndex = 0;
        _descriptorIndex = 0;
        AbstractStructureWithAttributes::initInstance();
    }

private:
    int _accessFlags;
    int _nameIndex;
    int _descriptorIndex;
};

}  // namespace bytekiln

#endif
