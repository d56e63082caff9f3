// Descriptor and about revisions, the status file, the lock request, and creates and status
// writes cut short at every write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <cstring>

#include <filesystem>
#include <string>

#include "collection/collection_fixture.h"
#include "support/faulty_syscalls.h"
#include "support/power_cut.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

// These tests drive the collection's numbered files (descriptors under pdd, about records under
// assists), its status file and its lock requests, against a real collection in a scratch
// directory. RevisionsTest opens one collection per test into c and keeps its folder in root; a
// test plants files through dir, calls the library's internal functions on c, then compares
// answers, messages and the bytes on disk. The two creation tests use the base fixture because
// they open collections of their own. Injected failures live in inner blocks, so the checks after
// them run on the ordinary system calls.
class RevisionsTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    c = Make();
    ASSERT_NE(c, nullptr);
    root = dir / "coll";
  }
  // Closes the collection before the base fixture goes. c is still null when SetUp stopped early,
  // and the close is checked with EXPECT so that a failure there does not skip the base teardown.
  void TearDown() override {
    if (c != nullptr) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    CollectionTest::TearDown();
  }
  // Sets both file times to one fixed moment far in the past. Renewed compares against the same
  // number, so a touch shows without waiting for the clock to move on.
  static void Age(const std::string& p) {
    struct utimbuf t {
      1000000000, 1000000000
    };
    utime(p.c_str(), &t);
  }
  // The comparison is strict: a file still at the aged time is not renewed, and neither is one
  // that cannot be found.
  static bool Renewed(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && st.st_mtime > 1000000000;
  }
  // An empty descriptor revision made from the collection's template.
  void Descriptor(const std::string& name) {
    KdbHandle* h = nullptr;
    const std::string p = root + "/pdd/" + name;
    ASSERT_EQ(KDB_open_create(gsv, &h, p.c_str(), 0, KDB_MODE_CREATE,
                              (root + "/style/style.pdd").c_str()),
              0);
    ASSERT_EQ(KDB_destroy(gsv, h), 0);
  }
  ZynCollection* c = nullptr;
  std::string root;
};

TEST_F(RevisionsTest, RevisionNamesWrap) {
  const std::string pdd = root + "/pdd";
  // Filled beforehand because finding no revision is also a success: the unchanged buffer is the
  // only sign of it, so callers must set it before the call.
  char out[IO_NAME_SIZE] = "none";
  ASSERT_EQ(zynPddRevLastName(gsv, pdd.c_str(), out), 0);
  EXPECT_STREQ(out, "none");  // no revision: untouched
  ASSERT_EQ(zynPddRevNextName(gsv, pdd.c_str(), out), 0);
  EXPECT_EQ(std::string(out), pdd + "/00000000.pdd");
  // Numbers wrap after eight nines. With 99999999 and 00000000 both present the latest is
  // 00000000, not the greatest number, and so the next name is 00000001.
  dir.Write("coll/pdd/99999999.pdd", "");
  dir.Write("coll/pdd/00000000.pdd", "");
  ASSERT_EQ(zynPddRevLastName(gsv, pdd.c_str(), out), 0);
  EXPECT_EQ(std::string(out), pdd + "/00000000.pdd");
  ASSERT_EQ(zynPddRevNextName(gsv, pdd.c_str(), out), 0);
  EXPECT_EQ(std::string(out), pdd + "/00000001.pdd");
  // Only upper-case names: the scan is repeated with the extension upper-cased.
  fs::remove(pdd + "/99999999.pdd");
  fs::remove(pdd + "/00000000.pdd");
  // The answer keeps the upper-case spelling found on disk, so it still names the file where case
  // matters. The lower-case files had to go first, or the ordinary scan would have found them.
  dir.Write("coll/pdd/00000004.PDD", "");
  ASSERT_EQ(zynPddRevLastName(gsv, pdd.c_str(), out), 0);
  EXPECT_EQ(std::string(out), pdd + "/00000004.PDD");
  // A name whose digits are still question marks stands for no revision and gives 1; a numbered
  // name gives 0.
  EXPECT_EQ(zynPddRevNoneName(gsv, "x/????????.pdd"), 1);
  EXPECT_EQ(zynPddRevNoneName(gsv, "x/00000004.pdd"), 0);
}

