// N-gram files: packed integers and header bytes, the columns and lists a build writes over a
// word list (case groups, repeated trigrams, open offsets, the level columns at 256 and 65536
// trigrams), the passes of a build under a small memory budget, and the information record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Hex;

class NgramTest : public FwTest {
 protected:
  // A word index holding the words (one instance each, in document 0).
  FwHandle* Words(const std::vector<std::string>& words, const std::string& name = "w",
                  FwIndexShape shape = FwIndexShape{}) {
    FwWriter w(gsv);
    for (const std::string& t : words) w.Add(FW_KIND_WORD, t, 0, 1);
    w.SetDocuments(1);
    FwHandle* h = Build(shape, w, name);
    if (h != nullptr) {
      sorted_.clear();
      for (const auto& t : w.terms()) sorted_.push_back(t.text);
    }
    return h;
  }
  // A new n-gram file built over the handle's words; null on failure.
  KdbHandle* Ngrams(FwHandle* source, const std::string& name = "n", int32_t revision = 7) {
    const std::string cls = File(name + "_class.ngm", zyn_test::NgmDescriptor());
    KdbHandle* db = Create(dir / (name + ".ngm"), cls);
    if (db == nullptr) return nullptr;
    NgmBuildReq req{source, 1234, revision, db};
    if (NgmDrvInit(gsv, &req) != 0 || NgmDrvRun(gsv, &req) != 0 || NgmDrvTerm(gsv, &req) != 0)
      return nullptr;
    return db;
  }
  std::string Trigram(KdbHandle* db, const char* field, int32_t entry) {
    char b[8] = {};
    if (KDBN_read_entry(gsv, db, field, entry, b, 3) != 0) return "<error>";
    return std::string(b, strnlen(b, 3));
  }
  std::string Entry(KdbHandle* db, const char* field, int32_t entry) {
    const int32_t n = KDBN_entry_size(gsv, db, field, entry);
    std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0) {
      EXPECT_EQ(KDBN_read_entry(gsv, db, field, entry, out.data(), n), 0);
    }
    return out;
  }
  int32_t Number(KdbHandle* db, const std::string& trigram) {
    const int32_t n = KDBN_num_entries(gsv, db, "NGRAMTEXT");
    for (int32_t i = 0; i < n; ++i)
      if (Trigram(db, "NGRAMTEXT", i) == trigram) return i;
    return -1;
  }
  int32_t Word(const std::string& text) const {
    for (size_t i = 0; i < sorted_.size(); ++i)
      if (sorted_[i] == text) return static_cast<int32_t>(i);
    return -1;
  }
  // Takes kilobytes of the memory budget (Release gives them back).
  void Consume(int64_t kb) {
    while (kb > 0) {
      const int64_t k = std::min<int64_t>(kb, 1 << 20);
      MemStatsAdd(gsv, static_cast<int32_t>(k * 1024));
      taken_ += k;
      kb -= k;
    }
  }
  void Release() {
    while (taken_ > 0) {
      const int64_t k = std::min<int64_t>(taken_, 1 << 20);
      MemStatsAdd(gsv, -static_cast<int32_t>(k * 1024));
      taken_ -= k;
    }
  }
  void TearDown() override {
    Release();
    FwTest::TearDown();
  }
  std::vector<std::string> sorted_;
  int64_t taken_ = 0;
};

TEST(NgmPack, GoldenBytesAndRoundTrips) {
  const struct {
    uint32_t value;
    const char* bytes;
    int size;
  } cases[] = {{0, "00", 1},
               {191, "BF", 1},
               {192, "C0 C0", 2},
               {8191, "DF FF", 2},
               {8192, "E0 20 00", 3},
               {0xFFFFF, "EF FF FF", 3},
               {0x100000, "F0 10 00 00", 4},
               {0x7FFFFFF, "F7 FF FF FF", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t b[8] = {};
    uint8_t* end = NgmPackPut(b, c.value);
    EXPECT_EQ(end - b, c.size);
    EXPECT_EQ(NgmPackSize(c.value), c.size);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(b), static_cast<size_t>(end - b))), c.bytes);
    EXPECT_EQ(NgmPackPeek(b), c.value);
    const uint8_t* cursor = b;
    EXPECT_EQ(NgmPackGet(&cursor), c.value);
    EXPECT_EQ(cursor, end);
  }
  const uint8_t marker[1] = {NGM_PACK_END};
  EXPECT_EQ(NGM_PACK_END, 0xFBu);
  const uint8_t* cursor = marker;
  EXPECT_EQ(NgmPackGet(&cursor), NGM_PACK_ENDED);
  EXPECT_EQ(cursor, marker + 1);
  uint8_t big[4];
  EXPECT_EQ(NgmPackPut(big, 0xFFFFFFFFu) - big, 4);  // past the largest: the largest
  EXPECT_EQ(NgmPackPeek(big), NGM_PACK_MAX);
}

