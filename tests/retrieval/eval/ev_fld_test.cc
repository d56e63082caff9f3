// The field filter evaluator over partitions whose document databases hold numbers, dates and
// texts: pruning by the session's partition index against document-by-document evaluation over
// random partition values, the partition's name, the valid bits, document fields of every width,
// the build of stored evaluations on a field the database does not cache, and the refusals.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/dates.h"
#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::FwIndexShape;
using zyn_test::FwWriter;
using V = std::vector<int32_t>;

// The document database of the filter partitions.
const char kDdd[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: d\n{\nvarwidth: ZynKgwKey hd\nfixwidth: _SECURITY 4 UNSIGNED-INTEGER\n"
    "fixwidth: COUNT 4 SIGNED-INTEGER\nfixwidth: DAY 4 DATE\nvarwidth: NAME hn\n"
    "fixwidth: LAZY 4 SIGNED-INTEGER\n{\n_nocache: YES\n}\n}\n"
    "data-table: g\n{\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _DOCIDX hg\n"
    "varwidth: _PARTDESC hg\n}\n}\n$$\n";

// The partition index: the ranges of COUNT and DAY, the single value of NAME and LEVEL.
const char kPdd[] =
    "$control: 1\ndescriptor:\n{\ndata-table: p\n{\nvarwidth: _PDD_PARTNAME hpn\n"
    "fixwidth: COUNT_MI 4 SIGNED-INTEGER\nfixwidth: COUNT_MX 4 SIGNED-INTEGER\n"
    "fixwidth: DAY_MI 4 DATE\nfixwidth: DAY_MX 4 DATE\nvarwidth: NAME hpv\n"
    "fixwidth: LEVEL 4 SIGNED-INTEGER\nvarwidth: _PDD_VALID hpb\n}\n}\n$$\n";

struct Doc {
  int32_t count = 0;
  uint32_t day = 0;
  std::string name;
};

// What the partition index says of a partition (an empty name: the partition is not listed).
struct PartEntry {
  std::string partition;
  int32_t count_min = 0, count_max = 0;
  uint32_t day_min = 0, day_max = 0;
  std::string name;
  int32_t level = 0;
  std::vector<std::string> valid;  // the fields whose valid bit is set
};

class EvFldTest : public EvalTest {
 protected:
  RetPart* Make(const std::string& name, const std::vector<Doc>& docs) {
    const std::string path = dir / name;
    if (!std::filesystem::exists(dir / "fld.ddd")) File("fld.ddd", kDdd);
    KdbHandle* ddd = Create(path + ".ddd", dir / "fld.ddd");
    EXPECT_NE(ddd, nullptr);
    if (ddd == nullptr) return nullptr;
    for (size_t i = 0; i < docs.size(); ++i) {
      const auto r = static_cast<int32_t>(i);
      EXPECT_EQ(KDBN_write_string(gsv, ddd, "ZynKgwKey", r, (name + std::to_string(i)).c_str()), 0);
      EXPECT_EQ(KDBN_write_integer(gsv, ddd, "COUNT", r, docs[i].count), 0);
      EXPECT_EQ(KDBN_write_integer(gsv, ddd, "DAY", r, static_cast<int32_t>(docs[i].day)), 0);
      EXPECT_EQ(KDBN_write_string(gsv, ddd, "NAME", r, docs[i].name.c_str()), 0);
      EXPECT_EQ(KDBN_write_integer(gsv, ddd, "LAZY", r, docs[i].count), 0);
    }
    EXPECT_EQ(DddStampWrite(gsv, ddd, 7), 0);
    EXPECT_EQ(Close(ddd), 0);
    FwIndexShape shape;
    KdbHandle* did = NewIndex(shape, name);
    EXPECT_NE(did, nullptr);
    if (did == nullptr) return nullptr;
    FwHandle* h = Open(did);
    FwWriter w(gsv);
    w.SetDocuments(static_cast<uint32_t>(docs.size()));
    EXPECT_EQ(w.Write(h), 0);
    EXPECT_EQ(FwStampWrite(gsv, h, nullptr, 7, FW_STAMP_DDD), 0);
    EXPECT_EQ(FwStampWrite(gsv, h, nullptr, 9, FW_STAMP_DID), 0);
    CloseHandle(h);
    EXPECT_EQ(Close(did), 0);
    PartOpenReq q{};
    q.path = path.c_str();
    q.level = PART_LEVEL_ALL;
    q.sequence = -1;
    PartDbs* part = nullptr;
    EXPECT_EQ(PartOpen(gsv, &part, &q), 0) << Messages();
    return part != nullptr ? State(part) : nullptr;
  }

  // Writes the partition index of the entries and opens it as the session's.
  void Index(const std::string& name, const std::vector<PartEntry>& entries) {
    if (!std::filesystem::exists(dir / "pdd.ddd")) File("pdd.ddd", kPdd);
    KdbHandle* db = Create(dir / (name + ".pdd"), dir / "pdd.ddd");
    ASSERT_NE(db, nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
      const PartEntry& e = entries[i];
      const auto r = static_cast<int32_t>(i);
      ASSERT_EQ(KDBN_write_string(gsv, db, "_PDD_PARTNAME", r, e.partition.c_str()), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, db, "COUNT_MI", r, e.count_min), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, db, "COUNT_MX", r, e.count_max), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, db, "DAY_MI", r, static_cast<int32_t>(e.day_min)), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, db, "DAY_MX", r, static_cast<int32_t>(e.day_max)), 0);
      ASSERT_EQ(KDBN_write_string(gsv, db, "NAME", r, e.name.c_str()), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, db, "LEVEL", r, e.level), 0);
      std::string bits(8, '\0');
      for (const std::string& f : e.valid) {
        const int id = KDBN_id_quiet(gsv, db, f.c_str());
        ASSERT_GE(id, 0) << f;
        bits[static_cast<size_t>(id >> 3)] |= static_cast<char>(1 << (id & 7));
      }
      ASSERT_EQ(KDBN_write_entry(gsv, db, "_PDD_VALID", r, bits.data(),
                                 static_cast<int32_t>(bits.size())),
                0);
    }
    ASSERT_EQ(Close(db), 0);
    ASSERT_EQ(AssistPddOpen(gsv, (dir / name).c_str()), 0) << Messages();
  }
  void NoIndex() { ASSERT_EQ(AssistPddOpen(gsv, nullptr), 0); }

  TopicId Filter(const char* field, int32_t op, const std::string& value) {
    TopicId t = 0;
    EXPECT_EQ(TPC_filter_create(gsv, set, &t, nullptr, field, op & TPOP_OP_MASK, value.c_str()), 0)
        << Messages();
    if (op & ~TPOP_OP_MASK) {
      EXPECT_EQ(TpcTopicOpSet(gsv, t, 3, op, 0, 0), 0);
    }
    return t;
  }
  EvProg* FilterProgram(const char* field, int32_t op, const std::string& value) {
    return Program(Filter(field, op, value));
  }
  TopicId Node(int32_t op, std::initializer_list<TopicId> children) {
    TopicId t = 0;
    EXPECT_EQ(TpcTopicCreate(gsv, set, &t, nullptr, op), 0);
    for (TopicId c : children) {
      EXPECT_EQ(TpcTopicLink(gsv, nullptr, t, c, -1, nullptr, 0), 0) << Messages();
    }
    return t;
  }
};