TEST_F(RevisionsTest, LoadsAndSkipsAnUnchangedRevision) {
  Descriptor("00000000.pdd");
  ASSERT_EQ(zynPddLoad(c), 0) << Messages();
  {
    // Nothing changed and no next revision: the load opens no file.
    FaultySyscalls faults;
    // Nothing is set to fail here; the fault layer serves only as a counter of opens.
    EXPECT_EQ(zynPddLoad(c), 0);
    EXPECT_EQ(faults.state().opens, 0);
  }
  // A DOWN status file makes the load report it.
  dir.Write("coll/collectn.stp", "DOWN\n");
  // A next revision takes the load off the path above that opens nothing.
  Descriptor("00000001.pdd");
  // Drops earlier messages, so the text looked for below can only come from this load.
  recorder.messages.clear();
  EXPECT_EQ(zynPddLoad(c), 1);
  EXPECT_TRUE(Has("status of the collection")) << Messages();
}

TEST_F(RevisionsTest, RewriteWritesTheTemporaryDescriptor) {
  ASSERT_EQ(zynPddRewrite(c, -1, 1), 0) << Messages();
  // The rewrite leaves its result under a name without a number, which is not yet a revision; it
  // is up to the caller to rename it into place.
  ASSERT_TRUE(fs::exists(root + "/pdd/temp.pdd"));
  // Committed by rename, it loads as the current revision.
  fs::rename(root + "/pdd/temp.pdd", root + "/pdd/00000000.pdd");
  EXPECT_EQ(zynPddLoad(c), 0) << Messages();
  KdbHandle* h = nullptr;
  ASSERT_EQ(KDB_open(gsv, &h, (root + "/pdd/00000000.pdd").c_str(), 0), 0);
  // The collection has no parts yet, so the rewritten descriptor lists none.
  EXPECT_EQ(KDBN_num_entries(gsv, h, "_PDD_PARTNAME"), 0);
  KDB_destroy(gsv, h);
}

