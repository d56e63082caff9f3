// The German stemmer: separable prefixes and GE, suffixes by last letter, then umlauts. Works on
// the upper-case word in code page 850 (0xE1 sharp s, 0x8E, 0x99, 0x9A the A, O, U umlauts).
#include <cstring>

#include "runtime/locale/stem_common.h"

namespace {

using zyn_loc::EndsWith;

constexpr char kSharpS = '\xE1';

// One row of kPrefixes. min is compared with what is left of the word from the current offset, not
// with the whole word: in ABGEHOLT, AB needs 7 and finds 8, then GE needs 5 and finds 6.
struct Prefix {
  const char* text;
  uint8_t min;
  int8_t next;  // -1 stops; 20 looks for GE right after a separable prefix
};

// Rules 20 and 21 (GE, ZU) remove the prefix; the others keep it and move past it. Empty rules
// end the groups.
constexpr Prefix kPrefixes[23] = {
    {"AB", 7, 20},   {"AN", 7, 20},  {"AUF", 8, 20},   {"AUS", 8, 20},   {"", 0, -1},
    {"BEI", 7, 20},  {"", 0, -1},    {"DABEI", 9, 20}, {"DAHIN", 9, 20}, {"DAVON", 9, 20},
    {"DAZU", 8, 20}, {"DA", 6, 20},  {"DURCH", 9, 20}, {"", 0, -1},      {"EIN", 8, 20},
    {"", 0, -1},     {"MIT", 8, 20}, {"", 0, -1},      {"UM", 7, 20},    {"", 0, -1},
    {"GE", 5, -1},   {"ZU", 5, -1},  {"", 0, -1},
};

// Gives the row where the group of a first letter begins, so these numbers must move with the rows
// of kPrefixes. In a group, a text that begins with another one stands before it: DABEI and DAZU
// come before DA, which would otherwise match first.
int PrefixGroup(char first) {
  switch (first) {
    case 'A':
      return 0;
    case 'B':
      return 5;
    case 'D':
      return 7;
    case 'E':
      return 14;
    case 'G':
      return 20;
    case 'M':
      return 16;
    case 'U':
      return 18;
    case 'Z':
      return 21;
    default:
      return -1;
  }
}

// min is the length of the whole word before the cut. The rules of a group are tried in list
// order, so TINNEN and ERINNEN stand before EN, which ends the same words.
struct Suffix {
  const char* text;
  const char* replacement;
  uint8_t next;  // 0 goes on with the group of the new last letter, 44 stops
  uint8_t min;
  uint8_t change;
  uint8_t flag;  // 1: passes once a suffix was removed
};

constexpr Suffix kD[] = {{"END", "", 0, 7, 3, 0}, {"ERND", "", 0, 8, 4, 0}};
constexpr Suffix kE[] = {{"IE", "", 44, 6, 2, 1}, {"E", "", 0, 4, 1, 1}};
constexpr Suffix kG[] = {{"UNG", "", 0, 6, 3, 0}, {"IG", "", 44, 5, 2, 0}};
constexpr Suffix kH[] = {{"LICH", "", 44, 7, 4, 0}, {"ISCH", "", 44, 7, 4, 0}};
constexpr Suffix kK[] = {{"IK", "", 44, 5, 2, 0}};
constexpr Suffix kM[] = {{"EM", "", 0, 6, 2, 0}};
constexpr Suffix kN[] = {{"TINNEN", "T", 44, 10, 5, 0}, {"ERINNEN", "", 44, 12, 7, 0},
                         {"EN", "", 0, 6, 2, 0},        {"ERN", "", 0, 7, 3, 0},
                         {"ERIN", "", 44, 9, 4, 0},     {"TIN", "T", 44, 7, 2, 0},
                         {"ITION", "", 0, 9, 5, 0},     {"ATION", "", 0, 9, 5, 0}};
constexpr Suffix kR[] = {{"IER", "", 0, 6, 3, 0}, {"ER", "", 0, 6, 2, 0}};
// SS is replaced by itself and stops, which keeps the S rule off a double S: SCHLOSS stays whole.
constexpr Suffix kS[] = {{"SS", "SS", 44, 4, 0, 0}, {"ES", "", 0, 5, 2, 1}, {"S", "", 0, 5, 1, 1}};
// TET and DET give back the consonant of the stem: ARBEITET becomes ARBEIT. KEIT goes on, so
// FREUNDLICHKEIT loses KEIT and then, in the group of H, LICH, which leaves FREUND.
constexpr Suffix kT[] = {{"TET", "T", 0, 6, 2, 0},  {"DET", "D", 0, 6, 2, 0},
                         {"IERT", "", 0, 8, 4, 0},  {"ERT", "", 0, 7, 3, 0},
                         {"IGT", "", 44, 7, 3, 0},  {"IGST", "", 44, 7, 4, 0},
                         {"HEIT", "", 44, 7, 4, 0}, {"KEIT", "", 0, 7, 4, 0}};
// Catches words whose final S has just been cut by kS: KAPITALISMUS becomes KAPITALISMU and then
// KAPITAL.
constexpr Suffix kU[] = {{"ISMU", "", 44, 7, 4, 0}};
constexpr Suffix kZ[] = {{"IZ", "", 44, 5, 2, 0}};

struct Group {
  const Suffix* rules;
  int count;
};

template <size_t N>
constexpr Group G(const Suffix (&r)[N]) {
  return {r, static_cast<int>(N)};
}

Group SuffixGroup(char last) {
  switch (last) {
    case 'D':
      return G(kD);
    case 'E':
      return G(kE);
    case 'G':
      return G(kG);
    case 'H':
      return G(kH);
    case 'K':
      return G(kK);
    case 'M':
      return G(kM);
    case 'N':
      return G(kN);
    case 'R':
      return G(kR);
    case 'S':
      return G(kS);
    case 'T':
      return G(kT);
    case 'U':
      return G(kU);
    case 'Z':
      return G(kZ);
    default:
      return {nullptr, 0};
  }
}

bool IsUmlaut(char c) {
  return c == '\x8E' || c == '\x99' || c == '\x9A';
}
// Whatever is not the A or O umlaut gives U, so callers test IsUmlaut first.
char Plain(char c) {
  return c == '\x8E' ? 'A' : c == '\x99' ? 'O' : 'U';
}
bool IsVowel(char c) {
  return IsUmlaut(c) || c == 'E' || c == 'A' || c == 'I' || c == 'O' || c == 'U';
}

// Inserts c at position at of the len-byte text w when it fits size - 1 bytes.
bool Insert(char* w, int& len, int size, int at, char c) {
  if (len + 1 > size - 1) return false;
  // The count takes the NUL along; with at equal to len only the NUL moves, which appends c.
  memmove(w + at + 1, w + at, static_cast<size_t>(len - at + 1));
  w[at] = c;
  ++len;
  return true;
}

void Remove(char* w, int& len, int at, int count) {
  memmove(w + at, w + at + count, static_cast<size_t>(len - at - count + 1));
  len -= count;
}

// Walks kPrefixes from the group of the first letter: a match goes to the row in next, a miss to
// the following row, an empty text ends the walk. After AB, row 20 tries GE and a miss there falls
// to ZU in row 21. ABGEHOLT keeps AB, loses GE and becomes ABHOLT.
void Prefixes(char* w, int& len) {
  int i = PrefixGroup(w[0]);
  int offset = 0, remaining = len;
  while (remaining >= 3) {
    if (i < 0 || i > 22 || kPrefixes[i].text[0] == '\0') break;
    const Prefix& p = kPrefixes[i];
    int plen = static_cast<int>(strlen(p.text));
    if (remaining >= p.min && offset + plen <= len && memcmp(w + offset, p.text, plen) == 0) {
      if (i == 20 || i == 21)
        Remove(w, len, offset, plen);
      else
        offset += plen;
      // In both branches offset now stands on the first letter after the prefix, so remaining
      // shrinks by plen either way.
      remaining -= plen;
      i = p.next;
    } else {
      ++i;
    }
  }
}

void Suffixes(char* w, int& len, int size) {
  // Must come before the group is chosen, so that the last letter selects kS. Without room for the
  // second S the word ends in a single one.
  if (len > 0 && w[len - 1] == kSharpS) {
    w[len - 1] = 'S';
    Insert(w, len, size, len, 'S');
  }
  if (len <= 4) return;
  Group g = SuffixGroup(w[len - 1]);
  int removed = 0, k = 0;
  while (g.rules != nullptr && len >= 5 && k < g.count) {
    const Suffix& r = g.rules[k];
    int slen = static_cast<int>(strlen(r.text));
    int rlen = static_cast<int>(strlen(r.replacement));
    if (r.min > len || !EndsWith(w, len, r.text, slen) || (r.flag && removed > 0)) {
      ++k;
      continue;
    }
    memcpy(w + len - slen, r.replacement, static_cast<size_t>(rlen));
    len = len - slen + rlen;
    w[len] = '\0';
    ++removed;
    // The loop ends because a rule with next 0 shortens the word, while SS, which puts back as
    // much as it takes, stops here. A new rule that goes on must shorten the word too.
    if (r.next == 44) break;
    g = SuffixGroup(len > 0 ? w[len - 1] : 0);
    k = 0;
  }
}

// Treats an umlaut by its place: at the start of the last vowel run it becomes the plain letter,
// before that the letter and E. GÄSTEBÜCHER arrives as GÄSTEBÜCH and leaves as GAESTEBUCH.
void Umlauts(char* w, int& len, int size) {
  for (int i = 0; i < len; ++i)
    if (w[i] == kSharpS) {
      w[i] = 'S';
      if (Insert(w, len, size, i + 1, 'S')) ++i;
    }
  int p = len - 1;
  while (p >= 0 && !IsVowel(w[p])) --p;
  if (p < 0) return;
  while (p > 0 && strchr("AIOU", w[p - 1]) != nullptr) --p;
  if (p > 0) {
    if (IsUmlaut(w[p])) {
      w[p] = Plain(w[p]);
    } else if (p > 1 && w[p] == 'E' && strchr("AOU", w[p - 1]) != nullptr) {
      Remove(w, len, p, 1);
      --p;
    }
  }
  for (int i = 0; i < p; ++i)
    if (IsUmlaut(w[i])) {
      w[i] = Plain(w[i]);
      if (Insert(w, len, size, i + 1, 'E')) {
        ++i;
        // The inserted E moved the last vowel run one place right, so p follows it, and i has
        // stepped over the E.
        ++p;
      }
    }
}

}  // namespace

// Prefixes has to run first: it depends on the endings T and EN, which Suffixes may cut. A word
// under 4 bytes comes back as its upper-case copy. The result counts bytes, and is 0 when there is
// no buffer.
extern "C" ZYN_API int16_t LocStemCopyGerman(KduLocale* locale, char* out, const char* word,
                                             int size) {
  int len = zyn_loc::StemUpperCopy(locale, out, word, size);
  if (len < 0) return 0;
  if (len < 4) return static_cast<int16_t>(len);
  if (EndsWith(out, len, "T", 1) || EndsWith(out, len, "EN", 2)) Prefixes(out, len);
  Suffixes(out, len, size);
  Umlauts(out, len, size);
  return static_cast<int16_t>(strlen(out));
}
