// Features and summaries end to end: a collection whose style asks for them stores every
// document's "ZYNFEATURES" and "ZYNSUMMARY" as it indexes, ZynDocRead reads them back, and the
// free-text parser and query by example (texts, document ids, keys and files of the open
// collection) parse into queries whose searches list the documents they resemble.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/api_submit.h"
#include "support/qparse_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

// The documents: each about one subject, "rockets" and "gardens" ones alike within their kind.
const char* const kTexts[] = {
    "Rockets carry engineers into orbit. Engineers build rockets with fuel tanks. The rockets "
    "burn fuel and the engineers watch the rockets climb.",
    "Gardens grow roses and tulips. Gardeners water the gardens at dawn. Roses want water and "
    "the gardens want gardeners.",
    "Rockets need fuel. Engineers test rockets and fuel pumps before the rockets fly. Fuel "
    "tanks feed the rockets.",
    "Tulips and roses fill the gardens. The gardeners plant tulips in the gardens every spring.",
};
constexpr int kDocs = 4;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FeaturesQueryTest : public QParseTest {
 protected:
  void Configure(ZynSessionNewArg& record) override {
    record.security_number = 0xFFFFFFFFu;
    // Errors, warnings and the trace that a query finds nothing.
    record.out_mask = ZYN_MSG_ERROR | ZYN_MSG_WARNING | ZYN_MSG_VERBOSE;
  }
  void SetUp() override {
    QParseTest::SetUp();
    if (HasFatalFailure()) return;
    // A style folder like the installation's whose document data also holds the two stored
    // fields and the configuration that asks for them.
    const char* home = IO_get_install_dir(gsv);
    ASSERT_NE(home, nullptr);
    fs::path from = fs::path(home) / "common" / "style";
    if (!fs::is_directory(from)) from = fs::path(home) / "style";
    ASSERT_TRUE(fs::is_directory(from)) << from;
    // A style folder's files are named after the folder.
    const fs::path style = fs::path(dir / "feat/style");
    fs::create_directories(style);
    for (const auto& e : fs::directory_iterator(from))
      fs::copy_file(e.path(), style / e.path().filename());
    std::string ddd = ReadAll(style / "style.ddd");
    size_t at = ddd.find("fixwidth: _INDEX_DATE 4 DATE\n");
    ASSERT_NE(at, std::string::npos);
    ddd.insert(at, "varwidth: ZYNFEATURES hd\n    varwidth: ZYNSUMMARY hd\n    ");
    at = ddd.find("varwidth: _PARTDESC hg\n");
    ASSERT_NE(at, std::string::npos);
    ddd.insert(at,
               "constant: _FtrCfg TEXT \"TF MaxFtrs 8\"\n    constant: _SumCfg TEXT \"XS MaxSents "
               "1\"\n    ");
    fs::remove(style / "style.ddd");
    dir.Write("feat/style/style.ddd", ddd);
    style_path = style.string();

    const std::string where = dir / "coll";
    ZynCollectionOpenArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.path = where.c_str();
    r.create = ZYN_YES;
    r.style = style_path.c_str();
    r.service_level = 2;
    ASSERT_EQ(ZynCollectionOpen(session, &coll, &r), 0) << Messages();
    for (int d = 0; d < kDocs; ++d)
      paths.push_back(dir.Write("doc" + std::to_string(d) + ".txt", kTexts[d]));
    ASSERT_EQ(SubmitKeys(coll, ZYN_SUBMIT_ADD, paths, true), 0) << Messages();
    for (const std::string& k : paths) {
      uint32_t id = 0;
      ASSERT_EQ(ZynMapKey(gsv, coll, k.c_str(), &id), 0) << Messages();
      ids.push_back(id);
    }
  }

  // The text of a field (empty on failure), the status through *status.
  std::string Text(uint32_t id, const char* field, int16_t* status = nullptr) {
    ZynDocReadArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.id = id;
    r.field = field;
    r.kind = ZYN_DOCVAL_TEXT;
    ZynDocReadInfo* info = nullptr;
    const int16_t rc = ZynDocRead(session, &r, &info);
    if (status != nullptr) *status = rc;
    if (rc != 0) return "";
    std::string t(static_cast<const char*>(info->data), info->data_size);
    EXPECT_EQ(ZynDocReadFree(info), 0);
    return t;
  }

  std::string Messages() const {
    std::string t;
    for (const ApiMessage& m : recorder.messages) t += m.text + "\n";
    return t;
  }
  // A search of the session's collections with the query; the listed documents by number.
  std::vector<int> Search(const char* query, intptr_t parser = 0) {
    ZynSearchNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.query = query;
    r.parser = parser;
    ZynSearch* s = nullptr;
    std::vector<int> out;
    EXPECT_EQ(ZynSearchNew(session, &s, &r), 0) << Messages();
    if (s == nullptr) return {-1};
    ZynSearchInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    ZynSearchInfo* info = nullptr;
    EXPECT_EQ(ZynSearchGetInfo(s, &a, &info), 0) << Messages();
    const uint32_t n = info != nullptr ? info->listed : 0;
    if (info != nullptr) {
      EXPECT_EQ(ZynSearchGetInfoFree(info), 0);
    }
    for (uint32_t rank = 0; rank < n; ++rank) {
      uint32_t id = 0, score = 0;
      EXPECT_EQ(ZynSearchNthToDocId(s, static_cast<int32_t>(rank), &id, &score), 0);
      const auto at = std::find(ids.begin(), ids.end(), id);
      out.push_back(at != ids.end() ? static_cast<int>(at - ids.begin()) : -1);
    }
    EXPECT_EQ(ZynSearchFree(s), 0);
    std::sort(out.begin(), out.end());
    return out;
  }

  ScratchDir dir;
  std::string style_path;
  ZynCollection* coll = nullptr;
  std::vector<std::string> paths;
  std::vector<uint32_t> ids;
};

