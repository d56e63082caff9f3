// Document evaluation: node scoring, the positional operators (with a model check against a
// brute-force reading of the same documents), the scan (batches, "NoIndex", zones, fields), the
// scales and their order, highlighting, and what a live result keeps from changing.
#include <random>
#include <string>
#include <vector>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

// A token document: words, sentence and paragraph ends, zones and fields, built as tokens.
struct Doc {
  std::vector<std::string> texts;  // stable storage (reserved)
  std::vector<ZynToken> tokens;
  // Tokens keep raw pointers into these strings, and a short string may hold its characters inside
  // the string object itself. Growing the vector would move the objects and leave the pointers
  // dangling, so room is reserved up front; this holds for up to 4096 kept strings.
  Doc() { texts.reserve(4096); }
  const char* Keep(const std::string& s) {
    texts.push_back(s);
    return texts.back().c_str();
  }
  // Offsets follow from the lengths: one-letter words take 2 each, so "a x a" lies at offsets 0, 2
  // and 4.
  Doc& W(const std::string& w) {
    ZynToken t{};
    t.type = TOKEN_WORD;
    t.payload1 = reinterpret_cast<uintptr_t>(Keep(w));
    t.length = static_cast<int32_t>(w.size()) + 1;  // the word and a blank
    tokens.push_back(t);
    return *this;
  }
  // Splits at single blanks; "." becomes a sentence end and "|" a paragraph end, and neither is a
  // word. Doubled blanks give empty pieces, which are skipped. "a . b" yields the word a, a
  // sentence end and the word b.
  Doc& Words(const std::string& line) {
    size_t at = 0;
    while (at < line.size()) {
      size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      const std::string w = line.substr(at, end - at);
      if (w == ".")
        Sent();
      else if (w == "|")
        Para();
      else if (!w.empty())
        W(w);
      // Steps over the blank; after the last piece this is one past the size, which ends the loop.
      at = end + 1;
    }
    return *this;
  }
  Doc& Sent() {
    ZynToken t{};
    t.type = TOKEN_SENT;
    tokens.push_back(t);
    return *this;
  }
  Doc& Para() {
    ZynToken t{};
    t.type = TOKEN_PARA;
    tokens.push_back(t);
    return *this;
  }
  Doc& Zone(const std::string& name, bool end) {
    ZynToken t{};
    t.type = TOKEN_ZONE;
    t.payload1 = reinterpret_cast<uintptr_t>(Keep(name));
    // 1 marks the end of the zone, 0 its start.
    t.payload2 = end ? 1 : 0;
    tokens.push_back(t);
    return *this;
  }
  Doc& Field(const std::string& name, const std::string& value) {
    ZynToken t{};
    t.type = TOKEN_FIELD;
    t.payload1 = reinterpret_cast<uintptr_t>(Keep(name));
    t.payload4 = reinterpret_cast<uintptr_t>(Keep(value));
    // The length of the value in bytes, without the terminator.
    t.payload3 = value.size();
    tokens.push_back(t);
    return *this;
  }
  // Scoring waits for this token. Run appends it, while a test that calls Evaluate adds it itself
  // or leaves the document open.
  Doc& Eof() {
    ZynToken t{};
    t.type = TOKEN_EOF;
    tokens.push_back(t);
    return *this;
  }
  // Gives the tokens from `from` up to but not including `to`, cut at the end. The pointers lead
  // into the vector, so adding a token afterwards may invalidate them.
  std::vector<ZynToken*> Pointers(size_t from = 0, size_t to = SIZE_MAX) {
    std::vector<ZynToken*> p;
    for (size_t i = from; i < tokens.size() && i < to; ++i) p.push_back(&tokens[i]);
    return p;
  }
};