// The filter operators the property test draws from.
const int32_t kOps[] = {TPOP_EQ, TPOP_GT, TPOP_LT, TPOP_GE, TPOP_LE};

bool Passes(int32_t op, int32_t v, int32_t bound) {
  bool r = false;
  switch (op & TPOP_OP_MASK) {
    case TPOP_EQ:
      r = v == bound;
      break;
    case TPOP_GT:
      r = v > bound;
      break;
    case TPOP_LT:
      r = v < bound;
      break;
    case TPOP_GE:
      r = v >= bound;
      break;
    case TPOP_LE:
      r = v <= bound;
      break;
  }
  return (op & TPOP_MOD_NOT) ? !r : r;
}

// Random partitions of random numbers and days, their ranges in the partition index (exact,
// wider than the values, or marked not valid), and random comparisons: the pruned answer is the
// answer of the documents, partition by partition, and pruning decides a share of them.
TEST_F(EvFldTest, PruningNeverChangesTheAnswer) {
  std::mt19937 rng(42);
  const int kParts = 5;
  std::vector<std::vector<Doc>> parts(kParts);
  std::vector<RetPart*> states;
  std::vector<PartEntry> entries;
  const uint32_t day0 = zyn_test::KdateOf(2020, 1, 1, 12);
  for (int p = 0; p < kParts; ++p) {
    const int n = 1 + static_cast<int>(rng() % 40);
    const int32_t low = static_cast<int32_t>(rng() % 60) - 30;
    const int32_t span = static_cast<int32_t>(rng() % 12);
    PartEntry e;
    e.partition = "fp" + std::to_string(p);
    e.count_min = low + span;
    e.count_max = low;
    e.day_min = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
      Doc d;
      d.count = low + static_cast<int32_t>(rng() % static_cast<uint32_t>(span + 1));
      d.day = day0 + 86400u * (static_cast<uint32_t>(p) * 3 + rng() % 5);
      parts[p].push_back(d);
      e.count_min = std::min(e.count_min, d.count);
      e.count_max = std::max(e.count_max, d.count);
      e.day_min = std::min(e.day_min, d.day);
      e.day_max = std::max(e.day_max, d.day);
    }
    if (p == 3) {
      e.count_min -= 5;  // wider than the values: still a true range
      e.day_max += 86400;
    }
    if (p != 4)
      e.valid = {"COUNT_MI", "COUNT_MX", "DAY_MI", "DAY_MX"};
    else
      e.valid = {"COUNT_MI"};  // the maximum is not valid: undecided
    entries.push_back(e);
    states.push_back(Make(e.partition, parts[p]));
    ASSERT_NE(states.back(), nullptr);
  }
  // Listed in another order than opened, so that a partition's record is not its sequence.
  std::swap(entries[0], entries[2]);
  int decided = 0, trials = 0;
  for (int t = 0; t < 120; ++t) {
    const bool by_day = t % 3 == 2;
    int32_t op = kOps[rng() % 5];
    if (rng() % 4 == 0) op |= TPOP_MOD_NOT;
    const int32_t bound = static_cast<int32_t>(rng() % 80) - 40;
    // Every day lies in January 2020 (day0 is its first, at noon).
    const int day = 1 + static_cast<int>(rng() % 20);
    const std::string day_text = std::to_string(day) + " Jan 2020";
    const std::string value = by_day ? day_text : std::to_string(bound);
    const char* field = by_day ? "DAY" : "COUNT";
    SCOPED_TRACE(std::string(field) + " op " + std::to_string(op) + " " + value);
    EvProg* program = FilterProgram(field, op, value);
    ASSERT_NE(program, nullptr);
    std::vector<V> pruned, plain;
    Index("fpi", entries);
    for (int p = 0; p < kParts; ++p) {
      int all = 0;
      if (RetPartPrune(gsv, states[p]->part->root, field, op, value.c_str(), &all) == 0) ++decided;
      ++trials;
      pruned.push_back(Eval(program, states[p], 1));
    }
    NoIndex();
    for (int p = 0; p < kParts; ++p) plain.push_back(Eval(program, states[p], 1));
    for (int p = 0; p < kParts; ++p) {
      EXPECT_EQ(pruned[p], plain[p]) << "partition " << p;
      if (!by_day) {
        V want;
        for (const Doc& d : parts[p]) want.push_back(Passes(op, d.count, bound) ? 1 : 0);
        EXPECT_EQ(plain[p], want) << "partition " << p;
      }
    }
  }
  EXPECT_GT(decided, trials / 5);
  EXPECT_LT(decided, trials);
}

