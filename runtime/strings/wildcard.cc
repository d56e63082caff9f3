// Wildcard patterns: validity test, literal prefix and the anchored matcher.
//
// The matcher backtracks over stars and alternative groups, but never does the same work twice:
// a star that failed from text position k fails from every later position too (its choices
// there are a subset), so each star walks each text position at most once, and a group that
// failed at a text position is remembered. Patterns like *a*a*a*a*a*a*b therefore cost
// O(pattern x text) instead of growing exponentially with the stars.
#include <zyn/wildcard.h>

#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kMaxAlternative = 254;

bool IsWild(unsigned char c) {
  return c == '{' || c == '[' || c == '?' || c == '!' || c == '*';
}

unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

struct Matcher {
  const unsigned char* p;
  int plen;
  const unsigned char* t;
  int tlen;
  bool icase;
  std::vector<int> star_fails_from;          // per pattern index: a star fails from here on
  std::unordered_set<uint64_t> group_fails;  // (pattern index, text index) of failed groups

  bool Eq(unsigned char a, unsigned char b) const { return icase ? Upper(a) == Upper(b) : a == b; }

  // The index after a set that matches ch, or -1 (no match, or a malformed set).
  int Set(int i, unsigned char ch) const {
    ++i;  // past '['
    bool negate = false;
    if (i < plen && p[i] == '^') {
      negate = true;
      ++i;
    }
    bool hit = false;
    const unsigned char c = icase ? Upper(ch) : ch;
    for (;;) {
      if (i >= plen) return -1;  // not closed
      if (p[i] == ']') {
        ++i;
        break;
      }
      unsigned char lo;
      if (p[i] == '\\') {
        if (i + 1 >= plen) return -1;
        lo = p[i + 1];
        i += 2;
      } else {
        lo = p[i++];
      }
      unsigned char hi = lo;
      if (i < plen && p[i] == '-') {
        if (i + 1 >= plen || p[i + 1] == ']') return -1;  // range without an upper end
        if (p[i + 1] == '\\') {
          if (i + 2 >= plen) return -1;
          hi = p[i + 2];
          i += 3;
        } else {
          hi = p[i + 1];
          i += 2;
        }
      }
      if (icase) {
        lo = Upper(lo);
        hi = Upper(hi);
      }
      if (c >= lo && c <= hi) hit = true;
    }
    return hit != negate ? i : -1;
  }

  // The index just past the group's closing brace, or -1 when it is not closed.
  int GroupEnd(int i) const {
    for (++i; i < plen; ++i) {
      if (p[i] == '\\')
        ++i;
      else if (p[i] == '}')
        return i + 1;
    }
    return -1;
  }

  bool Group(int pi, int ti) {
    const uint64_t key = static_cast<uint64_t>(pi) << 32 | static_cast<uint32_t>(ti);
    if (group_fails.count(key)) return false;
    int end = GroupEnd(pi);
    if (end >= 0) {
      unsigned char alt[kMaxAlternative + 1];
      int n = 0;
      bool too_long = false;
      for (int i = pi + 1; i < end; ++i) {
        unsigned char c = p[i];
        if (c == ',' || c == '}') {
          // An empty alternative never matches; one must fit in the text that is left.
          if (n > 0 && !too_long && n <= tlen - ti) {
            bool same = true;
            for (int k = 0; k < n && same; ++k) same = Eq(alt[k], t[ti + k]);
            if (same && Match(end, ti + n)) return true;
          }
          n = 0;
          too_long = false;
          continue;
        }
        if (c == '\\' && i + 1 < end - 1) c = p[++i];
        if (n < kMaxAlternative)
          alt[n++] = c;
        else
          too_long = true;
      }
    }
    group_fails.insert(key);
    return false;
  }

  bool Star(int pi, int ti) {
    // pi is the first pattern index after the run of stars.
    int& from = star_fails_from[pi];
    int k = ti;
    for (; k < tlen && k < from; ++k)
      if (Match(pi, k)) return true;
    if (ti < from) from = ti;
    return false;
  }

  bool Match(int pi, int ti) {
    for (;;) {
      if (pi == plen) return ti == tlen;
      unsigned char c = p[pi];
      if (c == '*') {
        while (pi < plen && p[pi] == '*') ++pi;
        if (pi == plen) return true;
        if (ti == tlen) return false;
        return Star(pi, ti);
      }
      if (ti == tlen) return false;
      switch (c) {
        case '?':
        case '!':
          ++pi;
          ++ti;
          break;
        case '[': {
          int next = Set(pi, t[ti]);
          if (next < 0) return false;
          pi = next;
          ++ti;
          break;
        }
        case '{':
          return Group(pi, ti);
        case '\\':
          if (pi + 1 >= plen || !Eq(p[pi + 1], t[ti])) return false;
          pi += 2;
          ++ti;
          break;
        default:
          if (!Eq(c, t[ti])) return false;
          ++pi;
          ++ti;
          break;
      }
    }
  }
};

}  // namespace

extern "C" {

ZYN_API int STR_wildcard_test(Gsv*, const char* pattern, int dash_is_error, int comma_is_error) {
  if (pattern == nullptr) return -2;
  bool wild = false, in_set = false, in_group = false;
  for (const char* s = pattern; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == '\\') {
      if (s[1] == '\0') return -2;
      if (IsWild(static_cast<unsigned char>(s[1]))) wild = true;
      ++s;
      continue;
    }
    if (in_set) {
      if (c == '[' || c == '{') return -2;
      if (c == ']') in_set = false;
      continue;
    }
    switch (c) {
      case '[':
        if (in_group) return -2;
        in_set = wild = true;
        break;
      case '{':
        if (in_group) return -2;
        in_group = wild = true;
        break;
      case ']':
        return -2;
      case '}':
        if (!in_group) return -2;
        in_group = false;
        break;
      case '?':
      case '!':
      case '*':
        wild = true;
        break;
      case '-':
        if (dash_is_error) return -2;
        break;
      case ',':
        if (comma_is_error && !in_group) return -2;
        break;
      default:
        break;
    }
  }
  if (in_set || in_group) return -2;
  return wild ? 0 : 1;
}

ZYN_API int STR_wildcard_prefix(Gsv*, const char* pattern, char* out) {
  if (pattern == nullptr) return -2;
  if (out == nullptr) return -2;
  char* o = out + strlen(out);
  const char* s = pattern;
  while (*s != '\0' && !IsWild(static_cast<unsigned char>(*s))) {
    if (*s == '\\' && s[1] != '\0') ++s;
    *o++ = *s++;
  }
  *o = '\0';
  return (s[0] == '*' && s[1] == '\0') ? 1 : 0;
}

ZYN_API int STR_wildcard_match(Gsv*, const char* pattern, const char* text, int text_length,
                               int ignore_case) {
  if (pattern == nullptr) return 1;
  if (text == nullptr) return 0;
  size_t limit = text_length < 0 ? SIZE_MAX : static_cast<size_t>(text_length);
  size_t tlen = strnlen(text, limit);
  size_t plen = strlen(pattern);
  if (tlen > INT32_MAX - 1 || plen > INT32_MAX - 1) return 0;
  Matcher m{reinterpret_cast<const unsigned char*>(pattern),
            static_cast<int>(plen),
            reinterpret_cast<const unsigned char*>(text),
            static_cast<int>(tlen),
            ignore_case != 0,
            {},
            {}};
  try {
    m.star_fails_from.assign(plen + 1, INT32_MAX);
    return m.Match(0, 0) ? 1 : 0;
  } catch (...) {
    return 0;  // out of memory for the bookkeeping
  }
}

}  // extern "C"
