// The builder: topic trees of query texts under explicit settings, its warnings and failures,
// the hooks, and what a failed build leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/query_session.h"

namespace zyn_test {
namespace {

// Turns query texts into topics with Build and BuildExplicit and compares the printed topic tree,
// or "<fail>", with an expected string. A tree shows an operator with its modifiers, then its
// operands, with ~ for negation and [n] for a weight; a plain word prints as its text alone.
// Messages gather in recorder, so a check for a code starts from recorder.Clear(). Topics counts
// what the set holds, which shows whether a failed build cleaned up. Some tests call the phrase
// and tokenizer routines directly, after PqParseSetup has prepared the parser state.
class BuildTest : public QueryTest {
 protected:
  // The number of live topics of the test's set.
  int Topics() {
    int n = 0;
    TpcSetForEach(gsv, set, TPC_HDR_TOPICS, Count, reinterpret_cast<uintptr_t>(&n));
    return n;
  }
  // Callback for TpcSetForEach. Being static it cannot reach the fixture, so the counter's address
  // comes in through the integer argument.
  static int Count(Gsv*, uintptr_t argument, TopicId) {
    ++*reinterpret_cast<int*>(argument);
    return 0;
  }
};

struct Case {
  const char* text;
  const char* tree;
};

TEST_F(BuildTest, IssueExamples) {
  QParserSettings s = Settings();
  // The chain folds into one And whose operands are not in text order: the pair joined by <Not>
  // comes first as b, ~c, then a and d.
  EXPECT_EQ(Build("a <And> b <Not> c <And> d", s), "And(b, ~c, a, d)");
  EXPECT_EQ(Build("x <In> (body, title <When> lang = en)", s), "In[body; title when lang=en](x)");
  QParserSettings hy = Settings();
  hy.autohyphen = 1;
  EXPECT_EQ(Build("e-mail", hy), "Wildcard e[-]mail");
  QParserSettings ap = Settings();
  ap.autophrase = 1;
  // Three readings are offered as alternatives: the text whole, its words without the sign, and
  // its words with & as a word of its own.
  EXPECT_EQ(Build("R&D", ap), "Any(R&D, Phrase(R, D), Phrase(R, &, D))");
  EXPECT_EQ(BuildExplicit("(Or \"a\"/many, 60 'b')", s), "Or(a+Many, Stem b[60])");
  EXPECT_EQ(BuildExplicit("Phrase(\"a\", \"b\", \"c\")", s), "Phrase(a, b, c)");
  EXPECT_EQ(BuildExplicit("title;[lang = \"en\"]:\"word\"", s), "In[title when lang=en](word)");
}

TEST_F(BuildTest, DefaultOperators) {
  // The arguments are the default operators for a bare word, for adjacent words and for a comma
  // list, in that order. Quoted text and an explicit <Word> take neither Stem nor Many, while
  // <Case> replaces Stem with a plain word but keeps Many.
  const QParserSettings s = Settings(TPOP_STEM | TPOP_MOD_MANY, TPOP_PHRASE, TPOP_ACCRUE);
  const Case cases[] = {
      {"dog", "Stem dog+Many"},
      {"big dog", "Phrase(Stem big+Many, Stem dog+Many)"},
      {"a, b", "Accrue(Stem a+Many, Stem b+Many)"},
      {"\"exact\"", "exact"},
      {"<Word> w", "w"},
      {"title = annual report", "title=annual report"},
      {"<Near/4>(a, b)", "Near/4(Stem a+Many, Stem b+Many)"},
      {"<Order><Near/4>(a, b)", "Near+Order/4(Stem a+Many, Stem b+Many)"},
      {"[50] x", "Stem x+Many[50]"},
      {"(a, [50] b)", "Accrue(Stem a+Many, Stem b+Many[50])"},
      {"<Not> x", "~Stem x+Many"},
      {"<Case> Word", "Word+Case+Many"},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.text, s), c.tree) << c.text;
}

TEST_F(BuildTest, SwitchesOfTheSettings) {
  QParserSettings s = Settings();
  s.autocase = 1;
  s.op_defleaf = TPOP_STEM | TPOP_MOD_MANY;
  // Mixed case makes the word case-sensitive and drops the default Stem; the all-lowercase
  // spelling below keeps it.
  EXPECT_EQ(Build("McDonald", s), "McDonald+Case+Many");
  EXPECT_EQ(Build("mcdonald", s), "Stem mcdonald+Many");
  s = Settings();
  s.autowild = 1;
  EXPECT_EQ(Build("data*", s), "Wildcard data*");
  s.autophrase = 1;
  EXPECT_EQ(Build("data*", s), "Wildcard data*");
  s = Settings();
  s.force_case = 1;
  EXPECT_EQ(Build("a", s), "a+Case");
  s = Settings();
  s.force_oparg = 7;
  // The forced argument reaches the default leaf y as /7, while the explicit Typo leaf prints
  // without it.
  EXPECT_EQ(Build("(<Typo>(x)[2], y)", s), "Or(Typo x, y/7)");
  s = Settings();
  s.force_many = 1;
  s.force_order = 1;
  EXPECT_EQ(Build("a <Phrase> b", s), "Phrase+Many+Order(a, b)");
  s = Settings(TPOP_STEM | TPOP_MOD_MANY);
  s.presmods = 1;
  s.autophrase = 1;  // the quoted text stays a quoted leaf
  // With presmods the quoted word loses Stem but keeps Many. Without it, as in DefaultOperators,
  // "exact" loses both.
  EXPECT_EQ(Build("\"a\"", s), "a+Many");
  // Weights by number of operands for Accrue only.
  s = Settings(TPOP_WORD, TPOP_PHRASE, TPOP_ACCRUE);
  s.weight_by_count = 1;
  std::string text = "w0";
  for (int i = 1; i < 9; ++i) text += ", w" + std::to_string(i);
  EXPECT_EQ(Build(text, s),
            "Accrue(w0[45], w1[45], w2[45], w3[45], w4[45], w5[45], w6[45], "
            "w7[45], w8[45])");
  EXPECT_EQ(Build("<Or>(a, b)", s), "Or(a, b)");
}

TEST_F(BuildTest, WarningsDropNodes) {
  recorder.Clear();
  // The adjacent words a b need a phrase operator to join them. With none set, that operand is
  // dropped with a warning and the Or goes on with c alone.
  EXPECT_EQ(Build("a b <Or> c", Settings(TPOP_WORD, 0, TPOP_OR)), "Or(c)");
  EXPECT_TRUE(recorder.Has(PQ_E_NO_DEFPHRS));
  recorder.Clear();
  EXPECT_EQ(Build("(a, b) <Or> c", Settings(TPOP_WORD, TPOP_PHRASE, 0)), "Or(c)");
  EXPECT_TRUE(recorder.Has(PQ_E_NO_DEFCOMB));
  recorder.Clear();
  // Both words are dropped, but the explicit Or survives as an empty topic, so the build succeeds.
  // The bare word further down leaves no topic at all and fails.
  EXPECT_EQ(Build("a <Or> b", Settings(0)), "Or()");
  EXPECT_TRUE(recorder.Has(PQ_E_NO_DEFLEAF));
  recorder.Clear();
  EXPECT_EQ(Build("a", Settings(0)), "<fail>");  // nothing left
  EXPECT_TRUE(recorder.Has(PQ_E_NO_RESULT));
  recorder.Clear();
  QParserSettings field = Settings();
  char deffield[] = "title";
  field.deffield = deffield;
  EXPECT_EQ(Build("x <Or> <Stem> y", field), "Or(x)");
  // A range becomes two filters on the default field, with both ends included.
  EXPECT_EQ(Build("1990 <Through> 1995", field), "And(title>=1990, title<=1995)");
  EXPECT_TRUE(recorder.Has(PQ_E_DEFFIELD_OP));
  // The phrase operator may itself be a filter: the words become its value.
  EXPECT_EQ(Build("annual report", Settings(TPOP_EQ, TPOP_EQ)), "<fail>");
  // The same kind of phrase filter works once a default field names what to search; the build
  // above has none and fails. The tree runs field, operator name and value together without
  // blanks.
  EXPECT_EQ(Build("annual report",
                  [&] {
                    QParserSettings f = Settings(TPOP_EQ, TPOP_SUBSTRING);
                    f.deffield = deffield;
                    return f;
                  }()),
            "titleSubstringannual report");
  // A modifier the operator does not take is warned about and left off.
  recorder.Clear();
  EXPECT_EQ(Build("<Many><Near>(a, b)", Settings()), "Near(a, b)");
  EXPECT_TRUE(recorder.Has(PQ_E_MODIFIER));
}

TEST_F(BuildTest, Failures) {
  // Every failed build takes away what it made.
  auto fails = [&](const std::string& text, int code, bool explicit_language = false,
                   const QParserSettings& s = Settings()) {
    // Taken just before the build, so the later comparison holds whatever topics the set already
    // contains.
    const int before = Topics();
    recorder.Clear();
    EXPECT_EQ(explicit_language ? BuildExplicit(text, s) : Build(text, s), "<fail>") << text;
    EXPECT_TRUE(recorder.Has(code)) << text << " " << code;
    EXPECT_EQ(Topics(), before) << text;
  };
  fails("a <Near> <Not> b", PQ_E_NEGATED);
  // The same negated operand of Near, now one level down: the failure has to travel up through the
  // And, and PQ_E_BUILD is expected among the messages.
  fails("x <And> y <Near> <Not> z", PQ_E_BUILD);
  EXPECT_EQ(Build("a <Or> <Not> b", Settings()), "Or(a, ~b)");
  fails("= 5", PQ_E_NO_FIELD);
  fails("<And>(a, = 5)", PQ_E_NO_FIELD);
  fails("Complement(\"a\", \"b\")", PQ_E_UNARY, true);
  fails("<FreeText>(a <And> b)", PQ_E_HOOK_OPERAND);
  fails("", PQ_E_EMPTY);
  fails("(a", PQ_E_PARSE);
  EXPECT_EQ(Build("<Complement>(<Or>(a, b))", Settings()), "Complement(Or(a, b))");
  // Without a default combination operator the list a, b is dropped, as in WarningsDropNodes, so
  // Complement ends up empty instead of failing over two operands.
  EXPECT_EQ(Build("<Complement>(a, b)", Settings(TPOP_WORD, TPOP_PHRASE, 0)), "Complement()");
}

// A failed operand deletes the topics its parent made; reused word topics stay.
TEST_F(BuildTest, FailureKeepsReusedTopics) {
  TopicId kept = 0;
  ASSERT_EQ(Build("<And>(a, b)", Settings(), TPOP_WORD, &kept), "And(a, b)");
  const int before = Topics();
  // The Or is an operand built from a and b, words the first build already made; the negated
  // operand of Near then fails the whole query. Clean-up must remove what this query added yet
  // leave a and b, or the topic in kept would lose its operands.
  EXPECT_EQ(Build("<And>(<Or>(a, b), x <Near> <Not> y)", Settings()), "<fail>");
  EXPECT_EQ(Topics(), before);
  EXPECT_EQ(Topic(kept), "And(a, b)");
}

TEST_F(BuildTest, TopicNamesAndExpansionHooks) {
  recorder.Clear();
  EXPECT_EQ(Build("a <Or> {missing}", Settings()), "Or(a)");
  EXPECT_TRUE(recorder.Has(PQ_E_NO_TOPIC));
  QParserSettings create = Settings();
  create.autocreate = 1;
  // With autocreate an unknown name gets a new, empty topic, printed as Phrase(), instead of being
  // dropped with a warning.
  EXPECT_EQ(Build("<Phrase>(a, {missing})", create), "Phrase(a, Phrase())");
  // The expansion hook produces the topic of a name (flag 1) or of an offered word (flag 0).
  struct Seen {
    std::string texts;
    TopicId topic;
  } seen{"", 0};
  seen.topic = Make(set, "expanded", TPOP_OR);
  // The lambda captures nothing, so it can serve as a plain function pointer; its state arrives
  // through call->argument, which is set from expand_arg.
  hooks.expand = [](Gsv*, const PqHookCall* call, TopicId* out) -> int {
    auto* s = reinterpret_cast<Seen*>(call->argument);
    s->texts += std::string(call->text) + "/" + std::to_string(call->flag) + " ";
    // Returning 0 declines the text and leaves the output alone; returning 1 says a topic was
    // stored. A declined {no} vanishes from the Or.
    if (std::string(call->text) != "yes" && std::string(call->text) != "x-y") return 0;
    *out = s->topic;
    return 1;
  };
  hooks.expand_arg = reinterpret_cast<uintptr_t>(&seen);
  EXPECT_EQ(Build("{yes} <Or> {no}", Settings()), "Or(Or())");
  EXPECT_EQ(seen.texts, "yes/1 no/1 ");
  QParserSettings match = Settings();
  match.automatch = 1;
  seen.texts.clear();
  // Under automatch the adjacent words x y are offered as one text joined by a hyphen, "x-y". Both
  // operands then expand to the same empty Or topic.
  EXPECT_EQ(Build("yes <Or> x y", match), "Or(Or(), Or())");
  EXPECT_EQ(seen.texts, "yes/0 x-y/0 ");
  // expand_arg holds the address of the local seen, so the hooks are cleared before it goes out of
  // scope.
  hooks = QParserHooks{};
}

TEST_F(BuildTest, BackReferencesAndTextHooks) {
  recorder.Clear();
  EXPECT_EQ(Build("a <Or> !prev", Settings()), "Or(a)");
  EXPECT_TRUE(recorder.Has(PQ_E_NO_BACKREF));
  const TopicId earlier = Make(set, "earlier", TPOP_AND);
  // Static because the hook below captures nothing and is given no argument to find the topic by.
  static TopicId target;
  target = earlier;
  // The result is the reverse of the expansion hook's: here 0 means a topic was stored, and 1
  // means the name is unknown, which drops !other from the Or.
  hooks.backref = [](Gsv*, const PqHookCall* call, TopicId* out) -> int {
    if (std::string(call->text) != "prev") return 1;
    *out = target;
    return 0;
  };
  EXPECT_EQ(Build("a <Or> !prev <Or> !other", Settings()), "Or(a, And())");
  static TopicSetDriver* into;
  into = set;
  hooks.freetext = [](Gsv* gsv, const PqHookCall* call, TopicId* out) -> int {
    return TpcWordTopicMake(gsv, into, out, nullptr, call->text, TPOP_STEM, 0, 0) < 0 ? -2 : 0;
  };
  EXPECT_EQ(Build("<FreeText> \"question\" <Or> b",
                  [] {
                    QParserSettings w = Settings();
                    w.autophrase = 1;  // the quoted text stays one leaf
                    return w;
                  }()),
            "Or(Stem question, b)");
  // Without its hook Like fails.
  recorder.Clear();
  EXPECT_EQ(Build("<Like> x", Settings()), "<fail>");
  hooks = QParserHooks{};
}

TEST_F(BuildTest, RootWeightAndNegationAndZoneRestriction) {
  EXPECT_EQ(Build("<Not> x", Settings()), "~x");
  EXPECT_EQ(Build("[50] x", Settings()), "x[50]");
  EXPECT_EQ(Build("([50] x, y)", Settings()), "Or(x[50], y)");
  // A zone restriction of the settings wraps the result in an In topic.
  TpcZoneSpec* zone = nullptr;
  ASSERT_EQ(PqZoneQueryParse(gsv, "(body, title)", nullptr, &zone), 0);
  TopicId holder = 0;
  ASSERT_EQ(TpcZoneTopicNew(gsv, set, &holder, nullptr, TPOP_IN, zone), 0);
  // The spec is destroyed before the build, so the topic in holder must carry its zones without
  // it.
  TpcZoneSpecDestroy(gsv, zone);
  QParserSettings s = Settings();
  s.zone = holder;
  EXPECT_EQ(Build("a <Or> b", s), "In[body; title](Or(a, b))");
}

TEST_F(BuildTest, AutomaticPhrases) {
  QParserSettings s = Settings();
  s.autophrase = 1;
  // "B+" has a single word run, so its words-only reading is just B, not a phrase. "&&" has no
  // word run and stays whole. Quoted text is split at blanks first, then each piece is expanded.
  const Case cases[] = {
      {"email", "email"},
      {"B+", "Any(B+, B, Phrase(B, +))"},
      {"\"new e-mail\"", "Phrase(new, Any(e-mail, Phrase(e, mail), Phrase(e, -, mail)))"},
      {"3.5", "Any(3.5, Phrase(3, 5), Phrase(3, ., 5))"},
      {"a+b+c", "Any(a+b+c, Phrase(a, b, c), Phrase(a, +, b, +, c))"},
      {"&&", "&&"},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.text, s), c.tree) << c.text;
  // The word runs of a text are reused where the same word was made before.
  const int before = Topics();
  EXPECT_EQ(Build("<Or>(R&D, R&D)", s),
            "Or(Any(R&D, Phrase(R, D), Phrase(R, &, D)), Any(R&D, Phrase(R, D), Phrase(R, &, D)))");
  // The tree has 19 nodes: the Or, and nine for each R&D (Any, the whole text, two phrases and
  // their five words). A topic for each node would break the limit of 16 new ones, so words must
  // be shared.
  EXPECT_LT(Topics() - before, 2 * 8 + 1);
  // White space only: nothing made.
  PqParser* state = State();
  ASSERT_EQ(PqParseSetup(gsv, state, &s, nullptr, "x"), 0);
  state->build = ctx;
  // Starts at 1 so that the 0 expected below proves the call wrote it.
  TopicId out = 1;
  EXPECT_EQ(PqAutoPhrase(gsv, nullptr, state, "   ", TPOP_WORD, 0, 0, &out, 0), 0);
  EXPECT_EQ(out, 0u);
  // One run reused gives 1.
  TopicId first = 0;
  ASSERT_EQ(PqAutoPhrase(gsv, nullptr, state, "solo", TPOP_WORD, 0, 0, &first, 1), 0);
  TopicId again = 0;
  EXPECT_EQ(PqAutoPhrase(gsv, nullptr, state, "solo", TPOP_WORD, 0, 0, &again, 1), 1);
  EXPECT_EQ(first, again);
}

