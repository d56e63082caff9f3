// The word-index build driver and the inversion over scripted documents: terms and positions
// read back through lookup and lists; words repeated at one position stored once; the 250-byte
// limit; the 256th word of a sentence; documents not in the work list, skipped and failing;
// fields written by tokens (and those a token may not write); zones and "NoIndex"; word
// information; stop and go lists with their compiled form; stamps, counts and frequencies; and
// the chunks a small memory budget makes, merged into lists equal to those of one chunk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fwi_session.h"

namespace {

using zyn_test::Attr;
using zyn_test::Field;
using zyn_test::FwiTest;
using zyn_test::IntField;
using zyn_test::KdbTest;
using zyn_test::Para;
using zyn_test::Pos;
using zyn_test::Sent;
using zyn_test::Tok;
using zyn_test::Type;
using zyn_test::W;
using zyn_test::Zone;

class BuildTest : public FwiTest {
 protected:
  // A handle over the built index (opened read-only).
  FwHandle* Index(const std::string& path = "") {
    KdbHandle* db = KdbTest::Open(path.empty() ? index_path : path, 0);
    if (db == nullptr) return nullptr;
    return FwiTest::Open(db);
  }
  // The (document, position) instances of a term, or {} when it is absent.
  std::vector<std::pair<uint16_t, uint32_t>> Term(FwHandle* h, const char* text,
                                                  int kind = FW_KIND_WORD) {
    FwLookupCursor c{text, 0, TPOP_WORD | TPOP_MOD_CASE, kind};
    FwLookupResult* r = nullptr;
    if (FwLookup(gsv, &r, nullptr, h, &c) != 0 || r == nullptr) return {};
    auto out = WalkEntry(h, r->entries[0], kind);
    FwLookupFree(gsv, r);
    return out;
  }
  bool Has(FwHandle* h, const char* text, int kind) {
    FwLookupCursor c{text, 0, TPOP_WORD | TPOP_MOD_CASE, kind};
    FwLookupResult* r = nullptr;
    const bool found = FwLookup(gsv, &r, nullptr, h, &c) == 0 && r != nullptr;
    FwLookupFree(gsv, r);
    return found;
  }
  int32_t SourceInt(const char* field, int32_t record) {
    KdbHandle* db = KdbTest::Open(source_path, 0);
    const int32_t v = Int(db, field, record);
    Close(db);
    return v;
  }
};

using Inst = std::vector<std::pair<uint16_t, uint32_t>>;

TEST_F(BuildTest, TermsPositionsCountsAndStamps) {
  const std::string src = Source("a", 3);
  script.docs[0] = {W("alpha"), W("beta"), W("alpha"), Sent(), W("gamma"), Para(), W("alpha")};
  script.docs[1] = {W("beta"), W("beta", 0x80), W("Beta")};  // not counted: the same position
  script.docs[2] = {};
  ASSERT_EQ(Build(src, dir / "a"), 0) << Messages();
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  // Words fold to upper case (the word kind has no case column).
  EXPECT_EQ(Term(h, "ALPHA"), (Inst{{0, Pos(0, 0, 0)}, {0, Pos(0, 0, 2)}, {0, Pos(1, 0, 0)}}));
  EXPECT_EQ(Term(h, "BETA"), (Inst{{0, Pos(0, 0, 1)}, {1, Pos(0, 0, 0)}, {1, Pos(0, 0, 1)}}));
  EXPECT_EQ(Term(h, "GAMMA"), (Inst{{0, Pos(0, 1, 0)}}));
  EXPECT_EQ(FwDocCountRead(gsv, h, nullptr), 3);
  uint32_t stamp = 0;
  ASSERT_EQ(FwStampRead(gsv, h, nullptr, &stamp, FW_STAMP_DDD), 0);
  EXPECT_EQ(stamp, 77u);
  ASSERT_EQ(FwStampRead(gsv, h, nullptr, &stamp, FW_STAMP_DID), 0);
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(Int(h->database, "NUMWORDS", 0), 5);
  EXPECT_EQ(Int(h->database, "NUMWORDS", 1), 2);
  EXPECT_EQ(Int(h->database, "NUMWORDS", 2), 0);
  FwLookupCursor c{"BETA", 0, TPOP_WORD | TPOP_MOD_CASE, FW_KIND_WORD};
  FwLookupResult* r = nullptr;
  ASSERT_EQ(FwLookup(gsv, &r, nullptr, h, &c), 0);
  uint32_t documents = 0, instances = 0;
  ASSERT_EQ(FwFreqRead(gsv, h, r->entries[0], &documents, &instances), 0);
  EXPECT_EQ(documents, 2u);
  EXPECT_EQ(instances, 3u);
  FwLookupFree(gsv, r);
  // Stems and soundex codes: "ALPHA" found by stem.
  FwLookupCursor stem{"alpha", 0, TPOP_STEM, FW_KIND_WORD};
  ASSERT_EQ(FwLookup(gsv, &r, nullptr, h, &stem), 0);
  ASSERT_NE(r, nullptr);
  FwLookupFree(gsv, r);
  EXPECT_EQ(Flags(), (std::vector<uint16_t>{FWI_WORK_INDEXED, FWI_WORK_INDEXED, FWI_WORK_INDEXED}));
  // The index belongs to its documents: the partition opens.
  const std::string part = dir / "a";
  PartDbs* p = OpenPart(part, PART_LEVEL_ALL);
  ASSERT_NE(p, nullptr) << Messages();
  EXPECT_EQ(p->doc_count, 3);
}

// Documents outside the work list, marked to be skipped, or whose stream does not start are
// skipped: security 0x80000000, no words, no instances.
TEST_F(BuildTest, SkippedDocuments) {
  const std::string src = Source("s", 5, {1});
  script.docs[0] = {W("one")};
  script.docs[1] = {W("unlisted")};
  script.docs[2] = {W("quiet")};
  script.docs[3] = {W("loud")};
  script.docs[4] = {W("failing")};
  script.failing = {4};
  work->entries[1].flags |= FWI_WORK_SKIP_QUIET;  // document 2
  work->entries[2].flags |= FWI_WORK_SKIP;        // document 3
  ASSERT_EQ(Build(src, dir / "s"), 0) << Messages();
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  for (const char* w : {"UNLISTED", "QUIET", "LOUD", "FAILING"})
    EXPECT_FALSE(Has(h, w, FW_KIND_WORD)) << w;
  EXPECT_TRUE(Has(h, "ONE", FW_KIND_WORD));
  for (int32_t d = 1; d <= 4; ++d) {
    EXPECT_EQ(static_cast<uint32_t>(SourceInt("_SECURITY", d)), FWI_SKIPPED) << d;
    EXPECT_EQ(Int(h->database, "NUMWORDS", d), 0);
  }
  EXPECT_EQ(SourceInt("_SECURITY", 0), 0);
  EXPECT_TRUE(recorder.Has(FWI_M_SKIPPED));
  EXPECT_TRUE(recorder.Has(FWI_E_READ));
  EXPECT_EQ(Flags(), (std::vector<uint16_t>{
                         FWI_WORK_INDEXED, FWI_WORK_SKIP_QUIET | FWI_WORK_SKIPPED,
                         FWI_WORK_SKIP | FWI_WORK_SKIPPED, FWI_WORK_NO_STREAM | FWI_WORK_SKIPPED}));
}

TEST_F(BuildTest, LimitsOfTexts) {
  const std::string src = Source("t", 2);
  const std::string w250(250, 'x'), w251(251, 'y');
  std::vector<Tok> words;
  for (int i = 0; i < 256; ++i) words.push_back(W("w" + std::to_string(i % 7)));
  words.push_back(W("after"));
  script.docs[0] = {W(w250), W(w251)};
  script.docs[1] = words;
  ASSERT_EQ(Build(src, dir / "t"), 0) << Messages();
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  std::string upper(250, 'X');
  EXPECT_EQ(Term(h, upper.c_str()), (Inst{{0, Pos(0, 0, 0)}}));
  EXPECT_FALSE(Has(h, std::string(251, 'Y').c_str(), FW_KIND_WORD));
  EXPECT_TRUE(recorder.Has(FWI_E_LONG_TEXT));
  // The 256th word of a sentence starts a new sentence (warned), the words go on.
  EXPECT_TRUE(recorder.Has(FWI_E_WORDS));
  EXPECT_EQ(Term(h, "AFTER"), (Inst{{1, Pos(0, 1, 0)}}));
}

TEST_F(BuildTest, BadFatalAndSkipTokens) {
  const std::string src = Source("b", 3);
  script.docs[0] = {W("kept")};
  script.docs[1] = {W("lost"), Type(TOKEN_SKIPDOC)};
  script.docs[2] = {W("bad"), Type(0x8001)};
  ASSERT_EQ(Build(src, dir / "b"), 0) << Messages();
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(Has(h, "KEPT", FW_KIND_WORD));
  EXPECT_FALSE(Has(h, "LOST", FW_KIND_WORD));
  EXPECT_FALSE(Has(h, "BAD", FW_KIND_WORD));
  EXPECT_TRUE(recorder.Has(FWI_E_SKIPDOC));
  EXPECT_TRUE(recorder.Has(FWI_E_BAD_TOKEN));
  // A fatal token fails the build: no word index is left.
  const std::string src2 = Source("f", 2);
  script.docs[1] = {W("x"), Type(298)};
  EXPECT_EQ(Build(src2, dir / "f"), -2);
  EXPECT_TRUE(recorder.Has(FWI_E_FATAL_TOKEN));
  EXPECT_FALSE(std::filesystem::exists(dir / "f.did"));
  EXPECT_EQ(request.state, nullptr);
}

// Field tokens write the document's fields, except those a token may not write.
TEST_F(BuildTest, FieldTokens) {
  const std::string src = Source("fl", 2);
  script.docs[0] = {Field("TITLE", "First"), IntField("COUNT", 42), IntField("_INDEX_DATE", 0x1234),
                    Field("TITLE", "Second", 4),  // only into an empty entry
                    Field("NOSUCH", "x")};
  script.docs[1] = {Field("_SECURITY", "5"),   Field("ZynKgwKey", "other"),
                    Field("_DOCID", "9"),      Field("_DOCIDX", "xx"),
                    Field("_DDDSTAMP", "1"),   Field("DOC_FN", "/etc"),
                    Field("_STYLE", "/tmp/x"), W("word")};
  ASSERT_EQ(Build(src, dir / "fl"), 0) << Messages();
  KdbHandle* db = KdbTest::Open(source_path, 0);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(Text(db, "TITLE", 0), "First");
  EXPECT_EQ(Int(db, "COUNT", 0), 42);
  // The document's own index date stays; another document gets the build's.
  EXPECT_EQ(Int(db, "_INDEX_DATE", 0), 0x1234);
  EXPECT_NE(Int(db, "_INDEX_DATE", 1), 0);
  EXPECT_EQ(Text(db, "ZynKgwKey", 1), "d1");
  EXPECT_EQ(Int(db, "_SECURITY", 1), 0);
  EXPECT_EQ(Int(db, "_DDDSTAMP", 0), 77);
  int refused = 0;
  for (const auto& m : recorder.messages) refused += m.code == FWI_E_FIELD_REFUSED;
  EXPECT_EQ(refused, 7);
}

TEST_F(BuildTest, ZonesAndNoIndex) {
  const std::string src = Source("z", 2);
  script.docs[0] = {Zone("title"),         W("head"),   Zone("", true),        W("body"),
                    Zone("NoIndex"),       W("hidden"), Zone("noindex"),       W("deeper"),
                    Zone("NoIndex", true), W("still"),  Zone("NOINDEX", true), W("visible"),
                    Zone("orphan", true)};
  script.docs[1] = {Attr("lang", "en"), W("w")};
  ASSERT_EQ(Build(src, dir / "z"), 0) << Messages();
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(Has(h, "TITLE", FW_KIND_ZONE));
  EXPECT_FALSE(Has(h, "ORPHAN", FW_KIND_ZONE));  // an end without a start adds nothing
  EXPECT_FALSE(Has(h, "NOINDEX", FW_KIND_ZONE));
  EXPECT_TRUE(recorder.Has(FWI_E_ZONE_END));
  EXPECT_TRUE(Has(h, "HEAD", FW_KIND_WORD));
  EXPECT_TRUE(Has(h, "BODY", FW_KIND_WORD));
  for (const char* w : {"HIDDEN", "DEEPER", "STILL"}) EXPECT_FALSE(Has(h, w, FW_KIND_WORD)) << w;
  EXPECT_EQ(Term(h, "VISIBLE"), (Inst{{0, Pos(0, 0, 5)}}));
  EXPECT_TRUE(Has(h, "LANG EN", FW_KIND_ATTR));
}

// Word information: texts added with the next word at its position; a skip flag keeps the next
// word out of the index while its position counts.
TEST_F(BuildTest, WordInformation) {
  const std::string src = Source("wi", 1);
  Tok info = Type(TOKEN_WORDINFO);
  info.text = "lemma";
  info.p2 = 16;
  Tok skip = Type(TOKEN_WORDINFO);
  skip.text = "";
  skip.p2 = uintptr_t{2} << 16;
  script.docs[0] = {info, W("running"), skip, W("skipped"), W("last")};
  ASSERT_EQ(Build(src, dir / "wi"), 0) << Messages();
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Term(h, "LEMMA"), (Inst{{0, Pos(0, 0, 0)}}));
  EXPECT_EQ(Term(h, "RUNNING"), (Inst{{0, Pos(0, 0, 0)}}));
  EXPECT_FALSE(Has(h, "SKIPPED", FW_KIND_WORD));
  EXPECT_EQ(Term(h, "LAST"), (Inst{{0, Pos(0, 0, 2)}}));
}

