// Documents by id through the public interface: field reads and batch reads, delete, map and
// write, and the session's access test over each of them. Collections are made, filled and
// worked through the public calls (immediate work over the file-system gateway).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "support/api_submit.h"

namespace {

// Tests field reads, batch reads, deletes, maps and writes on one freshly filled collection. SetUp
// opens it, adds three files and looks up their ids, so ids[i] belongs to paths[i] in each test.
// The helpers fill the argument records and call the public functions on the fixture's session
// unless another one is passed. The records hold bare pointers, so the strings, arrays and buffers
// behind them must outlive the call. Some tests count on from ids[2] to name documents added
// later, so the order of the additions matters. After a delete, RunService has to run before a
// test expects the documents to be gone.
class DocCalls : public zyn_test::CollectionTest {
 protected:
  // The first session is unrestricted; spawned ones get their levels.
  void Configure(ZynSessionNewArg& record) override { record.security_number = 0xFFFFFFFFu; }
  void SetUp() override {
    CollectionTest::SetUp();
    coll = OpenServiced(dir / "coll");
    ASSERT_NE(coll, nullptr);
    // The names matter to the type tests: page.html must read as "htm", plain, which has no
    // extension, as "", and pack.tar.gz as "tar" rather than "gz".
    paths = {dir.Write("page.html", "alpha page text"), dir.Write("plain", "beta plain text"),
             dir.Write("pack.tar.gz", "gamma packed text")};
    // A failed ASSERT leaves SetUp, and googletest then skips the test body, so no test runs on
    // ids that were never assigned.
    ASSERT_EQ(Submit(coll, ZYN_SUBMIT_ADD, paths), 0) << Messages();
    for (const std::string& p : paths) ids.push_back(IdOf(p));
    for (uint32_t id : ids) ASSERT_NE(id, 0u) << Messages();
  }
  ZynCollection* OpenServiced(const std::string& path, ZynSession* s = nullptr) {
    ZynCollectionOpenArg r = Record(path);
    r.service_level = 2;
    ZynCollection* c = nullptr;
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // Callers therefore test the returned pointer themselves.
    EXPECT_EQ(ZynCollectionOpen(s != nullptr ? s : session, &c, &r), 0) << Messages();
    return c;
  }
  int16_t Submit(ZynCollection* c, uint32_t operation, const std::vector<std::string>& keys) {
    return zyn_test::SubmitKeys(c, operation, keys, true);
  }
  // The id of a key through ZynDocMap (0 when it does not map).
  uint32_t IdOf(const std::string& key, ZynSession* s = nullptr) {
    ZynDocMapArg m{};
    // The id stays zero from the braces above, which makes the lookup go by the key.
    m.size = sizeof m;
    m.version = ZYN_VERSION;
    m.key = key.c_str();
    ZynDocMapInfo* info = nullptr;
    if (ZynDocMap(s != nullptr ? s : session, &m, &info) != 0) return 0;
    // Copied out first, because the block is given back before the id is returned.
    const uint32_t id = info->id;
    EXPECT_EQ(ZynDocMapFree(info), 0);
    return id;
  }
  // The record keeps the field and buffer pointers as given. With the default size and buffer the
  // library supplies the memory and the block comes back marked as owned.
  static ZynDocReadArg ReadArg(uint32_t id, const char* field, uint32_t kind, uint32_t size = 0,
                               void* buffer = nullptr) {
    ZynDocReadArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.id = id;
    r.field = field;
    r.kind = kind;
    r.buffer_size = size;
    r.buffer = buffer;
    return r;
  }
  // The text of a field (empty on failure), and the status through *status.
  std::string Text(uint32_t id, const char* field, int16_t* status = nullptr,
                   ZynSession* s = nullptr) {
    ZynDocReadArg r = ReadArg(id, field, ZYN_DOCVAL_TEXT);
    ZynDocReadInfo* info = nullptr;
    const int16_t rc = ZynDocRead(s != nullptr ? s : session, &r, &info);
    // The status is what separates a failed read from a field that is really empty: both return
    // "", as with the type of the file without an extension.
    if (status != nullptr) *status = rc;
    if (rc != 0) return "";
    // The copy takes its length from data_size and is made before the block is freed.
    std::string t(static_cast<const char*>(info->data), info->data_size);
    EXPECT_EQ(ZynDocReadFree(info), 0);
    return t;
  }
  ZynDocReadBatchArg BatchArg(const std::vector<uint32_t>& id_list,
                              const std::vector<const char*>& fields) {
    // Callers pass temporary lists, which end with the statement that builds the record, so the
    // lists are copied to members that the record can point to. A second call replaces them and
    // leaves an earlier record pointing at the new contents or at freed memory. Of the field names
    // only the pointers are copied.
    batch_ids = id_list;
    batch_fields = fields;
    ZynDocReadBatchArg b{};
    b.size = sizeof b;
    b.version = ZYN_VERSION;
    b.id_count = static_cast<uint32_t>(batch_ids.size());
    b.ids = batch_ids.data();
    b.field_count = static_cast<uint32_t>(batch_fields.size());
    b.fields = batch_fields.data();
    return b;
  }
  // An integer travels in value and may come with null data; text travels in data, and WriteCases
  // passes it NUL-terminated with a byte count of 0.
  int16_t Write(uint32_t id, const char* field, uint32_t kind, int32_t value, const void* data,
                uint32_t bytes = 0, ZynSession* s = nullptr) {
    ZynDocWriteArg w{};
    w.size = sizeof w;
    w.version = ZYN_VERSION;
    w.id = id;
    w.field = field;
    w.kind = kind;
    w.value = value;
    w.byte_count = bytes;
    w.data = data;
    return ZynDocWrite(s != nullptr ? s : session, &w);
  }
  // An empty list gives count 0, possibly with a null array, and DeleteCases expects that to
  // succeed.
  int16_t Delete(const std::vector<uint32_t>& id_list, ZynSession* s = nullptr) {
    ZynDocDeleteArg d{};
    d.size = sizeof d;
    d.version = ZYN_VERSION;
    d.count = static_cast<uint32_t>(id_list.size());
    d.ids = id_list.data();
    return ZynDocDelete(s != nullptr ? s : session, &d);
  }
  void RunService() {
    // Goes on while the service returns 0, but for at most 200 rounds, so that a service that
    // never reports anything else can't hang the test.
    for (int i = 0; i < 200 && ZynService(session) == 0; ++i) {
    }
  }
  // The test that spawns a session also frees it.
  ZynSession* Spawn(uint32_t security_number) {
    ZynSessionSpawnArg r = zyn_test::TestSpawnRecord();
    r.security_number = security_number;
    ZynSession* s = nullptr;
    EXPECT_EQ(ZynSessionSpawn(session, &s, &r), 0) << Messages();
    return s;
  }

