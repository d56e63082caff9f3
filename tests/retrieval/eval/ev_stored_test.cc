// Stored evaluations over a fixture partition: what is written (leading and trailing zero bytes
// left out, the flag word, the stamp), what is read back at every width, the two sets, damaged
// entries counted as absent; the per-partition state's sub-range and the collector.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::PartDoc;
using V = std::vector<int32_t>;

std::vector<PartDoc> Docs(int n) {
  std::vector<PartDoc> docs;
  for (int i = 0; i < n; ++i) docs.push_back({"k" + std::to_string(i), 0, 0, {"w"}});
  return docs;
}

class EvStoredTest : public EvalTest {
 protected:
  // Reads the stored evaluation of (id, stamp) at the width into an output of exactly the
  // partition's size (so that a read past it is a sanitizer report); the status in *status.
  V Read(RetPart* s, int32_t id, int32_t stamp, uint8_t width, int* status) {
    const uint32_t size = width == 1 ? s->bitset_size : s->doc_count * width / 8u;
    std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
    memset(out.get(), 0xEE, size);
    EvProg p{};
    p.iid = id;
    p.stamp = stamp;
    EvRequest r{};
    r.state = s;
    r.output = out.get();
    r.width = width;
    *status = EvStoredRead(gsv, &p, &r);
    return Values(out.get(), s->doc_count, width);
  }
  int32_t Int(KdbHandle* db, const char* field, int32_t record) {
    int32_t v = -99;
    EXPECT_EQ(KDBN_read_integer(gsv, db, field, record, &v), 0);
    return v;
  }
  int32_t Size(KdbHandle* db, int32_t record) {
    return KDBF_entry_size(gsv, db, KDBN_id(gsv, db, "TINV"), record);
  }
};

TEST_F(EvStoredTest, WrittenWithoutLeadingAndTrailingZerosAndReadAtEveryWidth) {
  PartDbs* part = Partition("big", Docs(3020), 1);
  ASSERT_NE(part, nullptr);
  RetPart* s = State(part);
  ASSERT_NE(s, nullptr);
  std::vector<uint16_t> v(3020, 0);
  for (int d = 3000; d < 3010; ++d) v[d] = static_cast<uint16_t>(149 + 100 * (d - 3000));
  ASSERT_EQ(EvPartResultWrite(gsv, 5, 7, v.data(), 16, s), 0) << Messages();
  KdbHandle* db = part->view.topics[0];
  EXPECT_EQ(Int(db, "FLAG", 5), 0x8000 | 3000);
  EXPECT_EQ(Int(db, "STAMP", 5), 7);
  EXPECT_EQ(Size(db, 5), 10);
  EXPECT_EQ(s->set_a.entries, 6u);
  EXPECT_EQ(s->set_a.writes, 1u);

  int status = -9;
  V bytes = Read(s, 5, 7, 8, &status);
  EXPECT_EQ(status, 0);
  V words = Read(s, 5, 7, 16, &status);
  EXPECT_EQ(status, 0);
  V bits = Read(s, 5, 7, 1, &status);
  EXPECT_EQ(status, 0);
  V wide = Read(s, 5, 7, 32, &status);
  EXPECT_EQ(status, 0);
  for (int d = 0; d < 3020; ++d) {
    const int32_t byte = d >= 3000 && d < 3010 ? (v[d] + 50) / 100 : 0;
    ASSERT_EQ(bytes[d], byte) << d;
    ASSERT_EQ(words[d], 100 * byte) << d;  // a byte read into 16 bits is 100 * byte
    ASSERT_EQ(wide[d], 100 * byte) << d;
    ASSERT_EQ(bits[d], byte != 0 ? 1 : 0) << d;
  }
  // 149 rounds to 1 and 249 to 2.
  EXPECT_EQ(bytes[3000], 1);
  EXPECT_EQ(bytes[3001], 2);
  Free(s);
}

