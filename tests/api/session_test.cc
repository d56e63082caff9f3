// Sessions through the exported calls: creation (with and without threads), spawning, freeing
// both ways, the record checks and their order, session information, settings and the log.
#include <errno.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zyn/zyn.h>

#include "api/frame/frame_lib.h"
#include "runtime/gsv.h"
#include "support/api_session.h"
#include "support/faulty_syscalls.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

// The empty braces zero every other field, so the collections, histories and callback stay off
// until a test sets them. The size and version are filled in because a record with a wrong size is
// refused with ZYN_E_RECORD.
ZynSessionInfoArg InfoRecord() {
  ZynSessionInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  return r;
}

// The session's information block (freed before returning): the fields the tests compare.
struct Info {
  // These defaults are what InfoOf returns when no block came back. A session without a security
  // number reads 0xFFFFFFFF, not 0, so a 0 here doesn't mean "none".
  uint32_t security_number = 0;
  uint16_t event_mask = 0;
  uintptr_t user_data = 0;
  // The vector is a copy of the block's array, so it outlives the block. The collections it points
  // to are not owned here.
  std::vector<ZynCollection*> collections;
  std::string data_path;
  uint16_t out_mask = 0;
  uint16_t log_mask = 0;
  std::string log_file;
};

// Everything is copied out of the block before ZynSessionGetInfoFree, so the result can be
// compared after the session has changed or gone. The checks are EXPECT, not ASSERT, because an
// ASSERT can't be used in a function that returns a value; a missing block therefore needs the
// early return.
Info InfoOf(ZynSession* s) {
  ZynSessionInfoArg r = InfoRecord();
  r.collections = ZYN_YES;
  ZynSessionInfo* b = nullptr;
  Info info;
  EXPECT_EQ(ZynSessionGetInfo(s, &r, &b), 0);
  if (b == nullptr) return info;
  info.security_number = b->security_number;
  info.event_mask = b->event_mask;
  info.user_data = b->user_data;
  info.collections.assign(b->collections, b->collections + b->collection_count);
  // Building a std::string from a null pointer is undefined, so a null path becomes an empty
  // string. A test can't tell the two apart through Info.
  info.data_path = b->data_path ? b->data_path : "";
  info.out_mask = b->out_mask;
  info.log_mask = b->log_mask;
  info.log_file = b->log_file ? b->log_file : "";
  EXPECT_EQ(ZynSessionGetInfoFree(b), 0);
  return info;
}

// ---- Sessions made, spawned and freed, without threads and with tasks. ----

class SessionThreads : public ::testing::TestWithParam<uint16_t> {};

