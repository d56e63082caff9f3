// Collection maps: names that denote maps, a map opened through the public API (members,
// nesting by file and by node, the member listing), members open before the map and members
// the map opens itself, refusals (a cycle, another name, too many nodes), remote members, and
// the collections a search over the map visits and searches.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zyn/collfiles.h>
#include <zyn/searchapi.h>
#include "collection/collection_fixture.h"
#include "collection/collection_lib.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

class CollMapTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    // Two collections made and closed again; maps open them by path.
    for (const char* name : {"one", "two"}) {
      ZynCollection* c = Make(name);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(ZynCollectionClose(c), 0);
    }
    recorder.messages.clear();
  }
  std::string Map(const std::string& file, const std::string& body) {
    return dir.Write(file, "$control: 1\n" + body + "$$\n");
  }
  int16_t OpenMap(const std::string& name, ZynCollection** out) {
    ZynCollectionOpenArg r = Record(name, false);
    return ZynCollectionOpen(session, out, &r);
  }
  // The handle's member listing down to depth: the direct count, then "name(count)" for each
  // entry in array order, with "->first" for a map entry that lists its own members.
  std::vector<std::string> Listing(ZynCollection* m, uint16_t depth) {
    ZynCollectionGetInfoArg g{};
    g.size = sizeof g;
    g.version = ZYN_VERSION;
    g.members = depth;
    ZynCollectionInfo* info = nullptr;
    EXPECT_EQ(ZynCollectionGetInfo(m, &g, &info), 0) << Messages();
    std::vector<std::string> out;
    if (info == nullptr) return out;
    out.push_back(std::to_string(info->member_count));
    const int room = depth == 1 ? info->member_count : zynCollMapTreeCount(m);
    for (int i = 0; info->members != nullptr && i < room; ++i) {
      const auto* e = static_cast<const ZynCollMapEntry*>(info->members[i]);
      if (e == nullptr) break;
      std::string s = std::string(e->name) + "(" + std::to_string(e->count) + ")";
      if (e->members != nullptr) s += "->" + std::string(e->members->name);
      out.push_back(s);
    }
    EXPECT_EQ(ZynCollectionGetInfoFree(info), 0);
    return out;
  }
  // The short names of the collections a search over m visits.
  std::vector<std::string> Flat(ZynCollection* m) {
    std::vector<ZynCollection*> slots(zynCollMapTreeCount(m) + 1);
    int n = -1;
    EXPECT_EQ(zynCollMapFlatten(gsv, m, slots.data(), &n), 0);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(slots[i]->short_name);
    return out;
  }
  // Whether a collection of that path is open in m's core.
  static bool IsOpen(ZynCollection* m, const std::string& path) {
    ZynCollection* found = nullptr;
    return zynCollectionFind(m->core, path.c_str(), &found) == 0 && found != nullptr;
  }
  bool Reported(int code) const {
    char name[MSG_NAME_SIZE];
    const std::string n = MsgName(gsv, code, name);
    return !n.empty() && Has(n + " ");
  }
};

TEST_F(CollMapTest, NamesThatDenoteMaps) {
  const std::vector<std::pair<const char*, int>> cases = {
      {"@anything", 1}, {"set.clm", 1},   {"dir/SET.CLM", 1}, {"set.Clm", 1},
      {"set.clmx", 0},  {"set.clm/x", 0}, {"plain", 0},       {"", 0},
      {"a@b", 0},       {".clm", 1},
  };
  for (const auto& [name, is] : cases) EXPECT_EQ(zynCollMapIs(gsv, name), is) << name;
  char buffer[IO_NAME_SIZE];
  EXPECT_STREQ(zynCollMapPath(gsv, "@dir/set", buffer), "dir/set");
  EXPECT_STREQ(zynCollMapPath(gsv, "set.clm", buffer), "set.clm");
  EXPECT_EQ(zynCollMapPath(gsv, std::string(IO_NAME_SIZE + 10, 'x').c_str(), buffer), nullptr);
}

