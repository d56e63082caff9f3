// The word b-tree: when a tree is built and how deep, the node map of both layouts, a second
// build refused, finds through the tree against a linear search over random dictionaries of
// both levels, and damaged trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;

// Fixture for the word b-tree tests. Table writes the rows of an index directly and keeps the
// sorted words in texts, so the entry number a find returns can be checked against texts at the
// same position. The other helpers supply the stem rows, the depth a build should pick, and random
// words.
class BtreeTest : public FwTest {
 protected:
  // An index whose word table holds words (sorted here) of kind 1, and in level 2 a few zones
  // and attributes after them; no lists. With stems, STEMDEX is written too.
  FwHandle* Table(int level, std::vector<std::string> words, bool stems = false,
                  const std::string& name = "t") {
    FwIndexShape shape;
    shape.level = level;
    shape.stemdex = stems;
    shape.soundex = false;
    shape.casedex = true;
    KdbHandle* db = NewIndex(shape, name);
    if (db == nullptr) return nullptr;
    FwHandle* h = Open(db);
    if (h == nullptr) return nullptr;
    Sort(words);
    // Sorting puts equal words side by side, so this leaves one entry for each word. Random
    // dictionaries may therefore hold repeats, and entry i of the text field is texts[i].
    words.erase(std::unique(words.begin(), words.end()), words.end());
    texts = words;
    // The class character goes in front of the word only in level 2. In ASCII '.' comes before '<'
    // and '=', so the three extra rows can be appended after the words without breaking the order.
    const std::string mark = level == 2 ? "." : "";
    int32_t r = 0;
    for (const std::string& w : words)
      if (KDBF_write_string(gsv, db, h->schema->text_field, r++, (mark + w).c_str()) != 0)
        return nullptr;
    if (level == 2)
      for (const char* extra : {"<title", "<zone", "=color red"})
        if (KDBF_write_string(gsv, db, h->schema->text_field, r++, extra) != 0) return nullptr;
    if (stems && WriteStems(h) != 0) return nullptr;
    return h;
  }
  // Orders by the library's own comparison, the one the case-sensitive finds are given, and not by
  // that of std::string: a search by halves needs the rows in the order its comparison expects.
  // The length passed covers the terminating null.
  void Sort(std::vector<std::string>& v) {
    std::stable_sort(v.begin(), v.end(), [this](const std::string& a, const std::string& b) {
      return kdbfn_strcmp(gsv, reinterpret_cast<uintptr_t>(a.c_str()), b.c_str(),
                          static_cast<int32_t>(b.size() + 1)) < 0;
    });
  }
  // A word the stemmer refuses with a negative result stands as its own stem, so every word still
  // gets a stem row.
  std::string Stem(const std::string& w) {
    char out[512];
    return locStemcpy(gsv, out, w.c_str(), 257) >= 0 ? std::string(out) : w;
  }
  // Needs the texts that Table has set. Rows are sorted by stem and then by word entry; each
  // stores the entry number with a cluster bit that flips when the stem changes, so neighbours
  // with the same bit belong to one stem. Entries 4, 7 and 9 with the stems run, run and walk are
  // written as 4|mask, 7|mask and 9.
  int WriteStems(FwHandle* h) {
    std::vector<std::pair<std::string, int32_t>> rows;
    for (size_t i = 0; i < texts.size(); ++i)
      rows.push_back({Stem(texts[i]), static_cast<int32_t>(i)});
    std::stable_sort(rows.begin(), rows.end(), [this](const auto& a, const auto& b) {
      const int c = kdbfn_strcmp(gsv, reinterpret_cast<uintptr_t>(a.first.c_str()), b.first.c_str(),
                                 static_cast<int32_t>(b.first.size() + 1));
      return c != 0 ? c < 0 : a.second < b.second;
    });
    const uint32_t mask = h->schema->cluster_mask;
    uint32_t toggle = mask;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i > 0 && rows[i].first != rows[i - 1].first) toggle ^= mask;
      if (KDBF_write_integer(gsv, h->database, h->schema->stemdex_field, static_cast<int32_t>(i),
                             static_cast<int32_t>(rows[i].second | toggle)) != 0)
        return -2;
    }
    return 0;
  }
  // The depth is the first byte of a three-byte header: entry 1 for the word tree, entry 2 for the
  // stem tree. A header that can't be read gives -1, so callers test for "no tree" with a depth of
  // 0 or less.
  int Depth(FwHandle* h, int32_t header) {
    uint8_t e[3] = {};
    if (KDBF_read_entry(gsv, h->database, h->schema->index_field, header, e, 3) != 0) return -1;
    return e[0];
  }
  // The depth the build chooses for n entries of the key field.
  int ExpectedDepth(FwHandle* h, int field, int32_t n) {
    // The rule picks the greatest depth, up to the level's maximum, that still leaves more than
    // half of a 1024-byte block of entries to each range. With a width of 8, p is 128 and the half
    // is 64: 4096 entries give depth 5 (4096 >> 5 is 128, but >> 6 is only 64), and 70000 give 10
    // (70000 >> 10 is 68).
    const int w = std::max(KDBF_table_width(gsv, h->database, field), 8);
    const int p = 1024 / w;
    const int max = h->schema->level == 1 ? 13 : 21;
    if ((n >> max) > p / 2) return max;
    for (int d = max - 1; d >= 0; --d)
      if ((n >> d) > p / 2) return d;
    return 0;
  }
  // Random words with shared prefixes and case variants.
  static std::vector<std::string> Dictionary(std::mt19937& rng, int n) {
    static const char* const kPrefixes[] = {"", "pre", "prefix", "inter", "a", "zz", "con", "re"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      std::string w = kPrefixes[rng() % 8];
      const int len = 1 + static_cast<int>(rng() % 9);
      // The first two letters come from a, b and c only, so many words share their beginnings and
      // neighbouring entries differ late.
      for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % (k < 2 ? 3 : 26));
      out.push_back(w);
      if (rng() % 7 == 0) {  // a case variant
        std::string v = w;
        v[0] = static_cast<char>(toupper(v[0]));
        out.push_back(v);
      }
      // A word and its form in "s" make close neighbours, one a prefix of the other.
      if (rng() % 11 == 0) out.push_back(w + "s");
    }
    return out;
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(c));
    return s;
  }

  // The distinct words of the latest Table call, in entry order. A second call replaces them, so
  // checks against an earlier handle must come before it.
  std::vector<std::string> texts;
};