  ZynCollection* coll = nullptr;
  std::vector<std::string> paths;
  std::vector<uint32_t> ids;
  // The arrays behind the latest BatchArg record; BatchValuesInTheCallersOrder also takes its
  // expected ids from here.
  std::vector<uint32_t> batch_ids;
  std::vector<const char*> batch_fields;
};

TEST_F(DocCalls, TextReadsByBufferSize) {
  // The limit is tried on both sides, with and without a caller's buffer: ZYN_DOC_TEXT_MAX is
  // accepted and one more is refused. Size 0 without a buffer sets no limit that would cut the
  // key.
  struct Case {
    uint32_t size;
    bool caller_buffer;
    int16_t status;
  } cases[] = {{ZYN_DOC_TEXT_MAX, false, 0},
               {ZYN_DOC_TEXT_MAX + 1, false, ZYN_E_TOO_LONG},
               {0, false, 0},
               {ZYN_DOC_TEXT_MAX, true, 0},
               {ZYN_DOC_TEXT_MAX + 1, true, ZYN_E_TOO_LONG}};
  // Large enough for the refused size as well, so each record tells the truth about the memory
  // behind it.
  std::vector<char> buffer(ZYN_DOC_TEXT_MAX + 1, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.caller_buffer ? " caller buffer" : ""));
    ZynDocReadArg r = ReadArg(ids[0], "ZynKgwKey", ZYN_DOCVAL_TEXT, c.size,
                              c.caller_buffer ? buffer.data() : nullptr);
    ZynDocReadInfo* info = nullptr;
    ASSERT_EQ(ZynDocRead(session, &r, &info), c.status) << Messages();
    // A refused read must leave no block, so there is nothing to compare or free.
    if (c.status != 0) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    // Reading the data as a C string also tests the terminating NUL, which data_size doesn't
    // count.
    EXPECT_EQ(std::string(static_cast<const char*>(info->data)), paths[0]);
    EXPECT_EQ(info->value_size, paths[0].size());
    EXPECT_EQ(info->data_size, paths[0].size());
    // The flag tells whose memory holds the text: set when the library supplied it, 0 when the
    // data pointer is the caller's own buffer.
    EXPECT_EQ(info->owned, c.caller_buffer ? 0u : uint32_t{ZYN_YES});
    EXPECT_EQ(info->data == buffer.data(), c.caller_buffer);
    EXPECT_STREQ(info->field, "ZynKgwKey");
    EXPECT_EQ(info->id, ids[0]);
    EXPECT_EQ(ZynDocReadFree(info), 0);
  }
}

