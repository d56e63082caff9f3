// Soundex codes and texts, the four built-in stemmers on tables of words, and the table stemmer.
#include <cstring>
#include <string>

#include "support/locale_session.h"
#include "support/session.h"
#include "support/session_state.h"

namespace {

class StemTest : public zyn_test::LocaleSessionTest {};

struct Case {
  const char* word;
  const char* stem;
};

using StemFn = int16_t (*)(KduLocale*, char*, const char*, int);

void ExpectStems(KduLocale* locale, StemFn fn, const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char out[64];
    int len = fn(locale, out, cases[i].word, sizeof out);
    EXPECT_STREQ(out, cases[i].stem) << cases[i].word;
    EXPECT_EQ(len, static_cast<int>(strlen(cases[i].stem))) << cases[i].word;
  }
}

TEST_F(StemTest, SoundexCodesAndTexts) {
  KduLocale* english = Use("english");
  const Case cases[] = {
      {"ROBERT", "R-163"}, {"RUPERT", "R-163"},  {"ASHCRAFT", "A-226"}, {"A", "A-000"},
      {"robert", "R-163"}, {"TYMCZAK", "T-522"}, {"PFISTER", "P-236"},  {"HONEYMAN", "H-555"},
      {"7UP", "7-100"},    {"LEE", "L-000"},     {"JACKSON", "J-250"},  {"WASHINGTON", "W-252"},
      {"O'HARA", "O-600"}, {"SCHMIDT", "S-530"},
  };
  for (const Case& c : cases) {
    uint32_t code = LocSoundexEnglish(english, c.word);
    EXPECT_STREQ(LocSoundexStringEnglish(english, code), c.stem) << c.word;
    EXPECT_EQ(locSoundex(english, c.word), code);
    EXPECT_EQ(LocSoundexSession(gsv, c.word), code);
    EXPECT_STREQ(LocSoundexStringSession(gsv, code), c.stem);
    EXPECT_STREQ(locSoundexStr(english, code), c.stem);
  }
  EXPECT_EQ(LocSoundexEnglish(english, "ROBERT"), static_cast<uint32_t>('R') * 4096 + 0x163);
  EXPECT_EQ(LocSoundexEnglish(english, ""), 0u);
  EXPECT_EQ(locSoundex(nullptr, "ROBERT"), 0u);
  EXPECT_STREQ(locSoundexStr(nullptr, 0x52163), "");
}

TEST_F(StemTest, English) {
  KduLocale* english = Use("english");
  const Case cases[] = {
      {"ADDRESS", "ADDRESS"},   {"APPLE", "APPLE"},
      {"RUNNING", "RUNN"},      {"STUDIES", "STUDY"},
      {"SOLVING", "SOLV"},      {"GLASSES", "GLASS"},
      {"CLASS", "CLAS"},        {"AT", "AT"},
      {"PROBABLY", "PROB"},     {"HAPPILY", "HAPP"},
      {"FAMOUS", "FAMOU"},      {"DANGEROUS", "DANGER"},
      {"CARRIED", "CARRY"},     {"JUMPED", "JUMP"},
      {"DON'T", "DON'T"},       {"WOULDN'T", "WOULD"},
      {"THEY'RE", "THEY"},      {"BOYS'", "BOYS"},
      {"NATIONAL", "NATION"},   {"NATIONALITY", "NATIONALITY"},
      {"ACTIVATION", "ACTIV"},  {"REVOLVING", "REVOLV"},
      {"DISSOLVE", "DISSOLUT"}, {"AGREEABLY", "AGREE"},
      {"ABILITIES", "ABIL"},    {"POSSIBILITIES", "POSS"},
      {"HOPELESS", "HOPELESS"}, {"CATS", "CATS"},
      {"running", "RUNN"},      {"INVOLVED", "INVOLV"},
  };
  ExpectStems(english, LocStemCopyEnglish, cases, std::size(cases));
}

TEST_F(StemTest, EnglishNeverWritesPastTheBuffer) {
  KduLocale* english = Use("english");
  // DISSOLV would grow to DISSOLUT; with room for only the word itself the rule is not made.
  char out[8];
  EXPECT_EQ(LocStemCopyEnglish(english, out, "DISSOLV", sizeof out), 7);
  EXPECT_STREQ(out, "DISSOLV");
}

TEST_F(StemTest, German) {
  KduLocale* german = Use("german");
  const Case cases[] = {
      {"ANGEFANGEN", "ANFANG"},
      {"angefangen", "ANFANG"},
      {"GEFANGEN", "FANG"},
      {"H\x8E"
       "USER",
       "HAEUS"},
      {"M\x8E"
       "NNER",
       "MANN"},
      {"m\x84nner", "MANN"},
      {"STRA\xE1"
       "E",
       "STRASS"},
      {"FU\xE1", "FU\xE1"},
      {"KINDER", "KIND"},
      {"FREIHEIT", "FREI"},
      {"M\x99GLICHKEIT", "MOG"},
      {"ZEITUNG", "ZEIT"},
      {"AUFGEHEN", "AUFH"},
      {"ZUGEMACHT", "GEMACHT"},
      {"ANZUFANGEN", "ANFANG"},
      {"BEISPIELE", "BEISPIEL"},
      {"ABC", "ABC"},
      {"LEHRERIN", "LEHRERIN"},
      {"LEHRERINNEN", "LEHRERINN"},
      {"GEMACHT", "MACHT"},
      {"B\x9A"
       "CHER",
       "BUCH"},
      {"SCH\x99NHEIT", "SCHON"},
      {"ARBEITEN", "ARBEIT"},
  };
  ExpectStems(german, LocStemCopyGerman, cases, std::size(cases));
}

