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

}  // namespace
