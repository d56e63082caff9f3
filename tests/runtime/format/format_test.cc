// The formatting engine, through STR_sprintf, STR_vsprintf and STR_vsprintf_aux.
#include <zyn/format.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zyn/msg.h>
#include <zyn/utl.h>
#include "support/session.h"

namespace {

using Call = std::function<int(char* buffer, int size)>;

struct Outcome {
  int result;
  std::string text;
};

// Runs a call on a heap buffer of exactly `size` bytes (so that any write beyond it is caught)
// and checks that the text is terminated and as long as the result says.
Outcome RunCall(const Call& call, int size) {
  const int alloc = size > 0 ? size : 1;
  std::unique_ptr<char[]> buffer(new char[alloc]);
  std::memset(buffer.get(), 'Z', alloc);
  const int result = call(buffer.get(), size);
  if (size < 1) {
    EXPECT_EQ(buffer[0], 'Z') << "nothing may be written for size " << size;
    return {result, ""};
  }
  const void* nul = std::memchr(buffer.get(), '\0', size);
  EXPECT_NE(nul, nullptr) << "output not terminated";
  if (nul == nullptr) return {result, ""};
  std::string text(buffer.get());
  if (result >= 0) {
    EXPECT_EQ(static_cast<size_t>(result), text.size());
  }
  EXPECT_LE(text.size(), static_cast<size_t>(size - 1));
  return {result, text};
}

struct Case {
  int line;
  int size;
  const char* expect;
  int result;  // -1: the length of expect
  Call call;
};

// One case: buffer size, expected text and result, then the format and its arguments (no
// session).
#define FMT(size, expect, result, ...)                                          \
  Case {                                                                        \
    __LINE__, size, expect, result,                                             \
        [=](char* b, int n) { return STR_sprintf(nullptr, b, n, __VA_ARGS__); } \
  }

constexpr int kBig = 512;  // a buffer larger than any expected text
constexpr int kLen = -1;   // the result is the length of the expected text

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("case at line " + std::to_string(c.line));
    const Outcome got = RunCall(c.call, c.size);
    EXPECT_EQ(got.text, c.expect);
    EXPECT_EQ(got.result, c.result == kLen ? static_cast<int>(std::strlen(c.expect)) : c.result);
  }
}

const char* const kNull = nullptr;

TEST(FormatSizes, SmallBuffersAndNullFormat) {
  RunTable({
      FMT(0, "", 0, "abc"), FMT(-5, "", 0, "abc"), FMT(1, "", 0, "abc"), FMT(1, "", 0, "%d", 42),
      FMT(2, "a", 1, "abc"), FMT(kBig, "", 0, ""), FMT(kBig, "", -2, kNull),
      FMT(1, "", 0, kNull),  // the room is used up before the format is looked at
  });
  EXPECT_EQ(STR_sprintf(nullptr, nullptr, 0, "abc"), 0);
  EXPECT_EQ(STR_sprintf(nullptr, nullptr, 8, "abc"), -2);
}

TEST(FormatNumbers, FlagsWidthPrecision) {
  RunTable({
      FMT(kBig, "  -42", kLen, "%5d", -42),
      FMT(kBig, "-42  |", kLen, "%-5d|", -42),
      FMT(kBig, "-0042", kLen, "%05d", -42),
      FMT(kBig, "00042", kLen, "%05d", 42),
      FMT(kBig, "+7", kLen, "%+d", 7),
      FMT(kBig, " 7", kLen, "% d", 7),
      FMT(kBig, "+7", kLen, "%+ d", 7),
      FMT(kBig, "+7", kLen, "% +d", 7),
      FMT(kBig, "-7", kLen, "%+d", -7),
      FMT(kBig, "+0", kLen, "%+d", 0),
      FMT(kBig, "5", kLen, "%+u", 5u),  // only signed conversions take a sign
      FMT(kBig, "007", kLen, "%.3d", 7),
      FMT(kBig, "-007", kLen, "%.3d", -7),
      FMT(kBig, "0", kLen, "%d", 0),
      FMT(kBig, "[]", kLen, "[%.0d]", 0),
      FMT(kBig, "[]", kLen, "[%.d]", 0),
      FMT(kBig, "[   ]", kLen, "[%3.0d]", 0),
      FMT(kBig, "  007", kLen, "%5.3d", 7),
      FMT(kBig, "+007  |", kLen, "%-+6.3d|", 7),
      // With the 0 flag the padding is zeros after the sign, precision or not.
      FMT(kBig, "-0000007", kLen, "%08.3d", -7),
      FMT(kBig, "42   |", kLen, "%-05d|", 42),
      FMT(kBig, "42   |", kLen, "%0-5d|", 42),
      FMT(kBig, "42", kLen, "%#d", 42),
      FMT(kBig, "42", kLen, "%1d", 42),
      FMT(kBig, "42", kLen, "%ld", 42L),
      FMT(kBig, "42", kLen, "%i", 42),
  });
}