TEST_F(BuildTest, EmptySource) {
  const std::string src = Source("e", 0);
  ASSERT_EQ(Build(src, dir / "e"), 0) << Messages();
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FwDocCountRead(gsv, h, nullptr), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, h->database, "FwText"), 0);
}

// Stop lists: listed words are not indexed; a go list indexes only its words (zones too);
// literals match whole words only; the stop list wins over a go list; the compiled list is kept
// and rebuilt when its case flag or its list changed.
TEST_F(BuildTest, StopAndGoLists) {
  File("style.stp", "the\nc++\n  a  \n\n");
  const std::string src = Source("st", 1);
  script.docs[0] = {W("the"), W("there"), W("c++"), W("c"), W("a"), W("ab"), Zone("z"), W("x")};
  ASSERT_EQ(Build(src, dir / "st"), 0) << Messages();
  FwHandle* h = Index();
  ASSERT_NE(h, nullptr);
  for (const char* w : {"THE", "C++", "A"}) EXPECT_FALSE(Has(h, w, FW_KIND_WORD)) << w;
  for (const char* w : {"THERE", "C", "AB", "X"}) EXPECT_TRUE(Has(h, w, FW_KIND_WORD)) << w;
  EXPECT_TRUE(recorder.Has(FWI_M_COMPILE));
  EXPECT_TRUE(std::filesystem::exists(dir / "style.stc"));
  // A second run of the same state keeps the compiled lexer.
  recorder.Clear();
  const std::string src2 = Source("st2", 1);
  ASSERT_EQ(Build(src2, dir / "st2"), 0) << Messages();
  EXPECT_FALSE(recorder.Has(FWI_M_COMPILE));
  // A new state loads the compiled file (newer than its list).
  FwiDrvClose(gsv, &request);
  recorder.Clear();
  const std::string src3 = Source("st3", 1);
  ASSERT_EQ(Build(src3, dir / "st3"), 0) << Messages();
  EXPECT_FALSE(recorder.Has(FWI_M_COMPILE));
  // The go list beside the stop list changes nothing; alone, it indexes only its words.
  File("style.go", "there\n");
  FwiDrvClose(gsv, &request);
  const std::string src4 = Source("st4", 1);
  ASSERT_EQ(Build(src4, dir / "st4"), 0);
  FwHandle* h4 = Index();
  EXPECT_TRUE(Has(h4, "X", FW_KIND_WORD));
  std::filesystem::remove(dir / "style.stp");
  FwiDrvClose(gsv, &request);
  recorder.Clear();
  const std::string src5 = Source("st5", 1);
  ASSERT_EQ(Build(src5, dir / "st5"), 0) << Messages();
  EXPECT_TRUE(recorder.Has(FWI_M_COMPILE));  // the compiled stop list is not the go list's
  FwHandle* h5 = Index();
  EXPECT_TRUE(Has(h5, "THERE", FW_KIND_WORD));
  for (const char* w : {"THE", "C", "X", "AB"}) EXPECT_FALSE(Has(h5, w, FW_KIND_WORD)) << w;
  EXPECT_TRUE(Has(h5, "Z", FW_KIND_ZONE));
}