TEST_F(EvStoredTest, BitsEmptyResultsStampsAndIds) {
  PartDbs* part = Partition("p", Docs(20), 1);
  ASSERT_NE(part, nullptr);
  RetPart* s = State(part);
  ASSERT_NE(s, nullptr);
  uint8_t bits[3] = {0, 0x81, 0x08};  // documents 8, 15, 19
  ASSERT_EQ(EvPartResultWrite(gsv, 2, 3, bits, 1, s), 0);
  KdbHandle* db = part->view.topics[0];
  EXPECT_EQ(Int(db, "FLAG", 2), 1);  // bits, one leading zero byte
  int status = -9;
  V words = Read(s, 2, 3, 16, &status);
  EXPECT_EQ(status, 0);
  for (int d = 0; d < 20; ++d) EXPECT_EQ(words[d], d == 8 || d == 15 || d == 19 ? 10000 : 0) << d;
  EXPECT_EQ(Read(s, 2, 3, 8, &status)[15], 100);

  // An all-zero result is stored as empty and loads as zeros.
  std::vector<uint8_t> zero(20, 0);
  ASSERT_EQ(EvPartResultWrite(gsv, 4, 3, zero.data(), 8, s), 0);
  EXPECT_EQ(Int(db, "FLAG", 4), 65535);
  EXPECT_EQ(Size(db, 4), 0);
  EXPECT_EQ(Read(s, 4, 3, 16, &status), V(20, 0));
  EXPECT_EQ(status, 0);

  // The stamp compares as 16 bits; other stamps, ids below 1 and ids beyond the entries are
  // not usable.
  Read(s, 2, 3 + 65536, 8, &status);
  EXPECT_EQ(status, 0);
  Read(s, 2, 4, 8, &status);
  EXPECT_EQ(status, 1);
  Read(s, 0, 3, 8, &status);
  EXPECT_EQ(status, 1);
  Read(s, 9, 3, 8, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(EvPartResultWrite(gsv, 0, 3, bits, 1, s), 1);
  Free(s);
}

TEST_F(EvStoredTest, NegativeStampsWriteSetBAndBothSetsAreCommitted) {
  PartDbs* part = Partition("ab", Docs(16), 2);
  ASSERT_NE(part, nullptr);
  RetPart* s = State(part);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> a(16, 0), b(16, 0);
  a[3] = 40;
  b[5] = 60;
  ASSERT_EQ(EvPartResultWrite(gsv, 1, 9, a.data(), 8, s), 0);
  ASSERT_EQ(EvPartResultWrite(gsv, 1, -9, b.data(), 8, s), 0);
  EXPECT_EQ(s->set_a.writes, 1u);
  EXPECT_EQ(s->set_b.writes, 1u);
  Free(s);
  // Both are on the disk: another handle reads them.
  for (auto [name, skip, stamp] : {std::tuple{"ab_a.sid", 3, 9}, std::tuple{"ab_b.sid", 5, -9}}) {
    KdbHandle* other = nullptr;
    ASSERT_EQ(KDB_open(gsv, &other, (dir / name).c_str(), 0), 0) << Messages();
    int32_t flag = 0, st = 0;
    EXPECT_EQ(KDBN_read_integer(gsv, other, "FLAG", 1, &flag), 0);
    EXPECT_EQ(KDBN_read_integer(gsv, other, "STAMP", 1, &st), 0);
    EXPECT_EQ(flag, 0x8000 | skip);
    EXPECT_EQ(static_cast<int16_t>(st), stamp);
    KDB_destroy(gsv, other);
  }
}

TEST_F(EvStoredTest, DamagedEntriesCountAsAbsent) {
  PartDbs* part = Partition("bad", Docs(20), 1);  // 20 documents: 3 bytes of bits
  ASSERT_NE(part, nullptr);
  RetPart* s = State(part);
  ASSERT_NE(s, nullptr);
  KdbHandle* db = part->view.topics[0];
  const int tinv = KDBN_id(gsv, db, "TINV");
  struct Case {
    int32_t flag;
    int32_t length;
    int expected;  // of EvStoredRead at every width
  } cases[] = {
      {0x0000 | 3, 1, 1},      // bits past the bit set
      {0x0000 | 2, 2, 1},      // bits running past it
      {0x0000 | 0, 3, 0},      // bits that fill it exactly
      {0x8000 | 19, 2, 1},     // bytes running past the documents
      {0x8000 | 0, 21, 1},     // one byte too many
      {0x8000 | 32766, 1, 1},  // the largest skip but one (all ones is empty)
      {0x8000 | 0, 20, 0},     // bytes that fill it
      {65535, 4, 0},           // empty, whatever TINV holds
  };
  int32_t id = 1;
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(static_cast<size_t>(c.length), 0x64);
    ASSERT_EQ(KDBF_null_to_record(gsv, db, tinv, id), 0);
    ASSERT_EQ(KDBF_write_entry(gsv, db, tinv, id, bytes.data(), c.length), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "FLAG", id, c.flag), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "STAMP", id, 1), 0);
    ++id;
  }
  Free(s);
  s = State(part);  // binds the set again: the entries count now
  ASSERT_NE(s, nullptr);
  id = 1;
  for (const Case& c : cases) {
    for (uint8_t width : {1, 8, 16, 32}) {
      int status = -9;
      V v = Read(s, id, 1, width, &status);
      EXPECT_EQ(status, c.expected) << "flag " << c.flag << " width " << int(width);
      if (status == 0 && c.flag == 65535) {
        EXPECT_EQ(v, V(20, 0));
      }
    }
    ++id;
  }
}

