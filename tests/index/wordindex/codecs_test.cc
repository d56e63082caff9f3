// The word-count, vector, zone and word-list directory codecs through the list frame: golden
// bytes, lists read back with open, next and seek, statistics against naive counts, merges,
// purges and loads compared with builds, the layouts of vector lists, both zone formats, and
// damaged lists. The word-position codec's own tests are in codec_test.cc; the round trips here
// run over every word codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Hex;
using zyn_test::Pos;

using Walked = std::vector<std::pair<uint16_t, uint32_t>>;
using Region = std::tuple<uint16_t, uint32_t, uint32_t>;  // document, first, last word

std::string Raw(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

std::string Data(const FwList& l) {
  return l.data != nullptr ? std::string(reinterpret_cast<const char*>(l.data), l.size) : "";
}

class CodecsTest : public FwTest {
 protected:
  static FwIndexShape Shape(const char* config, int location = 0) {
    FwIndexShape s;
    s.config = config;
    s.location_width = location;
    return s;
  }
  void Overwrite(FwHandle* h, int32_t entry, const std::string& bytes, int kind = FW_KIND_WORD) {
    const int field = FwSchemaDataField(gsv, h->schema, kind);
    ASSERT_EQ(KDBF_write_huge(gsv, h->database, field, entry, bytes.data(),
                              static_cast<int32_t>(bytes.size())),
              0);
  }
  void SetEncoding(FwHandle* h, int32_t entry, int encoding) {
    ASSERT_EQ(KDBF_write_integer(gsv, h->database, h->schema->encode_field, entry, encoding), 0);
  }
  const FwCodec* Codec(FwHandle* h, int kind = FW_KIND_WORD) {
    FwList l{};
    l.kind = kind;
    return FwCodecSelect(gsv, h, &l);
  }
  // The regions of a zone entry, document by document, through the document reader.
  std::vector<Region> Regions(FwHandle* h, int32_t entry, uint16_t docs) {
    std::vector<Region> out;
    for (uint16_t d = 0; d < docs; ++d) {
      FwList list{};
      list.entry = entry;
      list.kind = FW_KIND_ZONE;
      list.doc = FW_DOC_END;
      FwInst* chain = nullptr;
      EXPECT_EQ(FwListDocRead(gsv, h, &list, d, nullptr, &chain), 0);
      for (FwInst* i = chain; i != nullptr;) {
        out.push_back({d, i->value, i->extra});
        FwInst* next = i->next;
        HEAP_free(gsv, nullptr, i);
        i = next;
      }
    }
    return out;
  }
  // Counts of a list: documents, paragraphs, sentences, instances.
  std::vector<uint32_t> Stats(FwHandle* h, int32_t entry, uint16_t doc = FW_DOC_END,
                              int kind = FW_KIND_WORD) {
    FwList list{};
    list.entry = entry;
    list.kind = kind;
    const FwCodec* c = FwCodecSelect(gsv, h, &list);
    uint32_t d = 0, p = 0, s = 0, n = 0;
    EXPECT_EQ(c->stats(gsv, h, &list, doc, &d, &p, &s, &n), 0);
    FwListClear(gsv, h, &list);
    return {d, p, s, n};
  }
};

// ---- The round trips, over every word codec. ----

struct WordCodec {
  const char* name;
  const char* config;
  int level;
  uint32_t header;
  bool counts;       // values are word numbers
  bool positions;    // stats count paragraphs and sentences
  int location;      // side values (vector lists have none)
  const char* none;  // what a purge that keeps nothing stores
};

const WordCodec kWordCodecs[] = {
    {"Positions", "PSW", 2, 0x20A, false, true, 2, "FF FF FF FF"},
    {"Counts", "WCT", 2, 0x9, true, false, 2, "FF FF 03"},
    {"CountsLevel1", "", 1, 0x9, true, false, 1, "FF FF 03"},
    {"VectorPositions", "Fast PSW", 2, 0x30C, false, true, 0, "00 00 00"},
    {"VectorCounts", "Fast WCT", 2, 0x30C, true, false, 0, "00 00 00"},
};

class WordCodecTest : public CodecsTest, public testing::WithParamInterface<WordCodec> {
 protected:
  FwIndexShape Shape() const {
    FwIndexShape s;
    s.level = GetParam().level;
    s.config = GetParam().config;
    s.counts = GetParam().level == 1;
    s.location_width = GetParam().location;
    return s;
  }
  // Random instances of some words over docs documents, ascending per document: positions, or
  // word numbers (from 1) for the word-count lists.
  void RandomTerms(FwWriter& w, std::mt19937& rng, int terms, int docs, bool with_location) {
    const uint32_t shift = GetParam().counts ? 1 : 0;
    for (int d = 0; d < docs; ++d)
      for (int t = 0; t < terms; ++t) {
        if (rng() % 3 == 0) continue;
        uint32_t para = rng() % 3, sent = 0, word = rng() % 5;
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
          switch (rng() % 4) {
            case 0:
              para += 1 + rng() % 300;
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
          const uint32_t loc = with_location ? rng() % 250 + 1 : 0;
          w.Add(FW_KIND_WORD, "t" + std::to_string(t), static_cast<uint16_t>(d),
                Pos(para, sent, word) + shift, 0, loc);
        }
      }
  }
};

TEST_P(WordCodecTest, ListsReadBackAndCount) {
  std::mt19937 rng(31);
  FwWriter w(gsv);
  RandomTerms(w, rng, 10, 40, false);
  w.SetDocuments(40);
  FwHandle* h = Build(Shape(), w);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Codec(h)->header, GetParam().header);
  for (size_t i = 0; i < w.terms().size(); ++i) {
    const auto& t = w.terms()[i];
    SCOPED_TRACE(t.text);
    Walked want;
    std::set<uint16_t> docs;
    std::set<std::pair<uint16_t, uint32_t>> paras, sents;
    for (const auto& inst : t.instances) {
      want.push_back({inst.doc, inst.position});
      docs.insert(inst.doc);
      paras.insert({inst.doc, inst.position >> 16});
      sents.insert({inst.doc, inst.position >> 8});
    }
    EXPECT_EQ(WalkEntry(h, static_cast<int32_t>(i)), want);
    const bool p = GetParam().positions;
    EXPECT_EQ(
        Stats(h, static_cast<int32_t>(i)),
        (std::vector<uint32_t>{
            static_cast<uint32_t>(docs.size()), p ? static_cast<uint32_t>(paras.size()) : 0,
            p ? static_cast<uint32_t>(sents.size()) : 0, static_cast<uint32_t>(want.size())}));
    const uint16_t one = want.back().first;
    const auto in_one = static_cast<uint32_t>(
        std::count_if(want.begin(), want.end(), [one](const auto& x) { return x.first == one; }));
    const auto counts = Stats(h, static_cast<int32_t>(i), one);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[3], in_one);
  }
  // Seek and next: an absent document stops on the next one; a lower one does not move.
  const auto& t = w.terms()[0];
  FwList list{};
  list.entry = 0;
  list.kind = FW_KIND_WORD;
  const FwCodec* c = Codec(h);
  ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
  std::set<uint16_t> docs;
  for (const auto& inst : t.instances) docs.insert(inst.doc);
  uint16_t absent = 0;
  while (docs.count(absent) || absent < *docs.begin()) ++absent;
  const auto after = docs.upper_bound(absent);
  EXPECT_EQ(c->seek(gsv, h, &list, absent), -2);
  if (after != docs.end()) {
    EXPECT_EQ(list.doc, *after);
    EXPECT_EQ(c->seek(gsv, h, &list, *docs.begin()), -2);
    EXPECT_EQ(list.doc, *after);
    ASSERT_EQ(c->next(gsv, h, &list), 0);
    const auto first = std::find_if(t.instances.begin(), t.instances.end(),
                                    [&](const auto& x) { return x.doc == *after; });
    EXPECT_EQ(list.value, first->position);
    EXPECT_EQ(c->seek(gsv, h, &list, 39), docs.count(39) ? 0 : -2);
  }
  FwListClear(gsv, h, &list);
  EXPECT_FALSE(recorder.Has(FW_E_LIST_DAMAGED));
}

