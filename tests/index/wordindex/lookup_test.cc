// Word lookup over one fixture: words with case variants, stems and soundex codes, a zone and an
// attribute, looked up by every operator this build answers, with and without the cluster
// columns, and in both folding modes; the result builder's limits.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Pos;

using Texts = std::multiset<std::string>;

const char* const kWords[] = {"Apple",   "apple",     "APPLE",      "run",    "runs",   "running",
                              "connect", "connected", "connecting", "Robert", "Rupert", "pear"};

class LookupTest : public FwTest {
 protected:
  // The fixture's index: kWords as given (or folded by fold: 'U' upper, 'L' lower), one in each
  // document, the zone "TITLE" and the attribute "COLOR RED".
  FwHandle* Fixture(const FwIndexShape& shape, char fold = 0, FwIndexObj* owner = nullptr) {
    FwWriter w(gsv);
    uint16_t doc = 0;
    for (const char* word : kWords) {
      std::string t = word;
      for (char& c : t)
        c = fold == 'U'   ? static_cast<char>(toupper(c))
            : fold == 'L' ? static_cast<char>(tolower(c))
                          : c;
      w.Add(FW_KIND_WORD, t, doc++, Pos(0, 0, 1));
    }
    // Kinds without a case column are folded to upper case, as builds fold them.
    w.Add(FW_KIND_ZONE, "TITLE", 0, Pos(0, 0, 0));
    w.Add(FW_KIND_ATTR, "COLOR RED", 1, Pos(0, 0, 0));
    w.SetDocuments(doc);
    KdbHandle* db = NewIndex(shape, "f" + std::to_string(++made_));
    if (db == nullptr) return nullptr;
    FwHandle* h = Open(db, nullptr, owner);
    if (h == nullptr || w.Write(h) != 0) return nullptr;
    return h;
  }
  // The texts of a lookup's entries; "<none>" without a result, "<rc>" on failure.
  Texts Lookup(FwHandle* h, const char* text, uint32_t op, int kind = FW_KIND_WORD) {
    FwLookupCursor c{text, 0, op, kind};
    FwLookupResult* r = nullptr;
    const int rc = FwLookup(gsv, &r, nullptr, h, &c);
    if (rc != 0) return {"<" + std::to_string(rc) + ">"};
    if (r == nullptr) return {"<none>"};
    Texts out;
    for (int32_t i = 0; i < r->count; ++i) {
      char buffer[300];
      const char* t = FwDidEntryRead(gsv, h, r->kind, r->entries[i], buffer, sizeof buffer);
      out.insert(t != nullptr ? t : "<unreadable>");
      if (i > 0) {
        EXPECT_LT(r->entries[i - 1], r->entries[i]);  // ascending
      }
    }
    FwLookupFree(gsv, r);
    return out;
  }
  int made_ = 0;
};

TEST_F(LookupTest, TableOfLookups) {
  FwIndexShape full;
  FwIndexShape bare;  // no cluster columns: the writer folds words to upper case, as builds do
  bare.casedex = bare.stemdex = bare.soundex = false;
  FwHandle* h = Fixture(full);
  FwHandle* b = Fixture(bare, 'U');
  ASSERT_NE(h, nullptr);
  ASSERT_NE(b, nullptr);
  const struct {
    FwHandle* h;
    const char* text;
    uint32_t op;
    int kind;
    Texts want;
  } cases[] = {
      {h, "apple", TPOP_WORD, FW_KIND_WORD, {"APPLE", "Apple", "apple"}},
      {h, "aPPLE", TPOP_WORD, FW_KIND_WORD, {"APPLE", "Apple", "apple"}},
      {h, "Apple", TPOP_WORD | TPOP_MOD_CASE, FW_KIND_WORD, {"Apple"}},
      {h, "APPLE", TPOP_CASE, FW_KIND_WORD, {"APPLE"}},
      {h, "aPPLE", TPOP_CASE, FW_KIND_WORD, {"<none>"}},
      {h, "connecting", TPOP_STEM, FW_KIND_WORD, {"connect", "connected", "connecting"}},
      {h, "running", TPOP_STEM, FW_KIND_WORD, {"running"}},
      {h, "Rubert", TPOP_SOUNDEX, FW_KIND_WORD, {"Robert", "Rupert"}},
      {h, "<title", TPOP_WORD, FW_KIND_PACKED, {"TITLE"}},
      {h, "=color red", TPOP_WORD, FW_KIND_PACKED, {"COLOR RED"}},
      {h, "title", TPOP_WORD, FW_KIND_ZONE, {"TITLE"}},
      {h, "title", TPOP_WORD, FW_KIND_WORD, {"<none>"}},
      {h, "?title", TPOP_WORD, FW_KIND_PACKED, {"<-2>"}},
      {h, "plum", TPOP_WORD, FW_KIND_WORD, {"<none>"}},
      {h, "pear", TPOP_WORD, FW_KIND_WORD, {"pear"}},
      {h, "app*", TPOP_WILDCARD, FW_KIND_WORD, {"<-2>"}},
      {h, "apple", TPOP_ALL, FW_KIND_WORD, {"<none>"}},  // no lookup of that operator
      // Without stem and soundex columns the operators fall back to the word; without a case
      // column the term is folded to upper case and found exactly.
      {b, "connecting", TPOP_STEM, FW_KIND_WORD, {"CONNECTING"}},
      {b, "robert", TPOP_SOUNDEX, FW_KIND_WORD, {"ROBERT"}},
      {b, "Apple", TPOP_WORD, FW_KIND_WORD, {"APPLE"}},
      {b, "apple", TPOP_CASE, FW_KIND_WORD, {"APPLE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.op) + (c.h == b ? " bare" : ""));
    recorder.Clear();
    EXPECT_EQ(Lookup(c.h, c.text, c.op, c.kind), c.want);
    EXPECT_EQ(recorder.Has(FW_E_LOOKUP), *c.want.begin() == "<-2>");
  }
}

TEST_F(LookupTest, CaseModeTwoFoldsToLowerCase) {
  FwIndexShape bare;
  bare.casedex = bare.stemdex = bare.soundex = false;
  FwIndexObj owner{};
  owner.case_mode = 2;
  FwHandle* h = Fixture(bare, 'L', &owner);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Lookup(h, "Apple", TPOP_WORD), Texts{"apple"});
  EXPECT_EQ(Lookup(h, "ROBERT", TPOP_WORD), Texts{"robert"});
}

TEST_F(LookupTest, LevelOneLookups) {
  FwIndexShape one;
  one.level = 1;
  FwHandle* h = Fixture(one);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Lookup(h, "apple", TPOP_WORD), (Texts{"APPLE", "Apple", "apple"}));
  EXPECT_EQ(Lookup(h, "connected", TPOP_STEM), (Texts{"connect", "connected", "connecting"}));
  EXPECT_EQ(Lookup(h, "Rubert", TPOP_SOUNDEX), (Texts{"Robert", "Rupert"}));
  EXPECT_EQ(Lookup(h, ".pear", TPOP_WORD, FW_KIND_PACKED), Texts{"pear"});
  int32_t first = -1, count = -1;
  EXPECT_EQ(FwTypeRange(gsv, h, '.', &first, &count), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 13);  // the words and the attribute; the zone has a table of its own
  EXPECT_EQ(FwTypeRange(gsv, h, '<', &first, &count), 1);
  EXPECT_EQ(count, 0);
}