// Fixture for evaluating token documents against the set. Evaluate records each result it gets in
// results, and TearDown frees what is left there. A test that frees a result itself must also take
// it off that list, or TearDown frees it a second time and gets ZYN_E_HANDLE instead of 0.
class EvalTest : public ProfileTest {
 protected:
  void TearDown() override {
    // Results go before the base class cleans up, since a live result keeps queries from being
    // removed from the set.
    for (PrfResult* r : results) EXPECT_EQ(ZynPrfDocResultFree(r), 0);
    results.clear();
    ProfileTest::TearDown();
  }
  // With low and high both 0 no key is excluded, so the default key 0 still reaches the query; a
  // threshold of 0 holds nothing back.
  PrfQry* AddScaled(const std::string& text, uint32_t scale, uint32_t threshold = 0,
                    uint32_t low = 0, uint32_t high = 0) {
    ZynPrfQryNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.text = text.c_str();
    r.parser = PRF_PARSER_NATIVE;
    r.scale = scale;
    r.threshold = threshold;
    r.low = low;
    r.high = high;
    PrfQry* q = nullptr;
    EXPECT_EQ(ZynPrfQryNew(set, &q, &r), 0) << text;
    return q;
  }
  // Evaluates the document's tokens (up to `to`), keeping the result for TearDown.
  int Evaluate(Doc& doc, PrfResult** out, uint32_t key = 0, size_t to = SIZE_MAX,
               std::vector<ZynDocField> fields = {}) {
    // This array must live until the evaluation call returns, because the document record only
    // points at it.
    std::vector<ZynToken*> p = doc.Pointers(0, to);
    ZynDocArg d{};
    d.size = sizeof d;
    d.version = ZYN_VERSION;
    d.kind = ZYN_DOC_TOKENS;
    d.value = p.data();
    d.count = static_cast<uint32_t>(p.size());
    d.fields = fields.data();
    d.field_count = static_cast<uint16_t>(fields.size());
    ZynPrfDocEvalArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.document = &d;
    a.key = key;
    PrfResult* r = nullptr;
    const int rc = ZynPrfDocEvaluate(set, &r, &a);
    // A failed evaluation leaves no result, and then there is nothing to free later.
    if (r != nullptr) results.push_back(r);
    *out = r;
    return rc;
  }
  // Takes a copy, so the end token is not added to the caller's document. The copied tokens still
  // point at the strings of the original, which must live through the call; a temporary Doc() in
  // the argument does, until the full expression ends.
  PrfResult* Run(Doc doc, uint32_t key = 0) {
    doc.Eof();
    PrfResult* r = nullptr;
    EXPECT_EQ(Evaluate(doc, &r, key), 0);
    return r;
  }
  // Gives 0 both for a query that is not listed and for one listed with score 0; Reported tells
  // the two apart.
  static uint32_t ScoreOf(const PrfResult* r, const PrfQry* q) {
    for (uint32_t i = 0; r != nullptr && i < r->count; ++i)
      if (r->entries[i].query == q) return r->entries[i].score;
    return 0;
  }
  static bool Reported(const PrfResult* r, const PrfQry* q) {
    for (uint32_t i = 0; r != nullptr && i < r->count; ++i)
      if (r->entries[i].query == q) return true;
    return false;
  }
  // The raw value (32768 = 1.0) of a query's root link over a result's document.
  uint32_t Raw(PrfResult* r, PrfQry* q) {
    // Evaluates the link directly over the state kept in the result, so scale, threshold and key
    // range play no part. The result must still be live.
    PrfEvalCtx ctx{};
    ctx.gsv = gsv;
    ctx.set = set;
    ctx.state = r->state;
    return PrfLinkEval(&ctx, q->node.children);
  }
  void Plain(bool on) {
    PrfStyleEntry* e = nullptr;
    // The entry cached for no style belongs to the set, so the flag stays on for later documents
    // until it is switched back.
    ASSERT_EQ(ZynPrfStyleCache(set, nullptr, &e), 0);
    e->plain = on ? 1 : 0;
  }
  std::vector<PrfResult*> results;
};

