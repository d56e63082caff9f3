// The built-in locales and the locale operations: class and case of every byte, sort values
// and comparisons, ordinal lookup, sort-value strings, number formats and the charset guess.
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/locale_session.h"
#include "support/session.h"
#include "support/session_state.h"

namespace {

using zyn_test::SessionTest;

// Checks the locale operations against expectations written by hand, for built-in locales, for
// copies made under their names and for a null locale, which answers from the "850" tables.
// Operations that take a locale are called on it directly; those that take only the session read
// its current locale, which Use switches by name. Later fixtures test the fallback tokenizer, the
// search for a tokenizer by purpose, two locales made on demand, and the order in which tables,
// slots and fallbacks answer. Tables and tokenizers that live on a test's stack are unhooked from
// a locale before it is destroyed.
class LocaleOpsTest : public zyn_test::LocaleSessionTest {};

// Reduces a comparison result to -1, 0 or 1, so that the tests depend on its direction and not on
// its size: 7 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int Sign(int v) {
  return (v > 0) - (v < 0);
}

// Expected classes, written from the lists of each set.
std::vector<int> Classes(bool swedish) {
  // Bytes that none of the lists below names keep class 0.
  std::vector<int> c(256, 0);
  for (int b = '0'; b <= '9'; ++b) c[b] = 4;
  for (int b : {9, 10, 11, 12, 13, 32}) c[b] = 8;
  // Only the "850" locales have a punctuation class; in the Swedish set these bytes stay 0.
  if (!swedish)
    for (unsigned char b : std::string("!\"&'(),.:;?`")) c[b] = 16;
  // Both letter classes contain the bit 32: upper case is 32 + 1 and lower case 32 + 2.
  // GermanComparisonAndSortValueAgree relies on this to pick out letters of either case.
  for (int b = 'A'; b <= 'Z'; ++b) c[b] = 33;
  for (int b = 'a'; b <= 'z'; ++b) c[b] = 34;
  if (swedish) {
    // 0xD7 and 0xF7 lie inside the two letter ranges but are not letters, so they are set back to
    // 0.
    for (int b = 0xC0; b <= 0xDE; ++b) c[b] = b == 0xD7 ? 0 : 33;
    for (int b = 0xDF; b <= 0xFF; ++b) c[b] = b == 0xF7 ? 0 : 34;
  } else {
    const unsigned char upper[] =
        "\x80\x8E\x8F\x90\x92\x99\x9A\x9D\xA5\xB5\xB6\xB7\xC7\xD1\xD2"
        "\xD3\xD4\xD6\xD7\xD8\xDE\xE0\xE2\xE3\xE5\xE8\xE9\xEA\xEB\xED";
    const unsigned char lower[] =
        "\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x91\x93"
        "\x94\x95\x96\x97\x98\x9B\xA0\xA1\xA2\xA3\xA4\xC6\xD0\xE1\xE4"
        "\xE7\xEC";
    // The lists are walked as C strings: the closing NUL ends the loop, and the unsigned type
    // keeps bytes from 0x80 up usable as indexes.
    for (const unsigned char* p = upper; *p; ++p) c[*p] = 33;
    for (const unsigned char* p = lower; *p; ++p) c[*p] = 34;
  }
  return c;
}

TEST_F(LocaleOpsTest, ClassOfEveryByteInEachLocale) {
  for (const char* name : {"english", "german", "swedish", "spanish"}) {
    KduLocale* locale = Use(name);
    std::vector<int> want = Classes(strcmp(name, "swedish") == 0);
    for (uint32_t b = 0; b < 256; ++b) EXPECT_EQ(locCtype(locale, b), want[b]) << name << " " << b;
  }
  std::vector<int> want = Classes(false);
  // A null locale must classify as the "850" locales do, so the expectation is the one used for
  // english.
  for (uint32_t b = 0; b < 256; ++b) EXPECT_EQ(locCtype(nullptr, b), want[b]) << b;
  EXPECT_EQ(locCtype(nullptr, 'A'), 33);
  EXPECT_EQ(locCtype(nullptr, '7'), 4);
}

