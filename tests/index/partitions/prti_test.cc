// The partition descriptor build: the schema text, records of added partitions and the list
// file, removals, partitions listed twice, key numbering (runs of _DOCID values, keys for
// documents without them after the highest, overlapping ranges), the merged word list "words.wld"
// (merged in, rebuilt, deleted, and left out when its documents would pass 16 bits) and the
// choices "choices.chd".
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fwi_session.h"

namespace {

using zyn_test::DidClassText;
using zyn_test::KdbTest;
using zyn_test::PartDoc;
using zyn_test::PartTest;

class PrtiTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    std::filesystem::create_directories(dir / "idx");
    did_class_ = File("idx/fashion.wld", DidClassText());
  }
  std::vector<PartDoc> Docs(int n, uint32_t first_docid = 0, const std::string& title = "t") {
    std::vector<PartDoc> docs;
    for (int i = 0; i < n; ++i) {
      PartDoc d{"k" + std::to_string(i), 0, first_docid != 0 ? first_docid + i : 0, {"word"}};
      d.title = title + std::to_string(i % 2);
      docs.push_back(d);
    }
    return docs;
  }
  std::string Part(const std::string& name, std::vector<PartDoc> docs,
                   const std::vector<uint32_t>& table = {}) {
    return Make("idx/" + name, docs, 7, 9, table, true, did_class_);
  }
  int Run(std::vector<const char*> add, int32_t key_floor = -1, int32_t words = PRTI_NONE,
          int32_t choices = PRTI_NONE, int32_t create = 1, const char* remove = nullptr) {
    descriptor_ = dir / "idx/index";
    add.push_back(nullptr);
    adds_ = add;
    request_ = PrtiReq{};
    request_.descriptor = descriptor_.c_str();
    request_.create = create;
    request_.key_floor = key_floor;
    request_.add_paths = adds_.size() > 1 ? adds_.data() : nullptr;
    request_.words_mode = words;
    request_.choices_mode = choices;
    request_.choice_pattern = "TITLE";
    request_.remove_path = remove;
    request_.trace = 1;
    if (PrtiDrvInit(gsv, &request_) != 0) return -99;
    const int rc = PrtiDrvRun(gsv, &request_);
    PrtiDrvTerm(gsv, &request_);
    return rc;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string did_class_, descriptor_;
  std::vector<const char*> adds_;
  PrtiReq request_{};
};

TEST_F(PrtiTest, SchemaText) {
  const std::string path = dir / "schema.pdd";
  ASSERT_EQ(PddSchemaWrite(gsv, path.c_str()), 0);
  const std::string text = Read(path);
  const size_t nl = text.find('\n');
  EXPECT_EQ(text.rfind("# " + path + " - written by ", 0), 0u) << text;
  EXPECT_EQ(text.substr(nl + 1),
            "$control: 1\ndescriptor:\n{\n"
            "  data-table: pd1\n  {\n    varwidth: _PDD_PARTNAME\tpd2\n      /indexed = yes\n  }\n"
            "  data-table: pdf\n  {\n    varwidth: _PDD_PARTPATH\tpdv\n"
            "    fixwidth: _PDD_NUMDOCS\t2 unsigned-integer\n"
            "    varwidth: _PDD_DOCIDX\tpdv\n      /_hexdata = yes\n    varwidth: _PDD_VALID\tpdv\n"
            "# Start of partition fields\n# End of partition fields\n  }\n}\n$$\n");
}