TEST_F(DocCalls, TextCutToTheCallersBufferIsTerminated) {
  char buffer[8];
  // Filled with a letter so that no stray zero byte can pass for the terminator.
  memset(buffer, 'x', sizeof buffer);
  ZynDocReadArg r = ReadArg(ids[0], "ZynKgwKey", ZYN_DOCVAL_TEXT, sizeof buffer, buffer);
  ZynDocReadInfo* info = nullptr;
  ASSERT_EQ(ZynDocRead(session, &r, &info), 0) << Messages();
  EXPECT_EQ(std::string(buffer), paths[0].substr(0, sizeof buffer - 1));
  // Of the 8 bytes one goes to the NUL, so 7 characters of the key remain.
  EXPECT_EQ(info->data_size, sizeof buffer - 1);
  EXPECT_EQ(ZynDocReadFree(info), 0);
}

TEST_F(DocCalls, TextCutAtACharacterBoundary) {
  // A key ending in two-byte characters, read into buffers that end inside and after one.
  const std::string key = dir.Write("\xC3\xA9\xC3\xA9.txt", "epsilon text");
  ASSERT_EQ(Submit(coll, ZYN_SUBMIT_ADD, {key}), 0) << Messages();
  const uint32_t id = IdOf(key);
  ASSERT_NE(id, 0u) << Messages();
  // The bytes before the first two-byte character: the directory's path and the separator.
  const uint32_t prefix = static_cast<uint32_t>(dir.path().size() + 1);
  // One byte of each size goes to the NUL, and a character that doesn't fit whole is dropped. Size
  // prefix + 2 leaves room for prefix + 1 bytes, which would split the first character, so only
  // prefix bytes are kept. Size prefix + 3 fits that character, prefix + 4 would split the second,
  // and prefix + 5 fits both.
  struct Case {
    uint32_t size;
    uint32_t kept;
  } cases[] = {{prefix + 1, prefix},
               {prefix + 2, prefix},
               {prefix + 3, prefix + 2},
               {prefix + 4, prefix + 2},
               {prefix + 5, prefix + 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // One byte longer than the size passed, as a guard for the check below.
    std::vector<char> buffer(c.size + 1, 'x');
    ZynDocReadArg r = ReadArg(id, "ZynKgwKey", ZYN_DOCVAL_TEXT, c.size, buffer.data());
    ZynDocReadInfo* info = nullptr;
    ASSERT_EQ(ZynDocRead(session, &r, &info), 0) << Messages();
    EXPECT_EQ(info->data_size, c.kept);
    EXPECT_EQ(std::string(buffer.data()), key.substr(0, c.kept));
    EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the buffer
    EXPECT_EQ(ZynDocReadFree(info), 0);
  }
}

TEST_F(DocCalls, ComputedFieldsReadAsText) {
  // The odd spellings of the field names are deliberate: a name must be found whatever its case.
  struct Case {
    size_t document;
    const char* field;
    std::string value;
  } cases[] = {{0, "_ZynDocId", std::to_string(ids[0])},
               {2, "_zyndocid", std::to_string(ids[2])},
               {0, "_ZynDosType", "htm"},
               {1, "_ZynDosType", ""},
               {2, "_ZYNDOSTYPE", "tar"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Starts at a value that the test doesn't expect, so a status that was never stored fails the
    // comparison below.
    int16_t status = 1;
    EXPECT_EQ(Text(ids[c.document], c.field, &status), c.value);
    EXPECT_EQ(status, 0) << Messages();
  }
}

TEST_F(DocCalls, FeaturesOfADocumentWithoutStoredFeaturesAreEmpty) {
  int16_t status = 1;
  EXPECT_EQ(Text(ids[0], "zynFeatures", &status), "");
  EXPECT_EQ(status, 0) << Messages();
  ZynDocReadBatchArg b = BatchArg({ids[0], ids[1]}, {"ZYNFEATURES", "ZynKgwKey"});
  ZynDocReadBatchInfo* info = nullptr;
  ASSERT_EQ(ZynDocReadBatch(session, &b, &info), 0) << Messages();
  EXPECT_STREQ(info->values[0], "");
  // Values lie document by document: with two fields, the second field of the second document is
  // at 1 * 2 + 1 = 3.
  EXPECT_EQ(info->values[3], paths[1]);
  EXPECT_EQ(ZynDocReadBatchFree(info), 0);
}

TEST_F(DocCalls, RawAndIntegerReads) {
  // A short caller buffer receives the first bytes, the size stays the value's.
  char small[4];
  ZynDocReadArg r = ReadArg(ids[1], "ZynKgwKey", ZYN_DOCVAL_RAW, sizeof small, small);
  ZynDocReadInfo* info = nullptr;
  ASSERT_EQ(ZynDocRead(session, &r, &info), 0) << Messages();
  // The length is passed because a raw read fills all four bytes and leaves no room for a NUL.
  EXPECT_EQ(std::string(small, sizeof small), paths[1].substr(0, sizeof small));
  // Only a lower bound, unlike the text read, because the raw value may take more bytes than the
  // characters of the key.
  EXPECT_GE(info->value_size, paths[1].size());
  EXPECT_EQ(info->data_size, sizeof small);
  EXPECT_EQ(ZynDocReadFree(info), 0);
  // A field without a value reads as one byte.
  r = ReadArg(ids[1], "NoSuchField", ZYN_DOCVAL_RAW);
  ASSERT_EQ(ZynDocRead(session, &r, &info), 0) << Messages();
  EXPECT_EQ(info->value_size, 1u);
  EXPECT_EQ(info->owned, uint32_t{ZYN_YES});
  EXPECT_EQ(ZynDocReadFree(info), 0);
  // An integer written is read back.
  ASSERT_EQ(Write(ids[2], "_DOCID", ZYN_DOCVAL_INTEGER, 4242, nullptr), 0) << Messages();
  r = ReadArg(ids[2], "_DOCID", ZYN_DOCVAL_INTEGER);
  ASSERT_EQ(ZynDocRead(session, &r, &info), 0) << Messages();
  EXPECT_EQ(info->value, 4242);
  EXPECT_EQ(ZynDocReadFree(info), 0);
}

TEST_F(DocCalls, ReadRefusals) {
  struct Case {
    const char* name;
    ZynDocReadArg record;
    bool out;
    int16_t status;
  } cases[] = {
      {"short record", ReadArg(ids[0], "ZynKgwKey", ZYN_DOCVAL_TEXT), true, ZYN_E_RECORD},
      {"later version", ReadArg(ids[0], "ZynKgwKey", ZYN_DOCVAL_TEXT), true, ZYN_E_VERSION},
      {"no out, no callback", ReadArg(ids[0], "ZynKgwKey", ZYN_DOCVAL_TEXT), false, ZYN_E_VALUE},
      {"empty field", ReadArg(ids[0], "", ZYN_DOCVAL_TEXT), true, ZYN_E_MISSING},
      {"kind 4", ReadArg(ids[0], "ZynKgwKey", 4), true, ZYN_E_VALUE},
      {"no open collection", ReadArg(0x7F000001u, "ZynKgwKey", ZYN_DOCVAL_TEXT), true,
       ZYN_E_NO_DOCUMENT},
      {"past the documents", ReadArg(ids[2] + 1000, "ZynKgwKey", ZYN_DOCVAL_TEXT), true,
       ZYN_E_NO_DOCUMENT},
  };
  // The first two records are spoiled here by position, so these two rows must stay at the head of
  // the table.
  cases[0].record.size -= 1;
  cases[1].record.version = ZYN_VERSION + 1;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null pointer that is never followed, so the test proves that a refused call
    // sets it to null and doesn't merely leave it alone.
    ZynDocReadInfo* info = reinterpret_cast<ZynDocReadInfo*>(&c);
    EXPECT_EQ(ZynDocRead(session, &c.record, c.out ? &info : nullptr), c.status);
    if (c.out) {
      EXPECT_EQ(info, nullptr);
    }
  }
  // With both pointers null the answer is the record's error, not the one for a missing out
  // pointer.
  EXPECT_EQ(ZynDocRead(session, nullptr, nullptr), ZYN_E_RECORD);
  // A block is freed once.
  ZynDocReadArg r = ReadArg(ids[0], "ZynKgwKey", ZYN_DOCVAL_TEXT);
  ZynDocReadInfo* info = nullptr;
  ASSERT_EQ(ZynDocRead(session, &r, &info), 0);
  EXPECT_EQ(ZynDocReadFree(info), 0);
  EXPECT_EQ(ZynDocReadFree(info), ZYN_E_RECORD);
}

// Notes what the read callback was given. The object is passed as the callback's argument and must
// live until the callback has run.
struct Delivered {
  int calls = 0;
  int status = 1;
  bool block = false;
  static int Read(void* argument, ZynDocReadInfo* block, int status) {
    auto* d = static_cast<Delivered*>(argument);
    ++d->calls;
    d->status = status;
    d->block = block != nullptr;
    return 0;
  }
};

TEST_F(DocCalls, ReadCallbackReceivesTheBlockOrNull) {
  struct Case {
    uint32_t id;
    int16_t status;
  } cases[] = {{ids[0], 0}, {0x7F000001u, ZYN_E_NO_DOCUMENT}};
  for (const Case& c : cases) {
    Delivered d;
    ZynDocReadArg r = ReadArg(c.id, "ZynKgwKey", ZYN_DOCVAL_TEXT);
    r.callback = Delivered::Read;
    r.callback_arg = &d;
    // The out pointer may be null here because a callback is set; without either, ReadRefusals
    // expects ZYN_E_VALUE.
    EXPECT_EQ(ZynDocRead(session, &r, nullptr), c.status);
    // Checked straight after the call, so the callback must run before ZynDocRead returns, and
    // exactly once, for a failed read too.
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.block, c.status == 0);
  }
}

