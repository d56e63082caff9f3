// Language drivers of locales, locale definitions and notice texts: binding a driver, starting
// and ending it per locale, copies that never share what a driver keeps, and the definitions'
// comparisons.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/home_session.h"
#include "support/session_state.h"

namespace {

using zyn_test::HomeSessionTest;

template <typename T>
uintptr_t W(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// A language driver that counts its starts and records what it ends.
uintptr_t g_next_instance = 0;
std::vector<uintptr_t> g_ended;

int LocaleInit(uintptr_t, uintptr_t instance) {
  *reinterpret_cast<uintptr_t*>(instance) = ++g_next_instance;
  return 0;
}
int LocaleDestroy(uintptr_t, uintptr_t instance) {
  g_ended.push_back(instance);
  return 0;
}
int Soundex(uintptr_t, uintptr_t, uintptr_t code) {
  *reinterpret_cast<uint32_t*>(code) = 4242;
  return 0;
}
int TokTokenize(uintptr_t, uintptr_t, uintptr_t) {
  return 0;
}
int TokTokenFree(uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return 0;
}

const uintptr_t kLanguageInfo[] = {W("Locale"),
                                   W("Multithreading"),
                                   2,
                                   W("LocaleInit"),
                                   W(&LocaleInit),
                                   W("LocaleDestroy"),
                                   W(&LocaleDestroy),
                                   W("Soundex"),
                                   W(&Soundex),
                                   W("TokTokenize"),
                                   W(&TokTokenize),
                                   W("TokTokenFree"),
                                   W(&TokTokenFree),
                                   W("TokenizeCap"),
                                   7,
                                   W("Name"),
                                   W("lang"),
                                   W("Copyright"),
                                   W("(c) lang"),
                                   W("MajorVersion"),
                                   3,
                                   W("APIVersion"),
                                   18,
                                   0};
const uintptr_t kSecondInfo[] = {W("Locale"),    W("Multithreading"), 2,
                                 W("Copyright"), W("(c) other"),      0};

class LocaleDriverTest : public HomeSessionTest {
 protected:
  void SetUp() override {
    HomeSessionTest::SetUp();
    File("drv/loc00.lng",
         "$control: 1\nlocale:\n{\n  inherit: english\n  driver: lang mytok\n"
         "  driver: second\n"
         "  tokenizers:\n  {\n    query: DRIVER MyTok\n  }\n}\n");
    ASSERT_EQ(Start(), 0);
    const DriverDescriptor drivers[] = {{"lang", kLanguageInfo, 1}, {"second", kSecondInfo, 0}};
    ASSERT_EQ(DriverRegisterArray(gsv, drivers, 2), 0);
    g_next_instance = 0;
    g_ended.clear();
  }
};

TEST_F(LocaleDriverTest, DriversOfALocaleFileStartWithTheLocaleAndEndWithIt) {
  KduLocale* drv = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &drv, "drv"), 0);
  // Newest first: the second line's driver, then the first's.
  LocLanguage* second = drv->languages;
  ASSERT_NE(second, nullptr);
  LocLanguage* lang = second->next;
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(lang->next, nullptr);
  EXPECT_STREQ(lang->specification, "lang");
  EXPECT_STREQ(lang->argument, "mytok");
  EXPECT_STREQ(lang->name, "lang");
  EXPECT_EQ(lang->major_version, 3);
  EXPECT_EQ(lang->api_version, 18u);
  EXPECT_EQ(second->api_version, 16u);
  EXPECT_EQ(second->argument, nullptr);
  EXPECT_EQ(lang->instance, 1u);
  EXPECT_EQ(lang->init.kind, 0u);  // app-provided, run with the API semaphore given up
  EXPECT_EQ(second->init.function, nullptr);
  // The operation it gives, with its entry as context; slots stay kind 1 for app-provided code.
  EXPECT_EQ(drv->slots[LOC_SLOT_Soundex].function, reinterpret_cast<void*>(&Soundex));
  EXPECT_EQ(drv->slots[LOC_SLOT_Soundex].context, lang);
  EXPECT_EQ(drv->slots[LOC_SLOT_Soundex].kind, 1u);
  EXPECT_EQ(locSoundex(drv, "word"), 4242u);
  // The DRIVER tokenizer names the driver by its argument, whatever the case.
  LocTokenizer* t = nullptr;
  ASSERT_EQ(locFindTokenizer(drv, LOC_TOK_QUERY, &t), 0);
  EXPECT_EQ(t->kind, LOC_TOK_KIND_DRIVER);
  EXPECT_EQ(t->capability, 7u);
  EXPECT_EQ(t->tokenize.function, reinterpret_cast<void*>(&TokTokenize));
  EXPECT_EQ(t->tokenize.kind, 0u);
  EXPECT_EQ(t->token_free.kind, 1u);
  EXPECT_EQ(t->tokenize.context, lang);

