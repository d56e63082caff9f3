// Application gateways through the dispatch: a recording gateway defined of entry points shows
// what reaches a gateway (operations by number, field names through map pairs, batch sizes,
// character conversion); the information fallback; a failing "TableNew"; the default gateway
// of mode 11; the stub that stands in for a gateway that cannot be connected; the style file
// per keyword; and the checks of ZynSessionDefineGateway.
#include <string.h>

#include <string>
#include <vector>

#include "support/api_session.h"
#include "support/kgw_session.h"

namespace {

using zyn_test::KgwTest;

// What the recording gateway saw.
struct Log {
  // The entry points append their names in the order they are called. A name with a question mark
  // means that the dispatch passed a handle other than the one given out, so a comparison with the
  // plain name fails.
  std::vector<std::string> calls;
  // The keys, fields and values are copies of the strings in the latest request, replaced by each
  // call that carries them, so a test must look at them before it makes the next such call.
  std::vector<std::string> keys;
  std::vector<std::string> fields;
  std::vector<std::string> values;
  std::string table;
  // A negative result makes TableNew fail without giving out a handle; zero or a positive one is
  // returned together with a valid table.
  int table_new_result = 0;
  uint16_t batch_limit = 0;  // of the information block; 0: a 12-byte block
  // When set, the block states a size of 12 bytes, which tells the dispatch not to rely on the
  // batch limit.
  bool short_info = false;
  // The record that TableRead hands out points at this array and at value below, so both live in
  // the log, which outlasts the call.
  char* read_values[4] = {};
  char value[16] = "";
};

// The dispatch passes the data pointer of the gateway's definition to each entry point; Record
// sets it to the test's Log, which is what makes this cast valid.
Log* L(void* data) {
  return static_cast<Log*>(data);
}

// The gateway's name for the field differs from the "Title" the tests ask for, so a request can
// name it correctly only if the map pair was applied.
const KgwFieldDesc kTitle = {"GwTitle", 80, 0, KGW_KIND_TEXT};
const KgwFieldDesc kBody = {"Body", 32767, 0, KGW_KIND_STREAM};
const KgwFieldDesc* const kFields[] = {&kTitle, &kBody};
KgwInfoBlock info_block;

int SessionNew(void* data, KgwSession* session, const KgwSessionArgs* args) {
  L(data)->calls.push_back("SessionNew");
  // A wrong size or version is refused, so a session that opens also proves that the dispatch
  // filled in the head of its arguments.
  if (args->size != sizeof(KgwSessionArgs) || args->version != KGW_VERSION) return -2;
  // The number has no meaning beyond being recognised: TableNew and SessionFree compare the handle
  // they receive with it.
  session->handle = 0x5e55;
  return 3;  // a positive status is passed on
}
int SessionFree(void* data, uintptr_t handle) {
  L(data)->calls.push_back(handle == 0x5e55 ? "SessionFree" : "SessionFree?");
  return 0;
}
int TableNew(void* data, uintptr_t session, KgwTable* table, const KgwTableArgs* args) {
  Log* log = L(data);
  log->calls.push_back(session == 0x5e55 ? "TableNew" : "TableNew?");
  // The name is noted before the result is looked at, so it can be checked for a refused table as
  // well.
  log->table = args->table;
  if (log->table_new_result < 0) return log->table_new_result;
  table->handle = 0x7ab;
  return log->table_new_result;
}
int TableFree(void* data, uintptr_t table) {
  L(data)->calls.push_back(table == 0x7ab ? "TableFree" : "TableFree?");
  return 0;
}
int TableGetInfo(void* data, uintptr_t, const KgwInfoRequest* request, KgwInfoBlock** info) {
  Log* log = L(data);
  log->calls.push_back("TableGetInfo");
  // Only the list of fields can be asked for; any other item is refused.
  if (request->item != KGW_INFO_FIELDS) return -2;
  // The block is filled anew on each call from the log, so a test can change the limit between two
  // tables. It has static storage, and so the pointer given out stays valid after the return and
  // there is nothing for TableGetInfoFree to release.
  info_block = KgwInfoBlock{static_cast<uint16_t>(log->short_info ? 12 : sizeof(KgwInfoBlock)),
                            KGW_VERSION, 2, kFields, log->batch_limit};
  *info = &info_block;
  return 0;
}
int TableGetInfoFree(void* data, uintptr_t, KgwInfoBlock*) {
  L(data)->calls.push_back("TableGetInfoFree");
  return 0;
}
int TableRead(void* data, uintptr_t, const KgwReadRequest* request, KgwReadRecord** out) {
  Log* log = L(data);
  log->calls.push_back("TableRead");
  // The record must outlive this call, as the caller reads it until TableReadFree; being static,
  // it is overwritten by the next read.
  static KgwReadRecord record;
  log->keys.assign(request->keys, request->keys + request->key_count);
  log->fields.assign(request->fields, request->fields + request->field_count);
  // The last byte is é in ISO 8859-1, so a test can see whether the value was converted on its way
  // back. With its terminator the text takes 5 of the 16 bytes.
  strcpy(log->value, "val\xe9");  // "valé" in 8859
  log->read_values[0] = log->value;
  // Both counts are fixed at 1, so the answer carries a single value whatever the request asked
  // for.
  record = KgwReadRecord{sizeof record, KGW_VERSION, 1, 1, log->read_values};
  *out = &record;
  return 0;
}
int TableReadFree(void* data, uintptr_t, KgwReadRecord*) {
  L(data)->calls.push_back("TableReadFree");
  return 0;
}
int TableExist(void* data, uintptr_t, KgwExistRequest* request) {
  L(data)->calls.push_back("TableExist");
  L(data)->keys.assign(request->keys, request->keys + request->key_count);
  // Each key is reported as present, which lets a test tell a flag set here from one that was zero
  // before the call.
  for (uint16_t i = 0; i < request->key_count; ++i) request->flags[i] = 1;
  return 0;
}
int TableUpdate(void* data, uintptr_t, const KgwUpdateRequest* request) {
  Log* log = L(data);
  log->calls.push_back("TableUpdate");
  log->keys.assign(request->keys, request->keys + request->key_count);
  log->fields.assign(request->fields, request->fields + request->field_count);
  // The values come as one flat array with a value for each pair of key and field: two keys and
  // two fields make four strings.
  log->values.assign(request->values, request->values + request->field_count * request->key_count);
  return 0;
}
int TableDelete(void* data, uintptr_t, const KgwDeleteRequest* request) {
  L(data)->calls.push_back("TableDelete");
  L(data)->keys.assign(request->keys, request->keys + request->key_count);
  return 0;
}

// The braces zero the members not set below, so the record is complete except for what a test
// takes out of it on purpose. The name is passed through unchecked, since some tests need a null
// one.
ZynDefineGatewayArg Record(const char* name, Log* log, uint32_t mode = 0) {
  ZynDefineGatewayArg r{};
  // The size must match the structure exactly: the shell refuses a record that claims one byte
  // more or less.
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.data = log;
  r.name = name;
  r.session_new = SessionNew;
  r.session_free = SessionFree;
  r.table_new = TableNew;
  r.table_free = TableFree;
  r.table_get_info = TableGetInfo;
  r.table_get_info_free = TableGetInfoFree;
  r.table_read = TableRead;
  r.table_read_free = TableReadFree;
  r.table_exist = TableExist;
  r.table_update = TableUpdate;
  r.table_delete = TableDelete;
  r.mode = mode;
  return r;
}

class AppTest : public KgwTest {
 protected:
  // The body is wrapped in a gateway block and the path of the file is returned. The file name is
  // the same on each call, so open the session on one style before writing the next.
  std::string Style(const std::string& body) {
    return File("style/style.kgw", "$control: 1\ngateway:\n{\n" + body + "\n}\n$$\n");
  }
  // Googletest makes a new fixture object for each test, so the log starts empty and its pointer
  // can be given to Record.
  Log log;
};

// One table is taken from opening to release, with each operation called through the dispatch, and
// the log at the end gives the whole sequence. The style supplies a map pair and a batch limit, so
// the checks in between show what the dispatch changes on the way.
TEST_F(AppTest, OperationsReachTheGatewayByNumberWithTheirRecords) {
  ZynDefineGatewayArg r = Record("recgw", &log);
  ASSERT_EQ(KgwGatewayDefine(gsv, &r), 0);
  int status = 0;
  std::string style = Style("dda: recgw\ntable:\n{\nmap: Title GwTitle\nbatchLimit: 9\n}");
  KgwSession* s = Session(style.c_str(), nullptr, nullptr, 0, &status);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(status, 3);
  // The limit has to be set before the table is opened, because that is when the dispatch asks for
  // the information block. The style says 9 and the block says 4, so 4 must win.
  log.batch_limit = 4;
  KgwTable* t = Table(s, "ignored");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(log.table, "DOCUMENTS");  // the style's table name wins over the one asked for
  EXPECT_EQ(t->batch_size, 4);        // the smaller of the style's limit and the block's
  ASSERT_EQ(t->field_count, 2);
  EXPECT_STREQ(t->fields[1].name, "Body");
  EXPECT_EQ(t->fields[1].kind, static_cast<uint32_t>(KGW_KIND_STREAM));
  // The lookup ignores case, and a name without a pair is returned as it is.
  EXPECT_STREQ(KgwFieldMap(gsv, t, "title"), "GwTitle");
  EXPECT_STREQ(KgwFieldMap(gsv, t, "Other"), "Other");
  EXPECT_EQ(Read(t, {"k1"}, {"TITLE"}).size(), 1u);
  EXPECT_EQ(log.fields, std::vector<std::string>{"GwTitle"});
  const char* keys[] = {"a", "b"};
  const char* fields[] = {"Title", "Body"};
  const char* values[] = {"1", "2", "3", "4"};
  KgwUpdateRequest update = {sizeof update, KGW_VERSION, 2, keys, 2, fields, values};
  ASSERT_EQ(KgwTableUpdate(gsv, t, &update), 0);
  // Title has been replaced by its mapped name, while Body, which has no pair, arrives unchanged
  // and in its place.
  EXPECT_EQ(log.fields, (std::vector<std::string>{"GwTitle", "Body"}));
  EXPECT_EQ(log.values, (std::vector<std::string>{"1", "2", "3", "4"}));
  uint8_t flags[2] = {};
  KgwExistRequest exist = {sizeof exist, KGW_VERSION, 2, keys, flags};
  ASSERT_EQ(KgwTableExist(gsv, t, &exist), 0);
  EXPECT_EQ(flags[1], 1);
  KgwDeleteRequest del = {sizeof del, KGW_VERSION, 2, keys};
  ASSERT_EQ(KgwTableDelete(gsv, t, &del), 0);
  Forget(t);
  ASSERT_EQ(KgwTableFree(gsv, t), 0);
  Forget(s);
  ASSERT_EQ(KgwSessionFree(gsv, s), 0);
  // The order matters as much as the set of calls: the information block is released before the
  // first operation, the record right after the read, and the table before its session.
  EXPECT_EQ(log.calls,
            (std::vector<std::string>{"SessionNew", "TableNew", "TableGetInfo", "TableGetInfoFree",
                                      "TableRead", "TableReadFree", "TableUpdate", "TableExist",
                                      "TableDelete", "TableFree", "SessionFree"}));
}

TEST_F(AppTest, BatchSizesFollowTheInformationBlock) {
  ZynDefineGatewayArg r = Record("recgw", &log);
  ASSERT_EQ(KgwGatewayDefine(gsv, &r), 0);
  // A limit of 0 means that this side sets none. With limits on both sides the smaller counts, 20
  // against 50 giving 20; with none the size is 1. A short block forces 1 even though the style
  // allows 20.
  const struct {
    const char* style;
    bool short_info;
    uint16_t limit;
    uint16_t expected;
  } cases[] = {
      {"dda: recgw", false, 0, 1},                                 // no limit anywhere
      {"dda: recgw\ntable:\n{\nbatchLimit: 20\n}", false, 0, 20},  // the style's
      {"dda: recgw\ntable:\n{\nbatchLimit: 20\n}", false, 50, 20},
      {"dda: recgw\ntable:\n{\nbatchLimit: 20\n}", true, 5, 1},  // a 12-byte block: 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    // Both settings must be in the log before Table is called, since the block is built from them
    // while the table is opened.
    log.short_info = c.short_info;
    log.batch_limit = c.limit;
    KgwSession* s = Session(Style(c.style).c_str());
    ASSERT_NE(s, nullptr);
    KgwTable* t = Table(s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->batch_size, c.expected);
  }
}

TEST_F(AppTest, AFailingTableNewIsReturnedAndAPositiveOneIsPassedOn) {
  ZynDefineGatewayArg r = Record("recgw", &log);
  ASSERT_EQ(KgwGatewayDefine(gsv, &r), 0);
  KgwSession* s = Session(nullptr, "recgw");
  ASSERT_NE(s, nullptr);
  // The value -7 is unlike the general failure -2, so finding it in status shows that the
  // gateway's own result was handed on and not replaced.
  log.table_new_result = -7;
  int status = 0;
  EXPECT_EQ(Table(s, "T", &status), nullptr);
  EXPECT_EQ(status, -7);
  // No table came into being, so there must be no call to release one.
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "TableFree"), 0);
  // A positive status (13: the table is read-only) reaches the caller with the table.
  log.table_new_result = 13;
  // The session is the one on which a table has just failed, so this also shows that such a
  // failure does not spoil it.
  EXPECT_NE(Table(s, "T", &status), nullptr);
  EXPECT_EQ(status, 13);
}

