// A registry of named objects of the session (the character sets, the locales): slots oldest
// first on the huge heap, a removed object leaving a null slot until the next addition; lookups
// go from the newest, and names compare in the session's current character set. Plain data: a
// zero-filled record holds an empty registry. Not exported.
#ifndef ZYN_RUNTIME_CHARSET_REGISTRY_LIB_H
#define ZYN_RUNTIME_CHARSET_REGISTRY_LIB_H

#include <zyn/charset.h>
#include <zyn/heap.h>

#include "runtime/charset/cset_lib.h"

// T has a `const char* name` (or `char* name`).
template <typename T>
struct CSetRegistry {
  T** slots;       // oldest first; a removed object leaves a null slot
  uint16_t count;  // slots in use (null ones included)

  // The slot of object, or -1.
  int SlotOf(const T* object) const {
    if (object == nullptr) return -1;
    for (int i = count - 1; i >= 0; --i)
      if (slots[i] == object) return i;
    return -1;
  }

  // Appends object in a new slot; 0, or -2 when the registry is full or memory fails. The null
  // slots of removed objects go first (the others keep their order), so a session that makes
  // and removes objects again and again keeps no more slots than it has objects.
  int Add(Gsv* gsv, T* object) {
    if (object == nullptr) return -2;
    uint16_t kept = 0;
    for (uint16_t i = 0; i < count; ++i)
      if (slots[i] != nullptr) slots[kept++] = slots[i];
    count = kept;
    if (count == UINT16_MAX) return -2;
    const uint32_t bytes = (count + 1u) * static_cast<uint32_t>(sizeof(T*));
    auto* grown = static_cast<T**>(
        slots == nullptr ? HEAP_alloc_huge(gsv, nullptr, bytes, HEAP_NO_COLOR)
                         : HEAP_realloc_huge(gsv, nullptr, slots, bytes, HEAP_NO_COLOR));
    if (grown == nullptr) return -2;
    slots = grown;
    slots[count++] = object;
    return 0;
  }

  // The newest object of that name for which skip(object) is false, or null.
  template <typename Skip>
  T* Find(Gsv* gsv, const char* name, Skip skip) const {
    KduCharSet* cs = CSetCurrent(gsv);
    for (int i = count - 1; i >= 0; --i)
      if (slots[i] != nullptr && !skip(slots[i]) && locStreq(cs, slots[i]->name, name))
        return slots[i];
    return nullptr;
  }
  // The newest object of that name, or null.
  T* Find(Gsv* gsv, const char* name) const {
    return Find(gsv, name, [](const T*) { return false; });
  }

  // Frees the slots (not the objects); the registry is empty again.
  void Free(Gsv* gsv) {
    if (slots != nullptr) HEAP_free_huge(gsv, nullptr, slots);
    slots = nullptr;
    count = 0;
  }
};

#endif
