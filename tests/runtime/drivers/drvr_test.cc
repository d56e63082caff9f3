// Drivers: a real driver library loaded with dlopen from the installation's platform directory,
// linked drivers from the registry, refusals, exceptions at the driver boundary, and the
// whole-life lock of an instance released on another thread.
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <zyn/charset.h>
#include <zyn/drvr.h>
#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

using zyn_test::Message;
using zyn_test::ScratchDir;
using zyn_test::SessionTest;

namespace fs = std::filesystem;

constexpr int kKind8 = 8;
constexpr int kKind12 = 12;
constexpr int kAllClasses = 0x3FE;  // classes 1 to 9 reach the handler
// The order fixes the slot numbers passed to DrvrMakeCallBackX: 0 is add, 1 is boom and 2 is note.
// The null ends the list, so slot 3 is already out of range.
const char* const kEntries[] = {"add", "boom", "note", nullptr};

// A specification is plain text, so the address of the log buffer travels to the driver library as
// a word of hexadecimal digits without a prefix.
std::string Hex(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// RTLD_NOLOAD finds a library only if it is already in the process and never loads it. A
// successful lookup still adds a reference, which must be given back, or the check itself would
// keep the library loaded and later checks for its absence would fail.
bool Loaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// A session whose installation (scratch/zyn holds the marker, so the installation directory is
// scratch/) carries the test driver library as linux64/lib/zyntestdrv.so and, under the name of
// one of its drivers, as linux64/bin/testdrv.so.
class DllDriverTest : public SessionTest {
 protected:
  // The files must exist before the session looks for its installation. The path is kept in the
  // member home because init.home_dir points into that string's characters.
  void Configure(UtlInitBlock& init) override {
    fs::create_directories(dir.path() + "/zyn/english");
    dir.Write("zyn/english/zyn20.rsd", "marker");
    fs::create_directories(dir.path() + "/linux64/lib");
    fs::create_directories(dir.path() + "/linux64/bin");
    // Two real copies are made, not links: dlopen recognises a library by its inode, so links to
    // one file would count as the same library under both names.
    fs::copy_file(ZYN_TEST_DRIVER_PATH, lib_path);
    fs::copy_file(ZYN_TEST_DRIVER_PATH, dir.path() + "/linux64/bin/testdrv.so");
    home = dir.path() + "/zyn";
    init.home_dir = home.c_str();
  }
  void SetUp() override {
    SessionTest::SetUp();
    // Opens the message classes for the recorder, so that the tests can look for reports of any of
    // them.
    if (gsv != nullptr) MsgClassPushMask(gsv, kAllClasses);
    if (gsv != nullptr && IO_get_install_dir(gsv) == nullptr)
      GTEST_SKIP() << "the installation search did not find the test installation";
  }

  // Joins the specification, the log address and an optional further word with blanks. The driver
  // logs how many words it got, so a call with more gives new:3 and one without gives new:2.
  std::string Spec(const std::string& first, const char* log, const std::string& more = "") {
    return first + " " + Hex(log) + (more.empty() ? "" : " " + more);
  }

  // Must stay declared before lib_path, whose initialiser calls dir.path(); members are
  // initialised in the order of declaration.
  ScratchDir dir;
  std::string home;
  std::string lib_path = dir.path() + "/linux64/lib/zyntestdrv.so";
  // The driver library writes here through the address in the specification. It starts zeroed, so
  // it reads as an empty string until an entry has run.
  char log[512] = {};
};

TEST_F(DllDriverTest, LoadedBySpecificationSharedAndReleasedInOrder) {
  std::string spec = Spec("DLL:zyntestdrv:testdrv", log, "third");
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, spec.c_str(), "Test", kEntries, &d), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(log, "new:3;");  // the creation entry got the three words
  EXPECT_STREQ(d->name, "testdrv");
  EXPECT_STREQ(d->kind_name, "Test");
  EXPECT_STREQ(d->library_spec, "DLL:zyntestdrv");
  // Masking both flags and comparing for equality checks two things at once: the free-threaded
  // flag is set and the per-instance flag is clear.
  EXPECT_EQ(DrvrInstanceFlags(d) & (DRVR_FLAG_PER_INSTANCE | DRVR_FLAG_FREE_THREADED),
            static_cast<uint32_t>(DRVR_FLAG_FREE_THREADED));
  EXPECT_TRUE(Loaded(lib_path));

  DrvrInstance* inst = nullptr;
  ASSERT_EQ(DrvrCreateInstance(d, &inst, 0), 0);
  EXPECT_EQ(DrvrInstanceGetDrvr(inst), d);
  uintptr_t out = 0;
  // Slot 0 is add. The call's own result only reports success; the sum 41 + 1 = 42 comes back
  // through the address passed as the next argument.
  EXPECT_EQ(
      DrvrMakeCallBackX(inst, kKind12, 0, d->data, 41, reinterpret_cast<uintptr_t>(&out), 0, 0, 0),
      0);
  EXPECT_EQ(out, 42u);
  // The driver reports through the function table it found in the state block.
  EXPECT_EQ(DrvrMakeCallBackX(inst, kKind8, 2, d->data, static_cast<uintptr_t>(-31000), 0, 0, 0, 0),
            7);
  EXPECT_TRUE(recorder.Has(-31000));
  // A slot past the requested entries, and no instance.
  EXPECT_EQ(DrvrMakeCallBackX(inst, kKind8, 3, 0, 0, 0, 0, 0, 0), -2);
  EXPECT_EQ(DrvrMakeCallBackX(nullptr, kKind8, 0, 0, 0, 0, 0, 0, 0), -2);
  EXPECT_EQ(DrvrInstanceGetDrvr(nullptr), nullptr);
  EXPECT_EQ(DrvrDestroyInstance(inst), 0);

  DrvrRecord* again = nullptr;
  // The same specification and kind yield the existing record with a higher use count. The log
  // checked below holds no second new, so the creation entry did not run again.
  ASSERT_EQ(DRVR_connect(gsv, spec.c_str(), "Test", kEntries, &again), 0);
  EXPECT_EQ(again, d);
  EXPECT_EQ(d->uses, 2);
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
  EXPECT_STREQ(log, "new:3;add;");
  EXPECT_TRUE(Loaded(lib_path));
  // The last use runs free and then unbind, and only then is the library closed: both entries are
  // code inside it and could not be called once it is unmapped.
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
  EXPECT_STREQ(log, "new:3;add;free;unbind;");
  EXPECT_FALSE(Loaded(lib_path));
}