TEST_F(AppTest, AGatewayWithoutInformationServesOnlyDocuments) {
  ZynDefineGatewayArg r = Record("bare", &log);
  // Both entry points are taken out together, and the dispatch then has to describe the table by
  // itself.
  r.table_get_info = nullptr;
  r.table_get_info_free = nullptr;
  ASSERT_EQ(KgwGatewayDefine(gsv, &r), 0);
  KgwSession* s = Session(nullptr, "bare");
  ASSERT_NE(s, nullptr);
  KgwTable* t = nullptr;
  // The call goes to KgwTableNew directly because the test needs the status and the table pointer
  // together.
  EXPECT_EQ(KgwTableNew(gsv, s, &t, "OTHER", 0), -2);
  ASSERT_NE(t, nullptr);  // handed out with the failure: the caller frees it
  EXPECT_EQ(KgwTableFree(gsv, t), 0);
  // The lower case shows that the one accepted table name is compared without regard to case.
  t = Table(s, "documents");
  ASSERT_NE(t, nullptr);
  // The fallback description is a single field, DOC, a stream of at most 32767 bytes, although
  // this gateway would have listed two others.
  ASSERT_EQ(t->field_count, 1);
  EXPECT_STREQ(t->fields[0].name, "DOC");
  EXPECT_EQ(t->fields[0].size, 32767);
  EXPECT_EQ(t->fields[0].kind, static_cast<uint32_t>(KGW_KIND_STREAM));
}

