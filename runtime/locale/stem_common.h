// Pieces the built-in stemmers share; not exported.
#ifndef ZYN_RUNTIME_LOCALE_STEM_COMMON_H
#define ZYN_RUNTIME_LOCALE_STEM_COMMON_H

#include <cstring>

#include "runtime/locale/loc_internal.h"

namespace zyn_loc {

// Upper-cases word into out (at most size - 1 bytes and a NUL) under the session's current
// locale; the length, or -1 when there is no room at all.
inline int StemUpperCopy(KduLocale* locale, char* out, const char* word, int size) {
  if (out == nullptr || size < 1) return -1;
  if (word == nullptr) word = "";
  return locUppercpy(CurrentLocale(SessionOf(locale)), out, word, size);
}

// True when the len bytes of w end with the text s of n bytes.
inline bool EndsWith(const char* w, int len, const char* s, int n) {
  return n <= len && memcmp(w + len - n, s, static_cast<size_t>(n)) == 0;
}

}  // namespace zyn_loc

#endif