TEST(FormatNumbers, StarWidthAndPrecision) {
  RunTable({
      FMT(kBig, "   42|", kLen, "%*d|", 5, 42), FMT(kBig, "42   |", kLen, "%*d|", -5, 42),
      // A negative width cancels zero padding: blanks after the value only.
      FMT(kBig, "42   |", kLen, "%0*d|", -5, 42), FMT(kBig, "-42  |", kLen, "%0*d|", -5, -42),
      FMT(kBig, "00042|", kLen, "%0*d|", 5, 42), FMT(kBig, "007", kLen, "%.*d", 3, 7),
      // A negative precision counts as 0.
      FMT(kBig, "[]", kLen, "[%.*d]", -1, 0), FMT(kBig, "[]", kLen, "[%.*s]", -3, "abc"),
      FMT(kBig, "   007", kLen, "%*.*d", 6, 3, 7),
      FMT(4, "x  ", kLen, "%*s", INT_MIN, "x"),  // left-justified, width cut to the room
  });
}

TEST(FormatNumbers, Ranges) {
  RunTable({
      FMT(kBig, "-2147483648", kLen, "%d", INT_MIN),
      FMT(kBig, "2147483647", kLen, "%i", INT_MAX),
      FMT(kBig, "4294967295", kLen, "%u", UINT_MAX),
      FMT(kBig, "37777777777", kLen, "%o", UINT_MAX),
      FMT(kBig, "10", kLen, "%o", 8u),
      FMT(kBig, "ff", kLen, "%x", 255u),
      FMT(kBig, "FF", kLen, "%X", 255u),
      FMT(kBig, "ff", kLen, "%#x", 255u),
      FMT(kBig, "ffffffff", kLen, "%x", UINT_MAX),
      FMT(kBig, "000000ff", kLen, "%p", 255u),
      FMT(kBig, "00ABCDEF", kLen, "%P", 0xabcdefu),
      FMT(kBig, "00000000", kLen, "%p", 0u),
      FMT(kBig, "  000000ff|", kLen, "%10p|", 255u),
      FMT(kBig, "00000000ff", kLen, "%.10p", 255u),
      // l reads long / unsigned long: pointer-width values print whole.
      FMT(kBig, "-9223372036854775808", kLen, "%ld", LONG_MIN),
      FMT(kBig, "9223372036854775807", kLen, "%li", LONG_MAX),
      FMT(kBig, "18446744073709551615", kLen, "%lu", ULONG_MAX),
      FMT(kBig, "1777777777777777777777", kLen, "%lo", ULONG_MAX),
      FMT(kBig, "123456789abcdef0", kLen, "%lx", 0x123456789abcdef0UL),
      FMT(kBig, "123456789ABCDEF0", kLen, "%lX", 0x123456789abcdef0UL),
      FMT(kBig, "-00001", kLen, "%06ld", -1L),
      FMT(kBig, "4294967296 -1", kLen, "%lu %d", 4294967296UL, -1),
  });
}

TEST(FormatNumbers, RomanNumerals) {
  RunTable({
      FMT(kBig, "mcmxcviii", kLen, "%r", 1998u),
      FMT(kBig, "v", kLen, "%r", 5u),
      FMT(kBig, "i", kLen, "%r", 1u),
      FMT(kBig, "0", kLen, "%r", 0u),
      FMT(kBig, "IV", kLen, "%R", 4u),
      FMT(kBig, "IX", kLen, "%R", 9u),
      FMT(kBig, "MMMCMXCIX", kLen, "%R", 3999u),
      FMT(kBig, "cdxliv", kLen, "%r", 444u),
      FMT(kBig, "dcclxxxviii", kLen, "%r", 788u),
      FMT(kBig, "70000", kLen, "%r", 70000u),
      FMT(kBig, "65536", kLen, "%R", 65536u),
      FMT(kBig, "4294967295", kLen, "%r", UINT_MAX),
      FMT(kBig, (std::string(65, 'm') + "dxxxv").c_str(), kLen, "%r", 65535u),
      // A numeral is laid out like digits.
      FMT(kBig, "    iv|", kLen, "%6r|", 4u),
      FMT(kBig, "IX  |", kLen, "%-4R|", 9u),
      FMT(kBig, "00iv", kLen, "%.4r", 4u),
      FMT(kBig, "[]", kLen, "[%.0r]", 0u),
  });
}