TEST_F(EvalTest, NodeScores) {
  struct Case {
    const char* query;
    const char* doc;
    uint32_t raw;
  } cases[] = {
      {"(Accrue 50 \"a\", 50 \"b\")", "a b", 24576},
      {"(Accrue 100 \"a\", 50 \"b\")", "a b", 32768},
      {"(Accrue \"a\", \"b\")", "a b", 24576},  // unset weights of Accrue are 0.5
      {"(Sum 10 \"a\")", "a", 3278},
      {"(Sum 60 \"a\", 60 \"b\")", "a b", 32768},
      {"(And \"a\", !\"zz\")", "a", 32768},
      {"(And \"a\", !\"b\")", "a b", 0},
      {"(Or 50 \"a\")", "a", 16384},
      {"(Or 0 \"a\", 50 \"b\")", "a b", 16384},
      {"(LogSum \"a\", \"b\", \"c\")", "a b c", 31213},
      {"(Mult/20000 \"a\")", "a", 65536},
      {"(Or (Mult/20000 \"a\"))", "a", 32768},
      {"(Product 50 \"a\", 50 \"b\")", "a b", 8192},
      {"(Complement 50 \"a\")", "a", 16384},
      {"(YesNo 10 \"a\")", "a", 32768},
      {"(Or [TITLE = \"hello\"], \"q\")", "a", 32768},
      {"(And \"a\", ![TITLE = \"absent\"])", "a", 32768},
  };
  for (const Case& c : cases) {
    PrfQry* q = AddScaled(c.query, 32);
    ASSERT_NE(q, nullptr) << c.query;
    Doc d;
    // The field is "Hello" and the query asks for "hello", so the TITLE cases also show that case
    // is ignored.
    d.Field("title", "Hello").Words(c.doc);
    PrfResult* r = Run(d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Raw(r, q), c.raw) << c.query;
    // The order matters: the result is freed first, then dropped from the list TearDown walks, and
    // only then can the query be removed.
    EXPECT_EQ(ZynPrfDocResultFree(r), 0);
    results.pop_back();
    Remove(q);
  }
}

TEST_F(EvalTest, ManyCountsOccurrences) {
  PrfQry* q = AddScaled("(Or \"a\"/Many)", 32);
  PrfResult* r = Run(Doc().Words("a x a y a"));
  // Three occurrences of "a" are scored and moved to the raw scale, where a term score of 10000
  // becomes 32768. Multiplying before dividing keeps the precision.
  const uint32_t expected = EvTermScore(3, EV_WEIGHTS_DEFAULT, 0) * 65536u / 20000u;
  EXPECT_EQ(Raw(r, q), expected);
}

// The pairs sit close to the edges of each rule. "a b a b c" needs a second try after the first "a
// b" fails to reach c. For Sentence/Order, "b y a" fails but "b y a b" passes through its later b.
// Near/3 accepts b three positions after a and refuses it at five.
TEST_F(EvalTest, PositionalOperators) {
  struct Case {
    const char* query;
    const char* doc;
    bool match;
  } cases[] = {
      {"(Phrase \"a\", \"b\", \"c\")", "x a b c y", true},
      {"(Phrase \"a\", \"b\", \"c\")", "a b x c a b", false},
      {"(Phrase \"a\", \"b\", \"c\")", "a b a b c", true},
      {"(Paragraph \"a\", \"b\")", "a x . y b | c", true},
      {"(Paragraph \"a\", \"b\")", "a x | b", false},
      {"(Sentence \"a\", \"b\")", "a . b", false},
      {"(Sentence \"a\", \"b\")", "x . b y a . z", true},
      {"(Sentence/Order \"a\", \"b\")", "b y a . z", false},
      {"(Sentence/Order \"a\", \"b\")", "b y a b . z", true},
      {"(Near/3 \"a\", \"b\")", "a x x b", true},
      {"(Near/3 \"a\", \"b\")", "a x x x x b", false},
      {"(All \"a\", (Or \"b\", \"c\"))", "c x a", true},
      {"(Phrase \"a\", (Or \"b\", \"c\"))", "a c", true},
  };
  for (const Case& c : cases) {
    PrfQry* q = Add(c.query);
    ASSERT_NE(q, nullptr) << c.query;
    PrfResult* r = Run(Doc().Words(c.doc));
    EXPECT_EQ(Reported(r, q), c.match) << c.query << " over " << c.doc;
    EXPECT_EQ(ZynPrfDocResultFree(r), 0);
    results.pop_back();
    Remove(q);
  }
}

// Neighbours score a full 1.0; a wide gap without a limit on the operator still matches, but for
// less.
TEST_F(EvalTest, NearGradesItsScore) {
  PrfQry* q = AddScaled("(Near \"a\", \"b\")", 32);
  PrfResult* r = Run(Doc().Words("a b"));
  EXPECT_EQ(Raw(r, q), 32768u);
  PrfResult* far = Run(Doc().Words("a x x x x x x x x x x x x b"));
  const uint32_t v = Raw(far, q);
  EXPECT_GT(v, 0u);
  EXPECT_LT(v, 32768u);
}

