// The highlight engine and stages: documents streamed through "HlStr" (and "HlIdx") to a
// consumer that plays the formatter's part of the handshake; the engine's pages and zones; the
// pipeline builder making the stages through the hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "runtime/gsv.h"
#include "support/docpipe_session.h"
#include "support/eval_session.h"

namespace {

using zyn_test::Bare;
using zyn_test::TestToken;
using zyn_test::Tok;

// A document written as text: words split by blanks, "." a sentence end, "|" a paragraph end,
// "<z" and "</z" a zone's start and end, "=name:value" an attribute.
std::vector<TestToken> Doc(const std::string& text) {
  std::vector<TestToken> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) {
    if (w == ".") {
      out.push_back(Tok(TOKEN_SENT, "."));
    } else if (w == "|") {
      out.push_back(Tok(TOKEN_PARA, "\n\n"));
    } else if (w.rfind("</", 0) == 0 || (w[0] == '<' && w.size() > 1)) {
      bool end = w[1] == '/';
      TestToken t = Bare(TOKEN_ZONE, 0, end ? 1 : 0);
      t.text = w.substr(end ? 2 : 1);
      t.has_text = false;
      out.push_back(t);
    } else if (w[0] == '=') {
      TestToken t = Bare(TOKEN_ATTR);
      t.text = w.substr(1);
      out.push_back(t);
    } else {
      out.push_back(Tok(TOKEN_WORD, w));
    }
  }
  return out;
}

// What the consumer saw of one document.
struct Seen {
  std::vector<std::string> hits;  // "word@index" of the words whose handle came back, in order
  int closing = 0;                // closing HlHnd tokens
  int fnc = 0;                    // HlFnc tokens
  int tokens = 0;                 // other tokens
  int duplicates = 0;             // handles that came back twice
  HlInst* list = nullptr;         // instance-list mode: the field token's list
  std::string list_field;
};

class HlStageTest : public zyn_test::EvalTest {
 protected:
  TopicId Node(int32_t op) {
    TopicId t = 0;
    EXPECT_EQ(TpcTopicCreate(gsv, set, &t, nullptr, op), 0);
    return t;
  }
  TopicId Tree(int32_t op, std::vector<TopicId> children) {
    TopicId t = Node(op);
    for (TopicId c : children) {
      TpcWeight w{};
      w.weight = 127;
      EXPECT_EQ(TpcTopicLink(gsv, nullptr, t, c, -1, &w, 0), 0) << Messages();
    }
    return t;
  }

  // Zone and attribute tokens take their texts from the test token's text: the source hands
  // payloads, so they are filled here from texts that live as long as the stream.
  Tstr* Source(std::vector<TestToken> tokens) {
    texts_.emplace_back();
    auto& keep = texts_.back();
    for (TestToken& t : tokens) {
      if (t.type == TOKEN_ZONE) {
        keep.push_back(t.text);
      } else if (t.type == TOKEN_ATTR) {
        size_t colon = t.text.find(':');
        keep.push_back(t.text.substr(0, colon));
        keep.push_back(colon == std::string::npos ? "" : t.text.substr(colon + 1));
      }
    }
    size_t k = 0;
    for (TestToken& t : tokens) {
      if (t.type == TOKEN_ZONE) {
        t.payload1 = reinterpret_cast<uintptr_t>(keep[k++].c_str());
        t.text.clear();
      } else if (t.type == TOKEN_ATTR) {
        t.payload1 = reinterpret_cast<uintptr_t>(keep[k++].c_str());
        t.payload4 = reinterpret_cast<uintptr_t>(keep[k++].c_str());
        t.text.clear();
        t.has_text = false;
      }
    }
    return zyn_test::ListSource(gsv, std::move(tokens));
  }

