// The formatter's S conversion through the session's character map (start-up option CHARMAP).
#include <cstring>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

class CharMapSessionTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.charmap = "8859"; }
};

TEST_F(CharMapSessionTest, SImportsFromTheSessionMapsSet) {
  char buf[32];
  // Each \xE9 imports as the single byte \x82 and t stays as it is, so the result is 3 text bytes
  // plus 2 brackets, 5.
  EXPECT_EQ(STR_sprintf(gsv, buf, sizeof buf, "[%S]", "\xE9t\xE9"), 5);
  EXPECT_STREQ(buf, "[\x82t\x82]");
  EXPECT_EQ(STR_sprintf(gsv, buf, sizeof buf, "%s", "\xE9"), 1);  // s is not converted
  EXPECT_STREQ(buf, "\xE9");
  STR_sprintf(gsv, buf, sizeof buf, "%S", nullptr);
  EXPECT_STREQ(buf, "<nil>");
  STR_sprintf(gsv, buf, sizeof buf, "%-4S|", "\xA0");
  EXPECT_STREQ(buf, "    |");  // the no-break space imports as a blank, padded to the width
}

class NoCharMapSessionTest : public SessionTest {};

TEST_F(NoCharMapSessionTest, SWithoutAMapIsTheTextAsItIs) {
  char buf[16];
  STR_sprintf(gsv, buf, sizeof buf, "%S", "\xE9");
  EXPECT_STREQ(buf, "\xE9");
  // A null session has no map to consult either, so S again copies the byte through.
  STR_sprintf(nullptr, buf, sizeof buf, "%S", "\xE9");
  EXPECT_STREQ(buf, "\xE9");
}

class BadCharMapSessionTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override {
    init.charmap = "nosuch";
    init.warning_mode = 1;
  }
  // Replaces the base SetUp without calling it, so that the result of UTL_init is kept in status
  // for the test. Configure has to run first because UTL_init reads the block it fills.
  void SetUp() override {
    UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
    Configure(init);
    status = UTL_init(&gsv, nullptr, nullptr, 0, &init);
  }
  int status = 0;
};

TEST_F(BadCharMapSessionTest, UnknownCharMapIsAStartUpWarning) {
  EXPECT_EQ(status, 5);
  // Status 5 still comes with a usable session; stop here if not, since the lines below format
  // through it.
  ASSERT_NE(gsv, nullptr);
  EXPECT_TRUE(recorder.Has(CSET_E_NOT_FOUND));
  char buf[16];
  // With the map not found, S falls back to the unconverted text: \xE9 stays \xE9, not \x82.
  STR_sprintf(gsv, buf, sizeof buf, "%S", "\xE9");
  EXPECT_STREQ(buf, "\xE9");
}

}  // namespace
