// The leaf table's hash tables (sizes, rebuilds, equal keys, iteration) and the golden table of
// the hashes a saved set carries: a changed hash function fails here instead of silently
// breaking sets stored before.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

// Hash callback given to the tables that Make builds. It hashes the key's bytes as they stand, so
// "Word" and "word" hash differently.
uint32_t TextHash(Gsv* gsv, const void* key) {
  return UTL_strhash(gsv, static_cast<const char*>(key));
}
// Nonzero means a match, the reverse of what strcmp returns, hence the comparison with 0. It has
// to agree with TextHash: keys equal here are byte for byte equal, so they also hash alike.
int TextEqual(Gsv*, const void* key, const void* item) {
  return strcmp(static_cast<const char*>(key), static_cast<const char*>(item)) == 0;
}

class HtabTest : public ProfileTest {
 protected:
  // The tables go first, while gsv still exists and the items they chain are still alive; the base
  // class then ends the session. The items and keys go last, with the fixture's own members.
  void TearDown() override {
    for (PrfHtab* t : tables) PrfHtabFree(gsv, t);
    ProfileTest::TearDown();
  }
  // Builds an empty table and records it for TearDown, so a test must not free what it gets from
  // here.
  PrfHtab* Make(uint32_t size) {
    PrfHtab* t = nullptr;
    EXPECT_EQ(PrfHtabNew(gsv, &t, nullptr, size, TextHash, TextEqual), 0);
    tables.push_back(t);
    return t;
  }
  // Items with keys of their own.
  PrfLeaf* Item(const std::string& key, uint16_t op = TPOP_WORD) {
    // Each string has its own heap allocation because item->key points into it. Strings held by
    // value would move when the vector grows, and a short string keeps its characters inside the
    // object, which would leave the key dangling.
    keys.push_back(std::make_unique<std::string>(key));
    // Leaves need fixed addresses too: buckets and next pointers refer to them directly, and the
    // tests compare them by pointer.
    items.push_back(std::make_unique<PrfLeaf>());
    PrfLeaf* item = items.back().get();
    *item = PrfLeaf{};
    item->key = keys.back()->c_str();
    item->node.op = op;
    return item;
  }
  std::vector<PrfHtab*> tables;
  std::vector<std::unique_ptr<std::string>> keys;
  std::vector<std::unique_ptr<PrfLeaf>> items;
};

TEST_F(HtabTest, BucketCountsByRequest) {
  // Requests of 0 to 3 get the default of 128. From 4 up the count is rounded down to a power of
  // two, 1000 giving 512, and capped at 65536, so 100000 gives 65536.
  const struct {
    uint32_t request, buckets;
  } cases[] = {{0, 128},    {1, 128},     {2, 128},        {3, 128},           {4, 4},
               {1000, 512}, {4096, 4096}, {100000, 65536}, {0xFFFFFFFF, 65536}};
  for (const auto& c : cases) {
    PrfHtab* t = Make(c.request);
    EXPECT_EQ(t->size, c.buckets) << c.request;
    // With a power of two, size - 1 has all its low bits set and can pick a bucket from a hash:
    // 512 buckets give mask 0x1FF.
    EXPECT_EQ(t->mask, c.buckets - 1) << c.request;
  }
}

TEST_F(HtabTest, RebuildsWhenChainsPassEightItems) {
  // The limit is 128 * 8 = 1024 items, tested before an insertion against the items already
  // present. The 1025th insertion sees 1024 and passes; the 1026th sees 1025 and rebuilds to 1024
  // buckets.
  PrfHtab* t = Make(128);
  for (int i = 0; i < 1024; ++i) PrfHtabInsert(gsv, t, Item("k" + std::to_string(i)));
  EXPECT_EQ(t->size, 128u);  // 1024 items: no rebuild yet
  PrfHtabInsert(gsv, t, Item("k1024"));
  EXPECT_EQ(t->size, 128u);  // inserted as the 1025th
  PrfHtabInsert(gsv, t, Item("k1025"));
  EXPECT_EQ(t->size, 1024u);  // 1025 items present: rebuilt first
  EXPECT_EQ(PrfHtabCount(gsv, t), 1026u);
  // Every key must still be reachable after the rebuild, those moved to new buckets as well as the
  // one inserted last.
  for (int i = 0; i < 1026; ++i) {
    const std::string key = "k" + std::to_string(i);
    PrfLeaf* found = PrfHtabFind(gsv, t, key.c_str());
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(std::string(static_cast<const char*>(found->key)), key);
  }
  // A request for fewer buckets, or any once at 65536, changes nothing.
  EXPECT_EQ(PrfHtabResize(gsv, t, 512), 0);
  EXPECT_EQ(t->size, 1024u);
  EXPECT_EQ(PrfHtabResize(gsv, t, 1u << 30), 0);
  EXPECT_EQ(t->size, 65536u);
}