TEST(NgmHeader, Fields) {
  EXPECT_EQ(NgmHeaderPut(20, 23, 9), 0xFF);  // offset 15, the last trigram, 7 variants
  uint32_t offset = 0, variants = 0, last = 0;
  NgmHeaderGet(0xFF, &offset, &variants, &last);
  EXPECT_EQ(offset, static_cast<uint32_t>(NGM_OPEN));
  EXPECT_EQ(variants, static_cast<uint32_t>(NGM_OPEN));
  EXPECT_EQ(last, 1u);
  EXPECT_EQ(NgmHeaderPut(3, 6, 2), 0x53);  // BANANA's second ANA: the last trigram
  NgmHeaderGet(0x53, &offset, &variants, &last);
  EXPECT_EQ(offset, 3u);
  EXPECT_EQ(variants, 2u);
  EXPECT_EQ(last, 1u);
  EXPECT_EQ(NgmHeaderPut(1, 6, 0), 0x01);
  EXPECT_EQ(NgmHeaderPut(14, 40, 6), 0xCE);
}

TEST_F(NgramTest, ColumnsAndListsOfABuild) {
  std::vector<std::string> words = {"banana", "ox", "a", "abcdefghijklmnopqrstuvwx"};
  // Nine words that differ only in case: one group, its trigrams recorded once.
  for (const char* v :
       {"Gamma", "gamma", "GAMMA", "gAmma", "gaMma", "gamMa", "gammA", "GAmma", "gAMma"})
    words.push_back(v);
  FwHandle* h = Words(words);
  ASSERT_NE(h, nullptr);
  KdbHandle* db = Ngrams(h);
  ASSERT_NE(db, nullptr);
  // The trigrams in order, every one once.
  std::set<std::string> all;
  for (const std::string& w : words) {
    std::string u = w;
    for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (size_t o = 0; o + 3 <= u.size(); ++o) all.insert(u.substr(o, 3));
  }
  const int32_t n = KDBN_num_entries(gsv, db, "NGRAMTEXT");
  ASSERT_EQ(n, static_cast<int32_t>(all.size()));
  std::vector<std::string> texts;
  for (int32_t i = 0; i < n; ++i) texts.push_back(Trigram(db, "NGRAMTEXT", i));
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), all);
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
  EXPECT_EQ(KDBN_num_entries(gsv, db, "NGRAMLEV2"), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, db, "NGRAMLEV1"), 0);
  // BANANA: ANA twice, at offsets 1 and 3 of the same word (the second a difference of 0).
  const int32_t banana = Word("banana");
  const int32_t ana = Number(db, "ANA");
  ASSERT_GE(ana, 0);
  EXPECT_EQ(Hex(Entry(db, "NGRAMRECS", ana)),
            Hex(std::string{static_cast<char>(banana), 0}) + " FB");
  EXPECT_EQ(Hex(Entry(db, "NGRAMINFO", ana)), "01 13");
  // A word's last trigram at offset 21: offset 15 and the last flag.
  const int32_t vwx = Number(db, "VWX");
  EXPECT_EQ(Hex(Entry(db, "NGRAMINFO", vwx)), "1F");
  // The case group: one occurrence of AMM, for the first word of the group, 7 (open) variants.
  const int32_t amm = Number(db, "AMM");
  const std::string recs = Entry(db, "NGRAMRECS", amm);
  ASSERT_EQ(recs.size(), 2u);
  const int32_t first = static_cast<int32_t>(
      std::find_if(sorted_.begin(), sorted_.end(),
                   [](const std::string& s) { return strcasecmp(s.c_str(), "gamma") == 0; }) -
      sorted_.begin());
  EXPECT_EQ(static_cast<uint8_t>(recs[0]), first);
  EXPECT_EQ(Hex(Entry(db, "NGRAMINFO", amm)), "E1");
  // Words of one and two characters hold no trigram: no list names "ox" or "a".
  for (int32_t i = 0; i < n; ++i) {
    const std::string r = Entry(db, "NGRAMRECS", i);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(r.data());
    uint32_t word = 0;
    bool started = false;
    for (;;) {
      const uint32_t v = NgmPackGet(&p);
      if (v == NGM_PACK_ENDED) break;
      word = started ? word + v : v;
      started = true;
      EXPECT_NE(word, static_cast<uint32_t>(Word("ox")));
      EXPECT_NE(word, static_cast<uint32_t>(Word("a")));
    }
    EXPECT_EQ(p, reinterpret_cast<const uint8_t*>(r.data()) + r.size());
  }
  // The information record and the header values.
  NgmInfo* info = nullptr;
  ASSERT_EQ(NgmInfoRead(gsv, nullptr, &info, db), 0);
  EXPECT_EQ(info->trigrams, n);
  EXPECT_EQ(info->revision, 7);
  int32_t v = -1;
  ASSERT_EQ(NgmWldRevRead(gsv, db, &v, 0), 0);
  EXPECT_EQ(v, 1234);
  ASSERT_EQ(NgmWldRevWrite(gsv, db, 9, 1), 0);
  ASSERT_EQ(NgmWldRevRead(gsv, db, &v, 1), 0);
  EXPECT_EQ(v, 9);
  NgmInfoFree(gsv, info);
}

