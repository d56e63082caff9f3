// STR_sscanf, STR_strParse, STR_strUnparse and STR_backslash.
#include <cstring>
#include <string>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Checks the scanner and the escape coders by return code and by what they leave in the caller's
// variables. Most tests walk a table of inputs, and the output variables are often preset so that
// a missing store shows up. The escape tests first check decoding and encoding apart, then feed
// encoded pieces back into the decoder and expect the starting text. The last test supplies
// characters one at a time through a callback instead of a string.
class ScanTest : public SessionTest {};

TEST_F(ScanTest, SscanfIntegers) {
  int16_t h1 = 0, h2 = 0;
  EXPECT_EQ(STR_sscanf(gsv, "12:34", "%hd:%hd", &h1, &h2), 2);
  EXPECT_EQ(h1, 12);
  EXPECT_EQ(h2, 34);
  EXPECT_EQ(STR_sscanf(gsv, "x", "%hd:%hd", &h1, &h2), 0);
  int32_t d = 0;
  // A literal that fails before any conversion gives -1, while the failed first conversion above
  // gives 0.
  EXPECT_EQ(STR_sscanf(gsv, "b", "a%d", &d), -1);
  EXPECT_EQ(STR_sscanf(gsv, "-17", "%d", &d), 1);
  EXPECT_EQ(d, -17);
  // The preset shows that a refused plus sign leaves the argument alone.
  d = 99;
  EXPECT_EQ(STR_sscanf(gsv, "+17", "%d", &d), 0);
  EXPECT_EQ(d, 99);
  EXPECT_EQ(STR_sscanf(gsv, "4294967297", "%d", &d), 1);  // modulo 2^32
  EXPECT_EQ(d, 1);
  int32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(STR_sscanf(gsv, "3/4/2001", "%d/%d/%d", &a, &b, &c), 3);
  EXPECT_EQ(c, 2001);
  EXPECT_EQ(STR_sscanf(gsv, "  1   2 3", "%d %d %d", &a, &b, &c), 3);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(STR_sscanf(gsv, "12345", "%2d%d", &a, &b), 2);  // width counts digits
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 345);
  EXPECT_EQ(STR_sscanf(gsv, "7 8", "%*d %d", &a), 1);  // suppressed: no argument, not counted
  EXPECT_EQ(a, 8);
  EXPECT_EQ(STR_sscanf(gsv, "5%", "%d%%", &a), 1);
}

TEST_F(ScanTest, SscanfHex) {
  // The 0x prefix is optional and its case does not matter. A leading zero does not mean octal:
  // "012" is 1 * 16 + 2 = 18.
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {{"0x1f", 31}, {"1F", 31}, {"012", 18}, {" 0Xff", 255}};
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(STR_sscanf(gsv, c.text, "%x", &v), 1) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
  int16_t h = 0;
  EXPECT_EQ(STR_sscanf(gsv, "12345", "%hX", &h), 1);
  // Only the low 16 bits of 0x12345 are kept. The cast compares them as an unsigned pattern,
  // whatever the sign of h.
  EXPECT_EQ(static_cast<uint16_t>(h), 0x2345);
}

TEST_F(ScanTest, SscanfFloatStringAndCount) {
  unsigned char f[8];
  ASSERT_EQ(STR_sscanf(gsv, "-2.5", "%f", f), 1);
  double d;
  uint64_t bits = 0;
  // The first byte ends up most significant, so the value comes out the same on hosts of either
  // byte order.
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | f[i];  // big-endian binary64
  memcpy(&d, &bits, sizeof d);
  EXPECT_EQ(d, -2.5);
  char s[8];
  int32_t n = -1;
  // Here %n adds to the result, so one string and one count make 2. The three characters and their
  // terminator take 4 bytes of s.
  EXPECT_EQ(STR_sscanf(gsv, "abcdef", "%3s%n", s, &n), 2);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(STR_sscanf(gsv, "  word rest", "%7s", s), 1);
  EXPECT_STREQ(s, "word");
  EXPECT_EQ(STR_sscanf(gsv, "ab", "%*s%n", &n), 1);  // n counts even after a suppressed value
  EXPECT_EQ(n, 2);
}

TEST_F(ScanTest, SscanfErrors) {
  int32_t v = 0;
  EXPECT_EQ(STR_sscanf(gsv, nullptr, "%d", &v), -2);
  EXPECT_EQ(STR_sscanf(gsv, "1", nullptr), -2);
  // Drops the messages of the calls above, so that the format message found below can only come
  // from %q.
  recorder.Clear();
  EXPECT_EQ(STR_sscanf(gsv, "1 2", "%d %q", &v), -2);
  EXPECT_EQ(v, 1);  // stored before stays stored
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
  EXPECT_EQ(STR_sscanf(gsv, "abc", "abc"), -1);  // the format ended before a conversion
}

