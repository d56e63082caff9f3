// Writing dates through "$" patterns.
//
// The pattern goes through the template expander with a provider for the date elements: the
// provider upper-cases the element's name and lets the export lexer find the longest element
// name at its start. The caller's table (KDATE_export_pairs) is looked at before the provider,
// and names that are no element fall through to the expander's other sources.
#include <cstring>

#include <zyn/format.h>
#include <zyn/lexer.h>
#include <zyn/locale.h>
#include "runtime/dates/kdate_lexers.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr const char kAscPattern[] = "$Dy $Mon $dd $hh24:$mi:$ss $yyyy";

struct Moment {
  Gsv* gsv;
  int64_t minutes;  // since 0001-01-01 GMT
  int second;
  KdateTm fields;  // shown in the session's offset, or in GMT after the GMT element
};

struct NameSource {
  const char* p;
};

int NextChar(Gsv*, uintptr_t argument) {
  auto* s = reinterpret_cast<NameSource*>(argument);
  if (*s->p == '\0') return -1;
  return static_cast<unsigned char>(*s->p++);
}

// The element at the start of the upper-cased name, or kElemOther.
int Recognise(Gsv* gsv, const char* upper) {
  LEX* lexer = KDATE_export_lexer(gsv);
  if (lexer == nullptr || LEX_reset(gsv, lexer) != 0) return kdate::kElemOther;
  NameSource source{upper};
  char* text = nullptr;
  int token = LEX_match(gsv, lexer, &text, NextChar, reinterpret_cast<uintptr_t>(&source));
  return token > 0 && token < kdate::kElemOther ? token : kdate::kElemOther;
}

bool IsUpper(KduLocale* locale, char c) {
  return (locCtype(locale, static_cast<unsigned char>(c)) & LOC_UPPER) != 0;
}

// A word as the message text gives it for an element in lower case; for one in upper case the
// whole word in capitals when the element's second letter is upper case too, else only its
// first letter.
void PutWord(Gsv* gsv, const char* name, const char* word, char* out, int room) {
  KduLocale* locale = LocSessionLocale(gsv);
  size_t n = strnlen(word, static_cast<size_t>(room - 1));
  memcpy(out, word, n);
  out[n] = '\0';
  if (!IsUpper(locale, name[0])) return;
  if (name[1] != '\0' && IsUpper(locale, name[1])) {
    locUppercpy(locale, out, word, room);
  } else if (n > 0) {
    out[0] = static_cast<char>(locToUpper(locale, static_cast<unsigned char>(out[0])));
  }
}

void PutNumber(Gsv* gsv, char* out, int room, const char* format, int value) {
  STR_sprintf(gsv, out, room, format, value);
}