TEST_F(DllDriverTest, BareUnregisteredNameLoadsTheLibraryOfThatName) {
  // No driver of this name is registered, so the name itself serves as the library name. Only
  // linux64/bin holds a testdrv.so, so this also shows that bin is searched and not just lib.
  std::string spec = Spec("testdrv", log);
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, spec.c_str(), "Test", kEntries, &d), 0);
  EXPECT_STREQ(d->library_spec, "DLL:testdrv");
  EXPECT_STREQ(log, "new:2;");
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
  EXPECT_STREQ(log, "new:2;free;unbind;");
}

// Specifications come from data files: a library name may not leave the installation's
// platform directory, and the platform's own library search is never used.
TEST_F(DllDriverTest, LibraryNamesOutsideThePlatformDirectoryAreRefused) {
  // The extension is removed because specifications name a library without it. Otherwise the
  // refusal could come from a doubled .so rather than from the absolute path.
  std::string absolute = fs::absolute(ZYN_TEST_DRIVER_PATH).replace_extension("").string();
  // The first entry would lead back to a library that exists, so it is the form of the name that
  // is refused, not a missing file. A slash is enough for refusal even without dots, and two dots
  // are enough even in the middle of a name.
  const std::string cases[] = {
      "DLL:../linux64/lib/zyntestdrv:testdrv",
      "DLL:" + absolute + ":testdrv",
      "DLL:lib/zyntestdrv:testdrv",
      "DLL:..:testdrv",
      "DLL:zyntestdrv..x:testdrv",
      "../linux64/bin/testdrv",
      "DLL:libc.so.6:testdrv",  // a system library: not in the installation
      "DLL:missing:testdrv",
  };
  for (const std::string& first : cases) {
    SCOPED_TRACE(first);
    recorder.Clear();
    // A non-null start value proves that the failing connect itself sets the pointer to null.
    DrvrRecord* d = reinterpret_cast<DrvrRecord*>(1);
    EXPECT_EQ(DRVR_connect(gsv, Spec(first, log).c_str(), "Test", kEntries, &d), -2);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(recorder.Has(DRVR_E_LOAD));
  }
  EXPECT_STREQ(log, "");
  // This is the file the absolute specification points at; it must not have been mapped on the way
  // to the refusal.
  EXPECT_FALSE(Loaded(ZYN_TEST_DRIVER_PATH));
}

