// The document merge's security switch: documents whose security value is negative are blanked,
// dispatch fields are copied with their archived bytes into the target's own archive, and an
// archive name that leads outside the source's folder (absolute, "..", through a link to a file
// or a folder outside) is refused with -28135 and none of that file's bytes reach the target.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/part_session.h"

namespace {

using zyn_test::PartTest;

constexpr char kBody[] =
    "data-table: d\n{\nvarwidth: ZynKgwKey hd\nvarwidth: TITLE hd\n"
    "fixwidth: _SECURITY 4 UNSIGNED-INTEGER\nfixwidth: _DOCID 4 UNSIGNED-INTEGER\n"
    "dispatch: DOC\n}\n"
    "data-table: g\n{\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _DOCIDX hg\n"
    "varwidth: _PARTDESC hg\n}";

// One source document: its key, security value and where its archived value lies.
struct SecDoc {
  std::string key;
  int32_t security;
  std::string archive;  // the name its record holds
  int32_t offset, size;
};

class DmrgSecurityTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    cls_ = Descriptor("sec.ddd", kBody);
    std::filesystem::create_directories(dir / "src");
    std::filesystem::create_directories(dir / "tgt");
    std::filesystem::create_directories(dir / "outside");
    File("src/docs.bin", "alpha-bravo-charlie");
    File("outside/secret.bin", "SECRETSECRETSECRET");
  }

  // The source database src/<name>.ddd with docs and the table {first, n}.
  KdbHandle* Source(const std::string& name, const std::vector<SecDoc>& docs, uint32_t first) {
    KdbHandle* h = Create(dir / ("src/" + name + ".ddd"), cls_);
    EXPECT_NE(h, nullptr) << Messages();
    if (h == nullptr) return nullptr;
    for (size_t i = 0; i < docs.size(); ++i) {
      const auto r = static_cast<int32_t>(i);
      EXPECT_EQ(KDBN_write_string(gsv, h, "ZynKgwKey", r, docs[i].key.c_str()), 0);
      EXPECT_EQ(KDBN_write_string(gsv, h, "TITLE", r, ("t-" + docs[i].key).c_str()), 0);
      EXPECT_EQ(KDBN_write_integer(gsv, h, "_SECURITY", r, docs[i].security), 0);
      EXPECT_EQ(KDBN_write_integer(gsv, h, "_DOCID", r, static_cast<int32_t>(first + i)), 0);
      Dispatch(h, "DOC", r, docs[i].archive.c_str(), docs[i].offset, docs[i].size);
    }
    const uint32_t table[3] = {first, static_cast<uint32_t>(docs.size()), 0};
    EXPECT_EQ(KDBN_write_entry(gsv, h, "_DOCIDX", 0, table, sizeof table), 0);
    EXPECT_EQ(DddStampWrite(gsv, h, 7), 0);
    return h;
  }

  int Merge(KdbHandle* target, const std::vector<KdbHandle*>& sources, bool security = true) {
    handles_ = sources;
    DmrgReq q{};
    q.target = target;
    q.handles = handles_.data();
    q.source_count = static_cast<uint16_t>(handles_.size());
    q.extension = "ddd";
    q.stamp = 11;
    q.security = security;
    return DmrgDrvRun(gsv, &q);
  }

  std::string Archive() const {
    const auto path = dir / "tgt/m.arc";
    return std::filesystem::exists(path) ? Bytes(path) : std::string();
  }

  std::string cls_;
  std::vector<KdbHandle*> handles_;
};

TEST_F(DmrgSecurityTest, WithheldDocumentsAreBlankedAndArchivesCopied) {
  KdbHandle* a = Source("a",
                        {{"a0", 0, "docs.bin", 0, 5},
                         {"a1", -1, "docs.bin", 6, 5},
                         // A withheld document is blanked without its archive being read, even
                         // when its name leads outside.
                         {"a2", -5, "../outside/secret.bin", 0, 6}},
                        1);
  File("src/more.bin", "xyz-delta");
  KdbHandle* b = Source("b", {{"b0", 3, "more.bin", 4, 5}, {"b1", 0, "docs.bin", 12, 7}}, 4);
  KdbHandle* t = Create(dir / "tgt/m.ddd", cls_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Merge(t, {a, b}), 0) << Messages();

  ASSERT_EQ(KDBN_num_entries(gsv, t, "ZynKgwKey"), 5);
  const struct {
    const char* key;
    const char* title;
    const char* doc;
    int32_t security;
  } want[] = {{"a0", "t-a0", "alpha", 0},
              {"a1", "", "", -1},
              {"a2", "", "", -5},
              {"b0", "t-b0", "delta", 3},
              {"b1", "t-b1", "charlie", 0}};
  for (int32_t r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    // Keys are variable-width too: a withheld document's key is blanked with the rest.
    EXPECT_EQ(Text(t, "ZynKgwKey", r), want[r].security < 0 ? "" : want[r].key);
    EXPECT_EQ(Text(t, "TITLE", r), want[r].title);
    EXPECT_EQ(Int(t, "_SECURITY", r), want[r].security);
    EXPECT_EQ(Text(t, "DOC", r), want[r].doc);
    EXPECT_EQ(Text(t, "DOC_FN", r), want[r].security < 0 ? "" : "m.arc");
    if (want[r].security < 0) {
      EXPECT_EQ(Int(t, "DOC_SZ", r), 0);
      EXPECT_EQ(Int(t, "DOC_OF", r), 0);
    }
  }
  // The target's archive holds the copied values in order, nothing of the withheld ones.
  EXPECT_EQ(Archive(), "alphadeltacharlie");
  EXPECT_EQ(Int(t, "DOC_OF", 4), 10);
  // The tables are joined ({1, 3} and {4, 2}).
  uint32_t table[3] = {};
  ASSERT_EQ(KDBN_read_entry(gsv, t, "_DOCIDX", 0, table, sizeof table), 0);
  EXPECT_EQ(table[0], 1u);
  EXPECT_EQ(table[1], 5u);
}

