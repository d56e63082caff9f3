// Field filters: operators and values against the records of every kind of field, merge modes,
// chunked scans with small work buffers, indirect fields through their table of values,
// decisions without a scan, refused operators and values, and a cancelled scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

const char kBody[] =
    "data-table: t\n{\n"
    "  fixwidth: N 2 SIGNED-INTEGER\n"
    "  fixwidth: CODE 6 TEXT\n"
    "  varwidth: BODY hp\n"
    "  constant: KIND TEXT report\n"
    "  autoval: FILE DBROOT\n"
    "  worm: STAMP TEXT\n"
    "  indirect: COLOUR CN\n"
    "  fixwidth: PRICE 8 FLOAT\n"
    "}\n"
    "data-table: c\n{\n  varwidth: CN hc\n}";

class FilterTest : public KdbTest {
 protected:
  void SetUp() override {
    KdbTest::SetUp();
    h = Create(dir / "books.db", Descriptor("f.ddd", kBody));
    ASSERT_NE(h, nullptr);
    const char* bodies[] = {"an annual report", "minutes", "Annual REPORT draft", "", "report"};
    const char* colours[] = {"red", "blue", "red", "green", "blue"};
    for (int r = 0; r < 5; ++r) {
      ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, r * 10 - 20), 0);  // -20 -10 0 10 20
      ASSERT_EQ(KDBN_write_string(gsv, h, "CODE", r, (std::string("AB") + char('0' + r)).c_str()),
                0);
      ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", r, bodies[r]), 0);
      ASSERT_EQ(KDBN_write_string(gsv, h, "COLOUR", r, colours[r]), 0);
      ASSERT_EQ(KDBN_write_printed(gsv, h, "PRICE", r, std::to_string(r * 1.5).c_str()), 0);
    }
    ASSERT_EQ(KDBN_write_string(gsv, h, "STAMP", 0, "made"), 0);
  }
  // The passing records of [0, count) as a string of 0 and 1.
  std::string Filter(const char* field, int op, const char* value, int32_t work_size = 256,
                     int merge = 5, uint8_t start = 0) {
    uint8_t bits[4] = {start, start, start, start};
    std::vector<char> work(static_cast<size_t>(work_size));
    int rc =
        KDBF_filter(gsv, h, Id(h, field), 0, -1, op, value, bits, work.data(), work_size, merge, 0);
    if (rc != 0) return "<" + std::to_string(rc) + ">";
    std::string out;
    for (int r = 0; r < 5; ++r) out += (bits[0] >> r) & 1 ? '1' : '0';
    return out;
  }
  KdbHandle* h = nullptr;
};

TEST_F(FilterTest, OperatorsAgainstEveryKind) {
  const struct {
    const char* field;
    int op;
    const char* value;
    const char* passing;
  } cases[] = {
      {"N", TPOP_LT, "0", "11000"},
      {"N", TPOP_GE, "0", "00111"},
      {"N", TPOP_EQ | TPOP_MOD_NOT, "10", "11101"},
      {"CODE", TPOP_EQ, "ab3", "00010"},
      {"CODE", TPOP_EQ | TPOP_MOD_CASE, "ab3", "00000"},
      {"CODE", TPOP_GT, "AB2", "00011"},
      {"BODY", TPOP_SUBSTRING, "report", "10101"},
      {"BODY", TPOP_STARTS, "annual", "00100"},
      {"BODY", TPOP_EQ, "", "00010"},
      {"KIND", TPOP_EQ, "REPORT", "11111"},
      {"KIND", TPOP_EQ | TPOP_MOD_CASE, "REPORT", "00000"},
      {"FILE", TPOP_EQ, "books", "11111"},
      {"STAMP", TPOP_STARTS, "ma", "11111"},
      {"COLOUR", TPOP_EQ, "red", "10100"},
      {"COLOUR", TPOP_GT, "blue", "10110"},
      {"PRICE", TPOP_GT, "2.9", "00111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.op) + " " + c.value);
    EXPECT_EQ(Filter(c.field, c.op, c.value), c.passing);
  }
}

TEST_F(FilterTest, SmallWorkBuffersScanInChunks) {
  // A value cut by the end of the work buffer is read again at the start of the next chunk, so
  // any buffer that holds the longest value gives the whole answer; contiguous values are read
  // as one run, scattered ones value by value.
  for (bool scattered : {false, true}) {
    if (scattered) {
      ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", 1, "minutes, longer now"), 0);
    }
    for (int32_t size : {21, 24, 30, 64, 4096}) {
      SCOPED_TRACE(std::to_string(size) + (scattered ? " scattered" : " contiguous"));
      EXPECT_EQ(Filter("BODY", TPOP_SUBSTRING, "report", size), "10101");
      EXPECT_EQ(Filter("BODY", TPOP_ENDS, "now", size), scattered ? "01000" : "00000");
    }
  }
  EXPECT_EQ(Filter("N", TPOP_LT, "0", 2), "11000");
  EXPECT_EQ(Filter("CODE", TPOP_EQ, "AB1", 5), "<" + std::to_string(KDB_E_FILTER) + ">");
  EXPECT_TRUE(recorder.Has(KDB_E_FILTER_WIDTH));
}

// The Shift-Or operator's argument is a compiled pattern: a failure names the operator but never
// prints the pattern's bytes as a text.
TEST_F(FilterTest, AFailedShiftOrFilterPrintsNoArgument) {
  ShiftOrPattern* pattern = nullptr;
  ASSERT_EQ(ShiftOrPatternCompile(gsv, nullptr, &pattern, "report", 1, 0), 0);
  recorder.Clear();
  EXPECT_EQ(Filter("CODE", TPOP_TYPOEQUAL, reinterpret_cast<const char*>(pattern), 5),
            "<" + std::to_string(KDB_E_FILTER) + ">");
  const zyn_test::Message* m = recorder.Find(KDB_E_FILTER);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("field CODE: filter "), std::string::npos) << m->text;
  EXPECT_EQ(m->text.substr(m->text.size() - 8), "  failed") << m->text;
  ShiftOrPatternDestroy(pattern);
  // Other operators still print their text.
  EXPECT_EQ(Filter("CODE", TPOP_EQ, "AB1", 5), "<" + std::to_string(KDB_E_FILTER) + ">");
  ASSERT_NE(recorder.Find(KDB_E_FILTER), nullptr);
  EXPECT_NE(recorder.Find(KDB_E_FILTER)->text.find("AB1 failed"), std::string::npos);
}

