// Text through byte tables, and the current locale's text operations for the packages below the
// locale package: through the locale package's hook when it is there, else by the "850" tables,
// which is what the operations of a null locale do.
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace zyn_cset {

namespace {

// Goes through unsigned char so that bytes above 127 index the 256-entry tables at 128 to 255 and
// not at a negative offset where char is signed.
int Byte(const char* p) {
  return static_cast<unsigned char>(*p);
}

}  // namespace

// Reaching the count gives the tie (0 without one).
int CompareByTable(const char* a, const char* b, bool limited, uint32_t count, const uint8_t* s,
                   const uint8_t* u, bool ignore_case) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  int tie = 0;
  if (limited && !ignore_case) tie = s[Byte(a)] - s[Byte(b)];
  bool has_tie = tie != 0;
  // Without a limit count is ignored and only a terminator or a difference ends the loop.
  for (uint32_t i = 0; !limited || i < count; ++i, ++a, ++b) {
    int x = Byte(a), y = Byte(b);
    // If only one string has ended, its 0 against the other's non-zero byte puts the shorter one
    // first: "ab" against "abc" gives 0 minus the byte of c.
    if (x == 0 || y == 0) return x == y ? (ignore_case ? 0 : tie) : x - y;
    if (x == y) continue;
    // Bytes that differ even in upper case decide at once, by the weights of their upper-case
    // forms, whatever tie was noted before.
    if (u[x] != u[y]) return s[u[x]] - s[u[y]];
    // Same letter, different case: only the first such pair is remembered, and it counts only if
    // nothing later decides. In "ab" against "AC" the pair a and A sets the tie, but b against C
    // gives the result.
    if (!has_tie && !ignore_case) {
      tie = s[x] - s[y];
      has_tie = true;
    }
  }
  return ignore_case ? 0 : tie;
}

// size counts the terminator: with size 4, "abcde" gives three converted bytes, a terminator and
// the result 3. A null text or table leaves an empty string.
int CopyByTable(char* out, const char* text, int size, const uint8_t* table) {
  if (out == nullptr || size < 1) return 0;
  int n = 0;
  if (text != nullptr && table != nullptr)
    for (; text[n] != '\0' && n < size - 1; ++n) out[n] = static_cast<char>(table[Byte(text + n)]);
  out[n] = '\0';
  return n;
}

// Finds the lowest byte whose entry equals the low 16 bits of value. No match also gives character
// 0, and the return value is 0 either way.
int SearchTable(const uint8_t* table, uint32_t value, uint32_t* character) {
  uint32_t found = 0;
  for (uint32_t b = 0; b < 256; ++b)
    if (table[b] == (value & 0xFFFFu)) {
      found = b;
      break;
    }
  if (character != nullptr) *character = found;
  return 0;
}

}  // namespace zyn_cset

using namespace zyn_cset;

namespace {

// Looked up afresh on each call, so a hook set later takes effect at the next call; null sends the
// callers to the built-in tables.
const GsvTextOps* Ops(Gsv* gsv) {
  return gsv != nullptr ? gsv->hooks.text_ops : nullptr;
}

}  // namespace

// The mask keeps the index inside the 256-entry table: 0x141 is looked up as 0x41.
int CSetTextCtype(Gsv* gsv, uint32_t character) {
  const GsvTextOps* ops = Ops(gsv);
  return ops != nullptr ? ops->ctype(ops->current(gsv), character) : Class850()[character & 0xFFu];
}

uint32_t CSetTextToUpper(Gsv* gsv, uint32_t character) {
  const GsvTextOps* ops = Ops(gsv);
  return CSetLocaleToUpper(gsv, ops != nullptr ? ops->current(gsv) : nullptr, character);
}

int CSetTextStricmp(Gsv* gsv, const char* a, const char* b) {
  const GsvTextOps* ops = Ops(gsv);
  return CSetLocaleStricmp(gsv, ops != nullptr ? ops->current(gsv) : nullptr, a, b);
}

uint32_t CSetTextSortValue(Gsv* gsv, uint32_t character) {
  const GsvTextOps* ops = Ops(gsv);
  return ops != nullptr ? ops->sort_value(ops->current(gsv), character)
                        : Sort850()[character & 0xFFu];
}

int CSetTextOrdinalChar(Gsv* gsv, uint32_t value, uint32_t* character) {
  const GsvTextOps* ops = Ops(gsv);
  return ops != nullptr ? ops->ordinal_char(ops->current(gsv), value, character)
                        : SearchTable(Sort850(), value, character);
}

int CSetTextUppercpy(Gsv* gsv, char* out, const char* text, int size) {
  const GsvTextOps* ops = Ops(gsv);
  return ops != nullptr ? ops->uppercpy(ops->current(gsv), out, text, size)
                        : CopyByTable(out, text, size, Upper850());
}

// The locale matters only when the hook is there; the table fallback ignores it.
uint32_t CSetLocaleToUpper(Gsv* gsv, KduLocale* locale, uint32_t character) {
  const GsvTextOps* ops = Ops(gsv);
  return ops != nullptr ? ops->to_upper(locale, character) : Upper850()[character & 0xFFu];
}

int CSetLocaleStricmp(Gsv* gsv, KduLocale* locale, const char* a, const char* b) {
  const GsvTextOps* ops = Ops(gsv);
  return ops != nullptr ? ops->stricmp(locale, a, b)
                        : CompareByTable(a, b, false, 0, Sort850(), Upper850(), true);
}