// A squeeze under the security switch still leaves the deleted documents out of every field
// (the packed word index has none of them), the withheld ones blanked among the rest.
TEST_F(DmrgSecurityTest, ASqueezeUnderTheSwitchDropsTheDeletedDocuments) {
  KdbHandle* a = Source("a",
                        {{"a0", 0, "docs.bin", 0, 5},
                         {"a1", 0, "docs.bin", 6, 5},
                         {"a2", -1, "docs.bin", 6, 5},
                         {"a3", 0, "docs.bin", 12, 7}},
                        1);
  KdbHandle* t = Create(dir / "tgt/m.ddd", cls_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(t, nullptr);
  const uint8_t deleted[1] = {0x02};  // a1
  handles_ = {a};
  DmrgReq q{};
  q.target = t;
  q.handles = handles_.data();
  q.source_count = 1;
  q.extension = "ddd";
  q.security = 1;
  q.deleted = deleted;
  ASSERT_EQ(DmrgDrvRun(gsv, &q), 0) << Messages();
  const struct {
    const char* title;
    const char* doc;
    int32_t docid;
  } want[] = {{"t-a0", "alpha", 1}, {"", "", 3}, {"t-a3", "charlie", 4}};
  EXPECT_EQ(KDBN_num_entries(gsv, t, "_DOCID"), 3);
  EXPECT_EQ(KDBN_num_entries(gsv, t, "TITLE"), 3);
  for (int32_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Text(t, "TITLE", r), want[r].title);
    EXPECT_EQ(Text(t, "DOC", r), want[r].doc);
    EXPECT_EQ(Int(t, "_DOCID", r), want[r].docid);
  }
  EXPECT_EQ(Archive(), "alphacharlie");
  // The table follows the remaining _DOCID values.
  uint32_t table[5] = {};
  ASSERT_EQ(KDBN_read_entry(gsv, t, "_DOCIDX", 0, table, sizeof table), 0);
  EXPECT_EQ(std::vector<uint32_t>(table, table + 4), (std::vector<uint32_t>{1, 1, 3, 2}));
}

TEST_F(DmrgSecurityTest, WithoutTheSwitchDispatchCompanionsAreCopiedAsTheyAre) {
  KdbHandle* a = Source("a", {{"a0", -1, "docs.bin", 6, 5}}, 1);
  KdbHandle* t = Create(dir / "tgt/m.ddd", cls_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Merge(t, {a}, false), 0) << Messages();
  EXPECT_EQ(Text(t, "TITLE", 0), "t-a0");
  EXPECT_EQ(Text(t, "DOC_FN", 0), "docs.bin");
  EXPECT_EQ(Archive(), "");
}

TEST_F(DmrgSecurityTest, ArchiveNamesLeadingOutsideTheSourceFolderAreRefused) {
  std::error_code ec;
  std::filesystem::create_symlink(dir / "outside/secret.bin", dir / "src/link.bin", ec);
  ASSERT_FALSE(ec);
  std::filesystem::create_symlink(dir / "outside", dir / "src/away", ec);
  ASSERT_FALSE(ec);
  const std::string absolute = dir / "outside/secret.bin";
  const std::string names[] = {
      absolute,          "../outside/secret.bin",   "./../outside/secret.bin",     "link.bin",
      "away/secret.bin", "away/../away/secret.bin", "src/../../outside/secret.bin"};
  int round = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    recorder.messages.clear();
    const std::string id = std::to_string(round++);
    // A good document first, so the target's archive is open when the bad one comes.
    KdbHandle* s = Source("s" + id, {{"k0", 0, "docs.bin", 0, 5}, {"k1", 0, name, 0, 6}}, 1);
    ASSERT_NE(s, nullptr);
    std::filesystem::remove(dir / "tgt/m.arc");
    KdbHandle* t = Create(dir / ("tgt/m" + id + ".ddd"), cls_);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Merge(t, {s}), -2);
    EXPECT_TRUE(recorder.Has(DMRG_E_ARCHIVE)) << Messages();
    EXPECT_TRUE(recorder.Has(DMRG_E_COPY)) << Messages();
    // Nothing of the outside file anywhere in the target's folder.
    for (const auto& e : std::filesystem::directory_iterator(dir / "tgt"))
      EXPECT_EQ(Bytes(e.path()).find("SECRET"), std::string::npos) << e.path();
    EXPECT_EQ(Text(t, "DOC_FN", 1), "");
    EXPECT_NE(Text(t, "DOC", 1), "SECRET");
  }
  // The outside file is untouched.
  EXPECT_EQ(Bytes(dir / "outside/secret.bin"), "SECRETSECRETSECRET");
}

}  // namespace