// A compiled list of the other case flag, or a damaged one, is compiled again.
TEST_F(BuildTest, CompiledListOfTheOtherCaseIsRebuilt) {
  File("style.stp", "Word\n");
  const std::string src = Source("c1", 1);
  script.docs[0] = {W("Word"), W("word"), W("other")};
  ASSERT_EQ(Build(src, dir / "c1"), 0) << Messages();
  FwHandle* h = Index();
  EXPECT_FALSE(Has(h, "WORD", FW_KIND_WORD));  // folded: both forms are stopped
  FwiDrvClose(gsv, &request);
  // The same lists beside a style whose word kind keeps case (class descriptors are read once per
  // session: a style of its own name).
  std::filesystem::copy_file(dir / "style.stp", dir / "cased.stp");
  std::filesystem::copy_file(dir / "style.stc", dir / "cased.stc");
  Style(true, false, "cased");
  recorder.Clear();
  const std::string src2 = Source("c2", 1);
  ASSERT_EQ(Build(src2, dir / "c2"), 0) << Messages();
  EXPECT_TRUE(recorder.Has(FWI_M_COMPILE));
  FwHandle* h2 = Index();
  EXPECT_FALSE(Has(h2, "Word", FW_KIND_WORD));
  EXPECT_TRUE(Has(h2, "word", FW_KIND_WORD));
  // A damaged compiled list.
  FwiDrvClose(gsv, &request);
  File("cased.stc", "damaged");
  std::filesystem::last_write_time(
      dir / "cased.stc",
      std::filesystem::last_write_time(dir / "cased.stp") + std::chrono::seconds(5));
  recorder.Clear();
  const std::string src3 = Source("c3", 1);
  ASSERT_EQ(Build(src3, dir / "c3"), 0) << Messages();
  EXPECT_TRUE(recorder.Has(FWI_M_COMPILE));
}