TEST_F(DllDriverTest, ExceptionThrownByADriverIsCaughtAtTheBoundary) {
  std::string spec = Spec("DLL:zyntestdrv:testdrv", log);
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, spec.c_str(), "Test", kEntries, &d), 0);
  DrvrInstance* inst = nullptr;
  ASSERT_EQ(DrvrCreateInstance(d, &inst, 0), 0);
  // Slot 1 is boom, which throws. The caller sees only -2, and the exception turns into an error
  // message in the session.
  EXPECT_EQ(DrvrMakeCallBackX(inst, kKind8, 1, d->data, 0, 0, 0, 0, 0), -2);
  const Message* m = recorder.Find(DRVR_E_DRIVER);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_ERROR);
  // The instance is usable again: the call's lock was given back.
  uintptr_t out = 0;
  EXPECT_EQ(
      DrvrMakeCallBackX(inst, kKind12, 0, d->data, 1, reinterpret_cast<uintptr_t>(&out), 0, 0, 0),
      0);
  EXPECT_EQ(out, 2u);
  DrvrDestroyInstance(inst);
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
}

TEST_F(DllDriverTest, UnloadNoKeepsTheLibraryAndReleasesOnce) {
  std::string spec = Spec("DLL:zyntestdrv:keepdrv", log);
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, spec.c_str(), "Test", kEntries, &d), 0);
  EXPECT_NE(DrvrInstanceFlags(d) & DRVR_FLAG_NO_UNLOAD, 0u);
  // The record is released, but for a driver with this flag neither unbind runs nor is the library
  // closed.
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
  EXPECT_STREQ(log, "new:2;free;");
  EXPECT_TRUE(Loaded(lib_path));
  // Destroying the session must not release the driver a second time, so the log stays as it was.
  // The pointer is cleared because the session it named is gone.
  UTL_destroy(gsv, 1);
  gsv = nullptr;
  EXPECT_STREQ(log, "new:2;free;");
}

