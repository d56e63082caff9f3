// Key-value tables: constant and block ranges, widths and their conversions, compression, runs
// and counts, and a randomized run of every width against a std::map model.

#include <zyn/tdim.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <zyn/heap.h>
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Checks key-value tables of widths 0, 1, 8, 16 and 32, first with small fixed cases and then with
// random operations repeated on std::map models. A table has two parts here: a sparse part that
// takes range writes, and a compact list that TdimCompress fills and that reads consult first.
// Runs sees only the sparse part, while the reads and TdimPoscnt answer for both. The fixture owns
// table and other and destroys them before the session, and it asks for AVL checks through the
// session's debug flags.
class TdimTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.debug_flags |= UTL_DEBUG_AVL_CHECK; }
  void TearDown() override {
    TdimDestroy(gsv, table);
    TdimDestroy(gsv, other);
    SessionTest::TearDown();
  }
  // A key that isn't stored reads as 0 with result 0, the same as a stored zero; only TdimPoscnt
  // tells the two apart.
  uint32_t Read1(Tdim* t, uint32_t key) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(TdimRead1(gsv, t, key, &v), 0);
    return v;
  }
  // Allocates room for at least one key, so an empty key set still gets a real block. TdimCompress
  // takes the block over, so the tests never free it.
  uint32_t* Keys(const std::vector<uint32_t>& keys) {
    auto* block = static_cast<uint32_t*>(HEAP_alloc_huge(
        gsv, nullptr, static_cast<uint32_t>(std::max<size_t>(1, keys.size()) * 4), HEAP_NO_COLOR));
    std::copy(keys.begin(), keys.end(), block);
    return block;
  }
  // Runs of TdimLoop from 0: (start, run, value).
  std::vector<std::vector<uint32_t>> Runs(Tdim* t) {
    std::vector<std::vector<uint32_t>> out;
    uint32_t pos = 0, start, run, value;
    int rc;
    // Each call moves pos to the end of the run it reports, so the next call goes on from there
    // without any help from the caller.
    while ((rc = TdimLoop(gsv, t, &pos, &start, &run, &value)) == 0) {
      out.push_back({start, run, value});
      EXPECT_EQ(pos, start + run);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(pos, TDIM_NO_POSITION);
    return out;
  }
  Tdim* table = nullptr;
  Tdim* other = nullptr;
};

TEST_F(TdimTest, CreateRefusesOtherWidths) {
  for (int width : {2, 4, 7, 64, -1}) {
    // Starts as a non-null value, so finding null afterwards shows that a refused create clears
    // the output.
    Tdim* t = reinterpret_cast<Tdim*>(8);
    EXPECT_EQ(TdimCreate(gsv, &t, width), -2) << width;
    EXPECT_EQ(t, nullptr);
  }
}

TEST_F(TdimTest, ConstantRangeBecomesABlockAndBackAgain) {
  ASSERT_EQ(TdimCreate(gsv, &table, 8), 0);
  for (uint32_t k = 1; k <= 10; ++k) ASSERT_EQ(TdimWrite1(gsv, table, k, 5), 0);
  EXPECT_EQ(Runs(table), (std::vector<std::vector<uint32_t>>{{1, 10, 5}}));
  // One different value in the middle cuts the run of ten into 1..3, 4 and 5..10.
  ASSERT_EQ(TdimWrite1(gsv, table, 4, 7), 0);
  EXPECT_EQ(Read1(table, 4), 7u);
  EXPECT_EQ(Read1(table, 5), 5u);
  EXPECT_EQ(Runs(table), (std::vector<std::vector<uint32_t>>{{1, 3, 5}, {4, 1, 7}, {5, 6, 5}}));
  // Here the last argument is the value itself. The same argument carries a buffer address when a
  // range gets separate values, as in WidthOneBits.
  ASSERT_EQ(TdimWrite(gsv, table, 4, 1, 5), 0);  // the constant 5 again: uniform once more
  EXPECT_EQ(Runs(table), (std::vector<std::vector<uint32_t>>{{1, 10, 5}}));
  uint32_t pos = 0, covered = 0;
  // Result 0 means that every key of the range is covered; with any gap it is 1.
  EXPECT_EQ(TdimPoscnt(gsv, table, 1, 10, &pos, &covered), 0);
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(covered, 10u);
}