TEST(FormatText, StringsAndCharacters) {
  RunTable({
      FMT(kBig, "abc", kLen, "%s", "abc"),
      FMT(kBig, "<nil>", kLen, "%s", kNull),
      FMT(kBig, "<n", kLen, "%.2s", kNull),
      FMT(kBig, "abc", kLen, "%.3s", "abcdef"),
      FMT(kBig, "abcdef", kLen, "%.10s", "abcdef"),
      FMT(kBig, "[]", kLen, "[%.s]", "abc"),
      FMT(kBig, "000ab", kLen, "%05s", "ab"),
      FMT(kBig, "   ab", kLen, "%5s", "ab"),
      FMT(kBig, "ab   |", kLen, "%-5s|", "ab"),
      FMT(kBig, "ab   |", kLen, "%-05s|", "ab"),
      FMT(kBig, "  abc", kLen, "%5.3s", "abcdef"),
      FMT(kBig, "abcdef", kLen, "%2s", "abcdef"),
      FMT(kBig, "     |", kLen, "%5s|", ""),
      FMT(kBig, "abc", kLen, "%ls", "abc"),
      // S without a character map: the string as it is.
      FMT(kBig, "abc", kLen, "%S", "abc"),
      FMT(kBig, "<nil>", kLen, "%S", kNull),
      FMT(kBig, " ab", kLen, "%3.2S", "abcdef"),
      FMT(kBig, "A", kLen, "%c", 'A'),
      FMT(kBig, "A", kLen, "%c", 0x141),  // the low byte
      FMT(kBig, "  x|", kLen, "%3c|", 'x'),
      FMT(kBig, "x  |", kLen, "%-3c|", 'x'),
      FMT(kBig, "00x", kLen, "%03c", 'x'),
      FMT(kBig, "x", kLen, "%.0c", 'x'),  // precision ignored
      FMT(kBig, "%", kLen, "%%"),
      FMT(kBig, "100% sure", kLen, "100%% %s", "sure"),
      FMT(kBig, "1 a 2 b", kLen, "%d %s %u %c", 1, "a", 2u, 'b'),
  });
}

TEST(FormatText, SessionConversionsWithoutSession) {
  // m, v and f draw on a session; without one they give an empty field.
  const unsigned char one_and_half[8] = {0x3f, 0xf8, 0, 0, 0, 0, 0, 0};
  RunTable({
      FMT(kBig, "[]", kLen, "[%m]", 12),
      FMT(kBig, "[]", kLen, "[%v]", "a/b"),
      FMT(kBig, "[   ]", kLen, "[%3v]", "a/b"),
      FMT(kBig, "[]", kLen, "[%f]", static_cast<const void*>(one_and_half)),
      FMT(kBig, "[<nil>]", kLen, "[%f]", static_cast<const void*>(nullptr)),
  });
}

