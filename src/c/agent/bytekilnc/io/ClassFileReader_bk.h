#ifndef BYTEKILN_CLASSFILEREADER_BK_H
#define BYTEKILN_CLASSFILEREADER_BK_H

namespace bytekiln {

class ClassFile;

// Builds class files from bytes. The Utf8 constants of a class read from bytes are
// views into those bytes: the caller keeps them alive and unchanged while the class
// file is in use.
class ClassFileReader {
public:
    // Parses length bytes: the head and/or the tail, into the given class file (used
    // as it is, so a tail can follow a head read) or into a new one. consumed, when
    // given, receives the number of bytes this call read. The class file comes back
    // also when its error flag is set; a negative length or missing bytes set it.
    static ClassFile* readFromByteArray(char* bytes, int length, int* consumed, bool readHead, bool readTail,
                                        ClassFile* classFile);
    // The whole class in a file; null when the file cannot be read. The class file
    // keeps the file's bytes until its next use.
    static ClassFile* readFromFile(const char* path);
    // The file's bytes in a new bget buffer stored in *bytes; their number, or 0 (and
    // no buffer) on failure.
    static int readByteArrayFromFile(char** bytes, const char* path);
};

}  // namespace bytekiln

#endif
