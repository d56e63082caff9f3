// Highlighting through the public interface: a collection indexed through the API, a search,
// the hits of a listed document read from its stored positions (ZynHighlightRead) and mapped
// onto its text (ZynHighlightMS), and the block's checks and frees.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "support/api_submit.h"

namespace {

using Offsets = std::vector<std::pair<uint32_t, uint32_t>>;  // (offset, length)

// The (offset, length) of every whole-word occurrence of word in text, from base on.
Offsets WordsIn(const std::string& text, const std::string& word, uint32_t base = 0) {
  Offsets out;
  auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !letter(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !letter(text[at + word.size()]);
    if (starts && ends)
      out.emplace_back(base + static_cast<uint32_t>(at), static_cast<uint32_t>(word.size()));
  }
  return out;
}

Offsets Decode(const ZynHighlightInfo* b) {
  Offsets out;
  for (uint32_t i = 0; i < b->offset_count; ++i)
    out.emplace_back(b->offsets[i] & 0xFFFFFFu, b->offsets[i] >> 24);
  return out;
}

std::vector<std::string> Texts(const ZynHighlightInfo* b) {
  std::vector<std::string> out;
  for (const HlInst* e = b->entries; e != nullptr; e = e->next)
    out.push_back(e->text != nullptr ? e->text : "(null)");
  return out;
}

struct Delivery {
  int calls = 0;
  ZynHighlightInfo* block = nullptr;
  int status = 1;
  static int Take(void* argument, ZynHighlightInfo* block, int status) {
    // A null argument is allowed: the block then goes to the global record.
    Delivery* d = argument != nullptr ? static_cast<Delivery*>(argument) : &last;
    ++d->calls;
    d->block = block;
    d->status = status;
    return 0;
  }
  static Delivery last;
};
Delivery Delivery::last;

class Highlight : public zyn_test::CollectionTest {
 protected:
  void Configure(ZynSessionNewArg& record) override { record.security_number = 0xFFFFFFFFu; }
  void SetUp() override {
    CollectionTest::SetUp();
    if (HasFatalFailure()) return;
    ZynCollectionOpenArg r = Record(dir / "coll");
    r.service_level = 2;
    ASSERT_EQ(ZynCollectionOpen(session, &coll, &r), 0) << Messages();
    texts = {
        "alpha beta gamma alpha delta",
        "The quick alpha fox jumps over the lazy dog. Alpha runs again, alpha!\n\nA new "
        "paragraph with alpha and beta.",
        // 150 characters: a hit in the first 100 and in the last 50.
        std::string("one alpha ") + std::string(89, 'x') + " " + "beta gamma alpha " +
            std::string(33, 'y'),
        "words and " + std::string(300, 'q') + " more words",
    };
    ASSERT_EQ(texts[2].size(), 150u);
    std::vector<std::string> paths;
    for (size_t d = 0; d < texts.size(); ++d)
      paths.push_back(dir.Write("doc" + std::to_string(d) + ".txt", texts[d]));
    ASSERT_EQ(zyn_test::SubmitKeys(coll, ZYN_SUBMIT_ADD, paths, true), 0) << Messages();
    for (const std::string& k : paths) {
      uint32_t id = 0;
      ASSERT_EQ(ZynMapKey(gsv, coll, k.c_str(), &id), 0) << Messages();
      ids.push_back(id);
    }
  }
  void TearDown() override {
    for (ZynSearch* s : searches) ZynSearchFree(s);
    CollectionTest::TearDown();
  }
  ZynSearch* Search(const char* query) {
    ZynSearchNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.query = query;
    ZynSearch* s = nullptr;
    EXPECT_EQ(ZynSearchNew(session, &s, &r), 0) << Messages();
    if (s != nullptr) searches.push_back(s);
    return s;
  }
  static ZynHighlightReadArg Arg(ZynSearch* s, uint32_t id, uint32_t kind,
                                 const char* text = nullptr, uint32_t position = 0) {
    ZynHighlightReadArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.search = s;
    a.id = id;
    a.kind = kind;
    a.highlight = text;
    a.position = position;
    return a;
  }
  // The rank of a document in a search's result list.
  static uint32_t RankOf(ZynSearch* s, uint32_t id) {
    uint32_t rank = 0;
    EXPECT_EQ(ZynSearchDocIdToNth(s, id, &rank), 0);
    return rank;
  }
  ZynHighlightInfo* Read(const ZynHighlightReadArg& a, ZynSession* s = nullptr) {
    ZynHighlightInfo* b = nullptr;
    EXPECT_EQ(ZynHighlightRead(s != nullptr ? s : session, &a, &b), 0) << Messages();
    return b;
  }

