// Token ids of the built-in date lexers (kdate_lexers.cc), shared with export and import.
#ifndef ZYN_RUNTIME_DATES_KDATE_LEXERS_H
#define ZYN_RUNTIME_DATES_KDATE_LEXERS_H

#include "runtime/dates/kdate_internal.h"

namespace kdate {

// Elements of export patterns.
enum ExportElement : uint16_t {
  kElemAm = 1,
  kElemAp,
  kElemAnno,
  kElemDay,
  kElemDy,
  kElemMonth,
  kElemMon,
  kElemDd,
  kElemD0,
  kElemDdd,
  kElemW,
  kElemMm,
  kElemM0,
  kElemQ,
  kElemYy,
  kElemYyyy,
  kElemHh,  // HH and HH12
  kElemHh24,
  kElemMi,
  kElemSs,
  kElemGmt,
  kElemOther = 99,  // no element
};

// Tokens of imported texts.
enum ImportToken : uint16_t {
  kTokNumber = 100,  // a run of digits
  kTokWord = 101,    // a run of letters
  kTokTime = 102,    // hh:mm or hh:mm:ss
  kTokOther = 104,   // any other single character
  kTokAmPm = 111,    // "AM" or "PM"
  kTokZ = 112,       // "Z"
  kTokZone = 113,    // one character, then "+" or "-" and four digits hhmm
};

}  // namespace kdate

#endif
