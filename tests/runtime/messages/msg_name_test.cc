// Message names.
#include <string>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

class MsgNameTest : public SessionTest {};

struct NameCase {
  int code;
  const char* name;
};

TEST_F(MsgNameTest, NamesOfCodes) {
  const NameCase cases[] = {
      {0, ""},
      {1, ""},
      {5, ""},
      {29, ""},
      {-1, "EOF"},
      {-2, "FAIL"},
      {65535, "EOF"},  // codes are used as 16 bits
      {30, "M0-0030"},
      {448, "M0-0700"},
      {-32757, "E0-0011"},
      {-32512, "E0-0400"},
      {-32768, "E0-0000"},
      {-32766, "E0-0002"},
      {32767, "MF-3163"},
      {-3, "EF-3161"},
      {0x2A5F, "M5-0931"},
  };
  for (const NameCase& c : cases) {
    char buffer[MSG_NAME_SIZE];
    EXPECT_EQ(MsgName(gsv, c.code, buffer), buffer);
    EXPECT_STREQ(buffer, c.name) << "code " << c.code;
  }
}

// The name is built without the formatter; it must equal the formatter's layout for every code
// that has a formatted name.
TEST_F(MsgNameTest, NameEqualsTheFormatterLayout) {
  for (int code = -32768; code <= 32767; ++code) {
    if (code >= -2 && code <= 29) continue;
    const unsigned bits = static_cast<uint16_t>(code);
    char expected[MSG_NAME_SIZE];
    STR_sprintf(gsv, expected, sizeof expected, "%c%1X-%02.2d%02.2d", code < 0 ? 'E' : 'M',
                (bits >> 11) & 15, (bits >> 6) & 31, bits & 63);
    char name[MSG_NAME_SIZE];
    MsgName(gsv, code, name);
    ASSERT_STREQ(name, expected) << "code " << code;
  }
}

}  // namespace
