// The word-position codec through the list frame: the stored bytes of built lists, reading them
// back with open, next and seek, the boundary escape, the two empty forms, merges, purges and
// loads compared byte for byte with builds, statistics against naive counts, probes, and
// damaged lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Hex;
using zyn_test::Pos;

using Walked = std::vector<std::pair<uint16_t, uint32_t>>;

class CodecTest : public FwTest {
 protected:
  // Overwrites the list data of an entry with raw bytes.
  void Overwrite(FwHandle* h, int32_t entry, const std::string& bytes) {
    const int field = FwSchemaDataField(gsv, h->schema, FW_KIND_WORD);
    ASSERT_EQ(KDBF_write_huge(gsv, h->database, field, entry, bytes.data(),
                              static_cast<int32_t>(bytes.size())),
              0);
  }
  static std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
  }
  // Random instances of some words over docs documents; each position ascending per document.
  static void RandomTerms(FwWriter& w, std::mt19937& rng, int terms, int docs, uint16_t first_doc,
                          int location_width = 0) {
    for (int d = 0; d < docs; ++d) {
      for (int t = 0; t < terms; ++t) {
        if (rng() % 3 == 0) continue;
        uint32_t para = rng() % 3, sent = 0, word = rng() % 5;
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
          switch (rng() % 4) {
            case 0:
              para += 1 + rng() % 300;  // sometimes past the escape threshold
              sent = rng() % 4;
              word = rng() % 7;
              break;
            case 1:
              sent += 1 + rng() % 3;
              word = rng() % 7;
              break;
            default:
              word += 1 + rng() % 9;
              break;
          }
          if (word > 255 || sent > 255 || para > 60000) break;
          const uint32_t loc = location_width ? rng() % 250 + 1 : 0;
          w.Add(FW_KIND_WORD, "t" + std::to_string(t), static_cast<uint16_t>(first_doc + d),
                Pos(para, sent, word), 0, loc);
        }
      }
    }
  }
};

TEST_F(CodecTest, GoldenBytes) {
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "alpha", 3, Pos(0, 0, 1));
  w.Add(FW_KIND_WORD, "alpha", 3, Pos(0, 1, 2));
  w.Add(FW_KIND_WORD, "alpha", 7, Pos(300, 0, 0));
  w.Add(FW_KIND_WORD, "beta", 0, Pos(254, 1, 2));
  w.Add(FW_KIND_WORD, "gamma", 0, Pos(508, 1, 2));
  w.SetDocuments(8);
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Hex(ListBytes(h, w.Item(FW_KIND_WORD, "alpha"))),
            "03 00 00 00 01 00 01 02 FF 07 00 FE 2E 00 00 FF FF FF");
  EXPECT_EQ(Hex(ListBytes(h, w.Item(FW_KIND_WORD, "beta"))), "00 00 FE 00 01 02 FF FF FF");
  EXPECT_EQ(Hex(ListBytes(h, w.Item(FW_KIND_WORD, "gamma"))), "00 00 FE FE 00 01 02 FF FF FF");
  EXPECT_EQ(WalkEntry(h, w.Item(FW_KIND_WORD, "alpha")),
            (Walked{{3, Pos(0, 0, 1)}, {3, Pos(0, 1, 2)}, {7, Pos(300, 0, 0)}}));
  EXPECT_EQ(WalkEntry(h, w.Item(FW_KIND_WORD, "gamma")), (Walked{{0, Pos(508, 1, 2)}}));
  // The encoding byte and the word's text with its class character.
  int32_t enc = 0;
  ASSERT_EQ(KDBF_read_integer(gsv, h->database, h->schema->encode_field, 0, &enc), 0);
  EXPECT_EQ(enc, 10);
  char text[32] = {};
  ASSERT_EQ(KDBF_read_entry(gsv, h->database, h->schema->text_field, 0, text, 31), 0);
  EXPECT_STREQ(text, ".alpha");
}

