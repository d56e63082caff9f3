// The index's topic step through the retrieval side of part_topics: the topics of the session's
// system topic set that carry internal ids are evaluated over a new partition into its topic
// index, and a program of such a topic then loads its stored evaluation, equal to what the
// evaluator computes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::PartDoc;
using V = std::vector<int32_t>;

constexpr uint32_t kSystemWrite =
    TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL128 | TPC_ACCESS_WRITE | TPC_ACCESS_CREATE;

class EvTopicsTest : public EvalTest {
 protected:
  TopicId Make(TopicSetDriver* s, int32_t op, const char* value = nullptr) {
    TopicId t = 0;
    EXPECT_EQ(TpcTopicCreate(gsv, s, &t, nullptr, op & TPOP_OP_MASK), 0) << Messages();
    if (value != nullptr) {
      EXPECT_EQ(TpcTopicValueSet(gsv, t, value), 0);
    }
    EXPECT_EQ(TpcTopicOpSet(gsv, t, 3, op, 0, 0), 0);
    return t;
  }
  void Under(TopicId parent, TopicId child) {
    EXPECT_EQ(TpcTopicLink(gsv, nullptr, parent, child, -1, nullptr, 0), 0) << Messages();
  }
  int32_t Attr(TopicId t, int attribute) {
    int32_t v = 0;
    EXPECT_EQ(TpcAttrIntGet(gsv, t, attribute, &v), 0);
    return v;
  }
};

