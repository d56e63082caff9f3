// The field schema of a collection (the visible fields of its style document-data database and
// the fields of its gateway's "DOCUMENTS" table) and the aliases of field names.
//
// Field and alias names ignore (ASCII) case. An alias may not begin with "_" nor with the
// product prefix "Zyn" in any case.
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include "collection/collection_lib.h"

using zyn_coll::GsvOf;
using zyn_coll::SameName;

namespace {

// A null or empty alias passes, so callers need no test of their own. The length test keeps the
// prefix comparison inside the string: "zYnTitle" and a bare "zyn" are refused, "Zy" is not.
bool AliasRefused(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (name[0] == '_') return true;
  return strlen(name) >= 3 && (name[0] == 'Z' || name[0] == 'z') &&
         (name[1] == 'Y' || name[1] == 'y') && (name[2] == 'N' || name[2] == 'n');
}

// A copy of a record imported (or exported) through map.
ZynCollAlias* Convert(Gsv* gsv, CSetCharMap* map, const ZynCollAlias* r, bool import) {
  // The result owns its two strings, made by CSetStrImport or CSetStrExport, and the record
  // itself; each must be released separately, as FreeList does.
  auto* a =
      static_cast<ZynCollAlias*>(HEAP_alloc(gsv, nullptr, sizeof(ZynCollAlias), HEAP_NO_COLOR));
  if (a == nullptr) return nullptr;
  // A caller may pass a shorter record, so no more than its stated size is read. A string pointer
  // counts only when the size covers it whole: a record that ends where field begins gives its
  // alias, and its field is taken as "".
  const size_t n = r->size < sizeof(ZynCollAlias) ? r->size : sizeof(ZynCollAlias);
  memcpy(a, r, n);
  a->size = sizeof(ZynCollAlias);
  const char* alias = n >= offsetof(ZynCollAlias, field) ? r->alias : nullptr;
  const char* field = n >= offsetof(ZynCollAlias, kind) ? r->field : nullptr;
  // The memcpy left the caller's own pointers in the copy. Both are replaced here before the
  // failure branch tests them, so that it frees only strings made by this function.
  a->alias = import ? CSetStrImport(gsv, map, alias != nullptr ? alias : "")
                    : CSetStrExport(gsv, map, alias != nullptr ? alias : "");
  a->field = import ? CSetStrImport(gsv, map, field != nullptr ? field : "")
                    : CSetStrExport(gsv, map, field != nullptr ? field : "");
  if (a->alias == nullptr || a->field == nullptr) {
    if (a->alias != nullptr) CSetStrFree(gsv, const_cast<char*>(a->alias));
    if (a->field != nullptr) CSetStrFree(gsv, const_cast<char*>(a->field));
    HEAP_free(gsv, nullptr, a);
    return nullptr;
  }
  return a;
}

// Takes an array of separately allocated records. The count must not exceed the entries already
// filled, since the slots after them hold no valid pointers.
void FreeList(Gsv* gsv, int count, ZynCollAlias** list) {
  if (list == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (list[i] == nullptr) continue;
    CSetStrFree(gsv, const_cast<char*>(list[i]->alias));
    CSetStrFree(gsv, const_cast<char*>(list[i]->field));
    HEAP_free(gsv, nullptr, list[i]);
  }
  HEAP_free(gsv, nullptr, list);
}

// All or nothing: out stays null unless every record was converted. A count of zero or less
// succeeds with a null list, while a null record fails the whole import.
int ImportList(Gsv* gsv, CSetCharMap* map, int count, const ZynCollAlias* const* records,
               ZynCollAlias*** out) {
  *out = nullptr;
  if (count <= 0) return 0;
  if (records == nullptr) return -2;
  auto** list = static_cast<ZynCollAlias**>(HEAP_alloc(
      gsv, nullptr, static_cast<uint32_t>(count * sizeof(ZynCollAlias*)), HEAP_NO_COLOR));
  if (list == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  for (int i = 0; i < count; ++i) {
    list[i] = records[i] != nullptr ? Convert(gsv, map, records[i], true) : nullptr;
    if (list[i] == nullptr) {
      // Only the entries before i are complete. A failure at i = 2 releases records 0 and 1 and
      // then the array.
      FreeList(gsv, i, list);
      MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
      return -2;
    }
  }
  *out = list;
  return 0;
}

}  // namespace

// A name with "_" third from its end is judged by the field it is built on: "TITLE_MX" gives the
// base "TITLE" and the tail "MX". Without such a base field the name is an ordinary one and stays
// visible. A base of kind 3 hides it whatever the tail, one of kind 4 shows it, and for other
// kinds the tail decides.
int kidxSchemaFieldVisible(Gsv* gsv, KdbHandle* db, int, const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '_') return ZYN_NO;
  const size_t n = strlen(name);
  // The length test comes first because n - 3 is unsigned and would wrap for shorter names.
  if (n < 3 || name[n - 3] != '_') return ZYN_YES;
  char base[256];
  if (n - 3 >= sizeof base) return ZYN_YES;
  memcpy(base, name, n - 3);
  base[n - 3] = '\0';
  const int id = KDBN_id_quiet(gsv, db, base);
  if (id < 0) return ZYN_YES;
  const int kind = KDBF_type(gsv, db, id) & KDB_KIND_MASK;
  if (kind == 3) return ZYN_NO;
  if (kind == 4) return ZYN_YES;
  const char* tail = name + n - 2;
  return SameName(tail, "MX") || SameName(tail, "MI") || SameName(tail, "IX") ? ZYN_NO : ZYN_YES;
}