TEST_F(DocCalls, ADocumentAddedByAnotherSessionAfterTheOpenIsFound) {
  // A second core adds a document to the same collection; this session's partition list is
  // reloaded when an id lies past the documents it knows (the next id is the new document's).
  zyn_test::ApiRecorder other_recorder;
  // The other session gets its own recorder, so its messages don't mix with those of the session
  // under test.
  ZynSessionNewArg nr = zyn_test::TestSessionRecord(&other_recorder);
  ZynSession* other = nullptr;
  ASSERT_EQ(ZynSessionNew(&other, &nr), 0);
  ZynCollectionOpenArg r = Record(dir / "coll");
  r.service_level = 2;
  ZynCollection* oc = nullptr;
  ASSERT_GE(ZynCollectionOpen(other, &oc, &r), 0);
  ASSERT_NE(oc, nullptr);
  const std::string later = dir.Write("later.txt", "delta later text");
  const std::string last = dir.Write("last.txt", "epsilon last text");
  // Two separate submissions fix the order of the ids: the first file gets ids[2] + 1 and the
  // second ids[2] + 2.
  ASSERT_EQ(Submit(oc, ZYN_SUBMIT_ADD, {later}), 0);
  ASSERT_EQ(Submit(oc, ZYN_SUBMIT_ADD, {last}), 0);
  // The other session is gone before the reads, so this one has to find the new documents through
  // the collection itself.
  EXPECT_EQ(ZynSessionFree(other), 0);
  int16_t status = 1;
  EXPECT_EQ(Text(ids[2] + 1, "ZynKgwKey", &status), later) << Messages();
  EXPECT_EQ(status, 0);
  // A key of a document added since is mapped after the reload.
  EXPECT_EQ(IdOf(last), ids[2] + 2) << Messages();
}

