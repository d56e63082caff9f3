// The date formats of a locale: the name of its date-input rule and its date output pattern, both
// read by the date package.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kdate.h>
#include <zyn/msg.h>
#include "runtime/locale/loc_internal.h"

namespace {

constexpr const char kDefaultFormat[] = "${dd}-${Mon}-${yyyy} $hh:$mi:$ss $am";

// The text of message 64, read once per session; the built-in pattern when the message database
// has none.
const char* DefaultFormat(Gsv* gsv) {
  LocalePkg* pkg = gsv->locale_pkg;
  if (pkg == nullptr) return kDefaultFormat;
  if (pkg->date_format[0] == '\0') {
    char text[MSG_TEXT_SIZE];
    if (MsgKdbRead(gsv, LOC_M_DATE_FORMAT, nullptr, nullptr, text) != 0 || text[0] == '\0')
      return kDefaultFormat;
    memcpy(pkg->date_format, text, sizeof pkg->date_format);
  }
  return pkg->date_format;
}

// A locale copied from another shares the other's texts, which belong to the other's heap (or
// to the heap of a locale further up the chain it was copied from), and copies of this locale
// may share its own: a text is freed only when no locale of the chain holds it.
bool OwnText(const KduLocale* locale, int slot, const char* text) {
  if (locale->copies != 0) return false;
  for (const KduLocale* from = locale->template_locale; from != nullptr;
       from = from->template_locale)
    if (from->formats[slot] == text) return false;
  return true;
}

const char* Format(Gsv* gsv, int which) {
  if (gsv == nullptr) return kDefaultFormat;
  KduLocale* locale = zyn_loc::CurrentLocale(gsv);
  if (locale != nullptr && locale->formats[which] != nullptr) return locale->formats[which];
  return DefaultFormat(gsv);
}

}  // namespace

extern "C" {

ZYN_API int LocSetDateFormats(KduLocale* locale, const char* input, const char* output) {
  if (locale == nullptr) return -2;
  Gsv* gsv = zyn_loc::SessionOf(locale);
  const char* given[2] = {input, output};
  const int slots[2] = {LOC_FMT_DateInput, LOC_FMT_DateOutput};
  for (int i = 0; i < 2; ++i) {
    if (given[i] == nullptr) continue;
    char* copy = HEAP_strcpy(gsv, locale->heap, given[i], HEAP_NO_COLOR);
    if (copy == nullptr) return MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM), -2;
    char* old = locale->formats[slots[i]];
    locale->formats[slots[i]] = copy;
    if (old != nullptr && OwnText(locale, slots[i], old)) HEAP_free(gsv, locale->heap, old);
  }
  return KDATE_rules_init(locale);
}

ZYN_API const char* LocGetDateInputFormat(Gsv* gsv) {
  return Format(gsv, LOC_FMT_DateInput);
}

ZYN_API const char* LocGetDateOutputFormat(Gsv* gsv) {
  return Format(gsv, LOC_FMT_DateOutput);
}

}  // extern "C"