TEST_F(BtreeTest, TreeOnlyFrom4096EntriesAtTheDepthOfTheRule) {
  for (int level : {1, 2}) {
    for (int32_t n : {4095, 4096, 70000}) {
      SCOPED_TRACE(level * 100000 + n);
      std::vector<std::string> words;
      for (int32_t i = 0; i < n; ++i) {
        char w[16];
        // Zero padding gives the numbers one width, so the words are distinct and their text order
        // is their numeric order.
        snprintf(w, sizeof w, "w%06d", i);
        words.push_back(w);
      }
      // Level 2 adds three entries of other classes: take them off the word count.
      if (level == 2) words.resize(static_cast<size_t>(n - 3));
      FwHandle* h =
          Table(level, words, false, "t" + std::to_string(level) + "_" + std::to_string(n));
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(FwBtIndexBuild(gsv, h), 0);
      const int32_t count = KDBF_num_entries(gsv, h->database, h->schema->text_field);
      ASSERT_EQ(count, n);
      const int depth = Depth(h, 1);
      if (n < 4096) {
        EXPECT_LE(depth, 0);  // no tree, and entry 1 not even made
      } else {
        EXPECT_EQ(depth, ExpectedDepth(h, h->schema->text_field, n));
        EXPECT_GT(depth, 0);
        uint8_t header[3] = {};
        ASSERT_EQ(KDBF_read_entry(gsv, h->database, h->schema->index_field, 1, header, 3), 0);
        if (level == 1) {
          EXPECT_EQ(header[1] | header[2] << 8, 16);
        } else {
          EXPECT_EQ(header[1], 7);
          EXPECT_EQ(header[2], 0);
        }
        // The nodes start at entry 16 and a tree of depth D has 2^D - 1 of them: depth 5 ends the
        // field at 16 + 31 = 47 entries.
        EXPECT_EQ(KDBF_num_entries(gsv, h->database, h->schema->index_field),
                  16 + (1 << depth) - 1);
      }
    }
  }
}

