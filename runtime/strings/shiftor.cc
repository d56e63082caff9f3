// Shift-Or patterns: a pattern of at most 31 positions compiled into one bit mask per byte
// value, matched against words with a bounded number of errors by iterative deepening.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/wildcard.h>

namespace {

unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}
unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

struct Compiler {
  ShiftOrPattern* r;
  bool fold;  // not case-sensitive

  void Accept(unsigned char c, uint32_t bit) {
    if (fold) {
      r->masks[Upper(c)] |= bit;
      r->masks[Lower(c)] |= bit;
    } else {
      r->masks[c] |= bit;
    }
  }

  // A class from just after '[' ; returns the index after ']' or -1 when malformed.
  int Class(const unsigned char* p, int n, int i, uint32_t bit) {
    bool negate = false;
    if (i < n && p[i] == '^') {
      negate = true;
      ++i;
    }
    bool members[256] = {};
    int count = 0;
    int last = -1;       // the member before a '-', -1 when none
    bool range = false;  // a '-' waits for its upper end
    for (;;) {
      if (i >= n) return -1;
      unsigned char c = p[i++];
      if (c == ']') break;
      if (c == '-' && !range) {
        if (last < 0) return -1;  // no member before it, or right after another range
        range = true;
        continue;
      }
      if (c == '-' && range) return -1;
      if (c == '\\') {
        if (i >= n) return -1;
        c = p[i++];
      }
      if (fold) c = Upper(c);
      if (range) {
        for (int k = last; k <= c; ++k) members[k] = true;  // a reversed range adds nothing
        range = false;
        last = -1;
      } else {
        members[c] = true;
        last = c;
      }
      ++count;
    }
    if (range || count == 0) return -1;
    for (int k = 0; k < 256; ++k) {
      bool in = members[k];
      if (fold && !in) in = members[Upper(static_cast<unsigned char>(k))];
      if (in != negate) r->masks[k] |= bit;
    }
    r->class_mask |= bit;
    return i;
  }
};

}  // namespace

extern "C" {

ZYN_API int ShiftOrPatternCompile(Gsv* gsv, HEAP* heap, ShiftOrPattern** out, const char* pattern,
                                  int allowed_errors, int case_sensitive) {
  // Only single-byte character sets exist in this build: every character is one byte.
  if (out == nullptr || pattern == nullptr || allowed_errors < 0) return -2;
  size_t len = strlen(pattern);
  if (len == 0 || len >= 32) return -2;
  auto* r =
      static_cast<ShiftOrPattern*>(HEAP_alloc(gsv, heap, sizeof(ShiftOrPattern), HEAP_NO_COLOR));
  if (r == nullptr) return -2;
  memset(r, 0, sizeof *r);
  r->gsv = gsv;
  r->heap = heap;
  Compiler c{r, case_sensitive == 0};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const int n = static_cast<int>(len);
  int m = 0;
  bool star = false, failed = false;
  int star_after = -1;  // the position count when the last star came after a position
  for (int i = 0; i < n && !failed;) {
    unsigned char ch = p[i];
    if (ch == '*') {
      r->repeat_mask |= 1u << m;  // the highest position so far; bit 0 before any
      if (m == 0)
        r->stars |= 1;
      else
        star_after = m;
      star = true;
      ++i;
      continue;
    }
    if (star_after == m && m > 0) r->stars |= 4;  // a star between two positions
    if (ch == ']' || ch == '{' || ch == '}') {
      failed = true;
      break;
    }
    if (m == SHIFTOR_MAX_POSITIONS) {
      failed = true;
      break;
    }
    const uint32_t bit = 1u << (m + 1);
    if (ch == '?' || ch == '!') {
      for (uint32_t& mask : r->masks) mask |= bit;
      r->any_mask |= bit;
      ++i;
    } else if (ch == '[') {
      i = c.Class(p, n, i + 1, bit);
      if (i < 0) failed = true;
    } else {
      if (ch == '\\') {
        if (i + 1 >= n) {
          failed = true;
          break;
        }
        ch = p[++i];
      }
      c.Accept(ch, bit);
      ++i;
    }
    ++m;
  }
  if (failed || m == 0) {
    HEAP_free(gsv, heap, r);
    return -2;
  }
  if (star_after == m) r->stars |= 2;
  r->m = static_cast<uint16_t>(m);
  r->errors = static_cast<uint16_t>(allowed_errors > 255 ? 255 : allowed_errors);
  r->min_length = static_cast<int16_t>(m - r->errors);
  r->max_length = static_cast<int16_t>(star ? 256 : m + r->errors);
  r->short_length = static_cast<uint16_t>(r->errors > m ? r->errors : 0);
  r->case_sensitive = case_sensitive != 0;
  r->final_mask = 1u << m;
  *out = r;
  return 0;
}

ZYN_API uint64_t ShiftOrPatternMatch(ShiftOrPattern* r, const char* text, int length) {
  const uint64_t high = static_cast<uint64_t>(static_cast<uint32_t>(length)) << 32;
  if (r == nullptr || text == nullptr || length < 0) return high;
  if (length < r->min_length || length > r->max_length) return high;
  if (r->short_length != 0 && length < r->short_length) return high | static_cast<uint32_t>(length);
  if (length > SHIFTOR_MAX_TEXT) return high;
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  uint32_t* s = r->state;
  memset(s, 0, sizeof(uint32_t) * (static_cast<size_t>(length) + 1));
  s[0] = 1;
  for (int e = 0;; ++e) {
    int stop = length;  // where the states died out
    for (int j = 0; j < length; ++j) {
      s[j + 1] |= (r->masks[t[j]] & (s[j] << 1)) | (s[j] & r->repeat_mask);
      if (s[j + 1] == 0) {
        stop = j + 1;
        break;
      }
    }
    if (stop == length && (s[length] & r->final_mask)) return high | static_cast<uint32_t>(e + 1);
    if (e >= r->errors) return high;
    // One more error: every state may also skip, insert or replace one position.
    for (int i = stop; i >= 1; --i) s[i] = ((s[i - 1] | s[i]) << 1) | s[i - 1] | s[i];
    s[0] = (s[0] << 1) | s[0];
  }
}

ZYN_API int ShiftOrPatternType(const ShiftOrPattern* r) {
  if (r == nullptr) return 0;
  if (r->any_mask != 0 || r->class_mask != 0) return 4;
  const bool first = r->stars & 1, last = r->stars & 2, inside = r->stars & 4;
  if (inside) return 4;
  if (first && last) return 2;
  if (first) return 1;
  if (last) return 3;
  return 4;
}

ZYN_API int ShiftOrPatternIsCase(const ShiftOrPattern* r) {
  return r != nullptr ? r->case_sensitive : 0;
}

ZYN_API int ShiftOrPatternDestroy(ShiftOrPattern* r) {
  if (r == nullptr) return 0;
  return HEAP_free(r->gsv, r->heap, r);
}

}  // extern "C"