TEST_F(EvalTest, PlainPositionsKeepParagraphsOf100Words) {
  Plain(true);
  PrfQry* q = Add("(Paragraph \"a\", \"b\")");
  // One "a" and 99 fillers put the next word 100 positions after "a", which still matches; one
  // filler more makes it 101, which does not.
  std::string near = "a";
  for (int i = 0; i < 99; ++i) near += " x";
  EXPECT_TRUE(Reported(Run(Doc().Words(near + " b")), q));
  EXPECT_FALSE(Reported(Run(Doc().Words(near + " x b")), q));
  Plain(false);
}

TEST_F(EvalTest, ZonesHoldTheirBodies) {
  PrfQry* q = Add("TITLE:\"a\"");
  // The zone is written "title" and the query TITLE, and they still meet. The second document has
  // "a" only after the zone has ended.
  PrfResult* in = Run(Doc().W("x").Zone("title", false).W("a").Zone("title", true).W("b"));
  EXPECT_TRUE(Reported(in, q));
  PrfResult* out = Run(Doc().Zone("title", false).W("x").Zone("title", true).W("a"));
  EXPECT_FALSE(Reported(out, q));
  // A zone still open at the end reaches the end of the document.
  PrfResult* open = Run(Doc().Zone("title", false).W("x").W("a"));
  EXPECT_TRUE(Reported(open, q));
}

TEST_F(EvalTest, ZoneEndWithoutStartStopsTheDocument) {
  Add("TITLE:\"a\"");
  Doc d;
  d.W("a").Zone("title", true).Eof();
  PrfResult* r = nullptr;
  // The call returns the message number itself and gives no result, so nothing is recorded for
  // TearDown.
  EXPECT_EQ(Evaluate(d, &r), PRF_M_ZONE);
  EXPECT_EQ(r, nullptr);
  // Either spelling of the zone name is accepted in the message.
  EXPECT_TRUE(HasMessage("title") || HasMessage("TITLE"));
  recorder.messages.clear();
}

TEST_F(EvalTest, NoLeafTouchedGivesOnlyQueriesWithoutTerms) {
  PrfQry* word = Add("\"a\"");
  PrfQry* empty = Add("");
  PrfQry* neg = Add("(Or !\"a\", \"q\")");
  PrfResult* r = Run(Doc().Words("x y"));
  EXPECT_FALSE(Reported(r, word));
  EXPECT_TRUE(Reported(r, neg));  // above a negation-list node
  ASSERT_TRUE(Reported(r, empty));
  // Entries run from the highest score down, so the query without terms, at 0, comes last.
  EXPECT_EQ(r->entries[r->count - 1].query, empty);
  EXPECT_EQ(r->entries[r->count - 1].score, 0u);
}

// The lower bound is included and the upper one is not: with 10 to 20, key 10 passes while 9 and
// 20 are excluded.
TEST_F(EvalTest, KeyRangeExcludes) {
  PrfQry* q = AddScaled("\"a\"", 16, 0, 10, 20);
  EXPECT_FALSE(Reported(Run(Doc().Words("a"), 9), q));
  EXPECT_TRUE(Reported(Run(Doc().Words("a"), 10), q));
  EXPECT_FALSE(Reported(Run(Doc().Words("a"), 20), q));
}