// A format that is longer than the room ends at exactly size - 1 bytes, wherever the cut falls.
TEST(FormatRoom, CutAtSizeMinusOne) {
  const std::string long_text(300, 'q');
  const std::string long_format = std::string(400, 'a') + "%d";
  RunTable({
      FMT(4, "abc", kLen, "abcdef"),
      FMT(7, "abcdef", kLen, "abcdef"),
      FMT(256, std::string(255, 'a').c_str(), 255, long_format.c_str(), 5),
      FMT(5, "    ", kLen, "%10d", 42),       // inside the padding
      FMT(4, "123", kLen, "%d", 123456),      // inside the digits
      FMT(3, "-0", kLen, "%05d", -42),        // after the sign
      FMT(2, "-", kLen, "%d", -5),            // the sign alone
      FMT(6, "   00", kLen, "%6.3d", 7),      // inside the precision zeros
      FMT(5, "ab  ", kLen, "%-6s|", "ab"),    // inside trailing padding
      FMT(4, "000", kLen, "%06s", "ab"),      // inside leading zeros of a string
      FMT(4, "xmc", kLen, "x%r", 1998u),      // inside a numeral
      FMT(4, "000", kLen, "%p", 255u),        // inside fixed-width hex
      FMT(8, "ab%cd%e", kLen, "ab%%cd%%ef"),  // literal percent signs count
      FMT(10, "qqqqqqqqq", kLen, "%s", long_text.c_str()),
      FMT(256, std::string(255, 'q').c_str(), 255, "%s%s", long_text.c_str(), "tail"),
      FMT(6, "1 2 3", kLen, "%d %d %d %d", 1, 2, 3, 4),
      // Once the room is used up nothing more is read, so a fault beyond it goes unnoticed.
      FMT(4, "abc", kLen, "abc%q"),
  });
}

TEST(FormatPositional, Reordering) {
  RunTable({
      FMT(kBig, "x=5", kLen, "%$2s=%$1d", 5, "x"),
      FMT(kBig, "3 a", kLen, "%d %$1s", 3, "a"),
      FMT(kBig, "1 2 b a", kLen, "%d %d %$2s %$1s", 1, 2, "a", "b"),
      FMT(kBig, "255 ff FF 377", kLen, "%$1d %$1x %$1X %$1o", 255),
      FMT(kBig, "-1 4294967295", kLen, "%$1d %$1u", -1),
      FMT(kBig, "iv 4", kLen, "%$1r %$1u", 4u),
      FMT(kBig, "a a a", kLen, "%$1s %$1s %$1s", "a"),
      FMT(kBig, "9 8 7 6 5 4 3 2 1", kLen, "%$9d %$8d %$7d %$6d %$5d %$4d %$3d %$2d %$1d", 1, 2, 3,
          4, 5, 6, 7, 8, 9),
      FMT(kBig, "100% x", kLen, "%$1d%% %$2s", 100, "x"),
      FMT(kBig, "   42|", kLen, "%$1*$2d|", 42, 5),
      FMT(kBig, "42   |", kLen, "%$1*$2d|", 42, -5),
      FMT(kBig, "   42 5", kLen, "%$1*$2d %$2d", 42, 5),
      FMT(kBig, "abc", kLen, "%$1.*$2s", "abcdef", 3),
      FMT(kBig, "  abc|", kLen, "%$2*$1.*$3s|", 5, "abcdef", 3),
      FMT(kBig, "-42  |-0042 +7", kLen, "%$1-05d|%$1 05d %$2+d", -42, 7),
      FMT(kBig, "-9223372036854775808 18446744073709551615", kLen, "%$1ld %$2lu", LONG_MIN,
          ULONG_MAX),
      FMT(kBig, "ffffffffffffffff -1", kLen, "%$1lx %$1ld", -1L),
      FMT(kBig, "<nil> x", kLen, "%$1s %$2c", kNull, 'x'),
      FMT(kBig, "7 7", kLen, "%$1d %$1i", 7),
      FMT(kBig, "-1", kLen, "%$1d", -1),
  });
}