TEST_F(TdimTest, WidthZeroMarksPresence) {
  ASSERT_EQ(TdimCreate(gsv, &table, 0), 0);
  // At width 0 the written value doesn't matter: even 0 marks the key as present, and it then
  // reads as 1.
  ASSERT_EQ(TdimWrite1(gsv, table, 7, 0), 0);
  ASSERT_EQ(TdimWrite(gsv, table, 20, 5, 0), 0);
  EXPECT_EQ(Read1(table, 7), 1u);
  EXPECT_EQ(Read1(table, 8), 0u);
  EXPECT_EQ(Read1(table, 24), 1u);
  // The range read and the count give the answers of the single-key reads.
  uint8_t buf[20];
  // The range read gives one byte per key and overwrites this pattern with 0 for absent keys.
  std::memset(buf, 0x55, sizeof buf);
  ASSERT_EQ(TdimRead(gsv, table, 6, 20, buf), 0);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(buf[i], Read1(table, 6 + i)) << 6 + i;
  uint32_t positives = 0, covered = 0;
  // The range 6..25 holds key 7 and keys 20..24: six keys, each both present and positive, with
  // the rest uncovered.
  EXPECT_EQ(TdimPoscnt(gsv, table, 6, 20, &positives, &covered), 1);
  EXPECT_EQ(positives, 6u);
  EXPECT_EQ(covered, 6u);
  EXPECT_EQ(TdimPoscnt(gsv, table, 20, 5, &positives, &covered), 0);
  EXPECT_EQ(Runs(table), (std::vector<std::vector<uint32_t>>{{7, 1, 1}, {20, 5, 1}}));
}

TEST_F(TdimTest, WidthOneBits) {
  ASSERT_EQ(TdimCreate(gsv, &table, 1), 0);
  const uint8_t ones[2] = {0xFF, 0xFF};
  ASSERT_EQ(TdimWrite(gsv, table, 0, 16, reinterpret_cast<uintptr_t>(ones)), 0);
  EXPECT_EQ(Runs(table), (std::vector<std::vector<uint32_t>>{{0, 16, 1}}));  // one constant
  uint8_t out[2] = {0, 0};
  ASSERT_EQ(TdimRead(gsv, table, 0, 16, out), 0);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
  // Clears bit 3 of the first byte, turning 0xFF into 0xF7.
  ASSERT_EQ(TdimWrite1(gsv, table, 3, 0), 0);
  ASSERT_EQ(TdimWrite1(gsv, table, 9, 42), 0);  // non-zero sets the bit
  ASSERT_EQ(TdimRead(gsv, table, 0, 16, out), 0);
  EXPECT_EQ(out[0], 0xF7);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(Read1(table, 3), 0u);
  EXPECT_EQ(Read1(table, 9), 1u);
  uint32_t positives = 0, covered = 0;
  // Of the 20 keys asked for, 0..15 are stored and one of those is 0, which leaves 15 positive and
  // 16 covered. Keys 16..19 make the result 1.
  EXPECT_EQ(TdimPoscnt(gsv, table, 0, 20, &positives, &covered), 1);
  EXPECT_EQ(positives, 15u);
  EXPECT_EQ(covered, 16u);
}

