#include "streams/ByteArrayDataReader.h"
#include "streams/IDClaimMap.h"
#include "streams/DataReader.h"
#include "streams/DataWriter.h"
#include "streams/GzFileDataReader.h"
#include "streams/GzFileDataWriter.h"
#include "base/LowArena.h"
#include "containers/PointerHashMap.h"
#include "HeapInUse.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// A record as the agent keeps them: its address is its identifier, and it refers to
// other records by pointer. On the stream: own identifier, value, two references.
struct Node : LowArenaObject {
    int value = 0;
    Node* next = nullptr;  // usually a forward reference
    Node* prev = nullptr;  // usually a backward reference

    void write(DataWriter* out) const {
        out->writeID(this);
        out->writeU4(value);
        out->writeID(next);
        out->writeID(prev);
    }

    static Node* read(DataReader* in) {
        Node* node = new Node;
        in->readOldID(node);
        node->value = in->readU4(0);
        in->readUpdatableID(reinterpret_cast<void**>(&node->next));
        in->readUpdatableID(reinterpret_cast<void**>(&node->prev));
        return node;
    }
};

class MemoryWriter : public DataWriter {
public:
    std::vector<char> bytes;
    int mdSend(const void* data, int count) override {
        const char* begin = static_cast<const char*>(data);
        bytes.insert(bytes.end(), begin, begin + count);
        return count;
    }
};

void* id(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// A stream of raw identifiers, in the order given.
std::vector<char> identifiers(std::initializer_list<uintptr_t> ids) {
    MemoryWriter writer;
    for (uintptr_t value : ids) {
        writer.writeID(id(value));
    }
    writer.flush();
    return writer.bytes;
}

ByteArrayDataReader readerOver(const std::vector<char>& bytes) {
    return ByteArrayDataReader(bytes.data(), static_cast<int>(bytes.size()));
}

using Pairs = std::vector<std::pair<void*, void*>>;

// The entries of a pointer map in the order it hands them out.
Pairs entriesOf(PointerHashMap<void>* map) {
    Pairs entries;
    PHMIterator<void>* cursor = map->getPHMIterator();
    while (PHMEntry<void>* entry = cursor->nextPHMEntry()) {
        entries.emplace_back(entry->getKey(), entry->getValue());
    }
    delete cursor;
    return entries;
}

// The pairs of a claim map in the order forEachPair gives them.
Pairs pairsOf(const IDClaimMap& map) {
    Pairs pairs;
    map.forEachPair([&pairs](void* oldId, void* newPointer) { pairs.emplace_back(oldId, newPointer); });
    return pairs;
}

struct Graph {
    std::vector<Node*> nodes;
    ~Graph() {
        for (Node* node : nodes) {
            delete node;
        }
    }
};

TEST(IdentifierFixup, ASnapshotOfLinkedRecordsIsRebuiltWithNewAddresses) {
    // A chain of records, each pointing to the next (forward) and the previous
    // (backward); the last one points to a record that is not in the snapshot.
    Graph old;
    for (int i = 0; i < 300; ++i) {
        Node* node = new Node;
        node->value = i * 10;
        old.nodes.push_back(node);
    }
    Node* missing = new Node;
    for (size_t i = 0; i < old.nodes.size(); ++i) {
        old.nodes[i]->next = i + 1 < old.nodes.size() ? old.nodes[i + 1] : missing;
        old.nodes[i]->prev = i > 0 ? old.nodes[i - 1] : nullptr;
    }

    std::string path = "/tmp/vlk-fixup-" + std::to_string(getpid()) + ".gz";
    {
        GzFileDataWriter writer(path.c_str());
        for (const Node* node : old.nodes) {
            writer.writeByte(1);
            node->write(&writer);
        }
        writer.writeByte(0);
        writer.flush();
        ASSERT_FALSE(writer.getError());
    }
    delete missing;

    GzFileDataReader reader(path.c_str());
    reader.enableIDUpdate(true);
    Graph rebuilt;
    while (reader.readByte(0) != 0) {
        rebuilt.nodes.push_back(Node::read(&reader));
    }
    reader.updateIDs();
    ASSERT_FALSE(reader.getError());
    std::remove(path.c_str());

    ASSERT_EQ(rebuilt.nodes.size(), old.nodes.size());
    for (size_t i = 0; i < rebuilt.nodes.size(); ++i) {
        Node* node = rebuilt.nodes[i];
        EXPECT_EQ(node->value, static_cast<int>(i) * 10);
        EXPECT_EQ(node->prev, i > 0 ? rebuilt.nodes[i - 1] : nullptr) << i;
        EXPECT_EQ(node->next, i + 1 < rebuilt.nodes.size() ? rebuilt.nodes[i + 1] : nullptr) << i;
    }
    // The translation stays for the caller (the loader sends its pairs on).
    const IDClaimMap* map = reader.getOldToNewPointer();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size(), static_cast<int>(old.nodes.size()));
    EXPECT_EQ(map->get(old.nodes[7]), rebuilt.nodes[7]);
}

