// Field access by name: the descriptor's name table (every field's own name and every alias,
// sorted ignoring case in the session's character set, null names last), lookups, the KDBN_*
// operations, and aliases, which name a field and its companions at once.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/locale/loc_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

// The empty suffix must stay first: AddAlias takes index 0 as the alias itself and gives only that
// entry the alias and display flags. The other suffixes name the companions of a field, so an
// alias "A" of field "X" also makes "A_FN" lead to "X_FN" where that field exists.
constexpr const char* kSuffixes[] = {"", "_FN", "_OF", "_SZ", "_MI", "_MX", "_IX", "_RN"};
// Must equal the number of suffixes above, since AddAlias walks them by index.
constexpr int kSuffixCount = 8;
// The size of a composed name with its closing zero byte, so at most 255 characters.
constexpr size_t kNameMax = 256;

// The one order that sorting and searching share. A null name against a real one gives 1 - 0 = 1
// and so sorts after it; two null names are equal.
int Compare(Gsv* gsv, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a == nullptr) - (b == nullptr);
  return locStricmp(LocSessionLocale(gsv), a, b);
}

// Has to run after each change to the names, because Find halves the table and relies on its
// order. Entries move here, so an index or reference taken earlier may then mean another entry.
void Sort(Gsv* gsv, KdbDescriptor* d) {
  std::sort(d->names, d->names + d->name_count,
            [gsv](const KdbNameEntry& a, const KdbNameEntry& b) {
              return Compare(gsv, a.name, b.name) < 0;
            });
  // Each entry records its own index, which is out of date as soon as the order changes.
  for (uint16_t i = 0; i < d->name_count; ++i) d->names[i].position = i;
}

// The index of name in the table, or -1.
int Find(Gsv* gsv, const KdbDescriptor* d, const char* name) {
  int lo = 0, hi = d->name_count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = Compare(gsv, name, d->names[mid].name);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return -1;
}

// Makes room for more entries, at least doubling the capacity when the table is full, so that
// adding aliases one by one seldom reallocates. The table and its capacity change only after the
// allocation succeeded; on false the old ones still stand.
bool Grow(Gsv* gsv, KdbDescriptor* d, int more) {
  if (d->name_count + more <= d->name_capacity) return true;
  const int want = std::max(d->name_count + more, 2 * d->name_capacity);
  // The count and the capacity are kept in 16 bits.
  if (want > UINT16_MAX) return false;
  void* b = HEAP_realloc_huge(gsv, d->heap, d->names,
                              static_cast<uint32_t>(sizeof(KdbNameEntry) * want), HEAP_NO_COLOR);
  if (b == nullptr) return false;
  d->names = static_cast<KdbNameEntry*>(b);
  d->name_capacity = static_cast<uint16_t>(want);
  return true;
}

// Clears the entry but leaves it in the table, so Compact has to follow before the next search. An
// entry marked kNameOwn points at the name held by the field itself, which must not be freed here.
void FreeName(Gsv* gsv, KdbDescriptor* d, KdbNameEntry& e) {
  if (!(e.flags & kNameOwn)) HEAP_free(gsv, d->heap, e.name);
  e.name = nullptr;
}

// Joins a and b in a buffer of kNameMax bytes, or returns false and leaves it untouched. With
// "_FN", a name of 252 characters still fits (255 and the zero byte), while one of 253 is refused.
bool Concat(char* out, const char* a, const char* b) {
  size_t n = strlen(a), m = strlen(b);
  if (n + m >= kNameMax) return false;
  memcpy(out, a, n);
  memcpy(out + n, b, m + 1);
  return true;
}

// Removes the entries whose name is null (after FreeName) and sorts again.
void Compact(Gsv* gsv, KdbDescriptor* d) {
  uint16_t k = 0;
  // Moves the kept entries down in place; k never passes i, so no entry is overwritten before it
  // has been looked at.
  for (uint16_t i = 0; i < d->name_count; ++i)
    if (d->names[i].name != nullptr) d->names[k++] = d->names[i];
  d->name_count = k;
  Sort(gsv, d);
}