TEST_F(PrtiTest, RecordsListAndRemovals) {
  Part("p01", Docs(3));
  Part("p02", Docs(2));
  ASSERT_EQ(Run({"p01", "p02"}), 0) << Messages();
  EXPECT_TRUE(std::filesystem::exists(dir / "idx/fashion.pdd"));
  EXPECT_EQ(Read(dir / "idx/index.pil"), "p01\np02\n");
  KdbHandle* pdd = KdbTest::Open(dir / "idx/index.pdd", 0);
  ASSERT_NE(pdd, nullptr);
  EXPECT_EQ(Text(pdd, "_PDD_PARTNAME", 1), "p02");
  EXPECT_EQ(Text(pdd, "_PDD_PARTPATH", 0), "p01");
  EXPECT_EQ(Int(pdd, "_PDD_NUMDOCS", 0), 3);
  EXPECT_EQ(KDBN_entry_size(gsv, pdd, "_PDD_DOCIDX", 0), 12);  // no table: the reset form
  EXPECT_EQ(KDBN_entry_size(gsv, pdd, "_PDD_VALID", 0), (KDB_num_fields(gsv, pdd) + 7) / 8);
  Close(pdd);
  // Removing a partition that is not listed only tells so; removing one while creating fails.
  recorder.Clear();
  EXPECT_EQ(Run({}, -1, PRTI_NONE, PRTI_NONE, 0, "gone"), 0);
  EXPECT_TRUE(recorder.Has(PRTI_M_NOT_LISTED));
  EXPECT_EQ(Run({}, -1, PRTI_NONE, PRTI_NONE, 1, "p01"), -2);
  EXPECT_TRUE(recorder.Has(PRTI_E_REMOVE_NEW));
  EXPECT_EQ(Run({}, -1, PRTI_NONE, PRTI_NONE, 0, "p01"), 0) << Messages();
  EXPECT_EQ(Read(dir / "idx/index.pil"), "p02\n");
  pdd = KdbTest::Open(dir / "idx/index.pdd", 0);
  EXPECT_EQ(Text(pdd, "_PDD_PARTPATH", 0), "");
  EXPECT_EQ(Text(pdd, "_PDD_PARTNAME", 1), "p02");
  Close(pdd);
  // A missing descriptor that may not be made.
  const std::string other = dir / "idx/other";
  PrtiReq q{};
  q.descriptor = other.c_str();
  EXPECT_EQ(PrtiDrvRun(gsv, &q), -2);
  EXPECT_TRUE(recorder.Has(PRTI_E_MISSING));
}

TEST_F(PrtiTest, ListedTwiceChangesNothing) {
  Part("p01", Docs(3));
  ASSERT_EQ(Run({"p01"}), 0) << Messages();
  Part("p02", Docs(2));
  recorder.Clear();
  EXPECT_EQ(Run({"p02", "p01"}), -2);
  EXPECT_TRUE(recorder.Has(PRTI_E_LISTED));
  EXPECT_EQ(Read(dir / "idx/index.pil"), "p01\n");
  KdbHandle* pdd = KdbTest::Open(dir / "idx/index.pdd", 0);
  EXPECT_EQ(KDBN_num_entries(gsv, pdd, "_PDD_PARTPATH"), 1);
  Close(pdd);
}

// Runs of _DOCID values make a partition's table; a partition whose documents have none gets
// keys after the highest key in use.
TEST_F(PrtiTest, KeyNumbering) {
  Part("p01", Docs(10, 1));  // _DOCID 1 to 10: the table {1, 10}
  Part("p02", Docs(3));      // no ids
  ASSERT_EQ(Run({"p01", "p02"}, 0), 0) << Messages();
  KdbHandle* ddd = KdbTest::Open(dir / "idx/p02.ddd", 0);
  ASSERT_NE(ddd, nullptr);
  EXPECT_EQ(Int(ddd, "_DOCID", 0), 11);
  EXPECT_EQ(Int(ddd, "_DOCID", 2), 13);
  char table[16] = {};
  ASSERT_EQ(KDBN_read_entry(gsv, ddd, "_DOCIDX", 0, table, 12), 0);
  uint32_t first = 0, count = 0;
  memcpy(&first, table, 4);
  memcpy(&count, table + 4, 4);
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(Text(ddd, "_PARTDESC", 0).empty());
  Close(ddd);
  // The descriptor's records carry the tables; the package opens them as external keys.
  PartPkgReq q{};
  const std::string d = descriptor_;
  q.descriptor = d.c_str();
  ASSERT_EQ(PartPkgOpen(gsv, &q), 0) << Messages();
  EXPECT_NE(PartPriFind(gsv, 12), 0u);
  EXPECT_NE(PartPriFind(gsv, 5), 0u);
  // A floor above the highest key.
  Part("p03", Docs(2));
  ASSERT_EQ(Run({"p03"}, 1000), 0) << Messages();
  ddd = KdbTest::Open(dir / "idx/p03.ddd", 0);
  EXPECT_EQ(Int(ddd, "_DOCID", 0), 1001);
  Close(ddd);
}