int Provide(Gsv* gsv, uintptr_t context, const char* name, char* out, int room) {
  auto* m = reinterpret_cast<Moment*>(context);
  KduLocale* locale = LocSessionLocale(gsv);
  char upper[SYSCALL_NAME_MAX + 1];
  locUppercpy(locale, upper, name, sizeof upper);
  const int element = Recognise(gsv, upper);
  if (element == kdate::kElemOther) return -1;
  const KdateTm& f = m->fields;
  out[0] = '\0';
  switch (element) {
    case kdate::kElemAm:
      PutWord(gsv, name, kdate::Word(gsv, kdate::kWordAm + (f.hour >= 12)), out, room);
      break;
    case kdate::kElemAp:
      PutWord(gsv, name, kdate::Word(gsv, kdate::kWordAp + (f.hour >= 12)), out, room);
      break;
    case kdate::kElemAnno:
      STR_sprintf(gsv, out, room, IsUpper(locale, name[0]) ? "%R" : "%r",
                  static_cast<unsigned>(f.year));
      break;
    case kdate::kElemDay:
      PutWord(gsv, name, kdate::Word(gsv, kdate::kWordDay + f.wday), out, room);
      break;
    case kdate::kElemDy:
      PutWord(gsv, name, kdate::Word(gsv, kdate::kWordDy + f.wday), out, room);
      break;
    case kdate::kElemMonth:
      PutWord(gsv, name, kdate::Word(gsv, kdate::kWordMonth + f.month), out, room);
      break;
    case kdate::kElemMon:
      PutWord(gsv, name, kdate::Word(gsv, kdate::kWordMon + f.month), out, room);
      break;
    case kdate::kElemDd:
      PutNumber(gsv, out, room, "%02d", f.mday % 100);
      break;
    case kdate::kElemD0:
      PutNumber(gsv, out, room, "%d", f.mday);
      break;
    case kdate::kElemDdd:
      PutNumber(gsv, out, room, "%03d", (f.yday + 1) % 1000);
      break;
    case kdate::kElemW:
      PutNumber(gsv, out, room, "%d", f.wday);
      break;
    case kdate::kElemMm:
      PutNumber(gsv, out, room, "%02d", f.month + 1);
      break;
    case kdate::kElemM0:
      PutNumber(gsv, out, room, "%d", f.month + 1);
      break;
    case kdate::kElemQ:
      PutNumber(gsv, out, room, "%d", f.month / 3 + 1);
      break;
    case kdate::kElemYy:
      PutNumber(gsv, out, room, "%02d", f.year % 100);
      break;
    case kdate::kElemYyyy:
      PutNumber(gsv, out, room, "%04d", f.year % 10000);
      break;
    case kdate::kElemHh:
      PutNumber(gsv, out, room, "%02d", f.hour % 12 == 0 ? 12 : f.hour % 12);
      break;
    case kdate::kElemHh24:
      PutNumber(gsv, out, room, "%02d", f.hour);
      break;
    case kdate::kElemMi:
      PutNumber(gsv, out, room, "%02d", f.minute);
      break;
    case kdate::kElemSs:
      PutNumber(gsv, out, room, "%02d", f.second);
      break;
    case kdate::kElemGmt:
      kdate::FieldsOf(m->minutes, m->second, 0, &m->fields);  // no text
      break;
    default:
      return -1;
  }
  return 0;
}

int Export(Gsv* gsv, const char* pattern, int64_t minutes, int second, char* buffer, int size,
           SyscallVar* table) {
  Moment m{gsv, minutes, second, {}};
  kdate::FieldsOf(minutes, second, kdate::Offset(gsv), &m.fields);
  if (pattern == nullptr) pattern = LocGetDateOutputFormat(gsv);
  return UTL_SYSCALL_construct(gsv, pattern, buffer, size, nullptr, table, Provide,
                               reinterpret_cast<uintptr_t>(&m));
}

}  // namespace

extern "C" {

ZYN_API int KDATE_export_pairs(Gsv* gsv, const char* pattern, KDATE date, char* buffer, int size,
                               SyscallVar* table) {
  if (buffer == nullptr || size < 1) return -2;
  buffer[0] = '\0';
  if (date == 0) return 0;
  return Export(gsv, pattern, date / 60 + kdate::kXdateEpochDays * 1440,
                static_cast<int>(date % 60), buffer, size, table);
}

ZYN_API int KDATE_export(Gsv* gsv, const char* pattern, KDATE date, char* buffer, int size) {
  return KDATE_export_pairs(gsv, pattern, date, buffer, size, nullptr);
}

ZYN_API int XDATE_export(Gsv* gsv, const char* pattern, XDATE xdate, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return -2;
  buffer[0] = '\0';
  if (xdate == 0) return 0;
  return Export(gsv, pattern, xdate, 0, buffer, size, nullptr);
}

ZYN_API char* KDATE_asctime(Gsv* gsv) {
  KdatePkg* state = kdate::State(gsv);
  if (state == nullptr) return nullptr;
  KDATE_export(gsv, kAscPattern, KDATE_now(gsv), state->asctime, sizeof state->asctime);
  return state->asctime;
}

}  // extern "C"
