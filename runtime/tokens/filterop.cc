// Filter-operator tests of strings and integers, the security test, and splitting a written
// filter.
#include <zyn/filterop.h>

#include <cstring>
#include <string>

#include <zyn/charset.h>
#include <zyn/locale.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include <zyn/wildcard.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/tokens/filterop_internal.h"
#include "runtime/tokens/tpop_internal.h"

namespace {

constexpr uint32_t kSecurityDenied = 0x80000000u;
constexpr uint32_t kSecurityGroups = 0xFFFF00u;
constexpr uint32_t kSecurityLevel = 0xFFu;

constexpr int kOperatorWordSize = 63;  // the longest operator word of a filter, NUL included

bool IsMultiByte(Gsv* gsv) {
  KduCharSet* cs = CSetCurrent(gsv);
  return cs != nullptr && cs->kind != CSET_KIND_SINGLEBYTE;
}

// True when the first n bytes of a and b are equal; ignoring case unless case_sensitive.
bool Equal(Gsv* gsv, const char* a, const char* b, uint32_t n, bool case_sensitive) {
  if (n == 0) return true;  // both primitives read a count of 0 as "no limit"
  if (case_sensitive) return locStrneq(CSetCurrent(gsv), a, b, n) != 0;
  return locStrnicmp(LocSessionLocale(gsv), a, b, n) == 0;
}

// The order of the first n bytes of a and b: below, at or above 0.
int Order(Gsv* gsv, const char* a, const char* b, uint32_t n, bool case_sensitive) {
  if (n == 0) return 0;
  return case_sensitive ? locStrncmp(LocSessionLocale(gsv), a, b, n)
                        : locStrnicmp(LocSessionLocale(gsv), a, b, n);
}

bool Security(uint32_t user, uint32_t document) {
  if (document == 0) return true;
  if (document & kSecurityDenied) return false;
  if ((document & kSecurityGroups) == 0)
    return (user & kSecurityLevel) >= (document & kSecurityLevel);
  return (user & document & kSecurityGroups) != 0;
}

template <typename T>
int IntTest(int code, T value, T bound) {
  int op = code & TPOP_OP_MASK;
  if (!TpOpIsFilterRange(op)) return 0;
  return TpOpOutcome(code, TpOpRelation(op, value, bound));
}

// Skips white space from p; returns the first other character's position.
char* SkipWhite(Gsv* gsv, char* p) {
  TpOpChars chars(gsv, p);
  uint32_t c;
  while ((c = chars.Peek()) != 0 && TpOpIsWhite(gsv, c)) chars.Next();
  return p + chars.Position();
}

// The end of the word at p: the first white space or the end of the text.
char* WordEnd(Gsv* gsv, char* p) {
  TpOpChars chars(gsv, p);
  uint32_t c;
  while ((c = chars.Peek()) != 0 && !TpOpIsWhite(gsv, c)) chars.Next();
  return p + chars.Position();
}

bool IsQuote(uint32_t c) {
  return c == '\'' || c == '"' || c == '`';
}

}  // namespace

bool TpOpIsFilterRange(int op) {
  return op >= TPOP_EQ && op <= TPOP_CONTAINS;
}

int TpOpOutcome(int code, int outcome) {
  if (outcome < 0) return 0;
  return (code & TPOP_MOD_NOT) ? !outcome : outcome;
}