TEST_F(HtabTest, EqualKeysFindTheLastInsertedAndRemovalIsByIdentity) {
  PrfHtab* t = Make(16);
  // Two items share a key and differ only in operator, so a plain find shows the insertion order,
  // while PrfHtabFindOp can pass over b to reach a.
  PrfLeaf* a = Item("same");
  PrfLeaf* b = Item("same", TPOP_STEM);
  PrfHtabInsert(gsv, t, a);
  PrfHtabInsert(gsv, t, b);
  EXPECT_EQ(PrfHtabFind(gsv, t, "same"), b);
  EXPECT_EQ(PrfHtabFindOp(gsv, t, "same", TPOP_WORD), a);
  EXPECT_EQ(PrfHtabFindOp(gsv, t, "same", TPOP_SOUNDEX), nullptr);
  EXPECT_EQ(PrfHtabRemove(gsv, t, b), 0);
  // An item that is no longer in the table gives -2, even though a, with an equal key, is still
  // there.
  EXPECT_EQ(PrfHtabRemove(gsv, t, b), -2);
  EXPECT_EQ(PrfHtabFind(gsv, t, "same"), a);
  // A reinsert uses the stored hash: an item whose key changed in place is still found under it.
  const uint16_t stored = a->hash;
  EXPECT_EQ(PrfHtabRemove(gsv, t, a), 0);
  a->hash = stored;
  EXPECT_EQ(PrfHtabReinsert(gsv, t, a), 0);
  EXPECT_EQ(PrfHtabFind(gsv, t, "same"), a);
}

TEST_F(HtabTest, IterationVisitsEveryItemOnceInBucketAndChainOrder) {
  PrfHtab* t = Make(8);
  // A cursor of 0 starts an iteration and -1 marks its end. An empty table goes straight from one
  // to the other.
  intptr_t cursor = 0;
  EXPECT_EQ(PrfHtabNext(t, &cursor), nullptr);
  EXPECT_EQ(cursor, -1);
  for (int i = 0; i < 200; ++i) PrfHtabInsert(gsv, t, Item("w" + std::to_string(i)));
  std::vector<PrfLeaf*> expected;
  // The expected order is read from the buckets themselves, after all insertions, so it holds for
  // whatever size the table has by then.
  for (uint32_t b = 0; b < t->size; ++b)
    for (PrfLeaf* item = t->buckets[b]; item != nullptr; item = item->next)
      expected.push_back(item);
  std::vector<PrfLeaf*> seen;
  cursor = 0;
  while (PrfLeaf* item = PrfHtabNext(t, &cursor)) seen.push_back(item);
  EXPECT_EQ(cursor, -1);
  EXPECT_EQ(seen, expected);
  // Matching the chains is not enough, since an item lost from its chain would be missing from
  // both lists. 200 distinct pointers show that none was lost or repeated.
  EXPECT_EQ(std::set<PrfLeaf*>(seen.begin(), seen.end()).size(), 200u);
  EXPECT_EQ(PrfHtabNext(t, &cursor), nullptr);
}

// The golden table. Words in ASCII and in the 8-bit sets of the locales (code page 850 for
// english, german and spanish, 8859-1 for swedish): their UTL_strhash, UTL_strihash and packed
// soundex code under each locale. The soundex table's hash is code ^ (code >> 16).
const char* const kWords[] = {
    "",
    "a",
    "Word",
    "word",
    "WORD",
    "profile",
    "Zyn-42",
    "\x84pfel",
    "\x8e"
    "PFEL",
    "\xe4pple",
    "stra\xe1"
    "e",
    "\xc5sa",
    "caf\x82",
    "na\xefve",
    "\xff\x80\x01",
};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

// Expected values for one word: the case-sensitive hash, the case-blind hash and the packed
// soundex code. "Word", "word" and "WORD" have three different first values but share 0xc60e as
// the second.
struct Golden {
  uint16_t hash;
  uint16_t ihash;
  uint32_t soundex;
};

// One row per entry of kWords, in the same order. A word added there needs a row in each locale,
// as missing rows would silently be zero.
struct LocaleGolden {
  const char* locale;
  Golden words[kWordCount];
};

