// Character-set descriptions: what a description makes of a set (tables, maps, characters,
// drivers, inheritance), the checks on every size and code it gives, and the trust given to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/home_session.h"
#include "support/scratch_dir.h"

namespace {

using zyn_test::HomeSessionTest;

std::string Desc(const std::string& body) {
  return "$control: 1\ncharset:\n{\n" + body + "}\n";
}

// A "text" of the table: count bytes of the value v at position p, as "\xHH" escapes.
std::string Text(int position, int count, int v) {
  std::string s = "    text: " + std::to_string(position) + " \"";
  char e[8];
  for (int i = 0; i < count; ++i) {
    snprintf(e, sizeof e, "\\x%02x", (v + i) & 0xFF ? (v + i) & 0xFF : 1);
    s += e;
  }
  return s + "\"\n";
}

CSetMap* MapTo(KduCharSet* set, const char* target) {
  for (CSetMap* m = set != nullptr ? set->maps : nullptr; m != nullptr; m = m->next)
    if (std::string(m->target) == target) return m;
  return nullptr;
}

uint32_t Convert(const CSetMap* map, uint32_t code, uint32_t length) {
  uint32_t out = 0;
  CMapConvertChar(map, code, length, &out);
  return out;
}

struct Step {
  int result;
  uint32_t code;
};

std::vector<Step> StepAll(KduCharSet* cs, const char* text) {
  CSetStringIteratorState it;
  CSetInitStringIteratorState(nullptr, cs, &it, text, 0);
  std::vector<Step> steps;
  for (;;) {
    uint32_t code = 0;
    int r = locNextChar(cs, &it, &code);
    if (r == 0) break;
    steps.push_back({r, code});
  }
  return steps;
}

class DescriptionTest : public HomeSessionTest {
 protected:
  // Writes "<name>.cs" with the body, starts the session and makes the set; its status.
  int Make(const char* name, const std::string& body, KduCharSet** set) {
    File(std::string(name) + ".cs", Desc(body));
    if (gsv == nullptr) {
      EXPECT_EQ(Start(), 0);
    }
    recorder.Clear();
    return KduCharSetNew(gsv, set, name);
  }
};

TEST_F(DescriptionTest, TablesFillFromTheirTextsAndLeaveTheRestAtTilde) {
  KduCharSet* set = nullptr;
  // 128 bytes at position 0; then two texts, the second continuing after the first (position 0).
  ASSERT_EQ(
      Make("tab",
           "  type: singlebyte\n  table: \"850\"\n  {\n" + Text(0, 128, 0) +
               "  }\n  table: \"8859\"\n  {\n" + Text(0x80, 2, 0x41) + Text(0, 1, 0x5A) + "  }\n",
           &set),
      0);
  CSetMap* to850 = MapTo(set, "850");
  CSetMap* to8859 = MapTo(set, "8859");
  ASSERT_NE(to850, nullptr);
  ASSERT_NE(to8859, nullptr);
  EXPECT_EQ(Convert(to850, 0x41, 1), 0x41u);
  EXPECT_EQ(Convert(to850, 0x7F, 1), 0x7Fu);
  for (uint32_t b : {0x80u, 0xC3u, 0xFFu}) EXPECT_EQ(Convert(to850, b, 1), 126u) << b;
  EXPECT_EQ(Convert(to8859, 0x80, 1), uint32_t{'A'});
  EXPECT_EQ(Convert(to8859, 0x81, 1), uint32_t{'B'});
  EXPECT_EQ(Convert(to8859, 0x82, 1), uint32_t{'Z'});
  EXPECT_EQ(Convert(to8859, 0x83, 1), 126u);
  EXPECT_EQ(set->kind, CSET_KIND_SINGLEBYTE);
  EXPECT_EQ(set->char_count, 256u);
  EXPECT_EQ(set->max_char_len, 1u);
  EXPECT_STREQ(set->name, "tab");
  EXPECT_EQ(std::string(set->home), Common());  // the folder its description stands in
  EXPECT_EQ(KduCharSetDestroy(gsv, set), 0);
}

TEST_F(DescriptionTest, MultiByteCharactersAndTheirMaps) {
  KduCharSet* set = nullptr;
  // A double-byte set: the map's rows per lead byte; a trail outside its row is invalid.
  ASSERT_EQ(Make("dbcs",
                 "  type: doublebyte\n  invalid: \"?\"\n  mtable: \"850\" singlebyte\n  {\n"
                 "    map: \"\\x81\\x40\" \"a\"\n    map: \"\\x81\\x41\" \"b\"\n"
                 "    map: \"\\x82\\x40\" \"c\"\n  }\n  major-version: 3\n  minor-version: 4\n",
                 &set),
            0);
  CSetMap* map = MapTo(set, "850");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(Convert(map, 0x8141, 2), uint32_t{'b'});
  EXPECT_EQ(Convert(map, 0x8240, 2), uint32_t{'c'});
  EXPECT_EQ(Convert(map, 0x8142, 2), uint32_t{'?'});
  EXPECT_EQ(set->max_char_len, 2u);
  EXPECT_EQ(set->major_version, 3);
  EXPECT_EQ(set->minor_version, 4);
  EXPECT_EQ(KduCharSetDestroy(gsv, set), 0);

  // A multi-byte set: 0x8140 and then 0x81 leaves 0x81 only the first byte of 0x8140.
  ASSERT_EQ(Make("mbcs",
                 "  type: multibyte\n  nextchar:\n  {\n    char: \"A\"\n    char: \"B\"\n"
                 "    char: \"\\x81\\x40\"\n    char: \"\\x81\"\n  }\n",
                 &set),
            0);
  EXPECT_EQ(set->char_count, 4u);
  EXPECT_EQ(set->max_char_len, 2u);
  struct Case {
    const char* text;
    std::vector<Step> steps;
  } cases[] = {
      {"A\x81\x40"
       "B",
       {{1, 'A'}, {2, 0x8140}, {1, 'B'}}},
      {"\x81"
       "A",
       {{-1, 0x81}, {1, 'A'}}},
      {"A\x81", {{1, 'A'}, {-2, 0x81}}},
      {"C", {{-1, 'C'}}},
  };
  for (const Case& c : cases) {
    std::vector<Step> got = StepAll(set, c.text);
    ASSERT_EQ(got.size(), c.steps.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].result, c.steps[i].result) << c.text << " " << i;
      EXPECT_EQ(got[i].code, c.steps[i].code) << c.text << " " << i;
    }
  }
  EXPECT_EQ(KduCharSetDestroy(gsv, set), 0);
}