TEST(IdentifierFixup, ABackwardReferenceIsResolvedAtOnceAForwardOneByUpdateIds) {
    std::vector<char> stream = identifiers({0x1000, 0x1000, 0x2000, 0x3000, 0x3000});
    ByteArrayDataReader reader = readerOver(stream);
    reader.enableIDUpdate(true);
    int first = 0;
    int third = 0;
    void* backward = nullptr;
    void* forward = nullptr;
    void* unknown = nullptr;

    EXPECT_EQ(reader.readOldID(&first), id(0x1000));   // returns the identifier read
    EXPECT_EQ(reader.readUpdatableID(&backward), &first);
    EXPECT_EQ(backward, &first);

    EXPECT_EQ(reader.readUpdatableID(&unknown), id(0x2000));  // never claimed
    EXPECT_EQ(reader.readUpdatableID(&forward), id(0x3000));
    EXPECT_EQ(forward, id(0x3000));                      // holds the old identifier until then
    EXPECT_EQ(reader.readOldID(&third), id(0x3000));

    reader.updateIDs();
    EXPECT_EQ(forward, &third);
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(backward, &first);

    // A second run has nothing left to resolve: slots changed since stay as they are.
    forward = id(0x3000);
    reader.updateIDs();
    EXPECT_EQ(forward, id(0x3000));
    EXPECT_EQ(unknown, nullptr);
    EXPECT_FALSE(reader.getError());
}

TEST(IdentifierFixup, TheLaterOfTwoRecordsWithOneIdentifierWins) {
    std::vector<char> stream = identifiers({0x40, 0x40, 0x40, 0x40, 0x40});
    ByteArrayDataReader reader = readerOver(stream);
    reader.enableIDUpdate(true);
    int a = 0;
    int b = 0;
    void* beforeSecond = nullptr;
    void* afterSecond = nullptr;
    void* forwardAtEnd = nullptr;
    reader.readOldID(&a);
    reader.readUpdatableID(&beforeSecond);
    reader.readOldID(&b);
    reader.readUpdatableID(&afterSecond);
    reader.readUpdatableID(&forwardAtEnd);
    reader.updateIDs();
    EXPECT_EQ(beforeSecond, &a);
    EXPECT_EQ(afterSecond, &b);
    EXPECT_EQ(forwardAtEnd, &b);
    EXPECT_EQ(reader.getOldToNewPointer()->size(), 1);
}

TEST(IdentifierFixup, WhileOffTheRawIdentifiersAreReturnedAndStored) {
    std::vector<char> stream = identifiers({0x1234, 0x1234, 0x5678});
    ByteArrayDataReader reader = readerOver(stream);
    EXPECT_EQ(reader.getOldToNewPointer(), nullptr);
    int record = 0;
    void* slot = nullptr;
    EXPECT_EQ(reader.readOldID(&record), id(0x1234));
    EXPECT_EQ(reader.readUpdatableID(&slot), id(0x1234));
    EXPECT_EQ(slot, id(0x1234));
    void* other = nullptr;
    reader.readUpdatableID(&other);
    reader.updateIDs();
    EXPECT_EQ(other, id(0x5678));
    EXPECT_EQ(reader.getOldToNewPointer(), nullptr);
}

