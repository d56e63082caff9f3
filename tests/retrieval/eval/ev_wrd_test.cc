// The word evaluator over partitions built by the index build: operators and their scoring
// modes, widths, input sets, empty and unknown words, expanding operators, highlighting, and the
// dispatch of types without an evaluator.
#include <gtest/gtest.h>

#include <vector>

#include "support/eval_session.h"
#include "support/thesaurus_db.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::PartDoc;
using V = std::vector<int32_t>;

class EvWrdTest : public EvalTest {
 protected:
  void SetUp() override {
    EvalTest::SetUp();
    if (HasFatalFailure()) return;
    part = Partition("p", {{"k0", 0, 0, {"alpha", "beta"}},
                           {"k1", 0, 0, {"beta", "beta", "gamma"}},
                           {"k2", 0, 0, {"alpha", "alpha", "alpha"}},
                           {"k3", 0, 0, {"delta"}}});
    ASSERT_NE(part, nullptr);
    state = State(part);
    ASSERT_NE(state, nullptr);
  }
  PartDbs* part = nullptr;
  RetPart* state = nullptr;
};

TEST_F(EvWrdTest, PlainWordGivesTheMaximumWhateverTheCount) {
  EvProg* p = Program(Word("beta"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, 1u);
  EXPECT_EQ(Eval(p, state, 16), (V{10000, 10000, 0, 0}));
  EXPECT_EQ(Eval(p, state, 8), (V{100, 100, 0, 0}));
  EXPECT_EQ(Eval(p, state, 1), (V{1, 1, 0, 0}));
  EXPECT_EQ(Eval(p, state, 32), (V{10000, 10000, 0, 0}));
}

TEST_F(EvWrdTest, ModifiersChooseTheScoringMode) {
  // Freq: the sum of occurrences at width 32.
  EXPECT_EQ(Eval(Program(Word("alpha", TPOP_WORD | TPOP_MOD_FREQ)), state, 32),
            (V{10000, 0, 30000, 0}));
  // Many: the term score of the count against the default weight (no word counts stored).
  const uint16_t one = EvTermScore(1, EV_WEIGHTS_DEFAULT, 0);
  const uint16_t three = EvTermScore(3, EV_WEIGHTS_DEFAULT, 0);
  EXPECT_EQ(one, 7742);
  EXPECT_EQ(Eval(Program(Word("alpha", TPOP_WORD | TPOP_MOD_MANY)), state, 16),
            (V{one, 0, three, 0}));
  EXPECT_EQ(state->doc_lengths, EV_WEIGHTS_DEFAULT);
  // Norm without word counts: the ratio mode needs a weight table, so the term score is kept.
  const V norm = Eval(Program(Word("alpha", TPOP_WORD | TPOP_MOD_NORM)), state, 16);
  EXPECT_GT(norm[0], 0);
  EXPECT_EQ(norm[1], 0);
}

TEST_F(EvWrdTest, InputSetRestrictsTheOutput) {
  EvProg* p = Program(Word("beta"));
  EXPECT_EQ(Eval(p, state, 16, {1, 3}), (V{0, 10000, 0, 0}));
  EXPECT_EQ(Eval(p, state, 1, {0}), (V{1, 0, 0, 0}));
}

TEST_F(EvWrdTest, EmptyAndUnknownWordsScoreNothing) {
  EXPECT_EQ(Eval(Program(Word("omega")), state, 16), (V{0, 0, 0, 0}));
  EXPECT_EQ(Eval(Program(Word(nullptr)), state, 16), (V{0, 0, 0, 0}));
  EXPECT_EQ(Eval(Program(Word("")), state, 1), (V{0, 0, 0, 0}));
}

TEST_F(EvWrdTest, CaseStemAndSoundex) {
  EXPECT_EQ(Eval(Program(Word("BETA")), state, 1), (V{1, 1, 0, 0}));
  EXPECT_EQ(Eval(Program(Word("alpha", TPOP_SOUNDEX)), state, 1), (V{1, 0, 1, 0}));
  EXPECT_EQ(Eval(Program(Word("alfa", TPOP_SOUNDEX)), state, 1), (V{1, 0, 1, 0}));
  EXPECT_EQ(Eval(Program(Word("gamma", TPOP_STEM)), state, 16), (V{0, 10000, 0, 0}));
}

TEST_F(EvWrdTest, ExpandingWordsFallBackToStemWithTheStampOfNoThesaurus) {
  TopicId t = Word("beta", TPOP_THESAURUS);
  EvProg* p = Program(t);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->op & TPOP_OP_MASK, static_cast<uint32_t>(TPOP_STEM));
  EXPECT_EQ(p->stamp, 16384);
  int32_t stamp = 0;
  ASSERT_EQ(TpcAttrIntGet(gsv, t, TPC_ATTR_STAMP, &stamp), 0);
  EXPECT_EQ(stamp, 16384);
  EXPECT_EQ(Eval(p, state, 1), (V{1, 1, 0, 0}));
}

