// Locale files: locales made from them (on a template or a locale they inherit), the parts a
// file gives, the checks on what it gives, and the failures with their codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/home_session.h"
#include "support/session_state.h"

namespace {

using zyn_test::HomeSessionTest;

std::string Locale(const std::string& body, const char* root = "locale") {
  return std::string("$control: 1\n") + root + ":\n{\n" + body + "}\n";
}

class LocaleFileTest : public HomeSessionTest {
 protected:
  // Writes common/<name>/<file> as a locale file with the body.
  void Write(const std::string& name, const std::string& body, const char* file = "loc00.lng",
             const char* root = "locale") {
    File(name + "/" + file, Locale(body, root));
  }
  // Makes the named locale (starting the session first when there is none); its status.
  int Make(const char* name, KduLocale** out) {
    if (gsv == nullptr) {
      EXPECT_EQ(Start(), 0);
    }
    recorder.Clear();
    return KduLocaleNew(gsv, out, name);
  }
  KduLocale* Registered(const char* name) {
    KduLocale* l = nullptr;
    LocRegisterFindLocale(gsv, name, &l);
    return l;
  }
  std::string Text(int code) {
    const zyn_test::Message* m = recorder.Find(code);
    return m != nullptr ? m->text : "";
  }
};

TEST_F(LocaleFileTest, ALocaleFromFilesIsWhatItInheritsPlusItsChanges) {
  Write("austrian",
        "  inherit: german\n"
        "  locale-def:\n  {\n    country: AT\n    dialect: AT\n    supplier: \"test\"\n  }\n"
        "  decimal: \".\"\n"
        "  numericOutput: \"%d.-\"\n"
        "  numericInput: \"%d\"\n"
        "  locale-flags:\n  {\n    noautocase: yes\n    needasciitok: 1\n    querytok: no\n  }\n"
        "  major-version: 4\n");
  KduLocale* austrian = nullptr;
  ASSERT_EQ(Make("austrian", &austrian), 0);
  // The German locale it inherits is a copy of the built-in template made for it, which goes
  // with it: no German locale besides the built-in one can be found by name.
  KduLocale* german = austrian->template_locale;
  ASSERT_NE(german, nullptr);
  EXPECT_FALSE(german->flags & LOC_FLAG_BUILTIN);
  ASSERT_NE(german->template_locale, nullptr);
  EXPECT_TRUE(german->template_locale->flags & LOC_FLAG_BUILTIN);
  EXPECT_EQ(Registered("german"), german->template_locale);
  EXPECT_STREQ(austrian->name, "austrian");
  EXPECT_EQ(std::string(austrian->home), Common() + "/austrian/");
  // What it inherits: the German template's stemmer, sort order and character set.
  EXPECT_EQ(austrian->slots[LOC_SLOT_Stemcpy].function, german->slots[LOC_SLOT_Stemcpy].function);
  EXPECT_EQ(austrian->sort_map, german->sort_map);
  EXPECT_STREQ(austrian->charset->name, "850");
  EXPECT_NE(austrian->charset, german->charset);
  for (auto words : {std::pair{"\x84rger", "arger"}, std::pair{"Zug", "zug"}})
    EXPECT_EQ(locStrcmp(austrian, words.first, words.second) > 0,
              locStrcmp(german, words.first, words.second) > 0);
  EXPECT_STREQ(austrian->definition->language, "de");
  // Its changes.
  EXPECT_STREQ(austrian->definition->country, "AT");
  EXPECT_STREQ(austrian->definition->supplier, "test");
  EXPECT_STREQ(austrian->definition->name, "austrian");
  EXPECT_EQ(austrian->definition->major_version, 4);
  EXPECT_EQ(austrian->decimal, uint32_t{'.'});
  EXPECT_EQ(german->decimal, uint32_t{','});
  EXPECT_EQ(austrian->flags, 1u | 16u);
  char out[32];
  EXPECT_EQ(locNumericOutput(austrian, 42, out, sizeof out), 0);
  EXPECT_STREQ(out, "42.-");
  EXPECT_EQ(locNumericOutput(german, 42, out, sizeof out), -2);
  int32_t value = 0;
  EXPECT_EQ(locNumericInput(austrian, "17", &value), 0);
  EXPECT_EQ(value, 17);
  EXPECT_EQ(LocLocDefCompatible(austrian->definition, german->definition), 1);
  EXPECT_EQ(LocLocDefEqual(austrian->definition, german->definition), 0);
  EXPECT_TRUE(recorder.messages.empty());

  // A second locale of the name is a copy of the registered one, files not read again.
  KduLocale* again = nullptr;
  ASSERT_EQ(Make("austrian", &again), 0);
  EXPECT_EQ(again->template_locale, austrian);
  EXPECT_EQ(again->decimal, uint32_t{'.'});
  EXPECT_EQ(austrian->copies, 1u);
}

// A locale a file inherits is taken as it is when it is registered, and otherwise made for the
// file and released with the locale that inherits it: reading such files again and again leaves
// nothing behind.
TEST_F(LocaleFileTest, InheritedLocalesGoWithTheLocalesThatInheritThem) {
  Write("swiss", "  inherit: german\n  decimal: \".\"\n");
  Write("tyrol", "  inherit: austrian\n");
  Write("austrian", "  inherit: german\n  locale-def:\n  {\n    country: AT\n  }\n");
  const std::string inherits_german = File("mine/german.lng", Locale("  inherit: german\n"));
  ASSERT_EQ(Start(), 0);
  KduLocale* austrian = nullptr;
  ASSERT_EQ(Make("austrian", &austrian), 0);
  auto read_all = [&] {
    KduLocale* english = nullptr;
    ASSERT_EQ(KduLocaleNew(gsv, &english, "english"), 0);
    ASSERT_EQ(LocParseConfig(gsv, inherits_german.c_str(), english), 0);
    EXPECT_EQ(english->decimal, uint32_t{','});
    ASSERT_EQ(KduLocaleDestroy(gsv, english), 0);
    for (const char* name : {"swiss", "tyrol"}) {
      KduLocale* made = nullptr;
      ASSERT_EQ(Make(name, &made), 0) << name;
      if (std::string(name) == "tyrol") {
        EXPECT_STREQ(made->definition->country, "AT");
      }
      ASSERT_EQ(KduLocaleDestroy(gsv, made), 0);
    }
  };
  // The registered Austrian locale is what Tyrol copies.
  KduLocale* tyrol = nullptr;
  ASSERT_EQ(Make("tyrol", &tyrol), 0);
  EXPECT_EQ(tyrol->template_locale, austrian);
  ASSERT_EQ(KduLocaleDestroy(gsv, tyrol), 0);
  EXPECT_EQ(austrian->copies, 0u);
  // The first round may leave what any first use leaves (message texts, character sets); the
  // next ones leave nothing.
  ASSERT_NO_FATAL_FAILURE(read_all());
  const uint32_t heap = HEAP_size(gsv, nullptr);
  const int32_t used = MemStatsUsedKbytes(gsv);
  for (int i = 0; i < 200; ++i) ASSERT_NO_FATAL_FAILURE(read_all());
  EXPECT_EQ(HEAP_size(gsv, nullptr), heap);
  EXPECT_LE(MemStatsUsedKbytes(gsv), used);
  EXPECT_EQ(Registered("german")->flags & LOC_FLAG_BUILTIN, LOC_FLAG_BUILTIN);
  EXPECT_EQ(Registered("swiss"), nullptr);
  EXPECT_EQ(Registered("austrian"), austrian);
}

TEST_F(LocaleFileTest, FilesAreReadInOrderUpToTheFirstMissing) {
  Write("order", "  minor-version: 1\n  dateOutput: \"$yyyy\"\n", "loc00.lng");
  Write("order", "  minor-version: 2\n", "loc01.lng");
  Write("order", "  minor-version: 3\n", "loc02.lng");
  // Without registered locale of its name a locale of files starts from the default one.
  KduLocale* order = nullptr;
  ASSERT_EQ(Make("order", &order), 0);
  EXPECT_EQ(order->definition->minor_version, 3);
  EXPECT_STREQ(order->formats[LOC_FMT_DateOutput], "$yyyy");
  EXPECT_STREQ(order->definition->language, "en");
  EXPECT_EQ(order->slots[LOC_SLOT_Stemcpy].function,
            Registered("english")->slots[LOC_SLOT_Stemcpy].function);

  Stop();
  std::filesystem::remove(Common() + "/order/loc01.lng");
  ASSERT_EQ(Make("order", &order), 0);
  EXPECT_EQ(order->definition->minor_version, 1);  // loc02.lng is not reached

  // A name that is neither registered nor has files is no locale; nor is a name with a path.
  for (const char* name : {"klingon", "../common/order", "order/.."}) {
    KduLocale* none = nullptr;
    EXPECT_EQ(Make(name, &none), -2) << name;
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(recorder.Has(LOC_E_UNKNOWN)) << name;
    EXPECT_TRUE(recorder.Has(LOC_E_NOT_MADE)) << name;
  }
}

TEST_F(LocaleFileTest, TablesOfBothFormsAndTheSortOrder) {
  // CTYPE entries 1 and 2 gain the letter bit in the older form ("language") only.
  const std::string ctype = "  table: CTYPE\n  {\n    text: 65 \"\\x01\\x02\\x08\"\n  }\n";
  Write("newer", ctype);
  Write("older", ctype, "loc00.lng", "language");
  // A sort order of z and a: z first, then a, then every other byte in ascending order.
  Write("zfirst",
        "  table: SORTORDER\n  {\n    text: 0 \"za\"\n  }\n"
        "  table: TOUPPER\n  {\n    text: 97 \"ABC\"\n  }\n");
  KduLocale* newer = nullptr;
  KduLocale* older = nullptr;
  KduLocale* zfirst = nullptr;
  ASSERT_EQ(Make("newer", &newer), 0);
  ASSERT_EQ(Make("older", &older), 0);
  EXPECT_TRUE(recorder.messages.empty());  // no message of the first attempt
  ASSERT_EQ(Make("zfirst", &zfirst), 0);
  struct Case {
    KduLocale* locale;
    uint32_t character;
    int ctype;
  } classes[] = {{newer, 'A', 1},  {newer, 'B', 2},  {newer, 'C', 8}, {newer, 'D', 0},
                 {older, 'A', 33}, {older, 'B', 34}, {older, 'C', 8}};
  for (const Case& c : classes) EXPECT_EQ(locCtype(c.locale, c.character), c.ctype) << c.character;
  struct Sort {
    uint32_t character;
    uint32_t value;
  } sorts[] = {{0, 0}, {'z', 1},       {'a', 2},       {1, 3},
               {2, 4}, {'b', 'b' + 1}, {'y', 'y' + 1}, {'{', '{'}};
  for (const Sort& s : sorts)
    EXPECT_EQ(locSortOrderValue(zfirst, s.character), s.value) << s.character;
  EXPECT_EQ(locToUpper(zfirst, 'b'), uint32_t{'B'});
}

// A case map of a locale file lists what it changes: characters it does not list stay as they
// are, in a copy of a text as well; a class map gives them no class.
TEST_F(LocaleFileTest, MapsListOnlyWhatTheyChange) {
  ShipData();
  Write("utf",
        "  locale-def:\n  {\n    charset: utf8\n  }\n"
        "  mtable: TOUPPER\n  {\n    map: \"\xC3\xA9\" \"\xC3\x89\"\n    map: \"a\" \"A\"\n  }\n"
        "  mtable: CTYPE\n  {\n    map: \"\xC3\xA9\" \"\\x22\"\n  }\n"
        "  sortorder:\n  {\n    char: \"\xC3\xA9\"\n    char: \"a\"\n  }\n");
  KduLocale* utf = nullptr;
  ASSERT_EQ(Make("utf", &utf), 0);
  EXPECT_STREQ(utf->charset->name, "utf8");
  EXPECT_EQ(utf->charset->kind, CSET_KIND_MULTIBYTE);
  EXPECT_STREQ(utf->definition->charset, "utf8");
  EXPECT_EQ(locToUpper(utf, 0xC3A9), 0xC389u);
  EXPECT_EQ(locToUpper(utf, 'a'), uint32_t{'A'});
  EXPECT_EQ(locToUpper(utf, 'b'), uint32_t{'b'});
  EXPECT_EQ(locCtype(utf, 0xC3A9), 0x22);
  EXPECT_EQ(locCtype(utf, 'b'), 0);
  EXPECT_LT(locSortOrderValue(utf, 0xC3A9), locSortOrderValue(utf, 'a'));
  EXPECT_GT(locSortOrderValue(utf, 'b'), locSortOrderValue(utf, 'a'));
  // Copying through the map keeps the characters it does not list, and the text's own bytes
  // where the set knows no character.
  LocSetSessionLocale(gsv, "utf");
  KduLocale* current = zyn_test::CurrentLocale(gsv);
  char out[32];
  EXPECT_EQ(locUppercpy(current, out, "ab\xC3\xA9z\xFF!", sizeof out), 7);
  EXPECT_STREQ(out, "Ab\xC3\x89z\xFF!");
}

TEST_F(LocaleFileTest, TokenizersByPurpose) {
  Write("tok",
        "  tokenizers:\n  {\n"
        "    view: HWLEX\n"
        "    stream: LEX\n    {\n"
        "      define: letter \"[a-z]\"\n"
        "      token: WORD \"{letter}+\"\n"
        "      token: EOS \"[.!?]\"\n"
        "      token: PARA \"[;]\"\n"
        "      token: WHITE \"[ ]+\"\n"
        "    }\n"
        "  }\n");
  KduLocale* tok = nullptr;
  ASSERT_EQ(Make("tok", &tok), 0);
  LocTokenizer* found = nullptr;
  ASSERT_EQ(locFindTokenizer(tok, LOC_TOK_VIEW, &found), 0);
  EXPECT_EQ(found->kind, LOC_TOK_KIND_COMPILED);  // "stream" stands nearer the head than "view"
  EXPECT_EQ(found->purposes, LOC_TOK_INDEX | LOC_TOK_VIEW | LOC_TOK_DYNAMICHL);
  EXPECT_EQ(locFindTokenizer(tok, LOC_TOK_QUERY, &found), -2);

  // The compiled lexer tokenizes a whole text, a byte no definition matches included: that byte
  // is a Punct token of its own.
  ASSERT_EQ(LocSetSessionLocale(gsv, "tok"), 0);
  LocTokInitRequest init{};
  init.purpose = 0;  // index
  LocTokInstance* instance = nullptr;
  ASSERT_EQ(locTokInit(gsv, &init, &instance), 0);
  const char text[] = "ab cd#;x.";
  LocTokRequest request{text, sizeof text - 1, 0, 0, 0};
  LocTokOutput* output = nullptr;
  ASSERT_EQ(locTokTokenize(gsv, instance, &request, &output), 0);
  struct Want {
    uint16_t type;
    const char* text;
  } want[] = {{303, "ab"}, {306, " "}, {303, "cd"}, {304, "#"}, {301, ";"}, {303, "x"}, {302, "."}};
  ASSERT_EQ(output->count, sizeof want / sizeof want[0]);
  for (size_t i = 0; i < output->count; ++i) {
    EXPECT_EQ(output->tokens[i].type, want[i].type) << i;
    EXPECT_STREQ(output->tokens[i].text, want[i].text) << i;
  }
  EXPECT_EQ(output->consumed, sizeof text - 1);
  EXPECT_EQ(locTokTokenFree(gsv, instance, output), 0);
  EXPECT_EQ(locTokFree(gsv, instance), 0);
}

TEST_F(LocaleFileTest, StemTableRulesLabelsAndDefaults) {
  Write("stems",
        "  stemtable:\n  {\n"
        "    minlen: 3\n"
        "    map: \"ING\" \"\" \"\"\n"
        "    label: tail\n    {\n      position: 2\n      minlen: 4\n    }\n"
        "    map: \"EE\" \"E\" \"end\" 5\n"
        "    doubles: \"\"\n    {\n      position: 0\n    }\n"
        "    label: end\n"
        "    map: \"\" \"\" \"\"\n"
        "  }\n");
  KduLocale* stems = nullptr;
  ASSERT_EQ(Make("stems", &stems), 0);
  const LocStemTable* t = stems->stem_table;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->min_length, 3u);
  ASSERT_EQ(t->count, 4u);
  struct Rule {
    uint32_t kind;
    int16_t position;
    uint16_t next;
    int16_t min_length;
  } rules[] = {{LOC_STEM_MAP, -1, 1, 0},
               {LOC_STEM_MAP, 2, 3, 5},
               {LOC_STEM_DOUBLES, 0, 3, 4},
               {LOC_STEM_JUMP, 2, 4, 4}};
  for (uint16_t i = 0; i < t->count; ++i) {
    EXPECT_EQ(t->rules[i].kind, rules[i].kind) << i;
    EXPECT_EQ(t->rules[i].position, rules[i].position) << i;
    EXPECT_EQ(t->rules[i].next, rules[i].next) << i;
    EXPECT_EQ(t->rules[i].min_length, rules[i].min_length) << i;
  }
  EXPECT_EQ(t->rules[0].text_length, 3u);
  EXPECT_EQ(t->rules[0].replacement, nullptr);
  char out[32];
  EXPECT_EQ(LocStemCopyByTable(stems, out, "walking", sizeof out), 4);
  EXPECT_STREQ(out, "WALK");
}