TEST_F(TdimTest, WideTablesTakeNoConstants) {
  for (int width : {16, 32}) {
    TdimDestroy(gsv, table);
    ASSERT_EQ(TdimCreate(gsv, &table, width), 0);
    // These widths take only a buffer address in the last argument, so the plain value 3 is
    // refused.
    EXPECT_EQ(TdimWrite(gsv, table, 1, 4, 3), -2) << width;
    const uint32_t v32[3] = {70000, 70000, 9};
    const uint16_t v16[3] = {60000, 60000, 9};
    const void* values = width == 16 ? static_cast<const void*>(v16) : v32;
    ASSERT_EQ(TdimWrite(gsv, table, 1, 3, reinterpret_cast<uintptr_t>(values)), 0);
    EXPECT_EQ(Read1(table, 1), width == 16 ? 60000u : 70000u);
    EXPECT_EQ(Read1(table, 3), 9u);
    // Width 16 keeps the low 16 bits, 0x3456; width 32 keeps the whole value.
    ASSERT_EQ(TdimWrite1(gsv, table, 2, 0x123456), 0);
    EXPECT_EQ(Read1(table, 2), width == 16 ? 0x3456u : 0x123456u);
  }
}

TEST_F(TdimTest, ValueCutToZeroIsStoredAsZero) {
  ASSERT_EQ(TdimCreate(gsv, &table, 8), 0);
  ASSERT_EQ(TdimWrite1(gsv, table, 5, 256), 0);  // cut to 8 bits: 0
  EXPECT_EQ(Read1(table, 5), 0u);
  uint32_t positives = 9, covered = 0;
  // The key counts as covered although its value is 0, so a stored zero differs from a missing
  // key.
  EXPECT_EQ(TdimPoscnt(gsv, table, 5, 1, &positives, &covered), 0);
  EXPECT_EQ(positives, 0u);
  EXPECT_EQ(covered, 1u);
}

TEST_F(TdimTest, CompressMovesTheSparsePartIntoTheList) {
  ASSERT_EQ(TdimCreate(gsv, &table, 8), 0);
  ASSERT_EQ(TdimWrite(gsv, table, 1, 5, 9), 0);
  // Keys 1 and 3 move into the list with their value 9. The stored keys left out of the array, 2,
  // 4 and 5, lose theirs and read as 0.
  ASSERT_EQ(TdimCompress(gsv, table, Keys({1, 3}), 2), 0);
  EXPECT_EQ(Read1(table, 1), 9u);
  EXPECT_EQ(Read1(table, 3), 9u);
  EXPECT_EQ(Read1(table, 2), 0u);
  EXPECT_TRUE(Runs(table).empty());  // the sparse part is empty
  uint32_t positives = 0, covered = 0;
  // Coverage outlives the compression: all of 1..5 still counts as covered, though only keys 1 and
  // 3 have a value.
  EXPECT_EQ(TdimPoscnt(gsv, table, 1, 5, &positives, &covered), 0);
  EXPECT_EQ(positives, 2u);
  EXPECT_EQ(covered, 5u);
  // Single writes of compact keys go to the list; range writes to the sparse part, which reads
  // do not prefer.
  ASSERT_EQ(TdimWrite1(gsv, table, 3, 4), 0);
  EXPECT_EQ(Read1(table, 3), 4u);
  EXPECT_TRUE(Runs(table).empty());
  // Writes 6 for keys 1..4 into the sparse part. Keys 1 and 3 still answer from the list with 9
  // and 4, so only 2 and 4 show the 6.
  ASSERT_EQ(TdimWrite(gsv, table, 1, 4, 6), 0);
  EXPECT_EQ(Read1(table, 1), 9u);
  EXPECT_EQ(Read1(table, 2), 6u);
  uint8_t buf[4];
  ASSERT_EQ(TdimRead(gsv, table, 1, 4, buf), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{9, 6, 4, 6}));
  // Unlike a range write, a delete reaches both parts: key 1 loses its value in the list, while
  // key 4 lies outside the range and keeps 6.
  ASSERT_EQ(TdimDelete(gsv, table, 1, 3), 0);
  EXPECT_EQ(Read1(table, 1), 0u);
  EXPECT_EQ(Read1(table, 4), 6u);
  auto* too_many = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, 65536 * 4, HEAP_NO_COLOR));
  for (uint32_t i = 0; i < 65536; ++i) too_many[i] = i;
  EXPECT_EQ(TdimCompress(gsv, table, too_many, 65536), -2);
  EXPECT_TRUE(recorder.Has(TDIM_E_COMPRESS));
}