TEST_F(LocaleOpsTest, CaseOfEveryByteInEachLocale) {
  for (const char* name : {"english", "german", "swedish", "spanish"}) {
    KduLocale* locale = Use(name);
    std::vector<int> cls = Classes(strcmp(name, "swedish") == 0);
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t up = locToUpper(locale, b), low = locToLower(locale, b);
      // A letter without a partner maps to itself and is passed over here. For the others the way
      // up must end on an upper-case letter and lead back, as 0x84 goes to 0x8E and returns.
      if (cls[b] == 34 && up != b) {
        EXPECT_EQ(cls[up], 33) << name << " " << b;
        EXPECT_EQ(locToLower(locale, up), b) << name << " " << b;
      }
      if (cls[b] == 33 && low != b) {
        EXPECT_EQ(locToUpper(locale, low), b) << name << " " << b;
      }
      // Digits, blanks, punctuation and unclassed bytes must pass through both conversions
      // unchanged.
      if (cls[b] != 33 && cls[b] != 34) {
        EXPECT_EQ(up, b) << name << " " << b;
        EXPECT_EQ(low, b) << name << " " << b;
      }
    }
  }
  // Letters without a case partner, and a few pairs of each set.
  EXPECT_EQ(locToUpper(nullptr, 0x98), 0x98u);
  EXPECT_EQ(locToUpper(nullptr, 0xE1), 0xE1u);
  EXPECT_EQ(locToUpper(nullptr, 0x84), 0x8Eu);
  EXPECT_EQ(locToLower(nullptr, 0x9A), 0x81u);
  KduLocale* swedish = Use("swedish");
  EXPECT_EQ(locToUpper(swedish, 0xE5), 0xC5u);
  // 0xF7 is not a letter, and 0xFF is a lower-case letter without a partner in this set, so both
  // come back as they are.
  EXPECT_EQ(locToUpper(swedish, 0xF7), 0xF7u);
  EXPECT_EQ(locToUpper(swedish, 0xFF), 0xFFu);
  char out[16];
  EXPECT_EQ(locUppercpy(swedish, out, "r\xE4ksm\xF6rg\xE5s", sizeof out), 10);
  EXPECT_STREQ(out, "R\xC4KSM\xD6RG\xC5S");
  // The size counts the closing NUL: with 4, three characters are copied and 3 is returned.
  EXPECT_EQ(locLowercpy(swedish, out, "R\xC4KSM\xD6RG\xC5S", 4), 3);
  EXPECT_STREQ(out, "r\xE4k");
}

TEST_F(LocaleOpsTest, SortValuesAreAnOrderAndOrdinalInvertsThem) {
  for (const char* name : {"english", "german", "swedish"}) {
    KduLocale* locale = Use(name);
    // Collects the distinct sort values. As each is below 256, finding 256 of them proves that no
    // two bytes share a value and that no value is left out.
    std::set<uint32_t> seen;
    // Through a map the NUL, which ends every text, converts to the invalid code; it is left out.
    bool by_map = strcmp(name, "english") != 0;
    // Stands in for the value of the skipped NUL, so the other 255 bytes must fill 1 to 255 for
    // the count to reach 256.
    if (by_map) seen.insert(0);
    for (uint32_t b = by_map ? 1 : 0; b < 256; ++b) {
      uint32_t v = locSortOrderValue(locale, b);
      EXPECT_LT(v, 256u);
      seen.insert(v);
      // 999 is no byte, so a lookup that reports success without storing anything would show.
      uint32_t back = 999;
      EXPECT_EQ(locOrdinalChar(locale, v, &back), 0);
      EXPECT_EQ(back, b) << name;
    }
    EXPECT_EQ(seen.size(), 256u) << name;
  }
  uint32_t c = 7;
  EXPECT_EQ(locOrdinalChar(nullptr, locSortOrderValue(nullptr, 'A'), &c), 0);
  EXPECT_EQ(c, uint32_t{'A'});
  // A value beyond the 256 sort positions is not an error: the call still gives 0 and stores the
  // character 0, overwriting the 'A' left from the lookup before.
  EXPECT_EQ(locOrdinalChar(nullptr, 300, &c), 0);
  EXPECT_EQ(c, 0u);
}

TEST_F(LocaleOpsTest, ComparisonsBy850Tables) {
  struct Cmp {
    const char *a, *b;
    // The expected signs with case counted and with case ignored. "Apple" comes before "apple" in
    // the first (-1) and ties with it in the second (0).
    int strcmp_sign, stricmp_sign;
  } cases[] = {
      {"apple", "Banana", -1, -1}, {"Apple", "apple", -1, 0},  {"apple", "apple", 0, 0},
      {"app", "apple", -1, -1},    {"b", "A", 1, 1},           {"", "", 0, 0},
      {"abc", "ABD", -1, -1},      {"\x82t\x82", "ete", 1, 1},
  };
  // The null locale and english must agree on every case. The cast is needed because a braced list
  // in a range loop must have elements of one type.
  for (KduLocale* locale : {static_cast<KduLocale*>(nullptr), Use("english")}) {
    for (const Cmp& c : cases) {
      EXPECT_EQ(Sign(locStrcmp(locale, c.a, c.b)), c.strcmp_sign) << c.a << " " << c.b;
      // Swapping the operands must flip the sign, and a tie must stay a tie.
      EXPECT_EQ(Sign(locStrcmp(locale, c.b, c.a)), -c.strcmp_sign) << c.a << " " << c.b;
      EXPECT_EQ(Sign(locStricmp(locale, c.a, c.b)), c.stricmp_sign) << c.a << " " << c.b;
    }
    // The count of 3 stops before the X and Y that would decide; with 4, as in the last check of
    // this loop, they do.
    EXPECT_EQ(locStrncmp(locale, "abcX", "abcY", 3), 0);
    EXPECT_GT(locStrncmp(locale, "abcX", "ABCx", 4), 0);  // a after A decides
    EXPECT_LT(locStrncmp(locale, "a", "b", 0), 0);        // count 0: the first bytes' tie
    EXPECT_EQ(locStrnicmp(locale, "abcX", "ABCy", 3), 0);
    EXPECT_LT(locStrnicmp(locale, "abcX", "ABCy", 4), 0);
  }
  char out[8];
  // The table has 256 entries, eight rows of 32 characters. 'a' is 97 = 3 * 32 + 1, so it picks
  // entry 1 of a row, '1', and 'b' and 'c' pick '2' and '3'. The size 4 includes the closing NUL,
  // which leaves room for three characters.
  EXPECT_EQ(LocCopyByTable(nullptr, out, "abcdef", 4,
                           reinterpret_cast<const uint8_t*>("0123456789abcdefghijklmnopqrstuv"
                                                            "0123456789abcdefghijklmnopqrstuv"
                                                            "0123456789abcdefghijklmnopqrstuv"
                                                            "0123456789abcdefghijklmnopqrstuv"
                                                            "0123456789abcdefghijklmnopqrstuv"
                                                            "0123456789abcdefghijklmnopqrstuv"
                                                            "0123456789abcdefghijklmnopqrstuv"
                                                            "0123456789abcdefghijklmnopqrstuv")),
            3);
  EXPECT_STREQ(out, "123");
}

