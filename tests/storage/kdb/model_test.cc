// A model-based test: random writes of a fixed-width and a variable-width field of one table,
// table truncations, commits and reopens, checked after every step against an in-memory model
// of what the table holds, for a packed and an unpacked database.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

// The two vectors have the same length, because records enter only through Grow, which extends
// both. That lets count() go by n alone.
struct Model {
  std::vector<int32_t> n;
  std::vector<std::string> s;  // the stored bytes; empty means no value
  size_t count() const { return n.size(); }
  // A write past the end creates the record in both fields: writing only N at record 0 of an empty
  // table must leave S there with size 0, and writing only S must leave N at 0. An index already
  // covered changes nothing.
  void Grow(size_t records) {
    if (n.size() < records) {
      n.resize(records, 0);
      s.resize(records);
    }
  }
};

class ModelTest : public KdbTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The size is compared before the bytes are read, so the buffer is exactly as long as the
  // model's value and a trailing zero byte counts. A failed ASSERT leaves only this function, so
  // the caller has to look for it.
  void Check(KdbHandle* h, const Model& m, int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_EQ(KDBN_num_entries(gsv, h, "N"), static_cast<int32_t>(m.count()));
    for (size_t r = 0; r < m.count(); ++r) {
      const int32_t rec = static_cast<int32_t>(r);
      int32_t v = 0;
      ASSERT_EQ(KDBN_read_integer(gsv, h, "N", rec, &v), 0);
      ASSERT_EQ(v, m.n[r]) << "record " << r;
      int32_t size = KDBN_entry_size(gsv, h, "S", rec);
      ASSERT_EQ(size, static_cast<int32_t>(m.s[r].size())) << "record " << r;
      std::string got(static_cast<size_t>(size), '\0');
      ASSERT_EQ(KDBN_read_entry(gsv, h, "S", rec, got.data(), size), 0);
      ASSERT_EQ(got, m.s[r]) << "record " << r;
    }
  }
};

// The seed is fixed for each layout, so a failing step comes back on the next run. Of 100 draws
// about 40 write N, 45 write S, 8 commit, 3 truncate and 4 close and reopen.
TEST_P(ModelTest, RandomWritesTruncatesCommitsAndReopens) {
  const bool packed = GetParam();
  std::string cls = Descriptor("m.ddd", std::string(packed ? "" : "packed: NO\n") +
                                            "data-table: t\n{\n"
                                            "  fixwidth: N 4 SIGNED-INTEGER\n"
                                            "  varwidth: S hp\n}");
  std::string db = dir / "m.db";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Model m;
  std::mt19937 rng(packed ? 11 : 12);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 1500; ++step) {
    const int op = pick(100);
    // The range is 0 to count inclusive, so r == count appends a record; on an empty table pick(1)
    // gives 0 and the first write makes record 0.
    const int32_t r = static_cast<int32_t>(pick(static_cast<int>(m.count()) + 1));
    if (op < 40) {
      const int32_t v = static_cast<int32_t>(rng());
      ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, v), 0);
      m.Grow(static_cast<size_t>(r) + 1);
      m.n[static_cast<size_t>(r)] = v;
    } else if (op < 85) {
      // Lengths run from 0 to 69 before the optional zero byte. An empty value without it is
      // stored as size 0, which the model treats as no value.
      std::string value(static_cast<size_t>(pick(70)), 'a');
      for (char& c : value) c = static_cast<char>('a' + pick(26));
      if (pick(3) != 0) value.push_back('\0');  // most texts keep their zero byte
      ASSERT_EQ(KDBN_write_entry(gsv, h, "S", r, value.data(), static_cast<int32_t>(value.size())),
                0);
      m.Grow(static_cast<size_t>(r) + 1);
      m.s[static_cast<size_t>(r)] = value;
    } else if (op < 93) {
      ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
    } else if (op < 96) {
      // The table t is the only one in the class, so truncating the database and truncating the
      // table that holds S must both leave no records.
      ASSERT_EQ(pick(2) ? KDB_truncate(gsv, h) : KDBF_truncate_table(gsv, h, Id(h, "S")), 0);
      m = Model{};
    } else {
      ASSERT_EQ(Close(h), 0);  // ending a handle writes its files through
      h = Open(db);
      ASSERT_NE(h, nullptr);
    }
    Check(h, m, step);
    // Without this, a fatal failure inside Check would not end the loop, and each later step would
    // report the same divergence again.
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(Close(h), 0);
  // The last reopen uses mode 0 and follows a plain close, so the data must survive without a
  // commit just before it.
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  Check(h, m, -1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ModelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "packed" : "unpacked"; });

}  // namespace
