// The field value service: when stored values serve and when the program runs, the allowed set
// at every width, all-zero stored values, storing after an evaluation, and bits written into a
// stretch that starts inside a byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::PartDoc;
using V = std::vector<int32_t>;

constexpr uint32_t kDocs = 40;

class DfldSrvTest : public EvalTest {
 protected:
  void SetUp() override {
    EvalTest::SetUp();
    if (HasFatalFailure()) return;
    std::vector<PartDoc> docs;
    for (uint32_t i = 0; i < kDocs; ++i)
      docs.push_back({"k" + std::to_string(i), 0, 0, {i % 2 == 0 ? "alpha" : "beta"}});
    part = Partition("p", docs);
    ASSERT_NE(part, nullptr);
    base = part->first_key;
    keys = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
    ASSERT_NE(keys, nullptr);
  }
  void Field(const char* name, uint8_t width, bool program, bool prefer = false,
             uint32_t kind = DFLD_KIND_VALUE) {
    DfldSpec spec{};
    spec.kind = kind;
    spec.width = width;
    spec.prefer = prefer ? 1 : 0;
    if (program) spec.node = Word("alpha");
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%s", name);
    ASSERT_EQ(DfldNew(gsv, buffer, &spec), 0) << Messages();
  }
  // Stores value for the first count documents of the partition.
  void Store(const char* name, uint32_t value, uint32_t count = kDocs) {
    for (uint32_t d = 0; d < count; ++d)
      ASSERT_EQ(DlstEntWrInt(gsv, keys, base + d, name, value), 0);
  }
  // The service's output at the width (0xEE before), for the stretch [first, first + todo).
  V Eval(const char* name, uint8_t width, uint16_t first = 0, uint16_t todo = 0,
         const std::vector<int>& excluded = {}, uint8_t values_only = 0, int* status = nullptr,
         uint16_t* positives = nullptr) {
    RetPart* s = State(part, first, todo);
    std::vector<uint8_t> out(4 * kDocs + 8, 0xEE);
    std::vector<uint8_t> allowed(s->bitset_size, 0xFF);
    for (int d : excluded) allowed[d >> 3] &= static_cast<uint8_t>(~(1u << (d & 7)));
    DfldSrvReq q{};
    q.state = s;
    q.input = excluded.empty() ? nullptr : allowed.data();
    q.output = out.data();
    q.width = width;
    q.mode = values_only;
    q.candidates = 0xFFFF;
    const int rc = DfldSrvEval(gsv, name, &q);
    if (status != nullptr) {
      *status = rc;
    } else {
      EXPECT_EQ(rc, 0) << Messages();
    }
    if (positives != nullptr) *positives = q.candidates;
    Free(s);
    return Values(out.data(), kDocs, width);
  }
  static V Evaluated() {
    V v(kDocs);
    for (uint32_t d = 0; d < kDocs; ++d) v[d] = d % 2 == 0 ? 10000 : 0;
    return v;
  }
  PartDbs* part = nullptr;
  uint32_t base = 0;
  DlstObj* keys = nullptr;
};

// Step 3's choice: values complete, partial or missing; with and without a program; the whole
// partition or part of it; prefer stored.
TEST_F(DfldSrvTest, StoredValuesOrTheProgram) {
  enum Source { kStored, kEvaluated, kZeros };
  struct Case {
    const char* name;
    uint32_t stored;  // documents with a stored value (77)
    bool program;
    bool whole;
    bool prefer;
    Source source;
  };
  const Case cases[] = {
      {"$c1", kDocs, true, true, false, kStored},
      {"$c2", kDocs, true, false, false, kEvaluated},
      {"$c3", kDocs, true, false, true, kStored},
      {"$c4", kDocs, false, false, false, kStored},
      {"$c5", kDocs - 1, true, true, false, kEvaluated},
      {"$c6", kDocs - 1, false, true, false, kStored},
      {"$c7", 0, true, true, false, kEvaluated},
      {"$c8", 0, false, true, false, kZeros},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field(c.name, 16, c.program, c.prefer);
    Store(c.name, 77, c.stored);
    const V got = c.whole ? Eval(c.name, 16) : Eval(c.name, 16, 0, 10);
    V want(kDocs, 0);
    if (c.source == kStored)
      for (uint32_t d = 0; d < c.stored; ++d) want[d] = 77;
    if (c.source == kEvaluated) want = Evaluated();
    EXPECT_EQ(got, want);
  }
  // Values only: the program never runs.
  Field("$only", 16, true);
  EXPECT_EQ(Eval("$only", 16, 0, 0, {}, 1), V(kDocs, 0));
}