TEST_F(LocaleOpsTest, GermanComparisonAndSortValueAgree) {
  KduLocale* german = Use("german");
  // The A umlauts sort right after a; under "850" they sort after z.
  EXPECT_LT(locSortOrderValue(german, 0x84), locSortOrderValue(german, 'b'));
  EXPECT_GT(locSortOrderValue(german, 0x84), locSortOrderValue(german, 'a'));
  EXPECT_GT(locSortOrderValue(nullptr, 0x84), locSortOrderValue(nullptr, 'z'));
  EXPECT_LT(locStrcmp(german, "b\x84r", "bbr"), 0);
  EXPECT_GT(locStrcmp(nullptr, "b\x84r", "bbr"), 0);
  // Over every pair of letters, the comparison orders as the upper-case sort values do.
  std::vector<int> cls = Classes(false);
  // Both loops start at 1, because a NUL would make the one-character text empty.
  for (uint32_t x = 1; x < 256; ++x)
    for (uint32_t y = 1; y < 256; ++y) {
      if (!(cls[x] & 32) || !(cls[y] & 32)) continue;
      uint32_t ux = locToUpper(german, x), uy = locToUpper(german, y);
      // Two cases of one letter have the same upper-case value, so only case could separate them,
      // and the sort values say nothing about that.
      if (ux == uy) continue;
      char a[2] = {static_cast<char>(x), 0}, b[2] = {static_cast<char>(y), 0};
      int by_value = static_cast<int>(locSortOrderValue(german, ux)) -
                     static_cast<int>(locSortOrderValue(german, uy));
      // ASSERT stops at the first pair that differs; with this many pairs, EXPECT could flood the
      // output.
      ASSERT_EQ(Sign(locStrcmp(german, a, b)), Sign(by_value)) << x << " " << y;
    }
  uint16_t values[4];
  // The literal is split because a hex escape takes in all hex digits that follow it, and 'b' is
  // one. The call has no locale argument: it uses the session's current locale, set to german
  // above.
  ASSERT_EQ(locStringSortValue(gsv,
                               "\x84"
                               "b",
                               values, 4),
            0);
  // The text is converted to upper case before its values are taken, so 0x84 yields the value of
  // its capital, 0x8E.
  EXPECT_EQ(values[0], locSortOrderValue(german, 0x8E));
  EXPECT_LT(values[0], locSortOrderValue(german, 'B'));
}

TEST_F(LocaleOpsTest, SwedishOrder) {
  KduLocale* swedish = Use("swedish");
  // Å, Ä, Ö come after Z; case decides only between words equal without it.
  EXPECT_LT(locStrcmp(swedish, "zebra", "\xC5sa"), 0);
  EXPECT_LT(locStrcmp(swedish, "\xE5sa", "\xE4ta"), 0);
  // The two words differ only in the case of their first letter, so case decides, and the capital
  // comes first.
  EXPECT_LT(locStrcmp(swedish, "\xC4ta", "\xE4ta"), 0);
  EXPECT_EQ(locStricmp(swedish, "\xC4TA", "\xE4ta"), 0);
  // With a count of 1 only the first letters are compared, and the o umlaut sorts after z.
  EXPECT_GT(locStrncmp(swedish, "\xF6l", "zl", 1), 0);
  EXPECT_EQ(locStrnicmp(swedish, "\xD6L", "\xF6lx", 2), 0);
}