// The And needs "a" from the first batch and "c" from the third, so matches must survive between
// calls. Tokens 0 and 1 are the first batch, token 2 the second, and tokens 3 and 4, "c" and the
// end, the third. Until the end arrives the result lists nothing.
TEST_F(EvalTest, ThreeBatchesScoredOnceAtTheEnd) {
  PrfQry* q = Add("(And \"a\", \"c\")");
  Doc d;
  d.Words("a x").Words("b").Words("c").Eof();
  PrfResult* r = nullptr;
  ASSERT_EQ(Evaluate(d, &r, 0, 2), 0);
  EXPECT_EQ(r->count, 0u);
  std::vector<ZynToken*> second = d.Pointers(2, 3);
  ZynPrfDocTokensArg a{sizeof a, ZYN_VERSION, 1, second.data()};
  EXPECT_EQ(ZynPrfDocLoadTokens(r, &a), 0);
  EXPECT_EQ(r->count, 0u);
  std::vector<ZynToken*> third = d.Pointers(3);
  a.count = static_cast<uint32_t>(third.size());
  a.tokens = third.data();
  EXPECT_EQ(ZynPrfDocLoadTokens(r, &a), 0);
  EXPECT_TRUE(Reported(r, q));
  EXPECT_EQ(r->count, 1u);
  // Tokens after the end change nothing.
  EXPECT_EQ(ZynPrfDocLoadTokens(r, &a), 0);
  EXPECT_EQ(r->count, 1u);
}

TEST_F(EvalTest, NoIndexZonesMatchNothingButMovePositions) {
  PrfQry* hidden = Add("\"a\"");
  PrfQry* phrase = Add("(Phrase \"b\", \"c\")");
  // The end is spelled "noindex" and still closes the zone, or "b" and "c" would stay hidden and
  // the phrase would fail.
  PrfResult* r = Run(Doc().Zone("NoIndex", false).W("a").Zone("noindex", true).W("b").W("c"));
  EXPECT_FALSE(Reported(r, hidden));
  EXPECT_TRUE(Reported(r, phrase));
  // The hidden "a" takes a position between "b" and "c", so they are no longer neighbours.
  PrfResult* split = Run(Doc().W("b").Zone("NoIndex", false).W("a").Zone("NoIndex", true).W("c"));
  EXPECT_FALSE(Reported(split, phrase));
}

TEST_F(EvalTest, ScalesAndTheirCommonOrder) {
  PrfQry* one = AddScaled("(Or 1 \"a\")", 1);
  PrfQry* eight = AddScaled("(Or 60 \"a\")", 8);
  PrfQry* sixteen = AddScaled("(Or 70 \"a\")", 16);
  PrfQry* high = AddScaled("(Or 90 \"a\")", 8, 50);
  PrfQry* below = AddScaled("(Or 10 \"a\")", 8, 50);
  PrfResult* r = Run(Doc().Words("a"));
  EXPECT_EQ(ScoreOf(r, one), 1u);
  // 60 percent of 32768, cut down, is 19660. Scale 8 multiplies by 200, adds half a unit for
  // rounding and shifts by 16, which gives 60.
  EXPECT_EQ(ScoreOf(r, eight), (19660u * 200 + 32768) >> 16);
  // 70 percent is 22937, and the factor 20000 of scale 16 gives 7000.
  EXPECT_EQ(ScoreOf(r, sixteen), (22937u * 20000 + 32768) >> 16);
  EXPECT_TRUE(Reported(r, high));
  EXPECT_FALSE(Reported(r, below));
  // Common scale: scale 1 counts 10000, scale 8 is times 100.
  ASSERT_EQ(r->count, 4u);
  // On the common scale the four count 10000, 9000, 7000 and 6000, which is the order checked
  // here.
  EXPECT_EQ(r->entries[0].query, one);
  EXPECT_EQ(r->entries[1].query, high);
  EXPECT_EQ(r->entries[2].query, sixteen);
  EXPECT_EQ(r->entries[3].query, eight);
  // A match scored 10 under a threshold of 50 is left out of the result but still counted on its
  // query.
  EXPECT_EQ(below->below, 1u);
  EXPECT_EQ(high->hits, 1u);
}

// While a result lives, adding a query and freeing one are both refused with ZYN_E_VALUE; once it
// is freed, both work again.
TEST_F(EvalTest, LiveResultsKeepTheSetFromChanging) {
  PrfQry* q = Add("\"a\"");
  PrfResult* r = Run(Doc().Words("a"));
  int status = 0;
  EXPECT_EQ(Add("\"b\"", &status), nullptr);
  EXPECT_EQ(status, ZYN_E_VALUE);
  EXPECT_EQ(ZynPrfQryFree(set, q), ZYN_E_VALUE);
  EXPECT_EQ(ZynPrfDocResultFree(r), 0);
  // The test has freed r itself, so TearDown must not meet it again.
  results.clear();
  EXPECT_EQ(ZynPrfDocResultFree(r), ZYN_E_HANDLE);  // freed: refused, nothing read
  PrfResult fake{};
  // A record that no evaluation handed out is refused as well.
  EXPECT_EQ(ZynPrfDocResultFree(&fake), ZYN_E_HANDLE);
  EXPECT_NE(Add("\"b\""), nullptr);
  Remove(q);
}

