// Knowledge-base handles through the public API: opens that share a connection (and paths that
// differ only in case, which do not), map files, default and given names, finding by path,
// read-only knowledge bases, information blocks and their callbacks, the refused handle values,
// and the 16-bit count of a connection's uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "api/frame/frame_lib.h"
#include "knowledge/kb_lib.h"
#include "support/kb_api_session.h"

namespace zyn_test {
namespace {

class KbHandles : public KbApiTest {};

// Two handles on one path are separate objects with their own name and session, but they point to
// one connection whose uses field counts them. The connection has to outlive the first close.
TEST_F(KbHandles, OpensOfOnePathShareOneConnection) {
  const std::string path = Skb("kb.skb", "alpha:a b\n");
  ZynKB* first = nullptr;
  ZynKB* second = nullptr;
  ASSERT_EQ(Open(path, &first), 0);
  // The second open comes from a spawned session of the same core.
  ZynSessionSpawnArg spawn = TestSpawnRecord();
  ZynSession* other = nullptr;
  ASSERT_EQ(ZynSessionSpawn(session, &other, &spawn), 0);
  // The second handle belongs to the spawned session and gets a name of its own, which makes it
  // possible to tell below whose details the information block reports.
  ASSERT_EQ(Open(path, &second, "again", ZYN_NO, other), 0);
  ASSERT_NE(first, second);
  EXPECT_EQ(first->conn, second->conn);
  EXPECT_EQ(first->conn->uses, 2);
  // Closing one leaves the other usable.
  ASSERT_EQ(Close(first), 0);
  Info info = InfoOf(second);
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.path, path);
  EXPECT_EQ(info.name, "again");
  EXPECT_EQ(info.session, other);
  EXPECT_EQ(second->conn->uses, 1);
  ZynKBDeleteArg del = KbRecord<ZynKBDeleteArg>();
  del.name = "alpha";
  EXPECT_EQ(ZynKBDelete(second, &del), 0);
  // The deletion went through the shared connection after its first user had gone. Only the header
  // is left, as alpha was the one entry.
  EXPECT_EQ(ScratchDir::Read(path), std::string(kSkbHeader));
  // Freeing the other session closes this handle as well, so Forget has to come first and the
  // handle must not be used afterwards.
  Forget(second);
  EXPECT_EQ(ZynSessionFree(other), 0);  // closes its knowledge base with it
}

TEST_F(KbHandles, PathsAreComparedByteForByte) {
  const std::string lower = Skb("kb.skb", "a:one\n");
  // Both files can exist side by side only on a file system that tells upper and lower case apart;
  // elsewhere this would write over the first one.
  const std::string upper = Skb("KB.skb", "a:two\n");
  ZynKB* a = nullptr;
  ZynKB* b = nullptr;
  ASSERT_EQ(Open(lower, &a, "lower"), 0);
  ASSERT_EQ(Open(upper, &b, "upper"), 0);
  EXPECT_NE(a->conn, b->conn);
  ZynKB* found = nullptr;
  ASSERT_EQ(ZynKBFromPath(session, upper.c_str(), &found), 0);
  EXPECT_EQ(found, b);
  ASSERT_EQ(ZynKBFromPath(session, lower.c_str(), &found), 0);
  EXPECT_EQ(found, a);
}

// A status of 0 does not mean that a handle was found. A path that is no knowledge base gives 0
// and null, while a knowledge base that is not open gives ZYN_E_FAILED and null, so callers have
// to look at both.
TEST_F(KbHandles, FromPath) {
  const std::string open = Skb("open.skb", "a:b\n");
  const std::string closed = Skb("closed.skb", "a:b\n");
  const std::string text = dir.Write("notes.txt", "plain text\n");
  ZynKB* kb = nullptr;
  ASSERT_EQ(Open(open, &kb), 0);
  struct Case {
    std::string path;
    int status;
    ZynKB* handle;
  } cases[] = {
      {open, 0, kb},
      {closed, ZYN_E_FAILED, nullptr},        // a knowledge base, not open
      {text, 0, nullptr},                     // no knowledge base
      {dir / "missing.skb", 0, nullptr},      // nothing there
      {"@" + (dir / "map.txt"), 0, nullptr},  // a map file
      {dir / "maps.KBM", 0, nullptr},         // a map file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The marker 1 shows that the out-pointer is written in each row, on failure too.
    ZynKB* found = reinterpret_cast<ZynKB*>(1);
    EXPECT_EQ(ZynKBFromPath(session, c.path.c_str(), &found), c.status);
    EXPECT_EQ(found, c.handle);
  }
  EXPECT_EQ(ZynKBFromPath(session, open.c_str(), nullptr), ZYN_E_VALUE);
}

// Derived names are repaired and given names are not. The file "my kb.skb" becomes "my-kb", but
// the given name "my kb" is refused. In "cd.e.skb" the name ends at the first dot. On open,
// ZYN_KB_NAME_INVALID derives a name just as null and ZYN_KB_NAME_DEFAULT do.
TEST_F(KbHandles, NamesGivenAndDerived) {
  struct Case {
    const char* file;
    const char* name;  // given, or a marker value
    int status;
    const char* expected;  // the name get-info reports
  } cases[] = {
      {"plain.skb", nullptr, 0, "plain"},
      {"my kb.skb", nullptr, 0, "my-kb"},
      {"a+b.skb", ZYN_KB_NAME_INVALID, 0, "a-b"},
      {"cd.e.skb", ZYN_KB_NAME_DEFAULT, 0, "cd"},
      {"given.skb", "Other_Name-2", 0, "Other_Name-2"},
      {"blank.skb", "my kb", ZYN_E_VALUE, nullptr},
      {"colon.skb", "kb:x", ZYN_E_VALUE, nullptr},
      {"empty.skb", "", ZYN_E_VALUE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    recorder.messages.clear();
    ZynKB* kb = nullptr;
    EXPECT_EQ(Open(Skb(c.file, "a:b\n"), &kb, c.name), c.status);
    if (c.expected == nullptr) {
      EXPECT_EQ(kb, nullptr);
      continue;
    }
    ASSERT_NE(kb, nullptr);
    EXPECT_EQ(InfoOf(kb).name, c.expected);
  }
  // A name refused by set-info leaves the old one; -2 takes the default back.
  ZynKB* kb = nullptr;
  // The last argument is the user data, 5, which the first row below expects to find unchanged.
  ASSERT_EQ(Open(Skb("set.skb", "a:b\n"), &kb, nullptr, ZYN_NO, nullptr, 5), 0);
  ZynKBSetInfoArg set = KbRecord<ZynKBSetInfoArg>();
  // These rows act on one handle in order, so the expected columns build on the rows before. User
  // data of 0 leaves the old value, and a null name leaves the old name. User data is stored even
  // if the name is refused: "bad name" with 9 returns ZYN_E_VALUE, yet 9 is reported from then on.
  // Unlike an open, set-info refuses ZYN_KB_NAME_INVALID.
  struct SetCase {
    const char* name;
    uintptr_t user;
    int status;
    const char* expected;
    uintptr_t expected_user;
  } sets[] = {
      {"renamed", 0, 0, "renamed", 5},
      {"bad name", 9, ZYN_E_VALUE, "renamed", 9},
      {ZYN_KB_NAME_INVALID, 0, ZYN_E_VALUE, "renamed", 9},
      {"", 0, ZYN_E_VALUE, "renamed", 9},
      {nullptr, 7, 0, "renamed", 7},
      {ZYN_KB_NAME_DEFAULT, 0, 0, "set", 7},
  };
  for (const SetCase& c : sets) {
    set.name = c.name;
    set.user_data = c.user;
    EXPECT_EQ(ZynKBSetInfo(kb, &set), c.status);
    Info info = InfoOf(kb);
    EXPECT_EQ(info.name, c.expected);
    EXPECT_EQ(info.user, c.expected_user);
  }
}

TEST_F(KbHandles, OpenRefusals) {
  const std::string text = dir.Write("notes.txt", "plain\n");
  struct Case {
    std::string path;
    uint32_t create;
    int status;
    int code;  // the message expected, or 0
  } cases[] = {
      {"", ZYN_NO, ZYN_E_MISSING, 0},
      {dir / "absent.skb", ZYN_NO, ZYN_E_FAILED, KB_E_MISSING},
      {text, ZYN_NO, ZYN_E_FAILED, KB_E_NOT_KB},
      {dir.path(), ZYN_NO, ZYN_E_FAILED, KB_E_NOT_KB},  // a folder of no kind
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    recorder.messages.clear();
    // A refused open must set the handle to null, not merely leave it alone, so it starts from a
    // value that is not null.
    ZynKB* kb = reinterpret_cast<ZynKB*>(1);
    EXPECT_EQ(Open(c.path, &kb, nullptr, c.create), c.status);
    EXPECT_EQ(kb, nullptr);
    // A code of 0 means that no message is looked for; the empty path is answered by its status
    // only.
    if (c.code != 0) {
      EXPECT_EQ(Count(c.code), 1);
    }
  }
  ZynKBOpenArg r = KbRecord<ZynKBOpenArg>();
  EXPECT_EQ(ZynKBOpen(session, nullptr, nullptr), ZYN_E_RECORD);
  // One byte short is enough to be refused. The path leads to a plain text file, which would give
  // ZYN_E_FAILED, so ZYN_E_RECORD shows that the size is checked before the path is tried.
  r.size = sizeof r - 1;
  r.path = text.c_str();
  EXPECT_EQ(ZynKBOpen(session, nullptr, &r), ZYN_E_RECORD);
  // Creating: an SKB file by its extension, a topic-set folder otherwise.
  ZynKB* made = nullptr;
  ASSERT_EQ(Open(dir / "new.skb", &made, nullptr, ZYN_YES), 0);
  // Neither path existed before. The flags on the connection tell which kind was made: skb for the
  // file, std for the folder.
  EXPECT_EQ(made->conn->skb, 1);
  ASSERT_EQ(Open(dir / "newset", &made, nullptr, ZYN_YES), 0);
  EXPECT_EQ(made->conn->std, 1);
}

TEST_F(KbHandles, RefusedHandleValues) {
  // Null and small negative numbers cannot be live handles, so they have to be refused by value,
  // before anything is read through them.
  for (intptr_t v : {-16, -8, -1, 0}) {
    auto* kb = reinterpret_cast<ZynKB*>(v);
    ZynKBGetInfoArg r = KbRecord<ZynKBGetInfoArg>();
    ZynKBInfo* block = nullptr;
    EXPECT_EQ(ZynKBClose(kb), ZYN_E_HANDLE);
    EXPECT_EQ(ZynKBGetInfo(kb, &r, &block), ZYN_E_HANDLE);
    // The records are valid in all three calls, which leaves the handle as the only reason for a
    // refusal.
    ZynKBSetInfoArg s = KbRecord<ZynKBSetInfoArg>();
    EXPECT_EQ(ZynKBSetInfo(kb, &s), ZYN_E_HANDLE);
  }
}

int InfoCallback(void* argument, ZynKBInfo* block, int status) {
  auto* seen = static_cast<std::vector<std::string>*>(argument);
  // Notes the status and name as one string, such as "0:info", and copies the name because the
  // block may be freed once the callback returns. A null block is noted as "<null>".
  seen->push_back(std::to_string(status) + ":" + (block != nullptr ? block->name : "<null>"));
  return 0;
}

TEST_F(KbHandles, InformationAndCallbacks) {
  ZynKB* kb = nullptr;
  ASSERT_EQ(Open(Skb("info.skb", "a:b\n"), &kb, nullptr, ZYN_NO, nullptr, 42), 0);
  Info info = InfoOf(kb);
  EXPECT_EQ(info.user, 42u);
  EXPECT_EQ(info.read_only, static_cast<uint32_t>(ZYN_NO));
  EXPECT_EQ(info.session, session);
  ZynKBGetInfoArg r = KbRecord<ZynKBGetInfoArg>();
  // Neither out-pointer nor callback.
  EXPECT_EQ(ZynKBGetInfo(kb, &r, nullptr), ZYN_E_VALUE);
  // The destination is missing here too, but the answer is ZYN_E_RECORD, so the record is checked
  // first.
  EXPECT_EQ(ZynKBGetInfo(kb, nullptr, nullptr), ZYN_E_RECORD);
  // A callback without an out-pointer sees the block, which goes after it.
  std::vector<std::string> seen;
  r.callback = InfoCallback;
  r.callback_arg = &seen;
  EXPECT_EQ(ZynKBGetInfo(kb, &r, nullptr), 0);
  ZynKBInfo* block = nullptr;
  // With both given, the callback runs and the block also goes to the out-pointer. The caller then
  // owns it and has to free it.
  EXPECT_EQ(ZynKBGetInfo(kb, &r, &block), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"0:info", "0:info"}));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ZynKBGetInfoFree(block), 0);
  EXPECT_EQ(ZynKBGetInfoFree(block), ZYN_E_RECORD);  // freed already
  EXPECT_EQ(ZynKBGetInfoFree(nullptr), ZYN_E_RECORD);
}

