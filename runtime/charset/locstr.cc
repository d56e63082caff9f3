// The loc* string primitives: byte-string behaviour without a set, character-wise work for sets
// with a next-character map, and driver operations where a set's driver supplies them.
#include <cstring>

#include <zyn/charset.h>
#include "runtime/charset/cset_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

using zyn_cset::CallSlot;
using zyn_cset::CodeBytes;
using zyn_cset::HasSlot;
using zyn_cset::IsShiftedSet;
using zyn_cset::PutCode;

namespace {

inline uintptr_t W(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// A set whose characters are found by stepping (not byte by byte).
inline bool Stepped(const KduCharSet* cs) {
  return cs != nullptr && cs->kind == CSET_KIND_MULTIBYTE &&
         (cs->next_map != nullptr || cs->shifted != 0);
}

// Finds the first (last when last is set) character equal to code by stepping.
char* FindChar(KduCharSet* cs, const char* s, uint32_t code, bool last) {
  CSetStringIteratorState it;
  CSetInitStringIteratorState(nullptr, cs, &it, s, 0);
  char* found = nullptr;
  for (;;) {
    uint32_t c;
    uint32_t at = it.position;
    if (locNextChar(cs, &it, &c) == 0) break;
    if (c == code) {
      found = const_cast<char*>(s) + at;
      if (!last) break;
    }
  }
  return found;
}

// A driver's strchr or strrchr when the set has one, else by stepping for a stepped set, else
// bytewise on the low byte of code.
char* FindCode(KduCharSet* cs, const char* s, uint32_t code, bool last) {
  if (s == nullptr) return nullptr;
  const int slot = last ? CSET_SLOT_strrchr : CSET_SLOT_strchr;
  if (HasSlot(cs, slot)) {
    char* found = nullptr;
    if (CallSlot(cs, slot, 16, W(cs), W(s), code, W(&found)) != 0) return nullptr;
    return found;
  }
  if (Stepped(cs)) return FindChar(cs, s, code, last);
  const int byte = static_cast<int>(code & 0xFFu);
  return const_cast<char*>(last ? strrchr(s, byte) : strchr(s, byte));
}

// A driver's length operation (strlen, charlen) on s; 0 when the driver fails.
uint32_t DriverLength(KduCharSet* cs, int slot, const char* s) {
  uint32_t n = 0;
  if (CallSlot(cs, slot, 12, W(cs), W(s), W(&n), 0) != 0) return 0;
  return n;
}

// A driver's copy or append operation of src to dst (kind 16 passes the count n); dst, or null
// when the driver fails.
char* DriverCopy(KduCharSet* cs, int slot, int kind, char* dst, const char* src, uint32_t n) {
  return CallSlot(cs, slot, kind, W(cs), W(dst), W(src), n) == 0 ? dst : nullptr;
}

}  // namespace

extern "C" {

ZYN_API uint32_t locStrlen(KduCharSet* cs, const char* s) {
  if (s == nullptr) return 0;
  if (HasSlot(cs, CSET_SLOT_strlen)) return DriverLength(cs, CSET_SLOT_strlen, s);
  return static_cast<uint32_t>(strlen(s));
}

ZYN_API char* locStrcpy(KduCharSet* cs, char* dst, const char* src) {
  if (HasSlot(cs, CSET_SLOT_strcpy)) return DriverCopy(cs, CSET_SLOT_strcpy, 12, dst, src, 0);
  return strcpy(dst, src);
}

ZYN_API char* locStrncpy(KduCharSet* cs, char* dst, const char* src, uint32_t n) {
  if (n == 0) return dst;
  if (HasSlot(cs, CSET_SLOT_strncpy)) return DriverCopy(cs, CSET_SLOT_strncpy, 16, dst, src, n);
  return strncpy(dst, src, n);
}

ZYN_API char* locStrcat(KduCharSet* cs, char* dst, const char* src) {
  if (HasSlot(cs, CSET_SLOT_strcat)) return DriverCopy(cs, CSET_SLOT_strcat, 12, dst, src, 0);
  return strcat(dst, src);
}

ZYN_API char* locStrncat(KduCharSet* cs, char* dst, const char* src, uint32_t n) {
  if (n == 0) return dst;
  if (HasSlot(cs, CSET_SLOT_strncat)) return DriverCopy(cs, CSET_SLOT_strncat, 16, dst, src, n);
  return strncat(dst, src, n);
}

ZYN_API char* locStrchr(KduCharSet* cs, const char* s, uint32_t code) {
  return FindCode(cs, s, code, false);
}

ZYN_API char* locStrrchr(KduCharSet* cs, const char* s, uint32_t code) {
  return FindCode(cs, s, code, true);
}

ZYN_API int locStreq(KduCharSet*, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  return strcmp(a, b) == 0 ? 1 : 0;
}

ZYN_API int locStrneq(KduCharSet* cs, const char* a, const char* b, uint32_t n) {
  if (a == nullptr || b == nullptr) return 0;
  if (HasSlot(cs, CSET_SLOT_strneq))
    return CallSlot(cs, CSET_SLOT_strneq, 16, W(cs), W(a), W(b), n) == 0 ? 1 : 0;
  if (n == 0) return strcmp(a, b) == 0 ? 1 : 0;
  return strncmp(a, b, n) == 0 ? 1 : 0;
}

ZYN_API uint32_t locCharlen(KduCharSet* cs, const char* s) {
  if (s == nullptr) return 0;
  if (cs != nullptr && cs->next_map != nullptr) {
    CSetStringIteratorState it;
    CSetInitStringIteratorState(nullptr, cs, &it, s, 0);
    uint32_t count = 0;
    uint32_t c;
    while (CSetNextCharByMap(cs, &it, &c) > 0) ++count;
    return count;
  }
  if (HasSlot(cs, CSET_SLOT_charlen)) return DriverLength(cs, CSET_SLOT_charlen, s);
  return static_cast<uint32_t>(strlen(s));
}

ZYN_API uint32_t locCharSize(KduCharSet* cs, uint32_t code) {
  if (cs == nullptr) return 1;
  switch (cs->kind) {
    case CSET_KIND_MULTIBYTE:
      return CodeBytes(code);
    case CSET_KIND_DOUBLEBYTE:
      return 2;
    default:
      return 1;
  }
}

ZYN_API uint32_t locCharncpy(KduCharSet* cs, char* dst, const char* src, uint32_t n) {
  if (n == 0 || dst == nullptr || src == nullptr) return 0;
  if (cs != nullptr && cs->next_map != nullptr) {
    CSetStringIteratorState it;
    CSetInitStringIteratorState(nullptr, cs, &it, src, 0);
    uint32_t c;
    for (uint32_t i = 0; i < n; ++i) {
      if (CSetNextCharByMap(cs, &it, &c) == 0) break;
    }
    memcpy(dst, src, it.position);
    dst[it.position] = '\0';
    return it.position;
  }
  if (HasSlot(cs, CSET_SLOT_charncpy))
    return static_cast<uint16_t>(CallSlot(cs, CSET_SLOT_charncpy, 16, W(cs), W(dst), W(src), n));
  strncpy(dst, src, n);
  uint32_t len = static_cast<uint32_t>(strnlen(dst, n));
  return len;
}

ZYN_API char* locCharncat(KduCharSet* cs, char* dst, const char* src, uint32_t n) {
  if (n == 0) return dst;
  if (cs != nullptr && cs->next_map != nullptr) {
    locCharncpy(cs, dst + strlen(dst), src, n);
    return dst;
  }
  if (HasSlot(cs, CSET_SLOT_charncat)) return DriverCopy(cs, CSET_SLOT_charncat, 16, dst, src, n);
  return strncat(dst, src, n);
}

ZYN_API char* csetCharCat(char* buffer, uint32_t code) {
  uint32_t n = code == 0 ? 0 : PutCode(buffer, code);
  buffer[n] = '\0';
  return buffer + n;
}

ZYN_API char* CSetCharCatByTable(KduCharSet* cs, char* dst, uint32_t code) {
  char* end = dst + strlen(dst);
  // Shift codes inside the text are not interpreted, so its end is always in the one-byte state:
  // a character of two or more bytes gets a shift-in code before it.
  if (IsShiftedSet(cs) && CodeBytes(code) >= 2) end += PutCode(end, cs->shift_in);
  return csetCharCat(end, code);
}

ZYN_API char* locCharcat(KduCharSet* cs, char* dst, uint32_t code) {
  if (cs != nullptr && cs->next_map == nullptr && HasSlot(cs, CSET_SLOT_charcat))
    return CallSlot(cs, CSET_SLOT_charcat, 12, W(cs), W(dst), code, 0) == 0 ? dst : nullptr;
  return CSetCharCatByTable(cs, dst, code);
}

ZYN_API int locUnpackString(Gsv* gsv, const char* s, uint32_t* codes, int n) {
  if (s == nullptr || codes == nullptr) return -2;
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it;
  CSetInitStringIteratorState(gsv, cs, &it, s, 0);
  int count = 0;
  while (count < n) {
    uint32_t c;
    if (locNextChar(cs, &it, &c) == 0) break;
    codes[count++] = c;
  }
  if (count < n) codes[count] = 0;
  return count;
}

ZYN_API int locPackString(KduCharSet* cs, const uint32_t* codes, int n, char* dst, int size) {
  if (dst == nullptr) return -2;
  dst[0] = '\0';
  if (codes == nullptr) return 0;
  char* end = dst;
  for (int i = 0; i < n && codes[i] != 0 && end - dst < size; ++i) {
    char* next = locCharcat(cs, end, codes[i]);
    if (next == nullptr) break;
    end = next == end ? end + strlen(end) : next;
  }
  return static_cast<int>(end - dst);
}

}  // extern "C"