// Every part of a locale file is checked; a bad one fails the file (LOCF_E_LOCALE_NOT_READ) and
// the locale (LOC_E_NOT_MADE), after a message of its own that names what is wrong.
const uintptr_t kSerialInfo[] = {reinterpret_cast<uintptr_t>("Locale"),
                                 reinterpret_cast<uintptr_t>("Name"),
                                 reinterpret_cast<uintptr_t>("serial"), 0};

TEST_F(LocaleFileTest, BadFilesFailWithTheirCodes) {
  ShipData();
  struct Case {
    const char* what;
    std::string body;
    int code;
    const char* argument;  // a text the message holds, or null
    bool file_failure;     // LOCF_E_LOCALE_NOT_READ follows
  } cases[] = {
      {"table text past byte 256", "  table: CTYPE\n  {\n    text: 250 \"1234567\"\n  }\n",
       LOCF_E_TABLE_PAST, "256", true},
      {"table text to its end", "  table: CTYPE\n  {\n    text: 250 \"123456\"\n  }\n", 0, nullptr,
       false},
      {"table position out of range", "  table: CTYPE\n  {\n    text: 300 \"1\"\n  }\n",
       LOCF_E_POSITION, "300", true},
      {"sort table without upper case", "  table: SORTMAP\n  {\n    text: 0 \"ba\"\n  }\n",
       LOCF_E_SORT_UPPER, nullptr, true},
      {"a byte twice in a sort order",
       "  table: SORTORDER\n  {\n    text: 0 \"aba\"\n  }\n  table: TOUPPER\n  {\n  }\n",
       LOCF_E_SORT_TWICE, "97", true},
      {"a table of a multi-byte set",
       "  locale-def:\n  {\n    charset: utf8\n  }\n  table: CTYPE\n  {\n  }\n", LOCF_E_TABLE_SET,
       nullptr, true},
      {"a lexer without White",
       "  tokenizers:\n  {\n    index: LEX\n    {\n      token: WORD \"[a-z]+\"\n"
       "      token: EOS \"[.]\"\n      token: EOP \"[;]\"\n    }\n  }\n",
       LOCF_E_TOKEN_MISSING, "WHITE", true},
      {"a lexer with Para for Eop",
       "  tokenizers:\n  {\n    index: LEX\n    {\n      token: WORD \"[a-z]+\"\n"
       "      token: EOS \"[.]\"\n      token: PARA \"[;]\"\n      token: WHITE \"[ ]\"\n"
       "    }\n  }\n",
       0, nullptr, false},
      {"a driver tokenizer without its driver", "  tokenizers:\n  {\n    query: DRIVER mine\n  }\n",
       LOCF_E_TOK_DRIVER, "mine", true},
      {"a stem label twice", "  stemtable:\n  {\n    label: one\n    label: one\n  }\n",
       LOCF_E_LABEL_TWICE, "one", true},
      {"an empty stem label", "  stemtable:\n  {\n    label: \"\"\n  }\n", LOCF_E_LABEL_EMPTY,
       nullptr, true},
      {"an unknown stem label", "  stemtable:\n  {\n    doubles: nowhere\n  }\n",
       LOCF_E_LABEL_UNKNOWN, "nowhere", true},
      {"a stem position beyond 16 bits",
       "  stemtable:\n  {\n    doubles: \"\"\n    {\n      position: 40000\n    }\n  }\n",
       LOCF_E_RANGE, "40000", true},
      {"a number format of another type", "  numericOutput: \"%s\"\n", LOCF_E_FORMAT, "%s", true},
      {"a money format of two conversions", "  monetaryInput: \"%d %d\"\n", LOCF_E_FORMAT,
       "monetaryInput", true},
      {"a driver without Multithreading 2", "  driver: serial\n", LOCF_E_NOT_FREE_THREADED,
       "serial", true},
      {"a driver library by path", "  driver: \"DLL:../evil:drv\"\n", DRVR_E_DLOPEN, nullptr, true},
      {"an inherited locale that cannot be made", "  inherit: klingon\n", LOCF_E_INHERIT, "klingon",
       false},
      {"a keyword given twice", "  decimal: \",\"\n  decimal: \".\"\n", CDB_E_TWICE, nullptr, true},
  };
  ASSERT_EQ(Start(), 0);
  const DriverDescriptor serial = {"serial", kSerialInfo, 1};
  ASSERT_EQ(DriverRegister(gsv, &serial), 0);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "bad" + std::to_string(n++);
    Write(name, c.body);
    KduLocale* locale = nullptr;
    int status = Make(name.c_str(), &locale);
    if (c.code == 0) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(recorder.messages.empty()) << recorder.messages[0].text;
      continue;
    }
    EXPECT_EQ(status, -2);
    EXPECT_EQ(locale, nullptr);
    EXPECT_TRUE(recorder.Has(c.code));
    if (c.argument != nullptr) {
      EXPECT_NE(Text(c.code).find(c.argument), std::string::npos) << Text(c.code);
    }
    EXPECT_EQ(recorder.Has(LOCF_E_LOCALE_NOT_READ), c.file_failure);
    EXPECT_TRUE(recorder.Has(LOC_E_NOT_MADE));
    EXPECT_EQ(Registered(name.c_str()), nullptr);
  }
}

