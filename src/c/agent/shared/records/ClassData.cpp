/*
 * Keeps what is known about one class: its names, fields, superclass link and the methods found by
 * key. The details arrive either from a JVMPI class load event or from a snapshot stream, and both
 * paths end by rebuilding the reference maps and the special-class marks. Totals that include the
 * superclasses are worked out on first demand and cached. The lookups by reference number or field
 * index only read those totals, so getNumTotalInstanceFieldReferences or getTotalInstanceDataSize
 * has to be called before them. The code here takes no lock itself.
 */
#include "records/ClassData.h"

#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "containers/PointerHashMap.h"
#include "records/ClassFilters.h"
#include "records/MethodDesc.h"
#include "records/MethodKey.h"
#include "records/RecordSupport.h"
#include "records/TypeUtil.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const char* const AGENT_PACKAGE = "com.velkor.agent";
const char* const JAVA_LANG_OBJECT = "java.lang.Object";
const char* const JAVA_LANG_REF_REFERENCE = "java.lang.ref.Reference";
const char* const REFERENT_FIELD = "referent";
const unsigned char INSTANCE_FIELD_REFERENCE = 61;
// Equals no field position, so isFieldReferent answers false for it.
const int REFERENT_NONE = -1;
// Means the superclasses still have to be searched; getJavaLangRefReferenceReferentIndex never
// returns it, but gives REFERENT_NONE instead.
const int REFERENT_UNKNOWN = -2;

// Callers widen to 64 bits before adding, so the addition itself cannot wrap. Only the upper end
// is clamped: 2147483647 + 5 gives 2147483647.
int saturatingSum(int64_t sum) {
    return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// The superclass chain above `start`, nearest first, as far as `stop` lets it go. The
// walk ends at a class without a known superclass, at MAX_HIERARCHY_DEPTH, and before a
// class it has seen already (only corrupt data makes a cycle).
template <typename Stop>
std::vector<ClassData*> superclassChain(ClassData* start, Stop stop) {
    std::vector<ClassData*> chain;
    chain.push_back(start);
    // The stop test looks at the newest member, so the class at which it holds is still in the
    // chain, as the last element, and callers can start from its values. The start class counts
    // towards the depth limit.
    while (static_cast<int>(chain.size()) < ClassData::MAX_HIERARCHY_DEPTH && !stop(chain.back())) {
        // This call may issue the superclass request, so the walk can fill in missing links as it
        // climbs.
        ClassData* superclass = chain.back()->getSuperClassClassData();
        if (superclass == nullptr || std::find(chain.begin(), chain.end(), superclass) != chain.end()) {
            break;
        }
        chain.push_back(superclass);
    }
    return chain;
}

}  // namespace

// While this is null, a superclass that is not known simply stays unknown.
std::atomic<ClassData::SuperClassRequest> ClassData::s_superClassRequest(nullptr);

ClassData* const g_nonInstanceClassData = new ClassData[ClassData::NON_INSTANCE_CLASS_DATA_COUNT];

void ClassData::setSuperClassRequest(SuperClassRequest request) {
    // Pairs with the acquire load in getSuperClassClassData: what was written before the function
    // was set is visible to the thread that calls it.
    s_superClassRequest.store(request, std::memory_order_release);
}

ClassData::ClassData()
    : _methodMap(nullptr),
      _classId(nullptr),
      _methodIds(nullptr),
      _numMethods(0),
      _dottedName(nullptr),
      _slashedName(nullptr),
      _numInterfaces(0),
      _numStaticFields(0),
      _staticFields(nullptr),
      _numInstanceFields(0),
      _instanceFields(nullptr),
      _superClass(nullptr),
      _isJavaLangObject(false),
      _referentFieldIndex(0),
      _numStaticReferences(0),
      _staticReferenceMap(nullptr),
      _staticDataSize(0),
      _numInstanceReferences(0),
      _instanceReferenceMap(nullptr),
      _instanceDataSize(0),
      _numTotalInstanceReferences(0),
      _totalInstanceReferenceMap(nullptr),
      _totalInstanceDataSize(0),
      _totalsCalculated(false),
      _sent(false),
      _unloaded(false),
      _classLoadInformation(false),
      _viewFiltered(false),
      _agentClass(false),
      _itemTypeCode(ITEM_TYPE_INSTANCE),
      _dottedInSlashed(false),
      _instanceSize(0),
      _classPart(nullptr) {}

