// The highlight term table: entries and their keys, buckets and lists, lookups by kind and id,
// refused operators, long texts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <zyn/zyn.h>

#include "support/locale_session.h"

namespace {

// Adds terms to a highlight term table and checks them from two sides: what HlTabFind answers, and
// where the entry sits in the table's buckets, lists and counters. The fixture gives each test its
// own empty table in an English session, because stem terms depend on the locale in use. Found
// entries belong to the table, so tests compare them by address and don't free them. The two
// bucket helpers walk the chains directly, which shows sharing and misplaced entries that a lookup
// alone would hide.
class HlTabTest : public zyn_test::LocaleSessionTest {
 protected:
  // The base set-up must come first, since it provides the session that the locale and the table
  // need. If it stops early, the table stays null, which HlTabFree accepts in TearDown.
  void SetUp() override {
    LocaleSessionTest::SetUp();
    Use("english");
    ASSERT_EQ(HlTabNew(gsv, &table), 0);
  }
  // The table goes before the base tear-down, because freeing it still needs the session.
  void TearDown() override {
    EXPECT_EQ(HlTabFree(gsv, table), 0);
    LocaleSessionTest::TearDown();
  }
  // Counts how often the entry is linked over all chains: 1 is a normal bucket entry, 0 one that
  // lives only on a list, and 2 would be a double link.
  int BucketEntries(const HlTabEntry* entry) {
    int n = 0;
    for (const HlTabEntry* e : table->buckets) {
      for (; e != nullptr; e = e->next) n += e == entry;
    }
    return n;
  }
  // The chain's head stands for the bucket, so two entries share a bucket when this gives the same
  // pointer. It is null for an entry in no bucket.
  const HlTabEntry* BucketOf(const HlTabEntry* entry) {
    for (const HlTabEntry* head : table->buckets) {
      for (const HlTabEntry* e = head; e != nullptr; e = e->next) {
        if (e == entry) return head;
      }
    }
    return nullptr;
  }
  HlTab* table = nullptr;
};

TEST_F(HlTabTest, NewTableIsEmptyWithTwoPages) {
  for (const HlTabEntry* head : table->buckets) EXPECT_EQ(head, nullptr);
  EXPECT_EQ(table->patterns, nullptr);
  EXPECT_EQ(table->soundex, nullptr);
  for (const HlTabPage& page : table->pages) {
    EXPECT_EQ(page.capacity, HLTAB_PAGE_STEP);
    EXPECT_EQ(page.count, 0);
    EXPECT_NE(page.slots, nullptr);
  }
  EXPECT_EQ(HlTabFree(gsv, nullptr), 0);
  // A missing place for the result is refused, while freeing a null table just above counts as
  // success.
  EXPECT_EQ(HlTabNew(gsv, nullptr), -2);
}

TEST_F(HlTabTest, CaseAndPlainWordsShareABucketButNeverAnswerForEachOther) {
  ASSERT_EQ(HlTabAdd(gsv, table, ".Apple", TPOP_WORD | TPOP_MOD_CASE, 1), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, ".Apple", TPOP_WORD, 2), 0);
  EXPECT_EQ(table->cases, 1);
  EXPECT_EQ(table->words, 1);