TEST_F(CodecTest, DumpLines) {
  FwIndexShape shape;
  shape.location_width = 1;
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "alpha", 3, Pos(0, 0, 1), 0, 5);
  w.Add(FW_KIND_WORD, "alpha", 3, Pos(0, 1, 2), 0, 0);
  w.Add(FW_KIND_WORD, "alpha", 7, Pos(300, 0, 0), 0, 9);
  w.SetDocuments(8);
  FwHandle* h = Build(shape, w);
  ASSERT_NE(h, nullptr);
  FwList list{};
  list.entry = 0;
  list.kind = FW_KIND_WORD;
  const FwCodec* c = FwCodecSelect(gsv, h, &list);
  ASSERT_EQ(c->open(gsv, h, &list, 1, 1), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(c->dump(gsv, h, nullptr, nullptr, 0), 0);
  EXPECT_EQ(c->dump(gsv, h, &list, ".alpha", 1), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(28 - 4, ' ').insert(0, "Text") + "\tSize\tDoc\tPara\tSent\tWord\n" +
                     "alpha" + std::string(28 - 5, ' ') + "\t18\t2\t2\t3\t3\n" +
                     "   3: <0> <0 0 1> [L:5] <0 1 2> \n" + "   7: <2> <300 0 0> [L:9] \n");
  FwListClear(gsv, h, &list);
}

// An end byte that would stand at an offset ending in FFFE gets an escape before it; readers
// find the next document either way.
TEST_F(CodecTest, BoundaryEscape) {
  FwWriter w(gsv);
  const int k = (0xFFFE - 2) / 3;  // instances of document 0 that bring its end byte to FFFE
  for (int i = 0; i < k; ++i)
    w.Add(FW_KIND_WORD, "many", 0, Pos(0, static_cast<uint32_t>(i / 256), i % 256));
  w.Add(FW_KIND_WORD, "many", 1, Pos(5, 0, 0));
  w.SetDocuments(2);
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  const std::string bytes = ListBytes(h, 0);
  ASSERT_EQ(bytes.size(), 0xFFFEu + 2 + 2 + 3 + 1 + 2);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0xFFFE]), 0xFE);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0xFFFF]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0x10000]), 1);
  Walked with = WalkEntry(h, 0);
  ASSERT_EQ(with.size(), static_cast<size_t>(k + 1));
  EXPECT_EQ(with.back(), (std::pair<uint16_t, uint32_t>{1, Pos(5, 0, 0)}));
  // The same list without the escape reads the same.
  std::string without = bytes;
  without.erase(0xFFFE, 1);
  Overwrite(h, 0, without);
  EXPECT_EQ(WalkEntry(h, 0), with);
  EXPECT_FALSE(recorder.Has(FW_E_LIST_DAMAGED));
}

TEST_F(CodecTest, EmptyForms) {
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "a", 0, Pos(0, 0, 0));
  w.Add(FW_KIND_WORD, "b", 0, Pos(0, 0, 1));
  w.Add(FW_KIND_WORD, "c", 0, Pos(0, 0, 2));
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  Overwrite(h, 0, Bytes({0xFF, 0xFF}));
  Overwrite(h, 1, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
  Overwrite(h, 2, "");
  const struct {
    int32_t entry;
    uint8_t flag;
  } cases[] = {{0, FW_LIST_NOT_LOADED}, {1, FW_LIST_EMPTY}, {2, FW_LIST_NOT_LOADED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    FwList list{};
    list.entry = c.entry;
    list.kind = FW_KIND_WORD;
    const FwCodec* codec = FwCodecSelect(gsv, h, &list);
    ASSERT_NE(codec, nullptr);
    ASSERT_EQ(codec->open(gsv, h, &list, 0, 0), 0);
    EXPECT_EQ(list.flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED), c.flag);
    EXPECT_EQ(list.doc, FW_DOC_END);
    EXPECT_EQ(codec->next(gsv, h, &list), 1);
    FwListClear(gsv, h, &list);
  }
  EXPECT_FALSE(recorder.Has(FW_E_LIST_DAMAGED));
}