// The characters of a next-character map share their rows where they continue alike, so a set
// of many characters of three bytes needs a handful of rows; characters that need more than 254
// distinct rows are refused.
TEST_F(DescriptionTest, NextCharacterRowsAreSharedAndBounded) {
  std::string chars;
  for (int lead = 0xE1; lead <= 0xEC; ++lead)
    for (int second = 0x80; second <= 0xBF; ++second)
      for (int third = 0x80; third <= 0xBF; third += 7) {
        char c[40];
        snprintf(c, sizeof c, "    char: \"\\x%02x\\x%02x\\x%02x\"\n", lead, second, third);
        chars += c;
      }
  KduCharSet* set = nullptr;
  ASSERT_EQ(Make("wide", "  type: multibyte\n  nextchar:\n  {\n" + chars + "  }\n", &set), 0);
  EXPECT_EQ(set->max_char_len, 3u);
  std::vector<Step> got = StepAll(set, "\xE1\x80\x87\xEC\xBF\xBF\xE1\x80\x81");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].result, 3);
  EXPECT_EQ(got[0].code, 0xE18087u);
  EXPECT_EQ(got[1].code, 0xECBFBFu);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(got[i].result, -1);  // 0x81 is no listed third byte
  EXPECT_LE(set->next_map->max_index, 8u * 256u);
  EXPECT_EQ(KduCharSetDestroy(gsv, set), 0);

  // Two-byte characters whose lead bytes each continue differently: 255 rows, one too many.
  std::string distinct;
  for (int lead = 1; lead <= 0xFF; ++lead) {
    char c[40];
    snprintf(c, sizeof c, "    char: \"\\x%02x\\x%02x\"\n", lead, lead);
    distinct += c;
  }
  EXPECT_EQ(Make("toomany", "  type: multibyte\n  nextchar:\n  {\n" + distinct + "  }\n", &set),
            -2);
  EXPECT_TRUE(recorder.Has(LOCF_E_NEXTCHAR));
  EXPECT_TRUE(recorder.Has(CSET_E_NOT_MADE));
}