// Three sessions share one Gsv: the first, a spawn that copies its collections and a spawn that
// takes none. The bare one is freed early, which leaves two, and the loop then lets each of those
// be the last in turn.
TEST_P(SessionThreads, SpawnsAndFreesBothWays) {
  for (bool first_goes_first : {false, true}) {
    SCOPED_TRACE(first_goes_first ? "the first session goes first" : "the spawned one goes first");
    ZynSessionNewArg r = TestSessionRecord();
    r.thread_flags = GetParam();
    r.security_number = 7;
    ZynSession* first = nullptr;
    ASSERT_EQ(ZynSessionNew(&first, &r), 0);
    Gsv* gsv = ZynSessionGetGsv(first);
    ASSERT_NE(gsv, nullptr);
    // Without threads the flags stay 0. Any other choice gains the semaphore: ZYN_TASKS is stored
    // as ZYN_TASKS | ZYN_API_SEMA, while ZYN_THREADS | ZYN_API_SEMA already has the bit and comes
    // back unchanged.
    EXPECT_EQ(gsv->session_flags, GetParam() == 0 ? 0 : GetParam() | ZYN_API_SEMA);

    // The first session's collections, copied by a spawn with count 0, not by 0xFFFF.
    void* collection = zynObjNew(gsv, nullptr, sizeof(ZynObject), ZYN_TYPE_COLLECTION);
    ASSERT_NE(collection, nullptr);
    ZynSessionSetInfoArg set{};
    set.size = sizeof set;
    set.version = ZYN_VERSION;
    set.collection_count = 1;
    ZynCollection* list[1] = {static_cast<ZynCollection*>(collection)};
    set.collections = list;
    ASSERT_EQ(ZynSessionSetInfo(first, &set), 0);

    ZynSessionSpawnArg spawn = TestSpawnRecord();
    spawn.security_number = 7;  // the first session's: the spawned one has none
    ZynSession* copied = nullptr;
    ASSERT_EQ(ZynSessionSpawn(first, &copied, &spawn), 0);
    spawn.collection_count = ZYN_COUNT_NONE;
    // The same record is used again with two fields changed. No other session holds 8, so this
    // number is kept, unlike the 7 above.
    spawn.security_number = 8;
    ZynSession* bare = nullptr;
    ASSERT_EQ(ZynSessionSpawn(first, &bare, &spawn), 0);

    EXPECT_EQ(InfoOf(first).security_number, 7u);
    // 7 was already in use by the first session, so the spawn succeeds but the copy is left
    // without a number, which the information block shows as 0xFFFFFFFF.
    EXPECT_EQ(InfoOf(copied).security_number, 0xFFFFFFFFu);
    EXPECT_EQ(InfoOf(bare).security_number, 8u);
    EXPECT_EQ(InfoOf(copied).collections, std::vector<ZynCollection*>{list[0]});
    EXPECT_TRUE(InfoOf(bare).collections.empty());
    EXPECT_EQ(ZynSessionGetGsv(copied), gsv);

    // This must come before the last ZynSessionFree, because freeing the object needs the Gsv and
    // the core goes with the last session.
    zynObjFree(gsv, nullptr, collection);
    EXPECT_EQ(ZynSessionFree(bare), 0);
    // With first_goes_first true, the next line frees the first session and the copy is the last;
    // with false it is the other way round. Neither the creating session nor a spawned one is
    // special to the core.
    ZynSession* last = first_goes_first ? copied : first;
    EXPECT_EQ(ZynSessionFree(first_goes_first ? first : copied), 0);
    EXPECT_EQ(ZynSessionGetGsv(last), gsv);  // the core stands while a session does
    EXPECT_EQ(ZynSessionFree(last), 0);      // the last one takes the core with it
    EXPECT_EQ(ZynSessionGetGsv(last), nullptr);
    EXPECT_EQ(ZynSessionFree(last), ZYN_E_HANDLE);
  }
}

// Three flag sets, each with both orders of freeing, make six runs. The braces give each value the
// uint16_t type of the parameter and would reject a constant that doesn't fit.
INSTANTIATE_TEST_SUITE_P(Flags, SessionThreads,
                         ::testing::Values(uint16_t{0}, uint16_t{ZYN_TASKS},
                                           uint16_t{ZYN_THREADS | ZYN_API_SEMA}));

// The switch is a field of its own and stands for three flags at once. Setting thread_flags beside
// it is refused, as a row of kNewCases checks.
TEST(SessionNew, LegacySwitchMeansThreadsSemaphoreAndTasks) {
  ZynSessionNewArg r = TestSessionRecord();
  r.legacy_threads = ZYN_LEGACY_THREADS;
  ZynSession* s = nullptr;
  ASSERT_EQ(ZynSessionNew(&s, &r), 0);
  EXPECT_EQ(ZynSessionGetGsv(s)->session_flags, ZYN_THREADS | ZYN_API_SEMA | ZYN_TASKS);
  EXPECT_EQ(ZynSessionFree(s), 0);
}

// ---- The record of ZynSessionNew, fault by fault. ----

struct NewCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table can't capture anything. Each gets a
  // fresh, valid record and spoils it in one respect.
  void (*change)(ZynSessionNewArg& r);
  // 0 marks a record that must be accepted; the test then has a session to free.
  int status;
};

// Only its address matters: the row that uses it expects the record to be refused because a yield
// callback is set together with service threads.
int HereYield(uintptr_t, int) {
  return 0;
}