// Decisions of the pruning itself: ranges, single values, the partition's name, valid bits, an
// unlisted partition, a field the index does not describe.
TEST_F(EvFldTest, PruningDecidesFromTheIndex) {
  const uint32_t d10 = zyn_test::KdateOf(2021, 5, 10, 9);
  const uint32_t d20 = zyn_test::KdateOf(2021, 5, 20, 18);
  PartEntry a;
  a.partition = "pa";
  a.count_min = 10;
  a.count_max = 20;
  a.day_min = d10;
  a.day_max = d20;
  a.name = "alpha";
  a.level = 7;
  a.valid = {"COUNT_MI", "COUNT_MX", "DAY_MI", "DAY_MX", "NAME", "LEVEL"};
  PartEntry b = a;
  b.partition = "pb";
  b.valid = {"COUNT_MI", "DAY_MX"};
  Index("pi", {a, b});
  struct Case {
    const char* partition;
    const char* field;
    int32_t op;
    const char* value;
    int result;
    int all;
  };
  const Case cases[] = {
      {"pa", "COUNT", TPOP_GT, "20", 0, 0},
      {"pa", "COUNT", TPOP_GT, "9", 0, 1},
      {"pa", "COUNT", TPOP_GE, "10", 0, 1},
      {"pa", "COUNT", TPOP_LT, "10", 0, 0},
      {"pa", "COUNT", TPOP_EQ, "15", 1, 0},
      {"pa", "COUNT", TPOP_GT | TPOP_MOD_NOT, "20", 0, 1},
      {"pa", "DAY", TPOP_GT, "20 May 2021", 0, 0},
      {"pa", "DAY", TPOP_GT, "9 May 2021", 0, 1},
      {"pa", "DAY", TPOP_LT, "10 May 2021", 0, 0},
      {"pa", "DAY", TPOP_GT, "15 May 2021", 1, 0},
      {"pa", "NAME", TPOP_EQ, "ALPHA", 0, 1},
      {"pa", "NAME", TPOP_SUBSTRING, "ph", 0, 1},
      {"pa", "NAME", TPOP_STARTS, "beta", 0, 0},
      {"pa", "LEVEL", TPOP_LE, "7", 0, 1},
      {"pa", "TITLE", TPOP_EQ, "x", 1, 0},     // the index does not describe it
      {"pb", "COUNT", TPOP_GT, "20", 1, 0},    // the maximum is not valid
      {"pb", "NAME", TPOP_EQ, "alpha", 1, 0},  // not valid
      {"pz", "COUNT", TPOP_GT, "20", 1, 0},    // not listed
      {"pa", "_PARTNAME", TPOP_EQ, "PA", 0, 1},
      {"pb", "_partname", TPOP_EQ, "pa", 0, 0},
      {"pb", "_PARTNAME", TPOP_STARTS, "p", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.partition) + " " + c.field + " " + c.value);
    int all = -1;
    EXPECT_EQ(RetPartPrune(gsv, c.partition, c.field, c.op, c.value, &all), c.result) << Messages();
    EXPECT_EQ(all, c.all);
  }
  // A value the field's type cannot read is a failure, not a decision.
  int all = -1;
  EXPECT_EQ(RetPartPrune(gsv, "pa", "DAY", TPOP_GT, "no date", &all), -2);
  EXPECT_EQ(all, 0);
  // Without a partition index only the partition's name decides.
  NoIndex();
  EXPECT_EQ(RetPartPrune(gsv, "pa", "COUNT", TPOP_GT, "20", &all), 1);
  EXPECT_EQ(RetPartPrune(gsv, "pa", "_PARTNAME", TPOP_EQ, "pa", &all), 0);
  EXPECT_EQ(all, 1);
}

