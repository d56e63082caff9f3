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

// Keeps field tests on two levels of linked lists: the table heads a list of field names, and each
// name heads the list of its tests. A hash index over field, operator and constant sits beside
// them as a shortcut that may be absent. FtabFldInsert creates a missing field and enters the test
// in both places; FtabFldRemove takes it out again and drops the field with its last test, so
// FieldRemove only meets entries without tests. FtabCreate must come before the other calls, and
// FtabPack can move entries, after which the relocate functions repair the links.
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

// Must ignore case exactly when SameConstant does, by the same modifier bit. Otherwise two
// constants that count as equal could get different hashes and a search would miss the test.
uint16_t ConstantHash(Gsv* gsv, uint16_t op, const char* value) {
  return (op & TPOP_MOD_CASE) != 0 ? UTL_strhash(gsv, value) : UTL_strihash(gsv, value);
}

bool SameConstant(Gsv* gsv, uint16_t op, const char* a, const char* b) {
  if ((op & TPOP_MOD_CASE) != 0) return locStreq(CSetCurrent(gsv), a, b) != 0;
  return locStricmp(LocSessionLocale(gsv), a, b) == 0;
}

// The index's key: the field's name (its table copy, which never moves), the operator and the
// constant (the test's copy).
struct TestKey {
  const char* name;
  const char* value;
  uint16_t op;
};

uint16_t KeyHash(Gsv* gsv, uintptr_t, int, const void* key) {
  const auto* k = static_cast<const TestKey*>(key);
  // The name enters by address, to match KeyCompare. The low four bits are dropped and the rest
  // folded to 16 bits: 0x12345670 becomes 0x01234567, and 0x4567 ^ 0x0123 gives 0x4444.
  const auto name = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(k->name) >> 4);
  return static_cast<uint16_t>(ConstantHash(gsv, k->op, k->value) ^ (k->op * 40503u) ^ name ^
                               (name >> 16));
}

int KeyCompare(Gsv* gsv, uintptr_t, int, const void* a, const void* b) {
  const auto* x = static_cast<const TestKey*>(a);
  const auto* y = static_cast<const TestKey*>(b);
  // Names are compared as pointers, so a key must carry the name from the field's own entry, as
  // found by FtabLookup; a caller's string with the same letters would not match. As with strcmp,
  // 0 means equal.
  return x->name == y->name && x->op == y->op && SameConstant(gsv, x->op, x->value, y->value) ? 0
                                                                                              : 1;
}

TestKey KeyOf(const PrfFld* test) {
  return TestKey{test->owner->name, test->value, test->node.op};
}

// Without memory for an entry the index goes: the lists alone find tests from then on.
void IndexDrop(PrfFtab* t) {
  UtlHashTableDestroy(t->index);
  t->index = nullptr;
}

void IndexAdd(PrfFtab* t, PrfFld* test) {
  if (t->index == nullptr) return;
  const TestKey key = KeyOf(test);
  // An index lacking one test is worse than none: FtabFldFind takes a miss in the index as final.
  // So a failed insert drops the whole index.
  if (UtlHashTableInsert(t->index, &key, reinterpret_cast<uintptr_t>(test)) < 0) IndexDrop(t);
}

// Takes the entry of a test out of the index when it names that test (an equal test made by a
// direct insert has no entry of its own).
void IndexRemove(PrfFtab* t, const PrfFld* test, const TestKey& key) {
  uintptr_t found = 0;
  if (t->index != nullptr && UtlHashTableFind(t->index, &key, &found) == 0 &&
      found == reinterpret_cast<uintptr_t>(test))
    UtlHashTableDelete(t->index, &key);
}

// A test moved: the network and its field's list point at its new place.
int RelocateTest(void* owner, void* new_entry, void* old_entry) {
  auto* set = static_cast<PrfSet*>(owner);
  auto* moved = static_cast<PrfFld*>(new_entry);
  auto* old = static_cast<PrfFld*>(old_entry);
  PrfFld** at = &moved->owner->tests;
  while (*at != nullptr && *at != old) at = &(*at)->next;
  // The old address is still in the list at this point and serves to find the link to change. If
  // it is not there, nothing has been altered yet.
  if (*at == nullptr) return -2;
  *at = moved;
  PrfNodeRelocate(set, &moved->node, &old->node);
  PrfFtab* t = set->ftab;
  const TestKey key = KeyOf(moved);
  uintptr_t found = 0;
  if (t->index != nullptr && UtlHashTableFind(t->index, &key, &found) == 0 &&
      found == reinterpret_cast<uintptr_t>(old)) {
    // The key's strings did not move, so the key built from the new entry still finds the old one.
    // The index holds the test's address, hence the delete and fresh insert.
    UtlHashTableDelete(t->index, &key);
    IndexAdd(t, moved);
  }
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
  // The index needs no change here: its keys hold the name string, not the address of the entry.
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
    // Both pools are made on the heap about to be destroyed, so the set must not keep pointers to
    // them.
    set->pools[kPoolFld] = set->pools[kPoolFldValue] = nullptr;
    HEAP_destroy(gsv, heap);
    return PrfNoMemory(gsv, "FtabCreate");
  }
  t->heap = heap;
  t->index = nullptr;
  // The copied key is the TestKey struct alone; the strings it points to stay with the field and
  // the test. Failing to make the index is not an error, as the lists can do its work.
  if (UtlHashTableCreate(gsv, 0, UTL_HASH_CHECK | UTL_HASH_COPY_KEYS, sizeof(TestKey), KeyHash,
                         KeyCompare, &t->index) != 0)
    t->index = nullptr;
  set->ftab = t;
  return 0;
}

