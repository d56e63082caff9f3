// The field table: every field test of a set, grouped by field name (upper case, found ignoring
// case), so that a document's field value is looked at only by the tests of its field.
#include <string.h>

#include <zyn/charset.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/tpop.h>

#include "knowledge/profiles/prf_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

void FieldRemove(PrfSet* set, PrfFldName* entry) {
  PrfFtab* t = set->ftab;
  for (PrfFldName** at = &t->first; *at != nullptr; at = &(*at)->next)
    if (*at == entry) {
      *at = entry->next;
      break;
    }
  HEAP_free(set->gsv, t->heap, entry->name);
  PrfSlotFree(set, entry->slot, 16);
  PrfPoolRelease(set->pools[kPoolFldValue], entry);
}

bool SameConstant(Gsv* gsv, uint16_t op, const char* a, const char* b) {
  if ((op & TPOP_MOD_CASE) != 0) return locStreq(CSetCurrent(gsv), a, b) != 0;
  return locStricmp(LocSessionLocale(gsv), a, b) == 0;
}

// A test moved: the network and its field's list point at its new place.
int RelocateTest(void* owner, void* new_entry, void* old_entry) {
  auto* set = static_cast<PrfSet*>(owner);
  auto* moved = static_cast<PrfFld*>(new_entry);
  auto* old = static_cast<PrfFld*>(old_entry);
  PrfFld** at = &moved->owner->tests;
  while (*at != nullptr && *at != old) at = &(*at)->next;
  if (*at == nullptr) return -2;
  *at = moved;
  PrfNodeRelocate(set, &moved->node, &old->node);
  return 0;
}

