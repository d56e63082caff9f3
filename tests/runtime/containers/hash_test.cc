// String hashes and the chained hash table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Stored hashes depend on these values: they are computed from the permutation table by an
// independent implementation and must never change.
struct Golden {
  const char* text;
  uint16_t hash;
};

const Golden kGolden[] = {
    {"", 1},
    {"a", 34621},   // T[97] * 256 + T[97 ^ 98]
    {"\xff", 304},  // first low-lane step of 255 + 1 uses 48
    {"\xff"
     "abc",
     30710},
    {"hello", 21733},
    {"HELLO", 29925},
    {"Hello World", 26367},
    {"00000012.pdd", 28004},
    {"The quick brown fox jumps over the lazy dog", 35260},
    {"\x80\x90\xa0", 14079},
    {"zyn", 7136},
};

TEST(StringHash, GoldenValues) {
  for (const Golden& g : kGolden) {
    EXPECT_EQ(UTL_strhash(nullptr, g.text), g.hash) << g.text;
    EXPECT_EQ(UtlHashString(nullptr, 0, 0, g.text), g.hash) << g.text;
  }
  // A null text hashes like the empty one.
  EXPECT_EQ(UTL_strhash(nullptr, nullptr), 1);
}

TEST(StringHash, CaseFoldingHashesTheUpperCaseText) {
  EXPECT_EQ(UTL_strihash(nullptr, "hello"), 29925);
  EXPECT_EQ(UTL_strihash(nullptr, "HeLLo"), UTL_strhash(nullptr, "HELLO"));
  EXPECT_EQ(UtlHashStringCase(nullptr, 0, 0, "hello world"), UTL_strhash(nullptr, "HELLO WORLD"));
  EXPECT_EQ(UTL_strihash(nullptr, ""), 1);
  // Without a locale the default code page's upper case applies: e acute (0x82) becomes 0x90.
  EXPECT_EQ(UTL_strihash(nullptr, "caf\x82"), UTL_strhash(nullptr, "CAF\x90"));
}

TEST(StringHash, WordHashesRunOverTheFourLowBytes) {
  // The key is the word itself carried in the pointer, not the address of one; the two functions
  // must agree on it.
  struct Case {
    uint32_t word;
    uint16_t hash;
  } cases[] = {{0, 49393}, {1, 61779}, {0x12345678u, 55377}, {0xffffffffu, 61465}};
  for (const Case& c : cases) {
    const void* key = reinterpret_cast<const void*>(uintptr_t{c.word});
    EXPECT_EQ(UtlHash4to2(nullptr, 0, 4, key), c.hash);
    EXPECT_EQ(UtlHashCBIGto2(nullptr, 0, 4, key), c.hash);
  }
}