// Each row departs from a valid record in one way, so the status can be traced to that one fault.
// The rows with status 0 hold the accepted edges: ZYN_SESSION_NEW_MIN passes where one byte less
// fails, and version 0 passes where ZYN_VERSION + 1 fails.
const NewCase kNewCases[] = {
    {"reserved word set", [](ZynSessionNewArg& r) { r.reserved104 = 1; }, ZYN_E_RESERVED},
    {"a byte short", [](ZynSessionNewArg& r) { r.size = ZYN_SESSION_NEW_MIN - 1; }, ZYN_E_RECORD},
    {"a byte long", [](ZynSessionNewArg& r) { r.size = ZYN_SESSION_NEW_MAX + 1; }, ZYN_E_RECORD},
    {"too short to hold the reserved word",
     [](ZynSessionNewArg& r) { r.size = offsetof(ZynSessionNewArg, reserved104); }, ZYN_E_RECORD},
    {"size 0", [](ZynSessionNewArg& r) { r.size = 0; }, ZYN_E_RECORD},
    {"version 578", [](ZynSessionNewArg& r) { r.version = ZYN_VERSION + 1; }, ZYN_E_RECORD},
    {"version 0", [](ZynSessionNewArg& r) { r.version = 0; }, 0},
    {"the smallest size", [](ZynSessionNewArg& r) { r.size = ZYN_SESSION_NEW_MIN; }, 0},
    {"thread flag 2", [](ZynSessionNewArg& r) { r.thread_flags = ZYN_THREADS_REFUSED; },
     ZYN_E_VALUE},
    {"service threads with a yield callback",
     [](ZynSessionNewArg& r) {
       r.thread_flags = ZYN_SERVICE_THREADS;
       r.yield = HereYield;
     },
     ZYN_E_VALUE},
    {"legacy switch with thread flags",
     [](ZynSessionNewArg& r) {
       // Both settings are fine without the other; it is the combination that is refused.
       r.legacy_threads = ZYN_LEGACY_THREADS;
       r.thread_flags = ZYN_THREADS;
     },
     ZYN_E_VALUE},
    {"a state that is not live",
     [](ZynSessionNewArg& r) {
       // Static because ZynSessionNew reads the pointer after this lambda has returned; a local
       // would be gone by then. It is all zeros and was never set up by GsvNew, so it must not be
       // adopted.
       static Gsv dead{};
       r.gsv = &dead;
     },
     ZYN_E_VERSION},
    {"a collection to open at start", [](ZynSessionNewArg& r) { r.collection = "/no/such"; },
     ZYN_E_START_OPEN},
    {"a knowledge base to open at start", [](ZynSessionNewArg& r) { r.kb = "/no/such"; },
     ZYN_E_START_KB},
};

TEST(SessionNew, RefusesBadRecordsAndBuildsNothing) {
  for (const NewCase& c : kNewCases) {
    SCOPED_TRACE(c.what);
    ZynSessionNewArg r = TestSessionRecord();
    c.change(r);
    // The record's address is just a handy non-null value. If s started as null, the check after a
    // refusal would pass even when the call never wrote to it.
    ZynSession* s = reinterpret_cast<ZynSession*>(&r);  // cleared on every path
    EXPECT_EQ(ZynSessionNew(&s, &r), c.status);
    if (c.status != 0) {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(ZynSessionFree(s), 0);
    }
  }
  // A null out-pointer and a null record both count as bad values, not as ZYN_E_RECORD, which is
  // for a record that is there but has the wrong size or version.
  ZynSessionNewArg r = TestSessionRecord();
  EXPECT_EQ(ZynSessionNew(nullptr, &r), ZYN_E_VALUE);
  ZynSession* s = nullptr;
  EXPECT_EQ(ZynSessionNew(&s, nullptr), ZYN_E_VALUE);
}

// The first call has three faults: no out-pointer, a reserved word and a wrong version. Supplying
// the out-pointer leaves two, and ZYN_E_RESERVED rather than ZYN_E_RECORD shows which is looked at
// first.
TEST(SessionNew, ChecksInOrderWhereFaultsMeet) {
  ZynSessionNewArg r = TestSessionRecord();
  r.reserved104 = 1;
  r.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynSessionNew(nullptr, &r), ZYN_E_VALUE);  // the out-pointer first
  ZynSession* s = nullptr;
  EXPECT_EQ(ZynSessionNew(&s, &r), ZYN_E_RESERVED);  // the reserved word before the version
}

