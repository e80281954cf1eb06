#ifndef VELKOR_TEMPFILE_H
#define VELKOR_TEMPFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

// The agent's temporary files (the heap dump's swap and spill files) and the positional
// file access they need, in the form of each platform. Every file is new (never one that
// another program put in its place), readable by this user only, named with the prefix
// "vlk" and not inherited by programs that the host process starts.
class TempFile {
public:
    // A new file in directory (null or empty: the system's temporary directory); its
    // descriptor, or -1. *name receives its path, and stays empty when no name could be
    // formed. With removeOnClose the file is gone once its descriptor is closed, however
    // the process ends.
    static int create(const char* directory, std::string* name, bool removeOnClose);

    // Bytes moved (fewer only at the end of the file), or -1; interrupted calls repeated.
    static long long writeAt(int fd, const void* data, size_t length, uint64_t offset);
    static long long readAt(int fd, void* buffer, size_t length, uint64_t offset);
    static long long writeSome(int fd, const void* data, size_t length);
    static bool rewind(int fd);

    static void close(int fd);
    static void remove(const std::string& name);
};

#endif