// The style names the gateway's set and the session works in code page 850, so é has to change in
// both directions: 0x82 in the key becomes 0xE9 for the gateway, and 0xE9 in its value comes back
// as 0x82.
TEST_F(AppTest, ACharacterMapConvertsKeysToTheGatewayAndValuesBack) {
  ZynDefineGatewayArg r = Record("recgw", &log);
  ASSERT_EQ(KgwGatewayDefine(gsv, &r), 0);
  KgwSession* s = Session(Style("dda: recgw\ncharmap: 8859").c_str());
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->charmap, nullptr);
  KgwTable* t = Table(s);
  ASSERT_NE(t, nullptr);
  auto v = Read(t, {"caf\x82"}, {"Title"});  // "café" in 850
  ASSERT_EQ(log.keys.size(), 1u);
  EXPECT_EQ(log.keys[0], "caf\xe9");  // in 8859
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0], "val\x82");  // back in 850
  // The gateway's record was released before the read returned.
  EXPECT_EQ(log.calls[log.calls.size() - 1], "TableReadFree");
}

TEST_F(AppTest, ModeElevenMakesTheDefaultGateway) {
  ZynDefineGatewayArg r = Record("dflt", &log, KGW_DEFINE_DEFAULT);
  ASSERT_EQ(KgwGatewayDefine(gsv, &r), 0);
  // Neither a style nor a name is given, so the only way to reach the recording gateway is by its
  // being the default.
  KgwSession* s = Session();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(log.calls, std::vector<std::string>{"SessionNew"});
  EXPECT_EQ(KgwGatewayDefine(gsv, &r), -2);  // the same name twice
  EXPECT_TRUE(recorder.Has(DRVR_E_TWICE));
  // A missing name has a status of its own, distinct from the -2 for a name already taken.
  ZynDefineGatewayArg unnamed = Record(nullptr, &log);
  EXPECT_EQ(KgwGatewayDefine(gsv, &unnamed), ZYN_E_MISSING);
}