TEST_F(CodecTest, SeekAndNext) {
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "x", 2, Pos(300, 0, 1));
  w.Add(FW_KIND_WORD, "x", 2, Pos(600, 2, 3));
  w.Add(FW_KIND_WORD, "x", 5, Pos(1, 0, 0));
  w.Add(FW_KIND_WORD, "x", 9, Pos(7, 1, 1));
  w.SetDocuments(10);
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  FwList list{};
  list.entry = 0;
  list.kind = FW_KIND_WORD;
  const FwCodec* c = FwCodecSelect(gsv, h, &list);
  ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
  EXPECT_EQ(list.doc, 2);
  // Paragraphs past the escapes, then a seek: the next document starts from base 0.
  ASSERT_EQ(c->next(gsv, h, &list), 0);
  EXPECT_EQ(list.value, Pos(300, 0, 1));
  EXPECT_EQ(c->seek(gsv, h, &list, 4), -2);  // absent: stops on the next one
  EXPECT_EQ(list.doc, 5);
  ASSERT_EQ(c->next(gsv, h, &list), 0);
  EXPECT_EQ(list.value, Pos(1, 0, 0));
  EXPECT_EQ(list.ordinal, 2);                // the skipped instance of document 2 counted
  EXPECT_EQ(c->seek(gsv, h, &list, 3), -2);  // below the current one: no move
  EXPECT_EQ(list.doc, 5);
  EXPECT_EQ(c->seek(gsv, h, &list, 9), 0);
  ASSERT_EQ(c->next(gsv, h, &list), 0);
  EXPECT_EQ(list.value, Pos(7, 1, 1));
  EXPECT_EQ(c->next(gsv, h, &list), 1);
  EXPECT_EQ(list.doc, FW_DOC_END);
  EXPECT_EQ(list.value, 0xFFFFFFFFu);
  EXPECT_EQ(c->seek(gsv, h, &list, 9), -2);
  FwListClear(gsv, h, &list);
}

TEST_F(CodecTest, ProbeRanges) {
  FwWriter w(gsv);
  for (uint32_t v : {3u, 5u, 8u, 13u}) {
    w.Add(FW_KIND_WORD, "w", 1, Pos(0, 0, v));
    w.Add(FW_KIND_ATTR, "color red", 1, Pos(0, 0, v));
  }
  w.Add(FW_KIND_WORD, "w", 4, Pos(0, 0, 1));
  w.SetDocuments(5);
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  const struct {
    int kind;
    uint32_t low, high;
    uint16_t doc;
    int flags;
    int result;
    FwRange out;
  } cases[] = {
      {FW_KIND_WORD, 4, 9, 1, 0, 2, {5, 8, 1}},    // counted within [low, high]
      {FW_KIND_WORD, 4, 9, 1, 1, 1, {5, 5, 1}},    // stop at the first
      {FW_KIND_WORD, 20, 30, 1, 0, 0, {0, 0, 4}},  // the end byte: the next document
      {FW_KIND_WORD, 0, 2, 1, 0, 0, {3, 0, 1}},    // nothing matched: the value that ended it
      {FW_KIND_WORD, 0, 9, 2, 0, 0, {0, 0, 4}},    // the document is absent
      {FW_KIND_ATTR, 8, 100, 1, 0, 1, {8, 8, 1}},  // attributes match low exactly
      {FW_KIND_ATTR, 9, 11, 1, 0, 0, {13, 0, 1}},  // past high without the value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.low * 1000 + c.high);
    FwList list{};
    list.entry = w.Item(c.kind, c.kind == FW_KIND_WORD ? "w" : "color red");
    list.kind = c.kind;
    const FwCodec* codec = FwCodecSelect(gsv, h, &list);
    ASSERT_EQ(codec->open(gsv, h, &list, 0, 0), 0);
    FwRange in{c.low, c.high, c.doc}, out{};
    EXPECT_EQ(codec->probe(gsv, h, &list, &out, &in, c.flags), c.result);
    EXPECT_EQ(out.low, c.out.low);
    EXPECT_EQ(out.high, c.out.high);
    EXPECT_EQ(out.doc, c.out.doc);
    FwListClear(gsv, h, &list);
  }
}

// next walks exactly what was built, for many random lists; stats give the naive counts.
TEST_F(CodecTest, RandomListsReadBackAndCount) {
  std::mt19937 rng(27);
  FwWriter w(gsv);
  RandomTerms(w, rng, 12, 40, 0);
  w.SetDocuments(40);
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  for (size_t i = 0; i < w.terms().size(); ++i) {
    const auto& t = w.terms()[i];
    SCOPED_TRACE(t.text);
    Walked want;
    std::set<uint16_t> docs;
    std::set<std::pair<uint16_t, uint32_t>> paras, sents;
    for (const auto& inst : t.instances) {
      if (!want.empty() && want.back() == std::make_pair(inst.doc, inst.position)) continue;
      want.push_back({inst.doc, inst.position});
      docs.insert(inst.doc);
      paras.insert({inst.doc, inst.position >> 16});
      sents.insert({inst.doc, inst.position >> 8});
    }
    EXPECT_EQ(WalkEntry(h, static_cast<int32_t>(i)), want);
    FwList list{};
    list.entry = static_cast<int32_t>(i);
    list.kind = FW_KIND_WORD;
    const FwCodec* c = FwCodecSelect(gsv, h, &list);
    uint32_t d = 0, p = 0, s = 0, n = 0;
    ASSERT_EQ(c->stats(gsv, h, &list, FW_DOC_END, &d, &p, &s, &n), 0);
    EXPECT_EQ(d, docs.size());
    EXPECT_EQ(p, paras.size());
    EXPECT_EQ(s, sents.size());
    EXPECT_EQ(n, want.size());
    // One document's counts.
    const uint16_t one = want.front().first;
    ASSERT_EQ(c->stats(gsv, h, &list, one, &d, &p, &s, &n), 0);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(n, static_cast<uint32_t>(std::count_if(
                     want.begin(), want.end(), [one](const auto& x) { return x.first == one; })));
    FwListClear(gsv, h, &list);
  }
}