TEST_F(StemTest, Spanish) {
  KduLocale* spanish = Use("spanish");
  const Case cases[] = {
      {"LENTAMENTE", "LENT"},       {"NACIONES", "NACIONE"},
      {"LIBERTAD", "LIBERTAD"},     {"FELICIDAD", "FELIC"},
      {"GOBERNADOR", "GOBERN"},     {"CASAS", "CASA"},
      {"LIBROS", "LIBR"},           {"RAPIDAMENTE", "RAPID"},
      {"NATURALEZA", "NATURAL"},    {"ORGANIZACION", "ORGANIZ"},
      {"PRESIDENTE", "PRESIDENTE"}, {"HABLAR", "HABL"},
      {"COMER", "COMER"},           {"CANTANTE", "CANT"},
      {"FLORISTA", "FLOR"},         {"MUCHACHO", "MUCHACH"},
      {"ARTISTICO", "ARTIST"},      {"DUE\xA5O", "DUE\xA5"},
      {"peque\xA4o", "PEQU"},       {"CANCIONES", "CANCIONE"},
      {"PANADERIA", "PANAD"},       {"REALISMO", "REAL"},
      {"IMPORTANCIA", "IMPORT"},    {"CAMINANTE", "CAMIN"},
      {"AMABLE", "AMABLE"},         {"GATO", "GATO"},
      {"PERROS", "PERR"},
  };
  ExpectStems(spanish, LocStemCopySpanish, cases, std::size(cases));
}

// The Swedish suffixes are written in code page 850; under the swedish locale (8859) they are
// carried into 8859, so a word with O diaeresis (0xD6 there) loses "AT\xD6R" like any other.
TEST_F(StemTest, SwedishUnderItsOwnSet) {
  KduLocale* swedish = Use("swedish");
  const Case cases[] = {
      {"FLICKORNA", "FLICKOR"},
      {"KVINNORNA", "KVINNOR"},
      {"SNABBAST", "SNABBAST"},
      {"HUSET", "HUSET"},
      {"BILARNA", "BILARNA"},
      {"TIDNINGAR", "TID"},
      {"TIDNINGEN", "TIDNING"},
      {"LYCKLIGHET", "LYCKLIGH"},
      {"operat\xF6r", "OPER"},
      {"OPERAT\xD6R", "OPER"},
      {"HJ\xC4LPL\xD6S", "HJ\xC4LP"},
      {"VACKRASTE", "VACKRAST"},
      {"SK\xD6NHETS", "SK\xD6NHET"},
      {"L\xC4RARINNA", "L\xC4R"},
      {"GODARTAD", "GODART"},
      {"OPERAT\x99R", "OPERAT\x99R"},
      // The 850 byte 0x91 of the table is a lower-case ae; upper-case text never holds it, so
      // those rules match no upper-case word in either set.
      {"PENSION\xC4R", "PENSION\xC4R"},
      {"V\xC4NLIGHET", "V\xC4NLIGH"},
      {"SJUKDOMAR", "SJUKDOM"},
      {"SPELADE", "SPELADE"},
      {"SPRINGANDE", "SPRING"},
      {"K\xC4RLEKEN", "K\xC4RLEK"},
      {"TR\xC4"
       "DG\xC5RDAR",
       "TR\xC4"
       "DG\xC5RD"},
  };
  ExpectStems(swedish, LocStemCopySwedish, cases, std::size(cases));
}

TEST_F(StemTest, SwedishUnder850KeepsTheRulesAsWritten) {
  KduLocale* english = Use("english");
  const Case cases[] = {
      {"OPERAT\x99R", "OPER"},
      {"HJ\x8ELPL\x99S", "HJ\x8ELP"},
      {"FLICKORNA", "FLICKOR"},
  };
  ExpectStems(english, LocStemCopySwedish, cases, std::size(cases));
}