TEST_F(DllDriverTest, MissingOrFailingInformationEntryLeavesNothingLoaded) {
  // badinfo is a symbol the library does export, so the lookup works and the failure comes after
  // it; nosuch already fails in the lookup. Both end with the same closing message and an unloaded
  // library. No log address is given, since the creation entry is not reached.
  struct Case {
    const char* first;
    int code;
  } cases[] = {{"DLL:zyntestdrv:badinfo", DRVR_E_DLSYM}, {"DLL:zyntestdrv:nosuch", DRVR_E_SYMBOL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    recorder.Clear();
    DrvrRecord* d = nullptr;
    EXPECT_EQ(DRVR_connect(gsv, c.first, "Test", kEntries, &d), -2);
    EXPECT_TRUE(recorder.Has(c.code));
    EXPECT_TRUE(recorder.Has(DRVR_E_NOINFO));
    EXPECT_FALSE(Loaded(lib_path));
  }
}

TEST_F(DllDriverTest, OpenWithASymbolListAndItsFailures) {
  // DLL_open stores each symbol's address at the byte offset its list entry gives, counted from
  // the start of this structure. offsetof keeps the list and the structure in step.
  struct Entries {
    void* test;
    void* keep;
  } entries{};
  const DllSymbol symbols[] = {
      {"testdrv", offsetof(Entries, test)}, {"keepdrv", offsetof(Entries, keep)}, {nullptr, 0}};
  void* handle = nullptr;
  ASSERT_EQ(DLL_open(gsv, lib_path.c_str(), symbols, &handle, &entries), 0);
  EXPECT_NE(handle, nullptr);
  EXPECT_NE(entries.test, nullptr);
  EXPECT_NE(entries.keep, nullptr);
  void* address = nullptr;
  // The last argument decides whether a failed lookup is reported. With 0 the absent symbol still
  // returns -2 and clears the address, but leaves no message.
  EXPECT_EQ(DLL_symbol(gsv, handle, "badinfo", &address, 1), 0);
  EXPECT_NE(address, nullptr);
  EXPECT_EQ(DLL_symbol(gsv, handle, "absent", &address, 0), -2);
  EXPECT_EQ(address, nullptr);
  EXPECT_FALSE(recorder.Has(DRVR_E_SYMBOL));  // not reported when asked not to
  EXPECT_EQ(DLL_close(gsv, handle), 0);
  EXPECT_FALSE(Loaded(lib_path));

  // A missing symbol closes the library again.
  const DllSymbol missing[] = {{"testdrv", 0}, {"absent", 8}, {nullptr, 0}};
  handle = reinterpret_cast<void*>(1);
  // testdrv is found before absent fails, so the library is already open at that point and has to
  // be closed again. Two messages result, one for the symbol and one for the load as a whole.
  EXPECT_EQ(DLL_open(gsv, lib_path.c_str(), missing, &handle, &entries), -2);
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(recorder.Has(DRVR_E_SYMBOL));
  EXPECT_TRUE(recorder.Has(DRVR_E_LOAD));
  EXPECT_FALSE(Loaded(lib_path));

  recorder.Clear();
  EXPECT_EQ(DLL_open(gsv, (dir.path() + "/none.so").c_str(), nullptr, &handle, nullptr), -2);
  EXPECT_TRUE(recorder.Has(DRVR_E_DLOPEN));
  EXPECT_TRUE(recorder.Has(DRVR_E_LOAD));
  EXPECT_EQ(DLL_support(), 1);
  EXPECT_STREQ(DLL_extension(), ".so");
}

// ---- Linked drivers. ----

struct LinkedLog {
  int creates = 0, frees = 0, unbinds = 0;
  uintptr_t data_seen = 0;
  uintptr_t count_seen = 0;
  // Copied into a string so that the test can still read the word after the creation call has
  // returned.
  std::string first_word;
  int (*errfunc)(uintptr_t, int, const char*) = nullptr;
  uintptr_t errarg = 0;
  int (*yield)(uintptr_t) = nullptr;
  uintptr_t yieldarg = 0;
};
// The driver entries are plain functions without access to the fixture, so they record into a
// global. SetUp replaces it with a fresh one before each test.
LinkedLog g_linked;

// Walks name and value pairs until a zero name. A missing name gives 0, the same as a stored 0,
// and becomes a null pointer once cast to a function; the error callback test checks for that
// before it calls.
uintptr_t Prop(const uintptr_t* p, const char* name) {
  for (; p[0] != 0; p += 2)
    if (std::string(reinterpret_cast<const char*>(p[0])) == name) return p[1];
  return 0;
}

intptr_t LCreate(uintptr_t data, uintptr_t count, uintptr_t words, uintptr_t props) {
  ++g_linked.creates;
  // The first argument is the address of the instance data, not the data itself, so it is
  // dereferenced to get at the AppData value.
  g_linked.data_seen = *reinterpret_cast<uintptr_t*>(data);
  g_linked.count_seen = count;
  g_linked.first_word = reinterpret_cast<char**>(words)[0];
  auto* p = reinterpret_cast<const uintptr_t*>(props);
  g_linked.errfunc = reinterpret_cast<int (*)(uintptr_t, int, const char*)>(Prop(p, "ERRFUNC"));
  g_linked.errarg = Prop(p, "ERRARG");
  g_linked.yield = reinterpret_cast<int (*)(uintptr_t)>(Prop(p, "YieldFunc"));
  g_linked.yieldarg = Prop(p, "YieldArg");
  return 0;
}
intptr_t LFree(uintptr_t, uintptr_t) {
  ++g_linked.frees;
  return 0;
}
intptr_t LUnbind(uintptr_t, uintptr_t) {
  ++g_linked.unbinds;
  return 0;
}
intptr_t LThrow(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  // An int is thrown on purpose: a boundary that caught only std::exception would let it through.
  throw 42;
}

#define W(x) reinterpret_cast<uintptr_t>(x)
// The first word is the kind, followed by name and value pairs up to a zero in a name's place. The
// 0 after Multithreading stands in a value's place and so does not end the list.
const uintptr_t kLinkInfo[] = {W("Test"),   W("DriverNew"),
                               W(&LCreate), W("DriverFree"),
                               W(&LFree),   W("DriverUnbind"),
                               W(&LUnbind), W("Multithreading"),
                               0,           W("AppData"),
                               77,          W("value"),
                               5,           0};
// The leading 0 means that no kind is declared; it is not the end of the list, because the pairs
// start only after it.
const uintptr_t kPerInstanceInfo[] = {0, W("value"), 9, 0};
// Declares another kind than the one the test asks for. Its free entry would show in the counters
// if the driver were bound in spite of the mismatch.
const uintptr_t kLocaleInfo[] = {W("Locale"), W("DriverFree"), W(&LFree), 0};
const uintptr_t kThrowInfo[] = {W("Test"), W("DriverNew"), W(&LThrow), 0};
#undef W

// Asks for a single entry, so its value arrives in slot 0: 5 from linkdrv and 9 from perinst.
const char* const kValue[] = {"value", nullptr};

class LinkedDriverTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_NE(gsv, nullptr);
    MsgClassPushMask(gsv, kAllClasses);
    // The counters must start from zero here, since the tests compare absolute numbers of calls.
    g_linked = LinkedLog{};
    // The last field tells where the driver comes from: a driver registered with 1 is provided by
    // the application and shows up with the library kind DRVR_LIB_ALINK.
    const DriverDescriptor all[] = {{"linkdrv", kLinkInfo, 0},
                                    {"perinst", kPerInstanceInfo, 0},
                                    {"localedrv", kLocaleInfo, 1},
                                    {"throwing", kThrowInfo, 1}};
    ASSERT_EQ(DriverRegisterArray(gsv, all, 4), 0);
  }
};

