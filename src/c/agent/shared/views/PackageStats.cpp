/*
 * Sums an amount per package, with the 64-bit sum stored in the map's value itself. An add cuts
 * the package prefix off the class name, looks it up under a pooled key string and puts the new
 * sum back; write streams the entries and then empties the map, so the next write covers later
 * adds alone. Pooled keys belong to the map once stored, while the default package's key is a
 * member that must stay out of the pool.
 */
#include "views/PackageStats.h"

#include "records/ClassData.h"
#include "streams/DataWriter.h"
#include "records/RecordSupport.h"

#include <cstring>
#include <vector>

namespace {
const char DEFAULT_PACKAGE[] = "default package";
}

PackageStats::PackageStats() : _cumulate(false), _sums(11, 0.75f), _iterator(_sums.getHMIterator()) {
    static_assert(sizeof(DEFAULT_PACKAGE) <= sizeof(_defaultPackageText), "default package text");
    memcpy(_defaultPackageText, DEFAULT_PACKAGE, sizeof(DEFAULT_PACKAGE));
    _defaultPackage.initInstance(_defaultPackageText, static_cast<int>(strlen(DEFAULT_PACKAGE)));
}

PackageStats::~PackageStats() {
    releaseKeys();
    delete _iterator;
}

void PackageStats::prepare(bool cumulate) {
    _cumulate = cumulate;
}

int PackageStats::getNextPackageLength(const char* name, int length) {
    if (length <= 0) {
        return -1;
    }
    // Stopping at 1 makes a dot at position 0 count as none. "a.b.C" gives 3, its prefix "a.b"
    // gives 1, and "a" gives 0.
    for (int position = length - 1; position >= 1; position--) {
        if (name[position] == '.') {
            return position;
        }
    }
    return 0;
}

void PackageStats::add(ClassData* classData, jlong value) {
    if (value == 0 || classData == nullptr) {
        return;
    }
    char* name = classData->getClassName(false);
    int length = name != nullptr ? static_cast<int>(strnlen(name, INT32_MAX)) : 0;
    int packageLength = getNextPackageLength(name, length);
    addValue(name, packageLength, value);
    if (!_cumulate) {
        return;
    }
    // For "a.b.C" the first add went to "a.b"; this loop adds to "a" and ends at 0, so the default
    // package gets nothing from it.
    while (packageLength > 0) {
        packageLength = getNextPackageLength(name, packageLength);
        if (packageLength > 0) {
            addValue(name, packageLength, value);
        }
    }
}

void PackageStats::addValue(char* name, int packageLength, jlong value) {
    bytekiln::String* key = packageLength <= 0 ? &_defaultPackage : bytekiln::String::getInstance(name, packageLength);
    int64_t sum = RecordSupport::addWrapping(valueToSum(_sums.get(key)), value);
    // A sum may be 0, which reads like an absent entry, so presence is told by the size.
    int sizeBefore = _sums.size();
    _sums.put(key, sumToValue(sum));
    bool keptOlderKey = _sums.size() == sizeBefore;
    if (keptOlderKey && key != &_defaultPackage) {
        key->freeInstance();
    }
}

void PackageStats::write(DataWriter* writer) {
    _iterator->reset();
    while (HMEntry<bytekiln::String, void>* entry = _iterator->nextHMEntry()) {
        bytekiln::String* key = entry->getKey();
        writer->writeByte(1);
        writer->writeString(key->getChars(), key->getLength());
        writer->writeU4(toU4(valueToSum(entry->getValue())));
    }
    writer->writeByte(0);
    releaseKeys();
}

void PackageStats::releaseKeys() {
    std::vector<bytekiln::String*> keys;
    keys.reserve(_sums.size());
    _iterator->reset();
    while (HMEntry<bytekiln::String, void>* entry = _iterator->nextHMEntry()) {
        keys.push_back(entry->getKey());
    }
    // Cleared before the keys are freed, so the map holds no string that is already back in the
    // pool.
    _sums.clear();
    for (bytekiln::String* key : keys) {
        if (key != &_defaultPackage) {
            key->freeInstance();
        }
    }
}