// A merge of two partitions gives the bytes (and side values) of one build over both; a purge
// gives the bytes of a build without the deleted documents.
TEST_P(WordCodecTest, MergeAndPurgeEqualBuilds) {
  const FwIndexShape shape = Shape();
  const bool loc = shape.location_width != 0;
  std::mt19937 rng(7);
  FwWriter a(gsv), b(gsv), both(gsv), kept(gsv);
  RandomTerms(a, rng, 4, 30, loc);
  RandomTerms(b, rng, 4, 25, loc);
  a.SetDocuments(30);
  b.SetDocuments(25);
  std::vector<uint8_t> deleted(8, 0);
  for (int d : {0, 7, 29, 31, 54}) deleted[d >> 3] |= static_cast<uint8_t>(1 << (d & 7));
  std::vector<uint16_t> renumber(55);
  uint16_t next = 0;
  for (int d = 0; d < 55; ++d) renumber[d] = (deleted[d >> 3] >> (d & 7)) & 1 ? 0xFFFF : next++;
  FwHandle* ha = Build(shape, a, "a");
  FwHandle* hb0 = Build(shape, b, "b");
  ASSERT_NE(ha, nullptr);
  ASSERT_NE(hb0, nullptr);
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
  FwPartView pa{ha->database, nullptr, 0, 1, 0, 30, nullptr};
  FwPartView pb{hb0->database, nullptr, 30, 2, 30, 25, nullptr};
  FwHandle* sa = Open(ha->database, &pa);
  FwHandle* sb = Open(hb0->database, &pb);
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  FwHandle* const sources[2] = {sa, sb};
  for (const auto& t : both.terms()) {
    SCOPED_TRACE(t.text);
    const int32_t ia = a.Item(t.kind, t.text), ib = b.Item(t.kind, t.text);
    const int32_t item = both.Item(t.kind, t.text);
    if (ia >= 0 && ib >= 0) {
      FwList lists[2] = {};
      lists[0].entry = ia;
      lists[1].entry = ib;
      lists[0].kind = lists[1].kind = FW_KIND_WORD;
      FwList out{};
      out.kind = FW_KIND_WORD;
      ASSERT_EQ(FwListMerge(gsv, hb, &out, sources, lists, 2, t.text.c_str(), nullptr), 0);
      EXPECT_EQ(Hex(Data(out)), Hex(ListBytes(hb, item)));
      if (loc) {
        const int lf = hb->schema->location_field;
        const int32_t ls = KDBF_entry_size(gsv, hb->database, lf, item);
        std::string side(static_cast<size_t>(ls), '\0');
        ASSERT_EQ(KDBF_read_huge(gsv, hb->database, lf, item, side.data(), ls), 0);
        EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(out.location), out.location_size)),
                  Hex(side));
      }
      FwListClear(gsv, hb, &out);
    }
    FwList purged{};
    purged.entry = item;
    purged.kind = FW_KIND_WORD;
    const int n = FwListPurge(gsv, hb, &purged, deleted.data(), renumber.data());
    const int32_t ik = kept.Item(t.kind, t.text);
    if (ik >= 0) {
      EXPECT_GT(n, 0);
      EXPECT_EQ(Hex(Data(purged)), Hex(ListBytes(hk, ik)));
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(Hex(Data(purged)), GetParam().none);
    }
    FwListClear(gsv, hb, &purged);
  }
  EXPECT_FALSE(recorder.Has(FW_E_LIST_DAMAGED));
}

// A term whose lookup matches several entries (case variants) loads one list holding the union
// of their instances: equal instances once in the byte codecs, each time in vector lists.
TEST_P(WordCodecTest, LoadOfAChainHoldsTheUnion) {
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
  FwHandle* h = Build(Shape(), w, "chain");
  FwHandle* hu = Build(Shape(), u, "union");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(hu, nullptr);
  FwLookupCursor cursor{"apple", 0, TPOP_WORD, FW_KIND_WORD};
  FwList list{};
  ASSERT_EQ(FwListOpenTerm(gsv, h, &list, &cursor, 1), 0);
  const FwCodec* c = Codec(h);
  if (GetParam().header != 0x30C) {
    EXPECT_EQ(Hex(Data(list)), Hex(ListBytes(hu, 0)));
  } else {
    // In memory: 4-byte end entries.
    EXPECT_EQ(static_cast<uint8_t>(list.data[2]) >> 6, 0);
    Walked want;
    for (const auto& [key, n] : all)
      for (int i = 0; i < n; ++i) want.push_back(key);
    Walked got;
    while (c->next(gsv, h, &list) == 0) got.push_back({list.doc, list.value});
    EXPECT_EQ(got, want);
  }
  FwListClear(gsv, h, &list);
}