TEST_F(BuildTest, LocaleTokenizer) {
  QParserSettings s = Settings();
  s.localetok = 1;
  EXPECT_EQ(Build("word", s), "word");
  // The locale tokenizer splits quoted text into a phrase without autophrase being set.
  EXPECT_EQ(Build("\"two words\"", s), "Phrase(two, words)");
  PqParser* state = State();
  ASSERT_EQ(PqParseSetup(gsv, state, &s, nullptr, "x"), 0);
  EXPECT_TRUE(state->tokenizer_flags == 2 || state->tokenizer_flags == 512);
  state->build = ctx;
  TopicId first = 0;
  TopicId again = 0;
  ASSERT_EQ(PqLocaleTokenize(gsv, state, "whole", TPOP_WORD, 0, &first, 1), 0);
  // Follows the same rule as PqAutoPhrase: 0 when the word topic is made, 1 when an existing one
  // is handed back.
  EXPECT_EQ(PqLocaleTokenize(gsv, state, "whole", TPOP_WORD, 0, &again, 1), 1);
  EXPECT_EQ(first, again);
}

TEST_F(BuildTest, TextTopics) {
  TopicId t = 0;
  QParserSettings s = Settings();
  ASSERT_EQ(TpcTextTopicNew(gsv, set, &t, "a <And> b", 0, &s), 0);
  EXPECT_EQ(Topic(t), "And(a, b)");
  ASSERT_EQ(TpcTextTopicNew(gsv, set, &t, "[40] a", 0, &s), 0);
  // A text topic does not keep a weighted or negated root bare: it is wrapped in an And, where
  // Build alone would give a[40] or ~a.
  EXPECT_EQ(Topic(t), "And(a[40])");
  ASSERT_EQ(TpcTextTopicBuild(gsv, set, &t, "<Not> a", &s, nullptr), 0);
  EXPECT_EQ(Topic(t), "And(~a)");
  EXPECT_LT(TpcTextTopicNew(gsv, set, &t, "(", 0, &s), 0);
  // Failure resets the output to 0, although t still held the topic of the previous call.
  EXPECT_EQ(t, 0u);
}

