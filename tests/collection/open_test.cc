// The open and create of collections: slots and document ids, style sources, format versions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

// Returns the collection's first document id, or 0 if the info cannot be read, which matches none
// of the expected ids. The id is copied out before the info is freed, and size and version are
// filled in to tell the library which form of the argument it gets.
uint32_t FirstId(ZynCollection* c) {
  ZynCollectionGetInfoArg g{};
  g.size = sizeof g;
  g.version = ZYN_VERSION;
  ZynCollectionInfo* info = nullptr;
  if (ZynCollectionGetInfo(c, &g, &info) != 0) return 0;
  const uint32_t id = info->first_id;
  ZynCollectionGetInfoFree(info);
  return id;
}

// Works like FirstId, but for the open state. Here too 0 stands for a failed call, and the tests
// expect only 5 and 6.
uint32_t OpenState(ZynCollection* c) {
  ZynCollectionGetInfoArg g{};
  g.size = sizeof g;
  g.version = ZYN_VERSION;
  ZynCollectionInfo* info = nullptr;
  if (ZynCollectionGetInfo(c, &g, &info) != 0) return 0;
  const uint32_t s = info->open_state;
  ZynCollectionGetInfoFree(info);
  return s;
}

std::string Installed(const std::string& leaf) {
  return std::string(ZYN_SOURCE_DIR) + "/data/style/" + leaf;
}

// Has no collection of its own: each test closes what it opened, since it checks slots or opens
// the same folder again.
class OpenTest : public CollectionTest {
 protected:
  // A style source folder <name> with <name>.ddd/.did/.pdd/.kgw from the default style, the
  // descriptor template's version line replaced (empty: no version field), without the
  // extensions of skip.
  std::string Source(const std::string& name, const std::string& version = "zyn24",
                     const std::string& skip = "") {
    const std::string d = dir / name;
    fs::create_directories(d);
    for (const char* ext : {"ddd", "did", "pdd", "kgw"}) {
      if (skip == ext) continue;
      // The files are copied under the folder's name, so Source("mine") holds mine.ddd and not
      // style.ddd.
      std::string text = ScratchDir::Read(Installed(std::string("style.") + ext));
      if (std::string(ext) == "pdd") {
        const std::string line = "    constant: _DBVERSION TEXT zyn24\n";
        const size_t at = text.find(line);
        // The line must stand in the installed template exactly as written above. If it is not
        // found, at is npos and replace throws std::out_of_range, so a changed template stops the
        // test instead of silently keeping zyn24.
        text.replace(at, line.size(),
                     version.empty() ? "" : "    constant: _DBVERSION TEXT " + version + "\n");
      }
      dir.Write(name + "/" + name + "." + ext, text);
    }
    return d;
  }
  int16_t CreateFrom(const std::string& path, const std::string& style, ZynCollection** c) {
    ZynCollectionOpenArg r = Record(path);
    // The record only borrows the style's characters, which is enough because the string outlives
    // the call.
    r.style = style.c_str();
    return ZynCollectionOpen(session, c, &r);
  }
};

TEST_F(OpenTest, SlotsAndDocumentIds) {
  std::vector<ZynCollection*> open;
  for (int i = 0; i < 3; ++i) open.push_back(Make("c" + std::to_string(i)));
  EXPECT_EQ(FirstId(open[2]), 33554433u);  // slot 3: 2 << 24 | 1
  // Frees slot 2 while slots 1 and 3 stay in use, so the next collection must fill the gap rather
  // than take slot 4.
  EXPECT_EQ(ZynCollectionClose(open[1]), 0);
  ZynCollection* again = Make("again");
  EXPECT_EQ(FirstId(again), 16777217u);  // the lowest free slot: 2
  // Takes the place of the closed pointer, so that the loop at the end closes each collection
  // exactly once.
  open[1] = again;
  // Three are open already and this adds 125 more, which makes 128 and leaves no slot for the next
  // open.
  for (int i = 3; i < 128; ++i) open.push_back(Make("c" + std::to_string(i)));
  ZynCollection* extra = nullptr;
  recorder.messages.clear();
  EXPECT_LT(Open(dir / "extra", &extra), 0);
  EXPECT_EQ(extra, nullptr);
  EXPECT_TRUE(Has("No more than 128 collections")) << Messages();
  for (ZynCollection* c : open) EXPECT_EQ(ZynCollectionClose(c), 0);
}