// Scores through FwListOpenTermDocs: the documents of the term with their instance counts.
TEST_P(WordCodecTest, GatherCountsEveryDocument) {
  std::mt19937 rng(3);
  FwWriter w(gsv);
  RandomTerms(w, rng, 3, 60, false);
  // A list of more than 4096 bytes (vector lists are then scored from their tables alone).
  for (uint16_t d = 0; d < 60; ++d)
    for (uint32_t k = 1; k <= 40; ++k) w.Add(FW_KIND_WORD, "zz", d, Pos(k, 0, 1) + 1);
  w.SetDocuments(60);
  FwHandle* h = Build(Shape(), w);
  ASSERT_NE(h, nullptr);
  for (const auto& t : w.terms()) {
    SCOPED_TRACE(t.text);
    std::map<uint16_t, uint32_t> counts;
    for (const auto& inst : t.instances) counts[inst.doc]++;
    std::vector<uint8_t> bits(8, 0), seen(8, 0);
    std::vector<uint16_t> seen_list(60);
    EvWordGather g{};
    g.width = 1;
    g.vector = bits.data();
    g.seen.bitmap = seen.data();
    g.seen.list = seen_list.data();
    FwLookupCursor cursor{t.text.c_str(), 0, TPOP_WORD, FW_KIND_WORD};
    ASSERT_EQ(FwListOpenTermDocs(gsv, h, &cursor, &g, 1), 0);
    EXPECT_EQ(g.hits, counts.size());
    for (uint16_t d = 0; d < 60; ++d) EXPECT_EQ((bits[d >> 3] >> (d & 7)) & 1, counts.count(d));
    // 16-bit scores rise with the instance count.
    std::vector<uint16_t> scores(60, 0);
    EvWordGather s{};
    s.width = 16;
    s.vector = scores.data();
    ASSERT_EQ(FwListOpenTermDocs(gsv, h, &cursor, &s, 1), 0);
    for (const auto& [doc, n] : counts) EXPECT_GT(scores[doc], 0) << doc;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, WordCodecTest, testing::ValuesIn(kWordCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The word-count codec. ----

TEST_F(CodecsTest, WordCountGoldenBytes) {
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "a", 3, 1);
  w.Add(FW_KIND_WORD, "a", 3, 5);
  w.Add(FW_KIND_WORD, "a", 10, 2);
  // Varints of the word-number differences: one word each, in document 0.
  const uint32_t values[] = {127, 128, 16383, 16384, 0x1FFFFF, 0x200000, (1u << 29) - 1};
  const char* bytes[] = {"7F",       "80 01",       "FF 7F",      "80 80 01",
                         "FF FF 7F", "80 80 80 01", "FF FF FF FF"};
  for (size_t i = 0; i < 7; ++i) w.Add(FW_KIND_WORD, "v" + std::to_string(i), 0, values[i]);
  w.SetDocuments(11);
  FwHandle* h = Build(Shape("WCT"), w);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Hex(ListBytes(h, w.Item(FW_KIND_WORD, "a"))), "03 01 04 00 07 02 00");
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(Hex(ListBytes(h, w.Item(FW_KIND_WORD, "v" + std::to_string(i)))),
              std::string("00 ") + bytes[i] + " 00");
  // The end marker stands behind the stored bytes once the list is read.
  FwList list{};
  list.entry = w.Item(FW_KIND_WORD, "a");
  list.kind = FW_KIND_WORD;
  const FwCodec* c = Codec(h);
  ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
  ASSERT_EQ(list.size, 7u);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(list.data) + 7, 3)), "FF FF 03");
  FwListClear(gsv, h, &list);
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(WalkEntry(h, w.Item(FW_KIND_WORD, "v" + std::to_string(i))),
              (Walked{{0, values[i]}}));
  int32_t enc = 0;
  ASSERT_EQ(KDBF_read_integer(gsv, h->database, h->schema->encode_field, 0, &enc), 0);
  EXPECT_EQ(enc, 9);
}

