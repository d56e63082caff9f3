// The proximity and expression evaluator over partitions with word positions given by the test,
// in both position modes: phrases, paragraphs and sentences, Near scores, zones with attribute
// tests, unresolved and lone "*" words, scoring from counts, the program's limits, the term
// callbacks through a matcher the test fills, highlight marking, and a model test against a
// brute-force matcher on random documents and queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;
using zyn_test::FwIndexShape;
using zyn_test::FwWriter;
using zyn_test::Pos;
using V = std::vector<int32_t>;

// One document: words at positions, zones as regions, attributes at positions.
struct Doc {
  // Positions are packed Pos values or running numbers, whichever the index is built for. The list
  // need not be in position order, because Make sorts a copy.
  std::vector<std::pair<std::string, uint32_t>> words;
  // Name, first and last position. The last position belongs to the zone.
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> zones;
  // The text is the attribute's name and value in one string, such as "lang en". The position is
  // that of the zone start it belongs to.
  std::vector<std::pair<std::string, uint32_t>> attributes;
};

// Positions of words read one after another: "/" ends a sentence, "//" a paragraph.
Doc Layout(const std::string& text, bool running) {
  Doc d;
  // p, s and w are the paragraph, sentence and word of a packed position. n counts words across
  // all breaks, so "a / b" gives running numbers 1 and 2, but packed positions Pos(0, 0, 0) and
  // Pos(0, 1, 0).
  uint32_t p = 0, s = 0, w = 0, n = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string t = text.substr(at, end - at);
    at = end + 1;
    // Two spaces in a row give an empty token, which must not use up a position.
    if (t.empty()) continue;
    if (t == "/") {
      ++s;
      w = 0;
      continue;
    }
    if (t == "//") {
      ++p;
      s = w = 0;
      continue;
    }
    // Counted before use, so running numbers start at 1 while packed word numbers start at 0.
    ++n;
    d.words.push_back({t, running ? n : Pos(p, s, w)});
    ++w;
  }
  return d;
}

