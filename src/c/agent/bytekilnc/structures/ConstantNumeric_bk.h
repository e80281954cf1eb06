#ifndef BYTEKILN_CONSTANTNUMERIC_BK_H
#define BYTEKILN_CONSTANTNUMERIC_BK_H

#include "structures/CPInfo_bk.h"

namespace bytekiln {

// A one-slot number: Integer or Float, held as the 32 bits of the file.
class ConstantNumeric : public CPInfo {
public:
    static const char* const CLASS_NAME;

    ConstantNumeric() : _bytes(0) {}

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    int hashCode() override;
    void read(DataInput* in) override;
    // Tag byte, then the four bytes.
    void write(DataOutput* out) override;
    const char* getVerbose() override;
    bool equals(Object* other) override;
    using CPInfo::equals;

    virtual int getBytes();
    virtual void setBytes(int bytes);
    virtual const char* getFormattedBytes();
    virtual void debug(char* prefix);

    void initInstance();

private:
    int _bytes;
};

}  // namespace bytekiln

#endif