// A field number beyond the 256 bytes of valid bits is never valid, whatever the record holds.
TEST_F(EvFldTest, FieldNumbersBeyondTheValidBitsAreNotValid) {
  std::string body =
      "$control: 1\ndescriptor:\n{\ndata-table: p\n{\nvarwidth: _PDD_PARTNAME hpn\n"
      "varwidth: _PDD_VALID hpb\n";
  for (int i = 0; i < 2100; ++i)
    body += "fixwidth: F" + std::to_string(i) + " 1 UNSIGNED-INTEGER\n";
  body += "}\n}\n$$\n";
  File("wide.ddd", body);
  KdbHandle* db = Create(dir / "wide.pdd", dir / "wide.ddd");
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(KDBN_write_string(gsv, db, "_PDD_PARTNAME", 0, "pw"), 0);
  const int low = KDBN_id_quiet(gsv, db, "F5");
  const int high = KDBN_id_quiet(gsv, db, "F2090");
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 2048);
  ASSERT_EQ(KDBN_write_integer(gsv, db, "F5", 0, 3), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, db, "F2090", 0, 3), 0);
  std::string bits(300, '\xFF');  // longer than the 256 bytes read
  ASSERT_EQ(KDBN_write_entry(gsv, db, "_PDD_VALID", 0, bits.data(), 300), 0);
  ASSERT_EQ(Close(db), 0);
  ASSERT_EQ(AssistPddOpen(gsv, (dir / "wide").c_str()), 0) << Messages();
  int all = -1;
  EXPECT_EQ(RetPartPrune(gsv, "pw", "F5", TPOP_EQ, "3", &all), 0);
  EXPECT_EQ(all, 1);
  EXPECT_EQ(RetPartPrune(gsv, "pw", "F2090", TPOP_EQ, "3", &all), 1);
  EXPECT_EQ(all, 0);
}