TEST_F(BtreeTest, NodeMapExamples) {
  // The third value is the tree's depth, negative for the level 1 layout. There a left child is
  // the next number and a right child follows the whole left subtree: in a tree of three levels
  // the left half takes 1 to 3, so the right child of the root is 4.
  FwBtCursor root{0, 0, -3, 0, 0};
  FwBtCursor left = root, right = root;
  FwBtMapStep(&left, 0);
  FwBtMapStep(&right, 1);
  EXPECT_EQ(left.node, 1u);
  EXPECT_EQ(right.node, 4u);
  FwBtCursor ll = left, lr = left;
  FwBtMapStep(&ll, 0);
  FwBtMapStep(&lr, 1);
  EXPECT_EQ(ll.node, 2u);
  EXPECT_EQ(lr.node, 3u);
  EXPECT_EQ(lr.depth, 2);
  // In the level 2 layout, seven full levels hold 127 nodes. From node 6 at depth 6 the children
  // therefore lie beyond that block, at 127 and, another 127 further, at 254.
  FwBtCursor bottom{6, 6, 14, 0, 0};
  FwBtCursor bl = bottom, br = bottom;
  FwBtMapStep(&bl, 0);
  FwBtMapStep(&br, 1);
  EXPECT_EQ(bl.node, 127u);
  EXPECT_EQ(br.node, 254u);
  FwBtCursor other = bottom;
  FwBtMapStep(&other, 2);  // any other branch only adds to the depth
  EXPECT_EQ(other.node, 6u);
  EXPECT_EQ(other.depth, 7);
}

// Both layouts number the 2^D - 1 nodes of a tree from 0 without gaps or repeats.
TEST_F(BtreeTest, NodeMapsAreOneToOne) {
  for (int level : {1, 2}) {
    for (int d = 1; d <= (level == 1 ? 13 : 16); ++d) {
      SCOPED_TRACE(level * 100 + d);
      std::vector<uint8_t> seen((size_t{1} << d) - 1, 0);
      std::vector<FwBtCursor> stack{{0, 0, static_cast<int8_t>(level == 1 ? -d : d), 0, 0}};
      size_t count = 0;
      bool ok = true;
      while (!stack.empty() && ok) {
        FwBtCursor c = stack.back();
        stack.pop_back();
        // The range is tested before seen is indexed, so a wrong number from the map ends the walk
        // instead of reading outside the vector.
        ok = c.node < seen.size() && !seen[c.node];
        if (!ok) break;
        seen[c.node] = 1;
        ++count;
        // Nodes at depth d - 1 are the leaves; stepping from them would leave the tree.
        if (c.depth < d - 1) {
          FwBtCursor l = c, r = c;
          FwBtMapStep(&l, 0);
          FwBtMapStep(&r, 1);
          stack.push_back(r);
          stack.push_back(l);
        }
      }
      EXPECT_TRUE(ok);
      // Numbers that are in range, unrepeated and as many as the nodes must fill the range without
      // gaps.
      EXPECT_EQ(count, seen.size());
    }
  }
}

TEST_F(BtreeTest, SecondBuildRefusedStemTreeAfterWordTree) {
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) words.push_back("running" + std::to_string(i));
  FwHandle* h = Table(2, words, true);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(FwBtTreeBuild(gsv, h, FW_TREE_WORDS), 0);
  ASSERT_EQ(FwBtTreeBuild(gsv, h, FW_TREE_STEMS), 0);
  const int dw = Depth(h, 1), ds = Depth(h, 2);
  EXPECT_GT(dw, 0);
  EXPECT_GT(ds, 0);
  // The stem tree is appended to the same field: the word tree ends at 16 + 2^dw - 1 entries and
  // the stem tree adds 2^ds - 1.
  EXPECT_EQ(KDBF_num_entries(gsv, h->database, h->schema->index_field),
            (1 << dw) + 15 + (1 << ds) - 1);
  EXPECT_EQ(FwBtTreeBuild(gsv, h, FW_TREE_WORDS), -2);
  EXPECT_TRUE(recorder.Has(FW_E_TREE_EXISTS));
  // Cleared so that the report of the first refusal can't satisfy the check of the second.
  recorder.Clear();
  EXPECT_EQ(FwBtTreeBuild(gsv, h, FW_TREE_STEMS), -2);
  EXPECT_TRUE(recorder.Has(FW_E_TREE_EXISTS));
  EXPECT_EQ(FwBtTreeBuild(gsv, h, 5), -2);
  EXPECT_TRUE(recorder.Has(FW_E_TREE_SELECTOR));
}