TEST_F(LocaleOpsTest, StringSortValues) {
  // Sets the session's current locale, which the calls below use since they receive only the
  // session.
  Use("english");
  uint16_t v[8];
  // Marks every slot with 0xFFFF, so a slot that was not written can be recognised.
  memset(v, 0xFF, sizeof v);
  ASSERT_EQ(locStringSortValueCase(gsv, "abc", v, 3), 0);
  EXPECT_EQ(v[0], locSortOrderValue(nullptr, 'a'));
  EXPECT_EQ(v[2], locSortOrderValue(nullptr, 'c'));
  EXPECT_EQ(v[3], 0xFFFF);  // capacity equal to the length: no terminator
  // There is room beyond the three values here, so a 0 follows them at index 3. Unlike the Case
  // variant above, this one takes the values of the capitals.
  ASSERT_EQ(locStringSortValue(gsv, "abc", v, 8), 0);
  EXPECT_EQ(v[0], locSortOrderValue(nullptr, 'A'));
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(locStringSortValue(gsv, "abc", nullptr, 8), -2);
}

TEST_F(LocaleOpsTest, NumberAndMoneyFormats) {
  KduLocale* locale = nullptr;
  // A locale of its own, so that changing its formats does not touch the session's current one.
  ASSERT_EQ(KduLocaleNew(gsv, &locale, "english"), 0);
  int32_t value = 0;
  char out[32];
  EXPECT_EQ(locNumericInput(locale, "12", &value), -2);  // no format, no driver
  EXPECT_EQ(locNumericOutput(locale, 12, out, sizeof out), -2);
  EXPECT_EQ(locNumericInput(nullptr, "12", &value), -2);
  // Puts a copy of the format in the locale's own heap and points the chosen slot at it; a null
  // format empties the slot.
  auto set = [&](int index, const char* f) {
    locale->formats[index] = f ? HEAP_strcpy(gsv, locale->heap, f, HEAP_NO_COLOR) : nullptr;
  };
  set(LOC_FMT_NumericInput, "%d");
  EXPECT_EQ(locNumericInput(locale, "42", &value), 0);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(locNumericInput(locale, "abc", &value), 0);  // not matching still gives 0
  set(LOC_FMT_MonetaryInput, "$%x");
  EXPECT_EQ(locMonetaryInput(locale, "$ff", &value), 0);
  EXPECT_EQ(value, 255);
  set(LOC_FMT_NumericOutput, "<%5d>");
  EXPECT_EQ(locNumericOutput(locale, 42, out, sizeof out), 0);
  EXPECT_STREQ(out, "<   42>");
  EXPECT_EQ(locNumericOutput(locale, 42, out, 1), -2);  // nothing written
  set(LOC_FMT_MonetaryOutput, "%d,-");
  EXPECT_EQ(locMonetaryOutput(locale, 7, out, sizeof out), 0);
  EXPECT_STREQ(out, "7,-");
  // A format is used only with the one conversion its caller passes: anything else is refused
  // before a value is read.
  for (const char* bad : {"%s", "%d %d", "%f", "%n%d", "", "%hd"}) {
    set(LOC_FMT_NumericInput, bad);
    // Restored for each format, so that a store made before the refusal would show.
    value = 5;
    EXPECT_EQ(locNumericInput(locale, "1 2", &value), -2) << bad;
    EXPECT_EQ(value, 5) << bad;
  }
  set(LOC_FMT_NumericInput, "%*s %d");
  // The star makes scanf read a word without storing it, so "n" is skipped and %d remains the only
  // conversion that needs an argument.
  EXPECT_EQ(locNumericInput(locale, "n 9", &value), 0);
  EXPECT_EQ(value, 9);
  // For output a star means something else: printf takes the width from an extra argument, so
  // "%*d" would need two values and is refused. "text" is refused for having no conversion at all.
  for (const char* bad : {"%s", "%ld", "%d%d", "text", "%$1d", "%f", "%*d"}) {
    set(LOC_FMT_NumericOutput, bad);
    EXPECT_EQ(locNumericOutput(locale, 1, out, sizeof out), -2) << bad;
  }
  set(LOC_FMT_NumericOutput, "100%% %u");
  // "%%" prints a percent sign and takes no argument, so "%u" is the one conversion that counts.
  EXPECT_EQ(locNumericOutput(locale, 3, out, sizeof out), 0);
  EXPECT_STREQ(out, "100% 3");
  EXPECT_EQ(KduLocaleDestroy(gsv, locale), 0);
}

