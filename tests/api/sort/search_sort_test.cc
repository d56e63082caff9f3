// Searches sorted by document fields, through the public interface: a collection whose style
// stores a signed number, a date and a text per document, filled in several submissions (one
// partition each) and written through ZynDocWrite, then ZynSearchNew with sort texts of one and
// several keys, rising and falling, over a query and without one. Every listed rank maps to its
// document and back (ZynSearchNthToDocId / ZynSearchDocIdToNth) in the order of a stable sort
// of the documents by the same keys (documents of equal values in the order they were indexed),
// cut at the search's maximum.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "support/api_submit.h"

namespace {

using Ids = std::vector<uint32_t>;

struct Values {
  int32_t rank = 0;
  int32_t day = 0;  // days after 2001-01-01
  std::string title;
  uint32_t order = 0;  // indexing order
};

class SortedSearchTest : public zyn_test::CollectionTest {
 protected:
  void Configure(ZynSessionNewArg& record) override { record.security_number = 0xFFFFFFFFu; }
  void SetUp() override {
    CollectionTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string style = dir / "custom/style";
    std::filesystem::create_directories(dir / "custom");
    std::filesystem::copy(ZYN_TEST_INSTALL_DIR "/common/style", style);
    dir.Write("custom/style/style.ddd",
              "$control: 1\ndescriptor:\n{\n  data-table: d\n  {\n    varwidth: ZynKgwKey hd\n"
              "    fixwidth: _SECURITY 4 UNSIGNED-INTEGER\n"
              "    fixwidth: _DOCID 4 UNSIGNED-INTEGER\n"
              "    fixwidth: _INDEX_DATE 4 DATE\n"
              "    fixwidth: Rank 4 SIGNED-INTEGER\n"
              "    fixwidth: Stamp 4 DATE\n"
              "    varwidth: Title hd\n  }\n"
              "  data-table: dg\n  {\n"
              "    fixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\n"
              "    fixwidth: _SECURITY_MX 4 SIGNED-INTEGER\n"
              "    fixwidth: _SECURITY_MI 4 SIGNED-INTEGER\n"
              "    varwidth: _DOCIDX hg\n    varwidth: _PARTDESC hg\n  }\n}\n$$\n");
    ZynCollectionOpenArg r = Record(dir / "coll");
    r.style = style.c_str();
    r.service_level = 2;
    ASSERT_EQ(ZynCollectionOpen(session, &coll, &r), 0) << Messages();
  }
  void TearDown() override {
    for (ZynSearch* s : searches_) ZynSearchFree(s);
    searches_.clear();
    CollectionTest::TearDown();
  }