// The open succeeds with a positive status and a warning instead of failing, so callers get
// working handles. The operations on them then fail, except for a stream, which opens and is
// empty.
TEST_F(AppTest, AGatewayThatCannotBeConnectedIsReplacedByTheStub) {
  KgwBinding binding = {};
  // The path is set so that the warning can name the collection concerned as well as the gateway.
  binding.path1 = "/coll";
  int status = 0;
  KgwSession* s = Session(Style("dda: nosuchgw").c_str(), nullptr, &binding, 1, &status);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(status, KGW_STUB_STANDS_IN);
  const zyn_test::Message* m = recorder.Find(KGW_E_CONNECT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_WARNING);
  EXPECT_NE(m->text.find("nosuchgw"), std::string::npos);
  EXPECT_NE(m->text.find("/coll"), std::string::npos);
  KgwTable* t = Table(s);
  ASSERT_NE(t, nullptr);
  int r = 0;
  Read(t, {"k"}, {"DOC"}, &r);
  EXPECT_EQ(r, -2);
  const char* keys[] = {"k"};
  uint8_t flags[1];
  KgwExistRequest exist = {sizeof exist, KGW_VERSION, 1, keys, flags};
  EXPECT_EQ(KgwTableExist(gsv, t, &exist), -2);
  // The binding must point at the table before the stream is made, as it is handed over as the
  // stream's collection.
  binding.table = t;
  KgwStreamArgs args = {};
  args.size = sizeof args;
  args.version = KGW_VERSION;
  args.collection = &binding;
  args.field = "DOC";
  args.key = "the-key";
  Tstr* stream = nullptr;
  // The stream is created although there is no document behind it; the failure shows only in the
  // message, which names the key.
  ASSERT_EQ(KgwTstrNew(gsv, &stream, t, &args), 0);
  m = recorder.Find(KGW_E_STUB_DOC);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("the-key"), std::string::npos);
  // Starting at -1 makes sure that the 0 expected below was stored by Drain.
  int count = -1;
  EXPECT_EQ(Drain(stream, &count), "");
  EXPECT_EQ(count, 0);
  TstrCallDest(stream);
  // A knowledge-base gateway not built yet gets the stub as well.
  Session(nullptr, KGW_STD_GATEWAY, nullptr, 0, &status);
  EXPECT_EQ(status, KGW_STUB_STANDS_IN);
}