// Replaces access in the library's table of system calls. A mode that includes W_OK fails with
// EACCES, so R_OK | W_OK is refused, while a question about existence or reading goes to the real
// call. This also works for tests run as root, whom file permissions would not stop from writing.
int NoWriteAccess(const char* path, int mode) {
  if (mode & W_OK) {
    errno = EACCES;
    return -1;
  }
  return access(path, mode);
}

TEST_F(KbHandles, ReadOnlyKnowledgeBase) {
  const std::string path = Skb("ro.skb", "a:b\n");
  ZynKB* kb = nullptr;
  {
    // The swap lives only for the open, so read_only and the refusals below rest on what the open
    // found out and kept.
    SyscallSwap swap;
    swap.table().access = NoWriteAccess;
    swap.Install();
    ASSERT_EQ(Open(path, &kb), 0);
  }
  EXPECT_EQ(InfoOf(kb).read_only, static_cast<uint32_t>(ZYN_YES));
  // Writes are refused before anything else is asked.
  ZynKBDeleteArg del = KbRecord<ZynKBDeleteArg>();
  // On a writable knowledge base an unknown topic gives ZYN_E_VALUE. Getting ZYN_E_PERMISSION
  // instead shows that the write check comes before the topic is looked up.
  del.name = "no-such-topic";
  EXPECT_EQ(ZynKBDelete(kb, &del), ZYN_E_PERMISSION);
  ZynKBSaveQueryArg save = KbRecord<ZynKBSaveQueryArg>();
  save.name = "x";
  save.query = "y";
  EXPECT_EQ(ZynKBSaveQuery(kb, &save), ZYN_E_PERMISSION);
  EXPECT_EQ(ScratchDir::Read(path), std::string(kSkbHeader) + "a:b\n");
}