TEST(IdentifierFixup, EnablingAgainForgetsEarlierPairsAndDisablingFreesTheTables) {
    std::vector<char> stream = identifiers({0x10, 0x20, 0x10, 0x20});
    ByteArrayDataReader reader = readerOver(stream);
    int a = 0;
    void* slot = nullptr;
    reader.enableIDUpdate(true);
    reader.readOldID(&a);
    reader.readUpdatableID(&slot);  // 0x20: remembered
    EXPECT_EQ(reader.getOldToNewPointer()->size(), 1);

    reader.enableIDUpdate(true);
    EXPECT_EQ(reader.getOldToNewPointer()->size(), 0);
    void* again = nullptr;
    EXPECT_EQ(reader.readUpdatableID(&again), id(0x10));  // the pair for 0x10 is gone
    reader.updateIDs();
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(slot, id(0x20));  // remembered before the reset: no longer touched

    reader.enableIDUpdate(false);
    EXPECT_EQ(reader.getOldToNewPointer(), nullptr);
    void* raw = nullptr;
    EXPECT_EQ(reader.readUpdatableID(&raw), id(0x20));
    EXPECT_EQ(raw, id(0x20));
    reader.updateIDs();  // off: nothing to do, nothing to crash on
    EXPECT_EQ(raw, id(0x20));
}

TEST(IdentifierFixup, ANewBlockKeepsTheTranslation) {
    std::vector<char> first = identifiers({0x900});
    std::vector<char> second = identifiers({0x900, 0xA00});
    std::vector<char> third = identifiers({0xA00});
    ByteArrayDataReader reader = readerOver(first);
    reader.enableIDUpdate(true);
    int a = 0;
    int b = 0;
    reader.readOldID(&a);
    reader.setByteArray(second.data(), static_cast<int>(second.size()));
    void* resolved = nullptr;
    void* pending = nullptr;
    reader.readUpdatableID(&resolved);
    reader.readUpdatableID(&pending);
    reader.setByteArray(third.data(), static_cast<int>(third.size()));
    reader.readOldID(&b);
    reader.updateIDs();
    EXPECT_EQ(resolved, &a);
    EXPECT_EQ(pending, &b);
}

TEST(IdentifierFixup, AFailedStreamAddsNoPairsAndLeavesReferencesNull) {
    std::vector<char> stream = identifiers({0x70});
    stream.push_back(0x01);  // a broken identifier
    ByteArrayDataReader reader = readerOver(stream);
    reader.enableIDUpdate(true);
    int a = 0;
    int b = 0;
    reader.readOldID(&a);
    EXPECT_EQ(reader.readOldID(&b), nullptr);
    EXPECT_TRUE(reader.getError());
    EXPECT_EQ(reader.getOldToNewPointer()->size(), 1);
    void* slot = id(0x70);
    EXPECT_EQ(reader.readUpdatableID(&slot), nullptr);
    EXPECT_EQ(slot, nullptr);
    reader.updateIDs();
    EXPECT_EQ(slot, nullptr);
}

TEST(IdentifierFixup, ANullReferenceStaysNullAndNeverResolvesToARecord) {
    // A record written with a null identifier must not catch every null reference.
    std::vector<char> stream = identifiers({0, 0, 0x50});
    ByteArrayDataReader reader = readerOver(stream);
    reader.enableIDUpdate(true);
    int record = 0;
    void* reference = id(0x99);
    reader.readOldID(&record);
    EXPECT_EQ(reader.readUpdatableID(&reference), nullptr);
    int later = 0;
    reader.readOldID(&later);
    reader.updateIDs();
    EXPECT_EQ(reference, nullptr);
    EXPECT_EQ(reader.getOldToNewPointer()->size(), 1);
}

