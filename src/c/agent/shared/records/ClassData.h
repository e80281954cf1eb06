#ifndef VELKOR_CLASSDATA_H
#define VELKOR_CLASSDATA_H

#include "base/LowArena.h"
#include "VelkorJvmpi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class ClassFilters;
class DataReader;
class DataWriter;
class MethodDesc;
struct MethodKey;
struct MethodKeyCursor;
struct MethodKeyLinks;
template <typename Entry, typename Links> class HashChains;

// One field of a class.
struct ClassFieldEntry {
    char* name;        // owned copy
    char* signature;   // owned copy
    signed char type;  // JVMPI basic type of the signature's first character
};

// The agent's record of one loaded class: names, the VM's method ids, fields with their
// types, the reference maps a heap dump needs, superclass, item type code and the flags
// that drive filtering and the transfer of descriptions to the GUI. Its address is the
// class's identifier on the wire. Created and changed under the class monitor.
//
// Field numbering: own fields from 0 in declaration order; in the total numbering of
// instance fields the own fields come first, then the superclass's total numbering
// shifted by the number of own instance fields, and so on up the chain. References are
// numbered the same way.
class ClassData : public LowArenaObject {
public:
    // Item type code of a loaded class's instances (the non-instance table uses its index).
    static constexpr unsigned char ITEM_TYPE_INSTANCE = 2;
    static constexpr int NON_INSTANCE_CLASS_DATA_COUNT = 112;
    // More fields than a class file can declare is corrupt input.
    static constexpr int MAX_FIELDS = 65535;
    // Superclass chains are walked at most this far; a longer chain (or a cycle, which
    // only a corrupt snapshot can make) is treated as ending there.
    static constexpr int MAX_HIERARCHY_DEPTH = 4096;

    // Asks the VM for the object dump of a class object, whose handler records the
    // superclass. Installed by the live agent; records outside a VM never ask.
    typedef void (*SuperClassRequest)(ClassData* classData);
    static void setSuperClassRequest(SuperClassRequest request);

    // Item type code 2, everything else zero or null (the form before read()).
    ClassData();
    // A class of the given name, either separator; the class part's filters may be null.
    ClassData(const char* name, const ClassFilters* classPart);
    // Frees the method map (the methods, which own their keys, are the class part's).
    ~ClassData();

    // Methods, fields and class id of a prepared class, from the VM's class-load event.
    void addClassLoadInformation(const JVMPI_Event* event);

    // The class description record (after its list flag when reading).
    void read(DataReader* reader, int version);
    void write(DataWriter* writer);

    char* getClassName(bool slashed) const { return slashed ? _slashedName : _dottedName; }
    jobjectID getClassId() const { return _classId; }
    void setClassId(jobjectID classId) { _classId = classId; }
    int getNumMethods() const { return _numMethods; }
    jmethodID* getMethodIds() const { return _methodIds; }
    int getNumInterfaces() const { return _numInterfaces; }
    int getNumStaticFields() const { return _numStaticFields; }
    ClassFieldEntry* getStaticFields() const { return _staticFields; }
    int getNumInstanceFields() const { return _numInstanceFields; }
    ClassFieldEntry* getInstanceFields() const { return _instanceFields; }
    int getNumStaticFieldReferences() const { return _numStaticReferences; }
    int getStaticDataSize() const { return _staticDataSize; }
    int getNumInstanceFieldReferences() const { return _numInstanceReferences; }
    int getInstanceDataSize() const { return _instanceDataSize; }
    int* getIndexStaticReferenceToField() const { return _staticReferenceMap; }
    // Valid once the totals are worked out.
    int* getIndexTotalInstanceReferenceToField() const { return _totalInstanceReferenceMap; }
    unsigned int getInstanceSize() const { return _instanceSize; }
    void setInstanceSize(unsigned int size) { _instanceSize = size; }
    bool getSent() const { return _sent; }
    void setSent(bool sent) { _sent = sent; }
    bool getIsUnloaded() const { return _unloaded; }
    bool hasClassLoadInformation() const { return _classLoadInformation; }
    bool getIsJavaLangObject() const { return _isJavaLangObject; }
    bool getIsAgentClass() const { return _agentClass; }
    unsigned char getItemTypeCode() const { return _itemTypeCode; }
    void setItemTypeCode(unsigned char code) { _itemTypeCode = code; }
    const ClassFilters* getClassFilters() const { return _classPart; }

    // Both changes clear the sent flag, so the GUI is told again.
    void setSuperClassClassData(ClassData* superclass);
    void setIsUnloaded(bool unloaded);

    void setIsViewFiltered(bool viewFiltered) { _viewFiltered.store(viewFiltered, std::memory_order_relaxed); }
    // False when viewFilter is false, else the view-filtered flag.
    bool getIsViewFiltered(bool viewFilter) const {
        return viewFilter && _viewFiltered.load(std::memory_order_relaxed);
    }