// A merge of two partitions gives the bytes (and location values) of one build over both; a
// purge gives the bytes of a build without the deleted documents.
TEST_F(CodecTest, MergeAndPurgeEqualBuilds) {
  FwIndexShape shape;
  shape.location_width = 2;
  std::mt19937 rng(5);
  FwWriter a(gsv), b(gsv), both(gsv), kept(gsv);
  RandomTerms(a, rng, 4, 30, 0, 2);
  RandomTerms(b, rng, 4, 25, 0, 2);
  a.SetDocuments(30);
  b.SetDocuments(25);
  // Document 30 + d of the union is document d of b.
  std::vector<uint8_t> deleted(8, 0);
  for (int d : {0, 7, 29, 31, 54}) deleted[d >> 3] |= static_cast<uint8_t>(1 << (d & 7));
  std::vector<uint16_t> renumber(55);
  uint16_t next = 0;
  for (int d = 0; d < 55; ++d) renumber[d] = (deleted[d >> 3] >> (d & 7)) & 1 ? 0xFFFF : next++;
  FwPartView pa{}, pb{};
  ASSERT_NE(Build(shape, a, "a"), nullptr);
  ASSERT_NE(Build(shape, b, "b"), nullptr);
  for (const auto* src : {&a, &b}) {
    const uint16_t base = src == &a ? 0 : 30;
    for (const auto& t : src->terms())
      for (const auto& i : t.instances) {
        both.Add(t.kind, t.text, static_cast<uint16_t>(i.doc + base), i.position, 0, i.location);
        const int d = i.doc + base;
        if (renumber[d] != 0xFFFF) kept.Add(t.kind, t.text, renumber[d], i.position, 0, i.location);
      }
  }
  both.SetDocuments(55);
  kept.SetDocuments(next);
  FwHandle* hb = Build(shape, both, "both");
  FwHandle* hk = Build(shape, kept, "kept");
  ASSERT_NE(hb, nullptr);
  ASSERT_NE(hk, nullptr);
  pa = FwPartView{handles_[0]->database, nullptr, 0, 1, 0, 30, nullptr};
  pb = FwPartView{handles_[1]->database, nullptr, 30, 2, 30, 25, nullptr};
  FwHandle* sa = Open(handles_[0]->database, &pa);
  FwHandle* sb = Open(handles_[1]->database, &pb);
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  FwHandle* const sources[2] = {sa, sb};
  for (const auto& t : both.terms()) {
    SCOPED_TRACE(t.text);
    const int32_t ia = a.Item(t.kind, t.text), ib = b.Item(t.kind, t.text);
    if (ia < 0 || ib < 0) continue;
    FwList lists[2] = {};
    lists[0].entry = ia;
    lists[1].entry = ib;
    lists[0].kind = lists[1].kind = FW_KIND_WORD;
    FwList out{};
    out.kind = FW_KIND_WORD;
    ASSERT_EQ(FwListMerge(gsv, hb, &out, sources, lists, 2, t.text.c_str(), nullptr), 0);
    const int32_t item = both.Item(t.kind, t.text);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out.data), out.size)),
              Hex(ListBytes(hb, item)));
    // The location values follow their instances.
    const int lf = hb->schema->location_field;
    const int32_t ls = KDBF_entry_size(gsv, hb->database, lf, item);
    std::string loc(static_cast<size_t>(ls), '\0');
    ASSERT_EQ(KDBF_read_huge(gsv, hb->database, lf, item, loc.data(), ls), 0);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out.location), out.location_size)), Hex(loc));
    // The merge with deletions, then the purge of the union: both give the kept build's bytes
    // once renumbered.
    FwList purged{};
    purged.entry = item;
    purged.kind = FW_KIND_WORD;
    const int n = FwListPurge(gsv, hb, &purged, deleted.data(), renumber.data());
    const int32_t ik = kept.Item(t.kind, t.text);
    if (ik >= 0) {
      EXPECT_GT(n, 0);
      EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(purged.data), purged.size)),
                Hex(ListBytes(hk, ik)));
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(purged.data), purged.size)), "FF FF FF FF");
    }
    FwListClear(gsv, hb, &purged);
    FwListClear(gsv, hb, &out);
  }
  EXPECT_FALSE(recorder.Has(FW_E_LIST_DAMAGED));
}