  // Streams the document through "HlStr" and plays the formatter: every flagged word gets the
  // handle index + 1 through the HlFnc function before the next pull.
  Seen Run(const std::string& text, TopicId query, bool wct, bool whole,
           const char* list_field = nullptr, int* status = nullptr,
           std::vector<TestToken> tokens = {}) {
    if (tokens.empty()) tokens = Doc(text);
    std::vector<std::string> words;
    for (const TestToken& t : tokens) words.push_back(t.type == TOKEN_WORD ? t.text : "");
    DocPipeHlOptions o{};
    o.query = reinterpret_cast<void*>(static_cast<uintptr_t>(query));
    o.whole_document = whole;
    o.list_field = list_field;
    Tstr* hl = nullptr;
    Seen seen;
    EXPECT_EQ(TstrHlStrNew(gsv, &hl, &o, wct ? 1 : 0), 0);
    if (hl == nullptr) return seen;
    TstrLink(hl, Source(tokens));
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    EXPECT_EQ(TstrCallInit(hl, &args), 0) << Messages();
    TstrHlHandleFn fn = nullptr;
    uintptr_t arg = 0;
    std::set<uintptr_t> back;
    // Source tokens pass one at a time: the index of a word is its place among the source's.
    int index = -1;
    ZynToken* t = nullptr;
    int16_t r;
    while ((r = TstrCallGet(hl, &t)) == 0) {
      switch (t->type) {
        case TOKEN_HLFNC:
          ++seen.fnc;
          fn = reinterpret_cast<TstrHlHandleFn>(t->payload1);
          arg = t->payload2;
          break;
        case TOKEN_HLHND:
          if (t->payload2 & 0xFF) {
            ++seen.closing;
          } else {
            uintptr_t h = t->payload1;
            // A word matched by two terms has two marked instances of one handle.
            if (!back.insert(h).second)
              ++seen.duplicates;
            else
              seen.hits.push_back(words.at(h - 1) + "@" + std::to_string(h - 1));
          }
          break;
        case TOKEN_FIELD:
          seen.list_field = reinterpret_cast<const char*>(t->payload1);
          seen.list = reinterpret_cast<HlInst*>(t->payload4);
          break;
        default:
          ++index;
          ++seen.tokens;
          if (t->type == TOKEN_WORD && (t->flags & TOKEN_FLAG_HANDLE)) {
            EXPECT_NE(fn, nullptr);
            if (fn != nullptr) fn(arg, static_cast<uintptr_t>(index + 1));
          }
          break;
      }
      if (t->type != TOKEN_FIELD) TokenFree(t);
    }
    if (status != nullptr)
      *status = r;
    else
      EXPECT_EQ(r, -1) << Messages();
    if (seen.list != nullptr) {
      for (HlInst* i = seen.list; i != nullptr; i = i->next)
        list_.push_back({i->text, i->position, i->ordinal});
    }
    TstrCallDest(hl);
    return seen;
  }

  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a.substr(a.find('@') + 1)) < std::stoi(b.substr(b.find('@') + 1));
    });
    return v;
  }

  struct Listed {
    std::string text;
    uint32_t position;
    uint16_t ordinal;
  };
  std::vector<Listed> list_;

 private:
  std::vector<std::vector<std::string>> texts_;
};

