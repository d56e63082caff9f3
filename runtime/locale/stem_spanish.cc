// The Spanish stemmer: one ending of two suffix lists, and the adverb ending MENTE.
#include <cstring>

#include "runtime/locale/stem_common.h"

namespace {

using zyn_loc::EndsWith;

struct Ending {
  const char* text;
  uint8_t min;  // the word must be at least this long
};

// The first entry that fits is the one cut, so a longer ending must stand before a shorter one
// that it ends with: CANTADOR loses ADOR and gives CANT, where an earlier OR would leave CANTAD.
constexpr Ending kList1[] = {
    {"ANZA", 7},     {"EDAD", 8},    {"IDAD", 8},    {"ERIA", 8},    {"ISMO", 8},
    {"ANCIA", 9},    {"ENCIA", 9},   {"ANZA", 8},    {"ATORIA", 9},  {"ACION", 9},
    {"ICION", 9},    {"ADURA", 9},   {"EDURA", 9},   {"IDURA", 9},   {"AMIENTO", 11},
    {"IMIENTO", 11}, {"ANCIA", 9},   {"ENCIA", 9},   {"ADERA", 9},   {"ANTE", 8},
    {"IENTE", 9},    {"ISTA", 8},    {"ARIO", 8},    {"ADERO", 9},   {"EDERO", 9},
    {"IDERO", 9},    {"ADOR", 8},    {"EDOR", 8},    {"IDOR", 8},    {"ADURIA", 10},
    {"EDURIA", 10},  {"IDURIA", 10}, {"ERIA", 8},    {"ATORIO", 10}, {"ITORIO", 10},
    {"AMEN", 8},     {"ERIO", 8},    {"AMENTA", 10}, {"IMENTA", 10}, {"ISTICA", 10},
    {"ISTA", 8},     {"ABLE", 8},    {"IBLE", 8},    {"IDA", 7},     {"AZO", 6},
    {"ERA", 7},      {"ERO", 7},     {"EZA", 6},     {"ADA", 7},     {"ADO", 7},
    {"IDO", 7},      {"ICO", 7},     {"ICA", 7},     {"AJE", 7},     {"EDO", 7},
    {"EDA", 7},      {"ENA", 7},     {"URA", 7},     {"EZ", 6},      {"OR", 6},
    {"AR", 6},       {"AL", 6},
};
static_assert(sizeof kList1 / sizeof kList1[0] == 62);

// "E\xA5" is E and N with tilde in code page 850.
constexpr Ending kList2[] = {
    {"IAN", 7}, {"AN", 6}, {"ARI", 7},  {"E\xA5", 6}, {"ER", 6},   {"ESC", 7},
    {"IN", 6},  {"OS", 6}, {"ATIV", 8}, {"ITIV", 8},  {"TORI", 8}, {"UN", 6},
    {"AD", 6},  {"ID", 6}, {"IENT", 8}, {"IZ", 6},    {"UD", 6},   {"DIZ", 7},
};
static_assert(sizeof kList2 / sizeof kList2[0] == 18);

template <size_t N>
bool CutFirst(char* w, int& len, const Ending (&list)[N]) {
  for (const Ending& e : list) {
    int n = static_cast<int>(strlen(e.text));
    // A long ending that misses its min leaves the way open for a shorter one: JUGADOR has 7
    // letters, too few for ADOR at 8, and loses OR at 6.
    if (e.min <= len && EndsWith(w, len, e.text, n)) {
      len -= n;
      w[len] = '\0';
      return true;
    }
  }
  return false;
}

// True when it removed an ending (a final S or vowel alone does not count).
bool EndingStep(char* w, int& len) {
  if (len > 0 && w[len - 1] == 'S') w[--len] = '\0';
  if (CutFirst(w, len, kList1)) return true;
  // kList2 is tried only once a final A or O is gone, and its min values count the word without
  // that letter. HERMANOS drops S, then O, and the 6 letters of HERMAN just allow AN to be cut,
  // leaving HERM.
  if (len >= 5 && (w[len - 1] == 'A' || w[len - 1] == 'O')) {
    w[--len] = '\0';
    return CutFirst(w, len, kList2);
  }
  return false;
}

}  // namespace

extern "C" ZYN_API int16_t LocStemCopySpanish(KduLocale* locale, char* out, const char* word,
                                              int size) {
  int len = zyn_loc::StemUpperCopy(locale, out, word, size);
  if (len < 0) return 0;
  // A false result may still have dropped a final S or vowel, so the test looks at what is left.
  // More than 7 letters keeps at least 3 before MENTE. RAPIDAMENTE becomes RAPIDA, and the second
  // step drops its A.
  if (!EndingStep(out, len) && len > 7 && EndsWith(out, len, "MENTE", 5)) {
    len -= 5;
    out[len] = '\0';
    EndingStep(out, len);
  }
  return static_cast<int16_t>(strlen(out));
}