// A term whose lookup matches several entries (case variants) loads one list: the bytes of a
// build over the union of their instances.
TEST_F(CodecTest, LoadOfAChainEqualsABuildOfTheUnion) {
  std::mt19937 rng(11);
  FwWriter w(gsv), u(gsv);
  const char* forms[] = {"Apple", "APPLE", "apple"};
  std::map<std::pair<uint16_t, uint32_t>, int> all;
  for (uint16_t d = 0; d < 20; ++d)
    for (const char* f : forms) {
      uint32_t word = 0;
      for (int i = 0; i < 4; ++i) {
        word += 1 + rng() % 4;
        if (rng() % 2) continue;
        w.Add(FW_KIND_WORD, f, d, Pos(0, 0, word));
        all[{d, Pos(0, 0, word)}]++;
      }
    }
  for (const auto& [key, n] : all) u.Add(FW_KIND_WORD, "apple", key.first, key.second);
  w.SetDocuments(20);
  u.SetDocuments(20);
  FwHandle* h = Build(FwIndexShape{}, w, "chain");
  FwHandle* hu = Build(FwIndexShape{}, u, "union");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(hu, nullptr);
  FwLookupCursor cursor{"apple", 0, TPOP_WORD, FW_KIND_WORD};
  FwList list{};
  ASSERT_EQ(FwListOpenTerm(gsv, h, &list, &cursor, 1), 0);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(list.data), list.size)), Hex(ListBytes(hu, 0)));
  FwListClear(gsv, h, &list);
}

// Damaged lists are reported once and read as not loaded; term opens give the quiet -28342.
TEST_F(CodecTest, DamagedListsReadAsNotLoaded) {
  FwIndexShape shape;
  shape.qualify_width = 1;
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "d", 0, Pos(0, 0, 0), 1);
  w.SetDocuments(4);
  FwHandle* h = Build(shape, w);
  ASSERT_NE(h, nullptr);
  FwPartView part{h->database, nullptr, 0, 1, 0, 4, nullptr};
  FwHandle* hp = Open(h->database, &part);
  ASSERT_NE(hp, nullptr);
  const std::string cases[] = {
      Bytes({0x00, 0x00, 0xFE, 0xFE}),                    // no end byte
      Bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0xFF}),        // no end marker
      Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00}),  // cut end marker
      Bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
             0xFF}),                                            // documents descending
      Bytes({0x07, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}),  // beyond the partition
      Bytes({0x00, 0x00, 0x00, 0x00}),                          // instance cut short
      Bytes({0x00, 0x00, 0x05, 0x01, 0xFF, 0xFF, 0xFF}),        // instance cut by its end byte
      Bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0xFF, 0xFF,
             0xFF}),  // two instances, one qualify value
  };
  FwLookupCursor cursor{"d", 1, TPOP_WORD, FW_KIND_WORD};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(Hex(bytes));
    Overwrite(h, 0, bytes);
    recorder.Clear();
    FwList list{};
    EXPECT_EQ(FwListOpenTerm(gsv, hp, &list, &cursor, 0), FW_E_TOO_LARGE);
    EXPECT_TRUE(recorder.Has(FW_E_LIST_DAMAGED));
    EXPECT_FALSE(recorder.Has(FW_E_TERM_OPEN));
    int reports = 0;
    for (const auto& m : recorder.messages) reports += m.code == FW_E_LIST_DAMAGED;
    EXPECT_EQ(reports, 1);
    FwInst* chain = nullptr;
    EXPECT_EQ(FwDocWordsRead(gsv, hp, 0, nullptr, &chain), 0);
    EXPECT_EQ(chain, nullptr);
  }
}

}  // namespace