TEST_F(DocCalls, BatchValuesInTheCallersOrder) {
  ZynDocReadBatchArg b =
      BatchArg({ids[2], ids[0], ids[1]}, {"_ZynDosType", "_ZynDocId", "ZynKgwKey", "_zyndostype"});
  ZynDocReadBatchInfo* info = nullptr;
  ASSERT_EQ(ZynDocReadBatch(session, &b, &info), 0) << Messages();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->doc_count, 3u);
  ASSERT_EQ(info->field_count, 4u);
  // One row per requested document in the order 2, 0, 1, so an answer sorted by id would fail. The
  // type is requested twice, in two spellings, and must be filled in both columns.
  const struct {
    size_t path;
    const char* type;
  } rows[] = {{2, "tar"}, {0, "htm"}, {1, ""}};
  for (uint32_t d = 0; d < 3; ++d) {
    SCOPED_TRACE(d);
    // Each document takes four consecutive values, so the second one, ids[0], starts at values[4].
    char** v = info->values + d * 4;
    EXPECT_STREQ(v[0], rows[d].type);
    EXPECT_EQ(v[1], std::to_string(batch_ids[d]));
    EXPECT_EQ(v[2], paths[rows[d].path]);
    EXPECT_STREQ(v[3], rows[d].type);
  }
  EXPECT_EQ(ZynDocReadBatchFree(info), 0);
}

TEST_F(DocCalls, BatchHeapBySize) {
  // 100 values lie on the session heap, 101 on a heap of the batch's own.
  struct Case {
    size_t docs;
    size_t fields;
    bool own_heap;
  } cases[] = {{2, 50, false}, {1, 101, true}, {1, 100, false}, {3, 34, true}};
  // Learned from the first case, which must therefore be one on the session heap; with null here,
  // the comparison for an own heap would prove nothing.
  HEAP* session_heap = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.docs) + " x " + std::to_string(c.fields));
    // The fixture has three documents, so no case may ask for more than three.
    std::vector<uint32_t> list(ids.begin(), ids.begin() + c.docs);
    ZynDocReadBatchArg b = BatchArg(list, std::vector<const char*>(c.fields, "ZynKgwKey"));
    ZynDocReadBatchInfo* info = nullptr;
    ASSERT_EQ(ZynDocReadBatch(session, &b, &info), 0) << Messages();
    if (!c.own_heap) {
      if (session_heap == nullptr) session_heap = info->heap;
      EXPECT_EQ(info->heap, session_heap);
    } else {
      EXPECT_NE(info->heap, session_heap);
    }
    // The last value of the last document: for 3 x 34 that is values[101], the key of the third
    // file.
    EXPECT_EQ(info->values[c.docs * c.fields - 1], paths[c.docs - 1]);
    EXPECT_EQ(ZynDocReadBatchFree(info), 0);
  }
}

