// Copying and comparing text through the byte tables or the character maps of a locale.
#include <cstring>

#include <zyn/charmap.h>
#include "runtime/locale/loc_internal.h"

namespace {

using zyn_cset::CompareByTable;
using zyn_loc::TextSet;

uint32_t Convert(KduLocale* locale, uint32_t c, const CSetMap* map) {
  return LocConvertByMap(locale, c, map);
}

// Comparison by map over the characters of the session's current set.
int CompareByMap(KduLocale* locale, const char* a, const char* b, bool limited, uint32_t count,
                 const CSetMap* sort, const CSetMap* upper, bool ignore_case) {
  if (limited && count == 0) return 0;
  KduCharSet* cs = TextSet(locale);
  Gsv* gsv = zyn_loc::SessionOf(locale);
  CSetStringIteratorState ia, ib;
  if (CSetInitStringIteratorState(gsv, cs, &ia, a ? a : "", 0) < 0 ||
      CSetInitStringIteratorState(gsv, cs, &ib, b ? b : "", 0) < 0)
    return 0;
  int tie = 0;
  bool has_tie = false;
  for (uint32_t i = 0; !limited || i < count; ++i) {
    uint32_t x = 0, y = 0;
    int lx = locNextChar(cs, &ia, &x);
    int ly = locNextChar(cs, &ib, &y);
    if (lx < 0) return 1;
    if (ly < 0) return -1;
    if (lx == 0 || ly == 0) return lx == ly ? (ignore_case ? 0 : tie) : lx - ly;
    if (x == y) continue;
    uint32_t ux = Convert(locale, x, upper), uy = Convert(locale, y, upper);
    if (ux != uy) {
      if (ignore_case)
        return static_cast<int>(Convert(locale, x, sort)) -
               static_cast<int>(Convert(locale, y, sort));
      return static_cast<int>(Convert(locale, ux, sort)) -
             static_cast<int>(Convert(locale, uy, sort));
    }
    if (!has_tie && !ignore_case) {
      tie = static_cast<int>(Convert(locale, x, sort)) - static_cast<int>(Convert(locale, y, sort));
      has_tie = true;
    }
  }
  return ignore_case ? 0 : tie;
}

}  // namespace

extern "C" {

ZYN_API int LocCopyByTable(KduLocale*, char* out, const char* text, int size,
                           const uint8_t* table) {
  return zyn_cset::CopyByTable(out, text, size, table);
}

ZYN_API int LocCopyByMap(KduLocale* locale, char* out, const char* text, int size,
                         const CSetMap* map) {
  if (out == nullptr || size < 1) return 0;
  out[0] = '\0';
  if (size == 1 || text == nullptr || map == nullptr) return 0;
  KduCharSet* cs = TextSet(locale);
  CSetStringIteratorState it;
  if (CSetInitStringIteratorState(zyn_loc::SessionOf(locale), cs, &it, text, 0) < 0) return 0;
  int written = 0;
  for (;;) {
    uint32_t c = 0;
    int len = locNextChar(cs, &it, &c);
    if (len == 0) break;
    // A byte the set does not know as a character, and a character the map has no counterpart
    // for (a map whose invalid code has no bytes), go into the copy as they are: the copy never
    // loses or cuts text the map does not cover.
    uint32_t to = c;
    int tlen = 1;
    if (len > 0) {
      tlen = CMapConvertChar(map, c, static_cast<uint32_t>(len), &to);
      if (tlen <= 0) {
        to = c;
        tlen = len;
      }
    }
    if (written + tlen > size - 1) break;
    written = static_cast<int>(csetCharCat(out + written, to) - out);
  }
  out[written] = '\0';
  return written;
}

ZYN_API uint32_t LocConvertByMap(KduLocale* locale, uint32_t character, const CSetMap* map) {
  if (map == nullptr) return character;
  uint32_t out = 0;
  // A map whose invalid code has no bytes gives a character it does not list back unchanged
  // (the case maps of locale files, which list only the characters they change).
  int n = CMapConvertChar(
      map, character, locCharSize(locale != nullptr ? locale->charset : nullptr, character), &out);
  return n == 0 ? character : out;
}

ZYN_API uint32_t LocReverseConvertByMap(KduLocale*, uint32_t value, const CSetMap* map) {
  uint32_t out = 0;
  if (map != nullptr) CMapReverseConvertSortValue(map, value, &out);
  return out;
}

ZYN_API int LocStrcmpByTable(KduLocale*, const char* a, const char* b, const uint8_t* sort,
                             const uint8_t* upper) {
  return CompareByTable(a, b, false, 0, sort, upper, false);
}

ZYN_API int LocStricmpByTable(KduLocale*, const char* a, const char* b, const uint8_t* sort,
                              const uint8_t* upper) {
  return CompareByTable(a, b, false, 0, sort, upper, true);
}

ZYN_API int LocStrncmpByTable(KduLocale*, const char* a, const char* b, uint32_t count,
                              const uint8_t* sort, const uint8_t* upper) {
  return CompareByTable(a, b, true, count, sort, upper, false);
}

ZYN_API int LocStrnicmpByTable(KduLocale*, const char* a, const char* b, uint32_t count,
                               const uint8_t* sort, const uint8_t* upper) {
  return CompareByTable(a, b, true, count, sort, upper, true);
}

ZYN_API int LocStrcmpByMap(KduLocale* locale, const char* a, const char* b, const CSetMap* sort,
                           const CSetMap* upper) {
  return CompareByMap(locale, a, b, false, 0, sort, upper, false);
}

ZYN_API int LocStricmpByMap(KduLocale* locale, const char* a, const char* b, const CSetMap* sort,
                            const CSetMap* upper) {
  return CompareByMap(locale, a, b, false, 0, sort, upper, true);
}

ZYN_API int LocStrncmpByMap(KduLocale* locale, const char* a, const char* b, uint32_t count,
                            const CSetMap* sort, const CSetMap* upper) {
  return CompareByMap(locale, a, b, true, count, sort, upper, false);
}

ZYN_API int LocStrnicmpByMap(KduLocale* locale, const char* a, const char* b, uint32_t count,
                             const CSetMap* sort, const CSetMap* upper) {
  return CompareByMap(locale, a, b, true, count, sort, upper, true);
}

}  // extern "C"