// The delegated constructor finishes before this body starts, so if the body throws, the
// destructor still runs and finds each pointer either null or owned.
ClassData::ClassData(const char* name, const ClassFilters* classPart) : ClassData() {
    setNames(name != nullptr ? name : "");
    // The view filters are dotted prefixes, so they are tested against the dotted name
    // whichever separator the caller used.
    _viewFiltered.store(classPart != nullptr && classPart->isViewFilteredClassName(_dottedName),
                        std::memory_order_relaxed);
    _classPart = classPart;
    // No fields are known yet, so even java.lang.ref.Reference keeps an unknown referent index
    // until its fields arrive.
    setSpecialClassFields();
}

// The superclass, the class part and the methods are only referred to and are not deleted here.
ClassData::~ClassData() {
    freeMethodMap();
    delete[] _methodIds;
    // A dotted name inside the slashed block is not an allocation of its own, so deleting it would
    // be undefined behaviour.
    if (!_dottedInSlashed) {
        delete[] _dottedName;
    }
    delete[] _slashedName;
    freeFields();
}

// One block, the slashed name first: it owns the block, so a dotted name read later
// from a snapshot replaces the dotted half alone.
void ClassData::setNames(const char* name) {
    // Names already held are not freed here, so the record must not have any yet.
    size_t length = std::strlen(name);
    // For "a.B" the block has 2 * (3 + 1) = 8 bytes: "a/B" starts at 0 and "a.B" at 4, each with
    // its terminating zero.
    char* block = new char[2 * (length + 1)];
    copyNames(name, length, block, block + length + 1);
    _slashedName = block;
    _dottedName = block + length + 1;
    _dottedInSlashed = true;
}

// The three texts never overlap, which lets the compiler take many bytes a step.
void ClassData::copyNames(const char* __restrict name, size_t length, char* __restrict slashed,
                          char* __restrict dotted) {
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        // Either separator is accepted, so "java/lang/Object" and "java.lang.Object" give the same
        // pair of texts.
        bool separator = c == '.' || c == '/';
        slashed[i] = separator ? '/' : c;
        dotted[i] = separator ? '.' : c;
    }
    slashed[length] = '\0';
    dotted[length] = '\0';
}

// The chains are not walked: the keys may have gone with their methods already.
void ClassData::freeMethodMap() {
    delete _methodMap;
    _methodMap = nullptr;
}

// The count is that of the filled entries, not of the allocated ones; readFields may allocate more
// than it fills.
void ClassData::freeFieldArray(ClassFieldEntry* fields, int count) {
    if (fields == nullptr) {
        return;
    }
    for (int i = 0; i < count; i++) {
        delete[] fields[i].name;
        delete[] fields[i].signature;
    }
    delete[] fields;
}

// Drops the fields together with everything derived from them, so no map can refer to positions in
// an older field list. Pointers are nulled and counts zeroed, which makes a repeated call do
// nothing.
void ClassData::freeFields() {
    freeFieldArray(_staticFields, _numStaticFields);
    freeFieldArray(_instanceFields, _numInstanceFields);
    _staticFields = nullptr;
    _instanceFields = nullptr;
    _numStaticFields = 0;
    _numInstanceFields = 0;
    delete[] _staticReferenceMap;
    delete[] _instanceReferenceMap;
    delete[] _totalInstanceReferenceMap;
    _staticReferenceMap = nullptr;
    _instanceReferenceMap = nullptr;
    _totalInstanceReferenceMap = nullptr;
    _numStaticReferences = 0;
    _numInstanceReferences = 0;
    _numTotalInstanceReferences = 0;
    _staticDataSize = 0;
    _instanceDataSize = 0;
    _totalInstanceDataSize = 0;
    // The totals include this class's own fields, so they have to be worked out again.
    _totalsCalculated = false;
}

void ClassData::setSpecialClassFields() {
    const char* name = _dottedName != nullptr ? _dottedName : "";
    // This is a plain prefix test, so classes in subpackages count as well.
    _agentClass = std::strncmp(name, AGENT_PACKAGE, std::strlen(AGENT_PACKAGE)) == 0;
    _isJavaLangObject = std::strcmp(name, JAVA_LANG_OBJECT) == 0;
    // A search up the superclasses that reaches java.lang.Object ends here with a definite answer:
    // no referent field.
    if (_isJavaLangObject) {
        _referentFieldIndex = REFERENT_NONE;
        return;
    }
    // Other classes start as unknown and are settled on demand from their superclasses.
    _referentFieldIndex = REFERENT_UNKNOWN;
    if (std::strcmp(name, JAVA_LANG_REF_REFERENCE) == 0) {
        for (int i = 0; i < _numInstanceFields; i++) {
            if (std::strcmp(_instanceFields[i].name, REFERENT_FIELD) == 0) {
                // The position counts within this class's own fields. These come first in the
                // total numbering, so it needs no shift here; subclasses add their own field
                // counts to it.
                _referentFieldIndex = i;
                break;
            }
        }
    }
}

