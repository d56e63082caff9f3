// Document streams over a collection indexed through the public calls: each mode's tokens,
// highlighting by a search's query and by the stream's own query, the fallbacks, read amounts,
// the old entry form, documents of document sources, and the refusals of bad records, handles
// and blocks.
#include <zyn/docstream.h>
#include <zyn/highlightapi.h>
#include <zyn/tstrfmt.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "api/search_fixture.h"

namespace {

struct Entry {
  uint16_t type;
  std::string text;
};

struct Read {
  std::vector<Entry> entries;
  std::vector<uint32_t> modes;  // of every block
  int blocks = 0;
  std::string Text(uint16_t type) const {
    std::string t;
    for (const Entry& e : entries)
      if (e.type == type) t += e.text;
    return t;
  }
  std::vector<std::string> Of(uint16_t type) const {
    std::vector<std::string> v;
    for (const Entry& e : entries)
      if (e.type == type) v.push_back(e.text);
    return v;
  }
  int Count(uint16_t type) const {
    int n = 0;
    for (const Entry& e : entries) n += e.type == type;
    return n;
  }
};

class DocStream : public zyn_test::SearchTest {
 protected:
  static ZynDocStreamNewArg Rec(uint32_t mode) {
    ZynDocStreamNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.mode = mode;
    return r;
  }
  ZynDocStream* Make(const ZynDocStreamNewArg& r, int16_t want = 0) {
    ZynDocStream* s = reinterpret_cast<ZynDocStream*>(0x1);
    EXPECT_EQ(ZynDocStreamNew(session, &s, &r), want) << Messages();
    if (want != 0) {
      EXPECT_EQ(s, nullptr);
    }
    return s;
  }
  static ZynDocStreamReadArg ReadRec(int32_t amount) {
    ZynDocStreamReadArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.amount = amount;
    return a;
  }
  // Every block until one ends with an end token (at most 1000 blocks).
  Read All(ZynDocStream* s, int32_t amount = 0) {
    Read out;
    for (int i = 0; i < 1000; ++i) {
      ZynDocStreamReadArg a = ReadRec(amount);
      ZynDocStreamBlock* b = nullptr;
      EXPECT_EQ(ZynDocStreamRead(s, &a, &b), 0) << Messages();
      if (b == nullptr) break;
      ++out.blocks;
      out.modes.push_back(b->mode);
      bool end = false;
      for (uint32_t k = 0; k < b->count; ++k) {
        Entry e;
        if (b->entry_size == sizeof(ZynToken)) {
          const ZynToken& t = static_cast<const ZynToken*>(b->entries)[k];
          e.type = t.type;
          if (t.text != nullptr && t.length > 0)
            e.text.assign(t.text, static_cast<size_t>(t.length));
        } else {
          const auto& o = static_cast<const ZynDocStreamOldEntry*>(b->entries)[k];
          e.type = o.kind;
          if (o.text != nullptr) e.text = o.text;
        }
        end = e.type == TOKEN_EOF;
        out.entries.push_back(e);
      }
      EXPECT_EQ(ZynDocStreamReadFree(b), 0);
      if (end) break;
    }
    return out;
  }
  Read Stream(const ZynDocStreamNewArg& r, int32_t amount = 0) {
    ZynDocStream* s = Make(r);
    if (s == nullptr) return Read{};
    Read out = All(s, amount);
    EXPECT_EQ(ZynDocStreamFree(s), 0);
    return out;
  }
  // Document d's text as the fixture wrote it.
  static std::string DocText(int d) {
    std::string text = d % 2 == 0 ? "alpha" : "beta";
    for (int k = 0; k < d; ++k) text += d % 2 == 0 ? " alpha" : " beta";
    if (d < 3) text += " gamma";
    return text + " filler words of document " + std::to_string(d);
  }
  static int Occurrences(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  }
};

// The text modes deliver the document's words; the highlighting modes add one Highlight token
// per occurrence of the query's words, with the stream's own query or the search's.
TEST_F(DocStream, ModesOverACollectionDocument) {
  struct Case {
    uint32_t mode;
    const char* query;  // own highlighter
    int doc;
    const char* hit;  // the word every Highlight token holds, or null: none
  };
  const Case cases[] = {
      {ZYN_STREAM_TEXT, nullptr, 4, nullptr},        {ZYN_STREAM_TEXT_NOFLAGS, nullptr, 2, nullptr},
      {ZYN_STREAM_HIGHLIGHT, "alpha", 4, "alpha"},   {ZYN_STREAM_HIGHLIGHT, "gamma", 1, "gamma"},
      {ZYN_STREAM_HIGHLIGHT, "beta", 5, "beta"},     {ZYN_STREAM_HL_NOFLAGS, "alpha", 2, "alpha"},
      {ZYN_STREAM_HIGHLIGHT, "nothing", 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.query ? c.query : ""));
    ZynDocStreamNewArg r = Rec(c.mode);
    r.id = ids[c.doc];
    if (c.query != nullptr) {
      r.query = c.query;
      r.own = ZYN_STREAM_OWN;
    }
    const Read got = Stream(r);
    ASSERT_GT(got.blocks, 0);
    EXPECT_EQ(got.entries.back().type, TOKEN_EOF);
    for (uint32_t m : got.modes) EXPECT_EQ(m, c.mode);
    std::string all;
    for (const Entry& e : got.entries)
      if (e.type == TOKEN_BUFFER || e.type == TOKEN_HIGHLIGHT) all += e.text;
    for (const char* w : {"filler", "words", "document"}) EXPECT_NE(all.find(w), std::string::npos);
    const std::vector<std::string> hits = got.Of(TOKEN_HIGHLIGHT);
    if (c.hit == nullptr) {
      EXPECT_TRUE(hits.empty());
      continue;
    }
    EXPECT_EQ(static_cast<int>(hits.size()), Occurrences(DocText(c.doc), c.hit));
    for (const std::string& h : hits) EXPECT_EQ(h, c.hit);
  }
}

