/*
 * Reads garbage-collector roots from the VM's dump or from a snapshot, and writes them back in
 * snapshot or reference form. Both readers must consume exactly the fields their record type or
 * version has, since the next record starts right behind.
 */
#include "heapdump/ReferenceDump.h"

#include "heapdump/DumpSources.h"
#include "records/ClassData.h"
#include "records/TypeUtil.h"
#include "streams/DataWriter.h"

namespace {

bool isRootKind(int kind) {
    return kind >= ReferenceDump::FIRST_ROOT_KIND && kind <= ReferenceDump::LAST_ROOT_KIND;
}

} // namespace

// The kind indexes the table of class records, so a value outside 51 to 58 is replaced by the
// unknown root kind before the lookup.
ReferenceDump::ReferenceDump(int rootKind)
    : HeapDumpItem(KIND_ROOT, &g_nonInstanceClassData[isRootKind(rootKind) ? rootKind : TypeUtil::GC_ROOT_UNKNOWN]),
      _thread(nullptr) {}

void ReferenceDump::parse(DataReader* in, int recordType, const DumpSources& sources) {
    in->readUpdatableID(&_second);
    _thread = nullptr;
    JNIEnv* env = nullptr;
    switch (TypeUtil::jvmpiToVelkorGcRootType(recordType)) {
    case 52: // JNI global: the reference
        in->readID(nullptr);
        return;
    case 53: // JNI local and Java frame: the thread and the frame depth
    case 54:
        env = static_cast<JNIEnv*>(in->readID(nullptr));
        in->readU4(0);
        break;
    case 55: // native stack and thread block: the thread
    case 57:
        env = static_cast<JNIEnv*>(in->readID(nullptr));
        break;
    default: // unknown, sticky class, monitor in use: nothing more
        return;
    }
    // After a read error the environment pointer may be meaningless, so it is looked up only when
    // the stream is still in order.
    if (env != nullptr && sources.threads != nullptr && !in->getError()) {
        _thread = sources.threads->findThreadManager(env);
    }
}

void ReferenceDump::write(DataWriter* out) {
    out->writeByte(static_cast<unsigned char>(getType()));
    out->writeID(_second);
    out->writeID(_thread);
}

ReferenceDump* ReferenceDump::read(DataReader* in, int version, bool* outOfMemory) {
    int kind = in->readByte(0);
    // Snapshots up to version 3 carry the VM's own root codes, which must be converted before the
    // range test.
    if (version <= 3) {
        kind = TypeUtil::jvmpiToVelkorGcRootType(kind);
    }
    if (in->getError() || !isRootKind(kind)) {
        in->setError();
        return nullptr;
    }
    ReferenceDump* root = new ReferenceDump(kind);
    if (root == nullptr) {
        *outOfMemory = true;
        in->setError();
        return nullptr;
    }
    in->readUpdatableID(&root->_second);
    // Version 3 and older have no thread ID here, so the thread stays null.
    if (version >= 4) {
        in->readUpdatableID(reinterpret_cast<void**>(&root->_thread), DataReader::ID_THREAD);
    }
    return root;
}

void ReferenceDump::writeReference(DataWriter* out) {
    out->writeByte(static_cast<unsigned char>(getType()));
    out->writeID(_second);
    out->writeU4(0);
}