// Sets the count directly instead of opening tens of thousands of handles. Only two handles really
// exist, so the count has to be put right before the test ends.
TEST_F(KbHandles, UsesOfAConnectionStopAtTheSixteenBitLimit) {
  const std::string path = Skb("many.skb", "a:b\n");
  ZynKB* first = nullptr;
  ASSERT_EQ(Open(path, &first), 0);
  // As many opens as the count holds, short of one (standing in for 65533 earlier opens).
  first->conn->uses = KB_CONN_USES_MAX - 1;
  ZynKB* last = nullptr;
  ASSERT_EQ(Open(path, &last), 0);
  // The open that reaches the limit still succeeds: 65534 becomes 65535.
  EXPECT_EQ(first->conn->uses, KB_CONN_USES_MAX);
  recorder.messages.clear();
  ZynKB* refused = reinterpret_cast<ZynKB*>(1);
  EXPECT_EQ(Open(path, &refused), ZYN_E_FAILED);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(Count(KB_E_SHARED_FULL), 1);
  // The refused open must not touch the count. One more step would wrap 16 bits to 0, and the
  // connection would look unused while handles still point to it.
  EXPECT_EQ(first->conn->uses, KB_CONN_USES_MAX);
  ASSERT_EQ(Close(last), 0);
  // A close gives its use back even at the limit.
  EXPECT_EQ(first->conn->uses, KB_CONN_USES_MAX - 1);
  // Only the first handle is left, so the count must be 1 for its close to be the last one and
  // release the connection.
  first->conn->uses = 1;
  EXPECT_EQ(InfoOf(first).status, 0);
}