// Builds real partitions on disk and topic trees in the set, so each test can compile a topic with
// Program and compare the values from Eval, one element for each document in order.
class EvPxeTest : public EvalTest {
 protected:
  // A partition of the documents whose word index keeps packed positions ("PSW") or running
  // word numbers ("WCT").
  RetPart* Make(const std::string& name, const std::vector<Doc>& docs, bool running) {
    // The document database and the word index share the path stem and are both written and closed
    // before PartOpen reads them together. A failure at any stage returns null, which callers must
    // check.
    const std::string path = dir / name;
    KdbHandle* ddd = Create(path + ".ddd", DddClass());
    EXPECT_NE(ddd, nullptr);
    if (ddd == nullptr) return nullptr;
    for (size_t i = 0; i < docs.size(); ++i) {
      const std::string key = name + std::to_string(i);
      EXPECT_EQ(KDBN_write_string(gsv, ddd, "ZynKgwKey", static_cast<int32_t>(i), key.c_str()), 0);
    }
    EXPECT_EQ(DddStampWrite(gsv, ddd, 7), 0);
    EXPECT_EQ(Close(ddd), 0);
    FwIndexShape shape;
    shape.config = running ? "WCT" : "PSW";
    KdbHandle* did = NewIndex(shape, name);
    EXPECT_NE(did, nullptr);
    if (did == nullptr) return nullptr;
    FwHandle* h = Open(did);
    FwWriter w(gsv);
    for (size_t i = 0; i < docs.size(); ++i) {
      const auto doc = static_cast<uint16_t>(i);
      auto words = docs[i].words;
      // Words are added to the writer in rising position order, whatever order the test listed
      // them in.
      std::sort(words.begin(), words.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
      for (const auto& [t, p] : words) w.Add(FW_KIND_WORD, t, doc, p);
      // Zone names and attribute tests are stored folded, as the lookup folds them.
      auto upper = [](std::string t) {
        // The cast to unsigned char matters because toupper is undefined for a negative char.
        for (char& c : t) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return t;
      };
      for (const auto& [t, p] : docs[i].attributes) w.Add(FW_KIND_ATTR, upper(t), doc, p);
      for (const auto& [t, f, l] : docs[i].zones) w.AddZone(upper(t), doc, f, l);
    }
    w.SetDocuments(static_cast<uint32_t>(docs.size()));
    EXPECT_EQ(w.Write(h), 0);
    // The same 7 was stamped into the document database above, so the index names the state of the
    // documents it was built for.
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
  RetPart* Texts(const std::string& name, const std::vector<std::string>& texts, bool running) {
    std::vector<Doc> docs;
    for (const std::string& t : texts) docs.push_back(Layout(t, running));
    // The suffix keeps the files apart when one test builds the same texts in both position modes.
    return Make(name + (running ? "_r" : "_p"), docs, running);
  }

  TopicId Op(int32_t op, std::initializer_list<TopicId> children, int32_t argument = 0) {
    TopicId t = 0;
    // The topic is created with the bare operator. The modifiers and the argument come with the
    // next call, which gets the unmasked op.
    EXPECT_EQ(TpcTopicCreate(gsv, set, &t, nullptr, op & TPOP_OP_MASK), 0);
    EXPECT_EQ(TpcTopicOpSet(gsv, t, 3, op, argument, 0), 0);
    for (TopicId c : children) Under(t, c);
    return t;
  }
  TopicId Op(int32_t op, const std::vector<TopicId>& children, int32_t argument = 0) {
    // The empty braces pick the initializer_list overload, so this does not call itself. The
    // children are linked afterwards, in order.
    TopicId t = Op(op, {}, argument);
    for (TopicId c : children) Under(t, c);
    return t;
  }
  void Under(TopicId parent, TopicId child) {
    EXPECT_EQ(TpcTopicLink(gsv, nullptr, parent, child, -1, nullptr, 0), 0);
  }
  // Phrase, All, ... of plain words.
  TopicId Of(int32_t op, std::initializer_list<const char*> words, int32_t argument = 0) {
    std::vector<TopicId> c;
    for (const char* w : words) c.push_back(Word(w));
    return Op(op, c, argument);
  }
  // An In node over the zone specification's zones (name and its tests: attribute, operator,
  // value) with the content.
  TopicId
  In(const std::vector<
         std::pair<std::string, std::vector<std::tuple<std::string, int32_t, std::string>>>>& zones,
     TopicId content) {
    TpcZoneSpec* spec = nullptr;
    EXPECT_EQ(TpcZoneSpecCreate(gsv, 8, 16, 512, &spec), 0);
    for (const auto& [name, tests] : zones) {
      TpcZone* z = TpcZsNewZone(gsv, spec, name.c_str());
      EXPECT_NE(z, nullptr);
      // A zone without tests gets no expression, so its name alone decides.
      if (tests.empty()) continue;
      // Several tests on one zone are joined under an And, so a zone must pass each of them.
      int and_node = 0;
      EXPECT_EQ(TpcZsOpNode(spec, TPOP_AND, &and_node), 0);
      for (const auto& [a, op, v] : tests) {
        int n = 0;
        EXPECT_EQ(TpcZsTestNode(gsv, spec, a.c_str(), op, v.c_str(), &n), 0);
        EXPECT_EQ(TpcZsChildAdd(spec, and_node, n), 0);
      }
      EXPECT_EQ(TpcZsZoneExpr(z, and_node), 0);
    }
    TopicId t = 0;
    EXPECT_EQ(TpcZoneTopicNew(gsv, set, &t, nullptr, TPOP_IN, spec), 0) << Messages();
    // The specification is gone before the topic is compiled, so the topic must not depend on it
    // after TpcZoneTopicNew.
    TpcZoneSpecDestroy(gsv, spec);
    Under(t, content);
    return t;
  }
};

TEST_F(EvPxeTest, PhraseOfThreeMatchesAdjacentWordsInOrder) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    // The third text separates the two modes. The fourth makes the matcher pass over a "c" and an
    // incomplete "a b" before the match at its last three words.
    RetPart* s = Texts("ph", {"x a b c y", "a c b", "a b / c", "c a b a b c", "a x b c"}, running);
    ASSERT_NE(s, nullptr);
    EvProg* p = Program(Of(TPOP_PHRASE, {"a", "b", "c"}));
    ASSERT_NE(p, nullptr);
    // Node 1 is the root of the program. For a phrase its arg is the number of words.
    EXPECT_EQ(static_cast<PxeProg*>(p->data)->nodes[1].arg, 3);
    // Across a sentence end the packed positions are not adjacent; running numbers are.
    EXPECT_EQ(Eval(p, s, 1), (V{1, 0, running ? 1 : 0, 1, 0}));
    EXPECT_EQ(Eval(p, s, 16), (V{10000, 0, running ? 10000 : 0, 10000, 0}));
    // Many counts phrase instances.
    EvProg* many = Program(Of(TPOP_PHRASE | TPOP_MOD_MANY, {"a", "b"}));
    // "a b" occurs twice in document 3, once in document 0 and never in document 1.
    const V counted = Eval(many, s, 16);
    EXPECT_EQ(counted[3], EvTermScore(2, EV_WEIGHTS_DEFAULT, 0));
    EXPECT_EQ(counted[0], EvTermScore(1, EV_WEIGHTS_DEFAULT, 0));
    EXPECT_EQ(counted[1], 0);
    // Under Freq each instance adds 10000, so two give 20000. That exceeds the one-match score of
    // 10000 and is read at width 32.
    EXPECT_EQ(Eval(Program(Of(TPOP_PHRASE | TPOP_MOD_FREQ, {"a", "b"})), s, 32)[3], 20000);
  }
}