// Evaluations through the dispatch: a decided partition (by its name or its range) gives the
// documents' answer without a field in its document database; failures fail.
TEST_F(EvFldTest, EvaluationOfDatabaseFields) {
  RetPart* s = Make("pe", {{1, 0, "a"}, {5, 0, "b"}, {9, 0, "c"}});
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* field;
    int32_t op;
    const char* value;
    V want;
  };
  const Case cases[] = {
      {"COUNT", TPOP_GT, "4", {0, 1, 1}},      {"COUNT", TPOP_LT | TPOP_MOD_NOT, "5", {0, 1, 1}},
      {"NAME", TPOP_EQ, "B", {0, 1, 0}},       {"_PARTNAME", TPOP_EQ, "pe", {1, 1, 1}},
      {"_PARTNAME", TPOP_EQ, "px", {0, 0, 0}}, {"MISSING", TPOP_EQ, "1", {0, 0, 0}},
      {"LAZY", TPOP_GE, "5", {0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EvProg* p = FilterProgram(c.field, c.op, c.value);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, 2u);
    EXPECT_EQ(p->field, 1u);
    EXPECT_EQ(Eval(p, s, 1), c.want);
    // At another width every passing document scores fully.
    V wide = c.want;
    for (int32_t& v : wide) v *= 10000;
    EXPECT_EQ(Eval(p, s, 16), wide);
  }
  // "_TypoEqual" compares with its value compiled as a pattern (operator argument: errors), on
  // text fields only.
  {
    struct Typo {
      const char* field;
      const char* value;
      int32_t errors;
      V want;
    };
    const Typo typos[] = {
        {"NAME", "b", 0, {0, 1, 0}}, {"NAME", "x", 1, {1, 1, 1}}, {"COUNT", "5", 0, {0, 0, 0}}};
    for (const Typo& t : typos) {
      SCOPED_TRACE(std::string("typo ") + t.field + " " + t.value);
      TopicId node = Filter(t.field, TPOP_TYPOEQUAL, t.value);
      ASSERT_EQ(TpcTopicOpSet(gsv, node, 3, TPOP_TYPOEQUAL, t.errors, 0), 0);
      EvProg* p = Program(node);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(Eval(p, s, 1), t.want);
    }
    EvProg* refused = nullptr;
    EXPECT_EQ(EvProgNew(gsv, &refused, Filter("NAME", TPOP_TYPOEQUAL, std::string(40, 'a')), 0),
              -2);
  }
  // A value the field cannot read fails the evaluation (the output cleared), never "none".
  EvProg* bad = FilterProgram("DAY", TPOP_GT, "not a date");
  int status = 0;
  EXPECT_EQ(Eval(bad, s, 1, {}, &status), V(3, 0));
  EXPECT_EQ(status, -2);
}