TEST_F(ScanTest, StrParseDecodesEscapes) {
  // The C++ literals are escaped once more than the text under test. An octal escape takes at most
  // three digits and a hex escape at most two: \1018 is A then 8, \x414 is A then 4.
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"a\\tb", "a\tb"},
      {"\\101", "A"},
      {"\\x4z", std::string("\x04z")},
      {"\\x00", ""},
      {"\\\\", "\\"},
      {"\\\"q\\'", "\"q'"},
      {"\\b\\f\\n\\r\\v", "\b\f\n\r\v"},
      {"end\\", "end"},
      {"\\q", "q"},
      {"\\1018", "A8"},
      {"\\x414", "A4"},
  };
  for (const Case& c : cases) {
    char out[32];
    EXPECT_EQ(STR_strParse(gsv, out, sizeof out, c.text), static_cast<int>(c.want.size()))
        << c.text;
    EXPECT_EQ(std::string(out), c.want) << c.text;
  }
  char small[3];
  // The size includes the terminator, so 3 bytes hold two characters.
  EXPECT_EQ(STR_strParse(gsv, small, sizeof small, "abcdef"), 2);
  EXPECT_STREQ(small, "ab");
  // Filled beforehand to show that a null text still leaves an empty string behind.
  char out[4] = "zz";
  EXPECT_EQ(STR_strParse(gsv, out, sizeof out, nullptr), -2);
  EXPECT_STREQ(out, "");
}

TEST_F(ScanTest, StrUnparseEscapesAndResumes) {
  // Octal escapes are written without leading zeros: 0x1b becomes \33. Byte 0xe9 passes unchanged,
  // while 0xff is escaped.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"\t", "\\t"},      {"\x01", "\\1"},   {"it's", "it\\'s"},
      {"\x1b", "\\33"},   {"\x7f", "\\177"}, {"\xff", "\\377"},
      {"a\\b", "a\\\\b"}, {"\"", "\\\""},    {"plain \xe9", "plain \xe9"},
  };
  for (const Case& c : cases) {
    char out[32];
    const char* rest = STR_strUnparse(gsv, out, sizeof out, c.text);
    EXPECT_STREQ(out, c.want) << c.text;
    // The returned pointer is the first character not yet written, here the terminator, since
    // everything fitted.
    EXPECT_EQ(rest, c.text + strlen(c.text));
  }
  const char* text = "abcd\"e";
  char out[8];
  // The call may stop before the buffer is full: abcd and its terminator take 5 of the 8 bytes.
  // The caller has to go on from the returned pointer.
  EXPECT_EQ(STR_strUnparse(gsv, out, 8, text), text + 4);
  EXPECT_STREQ(out, "abcd");
  // Writing a long text in pieces and decoding it again gives it back.
  std::string src = "x\ty\"z\\w";
  // Five doublings turn 7 characters into 224, far more than one piece can hold.
  for (int i = 0; i < 5; ++i) src += src;
  std::string escaped;
  for (const char* p = src.c_str(); *p;) {
    char piece[10];
    const char* next = STR_strUnparse(gsv, piece, sizeof piece, p);
    // Without progress the loop would never end, so this has to be a fatal check.
    ASSERT_NE(next, p);
    escaped += piece;
    p = next;
  }
  // One byte more than the text, for the terminator. It stays part of back's size, which is why
  // the comparison below goes through c_str().
  std::string back(src.size() + 1, '\0');
  EXPECT_EQ(STR_strParse(gsv, back.data(), static_cast<int>(back.size()), escaped.c_str()),
            static_cast<int>(src.size()));
  EXPECT_EQ(back.c_str(), src);
  EXPECT_EQ(STR_strUnparse(gsv, out, 8, nullptr), nullptr);
}

struct Reader {
  const char* p;
  static int Next(Gsv*, uintptr_t context) {
    auto* r = reinterpret_cast<Reader*>(context);
    // The cast keeps byte 0xFF apart from the -1 that marks the end. The pointer stays on the
    // terminator, so further calls give -1 again.
    return *r->p ? static_cast<unsigned char>(*r->p++) : -1;
  }
};

TEST_F(ScanTest, BackslashDecodesOneEscape) {
  struct Case {
    const char* input;  // what follows the backslash
    int want;
    // The character read too far while looking for the end of an octal number: 'z' after 101, -1
    // when the input ended there, 0 when nothing was read ahead. Octal 400 is 256, too large for a
    // byte, and gives the error code.
    int pending;
  } cases[] = {
      {"x4g", -32756, 0}, {"101z", 65, 'z'}, {"400", -32756, -1}, {"x41", 65, 0},
      {"e", 27, 0},       {"\n", 256, 0},    {"", -1, 0},         {"t", 9, 0},
      {"q", 'q', 0},      {"7", 7, -1},      {"0 ", 0, ' '},      {"x4", -32756, 0},
  };
  for (const Case& c : cases) {
    Reader r{c.input};
    int pending = 99;
    EXPECT_EQ(STR_backslash(gsv, Reader::Next, reinterpret_cast<uintptr_t>(&r), &pending), c.want)
        << c.input;
    EXPECT_EQ(pending, c.pending) << c.input;
  }
}

}  // namespace