// A reader deleted with an identifier mapped and a reference still waiting for its fix-up
// frees its tables: the heap is back where it was (where the sanitizer allocator counts it).
TEST(IdentifierFixup, DeletingAReaderWithTablesFreesThem) {
    std::vector<char> stream = identifiers({0x10, 0x20});
    size_t heapBefore = HeapInUse::bytes();
    auto reader = std::make_unique<ByteArrayDataReader>(stream.data(), static_cast<int>(stream.size()));
    reader->enableIDUpdate(true);
    int a = 0;
    void* slot = nullptr;
    reader->readOldID(&a);
    reader->readUpdatableID(&slot);
    int mapped = reader->getOldToNewPointer()->size();
    void* mappedTo = reader->getOldToNewPointer()->get(id(0x10));
    reader.reset();
    size_t heapAfter = HeapInUse::bytes();
    EXPECT_EQ(mapped, 1);
    EXPECT_EQ(mappedTo, &a);
    EXPECT_EQ(slot, id(0x20)) << "the reference still holds its old identifier";
    EXPECT_EQ(heapAfter, heapBefore) << "the reader's tables were not freed";
}

}  // namespace

namespace {

// One identifier 0x500 claimed by the records listed, a reference to it read at the
// point given, and what the reference holds after updateIDs.
struct KindCase {
    const char* name;
    DataReader::IDKind firstClaim;
    DataReader::IDKind secondClaim;  // ID_UNTYPED with hasSecond false: none
    bool hasSecond;
    int referenceAt;                 // 0 before any claim, 1 after the first, 2 after both
    DataReader::IDKind referenceKind;
    int expected;                    // 0 null, 1 the first record, 2 the second
};

}  // namespace

TEST(IdentifierFixup, AReferenceResolvesOnlyToARecordOfItsOwnKind) {
    using K = DataReader;
    const KindCase cases[] = {
        {"same kind, backward", K::ID_CLASS, K::ID_UNTYPED, false, 1, K::ID_CLASS, 1},
        {"same kind, forward", K::ID_NODE, K::ID_UNTYPED, false, 0, K::ID_NODE, 1},
        {"other kind, backward", K::ID_NODE, K::ID_UNTYPED, false, 1, K::ID_CLASS, 0},
        {"other kind, forward", K::ID_THREAD, K::ID_UNTYPED, false, 0, K::ID_METHOD, 0},
        {"own kind claims after another", K::ID_NODE, K::ID_CLASS, true, 1, K::ID_CLASS, 2},
        {"resolved before another kind reclaims", K::ID_CLASS, K::ID_NODE, true, 1, K::ID_CLASS, 1},
        {"reference after both, latest own", K::ID_METHOD, K::ID_THREAD, true, 2, K::ID_THREAD, 2},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> stream = identifiers({0x500, 0x500, 0x500});
        ByteArrayDataReader reader = readerOver(stream);
        reader.enableIDUpdate(true);
        int first = 0;
        int second = 0;
        void* slot = nullptr;
        if (c.referenceAt == 0) {
            reader.readUpdatableID(&slot, c.referenceKind);
        }
        reader.readOldID(&first, c.firstClaim);
        if (c.referenceAt == 1) {
            reader.readUpdatableID(&slot, c.referenceKind);
        }
        if (c.hasSecond) {
            reader.readOldID(&second, c.secondClaim);
        }
        if (c.referenceAt == 2) {
            reader.readUpdatableID(&slot, c.referenceKind);
        }
        reader.updateIDs();
        void* expected = c.expected == 1 ? static_cast<void*>(&first)
                         : c.expected == 2 ? static_cast<void*>(&second)
                                           : nullptr;
        EXPECT_EQ(slot, expected);
        EXPECT_FALSE(reader.getError());
    }
}

