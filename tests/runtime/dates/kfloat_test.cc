// Portable floats: the stored bytes, decimal text in both directions, and the arithmetic.
#include <zyn/kfloat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/format.h>
#include <zyn/scan.h>
#include "support/locale_session.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills the vector from its last byte backwards, so the most significant byte lands at index 0
// whatever the host's byte order. B(0x3FF0000000000000) starts with 3F F0 and is zero after that.
Bytes B(uint64_t bits) {
  Bytes b(KFLOAT_SIZE);
  for (int i = KFLOAT_SIZE - 1; i >= 0; --i, bits >>= 8) b[i] = static_cast<uint8_t>(bits);
  return b;
}

// The 0xAA filling tells an import that cleared its output from one that left it untouched; a
// zeroed buffer would hide the difference.
Bytes Import(Gsv* gsv, const char* text, int* result = nullptr) {
  Bytes b(KFLOAT_SIZE, 0xAA);
  int r = KFLOAT_import(gsv, text, b.data());
  if (result != nullptr) *result = r;
  return b;
}

// The buffer is filled with 'Z' so that the terminator found by memchr can only be one the export
// wrote. The size passed on counts that terminator.
std::string Export(Gsv* gsv, const Bytes& value, int size = 64, int* result = nullptr) {
  std::vector<char> buf(static_cast<size_t>(size), 'Z');
  int r = KFLOAT_export(gsv, value.data(), buf.data(), size);
  if (result != nullptr) *result = r;
  EXPECT_NE(memchr(buf.data(), '\0', buf.size()), nullptr);
  return buf.data();
}

// Runs without a session: the conversion from an integer has to succeed with a null gsv.
Bytes Long(int32_t n) {
  Bytes b(KFLOAT_SIZE);
  EXPECT_EQ(KFLOAT_from_long(nullptr, n, b.data()), 0);
  return b;
}

// Exponent field 2047 with an empty fraction. Arithmetic must produce exactly this pattern for a
// result it cannot represent, though the export accepts other patterns with that exponent as
// invalid too.
const Bytes kInvalid = B(0x7FF0000000000000ull);

class KfloatTest : public zyn_test::LocaleSessionTest {};

