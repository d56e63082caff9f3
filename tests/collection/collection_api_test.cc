// The collection family through the public interface: create, open, inspect, configure, mark
// DOWN and close a collection, and the edges of the records and paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <zyn/zyn.h>
#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

// Each test drives one collection through open, inspect, change and close against a folder under
// the scratch directory, and checks both the return codes and what is left on disk. Record builds
// the open request, Open sends it on the fixture's session, and Messages and Has read back what
// the recorder collected. Negative codes are failures, while 0, 1 and 17 all come with a usable
// handle. An info block from ZynCollectionGetInfo is freed before the next one is fetched.
class CollectionApiTest : public ApiSessionTest {
 protected:
  ZynCollectionOpenArg Record(const std::string& path, bool create = true) {
    // The request holds only a pointer to the text, so the path is kept in the fixture, where it
    // outlives this call. A second Record overwrites it, so a request must be used before the next
    // one is built.
    path_ = path;
    ZynCollectionOpenArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.path = path_.c_str();
    r.create = create ? ZYN_YES : 0;
    return r;
  }
  int16_t Open(const std::string& path, ZynCollection** out, bool create = true) {
    ZynCollectionOpenArg r = Record(path, create);
    return ZynCollectionOpen(session, out, &r);
  }
  std::string Messages() const {
    // The error number precedes the text, so a failed assertion shows which code was reported.
    std::string t;
    for (const ApiMessage& m : recorder.messages)
      t += std::to_string(m.error) + " " + m.text + "\n";
    return t;
  }
  bool Has(const std::string& part) const { return recorder.Count(part) > 0; }
  ScratchDir dir;
  std::string path_;
};

TEST_F(CollectionApiTest, CreateInspectConfigureClose) {
  const std::string path = dir / "coll";
  ZynCollection* c = nullptr;
  ASSERT_EQ(Open(path, &c), 0) << Messages();
  ASSERT_NE(c, nullptr);
  for (const char* d :
       {"style", "pdd", "parts", "assists", "trans", "work", "temp", "morgue", "topicidx"})
    EXPECT_TRUE(fs::is_directory(path + "/" + d)) << d;
  for (const char* f : {"style.ddd", "style.did", "style.pdd", "style.kgw"})
    EXPECT_TRUE(fs::is_regular_file(path + "/style/" + f)) << f;
  EXPECT_TRUE(fs::is_regular_file(path + "/assists/00000000.abt"));

  ZynCollectionGetInfoArg g{};
  g.size = sizeof g;
  g.version = ZYN_VERSION;
  g.about = ZYN_YES;
  g.schema = ZYN_YES;
  ZynCollectionInfo* info = nullptr;
  ASSERT_EQ(ZynCollectionGetInfo(c, &g, &info), 0) << Messages();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->collection, c);
  EXPECT_EQ(info->session, session);
  // The collection reports its resolved path, so the expected value is resolved as well; a
  // symbolic link above the scratch folder would otherwise make the two differ.
  EXPECT_EQ(std::string(info->path), fs::canonical(path).string());
  EXPECT_STREQ(info->short_name, "coll");
  EXPECT_EQ(info->open_state, 7u);
  EXPECT_STREQ(info->mode, "DEFAULT");
  EXPECT_EQ(info->service_level, 1);
  EXPECT_EQ(info->status, 1u);
  // A first id of 1 with a last id of 0 is the empty range of a collection without documents.
  EXPECT_EQ(info->first_id, 1u);
  EXPECT_EQ(info->last_id, 0u);
  EXPECT_EQ(info->status_mask, 0x0803);
  // The entries are looked up by name, so their order does not matter. The flags are needed
  // because the loop by itself would pass if either entry were missing.
  bool name = false, docs = false;
  for (uint16_t i = 0; i < info->about_count; ++i) {
    if (std::string(info->about[i].name) == "ZynName") {
      name = true;
      EXPECT_EQ(std::string(info->about[i].value), fs::canonical(path).string());
    }
    if (std::string(info->about[i].name) == "ZynNumberDocuments") {
      docs = true;
      EXPECT_STREQ(info->about[i].value, "0");
    }
  }
  EXPECT_TRUE(name && docs) << info->about_count;
  EXPECT_EQ(ZynCollectionGetInfoFree(info), 0);

  // Mark it DOWN: the status file holds "DOWN" and a line feed.
  ZynCollectionSetInfoArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.status_request = 2;
  ASSERT_EQ(ZynCollectionSetInfo(c, &s), 0) << Messages();
  EXPECT_EQ(ScratchDir::Read(path + "/collectn.stp"), std::string("\x44\x4F\x57\x4E\x0A"));
  // The status is read from a newly fetched block, since the earlier one was freed before the
  // change.
  ASSERT_EQ(ZynCollectionGetInfo(c, &g, &info), 0);
  EXPECT_EQ(info->status, 2u);
  EXPECT_EQ(ZynCollectionGetInfoFree(info), 0);
  s.status_request = 1;
  ASSERT_EQ(ZynCollectionSetInfo(c, &s), 0) << Messages();
  EXPECT_FALSE(fs::exists(path + "/collectn.stp"));

  EXPECT_EQ(ZynCollectionClose(c), 0);
  // It opens again without create.
  ASSERT_EQ(Open(path, &c, false), 0) << Messages();
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