// The field names are not freed: the entries only point to names held by the style database and
// the gateway table. Clearing the pointer makes a second call harmless.
void kidxSchemaFree(ZynCollection* c) {
  if (c->schema == nullptr) return;
  Gsv* gsv = GsvOf(c);
  HEAP_free(gsv, nullptr, c->schema->fields);
  HEAP_free(gsv, nullptr, c->schema);
  c->schema = nullptr;
}

// The old schema goes first and the new one is attached only when complete, so after a failure the
// collection has no schema rather than a partial one.
int kidxSchemaBuild(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  kidxSchemaFree(c);
  const int db_fields = c->style_ddd != nullptr ? KDB_num_fields(gsv, c->style_ddd) : 0;
  const int gw_fields = c->binding.table != nullptr ? c->binding.table->field_count : 0;
  auto* s = static_cast<ZynSchema*>(HEAP_alloc(gsv, nullptr, sizeof(ZynSchema), HEAP_NO_COLOR));
  // Room for every field of both sources, though some are skipped below. The extra entry keeps the
  // size above zero when there are no fields.
  const int room = (db_fields > 0 ? db_fields : 0) + gw_fields + 1;
  auto* f =
      s != nullptr
          ? static_cast<ZynCollField*>(HEAP_alloc(
                gsv, nullptr, static_cast<uint32_t>(room * sizeof(ZynCollField)), HEAP_NO_COLOR))
          : nullptr;
  if (f == nullptr) {
    if (s != nullptr) HEAP_free(gsv, nullptr, s);
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  s->fields = f;
  s->count = 0;
  for (int i = 0; i < db_fields; ++i) {
    const char* name = KDBF_name(gsv, c->style_ddd, i);
    if (kidxSchemaFieldVisible(gsv, c->style_ddd, i, name) != ZYN_YES) continue;
    const int type = KDBF_type(gsv, c->style_ddd, i);
    const int kind = type & KDB_KIND_MASK;
    uint32_t vt;
    // The value type comes from bits 4 to 7 of the type, so 48 and 80 both give 4. Only for 0 does
    // the kind matter as well: kind 4 gives 6, the others give 1.
    switch (type & 0xF0) {
      case 0:
        vt = kind == 4 ? 6 : 1;
        break;
      case 16:
        vt = 2;
        break;
      case 32:
        vt = 3;
        break;
      case 48:
      case 80:
        vt = 4;
        break;
      case 64:
        vt = 5;
        break;
      default:
        continue;  // a value kind the schema does not describe stays out of it
    }
    ZynCollField& e = f[s->count++];
    // The width is filled in for kind 2 only and is 0 otherwise. The 1 before it marks a field of
    // the style database; gateway fields carry a 2 there.
    e = ZynCollField{
        0,
        name,
        vt,
        1,
        kind == 2 ? static_cast<uint32_t>(KDBF_physical_width(gsv, c->style_ddd, i)) : 0u,
        kind == 1 ? static_cast<uint32_t>(ZYN_YES) : static_cast<uint32_t>(ZYN_NO)};
  }
  // Gateway fields come second, so on equal names the style database's entry wins, and of two
  // gateway fields the earlier. Only listed fields are compared: a hidden style field does not
  // keep out a gateway field of the same name.
  for (int i = 0; i < gw_fields; ++i) {
    const KgwField& g = c->binding.table->fields[i];
    bool twice = false;
    for (uint16_t k = 0; k < s->count && !twice; ++k) twice = SameName(f[k].name, g.name);
    if (twice || (g.kind != KGW_KIND_TEXT && g.kind != KGW_KIND_STREAM)) continue;
    f[s->count++] = ZynCollField{0, g.name, g.kind == KGW_KIND_TEXT ? 1u : 6u,
                                 2, g.size, static_cast<uint32_t>(ZYN_NO + (g.reserved & 1))};
  }
  c->schema = s;
  return 0;
}

// Uses the session's own character map; kidxAliSetInfo does the same with the map of the
// collection's session. Release the result with kidxAliFieldsFree and the same count.
int kidxAliListImport(ZynSession* session, int count, const ZynCollAlias* const* records,
                      ZynCollAlias*** out) {
  return ImportList(session->core->gsv, session->charmap, count, records, out);
}

int kidxAliSetInfo(ZynCollection* c, int count, const ZynCollAlias* const* records,
                   ZynCollAlias*** out) {
  return ImportList(GsvOf(c), c->session->charmap, count, records, out);
}

void kidxAliFieldsFree(ZynSession* session, int count, ZynCollAlias** list) {
  FreeList(session->core->gsv, count, list);
}

void kidxAliInfoFree(ZynCollection* c, int count, ZynCollAlias** list) {
  FreeList(GsvOf(c), count, list);
}

// Stops at the first refused alias and reports that one. Null entries are passed over.
int kidxAliNameCheck(ZynCollection* c, int count, const ZynCollAlias* const* list) {
  for (int i = 0; i < count; ++i) {
    if (list[i] != nullptr && AliasRefused(list[i]->alias)) {
      MSG_message(GsvOf(c), MCLASS_ERROR, COLL_E_ALIAS, list[i]->alias);
      return -2;
    }
  }
  return 0;
}

// Does not check the names; that is left to kidxAliNameCheck. Every entry must be non-null here. A
// count of zero or less leaves the present aliases and schema as they are.
int kidxAliAliasesSet(ZynCollection* c, int count, const ZynCollAlias* const* list) {
  if (count <= 0) return 0;
  Gsv* gsv = GsvOf(c);
  auto* a = static_cast<KdbAlias*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(count * sizeof(KdbAlias)), HEAP_NO_COLOR));
  if (a == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  // The array borrows the strings of the records, so only the array itself is freed after the
  // call.
  for (int i = 0; i < count; ++i)
    a[i] = KdbAlias{const_cast<char*>(list[i]->alias), const_cast<char*>(list[i]->field),
                    static_cast<uint8_t>(list[i]->kind == ZYN_YES)};
  const int rc = KdbAliasesSet(gsv, c->style_ddd, count, a);
  HEAP_free(gsv, nullptr, a);
  if (rc != 0) return -2;
  // If the rebuild fails, the result is -2 although the aliases are already set.
  return kidxSchemaBuild(c);
}