  // Indexes batches of documents (a submission each, so a partition each) whose words are
  // "common" and, in every third, "third"; gives each random values and writes them.
  void Fill(const std::vector<int>& batches, std::mt19937& rng) {
    static const char* const titles[] = {"", "apple", "banana", "cherry", "apple pie", "Zebra"};
    int n = 0;
    for (int count : batches) {
      std::vector<std::string> paths;
      for (int i = 0; i < count; ++i, ++n) {
        std::string text = "common words of document " + std::to_string(n);
        if (n % 3 == 0) text += " third";
        paths.push_back(dir.Write("doc" + std::to_string(n) + ".txt", text));
      }
      ASSERT_EQ(zyn_test::SubmitKeys(coll, ZYN_SUBMIT_ADD, paths, true), 0) << Messages();
      for (const std::string& p : paths) {
        uint32_t id = 0;
        ASSERT_EQ(ZynMapKey(gsv, coll, p.c_str(), &id), 0) << Messages();
        Values v;
        v.rank = static_cast<int32_t>(rng() % 11) - 5;
        v.day = static_cast<int32_t>(rng() % 6) * 40;
        v.title = titles[rng() % 6];
        v.order = static_cast<uint32_t>(ids.size());
        ASSERT_EQ(WriteInt(id, "Rank", v.rank), 0) << Messages();
        ASSERT_EQ(WriteText(id, "Stamp", DateText(v.day)), 0) << Messages();
        ASSERT_EQ(WriteText(id, "Title", v.title), 0) << Messages();
        ids.push_back(id);
        values[id] = v;
      }
    }
  }
  static std::string DateText(int32_t day) {
    // 2001-01-01 plus day days, as year month day.
    int y = 2001, m = 1, d = 1 + day;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (d > lengths[m - 1]) {
      d -= lengths[m - 1];
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
    char text[32];
    snprintf(text, sizeof text, "%04d %02d %02d", y, m, d);
    return text;
  }
  int16_t WriteInt(uint32_t id, const char* field, int32_t value) {
    ZynDocWriteArg w{};
    w.size = sizeof w;
    w.version = ZYN_VERSION;
    w.id = id;
    w.field = field;
    w.kind = ZYN_DOCVAL_INTEGER;
    w.value = value;
    return ZynDocWrite(session, &w);
  }
  int16_t WriteText(uint32_t id, const char* field, const std::string& text) {
    ZynDocWriteArg w{};
    w.size = sizeof w;
    w.version = ZYN_VERSION;
    w.id = id;
    w.field = field;
    w.kind = ZYN_DOCVAL_TEXT;
    w.data = text.c_str();
    return ZynDocWrite(session, &w);
  }
  ZynSearch* Search(const char* query, const char* sort, int32_t max_docs = 0, int16_t expect = 0) {
    ZynSearchNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.query = query;
    r.sort = sort;
    r.max_docs = max_docs;
    ZynSearch* s = nullptr;
    EXPECT_EQ(ZynSearchNew(session, &s, &r), expect) << sort << "\n" << Messages();
    if (s != nullptr) searches_.push_back(s);
    return s;
  }
  uint32_t Listed(ZynSearch* s) {
    ZynSearchInfoArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    ZynSearchInfo* block = nullptr;
    EXPECT_EQ(ZynSearchGetInfo(s, &a, &block), 0) << Messages();
    const uint32_t n = block != nullptr ? block->listed : 0;
    if (block != nullptr) {
      EXPECT_EQ(ZynSearchGetInfoFree(block), 0);
    }
    return n;
  }
  // The ids at every listed rank; each maps back to its rank.
  Ids Ranked(ZynSearch* s) {
    Ids out;
    const uint32_t n = Listed(s);
    for (uint32_t rank = 0; rank < n; ++rank) {
      uint32_t id = 0, score = 0;
      EXPECT_EQ(ZynSearchNthToDocId(s, static_cast<int32_t>(rank), &id, &score), 0) << rank;
      uint32_t back = 99999;
      EXPECT_EQ(ZynSearchDocIdToNth(s, id, &back), 0) << rank;
      EXPECT_EQ(back, rank);
      out.push_back(id);
    }
    uint32_t id = 0, score = 0;
    EXPECT_NE(ZynSearchNthToDocId(s, static_cast<int32_t>(n), &id, &score), 0);
    return out;
  }

  // One key of a sort text as the model reads it.
  enum Field { kRank, kDay, kTitle };
  struct Key {
    Field field;
    bool falling;
  };
  // The documents matching (every one, or every third), stably sorted by the keys in indexing
  // order, cut at max.
  Ids Model(bool thirds, const std::vector<Key>& keys, size_t max) const {
    // The newest document first: the order in which the search adds documents of equal values.
    Ids docs;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it)
      if (!thirds || values.at(*it).order % 3 == 0) docs.push_back(*it);
    std::stable_sort(docs.begin(), docs.end(), [&](uint32_t a, uint32_t b) {
      const Values& x = values.at(a);
      const Values& y = values.at(b);
      for (const Key& k : keys) {
        int c = 0;
        switch (k.field) {
          case kRank:
            c = x.rank < y.rank ? -1 : x.rank > y.rank;
            break;
          case kDay:
            c = x.day < y.day ? -1 : x.day > y.day;
            break;
          case kTitle:
            c = Collate(x.title, y.title);
            break;
        }
        if (c != 0) return k.falling ? c > 0 : c < 0;
      }
      return false;
    });
    if (docs.size() > max) docs.resize(max);
    return docs;
  }
  // Texts compare without regard to case here; an empty text first.
  static int Collate(const std::string& a, const std::string& b) {
    std::string x = a, y = b;
    for (char& ch : x) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    for (char& ch : y) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return x < y ? -1 : x > y;
  }

  ZynCollection* coll = nullptr;
  Ids ids;
  std::map<uint32_t, Values> values;

 private:
  std::vector<ZynSearch*> searches_;
};

// Sort texts of one to three keys over random values in four partitions, with and without a
// query, with maxima below, at and above the number of hits.
TEST_F(SortedSearchTest, ListsInTheOrderOfAStableSortByTheFields) {
  std::mt19937 rng(7);
  Fill({23, 1, 40, 17}, rng);
  if (HasFatalFailure()) return;
  struct Case {
    const char* sort;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"Rank asc", {{kRank, false}}},
      {"Rank desc", {{kRank, true}}},
      {"Stamp asc", {{kDay, false}}},
      {"Stamp desc Rank asc", {{kDay, true}, {kRank, false}}},
      {"Title asc", {{kTitle, false}}},
      {"Title desc Stamp asc Rank desc", {{kTitle, true}, {kDay, false}, {kRank, true}}},
      {"rank ASC title DESC", {{kRank, false}, {kTitle, true}}},
  };
  for (const Case& c : cases) {
    for (const bool thirds : {false, true}) {
      for (const int32_t max : {0, 1, 7, 27, 500}) {
        SCOPED_TRACE(std::string(c.sort) + (thirds ? " over \"third\"" : " over \"common\"") +
                     " max " + std::to_string(max));
        ZynSearch* s = Search(thirds ? "third" : "common", c.sort, max);
        ASSERT_NE(s, nullptr);
        const size_t cap = max == 0 ? 500 : static_cast<size_t>(max);
        const Ids model = Model(thirds, c.keys, cap);
        EXPECT_EQ(Ranked(s), model);
        // A document beyond the maximum has no rank.
        for (uint32_t id : ids) {
          if (std::find(model.begin(), model.end(), id) != model.end()) continue;
          uint32_t rank = 0;
          EXPECT_NE(ZynSearchDocIdToNth(s, id, &rank), 0) << id;
          break;
        }
      }
    }
  }
}

