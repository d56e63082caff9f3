// Indexes, bounds and finds: binary finds through a field's index and linear ones over its
// records, bounds that take every value (also those of rows another field's write made), index
// rebuilds and checks, damaged indexes, secured records, caller-kept index columns and clusters,
// and a model of random writes compared with std::multimap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

const char kTables[] =
    "data-table: num\n{\n"
    "  fixwidth: N 4 SIGNED-INTEGER\n  {\n    indexed: YES\n    minmax: YES\n  }\n}\n"
    "data-table: txt\n{\n"
    "  varwidth: T ht\n  {\n    indexed: YES\n    minmax: YES\n  }\n}\n"
    "data-table: fx\n{\n"
    "  fixwidth: F 8 TEXT\n  {\n    indexed: YES\n    case-sensitive: YES\n  }\n}\n"
    "data-table: doc\n{\n"
    "  fixwidth: K 4 SIGNED-INTEGER\n"
    "  fixwidth: M 2 UNSIGNED-INTEGER\n  {\n    minmax: YES\n  }\n"
    "  varwidth: V hv\n  {\n    minmax: YES\n  }\n"
    "  fixwidth: _SECURITY 4 SIGNED-INTEGER\n}\n"
    "data-table: col\n{\n"
    "  fixwidth: C 4 SIGNED-INTEGER\n}\n"
    "data-table: cl\n{\n"
    "  fixwidth: CL 3 UNSIGNED-INTEGER\n}";

uintptr_t IntKey(int32_t v) {
  return static_cast<uintptr_t>(static_cast<uint32_t>(v));
}
uintptr_t TextKey(const std::string& s) {
  return reinterpret_cast<uintptr_t>(s.c_str());
}

class IndexTest : public KdbTest {
 protected:
  void SetUp() override {
    KdbTest::SetUp();
    cls = Descriptor("idx.ddd", kTables);
    db = dir / "i1.ddd";
    h = Create(db, cls);
    ASSERT_NE(h, nullptr);
  }

  // The records an index lists, in its order, with their cluster marks cleared.
  std::vector<int32_t> IndexOf(const char* field) {
    int ix = -1;
    EXPECT_EQ(KDB_index_id(gsv, h, Id(h, field), &ix, nullptr, nullptr), 0);
    std::vector<int32_t> out;
    if (ix < 0) return out;
    for (int32_t p = 0; p < KDBF_num_entries(gsv, h, ix); ++p) {
      int32_t v = 0;
      EXPECT_EQ(KDB_mapindex(gsv, h, ix, Id(h, field), nullptr, 3, static_cast<uintptr_t>(p), &v),
                0);
      out.push_back(v);
    }
    return out;
  }
  bool Usable(const char* field) {
    int ix = -1;
    return KDB_index_id(gsv, h, Id(h, field), &ix, nullptr, nullptr) == 0 && ix >= 0;
  }

  std::string cls, db;
  KdbHandle* h = nullptr;
};