TEST_F(LinkedDriverTest, RegisteredDriverConnectsWithoutALibrary) {
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, "LINK:0:linkdrv second", "Test", kValue, &d), 0);
  EXPECT_EQ(g_linked.creates, 1);
  EXPECT_EQ(g_linked.data_seen, 77u);  // "AppData" is the first instance data
  // The specification is itself the first word, so "LINK:0:linkdrv second" counts as two.
  EXPECT_EQ(g_linked.count_seen, 2u);
  EXPECT_EQ(g_linked.first_word, "LINK:0:linkdrv");
  // Entry values are handed over unchanged. This 5 is only compared as a pointer and must not be
  // called.
  EXPECT_EQ(d->entries[0], reinterpret_cast<void*>(5));
  EXPECT_EQ(DrvrInstanceFlags(d) & (DRVR_FLAG_PER_INSTANCE | DRVR_FLAG_FREE_THREADED), 0u);

  DrvrRecord* bare = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, "linkdrv", "Test", kValue, &bare), 0);
  // Both specifications lead to the same driver, but their texts differ, so there are two records.
  // That is why the disconnects below add up to two frees and two unbinds.
  EXPECT_NE(bare, d);
  EXPECT_STREQ(bare->library_spec, "LINK:0:linkdrv");
  EXPECT_EQ(DRVR_disconnect(gsv, bare), 0);
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
  EXPECT_EQ(g_linked.frees, 2);
  EXPECT_EQ(g_linked.unbinds, 2);

  // Without a kind in its list any kind is accepted; the default is one lock per instance.
  DrvrRecord* p = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, "perinst", "Anything", kValue, &p), 0);
  EXPECT_EQ(p->entries[0], reinterpret_cast<void*>(9));
  EXPECT_STREQ(p->kind_name, "Anything");
  DrvrInstance *a = nullptr, *b = nullptr;
  EXPECT_EQ(DrvrCreateInstance(p, &a, 0), 0);
  // The first instance is still alive here. A driver with one lock per instance allows that,
  // whereas linkdrv would refuse the second.
  EXPECT_EQ(DrvrCreateInstance(p, &b, 0), 0);
  DrvrDestroyInstance(a);
  DrvrDestroyInstance(b);
  EXPECT_EQ(DRVR_disconnect(gsv, p), 0);
}

