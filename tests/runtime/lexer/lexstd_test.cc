// The standard lexer object: its operations around a hand-written or a compiled lexer.
#include <gtest/gtest.h>

#include <string>

#include "support/lex_run.h"
#include "support/session.h"

namespace {

using zyn_test::StringSource;

class LexStdTest : public zyn_test::SessionTest {
 protected:
  // "token<text>" per match until the operation fails or the input ends (shown as 65535).
  std::string Run(LexStd* object, const std::string& text) {
    StringSource source{text};
    std::string out;
    for (int i = 0; i < 100; ++i) {
      char* t = nullptr;
      uint16_t token = 1;
      int r = object->match(object, StringSource::Next, source.Arg(), &t, &token);
      if (!out.empty()) out += ' ';
      if (r != 0) return out + "!" + std::to_string(r) + "/" + std::to_string(token);
      out += std::to_string(token) + "<" + t + ">";
      if (token == LEX_NO_TOKEN) break;
    }
    return out;
  }
};

TEST_F(LexStdTest, AroundTheHandWrittenLexer) {
  LexStd* object = nullptr;
  ASSERT_EQ(LexStdNew(gsv, nullptr, &object), 0);
  ASSERT_NE(object, nullptr);
  EXPECT_STREQ(object->name, "LexStd");
  EXPECT_EQ(object->gsv, gsv);
  LEX* lexer = LexStdLexer(object);
  ASSERT_NE(lexer, nullptr);
  EXPECT_EQ(Run(object, "Hi there"), "303<Hi> 306< > 303<there> 65535<>");
  EXPECT_EQ(object->reset(object), 0);
  EXPECT_EQ(Run(object, "x."), "303<x> 302<.> 65535<>");
  EXPECT_EQ(object->destroy(object), 0);
}

TEST_F(LexStdTest, AroundACompiledLexer) {
  LEX* lexer = zyn_test::CompileLexer(gsv, {{"[a-z]+", 1}, {" ", 2}});
  ASSERT_NE(lexer, nullptr);
  LexStd* object = nullptr;
  ASSERT_EQ(LexStdNew(gsv, lexer, &object), 0);
  EXPECT_EQ(LexStdLexer(object), lexer);
  // A failed match gives its code and the token 0.
  EXPECT_EQ(Run(object, "ab c?"), "1<ab> 2< > 1<c> !-32685/0");
  EXPECT_EQ(object->reset(object), 0);
  EXPECT_EQ(Run(object, "de"), "1<de> 65535<>");
  object->destroy(object);  // destroys the lexer too (the leak checker would see it otherwise)
}

TEST_F(LexStdTest, NullObjects) {
  LexStd* object = nullptr;
  ASSERT_EQ(LexStdNew(gsv, nullptr, &object), 0);
  EXPECT_EQ(object->reset(nullptr), -2);
  uint16_t token = 9;
  EXPECT_EQ(object->match(nullptr, StringSource::Next, 0, nullptr, &token), -2);
  EXPECT_EQ(token, 0);
  EXPECT_EQ(object->destroy(nullptr), 0);
  EXPECT_EQ(LexStdLexer(nullptr), nullptr);
  EXPECT_EQ(LexStdNew(gsv, nullptr, nullptr), -2);
  object->destroy(object);
}

}  // namespace
