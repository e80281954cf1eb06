/*
 * Reads and writes the part that fields and methods share: three two-byte numbers followed by the
 * attributes. Only indexes are kept here, so a name is looked up in the class file's constant pool
 * each time it is asked for and follows a changed index. Writing goes either straight to an output
 * or through a run, and both must give the same order of values that read expects.
 */
#include "structures/ClassMember_bk.h"

#include "structures/ClassFile_bk.h"
#include "structures/ConstantUtf8Info_bk.h"
#include "structures/FieldInfo_bk.h"
#include "structures/MethodInfo_bk.h"
#include "support/Bytekiln_bk.h"
#include "support/DataInput_bk.h"
#include "support/DataOutput_bk.h"

namespace bytekiln {

const char* const ClassMember::CLASS_NAME = "ClassMember";

const char* ClassMember::tiClassName() const {
    return CLASS_NAME;
}

bool ClassMember::instanceOf(const char* name) {
    return classNameEquals(name, CLASS_NAME) || AbstractStructureWithAttributes::instanceOf(name) ||
           AccessFlags::instanceOf(name);
}

void ClassMember::read(DataInput* in) {
    // The three numbers at once where the byte array holds them, else read by read.
    if (const unsigned char* head = in->takeBytes(6)) {
        _accessFlags = loadShort(head);
        _nameIndex = loadShort(head + 2);
        _descriptorIndex = loadShort(head + 4);
    } else {
        _accessFlags = in->readU2();
        _nameIndex = in->readU2();
        _descriptorIndex = in->readU2();
    }
    // The three numbers are stored before the input is tested. At an early end they mean nothing,
    // and the attributes are left unread because their count would come from missing bytes.
    if (AbstractStructure::getClassFile()->checkInput(in)) {
        readAttributes(in);
    }
}

void ClassMember::write(DataOutput* out) {
    out->putShorts(_accessFlags, _nameIndex, _descriptorIndex);
    writeAttributes(out);
}

void ClassMember::writeTo(OutputRun& run) {
    const char* name = tiClassName();
    // This compares addresses, not text: tiClassName returns the CLASS_NAME pointer itself. A
    // subclass with its own name fails both tests and takes the virtual write below.
    if (name == MethodInfo::CLASS_NAME || name == FieldInfo::CLASS_NAME) {
        run.putShorts(_accessFlags, _nameIndex, _descriptorIndex);
        writeAttributesTo(run);
    } else {
        // The run is paused while write uses the output directly, and must be resumed before
        // anything more is put through it.
        write(run.pause());
        run.resume();
    }
}

int ClassMember::getAccessFlags() {
    return _accessFlags;
}

void ClassMember::setAccessFlags(int flags) {
    _accessFlags = flags;
}

int ClassMember::getNameIndex() {
    return _nameIndex;
}

void ClassMember::setNameIndex(int index) {
    _nameIndex = index;
}

int ClassMember::getDescriptorIndex() {
    return _descriptorIndex;
}

void ClassMember::setDescriptorIndex(int index) {
    _descriptorIndex = index;
}

char* ClassMember::getName() {
    ConstantUtf8Info* name = getClassFile()->getConstantPoolUtf8Entry(_nameIndex);
    return name != nullptr ? name->getString() : nullptr;
}

int ClassMember::getNameLength() {
    ConstantUtf8Info* name = getClassFile()->getConstantPoolUtf8Entry(_nameIndex);
    return name != nullptr ? name->getStringLength() : 0;
}

const char* ClassMember::getFormattedAccessFlags() {
    return printAccessFlags(_accessFlags);
}

const char* ClassMember::getAccessFlagsVerbose() {
    return printAccessFlagsVerbose(_accessFlags);
}

}  // namespace bytekiln