// Removes the alias and whichever of its companions are in the table. It fails, with a message,
// only when none of these names was found.
int RemoveAlias(Gsv* gsv, KdbHandle* h, const char* alias) {
  KdbDescriptor* d = h->descriptor;
  bool found = false;
  char name[kNameMax];
  for (const char* suffix : kSuffixes) {
    if (!Concat(name, alias, suffix)) continue;
    int i = Find(gsv, d, name);
    if (i < 0) continue;
    KdbNameEntry& e = d->names[i];
    KdbField* f = KdbFieldQuiet(h, e.field);
    // The field's display name goes too, but only if it is this very alias. The comparison reads
    // e.name, so it must come before FreeName.
    if (f != nullptr && f->display != nullptr && Compare(gsv, f->display, e.name) == 0) {
      HEAP_free(gsv, d->heap, f->display);
      f->display = nullptr;
    }
    FreeName(gsv, d, e);
    found = true;
    // Closes the gap at once, since the next suffix is searched for in the same table. From here
    // on e no longer refers to the removed entry.
    Compact(gsv, d);
  }
  if (found) return 0;
  MSG_message(gsv, MCLASS_ERROR, KDB_E_ALIAS_MISSING, alias);
  return -2;
}

// Points the alias, and its companions as far as the field has them, at the fields' numbers. A
// missing companion is normal; only when no suffix leads to a field is it an error. Running out of
// memory midway leaves the names already added in place.
int AddAlias(Gsv* gsv, KdbHandle* h, const KdbAlias& a) {
  KdbDescriptor* d = h->descriptor;
  bool any = false;
  char name[kNameMax], target[kNameMax];
  for (int k = 0; k < kSuffixCount; ++k) {
    if (!Concat(target, a.field, kSuffixes[k]) || !Concat(name, a.alias, kSuffixes[k])) continue;
    // The target may itself be an alias. The number of the field is what gets stored, so the new
    // alias goes on working if the other one is removed later.
    int field = KDBN_id_quiet(gsv, h, target);
    if (field < 0) continue;
    any = true;
    int i = Find(gsv, d, name);
    if (i < 0) {
      if (!Grow(gsv, d, 1)) return KdbNoMemory(gsv);
      char* copy = HEAP_strcpy(gsv, d->heap, name, HEAP_NO_COLOR);
      if (copy == nullptr) return KdbNoMemory(gsv);
      d->names[d->name_count++] = KdbNameEntry{copy, 0, 0, field};
      Sort(gsv, d);
      // Sorting moved the new entry, so its place is looked up again.
      i = Find(gsv, d, name);
    }
    KdbNameEntry& e = d->names[i];
    // A name already in the table is pointed at the new field instead of being entered twice.
    e.field = field;
    if (k == 0) {
      // kNameOwn is carried over, because it decides whether FreeName may free the name.
      e.flags =
          static_cast<uint16_t>((e.flags & kNameOwn) | kNameAlias | (a.display ? kNameDisplay : 0));
      if (a.display) {
        KdbField* f = KdbFieldQuiet(h, field);
        // The copy is made before the old display name is freed, so a failed allocation leaves the
        // old one in use.
        char* copy = HEAP_strcpy(gsv, d->heap, a.alias, HEAP_NO_COLOR);
        if (copy == nullptr) return KdbNoMemory(gsv);
        HEAP_free(gsv, d->heap, f->display);
        f->display = copy;
      }
    }
  }
  if (any) return 0;
  MSG_message(gsv, MCLASS_ERROR, KDB_E_ALIAS_FIELD, a.alias, a.field);
  return -2;
}

}  // namespace