// Thesaurus and Suggest words evaluate as their expansion through the assist database of the
// preferences, alone, inside positional expressions and in accrue programs; the node's stamp says
// which thesaurus took part (4711 >> 5 = 147), or 16384 for none.
TEST_F(EvWrdTest, ExpandingWordsEvaluateAsTheirExpansion) {
  const std::vector<zyn_test::ThesaurusRow> rows = {
      {"beta", "delta"}, {"ab", "alpha beta"}, {"connect", "gamma"}};
  const std::string stamped = zyn_test::MakeThesaurus(gsv, dir, "st.syd", rows, 1);
  const std::string plain = zyn_test::MakeThesaurus(gsv, dir, "pl.syd", rows, 0);
  struct Case {
    const char* preference;
    std::string database;
    const char* word;
    int32_t op;
    int32_t parent;  // 0, or the word under a node of its own: Near (evaluated as All) or Or
    V bits;
    int32_t stamp;
  };
  const Case cases[] = {
      // An entry: the word or its synonyms.
      {"thesaurus", stamped, "beta", TPOP_THESAURUS, 0, {1, 1, 0, 1}, 147},
      {"thesaurus", stamped, "beta", TPOP_THESAURUS, TPOP_NEAR, {1, 1, 0, 1}, 147},
      // A synonym that is a phrase matches the words in order only.
      {"thesaurus", stamped, "ab", TPOP_THESAURUS, 0, {1, 0, 0, 0}, 147},
      {"thesaurus", stamped, "ab", TPOP_THESAURUS, TPOP_NEAR, {1, 0, 0, 0}, 147},
      // Inside an accrue program the expansion is a term of its own.
      {"thesaurus", stamped, "beta", TPOP_THESAURUS, TPOP_OR, {1, 1, 0, 1}, 147},
      {"thesaurus", stamped, "ab", TPOP_THESAURUS, TPOP_OR, {1, 0, 0, 0}, 147},
      // No entry: the word itself, as a stem.
      {"thesaurus", stamped, "gamma", TPOP_THESAURUS, 0, {0, 1, 0, 0}, 147},
      // A thesaurus without a stamp.
      {"thesaurus", plain, "beta", TPOP_THESAURUS | TPOP_MOD_MANY, 0, {1, 1, 0, 1}, 16384},
      // No thesaurus at all: the word as a stem.
      {"thesaurus", dir / "nowhere.syd", "beta", TPOP_THESAURUS, 0, {1, 1, 0, 0}, 16384},
      {"thesaurus", dir / "nowhere.syd", "beta", TPOP_THESAURUS, TPOP_NEAR, {1, 1, 0, 0}, 16384},
      // Suggestions are found by the stem of the word.
      {"_assist_suggest", stamped, "connecting", TPOP_SUGGEST, 0, {0, 1, 0, 0}, 147},
      {"_assist_suggest", stamped, "connecting", TPOP_SUGGEST, TPOP_NEAR, {0, 1, 0, 0}, 147},
      {"_assist_suggest", "-", "alpha", TPOP_SUGGEST, 0, {1, 0, 1, 0}, 16384},
      {"_assist_suggest", "-", "alpha", TPOP_SUGGEST, TPOP_OR, {1, 0, 1, 0}, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.database + " " + std::to_string(c.parent));
    AssistDbsClose(gsv);
    ASSERT_EQ(PREF_set_string(gsv, c.preference, c.database.c_str()), 0);
    TopicId word = Word(c.word, c.op);
    TopicId node = word;
    if (c.parent != 0) {
      ASSERT_EQ(TpcTopicCreate(gsv, set, &node, nullptr, c.parent), 0);
      ASSERT_EQ(TpcTopicOpSet(gsv, node, 3, c.parent, 0, 0), 0);
      ASSERT_EQ(TpcTopicLink(gsv, nullptr, node, word, -1, nullptr, 0), 0);
    }
    EvProg* p = Program(node);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->node, node);
    EXPECT_EQ(Eval(p, state, 1), c.bits);
    int32_t stamp = 0;
    ASSERT_EQ(TpcAttrIntGet(gsv, word, TPC_ATTR_STAMP, &stamp), 0);
    EXPECT_EQ(stamp, c.stamp);
    if (c.parent == 0) {
      EXPECT_EQ(p->stamp, c.stamp);
    }
    ASSERT_EQ(PREF_set_string(gsv, c.preference, "-"), 0);
  }
  AssistDbsClose(gsv);
}

