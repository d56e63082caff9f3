// The guess operations of the built-in german, french and spanish locales: a text's character
// set guessed by the reference histograms of the locale's language.
#include <zyn/guess.h>
#include <zyn/locale.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_internal.h"

extern "C" {

ZYN_API int CSetGuessCharSetGerman(KduLocale* locale, const char* text, int final,
                                   const char** name) {
  return CSetGuessLanguage(zyn_loc::SessionOf(locale), kCSetGuessGerman, text, final, name);
}

ZYN_API int CSetGuessCharSetFrench(KduLocale* locale, const char* text, int final,
                                   const char** name) {
  return CSetGuessLanguage(zyn_loc::SessionOf(locale), kCSetGuessFrench, text, final, name);
}

ZYN_API int CSetGuessCharSetSpanish(KduLocale* locale, const char* text, int final,
                                    const char** name) {
  return CSetGuessLanguage(zyn_loc::SessionOf(locale), kCSetGuessSpanish, text, final, name);
}

}  // extern "C"