// A search highlights its results with its own query; the document is its result at a rank.
TEST_F(DocStream, HighlightFromTheSearch) {
  ZynSearch* search = New(zyn_test::NewRecord("alpha"));
  ASSERT_NE(search, nullptr);
  const zyn_test::Ids ranked = Ranked(search);
  ASSERT_FALSE(ranked.empty());
  for (uint32_t rank = 0; rank < ranked.size(); ++rank) {
    SCOPED_TRACE(rank);
    ZynDocStreamNewArg r = Rec(ZYN_STREAM_HIGHLIGHT);
    r.search = search;
    r.position = rank;
    const Read got = Stream(r);
    const auto at = std::find(ids.begin(), ids.end(), ranked[rank]) - ids.begin();
    const std::vector<std::string> hits = got.Of(TOKEN_HIGHLIGHT);
    EXPECT_EQ(static_cast<int>(hits.size()), Occurrences(DocText(static_cast<int>(at)), "alpha"));
    // A stream by rank reports the document's id.
  }
  // A read after the search is gone is refused.
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_TEXT);
  r.search = search;
  ZynDocStream* s = Make(r);
  ASSERT_NE(s, nullptr);
  Free(search);
  ZynDocStreamReadArg a = ReadRec(0);
  ZynDocStreamBlock* b = nullptr;
  EXPECT_EQ(ZynDocStreamRead(s, &a, &b), ZYN_E_HANDLE);
  EXPECT_EQ(ZynDocStreamFree(s), 0);
}

// Without the own highlighter a stream's hits are those a highlight read lists for the same
// document and text: modes 1, 129 and 3 mark exactly those words, mode 8 lists each of them.
TEST_F(DocStream, HitsOfTheHighlightRead) {
  auto lower = [](std::string w) {
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return w;
  };
  for (const char* query : {"alpha", "gamma OR beta", "filler AND document"}) {
    SCOPED_TRACE(query);
    ZynSearch* search = New(zyn_test::NewRecord(query));
    ASSERT_NE(search, nullptr);
    const zyn_test::Ids ranked = Ranked(search);
    ASSERT_FALSE(ranked.empty());
    for (uint32_t rank = 0; rank < ranked.size(); ++rank) {
      SCOPED_TRACE(rank);
      ZynHighlightReadArg h{};
      h.size = sizeof h;
      h.version = ZYN_VERSION;
      h.kind = ZYN_HIGHLIGHT_TEXTS;
      h.search = search;
      h.position = rank;
      ZynHighlightInfo* block = nullptr;
      ASSERT_EQ(ZynHighlightRead(session, &h, &block), 0) << Messages();
      std::vector<std::string> want;
      for (const HlInst* e = block->entries; e != nullptr; e = e->next)
        want.push_back(lower(e->text != nullptr ? e->text : ""));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(ZynHighlightReadFree(block), 0);
      ASSERT_FALSE(want.empty());
      for (uint32_t mode : {ZYN_STREAM_HIGHLIGHT, ZYN_STREAM_HL_NOFLAGS, ZYN_STREAM_TWO_PART}) {
        for (bool by_id : {false, true}) {
          SCOPED_TRACE(std::to_string(mode) + (by_id ? " by id" : " by rank"));
          ZynDocStreamNewArg r = Rec(mode);
          r.search = search;
          if (by_id)
            r.id = ranked[rank];
          else
            r.position = rank;
          ZynDocStream* s = Make(r);
          ASSERT_NE(s, nullptr);
          Read got = All(s);
          if (mode == ZYN_STREAM_TWO_PART) {
            EXPECT_EQ(got.Count(TOKEN_HIGHLIGHT), 0);
            got = All(s);
          }
          EXPECT_EQ(ZynDocStreamFree(s), 0);
          for (uint32_t m : got.modes) EXPECT_EQ(m, mode);
          std::vector<std::string> hits;
          for (const std::string& w : got.Of(TOKEN_HIGHLIGHT)) hits.push_back(lower(w));
          std::sort(hits.begin(), hits.end());
          EXPECT_EQ(hits, want);
        }
      }
      ZynDocStreamNewArg x = Rec(ZYN_STREAM_XML);
      x.search = search;
      x.position = rank;
      const std::string xml = lower(Stream(x).Text(TOKEN_BUFFER));
      EXPECT_EQ(Occurrences(xml, "<location content="), static_cast<int>(want.size())) << xml;
      for (const std::string& w : want)
        EXPECT_NE(xml.find("content=" + w + " "), std::string::npos) << w << " in " << xml;
    }
    Free(search);
  }
}