// Invalid formats give an empty text and -2 (reported; see FormatReport).
TEST(FormatInvalid, Formats) {
  RunTable({
      FMT(kBig, "", -2, "%h", 1),
      FMT(kBig, "", -2, "ab%q", 1),
      FMT(kBig, "", -2, "abc%"),
      FMT(kBig, "", -2, "%5"),
      FMT(kBig, "", -2, "%-"),
      FMT(kBig, "", -2, "%l"),
      FMT(kBig, "", -2, "%lq", 1),
      FMT(kBig, "", -2, "%lld", 1LL),
      FMT(kBig, "", -2, "%*$1d", 1),  // a positional width needs a positional conversion
      FMT(kBig, "", -2, "%d %$d", 1, 2),
      // Positional mode.
      FMT(kBig, "", -2, "%$1d %d", 1, 2),       // a plain conversion after a positional one
      FMT(kBig, "", -2, "%$1d %$3d", 1, 2, 3),  // a gap: 1 and 3 without 2
      FMT(kBig, "", -2, "%$2d", 1, 2),          // numbers must start at 1
      FMT(kBig, "", -2, "%$1p", 1u),            // p and P are not positional
      FMT(kBig, "", -2, "%$1d %$2P", 1, 2u),
      FMT(kBig, "", -2, "%$1s %$1d", "a", 1),  // one number, incompatible types
      FMT(kBig, "", -2, "%$1d %$1ld", 1, 1L),
      FMT(kBig, "", -2, "%$1s %$1f", "a"),
      FMT(kBig, "", -2, "%$1*$1s", "a"),  // a width is an int
      FMT(kBig, "", -2, "%$1*d", 1, 2),   // * needs $ and a digit
      FMT(kBig, "", -2, "%$1*$d", 1, 2),
      FMT(kBig, "", -2, "%$1.*d", 1, 2),
      FMT(kBig, "", -2, "%$1*$$d", 1),
      FMT(kBig, "", -2, "%$x", 1),
      FMT(kBig, "", -2, "%$"),
      FMT(kBig, "", -2, "%$1"),
      FMT(kBig, "", -2, "%$1l"),
      FMT(kBig, "", -2, "%$1l5d", 1),
      FMT(kBig, "", -2, "%$1q", 1),
      FMT(kBig, "", -2, "%$1d%", 1),
      FMT(kBig, "", -2, "%$1d %$2!", 1, 2),
      FMT(kBig, "", -2, "%$1.5-3d", 1),  // passes the scan, but flags come before the width
      FMT(kBig, "", -2, "%$$d"),         // no provider
      FMT(kBig, "", -2, "%$0s"),
      // The text written before the fault is taken back.
      FMT(kBig, "", -2, "abcdef %d %s %q", 1, "x"),
  });
}

// STR_vsprintf_aux through a variadic wrapper, as the message package calls it.
int Aux(Gsv* gsv, char* buffer, int size, StrFormatProvider provider, uintptr_t context,
        const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int result = STR_vsprintf_aux(gsv, buffer, size, format, ap, provider, context);
  va_end(ap);
  return result;
}

int Vs(char* buffer, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int result = STR_vsprintf(nullptr, buffer, size, format, ap);
  va_end(ap);
  return result;
}

struct ProviderLog {
  std::string letters;
  Gsv* gsv = nullptr;
};

// Gives 42 for d, u, x and X and "text" for s, refuses anything else, and logs what was asked.
int TestProvider(Gsv* gsv, uintptr_t context, int letter, uintptr_t* value) {
  auto* log = reinterpret_cast<ProviderLog*>(context);
  log->letters += static_cast<char>(letter);
  log->gsv = gsv;
  switch (letter) {
    case 'd':
    case 'u':
    case 'x':
    case 'X':
      *value = 42;
      return 0;
    case 's':
      *value = reinterpret_cast<uintptr_t>("text");
      return 0;
    default:
      return 1;
  }
}

int RefusingProvider(Gsv*, uintptr_t, int, uintptr_t*) {
  return -2;
}

TEST(FormatProvider, AnswersAndRefusals) {
  ProviderLog log;
  const uintptr_t ctx = reinterpret_cast<uintptr_t>(&log);
  const std::string wide_ab = std::string(40, ' ') + "ab";  // the provider's width is 42
  struct ProviderCase {
    int line;
    const char* expect;
    int result;
    const char* letters;  // letters the provider was asked for
    Call call;
  };
#define PRV(expect, result, letters, ...)                                                  \
  ProviderCase {                                                                           \
    __LINE__, expect, result, letters,                                                     \
        [&](char* b, int n) { return Aux(nullptr, b, n, TestProvider, ctx, __VA_ARGS__); } \
  }
  const std::vector<ProviderCase> cases = {
      PRV("42", kLen, "d", "%$$d"),
      PRV("42", kLen, "d", "%$0d"),
      PRV("text", kLen, "s", "%$$s"),
      PRV("2a 2A", kLen, "xX", "%$$x %$$X"),
      PRV("  042|", kLen, "d", "%$$5.3d|"),
      PRV("te", kLen, "s", "%$$.2s"),
      PRV("a=42 text", kLen, "ds", "%$1s=%$$d %$0s", "a"),
      PRV("1 a 42", kLen, "d", "%d %$1s %$$d", 1, "a"),
      PRV(wide_ab.c_str(), kLen, "d", "%$1*$0s", "ab"),  // a width from the provider is asked as d
      PRV("", -2, "c", "%$$c"),                          // refused
      PRV("", -2, "dsf", "%$$d %$$s %$$f"),              // f refused after two answers
      PRV("", -2, "", "%$$p"),                           // never asked: p is not positional
  };
#undef PRV
  for (const ProviderCase& c : cases) {
    SCOPED_TRACE("case at line " + std::to_string(c.line));
    log = ProviderLog{};
    const Outcome got = RunCall(c.call, kBig);
    EXPECT_EQ(got.text, c.expect);
    EXPECT_EQ(got.result, c.result == kLen ? static_cast<int>(std::strlen(c.expect)) : c.result);
    EXPECT_EQ(log.letters, c.letters);
  }

  char buf[32];
  EXPECT_EQ(Aux(nullptr, buf, sizeof buf, RefusingProvider, 0, "%$$d"), -2);
  EXPECT_STREQ(buf, "");
}