TEST_F(EvTopicsTest, IndexedTopicsLoadTheirStoredEvaluations) {
  // The system set: a Phrase and a lone word, which receive internal ids (so do the Phrase's
  // words: below a positional operator they are indexed too), and an Or, which does not (its
  // words do, and are indexed as topics of their own).
  const std::string root = dir / "root";
  std::filesystem::create_directories(root);
  TopicSetDriver* db = nullptr;
  ASSERT_EQ(TdrvTdbOpen(gsv, &db, (root + "/00000001.std").c_str(), kSystemWrite, 1), 0)
      << Messages();
  struct Indexed {
    int32_t op;
    std::vector<const char*> words;
    V bits;  // its evaluation over the partition below, as bits
    uint32_t index = 0;
  };
  Indexed indexed[] = {{TPOP_PHRASE, {"alpha", "beta"}, {1, 0, 0, 0}},
                       {TPOP_WORD, {"gamma"}, {0, 1, 0, 0}},
                       {TPOP_OR, {"beta", "delta"}, {1, 1, 0, 1}}};
  for (Indexed& x : indexed) {
    TopicId t = 0;
    if (x.op == TPOP_WORD) {
      t = Make(db, TPOP_WORD, x.words[0]);
    } else {
      t = Make(db, x.op);
      for (const char* w : x.words) Under(t, Make(db, TPOP_WORD, w));
    }
    x.index = t & TPC_INDEX_MASK;
  }
  ASSERT_EQ(TpcSetValueSet(gsv, db, TPC_HDR_MAJOR, 31), 0);
  ASSERT_EQ(TpcSetValueSet(gsv, db, TPC_HDR_MINOR, 4), 0);
  ASSERT_EQ(TdrvTdbClose(gsv, db), 0);
  ASSERT_EQ(TpcSessionRootOpen(gsv, root.c_str()), 0) << Messages();
  TopicSetDriver* system = TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0);
  ASSERT_NE(system, nullptr);
  const GsvPartTopics* h = gsv->hooks.part_topics;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->has_system_set(gsv), 1);
  uint32_t major = 0, minor = 0, count = 0, second = 0;
  ASSERT_EQ(h->stamps(gsv, &major, &minor), 0);
  EXPECT_EQ(major, 31u);
  EXPECT_EQ(minor, 4u);
  ASSERT_EQ(h->set_counts(gsv, &count, &second), 0);
  intptr_t largest = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, system, TPC_HDR_MAXIID, &largest), 0);
  EXPECT_GE(largest, 2);
  EXPECT_EQ(second, static_cast<uint32_t>(largest) + 1);
  EXPECT_EQ(h->topic(gsv, 0), 0u);
  EXPECT_EQ(h->topic(gsv, count), 0u);  // past the last

  // A partition two folders below the topic-index template, and its topic index built.
  File("style.sid",
       "$control: 1\ndescriptor:\n{\n"
       "data-table: t\n{\nfixwidth: STAMP 4 UNSIGNED-INTEGER\n"
       "fixwidth: FLAG 2 UNSIGNED-INTEGER\nvarwidth: TINV ht\n}\n"
       "data-table: g\n{\nfixwidth: NUMDOCS 4 UNSIGNED-INTEGER\n"
       "fixwidth: TOPSTAMP_MAJ 4 UNSIGNED-INTEGER\n"
       "fixwidth: TOPSTAMP_MIN 4 UNSIGNED-INTEGER\n"
       "fixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n}\n$$\n");
  const std::vector<PartDoc> docs = {{"k0", 0, 0, {"alpha", "beta"}},
                                     {"k1", 0, 0, {"beta", "gamma"}},
                                     {"k2", 0, 0, {"alpha", "alpha"}},
                                     {"k3", 0, 0, {"delta"}}};
  const std::string path = PartTest::Make("a/b/p", docs);
  PartOpenReq q{};
  q.path = path.c_str();
  q.level = PART_LEVEL_ALL;
  q.sequence = -1;
  PartDbs* built = nullptr;
  ASSERT_EQ(PartOpen(gsv, &built, &q), 0) << Messages();
  FwIndexObj owner{};
  owner.style_name = "style";
  ASSERT_EQ(SidFileOpen(gsv, &owner, built, (path + ".sid").c_str()), 0) << Messages();
  EXPECT_NE(owner.topic_table, nullptr);
  XidTableFree(gsv, &owner.topic_table);
  PartPkgClose(gsv);
  KdbHandle* sid = KdbTest::Open(path + ".sid", 0);
  ASSERT_NE(sid, nullptr);
  int32_t v = 0;
  ASSERT_EQ(KDBN_read_integer(gsv, sid, "TOPSTAMP_MAJ", 0, &v), 0);
  EXPECT_EQ(v, 31);
  ASSERT_EQ(KDBN_read_integer(gsv, sid, "NUMDOCS", 0, &v), 0);
  EXPECT_EQ(v, 4);

  // The partition opened with its topic index: each indexed topic loads its stored evaluation,
  // equal to its evaluation (bits for the Boolean And, score bytes for the Or).
  PartOpenReq with = q;
  with.sid = sid;
  PartDbs* part = nullptr;
  ASSERT_EQ(PartOpen(gsv, &part, &with), 0) << Messages();
  RetPart* state = State(part);
  ASSERT_NE(state, nullptr);
  // Every topic of the set with an internal id loads its stored evaluation, equal to its
  // evaluation; the Or, without one, has none.
  int loaded = 0, checked = 0;
  for (uint32_t i = 1; i < count; ++i) {
    const TopicId t = h->topic(gsv, i);
    if (t == 0) continue;
    const int32_t iid = Attr(t, TPC_ATTR_IID);
    SCOPED_TRACE(i);
    EvProg* p = Program(t);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->iid, iid);
    for (uint8_t width : {1, 8}) {
      std::vector<uint8_t> stored(16, 0xEE);
      EvRequest r{};
      r.state = state;
      r.output = stored.data();
      r.width = width;
      const int read = EvStoredRead(gsv, p, &r);
      ASSERT_EQ(read, iid > 0 ? 0 : 1) << Messages();
      const V computed = Eval(p, state, width);
      if (read == 0) {
        EXPECT_EQ(Values(stored.data(), 4, width), computed);
        ++loaded;
      }
      for (const Indexed& x : indexed) {
        if (x.index == i && width == 1) {
          EXPECT_EQ(computed, x.bits);
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(loaded, 2 * 6);  // the Phrase, its two words, gamma, beta and delta
  EXPECT_EQ(checked, 3);
  Free(state);
  PartPkgClose(gsv);  // the fixture closes the topic index it opened
}

}  // namespace