// Mode 3 gives the plain text first, then only the hits; summaries give the summarizer's text;
// XML gives markup; the raw modes fall back to text for a document of no explicit format.
TEST_F(DocStream, TwoPartSummaryXmlAndRaw) {
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_TWO_PART);
  r.id = ids[2];
  r.query = "alpha";
  r.own = ZYN_STREAM_OWN;
  ZynDocStream* s = Make(r);
  ASSERT_NE(s, nullptr);
  const Read plain = All(s);
  EXPECT_NE(plain.Text(TOKEN_BUFFER).find("filler words"), std::string::npos);
  EXPECT_EQ(plain.Count(TOKEN_HIGHLIGHT), 0);
  const Read hits = All(s);
  EXPECT_EQ(hits.Count(TOKEN_BUFFER), 0);
  EXPECT_EQ(hits.Count(TOKEN_HIGHLIGHT), 3);
  // After the end only an end token.
  const Read after = All(s);
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_EQ(after.entries[0].type, TOKEN_EOF);
  EXPECT_EQ(ZynDocStreamFree(s), 0);

  for (uint32_t mode : {ZYN_STREAM_SUMMARY, ZYN_STREAM_SUMMARY_HL}) {
    SCOPED_TRACE(mode);
    ZynDocStreamNewArg q = Rec(mode);
    q.id = ids[4];
    const Read got = Stream(q);
    ASSERT_GT(got.blocks, 0);
    // The summary of a one-sentence document is that sentence; with highlight features its
    // features come as Highlight tokens.
    const std::string all = got.Text(TOKEN_BUFFER) + got.Text(TOKEN_HIGHLIGHT);
    EXPECT_NE(all.find("filler"), std::string::npos) << Messages();
    EXPECT_EQ(got.Count(TOKEN_HIGHLIGHT) > 0, mode == ZYN_STREAM_SUMMARY_HL);
  }
  {
    ZynDocStreamNewArg q = Rec(ZYN_STREAM_SUMMARY_TOKENS);
    q.id = ids[4];
    const Read got = Stream(q);
    ASSERT_GT(got.blocks, 0);
    EXPECT_EQ(got.entries.back().type, TOKEN_EOF);
    EXPECT_EQ(got.Count(TOKEN_WORD), 10);
  }
  {
    ZynDocStreamNewArg q = Rec(ZYN_STREAM_XML);
    q.id = ids[0];
    q.query = "gamma";
    q.own = ZYN_STREAM_OWN;
    const Read got = Stream(q);
    EXPECT_NE(got.Text(TOKEN_BUFFER).find("<LOCATION CONTENT=gamma INSTANCE=0>"), std::string::npos)
        << Messages();
  }
  for (uint32_t mode : {ZYN_STREAM_AUTO_RAW, ZYN_STREAM_RAW}) {
    SCOPED_TRACE(mode);
    ZynDocStreamNewArg q = Rec(mode);
    q.id = ids[1];
    const Read got = Stream(q);
    ASSERT_FALSE(got.modes.empty());
    // A plain text file is read without a format: raw mode 4 keeps its mode, mode 2 (the "auto"
    // format only) delivers text.
    EXPECT_EQ(got.modes[0], mode == ZYN_STREAM_AUTO_RAW ? 0u : mode);
  }
}

// Mode 8 has no fallback; mode 1 without anything to highlight with falls back to text.
TEST_F(DocStream, Fallbacks) {
  ZynSearch* search = New(zyn_test::NewRecord("alpha"));
  ASSERT_NE(search, nullptr);
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_HIGHLIGHT);
  r.id = ids[0];
  r.highlight = "";  // an empty highlight text: nothing to highlight with
  const Read got = Stream(r);
  ASSERT_FALSE(got.modes.empty());
  EXPECT_EQ(got.modes[0], 0u);
  EXPECT_NE(got.Text(TOKEN_BUFFER).find("gamma"), std::string::npos);
  r.mode = ZYN_STREAM_XML;
  Make(r, ZYN_E_MISSING);
  // A highlight text the highlight read cannot use (a field name too long to hold): no block,
  // so each highlighting mode takes its fallback (mode 3's raw mode 2 reads this plain text
  // file as text) and mode 8 fails.
  const std::string long_name(40, 'f');
  struct Case {
    uint32_t mode;
    int want;  // the mode of the blocks, or -1: refused
  };
  const Case cases[] = {{ZYN_STREAM_HIGHLIGHT, 0},
                        {ZYN_STREAM_HL_NOFLAGS, 128},
                        {ZYN_STREAM_TWO_PART, 0},
                        {ZYN_STREAM_XML, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ZynDocStreamNewArg q = Rec(c.mode);
    q.id = ids[1];
    q.highlight = long_name.c_str();
    if (c.want < 0) {
      Make(q, ZYN_E_MISSING);
      continue;
    }
    const Read fell = Stream(q);
    ASSERT_FALSE(fell.modes.empty());
    for (uint32_t m : fell.modes) EXPECT_EQ(m, static_cast<uint32_t>(c.want));
    EXPECT_EQ(fell.Count(TOKEN_HIGHLIGHT), 0);
    EXPECT_NE((fell.Text(TOKEN_BUFFER) + fell.Text(TOKEN_WORD)).find("beta"), std::string::npos);
  }
}