TEST_F(CodecsTest, WordCountEmptyFormsProbeAndDump) {
  FwWriter w(gsv);
  for (uint32_t v : {3u, 5u, 8u, 13u}) {
    w.Add(FW_KIND_WORD, "w", 1, v);
    w.Add(FW_KIND_ATTR, "color red", 1, v);
  }
  w.Add(FW_KIND_WORD, "w", 4, 1);
  w.Add(FW_KIND_WORD, "x", 0, 1);
  w.Add(FW_KIND_WORD, "y", 0, 1);
  w.SetDocuments(5);
  FwHandle* h = Build(Shape("WCT"), w);
  ASSERT_NE(h, nullptr);
  const FwCodec* c = Codec(h);
  // 0 bytes: not loaded; FF FF 03: no document.
  Overwrite(h, w.Item(FW_KIND_WORD, "x"), "");
  Overwrite(h, w.Item(FW_KIND_WORD, "y"), Raw({0xFF, 0xFF, 0x03}));
  for (const char* t : {"x", "y"}) {
    FwList list{};
    list.entry = w.Item(FW_KIND_WORD, t);
    list.kind = FW_KIND_WORD;
    ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
    EXPECT_EQ((list.flags & FW_LIST_NOT_LOADED) != 0, t[0] == 'x');
    EXPECT_EQ(list.doc, FW_DOC_END);
    EXPECT_EQ(c->next(gsv, h, &list), 1);
    FwListClear(gsv, h, &list);
  }
  const struct {
    int kind;
    uint32_t low, high;
    uint16_t doc;
    int flags;
    int result;
    FwRange out;
  } cases[] = {
      {FW_KIND_WORD, 4, 9, 1, 0, 2, {5, 8, 1}},   {FW_KIND_WORD, 4, 9, 1, 1, 1, {5, 5, 1}},
      {FW_KIND_WORD, 20, 30, 1, 0, 0, {0, 0, 4}}, {FW_KIND_WORD, 0, 2, 1, 0, 0, {3, 0, 1}},
      {FW_KIND_WORD, 0, 9, 2, 0, 0, {0, 0, 4}},   {FW_KIND_ATTR, 8, 100, 1, 0, 1, {8, 8, 1}},
      {FW_KIND_ATTR, 9, 11, 1, 0, 0, {13, 0, 1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.low * 1000 + k.high);
    FwList list{};
    list.entry = w.Item(k.kind, k.kind == FW_KIND_WORD ? "w" : "color red");
    list.kind = k.kind;
    ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
    FwRange in{k.low, k.high, k.doc}, out{};
    EXPECT_EQ(c->probe(gsv, h, &list, &out, &in, k.flags), k.result);
    EXPECT_EQ(out.low, k.out.low);
    EXPECT_EQ(out.high, k.out.high);
    EXPECT_EQ(out.doc, k.out.doc);
    FwListClear(gsv, h, &list);
  }
  FwList list{};
  list.entry = w.Item(FW_KIND_WORD, "w");
  list.kind = FW_KIND_WORD;
  ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
  testing::internal::CaptureStdout();
  c->dump(gsv, h, nullptr, nullptr, 0);
  c->dump(gsv, h, &list, ".w", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Text" + std::string(24, ' ') + "\tSize\tDoc\tWord\n" + "w" + std::string(27, ' ') +
                "\t9\t2\t5\n" + "   1: <0> 3 5 8 13 \n" + "   4: <4> 1 \n");
  FwListClear(gsv, h, &list);
}

// A word-count list whose word numbers pass 2^32: nine differences of 2^29 - 1.
std::string Wide() {
  std::string s(1, '\0');
  for (int i = 0; i < 9; ++i) s += "\xFF\xFF\xFF\xFF";
  return s + std::string(1, '\0');
}

TEST_F(CodecsTest, DamagedListsAreReportedOnce) {
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "d", 0, 1);
  w.SetDocuments(4);
  const struct {
    const char* config;
    std::string bytes;
  } cases[] = {
      {"WCT", Raw({0x00, 0x01})},                    // a document without its end
      {"WCT", Raw({0x00, 0x81})},                    // a varint cut by the data's end
      {"WCT", Raw({0x02, 0x01, 0x00, 0x00, 0x00})},  // a second document not after the first
      {"WCT", Raw({0x09, 0x01, 0x00})},              // beyond the partition
      {"WCT", Wide()},                               // word numbers past 32 bits
      {"Fast PSW", Raw({0x02, 0x00, 0x40, 0x03, 0x02, 0x42, 0x84, 1, 5, 0x2C, 1})},  // order
      {"Fast PSW", Raw({0x02, 0x00, 0x40, 0x01, 0x09, 0x42, 0x84, 1, 5, 0x2C, 1})},  // > count
      {"Fast PSW", Raw({0x02, 0x00, 0x40, 0x01, 0x02, 0x42, 0x85, 1, 5, 0x2C, 1})},  // end
      {"Fast PSW", Raw({0x02, 0x00, 0x40, 0x01, 0x02, 0x43, 0x84, 1, 5, 0x2C, 1})},  // between
      {"Fast PSW", Raw({0x09, 0x00, 0x00, 0x01})},                                   // tables
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(Hex(k.bytes));
    FwWriter copy(gsv);
    copy.Add(FW_KIND_WORD, "d", 0, 1);
    copy.SetDocuments(4);
    FwHandle* h = Build(Shape(k.config), copy, "d" + std::to_string(n++));
    ASSERT_NE(h, nullptr);
    Overwrite(h, 0, k.bytes);
    recorder.Clear();
    FwLookupCursor cursor{"d", 0, TPOP_WORD, FW_KIND_WORD};
    FwList list{};
    EXPECT_EQ(FwListOpenTerm(gsv, h, &list, &cursor, 0), FW_E_TOO_LARGE);
    int reports = 0;
    for (const auto& m : recorder.messages) reports += m.code == FW_E_LIST_DAMAGED;
    EXPECT_EQ(reports, 1);
    FwInst* chain = nullptr;
    EXPECT_EQ(FwDocWordsRead(gsv, h, 0, nullptr, &chain), 0);
    EXPECT_EQ(chain, nullptr);
  }
}

// ---- The vector codec. ----

