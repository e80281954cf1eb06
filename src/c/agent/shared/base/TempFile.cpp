/*
 * Creates temporary files under unused names and moves bytes at a given offset or at the current
 * position, once for Windows and once for POSIX. create() yields the descriptor that the other
 * calls take and that the caller closes at the end. On Windows a positional transfer is a seek and
 * a transfer under one lock shared by all files; on POSIX it is a single pread or pwrite, which
 * leaves the position alone.
 */
#include "base/TempFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>

#include <mutex>

namespace {

// A position and a transfer are two calls here; no other thread may move the position
// between them.
std::mutex s_positionLock;

constexpr int NAME_ATTEMPTS = 16;
// _read and _write take a 32-bit count and return an int, so one call moves at most 1 GiB: a
// request for 3 GiB is cut to 1 GiB.
constexpr size_t LARGEST_TRANSFER = size_t(1) << 30;

unsigned int transferSize(size_t length) {
    return static_cast<unsigned int>(length < LARGEST_TRANSFER ? length : LARGEST_TRANSFER);
}

}  // namespace

// _tempnam answers a name that is free now; opening it exclusively makes sure it is
// still ours, and another name is taken when a program came first.
int TempFile::create(const char* directory, std::string* name, bool removeOnClose) {
    name->clear();
    const char* folder = directory != nullptr && directory[0] != 0 ? directory : "c:\\tmp";
    int flags = _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT | (removeOnClose ? _O_TEMPORARY : 0);
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
        char* candidate = _tempnam(folder, "vlk");
        if (candidate == nullptr) {
            return -1;
        }
        *name = candidate;
        // _tempnam allocates the name with malloc, and the caller owns it.
        std::free(candidate);
        int fd = _open(name->c_str(), flags, _S_IREAD | _S_IWRITE);
        // Only a name already taken is worth another try; any other error, such as a missing
        // folder, ends the search at once.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Unlike pwrite, this leaves the file position behind the bytes written, where a following
// writeSome() goes on.
long long TempFile::writeAt(int fd, const void* data, size_t length, uint64_t offset) {
    std::lock_guard<std::mutex> guard(s_positionLock);
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return _write(fd, data, transferSize(length));
}

long long TempFile::readAt(int fd, void* buffer, size_t length, uint64_t offset) {
    std::lock_guard<std::mutex> guard(s_positionLock);
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) {
        return -1;
    }
    return _read(fd, buffer, transferSize(length));
}

long long TempFile::writeSome(int fd, const void* data, size_t length) {
    // Without the lock this write could move the position between another thread's seek and its
    // transfer.
    std::lock_guard<std::mutex> guard(s_positionLock);
    return _write(fd, data, transferSize(length));
}

bool TempFile::rewind(int fd) {
    std::lock_guard<std::mutex> guard(s_positionLock);
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}

void TempFile::close(int fd) {
    _close(fd);
}

void TempFile::remove(const std::string& name) {
    _unlink(name.c_str());
}
#else
#include <unistd.h>

int TempFile::create(const char* directory, std::string* name, bool removeOnClose) {
    name->clear();
    // The caller's directory comes first, then TMPDIR, then the system default; an empty string
    // counts as unset.
    if (directory == nullptr || directory[0] == 0) {
        directory = std::getenv("TMPDIR");
    }
    if (directory == nullptr || directory[0] == 0) {
        directory = P_tmpdir;
    }
    *name = std::string(directory) + "/vlkXXXXXX";
    // mkostemp replaces the X's in place, so it needs the string's own buffer.
    int fd = mkostemp(&(*name)[0], O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // mkstemp makes the file 0600; held to it whatever the umask.
    fchmod(fd, S_IRUSR | S_IWUSR);
    // The open descriptor keeps the data alive after the unlink; *name then holds a path that no
    // longer exists.
    if (removeOnClose) {
        unlink(name->c_str());
    }
    return fd;
}

long long TempFile::writeAt(int fd, const void* data, size_t length, uint64_t offset) {
    ssize_t written;
    do {
        written = pwrite(fd, data, length, static_cast<off_t>(offset));
    } while (written < 0 && errno == EINTR);
    return written;
}

long long TempFile::readAt(int fd, void* buffer, size_t length, uint64_t offset) {
    ssize_t got;
    do {
        got = pread(fd, buffer, length, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

long long TempFile::writeSome(int fd, const void* data, size_t length) {
    ssize_t written;
    do {
        written = ::write(fd, data, length);
    } while (written < 0 && errno == EINTR);
    return written;
}

bool TempFile::rewind(int fd) {
    return lseek(fd, 0, SEEK_SET) == 0;
}

void TempFile::close(int fd) {
    ::close(fd);
}

void TempFile::remove(const std::string& name) {
    unlink(name.c_str());
}
#endif