TEST_F(FilterTest, MergeModesCombineWithTheCallersBits) {
  EXPECT_EQ(Filter("N", TPOP_LT, "0", 256, BIT_OR, 0x10), "11001");
  EXPECT_EQ(Filter("N", TPOP_LT, "0", 256, BIT_AND, 0x03), "11000");
  EXPECT_EQ(Filter("N", TPOP_LT, "0", 256, BIT_AND, 0x02), "01000");
}

TEST_F(FilterTest, RefusedOperatorsAndValues) {
  EXPECT_EQ(Filter("N", TPOP_WORD, "x"), "<" + std::to_string(KDB_E_FILTER) + ">");
  EXPECT_TRUE(recorder.Has(KDB_E_FILTER_OPERATOR));
  EXPECT_EQ(Filter("PRICE", TPOP_EQ, "cheap"), "<" + std::to_string(KDB_E_FILTER) + ">");
  EXPECT_TRUE(recorder.Has(KDB_E_FILTER_FLOAT));
}

TEST_F(FilterTest, FastDecisionsFromSingleValues) {
  int answer = -1;
  EXPECT_EQ(KDBF_filter_fast(gsv, h, Id(h, "KIND"), TPOP_EQ, "report", &answer), 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(KDBF_filter_fast(gsv, h, Id(h, "STAMP"), TPOP_EQ, "other", &answer), 0);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(KDBF_filter_fast(gsv, h, Id(h, "N"), TPOP_LT, "0", &answer), 1);
  uintptr_t value = 0;
  KdbField* entry = nullptr;
  ASSERT_EQ(KDBu_filter_pre(gsv, h, Id(h, "N"), TPOP_GT, "-5", &entry, &value), 0);
  const unsigned char minus_one[2] = {0xFF, 0xFF};
  EXPECT_EQ(KDBu_filter_test(gsv, KDB_FIX | KDB_SIGNED, 2, TPOP_GT, minus_one, value), 1);
  EXPECT_EQ(KDBu_filter_test(gsv, KDB_FIX | KDB_UNSIGNED, 2, TPOP_GT, minus_one, value), 0);
}

// With the scheduler running, a task that is cancelled while it filters stops after a chunk.
class CancelTest : public KdbTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }
};

TEST_F(CancelTest, ACancelledScanFailsInsteadOfGivingPartialBits) {
  std::string cls = Descriptor("big.ddd", "data-table: t\n{\n  fixwidth: N 4 SIGNED-INTEGER\n}");
  KdbHandle* big = Create(dir / "big.db", cls);
  ASSERT_NE(big, nullptr);
  for (int32_t r = 0; r < 5000; ++r) ASSERT_EQ(KDBN_write_integer(gsv, big, "N", r, r), 0);
  ASSERT_EQ(TaskBind(gsv), 0);
  ASSERT_EQ(TaskCancel(gsv, TaskSelf(gsv), 1), 0);
  std::vector<uint8_t> bits(5000 / 8 + 1);
  char work[256];
  EXPECT_EQ(KDBF_filter(gsv, big, Id(big, "N"), 0, -1, TPOP_GE, "0", bits.data(), work, sizeof work,
                        5, 0),
            KDB_E_FILTER);
  EXPECT_TRUE(recorder.Has(MSG_S_VERBATIM));
  TaskUnbind(gsv);
}

}  // namespace