TEST_F(CodecsTest, VectorGoldenBytesAndWidths) {
  FwWriter w(gsv);
  w.Add(FW_KIND_WORD, "a", 3, 1);
  w.Add(FW_KIND_WORD, "a", 3, 5);
  w.Add(FW_KIND_WORD, "a", 7, 300);
  // An instance area of 63 bytes has 1-byte end entries, one of 64 bytes 2-byte ones.
  for (uint32_t k = 0; k < 63; ++k) w.Add(FW_KIND_WORD, "b63", 0, k + 1);
  for (uint32_t k = 0; k < 64; ++k) w.Add(FW_KIND_WORD, "b64", 0, k + 1);
  // A document whose largest value is 0x10000 stores 3-byte values (size code 3).
  w.Add(FW_KIND_WORD, "c", 1, 7);
  w.Add(FW_KIND_WORD, "c", 1, 0x10000);
  w.SetDocuments(255);
  FwHandle* h = Build(Shape("Fast PSW"), w);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Hex(ListBytes(h, w.Item(FW_KIND_WORD, "a"))), "02 00 40 03 07 42 84 01 05 2C 01");
  const std::string b63 = ListBytes(h, w.Item(FW_KIND_WORD, "b63"));
  EXPECT_EQ(Hex(b63.substr(0, 5)), "01 00 40 00 7F");  // W 1: size code 1, end 63
  const std::string b64 = ListBytes(h, w.Item(FW_KIND_WORD, "b64"));
  EXPECT_EQ(Hex(b64.substr(0, 6)), "01 00 80 00 40 40");  // W 2: size code 1 in the top bits
  EXPECT_EQ(Hex(ListBytes(h, w.Item(FW_KIND_WORD, "c"))), "01 00 40 01 C6 07 00 00 00 00 01");
  int32_t enc = 0;
  ASSERT_EQ(KDBF_read_integer(gsv, h->database, h->schema->encode_field, 0, &enc), 0);
  EXPECT_EQ(enc, 14);
  EXPECT_EQ(WalkEntry(h, w.Item(FW_KIND_WORD, "a")), (Walked{{3, 1}, {3, 5}, {7, 300}}));
  // With 256 documents the document table takes 2 bytes per document.
  FwWriter w2(gsv);
  w2.Add(FW_KIND_WORD, "a", 3, 1);
  w2.Add(FW_KIND_WORD, "a", 3, 5);
  w2.Add(FW_KIND_WORD, "a", 255, 300);
  w2.SetDocuments(256);
  FwHandle* h2 = Build(Shape("Fast WCT"), w2, "w2");
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(Hex(ListBytes(h2, 0)), "02 00 40 03 00 FF 00 42 84 01 05 2C 01");
  ASSERT_EQ(KDBF_read_integer(gsv, h2->database, h2->schema->encode_field, 0, &enc), 0);
  EXPECT_EQ(enc, 13);
  // A purge that keeps nothing stores the empty header.
  std::vector<uint8_t> all(40, 0xFF);
  FwList list{};
  list.entry = 0;
  list.kind = FW_KIND_WORD;
  EXPECT_EQ(FwListPurge(gsv, h2, &list, all.data(), nullptr), 0);
  EXPECT_EQ(Hex(Data(list)), "00 00 00");
  FwListClear(gsv, h2, &list);
}

