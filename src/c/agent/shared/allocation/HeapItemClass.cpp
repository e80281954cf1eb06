/*
 * Keeps current instance and byte totals for one item type beside the totals of the last reset,
 * and moves the record to and from a stream. Adding and removing touch only the current pair, a
 * reset shifts it into the previous pair, and comparing the two pairs tells whether the record
 * changed. Writing and reading take the fields in the same order, so a change to one needs its
 * match in the other.
 */
#include "allocation/HeapItemClass.h"

#include "calltree/CallStackTree.h"
#include "containers/InstancePool.h"
#include "records/RecordSupport.h"
#include "records/TypeUtil.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"

namespace {

const int TREE_MASK = CallStackTree::MASK_VIEW;
// Allocation sets carry trees from this snapshot version on.
const int FIRST_VERSION_WITH_TREES = 3;

} // namespace

HeapItemClass::HeapItemClass(unsigned short type, ClassData* classData)
    : _classData(classData),
      _type(type),
      _instanceCount(0),
      _previousCount(0),
      _instanceSize(0),
      _previousSize(0),
      _allocationTree(nullptr) {}

HeapItemClass::~HeapItemClass() {
    delete _allocationTree;
}

bool HeapItemClass::getIsArray() const {
    return _type >= TypeUtil::MINVAL_ARRAY && _type <= TypeUtil::MAXVAL_ARRAY;
}

bool HeapItemClass::isModified() const {
    // After a reset at 5 instances and 80 bytes the record counts as modified until the current
    // pair is again 5 and 80.
    return _instanceCount != _previousCount || _instanceSize != _previousSize;
}

void HeapItemClass::resetInstances() {
    _previousCount = _instanceCount;
    _previousSize = _instanceSize;
    _instanceCount = 0;
    _instanceSize = 0;
}

void HeapItemClass::resetOldInstances() {
    _previousCount = 0;
    _previousSize = 0;
}

void HeapItemClass::addInstance(unsigned int size) {
    _instanceCount++;
    _instanceSize += size;
}

void HeapItemClass::removeInstance(unsigned int size) {
    if (_instanceCount > 0) {
        _instanceCount--;
    }
    // The sum is unsigned, so a plain subtraction could wrap: taking 24 from 16 gives 0 here.
    _instanceSize = _instanceSize > size ? _instanceSize - size : 0;
}

void HeapItemClass::write(DataWriter* writer, bool withTree) {
    writer->writeU2(_type);
    writer->writeID(_classData);
    writer->writeU4(static_cast<int>(RecordSupport::countToU4(_instanceCount)));
    writer->writeJLong(static_cast<jlong>(_instanceSize));
    if (withTree) {
        if (_allocationTree == nullptr) {
            writer->writeByte(0);
        } else {
            _allocationTree->write(writer, TREE_MASK);
        }
    }
}

void HeapItemClass::read(DataReader* reader, int version, bool withTree, InstancePool<CallStackTree>* pool) {
    _type = static_cast<unsigned short>(reader->readU2(0));
    reader->readUpdatableID(reinterpret_cast<void**>(&_classData), DataReader::ID_CLASS);
    _instanceCount = static_cast<uint32_t>(reader->readU4(0));
    _instanceSize = static_cast<uint64_t>(reader->readJLong(0));
    // A tree the record already holds stays in place.
    if (!withTree) {
        return;
    }
    delete _allocationTree;
    _allocationTree = pool->getInstance(false);
    _allocationTree->initialize(nullptr, nullptr, nullptr, 0);
    // The version test must come first: for older data it skips readByte, which would otherwise
    // consume a byte of whatever follows.
    if (version >= FIRST_VERSION_WITH_TREES && reader->readByte(0) != 0) {
        _allocationTree->read(reader, TREE_MASK, pool, version);
    }
}