ZYN_API void FtabDestroy(PrfSet* set) {
  if (set == nullptr || set->ftab == nullptr) return;
  set->pools[kPoolFld] = set->pools[kPoolFldValue] = nullptr;
  UtlHashTableDestroy(set->ftab->index);
  // Entries, names and constants all live on this heap and go with it. The index was created
  // outside it and is destroyed separately.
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

// Makes a new entry without looking for an existing one. Call it after FtabLookup has found
// nothing: a second entry of the same name would go to the front of the list and hide the first
// one's tests.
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
  if (PrfFtab* table = set->ftab; table->index != nullptr) {
    const TestKey key{e->name, value, op};
    uintptr_t found = 0;
    // With an index present the lists are not consulted, even on a miss.
    return UtlHashTableFind(table->index, &key, &found) == 0 ? reinterpret_cast<PrfFld*>(found)
                                                             : nullptr;
  }
  const uint16_t hash = ConstantHash(set->gsv, op, value);
  for (PrfFld* t = e->tests; t != nullptr; t = t->next)
    if (t->node.op == op && t->value_hash == hash && SameConstant(set->gsv, op, t->value, value))
      return t;
  return nullptr;
}

// Does not check for an equal test, so a caller that wants to share one asks FtabFldFind first. A
// null value is stored as an empty string.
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
    // Only a field made by this very call is taken back; one that existed before may still hold
    // other tests.
    if (made) FieldRemove(set, e);
    PrfNoMemory(gsv, "FtabFldInsert");
    return nullptr;
  }
  t->node.kind = PRF_KIND_FIELD;
  t->node.op = op;
  // The size given here must match the one FtabFldRemove frees, just as the 16 of a field's slot
  // must match in FtabFind and FieldRemove.
  t->node.slot = PrfSlotAlloc(set, 12);
  t->value = copy;
  t->value_hash = ConstantHash(gsv, op, copy);
  t->owner = e;
  t->next = e->tests;
  e->tests = t;
  // Comes last because the key is built from the owner, value and operator set above.
  IndexAdd(set->ftab, t);
  return t;
}

ZYN_API int FtabFldRemove(PrfSet* set, PrfFld* test) {
  if (test == nullptr) return -2;
  PrfFldName* e = test->owner;
  if (e != nullptr) {
    // Must happen before the value is freed, since both this key and the one in the index point at
    // that string.
    IndexRemove(set->ftab, test, KeyOf(test));
    for (PrfFld** at = &e->tests; *at != nullptr; at = &(*at)->next)
      if (*at == test) {
        *at = test->next;
        break;
      }
  }
  HEAP_free_huge(set->gsv, set->ftab->heap, test->value);
  PrfSlotFree(set, test->node.slot, 12);
  PrfPoolRelease(set->pools[kPoolFld], test);
  // After this the field entry may be gone, so a caller must not use a PrfFldName it held from
  // before.
  if (e != nullptr && e->tests == nullptr) FieldRemove(set, e);
  return 0;
}

ZYN_API int FtabFieldNames(PrfSet* set, char*** out, uint32_t* count) {
  Gsv* gsv = set->gsv;
  *out = nullptr;
  *count = 0;
  uint32_t n = 0;
  for (PrfFldName* e = set->ftab->first; e != nullptr; e = e->next) ++n;
  // One slot more than there are names, for the null that ends the array: 3 fields take 4
  // pointers.
  auto** names = static_cast<char**>(
      HEAP_alloc_huge(gsv, set->heap, static_cast<uint32_t>((n + 1) * sizeof(char*)), 0));
  if (names == nullptr) return -2;
  uint32_t i = 0;
  for (PrfFldName* e = set->ftab->first; e != nullptr; e = e->next) {
    names[i] = HEAP_strcpy(gsv, set->heap, e->name, 0);
    if (names[i] == nullptr) {
      // The slot that just failed holds null, so the walk in FtabNamesFree stops there and frees
      // exactly the names copied so far.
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
  // Pointers to tests or field names obtained before packing may be stale afterwards and should be
  // looked up again.
  PrfPoolPack(set->pools[kPoolFld], set, RelocateTest);
  PrfPoolPack(set->pools[kPoolFldValue], set, RelocateName);
  return 0;
}

}  // extern "C"