// The loader sends the pairs to the GUI in the order in which the agent's chained
// pointer map (11 buckets, load factor 0.75) hands out the same claims: by bucket from
// the highest down, each chain newest first, after every growth of that map. Claims
// here cross many growths of both tables, repeat identifiers (a repeat keeps its place),
// share buckets and use 8-byte identifiers as a heap dump does.
TEST(IdentifierFixup, PairsComeInTheOrderOfThePointerMapOfTheSameClaims) {
    struct OrderCase {
        const char* name;
        int width;
        std::vector<uintptr_t> ids;
    };
    std::vector<uintptr_t> aligned;
    std::vector<uintptr_t> sharingBuckets;
    std::vector<uintptr_t> wide;
    std::vector<uintptr_t> oneChain;  // one bucket at every size the map passes through
    for (uintptr_t i = 0; i < 140; i++) {
        oneChain.push_back(0x1000 + static_cast<uintptr_t>(11 * 23 * 47 * 95 * 191) * (i % 19) + (i / 19) * 11 * 23 * 47);
    }
    for (uintptr_t i = 0; i < 5000; i++) {
        aligned.push_back(0x10000 + 16 * i);
        sharingBuckets.push_back(0x2000 + 11 * 23 * 47 * (i % 700) + (i / 700));
        wide.push_back((static_cast<uintptr_t>(i % 3) << 32) + 0x40000 + 8 * (i * 7919 % 4000));
    }
    const OrderCase cases[] = {
        {"aligned addresses in sequence", 4, aligned},
        {"many in one bucket, repeats", 4, sharingBuckets},
        {"8-byte identifiers, repeats", static_cast<int>(sizeof(void*)), wide},
        {"long chains through every growth", 4, oneChain},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryWriter writer;
        for (uintptr_t value : c.ids) {
            writer.writeBuffered(&value, c.width);
        }
        writer.flush();
        ByteArrayDataReader reader = readerOver(writer.bytes);
        reader.setIDWidth(c.width);
        reader.enableIDUpdate(true);
        PointerHashMap<void> reference(11, 0.75f);
        for (size_t i = 0; i < c.ids.size(); i++) {
            void* newPointer = id(0x7000000 + i);
            reader.readOldID(newPointer, i % 2 == 0 ? DataReader::ID_NODE : DataReader::ID_CLASS);
            reference.put(id(c.ids[i]), newPointer);
        }
        ASSERT_FALSE(reader.getError());

        EXPECT_EQ(reader.getOldToNewPointer()->size(), reference.size());
        EXPECT_TRUE(pairsOf(*reader.getOldToNewPointer()) == entriesOf(&reference));
    }
}

