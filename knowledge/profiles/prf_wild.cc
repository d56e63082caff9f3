// Wildcard sets: many compiled patterns, and for one word every pattern that matches it without
// trying each pattern in full.
//
// Patterns and words are matched byte by byte, exactly as STR_wildcard_match matches them (the
// set must yield exactly the patterns it accepts): a caseless pattern is compiled from its
// upper-case form (by the session's locale) and tested against the upper-cased word. Compiling
// measures what a pattern can match: the shortest and longest word (255: any longer one), an
// anchor (a literal at a fixed place, or one that must occur somewhere), and flags that tell the
// shapes decided by plain comparison of bytes from those that need the general matcher. The
// measures follow the matcher's own reading of a pattern: inside a class everything up to the
// first "]" is a member, inside braces every character (a star too) is a literal of its
// alternative, and a "]", "," or "}" outside them is a literal.
//
// A pattern's bucket is its first code modulo 128; a bucket is kept in order of first code,
// minimum length, maximum length (descending), text and caselessness. A word visits the buckets
// of its first code (as given and upper-cased) and of the six codes a pattern may begin with
// other than a literal, each once.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/wildcard.h>

#include "knowledge/profiles/prf_internal.h"
#include "runtime/locale/loc_lib.h"

struct WildSet {
  Gsv* gsv;
  PrfSet* owner;
  PrfWild* buckets[128];
};