// Each step repairs the argument the previous one complained about and spoils another, so every
// status has a single cause.
TEST_F(EvalTest, ArgumentChecks) {
  PrfResult* r = nullptr;
  ZynPrfDocEvalArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  EXPECT_EQ(ZynPrfDocEvaluate(set, nullptr, &a), ZYN_E_VALUE);
  EXPECT_EQ(ZynPrfDocEvaluate(set, &r, &a), PRF_E_DOCUMENT);
  ZynDocArg d{};
  d.size = sizeof d;
  d.version = ZYN_VERSION;
  d.kind = ZYN_DOC_TOKENS;
  a.document = &d;
  // The highest key value is refused as an argument and is not merely outside a range.
  a.key = 0xFFFFFFFFu;
  EXPECT_EQ(ZynPrfDocEvaluate(set, &r, &a), ZYN_E_VALUE);
  a.key = 0;
  a.size = 8;
  EXPECT_EQ(ZynPrfDocEvaluate(set, &r, &a), ZYN_E_RECORD);
  a.size = sizeof a;
  d.kind = ZYN_DOC_TEXT;  // documents read through a document stream are not available yet
  EXPECT_LT(ZynPrfDocEvaluate(set, &r, &a), 0);
  EXPECT_EQ(r, nullptr);
  recorder.messages.clear();
}

// ---- Highlighting ----

class HighlightTest : public EvalTest {
 protected:
  // Walks the linked records, compares their number with the count in the block, and copies the
  // offsets out before the block is freed.
  std::vector<uint32_t> Offsets(PrfResult* r, PrfQry* q) {
    PrfHighlight* h = nullptr;
    EXPECT_EQ(ZynPrfDocHighlight(r, q, &h), 0);
    std::vector<uint32_t> out;
    if (h == nullptr) return out;
    uint32_t n = 0;
    for (PrfHlRecord* rec = h->first; rec != nullptr; rec = rec->next, ++n)
      out.push_back(rec->offset);
    EXPECT_EQ(n, h->count);
    EXPECT_EQ(ZynPrfDocHighlightFree(h), 0);
    return out;
  }
};

TEST_F(HighlightTest, OneWordReachedByTwoQueries) {
  Add("\"a\"");
  Add("(Or \"a\", \"q\")");
  PrfResult* r = Run(Doc().Words("a x a"));  // offsets 0, 2, 4
  // Without a query the highlights of all matching queries are merged, and an occurrence that both
  // reach appears once.
  EXPECT_EQ(Offsets(r, nullptr), (std::vector<uint32_t>{0, 4}));
}

TEST_F(HighlightTest, OrHighlightsEveryWord) {
  PrfQry* q = Add("(Or \"a\", \"b\")");
  PrfResult* r = Run(Doc().Words("b x a"));
  // Records come in document order, not in the order of the query: "b" at 0, then "a" at 4.
  EXPECT_EQ(Offsets(r, q), (std::vector<uint32_t>{0, 4}));
}

TEST_F(HighlightTest, PhraseHighlightsOnlyThePhrase) {
  PrfQry* q = Add("(Phrase \"a\", \"b\")");
  PrfResult* r = Run(Doc().Words("a x a b b"));  // offsets 0 2 4 6 8
  // The lone "a" at 0 and the last "b" at 8 match words of the phrase but belong to no full
  // occurrence.
  EXPECT_EQ(Offsets(r, q), (std::vector<uint32_t>{4, 6}));
}

TEST_F(HighlightTest, ManyRecordsSpanBlocks) {
  PrfQry* q = Add("\"a\"");
  Doc d;
  for (int i = 0; i < 129; ++i) d.W("a");
  PrfResult* r = Run(d);
  std::vector<uint32_t> offsets = Offsets(r, q);
  ASSERT_EQ(offsets.size(), 129u);
  // Each word takes 2, so record i must lie at 2 * i; a lost, repeated or misplaced record would
  // show here.
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], 2 * i);
}

