// Document submission: what a submission writes into the collection's work files, and what it
// refuses (and in which order the refusals are checked).
#include <filesystem>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs ZynCollectionSubmit on a collection in the scratch folder and judges each call by its
// status, the messages recorded and the files that appear in the work folder. A test opens the
// collection through OpenWith, fills a record with Submit, changes the fields under test and then
// reads the folder with WorkText or WorkFiles. The folder keeps its files between calls of one
// test, so a test that needs a fresh view empties it first.
class SubmitTest : public zyn_test::CollectionTest {
 protected:
  // A failed open is only recorded here, because ASSERT macros need a void function; callers that
  // go on to use the handle check it for null themselves.
  ZynCollection* OpenWith(uint16_t service_level, const char* mode = nullptr) {
    ZynCollectionOpenArg r = Record(dir / "coll");
    r.service_level = service_level;
    r.mode = mode;
    ZynCollection* c = nullptr;
    EXPECT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
    return c;
  }
  // The record borrows the vector's storage, so keys must outlive it and must not grow while it is
  // in use.
  static ZynCollectionSubmitArg Submit(uint32_t operation, std::vector<const char*>* keys) {
    ZynCollectionSubmitArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.operation = operation;
    a.count = static_cast<uint32_t>(keys->size());
    a.entries = keys->data();
    a.bulk_start = -1;
    return a;
  }
  // Everything the work folder holds, in one text.
  std::string WorkText() const {
    std::string all;
    const fs::path work = fs::path(dir / "coll") / "work";
    if (!fs::exists(work)) return all;
    // Directory order is unspecified, so callers may search this text but not rely on the order of
    // files in it.
    for (const auto& e : fs::directory_iterator(work))
      if (e.is_regular_file()) all += zyn_test::ScratchDir::Read(e.path().string());
    return all;
  }
  // A work folder that does not exist counts as 0, the same as an empty one.
  int WorkFiles() const {
    const fs::path work = fs::path(dir / "coll") / "work";
    if (!fs::exists(work)) return 0;
    int n = 0;
    for (const auto& e : fs::directory_iterator(work)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(SubmitTest, CallerCodesWriteTheirCommands) {
  ZynCollection* c = OpenWith(2);
  ASSERT_NE(c, nullptr);
  const std::string bulk = dir.Write("list.meta", "ZynKgwKey: a\n<<EOD>>\n");
  struct Case {
    uint32_t code;
    const char* command;
    bool bulk;
  } cases[] = {
      {1, "ADD", false},    {2, "UPDATE", false},    {3, "DEL", false},
      {4, "BULKADD", true}, {5, "BULKUPDATE", true}, {6, "BULKDELETE", true},
  };
  for (const Case& k : cases) {
    std::vector<const char*> keys = {k.bulk ? bulk.c_str() : "doc-key"};
    ZynCollectionSubmitArg a = Submit(k.code, &keys);
    a.bulk_start = k.bulk ? 0 : -1;
    a.bulk_count = k.bulk ? 10 : 0;
    ASSERT_EQ(ZynCollectionSubmit(c, &a), 0) << k.command << "\n" << Messages();
    const std::string text = WorkText();
    // The leading space and the trailing quote pin the whole word: ' ADD "' is not found inside
    // 'BULKADD "'.
    EXPECT_NE(text.find(std::string(" ") + k.command + " \""), std::string::npos)
        << k.command << ":\n"
        << text;
    // Emptied so that the next round's search sees its own submission alone.
    for (const auto& e : fs::directory_iterator(fs::path(dir / "coll") / "work"))
      fs::remove(e.path());
  }
}

TEST_F(SubmitTest, RefusalsAndTheirOrder) {
  ZynCollection* c = OpenWith(2);
  ASSERT_NE(c, nullptr);
  std::vector<const char*> one = {"k"};
  // One past the limit of 8000; the keys may repeat, as only their number matters here.
  std::vector<const char*> many(8001, "k");
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<const char*>* keys;
    uint32_t count;  // 0xFFFFFFFF: the keys' count
    bool null_entries;
    int16_t status;
    const char* message;  // a part of the message's text, or null: none
  } cases[] = {
      {"8001 entries", 1, &many, 8001, false, ZYN_E_VALUE, "at most 8000"},
      {"8001 without entries", 1, &one, 8001, true, ZYN_E_VALUE, "at most 8000"},
      {"no entries", 1, &one, 0, false, ZYN_E_MISSING, "names no entries"},
      {"null entries", 1, &one, 1, true, ZYN_E_MISSING, "names no entries"},
      {"code 7", 7, &one, 0xFFFFFFFF, false, ZYN_E_VALUE, nullptr},
      {"code 0", 0, &one, 0xFFFFFFFF, false, ZYN_E_VALUE, nullptr},
  };
  for (const Case& k : cases) {
    recorder.messages.clear();
    ZynCollectionSubmitArg a = Submit(k.code, k.keys);
    // The count can disagree with the vector. "8001 without entries" has one key, a count of 8001
    // and a null pointer, and must still get the "at most 8000" message, which shows that the
    // limit is checked before the entries.
    if (k.count != 0xFFFFFFFF) a.count = k.count;
    if (k.null_entries) a.entries = nullptr;
    EXPECT_EQ(ZynCollectionSubmit(c, &a), k.status) << k.name;
    if (k.message != nullptr) {
      EXPECT_EQ(recorder.Count(k.message), 1) << k.name << "\n" << Messages();
    } else {
      // An unknown code is refused by status alone, without a message.
      EXPECT_TRUE(recorder.messages.empty()) << k.name << "\n" << Messages();
    }
    EXPECT_EQ(WorkFiles(), 0) << k.name;
  }
  // A record outside its size window.
  ZynCollectionSubmitArg a = Submit(1, &one);
  a.size = ZYN_COLLECTION_SUBMIT_MIN - 1;
  EXPECT_EQ(ZynCollectionSubmit(c, &a), ZYN_E_RECORD);
  // One byte beyond the full record; with the case above, this brackets the accepted sizes from
  // both sides.
  a.size = sizeof a + 1;
  EXPECT_EQ(ZynCollectionSubmit(c, &a), ZYN_E_RECORD);
  // Exactly 8000 is accepted.
  std::vector<const char*> most(8000, "k");
  a = Submit(1, &most);
  EXPECT_EQ(ZynCollectionSubmit(c, &a), 0) << Messages();
  // All 8000 keys land in a single work file.
  EXPECT_EQ(WorkFiles(), 1);
}

TEST_F(SubmitTest, StateChecksComeFirst) {
  ZynCollection* c = OpenWith(2);
  ASSERT_NE(c, nullptr);
  std::vector<const char*> one = {"k"};
  ZynCollectionSetInfoArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.status_request = 3;  // REPAIR
  ASSERT_EQ(ZynCollectionSetInfo(c, &s), 0) << Messages();
  // Code 7 alone would give ZYN_E_VALUE, so -33 proves that the state is checked before the code.
  ZynCollectionSubmitArg a = Submit(7, &one);
  EXPECT_EQ(ZynCollectionSubmit(c, &a), -33);
  a.operation = 1;
  // Likewise, a count of 0 would otherwise give ZYN_E_MISSING.
  a.count = 0;
  EXPECT_EQ(ZynCollectionSubmit(c, &a), -33);
  EXPECT_EQ(WorkFiles(), 0);
}

TEST_F(SubmitTest, ReadOnlyCollectionRefuses) {
  // Opened and closed once without a mode, so that the read-only open finds an existing
  // collection.
  ASSERT_EQ(ZynCollectionClose(OpenWith(0)), 0);
  ZynCollection* c = OpenWith(0, "READONLY");
  ASSERT_NE(c, nullptr);
  std::vector<const char*> one = {"k"};
  // The invalid code 7 shows that the read-only refusal, too, comes before the check of the code.
  ZynCollectionSubmitArg a = Submit(7, &one);
  EXPECT_EQ(ZynCollectionSubmit(c, &a), -37);
  EXPECT_EQ(WorkFiles(), 0);
}

TEST_F(SubmitTest, ImmediateWorkNeedsAnIndexService) {
  ZynCollection* c = OpenWith(1);
  ASSERT_NE(c, nullptr);
  std::vector<const char*> one = {"k"};
  ZynCollectionSubmitArg a = Submit(1, &one);
  a.immediate = ZYN_SUBMIT_IMMEDIATE;
  recorder.messages.clear();
  EXPECT_EQ(ZynCollectionSubmit(c, &a), ZYN_E_VALUE);
  EXPECT_TRUE(recorder.messages.empty()) << Messages();
  EXPECT_EQ(WorkFiles(), 0);
  // The same without immediate work is queued for a later pass.
  a.immediate = 0;
  EXPECT_EQ(ZynCollectionSubmit(c, &a), 0) << Messages();
  EXPECT_EQ(WorkFiles(), 1);
}

int g_missing_reports = 0;
int CountMissing(void*, const ZynCollStatusRecord* record) {
  if (record->event == 512) ++g_missing_reports;
  return 0;
}

TEST_F(SubmitTest, VerificationOnlyFromALongEnoughRecord) {
  ZynCollectionOpenArg r = Record(dir / "coll");
  r.service_level = 2;
  r.status_callback = CountMissing;
  // 0x200 is 512, the event that CountMissing counts.
  r.status_mask = 0x200;
  ZynCollection* c = nullptr;
  ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
  // A key that names no file: verification reports and skips it.
  std::vector<const char*> keys = {"/no/such/file.txt"};
  ZynCollectionSubmitArg a = Submit(1, &keys);
  a.verify = ZYN_YES;
  a.size = ZYN_COLLECTION_SUBMIT_MIN;  // too short to carry the switch
  g_missing_reports = 0;
  ASSERT_EQ(ZynCollectionSubmit(c, &a), 0) << Messages();
  EXPECT_EQ(g_missing_reports, 0);
  EXPECT_NE(WorkText().find("/no/such/file.txt"), std::string::npos);
  // The first submission wrote the key; left in place, it would make the search for its absence
  // below fail.
  for (const auto& e : fs::directory_iterator(fs::path(dir / "coll") / "work"))
    fs::remove(e.path());
  a.size = sizeof a;
  // The status is not checked; the report and the missing key are what show that verification ran.
  ZynCollectionSubmit(c, &a);
  EXPECT_EQ(g_missing_reports, 1);
  EXPECT_EQ(WorkText().find("/no/such/file.txt"), std::string::npos) << WorkText();
  // The policy's own setting is back: the next unforced submission writes the key.
  a.verify = 0;
  ASSERT_EQ(ZynCollectionSubmit(c, &a), 0) << Messages();
  // The counter was not reset, so a total still at 1 means that this submission reported nothing.
  EXPECT_EQ(g_missing_reports, 1);
  EXPECT_NE(WorkText().find("/no/such/file.txt"), std::string::npos);
}

}  // namespace