// 8193 documents of 20000 have 4 skip entries (zero after a build, filled by a purge); 8192
// have none. Seeks far ahead land right either way.
TEST_F(CodecsTest, VectorSkipTables) {
  FwWriter w(gsv);
  for (uint16_t d = 0; d < 8193; ++d) w.Add(FW_KIND_WORD, "many", static_cast<uint16_t>(d * 2), 1);
  for (uint16_t d = 0; d < 8192; ++d) w.Add(FW_KIND_WORD, "most", static_cast<uint16_t>(d * 2), 1);
  w.SetDocuments(20000);
  FwHandle* h = Build(Shape("Fast WCT"), w);
  ASSERT_NE(h, nullptr);
  const std::string many = ListBytes(h, w.Item(FW_KIND_WORD, "many"));
  const std::string most = ListBytes(h, w.Item(FW_KIND_WORD, "most"));
  EXPECT_EQ(Hex(many.substr(0, 15)), "01 20 80 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(many.size(), 15 + 8193 * 2 + 8193 * 2 + 8193u);
  EXPECT_EQ(most.size(), 3 + 8192 * 2 + 8192 * 2 + 8192u);
  const FwCodec* c = Codec(h);
  {
    // Documents 0, 2, 4, ...: a seek far ahead with a zero skip table lands right.
    FwList list{};
    list.entry = w.Item(FW_KIND_WORD, "many");
    list.kind = FW_KIND_WORD;
    ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
    EXPECT_EQ(c->seek(gsv, h, &list, 9000), 0);
    EXPECT_EQ(c->seek(gsv, h, &list, 16001), -2);
    EXPECT_EQ(list.doc, 16002);
    EXPECT_EQ(c->seek(gsv, h, &list, 16382), 0);
    FwListClear(gsv, h, &list);
  }
  // Purged of document 0: the documents move down by one and the skip table is filled.
  std::vector<uint8_t> deleted(2500, 0);
  deleted[0] = 1;
  std::vector<uint16_t> renumber(20000);
  for (uint32_t d = 1; d < 20000; ++d) renumber[d] = static_cast<uint16_t>(d - 1);
  renumber[0] = 0xFFFF;
  FwList list{};
  list.entry = w.Item(FW_KIND_WORD, "many");
  list.kind = FW_KIND_WORD;
  EXPECT_EQ(FwListPurge(gsv, h, &list, deleted.data(), renumber.data()), 8192);
  const std::string purged = Data(list);
  // 8192 documents: no skip table any more.
  EXPECT_EQ(Hex(purged.substr(0, 3)), "00 20 80");
  FwListClear(gsv, h, &list);
  // Two documents deleted of a list of 8195: the skip table stays, filled.
  FwWriter w3(gsv);
  for (uint16_t d = 0; d < 8195; ++d) w3.Add(FW_KIND_WORD, "many", static_cast<uint16_t>(d * 2), 1);
  w3.SetDocuments(20000);
  FwHandle* h3 = Build(Shape("Fast WCT"), w3, "w3");
  ASSERT_NE(h3, nullptr);
  list = FwList{};
  list.entry = 0;
  list.kind = FW_KIND_WORD;
  deleted[0] = 0x05;  // documents 0 and 2
  renumber[0] = renumber[2] = 0xFFFF;
  renumber[1] = 0;
  for (uint32_t d = 3; d < 20000; ++d) renumber[d] = static_cast<uint16_t>(d - 2);
  EXPECT_EQ(FwListPurge(gsv, h3, &list, deleted.data(), renumber.data()), 8193);
  const std::string filled = Data(list);
  // Documents 2 i - 2 for i >= 2: 4096 k - 1 is first reached by i = 2048 k + 1 (index 2048 k - 1).
  EXPECT_EQ(zyn_test::Le(filled, 3, 3), 2047u);
  EXPECT_EQ(zyn_test::Le(filled, 6, 3), 4095u);
  EXPECT_EQ(zyn_test::Le(filled, 9, 3), 6143u);
  EXPECT_EQ(zyn_test::Le(filled, 12, 3), 8191u);
  Overwrite(h3, 0, filled);
  FwList read{};
  read.entry = 0;
  read.kind = FW_KIND_WORD;
  ASSERT_EQ(c->open(gsv, h3, &read, 0, 0), 0);
  EXPECT_EQ(c->seek(gsv, h3, &read, 9000), 0);
  EXPECT_EQ(c->seek(gsv, h3, &read, 16385), -2);
  EXPECT_EQ(read.doc, 16386);
  FwListClear(gsv, h3, &read);
  FwListClear(gsv, h3, &list);
  EXPECT_FALSE(recorder.Has(FW_E_LIST_DAMAGED));
}

// A list whose instance area passes 4 MiB has 4-byte end entries, the size code in their top
// two bits; it is read only by a handle whose list limit allows it.
TEST_F(CodecsTest, VectorStoredFourByteEntries) {
  FwWriter w(gsv);
  const uint32_t n = 0x400000 / 4 + 1;
  for (uint32_t k = 0; k < n; ++k) w.Add(FW_KIND_WORD, "big", 0, 0x1000000 + k);
  w.Add(FW_KIND_WORD, "big", 1, 2);
  w.SetDocuments(2);
  KdbHandle* db = NewIndex(Shape("Fast PSW"), "big");
  ASSERT_NE(db, nullptr);
  FwHandleOpenArgs args{};
  args.database = db;
  args.max_list_bytes = 0x1000000;
  FwHandle* h = nullptr;
  ASSERT_EQ(FwHandleOpen(gsv, &h, &args, db), 0);
  handles_.push_back(h);
  ASSERT_EQ(w.Write(h), 0);
  const std::string bytes = ListBytes(h, 0);
  ASSERT_EQ(bytes.size(), 3 + 2 + 8 + 4u * n + 1);
  EXPECT_EQ(static_cast<uint8_t>(bytes[2]) >> 6, 0);  // width code 0: 4 bytes
  EXPECT_EQ(zyn_test::Le(bytes, 5, 4), 0u << 30 | 4 * n);
  EXPECT_EQ(zyn_test::Le(bytes, 9, 4), 1u << 30 | (4 * n + 1));
  Walked got = WalkEntry(h, 0);
  ASSERT_EQ(got.size(), n + 1);
  EXPECT_EQ(got[n - 1], (std::pair<uint16_t, uint32_t>{0, 0x1000000 + n - 1}));
  EXPECT_EQ(got[n], (std::pair<uint16_t, uint32_t>{1, 2}));
  // The default limit leaves it unread.
  FwHandle* small = Open(db);
  ASSERT_NE(small, nullptr);
  FwLookupCursor cursor{"big", 0, TPOP_WORD, FW_KIND_WORD};
  FwList list{};
  EXPECT_EQ(FwListOpenTerm(gsv, small, &list, &cursor, 0), FW_E_TOO_LARGE);
}

// ---- The zone codec. ----

TEST_F(CodecsTest, ZoneGoldenBytes) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    FwIndexShape shape;
    shape.level = level;
    FwWriter w(gsv);
    w.AddZone("section", 3, 5, 9);
    w.AddZone("section", 3, 20, 20);
    // One region per document, dense: the array format in level 2 only.
    for (uint16_t d = 0; d < 10; ++d) w.AddZone("title", d, 10 + d, 12 + d);
    w.SetDocuments(10);
    FwHandle* h = Build(shape, w, "z" + std::to_string(level));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Hex(ListBytes(h, w.Item(FW_KIND_ZONE, "section"), FW_KIND_ZONE)),
              "03 09 05 13 01 00");
    const std::string title = ListBytes(h, w.Item(FW_KIND_ZONE, "title"), FW_KIND_ZONE);
    if (level == 2) {
      EXPECT_EQ(Hex(title), "04 01 09 00 00 00 03 00 00 00 00 00 00 00 00 00 11 0C 85 31 D0 95 00");
      int32_t enc = 0;
      ASSERT_EQ(KDBF_read_integer(gsv, h->database, h->schema->encode_field,
                                  w.Item(FW_KIND_ZONE, "title"), &enc),
                0);
      EXPECT_EQ(enc, 19);
    } else {
      EXPECT_EQ(Hex(title.substr(0, 8)), "00 0E 03 00 01 0F 03 00");
    }
    std::vector<Region> want;
    for (uint16_t d = 0; d < 10; ++d) want.push_back({d, 10 + d, 12 + d});
    EXPECT_EQ(Regions(h, w.Item(FW_KIND_ZONE, "title"), 10), want);
    EXPECT_EQ(Regions(h, w.Item(FW_KIND_ZONE, "section"), 10),
              (std::vector<Region>{{3, 5, 9}, {3, 20, 20}}));
    EXPECT_EQ(Stats(h, w.Item(FW_KIND_ZONE, "title"), FW_DOC_END, FW_KIND_ZONE),
              (std::vector<uint32_t>{10, 0, 0, 10}));
    EXPECT_EQ(Stats(h, w.Item(FW_KIND_ZONE, "section"), 3, FW_KIND_ZONE),
              (std::vector<uint32_t>{1, 0, 0, 2}));
  }
}

TEST_F(CodecsTest, ZoneProbesAndArrayGaps) {
  FwWriter w(gsv);
  w.AddZone("z", 1, 8, 10);
  w.AddZone("z", 1, 13, 15);
  w.AddZone("a", 0, 8, 10);
  w.AddZone("a", 2, 13, 15);
  w.AddZone("a", 3, 13, 15);
  w.SetDocuments(4);
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  const FwCodec* c = Codec(h, FW_KIND_ZONE);
  const struct {
    const char* zone;
    uint32_t low, high;
    uint16_t doc;
    int result;
    FwRange out;
  } cases[] = {
      {"z", 10, 12, 1, 1, {8, 10, 1}},   // overlaps 8..10
      {"z", 11, 12, 1, 0, {13, 15, 1}},  // 13..15 begins beyond: the search ends there
      {"z", 16, 20, 1, 0, {0, 0, FW_DOC_END}},
      {"a", 9, 9, 0, 1, {8, 10, 0}},
      {"a", 1, 2, 0, 0, {0, 0, 2}},    // array: no match, moved to the next region's document
      {"a", 13, 13, 1, 0, {0, 0, 2}},  // document 1 has no region
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.zone) + std::to_string(k.low));
    FwList list{};
    list.entry = w.Item(FW_KIND_ZONE, k.zone);
    list.kind = FW_KIND_ZONE;
    ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
    FwRange in{k.low, k.high, k.doc}, out{};
    EXPECT_EQ(c->probe(gsv, h, &list, &out, &in, 0), k.result);
    EXPECT_EQ(out.low, k.out.low);
    EXPECT_EQ(out.high, k.out.high);
    EXPECT_EQ(out.doc, k.out.doc);
    FwListClear(gsv, h, &list);
  }
  EXPECT_EQ(Regions(h, w.Item(FW_KIND_ZONE, "a"), 4),
            (std::vector<Region>{{0, 8, 10}, {2, 13, 15}, {3, 13, 15}}));
}