TEST(FormatEntries, VsprintfMatchesSprintf) {
  char a[64];
  char b[64];
  const int ra = STR_sprintf(nullptr, a, sizeof a, "%s|%5d|%$1s", "x", -3, "y");
  const int rb = Vs(b, sizeof b, "%s|%5d|%$1s", "x", -3, "y");
  EXPECT_EQ(ra, rb);
  EXPECT_STREQ(a, b);
  EXPECT_STREQ(a, "x|   -3|y");
}

TEST(FormatConcurrency, ThreadsFormatAtOnce) {
  // The engine keeps its state in the call: threads formatting at once never see each other's
  // arguments.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        char buf[64];
        STR_sprintf(nullptr, buf, sizeof buf, "%$2s-%$1d-%$3r", t * 10000 + i, "th",
                    static_cast<unsigned>(i + 1));
        char want[64];
        std::snprintf(want, sizeof want, "th-%d-", t * 10000 + i);
        if (std::strncmp(buf, want, std::strlen(want)) != 0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// ------------------------------------------------------------------------------------------
// With a session: reports and the conversions that draw on packages of the session.

class FormatSession : public zyn_test::SessionTest {};

TEST_F(FormatSession, InvalidFormatIsReported) {
  char buf[64];
  EXPECT_EQ(STR_sprintf(gsv, buf, sizeof buf, "ab%qcd", 1), -2);
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(recorder.messages.size(), 1u);
  const zyn_test::Message& m = recorder.messages[0];
  EXPECT_EQ(m.code, MSG_S_FORMAT);
  EXPECT_EQ(m.cls, MCLASS_ERROR);
  EXPECT_EQ(m.text, "Internal error: STR_sprintf: Invalid format (ab%qcd)");

  recorder.Clear();
  EXPECT_EQ(STR_sprintf(gsv, buf, sizeof buf, "%$1d %$3d", 1, 2, 3), -2);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, "Internal error: STR_sprintf: Invalid format (%$1d %$3d)");

  // A null format is refused without a report; a valid format reports nothing.
  recorder.Clear();
  EXPECT_EQ(STR_sprintf(gsv, buf, sizeof buf, nullptr), -2);
  EXPECT_EQ(STR_sprintf(gsv, buf, sizeof buf, "%d", 1), 1);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(FormatSession, RefusedProviderIsReported) {
  char buf[64];
  EXPECT_EQ(Aux(gsv, buf, sizeof buf, RefusingProvider, 0, "err %$$s"), -2);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].code, MSG_S_FORMAT);
  EXPECT_EQ(recorder.messages[0].text, "Internal error: STR_sprintf: Invalid format (err %$$s)");
}

// A handler that formats an invalid format itself: its fault is not reported again, so the
// reports cannot chain without end.
struct NestedState {
  int calls = 0;
  int inner_result = 0;
};

void NestingHandler(Gsv* gsv, uintptr_t argument, int, int, const char*, const char*) {
  auto* state = reinterpret_cast<NestedState*>(argument);
  ++state->calls;
  char buf[32];
  state->inner_result = STR_sprintf(gsv, buf, sizeof buf, "%q");
}

TEST_F(FormatSession, HandlerThatFormatsBadlyDoesNotLoop) {
  NestedState state;
  ASSERT_EQ(MsgHandlerSet(gsv, NestingHandler, reinterpret_cast<uintptr_t>(&state)), 0);
  char buf[32];
  EXPECT_EQ(STR_sprintf(gsv, buf, sizeof buf, "%h"), -2);
  EXPECT_EQ(state.calls, 1);
  EXPECT_EQ(state.inner_result, -2);
  // The guard is released: the next fault is reported again.
  EXPECT_EQ(STR_sprintf(gsv, buf, sizeof buf, "%h"), -2);
  EXPECT_EQ(state.calls, 2);
}