TEST_F(EvPxeTest, ParagraphAndSentenceByPositionMode) {
  // Packed: a and b in one paragraph 500 words apart (many sentences between).
  std::string far = "a";
  // A break after every tenth word keeps the word number small. Without breaks it would reach 500,
  // more than the low eight bits of a packed position hold. The 49 breaks put "b" in sentence 49
  // of the same paragraph.
  for (int i = 0; i < 499; ++i) far += (i % 10 == 9) ? " w /" : " w";
  far += " b";
  RetPart* packed = Texts("pa", {far, "a // b", "a / b", "b c a"}, false);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(Eval(Program(Of(TPOP_PARAGRAPH, {"a", "b"})), packed, 1), (V{1, 0, 1, 1}));
  EXPECT_EQ(Eval(Program(Of(TPOP_SENTENCE, {"a", "b"})), packed, 1), (V{0, 0, 0, 1}));
  // Order: a before b.
  EXPECT_EQ(Eval(Program(Of(TPOP_SENTENCE | TPOP_MOD_ORDER, {"a", "b"})), packed, 1),
            (V{0, 0, 0, 0}));
  EXPECT_EQ(Eval(Program(Of(TPOP_SENTENCE | TPOP_MOD_ORDER, {"b", "a"})), packed, 1),
            (V{0, 0, 0, 1}));
  // Running: within 100 words of the first child's occurrence; 15 for a sentence.
  std::vector<Doc> docs(4);
  // The distances are 500, 100, 101 and 15 words. Documents 1 and 2 show that 100 still counts and
  // 101 does not; document 3 sits exactly on the sentence limit, with "b" first.
  docs[0].words = {{"a", 1}, {"b", 501}};
  docs[1].words = {{"a", 1}, {"b", 101}};
  docs[2].words = {{"a", 1}, {"b", 102}};
  docs[3].words = {{"b", 10}, {"a", 25}};
  RetPart* running = Make("pa_r", docs, true);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(Eval(Program(Of(TPOP_PARAGRAPH, {"a", "b"})), running, 1), (V{0, 1, 0, 1}));
  EXPECT_EQ(Eval(Program(Of(TPOP_SENTENCE, {"a", "b"})), running, 1), (V{0, 0, 0, 1}));
  EXPECT_EQ(Eval(Program(Of(TPOP_SENTENCE | TPOP_MOD_ORDER, {"a", "b"})), running, 1),
            (V{0, 0, 0, 0}));
}

TEST_F(EvPxeTest, NearScoresByProximity) {
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    RetPart* s = Texts("ne", {"a x b", "a b", "b x x x x a", "a", "a x x x x x x x x b"}, running);
    ASSERT_NE(s, nullptr);
    EvProg* p = Program(Of(TPOP_NEAR, {"a", "b"}));
    ASSERT_NE(p, nullptr);
    const V v16 = Eval(p, s, 16);
    EXPECT_EQ(v16[0], 9932);
    EXPECT_EQ(v16[1], 10000);
    // The distance is 5 for two words. The last argument stays 1 in both passes, because inside
    // one sentence packed and running positions must score alike.
    EXPECT_EQ(v16[2], EvNearScore(5, 2, 0, 1));
    EXPECT_EQ(v16[3], 0);
    EXPECT_EQ(Eval(p, s, 8)[0], 99);
    EXPECT_EQ(Eval(p, s, 1), (V{1, 1, 1, 0, 1}));
    // A distance limits the span; Order keeps a before b.
    EXPECT_EQ(Eval(Program(Of(TPOP_NEAR, {"a", "b"}, 5)), s, 1), (V{1, 1, 1, 0, 0}));
    EXPECT_EQ(Eval(Program(Of(TPOP_NEAR | TPOP_MOD_ORDER, {"a", "b"})), s, 1), (V{1, 1, 0, 0, 1}));
    // One child: All.
    EvProg* one = Program(Of(TPOP_NEAR, {"b"}));
    EXPECT_EQ(one->op & TPOP_OP_MASK, static_cast<uint32_t>(TPOP_ALL));
    EXPECT_EQ(Eval(one, s, 16), (V{10000, 10000, 10000, 0, 10000}));
  }
  // Packed: a sentence counts 15 words, a paragraph 100.
  RetPart* packed = Texts("ne2", {"a / b", "a // b"}, false);
  const V v = Eval(Program(Of(TPOP_NEAR, {"a", "b"})), packed, 16);
  EXPECT_EQ(v, (V{9095, 5115}));
}

TEST_F(EvPxeTest, AnyAndOrInsidePhrasesAndCandidates) {
  RetPart* s = Texts("an", {"a b", "a c", "a d", "b"}, false);
  ASSERT_NE(s, nullptr);
  TopicId o = Of(TPOP_OR, {"b", "c"});
  // The Or stands for one phrase position that either word may fill, so "a b" and "a c" match
  // while "a d" does not.
  EvProg* p = Program(Op(TPOP_PHRASE, {Word("a"), o}));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Eval(p, s, 1), (V{1, 1, 0, 0}));
  // An And reads as All; a document that is not a candidate is 0 and not matched.
  EvProg* all = Program(Op(TPOP_ANY, {Op(TPOP_AND, {Word("a"), Word("b")})}));
  // Node 1 is the Any, and its child index leads to the node made from the And.
  const auto* prog = static_cast<PxeProg*>(all->data);
  EXPECT_EQ(prog->nodes[prog->nodes[1].child].op & TPOP_OP_MASK, static_cast<uint32_t>(TPOP_ALL));
  EXPECT_EQ(Eval(all, s, 16), (V{10000, 0, 0, 0}));
  // Document 0 is the one that matches, and it is left out of the candidates, so no document
  // scores.
  EXPECT_EQ(Eval(all, s, 16, {1, 2, 3}), (V{0, 0, 0, 0}));
  EXPECT_EQ(Eval(p, s, 8, {1}), (V{0, 100, 0, 0}));
  // Any: counts summed under Many.
  EvProg* any = Program(Of(TPOP_ANY | TPOP_MOD_MANY, {"a", "b"}));
  // Document 0 holds both words once, which makes a count of 2.
  EXPECT_EQ(Eval(any, s, 16),
            (V{EvTermScore(2, EV_WEIGHTS_DEFAULT, 0), EvTermScore(1, EV_WEIGHTS_DEFAULT, 0),
               EvTermScore(1, EV_WEIGHTS_DEFAULT, 0), EvTermScore(1, EV_WEIGHTS_DEFAULT, 0)}));
}