// A map of two collections opens both as members named by their nodes, lists them and flattens
// to them; nesting by a node and by another map file adds levels to the listing.
TEST_F(CollMapTest, MembersNestingAndListing) {
  Map("inner.clm",
      "virtual-collection: inner\n{\n  node: b\n  {\n    collection-path: two\n  }\n}\n");
  Map("top.clm",
      "virtual-collection: top\n{\n"
      "  node: a\n  {\n    collection-path: one\n  }\n"
      "  node: group\n  {\n    node: far\n    {\n      collection-path: \"@inner.clm\"\n    }\n  "
      "}\n"
      "  node: remote\n  {\n    host-name: elsewhere\n  }\n"
      "}\n");
  ZynCollection* m = nullptr;
  ASSERT_EQ(OpenMap(dir / "top.clm", &m), 0) << Messages();
  EXPECT_STREQ(m->short_name, "top");
  EXPECT_EQ(m->open_state, 3);
  EXPECT_EQ(m->map_count, 2);  // the remote node is dropped with a warning
  EXPECT_TRUE(Reported(-26302)) << Messages();
  // a, group, far (the inner map), b.
  EXPECT_EQ(zynCollMapTreeCount(m), 4);
  struct Case {
    uint16_t depth;
    std::vector<std::string> listing;
  };
  const std::vector<Case> cases = {
      {0, {"0"}},
      {1, {"2", "a(0)", "group(0)"}},
      {2, {"2", "a(0)", "group(1)->far", "far(0)"}},
      {9, {"2", "a(0)", "group(1)->far", "far(1)->b", "b(0)"}},
  };
  for (const Case& k : cases) EXPECT_EQ(Listing(m, k.depth), k.listing) << k.depth;
  EXPECT_EQ(Flat(m), (std::vector<std::string>{"a", "b"}));
  // A search over the map searches the collections it visits, the nested map's member too.
  ZynCollection* const over[] = {m};
  ZynSearchNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.query = "anything";
  r.collection_count = 1;
  r.collections = over;
  ZynSearch* search = nullptr;
  ASSERT_EQ(ZynSearchNew(session, &search, &r), 0) << Messages();
  ZynSearchInfoArg g{};
  g.size = sizeof g;
  g.version = ZYN_VERSION;
  g.collections = ZYN_YES;
  ZynSearchInfo* info = nullptr;
  ASSERT_EQ(ZynSearchGetInfo(search, &g, &info), 0) << Messages();
  std::vector<std::string> searched;
  for (uint16_t i = 0; i < info->collection_count; ++i)
    searched.push_back(info->collections[i]->short_name);
  EXPECT_EQ(searched, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ZynSearchGetInfoFree(info), 0);
  EXPECT_EQ(ZynSearchFree(search), 0);
  EXPECT_EQ(ZynCollectionClose(m), 0);
}

// A member open before the map stays open when the map closes; one the map opened closes with
// it. A member closed on its own leaves the map, which then visits the others only.
TEST_F(CollMapTest, MembersOpenBeforeStayOpen) {
  ZynCollection* one = nullptr;
  ASSERT_EQ(Open(dir / "one", &one, false), 0) << Messages();
  one->short_name[0] = 'a';  // "one" -> "ane": the node below uses that name
  Map("m.clm",
      "virtual-collection:\n{\n  node: ANE\n  {\n    collection-path: one\n  }\n"
      "  node: t\n  {\n    collection-path: two\n  }\n}\n");
  ZynCollection* m = nullptr;
  ASSERT_EQ(OpenMap("@" + (dir / "m.clm"), &m), 0) << Messages();
  ASSERT_EQ(m->map_count, 2);
  EXPECT_EQ(m->map_members[0], one);
  EXPECT_EQ(m->map_owned[0], 1);
  EXPECT_EQ(m->map_owned[1], 0);
  EXPECT_EQ(Flat(m), (std::vector<std::string>{"ane", "t"}));
  // A search over the map skips a member that is DOWN.
  one->status = kStatusDown;
  EXPECT_EQ(Flat(m), (std::vector<std::string>{"t"}));
  one->status = kStatusOk;
  ZynCollection* two = m->map_members[1];
  EXPECT_EQ(ZynCollectionClose(two), 0);
  EXPECT_EQ(m->map_members[1], nullptr);
  EXPECT_EQ(Flat(m), (std::vector<std::string>{"ane"}));
  EXPECT_EQ(Listing(m, 1), (std::vector<std::string>{"1", "ane(0)"}));
  ASSERT_EQ(Open(dir / "two", &two, false), 0) << Messages();
  EXPECT_EQ(ZynCollectionClose(m), 0);
  EXPECT_TRUE(IsOpen(one, dir / "one"));
  EXPECT_TRUE(IsOpen(one, dir / "two")) << "opened by the caller, not by the map";
  EXPECT_EQ(ZynCollectionClose(two), 0);
  // A map that opened its members closes them.
  ASSERT_EQ(OpenMap(dir / "m.clm", &m), 0) << Messages();
  EXPECT_EQ(m->map_owned[1], 0);
  EXPECT_EQ(ZynCollectionClose(m), 0);
  EXPECT_TRUE(IsOpen(one, dir / "one"));
  EXPECT_FALSE(IsOpen(one, dir / "two"));
  EXPECT_EQ(ZynCollectionClose(one), 0);
}