TEST_F(TdimTest, LoopFollowsRanges) {
  ASSERT_EQ(TdimCreate(gsv, &table, 8), 0);
  ASSERT_EQ(TdimWrite(gsv, table, 1, 3, 4), 0);
  // The same value as the first range, but keys 4..9 between them are not stored, so the two stay
  // separate runs.
  ASSERT_EQ(TdimWrite(gsv, table, 10, 3, 4), 0);
  EXPECT_EQ(Runs(table), (std::vector<std::vector<uint32_t>>{{1, 3, 4}, {10, 3, 4}}));
  // The position that ends a loop is refused as a starting point, so a caller has to stop at -1
  // and not call again.
  uint32_t pos = TDIM_NO_POSITION, s, r, v;
  EXPECT_EQ(TdimLoop(gsv, table, &pos, &s, &r, &v), -2);
  // A start inside a range gives what is left of it: from 2 in the range 1..3, a run of 2.
  pos = 2;
  ASSERT_EQ(TdimLoop(gsv, table, &pos, &s, &r, &v), 0);
  EXPECT_EQ(s, 2u);
  EXPECT_EQ(r, 2u);
}

TEST_F(TdimTest, RunsContinueAcrossTouchingRangesAtTheMergeLimit) {
  ASSERT_EQ(TdimCreate(gsv, &table, 8), 0);
  ASSERT_EQ(TdimWrite(gsv, table, 0, TDIM_MERGE_LIMIT, 3), 0);
  ASSERT_EQ(TdimWrite(gsv, table, TDIM_MERGE_LIMIT, 10, 3), 0);  // touches, but too long to join
  // The loop joins neighbours that storage keeps apart, so the length of a run is not bounded by
  // TDIM_MERGE_LIMIT.
  EXPECT_EQ(Runs(table), (std::vector<std::vector<uint32_t>>{{0, TDIM_MERGE_LIMIT + 10, 3}}));
  ASSERT_EQ(TdimWrite(gsv, table, TDIM_MERGE_LIMIT + 10, 5, 3), 0);  // 10 + 5 joins
  EXPECT_EQ(Runs(table), (std::vector<std::vector<uint32_t>>{{0, TDIM_MERGE_LIMIT + 15, 3}}));
}

TEST_F(TdimTest, PoscntCountsZerosAsCoveredOnly) {
  ASSERT_EQ(TdimCreate(gsv, &table, 8), 0);
  ASSERT_EQ(TdimWrite(gsv, table, 1, 5, 0), 0);
  ASSERT_EQ(TdimWrite(gsv, table, 6, 3, 2), 0);
  uint32_t positives = 0, covered = 0;
  // Over 1..10, keys 1..5 hold 0, 6..8 hold 2, and 9 and 10 are not stored: 3 positive, 8 covered,
  // and result 1 for the gap.
  EXPECT_EQ(TdimPoscnt(gsv, table, 1, 10, &positives, &covered), 1);
  EXPECT_EQ(positives, 3u);
  EXPECT_EQ(covered, 8u);
}

