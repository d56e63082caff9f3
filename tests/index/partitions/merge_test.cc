// The partition merge and the document merge: two partitions merged into one that opens (its
// stamps agree), numbers the documents in order and joins their tables ({1, 5} and {6, 4} give
// {1, 9}); progress at 5, 50 and 90 percent; a target named like a source keeps the old one as
// "_pmerge_"; a squeeze drops the deleted documents, an all-deleted squeeze gives an empty target;
// more than 65520 documents are refused; the request checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fwi_session.h"
#include "support/part_session.h"

namespace {

using zyn_test::DidClassText;
using zyn_test::PartDoc;
using zyn_test::PartTest;

std::vector<int> g_progress;

class MergeTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    std::filesystem::create_directories(dir / "idx");
    did_class_ = File("idx/tmpl.did", DidClassText());
    // The target's areas: the documents' own names, so that separate area files (named by the
    // database's path and the area) do not collide with the word index's.
    std::string ddd = zyn_test::DddDescriptor();
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"data-table: g\n", "data-table: e\n"},
          {" hg\n", " he\n"}})
      for (size_t at; (at = ddd.find(from)) != std::string::npos;) ddd.replace(at, from.size(), to);
    File("idx/tmpl.ddd", ddd);
    g_progress.clear();
    gsv->hooks.merge_progress = [](Gsv*, void*, int percent) { g_progress.push_back(percent); };
  }
  void TearDown() override {
    gsv->hooks.merge_progress = nullptr;
    PartTest::TearDown();
  }
  // A partition idx/<name> of n documents "<name>-i" with the words "all" and "<name>w", and
  // the table {first, n}.
  std::string Part(const std::string& name, int n, uint32_t first,
                   const std::vector<uint32_t>& security = {}) {
    std::vector<PartDoc> docs;
    for (int i = 0; i < n; ++i) {
      PartDoc d{
          name + "-" + std::to_string(i), 0, first + static_cast<uint32_t>(i), {"ALL", "W" + name}};
      if (static_cast<size_t>(i) < security.size()) d.security = security[static_cast<size_t>(i)];
      docs.push_back(d);
    }
    return Make("idx/" + name, docs, 7, 9, {first, static_cast<uint32_t>(n)}, true, did_class_);
  }
  int Merge(const std::string& target, const std::vector<std::string>& sources,
            bool squeeze = false) {
    target_ = target;
    target_.resize(512, '\0');
    names_.clear();
    for (const std::string& s : sources) names_.push_back(s.c_str());
    tmpl_ = dir / "idx/tmpl";
    PmrgReq q{};
    q.target = target_.data();
    q.template_base = tmpl_.c_str();
    q.sources = names_.data();
    q.source_count = static_cast<uint16_t>(names_.size());
    q.squeeze = squeeze;
    q.owner = &owner_;
    q.large_files = large_;
    return PmrgDrvRun(gsv, &q);
  }
  // The keys and the documents of a word, read through the opened partition.
  std::vector<std::string> Keys(PartDbs* p) {
    std::vector<std::string> keys;
    for (uint16_t d = 0; d < p->doc_count; ++d)
      keys.push_back(Text(p->view.documents, "ZynKgwKey", d));
    return keys;
  }
  std::vector<uint16_t> WordDocs(const std::string& path, const char* word) {
    std::vector<uint16_t> docs;
    PartDbs* p = PartFind(gsv, path.c_str(), 0);
    if (p == nullptr) p = OpenPart(path);
    if (p == nullptr) return docs;
    FwHandle* h = Open(p->view.words);
    FwLookupCursor c{word, 0, TPOP_WORD, FW_KIND_WORD};
    FwLookupResult* r = nullptr;
    if (h != nullptr && FwLookup(gsv, &r, nullptr, h, &c) == 0 && r != nullptr)
      for (const auto& [doc, value] : WalkEntry(h, r->entries[0]))
        if (docs.empty() || docs.back() != doc) docs.push_back(doc);
    if (r == nullptr) ADD_FAILURE() << "no " << word << " in " << path << "\n" << Messages();
    if (r != nullptr) FwLookupFree(gsv, r);
    if (h != nullptr) CloseHandle(h);
    return docs;
  }
  std::vector<uint32_t> Table(KdbHandle* ddd) {
    const int32_t size = KDBN_entry_size(gsv, ddd, "_DOCIDX", 0);
    std::vector<uint32_t> t(static_cast<size_t>(std::max(size, 0)) / 4);
    if (size > 0) {
      EXPECT_EQ(KDBN_read_entry(gsv, ddd, "_DOCIDX", 0, t.data(), size), 0);
    }
    return t;
  }

  std::string did_class_, target_, tmpl_;
  std::vector<const char*> names_;
  FwIndexObj owner_{};
  int32_t large_ = 0;
};