TEST_F(EvWrdTest, TypesWithoutAnEvaluatorFailNamingTheOperator) {
  TopicId phrase = 0;
  ASSERT_EQ(TpcTopicCreate(gsv, set, &phrase, "ph", TPOP_SQL), 0);
  EvProg* p = nullptr;
  recorder.Clear();
  EXPECT_EQ(EvProgNew(gsv, &p, phrase, 0), -2);
  EXPECT_EQ(p, nullptr);
  const zyn_test::Message* m = recorder.Find(EV_E_NO_EVALUATOR);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("_Sql"), std::string::npos) << m->text;
  // A program whose operator lost its evaluator clears the output and fails.
  EvProg* w = Program(Word("beta"));
  ASSERT_NE(w, nullptr);
  w->op = TPOP_SQL;
  int status = 0;
  EXPECT_EQ(Eval(w, state, 16, {}, &status), (V{0, 0, 0, 0}));
  EXPECT_EQ(status, -2);
  w->op = TPOP_WORD;
}

TEST_F(EvWrdTest, HighlightMarksTheWordsInstances) {
  HlTab* table = nullptr;
  ASSERT_EQ(HlTabNew(gsv, &table), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, ".beta", TPOP_WORD, 0), 0);
  HlTabEntry* e = HlTabFind(gsv, table, ".beta", TPOP_WORD, 0);
  ASSERT_NE(e, nullptr);
  HlInst a{}, b{};
  a.next = &b;
  e->first = &a;
  e->last = &b;
  EvProg* p = Program(Word("beta"));
  EXPECT_EQ(EvwrdHighlight(gsv, p, table), 2);
  EXPECT_TRUE(a.flags_length & HLINST_MARKED);
  EXPECT_TRUE(b.flags_length & HLINST_MARKED);
  // Entries not in the partition are passed over.
  e->flags |= HLENT_NOT_INDEXED;
  EXPECT_EQ(EvwrdHighlight(gsv, p, table), 0);
  // A word without an entry is an internal error, reported, and gives 0.
  recorder.Clear();
  EXPECT_EQ(EvwrdHighlight(gsv, Program(Word("gamma")), table), 0);
  const zyn_test::Message* m = recorder.Find(-3);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("IERR: HlTabFind(gsv, .gamma,"), std::string::npos) << m->text;
  e->first = e->last = nullptr;
  EXPECT_EQ(HlTabFree(gsv, table), 0);
}

}  // namespace

namespace {

// The index's topic step reaches the evaluators through part_topics: a topic compiled and
// evaluated over a partition as bits and as score bytes.
TEST_F(EvWrdTest, PartTopicsHookCompilesAndEvaluates) {
  const GsvPartTopics* h = gsv->hooks.part_topics;
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->compile, nullptr);
  ASSERT_NE(h->evaluate, nullptr);
  TopicId t = Word("alpha");
  EXPECT_EQ(h->op(gsv, t), static_cast<uint32_t>(TPOP_WORD));
  EXPECT_EQ(h->iid(gsv, t), 0);
  void* context = nullptr;
  ASSERT_EQ(h->context_new(gsv, &context), 0);
  void* program = nullptr;
  ASSERT_EQ(h->compile(gsv, context, t, 1, &program), 0);
  uint8_t bits[1] = {0};
  ASSERT_EQ(h->evaluate(gsv, context, program, part, bits, 1), 0);
  EXPECT_EQ(bits[0], 0x05);  // documents 0 and 2
  uint8_t bytes[4] = {};
  ASSERT_EQ(h->evaluate(gsv, context, program, part, bytes, 8), 0);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{100, 0, 100, 0}));
  EXPECT_EQ(h->evaluate(gsv, context, program, part, bytes, 16), -2);
  h->program_free(gsv, program);
  h->context_free(gsv, context);
}

}  // namespace