// Refused members are dropped with -26301 after the reason: a path open under another name, a
// map naming itself or a map it lies inside, a node naming an ancestor, a member that cannot
// be opened; a map with every node remote opens empty.
TEST_F(CollMapTest, RefusedMembersAreDropped) {
  struct Case {
    const char* name;
    std::string body;
    int reason;
    std::vector<std::string> members;
  };
  Map("back.clm",
      "virtual-collection: back\n{\n  node: up\n  {\n    collection-path: \"@m.clm\"\n  }\n}\n");
  const std::vector<Case> cases = {
      {"open under another name",
       "  node: other\n  {\n    collection-path: one\n  }\n",
       -26300,
       {}},
      {"the map itself", "  node: self\n  {\n    collection-path: \"@m.clm\"\n  }\n", -26298, {}},
      {"a map naming this one",
       "  node: b\n  {\n    collection-path: \"@back.clm\"\n  }\n",
       -26298,
       {"b"}},
      {"a node naming the map", "  node: g\n  {\n    node: top\n  }\n", -26298, {"g"}},
      {"a member that does not open", "  node: x\n  {\n    collection-path: missing\n  }\n", 0, {}},
      {"only remote members", "  node: r\n  {\n    host-name: h\n  }\n", -26302, {}},
  };
  ZynCollection* one = nullptr;
  ASSERT_EQ(Open(dir / "one", &one, false), 0) << Messages();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    recorder.messages.clear();
    Map("m.clm", "virtual-collection: top\n{\n" + k.body +
                     "  node: t\n  {\n    collection-path: two\n  }\n}\n");
    ZynCollection* m = nullptr;
    ASSERT_EQ(OpenMap(dir / "m.clm", &m), 0) << Messages();
    if (k.reason != 0) {
      EXPECT_TRUE(Reported(k.reason)) << Messages();
    }
    if (k.reason != -26302) {
      EXPECT_TRUE(Reported(-26301)) << Messages();
    }
    std::vector<std::string> names;
    for (int i = 0; i < m->map_count; ++i) names.push_back(m->map_members[i]->short_name);
    std::vector<std::string> want = k.members;
    want.push_back("t");
    EXPECT_EQ(names, want);
    EXPECT_EQ(Flat(m), (std::vector<std::string>{"t"}));
    EXPECT_EQ(ZynCollectionClose(m), 0);
  }
  EXPECT_EQ(ZynCollectionClose(one), 0);
}

// A map whose every node names a host opens with no members: nothing to list or visit.
TEST_F(CollMapTest, RemoteOnlyMapIsEmpty) {
  Map("far.clm",
      "virtual-collection: far\n{\n  node: a\n  {\n    host-name: h1\n  }\n"
      "  node: b\n  {\n    host-name: h2\n  }\n}\n");
  ZynCollection* m = nullptr;
  ASSERT_EQ(OpenMap(dir / "far.clm", &m), 0) << Messages();
  EXPECT_EQ(m->map_count, 0);
  EXPECT_EQ(zynCollMapTreeCount(m), 0);
  EXPECT_EQ(Listing(m, 3), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Flat(m), (std::vector<std::string>{}));
  EXPECT_EQ(recorder.Count("not supported"), 2) << Messages();
  EXPECT_EQ(ZynCollectionClose(m), 0);
}

// A map file that is missing, one that is not a map, one that asks to run a command, and one
// with more nodes than 16 bits count are refused as a whole.
TEST_F(CollMapTest, MapFilesRefusedAsAWhole) {
  std::string many = "virtual-collection:\n{\n";
  for (int i = 0; i < 65536; ++i) many += "node: n\n{\nhost-name: h\n}\n";
  many += "}\n";
  const std::string flag = dir / "ran";
  struct Case {
    const char* name;
    std::string text;  // empty: no file
    int code;
  };
  const std::vector<Case> cases = {
      {"missing", "", -26303},
      {"not a map", "policy:\n{\n}\n", 0},
      {"a command", "$system: \"touch " + flag + "\"\nvirtual-collection:\n{\n}\n", 0},
      {"too many nodes", many, -26297},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    recorder.messages.clear();
    fs::remove(dir / "bad.clm");
    if (!k.text.empty()) Map("bad.clm", k.text);
    ZynCollection* m = nullptr;
    EXPECT_LT(OpenMap(dir / "bad.clm", &m), 0);
    EXPECT_EQ(m, nullptr);
    if (k.code != 0) {
      EXPECT_TRUE(Reported(k.code)) << Messages();
    }
    EXPECT_FALSE(recorder.messages.empty());
  }
  EXPECT_FALSE(fs::exists(flag));
}

}  // namespace
}  // namespace zyn_test
