#ifndef BYTEKILN_ATTRIBUTEINFO_BK_H
#define BYTEKILN_ATTRIBUTEINFO_BK_H

#include "structures/AbstractStructureWithAttributes_bk.h"
#include "support/DataOutput_bk.h"
#include "support/InstancePool_bk.h"

namespace bytekiln {

class ConstantUtf8Info;

// An attribute. The base class itself stands for every kind that the library does
// not model and keeps its body bytes as read; the modelled kinds derive from it and
// compute their body length from their content whenever they are written.
class AttributeInfo : public AbstractStructureWithAttributes {
public:
    static const char* const CLASS_NAME;
    static InstancePool<AttributeInfo>* instancePool;
    // When set, createOrSkip passes over attributes instead of reading them.
    static bool skipAttributes;
    static const char* const SYSTEM_PROPERTY_SKIP_ATTRIBUTES;

    AttributeInfo() : _attributeNameIndex(0), _declaredLength(0), _info(nullptr), _infoLength(0), _ownsInfo(false) {}

    static AttributeInfo* getInstance();
    // A not-modelled attribute that will read declaredLength body bytes.
    static AttributeInfo* getInstance(int declaredLength);
    // Reads one attribute with its header and answers an object of the class that its
    // name chooses; null when attributes are skipped or the input is bad (the class
    // file's error flag then says so).
    static AttributeInfo* createOrSkip(DataInput* in, ClassFile* classFile);

    // Inline, as every attribute taken from its pool passes here: only a not-modelled
    // attribute has body bytes of its own, the others skip the release.
    void initInstance() {
        if (_ownsInfo) {
            brel(_info);
        }
        _attributeNameIndex = 0;
        _declaredLength = 0;
        _info = nullptr;
        _infoLength = 0;
        _ownsInfo = false;
        AbstractStructureWithAttributes::initInstance();
    }
    void initInstance(int declaredLength);

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;

    // The body of a not-modelled attribute: exactly its declared length.
    void read(DataInput* in) override;
    // The name index, the length of the body about to be written, and for a
    // not-modelled attribute its body bytes.
    void write(DataOutput* out) override;
    // The same through a run, without a call of their own for the library's attribute
    // classes that a method's code has (asked by name: a subclass answers with its own
    // and writes itself through the output, as every other kind does).
    void writeTo(OutputRun& run);

    virtual void freeInstance();
    virtual int getAttributeNameIndex();
    virtual void setAttributeNameIndex(int index);
    // Body bytes read from a byte array view the class bytes, like the Utf8 constants:
    // callers read them and never write into them.
    virtual int getInfo(char** bytes);
    // Takes over bget bytes and releases the old ones (a view of the class bytes is
    // left alone).
    virtual void setInfo(char* bytes, int length);
    // The Utf8 text at the name index: counted and not terminated when read from a
    // class (print with "%.*s" and getNameLength()); null when the lookup fails.
    virtual char* getName();
    // Length of the body that write produces (without the six header bytes).
    virtual unsigned int getAttributeLength();

    int getNameLength();

protected:
    // The header of write: the name index and the body length.
    void writeHeader(OutputRun& run, unsigned int length) {
        run.putShort(_attributeNameIndex);
        run.putInt(static_cast<int>(length));
    }

private:
    static AttributeInfo* newAttribute(ConstantUtf8Info* name, int declaredLength);
    static void skip(DataInput* in, ClassFile* classFile);

    int _attributeNameIndex;
    int _declaredLength;  // the U4 read from the input; only a not-modelled attribute uses it
    char* _info;          // bget and owned, or a view of the class bytes
    int _infoLength;
    bool _ownsInfo;       // _info is a bget block of this attribute's own
};

}  // namespace bytekiln

#endif
