// Filter tests of dates and portable floats. Values are compared as numbers, never as texts: a
// date bound at local midnight stands for its whole day, and floats are ordered by value (both
// zeros are equal; the invalid value is below, above and equal to nothing).
#include <cstdint>

#include <zyn/filterop.h>
#include <zyn/kdate.h>
#include <zyn/kfloat.h>
#include <zyn/tpop.h>
#include "runtime/tokens/filterop_internal.h"

namespace {

constexpr uint64_t kDaySeconds = 86400;
constexpr uint64_t kDayMinutes = 1440;

// A day probe: a KDATE well past the start of the range, at GMT midnight, so that adding any
// sensible offset never wraps.
constexpr uint64_t kProbeBase = 10 * kDaySeconds;

// The operators on a bound that stands for the day [bound, end). The end is computed in 64 bits,
// so the last day of the range ends after it instead of wrapping to its start.
int DayRelation(int op, uint64_t value, uint64_t bound, uint64_t end) {
  switch (op) {
    case TPOP_EQ:
    case TPOP_CONTAINS:
      return bound <= value && value < end;
    case TPOP_GT:
      return value >= end;
    case TPOP_LT:
      return value < bound;
    case TPOP_GE:
      return value >= bound;
    case TPOP_LE:
      return value < end;
    default:
      return -1;
  }
}

int DateTest(int code, uint32_t value, uint32_t bound, bool whole_day, uint64_t day) {
  int op = code & TPOP_OP_MASK;
  if (!TpOpIsFilterRange(op)) return 0;
  int outcome =
      whole_day ? DayRelation(op, value, bound, bound + day) : TpOpRelation(op, value, bound);
  return TpOpOutcome(code, outcome);
}

// The stored form: byte 0 bit 7 the sign, then 11 bits of exponent; 2047 marks the invalid value.
bool IsInvalid(const uint8_t* f) {
  return (((f[0] & 0x7Fu) << 4) | (f[1] >> 4)) == 0x7FFu;
}

bool IsZero(const uint8_t* f) {
  if ((f[0] & 0x7Fu) != 0) return false;
  for (int i = 1; i < KFLOAT_SIZE; ++i)
    if (f[i] != 0) return false;
  return true;
}

}  // namespace

extern "C" {

ZYN_API int TpOp_datetest(Gsv* gsv, int code, uint32_t value, uint32_t bound) {
  return DateTest(code, value, bound, KDATE_is_imprecise(gsv, bound) == 1, kDaySeconds);
}

ZYN_API int TpOp_xdatetest(Gsv* gsv, int code, uint32_t value, uint32_t bound) {
  // Whether an XDATE falls on local midnight depends only on its minute of the day and the
  // session's offset, which is the date package's: a KDATE at the same time of day (counted
  // from a GMT midnight) falls on local midnight exactly when the XDATE does.
  auto probe = static_cast<KDATE>(kProbeBase + 60 * (bound % kDayMinutes));
  return DateTest(code, value, bound, KDATE_is_imprecise(gsv, probe) == 1, kDayMinutes);
}

ZYN_API int TpOp_floattest(Gsv* gsv, int code, const void* value, const void* bound) {
  int op = code & TPOP_OP_MASK;
  if (!TpOpIsFilterRange(op)) return 0;
  const auto* v = static_cast<const uint8_t*>(value);
  const auto* b = static_cast<const uint8_t*>(bound);
  // A missing or invalid value has no place in the order: the test fails, also under Not.
  if (v == nullptr || b == nullptr || IsInvalid(v) || IsInvalid(b)) return 0;
  int order = IsZero(v) && IsZero(b) ? 0 : KFLOAT_cmp(gsv, v, b);
  return TpOpOutcome(code, TpOpRelation(op, order, 0));
}

}  // extern "C"