// The caller owns the array and its texts and releases them through freeFieldArray. Null texts
// become empty ones, so later comparisons and writes need no null check.
ClassFieldEntry* ClassData::copyFields(const JVMPI_Field* fields, int count) {
    ClassFieldEntry* entries = new ClassFieldEntry[count];
    for (int i = 0; i < count; i++) {
        const char* name = fields[i].field_name != nullptr ? fields[i].field_name : "";
        const char* signature = fields[i].field_signature != nullptr ? fields[i].field_signature : "";
        entries[i].name = RecordSupport::copyName(name);
        entries[i].signature = RecordSupport::copyName(signature);
        // The first character of the signature decides the type; for an empty signature that is
        // the terminating zero.
        entries[i].type = TypeUtil::sigToType(signature[0]);
    }
    return entries;
}

// May be called again for the same record: method ids, fields and maps are replaced, not added to.
void ClassData::addClassLoadInformation(const JVMPI_Event* event) {
    const auto& load = event->u.class_load;
    _classId = load.class_id;
    delete[] _methodIds;
    _methodIds = nullptr;
    // A positive count without an array is treated as no methods, so the loop below cannot read
    // through null.
    _numMethods = load.num_methods > 0 && load.methods != nullptr ? load.num_methods : 0;
    if (_numMethods > 0) {
        _methodIds = new jmethodID[_numMethods];
        for (int i = 0; i < _numMethods; i++) {
            _methodIds[i] = load.methods[i].method_id;
        }
    }
    _numInterfaces = load.num_interfaces;
    // Must come before the new counts are stored, because the old counts tell how many old entries
    // to free.
    freeFields();
    if (load.num_static_fields > 0 && load.statics != nullptr) {
        _numStaticFields = load.num_static_fields;
        _staticFields = copyFields(load.statics, _numStaticFields);
    }
    if (load.num_instance_fields > 0 && load.instances != nullptr) {
        _numInstanceFields = load.num_instance_fields;
        _instanceFields = copyFields(load.instances, _numInstanceFields);
    }
    computeReferenceMaps();
    // Needs the new fields, since the referent field is looked up among them by name.
    setSpecialClassFields();
    _classLoadInformation = true;
}

// The first pass counts the references and adds up the lengths of the other fields; the second
// records where the references are. Types int, JVMPI_CLASS, long, JVMPI_CLASS give the map {1, 3},
// two references and the lengths of int and long as data size. Without references the map is null.
int* ClassData::buildReferenceMap(const ClassFieldEntry* fields, int count, int* numReferences, int* dataSize) {
    int references = 0;
    int64_t bytes = 0;
    for (int i = 0; i < count; i++) {
        if (fields[i].type == JVMPI_CLASS) {
            references++;
        } else {
            bytes += TypeUtil::getTypeLength(fields[i].type);
        }
    }
    int* map = references > 0 ? new int[references] : nullptr;
    int next = 0;
    for (int i = 0; i < count; i++) {
        if (fields[i].type == JVMPI_CLASS) {
            map[next++] = i;
        }
    }
    *numReferences = references;
    *dataSize = saturatingSum(bytes);
    return map;
}

// Leaves the cached totals alone; both callers run freeFields first, which resets them.
void ClassData::computeReferenceMaps() {
    delete[] _staticReferenceMap;
    delete[] _instanceReferenceMap;
    _staticReferenceMap =
        buildReferenceMap(_staticFields, _numStaticFields, &_numStaticReferences, &_staticDataSize);
    _instanceReferenceMap =
        buildReferenceMap(_instanceFields, _numInstanceFields, &_numInstanceReferences, &_instanceDataSize);
}