namespace {

std::string Describe(EvalTest* t, Gsv* gsv, TopicId node) {
  int32_t op = 0;
  TpcAttrIntGet(gsv, node, TPC_ATTR_OP, &op);
  const char* value = TPC_sugar_text(gsv, node, TPC_ATTR_VALUE);
  std::string out = TpOp_name_withoparg(gsv, op, 0);
  if (value != nullptr && *value != '\0') out += std::string(" ") + value;
  std::string children;
  for (TopicId l = static_cast<TopicId>(TPC_sugar_int(gsv, node, TPC_ATTR_CLINK)); l != 0;
       l = static_cast<TopicId>(TPC_sugar_int(gsv, l, TPC_ATTR_CNEXT))) {
    if (!children.empty()) children += ", ";
    children += Describe(t, gsv, static_cast<TopicId>(TPC_sugar_int(gsv, l, TPC_ATTR_CNODE)));
  }
  return children.empty() ? out : out + "(" + children + ")";
}

// Split wildcard words become an Any of their alternatives.
TEST_F(EvWrdTest, SplitWordsBecomeAlternatives) {
  TopicId t = 0;
  ASSERT_EQ(EvwrdSplitTopic(gsv, TPOP_WILDCARD, "e[-]mail", 0, &t), 0) << Messages();
  EXPECT_EQ(Describe(this, gsv, t),
            "<Any>(<Stem> email, <Phrase>(<Stem> e, <Stem> mail), <Stem> e-mail)");
  EXPECT_EQ(EvwrdBplusDelete(gsv, t), 0);
  ASSERT_EQ(EvwrdSplitTopic(gsv, TPOP_WILDCARD | TPOP_MOD_CASE | TPOP_MOD_MANY, "a[-]b[-]c", 3, &t),
            0);
  const std::string d = Describe(this, gsv, t);
  EXPECT_NE(d.find("<Many><Any>(<Case><Word> abc, <Phrase>(<Case><Word> ab, <Case><Word> c), "
                   "<Phrase>(<Case><Word> a, <Case><Word> bc), <Phrase>(<Case><Word> a, "
                   "<Case><Word> b, <Case><Word> c), <Case><Word> a-b-c)"),
            std::string::npos)
      << d;
  EXPECT_EQ(EvwrdBplusDelete(gsv, t), 0);
  for (const char* plain : {"email", "[-]email", "a[-]b[-]c[-]d", "", "e[-]", "a[-][-]b"}) {
    EXPECT_EQ(EvwrdSplitTopic(gsv, TPOP_WILDCARD, plain, 0, &t), 1) << plain;
    EXPECT_EQ(t, 0u);
  }
  // A program of a split word is its alternatives' Any, evaluated by position.
  EvProg* p = Program(Word("be[-]ta", TPOP_WILDCARD));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->op & TPOP_OP_MASK, static_cast<uint32_t>(TPOP_ANY));
  EXPECT_EQ(Eval(p, state, 16), (V{10000, 10000, 0, 0}));
}

}  // namespace

namespace {

// The partition services open the preference "part_index" as the assist look-ups' partition
// descriptor: a Suggest word finds "suggest.thd" beside it, and the descriptor closes with the
// services. A descriptor that does not open fails the start.
class AssistStartTest : public EvalTest {
 protected:
  void SetUp() override { zyn_test::FwTest::SetUp(); }
  // A partition descriptor without partitions, dir/name.pdd.
  std::string Descriptor(const std::string& name) {
    if (!std::filesystem::exists(dir / "pdd.ddd")) {
      File("pdd.ddd",
           "$control: 1\ndescriptor:\n{\ndata-table: p\n{\nvarwidth: _PDD_PARTNAME hpn\n"
           "varwidth: _PDD_PARTPATH hpp\nfixwidth: _PDD_NUMDOCS 4 SIGNED-INTEGER\n}\n}\n$$\n");
    }
    KdbHandle* db = Create(dir / (name + ".pdd"), dir / "pdd.ddd");
    EXPECT_NE(db, nullptr);
    if (db != nullptr) EXPECT_EQ(Close(db), 0);
    return dir / name;
  }
  void Start(const std::string& descriptor, int expected) {
    ASSERT_EQ(PREF_set_string(gsv, "part_index", descriptor.c_str()), 0);
    ASSERT_EQ(zynGblEngineStart(gsv, nullptr), expected) << Messages();
    if (expected != 0) return;
    set = TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
    if (set == nullptr) {
      ASSERT_EQ(TpcSessionSetsOpen(gsv, nullptr), 0);
      set = TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
    }
    ASSERT_NE(set, nullptr);
  }
};

TEST_F(AssistStartTest, PartIndexIsTheAssistDescriptor) {
  const std::string index = Descriptor("idx");
  zyn_test::MakeThesaurus(gsv, dir, "suggest.thd", {{"connect", "gamma"}}, 1);
  Start(index, 0);
  PartDbs* part = Partition("p", {{"k0", 0, 0, {"alpha"}}, {"k1", 0, 0, {"gamma"}}});
  ASSERT_NE(part, nullptr);
  KdbHandle* db = nullptr;
  int field = -1;
  ASSERT_EQ(AssistDbOpen(gsv, 0, &db, &field), 0);
  EXPECT_NE(db, nullptr);
  EXPECT_GE(field, 0);
  RetPart* s = State(part);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Eval(Program(Word("connecting", TPOP_SUGGEST)), s, 1), (V{0, 1}));
  // The services' last stop closes the descriptor.
  Free(s);
  PartPkgClose(gsv);
  zynGblEngineStop(gsv);
  EXPECT_EQ(AssistDbOpen(gsv, 0, &db, &field), -2);
}

TEST_F(AssistStartTest, ADescriptorThatDoesNotOpenFailsTheStart) {
  recorder.Clear();
  Start(dir / "missing", ZYN_E_FAILED);
  EXPECT_TRUE(recorder.Has(ASSIST_E_PDD)) << Messages();
}

}  // namespace