// A read amount of n gathers at least n bytes of text per block; the last block ends with an
// end token, and so does every read after it. Version 511 gets the old 20-byte entries with
// the same text.
TEST_F(DocStream, AmountsAndTheOldForm) {
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_TEXT);
  r.id = ids[4];
  const Read whole = Stream(r);
  const std::string text = whole.Text(TOKEN_BUFFER);
  ASSERT_GT(text.size(), 20u);
  ZynDocStream* s = Make(r);
  ASSERT_NE(s, nullptr);
  std::string gathered;
  for (int i = 0; i < 100; ++i) {
    ZynDocStreamReadArg a = ReadRec(5);
    ZynDocStreamBlock* b = nullptr;
    ASSERT_EQ(ZynDocStreamRead(s, &a, &b), 0);
    std::string part;
    bool end = false;
    for (uint32_t k = 0; k < b->count; ++k) {
      const ZynToken& t = static_cast<const ZynToken*>(b->entries)[k];
      if (t.type == TOKEN_BUFFER) part.append(t.text, static_cast<size_t>(t.length));
      end = t.type == TOKEN_EOF;
    }
    EXPECT_EQ(b->entry_size, sizeof(ZynToken));
    EXPECT_EQ(b->id, ids[4]);
    EXPECT_EQ(b->stream, s);
    ASSERT_EQ(ZynDocStreamReadFree(b), 0);
    gathered += part;
    if (end) break;
    EXPECT_GE(part.size(), 5u);
  }
  EXPECT_EQ(gathered, text);
  // An empty block at once.
  ZynDocStreamReadArg a = ReadRec(ZYN_STREAM_EMPTY);
  ZynDocStreamBlock* b = nullptr;
  ASSERT_EQ(ZynDocStreamRead(s, &a, &b), 0);
  EXPECT_EQ(b->count, 0u);
  EXPECT_EQ(ZynDocStreamReadFree(b), 0);
  EXPECT_EQ(ZynDocStreamFree(s), 0);

  struct Case {
    uint16_t version;
    uint16_t entry_size;
  } cases[] = {{511, sizeof(ZynDocStreamOldEntry)}, {512, sizeof(ZynToken)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ZynDocStreamNewArg o = Rec(ZYN_STREAM_HIGHLIGHT);
    o.version = c.version;
    o.id = ids[4];
    o.query = "alpha";
    o.own = ZYN_STREAM_OWN;
    ZynDocStream* t = Make(o);
    ASSERT_NE(t, nullptr);
    ZynDocStreamReadArg x = ReadRec(100000);
    ZynDocStreamBlock* blk = nullptr;
    ASSERT_EQ(ZynDocStreamRead(t, &x, &blk), 0);
    EXPECT_EQ(blk->entry_size, c.entry_size);
    EXPECT_EQ(ZynDocStreamReadFree(blk), 0);
    const Read rest = All(t);
    EXPECT_EQ(ZynDocStreamFree(t), 0);
  }
  ZynDocStreamNewArg o = Rec(ZYN_STREAM_HIGHLIGHT);
  o.version = 511;
  o.id = ids[4];
  o.query = "alpha";
  o.own = ZYN_STREAM_OWN;
  const Read old = Stream(o, 100000);
  o.version = ZYN_VERSION;
  const Read now = Stream(o, 100000);
  EXPECT_EQ(old.Text(TOKEN_BUFFER) + "|" + old.Text(TOKEN_HIGHLIGHT),
            now.Text(TOKEN_BUFFER) + "|" + now.Text(TOKEN_HIGHLIGHT));
  EXPECT_EQ(old.Count(TOKEN_HIGHLIGHT), 5);
  EXPECT_EQ(old.entries.back().type, TOKEN_EOF);
}