// Ties: documents of equal values list in the order the search added them, the newest first,
// across partitions, rising and falling alike; a second key orders them further.
TEST_F(SortedSearchTest, EqualValuesKeepTheirIndexingOrder) {
  std::mt19937 rng(11);
  Fill({5, 5, 5}, rng);
  if (HasFatalFailure()) return;
  for (uint32_t id : ids) {
    ASSERT_EQ(WriteInt(id, "Rank", 1), 0);
    values[id].rank = 1;
  }
  const Ids newest_first(ids.rbegin(), ids.rend());
  ZynSearch* s = Search("common", "Rank asc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Ranked(s), newest_first);
  ZynSearch* d = Search("common", "Rank desc");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Ranked(d), newest_first);
  ZynSearch* two = Search("common", "Rank asc Stamp desc");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(Ranked(two), Model(false, {{kRank, false}, {kDay, true}}, 500));
}

// A search by score and then a field lists through the tree kind as well: scores fall, equal
// scores by the field. A field that no document has has no value: every document ties.
TEST_F(SortedSearchTest, ScoreThenFieldAndAMissingField) {
  std::mt19937 rng(3);
  Fill({12, 12}, rng);
  if (HasFatalFailure()) return;
  ZynSearch* s = Search("common", "SCORE desc Rank asc");
  ASSERT_NE(s, nullptr);
  std::vector<uint32_t> scores;
  Ids got;
  const uint32_t n = Listed(s);
  ASSERT_EQ(n, ids.size());
  for (uint32_t rank = 0; rank < n; ++rank) {
    uint32_t id = 0, score = 0;
    ASSERT_EQ(ZynSearchNthToDocId(s, static_cast<int32_t>(rank), &id, &score), 0);
    got.push_back(id);
    scores.push_back(score);
  }
  for (size_t i = 1; i < got.size(); ++i) {
    ASSERT_GE(scores[i - 1], scores[i]) << i;
    if (scores[i - 1] == scores[i]) {
      EXPECT_LE(values[got[i - 1]].rank, values[got[i]].rank) << i;
    }
  }
  ZynSearch* none = Search("common", "NoSuchField asc");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(Ranked(none), Ids(ids.rbegin(), ids.rend()));
}

}  // namespace

namespace {

// Deleted documents leave a field-sorted search: the documents after them move up, the order of
// the others stays, also when the score is one of the keys.
TEST_F(SortedSearchTest, DeletedDocumentsLeaveTheSortedList) {
  std::mt19937 rng(5);
  Fill({9, 9}, rng);
  if (HasFatalFailure()) return;
  for (const char* sort : {"Rank desc Title asc", "SCORE desc Rank asc"}) {
    SCOPED_TRACE(sort);
    ZynSearch* s = Search("common", sort);
    ASSERT_NE(s, nullptr);
    Ids before = Ranked(s);
    ASSERT_EQ(before.size(), ids.size());
    // Every third listed document goes, by its key.
    std::vector<std::string> gone;
    Ids kept;
    for (size_t i = 0; i < before.size(); ++i) {
      if (i % 3 == 1) {
        ZynDocMapArg m{};
        m.size = sizeof m;
        m.version = ZYN_VERSION;
        m.id = before[i];
        ZynDocMapInfo* info = nullptr;
        ASSERT_EQ(ZynDocMap(session, &m, &info), 0) << Messages();
        gone.push_back(info->key);
        EXPECT_EQ(ZynDocMapFree(info), 0);
      } else {
        kept.push_back(before[i]);
      }
    }
    ASSERT_EQ(zyn_test::SubmitKeys(coll, ZYN_SUBMIT_DELETE, gone, true), 0) << Messages();
    EXPECT_EQ(Ranked(s), kept);
    // What is left for the next case.
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](uint32_t id) {
                               return std::find(kept.begin(), kept.end(), id) == kept.end();
                             }),
              ids.end());
  }
}

}  // namespace