// The application owns the state here, so freeing the only session takes down the core and leaves
// the Gsv usable. The second round proves it by building a new core on the same state.
TEST(SessionNew, AdoptsAStateTheApplicationSupplies) {
  Gsv* gsv = nullptr;
  GsvOptions options{};
  options.home_dir = ZYN_TEST_INSTALL_DIR "/common";
  options.debug_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  ASSERT_EQ(GsvNew(&options, &gsv), 0);
  for (int round = 0; round < 2; ++round) {  // the state outlives each core
    ZynSessionNewArg r = TestSessionRecord();
    r.gsv = gsv;
    ZynSession* s = nullptr;
    ASSERT_EQ(ZynSessionNew(&s, &r), 0);
    EXPECT_EQ(ZynSessionGetGsv(s), gsv);
    ZynSession* second = nullptr;
    EXPECT_EQ(ZynSessionNew(&second, &r), ZYN_E_VALUE);  // one core per state
    EXPECT_EQ(ZynSessionFree(s), 0);
    // Reading gsv after the session is gone is valid only because the state was supplied by the
    // test. The cleared pointer is what lets the next round pass the rule of one core per state.
    EXPECT_EQ(gsv->core, nullptr);
  }
  // The test made the state, so it must destroy it, and only after the last session on it has been
  // freed.
  UTL_destroy(gsv, 1);
}

TEST(SessionNew, SplitsOneOptionsStringAndLeavesItAlone) {
  ScratchDir dir;
  const std::string log = dir / "start.log";
  // The quotes keep the path one word even if the scratch directory has a blank in its name. The
  // string splits into four words: -v, 7, -l and the path.
  std::string options = "-v 7 -l \"" + log + "\"";
  const std::string before = options;
  char* argv[] = {options.data(), nullptr};
  ZynSessionNewArg r = TestSessionRecord();
  // A count of -1 says that argv[0] is one string still to be split, not a vector of words.
  r.argc = -1;
  r.argv = argv;
  ZynSession* s = nullptr;
  ASSERT_EQ(ZynSessionNew(&s, &r), 0);
  EXPECT_EQ(options, before);
  Info info = InfoOf(s);
  EXPECT_EQ(info.out_mask, 7);
  EXPECT_EQ(info.log_file, log);
  EXPECT_EQ(ZynSessionFree(s), 0);
}

// ---- Session information. ----

class SessionInfo : public ApiSessionTest {};

// Hands the block on without freeing it, so whoever supplied the pair must call
// ZynSessionGetInfoFree. The argument must point to exactly this pair type, since the cast can't
// check it.
int KeepBlock(void* argument, ZynSessionInfo* block, int status) {
  auto* got = static_cast<std::pair<ZynSessionInfo*, int>*>(argument);
  *got = {block, status};
  return 0;
}

// With no session the request record may be null too. The block is static, so freeing it twice
// succeeds, whereas a block made for a session is refused the second time.
TEST_F(SessionInfo, StaticBlockForNoSession) {
  ZynSessionInfo* b = nullptr;
  ASSERT_EQ(ZynSessionGetInfo(nullptr, nullptr, &b), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->size, ZYN_SESSION_INFO_MAX);
  EXPECT_EQ(b->version, ZYN_VERSION);
  EXPECT_EQ(b->interface_version, ZYN_VERSION);
  EXPECT_EQ(b->notice_count, 6);
  EXPECT_EQ(ZynSessionGetInfoFree(b), 0);
  EXPECT_EQ(ZynSessionGetInfoFree(b), 0);  // nothing is freed
}

TEST_F(SessionInfo, OutPointerOrCallback) {
  ZynSessionInfoArg r = InfoRecord();
  EXPECT_EQ(ZynSessionGetInfo(session, &r, nullptr), ZYN_E_VALUE);
  // The status starts at -1 so that the 0 checked below can only have come from the callback.
  std::pair<ZynSessionInfo*, int> got{nullptr, -1};
  r.callback = KeepBlock;
  r.callback_arg = &got;
  ASSERT_EQ(ZynSessionGetInfo(session, &r, nullptr), 0);
  ASSERT_NE(got.first, nullptr);
  EXPECT_EQ(got.second, 0);
  EXPECT_EQ(got.first->session, session);
  EXPECT_EQ(ZynSessionGetInfoFree(got.first), 0);
  EXPECT_EQ(ZynSessionGetInfoFree(got.first), ZYN_E_RECORD);  // freed already
}