TEST_F(LocaleOpsTest, WordOperationsWithoutDriver) {
  KduLocale* english = Use("english");
  // Starts as a non-null pointer, so that the failing call can be seen to clear it.
  void* out = &out;
  EXPECT_EQ(locSynonym(english, "word", &out), -2);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(locTranslate(english, 1, 2, &out), -2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(locNorm(english, 1, 2, 3), -2);
  EXPECT_EQ(locWordListOutFree(gsv, nullptr), 0);
  // The list, its array of pointers and each word are separate allocations, because
  // locWordListOutFree releases each of them by itself.
  auto* list = static_cast<LocWordListOut*>(HEAP_alloc(gsv, nullptr, sizeof(LocWordListOut), 3));
  list->words = static_cast<char**>(HEAP_alloc(gsv, nullptr, 2 * sizeof(char*), 3));
  list->words[0] = HEAP_strcpy(gsv, nullptr, "a", 3);
  list->words[1] = HEAP_strcpy(gsv, nullptr, "b", 3);
  list->count = 2;
  EXPECT_EQ(locWordListOutFree(gsv, list), 0);  // all freed: the leak check sees the rest
}

TEST_F(LocaleOpsTest, BuiltInLocalesAndCopies) {
  KduLocale* german = nullptr;
  ASSERT_EQ(LocRegisterFindLocale(gsv, "german", &german), 0);
  // The built-in german locale is itself a copy, with english as its template.
  KduLocale* english = german->template_locale;
  ASSERT_NE(english, nullptr);
  EXPECT_STREQ(english->name, "english");
  EXPECT_TRUE(english->flags & LOC_FLAG_BUILTIN);
  EXPECT_TRUE(german->flags & LOC_FLAG_BUILTIN);
  EXPECT_GE(english->copies, 3u);  // german, swedish and spanish, and the current locale
  EXPECT_STREQ(german->definition->country, "DE");
  EXPECT_STREQ(german->definition->dialect, "DE");
  EXPECT_STREQ(german->definition->language, "de");
  EXPECT_EQ(german->decimal, uint32_t{','});
  EXPECT_EQ(english->decimal, uint32_t{'.'});
  EXPECT_EQ(std::string(german->home), std::string(IO_get_install_dir(gsv)) + "/common/german/");

  KduLocale* copy = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &copy, "german"), 0);
  EXPECT_STREQ(copy->name, "german");
  EXPECT_NE(copy->charset, german->charset);  // a new "850" set of its own
  EXPECT_STREQ(copy->charset->name, "850");
  EXPECT_EQ(copy->template_locale, german);
  EXPECT_FALSE(copy->flags & LOC_FLAG_BUILTIN);
  // The copy is counted on its template while it lives: 0 before, 1 now, and 0 again once it is
  // destroyed.
  EXPECT_EQ(german->copies, 1u);
  EXPECT_EQ(KduLocaleDestroy(gsv, copy), 0);
  EXPECT_EQ(german->copies, 0u);
  EXPECT_EQ(KduLocaleDestroy(gsv, copy), -2);  // no longer registered

  // A copy of a copy has a character set of its own, copied from its template's; destroying the
  // template first keeps it (and its set) for the copy, no longer found by name, until the copy
  // is gone, and then it goes too.
  KduLocale* first = nullptr;
  KduLocale* second = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &first, "spanish"), 0);
  ASSERT_EQ(KduLocaleNew(gsv, &second, "spanish"), 0);
  // A name finds the locale registered last under it, so the second call copies the first one's
  // locale and not the built-in one.
  EXPECT_EQ(second->template_locale, first);
  EXPECT_NE(second->charset, first->charset);
  EXPECT_EQ(second->charset->parent, first->charset);
  EXPECT_EQ(KduLocaleDestroy(gsv, first), 0);
  KduLocale* found = nullptr;
  EXPECT_EQ(LocRegisterFindLocale(gsv, "spanish", &found), 0);
  EXPECT_EQ(found, second);
  EXPECT_STREQ(second->charset->name, "850");
  EXPECT_EQ(locToUpper(second, 'n'), static_cast<uint32_t>('N'));
  EXPECT_EQ(KduLocaleDestroy(gsv, first), 0);  // destroyed already: waits for its copy
  EXPECT_EQ(KduLocaleDestroy(gsv, second), 0);
  EXPECT_EQ(KduLocaleDestroy(gsv, first), -2);  // gone with its last copy

  KduLocale* def = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &def, nullptr), 0);
  EXPECT_STREQ(def->name, "english");
  EXPECT_EQ(KduLocaleDestroy(gsv, def), 0);

  recorder.Clear();
  // Starts as a valid locale, so the null afterwards must come from the failed call.
  KduLocale* none = german;
  EXPECT_EQ(KduLocaleNew(gsv, &none, "klingon"), -2);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(recorder.Has(LOC_E_UNKNOWN));
  EXPECT_TRUE(recorder.Has(LOC_E_NOT_MADE));
  recorder.Clear();
  KduLocale* made = nullptr;
  EXPECT_EQ(LocMakeBuiltInLocale(gsv, "klingon", &made, nullptr), -2);
  // Making a built-in locale directly fails with the same code but reports nothing, unlike
  // KduLocaleNew above, which leaves two messages.
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(LocSetSessionLocale(gsv, "klingon"), -2);
}