TEST_F(EvPxeTest, StarsAndUnresolvedWordsMatchAnyPosition) {
  RetPart* s = Texts("st", {"a x c", "a c", "alpha also alto c", "c a"}, false);
  ASSERT_NE(s, nullptr);
  // The star takes up exactly one position, so "a c" with nothing between does not match.
  EXPECT_EQ(Eval(Program(Op(TPOP_PHRASE, {Word("a"), Word("*"), Word("c")})), s, 1),
            (V{1, 0, 0, 0}));
  // A word the index does not contain matches nothing, even in a phrase.
  EXPECT_EQ(Eval(Program(Of(TPOP_PHRASE, {"a", "omega"})), s, 1), (V{0, 0, 0, 0}));
  // A pattern matching more words than the handle allows cannot be resolved: any position.
  ASSERT_EQ(RetPartDbsOpen(gsv, s, RET_LEVEL_WORDS), 0);
  // "al*" matches three words of this index, alpha, also and alto, which is one more than the
  // limit set here.
  s->words->max_terms = 2;
  // (It said so at the notice class.) It does not stand before the first word.
  EvProg* p = Program(Op(TPOP_PHRASE, {Word("al*", TPOP_WILDCARD), Word("c")}));
  // In "c a" the "c" is the first word, so no position is left before it for the pattern.
  EXPECT_EQ(Eval(p, s, 1), (V{1, 1, 1, 0}));
  // Only document 0 has "x". The star can take the position next to it, which gives the top score.
  EXPECT_EQ(Eval(Program(Of(TPOP_NEAR, {"x", "*"})), s, 16), (V{10000, 0, 0, 0}));
}

TEST_F(EvPxeTest, ZonesWithAttributeTests) {
  std::vector<Doc> docs(4);
  // 0: "a" inside title; 1: "a" right after the title's end; 2: title with lang en; 3: lang de.
  docs[0].words = {{"x", Pos(0, 0, 0)}, {"a", Pos(0, 0, 1)}, {"y", Pos(0, 0, 2)}};
  // "a" at word 1 is the zone's last position and still counts as inside.
  docs[0].zones = {{"title", Pos(0, 0, 0), Pos(0, 0, 1)}};
  docs[1].words = {{"x", Pos(0, 0, 0)}, {"a", Pos(0, 0, 1)}};
  docs[1].zones = {{"title", Pos(0, 0, 0), Pos(0, 0, 0)}};
  for (int d : {2, 3}) {
    docs[d].words = {{"a", Pos(0, 0, 0)}, {"b", Pos(0, 0, 1)}};
    docs[d].zones = {{"title", Pos(0, 0, 0), Pos(0, 0, 1)}};
    docs[d].attributes = {{d == 2 ? "lang en" : "lang de", Pos(0, 0, 0)}};
  }
  RetPart* s = Make("zo", docs, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Eval(Program(In({{"title", {}}}, Word("a"))), s, 1), (V{1, 0, 1, 1}));
  EXPECT_EQ(Eval(Program(In({{"title", {{"lang", TPOP_EQ, "en"}}}}, Word("a"))), s, 1),
            (V{0, 0, 1, 0}));
  EXPECT_EQ(Eval(Program(In({{"title", {{"lang", TPOP_STARTS, "d"}}}}, Word("b"))), s, 1),
            (V{0, 0, 0, 1}));
  // Two zones: either; a zone name with a wildcard character.
  EXPECT_EQ(Eval(Program(In({{"head", {}}, {"tit*", {}}}, Word("b"))), s, 1), (V{0, 0, 1, 1}));
  // A test the zones cannot be read by drops the zone.
  EvProg* p = nullptr;
  recorder.Clear();
  // The dropped zone was the only one, which leaves the In node nothing to match by, so the whole
  // program is refused.
  EXPECT_EQ(EvProgNew(gsv, &p, In({{"title", {{"lang", TPOP_GT, "d"}}}}, Word("b")), 0), -2);
  EXPECT_TRUE(recorder.Has(EV_E_NOT_POSITIONAL));
}