TEST_F(TdimTest, CopyConvertsBetweenWidths) {
  ASSERT_EQ(TdimCreate(gsv, &table, 1), 0);
  ASSERT_EQ(TdimWrite1(gsv, table, 1, 1), 0);
  ASSERT_EQ(TdimWrite1(gsv, table, 2, 0), 0);
  ASSERT_EQ(TdimCreate(gsv, &other, 8), 0);
  ASSERT_EQ(TdimCopy(gsv, other, table), 0);
  EXPECT_EQ(Read1(other, 1), 100u);  // a set bit becomes 100
  EXPECT_EQ(Read1(other, 2), 0u);
  Tdim* presence = nullptr;
  ASSERT_EQ(TdimCreate(gsv, &presence, 0), 0);
  // Presence has no value of its own, so the copy into width 8 turns each present key into 100, as
  // it does a set bit.
  ASSERT_EQ(TdimWrite(gsv, presence, 10, 3, 0), 0);
  ASSERT_EQ(TdimCopy(gsv, other, presence), 0);
  EXPECT_EQ(Read1(other, 11), 100u);
  Tdim* wide = nullptr;
  ASSERT_EQ(TdimCreate(gsv, &wide, 16), 0);
  EXPECT_EQ(TdimCopy(gsv, wide, other), -2);  // 16 takes only its own width
  TdimDestroy(gsv, wide);
  TdimDestroy(gsv, presence);
  // TdimInit empties the table without destroying it, so it can still be read, and TearDown
  // destroys it later.
  EXPECT_EQ(TdimInit(gsv, other), 0);
  EXPECT_EQ(Read1(other, 1), 0u);
}