TEST_F(EvStoredTest, SubRangeAndRangeMask) {
  PartDbs* part = Partition("r", Docs(12));
  ASSERT_NE(part, nullptr);
  RetPart* s = State(part, 5, 4);  // documents 5 to 8
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->exclusion, nullptr);
  V ex = Values(s->exclusion, 12, 1);
  EXPECT_EQ(ex, (V{0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0}));
  std::vector<uint16_t> w(12, 7);
  RetPartRangeMask(gsv, s, w.data(), 16);
  EXPECT_EQ(Values(w.data(), 12, 16), (V{0, 0, 0, 0, 0, 7, 7, 7, 7, 0, 0, 0}));
  std::vector<int32_t> d(12, -1);
  RetPartRangeMask(gsv, s, d.data(), 32);
  EXPECT_EQ(d, (V{0, 0, 0, 0, 0, -1, -1, -1, -1, 0, 0, 0}));
  RetPart* whole = State(part);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole->exclusion, nullptr);
  EXPECT_EQ(whole->score_type, 16);
  EXPECT_EQ(whole->candidates, 65535);
  recorder.Clear();
  EXPECT_EQ(RetPartDbsOpen(gsv, whole, 4), -2);
  EXPECT_FALSE(recorder.messages.empty());
  EXPECT_EQ(RetPartDbsOpen(gsv, whole, RET_LEVEL_DDD), 0);
  // No stored-evaluation database: nothing is bound, nothing stored.
  EXPECT_EQ(RetPartDbsOpen(gsv, whole, RET_LEVEL_SET_A), 0);
  EXPECT_EQ(whole->set_a.database, nullptr);
  uint8_t bits[2] = {1, 0};
  EXPECT_EQ(EvPartResultWrite(gsv, 1, 1, bits, 1, whole), 1);
}

TEST_F(EvStoredTest, CollectorTakesEachDocumentOnce) {
  RetCollector c{};
  ASSERT_EQ(RetCollectorNew(gsv, &c, 20), 0);
  uint8_t bits[3] = {0x05, 0x00, 0x08};    // 0, 2, 19
  uint8_t bytes[20] = {0, 0, 9, 0, 4};     // 2, 4
  uint16_t words[20] = {0, 1};             // 1
  int32_t wide[20] = {0, 0, 0, 0, 0, -5};  // 5
  RetCollectorAdd(gsv, &c, bits, 1, 20);
  RetCollectorAdd(gsv, &c, bytes, 8, 20);
  RetCollectorAdd(gsv, &c, words, 16, 20);
  RetCollectorAdd(gsv, &c, wide, 32, 20);
  RetCollectorAdd(gsv, &c, wide, 7, 20);  // no such width
  ASSERT_EQ(c.count, 6);
  EXPECT_EQ(std::vector<uint16_t>(c.list, c.list + c.count),
            (std::vector<uint16_t>{0, 2, 19, 4, 1, 5}));
  c.off = 1;
  uint8_t more[20] = {0, 0, 0, 0, 0, 0, 1};
  RetCollectorAdd(gsv, &c, more, 8, 20);
  EXPECT_EQ(c.count, 6);
  EXPECT_EQ(RetCollectorFree(gsv, &c), 0);
  EXPECT_EQ(c.list, nullptr);
}

}  // namespace