TEST_F(EvPxeTest, ProgramsRefuseWhatTheyCannotHold) {
  EvProg* p = nullptr;
  // A field test cannot stand in a positional expression.
  TopicId eq = 0;
  ASSERT_EQ(TpcTopicCreate(gsv, set, &eq, nullptr, TPOP_EQ), 0);
  recorder.Clear();
  EXPECT_EQ(EvProgNew(gsv, &p, Op(TPOP_PHRASE, {Word("a"), eq}), 0), -2);
  const zyn_test::Message* m = recorder.Find(EV_E_NOT_POSITIONAL);
  ASSERT_NE(m, nullptr);
  // The message has to name the operator that was refused.
  EXPECT_NE(m->text.find("="), std::string::npos) << m->text;
  // Near takes 64 children.
  std::vector<TopicId> kids;
  for (int i = 0; i < 64; ++i) kids.push_back(Word(("w" + std::to_string(i)).c_str()));
  EXPECT_NE(Program(Op(TPOP_NEAR, kids)), nullptr);
  // The first 64 topics are linked under a second Near here; one more child than the limit is
  // refused.
  kids.push_back(Word("w64"));
  recorder.Clear();
  EXPECT_EQ(EvProgNew(gsv, &p, Op(TPOP_NEAR, kids), 0), -2);
  EXPECT_TRUE(recorder.Has(EV_E_PROGRAM_SIZE));
  // Equal terms share an entry.
  EvProg* shared = Program(Op(TPOP_ALL, {Word("a"), Word("a"), Word("b")}));
  // Three entries for two distinct words, since entry 0 stands for no term.
  EXPECT_EQ(static_cast<PxeProg*>(shared->data)->term_count, 3);
}

TEST_F(EvPxeTest, TermCallbacksThroughAMatcher) {
  RetPart* s = Texts("tc", {"a b a", "b", "c a"}, true);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(RetPartDbsOpen(gsv, s, RET_LEVEL_WORDS), 0);
  EvProg* p = Program(Of(TPOP_ANY, {"a", "*", ""}));
  ASSERT_NE(p, nullptr);
  auto* prog = static_cast<PxeProg*>(p->data);
  // Entry 0 is reserved, and "a", "*" and the empty word take one entry each.
  ASSERT_EQ(prog->term_count, 4);
  std::vector<FwList> cursors(prog->term_count);
  // A cursor that has not been opened has entry -1 and stands at the end of the documents.
  for (FwList& c : cursors) c.entry = -1, c.doc = FW_DOC_END;
  std::vector<uint8_t> states(prog->term_count, 0);
  EvRequest request{};
  request.state = s;
  PxeMatch m{};
  m.program = p;
  m.request = &request;
  m.cursors = cursors.data();
  m.term_state = states.data();
  m.term = EvWrdTermNext;
  const int a = prog->nodes[1].child;  // the node of "a"
  // A negative child marks a term node, and its negation is the index into the cursors and states.
  ASSERT_LT(prog->nodes[a].child, 0);
  // A range is the first position, the last position and the document, both ends included.
  PxeRange r{0, 0xFFFFFFFFu, 0};
  // "a" stands at 1 and 3 in document 0. Counting returns 2 and leaves the first and last
  // positions found in start and end.
  EXPECT_EQ(EvWrdTermNext(gsv, &m, a, PXE_COUNT, &r), 2);
  EXPECT_EQ(m.start, 1u);
  EXPECT_EQ(m.end, 3u);
  // Nothing opened the term by hand, so the first call must have done it.
  EXPECT_TRUE(states[-prog->nodes[a].child] & PXE_TERM_OPEN);
  r = PxeRange{2, 3, 0};
  EXPECT_EQ(EvWrdTermNext(gsv, &m, a, PXE_FIRST, &r), 1);
  EXPECT_EQ(m.start, 3u);
  // Position 2 holds "b", so the range is empty for "a". The hint gives the next place it occurs,
  // 3, from which a caller can go on.
  r = PxeRange{2, 2, 0};
  EXPECT_EQ(EvWrdTermNext(gsv, &m, a, PXE_FIRST, &r), 0);
  EXPECT_EQ(m.hint, 3u);
  // Document 1 lacks it: the next document that has it.
  r = PxeRange{0, 0xFFFFFFFFu, 1};
  EXPECT_EQ(EvWrdTermNext(gsv, &m, a, PXE_FIRST, &r), 0);
  EXPECT_EQ(m.doc, 2);
  // The lone "*" matches the range's first position; an empty word nothing.
  const int star = prog->nodes[a].next, empty = prog->nodes[star].next;
  r = PxeRange{5, 9, 1};
  EXPECT_EQ(EvWrdTermNext(gsv, &m, star, PXE_FIRST, &r), 1);
  EXPECT_EQ(m.start, 5u);
  // The start is past the end, so even the star has no position to take.
  r = PxeRange{11, 9, 1};
  EXPECT_EQ(EvWrdTermNext(gsv, &m, star, PXE_FIRST, &r), 0);
  EXPECT_EQ(EvWrdTermNext(gsv, &m, empty, PXE_FIRST, &r), 0);
  // An empty word can match in no later document, so the result is 0xFFFF and not a next document
  // as for "a" above.
  EXPECT_EQ(m.doc, 0xFFFF);
  // Entry 0 is not a term and cannot be opened.
  EXPECT_EQ(EvWrdTermOpen(gsv, &m, 0), -2);
  EXPECT_EQ(EvWrdTermNext(gsv, &m, 1, PXE_FIRST, &r), 0);  // not a term node
  // The cursor for "a" was opened by the calls above and is released while the word index is still
  // open.
  FwListClear(gsv, s->words, &cursors[-prog->nodes[a].child]);
}

