/*
 * Holds the references of one class and moves them between three forms: the VM's dump record
 * (parse), the saved stream (writeSubclass, readSubclass) and the answers sent out as path steps
 * and statistics rows. Constants sit in two parallel arrays, item and index. Statics sit in one
 * array by reference number, which a map of the class record turns into a field index. The reader
 * gets the address of a slot for each reference, so an array has to exist before its IDs are read.
 * For statistics, resetReferenceStats runs first, then addInstanceReference for the referrers,
 * then the row writers.
 */
#include "heapdump/ClassDump.h"

#include "base/MessageUtil.h"
#include "containers/PointerHashMap.h"
#include "containers/PointerHashSet.h"
#include "heapdump/DumpSources.h"
#include "heapdump/Heapdump.h"
#include "records/ClassData.h"
#include "records/ClassLookup.h"
#include "records/TypeUtil.h"
#include "streams/DataWriter.h"

#include <new>

namespace {

// These bytes go out in the stream, so a changed value changes the format. The first two serve
// both path steps and statistics rows.
const unsigned char CONSTANT_POOL_REFERENCE = 59;
const unsigned char STATIC_FIELD_REFERENCE = 60;
const unsigned char INSTANCE_FIELD_REFERENCE = 61;

// One row of the reference statistics: a flagged-list entry.
void writeStatsRow(DataWriter* out, int kind, const void* id, int index, uint64_t count, uint64_t size) {
    // The 1 says that an entry follows. No end mark is written here, so rows of several class
    // dumps can follow one another in one list.
    out->writeByte(1);
    out->writeByte(static_cast<unsigned char>(kind));
    out->writeID(id);
    out->writeU4(index);
    // A count above 32 bits goes out as the largest value instead of wrapping: 4294967296 would
    // otherwise be written as 0.
    out->writeU4(static_cast<int>(count > UINT32_MAX ? UINT32_MAX : count));
    out->writeJLong(static_cast<long long>(size));
}

// Width of a value of the VM basic type inside a record of this stream.
int valueWidth(DataReader* in, int type) {
    return type == JVMPI_CLASS ? in->getIDWidth() : TypeUtil::getTypeLength(static_cast<char>(type));
}

} // namespace

// Null arrays and zero counts let freeSubclass run on a class dump whose parse stopped early.
ClassDump::ClassDump()
    : HeapDumpItem(KIND_CLASS_DUMP, &g_nonInstanceClassData[TypeUtil::ITEM_CLASS]),
      _numConstantReferences(0),
      _constantItems(nullptr),
      _constantIndexes(nullptr),
      _staticDataOffset(0),
      _numStaticReferences(0),
      _staticItems(nullptr),
      _referrerSets(nullptr),
      _numReferrerSets(0),
      _referencesWritten(false) {}

