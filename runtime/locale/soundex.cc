// The English soundex: the fallback of every locale without a soundex of its own.
#include <zyn/charset.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_internal.h"

using namespace zyn_loc;

namespace {

// Digit codes of A to Z (the published Soundex table).
constexpr char kDigits[] = "01230120022455012623010202";

// Digit code of an upper-cased character: A to Z by the table; otherwise 7 for a digit of the
// locale's classes and 0 for anything else.
uint32_t DigitCode(KduLocale* locale, uint32_t upper) {
  if (upper >= 'A' && upper <= 'Z') return static_cast<uint32_t>(kDigits[upper - 'A'] - '0');
  return (locCtype(locale, upper) & LOC_DIGIT) ? 7u : 0u;
}

// Characters are stepped in the session's current set; without a session, byte by byte.
uint32_t Soundex(KduLocale* locale, KduCharSet* cs, const char* word) {
  if (word == nullptr || word[0] == '\0') return 0;
  CSetStringIteratorState it;
  if (CSetInitStringIteratorState(SessionOf(locale), cs, &it, word, 0) < 0) return 0;
  uint32_t c = 0;
  if (locNextChar(cs, &it, &c) <= 0 && c == 0) return 0;
  uint32_t first = locToUpper(locale, c);
  uint32_t previous = DigitCode(locale, first);
  uint32_t digits = 0;
  int count = 1;
  while (count < 4) {
    int len = locNextChar(cs, &it, &c);
    if (len == 0) break;
    uint32_t code = DigitCode(locale, locToUpper(locale, c));
    if (code == previous) continue;
    // A vowel (code 0) resets the previous code, so a consonant repeated after it counts again.
    previous = code;
    if (code != 0) {
      digits = digits * 16 + code;
      ++count;
    }
  }
  for (; count < 4; ++count) digits <<= 4;
  return first * 4096u + digits;
}

const char* SoundexText(Gsv* gsv, uint32_t code) {
  static const char kEmpty[1] = {0};
  LocalePkg* pkg = gsv != nullptr ? gsv->locale_pkg : nullptr;
  if (pkg == nullptr) return kEmpty;
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* out = pkg->soundex;
  out[0] = static_cast<char>((code >> 12) & 0xFFu);
  out[1] = '-';
  out[2] = kHex[(code >> 8) & 0xFu];
  out[3] = kHex[(code >> 4) & 0xFu];
  out[4] = kHex[code & 0xFu];
  out[5] = '\0';
  return out;
}

}  // namespace

extern "C" {

ZYN_API uint32_t LocSoundexEnglish(KduLocale* locale, const char* word) {
  return Soundex(locale, TextSet(locale), word);
}

ZYN_API const char* LocSoundexStringEnglish(KduLocale* locale, uint32_t code) {
  return SoundexText(SessionOf(locale), code);
}

ZYN_API uint32_t LocSoundexSession(Gsv* gsv, const char* word) {
  return Soundex(CurrentLocale(gsv), CSetCurrent(gsv), word);
}

ZYN_API const char* LocSoundexStringSession(Gsv* gsv, uint32_t code) {
  return SoundexText(gsv, code);
}

}  // extern "C"