// A small memory budget inverts in chunks, each into a temporary index, merged at the end: the
// lists are those of one chunk, and a document the budget cuts comes whole in the next chunk.
TEST_F(BuildTest, ChunksMergeIntoTheSameLists) {
  const uint32_t kDocs = 60;
  const std::string src = Source("big", kDocs);
  for (uint32_t d = 0; d < kDocs; ++d) {
    std::vector<Tok>& doc = script.docs[d];
    const uint32_t n = d == 40 ? 300000 : 2500;  // document 40 is larger than a chunk's budget
    for (uint32_t i = 0; i < n; ++i) {
      doc.push_back(W("w" + std::to_string((i * 7 + d) % 900)));
      if (i % 20 == 19) doc.push_back(Sent());
      if (i % 200 == 199) doc.push_back(Para());
    }
  }
  ASSERT_EQ(Build(src, dir / "one"), 0) << Messages();
  FwiDrvClose(gsv, &request);
  FwIndexObj owner{};
  owner.build_memory = 1;  // the smallest budget: 2048 KB
  const std::string src2 = Source("big2", kDocs);
  recorder.Clear();
  ASSERT_EQ(Build(src2, dir / "chunked", &owner), 0) << Messages();
  EXPECT_TRUE(recorder.Has(FWI_M_MERGE));
  std::vector<std::string> chunks;
  for (const auto& m : recorder.messages)
    if (m.code == FWI_M_CHUNK) chunks.push_back(m.text);
  // Documents 0 to 39, document 40 alone (cut from the first chunk, whole in the second), the
  // rest.
  ASSERT_EQ(chunks.size(), 3u) << Messages();
  EXPECT_EQ(chunks[0].rfind("40 documents", 0), 0u) << chunks[0];
  EXPECT_EQ(chunks[1].rfind("1 documents", 0), 0u) << chunks[1];
  EXPECT_EQ(chunks[2].rfind("19 documents", 0), 0u) << chunks[2];
  FwHandle* a = Index(dir / "one.did");
  FwHandle* b = Index(dir / "chunked.did");
  ASSERT_TRUE(a && b);
  const int32_t n = KDBN_num_entries(gsv, a->database, "FwText");
  ASSERT_EQ(KDBN_num_entries(gsv, b->database, "FwText"), n);
  int compared = 0;
  for (int32_t e = 0; e < n; ++e) {
    ASSERT_EQ(Text(a->database, "FwText", e), Text(b->database, "FwText", e));
    const std::string la = ListBytes(a, e), lb = ListBytes(b, e);
    if (la.size() < 65536) {
      ++compared;
      EXPECT_EQ(la, lb) << Text(a->database, "FwText", e);
    }
  }
  EXPECT_GT(compared, 800);
  for (int32_t d = 0; d < static_cast<int32_t>(kDocs); ++d)
    EXPECT_EQ(Int(a->database, "NUMWORDS", d), Int(b->database, "NUMWORDS", d));
  // No temporary index is left.
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    left += e.path().extension() == ".did" && e.path().filename().string()[0] == 't';
  EXPECT_EQ(left, 0);
}

}  // namespace