// Reads the record strictly in its order. Values that are not kept are still consumed, since the
// next field is found only by having read the one before it.
bool ClassDump::parse(DataReader* in, const DumpSources& sources, Heapdump* heapdump) {
    jobjectID classId = HeapDumpItem::parse(in, sources.allocations, false);
    ClassData* described =
        sources.classes != nullptr && classId != nullptr ? sources.classes->getClassData(classId) : nullptr;
    _second = described;
    if (in->getError()) {
        return false;
    }
    // Without the class record the parse cannot go on: the number of interfaces and the types of
    // the static fields come from there, not from the dump record.
    if (described == nullptr) {
        MessageUtil::message("ERROR: class not found in dump.");
        return false;
    }
    jobjectID superId = static_cast<jobjectID>(in->readID(nullptr));
    // A null ID, as for a class without a superclass, leaves the class record as it was.
    if (superId != nullptr) {
        described->setSuperClassClassData(sources.classes->getClassData(superId));
    }
    for (int i = 0; i < 5; i++) {
        in->readID(nullptr);
    }
    unsigned int instanceSize = static_cast<unsigned int>(in->readU4(0));
    // A size the class record already has is kept; the dump only fills in a missing one, and not
    // from a failed read.
    if (described->getInstanceSize() == 0 && !in->getError()) {
        described->setInstanceSize(instanceSize);
    }
    for (int i = 0; i < described->getNumInterfaces() && !in->getError(); i++) {
        in->readID(nullptr);
    }
    int constants = in->readU2(0);
    if (in->getError()) {
        return false;
    }
    // The trailing parentheses zero the slots. A primitive constant never fills its slot, so the
    // null there is what marks it as no reference. A count of zero still gets one slot.
    _constantItems = new (std::nothrow) HeapDumpItem*[constants == 0 ? 1 : constants]();
    _constantIndexes = new (std::nothrow) unsigned int[constants == 0 ? 1 : constants]();
    _numStaticReferences = static_cast<uint32_t>(described->getNumStaticFieldReferences());
    _staticItems = new (std::nothrow) HeapDumpItem*[_numStaticReferences == 0 ? 1 : _numStaticReferences]();
    if (_constantItems == nullptr || _constantIndexes == nullptr || _staticItems == nullptr) {
        // The loops over the statics trust this count, so it must not stay set when an array is
        // missing. The constant count is still zero at this point.
        _numStaticReferences = 0;
        in->setError();
        return false;
    }
    _numConstantReferences = static_cast<uint16_t>(constants);
    for (int i = 0; i < constants; i++) {
        _constantIndexes[i] = static_cast<unsigned int>(in->readU2(0));
        int type = in->readByte(0);
        // Only class-typed constants are kept as items. The value of another type is skipped byte
        // by byte, so a four-byte value takes four reads; a wrong width would put all later reads
        // out of step.
        if (type == JVMPI_CLASS) {
            in->readUpdatableID(reinterpret_cast<void**>(&_constantItems[i]));
        } else {
            int width = valueWidth(in, type);
            for (int b = 0; b < width; b++) {
                in->readByte(0);
            }
        }
    }
    ClassFieldEntry* statics = described->getStaticFields();
    uint32_t next = 0;
    bool first = true;
    // References and primitives are mixed in field order but stored apart. With the fields
    // reference, int, reference, the items 0 and 1 belong to the fields 0 and 2, and the int goes
    // to the swap file.
    for (int f = 0; f < described->getNumStaticFields(); f++) {
        if (statics[f].type == JVMPI_CLASS) {
            if (next < _numStaticReferences) {
                in->readUpdatableID(reinterpret_cast<void**>(&_staticItems[next++]));
            }
            continue;
        }
        uint64_t offset = heapdump->readDataToSwap(in, static_cast<uint64_t>(TypeUtil::getTypeLength(statics[f].type)));
        // Only the offset of the first primitive is kept. writeSubclass copies the whole static
        // data from there as one block, so the values must lie one after another in the swap file.
        if (first) {
            _staticDataOffset = offset;
            first = false;
        }
    }
    return !in->getError();
}

// Searches the map backwards, from field index to reference number. With the map {0, 2}, field 2
// gives item 1, and field 1, a primitive, gives null.
HeapDumpItem* ClassDump::getStaticReferenceItem(unsigned int staticFieldIndex) const {
    ClassData* described = getDescribedClass();
    int* map = described != nullptr ? described->getIndexStaticReferenceToField() : nullptr;
    if (map == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < _numStaticReferences; i++) {
        if (map[i] == static_cast<int>(staticFieldIndex)) {
            return _staticItems[i];
        }
    }
    return nullptr;
}

// The number i counts the constants first and then the statics: with three constants, i = 4 is
// static reference 1. No flag byte is written, as this is a single step and not a list. A static
// number past the end is written as field 0 rather than read from beyond the map.
void ClassDump::writeReference(DataWriter* out, int i) {
    ClassData* described = getDescribedClass();
    if (i < _numConstantReferences) {
        out->writeByte(CONSTANT_POOL_REFERENCE);
        out->writeID(described);
        out->writeU4(static_cast<int>(_constantIndexes[i]));
        return;
    }
    int* map = described != nullptr ? described->getIndexStaticReferenceToField() : nullptr;
    uint32_t s = static_cast<uint32_t>(i - _numConstantReferences);
    out->writeByte(STATIC_FIELD_REFERENCE);
    out->writeID(described);
    out->writeU4(map != nullptr && s < _numStaticReferences ? map[s] : 0);
}