// Documents handed in through document sources: a text in memory, a collection's document by
// key; a key of no document reads as no such document.
TEST_F(DocStream, DocumentsOfSources) {
  ZynDocSourceNewArg sr{};
  sr.size = sizeof sr;
  sr.version = ZYN_VERSION;
  sr.kind = ZYN_DOC_TEXT;
  const std::string style = dir / "style";
  std::filesystem::create_directories(style);
  sr.style = style.c_str();
  ZynDocSource* text = nullptr;
  ASSERT_EQ(ZynDocSourceNew(session, &text, &sr), 0) << Messages();
  sr.kind = ZYN_DOC_COLLECTION;
  sr.style = nullptr;
  sr.collection = coll;
  ZynDocSource* docs = nullptr;
  ASSERT_EQ(ZynDocSourceNew(session, &docs, &sr), 0) << Messages();

  const char body[] = "delta epsilon delta zeta";
  ZynDocArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.kind = ZYN_DOC_TEXT;
  a.value = body;
  a.count = sizeof body - 1;
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_HIGHLIGHT);
  r.source = text;
  r.argument = &a;
  r.query = "delta";
  r.own = ZYN_STREAM_OWN;
  ZynDocStream* s = Make(r);
  ASSERT_NE(s, nullptr);
  // The source stays usable while the stream holds it.
  EXPECT_EQ(ZynDocSourceFree(text), 0);
  const Read got = All(s);
  EXPECT_EQ(ZynDocStreamFree(s), 0);
  EXPECT_EQ(got.Of(TOKEN_HIGHLIGHT), (std::vector<std::string>{"delta", "delta"}));
  EXPECT_NE((got.Text(TOKEN_BUFFER) + got.Text(TOKEN_HIGHLIGHT)).find("epsilon"),
            std::string::npos);

  // A summary of a text of the source.
  {
    const char several[] =
        "The first sentence is here. The second sentence follows it. A third one ends the text.";
    ZynDocArg sa = a;
    sa.value = several;
    sa.count = sizeof several - 1;
    ZynDocSource* sum = nullptr;
    ZynDocSourceNewArg ss{};
    ss.size = sizeof ss;
    ss.version = ZYN_VERSION;
    ss.kind = ZYN_DOC_TEXT;
    ss.style = style.c_str();
    ASSERT_EQ(ZynDocSourceNew(session, &sum, &ss), 0);
    ZynDocStreamNewArg q = Rec(ZYN_STREAM_SUMMARY);
    q.source = sum;
    q.argument = &sa;
    const Read got = Stream(q);
    EXPECT_NE(got.Text(TOKEN_BUFFER).find("first sentence"), std::string::npos) << Messages();
    EXPECT_EQ(ZynDocSourceFree(sum), 0);
  }
  // XML of a document with a page map: refused without the own highlighter (its hits carry no
  // position flag), rendered with it.
  {
    const ZynDocField pages[] = {{"PageMap", "1 0", 0}, {"Query", "delta", 0}};
    ZynDocArg pa = a;
    pa.fields = pages;
    pa.field_count = 2;
    ZynDocSource* paged = nullptr;
    ZynDocSourceNewArg ps{};
    ps.size = sizeof ps;
    ps.version = ZYN_VERSION;
    ps.kind = ZYN_DOC_TEXT;
    ps.style = style.c_str();
    ASSERT_EQ(ZynDocSourceNew(session, &paged, &ps), 0);
    ZynDocStreamNewArg q = Rec(ZYN_STREAM_XML);
    q.source = paged;
    q.argument = &pa;
    q.highlight = "Query";
    Make(q, ZYN_E_RESERVED);
    q.highlight = nullptr;
    q.query = "delta";
    q.own = ZYN_STREAM_OWN;
    EXPECT_NE(Stream(q).Text(TOKEN_BUFFER).find("<XML>"), std::string::npos) << Messages();
    EXPECT_EQ(ZynDocSourceFree(paged), 0);
  }
  // A text whose byte count runs past a NUL ends at the NUL: the converted text's own length
  // counts, never the caller's.
  const char cut[] = "omega\0hidden";
  ZynDocArg n = a;
  n.value = cut;
  n.count = sizeof cut - 1;
  ZynDocSource* again = nullptr;
  sr.kind = ZYN_DOC_TEXT;
  sr.style = style.c_str();
  sr.collection = nullptr;
  ASSERT_EQ(ZynDocSourceNew(session, &again, &sr), 0);
  ZynDocStreamNewArg t = Rec(ZYN_STREAM_TEXT);
  t.source = again;
  t.argument = &n;
  EXPECT_EQ(Stream(t).Text(TOKEN_BUFFER).substr(0, 6), "omega");
  EXPECT_EQ(ZynDocSourceFree(again), 0);

  // A named file and a token array, each through a source of its kind.
  const std::string file = dir.Write("named.txt", "kappa lambda kappa");
  char w1[] = "kappa";
  char w2[] = "mu";
  ZynToken words[2]{};
  words[0].type = words[1].type = TOKEN_WORD;
  words[0].text = w1;
  words[0].length = 5;
  words[1].text = w2;
  words[1].length = 2;
  ZynToken* pointers[] = {&words[0], &words[1]};
  struct Kind {
    uint32_t kind;
    const void* value;
    uint32_t count;
    int hits;
  } kinds[] = {{ZYN_DOC_STRING, file.c_str(), 0, 2}, {ZYN_DOC_TOKENS, pointers, 2, 1}};
  for (const Kind& kd : kinds) {
    SCOPED_TRACE(kd.kind);
    ZynDocSource* src = nullptr;
    sr.kind = kd.kind;
    ASSERT_EQ(ZynDocSourceNew(session, &src, &sr), 0);
    ZynDocArg d{};
    d.size = sizeof d;
    d.version = ZYN_VERSION;
    d.kind = kd.kind;
    d.value = kd.value;
    d.count = kd.count;
    ZynDocStreamNewArg q = Rec(ZYN_STREAM_HIGHLIGHT);
    q.source = src;
    q.argument = &d;
    q.query = "kappa";
    q.own = ZYN_STREAM_OWN;
    const Read got = Stream(q);
    EXPECT_EQ(got.Count(TOKEN_HIGHLIGHT), kd.hits) << Messages();
    EXPECT_EQ(ZynDocSourceFree(src), 0);
  }

  ZynDocArg k{};
  k.size = sizeof k;
  k.version = ZYN_VERSION;
  k.kind = ZYN_DOC_COLLECTION;
  k.value = keys[3].c_str();
  ZynDocStreamNewArg c = Rec(ZYN_STREAM_TEXT);
  c.source = docs;
  c.argument = &k;
  const Read doc = Stream(c);
  EXPECT_NE(doc.Text(TOKEN_BUFFER).find("document 3"), std::string::npos);
  // A document added after the source was made is found by its key (after one reload).
  const std::string late = dir.Write("late.txt", "omicron pi rho");
  ZynCollectionSubmitArg add{};
  add.size = sizeof add;
  add.version = ZYN_VERSION;
  add.operation = ZYN_SUBMIT_ADD;
  add.count = 1;
  const char* late_key = late.c_str();
  add.entries = &late_key;
  add.bulk_start = -1;
  add.immediate = ZYN_SUBMIT_IMMEDIATE;
  ASSERT_EQ(ZynCollectionSubmit(coll, &add), 0) << Messages();
  k.value = late_key;
  EXPECT_NE(Stream(c).Text(TOKEN_BUFFER).find("omicron pi rho"), std::string::npos) << Messages();
  k.value = "/no/such/key";
  Make(c, ZYN_E_NO_DOCUMENT);
  c.mode |= ZYN_STREAM_FEATURES;
  k.value = keys[3].c_str();
  Make(c, ZYN_E_VALUE);
  c.mode = ZYN_STREAM_TEXT;
  c.argument = nullptr;
  Make(c, ZYN_E_MISSING);
  EXPECT_EQ(ZynDocSourceFree(docs), 0);
}