TEST_F(KbHandles, MapFiles) {
  Skb("one.skb", "a:b\n");
  Skb("two.skb", "c:d\n");
  const std::string sub = dir / "sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
  dir.Write("sub/three.skb", std::string(kSkbHeader) + "e:f\n");
  // The relative "three.skb" is looked up beside this inner map, in "sub", and not beside the map
  // that leads here.
  dir.Write("sub/inner.kbm",
            "$control: 1\nkbases:\n{\nkb: three\n{\nkb-path: three.skb\n}\n}\n$$\n");
  // Of the five entries, "missing" has no file and "self" leads back to the map being read; these
  // are the two reported as failed, and "self" also gives the one KB_E_MAP_NESTED. "nested" is a
  // map as well, but its entry opens. Names come from "kb", and "kb-alias" has no effect.
  const std::string map = dir.Write("all.kbm",
                                    "$control: 1\nkbases:\n{\n"
                                    "kb: first\n{\nkb-path: one.skb\nkb-alias: ignored\n}\n"
                                    "kb: missing\n{\nkb-path: none.skb\n}\n"
                                    "kb: self\n{\nkb-path: all.kbm\n}\n"
                                    "kb: nested\n{\nkb-path: sub/inner.kbm\n}\n"
                                    "kb: second\n{\nkb-path: " +
                                        (dir / "two.skb") +
                                        "\n}\n"
                                        "}\n$$\n");
  // The map can be named by its path alone or with "@" in front, with the same result.
  for (const std::string& named : {map, "@" + map}) {
    SCOPED_TRACE(named);
    recorder.messages.clear();
    ZynKB* kb = reinterpret_cast<ZynKB*>(1);
    EXPECT_EQ(Open(named, &kb), 0);
    EXPECT_EQ(kb, nullptr);  // a map gives no handle
    // The entries that failed were reported and passed over.
    EXPECT_EQ(Count(KB_E_MAP_ENTRY), 2);
    EXPECT_EQ(Count(KB_E_MAP_NESTED), 1);
    std::vector<std::string> names;
    for (ZynKB* k = session->kbs; k != nullptr; k = k->next) names.push_back(InfoOf(k).name);
    // New handles go to the front of the session's list, so it reads backwards from the order of
    // opening. "three" stands in the middle because the nested map was read at its place between
    // the other two.
    EXPECT_EQ(names, (std::vector<std::string>{"second", "three", "first"}));
    while (session->kbs != nullptr) ZynKBClose(session->kbs);
  }
  // An entry without "kb-path" ends the map; the entries before it stay open.
  const std::string broken =
      dir.Write("broken.kbm",
                "$control: 1\nkbases:\n{\nkb: first\n{\nkb-path: one.skb\n}\n"
                "kb: nopath\n{\n}\nkb: second\n{\nkb-path: two.skb\n}\n}\n$$\n");
  recorder.messages.clear();
  // A missing "kb-path" is treated more strictly than a path that leads nowhere: the whole open
  // fails and the entries behind it are not tried.
  EXPECT_EQ(Open(broken), ZYN_E_FAILED);
  EXPECT_EQ(Count(KB_E_MAP_PATH), 1);
  ASSERT_NE(session->kbs, nullptr);
  EXPECT_EQ(InfoOf(session->kbs).name, "first");
  // The file two.skb exists, so "second" is absent only because reading stopped at the entry
  // before it.
  EXPECT_EQ(session->kbs->next, nullptr);
  while (session->kbs != nullptr) ZynKBClose(session->kbs);
  recorder.messages.clear();
  EXPECT_EQ(Open("@" + (dir / "nomap.kbm")), ZYN_E_FAILED);
  EXPECT_EQ(Count(KB_E_MAP_MISSING), 1);
}