// Compares item pointers and writes an entry for each slot that matches, so an item held by two
// static fields appears twice.
void ClassDump::writeReferences(DataWriter* out, HeapDumpItem* item) {
    ClassData* described = getDescribedClass();
    for (int i = 0; i < _numConstantReferences; i++) {
        if (_constantItems[i] == item) {
            out->writeByte(1);
            out->writeByte(CONSTANT_POOL_REFERENCE);
            out->writeID(described);
            out->writeU4(i);
        }
    }
    int* map = described != nullptr ? described->getIndexStaticReferenceToField() : nullptr;
    for (uint32_t s = 0; s < _numStaticReferences; s++) {
        if (_staticItems[s] == item) {
            out->writeByte(1);
            out->writeByte(STATIC_FIELD_REFERENCE);
            out->writeID(described);
            out->writeU4(map != nullptr ? map[s] : 0);
        }
    }
}

// The array of sets is made once and kept for later requests, which only empty the sets. Until
// this has run, the number of sets is zero and addInstanceReference drops whatever it is given.
void ClassDump::resetReferenceStats() {
    _referencesWritten = false;
    ClassData* described = getDescribedClass();
    if (_referrerSets == nullptr && described != nullptr) {
        int n = described->getNumTotalInstanceFieldReferences();
        if (n > 0) {
            _referrerSets = new PointerHashSet<HeapDumpItem>*[n]();
            _numReferrerSets = n;
        }
    }
    for (int i = 0; i < _numReferrerSets; i++) {
        if (_referrerSets[i] != nullptr) {
            _referrerSets[i]->clear();
        }
    }
}

void ClassDump::addInstanceReference(int referenceNumber, HeapDumpItem* item) {
    if (referenceNumber < 0 || referenceNumber >= _numReferrerSets) {
        return;
    }
    // Sets are made on demand, so fields through which nothing refers cost one null pointer. Being
    // a set, it counts an item once however often it is added.
    if (_referrerSets[referenceNumber] == nullptr) {
        _referrerSets[referenceNumber] = new PointerHashSet<HeapDumpItem>(11, 0.75f);
    }
    _referrerSets[referenceNumber]->add(item);
}

void ClassDump::writeInstanceReferences(DataWriter* out, int vmType) {
    ClassData* described = getDescribedClass();
    int* fields = described != nullptr ? described->getIndexTotalInstanceReferenceToField() : nullptr;
    for (int i = 0; i < _numReferrerSets; i++) {
        PointerHashSet<HeapDumpItem>* set = _referrerSets[i];
        if (set == nullptr || set->isEmpty()) {
            continue;
        }
        // The row carries the number of distinct items and the sum of their sizes: three items of
        // 16 bytes give 3 and 48.
        uint64_t size = 0;
        PHSIterator<HeapDumpItem>* it = set->getSinglePHSIterator();
        while (HeapDumpItem* item = it->next()) {
            size += item->getSize(vmType);
        }
        writeStatsRow(out, INSTANCE_FIELD_REFERENCE, described, fields != nullptr ? fields[i] : 0,
                      static_cast<uint64_t>(set->size()), size);
    }
}

// Constants are summed into one row with index 0, while each static reference gets its own row.
// With two admitted constants of 24 and 40 bytes the row says 2 and 64; in referrer mode it says 1
// and 0. An item in two constant slots is counted twice.
void ClassDump::writeReferences(DataWriter* out, PointerHashMap<HeapDumpItem>* filter, bool referrers, int vmType) {
    ClassData* described = getDescribedClass();
    uint64_t count = 0;
    uint64_t size = 0;
    for (int i = 0; i < _numConstantReferences; i++) {
        HeapDumpItem* item = _constantItems[i];
        if (item != nullptr && (filter == nullptr || filter->get(item) != nullptr)) {
            count++;
            size += item->getSize(vmType);
        }
    }
    if (count > 0) {
        writeStatsRow(out, CONSTANT_POOL_REFERENCE, described, 0, referrers ? 1 : count, referrers ? 0 : size);
    }
    int* map = described != nullptr ? described->getIndexStaticReferenceToField() : nullptr;
    for (uint32_t s = 0; s < _numStaticReferences; s++) {
        HeapDumpItem* item = _staticItems[s];
        if (item != nullptr && (filter == nullptr || filter->get(item) != nullptr)) {
            writeStatsRow(out, STATIC_FIELD_REFERENCE, described, map != nullptr ? map[s] : 0, 1,
                          referrers ? 0 : item->getSize(vmType));
        }
    }
}