// Query -> document -> highlighted words, the same in every position mode, with and without
// the whole document at once.
TEST_F(HlStageTest, HitsAreExactlyTheQuerysInEveryMode) {
  struct Case {
    const char* name;
    TopicId query;
    const char* doc;
    std::vector<std::string> hits;
  };
  const Case cases[] = {
      {"one word",
       Word("alpha"),
       "alpha beta . Alpha | gamma alpha",
       {"alpha@0", "Alpha@3", "alpha@6"}},
      {"no hit", Word("delta"), "alpha beta . gamma", {}},
      {"two words (accrue)",
       Tree(TPOP_OR, {Word("beta"), Word("gamma")}),
       "alpha beta . gamma | beta",
       {"beta@1", "gamma@3", "beta@5"}},
      {"case word", Word("Alpha", TPOP_WORD | TPOP_MOD_CASE), "alpha Alpha ALPHA", {"Alpha@1"}},
      {"wildcard",
       Word("al*", TPOP_WILDCARD),
       "alpha also beta . alas",
       {"alpha@0", "also@1", "alas@4"}},
      {"stem", Word("walking", TPOP_STEM), "walked wall | walking", {"walked@0", "walking@3"}},
      {"word and wildcard on one word",
       Tree(TPOP_OR, {Word("alpha"), Word("alp*", TPOP_WILDCARD)}),
       "alpha beta alpine",
       {"alpha@0", "alpine@2"}},
  };
  for (const Case& c : cases) {
    for (bool wct : {false, true}) {
      for (bool whole : {false, true}) {
        Seen s = Run(c.doc, c.query, wct, whole);
        SCOPED_TRACE(std::string(c.name) + (wct ? " word counts" : " packed") +
                     (whole ? " whole" : ""));
        EXPECT_EQ(Sorted(s.hits), c.hits);
        EXPECT_EQ(s.fnc, 1);
        EXPECT_GE(s.closing, 1);
      }
    }
  }
}

// Flush moments: packed mode flushes at every paragraph end, the whole document only at its
// end; word-count mode pages of 1025 words, with two flushes at the end.
TEST_F(HlStageTest, FlushMoments) {
  TopicId q = Word("alpha");
  EXPECT_EQ(Run("alpha | beta | alpha", q, false, false).closing, 3);
  EXPECT_EQ(Run("alpha | beta | alpha", q, false, true).closing, 1);
  EXPECT_EQ(Run("alpha | beta | alpha", q, true, false).closing, 2);
  // A document with no hit: each flush sends only its closing handle.
  Seen none = Run("beta | gamma", q, false, false);
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.closing, 2);
}

// Word-count pages: hits on both sides of every page boundary come back once each, and the
// older page is handed out only after the next one has been collected.
TEST_F(HlStageTest, PagingKeepsTheOlderPage) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 2600; ++i) {
    bool hit = i % 97 == 0 || i == 1024 || i == 1025 || i == 2049;
    text += hit ? "alpha " : "beta ";
    if (hit) expected.push_back("alpha@" + std::to_string(i));
  }
  for (bool whole : {false, true}) {
    Seen s = Run(text, Word("alpha"), true, whole);
    EXPECT_EQ(Sorted(s.hits), expected);
    EXPECT_EQ(s.duplicates, 0);
    EXPECT_EQ(s.closing, whole ? 1 : 4);  // two flushes while reading, two at the end
  }
}

// The engine over a table: the older page's instances stay in the chains while the next page is
// collected, and a flush hands out the older page only.
TEST_F(HlStageTest, EnginePagesAlternate) {
  HlEng* eng = nullptr;
  ASSERT_EQ(HlEngNew(gsv, &eng, nullptr, Word("alpha"), 1), 0) << Messages();
  ASSERT_NE(eng, nullptr);
  HlTab* t = eng->table;
  ASSERT_NE(t, nullptr);
  t->word_count_mode = 1;
  t->paging = 1;
  auto word = [&](uint32_t position, uintptr_t handle) {
    t->position.word_count = position;
    if (HlTabMatchWord(gsv, t, "alpha") != 0) HlTabSetHandle(gsv, t, handle);
  };
  auto flush = [&] {
    std::vector<uintptr_t> out;
    HlEngEvaluate(gsv, eng, 1);
    for (uintptr_t h; (h = HlTabNext(gsv, t)) != 0;) out.push_back(h);
    EXPECT_EQ(HlTabNext(gsv, t), 0u);  // stays exhausted
    HlTabPurge(gsv, t);
    return out;
  };
  word(1, 11);
  word(2, 12);
  EXPECT_TRUE(flush().empty());  // the first page is now the older one
  HlTabEntry* e = HlTabFind(gsv, t, ".alpha", TPOP_WORD, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->first, nullptr);
  word(1030, 13);
  EXPECT_EQ(flush(), (std::vector<uintptr_t>{11, 12}));
  EXPECT_EQ(e->first->position, 1030u);
  EXPECT_EQ(flush(), (std::vector<uintptr_t>{13}));
  EXPECT_EQ(e->first, nullptr);
  EXPECT_EQ(t->live, 0u);
  HlEngFree(gsv, eng);
}