  // The notice texts, newest first, each with a blank.
  char notice[64] = "";
  EXPECT_EQ(LocCopyrightGet(drv, notice, sizeof notice), 0);
  EXPECT_STREQ(notice, "(c) other (c) lang ");

  EXPECT_EQ(KduLocaleDestroy(gsv, drv), 0);
  EXPECT_EQ(g_ended, std::vector<uintptr_t>{1});
}

// A copy of a locale with drivers gets entries of its own: each starts its drivers with its own
// instance word, and ending one never ends what the other uses; a destroyed template stays for
// its copy, with the character sets exact: every set goes with the last locale that holds it.
// The character sets registered in the session.
int LiveSets(Gsv* gsv) {
  int n = 0;
  for (uint16_t i = 0; i < gsv->cset->charsets.count; ++i)
    n += gsv->cset->charsets.slots[i] != nullptr;
  return n;
}

TEST_F(LocaleDriverTest, CopiesHaveDriverStateOfTheirOwn) {
  KduLocale* first = nullptr;
  KduLocale* copy = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &first, "drv"), 0);
  ASSERT_EQ(KduLocaleNew(gsv, &copy, "drv"), 0);
  ASSERT_EQ(copy->template_locale, first);
  LocLanguage* mine = copy->languages->next;
  LocLanguage* theirs = first->languages->next;
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(theirs->instance, 1u);
  EXPECT_EQ(mine->instance, 2u);
  EXPECT_EQ(copy->slots[LOC_SLOT_Soundex].context, mine);
  LocTokenizer* t = nullptr;
  ASSERT_EQ(locFindTokenizer(copy, LOC_TOK_QUERY, &t), 0);
  EXPECT_EQ(t->tokenize.context, mine);
  EXPECT_NE(copy->charset, first->charset);
  EXPECT_EQ(copy->charset->parent, first->charset);

  const int sets = LiveSets(gsv);
  KduCharSet* first_set = first->charset;
  const uint32_t sets_before = first_set->copies;
  EXPECT_EQ(KduLocaleDestroy(gsv, first), 0);
  EXPECT_EQ(g_ended, std::vector<uintptr_t>{1});  // the template's driver, not the copy's
  EXPECT_EQ(locSoundex(copy, "word"), 4242u);
  EXPECT_EQ(locToUpper(copy, 'q'), uint32_t{'Q'});
  EXPECT_EQ(first_set->copies, sets_before);  // still the copy's parent
  EXPECT_EQ(LiveSets(gsv), sets);
  EXPECT_EQ(KduLocaleDestroy(gsv, copy), 0);
  EXPECT_EQ(g_ended, (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(LiveSets(gsv), sets - 2);  // both sets go with the last locale that held one
}

// A file read into a locale that is already in use starts the drivers it adds at once, so every
// driver of a registered locale has run LocaleInit once and runs LocaleDestroy once.
TEST_F(LocaleDriverTest, AFurtherFileStartsItsDriversAtOnce) {
  KduLocale* plain = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &plain, "english"), 0);
  const std::string more = File("more.lng", "$control: 1\nlocale:\n{\n  driver: lang\n}\n");
  ASSERT_EQ(LocParseConfig(gsv, more.c_str(), plain), 0);
  ASSERT_NE(plain->languages, nullptr);
  EXPECT_EQ(plain->languages->instance, 1u);
  EXPECT_EQ(KduLocaleDestroy(gsv, plain), 0);
  EXPECT_EQ(g_ended, std::vector<uintptr_t>{1});
}