extern "C" {

ZYN_API int TpOp_strtest(Gsv* gsv, int code, const char* value, const char* bound, int value_length,
                         int bound_length) {
  KduCharSet* cs = CSetCurrent(gsv);
  if (value == nullptr) {
    value = "";
    value_length = 0;
  }
  const uint32_t v = value_length < 0 ? locStrlen(cs, value) : static_cast<uint32_t>(value_length);
  const int op = code & TPOP_OP_MASK;
  const bool exact = (code & TPOP_MOD_CASE) != 0;
  if (op == TPOP_TYPOEQUAL) {
    // The bound is a compiled pattern, not a text.
    auto* pattern = reinterpret_cast<ShiftOrPattern*>(const_cast<char*>(bound));
    if (pattern == nullptr) return 0;
    uint64_t match = ShiftOrPatternMatch(pattern, value, static_cast<int>(v));
    return TpOpOutcome(code, (match & 0xFFFFFFFFu) != 0 ? 1 : 0);
  }
  if (bound == nullptr) {
    bound = "";
    bound_length = 0;
  }
  const uint32_t b = bound_length < 0 ? locStrlen(cs, bound) : static_cast<uint32_t>(bound_length);

  auto substring = [&] {
    int n = static_cast<int>(b), h = static_cast<int>(v);
    return exact ? STR_substr(gsv, bound, value, n, h) : STR_isubstr(gsv, bound, value, n, h);
  };
  int outcome;
  switch (op) {
    case TPOP_EQ:
      outcome = v == b && Equal(gsv, value, bound, v, exact);
      break;
    case TPOP_STARTS:
      outcome = b <= v && Equal(gsv, value, bound, b, exact);
      break;
    case TPOP_ENDS:
      outcome = b <= v && Equal(gsv, value + (v - b), bound, b, exact);
      break;
    case TPOP_SUBSTRING:
      outcome = substring();
      break;
    case TPOP_CONTAINS:
      if (v == 0) {
        outcome = 0;
      } else if (IsMultiByte(gsv)) {
        outcome = substring();
      } else {
        outcome = STR_subtoken(gsv, bound, value, static_cast<int>(b), static_cast<int>(v),
                               exact ? 1 : 0);
      }
      break;
    case TPOP_MATCHES: {
      std::string pattern(bound, b);  // the pattern is read up to its NUL
      outcome = STR_wildcard_match(gsv, pattern.c_str(), value, static_cast<int>(v), !exact);
      break;
    }
    case TPOP_GT:
    case TPOP_LT:
    case TPOP_GE:
    case TPOP_LE: {
      int order = Order(gsv, value, bound, v < b ? v : b, exact);
      if (order == 0) order = v < b ? -1 : (v > b ? 1 : 0);
      outcome = TpOpRelation(op, order, 0);
      break;
    }
    default:
      return 0;
  }
  return TpOpOutcome(code, outcome != 0 ? 1 : 0);
}

ZYN_API int TpOp_inttest(Gsv*, int code, int32_t value, int32_t bound) {
  return IntTest(code, value, bound);
}

ZYN_API int TpOp_uinttest(Gsv*, int code, uint32_t value, uint32_t bound) {
  if ((code & TPOP_OP_MASK) == TPOP_SEC) return TpOpOutcome(code, Security(bound, value));
  return IntTest(code, value, bound);
}

ZYN_API int TpOp_security_okay(Gsv*, uint32_t user, uint32_t document) {
  return Security(user, document) ? 1 : 0;
}

ZYN_API int TpOp_filter_dissect(Gsv* gsv, char* text, char* name, int name_size, int* code,
                                char** value) {
  if (code != nullptr) *code = 0;
  if (value != nullptr) *value = nullptr;
  if (name != nullptr && name_size > 0) name[0] = '\0';
  if (text == nullptr || name == nullptr || name_size < 1) return -2;

  // The field name; one too long for the buffer is refused, never cut to another field's name.
  char* p = SkipWhite(gsv, text);
  char* end = WordEnd(gsv, p);
  size_t n = static_cast<size_t>(end - p);
  if (n == 0 || n > static_cast<size_t>(name_size - 1)) return -2;
  memcpy(name, p, n);
  name[n] = '\0';

  // The operator word, which must name a filter operator.
  p = SkipWhite(gsv, end);
  end = WordEnd(gsv, p);
  n = static_cast<size_t>(end - p);
  if (n == 0 || n >= static_cast<size_t>(kOperatorWordSize)) return -2;
  char word[kOperatorWordSize];
  memcpy(word, p, n);
  word[n] = '\0';
  int op = TpOp_byname(gsv, word, nullptr, 0);
  if (op == 0 || !TpOp_isfilter(gsv, op)) return -2;

  // The value: the rest without trailing white space, and without one pair of enclosing quotes.
  p = SkipWhite(gsv, end);
  TpOpChars chars(gsv, p);
  uint32_t first = chars.Peek(), last = 0, last_at = 0, stop = 0, length = 0, kept = 0;
  for (uint32_t c; (c = chars.Peek()) != 0;) {
    uint32_t at = chars.Position();
    chars.Next();
    ++length;
    if (!TpOpIsWhite(gsv, c)) {
      last = c;
      last_at = at;
      stop = chars.Position();
      kept = length;  // characters up to and with this one
    }
  }
  if (stop == 0) return -2;
  p[stop] = '\0';
  if (kept >= 3 && IsQuote(first) && last == first) {
    p[last_at] = '\0';
    ++p;
  }
  if (code != nullptr) *code = op;
  if (value != nullptr) *value = p;
  return 0;
}

}  // extern "C"