ClassFieldEntry* ClassData::readFields(DataReader* reader, int* count) {
    int wanted = RecordSupport::readCount(reader, MAX_FIELDS);
    *count = 0;
    if (wanted <= 0) {
        return nullptr;
    }
    ClassFieldEntry* fields = new ClassFieldEntry[wanted];
    int read = 0;
    // The error is looked at before each entry, so the entry during which the stream fails is
    // still counted. With five wanted and a failure in the third, the count is 3.
    while (read < wanted && !reader->getError()) {
        fields[read].name = RecordSupport::readName(reader);
        fields[read].signature = RecordSupport::readName(reader);
        // The cast restores the sign that writeFields drops: a type of -1 is written as 255 and
        // comes back as -1.
        fields[read].type = static_cast<signed char>(reader->readByte(0));
        read++;
    }
    *count = read;
    return fields;
}

// The order of count, name, signature and type is the one readFields expects, so the two must
// change together.
void ClassData::writeFields(DataWriter* writer, const ClassFieldEntry* fields, int count) {
    writer->writeU4(count);
    for (int i = 0; i < count; i++) {
        writer->writeString(fields[i].name);
        writer->writeString(fields[i].signature);
        writer->writeByte(static_cast<unsigned char>(fields[i].type));
    }
}

void ClassData::write(DataWriter* writer) {
    // read() does not take this byte; it begins with the ID.
    writer->writeByte(1);
    writer->writeID(this);
    writer->writeString(_dottedName);
    writer->writeByte(_classLoadInformation ? 1 : 0);
    // The flag just written tells read() that nothing more follows for this class.
    if (!_classLoadInformation) {
        return;
    }
    writeFields(writer, _staticFields, _numStaticFields);
    writeFields(writer, _instanceFields, _numInstanceFields);
    writer->writeID(_superClass);
    writer->writeByte(_unloaded ? 1 : 0);
}

void ClassData::read(DataReader* reader, int version) {
    reader->readOldID(this, DataReader::ID_CLASS);
    // The record's own address stands in as the class id here, which keeps it distinct among live
    // records.
    _classId = reinterpret_cast<jobjectID>(this);
    if (!_dottedInSlashed) {
        delete[] _dottedName;
    }
    // From now on the dotted name is a separate allocation, and the destructor has to free it by
    // itself.
    _dottedInSlashed = false;
    _dottedName = RecordSupport::readName(reader);
    _classLoadInformation = reader->readByte(0) != 0;
    if (_classLoadInformation) {
        freeFields();
        // A stream that fails half-way leaves each array with the fields read so far
        // and counts that match.
        _staticFields = readFields(reader, &_numStaticFields);
        _instanceFields = readFields(reader, &_numInstanceFields);
        // The reader is given the address of the link and fills it in, so the field must stay
        // where it is.
        reader->readUpdatableID(reinterpret_cast<void**>(&_superClass), DataReader::ID_CLASS);
        _unloaded = reader->readByte(0) != 0;
        computeReferenceMaps();
    }
    // Runs even when no fields followed, because the name has changed and the marks depend on it.
    setSpecialClassFields();
}

void ClassData::setSuperClassClassData(ClassData* superclass) {
    _superClass = superclass;
    // The superclass is part of what write() puts out, so the record no longer counts as sent.
    _sent = false;
}

void ClassData::setIsUnloaded(bool unloaded) {
    _unloaded = unloaded;
    // The unloaded flag is written too, so a change makes the record due again.
    _sent = false;
}

// Asks for a missing superclass on demand. The request function is expected to store the link in
// the record, since its result is read from there; if it stays null, null is returned and the next
// call asks again. java.lang.Object and records without a class part never ask.
ClassData* ClassData::getSuperClassClassData() {
    if (_superClass == nullptr && !_isJavaLangObject && _classPart != nullptr) {
        SuperClassRequest request = s_superClassRequest.load(std::memory_order_acquire);
        if (request != nullptr) {
            request(this);
        }
    }
    return _superClass;
}

