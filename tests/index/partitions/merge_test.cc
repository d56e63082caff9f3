// The partition merge and the document merge: two partitions merged into one that opens (its
// stamps agree), numbers the documents in order and joins their tables ({1, 5} and {6, 4} give
// {1, 9}); progress at 5, 50 and 90 percent; a target named like a source keeps the old one as
// "_pmerge_"; a squeeze drops the deleted documents, an all-deleted squeeze gives an empty target;
// more than 65520 documents are refused; the request checks.
#include <gtest/gtest.h>

#include <cstring>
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

// The sources as one list of zero-ended paths merge like the same paths as an array; a list
// shorter than its count is refused without reading past its end.
TEST_F(MergeTest, ASourceListMergesLikeAnArray) {
  const std::string a = Part("1", 5, 1), b = Part("2", 4, 6);
  const std::string list = a + '\0' + b + '\0';
  target_ = dir / "idx/m";
  target_.resize(512, '\0');
  tmpl_ = dir / "idx/tmpl";
  PmrgReq q{};
  q.target = target_.data();
  q.template_base = tmpl_.c_str();
  q.source_list = list.data();
  q.source_count = 2;
  q.owner = &owner_;
  ASSERT_EQ(PmrgDrvRun(gsv, &q), 0) << Messages();
  PartDbs* p = OpenPart(dir / "idx/m");
  ASSERT_NE(p, nullptr) << Messages();
  EXPECT_EQ(p->doc_count, 9);
  EXPECT_EQ(Keys(p).back(), "2-3");
  EXPECT_EQ(Table(p->view.documents), (std::vector<uint32_t>{1, 9, 0}));
  EXPECT_EQ(WordDocs(dir / "idx/m", "W2"), (std::vector<uint16_t>{5, 6, 7, 8}));
  PartPkgClose(gsv);
  // Three sources announced, two given (the list ends with an empty name).
  const std::string shorter = a + '\0' + b + '\0' + '\0';
  auto* exact = new char[shorter.size()];
  memcpy(exact, shorter.data(), shorter.size());
  target_ = dir / "idx/n";
  target_.resize(512, '\0');
  q.target = target_.data();
  q.source_list = exact;
  q.source_count = 3;
  recorder.Clear();
  EXPECT_EQ(PmrgDrvRun(gsv, &q), -2);
  delete[] exact;
  EXPECT_TRUE(recorder.Has(PMRG_E_NO_SOURCES)) << Messages();
  EXPECT_FALSE(std::filesystem::exists(dir / "idx/n.ddd"));
}

// The compact switch compacts the merged databases in place (they still open and read alike);
// the descriptor update lists the merged partition instead of its sources.
TEST_F(MergeTest, CompactAndDescriptorUpdate) {
  // Partitions are listed by their root names (two characters at least).
  const std::string a = Part("P1", 5, 1), b = Part("P2", 4, 6), c = Part("P3", 2, 20);
  File("idx/fashion.wld", DidClassText());
  const std::string descriptor = dir / "idx/index";
  {
    const char* add[4] = {a.c_str(), b.c_str(), c.c_str(), nullptr};
    PrtiReq p{};
    p.descriptor = descriptor.c_str();
    p.create = 1;
    p.key_floor = -1;
    p.add_paths = add;
    ASSERT_EQ(PrtiDrvRun(gsv, &p), 0) << Messages();
  }
  PartPkgClose(gsv);
  recorder.Clear();
  target_ = dir / "idx/m";
  target_.resize(512, '\0');
  tmpl_ = dir / "idx/tmpl";
  names_ = {a.c_str(), b.c_str()};
  PmrgReq q{};
  q.target = target_.data();
  q.template_base = tmpl_.c_str();
  q.sources = names_.data();
  q.source_count = 2;
  q.owner = &owner_;
  q.compact = 1;
  q.descriptor = descriptor.c_str();
  ASSERT_EQ(PmrgDrvRun(gsv, &q), 0) << Messages();
  EXPECT_TRUE(recorder.Has(PMRG_M_COMPACT));
  PartDbs* p = OpenPart(dir / "idx/m");
  ASSERT_NE(p, nullptr) << Messages();
  EXPECT_EQ(p->doc_count, 9);
  EXPECT_EQ(Keys(p).front(), "P1-0");
  EXPECT_EQ(WordDocs(dir / "idx/m", "WP2"), (std::vector<uint16_t>{5, 6, 7, 8}));
  EXPECT_EQ(WordDocs(dir / "idx/m", "ALL").size(), 9u);
  PartPkgClose(gsv);
  // The descriptor: the untouched partition and the merged one, the sources gone.
  KdbHandle* pdd = zyn_test::KdbTest::Open(descriptor + ".pdd", 0);
  ASSERT_NE(pdd, nullptr);
  std::vector<std::string> listed;
  std::vector<int32_t> counts;
  for (int32_t r = 0; r < KDBN_num_entries(gsv, pdd, "_PDD_PARTPATH"); ++r)
    if (const std::string path = Text(pdd, "_PDD_PARTPATH", r); !path.empty()) {
      listed.push_back(std::filesystem::path(path).filename());
      counts.push_back(Int(pdd, "_PDD_NUMDOCS", r));
    }
  EXPECT_EQ(listed, (std::vector<std::string>{"P3", "m"}));
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 9}));
  Close(pdd);
}