TEST_F(IndexTest, FindsThroughTheIndexAndByScan) {
  const int32_t values[] = {40, -7, 12, 40, 0, 99, 12, 12};
  for (int32_t r = 0; r < 8; ++r) {
    ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, values[r]), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "K", r, values[r]), 0);
  }
  ASSERT_TRUE(Usable("N"));
  // The index lists the records in key order; a rebuild keeps equal keys in record order.
  std::vector<int32_t> kept = IndexOf("N");
  ASSERT_EQ(kept.size(), 8u);
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_LE(values[kept[i - 1]], values[kept[i]]);
  ASSERT_EQ(KdbIndexForceUpdate(gsv, h, Id(h, "N")), 0);
  EXPECT_EQ(IndexOf("N"), (std::vector<int32_t>{1, 4, 2, 6, 7, 0, 3, 5}));
  const struct {
    int32_t key;
    bool found;
  } cases[] = {{40, true},  {-7, true},    {99, true},    {12, true},
               {13, false}, {-100, false}, {1000, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    for (const char* field : {"N", "K"}) {  // through the index, and by a scan
      int32_t pos = -2, rec = -2;
      ASSERT_EQ(KDB_find_ez(gsv, h, Id(h, field), IntKey(c.key), &pos, &rec), c.found ? 0 : 1);
      if (c.found) {
        ASSERT_GE(rec, 0);
        EXPECT_EQ(Int(h, field, rec), c.key) << field;
      }
    }
  }
  // A binary search that misses answers the place of the key: start - 1 below every entry, the
  // last position above them.
  int ix = -1;
  ASSERT_EQ(KDB_index_id(gsv, h, Id(h, "N"), &ix, nullptr, nullptr), 0);
  int32_t pos = 0, rec = 0;
  EXPECT_EQ(KDB_find(gsv, h, ix, Id(h, "N"), 0, -1, nullptr, IntKey(-100), 1, &pos, &rec), 1);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(KDB_find(gsv, h, ix, Id(h, "N"), 0, -1, nullptr, IntKey(1000), 1, &pos, &rec), 1);
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(KDB_find(gsv, h, ix, Id(h, "N"), 2, -1, nullptr, IntKey(-100), 1, &pos, &rec), 1);
  EXPECT_EQ(pos, 1);
  // An empty range finds nothing, at position -1.
  EXPECT_EQ(KDB_find(gsv, h, ix, Id(h, "N"), 0, 0, nullptr, IntKey(40), 1, &pos, &rec), 1);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(rec, -1);

  // Texts: a variable-width field compares without case, a case-sensitive one with it.
  const char* words[] = {"pear", "Apple", "fig", "apple", "Pear"};
  for (int32_t r = 0; r < 5; ++r) {
    ASSERT_EQ(KDBN_write_string(gsv, h, "T", r, words[r]), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "F", r, words[r]), 0);
  }
  const struct {
    const char* field;
    const char* key;
    bool found;
  } texts[] = {{"T", "APPLE", true}, {"T", "fig", true},  {"T", "figs", false},
               {"T", "", false},     {"F", "Pear", true}, {"F", "PEAR", false},
               {"F", "apple", true}, {"F", "app", false}};
  for (const auto& t : texts) {
    SCOPED_TRACE(std::string(t.field) + " " + t.key);
    std::string key = t.key;
    int32_t p = -2, r = -2;
    ASSERT_EQ(KDB_find_ez(gsv, h, Id(h, t.field), TextKey(key), &p, &r), t.found ? 0 : 1);
    if (t.found) {
      std::string got = Text(h, t.field, r), want = t.key;
      if (std::string(t.field) == "T") {
        std::transform(got.begin(), got.end(), got.begin(), ::tolower);
        std::transform(want.begin(), want.end(), want.begin(), ::tolower);
      }
      EXPECT_EQ(got, want);
    }
  }
}

// Filters over an indexed and bounded field give the bits a scan gives, with or without the Not
// modifier; bounds alone settle the filters no record (or every record) passes.
TEST_F(IndexTest, FiltersUseTheBoundsAndTheIndex) {
  const int32_t values[] = {10, 20, 20, 30, 5, 40, 20};
  const int32_t n = 7;
  for (int32_t r = 0; r < n; ++r) {
    ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, values[r]), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "K", r, values[r]), 0);
  }
  ASSERT_TRUE(Usable("N"));
  auto passes = [](int op, int32_t x, int32_t v) {
    bool p = false;
    switch (op & TPOP_OP_MASK) {
      case TPOP_EQ:
        p = x == v;
        break;
      case TPOP_GT:
        p = x > v;
        break;
      case TPOP_LT:
        p = x < v;
        break;
      case TPOP_GE:
        p = x >= v;
        break;
      case TPOP_LE:
        p = x <= v;
        break;
    }
    return (op & TPOP_MOD_NOT) ? !p : p;
  };
  const struct {
    int op;
    int32_t value;
    int fast;  // KDBF_filter_fast: 1 undecided, else 0 with the answer fast - 10
  } cases[] = {
      {TPOP_EQ, 20, 1},
      {TPOP_EQ, 21, 1},
      {TPOP_GT, 20, 1},
      {TPOP_LT, 20, 1},
      {TPOP_GE, 30, 1},
      {TPOP_LE, 5, 1},
      {TPOP_LT, 100, 11},
      {TPOP_GT, 40, 10},
      {TPOP_GE, 5, 11},
      {TPOP_LE, 40, 11},
      {TPOP_LT, 5, 10},
      {TPOP_EQ, 3, 10},
      {TPOP_GT | TPOP_MOD_NOT, 20, 1},
      {TPOP_EQ | TPOP_MOD_NOT, 20, 1},
      {TPOP_LT | TPOP_MOD_NOT, 100, 10},
  };
  unsigned char work[256];
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + std::to_string(c.value));
    const std::string text = std::to_string(c.value);
    for (const char* field : {"N", "K"}) {
      uint8_t bits[2] = {0xFF, 0xFF};
      ASSERT_EQ(KDBF_filter(gsv, h, Id(h, field), 0, -1, c.op, text.c_str(), bits, work,
                            sizeof work, 5, 0),
                0);
      for (int32_t r = 0; r < n; ++r)
        EXPECT_EQ((bits[r >> 3] >> (r & 7)) & 1, passes(c.op, values[r], c.value) ? 1 : 0)
            << field << " record " << r;
    }
    int answer = -1;
    const int rc = KDBF_filter_fast(gsv, h, Id(h, "N"), c.op, text.c_str(), &answer);
    if (c.fast == 1) {
      EXPECT_EQ(rc, 1);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(answer, c.fast - 10);
    }
  }
}