TEST_F(DocCalls, BatchRefusals) {
  // A missing array and a zero count are told apart for the ids, ZYN_E_MISSING against
  // ZYN_E_VALUE, while for the fields both give ZYN_E_MISSING.
  struct Case {
    const char* name;
    uint32_t id_count;
    bool ids;
    uint32_t field_count;
    bool fields;
    int16_t status;
  } cases[] = {
      {"no fields", 1, true, 0, true, ZYN_E_MISSING},
      {"no field array", 1, true, 1, false, ZYN_E_MISSING},
      {"no id array", 1, false, 1, true, ZYN_E_MISSING},
      {"no ids", 0, true, 1, true, ZYN_E_VALUE},
      // 65536 x 65537 wraps to 65536 in 32 bits.
      {"65536 x 65537 values", 65537, true, 65536, true, ZYN_E_TOO_LONG},
      {"65537 values", 65537, true, 1, true, ZYN_E_TOO_LONG},
      {"an id of no collection", 1, true, 1, true, ZYN_E_NO_DOCUMENT},
  };
  const char* field = "ZynKgwKey";
  // Both arrays really hold one element while some cases claim 65536 or more, so those counts have
  // to be refused before the arrays are read.
  uint32_t none = 0x7F000001u;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZynDocReadBatchArg b{};
    b.size = sizeof b;
    b.version = ZYN_VERSION;
    b.id_count = c.id_count;
    b.ids = c.ids ? &none : nullptr;
    b.field_count = c.field_count;
    b.fields = c.fields ? &field : nullptr;
    ZynDocReadBatchInfo* info = nullptr;
    EXPECT_EQ(ZynDocReadBatch(session, &b, &info), c.status);
    EXPECT_EQ(info, nullptr);
  }
  ZynDocReadBatchArg b = BatchArg({ids[0]}, {"ZynKgwKey"});
  b.size = ZYN_DOC_READ_BATCH_MIN - 1;
  ZynDocReadBatchInfo* info = nullptr;
  EXPECT_EQ(ZynDocReadBatch(session, &b, &info), ZYN_E_RECORD);
}