// A map comes with data: it may not run a command.
TEST_F(KbHandles, MapFilesAreReadAsData) {
  // If the "$system" line of the map were run, touch would create this file.
  const std::string marker = dir / "ran";
  const std::string map =
      dir.Write("cmd.kbm", "$control: 1\n$system: \"touch " + marker + "\"\nkbases:\n{\n}\n$$\n");
  Open(map);
  // The status of the open is not looked at; the test depends only on the marker file being
  // absent.
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// ---- A folder whose ".kgw" style file names the gateway ----

namespace testgw {

// The gateway callbacks work on these namespace variables instead of on state of the fixture. The
// path keeps its value from one open to the next, so the test clears it before each row.
std::string seen_path;  // the location the gateway session was opened on
const KgwFieldDesc kExpansion = {"EXPANSION", 256, 0, KGW_KIND_TEXT};
const KgwFieldDesc* const kFields[] = {&kExpansion};
KgwInfoBlock info_block;
// Static storage keeps the text, the record and the information block valid after the callbacks
// return, which is why the matching free functions have nothing to release. The array is writable
// because the record takes plain char pointers.
char value[] = "from-gateway";
char* values[] = {value};
KgwReadRecord record;

int SessionNew(void*, KgwSession* session, const KgwSessionArgs* args) {
  const auto* location = static_cast<const KbgwLocation*>(args->context);
  seen_path = location != nullptr && location->path != nullptr ? location->path : "<none>";
  session->handle = 1;
  return 0;
}
int SessionFree(void*, uintptr_t) {
  return 0;
}
int TableNew(void*, uintptr_t, KgwTable* table, const KgwTableArgs*) {
  table->handle = 2;
  return 0;
}
int TableFree(void*, uintptr_t) {
  return 0;
}
int TableGetInfo(void*, uintptr_t, const KgwInfoRequest*, KgwInfoBlock** info) {
  // Describes a table with the single field EXPANSION, the one the test reads later.
  info_block = KgwInfoBlock{sizeof(KgwInfoBlock), KGW_VERSION, 1, kFields, 0};
  *info = &info_block;
  return 0;
}
int TableGetInfoFree(void*, uintptr_t, KgwInfoBlock*) {
  return 0;
}
int TableRead(void*, uintptr_t, const KgwReadRequest*, KgwReadRecord** out) {
  // The request is ignored, so a read gives "from-gateway" whatever key it asks for. Which topics
  // exist is decided by TableExist alone.
  record = KgwReadRecord{sizeof record, KGW_VERSION, 1, 1, values};
  *out = &record;
  return 0;
}
int TableReadFree(void*, uintptr_t, KgwReadRecord*) {
  return 0;
}
int TableExist(void*, uintptr_t, KgwExistRequest* request) {
  // Writes a flag for each key asked about, so nothing left over from the caller can pass for an
  // answer.
  for (uint16_t i = 0; i < request->key_count; ++i)
    request->flags[i] = strcmp(request->keys[i], "topic") == 0 ? 1 : 0;
  return 0;
}

}  // namespace testgw

TEST_F(KbHandles, AFolderWhoseStyleFileNamesTheGateway) {
  ZynDefineGatewayArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.name = "KbTestGateway";
  r.session_new = testgw::SessionNew;
  r.session_free = testgw::SessionFree;
  r.table_new = testgw::TableNew;
  r.table_free = testgw::TableFree;
  r.table_get_info = testgw::TableGetInfo;
  r.table_get_info_free = testgw::TableGetInfoFree;
  r.table_read = testgw::TableRead;
  r.table_read_free = testgw::TableReadFree;
  r.table_exist = testgw::TableExist;
  // The gateway is defined under its bare name before a folder is opened, since the style file
  // refers to it by that name.
  ASSERT_EQ(KgwGatewayDefine(gsv, &r), 0);
  // The refused rows end in the same name that was defined, so they would open if the folders in
  // front were simply stripped off.
  struct Case {
    const char* folder;
    const char* dda;
    bool expands;
  } cases[] = {
      {"named", "KbTestGateway", true},
      {"pathed", "../lib/KbTestGateway", false},
      {"absolute", "/tmp/KbTestGateway", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir / c.folder;
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    dir.Write(std::string(c.folder) + "/kb.kgw",
              std::string("$control: 1\ngateway:\n{\ndda: ") + c.dda + "\n}\n$$\n");
    testgw::seen_path.clear();
    ZynKB* kb = nullptr;
    if (!c.expands) {
      // A driver named by a data file is a bare name: the knowledge base does not open.
      EXPECT_EQ(Open(folder, &kb, c.folder), ZYN_E_FAILED);
      EXPECT_EQ(kb, nullptr);
      // Still empty, so the refusal came before the gateway's session was started.
      EXPECT_EQ(testgw::seen_path, "");
      continue;
    }
    ASSERT_EQ(Open(folder, &kb, c.folder), 0);
    EXPECT_EQ(KbTopicExists(gsv, kb, "topic"), 1);
    EXPECT_EQ(KbTopicExists(gsv, kb, "other"), 0);
    {
      // The gateway is given the folder itself, not the path of the style file inside it.
      EXPECT_EQ(testgw::seen_path, folder);
      char* text = nullptr;
      uint32_t length = 0;
      // A maximum of 5 leaves room for four bytes and the terminator, so "from-gateway" is cut to
      // "from" and the length reported is 4. The text has to be freed by the caller.
      ASSERT_EQ(KbTopicFieldRead(gsv, kb, "topic", "EXPANSION", &text, 5, &length), 0);
      EXPECT_EQ(std::string(text), "from");  // at most maximum - 1 bytes
      EXPECT_EQ(length, 4u);
      HEAP_free_huge(gsv, nullptr, text);
    }
    ASSERT_EQ(Close(kb), 0);
  }
}

// A knowledge base named in the session record is opened as part of creating the session. If that
// fails, the creation fails as a whole with ZYN_E_START_KB and gives no session to free.
TEST_F(KbHandles, TheKnowledgeBaseOfTheSessionRecord) {
  const std::string path = Skb("start.skb", "pets:cat <Or> dog\n");
  struct Case {
    std::string kb;
    int status;
  } cases[] = {{path, 0}, {dir / "absent.skb", ZYN_E_START_KB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kb);
    ZynSessionNewArg r = TestSessionRecord();
    r.kb = c.kb.c_str();
    ZynSession* s = nullptr;
    ASSERT_EQ(ZynSessionNew(&s, &r), c.status);
    if (c.status != 0) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ZynKB* kb = nullptr;
    // The handle was not handed out by the creation, so it is looked up by path. No name was
    // given, and "start" is derived from the file name.
    ASSERT_EQ(ZynKBFromPath(s, path.c_str(), &kb), 0);
    ASSERT_NE(kb, nullptr);
    EXPECT_EQ(InfoOf(kb).name, "start");
    EXPECT_EQ(ZynSessionFree(s), 0);  // closes it
  }
}

}  // namespace
}  // namespace zyn_test