// Every width against a model of stored keys (value as TdimRead1 gives it) and of the compact
// key set. Counts and runs are checked while the compact part is empty; reads always.
TEST_F(TdimTest, RandomizedAgainstModel) {
  for (int width : {0, 1, 8, 16, 32}) {
    TdimDestroy(gsv, table);
    table = nullptr;
    ASSERT_EQ(TdimCreate(gsv, &table, width), 0);
    std::map<uint32_t, uint32_t> sparse;   // keys stored in the sparse part
    std::map<uint32_t, uint32_t> compact;  // keys of the compact array
    std::mt19937 rng(500 + width);
    // The value that a read gives back after v is written at this width, so the models hold
    // results and not raw input.
    auto cut = [&](uint32_t v) -> uint32_t {
      switch (width) {
        case 0:
          return 1;
        case 1:
          return v != 0;
        case 8:
          return v & 0xFF;
        case 16:
          return v & 0xFFFF;
        default:
          return v;
      }
    };
    // Follows the read order of the table: a compact key hides a sparse one, and a key in neither
    // part reads as 0.
    auto value_of = [&](uint32_t k) -> uint32_t {
      if (auto it = compact.find(k); it != compact.end()) return it->second;
      auto it = sparse.find(k);
      return it == sparse.end() ? 0 : it->second;
    };
    const uint32_t kSpace = 5000;
    for (int step = 0; step < 600; ++step) {
      const int op = rng() % 10;
      const uint32_t start = rng() % kSpace;
      // About one range in eight may reach 2500 keys and the others stop at 20, so both long
      // overlaps and small patches come up.
      const uint32_t count = 1 + (rng() % 8 == 0 ? rng() % 2500 : rng() % 20);
      if (op < 3) {
        const uint32_t v = rng() % 4 == 0 ? 0 : rng();
        ASSERT_EQ(TdimWrite1(gsv, table, start, v), 0);
        // A single write goes to the part that answers for the key, so a compact key is changed in
        // place and never becomes sparse here.
        if (compact.count(start))
          compact[start] = cut(v);
        else
          sparse[start] = cut(v);
      } else if (op < 6) {
        // Adding 7 rounds the bits up to whole bytes, so 9 keys of width 1 need 2, with 4 bytes to
        // spare. Width 0 never reads the buffer and is sized as if it were 8.
        std::vector<uint8_t> bytes((count * (width == 0 ? 8 : width) + 7) / 8 + 4);
        // A third of the buffers are all zeros, so ranges of one value also arrive through a
        // buffer and not only as a constant.
        const bool uniform = rng() % 3 == 0;
        for (auto& b : bytes) b = uniform ? 0x00 : static_cast<uint8_t>(rng() % 3);
        // Width 0 takes only the constant form and widths 16 and 32 only the buffer form; widths 1
        // and 8 switch between the two at random.
        if (width == 0 || ((width == 1 || width == 8) && rng() % 2)) {
          const uint32_t c = rng() % 3;
          ASSERT_EQ(TdimWrite(gsv, table, start, count, c), 0);
          // Range writes go to the sparse model even for compact keys, where value_of keeps
          // answering with the compact value.
          for (uint32_t i = 0; i < count; ++i) sparse[start + i] = cut(c);
        } else {
          ASSERT_EQ(TdimWrite(gsv, table, start, count, reinterpret_cast<uintptr_t>(bytes.data())),
                    0);
          for (uint32_t i = 0; i < count; ++i) {
            uint32_t v;
            // Rebuilds each value from the raw bytes, lowest bit or byte first, the way the table
            // is expected to read the buffer.
            switch (width) {
              case 1:
                v = (bytes[i / 8] >> (i % 8)) & 1;
                break;
              case 8:
                v = bytes[i];
                break;
              case 16:
                v = bytes[2 * i] | bytes[2 * i + 1] << 8;
                break;
              default:
                v = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                    uint32_t{bytes[4 * i + 3]} << 24;
            }
            sparse[start + i] = v;
          }
        }
      } else if (op < 8) {
        ASSERT_EQ(TdimDelete(gsv, table, start, count), 0);
        for (uint32_t i = 0; i < count; ++i) {
          sparse.erase(start + i);
          // A deleted compact key stays in the array and only its value becomes 0, while a sparse
          // key disappears.
          if (compact.count(start + i)) compact[start + i] = 0;
        }
      } else if (op == 8 && rng() % 4 == 0) {
        // The set puts the keys in ascending order without repeats before they go to the table.
        // About a third of the sparse keys are kept, and the 30 random ones may name keys that
        // hold nothing.
        std::set<uint32_t> keys;
        for (int i = 0; i < 30; ++i) keys.insert(rng() % kSpace);
        for (auto& [k, v] : sparse)
          if (rng() % 3 == 0) keys.insert(k);
        std::vector<uint32_t> list(keys.begin(), keys.end());
        ASSERT_EQ(TdimCompress(gsv, table, Keys(list), static_cast<uint32_t>(list.size())), 0);
        std::map<uint32_t, uint32_t> next;
        // value_of has to run while both old models are intact: a key takes its old compact value
        // first, then its sparse one, then 0. Stored keys left out of the array are gone
        // afterwards.
        for (uint32_t k : list) next[k] = value_of(k);
        compact = next;
        sparse.clear();
      }
      // Reads.
      const uint32_t rs = rng() % kSpace, rc = 1 + rng() % 300;
      const size_t unit = width == 16 ? 2 : width == 32 ? 4 : 1;
      // The fill is never a right answer by default: a key that isn't stored has to be overwritten
      // with 0, unlike in SlstRead.
      std::vector<uint8_t> buf(width == 1 ? (rc + 7) / 8 : rc * unit, 0xA5);
      ASSERT_EQ(TdimRead(gsv, table, rs, rc, buf.data()), 0);
      for (uint32_t i = 0; i < rc; ++i) {
        uint32_t got;
        switch (width) {
          case 1:
            got = (buf[i / 8] >> (i % 8)) & 1;
            break;
          case 16:
            got = buf[2 * i] | buf[2 * i + 1] << 8;
            break;
          case 32:
            got = buf[4 * i] | buf[4 * i + 1] << 8 | buf[4 * i + 2] << 16 |
                  uint32_t{buf[4 * i + 3]} << 24;
            break;
          default:
            got = buf[i];
        }
        ASSERT_EQ(got, value_of(rs + i))
            << "width " << width << " step " << step << " key " << rs + i;
        if (i % 37 == 0) {
          ASSERT_EQ(Read1(table, rs + i), value_of(rs + i));
        }
      }
      // A compression leaves keys covered that neither model remembers, so the sparse model can
      // predict counts and runs only before the first one.
      if (compact.empty()) {
        uint32_t positives = 0, covered = 0, want_pos = 0, want_cov = 0;
        // Counts stored keys in the half-open range from rs to rs + rc; a stored 0 adds to the
        // coverage but not to the positives.
        for (auto it = sparse.lower_bound(rs); it != sparse.end() && it->first < rs + rc; ++it) {
          ++want_cov;
          if (it->second != 0) ++want_pos;
        }
        ASSERT_EQ(TdimPoscnt(gsv, table, rs, rc, &positives, &covered), want_cov < rc ? 1 : 0);
        ASSERT_EQ(positives, want_pos) << "width " << width << " step " << step;
        ASSERT_EQ(covered, want_cov);
        if (step % 50 == 0) {
          std::map<uint32_t, uint32_t> walked;
          // Spreads the runs out into single keys, so the comparison covers each key and value and
          // not the places where runs are cut.
          for (const auto& run : Runs(table))
            for (uint32_t i = 0; i < run[1]; ++i) walked[run[0] + i] = run[2];
          ASSERT_EQ(walked, sparse) << "width " << width << " step " << step;
        }
      }
    }
  }
}