// Highlighting marks exactly the instances a match uses.
class EvPxeHighlightTest : public EvPxeTest {
 protected:
  void SetUp() override {
    EvPxeTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before gsv is used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(HlTabNew(gsv, &table), 0);
  }
  void TearDown() override {
    // The chains point into the instances vector, which the fixture owns. They are cut first so
    // that HlTabFree finds none to walk or release.
    for (HlTabEntry* e : entries) e->first = e->last = nullptr;
    HlTabFree(gsv, table);
    EvPxeTest::TearDown();
  }
  // Instances of the words at running positions (one document).
  void Document(const std::vector<std::pair<std::string, uint32_t>>& words) {
    // The vector gets its full size before any pointer into it is taken, since growing it later
    // would leave the chains dangling. For the same reason this is to be called once in a test.
    instances.assign(words.size(), HlInst{});
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string text = "." + words[i].first;
      HlTabEntry* e = HlTabFind(gsv, table, text.c_str(), TPOP_WORD, 0);
      if (e == nullptr) {
        ASSERT_EQ(HlTabAdd(gsv, table, text.c_str(), TPOP_WORD, 0), 0);
        e = HlTabFind(gsv, table, text.c_str(), TPOP_WORD, 0);
        ASSERT_NE(e, nullptr);
        // Each distinct word is recorded once, for TearDown to detach.
        entries.push_back(e);
      }
      instances[i].position = words[i].second;
      // Appending at the tail keeps the listed order, so tests must list a word's positions in
      // ascending order.
      if (e->last != nullptr)
        e->last->next = &instances[i];
      else
        e->first = &instances[i];
      e->last = &instances[i];
    }
  }
  std::vector<uint32_t> Marked() {
    std::vector<uint32_t> out;
    for (HlInst& i : instances) {
      if (i.flags_length & HLINST_MARKED) out.push_back(i.position);
      // Clearing the flags lets the next highlight call in the same test start with nothing
      // marked.
      i.flags_length = 0;
    }
    return out;
  }
  using U = std::vector<uint32_t>;
  HlTab* table = nullptr;
  std::vector<HlTabEntry*> entries;
  std::vector<HlInst> instances;
};

TEST_F(EvPxeHighlightTest, PhraseNearAndParagraphMarkTheirMatches) {
  Document({{"a", 1}, {"b", 2}, {"a", 5}, {"c", 6}, {"a", 8}, {"b", 9}, {"b", 30}, {"x", 400}});
  // The result counts phrases, not words: two matches, four marks. The "a" at 5 stays unmarked
  // because "c" follows it.
  EXPECT_EQ(EvpxeHighlight(gsv, Program(Of(TPOP_PHRASE, {"a", "b"})), table, 1, 0), 2);
  EXPECT_EQ(Marked(), (U{1, 2, 8, 9}));
  // Near: the sentence-sized window first (every instance within the window of 250 words) ...
  EXPECT_GT(EvpxeHighlight(gsv, Program(Of(TPOP_NEAR, {"c", "b"})), table, 1, 0), 0);
  EXPECT_EQ(Marked(), (U{2, 6, 9, 30}));
  // ... and with a distance too short for it, the best window alone.
  EXPECT_GT(EvpxeHighlight(gsv, Program(Of(TPOP_NEAR, {"c", "x"}, 400)), table, 1, 0), 0);
  EXPECT_EQ(Marked(), (U{6, 400}));
  EXPECT_EQ(EvpxeHighlight(gsv, Program(Of(TPOP_NEAR, {"c", "x"}, 100)), table, 1, 0), 0);
  EXPECT_EQ(Marked(), U{});
  // Paragraph (running: 100 words around): x is too far.
  EXPECT_GT(EvpxeHighlight(gsv, Program(Of(TPOP_PARAGRAPH, {"c", "b"})), table, 1, 0), 0);
  EXPECT_EQ(Marked(), (U{2, 6, 9, 30}));
  EXPECT_EQ(EvpxeHighlight(gsv, Program(Of(TPOP_PARAGRAPH, {"c", "x"})), table, 1, 0), 0);
  EXPECT_EQ(Marked(), U{});
  // All as Any marks each word on its own.
  EXPECT_GT(EvpxeHighlight(gsv, Program(Of(TPOP_ALL, {"c", "zz"})), table, 1, 1), 0);
  EXPECT_EQ(Marked(), (U{6}));
  // A word with no entry in the table matches nothing.
  EXPECT_EQ(EvpxeHighlight(gsv, Program(Of(TPOP_PHRASE, {"a", "zz"})), table, 1, 0), 0);
  EXPECT_EQ(Marked(), U{});
}

// ---- A model test: random documents and queries against a brute-force matcher. ----

struct Model {
  std::map<std::string, std::vector<uint32_t>> positions;  // per word, ascending
  bool running = false;

  // A query as a tree. A leaf has op 0 and uses word; any other node uses kids.
  struct Q {
    int32_t op;  // 0: a word
    std::string word;
    std::vector<Q> kids;
    // The distance limit of a Near; 0 means no limit.
    int32_t arg = 0;
  };
  using Spans = std::set<std::pair<uint32_t, uint32_t>>;