// Zones: nested zones of one name close innermost first; a close without an open zone is -2.
TEST_F(HlStageTest, NestedZonesCloseInnermostFirst) {
  HlEng* eng = nullptr;
  ASSERT_EQ(HlEngNew(gsv, &eng, nullptr, Word("alpha"), 1), 0);
  HlTab* t = eng->table;
  ASSERT_EQ(HlTabAdd(gsv, t, "<sec", TPOP_WORD, 0), 0);
  t->word_count_mode = 1;
  t->position.word_count = 1;
  ASSERT_EQ(HlTabZoneOpen(gsv, t, "sec"), 0);
  t->position.word_count = 5;
  ASSERT_EQ(HlTabZoneOpen(gsv, t, "SEC"), 0);
  t->position.word_count = 8;
  EXPECT_EQ(HlTabZoneClose(gsv, t, "sec"), 0);
  t->position.word_count = 20;
  EXPECT_EQ(HlTabZoneClose(gsv, t, "sec"), 0);
  EXPECT_EQ(HlTabZoneClose(gsv, t, "sec"), -2);
  EXPECT_EQ(HlTabZoneOpen(gsv, t, "other"), 0);  // no term: nothing happens
  HlTabEntry* e = HlTabFind(gsv, t, "<sec", TPOP_WORD, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->first, nullptr);
  ASSERT_NE(e->first->next, nullptr);
  EXPECT_EQ(e->first->position, 1u);
  EXPECT_EQ(e->first->value, 19u);  // the outer zone ends before position 20
  EXPECT_EQ(e->first->next->position, 5u);
  EXPECT_EQ(e->first->next->value, 7u);
  // A marked zone is never handed out as a word's handle.
  e->first->flags_length |= HLINST_MARKED;
  t->cursor = 1;
  EXPECT_EQ(HlTabNext(gsv, t), 0u);
  HlEngFree(gsv, eng);
}

// A word matching a word and a stem term has two instances; one handle reaches both. A word
// that matches nothing leaves the slots empty, so a later handle changes nothing.
TEST_F(HlStageTest, OneHandleReachesEveryInstanceOfAToken) {
  HlEng* eng = nullptr;
  ASSERT_EQ(
      HlEngNew(gsv, &eng, nullptr, Tree(TPOP_OR, {Word("walked"), Word("walking", TPOP_STEM)}), 1),
      0);
  HlTab* t = eng->table;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(HlTabMatchWord(gsv, t, "walked"), 2);
  HlTabSetHandle(gsv, t, 7);
  EXPECT_EQ(HlTabMatchWord(gsv, t, "beta"), 0);
  HlTabSetHandle(gsv, t, 9);
  HlTabEntry* w = HlTabFind(gsv, t, ".walked", TPOP_WORD, 0);
  HlTabEntry* s = HlTabFind(gsv, t, ".walking", TPOP_STEM, 0);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(w->first->value, 7u);
  EXPECT_EQ(s->first->value, 7u);
  EXPECT_EQ(w->first->position, s->first->position);
  // A match longer than the length bits is clamped below the flag bits.
  HlInst* i = HlTabInstAdd(gsv, t, 70000, w);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->flags_length & (HLINST_MARKED | HLINST_GENERATION), 0);
  EXPECT_EQ(i->flags_length, HLINST_LENGTH_MASK);
  HlEngFree(gsv, eng);
}