namespace {

constexpr int kCodes = PRF_WILD_MAX + 1;  // a pattern's or word's bytes with the NUL
constexpr int kUpperRoom = 4 * PRF_TEXT_SIZE;
const uint8_t kVisit[] = {'!', '*', '?', '[', '\\', '{'};

struct WildScratch {
  char pattern[kUpperRoom];
};

constexpr uint16_t kShapeFront =
    PRF_WILD_CASELESS | PRF_WILD_FINAL_STAR | PRF_WILD_CLASS | PRF_WILD_LITERAL | PRF_WILD_ANY;
constexpr uint16_t kShapeInner =
    PRF_WILD_CASELESS | PRF_WILD_INNER_STAR | PRF_WILD_LITERAL | PRF_WILD_ANY;
constexpr uint16_t kShapeBack =
    PRF_WILD_CASELESS | PRF_WILD_LEAD_STAR | PRF_WILD_LITERAL | PRF_WILD_ANY;
constexpr uint16_t kShapeMiddle =
    PRF_WILD_CASELESS | PRF_WILD_LEAD_STAR | PRF_WILD_FINAL_STAR | PRF_WILD_LITERAL | PRF_WILD_ANY;

bool Within(uint16_t flags, uint16_t shape) {
  return (flags & ~shape) == 0;
}

// The pattern's bytes as matched: upper-cased for a caseless pattern. False when they do not fit.
bool MatchText(Gsv* gsv, const PrfWild* p, char* out) {
  const size_t n = strlen(p->pattern);
  if (n > PRF_WILD_MAX) return false;
  if ((p->flags & PRF_WILD_CASELESS) == 0) {
    memcpy(out, p->pattern, n + 1);
    return true;
  }
  const int m = locUppercpy(LocSessionLocale(gsv), out, p->pattern, kUpperRoom);
  return m >= 0 && m <= PRF_WILD_MAX;
}

// Measures the pattern (its count, lengths, anchor, flags); false when it is too long.
bool Compile(Gsv* gsv, PrfWild* p) {
  char text[kUpperRoom];
  if (!MatchText(gsv, p, text)) return false;
  const auto* c = reinterpret_cast<const uint8_t*>(text);
  const int n = static_cast<int>(strlen(text));
  uint16_t flags = p->flags & PRF_WILD_CASELESS;
  int m = 0, s = 0;
  bool anchored = false, have_literal = false;
  uint32_t anchor = 0, literal = 0;
  int anchor_position = 0, literal_m = 0, literal_s = 0;
  bool in_class = false, in_group = false;
  int shortest = 0, longest = 0, current = 0;
  auto take_literal = [&](uint8_t code) {
    flags |= PRF_WILD_LITERAL;
    if (m != 0 && !anchored && s == 0) {
      anchored = true;
      anchor_position = m;
      anchor = code;
    }
    have_literal = true;
    literal = code;
    literal_m = m;
    literal_s = s;
    ++m;
  };
  auto end_alternative = [&]() {
    if (current < shortest) shortest = current;
    if (current > longest) longest = current;
    current = 0;
  };
  for (int i = 0; i < n; ++i) {
    const uint8_t code = c[i];
    if (in_class) {
      if (code == '\\') {
        flags |= PRF_WILD_ESCAPE;
        ++i;
      } else if (code == ']') {
        in_class = false;
        ++m;
      }
      continue;
    }
    if (in_group) {
      if (code == ',') {
        end_alternative();
      } else if (code == '}') {
        end_alternative();
        m += shortest;
        s += longest - shortest;
        in_group = false;
      } else {
        if (code == '\\') {
          flags |= PRF_WILD_ESCAPE;
          ++i;
        }
        flags |= PRF_WILD_LITERAL;
        ++current;
      }
      continue;
    }
    switch (code) {
      case '?':
      case '!':
        flags |= PRF_WILD_ANY;
        ++m;
        break;
      case '*':
        s += 255;
        if (i == n - 1)
          flags |= PRF_WILD_FINAL_STAR;
        else if (i == 0)
          flags |= PRF_WILD_LEAD_STAR;
        else if ((flags & PRF_WILD_INNER_STAR) == 0)
          flags |= PRF_WILD_INNER_STAR;
        else
          flags |= PRF_WILD_STARS;
        break;
      case '[':
        flags |= PRF_WILD_CLASS;
        in_class = true;
        break;
      case '\\':
        // A backslash at the very end never matches; the matcher decides.
        flags |= PRF_WILD_ESCAPE;
        if (i + 1 < n) take_literal(c[++i]);
        break;
      case '{':
        flags |= PRF_WILD_ALTERNATIVES;
        in_group = true;
        shortest = 255;
        longest = 0;
        current = 0;
        break;
      default:
        take_literal(code);
        break;
    }
  }
  if (!anchored && have_literal) {
    anchor = literal;
    anchor_position = s == literal_s ? literal_m - m : 0;
  }
  p->flags = flags;
  p->count = static_cast<uint8_t>(n);
  p->first = n > 0 ? c[0] : 0;
  p->anchor = anchor;
  p->anchor_position = static_cast<int16_t>(anchor_position);
  p->min_length = static_cast<uint8_t>(m > PRF_WILD_MAX ? PRF_WILD_MAX : m);
  p->max_length = static_cast<uint8_t>(m + s >= 255 ? PRF_WILD_UNBOUNDED : m + s);
  return true;
}

// The bucket order: negative when a comes first.
int Compare(const PrfWild* a, const PrfWild* b) {
  if (a->first != b->first) return a->first < b->first ? -1 : 1;
  if (a->min_length != b->min_length) return a->min_length < b->min_length ? -1 : 1;
  if (a->max_length != b->max_length) return a->max_length > b->max_length ? -1 : 1;
  if (int t = strcmp(a->pattern, b->pattern)) return t;
  return (a->flags & PRF_WILD_CASELESS) - (b->flags & PRF_WILD_CASELESS);
}

PrfWild** Bucket(WildSet* wild, uint32_t first) {
  return &wild->buckets[first & 127];
}

// The matcher's set at pattern index i against byte ch: the index after the set, or -1 (no
// match, or a set the matcher cannot read). As STR_wildcard_match reads it, without its
// backslashes (a pattern with one goes to the matcher).
int ClassAt(const uint8_t* p, int n, int i, uint8_t ch) {
  ++i;
  bool negate = false;
  if (i < n && p[i] == '^') {
    negate = true;
    ++i;
  }
  bool hit = false;
  for (;;) {
    if (i >= n) return -1;
    if (p[i] == ']') {
      ++i;
      break;
    }
    const uint8_t lo = p[i++];
    uint8_t hi = lo;
    if (i < n && p[i] == '-') {
      if (i + 1 >= n || p[i + 1] == ']') return -1;
      hi = p[i + 1];
      i += 2;
    }
    if (ch >= lo && ch <= hi) hit = true;
  }
  return hit != negate ? i : -1;
}

bool AnyOrSame(uint8_t p, uint8_t w) {
  return p == '?' || p == '!' || p == w;
}

// Literals, "?" and classes from the front; a final star matches the rest.
bool MatchFront(const uint8_t* p, int n, const uint8_t* w, int len) {
  int i = 0, j = 0;
  for (;;) {
    if (i == n) return j == len;
    const uint8_t c = p[i];
    if (c == '*') return true;
    if (j == len) return false;
    if (c == '[') {
      i = ClassAt(p, n, i, w[j]);
      if (i < 0) return false;
    } else {
      if (!AnyOrSame(c, w[j])) return false;
      ++i;
    }
    ++j;
  }
}

// Compares p[from, to) with w[at, at + to - from).
bool SameRun(const uint8_t* p, int from, int to, const uint8_t* w, int at) {
  for (int k = from; k < to; ++k)
    if (!AnyOrSame(p[k], w[at + k - from])) return false;
  return true;
}

// One inner star: the front from the start, the rest from the end.
bool MatchInner(const uint8_t* p, int n, const uint8_t* w, int len) {
  const uint8_t* star = static_cast<const uint8_t*>(memchr(p, '*', static_cast<size_t>(n)));
  if (star == nullptr) return false;
  const int k = static_cast<int>(star - p);
  const int back = n - k - 1;
  if (len < k + back) return false;
  return SameRun(p, 0, k, w, 0) && SameRun(p, k + 1, n, w, len - back);
}

// A leading star: the rest from the end.
bool MatchBack(const uint8_t* p, int n, const uint8_t* w, int len) {
  if (len < n - 1) return false;
  return SameRun(p, 1, n, w, len - (n - 1));
}

// A leading and a final star: the middle anywhere.
bool MatchMiddle(const uint8_t* p, int n, const uint8_t* w, int len) {
  const int mid = n - 2;
  for (int at = 0; at + mid <= len; ++at)
    if (SameRun(p, 1, n - 1, w, at)) return true;
  return false;
}

bool AnchorPasses(const PrfWild* p, const uint8_t* w, int len) {
  if (p->anchor == 0) return true;
  const int position = p->anchor_position;
  if (position > 0) return position < len && w[position] == p->anchor;
  if (position < 0) return len + position >= 0 && w[len + position] == p->anchor;
  return memchr(w, static_cast<int>(p->anchor), static_cast<size_t>(len)) != nullptr;
}

bool Test(Gsv* gsv, WildScratch* scratch, const PrfWild* p, const char* word, int len) {
  // A caseless pattern is matched in its upper-case form (the builders hand most of them in
  // that form already).
  const char* text = p->pattern;
  if ((p->flags & PRF_WILD_CASELESS) != 0) {
    if (!MatchText(gsv, p, scratch->pattern)) return false;
    text = scratch->pattern;
  }
  const auto* pat = reinterpret_cast<const uint8_t*>(text);
  const int n = static_cast<int>(strlen(text));
  const auto* w = reinterpret_cast<const uint8_t*>(word);
  const uint16_t f = p->flags;
  if (Within(f, kShapeFront)) return MatchFront(pat, n, w, len);
  if (Within(f, kShapeInner)) return MatchInner(pat, n, w, len);
  if (Within(f, kShapeBack)) return MatchBack(pat, n, w, len);
  if (Within(f, kShapeMiddle)) return MatchMiddle(pat, n, w, len);
  if (!AnchorPasses(p, w, len)) return false;
  return STR_wildcard_match(gsv, text, word, len, f & PRF_WILD_CASELESS) != 0;
}

}  // namespace