// The build of stored evaluations (store mode -1) leaves a field the database does not cache
// alone: 2, the output clear; a cached field is evaluated.
TEST_F(EvFldTest, StoreModeMinusOneSkipsUncachedFields) {
  RetPart* s = Make("ps", {{1, 0, ""}, {5, 0, ""}, {9, 0, ""}});
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* field;
    int result;
    V want;
  };
  const Case cases[] = {{"LAZY", 2, {0, 0, 0}}, {"COUNT", 0, {0, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EvProg* p = FilterProgram(c.field, TPOP_GT, "2");
    std::vector<uint8_t> out(8, 0xEE);
    EvRequest r{};
    r.state = s;
    r.output = out.data();
    r.width = 1;
    r.store = -1;
    EXPECT_EQ(EvPartEval(gsv, p, &r), c.result) << Messages();
    EXPECT_EQ(Values(out.data(), 3, 1), c.want);
  }
}

// Document fields of every width: the tests on 0 and 1 of a bit field decide, or read its bits
// (inverted for "= 0"); wider fields test every value (signed at 32 bits).
TEST_F(EvFldTest, DocumentFields) {
  RetPart* s = Make("pd", std::vector<Doc>(10));
  ASSERT_NE(s, nullptr);
  DlstObj* keys = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
  ASSERT_NE(keys, nullptr);
  const uint32_t base = s->part->first_key;
  auto field = [&](const char* name, uint8_t width, const std::vector<int32_t>& values) {
    DfldSpec spec{};
    spec.kind = width == 1 ? DFLD_KIND_BITS : DFLD_KIND_VALUE;
    spec.width = width;
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%s", name);
    ASSERT_EQ(DfldNew(gsv, buffer, &spec), 0) << Messages();
    for (size_t d = 0; d < values.size(); ++d)
      ASSERT_EQ(DlstEntWrInt(gsv, keys, base + static_cast<uint32_t>(d), name,
                             static_cast<uint32_t>(values[d])),
                0);
  };
  const V bits = {1, 0, 1, 1, 0, 0, 0, 1, 0, 1};
  field("$bits", 1, bits);
  field("$b8", 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 200});
  field("$b16", 16, {0, 100, 200, 300, 400, 500, 600, 700, 800, 60000});
  field("$b32", 32, {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4});
  V inverted;
  for (int32_t b : bits) inverted.push_back(1 - b);
  struct Case {
    const char* field;
    int32_t op;
    const char* value;
    V want;
  };
  const Case cases[] = {
      {"$bits", TPOP_EQ, "1", bits},
      {"$bits", TPOP_EQ, "0", inverted},
      {"$bits", TPOP_GE, "0", V(10, 1)},
      {"$bits", TPOP_GT, "1", V(10, 0)},
      {"$b8", TPOP_GT, "5", {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {"$b16", TPOP_LE, "300", {1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
      {"$b32", TPOP_LT, "0", {1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
      {"$b32", TPOP_EQ | TPOP_MOD_NOT, "-2", {1, 1, 1, 0, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    EvProg* p = FilterProgram(c.field, c.op, c.value);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Eval(p, s, 1), c.want);
  }
  // The bits beyond the last document stay clear when the whole set is filled or inverted.
  for (const char* value : {"0"}) {
    EvProg* p = FilterProgram("$bits", TPOP_EQ, value);
    std::vector<uint8_t> out(s->bitset_size, 0);
    EvRequest r{};
    r.state = s;
    r.output = out.data();
    r.width = 1;
    ASSERT_EQ(EvPartEval(gsv, p, &r), 0);
    EXPECT_EQ(out[1] & 0xFC, 0);
  }
}

// Filters as terms of accrue trees: the plan costs them by pruning, by the database's bounds or
// as document fields, and the answer is the documents' whatever the plan decided.
TEST_F(EvFldTest, FilterTermsOfAccrueTrees) {
  RetPart* s = Make("pq", {{1, 0, "a"}, {5, 0, "b"}, {9, 0, "c"}, {12, 0, "a"}});
  ASSERT_NE(s, nullptr);
  PartEntry e;
  e.partition = "pq";
  e.count_min = 1;
  e.count_max = 12;
  e.valid = {"COUNT_MI", "COUNT_MX"};
  Index("pqi", {e});
  DlstObj* keys = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
  ASSERT_NE(keys, nullptr);
  // A bit field with a program whose stored values are all clear: "= 0" passes everywhere.
  DfldSpec spec{};
  spec.kind = DFLD_KIND_BITS;
  spec.width = 1;
  spec.node = Filter("COUNT", TPOP_GT, "100");
  char name[32] = "$none";
  ASSERT_EQ(DfldNew(gsv, name, &spec), 0) << Messages();
  for (uint32_t d = 0; d < 4; ++d)
    ASSERT_EQ(DlstEntWrInt(gsv, keys, s->part->first_key + d, "$none", 0), 0);
  struct Case {
    const char* label;
    TopicId tree;
    V want;
  };
  const Case cases[] = {
      {"none by range",
       Node(TPOP_AND, {Filter("COUNT", TPOP_GT, "20"), Filter("NAME", TPOP_EQ, "a")}),
       {0, 0, 0, 0}},
      {"all by range",
       Node(TPOP_AND, {Filter("COUNT", TPOP_GE, "1"), Filter("NAME", TPOP_EQ, "a")}),
       {1, 0, 0, 1}},
      {"undecided",
       Node(TPOP_AND, {Filter("COUNT", TPOP_GT, "4"), Filter("NAME", TPOP_EQ, "a")}),
       {0, 0, 0, 1}},
      {"partition name",
       Node(TPOP_AND, {Filter("_PARTNAME", TPOP_EQ, "pq"), Filter("COUNT", TPOP_LT, "6")}),
       {1, 1, 0, 0}},
      {"zero passes",
       Node(TPOP_AND, {Filter("$none", TPOP_EQ, "0"), Filter("COUNT", TPOP_GT, "6")}),
       {0, 0, 1, 1}},
      {"zero fails",
       Node(TPOP_AND, {Filter("$none", TPOP_EQ, "1"), Filter("COUNT", TPOP_GT, "6")}),
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EvProg* p = Program(c.tree);
    ASSERT_NE(p, nullptr);
    V got = Eval(p, s, 16);
    for (int32_t& v : got) v = v != 0 ? 1 : 0;
    EXPECT_EQ(got, c.want);
  }
}

// Programs: a field name that does not fit the 128-byte buffer is refused (never cut into
// another field's name); 127 characters fit; a missing value counts as empty.
TEST_F(EvFldTest, ProgramsRefuseLongNames) {
  RetPart* s = Make("pn", {{1, 0, ""}, {2, 0, "x"}});
  ASSERT_NE(s, nullptr);
  const std::string fits(127, 'N');
  const std::string longer(128, 'N');
  EvProg* ok = FilterProgram(fits.c_str(), TPOP_EQ, "1");
  ASSERT_NE(ok, nullptr);
  const auto* d = static_cast<const EvFldData*>(ok->data);
  EXPECT_EQ(std::string(d->text), fits);
  EXPECT_EQ(d->value_offset, 128);
  EXPECT_STREQ(d->text + d->value_offset, "1");
  recorder.Clear();
  EvProg* refused = nullptr;
  EXPECT_EQ(EvProgNew(gsv, &refused, Filter(longer.c_str(), TPOP_EQ, "1"), 0), -2);
  EXPECT_EQ(refused, nullptr);
  EXPECT_TRUE(recorder.Has(EV_E_FILTER_NAME_LONG));
  EvProg* empty = FilterProgram("NAME", TPOP_EQ, "");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Eval(empty, s, 1), V({1, 0}));
}

}  // namespace