// A query of 20 000 word nodes gets a node array of its full size, or is refused with a report;
// never a short array.
TEST_F(HlStageTest, LargeQueriesAreWholeOrRefused) {
  std::vector<TopicId> words;
  for (int i = 0; i < 20000; ++i) words.push_back(Word(("w" + std::to_string(i)).c_str()));
  TopicId q = Tree(TPOP_OR, words);
  recorder.Clear();
  HlEng* eng = nullptr;
  int r = HlEngNew(gsv, &eng, nullptr, q, 1);
  RecordProperty("accepted", r == 0 ? 1 : 0);
  if (r == 0) {
    ASSERT_NE(eng, nullptr);
    EXPECT_EQ(eng->count, 20000u);
    ASSERT_NE(eng->table, nullptr);
    EXPECT_EQ(HlTabMatchWord(gsv, eng->table, "w19999"), 1);
    HlEngFree(gsv, eng);
  } else {
    EXPECT_EQ(eng, nullptr);
    EXPECT_FALSE(recorder.messages.empty());
  }
}

// A query without word nodes: no table, every token passes unchanged, no HlFnc or HlHnd.
TEST_F(HlStageTest, QueryWithoutWordNodesPassesThrough) {
  HlEng* eng = nullptr;
  ASSERT_EQ(HlEngNew(gsv, &eng, nullptr, 0, 1), 0);
  EXPECT_EQ(eng->table, nullptr);
  EXPECT_EQ(HlEngEvaluate(gsv, eng, 0), 0);
  HlEngFree(gsv, eng);
  Seen s = Run("alpha beta | gamma", 0, false, false);
  EXPECT_EQ(s.fnc, 0);
  EXPECT_EQ(s.closing, 0);
  EXPECT_EQ(s.tokens, 4);
}

// An empty document: the HlFnc token and the end, no flush.
TEST_F(HlStageTest, EmptyDocument) {
  Seen s = Run("", Word("alpha"), false, false, nullptr, nullptr, {Bare(TOKEN_NOP)});
  EXPECT_EQ(s.fnc, 1);
  EXPECT_EQ(s.closing, 0);
}

// Instance-list mode: one field token listing the hits with their texts, positions and
// ordinals; a word hit at two flushes stands twice, a node never twice.
TEST_F(HlStageTest, InstanceList) {
  TopicId q = Tree(TPOP_OR, {Word("alpha"), Word("alp*", TPOP_WILDCARD)});
  for (bool wct : {false, true}) {
    list_.clear();
    Seen s = Run("alpha beta | alpha . alpine", q, wct, false, "Hits");
    EXPECT_EQ(s.fnc, 0);
    EXPECT_EQ(s.closing, 0);
    EXPECT_EQ(s.list_field, "Hits");
    ASSERT_EQ(list_.size(), 3u);
    EXPECT_EQ(list_[0].text, "alpha");
    EXPECT_EQ(list_[0].ordinal, 0);
    EXPECT_EQ(list_[1].text, "alpha");
    EXPECT_EQ(list_[1].ordinal, 1);
    EXPECT_EQ(list_[2].text, "alpine");
    EXPECT_EQ(list_[2].ordinal, 0);
    if (wct) {
      EXPECT_EQ(list_[0].position, 1u);
      EXPECT_EQ(list_[1].position, 4u);  // the paragraph end counts one
      EXPECT_EQ(list_[2].position, 6u);
    } else {
      EXPECT_EQ(list_[0].position, 0u);
      EXPECT_EQ(list_[1].position, 1u << 16);
      EXPECT_EQ(list_[2].position, (1u << 16) | (1u << 8));
    }
  }
  // No hit: no field token.
  Seen none = Run("beta gamma", q, false, false, "Hits");
  EXPECT_EQ(none.list, nullptr);
}

// A packed document whose paragraph number reaches 65535 ends after the token that reaches it.
TEST_F(HlStageTest, DocumentReachingParagraph65535IsCut) {
  std::vector<TestToken> tokens = {Tok(TOKEN_WORD, "alpha")};
  for (int i = 0; i < 65535; ++i) tokens.push_back(Tok(TOKEN_PARA, "\n\n"));
  tokens.push_back(Tok(TOKEN_WORD, "alpha"));
  for (bool whole : {false, true}) {
    Seen s = Run("", Word("alpha"), false, whole, nullptr, nullptr, tokens);
    EXPECT_EQ(s.tokens, 65536);
    EXPECT_EQ(s.hits, (std::vector<std::string>{"alpha@0"}));
  }
}