TEST_F(LinkedDriverTest, FailuresLeaveNothingConnected) {
  // The failures come from successive stages: the link number, the library kind, the driver's
  // name, an empty specification, the kind of the driver, and finally a creation entry that
  // throws. Each must leave its own error message and a null record.
  struct Case {
    const char* spec;
    const char* kind;
    int code;
  } cases[] = {
      {"LINK:1:linkdrv", "Test", DRVR_E_LINKNUM}, {"XYZ:a:b", "Test", DRVR_E_LIBKIND},
      {"LINK:0:nobody", "Test", DRVR_E_NOINFO},   {"   ", "Test", DRVR_E_NOWORD},
      {"localedrv", "CharSet", DRVR_E_KIND},      {"throwing", "Test", DRVR_E_DRIVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    recorder.Clear();
    DrvrRecord* d = reinterpret_cast<DrvrRecord*>(1);
    EXPECT_EQ(DRVR_connect(gsv, c.spec, c.kind, kValue, &d), -2);
    EXPECT_EQ(d, nullptr);
    const Message* m = recorder.Find(c.code);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cls, MCLASS_ERROR);
  }
  EXPECT_EQ(g_linked.frees, 0);  // the wrong-kind driver was never bound
  // A failed connect is not found by the next one: the creation entry runs again.
  g_linked.creates = 0;
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, "linkdrv", "Test", kValue, &d), 0);
  // Had the thrown or refused attempts left a usable record behind, the count would not be exactly
  // one here.
  EXPECT_EQ(g_linked.creates, 1);
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
}

TEST_F(LinkedDriverTest, RegisteringTwice) {
  const DriverDescriptor dup = {"linkdrv", kPerInstanceInfo, 0};
  // A repeated name is only a warning when registered singly, and the result is 1 instead of 0.
  EXPECT_EQ(DriverRegister(gsv, &dup), 1);
  const Message* m = recorder.Find(DRVR_E_TWICE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_WARNING);
  const DriverDescriptor pair[] = {{"fresh", kPerInstanceInfo, 0}, dup};
  // Within an array the same repetition fails the whole call with -2, even though the entry before
  // it is new.
  EXPECT_EQ(DriverRegisterArray(gsv, pair, 2), -2);
  EXPECT_EQ(DriverRegister(gsv, nullptr), -2);
  const DriverDescriptor no_list = {"nolist", nullptr, 0};
  EXPECT_EQ(DriverRegister(gsv, &no_list), -2);
}

