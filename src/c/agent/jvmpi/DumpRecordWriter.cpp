/*
 * Serialises heap roots, classes, instances, arrays and monitors into a byte buffer. A record
 * starts with a one-byte kind, followed by ids of JVMPI_DUMP_ID_SIZE bytes and big-endian numbers,
 * without padding. Variants that take typed values encode them one by one through writeValue,
 * while those that take raw bytes copy values laid out earlier. No method returns a status: a
 * failed growth shows only in the buffer's error state.
 */
#include "DumpRecordWriter.h"

#include "VelkorJvmpi.h"

#include <algorithm>

// DumpLayouts computes its offsets from these same widths, so a change here moves field positions
// and record lengths together. An unknown type has width 0 and takes no room.
int DumpRecordWriter::valueWidth(int type) {
    switch (type) {
    case JVMPI_CLASS:
        return JVMPI_DUMP_ID_SIZE;
    case JVMPI_BOOLEAN:
    case JVMPI_BYTE:
        return 1;
    case JVMPI_CHAR:
    case JVMPI_SHORT:
        return 2;
    case JVMPI_FLOAT:
    case JVMPI_INT:
        return 4;
    case JVMPI_DOUBLE:
    case JVMPI_LONG:
        return 8;
    default:
        return 0;
    }
}

int DumpRecordWriter::typeOfSignature(char first) {
    switch (first) {
    case 'L':
    case '[':
        // Objects and arrays are both stored as an id, so a field of signature "[I" counts as
        // JVMPI_CLASS; the element type is not looked at.
        return JVMPI_CLASS;
    case 'Z':
        return JVMPI_BOOLEAN;
    case 'B':
        return JVMPI_BYTE;
    case 'C':
        return JVMPI_CHAR;
    case 'S':
        return JVMPI_SHORT;
    case 'I':
        return JVMPI_INT;
    case 'F':
        return JVMPI_FLOAT;
    case 'J':
        return JVMPI_LONG;
    case 'D':
        return JVMPI_DOUBLE;
    default:
        return 0;
    }
}

void DumpRecordWriter::writeValue(int type, uint64_t bits) {
    // Type 0 asks for zero bytes and stores none, so an unknown value leaves no trace in the
    // record.
    unsigned char* at = _buffer.extend(static_cast<size_t>(valueWidth(type)));
    if (at != nullptr) {
        storeValue(at, type, bits);
    }
}

void DumpRecordWriter::storeValue(unsigned char* at, int type, uint64_t bits) {
    // Ids keep the host's byte order while other values are big-endian, so the type decides more
    // than the width.
    if (type == JVMPI_CLASS) {
        DumpBuffer::storeID(at, bits);
    } else {
        DumpBuffer::storeBigEndian(at, bits, valueWidth(type));
    }
}

void DumpRecordWriter::writeRoot(int rootType, uint64_t objectId, uint64_t envOrReference, uint32_t depth) {
    _buffer.putU1(static_cast<unsigned int>(rootType));
    _buffer.putID(objectId);
    // The kind fixes the record's length: a reader gets no length field, so the extra parts must
    // match the kind exactly. Kinds not listed end after the object id.
    switch (rootType) {
    case JVMPI_GC_ROOT_JNI_GLOBAL:
    case JVMPI_GC_ROOT_NATIVE_STACK:
    case JVMPI_GC_ROOT_THREAD_BLOCK:
        _buffer.putID(envOrReference);
        break;
    case JVMPI_GC_ROOT_JNI_LOCAL:
    case JVMPI_GC_ROOT_JAVA_FRAME:
        _buffer.putID(envOrReference);
        _buffer.putU4(depth);
        break;
    default:
        break;
    }
}

void DumpRecordWriter::writeClassDump(const ClassDumpRecord& record) {
    writeClassDumpHead(record);
    for (const DumpValue& value : record.statics) {
        writeValue(value.type, value.bits);
    }
}

// The bytes must hold the static values in field order with the widths of valueWidth; they are
// copied unchecked.
void DumpRecordWriter::writeClassDump(const ClassDumpRecord& record, const unsigned char* staticValues,
                                      size_t length) {
    writeClassDumpHead(record);
    _buffer.putBytes(staticValues, length);
}