TEST_F(CollectionApiTest, SamePathTwiceGivesTheSameHandle) {
  const std::string path = dir / "coll";
  ZynCollection *a = nullptr, *b = nullptr;
  ASSERT_EQ(Open(path, &a), 0) << Messages();
  // The second path differs as text but leads to the same folder. The result 1 means the
  // collection was already open, and a and b are one handle, so it is closed once.
  ASSERT_EQ(Open(path + "/../coll", &b, false), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ZynCollectionClose(a), 0);
}

TEST_F(CollectionApiTest, MissingCollectionIsNotCreatedWithoutAsking) {
  ZynCollection* c = nullptr;
  EXPECT_LT(Open(dir / "none", &c, false), 0);
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(Has("holds no collection")) << Messages();
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST_F(CollectionApiTest, RecordWindowAndPathLength) {
  ZynCollection* c = nullptr;
  // The sizes are one below the smallest accepted record and one above the full one; the smallest
  // itself is accepted further down.
  for (uint16_t size :
       {uint16_t(ZYN_COLLECTION_OPEN_MIN - 1), uint16_t(sizeof(ZynCollectionOpenArg) + 1)}) {
    ZynCollectionOpenArg r = Record(dir / "c");
    r.size = size;
    EXPECT_EQ(ZynCollectionOpen(session, &c, &r), ZYN_E_RECORD) << size;
  }
  ZynCollectionOpenArg r = Record(dir / "short");
  r.size = ZYN_COLLECTION_OPEN_MIN;
  ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
  EXPECT_EQ(ZynCollectionClose(c), 0);

  // 235 characters pass the interface's limit; the revision names inside such a collection
  // ("<path>/assists/00000000.abt", 256 characters) pass the file layer's 255, so it is refused
  // whole by the layout, never cut. 234 characters open.
  std::string base = dir / "";
  const std::string p234 = base + std::string(234 - base.size(), 'a');
  ASSERT_EQ(Open(p234, &c), 0) << Messages();
  EXPECT_EQ(ZynCollectionClose(c), 0);
  const std::string p235 = base + std::string(235 - base.size(), 'b');
  // Earlier messages are dropped so that the checks below see only this attempt. The absence of
  // the 235 limit has to be checked before the 236-character open, which reports it.
  recorder.messages.clear();
  EXPECT_LT(Open(p235, &c), 0);
  EXPECT_FALSE(Has("at most 235"));
  EXPECT_TRUE(Has("at most 255"));
  EXPECT_FALSE(fs::exists(p235 + "/style"));
  EXPECT_EQ(Open(p235 + "c", &c), ZYN_E_OPEN);
  EXPECT_TRUE(Has("at most 235"));
}

TEST_F(CollectionApiTest, NoGatewayRegistryOpensReadOnly) {
  const std::string path = dir / "coll";
  ZynCollection* c = nullptr;
  ASSERT_EQ(Open(path, &c), 0) << Messages();
  EXPECT_EQ(ZynCollectionClose(c), 0);
  // The file is removed while the collection is closed, because opening one that is already open
  // returns the existing handle with 1.
  fs::remove(path + "/style/style.kgw");
  ZynCollectionOpenArg r = Record(path, false);
  r.service_level = 3;
  // The code 17 is still a successful open: level 3 was asked for, level 1 is granted, and the
  // handle has to be closed as usual.
  ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 17) << Messages();
  ZynCollectionGetInfoArg g{};
  g.size = sizeof g;
  g.version = ZYN_VERSION;
  ZynCollectionInfo* info = nullptr;
  ASSERT_EQ(ZynCollectionGetInfo(c, &g, &info), 0);
  EXPECT_EQ(info->service_level, 1);
  EXPECT_EQ(ZynCollectionGetInfoFree(info), 0);
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

TEST_F(CollectionApiTest, GetInfoOutPointerAndCallback) {
  ZynCollection* c = nullptr;
  ASSERT_EQ(Open(dir / "coll", &c), 0) << Messages();
  ZynCollectionGetInfoArg g{};
  g.size = sizeof g;
  g.version = ZYN_VERSION;
  // With neither an out-pointer nor a callback there is nowhere to deliver the block, so the call
  // is refused.
  EXPECT_EQ(ZynCollectionGetInfo(c, &g, nullptr), ZYN_E_VALUE);
  // These are static because the callback is a plain function pointer, and a lambda converts to
  // one only if it captures nothing.
  static ZynCollectionInfo** seen;
  static int calls;
  // The start value is a non-null marker that is never dereferenced; finding null later proves
  // that the callback stored it.
  seen = reinterpret_cast<ZynCollectionInfo**>(1);
  calls = 0;
  g.callback = [](void*, ZynCollectionInfo** block) {
    seen = block;
    ++calls;
    return 0;
  };
  // No out-pointer: the callback sees null and the block is freed after it (no leak).
  EXPECT_EQ(ZynCollectionGetInfo(c, &g, nullptr), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, nullptr);
  ZynCollectionInfo* info = nullptr;
  EXPECT_EQ(ZynCollectionGetInfo(c, &g, &info), 0);
  // The callback is handed the address of the caller's own variable, not that of a copy.
  EXPECT_EQ(seen, &info);
  EXPECT_NE(info, nullptr);
  EXPECT_EQ(ZynCollectionGetInfoFree(info), 0);
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

// Collections left open close with their session (and a handle of a closed one is refused).
TEST_F(CollectionApiTest, SessionFreeClosesItsCollections) {
  ZynCollection *a = nullptr, *b = nullptr;
  ASSERT_EQ(Open(dir / "a", &a), 0) << Messages();
  ASSERT_EQ(Open(dir / "b", &b), 0) << Messages();
  ZynSessionSpawnArg r = TestSpawnRecord();
  ZynSession* other = nullptr;
  ASSERT_EQ(ZynSessionSpawn(session, &other, &r), 0);
  ZynCollectionOpenArg o = Record(dir / "a", false);
  ZynCollection* same = nullptr;
  // A spawned session asking for the same path gets the handle the first session opened, with the
  // result 1 for already open.
  EXPECT_EQ(ZynCollectionOpen(other, &same, &o), 1);
  EXPECT_EQ(same, a);
  EXPECT_EQ(ZynSessionFree(other), 0);
  EXPECT_EQ(ZynCollectionClose(b), 0);
  EXPECT_EQ(ZynCollectionClose(b), ZYN_E_HANDLE);
  // The handle a is deliberately still open here, so this call has a collection to close.
  EXPECT_EQ(ZynSessionFree(session), 0);
  // The fixture's pointer is cleared so that nothing afterwards uses the freed session.
  session = nullptr;
}

// Three outcomes are told apart: an open collection gives its handle, an existing but closed one
// gives 0 with a null handle, and a missing folder gives a negative code.
TEST_F(CollectionApiTest, FromPath) {
  const std::string path = dir / "coll";
  ZynCollection* c = nullptr;
  ASSERT_EQ(Open(path, &c), 0) << Messages();
  ZynCollection* found = nullptr;
  EXPECT_EQ(ZynCollectionFromPath(session, path.c_str(), &found), 0);
  EXPECT_EQ(found, c);
  EXPECT_EQ(ZynCollectionClose(c), 0);
  EXPECT_EQ(ZynCollectionFromPath(session, path.c_str(), &found), 0);
  // The variable still held the old handle before this lookup, so null shows that the call wrote
  // to it.
  EXPECT_EQ(found, nullptr);
  EXPECT_LT(ZynCollectionFromPath(session, (dir / "none").c_str(), &found), 0);
  EXPECT_EQ(ZynCollectionFromPath(session, path.c_str(), nullptr), ZYN_E_VALUE);
}

}  // namespace
}  // namespace zyn_test