TEST_F(AppTest, TheStyleFileFillsTheSessionKeywordByKeyword) {
  // The last two lines repeat copy and map outside the table block. They must not be added to the
  // session's lists, which the checks on copies and maps below would reveal.
  std::string style = Style(
      "dda: OstrelFileSystemGateway\nrepository: repo\nuser: someone\nconfiguration: cfg\n"
      "filePointers: 7\nconfig: a 1\nconfig: b 2\nconfig: c 3\nconfig: d 4\nconfig: e 5\n"
      "table: X\n{\ngwkey: KEY\ngwtable: GT\nstream: s\n{\nkey: k\nfield_list: f\norder: o\n}\n"
      "copy: c1 d1\ncopy: c2 d2\nmap: m1 n1\nmap: m2 n2\nmap: m3 n3\nmap: m4 n4\nmap: m5 n5\n"
      "batchLimit: 5\n}\ncache:\n{\nfield: a b\n}\ncopy: x y\nmap: x y");
  KgwSession* s = Session(style.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->gateway, "OstrelFileSystemGateway");
  EXPECT_STREQ(s->repository, "repo");
  EXPECT_STREQ(s->user, "someone");
  EXPECT_STREQ(s->configuration, "cfg");
  EXPECT_EQ(s->file_pointers, 7);
  // Names and values stand in two parallel arrays in the order of the file, so "config: e 5" is
  // found at index 4 of both.
  ASSERT_EQ(s->config_count, 5);
  EXPECT_STREQ(s->config_names[0], "a");
  EXPECT_STREQ(s->config_values[4], "5");
  EXPECT_STREQ(s->table, "GT");
  EXPECT_STREQ(s->key, "KEY");
  ASSERT_NE(s->copies, nullptr);
  // The pair "x y" comes last in the file and would stand at the head of this list if pairs
  // outside the table block were taken.
  EXPECT_STREQ(s->copies->first, "c2");  // newest first
  EXPECT_STREQ(s->copies->next->first, "c1");
  // Five pairs lie inside the block and one outside, so a count of 6 would mean that the outer one
  // had been taken too.
  ASSERT_EQ(s->map_count, 5);
  EXPECT_STREQ(s->maps[4].second, "n5");
  EXPECT_EQ(s->batch_limit, 5);
  // A "table" block that names neither gives the defaults; no block leaves both unset.
  s = Session(Style("table:\n{\n}").c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->table, "DOCUMENTS");
  EXPECT_STREQ(s->key, "DOC");
  s = Session(Style("repository: r").c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->table, nullptr);
  EXPECT_EQ(s->key, nullptr);
  // A style file that does not parse fails the open; its secrets are in no message.
  recorder.Clear();
  int status = 0;
  EXPECT_EQ(Session(Style("user: hunter2\nconfig: pw hunter3\nbogus: 1").c_str(), nullptr, nullptr,
                    0, &status),
            nullptr);
  EXPECT_EQ(status, -2);
  // The style holds both a user and a configuration value beginning with "hunter", so a message
  // that quoted either line would be caught by this search.
  for (const auto& message : recorder.messages)
    EXPECT_EQ(message.text.find("hunter"), std::string::npos) << message.text;
}