// A session switching its locale to and fro keeps as many locales as names: memory stays flat,
// and the same locale comes back for a name. A locale the application made itself is never the
// one made current, so destroying it leaves the session's locale alone.
TEST_F(LocaleOpsTest, SwitchingTheSessionLocaleKeepsMemoryFlat) {
  const char* names[] = {"english", "german", nullptr, "spanish", "german"};
  std::map<std::string, KduLocale*> made;  // a null name makes the english locale
  // Five names lead to three entries: null shares the key "english", and "german" occurs twice.
  for (const char* name : names) made[name != nullptr ? name : "english"] = Use(name);
  // The baseline is taken after each name has been used once, so only growth caused by repeated
  // switching counts.
  const int32_t used = MemStatsUsedKbytes(gsv);
  const uint32_t session_heap = HEAP_size(gsv, nullptr);
  // Each of the five names comes up 400 times; a locale left behind at each switch would soon
  // exceed the 16 Kbytes allowed below.
  for (int i = 0; i < 2000; ++i) Use(names[i % 5]);
  EXPECT_LE(MemStatsUsedKbytes(gsv), used + 16);
  EXPECT_LE(HEAP_size(gsv, nullptr), session_heap);
  for (const char* name : names) {
    const std::string key = name != nullptr ? name : "english";
    EXPECT_EQ(Use(name), made[key]) << key;
    EXPECT_EQ(zyn_test::CurrentLocale(gsv)->name, key);
  }

  KduLocale* own = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &own, "german"), 0);
  KduLocale* current = Use("german");
  EXPECT_NE(current, own);
  // The name now finds the application's locale, but the session gets a copy of it rather than the
  // locale itself.
  EXPECT_EQ(current->template_locale, own);
  EXPECT_EQ(KduLocaleDestroy(gsv, own), 0);  // kept while the current locale is its copy
  EXPECT_EQ(zyn_test::CurrentLocale(gsv), current);
  EXPECT_EQ(locToUpper(zyn_test::CurrentLocale(gsv), 'a'), static_cast<uint32_t>('A'));
}

TEST_F(LocaleOpsTest, CharsetGuessPerLocale) {
  const char* name = "none";
  // German text in "8859": u diaeresis, sharp s, a diaeresis.
  const char* text8859 =
      "\xFC"
      "ber Stra\xDF"
      "e M\xFCller B\xE4r \xFC"
      "brig";
  // The same words in the other set: 0x81, 0xE1 and 0x84 replace 0xFC, 0xDF and 0xE4. The pieces
  // are split so that a hex escape does not take in the 'b' or 'e' after it.
  const char* text850 =
      "\x81"
      "ber Stra\xE1"
      "e M\x81ller B\x84r \x81"
      "brig";
  for (const char* locale : {"english", "german", "spanish"}) {
    Use(locale);
    EXPECT_EQ(locCharsetAutoRec(gsv, text8859, 1, &name), 0);
    EXPECT_STREQ(name, "8859") << locale;
    EXPECT_EQ(locCharsetAutoRec(gsv, text850, 1, &name), 0);
    EXPECT_STREQ(name, "850") << locale;
    EXPECT_EQ(locCharsetAutoRec(gsv, "plain", 0, &name), 1);
  }
}

}  // namespace