// The first column is the same in all four locales; the other two can depend on the character set.
// Bytes 0x84 and 0x8e are one letter in two cases in code page 850, so both words fold to 0xafd8
// under english, but under swedish the first gives 0xf5d8.
const LocaleGolden kGolden[] = {
    {"english",
     {{0x0001, 0x0001, 0x00000000},
      {0x873d, 0xa73d, 0x00041000},
      {0x266e, 0xc60e, 0x00057630},
      {0x866e, 0xc60e, 0x00057630},
      {0xc60e, 0xc60e, 0x00057630},
      {0x0554, 0x25d4, 0x00050614},
      {0x26fd, 0xe6bd, 0x0005a570},
      {0xb558, 0xafd8, 0x0008e140},
      {0xafd8, 0xafd8, 0x0008e140},
      {0x9b8e, 0xfa8c, 0x000e5140},
      {0xc8bc, 0x283c, 0x00053360},
      {0x692f, 0x296f, 0x000c5200},
      {0x6e5a, 0x4cb8, 0x00043100},
      {0x6d1a, 0xedfa, 0x0004e100},
      {0x2089, 0x2089, 0x000ff000}}},
    {"german",
     {{0x0001, 0x0001, 0x00000000},
      {0x873d, 0xa73d, 0x00041000},
      {0x266e, 0xc60e, 0x00057630},
      {0x866e, 0xc60e, 0x00057630},
      {0xc60e, 0xc60e, 0x00057630},
      {0x0554, 0x25d4, 0x00050614},
      {0x26fd, 0xe6bd, 0x0005a570},
      {0xb558, 0xafd8, 0x0008e140},
      {0xafd8, 0xafd8, 0x0008e140},
      {0x9b8e, 0xfa8c, 0x000e5140},
      {0xc8bc, 0x283c, 0x00053360},
      {0x692f, 0x296f, 0x000c5200},
      {0x6e5a, 0x4cb8, 0x00043100},
      {0x6d1a, 0xedfa, 0x0004e100},
      {0x2089, 0x2089, 0x000ff000}}},
    {"swedish",
     {{0x0001, 0x0001, 0x00000000},
      {0x873d, 0xa73d, 0x00041000},
      {0x266e, 0xc60e, 0x00057630},
      {0x866e, 0xc60e, 0x00057630},
      {0xc60e, 0xc60e, 0x00057630},
      {0x0554, 0x25d4, 0x00050614},
      {0x26fd, 0xe6bd, 0x0005a570},
      {0xb558, 0xf5d8, 0x00084140},
      {0xafd8, 0xafd8, 0x0008e140},
      {0x9b8e, 0xbb8e, 0x000c4140},
      {0xc8bc, 0xc81c, 0x00053360},
      {0x692f, 0x296f, 0x000c5200},
      {0x6e5a, 0x4eda, 0x00043100},
      {0x6d1a, 0x8d5a, 0x0004e100},
      {0x2089, 0x2089, 0x000ff000}}},
    {"spanish",
     {{0x0001, 0x0001, 0x00000000},
      {0x873d, 0xa73d, 0x00041000},
      {0x266e, 0xc60e, 0x00057630},
      {0x866e, 0xc60e, 0x00057630},
      {0xc60e, 0xc60e, 0x00057630},
      {0x0554, 0x25d4, 0x00050614},
      {0x26fd, 0xe6bd, 0x0005a570},
      {0xb558, 0xafd8, 0x0008e140},
      {0xafd8, 0xafd8, 0x0008e140},
      {0x9b8e, 0xfa8c, 0x000e5140},
      {0xc8bc, 0x283c, 0x00053360},
      {0x692f, 0x296f, 0x000c5200},
      {0x6e5a, 0x4cb8, 0x00043100},
      {0x6d1a, 0xedfa, 0x0004e100},
      {0x2089, 0x2089, 0x000ff000}}},
};

TEST_F(HtabTest, GoldenHashesUnderEachLocale) {
  for (const LocaleGolden& g : kGolden) {
    // UTL_strihash takes no locale argument and follows the session's, so this must come before
    // the hashing. locSoundex is handed its locale explicitly.
    ASSERT_EQ(LocSetSessionLocale(gsv, g.locale), 0) << g.locale;
    KduLocale* locale = nullptr;
    ASSERT_EQ(LocRegisterFindLocale(gsv, g.locale, &locale), 0);
    for (int i = 0; i < kWordCount; ++i) {
      const char* w = kWords[i];
      SCOPED_TRACE(std::string(g.locale) + " word " + std::to_string(i));
      EXPECT_EQ(UTL_strhash(gsv, w), g.words[i].hash);
      EXPECT_EQ(UTL_strihash(gsv, w), g.words[i].ihash);
      EXPECT_EQ(locSoundex(locale, w), g.words[i].soundex);
      if (w[0] == '\0') continue;
      // The hashes the leaf table stores: case words, words (upper-cased by the builders,
      // stored under the case-blind hash), stems of the word, soundex codes.
      auto* exact = reinterpret_cast<PrfLeaf*>(
          LtabWordInsert(set, w, static_cast<uint16_t>(TPOP_WORD | TPOP_MOD_CASE)));
      ASSERT_NE(exact, nullptr);
      EXPECT_EQ(exact->hash, g.words[i].hash);
      auto* word = reinterpret_cast<PrfLeaf*>(LtabWordInsert(set, w, TPOP_WORD));
      ASSERT_NE(word, nullptr);
      EXPECT_EQ(word->hash, g.words[i].ihash);
      auto* sound = reinterpret_cast<PrfLeaf*>(LtabWordInsert(set, w, TPOP_SOUNDEX));
      ASSERT_NE(sound, nullptr);
      const uint32_t code = g.words[i].soundex;
      // For "word" the code 0x00057630 gives 0x7630 ^ 0x0005 = 0x7635; the cast drops the upper
      // half.
      EXPECT_EQ(sound->hash, static_cast<uint16_t>(code ^ (code >> 16)));
      // Each insertion is matched by one removal, so the next locale does not meet a leaf whose
      // hash was computed under this one.
      for (PrfLeaf* leaf : {exact, word, sound}) LtabWordRemove(set, &leaf->node);
    }
  }
}

}  // namespace
}  // namespace zyn_test
