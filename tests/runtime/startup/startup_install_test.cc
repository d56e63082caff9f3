// Start-up with an installation of the test's own: the installation search, the locale it names
// (built in or from locale files), the character map, the date formats, the preference options,
// and the warnings each can give under the three warning modes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "support/argv.h"
#include "support/home_session.h"
#include "support/session_state.h"

namespace {

using zyn_test::Argv;
using zyn_test::HomeSessionTest;

class StartupInstallTest : public HomeSessionTest {
 protected:
  void SetUp() override {
    HomeSessionTest::SetUp();
    ShipData();
    File("nordic/loc00.lng",
         "$control: 1\nlocale:\n{\n  inherit: swedish\n  locale-def:\n  {\n    country: NO\n"
         "  }\n}\n");
  }
  KduLocale* Current() { return zyn_test::CurrentLocale(gsv); }
};

TEST_F(StartupInstallTest, TheLocaleNamedAtStartUp) {
  struct Case {
    const char* what;
    const char* block;  // the init block's locale name
    std::vector<const char*> args;
    const char* env;   // ZYN20LOCALE
    const char* name;  // the current locale's, null: start-up fails
  } cases[] = {
      {"the default", nullptr, {"prog"}, nullptr, "english"},
      {"a built-in one", "german", {"prog"}, nullptr, "german"},
      {"one of locale files", "nordic", {"prog"}, nullptr, "nordic"},
      {"the option", nullptr, {"prog", "-LANGUAGE", "nordic"}, nullptr, "nordic"},
      {"LOCALE wins over LANGUAGE",
       nullptr,
       {"prog", "-LANGUAGE", "german", "-LOCALE", "nordic"},
       nullptr,
       "nordic"},
      {"the environment", nullptr, {"prog"}, "german", "german"},
      {"an unknown one", "klingon", {"prog"}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env != nullptr) setenv("ZYN20LOCALE", c.env, 1);
    Argv a(c.args);
    int argc = a.count();
    char** argv = a.data();
    Stop();
    UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
    const std::string home = Common();
    init.home_dir = home.c_str();
    init.locale = c.block;
    int status = UTL_init(&gsv, &argc, &argv, 0, &init);
    unsetenv("ZYN20LOCALE");
    if (c.name == nullptr) {
      EXPECT_EQ(status, -2);
      EXPECT_EQ(gsv, nullptr);
      EXPECT_TRUE(recorder.Has(LOC_E_UNKNOWN));
      continue;
    }
    ASSERT_EQ(status, 0);
    ASSERT_NE(Current(), nullptr);
    EXPECT_STREQ(Current()->name, c.name);
    EXPECT_EQ(zyn_test::CurrentCharset(gsv), Current()->charset);
    // The installation is the test's: the locale folder of the search is the locale's.
    EXPECT_EQ(std::string(IO_get_install_dir(gsv)), home.substr(0, home.size() - 7));
  }
  // The locale of files is what it says: Swedish, in Norway.
  ASSERT_EQ(Start([](UtlInitBlock& b) { b.locale = "nordic"; }), 0);
  EXPECT_STREQ(Current()->definition->country, "NO");
  EXPECT_STREQ(Current()->definition->language, "sv");
  EXPECT_STREQ(Current()->charset->name, "8859");
}

// Every warning start-up can meet, under each warning mode: mode 0 ignores it, mode 1 returns it,
// mode 2 fails with it and tears the session down.
TEST_F(StartupInstallTest, WarningsFollowTheWarningMode) {
  struct Case {
    const char* what;
    const char* charmap;
    std::vector<const char*> args;  // preference options
    int warning;                    // 0 none, else the status of mode 1
  } cases[] = {
      {"a character map the installation ships", "utf8", {"prog"}, 0},
      {"no such character map", "klingon", {"prog"}, 5},
      {"a preference option that does not hold",
       nullptr,
       {"prog", "-tmp_dir", "/no/such/folder/anywhere"},
       6},
      {"both: the character map's is the one returned",
       "klingon",
       {"prog", "-tmp_dir", "/no/such/folder/anywhere"},
       5},
  };
  for (const Case& c : cases) {
    for (uint8_t mode : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      Argv a(c.args);
      int argc = a.count();
      char** argv = a.data();
      Stop();
      recorder.Clear();
      UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
      const std::string home = Common();
      init.home_dir = home.c_str();
      init.charmap = c.charmap;
      init.warning_mode = mode;
      init.skip_prefs = 0;
      int status = UTL_init(&gsv, &argc, &argv, 0, &init);
      if (c.warning != 0 && mode == 2) {
        EXPECT_EQ(status, c.warning);
        EXPECT_EQ(gsv, nullptr);
        continue;
      }
      EXPECT_EQ(status, mode == 1 ? c.warning : 0);
      ASSERT_NE(gsv, nullptr);
      EXPECT_EQ(gsv->state, 2);
      EXPECT_EQ(recorder.Has(MSG_B_INIT_WARNING), c.warning != 0);
    }
  }
}

// The date formats come in the application's character set and are imported through the
// session's character map before the locale takes them.
TEST_F(StartupInstallTest, DateFormatsAreImportedThroughTheCharacterMap) {
  ASSERT_EQ(Start([](UtlInitBlock& b) {
              b.charmap = "utf8";
              b.date_export = "${dd}. ${Mon} \xC3\xA0 $hh";
            }),
            0);
  EXPECT_STREQ(LocGetDateOutputFormat(gsv), "${dd}. ${Mon} \x85 $hh");  // a grave in "850"
  char out[64];
  ASSERT_GE(locDateOutput(gsv, 86400u * 365u, out, sizeof out), 0);
  EXPECT_NE(std::string(out).find('\x85'), std::string::npos) << out;
}

TEST_F(StartupInstallTest, NoInstallationFailsWithItsStatus) {
  zyn_test::ScratchDir empty;
  const char* path = getenv("PATH");
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", empty.path().c_str(), 1);  // the test installation is not on it either
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  init.home_dir = empty.path().c_str();
  Gsv* g = reinterpret_cast<Gsv*>(1);
  EXPECT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), -3);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(g, nullptr);
  EXPECT_TRUE(recorder.Has(MSG_B_NO_INSTALL));
}

}  // namespace