int KdbNamesBuild(Gsv* gsv, KdbHandle* h) {
  KdbDescriptor* d = h->descriptor;
  // An existing table is never rebuilt, as that would lose its aliases.
  if (d->names != nullptr) return -2;
  d->name_count = 0;
  d->name_capacity = 0;
  // Up to 32767 fields are accepted, so even a full table can double once, to 65534 entries,
  // within the 16-bit capacity.
  if (d->field_count > UINT16_MAX / 2) return KdbFail(gsv, "%s: too many fields", h->display);
  // Room for at least one entry is asked for even without fields, so that a null table means one
  // not built yet.
  if (!Grow(gsv, d, std::max(d->field_count, 1))) return KdbNoMemory(gsv);
  for (int i = 0; i < d->field_count; ++i)
    d->names[d->name_count++] = KdbNameEntry{d->fields[i].field->name, kNameOwn, 0, i};
  Sort(gsv, d);
  return 0;
}

extern "C" {

// Returns the field's number, or the negative KDB_E_FIELD_NAME without a message.
ZYN_API int KDBN_id_quiet(Gsv* gsv, KdbHandle* h, const char* name) {
  if (h == nullptr || name == nullptr || h->descriptor == nullptr) return KDB_E_FIELD_NAME;
  const KdbDescriptor* d = h->descriptor;
  int i = d->names != nullptr ? Find(gsv, d, name) : -1;
  if (i >= 0) return d->names[i].field;
  // Names the table does not have are compared with the fields' own names one by one, so lookups
  // also work before the table is built.
  for (int k = 0; k < d->field_count; ++k)
    if (Compare(gsv, d->fields[k].field->name, name) == 0) return k;
  return KDB_E_FIELD_NAME;
}

ZYN_API int KDBN_id(Gsv* gsv, KdbHandle* h, const char* name) {
  int field = KDBN_id_quiet(gsv, h, name);
  if (field < 0)
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIELD_NAME, h != nullptr ? h->display : "",
                name != nullptr ? name : "");
  return field;
}

// Like the other operations by name below: KDBN_id finds the field and reports an unknown name,
// then the KDBF function of the same purpose does the work by number.
ZYN_API int32_t KDBN_num_entries(Gsv* gsv, KdbHandle* h, const char* name) {
  int f = KDBN_id(gsv, h, name);
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_num_entries(gsv, h, f);
}

ZYN_API int32_t KDBN_entry_size(Gsv* gsv, KdbHandle* h, const char* name, int32_t record) {
  int f = KDBN_id(gsv, h, name);
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_entry_size(gsv, h, f, record);
}

ZYN_API int KDBN_read_entry(Gsv* gsv, KdbHandle* h, const char* name, int32_t record, void* buffer,
                            int32_t size) {
  int f = KDBN_id(gsv, h, name);
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_read_entry(gsv, h, f, record, buffer, size);
}

ZYN_API int KDBN_write_entry(Gsv* gsv, KdbHandle* h, const char* name, int32_t record,
                             const void* data, int32_t length) {
  int f = KDBN_id(gsv, h, name);
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_write_entry(gsv, h, f, record, data, length);
}

ZYN_API int KDBN_read_column(Gsv* gsv, KdbHandle* h, const char* name, int32_t first, int32_t end,
                             void* buffer, int32_t size) {
  int f = KDBN_id(gsv, h, name);
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_read_column(gsv, h, f, first, end, buffer, size);
}

ZYN_API int KDBN_write_string(Gsv* gsv, KdbHandle* h, const char* name, int32_t record,
                              const char* text) {
  int f = KDBN_id(gsv, h, name);
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_write_string(gsv, h, f, record, text);
}

ZYN_API int KDBN_read_integer(Gsv* gsv, KdbHandle* h, const char* name, int32_t record,
                              int32_t* value) {
  int f = KDBN_id(gsv, h, name);
  // An unknown name still leaves a defined value, here 0, and in KDBN_read_printed an empty
  // string.
  if (f < 0 && value != nullptr) *value = 0;
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_read_integer(gsv, h, f, record, value);
}

ZYN_API int KDBN_write_integer(Gsv* gsv, KdbHandle* h, const char* name, int32_t record,
                               int32_t value) {
  int f = KDBN_id(gsv, h, name);
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_write_integer(gsv, h, f, record, value);
}