  ZynCollection* coll = nullptr;
  std::vector<std::string> texts;
  std::vector<uint32_t> ids;
  std::vector<ZynSearch*> searches;
};

// A search, then the hits of each listed document by rank and by id, then their offsets in the
// document's text handed over in two pieces: the hits are exactly the query's words.
TEST_F(Highlight, SearchReadAndMapInTwoPieces) {
  struct Case {
    const char* query;
    int doc;
    std::vector<std::string> words;  // the query's words as they stand in the text
    size_t cut;                      // where the text is split
  } cases[] = {
      {"alpha", 0, {"alpha"}, 10},          {"alpha", 1, {"alpha", "Alpha"}, 44},
      {"alpha", 1, {"alpha", "Alpha"}, 71}, {"beta", 1, {"beta"}, 3},
      {"alpha", 2, {"alpha"}, 100},         {"gamma", 0, {"gamma"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " in document " + std::to_string(c.doc));
    ZynSearch* s = Search(c.query);
    ASSERT_NE(s, nullptr);
    const std::string& text = texts[c.doc];
    Offsets expect;
    for (const std::string& w : c.words) {
      Offsets o = WordsIn(text, w);
      expect.insert(expect.end(), o.begin(), o.end());
    }
    std::sort(expect.begin(), expect.end());
    // By rank (the search's highlight text) and by id with that text given back.
    ZynHighlightInfo* b = Read(Arg(s, 0, ZYN_HIGHLIGHT_TEXTS, nullptr, RankOf(s, ids[c.doc])));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, sizeof(ZynHighlightInfo));
    EXPECT_EQ(b->version, ZYN_VERSION);
    EXPECT_EQ(b->id, ids[c.doc]);
    EXPECT_EQ(b->search, s);
    EXPECT_EQ(b->kind, uint32_t{ZYN_HIGHLIGHT_TEXTS});
    ASSERT_NE(b->highlight, nullptr);
    EXPECT_EQ(b->entry_count, expect.size());
    for (const std::string& t : Texts(b)) {
      std::string lower = t;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      EXPECT_EQ(lower, c.query);
    }
    ZynHighlightInfo* by_id = Read(Arg(nullptr, ids[c.doc], 0, b->highlight));
    ASSERT_NE(by_id, nullptr);
    EXPECT_EQ(by_id->entry_count, b->entry_count);
    EXPECT_EQ(by_id->entries != nullptr && by_id->entries->text != nullptr, false);

    ASSERT_EQ(ZynHighlightMS(b, text.data(), static_cast<uint32_t>(c.cut)), 0) << Messages();
    Offsets got = Decode(b);
    ASSERT_EQ(ZynHighlightMS(b, text.data() + c.cut, static_cast<uint32_t>(text.size() - c.cut)), 0)
        << Messages();
    Offsets second = Decode(b);
    got.insert(got.end(), second.begin(), second.end());
    EXPECT_EQ(got, expect);
    for (const auto& o : second) EXPECT_GE(o.first, c.cut);
    EXPECT_EQ(ZynHighlightReadFree(b), 0);
    EXPECT_EQ(ZynHighlightReadFree(by_id), 0);
  }
}

TEST_F(Highlight, RecordAndHandleChecks) {
  ZynSearch* s = Search("alpha");
  ASSERT_NE(s, nullptr);
  ZynSearch* freed = Search("beta");
  ASSERT_NE(freed, nullptr);
  ASSERT_EQ(ZynSearchFree(freed), 0);
  searches.pop_back();
  ZynHighlightReadArg good = Arg(s, 0, ZYN_HIGHLIGHT_TEXTS);
  ZynHighlightReadArg small = good, large = good, later = good, other = good, gone = good,
                      nothing = good, nowhere = good;
  small.size = sizeof good - 1;
  large.size = sizeof good + 1;
  later.version = ZYN_VERSION + 1;
  other.search = reinterpret_cast<ZynSearch*>(coll);  // a handle of another kind
  gone.search = freed;
  nothing.search = nullptr;  // no text and no search
  nothing.id = ids[0];
  nowhere.search = nullptr;
  nowhere.id = 0x7F000001u;  // of no open collection
  nowhere.highlight = "field";
  ZynHighlightInfo* block = reinterpret_cast<ZynHighlightInfo*>(&good);  // cleared on entry
  struct Case {
    const char* name;
    ZynSession* s;
    const ZynHighlightReadArg* record;
    bool with_out;
    int16_t status;
  } cases[] = {
      {"no out-pointer, no callback", session, &good, false, ZYN_E_VALUE},
      {"no record", session, nullptr, true, ZYN_E_RECORD},
      {"record too small", session, &small, true, ZYN_E_RECORD},
      {"record too large", session, &large, true, ZYN_E_RECORD},
      {"later version", session, &later, true, ZYN_E_VERSION},
      {"no session", nullptr, &good, true, ZYN_E_HANDLE},
      {"a collection as search", session, &other, true, ZYN_E_HANDLE},
      {"a freed search", session, &gone, true, ZYN_E_HANDLE},
      {"no text and no search", session, &nothing, true, ZYN_E_MISSING},
      {"an id of no collection", session, &nowhere, true, ZYN_E_NO_DOCUMENT},
      {"good", session, &good, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    block = reinterpret_cast<ZynHighlightInfo*>(&good);
    EXPECT_EQ(ZynHighlightRead(c.s, c.record, c.with_out ? &block : nullptr), c.status);
    if (!c.with_out) continue;
    EXPECT_EQ(block != nullptr, c.status == 0);
    if (block != nullptr) {
      EXPECT_EQ(ZynHighlightReadFree(block), 0);
    }
  }
}

TEST_F(Highlight, BlockChecksAndFrees) {
  ZynSearch* s = Search("alpha");
  ASSERT_NE(s, nullptr);
  ZynHighlightInfo* b = Read(Arg(s, ids[0], ZYN_HIGHLIGHT_TEXTS));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(ZynHighlightMS(b, texts[0].data(), static_cast<uint32_t>(texts[0].size())), 0);
  EXPECT_EQ(b->offset_count, 2u);
  // A block of another size or a later version is refused and stays.
  b->size = sizeof *b - 1;
  EXPECT_EQ(ZynHighlightMS(b, "alpha", 5), ZYN_E_RECORD);
  EXPECT_EQ(ZynHighlightReadFree(b), ZYN_E_RECORD);
  b->size = sizeof *b;
  b->version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynHighlightReadFree(b), ZYN_E_VERSION);
  b->version = ZYN_VERSION;
  // No text with a length.
  EXPECT_EQ(ZynHighlightMS(b, nullptr, 3), ZYN_E_VALUE);
  EXPECT_EQ(ZynHighlightMS(b, nullptr, 0), 0);
  EXPECT_EQ(b->offset_count, 0u);
  EXPECT_EQ(ZynHighlightReadFree(b), 0);
  // Freed once: a second free and a mapping call are refused, nothing is read.
  EXPECT_EQ(ZynHighlightReadFree(b), ZYN_E_RECORD);
  EXPECT_EQ(ZynHighlightMS(b, "alpha", 5), ZYN_E_RECORD);
  EXPECT_EQ(ZynHighlightReadFree(nullptr), ZYN_E_RECORD);
  EXPECT_EQ(ZynHighlightMS(nullptr, "alpha", 5), ZYN_E_RECORD);
}

// Texts of 100 and 50 characters on one block: the second text's offsets count from 100 on.
TEST_F(Highlight, PiecesContinueOffsets) {
  ZynSearch* s = Search("alpha OR gamma");
  ASSERT_NE(s, nullptr);
  ZynHighlightInfo* b = Read(Arg(s, ids[2], 0));
  ASSERT_NE(b, nullptr);
  const std::string& t = texts[2];
  ASSERT_EQ(ZynHighlightMS(b, t.data(), 100), 0) << Messages();
  EXPECT_EQ(Decode(b), (Offsets{{4, 5}}));
  ASSERT_EQ(ZynHighlightMS(b, t.data() + 100, 50), 0) << Messages();
  EXPECT_EQ(Decode(b), (Offsets{{105, 5}, {111, 5}}));
  // An empty text maps nothing and keeps the running offset.
  ASSERT_EQ(ZynHighlightMS(b, "", 0), 0);
  EXPECT_EQ(b->offset_count, 0u);
  EXPECT_EQ(ZynHighlightReadFree(b), 0);
}

// Offsets past 0xFFFFFF read 0xFFFFFF; lengths keep to their eight bits.
TEST_F(Highlight, OffsetAndLengthCaps) {
  ZynSearch* s = Search("alpha");
  ASSERT_NE(s, nullptr);
  ZynHighlightInfo* b = Read(Arg(s, ids[0], 0));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(ZynHighlightMS(b, "alpha beta", 10), 0);
  EXPECT_EQ(Decode(b), (Offsets{{0, 5}}));
  const std::string blanks(0x1000000, ' ');
  ASSERT_EQ(ZynHighlightMS(b, blanks.data(), static_cast<uint32_t>(blanks.size())), 0);
  EXPECT_EQ(b->offset_count, 0u);
  const std::string rest = " gamma alpha delta";
  ASSERT_EQ(ZynHighlightMS(b, rest.data(), static_cast<uint32_t>(rest.size())), 0);
  EXPECT_EQ(Decode(b), (Offsets{{0xFFFFFF, 5}}));
  EXPECT_EQ(ZynHighlightReadFree(b), 0);

  ZynSearch* q = Search("qqqq*");
  ASSERT_NE(q, nullptr);
  b = Read(Arg(q, ids[3], ZYN_HIGHLIGHT_TEXTS));
  ASSERT_NE(b, nullptr);
  // The lexer cuts a run of 300 letters into words of 250 and 50: each is a hit, and no length
  // reaches the entry's eight bits.
  ASSERT_EQ(b->entry_count, 2u) << Messages();
  const std::string& t = texts[3];
  ASSERT_EQ(ZynHighlightMS(b, t.data(), static_cast<uint32_t>(t.size())), 0);
  EXPECT_EQ(Decode(b), (Offsets{{10, 250}, {260, 50}}));
  EXPECT_EQ(ZynHighlightReadFree(b), 0);
}

TEST_F(Highlight, EmptyTextKindsAndCallbacks) {
  ZynSearch* s = Search("alpha");
  ASSERT_NE(s, nullptr);
  // An empty highlight text: a block without entries, and nothing to map.
  ZynHighlightInfo* b = Read(Arg(nullptr, ids[1], ZYN_HIGHLIGHT_TEXTS, ""));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->entry_count, 0u);
  EXPECT_EQ(b->entries, nullptr);
  ASSERT_EQ(ZynHighlightMS(b, texts[1].data(), static_cast<uint32_t>(texts[1].size())), 0);
  EXPECT_EQ(b->offset_count, 0u);
  EXPECT_EQ(ZynHighlightReadFree(b), 0);
  // Kind 4: one entry per distinct word, with its text as the index holds it; locations only: no
  // texts.
  b = Read(Arg(s, ids[1], ZYN_HIGHLIGHT_WORDS));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Texts(b), std::vector<std::string>{"ALPHA"});
  EXPECT_EQ(ZynHighlightReadFree(b), 0);
  b = Read(Arg(s, ids[1], 7));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->entry_count, 4u);
  EXPECT_EQ(Texts(b), std::vector<std::string>(4, "(null)"));
  EXPECT_EQ(ZynHighlightReadFree(b), 0);
  // A callback with a null argument and no out-pointer: the block stays valid until freed.
  ZynHighlightReadArg a = Arg(s, ids[0], ZYN_HIGHLIGHT_TEXTS);
  a.callback = Delivery::Take;
  Delivery::last = Delivery{};
  ASSERT_EQ(ZynHighlightRead(session, &a, nullptr), 0) << Messages();
  ASSERT_EQ(Delivery::last.calls, 1);
  ASSERT_NE(Delivery::last.block, nullptr);
  EXPECT_EQ(Delivery::last.status, 0);
  EXPECT_EQ(Texts(Delivery::last.block), (std::vector<std::string>{"ALPHA", "ALPHA"}));
  ASSERT_EQ(
      ZynHighlightMS(Delivery::last.block, texts[0].data(), static_cast<uint32_t>(texts[0].size())),
      0);
  EXPECT_EQ(Decode(Delivery::last.block), (Offsets{{0, 5}, {17, 5}}));
  EXPECT_EQ(ZynHighlightReadFree(Delivery::last.block), 0);
  // With both, the callback and the out-pointer get the same block; a failure hands out none.
  Delivery d;
  a.callback_arg = &d;
  ASSERT_EQ(ZynHighlightRead(session, &a, &b), 0);
  EXPECT_EQ(d.block, b);
  EXPECT_EQ(ZynHighlightReadFree(b), 0);
  a.id = 0x7F000001u;
  EXPECT_EQ(ZynHighlightRead(session, &a, &b), ZYN_E_NO_DOCUMENT);
  EXPECT_EQ(d.calls, 2);
  EXPECT_EQ(d.block, nullptr);
  EXPECT_EQ(d.status, ZYN_E_NO_DOCUMENT);
}