TEST_F(RevisionsTest, PartNumbersAndNames) {
  // Part names are held relative to the descriptor's folder, hence the leading "..". The name list
  // further down turns this one into a full path under root.
  const char* names[] = {"../parts/00000007"};
  const uint16_t live[] = {3};
  ASSERT_EQ(zynPddPartsAppend(c, names, live, 1), 0);
  // Appending nothing is allowed, even with null arrays.
  EXPECT_EQ(zynPddPartsAppend(c, nullptr, nullptr, 0), 0);
  EXPECT_EQ(zynPddPartNumberNext(c), 8u);
  // The number 9 is in no part list, only on disk. The first call gave 8; the second passes over 9
  // because its file exists and gives 10, so a new part cannot overwrite a stray file.
  dir.Write("coll/parts/00000009.ddd", "");
  EXPECT_EQ(zynPddPartNumberNext(c), 10u);  // 9 is taken
  char** list = nullptr;
  int count = 0;
  ASSERT_EQ(zynUtlPartNamesNew(c, &list, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(list[0]), root + "/parts/00000007");
  EXPECT_EQ(list[1], nullptr);
  // No count is given here: -1 leaves the null entry checked above to mark the end of the list.
  zynUtlNamesFree(gsv, list, -1);
  EXPECT_EQ(zynPddPartNumber("x/parts/00000042"), 42u);
  zynPddPartsClose(c);
}

TEST_F(RevisionsTest, KeptRevisionsAreTouched) {
  Descriptor("00000001.pdd");
  ASSERT_EQ(zynPddLoad(c), 0) << Messages();
  ZynMode* m = nullptr;
  ASSERT_EQ(zynModeFind(c, "DEFAULT", &m, 0), 0);
  // Two revisions are kept besides the current one. Counting back from 00000001 across the wrap
  // gives 00000000 and 99999999, so three files are touched, while 00000050 lies outside that run
  // and keeps its old time.
  m->keep_revisions = 2;
  for (const char* n : {"00000000.pdd", "99999999.pdd", "00000050.pdd"})
    dir.Write(std::string("coll/pdd/") + n, "");
  // Ageing comes after the last write, since writing a file would renew its time.
  for (const char* n : {"00000000.pdd", "00000001.pdd", "99999999.pdd", "00000050.pdd"})
    Age(root + "/pdd/" + n);
  ASSERT_EQ(zynPddScan(c), 0);
  EXPECT_TRUE(Renewed(root + "/pdd/00000000.pdd"));
  EXPECT_TRUE(Renewed(root + "/pdd/00000001.pdd"));
  EXPECT_TRUE(Renewed(root + "/pdd/99999999.pdd"));
  EXPECT_FALSE(Renewed(root + "/pdd/00000050.pdd"));
}

TEST_F(RevisionsTest, AboutRecordChanges) {
  // The creation record, read back.
  const std::string first = ScratchDir::Read(root + "/assists/00000000.abt");
  // rfind with position 0 matches only at the start, so this checks how the record begins.
  EXPECT_EQ(first.rfind("$control: 1\ncollection_about:\n{\nfield_name: ZynCreationDate\n{\n"
                        "external_name: \"Creation date\"\nvalue: ",
                        0),
            0u)
      << first;
  // A field without a value is written as a quoted single space, not as an empty string.
  EXPECT_NE(first.find("field_name: ZynType\n{\nexternal_name: \"Type\"\nvalue: \" \"\n}\n"),
            std::string::npos)
      << first;
  // Application fields: a reserved one is refused, the others applied; an empty value removes.
  ZynAboutField set[] = {
      {const_cast<char*>("ZynCreationDate"), nullptr, const_cast<char*>("1")},
      {const_cast<char*>("ZynDescription"), nullptr, const_cast<char*>("")},
      {const_cast<char*>("Owner"), const_cast<char*>("The owner"), const_cast<char*>("me")}};
  recorder.messages.clear();
  // An existing collection's change goes through the transaction log: one work file naming the
  // new record, which the next work pass installs.
  EXPECT_EQ(zynAbtWrite(c, 3, set), 0) << Messages();
  {
    // The number in the temporary record's name is not known here, so the text is checked in two
    // pieces: up to "/temp/t", and from ".abt" through the closing EOS line.
    std::string work;
    for (const auto& e : fs::directory_iterator(root + "/work")) work += ScratchDir::Read(e.path());
    EXPECT_EQ(work.rfind("SUBMIT 0  ABOUT \"" + root + "/temp/t", 0), 0u) << work;
    EXPECT_NE(work.find(".abt\"\nSUBMIT 0  EOS \"\"\n"), std::string::npos) << work;
  }
  // The refused field shows only as a message; the call itself returned 0 and the other fields
  // went ahead.
  EXPECT_TRUE(Has("ZynCreationDate is kept by the collection")) << Messages();
  // Internal changes install a new revision at once.
  ASSERT_EQ(zynAboutFieldSet(c, &set[1]), 0);
  ASSERT_EQ(zynAboutFieldSet(c, &set[2]), 0);
  ASSERT_EQ(zynAboutPurgeDateSet(c, 42), 0);
  // The creation record is 00000000, and the three internal changes, the removal included, install
  // 1, 2 and 3. The queued change adds no number, because no work pass has run.
  ASSERT_TRUE(fs::exists(root + "/assists/00000003.abt"));
  const std::string last = ScratchDir::Read(root + "/assists/00000003.abt");
  EXPECT_EQ(last.find("ZynDescription"), std::string::npos) << last;
  EXPECT_NE(last.find("field_name: Owner\n{\nexternal_name: \"The owner\"\nvalue: me\n}"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("field_name: ZynLastPurgeDate\n{\nexternal_name: \"Last purge date\"\n"
                      "value: 42\n}"),
            std::string::npos)
      << last;
  // The number of documents is the count of assigned keys, whatever the file holds.
  ZynAboutField docs = {const_cast<char*>("ZynNumberDocuments"), nullptr, const_cast<char*>("77")};
  // Puts 77 into the file; the information call below must still answer 0, as no document was
  // added.
  ASSERT_EQ(zynAboutFieldSet(c, &docs), 0);
  ZynCollectionGetInfoArg g{};
  g.size = sizeof g;
  g.version = ZYN_VERSION;
  g.about = ZYN_YES;
  ZynCollectionInfo* info = nullptr;
  ASSERT_EQ(ZynCollectionGetInfo(c, &g, &info), 0);
  // Without this flag the test would pass if the field were missing from the list altogether.
  bool seen = false;
  for (uint16_t i = 0; i < info->about_count; ++i)
    if (std::string(info->about[i].name) == "ZynNumberDocuments") {
      seen = true;
      EXPECT_STREQ(info->about[i].value, "0");
    }
  EXPECT_TRUE(seen);
  EXPECT_EQ(ZynCollectionGetInfoFree(info), 0);
}

TEST_F(RevisionsTest, AboutFieldsAtCreateAreWrittenAtOnce) {
  ZynCollectionOpenArg r = Record(dir / "made");
  // The empty ZynName takes out the name that the creation record writes by default, so it must be
  // absent from the revision read below.
  ZynCollAboutField f[] = {{"ZynDescription", "", "A test collection"}, {"ZynName", "", ""}};
  r.about_count = 2;
  r.about = f;
  ZynCollection* m = nullptr;
  ASSERT_EQ(ZynCollectionOpen(session, &m, &r), 0) << Messages();
  // Creation installs 00000000 and the caller's fields follow as 00000001 before the open returns,
  // with no work pass needed.
  const std::string t = ScratchDir::Read(dir / "made/assists/00000001.abt");
  EXPECT_NE(t.find("value: \"A test collection\""), std::string::npos) << t;
  EXPECT_EQ(t.find("ZynName"), std::string::npos) << t;
  EXPECT_EQ(ZynCollectionClose(m), 0);
}

TEST_F(RevisionsTest, StatusFile) {
  ASSERT_EQ(kidxStatusWrite(c, 1), 0);
  EXPECT_EQ(ScratchDir::Read(root + "/collectn.stp"), "DOWN\n");
  ASSERT_EQ(kidxStatusWrite(c, 2), 0);
  EXPECT_EQ(ScratchDir::Read(root + "/collectn.stp"), "REPAIR\n");
  ASSERT_EQ(kidxStatusClear(c), 0);
  EXPECT_FALSE(fs::exists(root + "/collectn.stp"));
  EXPECT_EQ(kidxStatusClear(c), 0);  // none there: still success
  // Status 1 needs DOWN within the first line, though not at its start. An empty file, another
  // word, DOWN on a second line or DOWN behind 5000 other characters gives 2.
  struct Case {
    std::string text;
    uint32_t status;
  } cases[] = {{"DOWN\n", 1},   {"xx DOWN\n", 1},  {"", 2},
               {"REPAIR\n", 2}, {"up\nDOWN\n", 2}, {std::string(5000, 'x') + "DOWN", 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text.substr(0, 20));
    kidxStatusClear(c);
    dir.Write("coll/collectn.stp", k.text);
    EXPECT_EQ(kidxStatusRead(c), k.status);
  }
  kidxStatusClear(c);
  // The status file was cleared just before, so the answer 1 comes from the missing parts folder
  // alone.
  fs::remove_all(root + "/parts");
  EXPECT_EQ(kidxStatusRead(c), 1u);
  // Put back so that the collection is whole again when TearDown closes it.
  fs::create_directory(root + "/parts");
}

TEST_F(RevisionsTest, LockRequest) {
  const std::string lock = root + "/collectn.lck";
  // The default: lock files on disk.
  EXPECT_EQ(zynLockRequest(c, lock.c_str(), 1, ZYN_LOCK_EXISTS), -2);
  // The calls follow a lock's life: the file is made, taken, found held, released and removed.
  // Each answer depends on the step before, so the order matters.
  EXPECT_EQ(zynLockRequest(c, lock.c_str(), 1, ZYN_LOCK_ENSURE), 0);
  EXPECT_EQ(ScratchDir::Read(lock), "\n\n");
  EXPECT_EQ(zynLockRequest(c, lock.c_str(), 1, ZYN_LOCK_TAKE), 0);
  EXPECT_EQ(zynLockRequest(c, lock.c_str(), 1, ZYN_LOCK_HELD), 0);
  EXPECT_EQ(zynLockRequest(c, lock.c_str(), 1, ZYN_LOCK_RELEASE), 0);
  EXPECT_EQ(zynLockRequest(c, lock.c_str(), 1, ZYN_LOCK_REMOVE), 0);
  EXPECT_FALSE(fs::exists(lock));
  // Locking off: held -2, the others 0, nothing on disk.
  ZynMode* m = nullptr;
  ASSERT_EQ(zynModeFind(c, "DEFAULT", &m, 0), 0);
  m->disable_locking = 1;
  {
    FaultySyscalls faults;
    // With locking off even EXISTS answers 0 for a file that is not there. HELD alone keeps -2, so
    // a caller is not told that it holds a lock nobody took.
    for (uint32_t op = 1; op <= 6; ++op)
      EXPECT_EQ(zynLockRequest(c, lock.c_str(), 1, op), op == ZYN_LOCK_HELD ? -2 : 0) << op;
    EXPECT_EQ(faults.state().opens, 0);
  }
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(RevisionsTest, ApplicationLockCallback) {
  // Static because the callback is a plain function pointer: a lambda that captures cannot be
  // turned into one. Statics outlive a test run, hence the clear below.
  static std::vector<uint32_t> ops;
  static std::string name;
  ops.clear();
  ZynCollectionOpenArg r = Record(dir / "app");
  r.lock_callback = [](void* arg, ZynLockRequestRecord* q) {
    ops.push_back(q->operation);
    name = q->name;
    // Refuses when the argument is missing, so the 0 expected later also proves that lock_arg
    // reaches the callback.
    return arg == nullptr ? -2 : 0;
  };
  r.lock_arg = &ops;
  ZynCollection* a = nullptr;
  ASSERT_EQ(ZynCollectionOpen(session, &a, &r), 0) << Messages();
  ZynMode* m = nullptr;
  ASSERT_EQ(zynModeFind(a, "DEFAULT", &m, 0), 0);
  m->disable_locking = 1;  // the application's own callback is asked all the same
  const std::string lock = dir / "app/collectn.lck";
  EXPECT_EQ(zynLockRequest(a, lock.c_str(), 3, ZYN_LOCK_TAKE), 0);
  // The list was last cleared before the open, so exactly one entry also shows that opening the
  // collection asked for no lock.
  EXPECT_EQ(ops, std::vector<uint32_t>{ZYN_LOCK_TAKE});
  EXPECT_EQ(name, lock);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(ZynCollectionClose(a), 0);
}

// The locale check of an about record: "english" reads under any locale; a compatible record
// of another name warns; an incompatible one fails the read with -101.
TEST_F(RevisionsTest, AboutLocaleCheck) {
  KduLocale* locale = nullptr;
  ASSERT_EQ(LocSetSessionLocale(gsv, "english"), 0);
  ASSERT_EQ(LocRegisterFindLocale(gsv, "english", &locale), 0);
  LocLocDef mine{};
  mine.name = const_cast<char*>("mine");
  mine.charset = const_cast<char*>("utf8");
  mine.language = const_cast<char*>("english");
  LocLocDef* saved = locale->definition;
  // mine lives on this function's stack, so the saved definition must be put back before
  // returning. The checks in between use EXPECT, which does not leave the function early.
  locale->definition = &mine;
  // Writes revision 1, which ranks above the creation record and is therefore the one read. Each
  // call replaces the same file and clears the messages.
  auto record = [&](const std::string& name, const std::string& charset) {
    dir.Write("coll/assists/00000001.abt",
              "$control: 1\ncollection_about:\n{\nfield_name: ZynLocaleName\n{\nvalue: " + name +
                  "\n}\nfield_name: ZynCharset\n{\nvalue: " + charset +
                  "\n}\nfield_name: ZynLanguage\n{\nvalue: english\n}\n}\n");
    recorder.messages.clear();
    return zynAboutRead(c);
  };
  // The character set differs from the session's utf8, yet the name "english" is enough for the
  // record to be read.
  EXPECT_EQ(record("english", "latin1"), 0);
  EXPECT_EQ(record("other", "utf8"), 0);
  EXPECT_TRUE(Has("built with the locale other; the session uses mine")) << Messages();
  // The same latin1 under any other name is compared with utf8 and fails the read.
  EXPECT_EQ(record("other", "latin1"), -101);
  EXPECT_TRUE(Has("which the session's locale mine cannot read")) << Messages();
  locale->definition = saved;
}

// The creation record byte for byte: the file layer's clock says 1 January 2000 (UTC) for the
// files of the assists folder.
TEST_F(CollectionTest, CreationRecordBytes) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Static so that the captureless lambda below can reach the real calls.
  static const KosSyscalls* real;
  SyscallSwap swap;
  real = &swap.platform();
  swap.table().stat = [](const char* path, struct stat* st) {
    const int rc = real->stat(path, st);
    // Only paths inside assists get the fixed time; other files keep their own, and a failed stat
    // passes through unchanged.
    if (rc == 0 && strstr(path, "/assists/") != nullptr) st->st_mtime = 946684800;
    return rc;
  };
  swap.Install();
  ZynCollection* c = nullptr;
  ASSERT_EQ(Open(dir / "coll", &c), 0) << Messages();
  // The record holds the resolved path, so links in the scratch directory's own path must be
  // followed before comparing.
  const std::string name = fs::canonical(dir / "coll").string();
  auto field = [](const std::string& n, const std::string& ext, const std::string& v) {
    return "field_name: " + n + "\n{\nexternal_name: \"" + ext + "\"\nvalue: " + v + "\n}\n";
  };
  // Dates in the record count seconds from 1904, not 1970. The gap is 66 years with 17 leap days,
  // 24107 days or 2082844800 seconds, and 946684800 + 2082844800 = 3029529600. Dates not yet set
  // are ten zeros.
  const std::string expected = "$control: 1\ncollection_about:\n{\n" +
                               field("ZynCreationDate", "Creation date", "3029529600") +
                               field("ZynModificationDate", "Modification date", "3029529600") +
                               field("ZynLastPurgeDate", "Last purge date", "0000000000") +
                               field("ZynLastSqueezeDate", "Last squeeze date", "0000000000") +
                               field("ZynNumberDocuments", "Number of documents", "0") +
                               field("ZynName", "Name", "\"" + name + "\"") +
                               field("ZynType", "Type", "\" \"") +
                               field("ZynDescription", "Description", "\" \"");
  // The session locale's definition, when it has one.
  KduLocale* locale = nullptr;
  std::string locale_fields;
  if (LocRegisterFindLocale(gsv, "english", &locale) == 0 && locale->definition != nullptr) {
    const LocLocDef* d = locale->definition;
    // A missing or empty locale value is written as a bare pair of quotes, unlike the quoted space
    // that stands for an empty description.
    auto v = [](const char* t) {
      const std::string s = t != nullptr ? t : "";
      return s.empty() ? std::string("\"\"") : s;
    };
    locale_fields = field("ZynLocaleName", "Locale", v(LocLocDefGetName(d))) +
                    field("ZynCharset", "Character set", v(LocLocDefGetCharset(d))) +
                    field("ZynCountry", "Country", v(LocLocDefGetCountry(d))) +
                    field("ZynLanguage", "Language", v(LocLocDefGetLanguage(d))) +
                    field("ZynDialect", "Dialect", v(LocLocDefGetDialect(d))) +
                    field("ZynSupplier", "Supplier", v(LocLocDefGetSupplier(d))) +
                    field("ZynLocaleMajorVersion", "Locale major version",
                          std::to_string(LocLocDefMajorVersionGet(d))) +
                    field("ZynLocaleMinorVersion", "Locale minor version",
                          std::to_string(LocLocDefMinorVersionGet(d)));
  }
  const std::string text = ScratchDir::Read(dir / "coll/assists/00000000.abt");
  // Stops the test on a short file, since the substr below that starts at this length would throw.
  ASSERT_GE(text.size(), expected.size());
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  // After the locale's fields only its copyright notice may follow (as free text).
  const std::string rest = text.substr(expected.size());
  EXPECT_EQ(rest.substr(0, locale_fields.size()), locale_fields);
  const std::string tail = rest.substr(locale_fields.size());
  EXPECT_TRUE(tail == "}\n" || tail.rfind("field_name: ZynCopyrightNotice\n", 0) == 0) << tail;
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

// A create cut short at every write leaves either nothing that looks like a collection (and a
// later create makes a whole one) or a whole collection.
TEST_F(CollectionTest, CreateCutShortAtEveryWrite) {
  for (int n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    // Each round has a folder of its own, so what one broken create leaves behind cannot help or
    // hinder the next.
    const std::string p = dir / ("c" + std::to_string(n));
    ZynCollection* c = nullptr;
    int status;
    {
      // The write limit ends with this block; closing and the second open run without it.
      FaultySyscalls faults;
      faults.state().writes_left = n;
      status = Open(p, &c);
    }
    if (status >= 0) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    } else {
      EXPECT_EQ(c, nullptr);
      // No half-filled style folder: either none, or a whole one.
      if (fs::exists(p + "/style")) {
        for (const char* f : {"style.ddd", "style.did", "style.pdd", "style.kgw"})
          EXPECT_TRUE(fs::is_regular_file(p + "/style/" + f)) << f;
      }
    }
    // Opening the same path again must succeed whatever the cut left there.
    ASSERT_EQ(Open(p, &c), 0) << Messages();
    EXPECT_EQ(ZynCollectionClose(c), 0);
    if (status >= 0) break;  // the create needs no more than n writes
  }
}

// A power cut during an about change: the assists folder holds the old revision or the new one,
// whole, and the record reads. The writer is a forked child that dies at its first write, at its
// first flush, or not at all.
TEST_F(RevisionsTest, AboutChangePowerCut) {
  const std::string assists = root + "/assists";
  PowerCut cut(dir / "shadow");
  // Static because the replaced calls are captureless lambdas. Mode 0 lets the child finish, mode
  // 1 kills it at its first write and mode 2 at its first flush.
  static int die_write, die_fsync;
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    cut.Start(assists);
    // The value differs per mode, so the record left by an earlier round cannot be taken for this
    // round's change.
    const std::string value = "v" + std::to_string(mode);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Installed after the fork, so only the child runs on the replaced calls and the parent can
      // read and restore normally.
      cut.Install();
      die_write = mode == 1 ? 1 : 0;
      die_fsync = mode == 2 ? 1 : 0;
      static const KosSyscalls* platform;
      static SyscallSwap* swap;
      swap = new SyscallSwap();
      platform = &swap->platform();
      swap->table().write = [](int fd, const void* b, size_t n) -> ssize_t {
        // A counter of 1 drops to 0 on the first call and kills the process before the write is
        // passed on; a counter of 0 never fires.
        if (die_write != 0 && --die_write == 0) raise(SIGKILL);
        return platform->write(fd, b, n);
      };
      swap->table().fsync = [](int fd) -> int {
        if (die_fsync != 0 && --die_fsync == 0) raise(SIGKILL);
        return platform->fsync(fd);
      };
      swap->Install();
      ZynAboutField f = {const_cast<char*>("Owner"), nullptr, const_cast<char*>(value.c_str())};
      // _exit leaves without running the test framework's and the fixture's cleanup a second time
      // in the child. Status 3 tells a refused change from a finished one.
      _exit(zynAboutFieldSet(c, &f) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_EQ(finished, mode == 0);
    // Must wait until the child is gone: the folder is put back to what the cut left, and the
    // record is then read from that.
    cut.Restore(assists);
    ASSERT_EQ(zynAboutRead(c), 0) << Messages();
    char latest[IO_NAME_SIZE] = "";
    ASSERT_EQ(zynAbtRevLastName(gsv, assists.c_str(), latest), 0);
    const std::string text = ScratchDir::Read(latest);
    const bool changed = text.find("value: " + value + "\n") != std::string::npos;
    // The new value is there exactly when the child finished; a killed child leaves the older
    // record as the latest.
    EXPECT_EQ(changed, finished) << text;
    EXPECT_EQ(text.rfind("$control: 1\ncollection_about:\n{\n", 0), 0u) << text;
    // With fewer than four characters, size() - 4 would wrap to a huge position and substr would
    // throw.
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n") << text;
  }
}

TEST_F(RevisionsTest, StatusWriteCutShortKeepsTheOldFile) {
  ASSERT_EQ(kidxStatusWrite(c, 1), 0);
  {
    FaultySyscalls faults;
    faults.state().fail_writes = 1;
    EXPECT_EQ(kidxStatusWrite(c, 2), -2);
  }
  EXPECT_EQ(ScratchDir::Read(root + "/collectn.stp"), "DOWN\n");
  {
    FaultySyscalls faults;
    faults.state().fail_fsyncs = 1;
    // A failed flush counts like a failed write: the new text is not put in place and DOWN stays.
    EXPECT_EQ(kidxStatusWrite(c, 2), -2);
  }
  EXPECT_EQ(ScratchDir::Read(root + "/collectn.stp"), "DOWN\n");
  // No temporary is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(root)) files += e.is_regular_file();
  // The one regular file allowed in the collection's folder is collectn.stp itself.
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace zyn_test