ZYN_API int KDBN_read_printed(Gsv* gsv, KdbHandle* h, const char* name, int32_t record,
                              char* buffer, int size, int flags) {
  int f = KDBN_id(gsv, h, name);
  if (f < 0 && buffer != nullptr && size > 0) buffer[0] = '\0';
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_read_printed(gsv, h, f, record, buffer, size, flags);
}

ZYN_API int KDBN_write_printed(Gsv* gsv, KdbHandle* h, const char* name, int32_t record,
                               const char* text) {
  int f = KDBN_id(gsv, h, name);
  return f < 0 ? KDB_E_FIELD_NAME : KDBF_write_printed(gsv, h, f, record, text);
}

ZYN_API int KdbAliasesInit(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr || h->descriptor == nullptr) return -2;
  return KdbNamesBuild(gsv, h);
}

// Applies the entries in order; one with a null field removes its alias. A failing entry does not
// stop the later ones or undo the earlier ones, it only makes the result -2.
ZYN_API int KdbAliasesSet(Gsv* gsv, KdbHandle* h, int count, const KdbAlias* entries) {
  if (h == nullptr || h->descriptor == nullptr || (count > 0 && entries == nullptr)) return -2;
  if (h->descriptor->names == nullptr && KdbNamesBuild(gsv, h) < 0) return -2;
  int rc = 0;
  for (int i = 0; i < count; ++i) {
    const KdbAlias& a = entries[i];
    if (a.alias == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_ALIAS_NULL);
      rc = -2;
    } else if (a.field == nullptr ? RemoveAlias(gsv, h, a.alias) < 0 : AddAlias(gsv, h, a) < 0) {
      rc = -2;
    }
  }
  Sort(gsv, h->descriptor);
  return rc;
}

// Gives copies that the caller returns through KdbAliasesGetFree with the same count. Companions
// are not listed, as only the bare alias carries kNameAlias. Without aliases the result is 0 with
// a null list.
ZYN_API int KdbAliasesGet(Gsv* gsv, KdbHandle* h, int* count, KdbAlias** entries) {
  if (count != nullptr) *count = 0;
  if (entries != nullptr) *entries = nullptr;
  if (h == nullptr || h->descriptor == nullptr || count == nullptr || entries == nullptr) return -2;
  const KdbDescriptor* d = h->descriptor;
  int n = 0;
  for (uint16_t i = 0; i < d->name_count; ++i)
    if (d->names[i].flags & kNameAlias) ++n;
  if (n == 0) return 0;
  KdbAlias* out = static_cast<KdbAlias*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(sizeof(KdbAlias) * n), HEAP_NO_COLOR));
  if (out == nullptr) return KdbNoMemory(gsv);
  int k = 0;
  for (uint16_t i = 0; i < d->name_count; ++i) {
    const KdbNameEntry& e = d->names[i];
    if (!(e.flags & kNameAlias)) continue;
    out[k].alias = HEAP_strcpy(gsv, nullptr, e.name, HEAP_NO_COLOR);
    // The field's own name is given, even if the alias was set through another alias.
    out[k].field = HEAP_strcpy(gsv, nullptr, d->fields[e.field].field->name, HEAP_NO_COLOR);
    out[k].display = (e.flags & kNameDisplay) ? 1 : 0;
    if (out[k].alias == nullptr || out[k].field == nullptr) {
      // k + 1 takes in the current entry, of which one string may have been made. The caller's
      // outputs are still 0 and null then.
      KdbAliasesGetFree(gsv, k + 1, out);
      return KdbNoMemory(gsv);
    }
    ++k;
  }
  *count = n;
  *entries = out;
  return 0;
}

ZYN_API int KdbAliasesGetFree(Gsv* gsv, int count, KdbAlias* entries) {
  if (entries == nullptr) return 0;
  for (int i = 0; i < count; ++i) {
    HEAP_free(gsv, nullptr, entries[i].alias);
    HEAP_free(gsv, nullptr, entries[i].field);
  }
  HEAP_free_huge(gsv, nullptr, entries);
  return 0;
}

}  // extern "C"