// A driver that declares neither 1 nor 2 has at most one instance; the lock that guarantees it
// is given back by whichever thread destroys the instance.
TEST_F(LinkedDriverTest, WholeLifeLockReleasedOnAnotherThread) {
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, "linkdrv", "Test", kValue, &d), 0);
  DrvrInstance* first = nullptr;
  DrvrInstance* second = nullptr;
  ASSERT_EQ(DrvrCreateInstance(d, &first, 0), 0);
  // The last argument 0 means not to wait: while the first instance lives, the request fails at
  // once and gives a null instance.
  EXPECT_EQ(DrvrCreateInstance(d, &second, 0), -2);
  EXPECT_EQ(second, nullptr);
  // An ordinary std::mutex may be unlocked only by the thread that locked it, so the lock behind
  // this rule has to be of a kind without an owning thread.
  std::thread([&] { EXPECT_EQ(DrvrDestroyInstance(first), 0); }).join();
  ASSERT_EQ(DrvrCreateInstance(d, &second, 0), 0);

  // A waiting creator gets the instance once another thread destroys the current one.
  std::atomic<bool> got{false};
  DrvrInstance* third = nullptr;
  std::thread waiter([&] {
    EXPECT_EQ(DrvrCreateInstance(d, &third, 1), 0);
    got = true;
  });
  // The yield only gives the waiter a chance to reach its wait. The check after it does not depend
  // on timing, because the second instance is still alive and the waiter cannot have succeeded
  // yet.
  std::this_thread::yield();
  EXPECT_FALSE(got.load());
  std::thread([&] { DrvrDestroyInstance(second); }).join();
  // The join must come before third is read: it is a plain pointer written by the waiter, and the
  // join orders that write before the reads here.
  waiter.join();
  EXPECT_TRUE(got.load());
  ASSERT_NE(third, nullptr);
  DrvrDestroyInstance(third);
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
}

TEST_F(LinkedDriverTest, ErrorCallbackLevelsChooseClassAndCode) {
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, "linkdrv", "Test", kValue, &d), 0);
  ASSERT_NE(g_linked.errfunc, nullptr);
  // The callback receives the record as its argument, which is how a driver's report finds its way
  // to the right session.
  EXPECT_EQ(g_linked.errarg, reinterpret_cast<uintptr_t>(d));
  // Each row gives a level, the message class and the code. Level 3 combines the bits 1 and 2 and
  // is treated like 2. The classes do not simply rise with the level: 32768 gives class 8, while
  // the smaller 16384 gives class 9.
  struct Case {
    int level, cls, code;
  } cases[] = {{1, 1, -31794},    {2, 2, -31794},     {4, 3, -31794},     {8, 4, -31801},
               {16, 5, -31801},   {32, 6, -31801},    {64, 7, -31794},    {4096, 8, -31801},
               {8192, 8, -31801}, {32768, 8, -31801}, {16384, 9, -31801}, {3, 2, -31794}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    recorder.Clear();
    EXPECT_EQ(g_linked.errfunc(g_linked.errarg, c.level, "trouble"), 0);
    // One report must give exactly one message. The assertion also protects the access to index 0
    // below.
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].cls, c.cls);
    EXPECT_EQ(recorder.messages[0].code, c.code);
  }
  ASSERT_NE(g_linked.yield, nullptr);
  EXPECT_EQ(g_linked.yield(g_linked.yieldarg), 0);
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
}

// The character-set package binds its operations from the entries a "CharSet" driver gives.
intptr_t CsStrlen(uintptr_t, uintptr_t, uintptr_t) {
  return 0;
}