TEST_F(LocaleDriverTest, BindingInstallsTheDriversOperations) {
  KduLocale* locale = nullptr;
  ASSERT_EQ(KduLocaleNew(gsv, &locale, "english"), 0);
  LocLanguage entry{};
  void* binding = nullptr;
  ASSERT_EQ(KduLocaleBind(locale, &entry, "lang", &binding), 0);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(static_cast<DrvrRecord*>(binding)->library->kind, DRVR_LIB_ALINK);
  EXPECT_EQ(entry.api_version, 18u);
  EXPECT_EQ(locale->slots[LOC_SLOT_Soundex].context, &entry);
  EXPECT_EQ(KduLocaleBind(locale, &entry, "", &binding), -2);
  EXPECT_EQ(binding, nullptr);
  EXPECT_EQ(KduLocaleBind(locale, &entry, "no-such-driver", nullptr), -2);
  // LocaleInit and LocaleDestroy by hand: the entry's own instance word.
  entry.init = LocSlot{0, reinterpret_cast<void*>(&LocaleInit), nullptr};
  entry.destroy = LocSlot{0, reinterpret_cast<void*>(&LocaleDestroy), nullptr};
  EXPECT_EQ(LocLocaleInit(locale, &entry), 0);
  EXPECT_EQ(entry.instance, 1u);
  EXPECT_EQ(LocLocaleDestroy(locale, &entry), 0);
  EXPECT_EQ(g_ended, std::vector<uintptr_t>{1});
  EXPECT_EQ(LocLocaleInit(nullptr, &entry), 0);
  for (LocSlot& s : locale->slots)
    if (s.context == &entry) s = LocSlot{};  // the entry goes with this test
}

TEST(LocaleNotice, TextsAreCutToTheBufferAndTheCollectionEnds) {
  LocLanguage second{nullptr, nullptr, {}, {}, nullptr, "BBBB", 0, 0, nullptr, 0, nullptr, 16};
  LocLanguage first{&second, nullptr, {}, {}, nullptr, "AAAA", 0, 0, nullptr, 0, nullptr, 16};
  KduLocale locale{};
  locale.languages = &first;
  struct Case {
    const char* before;
    uint16_t size;
    int result;
    const char* after;
  } cases[] = {
      {"", 64, 0, "AAAA BBBB "},
      {"xyz", 5, 0, "xyz "},     // the first cut to nothing but its blank, the second not reached
      {"xyz", 8, 0, "xyzAAA "},  // cut to what fits with its blank
      {"", 1, 0, ""},            // not even a blank fits: the collection ends
  };
  for (const Case& c : cases) {
    char buffer[64];
    strcpy(buffer, c.before);
    EXPECT_EQ(LocCopyrightGet(&locale, buffer, c.size), c.result) << c.before << c.size;
    EXPECT_STREQ(buffer, c.after) << c.before << c.size;
  }
  KduLocale silent{};
  char empty[8] = "";
  EXPECT_EQ(LocCopyrightGet(&silent, empty, sizeof empty), -2);
}

TEST(LocaleDefinition, ComparisonsAndFields) {
  auto def = [](const char* charset, const char* language, const char* country = nullptr) {
    LocLocDef d{};
    d.name = const_cast<char*>("n");
    d.charset = const_cast<char*>(charset);
    d.language = const_cast<char*>(language);
    d.country = const_cast<char*>(country);
    d.major_version = 2;
    d.minor_version = 5;
    return d;
  };
  struct Case {
    LocLocDef a, b;
    int compatible, equal;
  } cases[] = {
      {def("850", "en"), def(nullptr, nullptr), 1, 0},
      {def("850", "en"), def("8859", "en"), 0, 0},
      {def("850", "en", "US"), def("850", "en", "GB"), 1, 0},
      {def("850", "en", "US"), def("850", "en", "US"), 1, 1},
      {def("850", nullptr), def("850", nullptr), 1, 1},
      {def("850", nullptr), def("850", "en"), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocLocDefCompatible(&c.a, &c.b), c.compatible);
    EXPECT_EQ(LocLocDefEqual(&c.a, &c.b), c.equal);
  }
  LocLocDef d = def("850", "de", "AT");
  d.dialect = const_cast<char*>("W");
  d.supplier = const_cast<char*>("S");
  EXPECT_STREQ(LocLocDefGetName(&d), "n");
  EXPECT_STREQ(LocLocDefGetCharset(&d), "850");
  EXPECT_STREQ(LocLocDefGetCountry(&d), "AT");
  EXPECT_STREQ(LocLocDefGetLanguage(&d), "de");
  EXPECT_STREQ(LocLocDefGetDialect(&d), "W");
  EXPECT_STREQ(LocLocDefGetSupplier(&d), "S");
  EXPECT_EQ(LocLocDefMajorVersionGet(&d), 2);
  EXPECT_EQ(LocLocDefMinorVersionGet(&d), 5);
  EXPECT_EQ(LocLocDefGetName(nullptr), nullptr);
}

}  // namespace
