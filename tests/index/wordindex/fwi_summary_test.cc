// The word-index build with the summarizer: a source database whose "_FtrCfg" / "_SumCfg" turn
// features or summaries on gets every document's "ZYNFEATURES" and "ZYNSUMMARY" stored, byte
// for byte what the summarizer gives for the same document read directly, and the stored
// features decode; without a configuration nothing is stored; the word index is the same
// either way. One build state serves every run, each over a source of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fwi_session.h"

namespace {

using zyn_test::FwiTest;
using zyn_test::KdbTest;
using zyn_test::Sent;
using zyn_test::Tok;
using zyn_test::W;

// The source class of the fixture with the two stored fields and the configuration fields.
std::string SummarySourceClass() {
  return "$control: 1\ndescriptor:\n{\n"
         "data-table: d\n{\nvarwidth: ZynKgwKey hd\nfixwidth: _SECURITY 4 UNSIGNED-INTEGER\n"
         "fixwidth: _DOCID 4 UNSIGNED-INTEGER\nfixwidth: _INDEX_DATE 4 DATE\n"
         "varwidth: TITLE hd\nfixwidth: COUNT 4 SIGNED-INTEGER\nvarwidth: DOC_FN hd\n"
         "varwidth: _STYLE hd\nvarwidth: ZYNFEATURES hd\nvarwidth: ZYNSUMMARY hd\n}\n"
         "data-table: g\n{\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _DOCIDX hg\n"
         "varwidth: _PARTDESC hg\nvarwidth: _FtrCfg hg\nvarwidth: _SumCfg hg\n}\n}\n$$\n";
}

// Words of a text, "." ending a sentence.
std::vector<Tok> Words(const std::string& text) {
  std::vector<Tok> out;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '.') {
      if (!word.empty()) out.push_back(W(word));
      word.clear();
      if (c == '.') out.push_back(Sent());
    } else {
      word += c;
    }
  }
  return out;
}

const char* const kDocs[] = {
    "Rockets fly high above the desert. Engineers build rockets every day. The weather was "
    "mild. Rockets need fuel and engineers need rockets.",
    "Gardens grow slowly. Gardeners water gardens at dawn. Roses and tulips fill the gardens. "
    "Nobody saw the cat.",
    "",  // a document without words
};
constexpr uint32_t kCount = 3;

// What a document's summarizer gives: the raw bytes of its field tokens.
struct Stored {
  bool has_features = false;
  std::string features;  // the binary form
  bool has_summary = false;
  std::string summary;
};

class SummaryBuildTest : public FwiTest {
 protected:
  void SetUp() override {
    FwiTest::SetUp();
    File("sum.ddd", SummarySourceClass());
    File("sum.did", zyn_test::DidClassText());
    style = "sum";
  }

  // A source of the documents with the configuration values (empty: none written).
  std::string MakeSource(const std::string& name, const std::string& ftr, const std::string& sum) {
    const std::string path = Source(name, kCount);
    KdbHandle* db = KdbTest::Open(path);
    EXPECT_NE(db, nullptr);
    if (!ftr.empty()) {
      EXPECT_EQ(KDBN_write_string(gsv, db, "_FtrCfg", 0, ftr.c_str()), 0);
    }
    if (!sum.empty()) {
      EXPECT_EQ(KDBN_write_string(gsv, db, "_SumCfg", 0, sum.c_str()), 0);
    }
    EXPECT_EQ(Close(db), 0);
    for (uint32_t i = 0; i < kCount; ++i) script.docs[i] = Words(kDocs[i]);
    return path;
  }

  // The fields the build stored for each document.
  std::vector<Stored> ReadStored(const std::string& path) {
    std::vector<Stored> out(kCount);
    KdbHandle* db = KdbTest::Open(path, 0);
    EXPECT_NE(db, nullptr);
    if (db == nullptr) return out;
    for (uint32_t i = 0; i < kCount; ++i) {
      const auto record = static_cast<int32_t>(i);
      for (const char* name : {"ZYNFEATURES", "ZYNSUMMARY"}) {
        const int field = KDBN_id_quiet(gsv, db, name);
        EXPECT_GE(field, 0);
        if (field < 0 || KDBF_num_entries(gsv, db, field) <= record ||
            KDBF_entry_is_empty(gsv, db, field, record) == 1)
          continue;
        const int32_t size = KDBF_entry_size(gsv, db, field, record);
        std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
        if (size > 0) {
          EXPECT_EQ(KDBF_read_huge(gsv, db, field, record, bytes.data(), size), 0);
        }
        if (name[3] == 'F') {
          out[i].has_features = true;
          out[i].features = bytes;
        } else {
          out[i].has_summary = true;
          // A text field holds its NUL.
          if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
          out[i].summary = bytes;
        }
      }
    }
    Close(db);
    return out;
  }

