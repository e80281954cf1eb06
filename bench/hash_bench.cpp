// Put, get and remove of one million pointer keys in the agent's PointerHashMap and
// OptHashTable, side by side with std::unordered_map<void*, void*> in the same run.
// Keys are what the agent sees: addresses of 16-byte aligned records of one large
// array. Lookups and removals go in a shuffled order. The argument is the initial
// capacity: 11 (the usual maps) or 1000000 (the live-object table).
//
// Run by hand from a release build: build/<dir>/bench/hash_bench

#include "containers/OptHashTable.h"
#include "containers/PointerHashMap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Each benchmark takes its keys from one shared Keys object, built on the first call of keys(),
// and times one kind of operation. The fill overloads insert in the same address order for all
// three containers, and the get and remove loops walk the same shuffled copy. OptHashTable links
// LiveItem elements that the benchmark owns, while the other two map each key to itself. Setup
// stands before the loop or between PauseTiming and ResumeTiming.
const int KEYS = 1000000;
const float LOAD_FACTOR = 0.75f;

// The size of 48 is a multiple of 16, so neighbouring keys are exactly 48 bytes apart and the low
// four bits of each are zero, which a hash has to cope with.
struct alignas(16) ObjectRecord {
    char bytes[48];
};

// The link of a chain is kept in the item itself, so an item can be in one table at a time and
// must stay at its address while it is there.
struct LiveItem {
    void* objectId;
    LiveItem* link;
    void* classData;
    void* node;

    void* getTableKey() const { return objectId; }
    void setTableKey(void* key) { objectId = key; }
    LiveItem* getTableLink() const { return link; }
    void setTableLink(LiveItem* next) { link = next; }
};

struct Keys {
    std::unique_ptr<ObjectRecord[]> records{new ObjectRecord[KEYS]};
    std::vector<void*> inserted;  // address order
    std::vector<void*> shuffled;  // the same keys, shuffled

    Keys() {
        for (int i = 0; i < KEYS; i++) {
            inserted.push_back(&records[i]);
        }
        shuffled = inserted;
        // The fixed seed gives all containers the same order, in this run and in later ones with
        // the same standard library.
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
    }
};

const Keys& keys() {
    // Built once and kept until the process ends, so the key addresses stay valid and distinct for
    // all benchmarks.
    static Keys k;
    return k;
}

std::vector<LiveItem> itemsFor(const std::vector<void*>& ids) {
    std::vector<LiveItem> items(ids.size());
    for (size_t i = 0; i < ids.size(); i++) {
        items[i] = LiveItem{ids[i], nullptr, nullptr, nullptr};
    }
    return items;
}

void fill(PointerHashMap<void>& map) {
    for (void* k : keys().inserted) {
        map.put(k, k);
    }
}

void fill(OptHashTable<void*, LiveItem>& table, std::vector<LiveItem>& items) {
    for (LiveItem& item : items) {
        table.put(&item);
    }
}

void fill(std::unordered_map<void*, void*>& map) {
    for (void* k : keys().inserted) {
        map.emplace(k, k);
    }
}

std::unordered_map<void*, void*> standardMap(int capacity) {
    std::unordered_map<void*, void*> map;
    map.max_load_factor(LOAD_FACTOR);
    // rehash counts buckets, not entries: about 1000000 buckets at a load factor of 0.75 take
    // about 750000 entries, so a million keys still make the map grow on the way.
    map.rehash(capacity);
    return map;
}

// ---- put ----

