// Feature lists (the binary and text stored forms, golden bytes, the old form, damaged data)
// and feature vectors (16.16 means and norms, similarity at its truncation, masks, compacting,
// tables past 65,536 features, feature indexes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

class FeaturesTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    owner.session = gsv;
    ASSERT_EQ(FvFtrListNew(gsv, nullptr, &list), 0);
  }
  void TearDown() override {
    FvFtrListFree(gsv, list);
    SessionTest::TearDown();
  }
  // The entry borrows the characters of text, and callers pass temporaries, so the append has to
  // copy them. ASSERT_EQ returns from this helper alone: after a failed append the calling test
  // goes on.
  void Add(const std::string& text, uint32_t kind, uint32_t flags, uint32_t weight,
           uint32_t value = 0, FvFtrList* to = nullptr) {
    FvFtrEntry e{};
    e.text = const_cast<char*>(text.c_str());
    e.kind = kind;
    e.flags = flags;
    e.weight = weight;
    e.value = value;
    ASSERT_EQ(FvFtrListAppend(gsv, to != nullptr ? to : list, &e, nullptr), 0);
  }
  std::vector<uint8_t> Binary() {
    char* buffer = nullptr;
    uint32_t size = 0, length = 0;
    EXPECT_EQ(FvFtrEncode(gsv, list, FV_ENC_BINARY, &buffer, &size, &length), 0);
    std::vector<uint8_t> out(buffer, buffer + length);
    FvFtrBufFree(gsv, list, buffer);
    return out;
  }
  // A nonzero start_size hands the encoder an existing buffer, taken from the session heap so that
  // it can be replaced or released. The strlen check means length leaves out the closing NUL, also
  // for a cut text.
  std::string Text(uint32_t mode, uint32_t start_size = 0) {
    char* buffer = nullptr;
    uint32_t size = 0, length = 0;
    if (start_size != 0) {
      buffer = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, start_size, HEAP_NO_COLOR));
      size = start_size;
    }
    EXPECT_EQ(FvFtrEncode(gsv, list, mode, &buffer, &size, &length), 0);
    std::string out(buffer, length);
    EXPECT_EQ(strlen(buffer), length);
    FvFtrBufFree(gsv, list, buffer);
    return out;
  }
  FvOwner owner{};
  FvFtrList* list = nullptr;
};

// Weights up to 127 take one byte. From 128 on the first byte holds the low seven bits with its
// top bit set, and the next byte counts in units of 128: 300 is 44 + 2 * 128, so 0xAC 0x02.
TEST_F(FeaturesTest, BinaryFormGoldenBytes) {
  Add("ab", FV_KIND_WORD, 8, 127);
  Add("c", FV_KIND_WORD, 0x50, 128);
  Add("x y", FV_KIND_PHRASE, 0, 1);
  Add("42", FV_KIND_NUMBER, 0, 300);
  std::vector<uint8_t> want = {0x10, 0x00, 0,    0,    4,   0,
                               0x88, 127,  2,    'a',  'b',        // word, flags 8, weight 127
                               0xD0, 0x01, 0x80, 0x01, 1,   'c',   // flags 0x50, weight 128
                               0x01, 1,    3,    'x',  ' ', 'y',   // a phrase
                               0x02, 0xAC, 0x02, 2,    '4', '2'};  // a number, weight 300
  // The length in the header covers the header too: 6 bytes and features of 5, 6, 6 and 6 make 29.
  want[2] = static_cast<uint8_t>(want.size());
  EXPECT_EQ(Binary(), want);

  FvFtrList* back = nullptr;
  ASSERT_EQ(FvFtrListNew(gsv, nullptr, &back), 0);
  ASSERT_EQ(FvFtrDecode(gsv, back, FV_ENC_BINARY, want.data()), 0);
  ASSERT_EQ(back->count, 4u);
  EXPECT_STREQ(back->entries[1].text, "c");
  EXPECT_EQ(back->entries[1].flags, 0x50u);
  EXPECT_EQ(back->entries[1].weight, 128u);
  EXPECT_EQ(back->entries[3].kind, uint32_t{FV_KIND_NUMBER});
  EXPECT_EQ(back->entries[3].weight, 300u);
  FvFtrListFree(gsv, back);
}

