// The word-index handle: a database, its schema, its partition and its limits, taken from the
// open request, the partition record and the owning index object in that order, and the per-kind
// ranges of item numbers, computed once.
#include <zyn/fw.h>
#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include "index/wordindex/fw_internal.h"

namespace {

// Sets only the fields whose resting value is not zero. Other fields, such as range_state, are
// tested later without being set here, so the block has to come zero-filled.
FwHandle* NewHandle(Gsv* gsv) {
  auto* h = static_cast<FwHandle*>(HEAP_alloc(gsv, nullptr, sizeof(FwHandle), HEAP_NO_COLOR));
  if (h == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_NO_MEMORY);
    return nullptr;
  }
  // These values stay in a handle that has no partition; FwHandleOpen overwrites them from the
  // partition record when there is one.
  h->part_number = -1;
  h->doc_base = 0xFFFF;
  h->doc_count = 0xFFFF;
  return h;
}

// The owner's limits, or the defaults where it gives none.
void TakeLimits(FwHandle* h, const FwIndexObj* owner, uint32_t list, uint32_t zone) {
  // The caller's number wins, then the owner's, then the default. Zero means "not given" at both
  // levels: list = 0 with an owner's 5000 gives 5000, and with an owner's 0 gives
  // FW_DEFAULT_LIST_LIMIT.
  h->max_list_bytes = list != 0 ? list
                      : owner != nullptr && owner->max_bytes_before_autostop != 0
                          ? owner->max_bytes_before_autostop
                          : FW_DEFAULT_LIST_LIMIT;
  h->max_zone_bytes = zone != 0 ? zone
                      : owner != nullptr && owner->max_bytes_before_zone_autostop != 0
                          ? owner->max_bytes_before_zone_autostop
                          : FW_DEFAULT_ZONE_LIMIT;
  h->max_terms = owner != nullptr && owner->max_terms_expansion != 0 ? owner->max_terms_expansion
                                                                     : FW_DEFAULT_MAX_TERMS;
  if (owner != nullptr) {
    h->qualifier_mode = owner->qualifier_mode;
    h->qualifier_value = owner->qualifier_value;
    h->case_mode = owner->case_mode;
  }
}