  // Every match (start, end) of q.
  Spans Matches(const Q& q) const {
    Spans out;
    if (q.op == 0) {
      auto it = positions.find(q.word);
      if (it != positions.end())
        for (uint32_t p : it->second) out.insert({p, p});
      return out;
    }
    switch (q.op & TPOP_OP_MASK) {
      case TPOP_ANY:
        for (const Q& k : q.kids) {
          Spans s = Matches(k);
          out.insert(s.begin(), s.end());
        }
        return out;
      case TPOP_PHRASE: {
        // Each step joins a span to one that starts right after its end: words at 1, 2 and 3 go
        // from (1, 1) to (1, 2) to (1, 3). A packed sentence end breaks the chain, because the
        // next sentence's first position is not e + 1.
        Spans cur = Matches(q.kids[0]);
        for (size_t i = 1; i < q.kids.size(); ++i) {
          const Spans next = Matches(q.kids[i]);
          Spans joined;
          for (const auto& [s, e] : cur)
            for (const auto& [s2, e2] : next)
              if (s2 == e + 1) joined.insert({s, e2});
          cur = joined;
        }
        return cur;
      }
      default:
        // All, Paragraph, Sentence and Near give no spans here, so a generated query must not nest
        // them in another operator.
        return out;
    }
  }
  // Whether q matches the document.
  bool Has(const Q& q) const {
    const int op = q.op & TPOP_OP_MASK;
    if (q.op == 0 || op == TPOP_ANY || op == TPOP_PHRASE) {
      if (op == TPOP_ANY)
        return std::any_of(q.kids.begin(), q.kids.end(), [&](const Q& k) { return Has(k); });
      return !Matches(q).empty();
    }
    std::vector<Spans> kids;
    for (const Q& k : q.kids) kids.push_back(Matches(k));
    for (const Spans& s : kids)
      if (s.empty()) return false;
    if (op == TPOP_ALL) return true;
    // The packed window is the paragraph or sentence around the position. For 0x00010203 the
    // paragraph runs from 0x00010000 to 0x0001FFFF and the sentence from 0x00010200 to 0x000102FF.
    const uint32_t mask = op == TPOP_PARAGRAPH ? 0xFFFF0000u : 0xFFFFFF00u;
    const uint32_t width = op == TPOP_PARAGRAPH ? 100 : 15;
    // The first child is the anchor. The others must lie wholly in the window around its start,
    // but their distance from one another is not tested.
    for (const auto& [s, e] : kids[0]) {
      uint32_t lo = 0, hi = 0;
      if (running) {
        // The subtraction is unsigned and would wrap near the start of the document.
        lo = s > width ? s - width : 0;
        hi = s + width;
      } else {
        lo = s & mask;
        hi = s | ~mask;
      }
      bool all = true;
      for (size_t k = 1; k < kids.size() && all; ++k)
        all = std::any_of(kids[k].begin(), kids[k].end(),
                          [&](const auto& m) { return m.first >= lo && m.second <= hi; });
      if (all) return true;
    }
    return false;
  }
  static uint32_t Units(uint32_t lo, uint32_t hi, bool running) {
    // The packed distance counts the highest level that differs and ignores those below it: from
    // word 5 of one sentence to word 1 two sentences on is 2 * 15 = 30. It needs lo <= hi.
    if (running) return hi - lo;
    if ((hi >> 16) != (lo >> 16)) return 100 * ((hi >> 16) - (lo >> 16));
    if ((hi >> 8) != (lo >> 8)) return 15 * (((hi >> 8) & 0xFF) - ((lo >> 8) & 0xFF));
    return (hi & 0xFF) - (lo & 0xFF);
  }
  // The Near score over distinct words (0 none).
  int32_t Near(const Q& q) const {
    uint32_t best = 0xFFFFFFFFu, blo = 0, bhi = 0;
    std::vector<uint32_t> pick(q.kids.size());
    // Tries every combination of one position per word and keeps the tightest. Children are looked
    // up by word, so they must be plain words.
    std::function<void(size_t)> walk = [&](size_t k) {
      if (k == q.kids.size()) {
        const auto [lo, hi] = std::minmax_element(pick.begin(), pick.end());
        const uint32_t u = Units(*lo, *hi, running);
        // The first of equal spans wins. This can matter in packed mode: 15 words within a
        // sentence and one sentence step are both 15 units, yet give d as 15 and 256 below.
        if (u < best) best = u, blo = *lo, bhi = *hi;
        return;
      }
      auto it = positions.find(q.kids[k].word);
      // With a word missing no combination is completed, best keeps its start value and the score
      // is 0.
      if (it == positions.end()) return;
      for (uint32_t p : it->second) {
        pick[k] = p;
        walk(k + 1);
      }
    };
    walk(0);
    if (best == 0xFFFFFFFFu || (q.arg != 0 && best > static_cast<uint32_t>(q.arg))) return 0;
    // d is the difference in packed form at the highest differing level, so one sentence is 0x100
    // and two paragraphs are 0x20000. EvNearScore takes it in this form, with the mode as its last
    // argument.
    int32_t d = 0;
    if (running) {
      d = static_cast<int32_t>(bhi - blo);
    } else if ((bhi >> 16) != (blo >> 16)) {
      d = static_cast<int32_t>(((bhi >> 16) - (blo >> 16)) << 16);
    } else if ((bhi >> 8) != (blo >> 8)) {
      d = static_cast<int32_t>((((bhi >> 8) - (blo >> 8)) & 0xFF) << 8);
    } else {
      d = static_cast<int32_t>((bhi & 0xFF) - (blo & 0xFF));
    }
    return EvNearScore(d, static_cast<uint32_t>(q.kids.size()), 0, running ? 1 : 0);
  }
};