TEST_F(BtreeTest, IndexFieldOfAnotherWidthRefused) {
  // The tree's entries are three bytes; this descriptor declares the index field with four.
  const std::string cls = File("odd.ddd",
                               "$control: 1\ndescriptor:\n{\ndata-table: w\n{\n"
                               "varwidth: FWWORD ht\nvarwidth: FWDATA hd\n}\n"
                               "data-table: b\n{\nfixwidth: FWIDX 4 TEXT\n}\n}\n$$\n");
  KdbHandle* db = Create(dir / "odd.did", cls);
  ASSERT_NE(db, nullptr);
  FwHandle* h = Open(db);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(FwBtIndexBuild(gsv, h), -2);
  EXPECT_TRUE(recorder.Has(FW_E_INDEX_WIDTH));
}

// Over random dictionaries, a find through the tree finds what a linear search finds, case
// sensitive and not, present words and absent ones, in both levels.
TEST_F(BtreeTest, FindEqualsLinearSearch) {
  std::mt19937 rng(3);
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    FwHandle* h = Table(level, Dictionary(rng, 9000), false, "d" + std::to_string(level));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(FwBtIndexBuild(gsv, h), 0);
    ASSERT_GT(Depth(h, 1), 0);
    std::vector<std::string> queries;
    for (int i = 0; i < 1500; ++i) {
      std::string q = texts[rng() % texts.size()];
      // Puts the first letter's capital at a random place: at place 0 it makes a case variant,
      // elsewhere usually a word that is absent.
      if (rng() % 3 == 0) q[rng() % q.size()] = static_cast<char>(toupper(q[0]));
      if (rng() % 4 == 0) q += static_cast<char>('a' + rng() % 26);
      if (rng() % 9 == 0) q = q.substr(0, 1 + rng() % q.size());
      queries.push_back(q);
    }
    queries.insert(queries.end(), {"", "a", "zzzzzzzz", "0", "~"});
    const uint8_t mark = level == 2 ? '.' : 0;
    const std::set<std::string> present(texts.begin(), texts.end());
    std::set<std::string> lowered;
    for (const std::string& t : texts) lowered.insert(Lower(t));
    for (const std::string& q : queries) {
      SCOPED_TRACE(q);
      const bool exact = present.count(q) == 1, folded = lowered.count(Lower(q)) == 1;
      for (int sensitive = 0; sensitive < 2; ++sensitive) {
        FwBtKey key{mark, q.c_str(), FW_KIND_WORD, sensitive ? kdbfn_strcmp : kdbfn_stricmp};
        int32_t entry = -1;
        // The result is 0 for a hit, positive for an absent word and negative for an error. A find
        // that ignores case may land on any of several variants, so its entry is compared in lower
        // case only.
        const int rc = FwBtreeFind(gsv, h, FW_TREE_WORDS, &key, &entry);
        ASSERT_GE(rc, 0);
        EXPECT_EQ(rc == 0, sensitive ? exact : folded);
        if (rc == 0) {
          ASSERT_GE(entry, 0);
          ASSERT_LT(entry, static_cast<int32_t>(texts.size()));
          if (sensitive)
            EXPECT_EQ(texts[entry], q);
          else
            EXPECT_EQ(Lower(texts[entry]), Lower(q));
        }
        // The descent narrows the range to one that holds the entry.
        int32_t low = 0, high = KDBF_num_entries(gsv, h->database, h->schema->text_field);
        // Starts from the whole table and ends with a half-open range, low included and high not.
        // The bound of 1000 shows that the tree did narrow it, for absent words too.
        ASSERT_EQ(FwBtreeDescend(gsv, h, FW_TREE_WORDS, &key, &low, &high), 0);
        EXPECT_LT(high - low, 1000);
        if (rc == 0) {
          EXPECT_LE(low, entry);
          EXPECT_LT(entry, high);
        }
      }
    }
    // Finds still succeed after a tree is given up as damaged, so the right answers alone wouldn't
    // prove that the tree was used.
    EXPECT_FALSE(recorder.Has(FW_E_TREE_DAMAGED));
  }
}