  HlTabEntry* with_case = HlTabFind(gsv, table, ".Apple", TPOP_WORD | TPOP_MOD_CASE, 0);
  HlTabEntry* plain = HlTabFind(gsv, table, ".Apple", TPOP_WORD, 0);
  ASSERT_NE(with_case, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(with_case, plain);
  EXPECT_EQ(with_case->code, HLTAB_CODE_CASE);
  EXPECT_EQ(plain->code, TPOP_WORD);
  EXPECT_EQ(BucketOf(with_case), BucketOf(plain));
  // The case word needs no key of its own: the key points at the stored text itself.
  EXPECT_EQ(with_case->key, with_case->text);

  // A token differing only in case finds the plain word, never the case word.
  EXPECT_EQ(HlTabFind(gsv, table, ".APPLE", TPOP_WORD, 0), plain);
  // Asked with the case modifier, the other spelling finds nothing, not even the plain word that
  // matched it above.
  EXPECT_EQ(HlTabFind(gsv, table, ".APPLE", TPOP_WORD | TPOP_MOD_CASE, 0), nullptr);
  // Ids: 0 is any, another id finds nothing.
  EXPECT_EQ(HlTabFind(gsv, table, ".Apple", TPOP_WORD, 2), plain);
  EXPECT_EQ(HlTabFind(gsv, table, ".Apple", TPOP_WORD, 1), nullptr);
  EXPECT_EQ(HlTabFind(gsv, table, ".Apple", TPOP_WORD | TPOP_MOD_CASE, 1), with_case);
  // The class character is part of the text.
  EXPECT_EQ(HlTabFind(gsv, table, "<Apple", TPOP_WORD, 0), nullptr);
}

TEST_F(HlTabTest, DuplicatesNullAndEmptyTextsAddNothing) {
  ASSERT_EQ(HlTabAdd(gsv, table, ".pear", TPOP_WORD, 3), 0);
  // Words compare without regard to case, so this is the entry already there, and adding it again
  // still returns 0.
  EXPECT_EQ(HlTabAdd(gsv, table, ".PEAR", TPOP_WORD, 3), 0);
  EXPECT_EQ(HlTabAdd(gsv, table, ".pear", TPOP_WORD, 0), 0);  // id 0 finds the entry
  EXPECT_EQ(HlTabAdd(gsv, table, nullptr, TPOP_WORD, 3), 0);
  EXPECT_EQ(HlTabAdd(gsv, table, "", TPOP_WORD, 3), 0);
  EXPECT_EQ(table->words, 1);
  ASSERT_EQ(HlTabAdd(gsv, table, ".pear", TPOP_WORD, 4), 0);  // another id is another term
  EXPECT_EQ(table->words, 2);
  EXPECT_EQ(HlTabFind(gsv, table, nullptr, TPOP_WORD, 0), nullptr);
  EXPECT_EQ(HlTabFind(gsv, table, "", TPOP_WORD, 0), nullptr);
}

TEST_F(HlTabTest, ZoneAndAttributeTermsAreCounted) {
  ASSERT_EQ(HlTabAdd(gsv, table, "<title", TPOP_WORD, 1), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, "=lang en", TPOP_WORD, 2), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, "=lang e*", TPOP_WILDCARD, 3), 0);
  // The text's first character picks the counter, the operator another. "<title" adds to zones and
  // words, "=lang en" to attributes and words, and "=lang e*" to attributes only, being a
  // Wildcard: 1 zone, 2 attributes, 2 words.
  EXPECT_EQ(table->zones, 1);
  EXPECT_EQ(table->attributes, 2);
  EXPECT_EQ(table->words, 2);
  EXPECT_NE(HlTabFind(gsv, table, "<TITLE", TPOP_WORD, 0), nullptr);
  EXPECT_NE(HlTabFind(gsv, table, "=lang en", TPOP_WORD, 0), nullptr);
}

TEST_F(HlTabTest, StemsMeetThroughTheLocalesStemmer) {
  char a[HLTAB_BUFFER], b[HLTAB_BUFFER], c[HLTAB_BUFFER];
  ASSERT_GE(locStemcpy(gsv, a, "walking", sizeof a), 0);
  ASSERT_GE(locStemcpy(gsv, b, "walked", sizeof b), 0);
  ASSERT_GE(locStemcpy(gsv, c, "wall", sizeof c), 0);
  // These checks guard the rest of the test: unless the stemmer joins "walking" with "walked" and
  // keeps "wall" apart, the lookups below would prove nothing about the table.
  ASSERT_STREQ(a, b);
  ASSERT_STRNE(a, c);

  ASSERT_EQ(HlTabAdd(gsv, table, ".walking", TPOP_STEM, 5), 0);
  EXPECT_EQ(table->stems, 1);
  HlTabEntry* entry = HlTabFind(gsv, table, ".walked", TPOP_STEM, 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->text, ".walking");
  // The key is the class character followed by the stem, while the text stays as it was added.
  EXPECT_EQ(std::string(static_cast<const char*>(entry->key)), std::string(".") + a);
  EXPECT_EQ(BucketEntries(entry), 1);
  EXPECT_EQ(HlTabFind(gsv, table, ".WALKED", TPOP_STEM, 5), entry);
  EXPECT_EQ(HlTabFind(gsv, table, ".walked", TPOP_STEM, 6), nullptr);
  EXPECT_EQ(HlTabFind(gsv, table, ".wall", TPOP_STEM, 0), nullptr);
  EXPECT_EQ(HlTabFind(gsv, table, "<walked", TPOP_STEM, 0), nullptr);  // class takes part
  EXPECT_EQ(HlTabFind(gsv, table, ".walked", TPOP_WORD, 0), nullptr);  // no word entry
  // Adding another form of the same stem finds the entry: nothing added.
  ASSERT_EQ(HlTabAdd(gsv, table, ".walked", TPOP_STEM, 5), 0);
  EXPECT_EQ(table->stems, 1);
}