// Worked out from the topmost class without totals down to this one, so the walk up a
// long hierarchy needs no recursion.
void ClassData::ensureTotals() {
    if (_totalsCalculated) {
        return;
    }
    // Stops at the nearest class whose totals are ready, so shared superclasses are worked out
    // once.
    std::vector<ClassData*> chain =
        superclassChain(this, [](ClassData* classData) { return classData->_totalsCalculated; });
    // Counts down from the top, so the superclass's totals are complete before a subclass adds to
    // them.
    for (size_t i = chain.size(); i-- > 0;) {
        ClassData* classData = chain[i];
        if (classData->_totalsCalculated) {
            continue;
        }
        // The class above in the chain, or none when the walk ended here.
        ClassData* superclass = i + 1 < chain.size() ? chain[i + 1] : nullptr;
        int superReferences = superclass != nullptr ? superclass->_numTotalInstanceReferences : 0;
        int64_t references = static_cast<int64_t>(classData->_numInstanceReferences) + superReferences;
        int64_t dataSize = static_cast<int64_t>(classData->_instanceDataSize) +
                           (superclass != nullptr ? superclass->_totalInstanceDataSize : 0);
        delete[] classData->_totalInstanceReferenceMap;
        classData->_totalInstanceReferenceMap = references > 0 ? new int[references] : nullptr;
        int next = 0;
        // The class's own references come first, then the superclass's, moved up by the number of
        // own instance fields. With three own fields, own map {1} and superclass totals {0, 2},
        // the result is {1, 3, 5}.
        for (int r = 0; r < classData->_numInstanceReferences; r++) {
            classData->_totalInstanceReferenceMap[next++] = classData->_instanceReferenceMap[r];
        }
        for (int r = 0; r < superReferences; r++) {
            int64_t shifted =
                static_cast<int64_t>(superclass->_totalInstanceReferenceMap[r]) + classData->_numInstanceFields;
            classData->_totalInstanceReferenceMap[next++] = saturatingSum(shifted);
        }
        classData->_numTotalInstanceReferences = next;
        classData->_totalInstanceDataSize = saturatingSum(dataSize);
        classData->_totalsCalculated = true;
    }
}

int ClassData::getNumTotalInstanceFieldReferences() {
    ensureTotals();
    return _numTotalInstanceReferences;
}

int ClassData::getTotalInstanceDataSize() {
    ensureTotals();
    return _totalInstanceDataSize;
}

// The reverse of the total map: in {1, 3, 5}, field 3 gives reference number 1. A field that is
// not in the map gives 0, the same answer as for the first reference.
int ClassData::getTotalInstanceReferenceIndex(unsigned int fieldIndex) {
    for (int r = 0; r < _numTotalInstanceReferences; r++) {
        if (_totalInstanceReferenceMap[r] == static_cast<int>(fieldIndex)) {
            return r;
        }
    }
    return 0;
}

int ClassData::getJavaLangRefReferenceReferentIndex() {
    if (_referentFieldIndex != REFERENT_UNKNOWN) {
        return _referentFieldIndex;
    }
    // The walk ends at the nearest class that already has an answer, be it a position or
    // REFERENT_NONE.
    std::vector<ClassData*> chain = superclassChain(
        this, [](ClassData* classData) { return classData->_referentFieldIndex != REFERENT_UNKNOWN; });
    int known = chain.back()->_referentFieldIndex;
    if (known == REFERENT_UNKNOWN) {
        // The chain ends in a class whose superclass is not known: try again later.
        return REFERENT_NONE;
    }
    // Passes the answer down and caches it in each class on the way. If the referent is field 0 of
    // Reference, a subclass with two fields gets 2, and a subclass of that with three fields gets
    // 5. REFERENT_NONE goes down unshifted, or it would turn into a valid position.
    for (size_t i = chain.size() - 1; i-- > 0;) {
        ClassData* classData = chain[i];
        if (known != REFERENT_NONE) {
            known = saturatingSum(static_cast<int64_t>(known) + classData->_numInstanceFields);
        }
        classData->_referentFieldIndex = known;
    }
    return _referentFieldIndex;
}

bool ClassData::isFieldReferent(int referenceNumber) {
    // Also covers totals that are not worked out yet: their count is 0, so the map is not touched.
    if (referenceNumber < 0 || referenceNumber >= _numTotalInstanceReferences) {
        return false;
    }
    // Both sides use the total numbering, in which own fields precede inherited ones, so they
    // compare directly.
    return getJavaLangRefReferenceReferentIndex() == _totalInstanceReferenceMap[referenceNumber];
}

void ClassData::writeInstanceReference(DataWriter* writer, int referenceNumber) {
    writer->writeByte(INSTANCE_FIELD_REFERENCE);
    writer->writeID(this);
    // An unknown reference number is written as field 0, so the record has the same parts either
    // way.
    bool known = referenceNumber >= 0 && referenceNumber < _numTotalInstanceReferences;
    writer->writeU4(known ? _totalInstanceReferenceMap[referenceNumber] : 0);
}

