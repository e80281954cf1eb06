/*
 * Fills pooled allocation records from the VM's allocation events and answers questions about
 * their class, type and size. The class pointer decides the answers: an instance points to the
 * class found by its id, an array to the shared g_nonInstanceClassData entry of its kind. Its type
 * code thus tells the two apart without virtual methods.
 */
#include "allocation/HeapAllocItem.h"

#include "records/ClassData.h"
#include "records/ClassLookup.h"
#include "records/TypeUtil.h"

void HeapAllocItem::initialize(JVMPI_Event* allocEvent, CallStackTree* node, ClassLookup* classPart) {
    jobjectID classId = allocEvent->u.obj_alloc.class_id;
    _classData = (classId != nullptr && classPart != nullptr) ? classPart->getClassData(classId) : nullptr;
    if (_classData != nullptr) {
        // A class's instance size is that of its last reported allocation.
        unsigned int size = static_cast<unsigned int>(allocEvent->u.obj_alloc.size);
        if (_classData->getInstanceSize() != size) {
            _classData->setInstanceSize(size);
        }
    }
    _allocationNode = node;
    _objectId = allocEvent->u.obj_alloc.obj_id;
}

ClassData* HeapAllocItem::getClassData() const {
    if (_classData != nullptr && _classData->getItemTypeCode() <= TypeUtil::ITEM_INSTANCE) {
        return _classData;
    }
    return nullptr;
}

int HeapAllocItem::getType() const {
    return _classData != nullptr ? _classData->getItemTypeCode() : TypeUtil::ITEM_INSTANCE;
}

unsigned int HeapAllocItem::getSize() const {
    if (_classData == nullptr) {
        return 0;
    }
    // The cast relies on array events going to HeapArrayAllocItem::initialize, which stores an
    // array kind's record.
    if (_classData->getItemTypeCode() > TypeUtil::ITEM_INSTANCE) {
        return static_cast<const HeapArrayAllocItem*>(this)->getArraySize();
    }
    // The size is shared by the class: after a later allocation of 24 bytes, an item reported with
    // 16 also answers 24.
    return _classData->getInstanceSize();
}

void HeapArrayAllocItem::initialize(JVMPI_Event* allocEvent, CallStackTree* node, ClassLookup*) {
    int type = TypeUtil::jvmpiToVelkorArray(allocEvent->u.obj_alloc.is_array);
    _classData = &g_nonInstanceClassData[type];
    _arraySize = static_cast<unsigned int>(allocEvent->u.obj_alloc.size);
    _allocationNode = node;
    _objectId = allocEvent->u.obj_alloc.obj_id;
}
