// The stored form: its bytes, save and load at offsets and by file name, and damaged or cut forms
// refused with their codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/kct_file_test.h"
#include "support/lex_run.h"

namespace {

using zyn_test::CompileLexer;
using zyn_test::RunLexer;

class LexStoreTest : public zyn_test::KctFileTest {
 protected:
  // A lexer with anchors, classes and a line-end definition, and texts that exercise it.
  LEX* Sample() {
    return CompileLexer(gsv, {{"^#.*$", 1},
                              {"[a-z]+", 2},
                              {"if|then", 3},
                              {"[0-9]+(\\.[0-9]+)?", 4},
                              {"[ \\t]+", 5},
                              {"\n", 6},
                              {"end$", 7}});
  }
  const std::vector<std::string> texts = {"# note\nif x then 3.25 end\nend x\n#x",
                                          "abc 12 if\tthen\n\n#", "end", "?"};

  uint32_t Open(const std::string& name, int mode) {
    uint32_t h = 0;
    EXPECT_EQ(KCT_attach(gsv, 2, 0, &h, (dir / name).c_str(), mode, 0, nullptr), 0);
    return h;
  }

  // Loads bytes stored at offset 0 of a file into a new lexer; the result, with the lexer kept in
  // *out (destroyed when out is null).
  int LoadBytes(const std::string& bytes, LEX** out = nullptr) {
    std::string path = dir.Write("form", bytes);
    uint32_t h = 0;
    EXPECT_EQ(KCT_attach(gsv, 2, 0, &h, path.c_str(), 0, 0, nullptr), 0);
    LEX* lexer = LEX_create(gsv);
    int32_t offset = 0;
    int r = LEX_load_kct(gsv, lexer, h, &offset);
    KCT_close(gsv, h, 0);
    if (out != nullptr)
      *out = lexer;
    else
      LEX_destroy(gsv, lexer);
    return r;
  }

  // A lexer a load refused is empty: it does not match, and a sound form loads into it.
  void ExpectEmpty(LEX* lexer, const char* what) {
    zyn_test::StringSource source{"a"};
    char* text = nullptr;
    EXPECT_EQ(LEX_match(gsv, lexer, &text, zyn_test::StringSource::Next, source.Arg()),
              LEX_E_NOT_COMPILED)
        << what;
    std::string path = dir.Write("sound", SmallForm());
    uint32_t h = 0;
    ASSERT_EQ(KCT_attach(gsv, 2, 0, &h, path.c_str(), 0, 0, nullptr), 0);
    int32_t offset = 0;
    EXPECT_EQ(LEX_load_kct(gsv, lexer, h, &offset), 0) << what;
    KCT_close(gsv, h, 0);
    EXPECT_EQ(RunLexer(gsv, lexer, "a"), "1<a>") << what;
  }