  // The summarizer over each document's tokens, initialised as the build initialises it (no
  // tokenizer kind, a document list over the source).
  std::vector<Stored> Direct(const std::string& path) {
    std::vector<Stored> out(kCount);
    KdbHandle* db = KdbTest::Open(path, 0);
    EXPECT_NE(db, nullptr);
    DlstObj* list = KgwXgenOpen(gsv, db, static_cast<int32_t>(kCount), nullptr);
    EXPECT_NE(list, nullptr);
    for (uint32_t i = 0; i < kCount; ++i) {
      Tstr* source = nullptr;
      Tstr* stage = nullptr;
      EXPECT_EQ(zyn_test::ScriptMaker(gsv, &source, reinterpret_cast<uintptr_t>(&script)), 0);
      EXPECT_EQ(TstrSumNew(gsv, &stage, nullptr), 0);
      TstrLink(stage, source);
      TstrInitArgs init{};
      init.size = sizeof init;
      init.version = TSTR_INIT_VERSION;
      init.session = gsv;
      init.field_source = list;
      init.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
      EXPECT_EQ(TstrCallInit(stage, &init), 0);
      ZynToken* t = nullptr;
      while (TstrCallGet(stage, &t) == 0 && t != nullptr) {
        if (t->type == TOKEN_FIELD) {
          const std::string name = reinterpret_cast<const char*>(t->payload1);
          const std::string value(reinterpret_cast<const char*>(t->payload4), t->payload3);
          if (name == "ZYNFEATURES") {
            EXPECT_NE(t->flags & 0x08, 0) << "the index stores the binary form";
            out[i].has_features = true;
            out[i].features = value;
          } else if (name == "ZYNSUMMARY") {
            out[i].has_summary = true;
            out[i].summary = value;
          }
        }
        TokenFree(t);
      }
      TstrCallDest(stage);
    }
    DlstObjFree(gsv, list);
    Close(db);
    return out;
  }

  // The instances of every word of the documents in the built index.
  std::vector<std::vector<std::pair<uint16_t, uint32_t>>> Index(const std::string& path) {
    std::vector<std::vector<std::pair<uint16_t, uint32_t>>> out;
    KdbHandle* db = KdbTest::Open(path, 0);
    if (db == nullptr) return out;
    FwHandle* h = FwiTest::Open(db);
    if (h == nullptr) return out;
    for (const char* w : {"ROCKETS", "ENGINEERS", "GARDENS", "CAT", "THE", "MILD"}) {
      FwLookupCursor c{w, 0, TPOP_WORD | TPOP_MOD_CASE, FW_KIND_WORD};
      FwLookupResult* r = nullptr;
      if (FwLookup(gsv, &r, nullptr, h, &c) == 0 && r != nullptr) {
        out.push_back(WalkEntry(h, r->entries[0], FW_KIND_WORD));
        FwLookupFree(gsv, r);
      } else {
        out.push_back({});
      }
    }
    out.push_back({{static_cast<uint16_t>(FwDocCountRead(gsv, h, nullptr)), 0}});
    for (uint32_t i = 0; i < kCount; ++i)
      out.push_back(
          {{static_cast<uint16_t>(Int(h->database, "NUMWORDS", static_cast<int32_t>(i))), 0}});
    return out;
  }
};

