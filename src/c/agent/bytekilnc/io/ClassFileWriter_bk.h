#ifndef BYTEKILN_CLASSFILEWRITER_BK_H
#define BYTEKILN_CLASSFILEWRITER_BK_H

namespace bytekiln {

class ClassFile;

// Turns class files into bytes. Attribute lengths are computed from the content at
// the time of writing, so a class file may be changed and written again.
class ClassFileWriter {
public:
    // The class's bytes in a new bget buffer stored in *bytes; returns their number.
    static int writeToByteArray(char** bytes, ClassFile* classFile);
    // 1 when the file was written, else 0.
    static int writeToFile(const char* path, ClassFile* classFile);
    static int writeByteArrayToFile(const char* bytes, int length, const char* path);
};

}  // namespace bytekiln

#endif
