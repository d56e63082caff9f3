// Document sources of the gateway registry (kind 4) and of a collection (kind 5), made through
// ZynDocSourceNew over a collection filled through the public calls: documents presented by key
// and by id, a key added after the source was made (found after one reload), keys and ids of no
// document, arguments of another kind or without a value, a session whose security level
// refuses a document, and style directories that are refused.
#include <filesystem>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "support/api_submit.h"

namespace {

class DocSourceKinds : public zyn_test::CollectionTest {
 protected:
  void Configure(ZynSessionNewArg& record) override { record.security_number = 0xFFFFFFFFu; }
  void SetUp() override {
    CollectionTest::SetUp();
    if (HasFatalFailure()) return;
    ZynCollectionOpenArg r = Record(dir / "coll");
    r.service_level = 2;
    ASSERT_EQ(ZynCollectionOpen(session, &coll, &r), 0) << Messages();
    paths = {dir.Write("one.txt", "first document"), dir.Write("two.txt", "second document")};
    ASSERT_EQ(zyn_test::SubmitKeys(coll, ZYN_SUBMIT_ADD, paths, true), 0) << Messages();
  }
  void TearDown() override {
    for (ZynDocSource* s : sources_) ZynDocSourceFree(s);
    sources_.clear();
    CollectionTest::TearDown();
  }
  int16_t New(uint32_t kind, const char* style, ZynCollection* c, ZynDocSource** out) {
    ZynDocSourceNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.kind = kind;
    r.style = style;
    r.collection = c;
    const int16_t status = ZynDocSourceNew(session, out, &r);
    if (*out != nullptr) sources_.push_back(*out);
    return status;
  }
  static ZynDocArg Arg(uint32_t kind, const void* value, uint32_t count = 0) {
    ZynDocArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.kind = kind;
    a.value = value;
    a.count = count;
    return a;
  }
  std::string Field(DlstObj* list, uint32_t entry, const char* name) {
    char b[512] = {};
    if (DlstEntRdPrn(gsv, list, entry, name, b, sizeof b, 0) < 0) return "<none>";
    return b;
  }
  uint32_t IdOf(const std::string& key) {
    uint32_t id = 0;
    EXPECT_EQ(ZynMapKey(gsv, coll, key.c_str(), &id), 0) << Messages();
    return id;
  }

  ZynCollection* coll = nullptr;
  std::vector<std::string> paths;