// Stopping at a written class loses nothing, because the climb that wrote it went on through its
// superclasses. If two classes share a superclass, the second climb writes its own class and stops
// there. The flags must be cleared by resetReferenceStats before each request, or the rows are
// left out.
void ClassDump::writeClassReferences(DataWriter* out, PointerHashMap<HeapDumpItem>* filter,
                                     PointerHashMap<ClassDump>* classDumps, bool referrers, int vmType) {
    // The written flags end the climb, so a class chain that loops is walked once.
    for (ClassDump* classDump = this; classDump != nullptr && !classDump->_referencesWritten;) {
        classDump->writeReferences(out, filter, referrers, vmType);
        classDump->_referencesWritten = true;
        ClassData* described = classDump->getDescribedClass();
        ClassData* super = described != nullptr ? described->getSuperClassClassData() : nullptr;
        classDump = super != nullptr ? classDumps->get(super) : nullptr;
    }
}

// The order of the fields must match readSubclass. The size of the static data is not written, as
// the reader takes it from the class record.
void ClassDump::writeSubclass(DataWriter* out, Heapdump* heapdump) {
    out->writeU4(static_cast<int>(_numStaticReferences));
    for (uint32_t i = 0; i < _numStaticReferences; i++) {
        out->writeID(_staticItems[i]);
    }
    ClassData* described = getDescribedClass();
    int dataSize = described != nullptr ? described->getStaticDataSize() : 0;
    heapdump->writeDataFromSwap(out, static_cast<uint64_t>(dataSize), _staticDataOffset);
    out->writeU4(_numConstantReferences);
    for (int i = 0; i < _numConstantReferences; i++) {
        out->writeID(_constantItems[i]);
        out->writeU4(static_cast<int>(_constantIndexes[i]));
    }
}

// The described class must be set before this runs, since it gives the length of the static data
// block.
bool ClassDump::readSubclass(DataReader* in, int version, Heapdump* heapdump) {
    bool outOfMemory = false;
    uint32_t n = static_cast<uint32_t>(in->readU4(0));
    if (in->getError()) {
        return false;
    }
    _staticItems = readReferenceArray(in, n, &outOfMemory);
    if (_staticItems == nullptr) {
        return false;
    }
    // Set only once the array exists, so that no loop meets a count without its slots.
    _numStaticReferences = n;
    int dataSize = getDescribedClass()->getStaticDataSize();
    _staticDataOffset = dataSize > 0 ? heapdump->readDataToSwap(in, static_cast<uint64_t>(dataSize)) : 0;
    uint32_t m = static_cast<uint32_t>(in->readU4(0));
    // The count is 16 bits wide in the class dump; the record says so in 32.
    if (in->getError() || m > UINT16_MAX) {
        in->setError();
        return false;
    }
    _constantItems = new (std::nothrow) HeapDumpItem*[m == 0 ? 1 : m]();
    _constantIndexes = new (std::nothrow) unsigned int[m == 0 ? 1 : m]();
    if (_constantItems == nullptr || _constantIndexes == nullptr) {
        in->setError();
        return false;
    }
    _numConstantReferences = static_cast<uint16_t>(m);
    // Item and index alternate as writeSubclass wrote them. The index takes four bytes here but
    // two in the VM's record.
    for (uint32_t i = 0; i < m; i++) {
        in->readUpdatableID(reinterpret_cast<void**>(&_constantItems[i]));
        _constantIndexes[i] = static_cast<unsigned int>(in->readU4(0));
    }
    return !in->getError();
}

// Frees the arrays and the referrer sets but not the items they point to. Clearing the pointers
// and counts makes a second call harmless.
void ClassDump::freeSubclass() {
    delete[] _constantItems;
    delete[] _constantIndexes;
    delete[] _staticItems;
    _constantItems = nullptr;
    _constantIndexes = nullptr;
    _staticItems = nullptr;
    _numConstantReferences = 0;
    _numStaticReferences = 0;
    for (int i = 0; i < _numReferrerSets; i++) {
        delete _referrerSets[i];
    }
    delete[] _referrerSets;
    _referrerSets = nullptr;
    _numReferrerSets = 0;
}