TEST_F(LocaleFileTest, AnInheritanceLoopEnds) {
  Write("loop", "  inherit: loop2\n");
  Write("loop2", "  inherit: loop\n");
  KduLocale* loop = nullptr;
  EXPECT_EQ(Make("loop", &loop), -2);
  EXPECT_TRUE(recorder.Has(LOCF_E_INHERIT));
}

// A locale file outside the installation came with data: its includes stay in its own folder.
TEST_F(LocaleFileTest, FilesFromOutsideTheInstallationAreData) {
  zyn_test::ScratchDir elsewhere;
  const std::string part = elsewhere.Write("part.txt", "  decimal: \".\"\n");
  const std::string text = Locale("$include: \"" + part + "\"\n");
  zyn_test::ScratchDir other;
  ASSERT_EQ(Start(), 0);
  struct Case {
    std::string path;
    bool read;
  } cases[] = {{other.Write("loc.lng", text), false}, {File("mine/loc.lng", text), true}};
  for (const Case& c : cases) {
    KduLocale* locale = nullptr;
    ASSERT_EQ(KduLocaleNew(gsv, &locale, "german"), 0);
    recorder.Clear();
    EXPECT_EQ(LocParseConfig(gsv, c.path.c_str(), locale), c.read ? 0 : -2) << c.path;
    EXPECT_EQ(locale->decimal, c.read ? uint32_t{'.'} : uint32_t{','}) << c.path;
    EXPECT_EQ(recorder.Has(LOCF_E_LOCALE_NOT_READ), !c.read);
  }
}

}  // namespace