// Stem finds through the stem tree find the stems a linear search finds.
TEST_F(BtreeTest, StemFindEqualsLinearSearch) {
  std::mt19937 rng(8);
  std::vector<std::string> words = Dictionary(rng, 6000);
  for (const char* w : {"run", "runs", "running", "runner", "connect", "connected", "connection"})
    words.push_back(w);
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    FwHandle* h = Table(level, words, true, "s" + std::to_string(level));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(FwBtIndexBuild(gsv, h), 0);
    ASSERT_GT(Depth(h, 2), 0);
    std::set<std::string> stems;
    for (const std::string& t : texts) stems.insert(Lower(Stem(t)));
    for (int i = 0; i < 800; ++i) {
      std::string q = Stem(texts[rng() % texts.size()]);
      if (i % 5 == 0) q += "q";
      SCOPED_TRACE(q);
      FwLookupCursor c{q.c_str(), 0, TPOP_STEM, FW_KIND_WORD};
      int32_t position = -1;
      const int rc = FwLookupQueryTerm(gsv, h, FW_TREE_STEMS, &c, &position);
      ASSERT_GE(rc, 0);
      EXPECT_EQ(rc == 0, stems.count(Lower(q)) == 1);
      if (rc == 0) {
        int32_t raw = 0;
        ASSERT_EQ(KDBF_read_integer(gsv, h->database, h->schema->stemdex_field, position, &raw), 0);
        // Takes the cluster bit off the row to leave the word's entry number. Were the mask
        // 0x8000, a row of 0x8005 would give 5.
        const int32_t item = raw & static_cast<int32_t>(h->schema->cluster_mask - 1);
        EXPECT_EQ(Lower(Stem(texts[item])), Lower(q));
      }
    }
  }
}

// A damaged tree is reported once per handle and finds still find, without it.
TEST_F(BtreeTest, DamagedTreesGiveWayToThePlainSearch) {
  std::mt19937 rng(4);
  FwHandle* h = Table(2, Dictionary(rng, 6000));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(FwBtIndexBuild(gsv, h), 0);
  const int field = h->schema->index_field;
  const int depth = Depth(h, 1);
  ASSERT_GT(depth, 1);
  // A failed assertion in here leaves only the lambda, not the test.
  auto put = [&](int32_t entry, uint8_t a, uint8_t b, uint8_t c) {
    const uint8_t e[3] = {a, b, c};
    ASSERT_EQ(KDBF_write_entry(gsv, h->database, field, entry, e, 3), 0);
  };
  uint8_t root[3], header[3];
  ASSERT_EQ(KDBF_read_entry(gsv, h->database, field, 16, root, 3), 0);
  ASSERT_EQ(KDBF_read_entry(gsv, h->database, field, 1, header, 3), 0);
  // The two depths fail for different reasons: 30 is above the level's maximum of 21, while 20 is
  // allowed but would need over a million nodes, far more than this table has.
  const struct {
    const char* what;
    int32_t entry;
    uint8_t bytes[3];
  } cases[] = {
      {"root refers to an ancestor", 16, {1, 'A', 'B'}},
      {"root refers by length", 16, {0, 0x13, 'A'}},
      {"prefix longer than the ancestor's", 17, {0, 0x1F, 'A'}},
      {"depth beyond the level", 1, {30, 7, 0}},
      {"depth beyond the table", 1, {20, 7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(16, root[0], root[1], root[2]);
    put(1, header[0], header[1], header[2]);
    put(c.entry, c.bytes[0], c.bytes[1], c.bytes[2]);
    // The report is made once per handle, so each case needs a handle that has not yet met a
    // damaged tree.
    FwHandle* fresh = Open(h->database);
    ASSERT_NE(fresh, nullptr);
    recorder.Clear();
    // Many finds on one handle, so that the count below shows the later ones stay silent.
    for (int i = 0; i < 30; ++i) {
      const std::string& q = texts[rng() % texts.size()];
      FwBtKey key{'.', q.c_str(), FW_KIND_WORD, kdbfn_strcmp};
      int32_t entry = -1;
      ASSERT_EQ(FwBtreeFind(gsv, fresh, FW_TREE_WORDS, &key, &entry), 0) << q;
      EXPECT_EQ(texts[entry], q);
    }
    int reports = 0;
    for (const auto& m : recorder.messages) reports += m.code == FW_E_TREE_DAMAGED;
    EXPECT_EQ(reports, 1);
    CloseHandle(fresh);
  }
}

}  // namespace