// "HlIdx" flags the words at the listed positions; an empty list changes nothing.
TEST_F(HlStageTest, HlIdxFlagsListedPositions) {
  for (bool wct : {false, true}) {
    HlInst b{}, a{};
    a.position = wct ? 2 : 1;  // "beta": running 2, packed word 1
    a.next = &b;
    b.position = wct ? 5 : (1u << 16);  // "delta": after the paragraph end
    Tstr* idx = nullptr;
    ASSERT_EQ(TstrHlIdxNew(gsv, &idx, &a, wct), 0);
    TstrLink(idx, Source(Doc("alpha beta gamma | delta")));
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    ASSERT_EQ(TstrCallInit(idx, &args), 0);
    std::vector<std::string> hits;
    ZynToken* t = nullptr;
    while (TstrCallGet(idx, &t) == 0) {
      if (t->flags & TOKEN_FLAG_HIT) hits.push_back(reinterpret_cast<const char*>(t->payload1));
      TokenFree(t);
    }
    EXPECT_EQ(hits, (std::vector<std::string>{"beta", "delta"}));
    TstrCallDest(idx);
  }
}

// The pipeline builder makes the highlight stages through the hook the package installs.
TEST_F(HlStageTest, BuilderMakesTheStages) {
  ASSERT_NE(gsv->hooks.pipe_stage, nullptr);
  HlInst position{};
  DocPipeRequest q{};
  q.source = Source(Doc("alpha"));
  q.hl_positions = &position;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &q), 0) << Messages();
  EXPECT_STREQ(head->name, "HlIdx");
  TstrCallDest(head);
  DocPipeRequest h{};
  h.source = Source(Doc("alpha"));
  h.make_hlstr = 1;
  h.hl_options.query = reinterpret_cast<void*>(static_cast<uintptr_t>(Word("alpha")));
  ASSERT_EQ(DocPipeBuild(gsv, &head, &h), 0) << Messages();
  EXPECT_STREQ(head->name, "HlStr");
  TstrCallDest(head);
}

// ---- Highlight by document id and the uninvert stage, over partitions whose word index was
// written from the documents' own token positions. ----

class HlDidTest : public HlStageTest {
 protected:
  // The positions of the document's words as the position counter gives them.
  static std::vector<std::pair<std::string, uint32_t>> Positions(const std::string& text,
                                                                 bool wct) {
    std::vector<std::pair<std::string, uint32_t>> out;
    EvPosCur c;
    EvPosCurInit(&c, wct ? 1 : EV_POS_PACKED);
    for (const TestToken& t : Doc(text)) {
      if (t.type == TOKEN_WORD) out.push_back({t.text, static_cast<uint32_t>(EvPosCurGet(&c))});
      EvPosCurStep(&c, static_cast<int16_t>(t.type));
    }
    return out;
  }

