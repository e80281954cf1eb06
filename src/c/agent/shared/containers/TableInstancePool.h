#ifndef VELKOR_TABLEINSTANCEPOOL_H
#define VELKOR_TABLEINSTANCEPOOL_H

#include "base/LowArena.h"
#include "base/VelkorAssert.h"

#include <new>
#include <type_traits>
#include <vector>

// Pool of records carved out of tables of 500, for records made at the rate the VM
// allocates objects: one allocation per 500 records, none per record, and a freed
// record goes back in constant time. Tables come from the low arena (so a record's
// address fits an identifier) and are kept until the pool is destroyed; a single
// record is never freed by itself.
//
// Records are chained through a link of their own, the same link that OptHashTable
// chains its items with, so a record is either in a table of live items or in this
// pool's free list, never in both. T provides:
//     Link* getTableLink() const;
//     void setTableLink(Link* next);
// where Link is T or a base class of T (an array record can share its base record's
// link). No constructor that sets fields runs on a record: each table is default-
// initialised (which only sets up what the language needs, e.g. a vtable) with every
// link cleared, and the caller initialises each record it gets.
template <typename T>
class TableInstancePool {
public:
    static const int TABLE_SIZE = 500;

    TableInstancePool() : _freeList(nullptr), _currentTable(nullptr), _used(0) { addTable(); }

    // Frees every table, and with them every record, handed out or free.
    ~TableInstancePool() {
        for (T* table : _tables) {
            releaseTable(table);
        }
    }

    TableInstancePool(const TableInstancePool&) = delete;
    TableInstancePool& operator=(const TableInstancePool&) = delete;

    // The most recently freed record first, then the next slot of the current table;
    // a new table is made when that is used up, unless onlyPooled (then null). A record
    // from the free list still holds its link to the next free one.
    T* getInstance(bool onlyPooled) {
        if (_freeList != nullptr) {
            T* record = _freeList;
            _freeList = static_cast<T*>(record->getTableLink());
            return record;
        }
        if (_used == TABLE_SIZE && !onlyPooled) {
            addTable();
        }
        if (_used < TABLE_SIZE) {
            return &_currentTable[_used++];
        }
        return nullptr;
    }

    // As getInstance(false) for records that grow with the user's program: a new table
    // is taken only while it leaves keepFree bytes of the arena to the records that
    // cannot be refused; null when it would not, and the caller refuses its operation.
    T* tryGetInstance(size_t keepFree) {
        if (_freeList == nullptr && _used == TABLE_SIZE) {
            void* block = LowArena::tryAllocate(sizeof(T) * TABLE_SIZE, keepFree);
            if (block == nullptr) {
                return nullptr;
            }
            addTable(static_cast<T*>(block));
        }
        return getInstance(true);
    }

    // Only freeing the same record twice in a row is caught; a deeper double free is
    // the caller's error.
    void freeInstance(T* record) {
        VELKOR_ASSERT(record != nullptr && record != _freeList);
        record->setTableLink(_freeList);
        _freeList = record;
    }

private:
    static_assert(alignof(T) <= 16, "the low arena aligns blocks to 16 bytes");

    void addTable() { addTable(static_cast<T*>(LowArena::allocate(sizeof(T) * TABLE_SIZE))); }

    void addTable(T* table) {
        for (int i = 0; i < TABLE_SIZE; i++) {
            T* record = new (static_cast<void*>(table + i)) T;
            record->setTableLink(nullptr);
        }
        _tables.push_back(table);
        _currentTable = table;
        _used = 0;
    }

    static void releaseTable(T* table) {
        if (!std::is_trivially_destructible<T>::value) {
            for (int i = 0; i < TABLE_SIZE; i++) {
                table[i].~T();
            }
        }
        LowArena::release(table);
    }

    T* _freeList;            // most recently freed record, chained through its link
    std::vector<T*> _tables; // every table made so far, TABLE_SIZE records each
    T* _currentTable;        // the table being handed out
    int _used;               // records handed out of _currentTable, 0..TABLE_SIZE
};

#endif