TEST_F(SessionInfo, RecordWindowAndCheckOrder) {
  ZynSessionInfoArg r = InfoRecord();
  ZynSessionInfo* b = nullptr;
  r.size = ZYN_SESSION_INFO_ARG_MIN - 1;
  EXPECT_EQ(ZynSessionGetInfo(session, &r, &b), ZYN_E_RECORD);
  EXPECT_EQ(ZynSessionGetInfo(session, &r, nullptr), ZYN_E_VALUE);  // the out-pointer first
  r.size = ZYN_SESSION_INFO_ARG_MIN;
  ASSERT_EQ(ZynSessionGetInfo(session, &r, &b), 0);
  // The block has its full size even though the request record was the smallest one allowed.
  EXPECT_EQ(b->size, ZYN_SESSION_INFO_MAX);
  EXPECT_EQ(ZynSessionGetInfoFree(b), 0);
}

// The calls don't check in the same order. With a dead handle and a bad record, ZynSessionSetInfo
// reports the handle but ZynSessionSpawn reports the record. Spawn looks at the out-pointer before
// either, as the call with a live session and a null out-pointer shows.
TEST_F(SessionInfo, FreedBlocksAndHandlesAreRefused) {
  ZynSessionSpawnArg spawn = TestSpawnRecord();
  ZynSession* other = nullptr;
  ASSERT_EQ(ZynSessionSpawn(session, &other, &spawn), 0);
  ASSERT_EQ(ZynSessionFree(other), 0);
  ZynSessionInfoArg r = InfoRecord();
  ZynSessionInfo* b = nullptr;
  EXPECT_EQ(ZynSessionGetInfo(other, &r, &b), ZYN_E_HANDLE);
  ZynSession* spawned = nullptr;
  EXPECT_EQ(ZynSessionSpawn(other, &spawned, &spawn), ZYN_E_HANDLE);
  ZynSessionSetInfoArg set{};
  set.size = 0;
  EXPECT_EQ(ZynSessionSetInfo(other, &set), ZYN_E_HANDLE);  // the handle before the record
  set.size = sizeof set;
  set.version = ZYN_VERSION;
  EXPECT_EQ(ZynSessionSetInfo(other, &set), ZYN_E_HANDLE);
  ZynSessionSpawnArg bad = TestSpawnRecord();
  bad.size = 0;
  ZynSession* out = nullptr;
  EXPECT_EQ(ZynSessionSpawn(other, &out, &bad), ZYN_E_RECORD);  // the record before the handle
  EXPECT_EQ(ZynSessionSpawn(session, nullptr, &bad), ZYN_E_VALUE);
  int not_a_block = 0;
  EXPECT_EQ(ZynSessionGetInfoFree(reinterpret_cast<ZynSessionInfo*>(&not_a_block)), ZYN_E_RECORD);
}

// ---- Settings. ----

class SessionSetInfo : public ApiSessionTest {};

TEST_F(SessionSetInfo, AnAllZeroRecordChangesNothing) {
  const Info before = InfoOf(session);
  ZynSessionSetInfoArg r{};
  r.size = ZYN_SESSION_SET_INFO_MIN;
  r.version = ZYN_VERSION;
  EXPECT_EQ(ZynSessionSetInfo(session, &r), 0);
  const Info after = InfoOf(session);
  EXPECT_EQ(after.security_number, before.security_number);
  EXPECT_EQ(after.event_mask, before.event_mask);
  EXPECT_EQ(after.user_data, before.user_data);
  EXPECT_EQ(after.data_path, before.data_path);
  EXPECT_EQ(after.out_mask, before.out_mask);
  EXPECT_EQ(after.log_mask, before.log_mask);
  ZynSessionInfoArg ir = InfoRecord();
  // Histories are asked for explicitly, so a null history below means that there is none, not that
  // it was left out.
  ir.histories = ZYN_YES;
  ZynSessionInfo* b = nullptr;
  ASSERT_EQ(ZynSessionGetInfo(session, &ir, &b), 0);
  EXPECT_EQ(b->history, nullptr);  // a session without a history stays without one
  EXPECT_EQ(ZynSessionGetInfoFree(b), 0);
}

TEST_F(SessionSetInfo, ReservedWordWithAHistorySize) {
  ZynSessionSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.history_size = 20;
  // The status expected here is ZYN_E_VALUE, unlike the reserved word of ZynSessionNew, which has
  // ZYN_E_RESERVED.
  r.reserved64 = 1;
  EXPECT_EQ(ZynSessionSetInfo(session, &r), ZYN_E_VALUE);
}