// Every value a description gives is checked before use: a bad one fails the set with a message
// of its own, the place it stands, and the set's failure.
TEST_F(DescriptionTest, BadDescriptionsFailWithTheirCodeAndPlace) {
  struct Case {
    const char* what;
    std::string body;
    int code;
    int line;  // of the keyword at fault, 0 when the message has no place
  } cases[] = {
      {"text past byte 256",
       "  type: singlebyte\n  table: \"850\"\n  {\n" + Text(200, 60, 1) + "  }\n", LOCF_E_DESC_PAST,
       7},
      {"text just fits", "  type: singlebyte\n  table: \"850\"\n  {\n" + Text(200, 56, 1) + "  }\n",
       0, 0},
      {"negative position",
       "  type: singlebyte\n  table: \"850\"\n  {\n" + Text(-3, 4, 1) + "  }\n", LOCF_E_POSITION,
       7},
      {"table of a multi-byte set", "  type: multibyte\n  table: \"850\"\n  {\n  }\n",
       LOCF_E_DESC_TABLE, 5},
      {"map entries out of order",
       "  type: doublebyte\n  mtable: \"850\" doublebyte\n  {\n    map: \"\\x81\\x40\" \"a\"\n"
       "    map: \"\\x82\\x40\" \"b\"\n    map: \"\\x81\\x41\" \"c\"\n  }\n",
       LOCF_E_MAP_ORDER, 9},
      {"a source of three bytes",
       "  type: multibyte\n  mtable: \"850\" singlebyte\n  {\n    map: \"\\xe2\\x82\\xac\" \"E\"\n"
       "  }\n",
       LOCF_E_MAP_ENTRY, 7},
      {"a two-byte target of a one-byte map",
       "  type: singlebyte\n  mtable: \"850\" singlebyte\n  {\n    map: \"a\" \"\\x81\\x40\"\n  "
       "}\n",
       LOCF_E_MAP_ENTRY, 7},
      {"an empty character", "  type: multibyte\n  nextchar:\n  {\n    char: \"\"\n  }\n",
       LOCF_E_CHAR, 7},
      {"an unknown kind", "  type: triplebyte\n", CDB_E_ENUM_NAME, 0},
      {"a driver library by path", "  driver: \"DLL:../lib/evil:drv\"\n", CSET_E_PARSE, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "bad" + std::to_string(n++);
    KduCharSet* set = nullptr;
    int status = Make(name.c_str(), c.body, &set);
    if (c.code == 0) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(recorder.messages.empty());
      KduCharSetDestroy(gsv, set);
      continue;
    }
    EXPECT_EQ(status, -2);
    EXPECT_EQ(set, nullptr);
    EXPECT_TRUE(recorder.Has(c.code));
    EXPECT_TRUE(recorder.Has(CSET_E_NOT_MADE));
    if (c.line != 0) {
      const zyn_test::Message* at = recorder.Find(LOCF_E_AT);
      ASSERT_NE(at, nullptr);
      EXPECT_NE(at->text.find(std::to_string(c.line)), std::string::npos) << at->text;
    }
  }
}

// Character-set drivers named by a description: bound with their own context per set, refused
// without the capability the character-set package needs.
int g_inits = 0;
int DriverInit(uintptr_t, uintptr_t context) {
  *reinterpret_cast<uintptr_t*>(context) = static_cast<uintptr_t>(++g_inits);
  return 0;
}
int DriverDestroy(uintptr_t, uintptr_t) {
  --g_inits;
  return 0;
}

template <typename T>
uintptr_t W(T* p) {
  return reinterpret_cast<uintptr_t>(p);
}