TEST_F(HlTabTest, SoundexEntriesGoToTheirList) {
  ASSERT_EQ(HlTabAdd(gsv, table, ".Robert", TPOP_SOUNDEX, 1), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, ".Lee", TPOP_SOUNDEX, 2), 0);
  ASSERT_NE(table->soundex, nullptr);
  EXPECT_STREQ(table->soundex->text, ".Lee");  // newest first
  for (const HlTabEntry* head : table->buckets) EXPECT_EQ(head, nullptr);
  // Standard Soundex gives Robert and Rupert the same code, R163, so one finds the other.
  HlTabEntry* entry = HlTabFind(gsv, table, ".rupert", TPOP_SOUNDEX, 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->text, ".Robert");
  // Id 2 belongs to ".Lee", whose code differs, and the matching ".Robert" has id 1. Both sound
  // and id must fit.
  EXPECT_EQ(HlTabFind(gsv, table, ".rupert", TPOP_SOUNDEX, 2), nullptr);
  EXPECT_EQ(HlTabFind(gsv, table, ".Jackson", TPOP_SOUNDEX, 0), nullptr);
}

TEST_F(HlTabTest, PatternsLoneStarAndTypoErrors) {
  ASSERT_EQ(HlTabAdd(gsv, table, ".*", TPOP_WILDCARD, 1), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, ".col*r", TPOP_WILDCARD | TPOP_MOD_CASE, 2), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, ".colour", TPOP_TYPO, 0), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, ".flavour", TPOP_TYPO, 1), 0);

  HlTabEntry* star = HlTabFind(gsv, table, ".*", TPOP_WILDCARD, 0);
  ASSERT_NE(star, nullptr);
  // The flag marks a pattern that is nothing but a star; ".col*r" below contains one and doesn't
  // get it.
  EXPECT_EQ(star->flags & HLENT_STAR, HLENT_STAR);
  // Unlike a case word, this pattern is found by its upper-case text even with the case modifier.
  HlTabEntry* wild = HlTabFind(gsv, table, ".COL*R", TPOP_WILDCARD | TPOP_MOD_CASE, 0);
  ASSERT_NE(wild, nullptr);
  EXPECT_EQ(wild->code, TPOP_WILDCARD | TPOP_MOD_CASE);  // modifiers kept
  EXPECT_EQ(wild->flags & HLENT_STAR, 0);
  EXPECT_NE(wild->key, static_cast<void*>(wild->text));  // compiled

  HlTabEntry* typo = HlTabFind(gsv, table, ".colour", TPOP_TYPO, 0);
  ASSERT_NE(typo, nullptr);
  EXPECT_EQ(typo->id, 0);
  ASSERT_NE(typo->key, static_cast<void*>(typo->text));
  // For a Typo term the id goes with the errors allowed: id 0 gives 2 here, and id 1 gives 1 for
  // ".flavour".
  EXPECT_EQ(static_cast<ShiftOrPattern*>(typo->key)->errors, 2);
  HlTabEntry* flavour = HlTabFind(gsv, table, ".flavour", TPOP_TYPO, 0);
  ASSERT_NE(flavour, nullptr);
  ASSERT_NE(flavour->key, static_cast<void*>(flavour->text));
  EXPECT_EQ(static_cast<ShiftOrPattern*>(flavour->key)->errors, 1);
  EXPECT_EQ(HlTabFind(gsv, table, ".flavour", TPOP_TYPO, 1), flavour);
  EXPECT_EQ(HlTabFind(gsv, table, ".flavour", TPOP_TYPO, 2), nullptr);
  // A pattern is found by its own operator: the same text as a Wildcard is another term.
  EXPECT_EQ(HlTabFind(gsv, table, ".colour", TPOP_WILDCARD, 0), nullptr);
  EXPECT_EQ(HlTabFind(gsv, table, ".col*r", TPOP_WILDCARD, 0), nullptr);
  // Newest first, and no pattern in a bucket.
  EXPECT_EQ(table->patterns, flavour);
  EXPECT_EQ(BucketEntries(star) + BucketEntries(typo), 0);
}