// Records that cannot make a stream, as a table.
TEST_F(DocStream, RecordRefusals) {
  ZynSearch* search = New(zyn_test::NewRecord("alpha"));
  ASSERT_NE(search, nullptr);
  const ZynQueryItem item{"alpha", 0, 0};
  const ZynQueryItem* items[] = {&item};
  const ZynDocStreamXmlEntry nameless{0, nullptr, "v", 0};
  const ZynDocStreamXmlEntry* xml[] = {&nameless};
  struct Case {
    const char* what;
    void (*edit)(ZynDocStreamNewArg&, ZynSearch*, uint32_t, const ZynQueryItem* const*,
                 const ZynDocStreamXmlEntry* const*);
    int16_t want;
  };
  const Case cases[] = {
      {"mode", [](auto& r, auto, auto id, auto, auto) { r.mode = 9, r.id = id; }, ZYN_E_VALUE},
      {"mode 130", [](auto& r, auto, auto id, auto, auto) { r.mode = 130, r.id = id; },
       ZYN_E_VALUE},
      {"nothing", [](auto&, auto, auto, auto, auto) {}, ZYN_E_MISSING},
      {"position alone", [](auto& r, auto, auto, auto, auto) { r.position = 2; }, ZYN_E_MISSING},
      {"position and id",
       [](auto& r, auto s, auto id, auto, auto) { r.search = s, r.position = 1, r.id = id; },
       ZYN_E_VALUE},
      {"no such id", [](auto& r, auto, auto, auto, auto) { r.id = 0x00FFFFF0u; },
       ZYN_E_NO_DOCUMENT},
      {"query outside highlighting",
       [](auto& r, auto, auto id, auto, auto) { r.id = id, r.query = "alpha"; }, ZYN_E_VALUE},
      {"highlight without a query",
       [](auto& r, auto, auto id, auto, auto) { r.mode = 1, r.id = id, r.own = ZYN_STREAM_OWN; },
       ZYN_E_MISSING},
      {"query without the own highlighter",
       [](auto& r, auto, auto id, auto, auto) { r.mode = 1, r.id = id, r.query = "alpha"; },
       ZYN_E_VALUE},
      {"query and items",
       [](auto& r, auto, auto id, auto items, auto) {
         r.mode = 1, r.id = id, r.query = "alpha", r.own = ZYN_STREAM_OWN;
         r.item_count = 1, r.items = items;
       },
       ZYN_E_VALUE},
      {"search and highlight text",
       [](auto& r, auto s, auto, auto, auto) { r.mode = 1, r.search = s, r.highlight = "x"; },
       ZYN_E_VALUE},
      {"search and query",
       [](auto& r, auto s, auto, auto, auto) { r.mode = 1, r.search = s, r.query = "alpha"; },
       ZYN_E_VALUE},
      {"xml entry without a name",
       [](auto& r, auto, auto id, auto, auto xml) {
         r.mode = 8, r.id = id, r.query = "alpha", r.own = ZYN_STREAM_OWN;
         r.xml_count = 1, r.xml_list = xml;
       },
       ZYN_E_MISSING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynDocStreamNewArg r = Rec(ZYN_STREAM_TEXT);
    c.edit(r, search, ids[0], items, xml);
    Make(r, c.want);
  }
  // Items instead of a query text highlight as well.
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_HIGHLIGHT);
  r.id = ids[0];
  r.own = ZYN_STREAM_OWN;
  r.item_count = 1;
  r.items = items;
  EXPECT_EQ(Stream(r).Count(TOKEN_HIGHLIGHT), 1);
  // The record's window and version; the out-pointer.
  ZynDocStreamNewArg w = Rec(ZYN_STREAM_TEXT);
  w.id = ids[0];
  ZynDocStream* s = nullptr;
  w.size = ZYN_DOC_STREAM_NEW_MIN - 1;
  EXPECT_EQ(ZynDocStreamNew(session, &s, &w), ZYN_E_RECORD);
  w.size = sizeof w + 1;
  EXPECT_EQ(ZynDocStreamNew(session, &s, &w), ZYN_E_RECORD);
  w.size = sizeof w;
  w.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynDocStreamNew(session, &s, &w), ZYN_E_RECORD);
  w.version = ZYN_VERSION;
  EXPECT_EQ(ZynDocStreamNew(session, nullptr, &w), ZYN_E_VALUE);
  EXPECT_EQ(ZynDocStreamNew(reinterpret_cast<ZynSession*>(coll), &s, &w), ZYN_E_HANDLE);
  // The shortest record ends before the id: the search's first result is the document.
  w.size = ZYN_DOC_STREAM_NEW_MIN;
  w.search = search;
  ASSERT_NE(s = Make(w), nullptr);
  EXPECT_EQ(ZynDocStreamFree(s), 0);
}