// A field name moved: its tests and the table's list point at its new place.
int RelocateName(void* owner, void* new_entry, void* old_entry) {
  auto* set = static_cast<PrfSet*>(owner);
  auto* moved = static_cast<PrfFldName*>(new_entry);
  auto* old = static_cast<PrfFldName*>(old_entry);
  PrfFldName** at = &set->ftab->first;
  while (*at != nullptr && *at != old) at = &(*at)->next;
  if (*at == nullptr) return -2;
  *at = moved;
  for (PrfFld* t = moved->tests; t != nullptr; t = t->next) t->owner = moved;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int FtabCreate(PrfSet* set) {
  Gsv* gsv = set->gsv;
  HEAP* heap = HEAP_create(gsv, 0, 0, "PrfFtab");
  auto* t =
      heap != nullptr ? static_cast<PrfFtab*>(HEAP_alloc(gsv, heap, sizeof(PrfFtab), 0)) : nullptr;
  if (t == nullptr ||
      PrfPoolNew(set, &set->pools[kPoolFld], heap, "Fld", sizeof(PrfFld), PRF_PER_PAGE_FLD) != 0 ||
      PrfPoolNew(set, &set->pools[kPoolFldValue], heap, "FldValue", sizeof(PrfFldName),
                 PRF_PER_PAGE_FLDVALUE) != 0) {
    set->pools[kPoolFld] = set->pools[kPoolFldValue] = nullptr;
    HEAP_destroy(gsv, heap);
    return PrfNoMemory(gsv, "FtabCreate");
  }
  t->heap = heap;
  set->ftab = t;
  return 0;
}

ZYN_API void FtabDestroy(PrfSet* set) {
  if (set == nullptr || set->ftab == nullptr) return;
  set->pools[kPoolFld] = set->pools[kPoolFldValue] = nullptr;
  HEAP_destroy(set->gsv, set->ftab->heap);
  set->ftab = nullptr;
}

ZYN_API PrfFldName* FtabLookup(PrfSet* set, const char* name) {
  if (name == nullptr) return nullptr;
  Gsv* gsv = set->gsv;
  const uint16_t hash = UTL_strihash(gsv, name);
  KduLocale* locale = LocSessionLocale(gsv);
  for (PrfFldName* e = set->ftab->first; e != nullptr; e = e->next)
    if (e->hash == hash && locStricmp(locale, e->name, name) == 0) return e;
  return nullptr;
}

ZYN_API PrfFldName* FtabFind(PrfSet* set, const char* name) {
  Gsv* gsv = set->gsv;
  PrfFtab* t = set->ftab;
  char upper[PRF_FIELD_NAME_SIZE];
  if (name == nullptr || !PrfUpper(gsv, name, upper, sizeof upper)) {
    PrfTooLong(gsv, "field name", name != nullptr ? strlen(name) + 1 : 0, PRF_FIELD_NAME_SIZE);
    return nullptr;
  }
  auto* e = static_cast<PrfFldName*>(PrfPoolAlloc(set->pools[kPoolFldValue]));
  char* copy = e != nullptr ? HEAP_strcpy(gsv, t->heap, upper, 0) : nullptr;
  if (copy == nullptr) {
    PrfPoolRelease(set->pools[kPoolFldValue], e);
    PrfNoMemory(gsv, "FtabFind");
    return nullptr;
  }
  e->name = copy;
  e->hash = UTL_strihash(gsv, upper);
  e->slot = PrfSlotAlloc(set, 16);
  e->next = t->first;
  t->first = e;
  return e;
}

ZYN_API PrfFld* FtabFldFind(PrfSet* set, const char* name, uint16_t op, const char* value) {
  PrfFldName* e = FtabLookup(set, name);
  if (e == nullptr || value == nullptr) return nullptr;
  for (PrfFld* t = e->tests; t != nullptr; t = t->next)
    if (t->node.op == op && SameConstant(set->gsv, op, t->value, value)) return t;
  return nullptr;
}

ZYN_API PrfFld* FtabFldInsert(PrfSet* set, const char* name, uint16_t op, const char* value) {
  Gsv* gsv = set->gsv;
  PrfFldName* e = FtabLookup(set, name);
  const bool made = e == nullptr;
  if (made) e = FtabFind(set, name);
  if (e == nullptr) return nullptr;
  auto* t = static_cast<PrfFld*>(PrfPoolAlloc(set->pools[kPoolFld]));
  char* copy = t != nullptr
                   ? HEAP_strcpy_big(gsv, set->ftab->heap, value != nullptr ? value : "", 0)
                   : nullptr;
  if (copy == nullptr) {
    PrfPoolRelease(set->pools[kPoolFld], t);
    if (made) FieldRemove(set, e);
    PrfNoMemory(gsv, "FtabFldInsert");
    return nullptr;
  }
  t->node.kind = PRF_KIND_FIELD;
  t->node.op = op;
  t->node.slot = PrfSlotAlloc(set, 12);
  t->value = copy;
  t->owner = e;
  t->next = e->tests;
  e->tests = t;
  return t;
}

ZYN_API int FtabFldRemove(PrfSet* set, PrfFld* test) {
  if (test == nullptr) return -2;
  PrfFldName* e = test->owner;
  if (e != nullptr) {
    for (PrfFld** at = &e->tests; *at != nullptr; at = &(*at)->next)
      if (*at == test) {
        *at = test->next;
        break;
      }
  }
  HEAP_free_huge(set->gsv, set->ftab->heap, test->value);
  PrfSlotFree(set, test->node.slot, 12);
  PrfPoolRelease(set->pools[kPoolFld], test);
  if (e != nullptr && e->tests == nullptr) FieldRemove(set, e);
  return 0;
}

ZYN_API int FtabFieldNames(PrfSet* set, char*** out, uint32_t* count) {
  Gsv* gsv = set->gsv;
  *out = nullptr;
  *count = 0;
  uint32_t n = 0;
  for (PrfFldName* e = set->ftab->first; e != nullptr; e = e->next) ++n;
  auto** names = static_cast<char**>(
      HEAP_alloc_huge(gsv, set->heap, static_cast<uint32_t>((n + 1) * sizeof(char*)), 0));
  if (names == nullptr) return -2;
  uint32_t i = 0;
  for (PrfFldName* e = set->ftab->first; e != nullptr; e = e->next) {
    names[i] = HEAP_strcpy(gsv, set->heap, e->name, 0);
    if (names[i] == nullptr) {
      FtabNamesFree(set, names);
      return -2;
    }
    ++i;
  }
  *out = names;
  *count = n;
  return 0;
}

ZYN_API void FtabNamesFree(PrfSet* set, char** names) {
  if (names == nullptr) return;
  for (char** p = names; *p != nullptr; ++p) HEAP_free(set->gsv, set->heap, *p);
  HEAP_free_huge(set->gsv, set->heap, names);
}

ZYN_API int FtabPack(PrfSet* set) {
  PrfPoolPack(set->pools[kPoolFld], set, RelocateTest);
  PrfPoolPack(set->pools[kPoolFldValue], set, RelocateName);
  return 0;
}

}  // extern "C"
