#ifndef VELKOR_TESTS_CLASSCORPUS_H
#define VELKOR_TESTS_CLASSCORPUS_H

// Class files to read and write back: the test classes that the build compiles, and
// every class of the JDK's jmod files (a four-byte "JM" header followed by a zip
// archive whose class entries lie below "classes/"). Header-only so that the
// benchmark can use it as well as the tests.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace classcorpus {

struct ClassBytes {
    std::string name;
    std::vector<char> bytes;
};

inline std::vector<char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every *.class below dir, sorted by path so that runs are repeatable.
inline std::vector<ClassBytes> loadClassDirectory(const std::string& dir) {
    std::vector<ClassBytes> classes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".class") {
            classes.push_back({entry.path().lexically_relative(dir).string(), readFile(entry.path().string())});
        }
    }
    std::sort(classes.begin(), classes.end(), [](const ClassBytes& a, const ClassBytes& b) { return a.name < b.name; });
    return classes;
}

namespace detail {

inline uint32_t le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
inline uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline bool inflateRaw(const unsigned char* in, size_t inLength, std::vector<char>& out) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        return false;
    }
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = static_cast<uInt>(inLength);
    z.next_out = reinterpret_cast<unsigned char*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.total_out == out.size();
    inflateEnd(&z);
    return ok;
}

}  // namespace detail

// Calls visit(name, bytes) for every class entry of one jmod file, in archive order.
// Returns false when the file is not a jmod this reader understands.
inline bool forEachJmodClass(const std::string& path,
                             const std::function<void(const std::string&, std::vector<char>&)>& visit) {
    std::vector<char> file = readFile(path);
    if (file.size() < 4 + 22 || file[0] != 'J' || file[1] != 'M') {
        return false;
    }
    const unsigned char* zip = reinterpret_cast<const unsigned char*>(file.data()) + 4;
    size_t size = file.size() - 4;
    size_t eocd = size - 22;
    while (eocd > 0 && detail::le32(zip + eocd) != 0x06054b50) {
        --eocd;
    }
    if (detail::le32(zip + eocd) != 0x06054b50) {
        return false;
    }
    uint32_t entries = detail::le16(zip + eocd + 10);
    size_t at = detail::le32(zip + eocd + 16);
    for (uint32_t i = 0; i < entries; ++i) {
        if (at + 46 > size || detail::le32(zip + at) != 0x02014b50) {
            return false;
        }
        uint32_t method = detail::le16(zip + at + 10);
        uint32_t compressed = detail::le32(zip + at + 20);
        uint32_t plain = detail::le32(zip + at + 24);
        uint32_t nameLength = detail::le16(zip + at + 28);
        uint32_t extraLength = detail::le16(zip + at + 30);
        uint32_t commentLength = detail::le16(zip + at + 32);
        uint32_t local = detail::le32(zip + at + 42);
        std::string name(reinterpret_cast<const char*>(zip + at + 46), nameLength);
        at += 46 + nameLength + extraLength + commentLength;
        if (name.rfind("classes/", 0) != 0 || name.size() < 6 || name.compare(name.size() - 6, 6, ".class") != 0) {
            continue;
        }
        if (local + 30 > size || detail::le32(zip + local) != 0x04034b50) {
            return false;
        }
        size_t data = local + 30 + detail::le16(zip + local + 26) + detail::le16(zip + local + 28);
        if (data + compressed > size) {
            return false;
        }
        std::vector<char> bytes(plain);
        if (method == 0 && compressed == plain) {
            std::memcpy(bytes.data(), zip + data, plain);
        } else if (method != 8 || !detail::inflateRaw(zip + data, compressed, bytes)) {
            return false;
        }
        visit(path.substr(path.find_last_of('/') + 1) + "!" + name.substr(8), bytes);
    }
    return true;
}

// The jmod files of a JDK's jmods folder, sorted by name.
inline std::vector<std::string> listJmods(const std::string& dir) {
    std::vector<std::string> paths;
    if (!std::filesystem::is_directory(dir)) {
        return paths;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".jmod") {
            paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The highest constant-pool tag of a class, found by a walk that is independent of
// the library under test; -1 when the bytes end inside the pool or hold a tag that
// no class-file version defines.
inline int highestConstantTag(const std::vector<char>& bytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size();
    if (size < 10) {
        return -1;
    }
    uint32_t count = (p[8] << 8) | p[9];
    size_t at = 10;
    int highest = 0;
    for (uint32_t index = 1; index < count; ++index) {
        if (at >= size) {
            return -1;
        }
        int tag = p[at++];
        size_t body;
        switch (tag) {
            case 1:
                if (at + 2 > size) {
                    return -1;
                }
                body = 2 + ((p[at] << 8) | p[at + 1]);
                break;
            case 7:
            case 8:
            case 16:
            case 19:
            case 20: body = 2; break;
            case 15: body = 3; break;
            case 3:
            case 4:
            case 9:
            case 10:
            case 11:
            case 12:
            case 17:
            case 18: body = 4; break;
            case 5:
            case 6:
                body = 8;
                ++index;
                break;
            default: return -1;
        }
        at += body;
        highest = std::max(highest, tag);
    }
    return at <= size ? highest : -1;
}

// Every class of the jmods in dir whose constant pool holds only the tags 1 to 12, the
// ones the class-file library models (others are handed back unread), in jmod and
// archive order.
inline std::vector<ClassBytes> loadModelledJmodClasses(const std::string& dir) {
    std::vector<ClassBytes> classes;
    for (const std::string& path : listJmods(dir)) {
        forEachJmodClass(path, [&](const std::string& name, std::vector<char>& bytes) {
            int tag = highestConstantTag(bytes);
            if (tag >= 1 && tag <= 12) {
                classes.push_back({name, std::move(bytes)});
            }
        });
    }
    return classes;
}

}  // namespace classcorpus

#endif