TEST_F(DocCalls, MapBothWays) {
  ZynCollection* second = OpenServiced(dir / "second");
  ASSERT_NE(second, nullptr);
  // An id of 0 makes the call go by the key. A collection narrows either lookup: the document's
  // own one changes nothing, and another one gives the same status as an unknown key.
  struct Case {
    const char* name;
    uint32_t id;
    const char* key;
    ZynCollection* collection;
    int16_t status;
  } cases[] = {
      {"id", ids[1], nullptr, nullptr, 0},
      {"id and its collection", ids[1], nullptr, coll, 0},
      {"key", 0, paths[1].c_str(), nullptr, 0},
      {"key in its collection", 0, paths[1].c_str(), coll, 0},
      {"id and another collection", ids[1], nullptr, second, ZYN_E_NO_DOCUMENT},
      {"key in another collection", 0, paths[1].c_str(), second, ZYN_E_NO_DOCUMENT},
      {"unknown key", 0, "/no/such/key", nullptr, ZYN_E_NO_DOCUMENT},
      {"neither", 0, nullptr, nullptr, ZYN_E_MISSING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZynDocMapArg m{};
    m.size = sizeof m;
    m.version = ZYN_VERSION;
    m.id = c.id;
    m.key = c.key;
    m.collection = c.collection;
    ZynDocMapInfo* info = nullptr;
    ASSERT_EQ(ZynDocMap(session, &m, &info), c.status) << Messages();
    if (c.status != 0) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    // Whichever side was given, the block must carry both, together with the collection and
    // session they belong to.
    EXPECT_EQ(info->id, ids[1]);
    EXPECT_EQ(std::string(info->key), paths[1]);
    EXPECT_EQ(info->collection, coll);
    EXPECT_EQ(info->session, session);
    EXPECT_EQ(ZynDocMapFree(info), 0);
  }
  ZynDocMapArg m{};
  m.size = sizeof m - 1;
  m.version = ZYN_VERSION;
  m.id = ids[0];
  ZynDocMapInfo* info = nullptr;
  EXPECT_EQ(ZynDocMap(session, &m, &info), ZYN_E_RECORD);
  // The record is now sound, so the refusal that follows can only come from the null out pointer.
  m.size = sizeof m;
  EXPECT_EQ(ZynDocMap(session, &m, nullptr), ZYN_E_VALUE);
}

TEST_F(DocCalls, WriteCases) {
  ZynSession* restricted = Spawn(5);
  ASSERT_NE(restricted, nullptr);
  const char text[] = "written";
  // A field that the partition doesn't store is accepted without an error. The restricted session
  // is refused the security field and the key, the latter spelled in lower case so that the test
  // of the name can't depend on case, but it may write other fields.
  struct Case {
    const char* name;
    ZynSession* s;
    const char* field;
    uint32_t kind;
    int16_t status;
  } cases[] = {
      {"a stored field", nullptr, "_DOCID", ZYN_DOCVAL_INTEGER, 0},
      {"a field the partition lacks", nullptr, "NotStored", ZYN_DOCVAL_TEXT, 0},
      {"kind 4", nullptr, "_DOCID", 4, ZYN_E_VALUE},
      {"empty field", nullptr, "", ZYN_DOCVAL_TEXT, ZYN_E_MISSING},
      {"restricted: _SECURITY", restricted, "_SECURITY", ZYN_DOCVAL_INTEGER, ZYN_E_VALUE},
      {"restricted: the key", restricted, "zynkgwkey", ZYN_DOCVAL_TEXT, ZYN_E_VALUE},
      {"restricted: another field", restricted, "_DOCID", ZYN_DOCVAL_INTEGER, 0},
      {"unrestricted: _SECURITY", nullptr, "_SECURITY", ZYN_DOCVAL_INTEGER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(ids[0], c.field, c.kind, 0, text, 0, c.s), c.status) << Messages();
  }
  // The refused write carried the text "written", so the unchanged key shows that nothing of it
  // was stored.
  EXPECT_EQ(Text(ids[0], "ZynKgwKey"), paths[0]);
  ZynDocWriteArg w{};
  // One byte too many is refused as well, so the size isn't just a minimum.
  w.size = sizeof w + 1;
  w.version = ZYN_VERSION;
  EXPECT_EQ(ZynDocWrite(session, &w), ZYN_E_RECORD);
  w.size = sizeof w;
  w.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynDocWrite(session, &w), ZYN_E_VERSION);
  EXPECT_EQ(ZynSessionFree(restricted), 0);
}

TEST_F(DocCalls, DeleteCases) {
  ZynDocDeleteArg d{};
  d.size = sizeof d + 4;
  d.version = ZYN_VERSION;
  EXPECT_EQ(ZynDocDelete(session, &d), ZYN_E_RECORD);
  d.size = sizeof d;
  d.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynDocDelete(session, &d), ZYN_E_VERSION);
  EXPECT_EQ(Delete({}), 0);
  // 8001 ids of one collection, the real ones among ids that resolve to nothing.
  std::vector<uint32_t> many;
  // Fills up to 7999 ids that start 100 past the first document; the two real ones added below
  // bring the list to 8001.
  for (uint32_t i = 0; many.size() < 8001 - 2; ++i)
    if (ids[0] + 100 + i != ids[1]) many.push_back(ids[0] + 100 + i);
  many.push_back(ids[1]);
  many.push_back(ids[2]);
  // Cleared so that the count below sees only messages from the delete and the service run.
  recorder.messages.clear();
  ASSERT_EQ(Delete(many), 0) << Messages();
  RunService();
  // A session without security has no "$SECURITY" field, and no message says one is missing.
  EXPECT_EQ(recorder.Count("$SECURITY"), 0) << Messages();
  // Starts at 0 because a failure is expected: a status that was never stored would then be
  // noticed.
  int16_t status = 0;
  Text(ids[1], "ZynKgwKey", &status);
  EXPECT_EQ(status, ZYN_E_NO_DOCUMENT);
  Text(ids[2], "ZynKgwKey", &status);
  EXPECT_EQ(status, ZYN_E_NO_DOCUMENT);
  // The first document wasn't in the list and must survive.
  EXPECT_EQ(Text(ids[0], "ZynKgwKey", &status), paths[0]);
  EXPECT_EQ(status, 0);
  // Deleted ids are skipped silently.
  EXPECT_EQ(Delete({ids[1], ids[2]}), 0);
}