TEST_F(LookupTest, ClassRangesAndQueryTerm) {
  FwHandle* h = Fixture(FwIndexShape{});
  ASSERT_NE(h, nullptr);
  const struct {
    int kind;
    int32_t first, count;
  } ranges[] = {{FW_KIND_WORD, 0, 12}, {FW_KIND_ZONE, 12, 1}, {FW_KIND_ATTR, 13, 1}};
  for (const auto& r : ranges) {
    int32_t first = -1, count = -1;
    ASSERT_EQ(FwClassRangeGet(gsv, h, r.kind, &first, &count), 0);
    EXPECT_EQ(first, r.first) << r.kind;
    EXPECT_EQ(count, r.count) << r.kind;
  }
  // Not found: where the word would stand (after the entry below it).
  FwLookupCursor c{"banana", 0, TPOP_WORD, FW_KIND_WORD};
  int32_t entry = -9;
  EXPECT_EQ(FwLookupQueryTerm(gsv, h, 0, &c, &entry), 1);
  char buffer[64];
  EXPECT_STREQ(FwDidEntryRead(gsv, h, FW_KIND_WORD, entry, buffer, sizeof buffer), "apple");
  EXPECT_EQ(FwLookupQueryTerm(gsv, h, 4, &c, &entry), -2);
}

TEST_F(LookupTest, ResultBuilderLimits) {
  // FwLookupAppend keeps maximum - 1 entries; the bitmap form refuses more than the maximum.
  FwLookupBuilder b{nullptr, nullptr, 0, 5};
  for (int32_t e = 20; e > 0; --e)
    ASSERT_EQ(FwLookupAppend(gsv, reinterpret_cast<uintptr_t>(&b), 0, e), 0);
  ASSERT_NE(b.result, nullptr);
  EXPECT_EQ(b.result->count, 4);
  ASSERT_EQ(FwLookupSort(gsv, b.result, FW_KIND_WORD, nullptr), 0);
  EXPECT_EQ(std::vector<int32_t>(b.result->entries, b.result->entries + 4),
            (std::vector<int32_t>{17, 18, 19, 20}));
  EXPECT_EQ(b.result->kind, FW_KIND_WORD);
  FwLookupFree(gsv, b.result);
  const uint8_t bits[2] = {0x05, 0x81};  // bits 0, 2, 8, 15
  FwLookupBuilder fb{nullptr, nullptr, 0, 4};
  int32_t count = 0;
  ASSERT_EQ(FwLookupFromBitmap(gsv, &fb, FW_KIND_WORD, bits, 100, 16, &count), 0);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(std::vector<int32_t>(fb.result->entries, fb.result->entries + 4),
            (std::vector<int32_t>{100, 102, 108, 115}));
  FwLookupFree(gsv, fb.result);
  FwLookupBuilder over{nullptr, nullptr, 0, 3};
  EXPECT_EQ(FwLookupFromBitmap(gsv, &over, FW_KIND_WORD, bits, 0, 16, &count), FW_E_WITHHELD);
  EXPECT_EQ(over.result, nullptr);
  const uint8_t none[2] = {0, 0};
  EXPECT_EQ(FwLookupFromBitmap(gsv, &over, FW_KIND_WORD, none, 0, 16, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(over.result, nullptr);
  // A packed cursor copies into itself with its kind from the class character.
  FwLookupCursor c{"<title", 0, TPOP_WORD, FW_KIND_PACKED};
  ASSERT_EQ(FwLookupCopy(gsv, &c, nullptr), &c);
  EXPECT_EQ(c.kind, FW_KIND_ZONE);
  EXPECT_STREQ(c.text, "title");
  FwLookupCursor bad{"xyz", 0, TPOP_WORD, FW_KIND_PACKED};
  EXPECT_EQ(FwLookupCopy(gsv, &bad, &c), nullptr);
}

}  // namespace
