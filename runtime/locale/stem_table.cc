// The table stemmer: runs the stem rules that a locale definition declares.
#include <cstring>

#include "runtime/locale/stem_common.h"

namespace {

// Rules may jump backwards; a table whose jumps never end is cut off after this many rules
// applied, so a faulty definition cannot hang the caller.
constexpr int kMaxApplied = 65536;

bool Doubles(const LocStemRule& r, char* w, int n, int* change) {
  if (r.position == 0) {
    int pairs = 0, j = 0;
    for (int i = 0; i < n;) {
      w[j++] = w[i];
      if (i + 1 < n && w[i] == w[i + 1]) {
        ++pairs;
        i += 2;
      } else {
        ++i;
      }
    }
    w[j] = '\0';
    *change = -pairs;
    return pairs > 0;
  }
  int place = r.position > 0 ? r.position - 1 : n + r.position - 1;
  if (place < 0 || place + 1 >= n || w[place] != w[place + 1]) return false;
  memmove(w + place, w + place + 1, static_cast<size_t>(n - place));
  *change = -1;
  return true;
}

bool Map(KduLocale* current, const LocStemRule& r, char* w, int n, int size, int* change) {
  int tl = r.text_length, rl = r.replacement_length;
  if (r.text == nullptr || tl == 0 || tl > n) return false;
  int first = 0;
  if (r.position > 0) first = r.position - 1;
  if (r.position < 0) first = n - tl + r.position + 1;
  if (first < 0 || first > n - tl) return false;
  bool applied = false;
  int len = n;
  for (int at = first; at + tl <= len;) {
    if (locStrnicmp(current, w + at, r.text, static_cast<uint32_t>(tl)) == 0) {
      // A replacement that would overflow the out buffer stops the rule here.
      if (len - tl + rl > size - 1) break;
      memmove(w + at + rl, w + at + tl, static_cast<size_t>(len - at - tl + 1));
      if (rl > 0) memcpy(w + at, r.replacement, static_cast<size_t>(rl));
      len += rl - tl;
      *change += rl - tl;
      applied = true;
      at += rl;
    } else {
      ++at;
    }
    if (r.position != 0) break;  // one given place only
  }
  return applied;
}

}  // namespace

extern "C" ZYN_API int LocStemCopyByTable(KduLocale* locale, char* out, const char* word,
                                          int size) {
  int n = zyn_loc::StemUpperCopy(locale, out, word, size);
  if (n < 0) return 0;
  const LocStemTable* table = locale != nullptr ? locale->stem_table : nullptr;
  if (table == nullptr || n < table->min_length) return n;
  KduLocale* current = zyn_loc::CurrentLocale(zyn_loc::SessionOf(locale));
  int i = 0, applied = 0;
  while (i < table->count && applied < kMaxApplied) {
    const LocStemRule& r = table->rules[i];
    int change = 0;
    bool done = false;
    if (n >= r.min_length) {
      if (r.kind == LOC_STEM_JUMP)
        done = true;
      else if (r.kind == LOC_STEM_DOUBLES)
        done = Doubles(r, out, n, &change);
      else if (r.kind == LOC_STEM_MAP)
        done = Map(current, r, out, n, size, &change);
    }
    if (done) {
      n += change;
      i = r.next;
      ++applied;
    } else {
      ++i;
    }
  }
  return n;
}