TEST_F(IndexTest, BoundsTakeEveryValueAlsoOfRowsOtherFieldsMade) {
  const int m = Id(h, "M");
  int ix = 0, mi = -1, mx = -1;
  ASSERT_EQ(KDB_index_id(gsv, h, m, &ix, &mi, &mx), 0);
  EXPECT_EQ(ix, -1);
  ASSERT_GE(mi, 0);
  ASSERT_GE(mx, 0);
  // Rows made by writes of K hold M's implicit value 0, which the bounds must include.
  ASSERT_EQ(KDBN_write_integer(gsv, h, "M", 0, 300), 0);
  EXPECT_EQ(Int(h, "M_MI", 0), 300);
  EXPECT_EQ(Int(h, "M_MX", 0), 300);
  for (int32_t r = 1; r < 4; ++r) ASSERT_EQ(KDBN_write_integer(gsv, h, "K", r, r), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "M", 2, 500), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "M", 3, 400), 0);
  EXPECT_EQ(Int(h, "M_MI", 0), 0);
  EXPECT_EQ(Int(h, "M_MX", 0), 500);
  // Bounds never shrink on writes.
  ASSERT_EQ(KDBN_write_integer(gsv, h, "M", 2, 1), 0);
  EXPECT_EQ(Int(h, "M_MX", 0), 500);
  // A variable-width field of the table: its bounds include the empty text of the rows it never
  // got.
  ASSERT_EQ(KDBN_write_string(gsv, h, "V", 4, "mango"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "V", 1, "kiwi"), 0);
  EXPECT_EQ(Text(h, "V_MI", 0), "");
  EXPECT_EQ(Text(h, "V_MX", 0), "mango");
  // A rebuild recomputes them from the data, and a check then finds nothing to report.
  ASSERT_EQ(KdbIndexForceUpdate(gsv, h, m), 0);
  EXPECT_EQ(Int(h, "M_MI", 0), 0);
  EXPECT_EQ(Int(h, "M_MX", 0), 400);
  recorder.Clear();
  EXPECT_EQ(KDB_index_update(gsv, h, 2), 0);
  EXPECT_FALSE(recorder.Has(KDB_E_BOUND_WIDE));
  EXPECT_FALSE(recorder.Has(KDB_E_BOUND_NARROW));
}