void DumpRecordWriter::writeClassDumpHead(const ClassDumpRecord& record) {
    _buffer.putU1(JVMPI_GC_CLASS_DUMP);
    _buffer.putID(record.classId);
    _buffer.putID(record.superId);
    _buffer.putID(record.loaderId);
    _buffer.putID(record.signersId);
    _buffer.putID(record.domainId);
    _buffer.putID(0);  // class name
    _buffer.putID(0);  // reserved
    _buffer.putU4(record.instanceSize);
    // No count precedes the interface ids, so a reader has to know their number from elsewhere.
    for (uint64_t id : record.interfaces) {
        _buffer.putID(id);
    }
    // The count has two bytes, so the list is cut to fit: of 70000 constants the first 65535 are
    // written, and the count still agrees with the entries that follow.
    size_t constants = std::min<size_t>(record.constants.size(), 0xffff);
    _buffer.putU2(static_cast<unsigned int>(constants));
    for (size_t i = 0; i < constants; i++) {
        _buffer.putU2(record.constants[i].index);
        _buffer.putU1(JVMPI_CLASS);
        _buffer.putID(record.constants[i].objectId);
    }
}

void DumpRecordWriter::writeInstanceDump(uint64_t objectId, uint64_t classId, const std::vector<DumpValue>& values) {
    uint32_t length = 0;
    for (const DumpValue& value : values) {
        // The length comes before the values in the record, so it is summed first: an int and a
        // byte give 4 + 1 = 5.
        length += static_cast<uint32_t>(valueWidth(value.type));
    }
    writeInstanceDumpHead(objectId, classId, length);
    for (const DumpValue& value : values) {
        writeValue(value.type, value.bits);
    }
}

void DumpRecordWriter::writeInstanceDump(uint64_t objectId, uint64_t classId, const unsigned char* values,
                                         size_t length) {
    writeInstanceDumpHead(objectId, classId, static_cast<uint32_t>(length));
    _buffer.putBytes(values, length);
}

void DumpRecordWriter::writeInstanceDumpHead(uint64_t objectId, uint64_t classId, uint32_t length) {
    _buffer.putU1(JVMPI_GC_INSTANCE_DUMP);
    _buffer.putID(objectId);
    _buffer.putID(classId);
    _buffer.putU4(length);
}

void DumpRecordWriter::writeObjArrayDump(uint64_t arrayId, uint64_t elementClassId,
                                         const std::vector<uint64_t>& elements) {
    _buffer.putU1(JVMPI_GC_OBJ_ARRAY_DUMP);
    _buffer.putID(arrayId);
    // For object arrays the count stands before the element class id, and a null element can only
    // appear as whatever id the caller put in the list.
    _buffer.putU4(static_cast<uint32_t>(elements.size()));
    _buffer.putID(elementClassId);
    for (uint64_t id : elements) {
        _buffer.putID(id);
    }
}

void DumpRecordWriter::writePrimArrayDump(uint64_t arrayId, int elementType, const std::vector<uint64_t>& elements) {
    writePrimArrayDumpHead(arrayId, elementType, static_cast<uint32_t>(elements.size()));
    for (uint64_t bits : elements) {
        writeValue(elementType, bits);
    }
}

// Writes no elements; count is the number of elements and not of bytes, so 3 longs are announced
// as 3 and must be followed by 24 bytes.
void DumpRecordWriter::writePrimArrayDumpHead(uint64_t arrayId, int elementType, uint32_t count) {
    _buffer.putU1(JVMPI_GC_PRIM_ARRAY_DUMP);
    _buffer.putID(arrayId);
    _buffer.putU4(count);
    _buffer.putU1(static_cast<unsigned int>(elementType));
}

void DumpRecordWriter::writeJavaMonitor(uint64_t objectId, uint64_t ownerEnv, uint32_t entryCount,
                                        const std::vector<uint64_t>& entering,
                                        const std::vector<uint64_t>& notifyWaiting) {
    _buffer.putU1(JVMPI_MONITOR_JAVA);
    _buffer.putID(objectId);
    _buffer.putID(ownerEnv);
    _buffer.putU4(entryCount);
    // Both thread lists carry their own count, written even when it is 0, so a reader can find
    // where the second list begins.
    _buffer.putU4(static_cast<uint32_t>(entering.size()));
    for (uint64_t env : entering) {
        _buffer.putID(env);
    }
    _buffer.putU4(static_cast<uint32_t>(notifyWaiting.size()));
    for (uint64_t env : notifyWaiting) {
        _buffer.putID(env);
    }
}