MethodKey* ClassData::findKey(const char* key, int keyLength, uint32_t hash) const {
    // The map does not exist until the first method with a key is added.
    if (_methodMap == nullptr) {
        return nullptr;
    }
    return _methodMap->locate(hash, [=](const MethodKey* entry) { return entry->matches(key, keyLength, hash); })
        .entry;
}

// Only looks up: nothing is added and the key stays the caller's, unlike in addMethodDesc.
MethodDesc* ClassData::getMethodDesc(char* key, int keyLength) {
    MethodKey* found = findKey(key, keyLength, MethodKey::hashOf(key, keyLength));
    return found != nullptr ? found->method : nullptr;
}

// A guess of this class's that matches is what the map would have found: a key that has
// lost its place in the map matches nothing.
MethodDesc* ClassData::findOrAddMethodDesc(const char* key, int nameLength, int keyLength, bool* added,
                                           MethodKeyCursor* cursor) {
    uint32_t hash = MethodKey::hashOf(key, keyLength);
    // Each key remembers in later which key was asked for after it. When methods come in the same
    // order again, following that link from the cursor's last key replaces the search in the map.
    MethodKey* previous = cursor != nullptr ? cursor->last : nullptr;
    MethodKey* guess = previous != nullptr ? previous->later : nullptr;
    MethodKey* found;
    *added = false;
    // The owner is compared because the link may lead to a key of another class with the same
    // text.
    if (guess != nullptr && guess->owner == this && guess->matches(key, keyLength, hash)) {
        found = guess;
    } else {
        found = findKey(key, keyLength, hash);
        if (found == nullptr) {
            char* signature = nullptr;
            // The key is the name followed directly by the signature: for "foo()V", a name length
            // of 3 splits it into "foo" and "()V".
            found = MethodKey::create(key, static_cast<size_t>(nameLength), key + nameLength,
                                      static_cast<size_t>(keyLength - nameLength), nullptr, keyLength, hash,
                                      &signature);
            // Has to run before addNew, since it creates the map for the first method.
            newKeyedMethodDesc(found, signature);
            _methodMap->addNew(found, hash);
            *added = true;
        }
        // The guess was missing or wrong, so the link is set to what really came next.
        if (previous != nullptr) {
            previous->later = found;
        }
    }
    if (cursor != nullptr) {
        cursor->last = found;
        if (found->later != nullptr) {
            // The key and, most often, its text: asked for by the next method's rewrite.
            __builtin_prefetch(found->later);
            __builtin_prefetch(reinterpret_cast<const char*>(found->later) + 64);
        }
    }
    return found->method;
}

MethodDesc* ClassData::addMethodDesc(char* name, char* signature, char* key, int keyLength) {
    // Without a key the method is not entered in the map, so getMethodDesc cannot find it.
    if (key == nullptr) {
        return new MethodDesc(this, name, signature, _classPart);
    }
    char* copiedSignature = nullptr;
    MethodKey* methodKey = MethodKey::create(name, std::strlen(name), signature, std::strlen(signature), key,
                                             keyLength, MethodKey::hashOf(key, keyLength), &copiedSignature);
    // The caller gives up the key, which must come from new[]. Code below uses the text and hash
    // in methodKey instead.
    delete[] key;
    // Also makes sure the map exists, which the search below relies on.
    MethodDesc* method = newKeyedMethodDesc(methodKey, copiedSignature);
    // A key already present gives its place in the chain to the new one, so the map
    // never links the key of a record that no longer answers to it.
    HashChains<MethodKey, MethodKeyLinks>::Position position =
        _methodMap->locate(methodKey->hash, [methodKey](const MethodKey* entry) {
            return entry->matches(methodKey->text, methodKey->length, methodKey->hash);
        });
    if (position.entry != nullptr) {
        // Only the old key loses its place; the old method is not deleted here.
        _methodMap->replace(position, methodKey);
        position.entry->length = -1;  // no cursor's guess may find the record it names now
    } else {
        _methodMap->addNew(methodKey, methodKey->hash);
    }
    return method;
}

// Ties key, method and class together but does not insert the key: the caller does that, as it
// knows whether to add or replace.
MethodDesc* ClassData::newKeyedMethodDesc(MethodKey* key, char* signature) {
    // findOrAddMethodDesc checks this before it accepts a guess.
    key->owner = this;
    MethodDesc* method = new MethodDesc(this, key, signature, _classPart);
    if (_methodMap == nullptr) {
        _methodMap = new HashChains<MethodKey, MethodKeyLinks>(11, 0.75f);
    }
    return method;
}
