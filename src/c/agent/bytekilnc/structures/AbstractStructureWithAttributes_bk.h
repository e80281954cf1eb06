#ifndef BYTEKILN_ABSTRACTSTRUCTUREWITHATTRIBUTES_BK_H
#define BYTEKILN_ABSTRACTSTRUCTUREWITHATTRIBUTES_BK_H

#include "structures/AbstractStructure_bk.h"
#include "structures/SpareArray_bk.h"

namespace bytekiln {

class AttributeInfo;
class OutputRun;

// A structure that owns a list of attributes (the class, its members, and every
// attribute, of which only the Code attribute reads and writes nested ones).
class AbstractStructureWithAttributes : public AbstractStructure {
public:
    static const char* const CLASS_NAME;

    AbstractStructureWithAttributes() : _attributes(nullptr), _attributesCount(0) {}

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    // Stores the array in the out-parameter and returns the count.
    virtual int getAttributes(AttributeInfo*** array);
    // Takes over a bget array; releases the old array but none of the attributes,
    // so attributes left out of the new array stay the caller's.
    virtual void setAttributes(AttributeInfo** array, int count);
    // The first attribute whose class name (not attribute name) is className.
    virtual AttributeInfo* findAttribute(const char* className);
    // A U2 count and that many attributes; stops at the first bad one, keeping what
    // was read before.
    virtual void readAttributes(DataInput* in);
    virtual void writeAttributes(DataOutput* out);
    // Sum of the attributes' body lengths, without their six header bytes.
    virtual unsigned int getTotalAttributesLength();

protected:
    // Gives the attributes of an earlier use back to their pools. Inline: every member
    // and attribute taken from its pool passes here, most with no list to give back.
    void initInstance() {
        if (_attributes != nullptr && isInitialized()) {
            releaseAttributes();
        }
        _attributes = nullptr;
        _attributesCount = 0;
        AbstractStructure::initInstance();
    }
    // writeAttributes through a run, for an owner whose writeAttributes is this class's.
    void writeAttributesTo(OutputRun& run);

private:
    // The attributes back to their pools; the list is kept for the next read.
    void releaseAttributes();

    AttributeInfo** _attributes;  // from bget; owned with the attributes in it
    int _attributesCount;
    SpareArray<AttributeInfo> _spareAttributes;  // the list of an earlier use
};

}  // namespace bytekiln

#endif
