#ifndef BYTEKILN_CONSTANTLARGENUMERIC_BK_H
#define BYTEKILN_CONSTANTLARGENUMERIC_BK_H

#include "structures/CPInfo_bk.h"

namespace bytekiln {

// A two-slot number: Long or Double, held as the two 32-bit words of the file.
// The pool slot after it stays empty.
class ConstantLargeNumeric : public CPInfo {
public:
    static const char* const CLASS_NAME;

    ConstantLargeNumeric() : _highBytes(0), _lowBytes(0) {}

    const char* tiClassName() const override;
    bool instanceOf(const char* name) override;
    int hashCode() override;
    void read(DataInput* in) override;
    // Tag byte, then the high and the low word.
    void write(DataOutput* out) override;
    const char* getVerbose() override;
    bool equals(Object* other) override;
    using CPInfo::equals;

    virtual int getHighBytes();
    virtual void setHighBytes(int bytes);
    virtual int getLowBytes();
    virtual void setLowBytes(int bytes);
    virtual const char* getFormattedHighBytes();
    virtual const char* getFormattedLowBytes();
    virtual void debug(char* prefix);

    void initInstance();

private:
    int _highBytes;
    int _lowBytes;
};

}  // namespace bytekiln

#endif
