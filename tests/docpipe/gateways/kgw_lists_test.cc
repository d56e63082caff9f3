// Document lists over gateways: "Generic-KDB" over a small record database (its count rules and
// every Access operation, gateway fields of a collection), DlstSrvRead's rules, the gateway
// document-source kind over the file-system gateway, and ZynKgwDocRead called by a gateway from
// inside "StreamNew", with threads off and on.
#include <string.h>

#include <string>
#include <vector>

#include "runtime/gsv.h"
#include "support/api_session.h"
#include "support/kgw_session.h"

namespace {

const char kTable[] =
    "data-table: doc\n{\n"
    "  fixwidth: _DOCID 4 UNSIGNED-INTEGER\n"
    "  fixwidth: N 2 SIGNED-INTEGER\n"
    "  varwidth: TITLE ht\n"
    "  varwidth: ZynKgwKey hk\n"
    "}";
const char kBare[] = "data-table: doc\n{\n  fixwidth: N 2 SIGNED-INTEGER\n}";

// Writes a database of three documents with the descriptor body; returns the open handle.
KdbHandle* MakeDb(Gsv* gsv, zyn_test::ScratchDir& dir, const char* body, const char* name) {
  std::string cls = dir.Write(std::string(name) + ".ddd",
                              std::string("$control: 1\ndescriptor:\n{\n") + body + "\n}\n$$\n");
  KdbHandle* h = nullptr;
  if (KDB_open_create(gsv, &h, (dir / (std::string(name) + "db.ddd")).c_str(), 0, 0, cls.c_str()) !=
      0)
    return nullptr;
  for (int32_t r = 0; r < 3; ++r) {
    KDBN_write_integer(gsv, h, "N", r, 10 + r);
    if (KDBN_id_quiet(gsv, h, "_DOCID") >= 0) {
      KDBN_write_integer(gsv, h, "_DOCID", r, 100 + r);
      KDBN_write_string(gsv, h, "TITLE", r, ("title " + std::to_string(r)).c_str());
      KDBN_write_string(gsv, h, "ZynKgwKey", r, ("key" + std::to_string(r)).c_str());
    }
  }
  return h;
}

class XgenTest : public zyn_test::KgwTest {
 protected:
  void TearDown() override {
    for (DlstObj* l : lists) DlstObjFree(gsv, l);
    for (KdbHandle* h : dbs) KDB_destroy(gsv, h);
    KgwTest::TearDown();
  }
  KdbHandle* Db(const char* body, const char* name) {
    KdbHandle* h = MakeDb(gsv, dir, body, name);
    if (h != nullptr) dbs.push_back(h);
    return h;
  }
  DlstObj* List(KdbHandle* h, int32_t count, KgwBinding* binding = nullptr) {
    DlstObj* l = KgwXgenOpen(gsv, h, count, binding);
    if (l != nullptr) lists.push_back(l);
    return l;
  }
  std::vector<DlstObj*> lists;
  std::vector<KdbHandle*> dbs;
};

TEST_F(XgenTest, TheCountComesFromTheCallerOrTheFirstKnownField) {
  KdbHandle* h = Db(kTable, "t");
  ASSERT_NE(h, nullptr);
  DlstObj* l = List(h, -1);
  ASSERT_NE(l, nullptr);
  uintptr_t count = 0;
  EXPECT_EQ(l->methods->get_info(gsv, l, 19, &count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(l->methods->get_info(gsv, l, 23, &count), -2);
  DlstObj* two = List(h, 2);
  two->methods->get_info(gsv, two, 22, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(List(Db(kBare, "b"), -1), nullptr);  // none of the three fields
  EXPECT_EQ(List(h, 70000), nullptr);            // no 16-bit count holds it
  // The partition view of an entry, and the flat-list rules of DlstSrvRead.
  KgwPartView* part = nullptr;
  uint16_t doc = 0;
  EXPECT_EQ(DlstSrvRead(gsv, l, DLST_ENTRY_LIST, &part, &doc), -2);
  EXPECT_EQ(DlstSrvRead(gsv, l, 2 | DLST_CHILD, &part, &doc), 0);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->documents, h);
  EXPECT_EQ(part->count, 3);
  EXPECT_EQ(doc, 2);
  EXPECT_EQ(DlstSrvRead(gsv, l, 3, &part, &doc), -2);
  EXPECT_EQ(part, nullptr);
}

TEST_F(XgenTest, EveryAccessOperationOnTheTable) {
  KdbHandle* h = Db(kTable, "t");
  DlstObj* l = List(h, -1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(DlstEntType(gsv, l, 0, "N", 0), DLST_VT_SIGNED);
  EXPECT_EQ(DlstEntType(gsv, l, 0, "TITLE", 0), DLST_VT_TEXT);
  recorder.Clear();
  EXPECT_EQ(DlstEntType(gsv, l, 0, "NONE", 0), 0);
  EXPECT_TRUE(recorder.messages.empty());  // looked up quietly
  EXPECT_EQ(DlstEntType(gsv, l, 0, "NONE", 1), 0);
  EXPECT_FALSE(recorder.messages.empty());
  EXPECT_EQ(DlstEntSize(gsv, l, 1, "TITLE"), 8);  // the stored bytes, the NUL with them
  uint32_t v = 0;
  EXPECT_EQ(DlstEntRdInt(gsv, l, 1, "N", &v), 0);
  EXPECT_EQ(v, 11u);
  EXPECT_EQ(DlstEntWrInt(gsv, l, 1, "N", 77), 0);
  EXPECT_EQ(DlstEntRdInt(gsv, l, 1, "N", &v), 0);
  EXPECT_EQ(v, 77u);
  char b[64];
  EXPECT_EQ(DlstEntRdPrn(gsv, l, 2, "TITLE", b, sizeof b, 0), 0);
  EXPECT_STREQ(b, "title 2");
  EXPECT_EQ(DlstEntWrPrn(gsv, l, 2, "TITLE", "changed"), 0);
  EXPECT_EQ(DlstEntRdPrn(gsv, l, 2, "TITLE", b, sizeof b, 0), 0);
  EXPECT_STREQ(b, "changed");
  EXPECT_EQ(DlstEntWrBin(gsv, l, 0, "TITLE", "raw", 3), 0);
  memset(b, 0, sizeof b);
  EXPECT_EQ(DlstEntRdBin(gsv, l, 0, "TITLE", b, sizeof b), 0);
  EXPECT_EQ(std::string(b, 3), "raw");
  Tstr* t = nullptr;
  EXPECT_EQ(DlstEntRdTstr(gsv, l, 0, "TITLE", &t, 0, 0), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Drain(t), "raw");
  TstrCallDest(t);
  DlstValue value;
  EXPECT_EQ(DlstEntRdVal(gsv, l, 0, "N", &value), 0);
  EXPECT_EQ(value.type, static_cast<uint32_t>(DLST_VT_SIGNED));
  int32_t n = 0;
  memcpy(&n, value.data, 4);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(DlstEntRdVal(gsv, l, 2, "TITLE", &value), 0);
  EXPECT_STREQ(value.data, "changed");
  EXPECT_EQ(DlstEntSize(gsv, l, 3, "TITLE"), -2);  // beyond the count
  DlstAccessDesc d = {};
  EXPECT_EQ(l->methods->access(gsv, l, 0, "N", 11, &d), -2);
  EXPECT_TRUE(recorder.Has(-3));  // the internal error "Generic Access mode 11"
}

// A gateway whose table has only "DOC" and that reads the document it opens.
struct Reads {
  std::vector<std::string> values;
  std::vector<int> statuses;
  std::vector<std::string> fields = {"", "TITLE", "NOSUCH"};
};
Reads g_reads;

int ReaderStreamNew(void*, uintptr_t, KgwStream* stream, KgwStreamArgs* args) {
  for (const std::string& f : g_reads.fields) {
    char b[64] = "junk";
    int r = ZynKgwDocRead(args->document, f.empty() ? ZYN_KGW_KEY : f.c_str(), b, sizeof b);
    g_reads.statuses.push_back(r);
    g_reads.values.push_back(b);
  }
  stream->handle = 1;
  return 0;
}
int ReaderStreamRead(void*, uintptr_t, KgwChunk** chunk) {
  static KgwChunk end = {sizeof(KgwChunk), KGW_VERSION, 0, 0, 0, nullptr};
  *chunk = &end;
  return 0;
}
int ReaderStreamFree(void*, uintptr_t) {
  return 0;
}

// Opens "DOC" of entry 1 of a Generic-KDB list whose collection's gateway reads the document.
void ReadThroughGateway(Gsv* gsv, ZynSession* session, zyn_test::ScratchDir& dir, bool hold) {
  g_reads = Reads{};
  ZynDefineGatewayArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.name = "reader";
  r.stream_new = ReaderStreamNew;
  r.stream_read = ReaderStreamRead;
  r.stream_free = ReaderStreamFree;
  ASSERT_EQ(ZynSessionDefineGateway(session, &r), 0);
  KdbHandle* h = MakeDb(gsv, dir, kTable, "t");
  ASSERT_NE(h, nullptr);
  // The calls below stand for an API call's worker: with the semaphore in use it holds it.
  if (hold) {
    ASSERT_EQ(SemaTake(gsv, gsv->api_sema), 0);
  }
  KgwBinding binding = {};
  KgwSession* s = nullptr;
  ASSERT_EQ(KgwSessionNew(gsv, session, &s, nullptr, "reader", &binding, 1), 0);
  KgwTable* table = nullptr;
  ASSERT_EQ(KgwTableNew(gsv, s, &table, "DOCUMENTS", 0), 0);
  binding.session = s;
  binding.table = table;
  binding.fields = h;
  binding.path1 = "/c";
  binding.session_handle = session;
  DlstObj* l = KgwXgenOpen(gsv, h, -1, &binding);
  ASSERT_NE(l, nullptr);
  Tstr* t = nullptr;
  EXPECT_EQ(DlstEntRdTstr(gsv, l, 1, "DOC", &t, 0, 0), 0);
  ASSERT_NE(t, nullptr);
  ZynToken* token = nullptr;
  EXPECT_EQ(TstrCallGet(t, &token), -1);
  TstrCallDest(t);
  DlstObjFree(gsv, l);
  KgwTableFree(gsv, table);
  KgwSessionFree(gsv, s);
  if (hold) SemaGive(gsv, gsv->api_sema);
  KDB_destroy(gsv, h);
  EXPECT_EQ(g_reads.values, (std::vector<std::string>{"key1", "title 1", ""}));
  EXPECT_EQ(g_reads.statuses, (std::vector<int>{0, 0, 0}));
}

class DocReadTest : public zyn_test::ApiSessionTest {
 protected:
  zyn_test::ScratchDir dir;
};

TEST_F(DocReadTest, AGatewayReadsItsDocumentWithoutThreads) {
  ReadThroughGateway(gsv, session, dir, false);
  // A handle of another size, or of a state without a core, is refused before it is followed.
  KgwDocHandle bad = {};
  bad.size = sizeof bad - 1;
  char b[8];
  EXPECT_EQ(ZynKgwDocRead(&bad, ZYN_KGW_KEY, b, sizeof b), ZYN_E_RECORD);
  EXPECT_EQ(ZynKgwDocRead(nullptr, ZYN_KGW_KEY, b, sizeof b), ZYN_E_RECORD);
  bad.size = sizeof bad;
  bad.version = KGW_VERSION;
  EXPECT_EQ(ZynKgwDocRead(&bad, ZYN_KGW_KEY, b, sizeof b), ZYN_E_HANDLE);
}

class DocReadThreadsTest : public DocReadTest {
 protected:
  void Configure(ZynSessionNewArg& record) override {
    record.thread_flags = ZYN_THREADS | ZYN_API_SEMA | ZYN_TASKS;
  }
};

TEST_F(DocReadThreadsTest, AGatewayReadsItsDocumentWithThreads) {
  ASSERT_NE(gsv->api_sema, nullptr);
  ReadThroughGateway(gsv, session, dir, true);
}

// ---- The gateway document-source kind over the file-system gateway. ----

TEST_F(XgenTest, AGatewaySourceStreamsItsDocumentsThroughTheGateway) {
  KgwSession* s = Session();
  KgwTable* t = Table(s);
  ASSERT_NE(t, nullptr);
  DlstDocSrcOpenArgs args = {
      DLST_SRC_GATEWAY, dir.path().c_str(), {7, reinterpret_cast<uintptr_t>(t), 0}};
  DlstDocSrc* source = nullptr;
  ASSERT_EQ(DlstDocSrcOpen(gsv, &source, &args), 0);
  std::string path = File("doc.html", std::string(1500, 'z') + "end");
  DlstDocSrcDocArgs doc = {0, nullptr, DLST_SRC_GATEWAY, nullptr, 0, path.c_str(), 0, 0};
  int32_t n = -1;
  ASSERT_EQ(DlstDocSrcDocNew(gsv, source, &n, &doc), 0);
  char b[256];
  EXPECT_EQ(DlstEntRdPrn(gsv, &source->list, static_cast<uint32_t>(n), "DOC", b, sizeof b, 0), 0);
  EXPECT_EQ(path, b);
  Tstr* stream = nullptr;
  ASSERT_EQ(DlstEntRdTstr(gsv, &source->list, static_cast<uint32_t>(n), "DOC", &stream, 0, 0), 0);
  int count = 0;
  EXPECT_EQ(Drain(stream, &count), std::string(1500, 'z') + "end");
  EXPECT_EQ(count, 3);  // three chunks of at most 512 bytes
  TstrCallDest(stream);
  EXPECT_EQ(DlstObjFree(gsv, &source->list), 0);
}

}  // namespace