TEST_F(BuildTest, ModifierHelpers) {
  int32_t op = TPOP_WORD;
  PqModsApply(gsv, &op, 1, 1, 1, 1);
  // All four switches are on, yet only Case and Freq come out.
  EXPECT_EQ(op, TPOP_WORD | TPOP_MOD_CASE | TPOP_MOD_FREQ);
  op = TPOP_WORD | TPOP_MOD_MANY;
  PqModsApply(gsv, &op, 0, 0, 1, 0);
  // Norm takes the place of the Many already on the operator instead of joining it.
  EXPECT_EQ(op, TPOP_WORD | TPOP_MOD_NORM);
  recorder.Clear();
  op = TPOP_AND;
  PqModApply(gsv, &op, TPOP_MANY, 1);
  EXPECT_EQ(op, TPOP_AND);
  EXPECT_TRUE(recorder.Has(PQ_E_MODIFIER));
  EXPECT_TRUE(PqWildcardTest(gsv, "ab?"));
  EXPECT_FALSE(PqWildcardTest(gsv, "abc"));
  EXPECT_TRUE(PqMixedCaseTest(gsv, "aB"));
  // Capitals alone are not mixed case; a small letter is needed too.
  EXPECT_FALSE(PqMixedCaseTest(gsv, "AB"));
}

}  // namespace
}  // namespace zyn_test