TEST_F(SessionSetInfo, CollectionsMustBeCollections) {
  void* search = zynObjNew(gsv, nullptr, sizeof(ZynObject), ZYN_TYPE_SEARCH);
  ZynSessionSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.collection_count = 1;
  // The cast from void* accepts an object of any type, so only the library's own check at run time
  // can notice that this is a search.
  ZynCollection* list[1] = {static_cast<ZynCollection*>(search)};
  r.collections = list;
  EXPECT_EQ(ZynSessionSetInfo(session, &r), ZYN_E_HANDLE);
  zynObjFree(gsv, nullptr, search);
  EXPECT_EQ(ZynSessionSetInfo(session, &r), ZYN_E_HANDLE);  // a freed one neither
  EXPECT_TRUE(InfoOf(session).collections.empty());
}

TEST_F(SessionSetInfo, LogFileFromADatePattern) {
  ScratchDir dir;
  ZynSessionSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  const std::string pattern = dir / "log-$yyyy.txt";
  r.log_file = pattern.c_str();
  r.log_mask = ZYN_MSG_ERROR | ZYN_MSG_STATUS;
  ASSERT_EQ(ZynSessionSetInfo(session, &r), 0);
  // The expanded name is fetched while the log is still open, because the test needs it later to
  // read the file.
  const std::string file = InfoOf(session).log_file;
  EXPECT_EQ(file.find('$'), std::string::npos) << file;
  EXPECT_EQ(file.substr(0, dir.path().size()), dir.path());
  MSG_message(gsv, MCLASS_INFO, MSG_E_TEXT, "a status line");
  MSG_message(gsv, MCLASS_NOTICE, MSG_E_TEXT, "an info line");  // type 16: not in the log mask
  r.log_file = "";                                              // no log: the stream is closed
  ASSERT_EQ(ZynSessionSetInfo(session, &r), 0);
  // Read only after the stream was closed, so that lines still held in its buffer have reached the
  // file.
  const std::string text = ScratchDir::Read(file);
  EXPECT_NE(text.find("a status line"), std::string::npos) << text;
  EXPECT_EQ(text.find("an info line"), std::string::npos) << text;
}

// A log file that cannot be opened: the failed open's error number decides the status.
TEST_F(SessionSetInfo, SystemErrorsOfAFailedLogOpen) {
  struct Row {
    int error;
    int status;
  };
  // Nine error numbers fall into five statuses. EIO stands for an error without a status of its
  // own, which ends as ZYN_E_FAILED.
  const Row rows[] = {
      {EPERM, ZYN_E_PERMISSION}, {EACCES, ZYN_E_PERMISSION}, {EROFS, ZYN_E_PERMISSION},
      {EBADF, ZYN_E_FILES},      {ENFILE, ZYN_E_FILES},      {EMFILE, ZYN_E_FILES},
      {ENOMEM, ZYN_E_MEMORY},    {ENOSPC, ZYN_E_DISK_FULL},  {EIO, ZYN_E_FAILED}};
  ScratchDir dir;
  const std::string log = dir / "refused.log";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    ZynSessionSetInfoArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.log_file = log.c_str();
    int status;
    {
      // The inner block limits the faults to the one call under test, so they are gone before the
      // result is checked and the next row starts. That is why status is declared outside it.
      FaultySyscalls faults;
      // A single refusal wouldn't do: for ENFILE or EMFILE the retry would then succeed and the
      // call would return 0.
      faults.state().refuse_opens = 8;  // the layer retries an open refused for lack of files
      faults.state().open_errno = row.error;
      status = ZynSessionSetInfo(session, &r);
    }
    EXPECT_EQ(status, row.status);
  }
}

}  // namespace
}  // namespace zyn_test