// Merges equal builds of the union; purges equal builds of what is kept (the region format) or
// read the same (the array format, which keeps its bases and widths); a purge keeping nothing of
// a region list stores FF FF 03; loads of several zone entries hold the union, regions held by
// another dropped.
TEST_F(CodecsTest, ZoneMergePurgeLoad) {
  std::mt19937 rng(19);
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    FwIndexShape shape;
    shape.level = level;
    const std::string tag = std::to_string(level);
    FwWriter a(gsv), b(gsv), both(gsv), kept(gsv);
    std::vector<uint8_t> deleted(8, 0);
    for (int d : {1, 4, 30, 41}) deleted[d >> 3] |= static_cast<uint8_t>(1 << (d & 7));
    std::vector<uint16_t> renumber(50);
    uint16_t next = 0;
    for (int d = 0; d < 50; ++d) renumber[d] = (deleted[d >> 3] >> (d & 7)) & 1 ? 0xFFFF : next++;
    for (uint16_t d = 0; d < 50; ++d) {
      FwWriter& src = d < 30 ? a : b;
      const uint16_t local = d < 30 ? d : static_cast<uint16_t>(d - 30);
      auto add = [&](const char* zone, uint32_t first, uint32_t last) {
        src.AddZone(zone, local, first, last);
        both.AddZone(zone, d, first, last);
        if (renumber[d] != 0xFFFF) kept.AddZone(zone, renumber[d], first, last);
      };
      uint32_t at = 1 + rng() % 10;
      add("dense", at, at + rng() % 5);  // one a document: an array in level 2
      for (int k = 0; k < 3; ++k) {
        if (rng() % 2) continue;
        at += 1 + rng() % 50;
        add("para", at, at + rng() % 20);
      }
      if (d == 4) add("gone", 3, 4);  // only in a deleted document
    }
    a.SetDocuments(30);
    b.SetDocuments(20);
    both.SetDocuments(50);
    kept.SetDocuments(next);
    FwHandle* ha = Build(shape, a, "a" + tag);
    FwHandle* hb0 = Build(shape, b, "b" + tag);
    FwHandle* hb = Build(shape, both, "both" + tag);
    FwHandle* hk = Build(shape, kept, "kept" + tag);
    ASSERT_TRUE(ha && hb0 && hb && hk);
    FwPartView pa{ha->database, nullptr, 0, 1, 0, 30, nullptr};
    FwPartView pb{hb0->database, nullptr, 30, 2, 30, 20, nullptr};
    FwHandle* const sources[2] = {Open(ha->database, &pa), Open(hb0->database, &pb)};
    for (const char* zone : {"dense", "para"}) {
      SCOPED_TRACE(zone);
      FwList lists[2] = {};
      lists[0].entry = a.Item(FW_KIND_ZONE, zone);
      lists[1].entry = b.Item(FW_KIND_ZONE, zone);
      lists[0].kind = lists[1].kind = FW_KIND_ZONE;
      FwList out{};
      out.kind = FW_KIND_ZONE;
      ASSERT_EQ(FwListMerge(gsv, hb, &out, sources, lists, 2, zone, nullptr), 0);
      const int32_t item = both.Item(FW_KIND_ZONE, zone);
      EXPECT_EQ(Hex(Data(out)), Hex(ListBytes(hb, item, FW_KIND_ZONE)));
      FwListClear(gsv, hb, &out);
      FwList purged{};
      purged.entry = item;
      purged.kind = FW_KIND_ZONE;
      EXPECT_GT(FwListPurge(gsv, hb, &purged, deleted.data(), renumber.data()), 0);
      const bool array = (purged.encoding & 7) == 3;
      EXPECT_EQ(array, level == 2 && std::string(zone) == "dense");
      if (!array) {
        EXPECT_EQ(Hex(Data(purged)),
                  Hex(ListBytes(hk, kept.Item(FW_KIND_ZONE, zone), FW_KIND_ZONE)));
      }
      // Written back and read, the purged list holds the kept regions.
      const int32_t ik = kept.Item(FW_KIND_ZONE, zone);
      purged.entry = ik;
      ASSERT_EQ(FwListWrite(gsv, hk, &purged, nullptr), 0);
      FwListClear(gsv, hb, &purged);
      std::vector<Region> want;
      for (const auto& t : kept.terms())
        if (t.kind == FW_KIND_ZONE && t.text == zone)
          for (const auto& r : t.instances) want.push_back({r.doc, r.position, r.location});
      EXPECT_EQ(Regions(hk, ik, next), want);
    }
    FwList gone{};
    gone.entry = both.Item(FW_KIND_ZONE, "gone");
    gone.kind = FW_KIND_ZONE;
    EXPECT_EQ(FwListPurge(gsv, hb, &gone, deleted.data(), renumber.data()), 0);
    EXPECT_EQ(Hex(Data(gone)), "FF FF 03");
    FwListClear(gsv, hb, &gone);
  }
  // A load of two zone entries: the union, a region inside another of the same document gone.
  FwWriter w(gsv);
  w.AddZone("x", 0, 5, 20);
  w.AddZone("x", 2, 1, 1);
  w.AddZone("y", 0, 7, 9);
  w.AddZone("y", 0, 30, 31);
  w.AddZone("y", 1, 4, 4);
  w.SetDocuments(3);
  FwHandle* h = Build(FwIndexShape{}, w, "load");
  ASSERT_NE(h, nullptr);
  FwLookupResult* r = FwLookupResultNew(gsv, nullptr, 2);
  r->kind = FW_KIND_ZONE;
  r->count = 2;
  r->entries[0] = w.Item(FW_KIND_ZONE, "x");
  r->entries[1] = w.Item(FW_KIND_ZONE, "y");
  FwList list{};
  ASSERT_EQ(FwListOpen(gsv, h, &list, r, 0, 1), 0);
  const FwCodec* c = Codec(h, FW_KIND_ZONE);
  ASSERT_EQ(c->load(gsv, h, &list), 0);
  EXPECT_EQ(Hex(Data(list)), "00 09 10 1D 02 00 01 08 01 00 01 05 01 00");
  FwListClear(gsv, h, &list);
  FwLookupFree(gsv, r);
}