TEST_F(AppTest, AStyleFileIsReadAsData) {
  // If the line were carried out as a command, it would leave the file "ran" behind, which is what
  // the last check looks for. The open itself must also fail, as the line is not part of the
  // style's language.
  std::string style = Style("dda: OstrelFileSystemGateway\n$system: touch " + dir / "ran");
  EXPECT_EQ(Session(style.c_str()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// The tests above call KgwGatewayDefine directly; here the public function is called with an API
// session, and its own checks and status codes are the subject.
class DefineShellTest : public zyn_test::ApiSessionTest {};

TEST_F(DefineShellTest, TheShellChecksHandleAndRecord) {
  Log log;
  ZynDefineGatewayArg r = Record("shellgw", &log);
  EXPECT_EQ(ZynSessionDefineGateway(nullptr, &r), ZYN_E_HANDLE);
  EXPECT_EQ(ZynSessionDefineGateway(session, nullptr), ZYN_E_RECORD);
  // One byte too few and one too many are both tried, so a check that accepted larger records
  // would fail. The casts are needed because the list must have one element type and the sums are
  // of type size_t.
  for (uint16_t size : {static_cast<uint16_t>(sizeof r - 1), static_cast<uint16_t>(sizeof r + 1)}) {
    ZynDefineGatewayArg bad = r;
    bad.size = size;
    EXPECT_EQ(ZynSessionDefineGateway(session, &bad), ZYN_E_RECORD);
  }
  ZynDefineGatewayArg later = r;
  later.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynSessionDefineGateway(session, &later), ZYN_E_VERSION);
  ZynDefineGatewayArg unnamed = r;
  unnamed.name = nullptr;
  EXPECT_EQ(ZynSessionDefineGateway(session, &unnamed), ZYN_E_MISSING);
  // That this succeeds also shows that none of the refused calls above had already registered the
  // name; the repeat below is then refused for exactly that reason.
  EXPECT_EQ(ZynSessionDefineGateway(session, &r), 0);
  EXPECT_EQ(ZynSessionDefineGateway(session, &r), ZYN_E_FAILED);
}

}  // namespace