TEST_F(LinkedDriverTest, CharacterSetBindsTheEntriesItAskedFor) {
  // strlen has to arrive in the slot of that operation, and the number under APIVersion in the
  // binding's api_version field. Multithreading is 2 here, so the driver is not limited to a
  // single instance.
  const uintptr_t info[] = {reinterpret_cast<uintptr_t>("CharSet"),
                            reinterpret_cast<uintptr_t>("Multithreading"),
                            2,
                            reinterpret_cast<uintptr_t>("strlen"),
                            reinterpret_cast<uintptr_t>(&CsStrlen),
                            reinterpret_cast<uintptr_t>("APIVersion"),
                            20,
                            0};
  const DriverDescriptor desc = {"csdrv", info, 1};
  ASSERT_EQ(DriverRegister(gsv, &desc), 0);
  KduCharSet* set = nullptr;
  ASSERT_EQ(KduCharSetNew(gsv, &set, "850"), 0);
  CSetDriverBinding binding{};
  void* instance = nullptr;
  EXPECT_EQ(KduCharSetBind(set, "csdrv", &binding, &instance), 0);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(set->ops[CSET_SLOT_strlen].function, reinterpret_cast<void*>(&CsStrlen));
  EXPECT_EQ(binding.api_version, 20u);
  // The binding hands out the connected driver as an untyped pointer; behind it is the same record
  // type that DRVR_connect returns.
  auto* d = static_cast<DrvrRecord*>(instance);
  EXPECT_EQ(d->library->kind, DRVR_LIB_ALINK);  // app-provided
  EXPECT_EQ(KduCharSetDestroy(gsv, set), 0);
}

// With threads on, calls through one instance are serialised by the instance's own mutex.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
intptr_t Bump(uintptr_t, uintptr_t) {
  // fetch_add returns the count before this call. A lone caller sees 0; a second one entering
  // before the first has left sees 1 and is counted as an overlap.
  if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  // Giving up the processor while inside makes an overlap far more likely to appear if the lock
  // were missing.
  std::this_thread::yield();
  g_inside.fetch_sub(1);
  return 0;
}

class ThreadedDriverTest : public SessionTest {
 protected:
  // The flag has to be set before the session starts.
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }
};

TEST_F(ThreadedDriverTest, CallsThroughOneInstanceAreSerialised) {
  // The list says nothing about Multithreading, so the default of one lock per instance applies,
  // which is the mutex under test.
  const uintptr_t info[] = {reinterpret_cast<uintptr_t>("Test"),
                            reinterpret_cast<uintptr_t>("bump"), reinterpret_cast<uintptr_t>(&Bump),
                            0};
  const DriverDescriptor desc = {"bumper", info, 0};
  ASSERT_EQ(DriverRegister(gsv, &desc), 0);
  const char* const names[] = {"bump", nullptr};
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, "bumper", "Test", names, &d), 0);
  DrvrInstance* inst = nullptr;
  ASSERT_EQ(DrvrCreateInstance(d, &inst, 0), 0);
  g_overlaps = 0;
  // Both threads run this against the same instance, 2000 calls each. With two instances there
  // would be two locks and overlaps would be allowed.
  auto work = [&] {
    for (int i = 0; i < 2000; ++i)
      EXPECT_EQ(DrvrMakeCallBackX(inst, kKind8, 0, 0, 0, 0, 0, 0, 0), 0);
  };
  std::thread a(work), b(work);
  // Both threads must have finished before the overlaps are read and the instance they use is
  // destroyed.
  a.join();
  b.join();
  EXPECT_EQ(g_overlaps.load(), 0);
  DrvrDestroyInstance(inst);
  EXPECT_EQ(DRVR_disconnect(gsv, d), 0);
}

TEST_F(LinkedDriverTest, TearDownReleasesConnectedDriversWhateverTheirUseCount) {
  DrvrRecord* d = nullptr;
  ASSERT_EQ(DRVR_connect(gsv, "linkdrv", "Test", kValue, &d), 0);
  // The same specification again, so this raises the use count to 2 instead of creating another
  // record. Neither the uses nor the instance created next are given back before the session ends.
  ASSERT_EQ(DRVR_connect(gsv, "linkdrv", "Test", kValue, &d), 0);
  DrvrInstance* inst = nullptr;
  ASSERT_EQ(DrvrCreateInstance(d, &inst, 0), 0);
  UTL_destroy(gsv, 1);
  gsv = nullptr;
  // Tear-down releases each record once, not once per use: one free and one unbind despite two
  // connects and a living instance.
  EXPECT_EQ(g_linked.frees, 1);
  EXPECT_EQ(g_linked.unbinds, 1);
}

}  // namespace