TEST_F(FormatSession, MessageTexts) {
  // m writes the unformatted text of a code.
  RunTable({
      Case{__LINE__, kBig, "[%s done]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%m]", 12); }},
      Case{__LINE__, kBig, "[Fatal]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%.5m]", 11); }},
      Case{__LINE__, kBig, "[EOF  ]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%-5m]", 1); }},
      Case{__LINE__, kBig, "FAIL/EOF", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "%$2m/%$1m", 1, 2); }},
      Case{__LINE__, 6, "Fatal", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "%m", 11); }},
  });
}

TEST_F(FormatSession, FileNames) {
  RunTable({
      Case{__LINE__, kBig, "[dir/file.txt]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%v]", "dir/file.txt"); }},
      Case{__LINE__, kBig, "[]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%v]", kNull); }},
      Case{__LINE__, kBig, "[  abc]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%5v]", "abc"); }},
      Case{__LINE__, kBig, "[ab]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%.2v]", "abc"); }},
      Case{__LINE__, 4, "[ab", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%v]", "abc"); }},
  });
}

TEST_F(FormatSession, PortableFloats) {
  const unsigned char one_and_half[8] = {0x3f, 0xf8, 0, 0, 0, 0, 0, 0};
  const unsigned char infinite[8] = {0x7f, 0xf0, 0, 0, 0, 0, 0, 0};  // exponent 2047
  const void* x = one_and_half;
  const void* bad = infinite;
  RunTable({
      Case{__LINE__, kBig, "[1.5]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%f]", x); }},
      // Flags, width and precision do not apply.
      Case{__LINE__, kBig, "[1.5]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%-010.1f]", x); }},
      Case{__LINE__, kBig, "[ERR]", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%f]", bad); }},
      Case{__LINE__, 3, "[1", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "[%f]", x); }},
      Case{__LINE__, kBig, "1.5 1.5", kLen,
           [&](char* b, int n) { return STR_sprintf(gsv, b, n, "%$1f %$1f", x); }},
  });
}

// Parses "seconds.mmm" into milliseconds; -1 when the text has another shape.
int64_t ParseElapsed(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || text.size() != dot + 4) return -1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dot && (text[i] < '0' || text[i] > '9')) return -1;
  }
  return std::stoll(text.substr(0, dot)) * 1000 + std::stoll(text.substr(dot + 1));
}

TEST_F(FormatSession, ElapsedTime) {
  char buf[64];
  // From stamp 0 the text is the counter itself; with the 0 flag the stamp becomes that counter.
  uint32_t stamp = 0;
  ASSERT_GT(STR_sprintf(gsv, buf, sizeof buf, "%0t", &stamp), 0);
  const int64_t first = ParseElapsed(buf);
  ASSERT_GE(first, 0) << buf;
  EXPECT_EQ(static_cast<uint32_t>(first), stamp);

  // Measured from the reset stamp: a short time, which leaves the stamp alone.
  const uint32_t reset = stamp;
  ASSERT_GT(STR_sprintf(gsv, buf, sizeof buf, "%t", &stamp), 0);
  const int64_t since = ParseElapsed(buf);
  ASSERT_GE(since, 0) << buf;
  EXPECT_LT(since, 3600 * 1000);
  EXPECT_EQ(stamp, reset);

  // Width and precision do not apply; no session is needed; a null stamp prints "<nil>".
  ASSERT_GT(STR_sprintf(nullptr, buf, sizeof buf, "[%12.1t]", &stamp), 0);
  const std::string text(buf);
  ASSERT_GE(text.size(), 2u);
  EXPECT_GE(ParseElapsed(text.substr(1, text.size() - 2)), 0) << text;
  EXPECT_EQ(STR_sprintf(nullptr, buf, sizeof buf, "%t", static_cast<uint32_t*>(nullptr)), 5);
  EXPECT_STREQ(buf, "<nil>");

  // Cut to the room like any other piece.
  EXPECT_EQ(STR_sprintf(nullptr, buf, 2, "%t", &stamp), 1);
}

}  // namespace