extern "C" {

ZYN_API int WildSetNew(PrfSet* set, WildSet** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (set == nullptr) return -2;
  auto* wild = static_cast<WildSet*>(HEAP_alloc(set->gsv, set->heap, sizeof(WildSet), 0));
  if (wild == nullptr) return -2;
  wild->gsv = set->gsv;
  wild->owner = set;
  *out = wild;
  return 0;
}

ZYN_API void WildSetFree(WildSet* wild) {
  if (wild != nullptr) HEAP_free(wild->gsv, wild->owner->heap, wild);
}

ZYN_API PrfWild* WildSetFind(WildSet* wild, const char* text, int caseless) {
  if (wild == nullptr || text == nullptr) return nullptr;
  PrfWild probe{};
  probe.pattern = text;
  probe.flags = caseless ? PRF_WILD_CASELESS : 0;
  if (!Compile(wild->gsv, &probe)) return nullptr;
  for (PrfWild* p = *Bucket(wild, probe.first); p != nullptr; p = p->next) {
    const int c = Compare(p, &probe);
    if (c == 0) return p;
    if (c > 0) break;
  }
  return nullptr;
}

ZYN_API int WildSetInsert(WildSet* wild, PrfWild* pattern) {
  if (wild == nullptr || pattern == nullptr || pattern->pattern == nullptr) return -2;
  if (pattern->count == 0 && !Compile(wild->gsv, pattern))
    return PrfTooLong(wild->gsv, "wildcard pattern", strlen(pattern->pattern) + 1,
                      PRF_WILD_MAX + 1);
  PrfWild** at = Bucket(wild, pattern->first);
  for (; *at != nullptr; at = &(*at)->next) {
    const int c = Compare(*at, pattern);
    if (c == 0) return -2;
    if (c > 0) break;
  }
  pattern->next = *at;
  *at = pattern;
  return 0;
}

ZYN_API int WildSetRemove(WildSet* wild, PrfWild* pattern) {
  if (wild == nullptr || pattern == nullptr) return -2;
  for (PrfWild** at = Bucket(wild, pattern->first); *at != nullptr; at = &(*at)->next) {
    const int c = Compare(*at, pattern);
    if (c == 0) {
      PrfWild* found = *at;
      *at = found->next;
      found->next = nullptr;
      return 0;
    }
    if (c > 0) break;
  }
  return -2;
}

ZYN_API int WildSetReplace(WildSet* wild, PrfWild* new_record, PrfWild* old_record) {
  if (wild == nullptr || new_record == nullptr || old_record == nullptr) return -2;
  for (PrfWild** at = Bucket(wild, old_record->first); *at != nullptr; at = &(*at)->next)
    if (*at == old_record) {
      new_record->next = old_record->next;
      *at = new_record;
      return 0;
    }
  return -2;
}

ZYN_API int WildSetMatchAll(WildSet* wild, PrfEvalCtx* ctx, const char* word, void* argument,
                            WildMatchFn callback) {
  if (wild == nullptr || word == nullptr || callback == nullptr) return -2;
  Gsv* gsv = wild->gsv;
  HEAP* heap = ctx != nullptr && ctx->heap != nullptr ? ctx->heap : wild->owner->heap;
  WildScratch local;
  WildScratch* scratch = &local;
  if (ctx != nullptr) {
    if (ctx->wild_scratch == nullptr)
      ctx->wild_scratch = HEAP_alloc(gsv, heap, sizeof(WildScratch), 0);
    if (ctx->wild_scratch == nullptr) return -2;
    scratch = static_cast<WildScratch*>(ctx->wild_scratch);
  }
  // The word and its upper-case form; a long word gets room of its own.
  const size_t length = strlen(word);
  char upper_room[kUpperRoom];
  char* upper = upper_room;
  size_t upper_size = sizeof upper_room;
  if (length * 4 + 8 > upper_size) {
    upper_size = length * 4 + 8;
    if (upper_size > 0xFFFFFFF0u) return -2;
    upper = static_cast<char*>(HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(upper_size), 0));
    if (upper == nullptr) return -2;
  }
  const int upper_length =
      locUppercpy(LocSessionLocale(gsv), upper, word, static_cast<int>(upper_size));
  const int len = static_cast<int>(length);

  uint32_t visit[2 + sizeof kVisit];
  int visits = 0;
  auto add = [&](uint32_t code) {
    for (int k = 0; k < visits; ++k)
      if (visit[k] == code) return;
    visit[visits++] = code;
  };
  add(static_cast<uint8_t>(word[0]));
  add(static_cast<uint8_t>(upper[0]));
  for (uint8_t code : kVisit) add(code);

  for (int k = 0; k < visits; ++k) {
    const uint32_t code = visit[k];
    for (PrfWild* p = *Bucket(wild, code); p != nullptr; p = p->next) {
      if (p->first < code) continue;
      if (p->first > code) break;
      const bool caseless = (p->flags & PRF_WILD_CASELESS) != 0;
      const int n = caseless ? upper_length : len;
      if (p->min_length > n) {
        if (upper_length == len) break;
        continue;
      }
      if (p->max_length != PRF_WILD_UNBOUNDED && p->max_length < n) continue;
      if (Test(gsv, scratch, p, caseless ? upper : word, n)) callback(ctx, p, argument);
    }
  }
  if (upper != upper_room) HEAP_free_huge(gsv, heap, upper);
  return 0;
}

}  // extern "C"