namespace {

class TokenizerTest : public zyn_test::SessionTest {};

struct Tok {
  uint16_t type;
  // Points into the strings the caller passed to Tokenize as keep, so it is valid only while that
  // vector lives and stays unchanged.
  const char* text;
};

// Tokenizes text with the tokenizer chosen for the index purpose.
std::vector<Tok> Tokenize(Gsv* gsv, const char* text, std::vector<std::string>* keep,
                          uintptr_t* consumed) {
  std::vector<Tok> out;
  LocTokInitRequest init{};
  LocTokInstance* instance = nullptr;
  EXPECT_EQ(locTokInit(gsv, &init, &instance), 0);
  // EXPECT does not leave the function, so a missing instance has to end it here before it is
  // used.
  if (instance == nullptr) return out;
  LocTokRequest request{};
  request.text = text;
  request.length = strlen(text);
  LocTokOutput* output = nullptr;
  EXPECT_EQ(locTokTokenize(gsv, instance, &request, &output), 0);
  if (output != nullptr) {
    *consumed = output->consumed;
    for (uintptr_t i = 0; i < output->count; ++i) {
      const LocToken& t = output->tokens[i];
      // The text is copied because the tokens are given back before this function returns.
      keep->push_back(t.text ? t.text : "");
      // A word token also carries its text pointer in the first payload word.
      if (t.type == 303) {
        EXPECT_EQ(reinterpret_cast<char*>(t.payload[0]), t.text);
      }
      EXPECT_EQ(t.length, static_cast<int32_t>(keep->back().size()));
      out.push_back(Tok{t.type, nullptr});
    }
    // The pointers are set only when keep has stopped growing: a push_back can move the strings
    // and leave earlier c_str() results dangling. The shared index also requires that keep was
    // empty on entry.
    for (size_t i = 0; i < out.size(); ++i) out[i].text = (*keep)[i].c_str();
  }
  // The tokens go back while the instance that made them still exists; the instance is freed last.
  EXPECT_EQ(locTokTokenFree(gsv, instance, output), 0);
  EXPECT_EQ(locTokFree(gsv, instance), 0);
  return out;
}

TEST_F(TokenizerTest, FallbackTokenizer) {
  uint32_t caps = 0;
  EXPECT_EQ(locTokCaps(gsv, 2, &caps), 0);
  EXPECT_EQ(caps, 32u);
  // In these cases 303 is a word, 306 blanks, 304 a comma, 305 a line break and 301 two of them.
  // 302 is a sentence end together with the blank after it, so no 306 follows. A full stop inside
  // a word or number stays in it: "e.g. 3.14" gives "e.g", ". " and "3.14".
  struct Case {
    const char* text;
    std::vector<std::pair<uint16_t, std::string>> tokens;
  } cases[] = {
      {"ab cd", {{303, "ab"}, {306, " "}, {303, "cd"}}},
      {"Hello, world", {{303, "Hello"}, {304, ","}, {306, " "}, {303, "world"}}},
      {"e.g. 3.14 now. Then",
       {{303, "e.g"},
        {302, ". "},
        {303, "3.14"},
        {306, " "},
        {303, "now"},
        {302, ". "},
        {303, "Then"}}},
      {"one\ntwo", {{303, "one"}, {305, "\n"}, {303, "two"}}},
      {"end\n\n  next", {{303, "end"}, {301, "\n\n"}, {306, "  "}, {303, "next"}}},
      {"Why?! ok", {{303, "Why"}, {302, "?! "}, {303, "ok"}}},
      {"caf\x82 na\x8Bve", {{303, "caf\x82"}, {306, " "}, {303, "na\x8Bve"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keep;
    // A start value other than 0 makes the empty text a real check, since there consumed must be
    // set to 0.
    uintptr_t consumed = 99;
    std::vector<Tok> got = Tokenize(gsv, c.text, &keep, &consumed);
    // Ends the test on a wrong count, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(got.size(), c.tokens.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.tokens[i].first) << c.text << " #" << i;
      EXPECT_EQ(std::string(got[i].text), c.tokens[i].second) << c.text << " #" << i;
    }
    EXPECT_EQ(consumed, strlen(c.text));
  }
}

TEST_F(TokenizerTest, LongTextGrowsTheTokenArray) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "a ";
  std::vector<std::string> keep;
  uintptr_t consumed = 0;
  // 200 words and 200 blanks make 400 tokens.
  EXPECT_EQ(Tokenize(gsv, text.c_str(), &keep, &consumed).size(), 400u);
  EXPECT_EQ(consumed, text.size());
}

TEST_F(TokenizerTest, FindTokenizerByPurpose) {
  KduLocale* locale = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &locale, "english"), 0);
  LocTokenizer query{}, other{}, fallback{};
  query.purposes = LOC_TOK_QUERY;
  other.purposes = LOC_TOK_VIEW;
  fallback.purposes = LOC_TOK_DEFAULT | LOC_TOK_SUMMARIZE;
  LocTokenizer* found = &query;
  EXPECT_EQ(locFindTokenizer(locale, LOC_TOK_QUERY, &found), -2);  // empty list
  EXPECT_EQ(found, nullptr);
  query.next = &other;
  // The list is linked by hand from objects on the stack, in the order in which it is searched.
  locale->tokenizers = &query;
  EXPECT_EQ(locFindTokenizer(locale, LOC_TOK_VIEW, &found), 0);
  EXPECT_EQ(found, &other);
  EXPECT_EQ(locFindTokenizer(locale, LOC_TOK_INDEX, &found), -2);  // neither bit nor default
  other.next = &fallback;
  // No entry has the index bit, so the one marked as default is chosen, although its other purpose
  // is a different one.
  EXPECT_EQ(locFindTokenizer(locale, LOC_TOK_INDEX, &found), 0);
  EXPECT_EQ(found, &fallback);
  // Unhooks the stack objects, so that destroying the locale does not reach them.
  locale->tokenizers = nullptr;
  EXPECT_EQ(KduLocaleDestroy(gsv, locale), 0);
}

}  // namespace

