// Guessing the character set of samples written in each built-in set, histograms, and the
// character helpers.
#include <cstring>
#include <string>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Checks the guessing of character sets from sample texts that say the same in the bytes of three
// built-in sets, so that the accented letters alone tell the sets apart. The default guesser works
// from the session and the language-specific ones from a locale. The other tests take the
// histogram functions through counting, scaling and matching, and check the helpers that read the
// first character of a string.
class GuessTest : public SessionTest {};

// One text per language with its accented letters written in "850", "8859" and "mac1".
struct Sample {
  const char* language;
  const char* text[3];
};

// Some literals are split because a hex escape takes in all the hex digits after it: "\x87" joined
// to "ais" would swallow the 'a'.
const Sample kSamples[] = {
    {"french",
     {"\x82t\x82 caf\x82 d\x82j\x85 \x8Aternel na\x8Bve fran\x87"
      "ais",
      "\xE9t\xE9 caf\xE9 d\xE9j\xE0 \xE8ternel na\xEFve fran\xE7"
      "ais",
      "\x8Et\x8E caf\x8E d\x8Ej\x88 \x8Fternel na\x95ve fran\x8D"
      "ais"}},
    {"german",
     {"\x81"
      "ber Stra\xE1"
      "e M\x81ller B\x84r sch\x94n",
      "\xFC"
      "ber Stra\xDF"
      "e M\xFCller B\xE4r sch\xF6n",
      "\x9F"
      "ber Stra\xA7"
      "e M\x9Fller B\x8Ar sch\x9An"}},
    {"spanish",
     {"canci\xA2n coraz\xA2n ma\xA4"
      "ana \xA8qu\x82? acci\xA2n",
      "canci\xF3n coraz\xF3n ma\xF1"
      "ana \xBFqu\xE9? acci\xF3n",
      "canci\x97n coraz\x97n ma\x96"
      "ana \xC0qu\x8E? acci\x97n"}},
};
// In the same order as Sample::text, so one index picks both the text and the expected name.
const char* const kSets[3] = {"850", "8859", "mac1"};

TEST_F(GuessTest, SamplesOfEachSet) {
  for (const Sample& s : kSamples)
    for (int k = 0; k < 3; ++k) {
      const char* name = nullptr;
      EXPECT_EQ(CSetGuessCharSetDefault(gsv, s.text[k], 1, &name), 0);
      EXPECT_STREQ(name, kSets[k]) << s.language;
    }
  KduLocale* german = nullptr;
  ASSERT_EQ(LocRegisterFindLocale(gsv, "german", &german), 0);
  for (int k = 0; k < 3; ++k) {
    const char* name = nullptr;
    // The German locale serves all three calls: the function chosen decides the language, not the
    // locale.
    EXPECT_EQ(CSetGuessCharSetGerman(german, kSamples[1].text[k], 0, &name), 0);
    EXPECT_STREQ(name, kSets[k]);
    EXPECT_EQ(CSetGuessCharSetFrench(german, kSamples[0].text[k], 0, &name), 0);
    EXPECT_STREQ(name, kSets[k]);
    EXPECT_EQ(CSetGuessCharSetSpanish(german, kSamples[2].text[k], 0, &name), 0);
    EXPECT_STREQ(name, kSets[k]);
  }
}

TEST_F(GuessTest, TooLittleText) {
  const char* name = "x";
  // Three accented letters are too few, while the five at the end of this test are enough. With 0
  // as third argument the shortage is returned as 1; with 1 the call returns 0 and a null name, so
  // the caller has to check the name.
  EXPECT_EQ(CSetGuessCharSetDefault(gsv, "caf\xE9 na\xEFve \xE0", 0, &name), 1);
  EXPECT_EQ(CSetGuessCharSetDefault(gsv, "caf\xE9 na\xEFve \xE0", 1, &name), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(CSetGuessCharSetDefault(gsv, "plain ascii text", 1, &name), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(CSetGuessCharSetDefault(gsv, "\xE9\xE9\xE9\xE9\xE9", 1, &name), 0);
  EXPECT_STREQ(name, "8859");
}

TEST_F(GuessTest, Histograms) {
  uint32_t* h = BhistNew(gsv);
  ASSERT_NE(h, nullptr);
  // Bytes are counted as unsigned values, so 0xFF lands at index 255.
  BhistAddText(h, "aab\xFF");
  EXPECT_EQ(h['a'], 2u);
  EXPECT_EQ(h[0xFF], 1u);
  BhistNormalize(h);
  // The largest count becomes 1000000 and the others keep their proportion: 2 gives 1000000, 1
  // gives 500000.
  EXPECT_EQ(h['a'], 1000000u);
  EXPECT_EQ(h['b'], 500000u);
  // Scores: the first of the highest wins, and all-zero scores give the first reference.
  uint32_t zero[256] = {}, one[256] = {};
  one['a'] = 10;
  const uint32_t* refs[2] = {zero, one};
  int index = -1;
  EXPECT_EQ(BhistBestMatch(gsv, h, 2, refs, &index), 0);
  EXPECT_EQ(index, 1);
  const uint32_t* zeros[2] = {zero, zero};
  EXPECT_EQ(BhistBestMatch(gsv, h, 2, zeros, &index), 0);
  EXPECT_EQ(index, 0);
  BhistFree(gsv, h);
  BhistFree(gsv, nullptr);
}

TEST_F(GuessTest, CharacterHelpers) {
  EXPECT_EQ(CSetFirstChar(gsv, "xyz"), uint32_t{'x'});
  EXPECT_EQ(CSetFirstChar(gsv, ""), 0u);
  uint32_t code = 0, length = 0;
  EXPECT_EQ(LocGetCDBChar(gsv, "\x81\x40", &code, &length), 0);
  EXPECT_EQ(code, 0x8140u);
  EXPECT_EQ(length, 2u);
  // At most four bytes are packed, the first one highest, so the 'E' is left out.
  EXPECT_EQ(LocGetCDBChar(gsv, "ABCDE", &code, &length), 0);
  EXPECT_EQ(code, 0x41424344u);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(LocGetCDBChar(gsv, "", &code, nullptr), -2);
}

}  // namespace