// Claims wait in a short queue before they reach their table; every answer must already
// be the latest claim's. Checked against a plain model after each step of sequences that
// re-claim identifiers within and beyond the queue's reach, change kinds, and mix
// 8-byte identifiers (a heap dump's) with 4-byte ones.
TEST(IdentifierFixup, EveryAnswerFollowsTheLatestClaimAtOnce) {
    struct Step {
        uintptr_t id;
        int kind;  // 0: look up only
    };
    const uintptr_t wide = sizeof(void*) == 8 ? static_cast<uintptr_t>(static_cast<uint64_t>(1) << 32) : 0;
    std::vector<std::vector<Step>> sequences;
    std::vector<Step> reclaims;
    for (uintptr_t i = 0; i < 3000; i++) {
        // 40 identifiers come back after anything from 1 to ~100 claims, often with another
        // kind; the look-ups also ask for 10 identifiers never claimed.
        uintptr_t scattered = (static_cast<uint32_t>(i * 2654435761u) >> 7) % 40;
        reclaims.push_back({0x100 + 8 * scattered, 1 + static_cast<int>(i % 5)});
        reclaims.push_back({0x100 + 8 * (i * 13 % 50), 0});
    }
    sequences.push_back(reclaims);
    std::vector<Step> mixedWidths;
    for (uintptr_t i = 0; i < 2000; i++) {
        uintptr_t low = 0x4000 + 16 * (i % 300);
        mixedWidths.push_back({i % 3 == 0 ? low + wide : low, 1 + static_cast<int>(i % 3)});
        mixedWidths.push_back({low + wide, 0});
        mixedWidths.push_back({low, 0});
    }
    sequences.push_back(mixedWidths);

    for (const std::vector<Step>& steps : sequences) {
        IDClaimMap map;
        std::vector<std::pair<uintptr_t, std::pair<void*, int>>> model;  // latest claim per id
        auto latest = [&model](uintptr_t oldId) -> const std::pair<void*, int>* {
            for (const auto& entry : model) {
                if (entry.first == oldId) {
                    return &entry.second;
                }
            }
            return nullptr;
        };
        for (size_t at = 0; at < steps.size(); at++) {
            const Step& step = steps[at];
            if (step.kind != 0) {
                void* newPointer = id(0x9000000 + at);
                map.claim(id(step.id), newPointer, step.kind);
                bool found = false;
                for (auto& entry : model) {
                    if (entry.first == step.id) {
                        entry.second = {newPointer, step.kind};
                        found = true;
                    }
                }
                if (!found) {
                    model.push_back({step.id, {newPointer, step.kind}});
                }
            }
            const std::pair<void*, int>* expected = latest(step.id);
            ASSERT_EQ(map.get(id(step.id)), expected != nullptr ? expected->first : nullptr) << "step " << at;
            for (int kind = 1; kind <= 5; kind++) {
                void* own = expected != nullptr && expected->second == kind ? expected->first : nullptr;
                ASSERT_EQ(map.resolve(id(step.id), kind), own) << "step " << at << " kind " << kind;
            }
            if (at % 500 == 0) {
                ASSERT_EQ(map.size(), static_cast<int>(model.size()));
            }
        }
        EXPECT_EQ(map.size(), static_cast<int>(model.size()));
        EXPECT_EQ(map.get(id(0x7)), nullptr);
        size_t visited = 0;
        map.forEachPair([&](void* oldId, void* newPointer) {
            const std::pair<void*, int>* expected = latest(reinterpret_cast<uintptr_t>(oldId));
            ASSERT_NE(expected, nullptr);
            EXPECT_EQ(newPointer, expected->first);
            visited++;
        });
        EXPECT_EQ(visited, model.size());
    }
}

// Identifiers beyond the numbers a claim can carry keep their order in a list of their
// own; the pairs come in the pointer map's order wherever the limit falls: before the
// first claim, inside a run of repeats, among 8-byte identifiers, or beyond every claim.
TEST(IdentifierFixup, PairsKeepTheirOrderBeyondTheNumbersAClaimCarries) {
    const uintptr_t wide = sizeof(void*) == 8 ? static_cast<uintptr_t>(static_cast<uint64_t>(1) << 32) : 0;
    std::vector<std::pair<uintptr_t, int>> claims;  // identifier, kind
    for (uintptr_t i = 0; i < 3000; i++) {
        uintptr_t low = 0x8000 + 16 * (i * 7919 % 1200);  // repeats, out of order
        claims.push_back({i % 4 == 0 ? low + wide : low, 1 + static_cast<int>(i % 5)});
    }
    for (uint32_t limit : {0u, 1u, 700u, 1300u, 100000u}) {
        SCOPED_TRACE(limit);
        IDClaimMap map(limit);
        PointerHashMap<void> reference(11, 0.75f);
        for (size_t i = 0; i < claims.size(); i++) {
            map.claim(id(claims[i].first), id(0x5000000 + i), claims[i].second);
            reference.put(id(claims[i].first), id(0x5000000 + i));
        }
        EXPECT_EQ(map.size(), reference.size());
        EXPECT_TRUE(pairsOf(map) == entriesOf(&reference));
        for (size_t i = claims.size() - 10; i < claims.size(); i++) {
            EXPECT_EQ(map.resolve(id(claims[i].first), claims[i].second), id(0x5000000 + i));
        }
    }
}