// Handles and blocks: a block freed after its stream, a stream or block freed twice, a read
// without out-pointer or callback, a callback that receives the block.
TEST_F(DocStream, HandlesAndBlocks) {
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_TEXT);
  r.id = ids[1];
  ZynDocStream* s = Make(r);
  ASSERT_NE(s, nullptr);
  ZynDocStreamReadArg a = ReadRec(3);
  ZynDocStreamBlock* first = nullptr;
  ZynDocStreamBlock* second = nullptr;
  ASSERT_EQ(ZynDocStreamRead(s, &a, &first), 0);
  ASSERT_EQ(ZynDocStreamRead(s, &a, &second), 0);
  EXPECT_EQ(ZynDocStreamFree(s), 0);
  EXPECT_EQ(ZynDocStreamFree(s), ZYN_E_HANDLE);
  // The blocks outlive the stream: their texts are still readable.
  ASSERT_GT(first->count, 0u);
  const ZynToken& t = static_cast<const ZynToken*>(first->entries)[0];
  EXPECT_EQ(std::string(t.text, static_cast<size_t>(t.length)).substr(0, 4), "beta");
  EXPECT_EQ(ZynDocStreamReadFree(first), 0);
  EXPECT_EQ(ZynDocStreamReadFree(first), ZYN_E_RECORD);
  EXPECT_EQ(ZynDocStreamReadFree(second), 0);
  EXPECT_EQ(ZynDocStreamRead(s, &a, &first), ZYN_E_HANDLE);
  EXPECT_EQ(ZynDocStreamReadFree(nullptr), ZYN_E_RECORD);

  s = Make(r);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZynDocStreamRead(s, &a, nullptr), ZYN_E_VALUE);
  ZynDocStreamReadArg bad = a;
  bad.size = sizeof bad - 1;
  EXPECT_EQ(ZynDocStreamRead(s, &bad, &first), ZYN_E_RECORD);
  bad = a;
  bad.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynDocStreamRead(s, &bad, &first), ZYN_E_VERSION);
  struct Seen {
    int calls = 0;
    uint32_t count = 0;
    int status = 99;
  } seen;
  a.callback = [](void* arg, ZynDocStreamBlock* b, int status) {
    auto* p = static_cast<Seen*>(arg);
    ++p->calls;
    p->count = b != nullptr ? b->count : 0;
    p->status = status;
    return 0;
  };
  a.callback_arg = &seen;
  EXPECT_EQ(ZynDocStreamRead(s, &a, nullptr), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_GT(seen.count, 0u);
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(ZynDocStreamFree(s), 0);
  EXPECT_EQ(ZynDocStreamFree(nullptr), ZYN_E_HANDLE);
}

}  // namespace

namespace {

// A document the session may not see reads as no such document, by id, by a kind-5 source's
// key or id; a session that may see it streams it.
// A search made in another core is no search of this session: a stream naming it is refused.
TEST_F(DocStream, ASearchOfAnotherCoreIsNoHandle) {
  ZynSessionNewArg nr = zyn_test::TestSessionRecord();
  ZynSession* other = nullptr;
  ASSERT_EQ(ZynSessionNew(&other, &nr), 0);
  ZynCollectionOpenArg o = Record(dir / "coll");
  ZynCollection* oc = nullptr;
  ASSERT_GE(ZynCollectionOpen(other, &oc, &o), 0);
  ZynSearchNewArg n = zyn_test::NewRecord("alpha");
  ZynSearch* foreign = nullptr;
  ASSERT_EQ(ZynSearchNew(other, &foreign, &n), 0);
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_TEXT);
  r.search = foreign;
  r.position = 1;
  Make(r, ZYN_E_HANDLE);
  EXPECT_EQ(ZynSearchFree(foreign), 0);
  EXPECT_EQ(ZynSessionFree(other), 0);
}