TEST_F(PrtiTest, OverlapsAndInconsistentIds) {
  Part("p01", Docs(10), {1, 10});
  Part("p02", Docs(3), {5, 3});
  EXPECT_EQ(Run({"p01", "p02"}, 0), -2);
  EXPECT_TRUE(recorder.Has(PRTI_E_OVERLAP));
  std::vector<PartDoc> mixed = Docs(3);
  mixed[1].docid = 7;
  Part("p03", mixed);
  recorder.Clear();
  EXPECT_EQ(Run({"p03"}, 0), -2);
  EXPECT_TRUE(recorder.Has(PRTI_E_DOCID));
}

TEST_F(PrtiTest, WordList) {
  Part("p01", Docs(3));
  Part("p02", Docs(2));
  ASSERT_EQ(Run({"p01", "p02"}, -1, PRTI_REBUILD), 0) << Messages();
  const std::string words = dir / "idx/words.wld";
  ASSERT_TRUE(std::filesystem::exists(words));
  KdbHandle* w = KdbTest::Open(words, 0);
  ASSERT_NE(w, nullptr);
  FwHandle* h = FwTest::Open(w);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FwDocCountRead(gsv, h, nullptr), 5);
  CloseHandle(h);
  Close(w);
  // Merged in: the old list and the new partition.
  Part("p03", Docs(4));
  ASSERT_EQ(Run({"p03"}, -1, PRTI_UPDATE), 0) << Messages();
  w = KdbTest::Open(words, 0);
  h = FwTest::Open(w);
  EXPECT_EQ(FwDocCountRead(gsv, h, nullptr), 9);
  CloseHandle(h);
  Close(w);
  // Deleted.
  ASSERT_EQ(Run({}, -1, PRTI_DELETE, PRTI_NONE, 0), 0) << Messages();
  EXPECT_FALSE(std::filesystem::exists(words));
  // No temporary file is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir / "idx"))
    EXPECT_NE(e.path().filename().string()[0], 't') << e.path();
}

// More documents than a merged list numbers: no "words.wld" (an old one goes), the rest is built.
TEST_F(PrtiTest, WordListPast16BitsIsLeftOut) {
  Part("p01", Docs(2));
  ASSERT_EQ(Run({"p01"}, -1, PRTI_REBUILD), 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "idx/words.wld"));
  // Two partitions of 33000 documents each (their word indexes count them).
  for (const char* name : {"p02", "p03"}) {
    std::vector<PartDoc> many(33000, PartDoc{"k", 0, 0, {}});
    Part(name, many);
  }
  recorder.Clear();
  EXPECT_EQ(Run({"p02", "p03"}, -1, PRTI_REBUILD), 0) << Messages();
  EXPECT_TRUE(recorder.Has(PRTI_E_WORDS_LARGE));
  EXPECT_FALSE(std::filesystem::exists(dir / "idx/words.wld"));
  EXPECT_EQ(Read(dir / "idx/index.pil"), "p01\np02\np03\n");
}

TEST_F(PrtiTest, Choices) {
  Part("p01", Docs(4, 0, "alpha"));
  Part("p02", Docs(3, 0, "beta"));
  ASSERT_EQ(Run({"p01", "p02"}, -1, PRTI_NONE, PRTI_REBUILD), 0) << Messages();
  ASSERT_TRUE(std::filesystem::exists(dir / "idx/choices.chd"));
  KdbHandle* c = KdbTest::Open(dir / "idx/choices.chd", 0);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> values;
  for (int32_t i = 0; i < KDBN_num_entries(gsv, c, "TITLE"); ++i)
    values.push_back(Text(c, "TITLE", i));
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"alpha0", "alpha1", "beta0", "beta1"}));
  Close(c);
  // An update adds the new partition's values not seen before.
  Part("p03", Docs(2, 0, "gamma"));
  ASSERT_EQ(Run({"p03"}, -1, PRTI_NONE, PRTI_UPDATE), 0) << Messages();
  c = KdbTest::Open(dir / "idx/choices.chd", 0);
  EXPECT_EQ(KDBN_num_entries(gsv, c, "TITLE"), 6);
  Close(c);
}

}  // namespace