TEST_F(StemTest, StemcpyDispatch) {
  char out[32];
  // No locale: copied unchanged and always terminated.
  memset(out, 'x', sizeof out);
  EXPECT_EQ(locStemcpy(nullptr, out, "abcdef", 4), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(locStemcpy(nullptr, out, "abc", 8), 3);
  EXPECT_STREQ(out, "abc");
  // The built-in stemmer receives the lower-case word; the stem comes back upper case.
  Use("english");
  EXPECT_EQ(locStemcpy(gsv, out, "Studies", sizeof out), 5);
  EXPECT_STREQ(out, "STUDY");
  Use("german");
  EXPECT_EQ(locStemcpy(gsv, out, "Angefangen", sizeof out), 6);
  EXPECT_STREQ(out, "ANFANG");
  // A locale without stem table and stemmer: -2, the out stem untouched.
  KduLocale* dutch = nullptr;
  ASSERT_EQ(LocMakeBuiltInLocale(gsv, "dutch", &dutch, nullptr), 0);
  KduLocale* saved = zyn_test::CurrentLocale(gsv);
  zyn_test::CurrentLocale(gsv) = dutch;
  strcpy(out, "keep");
  EXPECT_EQ(locStemcpy(gsv, out, "huizen", sizeof out), -2);
  EXPECT_STREQ(out, "keep");
  zyn_test::CurrentLocale(gsv) = saved;
  HEAP_destroy(gsv, dutch->heap);
}

// A stem table as a locale definition would make it: rules of each kind.
class StemTableTest : public StemTest {
 protected:
  LocStemRule rules[8]{};
  LocStemTable table{};
  KduLocale* locale = nullptr;
  void SetUp() override {
    StemTest::SetUp();
    ASSERT_EQ(KduLocaleNew(gsv, &locale, "english"), 0);
    table.rules = rules;
    locale->stem_table = &table;
  }
  void TearDown() override {
    locale->stem_table = nullptr;
    StemTest::TearDown();
  }
  static LocStemRule MapRule(const char* text, const char* repl, int16_t position, uint16_t next,
                             int16_t min = 0) {
    return LocStemRule{LOC_STEM_MAP,
                       const_cast<char*>(text),
                       const_cast<char*>(repl),
                       position,
                       next,
                       min,
                       static_cast<uint16_t>(strlen(text)),
                       static_cast<uint16_t>(repl ? strlen(repl) : 0)};
  }
  std::string Stem(const char* word, int size = 32) {
    char out[64];
    int n = LocStemCopyByTable(locale, out, word, size);
    EXPECT_EQ(n, static_cast<int>(strlen(out))) << word;
    return out;
  }
};

TEST_F(StemTableTest, MinimumLengthAndEmptyTable) {
  table.count = 0;
  EXPECT_EQ(Stem("walking"), "WALKING");
  rules[0] = MapRule("ING", "", -1, 1);
  table.count = 1;
  table.min_length = 8;
  EXPECT_EQ(Stem("walking"), "WALKING");  // shorter than the table's minimum: no rule
  table.min_length = 0;
  EXPECT_EQ(Stem("walking"), "WALK");
  rules[0].min_length = 8;
  EXPECT_EQ(Stem("walking"), "WALKING");  // shorter than the rule's minimum
}

TEST_F(StemTableTest, MapPlacesAndReplacements) {
  rules[0] = MapRule("ss", "S", 0, 1);  // anywhere, compared without regard to case
  table.count = 1;
  EXPECT_EQ(Stem("mississippi"), "MISISIPPI");
  rules[0] = MapRule("MI", "X", 1, 1);  // only at the first place
  EXPECT_EQ(Stem("mimi"), "XMI");
  rules[0] = MapRule("MI", "X", -1, 1);  // only at the last place
  EXPECT_EQ(Stem("mimi"), "MIX");
  rules[0] = MapRule("MI", "X", 2, 1);  // at a place where the text is not
  EXPECT_EQ(Stem("mimi"), "MIMI");
  // A replacement that would overflow the out buffer is not made there.
  rules[0] = MapRule("A", "AAAA", 0, 1);
  EXPECT_EQ(Stem("aba", 8), "AAAABA");
}

TEST_F(StemTableTest, DoublesJumpsAndNextRules) {
  rules[0] = LocStemRule{LOC_STEM_DOUBLES, nullptr, nullptr, 0, 1, 0, 0, 0};
  table.count = 1;
  EXPECT_EQ(Stem("bookkeeper"), "BOKEPER");
  EXPECT_EQ(Stem("aaab"), "AAB");
  rules[0].position = -1;  // the last pair only
  EXPECT_EQ(Stem("falll"), "FALL");
  EXPECT_EQ(Stem("fall"), "FAL");
  EXPECT_EQ(Stem("fail"), "FAIL");
  rules[0].position = 2;
  EXPECT_EQ(Stem("seed"), "SED");
  // A jump always applies and goes to its next rule, skipping rule 1.
  rules[0] = LocStemRule{LOC_STEM_JUMP, nullptr, nullptr, 0, 2, 0, 0, 0};
  rules[1] = MapRule("S", "", -1, 3);
  rules[2] = MapRule("ED", "", -1, 3);
  table.count = 3;
  EXPECT_EQ(Stem("jumped"), "JUMP");
  EXPECT_EQ(Stem("jumps"), "JUMPS");
  // A table whose jumps never end is cut off instead of hanging.
  rules[0] = LocStemRule{LOC_STEM_JUMP, nullptr, nullptr, 0, 0, 0, 0, 0};
  table.count = 1;
  EXPECT_EQ(Stem("loop"), "LOOP");
}

}  // namespace