  // The stored form of the lexer of one definition, "a" with id 1: four states (line-start
  // automaton 0 and 1, mid-line 2 and 3), 42 bytes.
  static std::string SmallForm() {
    const unsigned char bytes[] = {
        4, 0,    0,    0, 0, 0,   2,   0, 0, 0,     // 4 states, starts 0 and 2
        0, 0xFF, 0xFF, 1, 0, 'a', 'a', 1, 0, 0, 0,  // 0: no token; a -> 1
        0, 1,    0,    0, 0,                        // 1: token 1
        0, 0xFF, 0xFF, 1, 0, 'a', 'a', 3, 0, 0, 0,  // 2: no token; a -> 3
        0, 1,    0,    0, 0,                        // 3: token 1
    };
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
};

TEST_F(LexStoreTest, TheStoredFormOfASmallLexer) {
  LEX* lexer = CompileLexer(gsv, {{"a", 1}});
  ASSERT_NE(lexer, nullptr);
  ASSERT_EQ(LEX_save(gsv, lexer, (dir / "small").c_str()), 0);
  EXPECT_SAME(zyn_test::ScratchDir::Read(dir / "small"), SmallForm());
  LEX_destroy(gsv, lexer);
  LEX* loaded = nullptr;
  ASSERT_EQ(LoadBytes(SmallForm(), &loaded), 0);
  EXPECT_EQ(RunLexer(gsv, loaded, "aa"), "1<a> 1<a>");
  LEX_destroy(gsv, loaded);
}

TEST_F(LexStoreTest, SavedAndLoadedAtOffsetsMatchAlike) {
  LEX* first = Sample();
  LEX* second = CompileLexer(gsv, {{"[a-z]+", 1}, {".|\n", 2}});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  uint32_t h = Open("pair", 2);
  Write(h, 0, std::string(100, 'x'));  // other data before the lexers
  int32_t at = 100;
  ASSERT_EQ(LEX_save_kct(gsv, first, h, &at), 0);
  const int32_t between = at;
  ASSERT_EQ(LEX_save_kct(gsv, second, h, &at), 0);
  const int32_t end = at;
  Write(h, end, "tail");
  KCT_close(gsv, h, KCT_SYNC_WRITE);

  h = Open("pair", 0);
  LEX* first_loaded = LEX_create(gsv);
  LEX* second_loaded = LEX_create(gsv);
  at = 100;
  ASSERT_EQ(LEX_load_kct(gsv, first_loaded, h, &at), 0);
  EXPECT_EQ(at, between);
  ASSERT_EQ(LEX_load_kct(gsv, second_loaded, h, &at), 0);
  EXPECT_EQ(at, end);
  KCT_close(gsv, h, 0);

  for (const std::string& text : texts) {
    for (LEX* l : {first, first_loaded, second, second_loaded}) LEX_reset(gsv, l);
    EXPECT_EQ(RunLexer(gsv, first_loaded, text), RunLexer(gsv, first, text)) << text;
    EXPECT_EQ(RunLexer(gsv, second_loaded, text), RunLexer(gsv, second, text)) << text;
  }
  // A loaded lexer saves to the same bytes again.
  ASSERT_EQ(LEX_save(gsv, first, (dir / "a").c_str()), 0);
  ASSERT_EQ(LEX_save(gsv, first_loaded, (dir / "b").c_str()), 0);
  EXPECT_SAME(zyn_test::ScratchDir::Read(dir / "a"), zyn_test::ScratchDir::Read(dir / "b"));
  for (LEX* l : {first, first_loaded, second, second_loaded}) LEX_destroy(gsv, l);
}

TEST_F(LexStoreTest, LoadByNameAndTheHandWrittenLexer) {
  LEX* lexer = Sample();
  ASSERT_NE(lexer, nullptr);
  ASSERT_EQ(LEX_save(gsv, lexer, (dir / "sample").c_str()), 0);
  LEX* loaded = LEX_create(gsv);
  ASSERT_EQ(LEX_load(gsv, loaded, (dir / "sample").c_str()), 0);
  EXPECT_EQ(RunLexer(gsv, loaded, texts[0]), RunLexer(gsv, lexer, texts[0]));
  LEX_destroy(gsv, loaded);
  LEX_destroy(gsv, lexer);
  for (const char* name : {"LEX", "", static_cast<const char*>(nullptr)}) {
    LEX* hw = LEX_create(gsv);
    ASSERT_EQ(LEX_load(gsv, hw, name), 0);
    EXPECT_EQ(RunLexer(gsv, hw, "Hi, you."), "303<Hi> 304<,> 306< > 303<you> 302<.>");
    LEX_destroy(gsv, hw);
  }
}

TEST_F(LexStoreTest, DamagedFormsAreRefused) {
  auto with = [](size_t at, std::initializer_list<unsigned char> bytes) {
    std::string form = SmallForm();
    for (unsigned char b : bytes) form[at++] = static_cast<char>(b);
    return form;
  };
  // State 0 with two transitions whose ranges overlap.
  std::string overlap = SmallForm();
  overlap[13] = 2;
  overlap.insert(21, std::string("\x60\x61\x01\x00\x00\x00", 6));
  struct Case {
    const char* what;
    std::string form;
    int code;
  } cases[] = {
      {"no states", with(0, {0, 0}), LEX_E_CORRUPT},
      {"line-start id", with(2, {4}), LEX_E_CORRUPT},
      {"mid-line id", with(6, {0, 0, 0, 1}), LEX_E_CORRUPT},
      {"target", with(17, {4}), LEX_E_CORRUPT},
      {"far target", with(17, {0, 0, 0, 0x80}), LEX_E_CORRUPT},
      {"range backwards", with(15, {'b', 'a'}), LEX_E_CORRUPT},
      {"transition count", with(13, {0x2C, 1}), LEX_E_CORRUPT},
      {"overlapping ranges", overlap, LEX_E_CORRUPT},
      // Counts larger than the file can hold are found before anything of their size is made.
      {"many states", with(0, {0xFF, 0xFF}), LEX_E_READ},
      {"many transitions", with(13, {0, 1}), LEX_E_READ},
      {"empty", "", LEX_E_READ},
  };
  for (const Case& c : cases) {
    recorder.Clear();
    LEX* lexer = nullptr;
    EXPECT_EQ(LoadBytes(c.form, &lexer), c.code) << c.what;
    EXPECT_TRUE(recorder.Has(c.code)) << c.what;
    ExpectEmpty(lexer, c.what);
    LEX_destroy(gsv, lexer);
  }
  // Every cut of the form is refused.
  const std::string form = SmallForm();
  for (size_t n = 0; n < form.size(); ++n) EXPECT_EQ(LoadBytes(form.substr(0, n)), LEX_E_READ) << n;
}

TEST_F(LexStoreTest, CallsRefused) {
  LEX* compiled = CompileLexer(gsv, {{"a", 1}});
  LEX* defining = LEX_create(gsv);
  LEX* hw = LEX_create(gsv);
  LEX* empty = LEX_create(gsv);
  ASSERT_EQ(LEX_token(gsv, defining, "a", 1), 0);
  ASSERT_EQ(LEX_hw_reset(gsv, hw), 0);
  const std::string saved = dir / "saved";
  ASSERT_EQ(LEX_save(gsv, compiled, saved.c_str()), 0);
  const std::string missing = dir / "missing";
  const std::string nowhere = dir / "no/such/folder/file";
  int32_t offset = 0;
  struct Case {
    const char* call;
    int result;
    int code;
  } cases[] = {
      {"save uncompiled", LEX_save(gsv, defining, (dir / "x").c_str()), LEX_E_NOT_COMPILED},
      {"save hand-written", LEX_save(gsv, hw, (dir / "x").c_str()), LEX_E_NOT_COMPILED},
      {"save kct uncompiled", LEX_save_kct(gsv, empty, 0, &offset), LEX_E_NOT_COMPILED},
      {"save nowhere", LEX_save(gsv, compiled, nowhere.c_str()), LEX_E_ATTACH},
      {"save null", LEX_save(gsv, nullptr, saved.c_str()), LEX_E_BAD_LEXER},
      {"load missing", LEX_load(gsv, empty, missing.c_str()), LEX_E_ATTACH},
      {"load into definitions", LEX_load(gsv, defining, saved.c_str()), LEX_E_NOT_EMPTY},
      {"load into compiled", LEX_load(gsv, compiled, saved.c_str()), LEX_E_NOT_EMPTY},
      {"load null", LEX_load(gsv, nullptr, saved.c_str()), LEX_E_BAD_LEXER},
      {"load kct no offset", LEX_load_kct(gsv, empty, 0, nullptr), LEX_E_BAD_LEXER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.code) << c.call;
    EXPECT_TRUE(recorder.Has(c.code)) << c.call;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  // A hand-written lexer takes a saved one.
  EXPECT_EQ(LEX_load(gsv, hw, saved.c_str()), 0);
  EXPECT_EQ(RunLexer(gsv, hw, "aa"), "1<a> 1<a>");
  for (LEX* l : {compiled, defining, hw, empty}) LEX_destroy(gsv, l);
}

}  // namespace