TEST_F(FeaturesQueryTest, StoredFeaturesAndSummariesReadBack) {
  // The style asks for the eight strongest features and the best sentence of each document.
  const struct {
    const char* features;
    const char* summary;
  } cases[] = {
      {"ROCKETS, ENGINEERS, FUEL, BUILD, CARRY, CLIMB, ORBIT, WATCH",
       "Rockets carry engineers into orbit. "},
      {"GARDENS, GARDENERS, ROSES, WATER, WANT, TULIPS, DAWN, GROW",
       "Gardens grow roses and tulips. "},
      {"ROCKETS, FUEL, ENGINEERS, FEED, NEED, PUMPS, TANKS, TEST",
       "Engineers test rockets and fuel pumps before the rockets fly. "},
      {"TULIPS, GARDENS, GARDENERS, SPRING, EVERY, PLANT, FILL, ROSES",
       "Tulips and roses fill the gardens. "},
  };
  for (int d = 0; d < kDocs; ++d) {
    SCOPED_TRACE(d);
    int16_t status = 1;
    EXPECT_EQ(Text(ids[d], "ZYNFEATURES", &status), cases[d].features);
    EXPECT_EQ(status, 0) << Messages();
    EXPECT_EQ(Text(ids[d], "ZYNSUMMARY", &status), cases[d].summary);
    EXPECT_EQ(status, 0) << Messages();
  }
  // A collection of the installation's style stores neither.
  const std::string where = dir / "plain";
  ZynCollectionOpenArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.path = where.c_str();
  r.create = ZYN_YES;
  r.service_level = 2;
  ZynCollection* plain = nullptr;
  ASSERT_EQ(ZynCollectionOpen(session, &plain, &r), 0) << Messages();
  const std::string key = dir.Write("plain.txt", kTexts[0]);
  ASSERT_EQ(SubmitKeys(plain, ZYN_SUBMIT_ADD, {key}, true), 0) << Messages();
  uint32_t id = 0;
  ASSERT_EQ(ZynMapKey(gsv, plain, key.c_str(), &id), 0) << Messages();
  int16_t status = 1;
  EXPECT_EQ(Text(id, "ZYNFEATURES", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Text(id, "ZYNSUMMARY", &status), "");
}

TEST_F(FeaturesQueryTest, FreeTextParsesAndSearches) {
  const std::string rockets_fuel =
      "Accrue(rockets+Many[70], fuel+Many[70], Paragraph+Many(rockets+Many, fuel+Many)[70])";
  const struct {
    const char* text;
    intptr_t parser;
    std::string tree;
    std::vector<int> listed;
  } cases[] = {
      {"rockets fuel", ZYN_QPARSER_FREETEXT, rockets_fuel, {0, 2}},
      {"rockets NOT orbit",
       ZYN_QPARSER_FREETEXT,
       "Product(rockets+Many, Complement(orbit+Many))",
       {2}},
      {"<FreeText> \"rockets fuel\"", ZYN_QPARSER_SIMPLE, rockets_fuel, {0, 2}},
      {"<FreeText> \"tulips\" <Or> orbit",
       ZYN_QPARSER_SIMPLE,
       "Or(tulips+Many, orbit+Many)",
       {0, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text, c.parser), c.tree);
    EXPECT_EQ(Search(c.text, c.parser), c.listed);
  }
}

// Examples of the open collection through <Like>: documents by id and key, files by path (read
// through the gateway, cut to a range), and what gives no features.
TEST_F(FeaturesQueryTest, LikeDocumentsKeysAndFiles) {
  const std::string stored0 =
      "Sum(ROCKETS+Many[23], ENGINEERS+Many[23], FUEL+Many[15], BUILD+Many[8], CARRY+Many[8], "
      "CLIMB+Many[8], ORBIT+Many[8], WATCH+Many[8])";
  const std::string id0 = std::to_string(ids[0]);
  const std::string id1 = std::to_string(ids[1]);
  const struct {
    std::string examples;
    std::string tree;  // empty: not compared
    std::vector<int> listed;
  } cases[] = {
      // The stored features of the document, by id both ways and by key.
      {"{#" + id0 + "}", stored0, {0, 2}},
      {"{zyndocid:#" + id0 + "}", stored0, {0, 2}},
      {"{zynkgwkey:" + paths[0] + "}", stored0, {0, 2}},
      {"{'Rockets need fuel, and tanks feed rockets.'}",  // a quoted value is a text
       "Sum(ROCKETS+Many[33], FEED+Many[17], FUEL+Many[17], NEED+Many[17], TANKS+Many[17])",
       {0, 2}},
      {"{" + paths[1] + "}", "", {1, 3}},  // a bare value is a key
      // A file of the collection, whole and cut to its first sentence.
      {"{file:" + paths[2] + "}", "", {0, 2}},
      {"{file:" + paths[2] + ":0:18}",
       "Sum(ROCKETS+Many[33], FUEL+Many[33], NEED+Many[33])",
       {0, 2}},
      {"{file:" + paths[3] + ":0:35}",
       "Sum(TULIPS+Many[25], GARDENS+Many[25], FILL+Many[25], ROSES+Many[25])",
       {1, 3}},
      // Every feature of the document, extracted again: more than the eight stored.
      {"{#" + id0 + ", flags=1}", "", {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.examples);
    recorder.messages.clear();
    const std::string query = "<Like> \"" + c.examples + "\"";
    const std::string tree = Parse(query.c_str());
    if (!c.tree.empty()) {
      EXPECT_EQ(tree, c.tree);
    }
    EXPECT_EQ(tree.rfind("Sum(", 0), 0u) << tree << "\n" << Messages();
    EXPECT_EQ(recorder.Count("gives no features"), 0) << Messages();
    EXPECT_EQ(Search(query.c_str()), c.listed);
  }
  // A start past the first sentence: only the words after it, a length past the end: to the
  // end.
  for (const std::string range : {":36", ":36:-1", ":36:5000"}) {
    const std::string tree = Parse(("<Like> \"{file:" + paths[3] + range + "}\"").c_str());
    SCOPED_TRACE(range);
    EXPECT_NE(tree.find("PLANT+Many"), std::string::npos) << tree;
    EXPECT_NE(tree.find("SPRING+Many"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("FILL+Many"), std::string::npos) << tree;
  }
  // The stored features are cut at eight; extracted ones are not.
  const std::string again = Parse(("<Like> \"{#" + id0 + ", flags=1}\"").c_str());
  EXPECT_GT(std::count(again.begin(), again.end(), '['), 8) << again;
}

TEST_F(FeaturesQueryTest, ExamplesWithoutFeatures) {
  // Document 1 deleted, document 2 lifted above level 3 for a session of that level.
  ZynDocWriteArg w{};
  w.size = sizeof w;
  w.version = ZYN_VERSION;
  w.id = ids[2];
  w.field = "_SECURITY";
  w.kind = ZYN_DOCVAL_INTEGER;
  w.value = 7;
  ASSERT_EQ(ZynDocWrite(session, &w), 0) << Messages();
  ZynDocDeleteArg del{};
  del.size = sizeof del;
  del.version = ZYN_VERSION;
  del.count = 1;
  del.ids = &ids[1];
  ASSERT_EQ(ZynDocDelete(session, &del), 0) << Messages();
  for (int i = 0; i < 200 && ZynService(session) == 0; ++i) {
  }
  ZynSessionSpawnArg sr = TestSpawnRecord();
  sr.security_number = 3;
  ZynSession* low = nullptr;
  ASSERT_EQ(ZynSessionSpawn(session, &low, &sr), 0) << Messages();
  auto parse_as = [&](ZynSession* s, const std::string& text) {
    TopicId tree = 0;
    const int status =
        ZynQueryParse(s, 0, text.c_str(), 0, nullptr, &tree, 0, nullptr, nullptr, nullptr, ctx);
    return status < 0 ? std::string("<fail>") : Tree(tree);
  };
  const std::string outside = dir.Write("outside.txt", "rockets rockets fuel engineers");
  const std::string id0 = std::to_string(ids[0]);
  const struct {
    const char* name;
    ZynSession* s;
    std::string examples;
    std::string refused;  // the path the refusal names (empty: none refused)
  } cases[] = {
      {"a file no collection holds", session, "{file:" + outside + "}", outside},
      {"a cut of it", session, "{file:" + outside + ":0:7}", outside},
      {"a deleted document", session, "{#" + std::to_string(ids[1]) + "}", ""},
      {"its key", session, "{zynkgwkey:" + paths[1] + "}", ""},
      {"its file", session, "{file:" + paths[1] + "}", paths[1]},
      {"a document above the session", low, "{#" + std::to_string(ids[2]) + "}", ""},
      {"its file", low, "{file:" + paths[2] + "}", ""},
      {"no such document", session, "{#99999}", ""},
      {"examples that cancel out", session, "{#" + id0 + ", negex=#" + id0 + "}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.messages.clear();
    const std::string query = "<Like> \"" + c.examples + "\"";
    EXPECT_EQ(parse_as(c.s, query), "Word #nil#") << Messages();
    EXPECT_EQ(recorder.Count("give no features: the query finds nothing"), 1) << Messages();
    const bool cancels = std::string(c.name) == "examples that cancel out";
    EXPECT_EQ(recorder.Count("gives no features: it is left out"), cancels ? 0 : 1) << Messages();
    EXPECT_EQ(recorder.Count("is no document of an open collection"), c.refused.empty() ? 0 : 1)
        << Messages();
    if (!c.refused.empty()) {
      EXPECT_EQ(recorder.Count("The example file " + c.refused + " is no document"), 1)
          << Messages();
    }
  }
  // The same documents stay examples for the sessions that may see them.
  EXPECT_EQ(parse_as(low, "<Like> \"{#" + id0 + "}\"").rfind("Sum(", 0), 0u) << Messages();
  EXPECT_EQ(parse_as(session, "<Like> \"{#" + std::to_string(ids[2]) + "}\"").rfind("Sum(", 0), 0u)
      << Messages();
  EXPECT_EQ(ZynSessionFree(low), 0);
}

}  // namespace
}  // namespace zyn_test