// The text's length is a single byte, at index 8 after the header, flags and weight, so 300
// characters are cut to 255 and the encode still succeeds.
TEST_F(FeaturesTest, LongTextIsStoredAs255Bytes) {
  std::string text(300, 'q');
  Add(text, FV_KIND_PHRASE, 0, 1);
  std::vector<uint8_t> bytes = Binary();
  ASSERT_EQ(bytes.size(), 6u + 1 + 1 + 1 + 255);
  EXPECT_EQ(bytes[8], 255);
}

// Two bytes carry at most 127 + 255 * 128 = 32767, so 70000 is stored as 0xFF 0xFF. Keeping its
// low 15 bits would have given 4464.
TEST_F(FeaturesTest, HugeWeightsAreClampedNotWrapped) {
  Add("w", FV_KIND_WORD, 0, 70000);
  std::vector<uint8_t> bytes = Binary();
  ASSERT_EQ(bytes.size(), 6u + 1 + 2 + 1 + 1);
  EXPECT_EQ(bytes[7], 0xFF);
  EXPECT_EQ(bytes[8], 0xFF);
}

// The same list receives every case, beginning with the good data, so a failed decode must also
// drop what the list held before: its count has to be 0 afterwards.
TEST_F(FeaturesTest, DamagedAndForeignData) {
  Add("ab", FV_KIND_WORD, 0, 3);
  std::vector<uint8_t> good = Binary();
  FvFtrList* back = nullptr;
  ASSERT_EQ(FvFtrListNew(gsv, nullptr, &back), 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int want;
  };
  std::vector<uint8_t> longer = good;
  // The one feature ends after 11 bytes while the header now says 12. The features have to end
  // exactly at the stated length, so a spare byte is damage too.
  longer[2] += 1;
  longer.push_back(0);
  std::vector<uint8_t> shorter = good;
  shorter[2] -= 1;
  std::vector<uint8_t> version = good;
  version[0] = 0x20;
  std::vector<uint8_t> count = good;
  // The header promises two features, but its length ends after the first. The zeros behind it
  // must not be read as the second.
  count[4] = 2;
  count.resize(64, 0);
  std::vector<Case> cases = {
      {"good", good, 0},
      {"header one byte longer", longer, FV_DEC_DAMAGED},
      {"header one byte shorter", shorter, FV_DEC_DAMAGED},
      {"version 2", version, FV_DEC_VERSION},
      {"count beyond the contents", count, FV_DEC_DAMAGED},
      {"zero word", {0, 0, 0, 0, 0, 0}, FV_DEC_EMPTY},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = c.bytes;
    data.resize(std::max<size_t>(data.size(), 64), 0);
    EXPECT_EQ(FvFtrDecode(gsv, back, FV_ENC_BINARY, data.data()), c.want) << c.name;
    EXPECT_EQ(back->count, c.want == 0 ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(FvFtrDecode(gsv, back, FV_ENC_TEXT, good.data()), -2);
  EXPECT_EQ(FvFtrDecode(gsv, back, FV_ENC_BINARY, nullptr), FV_DEC_EMPTY);
  FvFtrListFree(gsv, back);
}

// This form's flag bits differ from those of version 1, so they are translated, not copied: the
// word's 0x43 is 67 but comes back as 16 + 1 + 8 = 25. The number's weight, 0x81 0x01, is 1 + 128
// = 129.
TEST_F(FeaturesTest, VersionZeroForm) {
  // A phrase (bit 5), a number (bit 7 of the two-byte flags value), a word with bits 0, 1 and 6.
  std::vector<uint8_t> data = {0x00, 0,    0,    0,    3, 0,   0x20, 5, 1, 'p',
                               0x80, 0x01, 0x81, 0x01, 1, '7', 0x43, 2, 1, 'w'};
  data[2] = static_cast<uint8_t>(data.size());
  ASSERT_EQ(FvFtrDecode(gsv, list, FV_ENC_BINARY, data.data()), 0);
  ASSERT_EQ(list->count, 3u);
  EXPECT_EQ(list->entries[0].kind, uint32_t{FV_KIND_PHRASE});
  EXPECT_EQ(list->entries[1].kind, uint32_t{FV_KIND_NUMBER});
  EXPECT_EQ(list->entries[1].weight, 129u);
  EXPECT_EQ(list->entries[2].kind, uint32_t{FV_KIND_WORD});
  EXPECT_EQ(list->entries[2].flags, 16u | 1u | 8u);
}

// The header counts two features, yet one arrives: the kind-3 feature is dropped without an error.
// Its extension bytes still have to be stepped over, or the features would not end at the stated
// length of 18.
TEST_F(FeaturesTest, ExtensionsAreSkipped) {
  // A phrase with an extension byte, then a kind-3 feature whose extension carries 2 data bytes.
  std::vector<uint8_t> data = {0x10, 0,    0,    0, 2, 0,   0x21, 1,    1,
                               'p',  0x05, 0x23, 1, 1, 'z', 0x02, 0xAA, 0xBB};
  data[2] = static_cast<uint8_t>(data.size());
  ASSERT_EQ(FvFtrDecode(gsv, list, FV_ENC_BINARY, data.data()), 0);
  ASSERT_EQ(list->count, 1u);
  EXPECT_STREQ(list->entries[0].text, "p");
}

TEST_F(FeaturesTest, TextForm) {
  Add("A", FV_KIND_WORD, 0, 2);
  Add("B", FV_KIND_WORD, 0, 0);
  EXPECT_EQ(Text(FV_ENC_TEXT), "A*2, B");
  EXPECT_EQ(Text(FV_ENC_TEXT | FV_ENC_NO_WEIGHTS), "A, B");
  list->entries[1].value = 7;
  EXPECT_EQ(Text(FV_ENC_TEXT | FV_ENC_GROW, 2), "A*2, B=7");
  // Without growing, the buffer (made count * 10 + 1 bytes) cuts the text and ends it.
  list->entries[1].text = const_cast<char*>("BBBBBBBBBBBBBBBBBBBB");
  // Two entries give 2 * 10 + 1 = 21 bytes, so 20 characters fit: the five of "A*2, " and 15 Bs.
  // The value is lost as well, and the call still returns 0.
  EXPECT_EQ(Text(FV_ENC_TEXT), "A*2, BBBBBBBBBBBBBBB");
  EXPECT_EQ(Text(FV_ENC_TEXT | FV_ENC_GROW), "A*2, BBBBBBBBBBBBBBBBBBBB=7");
  char* buffer = nullptr;
  uint32_t size = 0, length = 0;
  EXPECT_EQ(FvFtrEncode(gsv, list, FV_ENC_GROW, &buffer, &size, &length), -2);
  FvFtrBufFree(gsv, list, buffer);
}

TEST_F(FeaturesTest, AlternateTextsAndCopies) {
  FvFtrEntry e{};
  e.text = const_cast<char*>("RUN");
  e.alt_text = const_cast<char*>("Running");
  e.weight = 4;
  FvFtrEntry* added = nullptr;
  ASSERT_EQ(FvFtrListAppend(gsv, list, &e, &added), 0);
  EXPECT_STREQ(FvFtrTextGet(added), "Running");
  // One pointer now serves as both texts. The stored entry must keep that sharing, which the
  // pointer comparison below checks.
  e.alt_text = e.text;
  ASSERT_EQ(FvFtrListAppend(gsv, list, &e, &added), 0);
  EXPECT_EQ(added->alt_text, added->text);
  list->value = 99;
  FvFtrList* copy = nullptr;
  ASSERT_EQ(FvFtrListNew(gsv, nullptr, &copy), 0);
  ASSERT_EQ(FvFtrListCopy(gsv, copy, list), 0);
  EXPECT_EQ(copy->count, 2u);
  EXPECT_EQ(copy->value, 99u);
  EXPECT_STREQ(copy->entries[0].alt_text, "Running");
  FvFtrListTruncate(gsv, copy, 1);
  EXPECT_EQ(copy->count, 1u);
  FvFtrListFree(gsv, copy);
  // Many texts spill over pool blocks and stay intact.
  for (int i = 0; i < 500; ++i) Add("feature-" + std::to_string(i), FV_KIND_WORD, 0, 1);
  // Two entries were there before the loop, so feature i sits at index 2 + i. Its name was a
  // temporary string, gone by now.
  EXPECT_STREQ(list->entries[2 + 321].text, "feature-321");
}

// ---- Vectors. ----

FvVect* Sparse(FvOwner* owner, std::vector<std::pair<uint32_t, uint32_t>> cells,
               uint16_t fraction = 0) {
  FvVect* v = nullptr;
  EXPECT_EQ(FvVectNew(owner, &v, static_cast<uint32_t>(cells.size())), 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    v->entries[i].feature = cells[i].first;
    v->entries[i].whole = static_cast<uint16_t>(cells[i].second);
    v->entries[i].fraction = fraction;
  }
  return v;
}

TEST_F(FeaturesTest, MeanOfOneOneTwo) {
  FvMap* map = nullptr;
  ASSERT_EQ(FvMapNew(&owner, &map), 0);
  for (uint32_t w : {1u, 1u, 2u}) {
    FvMapEnt* e = nullptr;
    ASSERT_EQ(FvMapEntNew(&owner, &e, w), 0);
    // The vector passes to the entry and the entry to the map, so the test frees just the map at
    // the end.
    e->vector = Sparse(&owner, {{0, w}});
    ASSERT_EQ(FvMapEntAppend(map, e), 0);
  }
  FvDense* mean = nullptr;
  ASSERT_EQ(FvDenseNew(&owner, &mean, 2), 0);
  // A count of -1 takes everything from the start index on. The mean is 4 / 3, and the third is
  // 65536 / 3 = 21845.33, truncated.
  FvMapSliceMean(map, mean, 0, -1);
  EXPECT_EQ(mean->cells[0].whole, 1u);
  EXPECT_EQ(mean->cells[0].fraction, 21845u);
  EXPECT_EQ(mean->cells[1].whole, 0u);
  // A slice: the last two (1 and 2) give 1.5; a start beyond the end gives zeros.
  FvMapSliceMean(map, mean, 1, 99);
  // The sum is divided by the two vectors found, not by the 99 asked for. The earlier mean is
  // overwritten, not added to.
  EXPECT_EQ(mean->cells[0].whole, 1u);
  EXPECT_EQ(mean->cells[0].fraction, 32768u);
  FvMapSliceMean(map, mean, 5, 1);
  EXPECT_EQ(mean->cells[0].whole, 0u);
  FvDenseFree(mean);
  FvMapFree(map);
}

TEST_F(FeaturesTest, SimilarityIsTruncatedFixedPoint) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> a, b;
    uint32_t whole;
    uint16_t fraction;
  };
  // {1,1}: squares 2, norm 1.41 (fraction (41 << 16) / 100 = 26869); 2 / 1.40999^2 = 1.00600...
  // {3,4}: norm 5.00 exactly, so itself gives exactly 1. {3,4} with {4,3}: 24 / 25 = 0.96.
  std::vector<Case> cases = {
      {"identical {1,1}", {{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}, 1, 393},
      {"identical {3,4}", {{0, 3}, {1, 4}}, {{0, 3}, {1, 4}}, 1, 0},
      {"{3,4} {4,3}", {{0, 3}, {1, 4}}, {{0, 4}, {1, 3}}, 0, 62914},
      {"disjoint", {{0, 3}}, {{1, 3}}, 0, 0},
      {"one empty", {{0, 3}}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    FvVect* a = Sparse(&owner, c.a);
    FvVect* b = Sparse(&owner, c.b);
    FvFixed s{};
    // The sum of products is divided by both norms, each truncated to hundredths. A vector
    // compared with itself can therefore come out slightly above 1, as {1,1} does, so 1 is not a
    // safe upper limit for callers. An empty vector has norm 0 and must give 0 with status 0, not
    // a division by zero.
    ASSERT_EQ(FvSimSparse(gsv, a, b, nullptr, &s), 0);
    EXPECT_EQ(s.whole, c.whole) << c.name;
    EXPECT_EQ(s.fraction, c.fraction) << c.name;
    // The same through a dense b and two dense vectors.
    FvDense* db = nullptr;
    FvDense* da = nullptr;
    ASSERT_EQ(FvDenseNew(&owner, &db, 4), 0);
    ASSERT_EQ(FvDenseNew(&owner, &da, 2), 0);
    FvDenseAdd(db, b);
    FvDenseAdd(da, a);
    FvFixed m{}, d{};
    ASSERT_EQ(FvSimMixed(gsv, a, db, nullptr, &m), 0);
    ASSERT_EQ(FvSimDense(gsv, da, db, nullptr, &d), 0);
    // The three forms have to agree to the last bit of the fraction, so a change in one's rounding
    // must be made in the others.
    EXPECT_EQ(m.whole, c.whole) << c.name;
    EXPECT_EQ(m.fraction, c.fraction) << c.name;
    EXPECT_EQ(d.whole, c.whole) << c.name;
    EXPECT_EQ(d.fraction, c.fraction) << c.name;
    FvDenseFree(da);
    FvDenseFree(db);
    FvVectFree(a);
    FvVectFree(b);
  }
}

TEST_F(FeaturesTest, FractionsCarryAndNormsAreCached) {
  // 0.5 + 0.75 = 1.25 through the carry; the product 1.25 x 1.25 = 1.5625 in the norm.
  FvVect* half = Sparse(&owner, {{0, 0}}, 32768);
  FvVect* three_quarters = Sparse(&owner, {{0, 0}}, 49152);
  FvDense* d = nullptr;
  ASSERT_EQ(FvDenseNew(&owner, &d, 1), 0);
  FvDenseAdd(d, half);
  FvDenseAdd(d, three_quarters);
  EXPECT_EQ(d->cells[0].whole, 1u);
  EXPECT_EQ(d->cells[0].fraction, 16384u);
  FvFixed s{};
  ASSERT_EQ(FvSimDense(gsv, d, d, nullptr, &s), 0);
  EXPECT_EQ(d->norm_whole, 1u);  // sqrt(1.5625) = 1.25
  EXPECT_EQ(d->norm_fraction, (25u << 16) / 100);
  EXPECT_TRUE(d->flags & FV_NORM_VALID);
  FvDenseAdd(d, half);
  // Adding must clear the flag, or the next similarity would use the norm 1.25 for a vector that
  // is now 1.75. A direct write to a cell leaves the flag as it was.
  EXPECT_FALSE(d->flags & FV_NORM_VALID);
  FvDenseFree(d);
  FvVectFree(half);
  FvVectFree(three_quarters);
}

TEST_F(FeaturesTest, MasksAndCellsBeyondTheVector) {
  FvVect* a = Sparse(&owner, {{0, 2}, {5, 2}, {900, 2}});
  FvVect* b = Sparse(&owner, {{0, 2}, {5, 2}, {900, 2}});
  FvDense* mask = nullptr;
  ASSERT_EQ(FvDenseNew(&owner, &mask, 6), 0);
  FvFixed s{1, 1};
  ASSERT_EQ(FvSimSparse(gsv, a, b, mask, &s), 0);  // every mask cell zero
  EXPECT_EQ(s.whole, 0u);
  EXPECT_EQ(s.fraction, 0u);
  mask->cells[5].whole = 1;
  // The mask limits the products but not the norms: 2 * 2 = 4 over 3.46 * 3.46 is about 0.33. If
  // the norms were masked too, the result would be 4 / (2 * 2) = 1.
  ASSERT_EQ(FvSimSparse(gsv, a, b, mask, &s), 0);  // one of three features counted
  EXPECT_EQ(s.whole, 0u);
  EXPECT_GT(s.fraction, 0u);
  // A feature number beyond a dense vector's cells is left out, on writing and on reading.
  FvDense* small = nullptr;
  ASSERT_EQ(FvDenseNew(&owner, &small, 6), 0);
  FvDenseAdd(small, a);
  EXPECT_EQ(small->cells[0].whole, 2u);
  ASSERT_EQ(FvSimMixed(gsv, a, small, nullptr, &s), 0);
  // A longer and a shorter dense vector: the walk stops at the shorter one.
  FvDense* big = nullptr;
  ASSERT_EQ(FvDenseNew(&owner, &big, 1000), 0);
  FvDenseAdd(big, a);
  ASSERT_EQ(FvSimDense(gsv, big, small, nullptr, &s), 0);
  ASSERT_EQ(FvSimDense(gsv, small, big, nullptr, &s), 0);
  FvDenseFree(big);
  FvDenseFree(small);
  FvDenseFree(mask);
  FvVectFree(a);
  FvVectFree(b);
}

TEST_F(FeaturesTest, CompactSortAndAssign) {
  FvDense* d = nullptr;
  ASSERT_EQ(FvDenseNew(&owner, &d, 5), 0);
  FvVect* v = nullptr;
  ASSERT_EQ(FvVectNew(&owner, &v, 3), 0);
  ASSERT_EQ(FvVectCompact(v, d, -1), 0);  // all zero: entries freed
  EXPECT_EQ(v->count, 0u);
  EXPECT_EQ(v->entries, nullptr);
  d->cells[1].whole = 3;
  d->cells[3].whole = 7;
  d->cells[4].fraction = 5;
  // The call above freed the entries, so this one has to allocate again. A nonzero fraction alone
  // makes a cell count, as cell 4 shows.
  ASSERT_EQ(FvVectCompact(v, d, -1), 0);
  ASSERT_EQ(v->count, 3u);
  EXPECT_EQ(FvVectCountUsed(v), 3u);
  // Sorts by weight, largest first: 7, 3, then 5 / 65536. The later sort by feature gives 1, 3, 4,
  // which is why the copy's entry 1 holds weight 7.
  FvVectSort(v);
  EXPECT_EQ(v->entries[0].feature, 3u);
  EXPECT_EQ(v->entries[1].feature, 1u);
  EXPECT_EQ(v->entries[2].feature, 4u);
  FvVectSortByFeature(v);
  EXPECT_EQ(v->entries[0].feature, 1u);
  FvVect* w = nullptr;
  ASSERT_EQ(FvVectNew(&owner, &w, 0), 0);
  ASSERT_EQ(FvVectAssign(w, v), 0);
  EXPECT_EQ(w->count, 3u);
  EXPECT_EQ(w->entries[1].whole, 7u);
  FvVectClear(w);
  EXPECT_EQ(FvVectCountUsed(w), 0u);
  // A fixed-size target keeps its entries when the result is empty.
  FvVect fixed{};
  FvVectEntry cells[2] = {};
  fixed.owner = &owner;
  fixed.entries = cells;
  fixed.count = 2;
  // The entries are a local array, which must not be freed or replaced. An empty result sets the
  // count to 0, which then no longer tells the array's size.
  fixed.flags = FV_FIXED_SIZE;
  FvDense* zero = nullptr;
  ASSERT_EQ(FvDenseNew(&owner, &zero, 3), 0);
  ASSERT_EQ(FvVectCompact(&fixed, zero, -1), 0);
  EXPECT_EQ(fixed.entries, cells);
  EXPECT_EQ(fixed.count, 0u);
  FvDenseFree(zero);
  FvVectFree(w);
  FvVectFree(v);
  FvDenseFree(d);
}

TEST_F(FeaturesTest, TableNumbersInFullWidth) {
  FvTab* tab = nullptr;
  ASSERT_EQ(FvTabNew(&owner, &tab), 0);
  // Goes past the 65,536 values of a 16-bit number: cut to that width, feature 65536 would get
  // number 0 again.
  const uint32_t n = 70000;
  for (uint32_t i = 0; i < n; ++i) {
    std::string text = "f" + std::to_string(i);
    FvFtrEntry e{};
    e.text = const_cast<char*>(text.c_str());
    uint32_t number = 0;
    ASSERT_EQ(FvTabAdd(tab, &e, nullptr, &number), 0);
    ASSERT_EQ(number, i);
  }
  EXPECT_EQ(FvTabCount(tab), n);
  FvTabEntry* found = nullptr;
  ASSERT_EQ(FvTabFind(tab, "f65536", &found), 0);
  EXPECT_EQ(found->number, 65536u);
  EXPECT_STREQ(FvTabNth(tab, 69999)->entry.text, "f69999");
  EXPECT_EQ(FvTabNth(tab, n), nullptr);
  EXPECT_EQ(FvTabFind(tab, "nothing", &found), -2);
  FvTabFree(tab);
}

TEST_F(FeaturesTest, DocumentVectorsAndIndexes) {
  Add("zeta", FV_KIND_WORD, FV_FLAG_NOSTEM, 5);
  Add("alpha beta", FV_KIND_PHRASE, 0, 2);
  FvFtrList* other = nullptr;
  ASSERT_EQ(FvFtrListNew(gsv, nullptr, &other), 0);
  Add("alpha beta", FV_KIND_PHRASE, 0, 3, 0, other);
  FvTab* tab = nullptr;
  ASSERT_EQ(FvTabNew(&owner, &tab), 0);
  FvMap* map = nullptr;
  ASSERT_EQ(FvMapNew(&owner, &map), 0);
  FvMapEnt* e1 = nullptr;
  FvMapEnt* e2 = nullptr;
  ASSERT_EQ(FvMapEntNew(&owner, &e1, 1), 0);
  ASSERT_EQ(FvMapEntNew(&owner, &e2, 2), 0);
  // Both calls share the table. The first numbers "zeta" 0 and "alpha beta" 1, and the second
  // reuses that 1, so the count stays 2. Swapping the calls would change the numbers checked
  // below.
  ASSERT_EQ(FvMapDocAdd(&owner, e1, list, tab), 0);
  ASSERT_EQ(FvMapDocAdd(&owner, e2, other, tab), 0);
  ASSERT_EQ(FvMapEntAppend(map, e1), 0);
  ASSERT_EQ(FvMapEntAppend(map, e2), 0);
  EXPECT_EQ(FvTabCount(tab), 2u);
  ASSERT_EQ(e2->vector->count, 1u);
  EXPECT_EQ(e2->vector->entries[0].feature, 1u);
  EXPECT_EQ(e2->vector->entries[0].whole, 3u);
  FvInv* inv = nullptr;
  ASSERT_EQ(FvInvNew(&owner, &inv, map, nullptr, FvTabCount(tab)), 0);
  FvBits* bits = nullptr;
  ASSERT_EQ(FvBitsNew(&owner, &bits, map->count), 0);
  FvInvMark(inv, e2->vector, bits);
  // Two documents set the two lowest bits, 1 + 2 = 3. Each marking starts afresh: the empty vector
  // below leaves 0, not the old marks.
  EXPECT_EQ(bits->bytes[0], 0x3);  // both documents hold "alpha beta"
  FvVect* none = Sparse(&owner, {});
  FvInvMark(inv, none, bits);
  EXPECT_EQ(bits->bytes[0], 0x0);
  FvVectFree(none);
  FvMapSort(map, [](const FvMapEnt* a, const FvMapEnt* b) {
    return a->value > b->value ? -1 : a->value < b->value ? 1 : 0;
  });
  EXPECT_EQ(map->entries[0]->value, 2u);
  FvBitsFree(bits);
  FvInvFree(inv);
  FvMapFree(map);
  FvTabFree(tab);
  FvFtrListFree(gsv, other);
}

}  // namespace