// A document the session's level refuses, and a deleted one, are missing.
TEST_F(Highlight, AccessTest) {
  ZynSearch* s = Search("alpha");
  ASSERT_NE(s, nullptr);
  ZynHighlightInfo* first = Read(Arg(s, ids[1], 0));
  ASSERT_NE(first, nullptr);
  const std::string field = first->highlight;
  EXPECT_EQ(ZynHighlightReadFree(first), 0);
  ZynDocWriteArg w{};
  w.size = sizeof w;
  w.version = ZYN_VERSION;
  w.id = ids[1];
  w.field = "_SECURITY";
  w.kind = ZYN_DOCVAL_INTEGER;
  w.value = 7;
  ASSERT_EQ(ZynDocWrite(session, &w), 0) << Messages();
  ZynDocDeleteArg d{};
  d.size = sizeof d;
  d.version = ZYN_VERSION;
  d.count = 1;
  d.ids = &ids[2];
  ASSERT_EQ(ZynDocDelete(session, &d), 0) << Messages();
  for (int i = 0; i < 200 && ZynService(session) == 0; ++i) {
  }
  auto spawn = [&](uint32_t level) {
    ZynSessionSpawnArg r = zyn_test::TestSpawnRecord();
    r.security_number = level;
    ZynSession* out = nullptr;
    EXPECT_EQ(ZynSessionSpawn(session, &out, &r), 0) << Messages();
    return out;
  };
  ZynSession* low = spawn(3);
  ZynSession* high = spawn(9);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  struct Case {
    const char* name;
    ZynSession* s;
    uint32_t id;
    int16_t status;
  } cases[] = {
      {"visible", low, ids[0], 0},
      {"refused by level", low, ids[1], ZYN_E_NO_DOCUMENT},
      {"allowed by level", high, ids[1], 0},
      {"deleted", low, ids[2], ZYN_E_NO_DOCUMENT},
      {"deleted, unrestricted", session, ids[2], ZYN_E_NO_DOCUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZynHighlightReadArg a = Arg(nullptr, c.id, ZYN_HIGHLIGHT_TEXTS, field.c_str());
    ZynHighlightInfo* b = nullptr;
    EXPECT_EQ(ZynHighlightRead(c.s, &a, &b), c.status) << Messages();
    EXPECT_EQ(b != nullptr, c.status == 0);
    if (b != nullptr) {
      EXPECT_GT(b->entry_count, 0u);
      EXPECT_EQ(ZynHighlightReadFree(b), 0);
    }
  }
}

// ---- An application lexer whose word is longer than an entry's length can hold. ----

// Every document reads as "alpha", a blank, a word, a blank, "omega": the word is "qqqq" when it
// is indexed (a word of more than 255 bytes is not indexed) and 300 letters q when it is read
// for anything else, as a text whose displayed word is longer than its indexed form.
struct LongWordLexer {
  KgwAppLexer lexer;
  int step = 0;
  bool indexing = false;
  std::string word = std::string(300, 'q');
};
LongWordLexer g_long;

int LongInit(KgwAppLexer* l, const uintptr_t* words) {
  auto* t = reinterpret_cast<LongWordLexer*>(l);
  t->step = 0;
  t->indexing = words[7] != 0;  // the purpose is indexing
  return 0;
}
int LongNext(KgwAppLexer* l) {
  auto* t = reinterpret_cast<LongWordLexer*>(l);
  static char alpha[] = "alpha", blank[] = " ", omega[] = "omega", q4[] = "qqqq";
  const char* texts[] = {alpha, blank, t->indexing ? q4 : t->word.c_str(), blank, omega};
  const int kinds[] = {TOKEN_WORD, TOKEN_WHITE, TOKEN_WORD, TOKEN_WHITE, TOKEN_WORD};
  if (t->step >= 5) return -1;
  l->data[0] = reinterpret_cast<uintptr_t>(texts[t->step]);
  return kinds[t->step++];
}
void LongFree(KgwAppLexer*) {}
int LongNew(void*, KgwAppLexer** out) {
  g_long.lexer = KgwAppLexer{};
  g_long.lexer.init = LongInit;
  g_long.lexer.next = LongNext;
  g_long.lexer.release = LongFree;
  *out = &g_long.lexer;
  return 0;
}

class HighlightLongWord : public zyn_test::CollectionTest {
 protected:
  void Configure(ZynSessionNewArg& record) override {
    record.security_number = 0xFFFFFFFFu;
    record.lexer = reinterpret_cast<ZynApiFn>(&LongNew);
  }
};

// A hit word of 300 characters in the text reports the length 255; the offsets after it stay
// exact.
TEST_F(HighlightLongWord, LengthReadsAtMost255) {
  ZynCollectionOpenArg r = Record(dir / "coll");
  r.service_level = 2;
  ZynCollection* coll = nullptr;
  ASSERT_EQ(ZynCollectionOpen(session, &coll, &r), 0) << Messages();
  ASSERT_EQ(zyn_test::SubmitKeys(coll, ZYN_SUBMIT_ADD, {dir.Write("doc.txt", "any text")}, true), 0)
      << Messages();
  for (const char* query : {"qqqq", "omega"}) {
    SCOPED_TRACE(query);
    ZynSearchNewArg n{};
    n.size = sizeof n;
    n.version = ZYN_VERSION;
    n.query = query;
    ZynSearch* s = nullptr;
    ASSERT_EQ(ZynSearchNew(session, &s, &n), 0) << Messages();
    ZynHighlightReadArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.search = s;
    ZynHighlightInfo* b = nullptr;
    ASSERT_EQ(ZynHighlightRead(session, &a, &b), 0) << Messages();
    ASSERT_EQ(b->entry_count, 1u) << Messages();
    ASSERT_EQ(ZynHighlightMS(b, "ignored", 7), 0) << Messages();
    const Offsets expect = query[0] == 'q' ? Offsets{{6, 255}} : Offsets{{307, 5}};
    EXPECT_EQ(Decode(b), expect);
    EXPECT_EQ(ZynHighlightReadFree(b), 0);
    EXPECT_EQ(ZynSearchFree(s), 0);
  }
}

// ---- A session whose strings are in a single-byte code page. ----

class HighlightCodePage : public zyn_test::CollectionTest {
 protected:
  void Configure(ZynSessionNewArg& record) override {
    record.security_number = 0xFFFFFFFFu;
    record.code_page = "8859";
  }
};

// The texts mapped are read in the session's code page: offsets and lengths count its characters
// (the Latin-1 e acute is one character, two bytes of the internal set), and the hit is the
// whole word of the text.
TEST_F(HighlightCodePage, TextsAndOffsetsInTheSessionsCodePage) {
  ZynCollectionOpenArg r = Record(dir / "coll");
  r.service_level = 2;
  ZynCollection* coll = nullptr;
  ASSERT_EQ(ZynCollectionOpen(session, &coll, &r), 0) << Messages();
  // The file is UTF-8; the application's strings are Latin-1.
  ASSERT_EQ(
      zyn_test::SubmitKeys(coll, ZYN_SUBMIT_ADD,
                           {dir.Write("doc.txt", "Un caf\xc3\xa9 noir, un caf\xc3\xa9.")}, true),
      0)
      << Messages();
  ZynSearchNewArg n{};
  n.size = sizeof n;
  n.version = ZYN_VERSION;
  n.query = "noir OR caf\xe9";
  ZynSearch* s = nullptr;
  ASSERT_EQ(ZynSearchNew(session, &s, &n), 0) << Messages();
  ZynHighlightReadArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.search = s;
  a.kind = ZYN_HIGHLIGHT_TEXTS;
  ZynHighlightInfo* b = nullptr;
  ASSERT_EQ(ZynHighlightRead(session, &a, &b), 0) << Messages();
  EXPECT_EQ(Texts(b), (std::vector<std::string>{"CAF\xc9", "NOIR", "CAF\xc9"}));
  const std::string text = "Un caf\xe9 noir, un caf\xe9.";
  ASSERT_EQ(ZynHighlightMS(b, text.data(), 12), 0) << Messages();
  EXPECT_EQ(Decode(b), (Offsets{{3, 4}, {8, 4}}));
  ASSERT_EQ(ZynHighlightMS(b, text.data() + 12, static_cast<uint32_t>(text.size() - 12)), 0);
  EXPECT_EQ(Decode(b), (Offsets{{17, 4}}));
  EXPECT_EQ(ZynHighlightReadFree(b), 0);
  EXPECT_EQ(ZynSearchFree(s), 0);
}

}  // namespace