// The topic-index step: the merged partition's topic index is made from the style's template
// two folders up and holds the sources' stored results at each source's documents; differing
// topic-set stamps fail the merge and leave nothing; a template that cannot be used is reported
// (-26568, trace flag 4) and the merge goes on without a topic index.
const char kSidClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: t\n{\nfixwidth: STAMP 4 UNSIGNED-INTEGER\n"
    "fixwidth: FLAG 2 UNSIGNED-INTEGER\nvarwidth: TINV ht\n}\n"
    "data-table: g\n{\nfixwidth: NUMDOCS 4 UNSIGNED-INTEGER\n"
    "fixwidth: TOPSTAMP_MAJ 4 UNSIGNED-INTEGER\n"
    "fixwidth: TOPSTAMP_MIN 4 UNSIGNED-INTEGER\n"
    "fixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n}\n$$\n";

TEST_F(MergeTest, TheTopicIndexIsMadeFromTheStyleAndMerged) {
  zyn_test::FakeTopics topics;
  topics.Install(gsv);
  topics.hook.result_write = [](Gsv* g, KdbHandle* index, uint16_t count, int32_t id, int16_t stamp,
                                const void* vector, int width) {
    PartDbs part{};
    RetPart state{};
    state.part = &part;
    state.doc_count = count;
    state.bitset_size = static_cast<uint16_t>((count + 7) / 8);
    if (RetPartTinvBind(g, &state.set_a, index) != 0) return 1;
    state.set_a_tried = state.set_b_tried = 1;
    return EvPartResultWrite(g, id, stamp, vector, static_cast<uint8_t>(width), &state);
  };
  owner_.style_name = "style";
  const std::string style = File("style.sid", kSidClass);
  auto part = [&](const std::string& name, int n, uint32_t first) {
    std::vector<PartDoc> docs;
    for (int i = 0; i < n; ++i)
      docs.push_back({name + "-" + std::to_string(i),
                      0,
                      first + static_cast<uint32_t>(i),
                      {"ALL", "W" + name}});
    return Make("coll/parts/" + name, docs, 7, 9, {first, static_cast<uint32_t>(n)}, true,
                did_class_);
  };
  auto sid = [&](const std::string& path, uint32_t docs, uint32_t major, uint8_t bits) {
    std::filesystem::remove(path + ".sid");
    KdbHandle* db = Create(path + ".sid", style);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "NUMDOCS", 0, static_cast<int32_t>(docs)), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "TOPSTAMP_MAJ", 0, static_cast<int32_t>(major)), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "TOPSTAMP_MIN", 0, 5), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "STAMP", 0, 0), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "FLAG", 0, 0xFFFF), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "STAMP", 1, 101), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "FLAG", 1, 0), 0);
    ASSERT_EQ(KDBN_write_entry(gsv, db, "TINV", 1, &bits, 1), 0);
    ASSERT_EQ(Close(db), 0);
  };
  const std::string a = part("1", 5, 1), b = part("2", 4, 6);
  sid(a, 5, 11, 0x05);  // documents 0 and 2
  sid(b, 4, 11, 0x02);  // document 1, the merged 6
  auto merge = [&](const std::string& target) {
    target_ = dir / target;
    target_.resize(512, '\0');
    names_ = {a.c_str(), b.c_str()};
    PmrgReq q{};
    q.target = target_.data();
    q.template_base = tmpl_.c_str();
    q.topic_set = "system";
    q.sources = names_.data();
    q.source_count = 2;
    q.owner = &owner_;
    return PmrgDrvRun(gsv, &q);
  };
  tmpl_ = dir / "idx/tmpl";
  ASSERT_EQ(merge("coll/parts/m"), 0) << Messages();
  {
    KdbHandle* m = zyn_test::KdbTest::Open(dir / "coll/parts/m.sid", 0);
    ASSERT_NE(m, nullptr) << Messages();
    EXPECT_EQ(Int(m, "NUMDOCS", 0), 9);
    EXPECT_EQ(Int(m, "TOPSTAMP_MAJ", 0), 11);
    EXPECT_EQ(Int(m, "STAMP", 1), 101);
    // The merged bits from the topic's first stored byte on.
    const int32_t skip = Int(m, "FLAG", 1) & 0x7FFF;
    std::vector<int> docs;
    std::vector<uint8_t> raw(static_cast<size_t>(std::max(KDBN_entry_size(gsv, m, "TINV", 1), 0)));
    if (!raw.empty()) {
      EXPECT_EQ(KDBN_read_entry(gsv, m, "TINV", 1, raw.data(), static_cast<int32_t>(raw.size())),
                0);
    }
    for (size_t k = 0; k < raw.size(); ++k)
      for (int bit = 0; bit < 8; ++bit)
        if ((raw[k] >> bit) & 1) docs.push_back(static_cast<int>((skip + k) * 8 + bit));
    EXPECT_EQ(docs, (std::vector<int>{0, 2, 6}));
    // Its word-index stamp is the merged word index's (d + 1, the ddd's d).
    const int32_t did_stamp = Int(m, "_DIDSTAMP", 0);
    KdbHandle* ddd = zyn_test::KdbTest::Open(dir / "coll/parts/m.ddd", 0);
    ASSERT_NE(ddd, nullptr);
    EXPECT_EQ(did_stamp, Int(ddd, "_DDDSTAMP", 0) + 1);
    Close(ddd);
    Close(m);
  }
  // Differing topic-set stamps: the merge fails and leaves none of its databases.
  sid(b, 4, 12, 0x02);
  recorder.Clear();
  EXPECT_EQ(merge("coll/parts/n"), -2);
  EXPECT_TRUE(recorder.Has(TMRG_E_STAMPS)) << Messages();
  for (const char* ext : {".ddd", ".did", ".sid"})
    EXPECT_FALSE(std::filesystem::exists(dir / ("coll/parts/n" + std::string(ext)))) << ext;
  // A style without a template: reported under trace flag 4, and the partition is merged without
  // topics.
  sid(b, 4, 11, 0x02);
  owner_.style_name = "nostyle";
  recorder.Clear();
  const uint32_t trace = gsv->trace;
  gsv->trace |= 4;
  EXPECT_EQ(merge("coll/parts/o"), 0) << Messages();
  gsv->trace = trace;
  EXPECT_TRUE(recorder.Has(SID_E_CREATE)) << Messages();
  EXPECT_FALSE(std::filesystem::exists(dir / "coll/parts/o.sid"));
  PartDbs* p = OpenPart(dir / "coll/parts/o");
  ASSERT_NE(p, nullptr) << Messages();
  EXPECT_EQ(p->doc_count, 9);
  PartPkgClose(gsv);
  gsv->hooks.part_topics = nullptr;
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