TEST_F(IndexTest, DeferredWritesMarkStaleAndARebuildMakesTheIndexUsable) {
  std::vector<int32_t> keys;
  std::mt19937 rng(5);
  ASSERT_EQ(KDB_setflags(gsv, h, KDB_DEFER_INDEX, 1), 0);
  for (int32_t r = 0; r < 300; ++r) {
    keys.push_back(static_cast<int32_t>(rng() % 100) - 50);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, keys.back()), 0);
  }
  ASSERT_EQ(KDB_setflags(gsv, h, KDB_DEFER_INDEX, 0), 0);
  EXPECT_FALSE(Usable("N"));
  // A stale field is found by a scan, and every value still is.
  for (int32_t k : {keys[0], keys[150], keys[299]}) {
    int32_t p, r;
    ASSERT_EQ(KDB_find_ez(gsv, h, Id(h, "N"), IntKey(k), &p, &r), 0);
    EXPECT_EQ(Int(h, "N", r), k);
  }
  ASSERT_EQ(KDB_index_update(gsv, h, 0), 0);
  ASSERT_TRUE(Usable("N"));
  std::vector<int32_t> order = IndexOf("N");
  ASSERT_EQ(order.size(), keys.size());
  for (size_t i = 1; i < order.size(); ++i) ASSERT_LE(keys[order[i - 1]], keys[order[i]]) << i;
  EXPECT_EQ(Int(h, "N_MI", 0), *std::min_element(keys.begin(), keys.end()));
  EXPECT_EQ(Int(h, "N_MX", 0), *std::max_element(keys.begin(), keys.end()));

  // A damaged order is reported by the checks: mode 2 only reports, mode 1 rewrites.
  const int ixf = Id(h, "N_IX");
  int32_t a = 0, b = 0;
  ASSERT_EQ(KDBF_read_integer(gsv, h, ixf, 0, &a), 0);
  ASSERT_EQ(KDBF_read_integer(gsv, h, ixf, 299, &b), 0);
  ASSERT_EQ(KDBF_write_integer(gsv, h, ixf, 0, b), 0);
  ASSERT_EQ(KDBF_write_integer(gsv, h, ixf, 299, a), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N_MX", 0, 1000), 0);
  recorder.Clear();
  EXPECT_EQ(KDB_index_update(gsv, h, 2), 1);
  EXPECT_TRUE(recorder.Has(KDB_E_INDEX_ORDER));
  EXPECT_TRUE(recorder.Has(KDB_E_INDEX_MAX));
  EXPECT_EQ(IndexOf("N")[0], b);  // only reported
  EXPECT_EQ(KDB_index_update(gsv, h, 1), 1);
  EXPECT_EQ(IndexOf("N"), order);
  EXPECT_EQ(Int(h, "N_MX", 0), *std::max_element(keys.begin(), keys.end()));
  recorder.Clear();
  EXPECT_EQ(KDB_index_update(gsv, h, 2), 0);
  EXPECT_FALSE(recorder.Has(KDB_E_INDEX_ORDER));
}

TEST_F(IndexTest, ADamagedIndexNeverGivesARecordOutsideTheTable) {
  for (int32_t r = 0; r < 4; ++r) ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, r * 10), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N_IX", 1, 999), 0);
  int failed = 0;
  for (int32_t key : {0, 10, 20, 30, 5}) {
    int32_t p = 0, r = 0;
    recorder.Clear();
    const int rc = KDB_find_ez(gsv, h, Id(h, "N"), IntKey(key), &p, &r);
    if (rc == -2) {
      ++failed;
      EXPECT_TRUE(recorder.Has(KDB_E_FIND)) << key;
    } else {
      EXPECT_TRUE(r >= -1 && r < 4) << key;
    }
  }
  EXPECT_GT(failed, 0);
  // A write whose place lies past the damaged entry fails and marks the index stale; finds then
  // scan the records and find every value.
  EXPECT_NE(KDBN_write_integer(gsv, h, "N", 4, 15), 0);
  EXPECT_TRUE(recorder.Has(KDB_E_INDEX_PLACE));
  EXPECT_FALSE(Usable("N"));
  for (int32_t key : {0, 10, 20, 30}) {
    int32_t p = 0, r = 0;
    ASSERT_EQ(KDB_find_ez(gsv, h, Id(h, "N"), IntKey(key), &p, &r), 0);
    EXPECT_EQ(r, key / 10);
  }
}

TEST_F(IndexTest, SecuredRecordsNeverMatch) {
  const int32_t k[] = {5, 5, 7, 5};
  const int32_t security[] = {-1, -3, 0, 0};
  for (int32_t r = 0; r < 4; ++r) {
    ASSERT_EQ(KDBN_write_integer(gsv, h, "K", r, k[r]), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "_SECURITY", r, security[r]), 0);
  }
  int32_t p = 0, r = 0;
  ASSERT_EQ(KDB_find_ez(gsv, h, Id(h, "K"), IntKey(5), &p, &r), 0);
  EXPECT_EQ(r, 3);
  // Binary search through a caller-kept column in key order: the secured equal keys are passed.
  const int32_t order[] = {0, 1, 3, 2};
  for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(KDBN_write_integer(gsv, h, "C", i, order[i]), 0);
  ASSERT_EQ(KDB_find(gsv, h, Id(h, "C"), Id(h, "K"), 0, -1, nullptr, IntKey(5), 1, &p, &r), 0);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(p, 2);
  // Only secured records hold the key: not found.
  ASSERT_EQ(KDBN_write_integer(gsv, h, "_SECURITY", 3, -1), 0);
  EXPECT_EQ(KDB_find(gsv, h, Id(h, "C"), Id(h, "K"), 0, -1, nullptr, IntKey(5), 1, &p, &r), 1);
  EXPECT_EQ(KDB_find_ez(gsv, h, Id(h, "K"), IntKey(5), &p, &r), 1);
  // The security field itself is searched like any other.
  ASSERT_EQ(KDB_find_ez(gsv, h, Id(h, "_SECURITY"), IntKey(-3), &p, &r), 0);
  EXPECT_EQ(r, 1);
}