// Values with an exact binary form have exactly the binary64 layout; texts without one are cut,
// not rounded (0.1 ends in ...99, where rounding would give ...9A).
TEST_F(KfloatTest, StoredBytes) {
  // The bits follow from sign, exponent and fraction. 4503599627370497 is 2^52 + 1, so its
  // exponent field is 1023 + 52 = 0x433 and only the lowest fraction bit is set, the last one the
  // format can hold.
  struct Case {
    const char* text;
    uint64_t bits;
  } cases[] = {
      {"1", 0x3FF0000000000000ull},
      {"-2", 0xC000000000000000ull},
      {"0.5", 0x3FE0000000000000ull},
      {"0.125", 0x3FC0000000000000ull},
      {"10", 0x4024000000000000ull},
      {"1500", 0x4097700000000000ull},
      {"1e9", 0x41CDCD6500000000ull},
      {"3000000000", 0x41E65A0BC0000000ull},
      {"-2147483648", 0xC1E0000000000000ull},
      {"0", 0},
      {"-0", 0},
      {"-0.000", 0},
      {"0.1", 0x3FB9999999999999ull},
      {"0.7", 0x3FE6666666666666ull},
      {"4503599627370497", 0x4330000000000001ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int r;
    EXPECT_EQ(Import(gsv, c.text, &r), B(c.bits));
    EXPECT_EQ(r, 0);
  }
  EXPECT_EQ(Long(1), B(0x3FF0000000000000ull));
  EXPECT_EQ(Long(-2), B(0xC000000000000000ull));
  EXPECT_EQ(Long(0), B(0));
  // The magnitude 2^31 does not fit in int32_t, so the conversion cannot simply negate the
  // argument in that type. The exponent field is 1023 + 31 = 0x41E, or 0xC1E with the sign bit.
  EXPECT_EQ(Long(INT32_MIN), B(0xC1E0000000000000ull));
  EXPECT_EQ(Long(INT32_MAX), B(0x41DFFFFFFFC00000ull));
}

TEST_F(KfloatTest, ImportAndExportTexts) {
  // Export gives at most nine decimals and drops trailing zeros but keeps one. Above 2147483647,
  // and for 1e-10 and smaller, it uses an exponent of at least two digits. Rounding may carry:
  // 9.9999999999 becomes 10.0, and 9.9999999999e20 moves up to 1.0e21. That rounding also hides
  // the cut in the stored 0.1.
  struct Case {
    const char* text;
    const char* out;  // null: the import fails
  } cases[] = {
      {"12,5%", "0.125"},
      {"1.5e3", "1500.0"},
      {"1.5E+3", "1500.0"},
      {"  +42  ", "42.0"},
      {"-7.25", "-7.25"},
      {"5 %", "0.05"},
      {"2,5", "2.5"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"12abc", "12.0"},  // what follows the number is not read
      {"-0", "0.0"},
      {"3000000000", "3.0e09"},
      {"2147483647", "2147483647.0"},
      {"2147483648", "2.147483648e09"},
      {"123456789012", "1.23456789e11"},
      {"0.000000001", "0.000000001"},
      {"1e-10", "1.0e-10"},
      {"-2.5e-12", "-2.5e-12"},
      {"0.1", "0.1"},
      {"1e300", "1.0e300"},
      {"9.9999999999", "10.0"},
      {"9.9999999999e20", "1.0e21"},
      {"0e999", "0.0"},
      {"1.2.3", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"abc", nullptr},
      {".", nullptr},
      {"-", nullptr},
      {"e5", nullptr},
      {"1e400", nullptr},
      {"1e-400", nullptr},
      {"1e99999999999999999999", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int r;
    Bytes v = Import(gsv, c.text, &r);
    if (c.out == nullptr) {
      EXPECT_EQ(r, -2);
      EXPECT_EQ(v, B(0));  // cleared
      continue;
    }
    ASSERT_EQ(r, 0);
    int w;
    EXPECT_EQ(Export(gsv, v, 64, &w), c.out);
    EXPECT_EQ(w, 0);
  }
  int r;
  // The temporary vector lives until the end of the full expression, so the output pointer is
  // valid during the call and only the null text can cause the refusal.
  EXPECT_EQ(KFLOAT_import(gsv, nullptr, Import(gsv, "1").data()), -2);
  EXPECT_EQ(KFLOAT_import(gsv, "1", nullptr), -2);
  EXPECT_EQ(Export(gsv, kInvalid, 64, &r), "ERR");
  EXPECT_EQ(r, -2);
  EXPECT_EQ(Export(gsv, B(0x7FF8000000000000ull), 64, &r), "ERR");  // any exponent of 2047
  EXPECT_EQ(Export(gsv, B(0x8000000000000000ull), 64, &r), "0.0");  // a stored negative zero
  EXPECT_EQ(Export(gsv, Import(gsv, "1500"), 4, &r), "150");        // cut to the buffer
  EXPECT_EQ(Export(gsv, kInvalid, 2, &r), "E");
  // A buffer of one byte has room for the terminator alone, so not even the sign is written.
  EXPECT_EQ(Export(gsv, Import(gsv, "-1"), 1, &r), "");
}

TEST_F(KfloatTest, DecimalPointOfTheLocale) {
  // The locale decides only which point the export writes, in the plain and in the exponent form
  // alike.
  Use("german");
  EXPECT_EQ(Export(gsv, Import(gsv, "12,5"), 64), "12,5");
  EXPECT_EQ(Export(gsv, Import(gsv, "0"), 64), "0,0");
  EXPECT_EQ(Export(gsv, Import(gsv, "4e10"), 64), "4,0e10");
  // Both point characters read in every locale.
  EXPECT_EQ(Export(gsv, Import(gsv, "12.5"), 64), "12,5");
}

TEST_F(KfloatTest, ThroughTheFormatterAndTheScanner) {
  Bytes v = Import(gsv, "-3.5");
  char out[64];
  // %f takes the address of the stored bytes here, not a C double passed by value.
  STR_sprintf(gsv, out, sizeof out, "[%f]", v.data());
  EXPECT_STREQ(out, "[-3.5]");
  Bytes read(KFLOAT_SIZE);
  // The result counts the converted fields. The literal text has to match first, then 1,25e2 is
  // read with its comma and exponent as 125.
  EXPECT_EQ(STR_sscanf(gsv, "value 1,25e2", "value %f", read.data()), 1);
  EXPECT_EQ(Export(gsv, read), "125.0");
}

using Op = int (*)(Gsv*, const void*, const void*, void*);
const Op kAdd = KFLOAT_add;
const Op kSub = KFLOAT_subtract;
const Op kMul = KFLOAT_multiply;
const Op kDiv = KFLOAT_divide;

// The operator's return value is 0 even when the outcome is the invalid value: an overflow or a
// division by zero shows in the output bytes, not in the result code.
Bytes Apply(Op op, const Bytes& a, const Bytes& b) {
  Bytes out(KFLOAT_SIZE, 0xAA);
  EXPECT_EQ(op(nullptr, a.data(), b.data(), out.data()), 0);
  return out;
}

TEST_F(KfloatTest, Arithmetic) {
  // 1e30 is close to 2^99.7, so adding 1 meets an exponent distance of 99 and the 1 vanishes.
  // 1e200 squared would be 1e400, beyond the largest exponent, and 1e-200 squared falls below the
  // smallest.
  struct Case {
    const char* a;
    Op op;
    const char* b;
    const char* result;  // "ERR": the invalid value
  } cases[] = {
      {"1.5", kAdd, "2.25", "3.75"},
      {"1", kAdd, "-3", "-2.0"},
      {"-2", kAdd, "1", "-1.0"},
      {"-1.5", kAdd, "-1.5", "-3.0"},
      {"0", kAdd, "0", "0.0"},
      {"1e30", kAdd, "1", "1.0e30"},  // exponents 64 or more apart: the larger operand
      {"1", kAdd, "1e30", "1.0e30"},
      {"0.75", kAdd, "0.25", "1.0"},  // a carry out of the mantissa
      {"5", kSub, "5", "0.0"},
      {"1", kSub, "3", "-2.0"},
      {"-1", kSub, "-3", "2.0"},
      {"2.5", kMul, "4", "10.0"},
      {"-3", kMul, "0.5", "-1.5"},
      {"-3", kMul, "-3", "9.0"},
      {"0", kMul, "123", "0.0"},
      {"1e200", kMul, "1e200", "ERR"},    // overflow
      {"1e-200", kMul, "1e-200", "ERR"},  // underflow
      {"1", kDiv, "4", "0.25"},
      {"7", kDiv, "2", "3.5"},
      {"-9", kDiv, "3", "-3.0"},
      {"3", kDiv, "3", "1.0"},
      {"0", kDiv, "7", "0.0"},
      {"1", kDiv, "0", "ERR"},
      {"0", kDiv, "0", "ERR"},
      {"1e300", kDiv, "1e-300", "ERR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " op " + c.b);
    Bytes r = Apply(c.op, Import(gsv, c.a), Import(gsv, c.b));
    EXPECT_EQ(Export(gsv, r), c.result);
    // The text alone is not enough, because a stored negative zero also exports as 0.0.
    if (std::string(c.result) == "0.0") {
      EXPECT_EQ(r, B(0));  // zero results are positive
    }
    // The export writes ERR for other patterns with exponent 2047 as well, so the bytes are
    // compared to pin down the single invalid value.
    if (std::string(c.result) == "ERR") {
      EXPECT_EQ(r, kInvalid);
    }
  }
  // An invalid operand gives the invalid value; the output may be an operand.
  for (Op op : {kAdd, kSub, kMul, kDiv}) {
    EXPECT_EQ(Apply(op, kInvalid, Long(1)), kInvalid);
    EXPECT_EQ(Apply(op, Long(1), kInvalid), kInvalid);
  }
  Bytes x = Long(6);
  // Both operands and the output share one buffer, so the operands must be read completely before
  // the first result byte is stored.
  ASSERT_EQ(KFLOAT_multiply(nullptr, x.data(), x.data(), x.data()), 0);
  EXPECT_EQ(x, Long(36));
  // The cut: 1/3 keeps the top 52 fraction bits; 1/3 * 3 lands just below 1.
  Bytes third = Apply(kDiv, Long(1), Long(3));
  EXPECT_EQ(third, B(0x3FD5555555555555ull));
  // The 53-bit mantissa of the third times 3 is 54 one bits. Cutting the last one leaves 53 ones
  // just below 1, where rounding half to even would carry up to exactly 1.
  EXPECT_EQ(Apply(kMul, third, Long(3)), B(0x3FEFFFFFFFFFFFFFull));
}

TEST_F(KfloatTest, CompareNegateAndIntegers) {
  // Among negative numbers the larger magnitude is the smaller value, so -3 against -2 gives -1.
  // The result is exactly -1, 0 or 1, not merely a sign.
  struct Cmp {
    const char* a;
    const char* b;
    int result;
  } cmps[] = {
      {"-2", "1", -1},       {"1", "-2", 1},    {"3", "3", 0},  {"-3", "-2", -1},
      {"-2", "-3", 1},       {"2", "2.5", -1},  {"0", "-1", 1}, {"1e10", "9e9", 1},
      {"-1e10", "-9e9", -1}, {"0.001", "0", 1}, {"0", "0", 0},
  };
  for (const Cmp& c : cmps) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(KFLOAT_cmp(gsv, Import(gsv, c.a).data(), Import(gsv, c.b).data()), c.result);
  }

  Bytes out(KFLOAT_SIZE);
  EXPECT_EQ(KFLOAT_negate(gsv, Long(3).data(), out.data()), 0);
  EXPECT_EQ(out, Long(-3));
  // Flipping the sign bit alone would store a negative zero here; the result has to be all zero
  // bytes. The invalid value below likewise comes back without a sign.
  EXPECT_EQ(KFLOAT_negate(gsv, Long(0).data(), out.data()), 0);
  EXPECT_EQ(out, B(0));
  EXPECT_EQ(KFLOAT_negate(gsv, kInvalid.data(), out.data()), 0);
  EXPECT_EQ(out, kInvalid);

  // The fraction is dropped towards zero before the range is checked: 2147483647.9 still fits as
  // INT32_MAX and -2147483648.5 as INT32_MIN, while one whole step further is refused.
  struct ToLong {
    const char* text;
    int result;
    int32_t value;
  } longs[] = {
      {"-7.9", 0, -7},
      {"7.9", 0, 7},
      {"0.5", 0, 0},
      {"-0.5", 0, 0},
      {"2147483647", 0, INT32_MAX},
      {"2147483647.9", 0, INT32_MAX},
      {"-2147483648", 0, INT32_MIN},
      {"-2147483648.5", 0, INT32_MIN},
      // Magnitudes that do not fit are refused, never wrapped.
      {"2147483648", -2, 0},
      {"-2147483649", -2, 0},
      {"4294967295", -2, 0},
      {"5000000000", -2, 0},
      {"1e300", -2, 0},
  };
  for (const ToLong& c : longs) {
    SCOPED_TRACE(c.text);
    // A start value other than zero shows that a refusal also writes its output, namely 0.
    int32_t v = 12345;
    EXPECT_EQ(KFLOAT_to_long(gsv, Import(gsv, c.text).data(), &v), c.result);
    EXPECT_EQ(v, c.value);
  }
  int32_t v = 12345;
  EXPECT_EQ(KFLOAT_to_long(gsv, kInvalid.data(), &v), -2);
  EXPECT_EQ(v, 0);
  // An int32_t needs at most 32 significant bits, well within the 52 fraction bits, so the way
  // there and back loses nothing, even at both ends of the range.
  for (int32_t n : {0, 1, -1, 1000000007, -123456789, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(KFLOAT_to_long(gsv, Long(n).data(), &v), 0);
    EXPECT_EQ(v, n);
  }
}

}  // namespace