TEST(StringHash, ComparePairs) {
  EXPECT_EQ(UtlHashCmpString(nullptr, 0, 0, "abc", "abc"), 0);
  EXPECT_NE(UtlHashCmpString(nullptr, 0, 0, "abc", "ABC"), 0);
  EXPECT_NE(UtlHashCmpString(nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(UtlHashCmpStringCase(nullptr, 0, 0, "abc", "ABC"), 0);
  EXPECT_NE(UtlHashCmpStringCase(nullptr, 0, 0, "abc", "abd"), 0);
  auto word = [](uintptr_t w) { return reinterpret_cast<const void*>(w); };
  EXPECT_EQ(UtlHashCmp4(nullptr, 0, 4, word(7), word(7)), 0);
  EXPECT_NE(UtlHashCmp4(nullptr, 0, 4, word(7), word(8)), 0);
  // Addresses differ above the low 32 bits: only the pointer-wide compare tells them apart.
  uintptr_t high = uintptr_t{1} << 40;
  EXPECT_EQ(UtlHashCmp4(nullptr, 0, 4, word(high + 5), word(5)), 0);
  EXPECT_NE(UtlHashCmpCBIG(nullptr, 0, 8, word(high + 5), word(5)), 0);
  EXPECT_EQ(UtlHashCmpCBIG(nullptr, 0, 8, word(high + 5), word(high + 5)), 0);
}

// An allocator over malloc that can be told to fail, and that counts its blocks.
struct TestAllocator {
  // Must stay the first member: Of() turns the KAllocator pointer it is given back into a
  // TestAllocator by a plain cast.
  KAllocator ops;
  int fail_after = -1;  // allocations left before they fail; -1 never
  int live = 0;
  bool destroyed = false;
  static TestAllocator* Of(KAllocator* a) { return reinterpret_cast<TestAllocator*>(a); }
  static void* Allocate(KAllocator* a, size_t size) {
    TestAllocator* t = Of(a);
    // The budget stays at 0 once used up, so after the first failure all later allocations fail
    // too; -1 matches neither test and is left alone.
    if (t->fail_after == 0) return nullptr;
    if (t->fail_after > 0) --t->fail_after;
    ++t->live;
    return calloc(1, size);
  }
  static void* Reallocate(KAllocator*, void*, size_t) { return nullptr; }
  static int Free(KAllocator* a, void* block) {
    // Freeing null is allowed and must not lower the count, or it could cancel out a leaked block.
    if (block != nullptr) --Of(a)->live;
    free(block);
    return 0;
  }
  static void Destroy(KAllocator* a) { Of(a)->destroyed = true; }
  TestAllocator() : ops{Allocate, Reallocate, Free, Destroy} {}
};

class HashTableTest : public SessionTest {
 protected:
  // Key size 0 with null functions selects the built-in handling of case-sensitive string keys. A
  // failed create is recorded but does not stop the test, so t may come back null.
  UtlHashTable* Make(unsigned flags) {
    UtlHashTable* t = nullptr;
    EXPECT_EQ(UtlHashTableCreate(gsv, 0, flags, 0, nullptr, nullptr, &t), 0);
    return t;
  }
};

TEST_F(HashTableTest, CreateArguments) {
  // Starts as a non-null junk pointer so that the check for null below proves the failed create
  // wrote to it.
  UtlHashTable* t = reinterpret_cast<UtlHashTable*>(1);
  // A key size other than 0 needs both functions.
  EXPECT_EQ(UtlHashTableCreate(gsv, 0, 0, 4, UtlHash4to2, nullptr, &t), -2);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(UtlHashTableCreate(gsv, 0, 0, 0, nullptr, nullptr, nullptr), -2);
  // No state and no allocator: nothing to take memory from.
  EXPECT_EQ(UtlHashTableNew(nullptr, 0, 0, 0, nullptr, nullptr, &t, nullptr), -2);
  EXPECT_EQ(UtlHashTableInsert(nullptr, "a", 1), -2);
  EXPECT_EQ(UtlHashTableFind(nullptr, "a", nullptr), -2);
  EXPECT_EQ(UtlHashTableDestroy(nullptr), -2);
  EXPECT_EQ(UtlHashTableCount(nullptr), 0u);
}

// Without UTL_HASH_CHECK an equal key is added as a second entry, so two inserts count 2. With it
// the second insert returns 1, the first value stays and the count remains 1.
TEST_F(HashTableTest, InsertFindDeleteByFlags) {
  struct Case {
    unsigned flags;
    int second_insert;  // result of inserting an equal key again
    uint32_t count;
  } cases[] = {
      {0, 0, 2},
      {UTL_HASH_CHECK, 1, 1},
      {UTL_HASH_COPY_KEYS, 0, 2},
      {UTL_HASH_CHECK | UTL_HASH_COPY_KEYS, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    UtlHashTable* t = Make(c.flags);
    ASSERT_NE(t, nullptr);
    // Without UTL_HASH_COPY_KEYS the table holds the caller's pointer, so this string has to stay
    // alive and unchanged until the entry is gone.
    std::string key = "alpha";
    EXPECT_EQ(UtlHashTableInsert(t, key.c_str(), 10), 0);
    EXPECT_EQ(UtlHashTableInsert(t, "alpha", 20), c.second_insert);
    EXPECT_EQ(UtlHashTableCount(t), c.count);
    if (c.flags & UTL_HASH_COPY_KEYS) key = "zzzzz";  // the table kept its own copy
    uintptr_t value = 0;
    EXPECT_EQ(UtlHashTableFind(t, "alpha", &value), 0);
    // With two equal keys in the table, the test leaves open which of them a lookup meets first.
    EXPECT_TRUE(value == 10 || value == 20);
    if (c.flags & UTL_HASH_CHECK) {
      EXPECT_EQ(value, 10u);  // the first one stays
    }
    EXPECT_EQ(UtlHashTableFind(t, "ALPHA", nullptr), -2);
    EXPECT_EQ(UtlHashTableFind(t, "alpha", nullptr), 0);
    EXPECT_EQ(UtlHashTableDelete(t, "alpha"), 0);
    // One delete takes out one entry: in the duplicate cases the other "alpha" remains and the
    // count goes from 2 to 1.
    EXPECT_EQ(UtlHashTableCount(t), c.count - 1);
    EXPECT_EQ(UtlHashTableDelete(t, "beta"), -2);
    EXPECT_EQ(UtlHashTableCheck(t, 0), 0);
    EXPECT_EQ(UtlHashTableDestroy(t), 0);
  }
}

TEST_F(HashTableTest, EmptyTableFindsNothing) {
  UtlHashTable* t = Make(0);
  EXPECT_EQ(UtlHashTableFind(t, "x", nullptr), -2);
  EXPECT_EQ(UtlHashTableDelete(t, "x"), -2);
  EXPECT_EQ(UtlHashTableDestroy(t), 0);
}

// Keys whose hashes share a slot of a 256-slot table (same low byte).
std::vector<std::string> SameSlotKeys(int n) {
  std::vector<std::string> keys;
  std::map<int, std::vector<std::string>> by_slot;
  // Files k0, k1 and so on by slot until one slot holds n keys. For n = 3 that takes at most 2 *
  // 256 + 1 = 513 keys. n must be at least 1: a list's size is tested only after a push, so it
  // would not equal 0 and the loop would not end.
  for (int i = 0; keys.empty(); ++i) {
    std::string k = "k" + std::to_string(i);
    auto& v = by_slot[UTL_strhash(nullptr, k.c_str()) & 255];
    v.push_back(k);
    if (static_cast<int>(v.size()) == n) keys = v;
  }
  return keys;
}

TEST_F(HashTableTest, DeletingOneKeyOfASlotKeepsTheOther) {
  for (unsigned flags : {0u, unsigned{UTL_HASH_CHECK}}) {
    UtlHashTable* t = Make(flags);
    std::vector<std::string> keys = SameSlotKeys(3);
    for (size_t i = 0; i < keys.size(); ++i)
      ASSERT_EQ(UtlHashTableInsert(t, keys[i].c_str(), i + 1), 0);
    // Each of the three keys sharing the slot is taken out in turn and put back, so the next round
    // again starts with all three. The table keeps pointers into keys, which therefore has to
    // outlive it.
    for (const std::string& gone : keys) {
      ASSERT_EQ(UtlHashTableDelete(t, gone.c_str()), 0);
      EXPECT_EQ(UtlHashTableFind(t, gone.c_str(), nullptr), -2);
      EXPECT_EQ(UtlHashTableCheck(t, 0), 0);
      ASSERT_EQ(UtlHashTableInsert(t, gone.c_str(), 9), 0);
      for (const std::string& k : keys) EXPECT_EQ(UtlHashTableFind(t, k.c_str(), nullptr), 0);
    }
    UtlHashTableDestroy(t);
  }
}

// The slot count, read from the checker's verbose line on standard output.
std::string CheckLine(UtlHashTable* t) {
  // The capture is closed before the result is checked, because gtest allows one stdout capture at
  // a time and the text serves as the failure message.
  testing::internal::CaptureStdout();
  int r = UtlHashTableCheck(t, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0) << out;
  return out;
}

TEST_F(HashTableTest, CheckingTableGrowsWhenThe769thEntryArrives) {
  UtlHashTable* t = Make(UTL_HASH_CHECK | UTL_HASH_COPY_KEYS);
  // 256 slots times 3 entries is 768, which still fits; one entry more makes the table four times
  // as large. The keys are temporaries, so this table must copy them.
  for (int i = 0; i < 768; ++i) ASSERT_EQ(UtlHashTableInsert(t, std::to_string(i).c_str(), i), 0);
  // rfind with start 0 can match only at the front, so it tests for a prefix.
  EXPECT_EQ(CheckLine(t).rfind("256 slots (", 0), 0u);
  ASSERT_EQ(UtlHashTableInsert(t, "768", 768), 0);
  EXPECT_EQ(CheckLine(t).rfind("1024 slots (", 0), 0u);
  for (int i = 0; i <= 768; ++i) {
    uintptr_t v = 0;
    ASSERT_EQ(UtlHashTableFind(t, std::to_string(i).c_str(), &v), 0);
    EXPECT_EQ(v, static_cast<uintptr_t>(i));
  }
  UtlHashTableDestroy(t);
}

TEST_F(HashTableTest, GrowthStopsAtTheSlotLimit) {
  UtlHashTable* t = Make(UTL_HASH_COPY_KEYS);
  for (int i = 0; i < 20000; ++i) UtlHashTableInsert(t, std::to_string(i).c_str(), i);
  // The rounds must return 0 even if the table can grow no further; the slot count has to end
  // exactly on the limit.
  for (int round = 0; round < 6; ++round) EXPECT_EQ(UtlHashTableOptimize(t), 0);
  std::string line = CheckLine(t);
  EXPECT_EQ(line.rfind(std::to_string(UTL_HASH_MAX_SLOTS) + " slots (", 0), 0u) << line;
  EXPECT_EQ(UtlHashTableCount(t), 20000u);
  UtlHashTableDestroy(t);
}

// Slots and empty slots from the checker's verbose line.
std::pair<unsigned long, unsigned long> SlotFigures(UtlHashTable* t) {
  unsigned long slots = 0, empty = 0;
  EXPECT_EQ(sscanf(CheckLine(t).c_str(), "%lu slots (%lu empty)", &slots, &empty), 2);
  return {slots, empty};
}

TEST_F(HashTableTest, ThreeLookupsPerUsedSlotGrowTheTable) {
  UtlHashTable* t = Make(UTL_HASH_COPY_KEYS);
  for (int i = 0; i < 100; ++i) UtlHashTableInsert(t, std::to_string(i).c_str(), i);
  auto [slots, empty] = SlotFigures(t);
  ASSERT_EQ(slots, 256u);
  unsigned long used = slots - empty;
  // Runs 3 * used - 1 lookups, one short of the threshold. With 80 used slots that is 239, and the
  // single lookup after the loop is the 240th, which triggers growth to 1024 slots. Reading the
  // figures in between must not set off growth.
  for (unsigned long i = 0; i + 1 < 3 * used; ++i)
    ASSERT_EQ(UtlHashTableFind(t, std::to_string(i % 100).c_str(), nullptr), 0);
  EXPECT_EQ(SlotFigures(t).first, 256u);
  ASSERT_EQ(UtlHashTableFind(t, "7", nullptr), 0);
  EXPECT_EQ(SlotFigures(t).first, 1024u);
  UtlHashTableDestroy(t);
}

// A walk whose function looks keys up often enough to ask for growth must still see every
// entry exactly once.
TEST_F(HashTableTest, FindDuringIterationDoesNotDisturbTheWalk) {
  UtlHashTable* t = Make(UTL_HASH_COPY_KEYS);
  const int n = 600;
  for (int i = 0; i < n; ++i) ASSERT_EQ(UtlHashTableInsert(t, std::to_string(i).c_str(), i), 0);
  // A lambda without captures converts to a plain function pointer, so its state travels through
  // the integer argument as a pointer to this struct.
  struct Walk {
    UtlHashTable* t;
    std::map<uintptr_t, int> seen;
  } walk{t, {}};
  int r = UtlHashTableIterate(
      t,
      [](Gsv*, uintptr_t arg, const void* key, uintptr_t value) {
        auto* w = reinterpret_cast<Walk*>(arg);
        ++w->seen[value];
        // 20 lookups for each of 600 entries make 12000, while three per used slot is at most 3 *
        // 600 = 1800. Growth therefore falls due during the walk and has to wait, or entries could
        // be skipped or met twice.
        for (int i = 0; i < 20; ++i)
          if (UtlHashTableFind(w->t, key, nullptr) != 0) return -7;
        return 0;
      },
      reinterpret_cast<uintptr_t>(&walk));
  EXPECT_EQ(r, 0);
  ASSERT_EQ(walk.seen.size(), static_cast<size_t>(n));
  for (auto& [value, times] : walk.seen) EXPECT_EQ(times, 1) << value;
  EXPECT_EQ(UtlHashTableOptimize(t), 0);  // after the walk the table may grow again
  EXPECT_EQ(UtlHashTableCheck(t, 0), 0);
  UtlHashTableDestroy(t);
}

TEST_F(HashTableTest, IterateResultsAndDeletingTheCurrentEntry) {
  UtlHashTable* t = Make(UTL_HASH_COPY_KEYS);
  for (int i = 1; i <= 50; ++i) UtlHashTableInsert(t, std::to_string(i).c_str(), i);
  // First positive result wins; a negative one ends the walk.
  EXPECT_EQ(UtlHashTableIterate(
                t, [](Gsv*, uintptr_t, const void*, uintptr_t v) { return v % 7 == 0 ? 5 : 0; }, 0),
            5);
  // The third call returns -4, and the count proves no fourth entry was visited.
  int calls = 0;
  EXPECT_EQ(UtlHashTableIterate(
                t,
                [](Gsv*, uintptr_t arg, const void*, uintptr_t) {
                  return ++*reinterpret_cast<int*>(arg) == 3 ? -4 : 0;
                },
                reinterpret_cast<uintptr_t>(&calls)),
            -4);
  EXPECT_EQ(calls, 3);
  // Deleting the entry the walk stands on empties the table.
  struct Del {
    UtlHashTable* t;
  } del{t};
  EXPECT_EQ(UtlHashTableIterate(
                t,
                [](Gsv*, uintptr_t arg, const void* key, uintptr_t) {
                  // The entry the walk stands on is gone when this returns, so the walk must not
                  // reach its successor through it afterwards. -9 tells a failed delete from a
                  // normal walk.
                  return UtlHashTableDelete(reinterpret_cast<Del*>(arg)->t, key) == 0 ? 0 : -9;
                },
                reinterpret_cast<uintptr_t>(&del)),
            0);
  EXPECT_EQ(UtlHashTableCount(t), 0u);
  EXPECT_EQ(UtlHashTableCheck(t, 0), 0);
  UtlHashTableDestroy(t);
}

TEST_F(HashTableTest, CaseInsensitiveTable) {
  // Hash and compare have to be replaced together: keys the compare calls equal must also hash
  // alike, or they would be sought in different slots.
  UtlHashTable* t = nullptr;
  ASSERT_EQ(
      UtlHashTableCreate(gsv, 0, UTL_HASH_CHECK, 0, UtlHashStringCase, UtlHashCmpStringCase, &t),
      0);
  EXPECT_EQ(UtlHashTableInsert(t, "Alpha", 1), 0);
  EXPECT_EQ(UtlHashTableInsert(t, "ALPHA", 2), 1);
  uintptr_t v = 0;
  EXPECT_EQ(UtlHashTableFind(t, "aLpHa", &v), 0);
  EXPECT_EQ(v, 1u);
  UtlHashTableDestroy(t);
}

TEST(HashTableNoSession, WordKeysOnACallersAllocator) {
  TestAllocator a;
  UtlHashTable* t = nullptr;
  ASSERT_EQ(UtlHashTableNew(nullptr, 0, UTL_HASH_CHECK, sizeof(void*), UtlHashCBIGto2,
                            UtlHashCmpCBIG, &t, &a.ops),
            0);
  // All 300 ints are 0, so only their addresses tell the keys apart: with these functions the
  // pointer itself is the key. The vector must not be resized while the table is in use.
  std::vector<int> objects(300);
  for (int& o : objects) ASSERT_EQ(UtlHashTableInsert(t, &o, reinterpret_cast<uintptr_t>(&o)), 0);
  for (int& o : objects) {
    uintptr_t v = 0;
    ASSERT_EQ(UtlHashTableFind(t, &o, &v), 0);
    EXPECT_EQ(v, reinterpret_cast<uintptr_t>(&o));
  }
  EXPECT_EQ(UtlHashTableInsert(t, &objects[5], 0), 1);
  EXPECT_EQ(UtlHashTableCheck(t, 0), 0);
  EXPECT_EQ(UtlHashTableDestroy(t), 0);
  // The caller's allocator is not the table's to destroy; everything went back to it.
  EXPECT_FALSE(a.destroyed);
  EXPECT_EQ(a.live, 0);
}

TEST(HashTableNoSession, OutOfMemoryLeavesTheTableAsItWas) {
  // The budget is the number of allocations granted before memory runs out, so each round puts the
  // first failure one allocation later.
  for (int budget = 0; budget < 8; ++budget) {
    SCOPED_TRACE(budget);
    TestAllocator a;
    a.fail_after = budget;
    UtlHashTable* t = nullptr;
    int r = UtlHashTableNew(nullptr, 0, UTL_HASH_CHECK | UTL_HASH_COPY_KEYS, 0, nullptr, nullptr,
                            &t, &a.ops);
    if (r != 0) {
      EXPECT_EQ(t, nullptr);
      EXPECT_EQ(a.live, 0);
      continue;
    }
    int inserted = 0;
    for (int i = 0; i < 1000; ++i) {
      // The keys are all different, so 1 for a duplicate cannot occur: an insert either succeeds
      // or returns -2 for want of memory.
      int ir = UtlHashTableInsert(t, std::to_string(i).c_str(), i);
      ASSERT_TRUE(ir == 0 || ir == -2);
      if (ir == 0) ++inserted;
    }
    EXPECT_EQ(UtlHashTableCount(t), static_cast<uint32_t>(inserted));
    // A failed insert must leave no half-linked entry behind: the count matches the successes and
    // the structure still passes its own check.
    EXPECT_EQ(UtlHashTableCheck(t, 0), 0);
    UtlHashTableDestroy(t);
    EXPECT_EQ(a.live, 0);
  }
}

TEST_F(HashTableTest, CheckReportsAChangedKey) {
  // No key copying here, so the table points at the caller's array and the change below reaches
  // the stored key.
  UtlHashTable* t = Make(0);
  char key[] = "mutable";
  UtlHashTableInsert(t, key, 1);
  EXPECT_EQ(UtlHashTableCheck(t, 0), 0);
  key[0] = 'M';  // the caller broke the contract: the stored hash no longer matches
  testing::internal::CaptureStdout();
  EXPECT_EQ(UtlHashTableCheck(t, 1), -2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Failed check: Changed hash\n");
  UtlHashTableDestroy(t);
}

// Random operations against std::unordered_map, with the table's own check along the way.
TEST_F(HashTableTest, RandomizedAgainstModel) {
  for (unsigned flags : {0u, unsigned{UTL_HASH_CHECK}}) {
    SCOPED_TRACE(flags);
    UtlHashTable* t = Make(flags | UTL_HASH_COPY_KEYS);
    std::unordered_map<std::string, uintptr_t> model;
    // A fixed seed makes a failing run repeatable.
    std::mt19937 rng(1234 + flags);
    for (int step = 0; step < 40000; ++step) {
      // 3000 possible keys over 40000 steps mean a key comes up about 13 times on average, so
      // duplicates, hits and re-inserts all occur.
      std::string key = "key" + std::to_string(rng() % 3000);
      switch (rng() % 4) {
        case 0:
        case 1: {
          uintptr_t value = rng();
          // Without checking an equal key would be added again: keep one entry per key.
          if (!(flags & UTL_HASH_CHECK) && model.count(key)) {
            ASSERT_EQ(UtlHashTableDelete(t, key.c_str()), 0);
          }
          int r = UtlHashTableInsert(t, key.c_str(), value);
          if (flags & UTL_HASH_CHECK) {
            ASSERT_EQ(r, model.count(key) ? 1 : 0);
            // emplace leaves an existing value alone, as the checking table does; the other branch
            // overwrites because the old entry was deleted first.
            model.emplace(key, value);
          } else {
            ASSERT_EQ(r, 0);
            model[key] = value;
          }
          break;
        }
        case 2: {
          uintptr_t value = 0;
          int r = UtlHashTableFind(t, key.c_str(), &value);
          auto it = model.find(key);
          ASSERT_EQ(r, it == model.end() ? -2 : 0);
          if (it != model.end()) {
            ASSERT_EQ(value, it->second);
          }
          break;
        }
        default:
          // erase returns 1 or 0, which maps to found (0) or missing (-2).
          ASSERT_EQ(UtlHashTableDelete(t, key.c_str()), model.erase(key) ? 0 : -2);
      }
      ASSERT_EQ(UtlHashTableCount(t), model.size());
      if (step % 5000 == 0) {
        ASSERT_EQ(UtlHashTableCheck(t, 0), 0);
      }
    }
    // The walk must yield exactly the model's contents. emplace would hide a repeated key, but the
    // count compared after each step already rules out extra entries.
    std::unordered_map<std::string, uintptr_t> walked;
    UtlHashTableIterate(
        t,
        [](Gsv*, uintptr_t arg, const void* key, uintptr_t value) {
          reinterpret_cast<std::unordered_map<std::string, uintptr_t>*>(arg)->emplace(
              static_cast<const char*>(key), value);
          return 0;
        },
        reinterpret_cast<uintptr_t>(&walked));
    EXPECT_EQ(walked, model);
    EXPECT_EQ(UtlHashTableCheck(t, 0), 0);
    UtlHashTableDestroy(t);
  }
}

}  // namespace