// Fills the ranges for FwClassRangeGet, which calls it once per handle. At level 1 the whole text
// field is the word range, starting at 0, and the other kinds stay empty; at other levels
// FwTypeRange finds each kind by its mark character.
int LoadRanges(Gsv* gsv, FwHandle* h) {
  for (int kind = FW_KIND_WORD; kind <= FW_KIND_ATTR; ++kind) {
    FwClassRange& r = h->ranges[kind];
    r.first = r.count = 0;
    if (h->schema->level == 1) {
      if (kind != FW_KIND_WORD) continue;
      const int field = h->schema->text_field;
      // A missing text field counts as no entries, while a negative count from the database is a
      // failure.
      const int32_t n = field >= 0 ? KDBF_num_entries(gsv, h->database, field) : 0;
      if (n < 0) return -2;
      r.count = n;
      continue;
    }
    int32_t first = 0, count = 0;
    if (FwTypeRange(gsv, h, WordKindToMark(kind), &first, &count) < 0) return -2;
    r.first = first;
    r.count = count;
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API FwIndexObj* FwIndexObjDefault(Gsv* gsv) {
  return fw::DefaultOwner(gsv);
}

// On success the caller owns the handle and ends it with FwHandleClose; on failure *out stays
// null. The database and owner are only pointed to, but the schema is held by reference.
ZYN_API int FwHandleOpen(Gsv* gsv, FwHandle** out, const FwHandleOpenArgs* args,
                         KdbHandle* database) {
  *out = nullptr;
  // The database parameter counts only when args is null. With args given, the database comes from
  // args or else from its partition, and the parameter is ignored.
  FwHandleOpenArgs none{};
  if (args == nullptr) {
    none.database = database;
    args = &none;
  }
  const FwPartView* part = args->partition;
  KdbHandle* db = args->database != nullptr ? args->database
                  : part != nullptr         ? part->database
                                            : nullptr;
  if (db == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_NOT_INDEX, "(no database)");
    return -2;
  }
  // The request's owner goes before the partition's, and the session default is fetched only when
  // neither names one.
  FwIndexObj* owner = args->owner != nullptr                      ? args->owner
                      : part != nullptr && part->owner != nullptr ? part->owner
                                                                  : fw::DefaultOwner(gsv);
  if (owner == nullptr) return -2;
  FwHandle* h = NewHandle(gsv);
  if (h == nullptr) return -2;
  h->database = db;
  h->owner = owner;
  h->partition = part;
  h->heap = args->heap;
  TakeLimits(h, owner, args->max_list_bytes, args->max_zone_bytes);
  // FW_SCHEMA_OWN is a marker, not a schema: it skips both the request's and the owner's schema
  // and makes one from the database. A shared schema gets a reference added, because FwHandleClose
  // gives one back whichever way the schema came.
  if (args->schema != nullptr && args->schema != FW_SCHEMA_OWN) {
    h->schema = args->schema;
    FwSchemaAddRef(gsv, h->schema);
  } else if (args->schema != FW_SCHEMA_OWN && owner->schema != nullptr) {
    h->schema = owner->schema;
    FwSchemaAddRef(gsv, h->schema);
  } else if (FwSchemaNew(gsv, &h->schema, db) != 0) {
    FwHandleClose(gsv, h);
    return -2;
  }
  // A schema that stores qualifier values turns the mode "none" into "equal"; a mode the owner did
  // set is kept. This must follow TakeLimits, which copies the owner's mode.
  if (h->schema->qualify_width != 0 && h->qualifier_mode == FW_QUALIFY_NONE)
    h->qualifier_mode = FW_QUALIFY_EQUAL;
  h->qualify_width = h->schema->qualify_width;
  h->location_width = h->schema->location_width;
  if (part != nullptr) {
    h->part_number = part->number;
    h->doc_base = part->doc_base;
    h->doc_count = part->doc_count;
    h->first_doc = part->first_doc;
  }
  if (args->ngram != nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_UNAVAILABLE, fw::DbName(gsv, db), "n-gram information");
    FwHandleClose(gsv, h);
    return -2;
  }
  *out = h;
  return 0;
}

// Makes a handle around an empty schema of the given level and text field. No database is set, so
// the caller has to attach one before using calls that read or write entries.
ZYN_API int FwHandleNew(Gsv* gsv, int32_t part_number, int level, int text_field, FwHandle** out) {
  *out = nullptr;
  FwIndexObj* owner = fw::DefaultOwner(gsv);
  if (owner == nullptr) return -2;
  FwHandle* h = NewHandle(gsv);
  if (h == nullptr) return -2;
  if (FwSchemaNewEmpty(gsv, &h->schema, level, text_field) != 0) {
    FwHandleClose(gsv, h);
    return -2;
  }
  h->owner = owner;
  h->part_number = part_number;
  TakeLimits(h, owner, 0, 0);
  *out = h;
  return 0;
}

ZYN_API int FwClassRangeGet(Gsv* gsv, FwHandle* handle, int kind, int32_t* first, int32_t* count) {
  if (first != nullptr) *first = 0;
  if (count != nullptr) *count = 0;
  // range_state is 0 before the first call, 1 once loaded and -1 after a failure. Both outcomes
  // stick: a failed load is not tried again, and entries added later do not change the ranges.
  if (handle->range_state == 0) handle->range_state = LoadRanges(gsv, handle) == 0 ? 1 : -1;
  if (handle->range_state < 0) return -2;
  // An unknown kind is not an error; it reports the empty range set above.
  if (kind < FW_KIND_WORD || kind > FW_KIND_ATTR) return 0;
  if (first != nullptr) *first = handle->ranges[kind].first;
  if (count != nullptr) *count = handle->ranges[kind].count;
  return 0;
}

// Notes and trees go first, while the handle and its schema still exist, then the schema reference
// and last the block. The database is not closed here.
ZYN_API int FwHandleClose(Gsv* gsv, FwHandle* handle) {
  if (handle == nullptr) return 0;
  FwNotesClose(gsv, handle);
  fw::ForgetTrees(gsv, handle);
  FwSchemaFree(gsv, handle->schema);
  HEAP_free(gsv, nullptr, handle);
  return 0;
}

}  // extern "C"