TEST_F(IndexTest, CallerKeptColumnsFollowReindex) {
  const int c = Id(h, "C"), key = Id(h, "K");
  const int32_t k[] = {30, 10, 20, 10, 40};
  for (int32_t r = 0; r < 5; ++r) {
    ASSERT_EQ(KDBN_write_integer(gsv, h, "K", r, k[r]), 0);
    ASSERT_EQ(KDB_reindex(gsv, h, c, key, r, nullptr, IntKey(k[r]), 1), 0);
  }
  auto column = [&] {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < KDBF_positive_entries(gsv, h, c); ++i) v.push_back(Int(h, "C", i));
    return v;
  };
  EXPECT_EQ(column(), (std::vector<int32_t>{1, 3, 2, 0, 4}));
  int32_t out = 0;
  EXPECT_EQ(KDB_mapindex(gsv, h, c, key, nullptr, 0, IntKey(20), &out), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(KDB_mapindex(gsv, h, c, key, nullptr, 1, 0, &out), 0);  // where record 0 is
  EXPECT_EQ(out, 3);
  EXPECT_EQ(KDB_mapindex(gsv, h, c, key, nullptr, 1, 9, &out), 1);
  EXPECT_EQ(KDB_mapindex(gsv, h, c, key, nullptr, 2, IntKey(40), &out), 0);
  EXPECT_EQ(out, 4);
  EXPECT_EQ(KDB_mapindex(gsv, h, c, key, nullptr, 3, 1, &out), 0);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(KDB_mapindex(gsv, h, c, key, nullptr, 4, 0, &out), -2);
  // Removing shortens the used length and leaves -1 behind it.
  ASSERT_EQ(KDB_reindex(gsv, h, c, key, 2, nullptr, 0, 0), 0);
  EXPECT_EQ(column(), (std::vector<int32_t>{1, 3, 0, 4}));
  EXPECT_EQ(Int(h, "C", 4), -1);
  // Moving a record whose key changed.
  ASSERT_EQ(KDBN_write_integer(gsv, h, "K", 4, 5), 0);
  ASSERT_EQ(KDB_reindex(gsv, h, c, key, 4, nullptr, IntKey(5), 2), 0);
  EXPECT_EQ(column(), (std::vector<int32_t>{4, 1, 3, 0}));
  // Back into the freed entry.
  ASSERT_EQ(KDB_reindex(gsv, h, c, key, 2, nullptr, IntKey(20), 1), 0);
  EXPECT_EQ(column(), (std::vector<int32_t>{4, 1, 3, 2, 0}));
}

TEST_F(IndexTest, ClustersExpandWhileTheMarkStays) {
  const int cl = Id(h, "CL");
  const int32_t mark = 1 << 23;
  const int32_t entries[] = {0, 1 | mark, 2 | mark, 3, 4, 5 | mark};
  for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(KDBF_write_integer(gsv, h, cl, i, entries[i]), 0);
  struct Seen {
    std::vector<std::pair<int32_t, int32_t>> calls;
    static int Note(Gsv*, uintptr_t argument, int32_t position, int32_t entry) {
      reinterpret_cast<Seen*>(argument)->calls.push_back({position, entry});
      return 0;
    }
    static int Stop(Gsv*, uintptr_t, int32_t, int32_t) { return 1; }
  };
  const struct {
    int32_t position;
    std::vector<std::pair<int32_t, int32_t>> calls;
  } cases[] = {
      {2, {{2, 2}, {1, 1}}}, {3, {{3, 3}, {4, 4}}}, {4, {{4, 4}, {3, 3}}},
      {5, {{5, 5}}},         {0, {{0, 0}}},
  };
  for (const auto& c : cases) {
    Seen seen;
    ASSERT_EQ(
        KdbExpandCluster(gsv, h, cl, c.position, Seen::Note, reinterpret_cast<uintptr_t>(&seen)),
        0);
    EXPECT_EQ(seen.calls, c.calls) << c.position;
  }
  EXPECT_EQ(KdbExpandCluster(gsv, h, cl, 1, Seen::Stop, 0), -2);
  EXPECT_EQ(KdbExpandCluster(gsv, h, cl, 6, Seen::Note, 0), -2);
}