// Counts after compressions and later writes, against a model: a key held in both parts (a range
// write after a compression lands in the sparse part) is counted once, with the compact value
// that reads see, and a compact key of value 0 is not positive. Every write stays below kCovered
// or hits a compact key, so the compact coverage is the single run [0, kCovered).
TEST_F(TdimTest, CountsAfterCompressThenWriteAgainstModel) {
  constexpr uint32_t kCovered = 2000, kSpace = 3000;
  for (int width : {0, 1, 8, 16, 32}) {
    TdimDestroy(gsv, table);
    table = nullptr;
    ASSERT_EQ(TdimCreate(gsv, &table, width), 0);
    std::map<uint32_t, uint32_t> sparse, compact;
    bool compressed = false;
    std::mt19937 rng(900 + width);
    // Width 32 has its own case because shifting a 32-bit 1 by 32 is undefined. For width 8 the
    // last case gives 0xFF.
    const uint32_t mask = width == 0 || width == 1 ? 1u : width == 32 ? ~0u : (1u << width) - 1;
    auto value_of = [&](uint32_t k) -> uint32_t {
      if (auto it = compact.find(k); it != compact.end()) return it->second;
      auto it = sparse.find(k);
      return it == sparse.end() ? 0 : it->second;
    };
    // A range write of values (one per key, already cut to the width).
    auto write = [&](uint32_t start, const std::vector<uint32_t>& values) {
      const uint32_t n = static_cast<uint32_t>(values.size());
      if (width == 0) {
        ASSERT_EQ(TdimWrite(gsv, table, start, n, 0), 0);
      } else {
        std::vector<uint8_t> bytes((n * width + 7) / 8 + 4, 0);
        // Key i starts at bit i * width, lowest bit first, so at width 16 the value of key 1 fills
        // bytes 2 and 3, low byte first. One loop serves every width.
        for (uint32_t i = 0; i < n; ++i)
          for (int b = 0; b < width; ++b)
            if ((values[i] >> b) & 1) bytes[(i * width + b) / 8] |= 1 << ((i * width + b) % 8);
        ASSERT_EQ(TdimWrite(gsv, table, start, n, reinterpret_cast<uintptr_t>(bytes.data())), 0);
      }
      for (uint32_t i = 0; i < n; ++i) sparse[start + i] = width == 0 ? 1 : values[i];
    };
    auto random_values = [&](uint32_t n) {
      std::vector<uint32_t> v(n);
      // Half of the calls repeat the previous value seven times in eight, which makes long equal
      // runs; the others draw each value afresh.
      const bool runs = rng() % 2 == 0;
      for (uint32_t i = 0; i < n; ++i)
        v[i] = (runs && i > 0 && rng() % 8 != 0) ? v[i - 1] : (rng() % 3 == 0 ? 0 : rng() & mask);
      return v;
    };
    // Stores every key below kCovered before the first compression. Without it the coverage would
    // have gaps, and the rule used for want_cov would not hold.
    write(0, random_values(kCovered));
    for (int round = 0; round < 6; ++round) {
      for (int step = 0; step < 40; ++step) {
        if (rng() % 3 == 0) {
          // A single write: a compact key anywhere keeps it there, others stay below kCovered.
          uint32_t key = rng() % kSpace;
          // Keeps new sparse keys inside the covered run. A compact key at or above kCovered may
          // be written as it is, since that adds no coverage.
          if (!compact.count(key)) key %= kCovered;
          const uint32_t v = rng() % 3 == 0 ? 0 : rng() & mask;
          ASSERT_EQ(TdimWrite1(gsv, table, key, v), 0);
          (compact.count(key) ? compact : sparse)[key] = width == 0 ? 1 : v;
        } else {
          const uint32_t start = rng() % kCovered;
          // The count is at most kCovered - start, so a range starting at 1999 has one key and no
          // write goes past the covered run.
          const uint32_t n = 1 + rng() % std::min<uint32_t>(kCovered - start, 300);
          write(start, random_values(n));
        }
      }
      // Compact keys: some of the sparse part and some where nothing is stored (value 0).
      std::set<uint32_t> keys;
      // About a third of these keys fall at or above kCovered, where nothing is stored: they enter
      // the list with value 0 and stay uncovered.
      for (int i = 0; i < 300; ++i) keys.insert(rng() % kSpace);
      std::vector<uint32_t> list(keys.begin(), keys.end());
      ASSERT_EQ(TdimCompress(gsv, table, Keys(list), static_cast<uint32_t>(list.size())), 0);
      std::map<uint32_t, uint32_t> next;
      for (uint32_t k : list) {
        auto it = compact.find(k);
        next[k] = it != compact.end() ? it->second : (sparse.count(k) ? sparse[k] : 0);
      }
      compact = next;
      sparse.clear();
      compressed = true;
      // Writes after the compression land in the sparse part beside the compact keys.
      for (int step = 0; step < 10; ++step) {
        const uint32_t start = rng() % kCovered;
        write(start, random_values(1 + rng() % std::min<uint32_t>(kCovered - start, 400)));
      }
      for (int query = 0; query < 60; ++query) {
        // The range has at least one key and ends at kSpace at the latest.
        const uint32_t rs = rng() % kSpace, rc = 1 + rng() % (kSpace - rs);
        uint32_t want_pos = 0, want_cov = 0;
        // Walks key by key instead of adding up the two models, because a key held in both parts
        // must be counted once.
        for (uint32_t k = rs; k < rs + rc; ++k) {
          if (value_of(k) != 0) ++want_pos;
          // Keys below kCovered count even when the compression dropped their value; a compact key
          // above that counts only if it is also in the sparse part.
          if ((compressed && k < kCovered) || sparse.count(k)) ++want_cov;
        }
        uint32_t positives = 0, covered = 0;
        ASSERT_EQ(TdimPoscnt(gsv, table, rs, rc, &positives, &covered), want_cov < rc ? 1 : 0)
            << "width " << width << " round " << round << " range " << rs << "+" << rc;
        ASSERT_EQ(positives, want_pos)
            << "width " << width << " round " << round << " range " << rs << "+" << rc;
        ASSERT_EQ(covered, want_cov)
            << "width " << width << " round " << round << " range " << rs << "+" << rc;
        if (query % 10 == 0) {
          ASSERT_EQ(Read1(table, rs), value_of(rs)) << "width " << width << " key " << rs;
        }
      }
    }
  }
}

}  // namespace