TEST_F(DocStream, SecurityOfTheDocument) {
  ZynDocWriteArg w{};
  w.size = sizeof w;
  w.version = ZYN_VERSION;
  w.id = ids[1];
  w.field = "_SECURITY";
  w.kind = ZYN_DOCVAL_INTEGER;
  w.value = 7;
  ASSERT_EQ(ZynDocWrite(session, &w), 0) << Messages();
  auto spawn = [&](uint32_t level) {
    ZynSessionSpawnArg r = zyn_test::TestSpawnRecord();
    r.security_number = level;
    ZynSession* s = nullptr;
    EXPECT_EQ(ZynSessionSpawn(session, &s, &r), 0) << Messages();
    return s;
  };
  ZynSession* low = spawn(3);
  ZynSession* high = spawn(9);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  struct Case {
    const char* what;
    ZynSession* s;
    int doc;
    bool by_key;
    int16_t want;
  } cases[] = {
      {"low, visible", low, 0, false, 0},
      {"low, refused", low, 1, false, ZYN_E_NO_DOCUMENT},
      {"low, refused by key", low, 1, true, ZYN_E_NO_DOCUMENT},
      {"high, allowed", high, 1, false, 0},
      {"high, allowed by key", high, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZynDocStreamNewArg r = Rec(ZYN_STREAM_TEXT);
    ZynDocSource* src = nullptr;
    ZynDocArg a{};
    if (c.by_key) {
      ZynDocSourceNewArg sr{};
      sr.size = sizeof sr;
      sr.version = ZYN_VERSION;
      sr.kind = ZYN_DOC_COLLECTION;
      sr.collection = coll;
      ASSERT_EQ(ZynDocSourceNew(c.s, &src, &sr), 0) << Messages();
      a.size = sizeof a;
      a.version = ZYN_VERSION;
      a.kind = ZYN_DOC_COLLECTION;
      a.value = keys[c.doc].c_str();
      r.source = src;
      r.argument = &a;
    } else {
      r.id = ids[c.doc];
    }
    ZynDocStream* s = nullptr;
    EXPECT_EQ(ZynDocStreamNew(c.s, &s, &r), c.want) << Messages();
    if (s != nullptr) {
      EXPECT_EQ(ZynDocStreamFree(s), 0);
    }
    if (src != nullptr) {
      EXPECT_EQ(ZynDocSourceFree(src), 0);
    }
  }
  // A session freed with a stream and a source still open takes them with it.
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_TEXT);
  r.id = ids[0];
  ZynDocStream* s = nullptr;
  ASSERT_EQ(ZynDocStreamNew(low, &s, &r), 0);
  // Blocks still out go with the session too: one of the open stream, one of a freed one.
  ZynDocStreamReadArg a = ReadRec(8);
  ZynDocStreamBlock* first = nullptr;
  ZynDocStreamBlock* orphan = nullptr;
  ASSERT_EQ(ZynDocStreamRead(s, &a, &first), 0);
  ZynDocStream* other = nullptr;
  ASSERT_EQ(ZynDocStreamNew(low, &other, &r), 0);
  ASSERT_EQ(ZynDocStreamRead(other, &a, &orphan), 0);
  EXPECT_EQ(ZynDocStreamFree(other), 0);
  EXPECT_EQ(ZynSessionFree(low), 0);
  EXPECT_EQ(ZynDocStreamFree(s), ZYN_E_HANDLE);
  EXPECT_EQ(ZynDocStreamReadFree(first), ZYN_E_RECORD);
  EXPECT_EQ(ZynDocStreamReadFree(orphan), ZYN_E_RECORD);
  EXPECT_EQ(ZynSessionFree(high), 0);
}

// The features flag rebuilds the text from the word index; a search's query gives the XML
// rendering its hits; the caller's output stage ends the pipeline.
TEST_F(DocStream, FeaturesXmlFromASearchAndOutputStage) {
  ZynDocStreamNewArg r = Rec(ZYN_STREAM_TEXT | ZYN_STREAM_FEATURES);
  r.id = ids[2];
  const Read rebuilt = Stream(r);
  // The word index keeps its words in capitals.
  EXPECT_NE(rebuilt.Text(TOKEN_BUFFER).find("GAMMA FILLER WORDS OF DOCUMENT 2"), std::string::npos)
      << Messages();
  ZynSearch* search = New(zyn_test::NewRecord("gamma"));
  ASSERT_NE(search, nullptr);
  ZynDocStreamNewArg x = Rec(ZYN_STREAM_XML);
  x.search = search;
  const Read xml = Stream(x);
  // The hits' words are the word index's (capitals), as a highlight read lists them.
  EXPECT_NE(xml.Text(TOKEN_BUFFER).find("CONTENT=GAMMA"), std::string::npos)
      << xml.Text(TOKEN_BUFFER) << Messages();
  // A document without a page map reports nothing about it.
  EXPECT_EQ(recorder.Count("PageMap"), 0) << Messages();
  // An output stage of the caller: the nil stream ends the document at once.
  Tstr* nil = nullptr;
  ASSERT_EQ(TstrNilNew(gsv, &nil), 0);
  ZynDocStreamNewArg o = Rec(ZYN_STREAM_TEXT);
  o.id = ids[2];
  o.output = nil;
  const Read none = Stream(o);
  ASSERT_EQ(none.entries.size(), 1u);
  EXPECT_EQ(none.entries[0].type, TOKEN_EOF);
}

}  // namespace