// Random writes of new and existing records of an integer and a text field, compared after every
// step with a std::multimap of key to record; commits and reopens in between, and spells of
// deferred writes ended by a rebuild.
TEST_F(IndexTest, RandomWritesAgainstAMultimap) {
  std::mt19937 rng(17);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<int32_t> nums;
  std::vector<std::string> texts;
  auto word = [&] {
    std::string w;
    for (int i = 0, n = 1 + pick(3); i < n; ++i)
      w += static_cast<char>((pick(2) ? 'a' : 'A') + pick(4));
    return w;
  };
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
  };
  bool deferred = false;
  for (int step = 0; step < 1200; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int op = pick(100);
    if (op < 40) {
      const int32_t r = nums.empty() || pick(3) == 0 ? static_cast<int32_t>(nums.size())
                                                     : pick(static_cast<int>(nums.size()));
      const int32_t v = pick(60) - 30;
      ASSERT_EQ(KDBN_write_integer(gsv, h, "N", r, v), 0);
      if (r == static_cast<int32_t>(nums.size())) nums.push_back(v);
      nums[r] = v;
    } else if (op < 80) {
      const int32_t r = texts.empty() || pick(3) == 0 ? static_cast<int32_t>(texts.size())
                                                      : pick(static_cast<int>(texts.size()));
      const std::string w = word();
      ASSERT_EQ(KDBN_write_string(gsv, h, "T", r, w.c_str()), 0);
      if (r == static_cast<int32_t>(texts.size())) texts.push_back(w);
      texts[r] = w;
    } else if (op < 84) {
      ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
      ASSERT_EQ(Close(h), 0);
      h = Open(db);
      ASSERT_NE(h, nullptr);
      if (deferred) {
        ASSERT_EQ(KDB_setflags(gsv, h, KDB_DEFER_INDEX, 1), 0);
      }
    } else if (op < 87) {
      deferred = !deferred;
      ASSERT_EQ(KDB_setflags(gsv, h, KDB_DEFER_INDEX, deferred ? 1 : 0), 0);
      if (!deferred) {
        ASSERT_GE(KDB_index_update(gsv, h, 0), 0);
      }
    }
    std::multimap<int32_t, int32_t> nmodel;
    for (size_t r = 0; r < nums.size(); ++r) nmodel.emplace(nums[r], static_cast<int32_t>(r));
    std::multimap<std::string, int32_t> tmodel;
    for (size_t r = 0; r < texts.size(); ++r)
      tmodel.emplace(lower(texts[r]), static_cast<int32_t>(r));
    // Every probe is found exactly when the model holds it, at a record that holds it.
    for (int probe = 0; probe < 4; ++probe) {
      const int32_t k = pick(70) - 35;
      int32_t p = 0, r = -1;
      const int rc = KDB_find_ez(gsv, h, Id(h, "N"), IntKey(k), &p, &r);
      ASSERT_EQ(rc, nmodel.count(k) ? 0 : 1) << "key " << k;
      if (rc == 0) {
        auto range = nmodel.equal_range(k);
        ASSERT_TRUE(std::any_of(range.first, range.second, [&](auto& e) { return e.second == r; }));
      }
      const std::string w = word();
      r = -1;
      const int rt = KDB_find_ez(gsv, h, Id(h, "T"), TextKey(w), &p, &r);
      ASSERT_EQ(rt, tmodel.count(lower(w)) ? 0 : 1) << "text " << w;
      if (rt == 0) {
        auto range = tmodel.equal_range(lower(w));
        ASSERT_TRUE(std::any_of(range.first, range.second, [&](auto& e) { return e.second == r; }));
      }
    }
    // A usable index lists every record once, in key order.
    if (step % 50 == 0 || step == 1199) {
      for (const char* field : {"N", "T"}) {
        if (!Usable(field)) continue;
        std::vector<int32_t> order = IndexOf(field);
        const size_t n = std::string(field) == "N" ? nums.size() : texts.size();
        ASSERT_EQ(order.size(), n) << field;
        ASSERT_EQ(std::set<int32_t>(order.begin(), order.end()).size(), n) << field;
        for (size_t i = 1; i < order.size(); ++i) {
          if (std::string(field) == "N") {
            ASSERT_LE(nums[order[i - 1]], nums[order[i]]);
          } else {
            ASSERT_LE(lower(texts[order[i - 1]]), lower(texts[order[i]]));
          }
        }
      }
    }
  }
}

}  // namespace