TEST_F(HighlightTest, FreedBlocksAreRefused) {
  PrfQry* q = Add("\"a\"");
  PrfResult* r = Run(Doc().Words("a"));
  PrfHighlight* h = nullptr;
  ASSERT_EQ(ZynPrfDocHighlight(r, q, &h), 0);
  EXPECT_EQ(ZynPrfDocHighlightFree(h), 0);
  // A second free of the same block is refused with a status.
  EXPECT_EQ(ZynPrfDocHighlightFree(h), ZYN_E_HANDLE);
  EXPECT_EQ(ZynPrfDocHighlight(r, q, nullptr), ZYN_E_VALUE);
}

// ---- A model check of the positional operators ----

// Brute force over words with packed positions: sentences end at ".".
struct Model {
  std::vector<std::string> words;
  // Runs parallel to words: entry i is the number of the sentence that word i stands in. Sentence
  // ends take no position of their own.
  std::vector<int> sentence;
  bool Phrase(const std::vector<std::string>& p) const {
    // Adding on the left keeps the unsigned sizes from wrapping when the phrase is longer than the
    // text.
    for (size_t i = 0; i + p.size() <= words.size(); ++i) {
      bool ok = true;
      // The words must be adjacent and share the sentence of the first one, so "a . b" does not
      // hold the phrase "a b".
      for (size_t j = 0; j < p.size() && ok; ++j)
        ok = words[i + j] == p[j] && sentence[i + j] == sentence[i];
      if (ok) return true;
    }
    return false;
  }
  // Either order counts. With a equal to b a single word would pair with itself, so the test
  // builds sentence queries only for two different words.
  bool Sentence(const std::string& a, const std::string& b) const {
    for (size_t i = 0; i < words.size(); ++i)
      for (size_t j = 0; j < words.size(); ++j)
        if (words[i] == a && words[j] == b && sentence[i] == sentence[j]) return true;
    return false;
  }
};

TEST_F(EvalTest, PositionalModel) {
  // The fixed seed gives the same documents on every run, so a failing round can be repeated.
  std::mt19937 random(47);
  const char* vocabulary[] = {"a", "b", "c", "d"};
  struct Q {
    PrfQry* q;
    std::vector<std::string> phrase;
    bool sentence;
  };
  std::vector<Q> queries;
  for (const char* x : vocabulary)
    for (const char* y : vocabulary) {
      queries.push_back({Add(std::string("(Phrase \"") + x + "\", \"" + y + "\")"), {x, y}, false});
      // Compares pointers, which is enough because both come from the same array.
      if (x != y)
        queries.push_back(
            {Add(std::string("(Sentence \"") + x + "\", \"" + y + "\")"), {x, y}, true});
    }
  // The repeated "a" makes one word fill two places of the phrase, and in "a b a b a" occurrences
  // overlap.
  queries.push_back({Add("(Phrase \"a\", \"b\", \"a\")"), {"a", "b", "a"}, false});
  for (int round = 0; round < 60; ++round) {
    Doc d;
    Model m;
    int s = 0;
    // Between 5 and 34 tokens; sentence ends are among them, so there may be fewer words.
    const int n = 5 + static_cast<int>(random() % 30);
    for (int i = 0; i < n; ++i) {
      // About one token in six ends a sentence. Two ends in a row skip a number, which is harmless
      // as the model only compares numbers for equality.
      if (random() % 6 == 0) {
        d.Sent();
        ++s;
        continue;
      }
      const std::string w = vocabulary[random() % 4];
      d.W(w);
      m.words.push_back(w);
      m.sentence.push_back(s);
    }
    PrfResult* r = Run(d);
    for (const Q& q : queries) {
      const bool expected = q.sentence ? m.Sentence(q.phrase[0], q.phrase[1]) : m.Phrase(q.phrase);
      EXPECT_EQ(Reported(r, q.q), expected) << "round " << round << " query " << Net(q.q);
    }
    // Freed in each round, so results holds just this one and pop_back removes the right entry.
    EXPECT_EQ(ZynPrfDocResultFree(r), 0);
    results.pop_back();
  }
}

}  // namespace
}  // namespace zyn_test