 private:
  std::vector<ZynDocSource*> sources_;
};

// Kind 5: by key or by id, the document is the session-key list's entry of its id, whose stored
// fields read through the list; what names no document is refused as no such document.
TEST_F(DocSourceKinds, CollectionDocumentsByKeyAndById) {
  ZynDocSource* s = nullptr;
  ASSERT_EQ(New(ZYN_DOC_COLLECTION, nullptr, coll, &s), 0) << Messages();
  ASSERT_NE(s, nullptr);
  const uint32_t id = IdOf(paths[1]);
  const std::string missing = (dir / "never.txt");
  struct Case {
    const char* label;
    const char* key;
    uint32_t id;
    int status;
    uint32_t want;  // the entry
  };
  const Case cases[] = {
      {"by key", paths[0].c_str(), 0, 0, IdOf(paths[0])},
      {"by id", nullptr, id, 0, id},
      {"key of no document", missing.c_str(), 0, ZYN_E_NO_DOCUMENT, 0},
      {"id of no document", nullptr, id + 1000, ZYN_E_NO_DOCUMENT, 0},
      {"neither", nullptr, 0, ZYN_E_MISSING, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZynDocArg a = Arg(ZYN_DOC_COLLECTION, c.key, c.id);
    DlstObj* list = nullptr;
    uint32_t entry = 99;
    EXPECT_EQ(zynDocSourceDocOpen(gsv, s, &a, &list, &entry), c.status) << Messages();
    if (c.status != 0) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entry, c.want);
    EXPECT_EQ(DlstGetSesKey(gsv, list, entry), c.want);
    const std::string key = c.key != nullptr ? c.key : paths[1];
    EXPECT_EQ(Field(list, entry, "ZynKgwKey"), key);
    EXPECT_EQ(zynDocSourceDocClose(gsv, s, entry), 0);
  }
  // An argument of another kind.
  ZynDocArg text = Arg(ZYN_DOC_TEXT, "text", 4);
  DlstObj* list = nullptr;
  uint32_t entry = 0;
  EXPECT_EQ(zynDocSourceDocOpen(gsv, s, &text, &list, &entry), ZYN_E_VALUE);
}

// A key submitted after the source was made is found (the partitions are loaded again once).
TEST_F(DocSourceKinds, ALaterKeyIsFoundAfterOneReload) {
  ZynDocSource* s = nullptr;
  ASSERT_EQ(New(ZYN_DOC_COLLECTION, nullptr, coll, &s), 0) << Messages();
  const std::string later = dir.Write("later.txt", "a later document");
  ASSERT_EQ(zyn_test::SubmitKeys(coll, ZYN_SUBMIT_ADD, {later}, true), 0) << Messages();
  ZynDocArg a = Arg(ZYN_DOC_COLLECTION, later.c_str());
  DlstObj* list = nullptr;
  uint32_t entry = 0;
  ASSERT_EQ(zynDocSourceDocOpen(gsv, s, &a, &list, &entry), 0) << Messages();
  EXPECT_EQ(entry, IdOf(later));
  EXPECT_EQ(Field(list, entry, "ZynKgwKey"), later);
}

// A session whose level refuses a document does not reach it by key or by id.
TEST_F(DocSourceKinds, SecurityRefusalReadsAsNoDocument) {
  const uint32_t id = IdOf(paths[0]);
  ZynDocWriteArg w{};
  w.size = sizeof w;
  w.version = ZYN_VERSION;
  w.id = id;
  w.field = "_SECURITY";
  w.kind = ZYN_DOCVAL_INTEGER;
  w.value = 7;  // above the spawned session's level
  ASSERT_EQ(ZynDocWrite(session, &w), 0) << Messages();
  ZynSessionSpawnArg sp = zyn_test::TestSpawnRecord();
  sp.security_number = 3;
  ZynSession* low = nullptr;
  ASSERT_EQ(ZynSessionSpawn(session, &low, &sp), 0) << Messages();
  ZynDocSourceNewArg n{};
  n.size = sizeof n;
  n.version = ZYN_VERSION;
  n.kind = ZYN_DOC_COLLECTION;
  n.collection = coll;
  ZynDocSource* s = nullptr;
  ASSERT_EQ(ZynDocSourceNew(low, &s, &n), 0) << Messages();
  Gsv* low_gsv = ZynSessionGetGsv(low);
  ASSERT_NE(low_gsv, nullptr);
  struct Case {
    const char* label;
    const char* key;
    uint32_t id;
    int status;
  };
  const Case cases[] = {
      {"refused, by key", paths[0].c_str(), 0, ZYN_E_NO_DOCUMENT},
      {"refused, by id", nullptr, id, ZYN_E_NO_DOCUMENT},
      {"visible", nullptr, IdOf(paths[1]), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZynDocArg a = Arg(ZYN_DOC_COLLECTION, c.key, c.id);
    DlstObj* list = nullptr;
    uint32_t entry = 0;
    EXPECT_EQ(zynDocSourceDocOpen(low_gsv, s, &a, &list, &entry), c.status);
  }
  EXPECT_EQ(ZynDocSourceFree(s), 0);
  EXPECT_EQ(ZynSessionFree(low), 0);
}

// Kind 4: the registry of the style directory; a document named by its key carries that key as
// its field "DOC" and the caller's fields. A style directory that is not there, or one given
// together with a collection, is refused.
TEST_F(DocSourceKinds, RegistryDocuments) {
  const std::string style = dir / "style";
  std::filesystem::create_directories(style);
  std::filesystem::copy_file(ZYN_TEST_INSTALL_DIR "/common/style/style.kgw", style + "/style.kgw");
  ZynDocSource* s = nullptr;
  ASSERT_EQ(New(ZYN_DOC_REGISTRY, style.c_str(), nullptr, &s), 0) << Messages();
  ASSERT_NE(s, nullptr);
  const ZynDocField fields[] = {{"Title", "Its title", 0}, {nullptr, "dropped", 0}};
  ZynDocArg a = Arg(ZYN_DOC_REGISTRY, paths[0].c_str());
  a.fields = fields;
  a.field_count = 1;
  DlstObj* list = nullptr;
  uint32_t entry = 0;
  ASSERT_EQ(zynDocSourceDocOpen(gsv, s, &a, &list, &entry), 0) << Messages();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Field(list, entry, "DOC"), paths[0]);
  EXPECT_EQ(Field(list, entry, "Title"), "Its title");
  EXPECT_EQ(zynDocSourceDocClose(gsv, s, entry), 0);
  ZynDocArg none = Arg(ZYN_DOC_REGISTRY, nullptr);
  EXPECT_EQ(zynDocSourceDocOpen(gsv, s, &none, &list, &entry), ZYN_E_MISSING);
  ZynDocArg other = Arg(ZYN_DOC_STRING, paths[0].c_str());
  EXPECT_EQ(zynDocSourceDocOpen(gsv, s, &other, &list, &entry), ZYN_E_VALUE);

  const std::string nowhere = dir / "no-style-here";
  ZynDocSource* failed = reinterpret_cast<ZynDocSource*>(1);
  EXPECT_EQ(New(ZYN_DOC_REGISTRY, nowhere.c_str(), nullptr, &failed), ZYN_E_FAILED);
  EXPECT_EQ(failed, nullptr);
  ZynDocSource* both = reinterpret_cast<ZynDocSource*>(1);
  EXPECT_EQ(New(ZYN_DOC_REGISTRY, style.c_str(), coll, &both), ZYN_E_VALUE);
  EXPECT_EQ(both, nullptr);
}

}  // namespace