int kidxAliAliasesGet(ZynCollection* c, uint16_t* count, ZynCollAlias** out) {
  Gsv* gsv = GsvOf(c);
  *count = 0;
  *out = nullptr;
  int n = 0;
  KdbAlias* a = nullptr;
  if (KdbAliasesGet(gsv, c->style_ddd, &n, &a) != 0) return -2;
  if (n <= 0) return 0;
  // The count is returned in 16 bits, where 65536 would become 0; of 70000 aliases the first 65535
  // are returned.
  if (n > 65535) n = 65535;
  auto* list = static_cast<ZynCollAlias*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(n * sizeof(ZynCollAlias)), HEAP_NO_COLOR));
  int rc = list != nullptr ? 0 : -2;
  int made = 0;
  // The failing entry is counted too, because one of its strings may exist. A failure at entry 2
  // leaves made at 3, and kidxAliExportFree then releases entries 0 to 2, skipping null strings.
  for (; rc == 0 && made < n; ++made) {
    ZynCollAlias& e = list[made];
    e.size = sizeof e;
    e.version = ZYN_VERSION;
    e.alias =
        CSetStrExport(gsv, c->session->charmap, a[made].alias != nullptr ? a[made].alias : "");
    e.field =
        CSetStrExport(gsv, c->session->charmap, a[made].field != nullptr ? a[made].field : "");
    e.kind = a[made].display ? ZYN_YES : ZYN_NO;
    if (e.alias == nullptr || e.field == nullptr) rc = -2;
  }
  KdbAliasesGetFree(gsv, n, a);
  if (rc != 0) {
    if (list != nullptr) kidxAliExportFree(gsv, made, list);
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  *count = static_cast<uint16_t>(n);
  *out = list;
  return 0;
}

// Unlike the import, both input and result are one block of consecutive records. A failure is
// returned without a message.
int kidxAliListExport(ZynCollection* c, int count, const ZynCollAlias* records,
                      ZynCollAlias** out) {
  *out = nullptr;
  if (count <= 0) return 0;
  Gsv* gsv = GsvOf(c);
  auto* list = static_cast<ZynCollAlias*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(count * sizeof(ZynCollAlias)), HEAP_NO_COLOR));
  if (list == nullptr) return -2;
  for (int i = 0; i < count; ++i) {
    ZynCollAlias* x = Convert(gsv, c->session->charmap, &records[i], false);
    if (x == nullptr) {
      kidxAliExportFree(gsv, i, list);
      return -2;
    }
    // The strings pass to the list entry with the structure copy, so only the emptied record is
    // freed, not its strings.
    list[i] = *x;
    HEAP_free(gsv, nullptr, x);
  }
  *out = list;
  return 0;
}

// Releases the lists of kidxAliAliasesGet and kidxAliListExport. Their records lie in a single
// block, so they must not go to FreeList, which frees each record by itself.
void kidxAliExportFree(Gsv* gsv, int count, ZynCollAlias* list) {
  if (list == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (list[i].alias != nullptr) CSetStrFree(gsv, const_cast<char*>(list[i].alias));
    if (list[i].field != nullptr) CSetStrFree(gsv, const_cast<char*>(list[i].field));
  }
  HEAP_free(gsv, nullptr, list);
}