void BM_PointerHashMap_Put(benchmark::State& state) {
    // Builds the keys now; otherwise the first iteration would be charged for the records and the
    // shuffle.
    keys();
    for (auto _ : state) {
        PointerHashMap<void> map(static_cast<int>(state.range(0)), LOAD_FACTOR);
        fill(map);
        benchmark::DoNotOptimize(map.size());
        state.PauseTiming();  // leave freeing the entries out, as for the standard map
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_OptHashTable_Put(benchmark::State& state) {
    // Declared before the table so that the items outlive it. The vector owns them, so there are
    // no entries to free off the clock as there are for the two maps.
    std::vector<LiveItem> items = itemsFor(keys().inserted);
    for (auto _ : state) {
        OptHashTable<void*, LiveItem> table(static_cast<int>(state.range(0)), LOAD_FACTOR);
        fill(table, items);
        benchmark::DoNotOptimize(table.size());
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_StdUnorderedMap_Put(benchmark::State& state) {
    keys();
    for (auto _ : state) {
        std::unordered_map<void*, void*> map = standardMap(static_cast<int>(state.range(0)));
        fill(map);
        benchmark::DoNotOptimize(map.size());
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

// ---- get ----

void BM_PointerHashMap_Get(benchmark::State& state) {
    PointerHashMap<void> map(static_cast<int>(state.range(0)), LOAD_FACTOR);
    // Filled before the clock starts, so the initial capacity counts only through the table it
    // leaves behind. All keys looked up are present: misses are not measured.
    fill(map);
    for (auto _ : state) {
        for (void* k : keys().shuffled) {
            benchmark::DoNotOptimize(map.get(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_OptHashTable_Get(benchmark::State& state) {
    std::vector<LiveItem> items = itemsFor(keys().inserted);
    OptHashTable<void*, LiveItem> table(static_cast<int>(state.range(0)), LOAD_FACTOR);
    fill(table, items);
    for (auto _ : state) {
        for (void* k : keys().shuffled) {
            benchmark::DoNotOptimize(table.get(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_StdUnorderedMap_Get(benchmark::State& state) {
    std::unordered_map<void*, void*> map = standardMap(static_cast<int>(state.range(0)));
    fill(map);
    for (auto _ : state) {
        for (void* k : keys().shuffled) {
            auto it = map.find(k);
            benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

// ---- remove ----

void BM_PointerHashMap_Remove(benchmark::State& state) {
    // The map lives across iterations. Each pass removes all the keys, so the next fill starts
    // from an empty map, and growth happens while the clock is stopped.
    PointerHashMap<void> map(static_cast<int>(state.range(0)), LOAD_FACTOR);
    for (auto _ : state) {
        state.PauseTiming();
        fill(map);
        state.ResumeTiming();
        for (void* k : keys().shuffled) {
            benchmark::DoNotOptimize(map.remove(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_OptHashTable_Remove(benchmark::State& state) {
    std::vector<LiveItem> items = itemsFor(keys().inserted);
    OptHashTable<void*, LiveItem> table(static_cast<int>(state.range(0)), LOAD_FACTOR);
    for (auto _ : state) {
        state.PauseTiming();
        fill(table, items);
        state.ResumeTiming();
        for (void* k : keys().shuffled) {
            benchmark::DoNotOptimize(table.remove(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

void BM_StdUnorderedMap_Remove(benchmark::State& state) {
    std::unordered_map<void*, void*> map = standardMap(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fill(map);
        state.ResumeTiming();
        for (void* k : keys().shuffled) {
            benchmark::DoNotOptimize(map.erase(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * KEYS);
}

}  // namespace

// Every run is warmed up first: the heap the first one starts with has not grown yet,
// and its page faults would be charged to whichever container happens to run first.
#define HASH_BENCH(name) BENCHMARK(name)->Arg(11)->Arg(KEYS)->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond)

// Nine benchmarks at two capacities give 18 runs, by default in this order, so the containers
// follow each other for each operation.
HASH_BENCH(BM_PointerHashMap_Put);
HASH_BENCH(BM_OptHashTable_Put);
HASH_BENCH(BM_StdUnorderedMap_Put);
HASH_BENCH(BM_PointerHashMap_Get);
HASH_BENCH(BM_OptHashTable_Get);
HASH_BENCH(BM_StdUnorderedMap_Get);
HASH_BENCH(BM_PointerHashMap_Remove);
HASH_BENCH(BM_OptHashTable_Remove);
HASH_BENCH(BM_StdUnorderedMap_Remove);

BENCHMARK_MAIN();