// 256 trigrams give no NGRAMLEV2 entry, 257 give one (trigram 256); 65536 and 65537 likewise
// for NGRAMLEV1 (trigram 65536).
TEST_F(NgramTest, LevelColumns) {
  // Three-character words of a 60-character alphabet: one trigram each.
  std::string alphabet;
  for (int c = 0x21; c < 0x7F; ++c)
    if (!islower(c) && !strchr("*?![]{}\\", c)) alphabet += static_cast<char>(c);
  ASSERT_EQ(alphabet.size(), 60u);
  auto word = [&](int i) {
    return std::string{alphabet[i / 3600], alphabet[(i / 60) % 60], alphabet[i % 60]};
  };
  for (int n : {256, 257}) {
    std::vector<std::string> words;
    for (int i = 0; i < n; ++i) words.push_back(word(i));
    FwHandle* h = Words(words, "s" + std::to_string(n));
    ASSERT_NE(h, nullptr);
    KdbHandle* db = Ngrams(h, "s" + std::to_string(n));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(KDBN_num_entries(gsv, db, "NGRAMLEV2"), n == 257 ? 1 : 0);
    if (n == 257) {
      EXPECT_EQ(Trigram(db, "NGRAMLEV2", 0), Trigram(db, "NGRAMTEXT", 256));
    }
  }
  FwIndexShape plain;
  plain.level = 1;
  plain.casedex = plain.stemdex = plain.soundex = false;
  std::vector<std::string> words;
  for (int i = 0; i < 65537; ++i) words.push_back(word(i));
  FwHandle* h = Words(words, "big", plain);
  ASSERT_NE(h, nullptr);
  KdbHandle* db = Ngrams(h, "big");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(KDBN_num_entries(gsv, db, "NGRAMTEXT"), 65537);
  EXPECT_EQ(KDBN_num_entries(gsv, db, "NGRAMLEV2"), 256);
  ASSERT_EQ(KDBN_num_entries(gsv, db, "NGRAMLEV1"), 1);
  EXPECT_EQ(Trigram(db, "NGRAMLEV1", 0), Trigram(db, "NGRAMTEXT", 65536));
  EXPECT_EQ(Trigram(db, "NGRAMLEV2", 255), Trigram(db, "NGRAMTEXT", 65536));
  // The accelerator finds the trigrams the level columns hold with their own numbers: a word
  // holding trigram 256, and one holding trigram 65536.
  FwHandleOpenArgs args{};
  args.database = h->database;
  args.ngram = db;
  FwHandle* ha = nullptr;
  ASSERT_EQ(FwHandleOpen(gsv, &ha, &args, h->database), 0);
  handles_.push_back(ha);
  for (int32_t t : {0, 255, 256, 257, 65535, 65536}) {
    SCOPED_TRACE(t);
    const std::string text = Trigram(db, "NGRAMTEXT", t);
    const std::string pattern = "*" + text;
    ShiftOrPattern* compiled = nullptr;
    ASSERT_EQ(ShiftOrPatternCompile(gsv, nullptr, &compiled, pattern.c_str(), 0, 0), 0);
    FwLookupCursor cursor{pattern.c_str(), 0, TPOP_WILDCARD, FW_KIND_WORD};
    NgmAcclResult* r = nullptr;
    ASSERT_EQ(NgramAccl(gsv, &r, nullptr, ha, &cursor, compiled), 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 1);
    char out[8] = {};
    FwDidEntryRead(gsv, ha, FW_KIND_WORD, r->entries[0], out, sizeof out);
    EXPECT_EQ(std::string(out), text);
    FwLookupFree(gsv, r);
    ShiftOrPatternDestroy(compiled);
  }
}