namespace {

class UnregisteredBuiltInTest : public zyn_test::SessionTest {};

// dutch and french are made on demand; they have no tables of their own, so every operation
// takes the "850" fallback, and french guesses with its own references.
TEST_F(UnregisteredBuiltInTest, DutchAndFrench) {
  for (const char* name : {"dutch", "french"}) {
    KduLocale* locale = nullptr;
    ASSERT_EQ(LocMakeBuiltInLocale(gsv, name, &locale, "/inst/common/"), 0);
    EXPECT_STREQ(locale->charset->name, "850");
    EXPECT_EQ(locale->decimal, uint32_t{','});
    EXPECT_STREQ(locale->home, (std::string("/inst/common/") + name + "/").c_str());
    for (uint32_t b = 0; b < 256; ++b) {
      EXPECT_EQ(locCtype(locale, b), locCtype(nullptr, b));
      EXPECT_EQ(locToUpper(locale, b), locToUpper(nullptr, b));
      EXPECT_EQ(locSortOrderValue(locale, b), locSortOrderValue(nullptr, b));
    }
    KduLocale* saved = zyn_test::CurrentLocale(gsv);
    // The guess and the stemmer take only the session, so the new locale is made current for them
    // by hand. The saved one must be back before the heap is destroyed, or the session would point
    // at freed memory.
    zyn_test::CurrentLocale(gsv) = locale;
    const char* set = nullptr;
    EXPECT_EQ(locCharsetAutoRec(gsv, "\xE9t\xE9 caf\xE9 d\xE9j\xE0", 1, &set), 0);
    EXPECT_STREQ(set, "8859");
    char out[16];
    EXPECT_EQ(locStemcpy(gsv, out, "word", sizeof out), -2);  // neither has a stemmer
    zyn_test::CurrentLocale(gsv) = saved;
    HEAP_destroy(gsv, locale->heap);
  }
}

}  // namespace

namespace {

// Slot operations as a language driver would install them.
int UpperRefuses(uintptr_t, uintptr_t, uintptr_t) {
  // Any result other than 0 counts as a refusal, and locToUpper then keeps the character it was
  // given.
  return 1;
}
// The third word is the address of the character, which is replaced in place; the result 0 says
// that it was.
int UpperToX(uintptr_t, uintptr_t, uintptr_t address) {
  *reinterpret_cast<uint32_t*>(address) = 'X';
  return 0;
}
// Here the result is the answer itself, not a status: locStrcmp hands the 7 through. CtypeAllPunct
// gives its class in the same way.
int StrcmpSays7(uintptr_t, uintptr_t, uintptr_t) {
  return 7;
}
int CtypeAllPunct(uintptr_t, uintptr_t) {
  return 16;
}

class DispatchTest : public zyn_test::SessionTest {
 protected:
  KduLocale* locale = nullptr;
  void SetUp() override {
    // The base class comes first, because it provides the session that KduLocaleNew needs.
    SessionTest::SetUp();
    ASSERT_EQ(KduLocaleNew(gsv, &locale, "english"), 0);
  }
  void Slot(int index, void* fn) { locale->slots[index] = LocSlot{3, fn, nullptr}; }
};

TEST_F(DispatchTest, TableThenMapThenSlotThenFallback) {
  Slot(LOC_SLOT_ToUpper, reinterpret_cast<void*>(&UpperRefuses));
  EXPECT_EQ(locToUpper(locale, 'a'), uint32_t{'a'});  // a refusing driver leaves it unchanged
  Slot(LOC_SLOT_ToUpper, reinterpret_cast<void*>(&UpperToX));
  EXPECT_EQ(locToUpper(locale, 'a'), uint32_t{'X'});
  uint8_t upper[256];
  // 'Q' differs from the slot's 'X' and from the usual 'A', so the result shows which source
  // answered.
  for (int i = 0; i < 256; ++i) upper[i] = static_cast<uint8_t>(i == 'a' ? 'Q' : i);
  locale->upper_table = upper;  // a table comes before the slot
  EXPECT_EQ(locToUpper(locale, 'a'), uint32_t{'Q'});
  locale->upper_table = nullptr;

  Slot(LOC_SLOT_Ctype, reinterpret_cast<void*>(&CtypeAllPunct));
  EXPECT_EQ(locCtype(locale, 'A'), 16);

  // A sort table alone is not enough for a comparison: the strcmp slot, else the fallback.
  uint8_t sort[256];
  // Reverses the byte order: 'a' (97) gets 158 and 'b' (98) gets 157, so 'b' sorts first.
  for (int i = 0; i < 256; ++i) sort[i] = static_cast<uint8_t>(255 - i);
  locale->sort_table = sort;
  EXPECT_LT(locStrcmp(locale, "a", "b"), 0);  // "850" tables
  Slot(LOC_SLOT_strcmp, reinterpret_cast<void*>(&StrcmpSays7));
  EXPECT_EQ(locStrcmp(locale, "a", "b"), 7);
  locale->upper_table = upper;  // both tables: the comparison by table, reversed order
  // With both tables set, the slot's 7 is passed over. By upper case 'a' becomes 'Q' (81), whose
  // sort value is 255 - 81 = 174, against 157 for 'b'.
  EXPECT_GT(locStrcmp(locale, "a", "b"), 0);
  EXPECT_EQ(locSortOrderValue(locale, 'a'), 255u - 'a');
  // Both tables are on this test's stack, so the locale must let go of them before it is
  // destroyed.
  locale->upper_table = locale->sort_table = nullptr;
  EXPECT_EQ(KduLocaleDestroy(gsv, locale), 0);
}

}  // namespace