TEST_F(SummaryBuildTest, StoresWhatTheSummarizerGives) {
  struct Case {
    const char* name;
    const char* ftr;
    const char* sum;
    bool features, summary;
  } cases[] = {
      {"both", "TF MaxFtrs 5", "XS MaxSents 2", true, true},
      {"features", "TF", "", true, false},
      {"summary", "", "LS MaxSents 1", false, true},
      {"lead", "", "LB MaxBytes 30", false, true},
      {"none", "", "", false, false},
  };
  const std::string plain = MakeSource("plain", "", "");
  ASSERT_EQ(Build(plain, dir / "plain"), 0) << Messages();
  const auto unchanged = Index(dir / "plain.did");
  ASSERT_FALSE(unchanged.empty());
  EXPECT_FALSE(unchanged[0].empty());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string src = MakeSource(k.name, k.ftr, k.sum);
    // The build state (and its pipeline) is kept from the run before, over another source.
    ASSERT_EQ(Build(src, dir / k.name), 0) << Messages();
    const std::vector<Stored> stored = ReadStored(src);
    const std::vector<Stored> direct = Direct(src);
    for (uint32_t i = 0; i < kCount; ++i) {
      SCOPED_TRACE(i);
      const bool words = kDocs[i][0] != '\0';
      EXPECT_EQ(stored[i].has_features, k.features && words);
      EXPECT_EQ(stored[i].has_summary, k.summary && words);
      EXPECT_EQ(stored[i].has_features, direct[i].has_features);
      EXPECT_EQ(stored[i].features, direct[i].features);
      EXPECT_EQ(stored[i].has_summary, direct[i].has_summary);
      EXPECT_EQ(stored[i].summary, direct[i].summary);
    }
    // The stored features decode into the summarizer's list.
    KdbHandle* db = KdbTest::Open(src, 0);
    ASSERT_NE(db, nullptr);
    DlstObj* documents = KgwXgenOpen(gsv, db, static_cast<int32_t>(kCount), nullptr);
    ASSERT_NE(documents, nullptr);
    for (uint32_t i = 0; i < kCount; ++i) {
      FvFtrList* got = nullptr;
      ASSERT_EQ(FvFtrListNew(gsv, nullptr, &got), 0);
      const int rc = FvFtrFieldRead(gsv, got, documents, i, nullptr, nullptr);
      if (!direct[i].has_features) {
        EXPECT_NE(rc, 0);
        EXPECT_EQ(got->count, 0u);
      } else {
        EXPECT_EQ(rc, 0);
        FvFtrList* want = nullptr;
        ASSERT_EQ(FvFtrListNew(gsv, nullptr, &want), 0);
        ASSERT_EQ(FvFtrDecode(gsv, want, FV_ENC_BINARY, direct[i].features.data()), 0);
        ASSERT_EQ(got->count, want->count);
        EXPECT_GT(got->count, 0u);
        for (uint32_t f = 0; f < got->count; ++f) {
          EXPECT_STREQ(FvFtrTextGet(&got->entries[f]), FvFtrTextGet(&want->entries[f]));
          EXPECT_EQ(got->entries[f].weight, want->entries[f].weight);
        }
        FvFtrListFree(gsv, want);
      }
      FvFtrListFree(gsv, got);
    }
    DlstObjFree(gsv, documents);
    Close(db);
    // The word index is the one built without the summarizer's fields.
    EXPECT_EQ(Index(dir / (std::string(k.name) + ".did")), unchanged);
  }
  // The configured values the summarizer reads.
  const std::vector<Stored> both = ReadStored(dir / "both.ddd");
  EXPECT_NE(both[0].summary.find("rockets"), std::string::npos) << both[0].summary;
  const std::vector<Stored> lead = ReadStored(dir / "lead.ddd");
  EXPECT_LE(lead[0].summary.size(), 30u) << lead[0].summary;
  EXPECT_EQ(lead[0].summary.rfind("Rockets", 0), 0u) << lead[0].summary;
}

// The extra stop words of a document's style: the ".fxs" file beside the file its "_STYLE"
// names leaves its words out of the stored features; a path that climbs out of its folder, or a
// style without the file, leaves the features as they are.
TEST_F(SummaryBuildTest, StyleStopWordsLeaveFeaturesOut) {
  std::filesystem::create_directories(dir / "sty");
  File("sty/sum.fxs", "rockets\nengineers\n");
  std::filesystem::create_directories(dir / "bare");
  struct Case {
    const char* name;
    std::string style;  // the documents' "_STYLE"
    bool stopped;
  } cases[] = {
      {"beside", dir / "sty/sum.ddd", true},
      {"noextension", dir / "sty/sum", true},
      {"climbs", dir / "bare/../sty/sum.ddd", false},
      {"nofile", dir / "bare/sum.ddd", false},
      {"empty", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string src = MakeSource(k.name, "TF", "");
    KdbHandle* db = KdbTest::Open(src);
    ASSERT_NE(db, nullptr);
    for (uint32_t i = 0; i < kCount; ++i)
      EXPECT_EQ(KDBN_write_string(gsv, db, "_STYLE", static_cast<int32_t>(i), k.style.c_str()), 0);
    ASSERT_EQ(Close(db), 0);
    ASSERT_EQ(Build(src, dir / k.name), 0) << Messages();
    const std::vector<Stored> stored = ReadStored(src);
    ASSERT_TRUE(stored[0].has_features);
    FvFtrList* list = nullptr;
    ASSERT_EQ(FvFtrListNew(gsv, nullptr, &list), 0);
    ASSERT_EQ(FvFtrDecode(gsv, list, FV_ENC_BINARY, stored[0].features.data()), 0);
    std::vector<std::string> texts;
    for (uint32_t f = 0; f < list->count; ++f) texts.push_back(FvFtrTextGet(&list->entries[f]));
    FvFtrListFree(gsv, list);
    const bool rockets = std::find(texts.begin(), texts.end(), "ROCKETS") != texts.end();
    const bool engineers = std::find(texts.begin(), texts.end(), "ENGINEERS") != texts.end();
    EXPECT_EQ(rockets, !k.stopped);
    EXPECT_EQ(engineers, !k.stopped);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "FUEL"), texts.end());
  }
}

}  // namespace