TEST_F(OpenTest, StyleSources) {
  ZynCollection* c = nullptr;
  // A style folder of the caller.
  ASSERT_EQ(CreateFrom(dir / "a", Source("mine"), &c), 0) << Messages();
  // The source file was called mine.pdd; inside the collection it must have the fixed name
  // style.pdd.
  EXPECT_TRUE(fs::is_regular_file(dir / "a/style/style.pdd"));
  EXPECT_EQ(ZynCollectionClose(c), 0);
  // A folder without its descriptor template.
  recorder.messages.clear();
  EXPECT_LT(CreateFrom(dir / "b", Source("nopdd", "zyn24", "pdd"), &c), 0);
  EXPECT_TRUE(Has("lacks one of its ddd, did and pdd files")) << Messages();
  EXPECT_TRUE(Has("style folder of")) << Messages();
  // The missing file has to be noticed before anything is copied, or at least cleaned up after, so
  // that no partial style folder is left.
  EXPECT_FALSE(fs::exists(dir / "b/style"));
  // A missing source.
  recorder.messages.clear();
  EXPECT_LT(CreateFrom(dir / "c", dir / "nosuch", &c), 0);
  EXPECT_TRUE(Has("style source")) << Messages();
  // An existing style folder is kept as it is: nothing of the source is copied into it.
  fs::create_directories(dir / "d/style");
  for (const char* ext : {"ddd", "did", "pdd", "kgw"})
    fs::copy_file(Installed(std::string("style.") + ext),
                  dir / ("d/style/style." + std::string(ext)));
  const std::string other = Source("other");
  // Both folders hold the same four kinds of file, so this extra one is what would reveal a copy.
  dir.Write("other/other.marker", "x");
  ASSERT_EQ(CreateFrom(dir / "d", other, &c), 0) << Messages();
  EXPECT_FALSE(fs::exists(dir / "d/style/style.marker"));
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

TEST_F(OpenTest, FormatVersions) {
  ZynCollection* c = nullptr;
  // No version in the style descriptor: format 1.0 (state 5), and "DEFAULT" is "_ZYN10COMPAT".
  ASSERT_EQ(CreateFrom(dir / "old", Source("old", ""), &c), 0) << Messages();
  EXPECT_EQ(OpenState(c), 5u);
  ZynMode* m = nullptr;
  ASSERT_EQ(zynModeFind(c, "DEFAULT", &m, 0), 0);
  // 16380 is the goal of _ZYN10COMPAT; the built-in DEFAULT would give 60000.
  EXPECT_EQ(m->goal_docs, 16380);
  EXPECT_EQ(ZynCollectionClose(c), 0);
  ASSERT_EQ(CreateFrom(dir / "v11", Source("v11", "zyn11"), &c), 0) << Messages();
  EXPECT_EQ(OpenState(c), 6u);
  EXPECT_EQ(ZynCollectionClose(c), 0);

  // The version of the current descriptor revision.
  struct Case {
    const char* version;
    const char* warning;  // null: none
  } cases[] = {{"zyn25", "newer format than 240: 250"},
               {"zyn2", nullptr},
               {"zyn20", "format version 200"},
               {"abc", "names no known format"}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    // A new folder for each case, v0 to v3. n is raised here, so the style source of the same
    // round is cls1 for v0.
    const std::string path = dir / ("v" + std::to_string(n++));
    ASSERT_EQ(Open(path, &c), 0) << Messages();
    EXPECT_EQ(ZynCollectionClose(c), 0);
    const std::string cls =
        Source("cls" + std::to_string(n), k.version) + "/cls" + std::to_string(n) + ".pdd";
    KdbHandle* h = nullptr;
    // Makes the descriptor of the closed collection anew from the altered template, so that only
    // the version differs from a normal collection. The handle has to be released before the
    // collection is opened again.
    ASSERT_EQ(KDB_open_create(gsv, &h, (path + "/pdd/00000000.pdd").c_str(), 0, KDB_MODE_CREATE,
                              cls.c_str()),
              0);
    ASSERT_EQ(KDB_destroy(gsv, h), 0);
    recorder.messages.clear();
    // The false opens the existing collection instead of creating it, which makes the open read
    // the version just written.
    ASSERT_EQ(Open(path, &c, false), 0) << Messages();
    if (k.warning != nullptr)
      EXPECT_TRUE(Has(k.warning)) << Messages();
    else
      EXPECT_FALSE(Has("format")) << Messages();
    EXPECT_EQ(ZynCollectionClose(c), 0);
  }
}

TEST_F(OpenTest, PolicyFileSelectsModes) {
  ZynCollection* c = Make();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ZynCollectionClose(c), 0);
  dir.Write("coll/style/style.plc",
            "$control: 1\npolicy:\n{\n mode: MINE\n {\n  goaldocs: 500\n }\n}\n$$\n");
  // The policy file was written after the first close, so it takes this second open to read it.
  ZynCollectionOpenArg r = Record(dir / "coll", false);
  r.mode = "mine";
  ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
  ZynCollectionSetInfoArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  // Asks the library for the current mode each time it is called. The name is copied into a string
  // before the info that holds it is freed.
  auto mode = [&]() {
    ZynCollectionGetInfoArg g{};
    g.size = sizeof g;
    g.version = ZYN_VERSION;
    ZynCollectionInfo* info = nullptr;
    EXPECT_EQ(ZynCollectionGetInfo(c, &g, &info), 0);
    std::string m = info->mode;
    ZynCollectionGetInfoFree(info);
    return m;
  };
  EXPECT_EQ(mode(), "MINE");
  // A built-in mode other than DEFAULT selects _ZYN10COMPAT in any open state.
  s.mode = "FASTSEARCH";
  ASSERT_EQ(ZynCollectionSetInfo(c, &s), 0);
  EXPECT_EQ(mode(), "_ZYN10COMPAT");
  s.mode = "DEFAULT";
  ASSERT_EQ(ZynCollectionSetInfo(c, &s), 0);
  EXPECT_EQ(mode(), "DEFAULT");
  // An unknown name is refused with a negative status, and the collection must still close
  // normally afterwards.
  s.mode = "NOSUCH";
  EXPECT_LT(ZynCollectionSetInfo(c, &s), 0);
  EXPECT_EQ(ZynCollectionClose(c), 0);
  // An unreadable policy file is reported and the open goes on.
  dir.Write("coll/style/style.plc", "$control: 1\npolicy:\n{\n");
  recorder.messages.clear();
  ASSERT_EQ(Open(dir / "coll", &c, false), 0);
  EXPECT_TRUE(Has("policy file")) << Messages();
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

}  // namespace
}  // namespace zyn_test