    // The superclass, asking the VM for it first when it is not known yet; may be null.
    ClassData* getSuperClassClassData();

    // Own plus every superclass's instance references and data size (worked out once).
    int getNumTotalInstanceFieldReferences();
    int getTotalInstanceDataSize();
    // Position of the field index in the total instance reference map, 0 when absent.
    int getTotalInstanceReferenceIndex(unsigned int fieldIndex);

    // Index of java.lang.ref.Reference's "referent" in this class's total field
    // numbering, or -1 (also, without storing it, while no superclass is known).
    int getJavaLangRefReferenceReferentIndex();
    bool isFieldReferent(int referenceNumber);
    // Byte 61, this record's ID, U4 the field index of the instance reference.
    void writeInstanceReference(DataWriter* writer, int referenceNumber);

    // The method registered under the key, or null. Caller holds the class monitor.
    MethodDesc* getMethodDesc(char* key, int keyLength);
    // A new method of this class, registered under the key when it is not null (the key
    // text then belongs to this record, and name and signature must not be null). The
    // caller adds it to the class part's list.
    MethodDesc* addMethodDesc(char* name, char* signature, char* key, int keyLength);
    // The method registered under the key, which is its name (the first nameLength
    // bytes) and signature back to back; a new one registered under it when there is
    // none, and *added set. The caller holds the class monitor and adds a new method to
    // the class part's list.
    // With a cursor, the key that followed the cursor's last one in an earlier lookup is
    // tried first; the cursor then stands at this lookup's key (see MethodKeyCursor).
    MethodDesc* findOrAddMethodDesc(const char* key, int nameLength, int keyLength, bool* added,
                                    MethodKeyCursor* cursor = nullptr);

    ClassData(const ClassData&) = delete;
    ClassData& operator=(const ClassData&) = delete;

private:
    void setNames(const char* name);
    static void copyNames(const char* __restrict name, size_t length, char* __restrict slashed,
                          char* __restrict dotted);
    void setSpecialClassFields();
    void computeReferenceMaps();
    void freeFields();
    void freeMethodMap();
    MethodKey* findKey(const char* key, int keyLength, uint32_t hash) const;
    // The record of a new key block, not linked yet, with the map made when it is the first.
    MethodDesc* newKeyedMethodDesc(MethodKey* key, char* signature);
    void ensureTotals();
    static ClassFieldEntry* copyFields(const JVMPI_Field* fields, int count);
    static ClassFieldEntry* readFields(DataReader* reader, int* count);
    static void writeFields(DataWriter* writer, const ClassFieldEntry* fields, int count);
    static void freeFieldArray(ClassFieldEntry* fields, int count);
    static int* buildReferenceMap(const ClassFieldEntry* fields, int count, int* numReferences, int* dataSize);

    HashChains<MethodKey, MethodKeyLinks>* _methodMap; // owned, made at the first key; chains
                                                       // the keys its methods own
    jobjectID _classId;                  // VM id of the class object; own address when read
    jmethodID* _methodIds;               // owned, in the class-load event's order
    int _numMethods;
    char* _dottedName;                   // owned, or in _slashedName's block
    char* _slashedName;                  // owned; null in records read from a snapshot
    int _numInterfaces;
    int _numStaticFields;
    ClassFieldEntry* _staticFields;      // owned, declaration order
    int _numInstanceFields;              // own instance fields only
    ClassFieldEntry* _instanceFields;    // owned
    ClassData* _superClass;              // not owned; null until known
    bool _isJavaLangObject;
    int _referentFieldIndex;             // -1 none, -2 not worked out yet
    int _numStaticReferences;
    int* _staticReferenceMap;            // owned: reference number -> static field index
    int _staticDataSize;                 // bytes of the non-reference static fields
    int _numInstanceReferences;
    int* _instanceReferenceMap;          // owned: reference number -> own instance field index
    int _instanceDataSize;
    int _numTotalInstanceReferences;
    int* _totalInstanceReferenceMap;     // owned: total reference number -> total field index
    int _totalInstanceDataSize;
    bool _totalsCalculated;
    bool _sent;                          // described to the GUI on this connection
    bool _unloaded;
    bool _classLoadInformation;          // fields, methods and superclass are known
    std::atomic<bool> _viewFiltered;     // matches none of the view filters; views read it unlocked
    bool _agentClass;                    // in the agent's own package
    unsigned char _itemTypeCode;
    bool _dottedInSlashed;               // _dottedName lies in _slashedName's block
    unsigned int _instanceSize;          // bytes of one instance
    const ClassFilters* _classPart;      // not owned; null for read records and the table

    static std::atomic<SuperClassRequest> s_superClassRequest;
};

// Records for the item kinds that are not instances of a loaded class (class objects,
// arrays, GC roots, references): entry n carries item type code n once a class part has
// been made. They live in record memory, since their addresses go on the wire.
extern ClassData* const g_nonInstanceClassData;

#endif