TEST_F(DescriptionTest, DriversAreBoundPerSet) {
  ASSERT_EQ(Start(), 0);
  const uintptr_t threaded[] = {W("CharSet"),
                                W("Multithreading"),
                                2,
                                W("CharSetInit"),
                                W(&DriverInit),
                                W("CharSetDestroy"),
                                W(&DriverDestroy),
                                W("Name"),
                                W("csname"),
                                W("Copyright"),
                                W("(c) drv"),
                                W("MajorVersion"),
                                7,
                                0};
  const uintptr_t serial[] = {W("CharSet"), W("Name"), W("serial"), 0};
  const DriverDescriptor drivers[] = {{"csdrv", threaded, 1}, {"serialdrv", serial, 1}};
  ASSERT_EQ(DriverRegisterArray(gsv, drivers, 2), 0);

  KduCharSet* set = nullptr;
  g_inits = 0;
  ASSERT_EQ(Make("withdrv", "  type: singlebyte\n  driver: \"csdrv\"\n", &set), 0);
  ASSERT_NE(set->bindings, nullptr);
  EXPECT_STREQ(set->bindings->specification, "csdrv");
  EXPECT_STREQ(set->bindings->name, "csname");
  EXPECT_STREQ(set->bindings->notice, "(c) drv");
  EXPECT_EQ(set->bindings->major_version, 7);
  EXPECT_EQ(set->bindings->context, 1u);
  char notice[32] = "";
  EXPECT_EQ(CSetCopyrightGet(set, notice, sizeof notice), 0);
  EXPECT_STREQ(notice, "(c) drv ");

  // A copy of the registered set binds again, with a context of its own.
  KduCharSet* copy = nullptr;
  ASSERT_EQ(KduCharSetNew(gsv, &copy, "withdrv"), 0);
  ASSERT_NE(copy->bindings, nullptr);
  EXPECT_NE(copy->bindings, set->bindings);
  EXPECT_EQ(copy->bindings->context, 2u);
  EXPECT_EQ(set->bindings->context, 1u);
  EXPECT_EQ(KduCharSetDestroy(gsv, copy), 0);
  EXPECT_EQ(KduCharSetDestroy(gsv, set), 0);
  EXPECT_EQ(g_inits, 0);

  EXPECT_EQ(Make("serialset", "  driver: \"serialdrv\"\n", &set), -2);
  EXPECT_TRUE(recorder.Has(LOCF_E_NOT_FREE_THREADED));
  EXPECT_TRUE(recorder.Has(CSET_E_NOT_MADE));
}

TEST_F(DescriptionTest, InheritStartsFromThatSet) {
  KduCharSet* set = nullptr;
  ASSERT_EQ(Make("latin", "  inherit: \"8859\"\n  major-version: 2\n", &set), 0);
  ASSERT_NE(set->parent, nullptr);
  EXPECT_STREQ(set->parent->name, "8859");
  EXPECT_STREQ(set->name, "latin");
  CSetMap* to850 = MapTo(set, "850");
  ASSERT_NE(to850, nullptr);
  EXPECT_EQ(Convert(to850, 0xE9, 1), 0x82u);  // e acute from 8859 to 850
  EXPECT_EQ(set->major_version, 2);
  EXPECT_EQ(KduCharSetDestroy(gsv, set), 0);
}

// A description read from outside the installation came with data: it may not include a file
// from outside its own folder.
TEST_F(DescriptionTest, DescriptionsFromOutsideTheInstallationAreData) {
  ASSERT_EQ(Start(), 0);
  zyn_test::ScratchDir elsewhere;
  const std::string part = elsewhere.Write("part.txt", "  type: multibyte\n");
  const std::string text = "$control: 1\ncharset:\n{\n$include: \"" + part + "\"\n}\n";
  zyn_test::ScratchDir other;
  struct Case {
    std::string path;
    bool read;
  } cases[] = {{other.Write("x.cs", text), false}, {File("y.cs", text), true}};
  for (const Case& c : cases) {
    KduCharSet* set = nullptr;
    ASSERT_EQ(CSetMakeBuiltInCharSet(gsv, "850", &set, nullptr), 0);
    recorder.Clear();
    EXPECT_EQ(CSetParse(gsv, c.path.c_str(), set), c.read ? 0 : -2) << c.path;
    EXPECT_EQ(set->kind, c.read ? CSET_KIND_MULTIBYTE : CSET_KIND_SINGLEBYTE) << c.path;
    if (!c.read) {
      EXPECT_TRUE(recorder.Has(CSET_E_PARSE));
    }
    HEAP_destroy(gsv, set->heap);  // a set never registered
  }
}

}  // namespace