TEST_F(MergeTest, TwoPartitionsBecomeOne) {
  const std::string a = Part("1", 5, 1), b = Part("2", 4, 6);
  ASSERT_EQ(Merge(dir / "idx/m", {a, b}), 0) << Messages();
  EXPECT_EQ(g_progress, (std::vector<int>{5, 50, 90}));
  PartDbs* p = OpenPart(dir / "idx/m");
  ASSERT_NE(p, nullptr) << Messages();
  EXPECT_EQ(p->doc_count, 9);
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"1-0", "1-1", "1-2", "1-3", "1-4", "2-0", "2-1",
                                               "2-2", "2-3"}));
  EXPECT_EQ(Table(p->view.documents), (std::vector<uint32_t>{1, 9, 0}));
  EXPECT_EQ(WordDocs(dir / "idx/m", "W2"), (std::vector<uint16_t>{5, 6, 7, 8}));
  EXPECT_EQ(WordDocs(dir / "idx/m", "ALL").size(), 9u);
  // The sources stay.
  EXPECT_NE(OpenPart(a), nullptr);
}

TEST_F(MergeTest, ATargetNamedLikeASourceKeepsTheOldOne) {
  for (int32_t large : {1, 0}) {
    SCOPED_TRACE(large);
    large_ = large;
    // A fresh folder but for the templates.
    for (const auto& e : std::filesystem::directory_iterator(dir / "idx"))
      if (e.path().stem() != "tmpl") std::filesystem::remove(e.path());
    const std::string a = Part("1", 5, 1), b = Part("2", 4, 6);
    ASSERT_EQ(Merge(b, {a, b}), 0) << Messages();
    PartDbs* p = OpenPart(b);
    ASSERT_NE(p, nullptr) << Messages();
    EXPECT_EQ(p->doc_count, 9);
    EXPECT_EQ(WordDocs(b, "W2"), (std::vector<uint16_t>{5, 6, 7, 8}));
    // The old partition under "_pmerge_", whole; no temporary is left.
    PartDbs* old = OpenPart(dir / "idx/_pmerge_");
    ASSERT_NE(old, nullptr) << Messages();
    EXPECT_EQ(old->doc_count, 4);
    EXPECT_EQ(WordDocs(dir / "idx/_pmerge_", "W2"), (std::vector<uint16_t>{0, 1, 2, 3}));
    for (const auto& e : std::filesystem::directory_iterator(dir / "idx"))
      EXPECT_EQ(e.path().filename().string().find("_pmerge_new"), std::string::npos) << e.path();
    // A second merge replaces the older copy.
    PartPkgClose(gsv);
    ASSERT_EQ(Merge(b, {a, b}), 0) << Messages();
    old = OpenPart(dir / "idx/_pmerge_");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->doc_count, 9);
    PartPkgClose(gsv);
  }
}