// Under a small memory budget the lists are written in several passes, the same bytes as in one;
// past the budget a pass still holds a trigram (here too few of them for 32 passes: refused).
TEST_F(NgramTest, PassesUnderAMemoryBudget) {
  // 3000 words of 100 letters: some 290000 occurrences of 343 trigrams.
  std::vector<std::string> words;
  uint32_t seed = 1;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int k = 0; k < 100; ++k) {
      seed = seed * 1103515245 + 12345;
      w += static_cast<char>('a' + (seed >> 16) % 7);
    }
    words.push_back(w);
  }
  FwHandle* h = Words(words);
  ASSERT_NE(h, nullptr);
  KdbHandle* one = Ngrams(h, "one");
  ASSERT_NE(one, nullptr);
  const int32_t n = KDBN_num_entries(gsv, one, "NGRAMTEXT");
  int64_t total = 0, largest = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t k = KDBN_entry_size(gsv, one, "NGRAMINFO", i);
    total += k;
    largest = std::max(largest, k);
  }
  // A budget of about half the lists' bytes (the build takes some of it for itself): several
  // passes of a quarter of what is left each.
  const int32_t budget = static_cast<int32_t>(4 * total / 1024 / 2);
  ASSERT_GT(budget, 400);
  Consume(MemStatsAvailKbytes(gsv) - budget);
  recorder.Clear();
  KdbHandle* many = Ngrams(h, "many");
  Release();
  ASSERT_NE(many, nullptr);
  int passes = 0;
  for (const auto& m : recorder.messages) passes += m.code == NGM_M_PASS;
  EXPECT_GT(passes, 1);
  ASSERT_EQ(KDBN_num_entries(gsv, many, "NGRAMTEXT"), n);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(Entry(many, "NGRAMRECS", i), Entry(one, "NGRAMRECS", i)) << i;
    EXPECT_EQ(Entry(many, "NGRAMINFO", i), Entry(one, "NGRAMINFO", i)) << i;
  }
  Consume(MemStatsAvailKbytes(gsv) + 10);
  recorder.Clear();
  EXPECT_EQ(Ngrams(h, "none"), nullptr);
  Release();
  EXPECT_TRUE(recorder.Has(NGM_E_MEMORY));
  ASSERT_GT(total / largest, 32);
  EXPECT_TRUE(recorder.Has(NGM_E_PASSES));
}

TEST_F(NgramTest, RefusedBuildsAndInformation) {
  FwHandle* h = Words({"alpha", "beta"});
  ASSERT_NE(h, nullptr);
  // An n-gram file without one of its fields.
  const std::string cls =
      Descriptor("bad_class.ngm", "data-table: h\n{\nfixwidth: _NGMSTAMP 4 UNSIGNED-INTEGER\n}\n");
  KdbHandle* bad = Create(dir / "bad.ngm", cls);
  ASSERT_NE(bad, nullptr);
  NgmInfo* info = nullptr;
  EXPECT_EQ(NgmInfoRead(gsv, nullptr, &info, bad), -2);
  EXPECT_EQ(info, nullptr);
  EXPECT_TRUE(recorder.Has(SPAN_E_NGRAM));
  NgmBuildReq req{h, 1, 1, bad};
  EXPECT_EQ(NgmDrvRun(gsv, &req), -2);
  // No source word list.
  const std::string good = File("good_class.ngm", zyn_test::NgmDescriptor());
  KdbHandle* db = Create(dir / "good.ngm", good);
  ASSERT_NE(db, nullptr);
  recorder.Clear();
  NgmBuildReq none{nullptr, 1, 1, db};
  EXPECT_EQ(NgmDrvRun(gsv, &none), -2);
  EXPECT_TRUE(recorder.Has(NGM_E_NO_SOURCE));
  // A handle opened with an n-gram file that lacks a field is refused.
  FwHandleOpenArgs args{};
  args.database = h->database;
  args.ngram = bad;
  FwHandle* hn = nullptr;
  EXPECT_EQ(FwHandleOpen(gsv, &hn, &args, h->database), -2);
  EXPECT_EQ(hn, nullptr);
}

}  // namespace