TEST_F(EvPxeTest, RandomQueriesAgreeWithABruteForceMatcher) {
  const std::vector<std::string> vocabulary{"a", "b", "c", "d", "e"};
  for (bool running : {false, true}) {
    SCOPED_TRACE(running);
    // Fixed seeds make a failure repeatable. Adding or reordering a draw changes the documents and
    // queries that follow.
    std::mt19937 rng(running ? 11 : 7);
    std::vector<Doc> docs(40);
    std::vector<Model> models(docs.size());
    for (size_t i = 0; i < docs.size(); ++i) {
      uint32_t p = 0, s = 0, w = 0;
      const int n = 1 + static_cast<int>(rng() % 40);
      models[i].running = running;
      for (int k = 0; k < n; ++k) {
        const std::string t = vocabulary[rng() % vocabulary.size()];
        const uint32_t at = running ? static_cast<uint32_t>(k + 1) : Pos(p, s, w);
        docs[i].words.push_back({t, at});
        models[i].positions[t].push_back(at);
        ++w;
        // One word in ten ends a paragraph and two in ten end a sentence. Running positions ignore
        // the breaks.
        const uint32_t r = rng() % 10;
        if (r == 0) {
          ++p;
          s = w = 0;
        } else if (r < 3) {
          ++s;
          w = 0;
        }
      }
    }
    RetPart* state = Make(running ? "model_r" : "model_p", docs, true == running);
    ASSERT_NE(state, nullptr);
    auto word = [&]() {
      Model::Q q;
      q.op = 0;
      q.word = vocabulary[rng() % vocabulary.size()];
      return q;
    };
    auto phrase_child = [&]() {
      // About one child in four is an Any of two words, which may be the same word twice.
      if (rng() % 4 != 0) return word();
      Model::Q any;
      any.op = TPOP_ANY;
      any.kids = {word(), word()};
      return any;
    };
    std::function<TopicId(const Model::Q&)> topic = [&](const Model::Q& q) -> TopicId {
      // Turns the model's query into the topic tree the evaluator compiles, so both sides answer
      // the same query.
      if (q.op == 0) return Word(q.word.c_str());
      std::vector<TopicId> kids;
      for (const Model::Q& k : q.kids) kids.push_back(topic(k));
      return Op(q.op, kids, q.arg);
    };
    for (int round = 0; round < 60; ++round) {
      Model::Q q;
      // 0 is a phrase, 1 All, 2 Paragraph, 3 Sentence and 4 Near, with two or three children each.
      const int kind = static_cast<int>(rng() % 5);
      const int n = 2 + static_cast<int>(rng() % 2);
      if (kind == 0) {
        q.op = TPOP_PHRASE;
        for (int k = 0; k < n; ++k) q.kids.push_back(phrase_child());
      } else if (kind == 4) {
        q.op = TPOP_NEAR;
        std::vector<std::string> v = vocabulary;
        // Shuffling gives distinct words. With a repeated word the model could pick one position
        // twice and report a distance of 0.
        std::shuffle(v.begin(), v.end(), rng);
        for (int k = 0; k < n; ++k) q.kids.push_back(Model::Q{0, v[static_cast<size_t>(k)], {}});
        // The limit is 0, 7 or 14, so about a third of the Near queries have none.
        q.arg = static_cast<int32_t>(rng() % 3) * 7;
      } else {
        q.op = kind == 1 ? TPOP_ALL : kind == 2 ? TPOP_PARAGRAPH : TPOP_SENTENCE;
        for (int k = 0; k < n; ++k) {
          if (rng() % 3 == 0) {
            Model::Q ph;
            ph.op = TPOP_PHRASE;
            ph.kids = {word(), word()};
            q.kids.push_back(ph);
          } else {
            q.kids.push_back(word());
          }
        }
      }
      EvProg* p = Program(topic(q));
      ASSERT_NE(p, nullptr);
      // The same program runs at two widths, so the match bit and the score must agree with each
      // other as well as with the model.
      const V bits = Eval(p, state, 1);
      const V scores = Eval(p, state, 16);
      for (size_t d = 0; d < docs.size(); ++d) {
        SCOPED_TRACE(testing::Message() << "round " << round << " doc " << d);
        if (q.op == TPOP_NEAR) {
          const int32_t want = models[d].Near(q);
          EXPECT_EQ(scores[d], want);
          EXPECT_EQ(bits[d], want > 0 ? 1 : 0);
        } else {
          EXPECT_EQ(bits[d], models[d].Has(q) ? 1 : 0);
          // Without Many or Freq these operators score in full or not at all.
          EXPECT_EQ(scores[d], models[d].Has(q) ? 10000 : 0);
        }
      }
    }
  }
}

}  // namespace