TEST_F(MergeTest, ASqueezeDropsTheDeletedDocuments) {
  const uint32_t gone = FWI_SKIPPED;
  // Partition numbers come from the root name.
  const std::string s = Part("13", 6, 10, {0, gone, 0, 0, gone, 0});
  uint8_t parts[2] = {0, 1u << 5};
  owner_.deleted_parts = parts;
  owner_.deleted_count = 1;
  ASSERT_EQ(Merge(dir / "idx/s", {s}, true), 0) << Messages();
  PartDbs* p = OpenPart(dir / "idx/s");
  ASSERT_NE(p, nullptr) << Messages();
  EXPECT_EQ(Keys(p), (std::vector<std::string>{"13-0", "13-2", "13-3", "13-5"}));
  // The table follows the remaining _DOCID values.
  EXPECT_EQ(Table(p->view.documents), (std::vector<uint32_t>{10, 1, 12, 2, 15, 1, 0}));
  EXPECT_EQ(WordDocs(dir / "idx/s", "W13"), (std::vector<uint16_t>{0, 1, 2, 3}));
  // Every document deleted: no partition, an empty target path.
  const std::string all = Part("14", 2, 30, {gone, gone});
  parts[1] = 1u << 6;
  ASSERT_EQ(Merge(dir / "idx/t", {all}, true), 0) << Messages();
  EXPECT_EQ(target_[0], '\0');
  EXPECT_FALSE(std::filesystem::exists(dir / "idx/t.ddd"));
  // A partition without deletions cannot be squeezed.
  parts[1] = 0;
  EXPECT_EQ(Merge(dir / "idx/u", {s}, true), -2);
  EXPECT_TRUE(recorder.Has(PMRG_E_SQUEEZE));
}

TEST_F(MergeTest, RequestsAreChecked) {
  PmrgReq q{};
  EXPECT_EQ(PmrgDrvRun(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(PMRG_E_NO_SOURCES));
  const char* names[1] = {"x"};
  char target[8] = "t";
  q.sources = names;
  q.source_list = "x\0";
  q.source_count = 1;
  EXPECT_EQ(PmrgDrvRun(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(PMRG_E_BOTH));
  q.source_list = nullptr;
  EXPECT_EQ(PmrgDrvRun(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(PMRG_E_NO_TARGET));
  q.target = target;
  EXPECT_EQ(PmrgDrvRun(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(PMRG_E_NO_TEMPLATE));
  DmrgReq d{};
  EXPECT_EQ(DmrgDrvRun(gsv, &d), -2);
  EXPECT_TRUE(recorder.Has(DMRG_E_NO_TARGET));
  EXPECT_EQ(
      PmrgDrvInit(gsv, &q) | PmrgDrvTerm(gsv, &q) | DmrgDrvInit(gsv, &d) | DmrgDrvTerm(gsv, &d), 0);
}

// 65521 documents do not fit a merged partition.
TEST_F(MergeTest, MoreThan65520DocumentsAreRefused) {
  std::vector<std::string> paths;
  for (const char* name : {"big1", "big2"}) {
    const std::string path = dir / (std::string(name) + ".ddd");
    KdbHandle* ddd = Create(path, DddClass());
    ASSERT_NE(ddd, nullptr);
    const int32_t n = std::string(name) == "big1" ? 32760 : 32761;
    ASSERT_EQ(KDBF_blank_to_record(gsv, ddd, Id(ddd, "ZynKgwKey"), n - 1), 0);
    ASSERT_EQ(KDBN_write_string(gsv, ddd, "ZynKgwKey", n - 1, "k"), 0);
    const uint32_t table[4] = {std::string(name) == "big1" ? 1u : 40000u, static_cast<uint32_t>(n),
                               0, 0};
    ASSERT_EQ(KDBN_write_entry(gsv, ddd, "_DOCIDX", 0, table, sizeof table), 0);
    ASSERT_EQ(Close(ddd), 0);
    paths.push_back(path);
  }
  KdbHandle* target = Create(dir / "merged.ddd", DddClass());
  ASSERT_NE(target, nullptr);
  const char* names[2] = {paths[0].c_str(), paths[1].c_str()};
  DmrgReq q{};
  q.target = target;
  q.sources = names;
  q.source_count = 2;
  q.extension = "ddd";
  EXPECT_EQ(DmrgDrvRun(gsv, &q), DMRG_E_TOO_MANY);
  EXPECT_TRUE(recorder.Has(DMRG_E_TOO_MANY));
  // One less fits.
  q.source_count = 1;
  EXPECT_EQ(DmrgDrvRun(gsv, &q), 0) << Messages();
}

TEST_F(MergeTest, MarkerFile) {
  const std::string path = dir / "idx/m";
  EXPECT_EQ(DmrgMarkCreate(gsv, path.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(path + ".mrg"));
  EXPECT_EQ(std::filesystem::file_size(path + ".mrg"), 0u);
}

}  // namespace