  // A partition of documents given as words at positions, with a word index of packed
  // positions ("PSW") or word counts ("WCT"), opened with session keys from 0x100.
  PartDbs* Indexed(const std::string& name,
                   const std::vector<std::vector<std::pair<std::string, uint32_t>>>& docs,
                   bool wct) {
    const std::string path = dir / name;
    KdbHandle* ddd = Create(path + ".ddd", DddClass(true, true));
    EXPECT_NE(ddd, nullptr);
    if (ddd == nullptr) return nullptr;
    for (size_t i = 0; i < docs.size(); ++i) {
      const auto r = static_cast<int32_t>(i);
      EXPECT_EQ(KDBN_write_string(gsv, ddd, "ZynKgwKey", r, ("key-" + std::to_string(i)).c_str()),
                0);
      EXPECT_EQ(KDBN_write_integer(gsv, ddd, "_SECURITY", r, 0), 0);
      EXPECT_EQ(KDBN_write_integer(gsv, ddd, "_DOCID", r, r + 1), 0);
    }
    EXPECT_EQ(DddStampWrite(gsv, ddd, 7), 0);
    EXPECT_EQ(Close(ddd), 0);
    zyn_test::FwIndexShape shape;
    shape.config = wct ? "WCT" : "PSW";
    KdbHandle* did = NewIndex(shape, name);
    EXPECT_NE(did, nullptr);
    if (did == nullptr) return nullptr;
    FwHandle* h = Open(did);
    zyn_test::FwWriter w(gsv);
    for (size_t i = 0; i < docs.size(); ++i)
      for (const auto& [word, position] : docs[i])
        w.Add(FW_KIND_WORD, word, static_cast<uint16_t>(i), position);
    w.SetDocuments(static_cast<uint32_t>(docs.size()));
    EXPECT_EQ(w.Write(h), 0);
    EXPECT_EQ(FwStampWrite(gsv, h, nullptr, 7, FW_STAMP_DDD), 0);
    EXPECT_EQ(FwStampWrite(gsv, h, nullptr, 9, FW_STAMP_DID), 0);
    CloseHandle(h);
    EXPECT_EQ(Close(did), 0);
    return OpenPart(path, PART_LEVEL_ALL, 0x100);
  }
  DlstObj* Keys() { return DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY); }

  std::vector<uint32_t> ById(uint32_t key, TopicId query, int mode = 0, uint8_t* wct = nullptr,
                             std::vector<std::string>* texts = nullptr) {
    HlInst* list = nullptr;
    uint8_t flag = 9;
    EXPECT_EQ(
        HlDidHighlight(gsv, Keys(), key, nullptr, query, mode, &list, &flag, nullptr, 0, nullptr),
        0)
        << Messages();
    if (wct != nullptr) *wct = flag;
    std::vector<uint32_t> positions;
    for (HlInst* i = list; i != nullptr; i = i->next) {
      positions.push_back(i->position);
      if (texts != nullptr) texts->push_back(i->text != nullptr ? i->text : "(null)");
    }
    HlDidListFree(gsv, list, 1, nullptr);
    return positions;
  }
};

// By id, the hits are the positions "HlStr" finds in the same document for the same query, in
// both position modes.
TEST_F(HlDidTest, PositionsEqualTheStreamedOnes) {
  const std::vector<std::string> docs = {"alpha beta . gamma | Alpha alpine beta",
                                         "delta . alpha | | beta alpha"};
  struct Case {
    const char* name;
    TopicId query;
  };
  const Case cases[] = {
      {"word", Word("alpha")},
      {"two words", Tree(TPOP_OR, {Word("beta"), Word("gamma")})},
      {"wildcard", Word("alp*", TPOP_WILDCARD)},
      {"case word", Word("Alpha", TPOP_WORD | TPOP_MOD_CASE)},
  };
  for (bool wct : {false, true}) {
    std::vector<std::vector<std::pair<std::string, uint32_t>>> indexed;
    for (const std::string& d : docs) indexed.push_back(Positions(d, wct));
    PartDbs* part = Indexed(wct ? "wct" : "packed", indexed, wct);
    ASSERT_NE(part, nullptr) << Messages();
    for (const Case& c : cases) {
      for (size_t d = 0; d < docs.size(); ++d) {
        SCOPED_TRACE(std::string(c.name) + (wct ? " word counts" : " packed") + " doc " +
                     std::to_string(d));
        list_.clear();
        Run(docs[d], c.query, wct, true, "Hits");
        std::vector<uint32_t> streamed;
        for (const Listed& l : list_) streamed.push_back(l.position);
        std::sort(streamed.begin(), streamed.end());
        uint8_t flag = 9;
        EXPECT_EQ(ById(0x100 + static_cast<uint32_t>(d), c.query, 0, &flag), streamed);
        EXPECT_EQ(flag, wct ? 1 : 0);
      }
    }
    PartClose(gsv, part, 0);
  }
}

