// The character-set package's record (gsv->cset) and the helpers shared by its sources; not
// exported.
#ifndef ZYN_RUNTIME_CHARSET_CSET_INTERNAL_H
#define ZYN_RUNTIME_CHARSET_CSET_INTERNAL_H

#include <cstdint>

#include <zyn/charmap.h>
#include <zyn/charset.h>

#include "runtime/charset/registry_lib.h"
#include "runtime/gsv.h"

// The character-set package's record: the registry of sets, the session's character map and
// the heap of large conversions. Made on the session heap by the first of KduLocalePkgInit and
// CSetCharMapPkgInit (the registry opens with the locale package and closes with it).
struct CSetPkg {
  bool open;  // the registry takes sets (between CSetRegistryOpen and Close)
  CSetRegistry<KduCharSet> charsets;  // the registry of sets
  KduCharSet* default_charset;  // cached default template (the default locale's set, or "850")
  KduCharSet* current_charset;  // the current locale's set, kept in step by the locale package
  CSetCharMap* charmap;         // the session's character map, or null
  HEAP* conv_heap;              // heap for large character-set conversions
};

// The record, made on first need; null when it cannot be had. Released once both the registry
// is closed and the conversion heap is gone (the locale package and the character-map package
// have ended).
CSetPkg* CSetPkgOf(Gsv* gsv);
void CSetPkgRelease(Gsv* gsv);

namespace zyn_cset {

// True when the set has a driver function in the slot.
inline bool HasSlot(const KduCharSet* cs, int slot) {
  return cs != nullptr && cs->ops[slot].function != nullptr;
}

// Calls a driver operation through the application-callback layer (kind = byte size of the
// argument list) with the session lock kept; the driver's 16-bit result.
int16_t CallSlot(KduCharSet* cs, int slot, int kind, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                 uintptr_t a4);

// Number of significant bytes of a code (1 to 4; 0 counts as 1).
inline uint32_t CodeBytes(uint32_t code) {
  if (code > 0xFFFFFFu) return 4;
  if (code > 0xFFFFu) return 3;
  if (code > 0xFFu) return 2;
  return 1;
}

// Writes the significant bytes of code (high first) at p; returns the byte count.
inline uint32_t PutCode(char* p, uint32_t code) {
  uint32_t n = CodeBytes(code);
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<char>((code >> (8 * (n - 1 - i))) & 0xFFu);
  return n;
}

inline bool IsShiftedSet(const KduCharSet* cs) {
  return cs != nullptr && cs->kind == CSET_KIND_MULTIBYTE && cs->shifted != 0;
}

// Releases a set for good: heap gone, registry slot cleared (the caller has run CharSetDestroy).
void ReleaseSet(Gsv* gsv, KduCharSet* set);

}  // namespace zyn_cset

#endif