namespace zyn_test {
namespace {

// ---- The set-up's other inputs. ----

TEST(SessionNew, DashMeansTheVectorAsItIsAndItsRemainingCount) {
  // Writable arrays rather than string literals, because argv takes char*. The four words shrink
  // to "prog" and "other" once -v and its value 3 are taken, so argc goes from 4 to 2 and "other"
  // moves from index 3 to 1.
  char prog[] = "prog", v[] = "-v", three[] = "3", other[] = "other";
  char* argv[] = {prog, v, three, other, nullptr};
  ZynSessionNewArg r = TestSessionRecord();
  r.install_dir = "-";
  r.argc = 4;
  r.argv = argv;
  ZynSession* s = nullptr;
  ASSERT_EQ(ZynSessionNew(&s, &r), 0);
  EXPECT_EQ(r.argc, 2);  // the options went
  EXPECT_STREQ(argv[1], "other");
  EXPECT_EQ(InfoOf(s).out_mask, 3);
  EXPECT_EQ(ZynSessionFree(s), 0);
}

TEST(SessionNew, AMissingTopicDirectoryIsMadeBeforeItsOpen) {
  ScratchDir dir;
  const std::string topics = dir / "topics";
  ApiRecorder recorder;
  ZynSessionNewArg r = TestSessionRecord(&recorder);
  r.install_dir = "-";
  r.topic_dir = topics.c_str();
  ZynSession* s = nullptr;
  // The topic directory's package is not built yet: its open fails, and with it the set-up.
  EXPECT_EQ(ZynSessionNew(&s, &r), ZYN_E_FAILED);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(recorder.Count(topics + " did not exist and was created"), 1);
  EXPECT_EQ(recorder.Count("TopicDirOpen is not available"), 1);
  // The directory stays although the set-up failed after making it.
  EXPECT_TRUE(std::filesystem::is_directory(topics));
}

TEST(SessionNew, ReplacesBuiltInTexts) {
  ZynMsgTexts texts{};
  texts.texts[12] = "No memory is left";  // the thirteenth entry: message 19
  ApiRecorder recorder;
  ZynSessionNewArg r = TestSessionRecord(&recorder);
  r.msg_texts = &texts;
  ZynSession* s = nullptr;
  ASSERT_EQ(ZynSessionNew(&s, &r), 0);
  Gsv* gsv = ZynSessionGetGsv(s);
  // No text is passed along, so the line the recorder sees must come from the replaced table
  // entry.
  MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
  EXPECT_EQ(recorder.Count("No memory is left"), 1);
  ZynSysErrorX(gsv->core, 0);
  EXPECT_EQ(ZynSessionFree(s), 0);
}

int TestYield(uintptr_t, int) {
  return 0;
}

TEST(SessionNew, DriverRecordsAndTheRuntimeFunctions) {
  // A list of name and value pairs ended by a null name. The values are untyped pointers, so the
  // number 42 has to be cast to one just as the function is.
  const ZynUtlFncsEntry functions[] = {
      {"YieldFnc", reinterpret_cast<const void*>(&TestYield)},
      {"YieldArg", reinterpret_cast<const void*>(uintptr_t{42})},
      {nullptr, nullptr},
  };
  DriverDescriptor utl{"utlfncs", reinterpret_cast<const uintptr_t*>(functions), 1};
  // The null entry is counted in driver_count but must be passed over; the record after it still
  // takes effect.
  const DriverDescriptor* records[] = {nullptr, &utl};
  ZynSessionNewArg r = TestSessionRecord();
  r.driver_count = 2;
  r.drivers = records;
  ZynSession* s = nullptr;
  ASSERT_EQ(ZynSessionNew(&s, &r), 0);
  Gsv* gsv = ZynSessionGetGsv(s);
  EXPECT_EQ(gsv->yield, &TestYield);
  EXPECT_EQ(gsv->yield_arg, 42u);
  EXPECT_EQ(ZynSessionFree(s), 0);

  const ZynUtlFncsEntry unknown[] = {{"Unknown", nullptr}, {nullptr, nullptr}};
  // The records array still points to utl, so changing its info is enough to feed the second
  // set-up an unknown name.
  utl.info = reinterpret_cast<const uintptr_t*>(unknown);
  ApiRecorder recorder;
  r = TestSessionRecord(&recorder);
  r.driver_count = 2;
  r.drivers = records;
  EXPECT_EQ(ZynSessionNew(&s, &r), ZYN_E_FAILED);
  // s still held the pointer of the session freed above, so null here shows that the failed call
  // cleared it.
  EXPECT_EQ(s, nullptr);
}

}  // namespace
}  // namespace zyn_test