// An evaluated field keeps its values: the next request reads them and counts the non-zero ones.
TEST_F(DfldSrvTest, EvaluatedValuesAreStoredAndReadBack) {
  Field("$e", 8, true);
  EXPECT_EQ(Eval("$e", 16), Evaluated());
  uint32_t positives = 0, covered = 0;
  EXPECT_EQ(TdimPoscnt(gsv, DfldFind(gsv, "$e", 0)->values, base, kDocs, &positives, &covered), 0);
  EXPECT_EQ(positives, kDocs / 2);
  uint16_t counted = 0;
  // Read back at the field's width of 8 bits and converted to 16.
  EXPECT_EQ(Eval("$e", 16, 0, 0, {}, 0, nullptr, &counted), Evaluated());
  EXPECT_EQ(counted, kDocs / 2);
  EXPECT_EQ(DfldProgFlag(gsv, "$e"), 1);
  Field("$plain", 8, false);
  EXPECT_EQ(DfldProgFlag(gsv, "$plain"), 0);
  EXPECT_EQ(DfldProgFlag(gsv, "$none"), 0);
  int status = 0;
  Eval("$none", 16, 0, 0, {}, 0, &status);
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(recorder.Has(DFLD_E_NOT_FOUND));
}

TEST_F(DfldSrvTest, AllZeroStoredValuesGiveZeros) {
  Field("$z", 16, true);
  Store("$z", 0);
  uint16_t counted = 9;
  EXPECT_EQ(Eval("$z", 16, 0, 0, {}, 0, nullptr, &counted), V(kDocs, 0));
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(Eval("$z", 1), V(kDocs, 0));
}

// Document 5 outside the allowed set is 0 at every width, also when the field's width differs.
TEST_F(DfldSrvTest, TheAllowedSetAtEveryWidth) {
  struct Case {
    const char* name;
    uint8_t field;
    uint8_t output;
    int32_t value;
  };
  const Case cases[] = {{"$a1", 1, 1, 1},        {"$a8", 8, 8, 60},      {"$a16", 16, 16, 6000},
                        {"$a32", 32, 32, 70000}, {"$a16to8", 16, 8, 60}, {"$a8to32", 8, 32, 6000},
                        {"$a16to1", 16, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Field(c.name, c.field, false);
    const uint32_t stored = c.field == c.output || c.output == 1 ? static_cast<uint32_t>(c.value)
                            : c.field == 16                      ? 6000
                                                                 : 60;
    Store(c.name, c.field == 1 ? 1 : stored);
    V want(kDocs, c.value);
    want[5] = 0;
    EXPECT_EQ(Eval(c.name, c.output, 0, 0, {5}), want);
  }
}

// Bits written from document 13 keep the stored bits of documents 8 to 12.
TEST_F(DfldSrvTest, BitsWrittenFromDocument13) {
  Field("$b", 1, false, false, DFLD_KIND_BITS);
  Store("$b", 1);
  std::vector<uint8_t> bits(8, 0);
  bits[1] = 0x20;  // document 13 stays set; 14 to 17 become clear
  ASSERT_EQ(DfldSrvWriteBits(gsv, keys, "$b", base, 13, 5, bits.data()), 0);
  EXPECT_EQ(bits[1], 0x20);  // the caller's byte comes back
  V want(kDocs, 1);
  for (int d = 14; d < 18; ++d) want[d] = 0;
  EXPECT_EQ(Eval("$b", 1), want);
  EXPECT_EQ(DfldSrvWriteBits(gsv, keys, "$b", base, 3, 0, bits.data()), 0);
}

// Storing converts to the output width in the caller's own vector and writes the stretch only.
TEST_F(DfldSrvTest, StoreConvertsAndWritesTheStretch) {
  Field("$s", 8, false);
  RetPart* s = State(part, 4, 6);
  auto* evaluated = static_cast<uint16_t*>(EvBlockAlloc(gsv, 2 * kDocs, EV_BLOCK_ZERO));
  ASSERT_NE(evaluated, nullptr);
  for (uint32_t d = 0; d < kDocs; ++d) evaluated[d] = static_cast<uint16_t>(100 * d);
  std::vector<uint8_t> own(kDocs, 0xEE);
  DfldSrvReq q{};
  q.state = s;
  q.output = evaluated;
  q.width = 8;
  ASSERT_EQ(DfldSrvStore(gsv, DfldFind(gsv, "$s", 0), &q, 16, 8, own.data()), 0);
  EXPECT_EQ(q.output, own.data());
  for (uint32_t d = 0; d < kDocs; ++d) EXPECT_EQ(own[d], d) << d;
  uint32_t v = 0;
  for (uint32_t d = 0; d < kDocs; ++d) {
    ASSERT_EQ(DlstEntRdInt(gsv, keys, base + d, "$s", &v), 0);
    EXPECT_EQ(v, d >= 4 && d < 10 ? d : 0u) << d;
  }
}

}  // namespace