TEST_F(DocCalls, DeleteOfMoreKeysThanOneSubmissionTakes) {
  // 8001 documents of one collection: their keys go in two delete submissions.
  constexpr uint32_t kMany = ZYN_SUBMIT_MAX + 1;
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < kMany; ++i) keys.push_back(dir.Write("m" + std::to_string(i), "x"));
  // The additions are split by the same limit: the first round takes keys 0 to 7999, the second
  // only key 8000.
  for (size_t at = 0; at < keys.size(); at += ZYN_SUBMIT_MAX) {
    const size_t end = std::min(keys.size(), at + ZYN_SUBMIT_MAX);
    ASSERT_EQ(Submit(coll, ZYN_SUBMIT_ADD, {keys.begin() + at, keys.begin() + end}), 0)
        << Messages();
  }
  std::vector<uint32_t> many;
  // Assumes that ids are given out one after another in the order of submission. The two reads
  // that follow confirm it for the first and the last key before anything is deleted.
  for (uint32_t i = 1; i <= kMany; ++i) many.push_back(ids[2] + i);
  EXPECT_EQ(Text(many.front(), "ZynKgwKey"), keys.front()) << Messages();
  EXPECT_EQ(Text(many.back(), "ZynKgwKey"), keys.back());
  recorder.messages.clear();
  ASSERT_EQ(Delete(many), 0) << Messages();
  RunService();
  // A session without security has no "$SECURITY" field, and no message says one is missing.
  EXPECT_EQ(recorder.Count("$SECURITY"), 0) << Messages();
  // Samples both sides of the split: the first id, the last one of the first submission (index
  // 7999) and the single one of the second (index 8000).
  for (uint32_t id : {many.front(), many[ZYN_SUBMIT_MAX - 1], many.back()}) {
    int16_t status = 0;
    Text(id, "ZynKgwKey", &status);
    EXPECT_EQ(status, ZYN_E_NO_DOCUMENT) << id;
  }
  EXPECT_EQ(Text(ids[0], "ZynKgwKey"), paths[0]);
}

// One table: each call against a document the session may see, one its level refuses and a
// deleted one.
TEST_F(DocCalls, AccessTestOverEveryCall) {
  // The unrestricted session lifts the second document above level 3.
  ASSERT_EQ(Write(ids[1], "_SECURITY", ZYN_DOCVAL_INTEGER, 7, nullptr), 0) << Messages();
  // Deleted and serviced before the other sessions are spawned, so every row of the table meets
  // the same state.
  ASSERT_EQ(Delete({ids[2]}), 0) << Messages();
  RunService();
  ZynSession* low = Spawn(3);
  ZynSession* high = Spawn(9);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  // With the second document at 7, level 3 is refused and level 9 is allowed. A refusal has the
  // same status as a deleted document, so a caller can't learn from it that the document exists.
  struct Case {
    const char* name;
    ZynSession* s;
    uint32_t id;
    int16_t status;
  } cases[] = {
      {"visible", low, ids[0], 0},
      {"refused by level", low, ids[1], ZYN_E_NO_DOCUMENT},
      {"allowed by level", high, ids[1], 0},
      {"deleted", low, ids[2], ZYN_E_NO_DOCUMENT},
      {"deleted, unrestricted", session, ids[2], ZYN_E_NO_DOCUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int16_t status = 1;
    Text(c.id, "ZynKgwKey", &status, c.s);
    EXPECT_EQ(status, c.status) << "read";
    ZynDocReadBatchArg b = BatchArg({c.id}, {"ZynKgwKey"});
    ZynDocReadBatchInfo* binfo = nullptr;
    EXPECT_EQ(ZynDocReadBatch(c.s, &b, &binfo), c.status) << "batch";
    // Tested for null rather than by the expected status, so that a wrong result is reported
    // without freeing a block that never came.
    if (binfo != nullptr) {
      EXPECT_EQ(ZynDocReadBatchFree(binfo), 0);
    }
    ZynDocMapArg m{};
    m.size = sizeof m;
    m.version = ZYN_VERSION;
    m.id = c.id;
    ZynDocMapInfo* minfo = nullptr;
    EXPECT_EQ(ZynDocMap(c.s, &m, &minfo), c.status) << "map";
    if (minfo != nullptr) {
      EXPECT_EQ(ZynDocMapFree(minfo), 0);
    }
    EXPECT_EQ(Write(c.id, "_DOCID", ZYN_DOCVAL_INTEGER, 1, nullptr, 0, c.s), c.status) << "write";
    // A delete never reports a document it may not reach.
    if (c.status != 0) {
      // Tried only where access is refused; on a reachable document it would really delete what
      // later rows and the final read need.
      EXPECT_EQ(Delete({c.id}, c.s), 0) << "delete";
    }
  }
  // The refused document is still there for the session that may see it.
  EXPECT_EQ(Text(ids[1], "ZynKgwKey", nullptr, high), paths[1]);
  EXPECT_EQ(ZynSessionFree(low), 0);
  EXPECT_EQ(ZynSessionFree(high), 0);
}

}  // namespace
