// The UTF-8 description the installation ships: UTF-8 text converts into the built-in sets and
// back. A character without a counterpart becomes the target's invalid character (255), one for
// the whole character; nothing is cut and nothing breaks on bad bytes.
#include <gtest/gtest.h>

#include <string>

#include <zyn/zyn.h>
#include "support/session.h"

namespace {

// Fixture for conversions between UTF-8 and a built-in set. Map makes a character map and keeps it
// in maps_, Import and Export run a text through it in either direction, and TearDown frees the
// maps, so a test never frees one itself.
class Utf8Test : public zyn_test::SessionTest {
 protected:
  CSetCharMap* Map(const char* internal) {
    CSetCharMap* map = nullptr;
    // A failed creation is recorded without ending the test, and whatever pointer results is still
    // stored and returned.
    EXPECT_EQ(CSetNewCharMap(gsv, internal, "utf8", &map), 0) << internal;
    maps_.push_back(map);
    return map;
  }
  std::string Import(CSetCharMap* map, const std::string& text) {
    char* out = CSetStrImport(gsv, map, text.c_str());
    // A null result becomes a visible text, because building a std::string from null is undefined;
    // the comparison then fails with "<null>" in its output.
    std::string s = out != nullptr ? out : "<null>";
    CSetStrFree(gsv, out);
    return s;
  }
  std::string Export(CSetCharMap* map, const std::string& text) {
    char* out = CSetStrExport(gsv, map, text.c_str());
    std::string s = out != nullptr ? out : "<null>";
    CSetStrFree(gsv, out);
    return s;
  }
  void TearDown() override {
    // The maps are freed through gsv, so this comes before the base class teardown.
    for (CSetCharMap* m : maps_) CSetFreeCharMap(gsv, m);
    SessionTest::TearDown();
  }
  std::vector<CSetCharMap*> maps_;
};

TEST_F(Utf8Test, TextConvertsIntoTheSingleByteSets) {
  CSetCharMap* to850 = Map("850");
  CSetCharMap* to8859 = Map("8859");
  struct Case {
    // Literals are split after an escape where the next letter is a hex digit: "\x9C" followed
    // directly by "ber" would read b and e as part of the escape.
    const char* what;
    std::string utf8;
    std::string in850;
    std::string in8859;
  } cases[] = {
      {"ASCII", "plain text 123", "plain text 123", "plain text 123"},
      {"Latin-1 letters",
       "caf\xC3\xA9 \xC3\x9C"
       "ber",
       "caf\x82 \x9A"
       "ber",
       "caf\xE9 \xDC"
       "ber"},
      {"no-break space",
       "a\xC2\xA0"
       "b",
       "a\xFF"
       "b",
       "a\xA0"
       "b"},
      {"a letter only 850 has", "\xC4\xB1", "\xD5", "\xFF"},   // dotless i
      {"a letter only 8859 has", "\xC5\xA0", "\xFF", "\x8A"},  // S caron (Windows Latin-1)
      {"a letter neither has", "\xC5\x81", "\xFF", "\xFF"},    // L stroke
      {"three bytes: one invalid",
       "\xE2\x80\x99"
       "s",
       "\xFF"
       "s",
       "\xFF"
       "s"},
      {"box drawing of 850", "\xE2\x94\x80", "\xFF", "\xFF"},
      {"four bytes: one invalid per byte", "\xF0\x9F\x98\x80!", "\xFF\xFF\xFF\xFF!",
       "\xFF\xFF\xFF\xFF!"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a\xFF"
       "b",
       "a\xFF"
       "b"},
      {"a cut character at the end", "ab\xC3", "ab\xFF", "ab\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Import(to850, c.utf8), c.in850) << c.what;
    EXPECT_EQ(Import(to8859, c.utf8), c.in8859) << c.what;
  }
}

TEST_F(Utf8Test, EveryByteOfTheBuiltInSetsExportsAndTheTwoByteOnesComeBack) {
  for (const char* set : {"850", "8859"}) {
    CSetCharMap* map = Map(set);
    int back = 0;
    // Starts at 1 because a zero byte would end the C string passed to the conversion.
    for (int b = 1; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      const std::string out = Export(map, one);
      ASSERT_FALSE(out.empty()) << set << " " << b;
      EXPECT_LE(out.size(), 3u) << set << " " << b;
      if (b < 0x80) {
        EXPECT_EQ(out, one);
      }
      // Three-byte results are left out since they do not import back: 0xC4 of 850 exports as E2
      // 94 80, which imports as 0xFF.
      if (out.size() <= 2) {
        EXPECT_EQ(Import(map, out), one) << set << " " << b;
        ++back;
      }
    }
    // Keeps the round trip from passing on too few bytes: ASCII gives at most 127, so at least 74
    // of the upper 128 must come back too.
    EXPECT_GT(back, 200) << set;
  }
  CSetCharMap* map = Map("850");
  EXPECT_EQ(Export(map, "\xC4"), "\xE2\x94\x80");          // box drawing: three bytes
  EXPECT_EQ(Export(Map("8859"), "\x80"), "\xE2\x82\xAC");  // the euro sign
  EXPECT_EQ(Export(map, "caf\x82"), "caf\xC3\xA9");
}

TEST_F(Utf8Test, TheSessionsCharacterMap) {
  EXPECT_EQ(LocSetSessionCharMap(gsv, "utf8"), 0);
  KduCharSet* set = nullptr;
  ASSERT_EQ(CSetRegisterFindCharSet(gsv, "utf8", &set), 0);
  EXPECT_EQ(set->kind, CSET_KIND_MULTIBYTE);
  EXPECT_EQ(set->max_char_len, 3u);
  // 65535 - 2048 = 63487 characters; U+FFFF takes three bytes in UTF-8, which agrees with
  // max_char_len.
  EXPECT_EQ(set->char_count, 0xFFFFu - 0x800u);  // U+0001 to U+FFFF without the surrogates
}

}  // namespace