TEST_F(HlTabTest, OperatorsThatAreNotWordKindsAreRefused) {
  const int32_t codes[] = {0,  TPOP_AND,    TPOP_FIELD, TPOP_THESAURUS, TPOP_EQ,
                           36, TPOP_PHRASE, 17,         TPOP_NEAR,      0x1FF};
  for (int32_t code : codes) {
    // Adding reports the refusal as -2, but looking up has only null to answer with, the same as
    // for a term that isn't there.
    EXPECT_EQ(HlTabAdd(gsv, table, ".word", code, 1), -2) << code;
    EXPECT_EQ(HlTabFind(gsv, table, ".word", code, 0), nullptr) << code;
  }
  for (const HlTabEntry* head : table->buckets) EXPECT_EQ(head, nullptr);
  EXPECT_EQ(table->patterns, nullptr);
  EXPECT_EQ(table->soundex, nullptr);
  EXPECT_EQ(table->words + table->stems + table->cases, 0);
}

TEST_F(HlTabTest, LongTokensAreMatchedWhole) {
  // The token has 5000 bytes, the class character and 4999 letters. The prefix keeps the first
  // 255, so a lookup that cut the token to that length would wrongly meet these terms.
  std::string token = "." + std::string(4999, 'x');
  std::string prefix = token.substr(0, 255);
  ASSERT_EQ(HlTabAdd(gsv, table, prefix.c_str(), TPOP_STEM, 1), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, prefix.c_str(), TPOP_WORD, 1), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, prefix.c_str(), TPOP_SOUNDEX, 1), 0);
  ASSERT_EQ(HlTabAdd(gsv, table, prefix.c_str(), TPOP_TYPO, 1), 0);
  // The cut prefix of the token is no match of any kind.
  for (int32_t code : {TPOP_STEM, TPOP_WORD, TPOP_TYPO, TPOP_WILDCARD}) {
    EXPECT_EQ(HlTabFind(gsv, table, token.c_str(), code, 0), nullptr) << code;
  }
  // A long stem term is kept whole and met by the same long token only.
  ASSERT_EQ(HlTabAdd(gsv, table, token.c_str(), TPOP_STEM, 2), 0);
  HlTabEntry* whole = HlTabFind(gsv, table, token.c_str(), TPOP_STEM, 0);
  ASSERT_NE(whole, nullptr);
  // For a stem term this long the key is the text itself, not a separate stem.
  EXPECT_EQ(whole->key, static_cast<void*>(whole->text));
  EXPECT_EQ(whole->id, 2);
  std::string other = token;
  // The change lies far behind the first 255 bytes, so only a comparison of the whole text notices
  // it.
  other[4000] = 'y';
  EXPECT_EQ(HlTabFind(gsv, table, other.c_str(), TPOP_STEM, 0), nullptr);
  std::string upper = token;
  // Starts at 1 to leave the class character alone; only the letters change case.
  for (size_t i = 1; i < upper.size(); ++i) upper[i] = 'X';
  EXPECT_EQ(HlTabFind(gsv, table, upper.c_str(), TPOP_STEM, 0), whole);
  // After the long texts the stem buffer must still hold a terminated string within its size.
  EXPECT_EQ(strlen(table->stem_buffer) < HLTAB_BUFFER, true);
}

TEST_F(HlTabTest, ResetClearsSlotsAndCursor) {
  // The slots point at a local object that is gone before TearDown frees the table, so the reset
  // must drop the pointers without freeing what they point to.
  HlInst inst{};
  for (HlInst*& slot : table->current) slot = &inst;
  table->cursor = 3;
  HlTabReset(gsv, table);
  for (HlInst* slot : table->current) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(table->cursor, 0);
  HlTabReset(gsv, nullptr);
}

}  // namespace