// Mode 1 gives each hit's word; mode 2 one record per word.
TEST_F(HlDidTest, TextModes) {
  PartDbs* part = Indexed("modes", {Positions("alpha beta alpha . alpha alpine", true)}, true);
  ASSERT_NE(part, nullptr) << Messages();
  TopicId q = Word("alp*", TPOP_WILDCARD);
  std::vector<std::string> texts;
  EXPECT_EQ(ById(0x100, q, 1, nullptr, &texts), (std::vector<uint32_t>{1, 3, 5, 6}));
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "alpha", "alpha", "alpine"}));
  texts.clear();
  EXPECT_EQ(ById(0x100, q, 2, nullptr, &texts).size(), 2u);
  EXPECT_EQ(texts, (std::vector<std::string>{"alpha", "alpine"}));
  PartClose(gsv, part, 0);
}

// A term the partition does not hold: a notice and no hit; a document without any of the words:
// an empty list.
TEST_F(HlDidTest, MissingTermsAndNoHits) {
  PartDbs* part =
      Indexed("missing", {Positions("alpha beta", false), Positions("gamma", false)}, false);
  ASSERT_NE(part, nullptr) << Messages();
  MsgClassPushMask(gsv, MCLASS_MASK_START | MCLASS_BIT(MCLASS_NOTICE));
  recorder.Clear();
  EXPECT_TRUE(ById(0x100, Word("omega")).empty());
  const zyn_test::Message* m = recorder.Find(HL_M_NOT_INDEXED);
  ASSERT_NE(m, nullptr) << Messages();
  EXPECT_EQ(m->cls, MCLASS_NOTICE);
  EXPECT_TRUE(ById(0x101, Word("alpha")).empty());
  EXPECT_EQ(ById(0x100, Tree(TPOP_OR, {Word("omega"), Word("beta")})), (std::vector<uint32_t>{1}));
  PartClose(gsv, part, 0);
}

// The uninvert stage: the gaps between positions become blanks, sentence and paragraph ends;
// uninverting then tokenizing gives the document's word sequence.
TEST_F(HlDidTest, UninvertRebuildsTheText) {
  auto text = [&](uint32_t key) {
    Tstr* u = nullptr;
    EXPECT_EQ(TstrUninvertNew(gsv, &u), 0);
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    args.field_source = Keys();
    args.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(key));
    std::string out;
    if (TstrCallInit(u, &args) == 0) {
      ZynToken* t = nullptr;
      while (TstrCallGet(u, &t) == 0) {
        out += std::string(t->text, static_cast<size_t>(t->length));
        if (t->type == TOKEN_PARA) out += "P";
        TokenFree(t);
      }
    } else {
      out = "<init failed>";
    }
    TstrCallDest(u);
    return out;
  };
  PartDbs* packed = Indexed("unpacked",
                            {{{"a", 0}, {"b", 1}, {"c", 1u << 8}, {"d", 1u << 16}},
                             Positions("one two . three | four five", false),
                             {}},
                            false);
  ASSERT_NE(packed, nullptr) << Messages();
  EXPECT_EQ(text(0x100), "a b. c.\n\nPd.\n\nP");
  EXPECT_EQ(text(0x101), "one two. three.\n\nPfour five.\n\nP");
  EXPECT_EQ(text(0x102), "");
  PartClose(gsv, packed, 0);
  PartDbs* counts = Indexed("uncounts", {{{"x", 5}, {"y", 7}, {"z", 8}, {"w", 12}}}, true);
  ASSERT_NE(counts, nullptr) << Messages();
  EXPECT_EQ(text(0x100), "x. y z.\n\nPw.\n\nP");
  EXPECT_EQ(text(0x105), "<init failed>");
  PartClose(gsv, counts, 0);
}

}  // namespace