TEST_F(CodecsTest, ZoneLimitsAndDamage) {
  // A region that begins at 2^29 or beyond in a position schema is left out with a warning.
  FwWriter w(gsv);
  w.AddZone("far", 0, 5, 6, 2);
  w.AddZone("far", 0, (1u << 29) + 10, (1u << 29) + 12, 2);
  w.AddZone("far", 1, 1, 2, 2);
  w.AddZone("empty", 1, 9, 8);  // ends before it begins: no word, left out
  w.AddZone("empty", 1, 9, 9);
  w.SetDocuments(2);
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(recorder.Has(FW_E_ZONE_DROPPED));
  EXPECT_EQ(Regions(h, w.Item(FW_KIND_ZONE, "far"), 2),
            (std::vector<Region>{{0, 5, 6}, {1, 1, 2}}));
  EXPECT_EQ(Regions(h, w.Item(FW_KIND_ZONE, "empty"), 2), (std::vector<Region>{{1, 9, 9}}));
  const int32_t e = w.Item(FW_KIND_ZONE, "far");
  const struct {
    int encoding;
    std::string bytes;
  } cases[] = {
      {17, Raw({0x00, 0x09, 0x05})},                    // a document without its end
      {17, Raw({0x00, 0x09})},                          // a region cut short
      {17, Raw({0x00, 0x09, 0x00, 0x00})},              // a region of no length
      {17, Raw({0x05, 0x09, 0x01, 0x00})},              // beyond the partition
      {19, Raw({0x04, 0x01, 0, 0, 0, 0, 0, 0, 0, 0})},  // header cut
      {19, Raw({0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF})},  // width 0
      {19, Raw({0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF})},  // width 32
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(Hex(k.bytes));
    Overwrite(h, e, k.bytes, FW_KIND_ZONE);
    SetEncoding(h, e, k.encoding);
    recorder.Clear();
    FwList list{};
    list.entry = e;
    list.kind = FW_KIND_ZONE;
    list.encoding = 17;
    const FwCodec* c = Codec(h, FW_KIND_ZONE);
    ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
    EXPECT_TRUE(list.flags & FW_LIST_NOT_LOADED);
    EXPECT_TRUE(recorder.Has(FW_E_LIST_DAMAGED));
    EXPECT_EQ(c->next(gsv, h, &list), 1);
    FwListClear(gsv, h, &list);
  }
  // An array entry whose start value is 0 is a document without region.
  Overwrite(h, e, Raw({0x02, 0x01, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C}), FW_KIND_ZONE);
  SetEncoding(h, e, 19);
  EXPECT_EQ(Regions(h, e, 2), (std::vector<Region>{{1, 5, 6}}));
}

// ---- The word-list directory codec. ----

TEST_F(CodecsTest, DirectoryListsAndDump) {
  const std::string cls =
      Descriptor("dir_class.ddd",
                 "data-table: w\n{\nvarwidth: FWWORD hw\nvarwidth: FWSPAN hw\n}\n"
                 "data-table: b\n{\nfixwidth: FWIDX 3 TEXT\n}\n"
                 "data-table: p\n{\nfixwidth: PARTNUM 4 UNSIGNED-INTEGER\n}\n");
  KdbHandle* db = Create(dir / "span.wld", cls);
  ASSERT_NE(db, nullptr);
  const int32_t parts[] = {17, 23, 42};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KDBN_write_integer(gsv, db, "PARTNUM", i, parts[i]), 0);
  const std::string list_bytes = Raw({0x07, 0, 0, 1, 42, 0, 0, 3});  // 1 << 24 | 7, 3 << 24 | 42
  ASSERT_EQ(KDBN_write_entry(gsv, db, "FWSPAN", 0, list_bytes.data(), 8), 0);
  ASSERT_EQ(KDBN_write_string(gsv, db, "FWWORD", 0, "apple"), 0);
  ASSERT_EQ(KDBN_write_entry(gsv, db, "FWSPAN", 1, Raw({1, 0, 0, 4}).data(), 4), 0);
  ASSERT_EQ(KDBN_write_string(gsv, db, "FWWORD", 1, "bad"), 0);
  FwHandle* h = Open(db);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->schema->directory);
  const FwCodec* c = Codec(h);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->header, 0x18u);
  EXPECT_EQ(c->seek, nullptr);
  FwList list{};
  list.entry = 0;
  list.kind = FW_KIND_WORD;
  ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
  EXPECT_EQ(list.doc, FW_DOC_END);
  testing::internal::CaptureStdout();
  c->dump(gsv, h, nullptr, nullptr, 0);
  c->dump(gsv, h, &list, "apple", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Text" + std::string(24, ' ') + "\tType\t~Doc\t~Inst\n" + "apple" +
                std::string(23, ' ') + "\tWord\t0\t0\n" + " 00000017:7  00000042:42 \n");
  FwListClear(gsv, h, &list);
  // A span index past PARTNUM is damage.
  list.entry = 1;
  list.kind = FW_KIND_WORD;
  ASSERT_EQ(c->open(gsv, h, &list, 0, 0), 0);
  EXPECT_TRUE(list.flags & FW_LIST_NOT_LOADED);
  EXPECT_TRUE(recorder.Has(FW_E_LIST_DAMAGED));
  FwListClear(gsv, h, &list);
  // Directory lists are never built from instance chains.
  FwBuilder builder{};
  EXPECT_EQ(c->build(gsv, h, &list, &builder, 0, 0, 0), -2);
  ASSERT_EQ(c->empty(gsv, h, &list), 0);
  EXPECT_TRUE(list.flags & FW_LIST_NOT_LOADED);
}

}  // namespace
