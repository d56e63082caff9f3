// Profile sets: the object, its creation and teardown, its info block and settings, the style
// cache of evaluation, and the failure reports every profile file uses.
#include <string.h>

#include <zyn/format.h>
#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/search.h>

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"
#include "knowledge/profiles/prf_call.h"
#include "knowledge/profiles/prf_internal.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/seams.h"

namespace {

// In ZynPrfSetInfo a zero field means "leave as is", so a caller passes this value to set a
// counter back to 0.
constexpr uint32_t kCleared = 0xFFFFFFFEu;  // -2: a counter of ZynPrfSetInfo cleared
// A second way to clear, accepted for the counter field only; documents, results and below store
// it as an ordinary number.
constexpr uint32_t kMinusOne = 0xFFFFFFFFu;

// The closing nullptr ends the list; InfoBuild counts up to it, so new lines go before it.
const char* const kNotices[] = {
    "Zyn profile sets 2.0",
    "Copyright the Zyn developers",
    "Stored queries evaluated against incoming documents",
    nullptr,
};

// Copies a knowledge-base list onto the set's heap (count 0: none). False when out of memory.
bool TakeKbs(PrfSet* set, uint16_t count, ZynKB* const* kbs) {
  // The new array is filled before the old one is released, so a failed allocation leaves the set
  // with its previous list. Only the pointers are copied; the knowledge bases themselves stay the
  // caller's. A count of 65535 with 8-byte pointers needs 524280 bytes, which fits the 32-bit
  // size.
  ZynKB** copy = nullptr;
  if (count > 0 && kbs != nullptr) {
    copy = static_cast<ZynKB**>(
        HEAP_alloc_huge(set->gsv, set->heap, static_cast<uint32_t>(count * sizeof(ZynKB*)), 0));
    if (copy == nullptr) return false;
    memcpy(copy, kbs, count * sizeof(ZynKB*));
  } else {
    // A null list counts as empty whatever count came with it, so count 3 with null kbs drops the
    // current list and stores 0.
    count = 0;
  }
  HEAP_free_huge(set->gsv, set->heap, set->kbs);
  set->kbs = copy;
  set->kb_count = count;
  return true;
}

// Also accepts half-opened entries, since ZynPrfStyleCache calls it when a later open fails. The
// set's token_style must not be passed here, as it is part of the set and not a heap block of its
// own.
void StyleEntryFree(PrfSet* set, PrfStyleEntry* e) {
  if (e == nullptr) return;
  Gsv* gsv = set->gsv;
  if (e->did != nullptr) KDB_destroy(gsv, static_cast<KdbHandle*>(e->did));
  FwSchemaFree(gsv, static_cast<FwSchema*>(e->schema));
  if (e->ddd != nullptr) KDB_destroy(gsv, static_cast<KdbHandle*>(e->ddd));
  HEAP_free(gsv, set->heap, e->lexer);
  HEAP_free(gsv, set->heap, e);
}

// Tears the set down; everything it holds goes with its heaps.
int Teardown(Gsv* gsv, PrfSet* set) {
  // The tables and cached styles are released while the set is still intact, because each of these
  // calls takes the set and may need its heap.
  PrfPrsFree(set);
  PrfQtabDestroy(set);
  PrfNtabDestroy(set);
  FtabDestroy(set);
  LtabDestroy(set);
  for (PrfStyleEntry*& e : set->styles) {
    StyleEntryFree(set, e);
    e = nullptr;
  }
  // The set lives on this heap, so the pointer is saved before the object is freed and the heap
  // destroyed last.
  HEAP* heap = set->heap;
  zynObjFree(gsv, heap, set);
  HEAP_destroy(gsv, heap);
  return 0;
}

// Gives Teardown the untyped signature that the frame's hook table calls.
int TeardownHook(Gsv* gsv, void* object) {
  return Teardown(gsv, static_cast<PrfSet*>(object));
}

int NewWorker(Gsv* gsv, const ZynPrfNewArg& r, PrfSet** out) {
  HEAP* heap = HEAP_create(gsv, 0, 0, "Prf");
  if (heap == nullptr || HEAP_protect(gsv, heap, 1) != 0) {
    HEAP_destroy(gsv, heap);
    return PrfNoMemory(gsv, "ZynPrfNew");
  }
  auto* set = static_cast<PrfSet*>(zynObjNew(gsv, heap, sizeof(PrfSet), ZYN_TYPE_PROFILE_SET));
  if (set == nullptr) {
    HEAP_destroy(gsv, heap);
    return PrfNoMemory(gsv, "ZynPrfNew");
  }
  set->object.parent = r.session;
  set->gsv = gsv;
  set->session = r.session;
  set->heap = heap;
  set->source = r.source;
  // Zero picks the default parser here, whereas in ZynPrfSetInfo zero keeps the current one.
  set->parser = r.parser != 0 ? r.parser : PRF_PARSER_DEFAULT;
  if (!TakeKbs(set, r.kb_count, r.kbs)) {
    Teardown(gsv, set);
    return PrfNoMemory(gsv, "ZynPrfNew");
  }
  // Creation stops at the first failure, yet Teardown releases every table, so each destroy
  // function has to accept a table that was never created.
  if (LtabCreate(set) != 0 || FtabCreate(set) != 0 || PrfNtabCreate(set) != 0 ||
      PrfQtabCreate(set) != 0 || PrfPrsInit(set) != 0) {
    Teardown(gsv, set);
    return PrfFail(gsv, PRF_E_TABLES, nullptr, 0);
  }
  // Sets waiting on the core's pending list are torn down through the frame's hook.
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_PROFILE_SET)] = TeardownHook;
  *out = set;
  return 0;
}

// Frees the notice array but not its strings, which are static. The kbs pointer is left alone
// because it belongs to the set.
void InfoRelease(Gsv* gsv, PrfSet* set, ZynPrfInfo* info) {
  HEAP_free_huge(gsv, set->heap, const_cast<const char**>(info->notices));
  FtabNamesFree(set, info->field_names);
  HEAP_free_huge(gsv, set->heap, info->query_list);
  zynObjInfoFree(gsv, set->heap, info);
}

// Optional parts are built only when the request asks for them; a null request gives just the
// plain fields. On false the block may be partly filled, and the caller must hand it to
// InfoRelease.
bool InfoBuild(Gsv* gsv, PrfSet* set, const ZynPrfInfoArg* r, ZynPrfInfo* b) {
  b->interface_version = ZYN_VERSION;
  if (r != nullptr && r->notices != 0) {
    uint16_t n = 0;
    while (kNotices[n] != nullptr) ++n;
    // Only the lines are copied, not the closing nullptr: with three notices the array has three
    // pointers, and readers must go by notice_count.
    auto** lines = static_cast<const char**>(
        HEAP_alloc_huge(gsv, set->heap, static_cast<uint32_t>(n * sizeof(char*)), 0));
    if (lines == nullptr) return false;
    memcpy(lines, kNotices, n * sizeof(char*));
    b->notices = lines;
    b->notice_count = n;
  }
  if (r != nullptr && r->field_names != 0 &&
      FtabFieldNames(set, &b->field_names, &b->field_count) != 0)
    return false;
  if (r != nullptr && r->queries != 0 && PrfQueryList(set, &b->query_list, &b->query_count) != 0)
    return false;
  b->set = set;
  b->session = set->session;
  b->source = set->source;
  b->parser = set->parser;
  b->kb_count = set->kb_count;
  // This is the set's own array, not a copy, so it stops being valid once ZynPrfSetInfo replaces
  // the list or the set is torn down.
  b->kbs = set->kbs;
  b->value = set->value;
  b->counter = set->counter;
  b->documents = set->documents;
  b->results = set->results;
  b->queries = set->queries;
  return true;
}

}  // namespace

// Writes the upper-cased text to out, or returns false and leaves out untouched. Null is treated
// as an empty text.
bool PrfUpper(Gsv* gsv, const char* text, char* out, size_t size) {
  if (text == nullptr) text = "";
  const size_t n = strlen(text);
  if (n >= size) return false;
  char room[4 * PRF_TEXT_SIZE];
  if (size > PRF_TEXT_SIZE) {
    // Only texts of the fixed buffers are upper-cased here.
    return false;
  }
  const int m = locUppercpy(LocSessionLocale(gsv), room, text, sizeof room);
  // The length is checked again because upper-casing can change the number of bytes. With size 8,
  // a 7-byte text passes the first test but is refused here if it grows to 8, as the terminator
  // would not fit.
  if (m < 0 || static_cast<size_t>(m) >= size) return false;
  memcpy(out, room, static_cast<size_t>(m) + 1);
  return true;
}

int PrfTooLong(Gsv* gsv, const char* kind, size_t length, size_t limit) {
  // Lengths beyond the int range are capped, so 0x80000000 is reported as 2147483647.
  MSG_message(gsv, MCLASS_ERROR, PRF_E_TOO_LONG, kind,
              static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length), static_cast<int>(limit));
  return -2;
}

extern "C" {

ZYN_API int PrfNoMemory(Gsv* gsv, const char* name) {
  MSG_message(gsv, MCLASS_ERROR, PRF_E_NO_MEMORY, name != nullptr ? name : "");
  return PRF_E_MEMORY;
}

// Negative codes are reported as failures, others as conditions. The code comes back unchanged, so
// callers can report and return in one statement.
ZYN_API int PrfFail(Gsv* gsv, int code, const char* text, int number) {
  MSG_message(gsv, MCLASS_ERROR, code < 0 ? PRF_E_FAILED : PRF_E_CONDITION, code,
              text != nullptr ? text : "", number);
  return code;
}

ZYN_API int16_t ZynPrfNew(PrfSet** out, const ZynPrfNewArg* record) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  if (record == nullptr || record->size != sizeof(ZynPrfNewArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  ZynSession* session = record->session;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynPrfNewArg copy;
  // From here on the work uses the private copy of the caller's record.
  zynRecordCopy(&copy, sizeof copy, record);
  PrfSet* set = nullptr;
  const int16_t result = zynSysError(core, NewWorker(gsv, copy, &set));
  if (result >= 0) *out = set;
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynPrfFree(PrfSet* set) {
  if (set == nullptr) return 0;
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  int status = 0;
  // A nonzero answer means the free was not deferred, so the set is torn down now; otherwise the
  // teardown is left to the hook that NewWorker registered.
  if (zynSessionDeferFree(call.core, set->session, set) != 0) status = Teardown(call.gsv, set);
  return call.Leave(status);
}

// The block is allocated on the set's heap, so it must be given back through ZynPrfGetInfoFree
// before the set is torn down.
ZYN_API int16_t ZynPrfGetInfo(PrfSet* set, const ZynPrfInfoArg* record, ZynPrfInfo** out) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  Gsv* gsv = call.gsv;
  int status = 0;
  auto* block = static_cast<ZynPrfInfo*>(zynObjInfoNew(gsv, set->heap, sizeof(ZynPrfInfo)));
  if (block == nullptr) {
    status = ZYN_E_FAILED;
  } else if (!InfoBuild(gsv, set, record, block)) {
    InfoRelease(gsv, set, block);
    block = nullptr;
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  }
  const int16_t result = call.Leave(status);
  if (result >= 0) *out = block;
  return result;
}

ZYN_API int16_t ZynPrfGetInfoFree(ZynPrfInfo* info) {
  Gsv* gsv = FrameGsvOf(info, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (zynCheckBlockIn(gate, info, sizeof(ZynPrfInfo), sizeof(ZynPrfInfo)) != 0) return ZYN_E_HANDLE;
  // The checks follow the pointers: the block is verified before its set is read, and the set
  // before its session.
  PrfSet* set = info->set;
  if (int status = zynCheckObjectIn(gate, set, ZYN_TYPE_PROFILE_SET))
    return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, set->session)) return static_cast<int16_t>(status);
  ZynCore* core = set->session->core;
  // The set and core were fetched beforehand because info cannot be read after this call.
  InfoRelease(gsv, set, info);
  const int16_t result = zynSysError(core, 0);
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynPrfSetInfo(PrfSet* set, const ZynPrfSetInfoArg* record) {
  if (record == nullptr || record->size != sizeof(ZynPrfSetInfoArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  ZynPrfSetInfoArg r;
  zynRecordCopy(&r, sizeof r, record);
  int status = 0;
  if (r.source != nullptr) set->source = r.source;
  if (r.parser != 0) set->parser = r.parser;
  // If the copy fails the old list stays, and the remaining settings are still applied before the
  // error is returned.
  if (r.kb_count != 0 && !TakeKbs(set, r.kb_count, r.kbs))
    status = PrfNoMemory(call.gsv, "ZynPrfSetInfo");
  if (r.value != 0) set->value = r.value;
  if (r.counter != 0)
    set->counter = r.counter == kCleared || r.counter == kMinusOne ? 0 : r.counter;
  // For example, 250 stores 250, 0xFFFFFFFE stores 0, and 0 keeps the present count.
  if (r.documents != 0) set->documents = r.documents == kCleared ? 0 : r.documents;
  if (r.results != 0) set->results = r.results == kCleared ? 0 : r.results;
  if (r.below != 0) set->below = r.below == kCleared ? 0 : r.below;
  return call.Leave(status);
}

// Finds or opens the style of a document source. The entry stays owned by the set, and a later
// call for another source may evict and free it, so callers should not keep the pointer across
// calls.
ZYN_API int ZynPrfStyleCache(PrfSet* set, ZynDocSource* source, PrfStyleEntry** out) {
  if (out != nullptr) *out = nullptr;
  if (set == nullptr || out == nullptr) return -2;
  Gsv* gsv = set->gsv;
  // Token documents given without a source read by the set's built-in style: packed positions,
  // no word counts, every field text (a caller may change the entry's two flags).
  if (source == nullptr) {
    *out = &set->token_style;
    return 0;
  }
  for (PrfStyleEntry* e : set->styles)
    if (e != nullptr && e->source == source) {
      // Each use takes the next number, so the lowest stamp marks the entry unused for longest.
      e->stamp = set->style_uses++;
      *out = e;
      return 0;
    }
  auto* e = static_cast<PrfStyleEntry*>(HEAP_alloc(gsv, set->heap, sizeof(PrfStyleEntry), 0));
  if (e == nullptr) return PrfNoMemory(gsv, "ZynPrfStyleCache");
  e->source = source;
  const char* dir = nullptr;
  char path[IO_NAME_SIZE];
  char found[IO_NAME_SIZE];
  bool opened = false;
  FwSchema* schema = nullptr;
  if (zynDocSourceStyleDir(gsv, source, &dir) == 0 && dir != nullptr &&
      STR_sprintf(gsv, path, sizeof path, "%s/%s.%s", dir, "style", "ddd") > 0 &&
      strlen(path) < sizeof path - 1 && IO_findfile(gsv, nullptr, path, found, 2) == 0) {
    KdbHandle* ddd = nullptr;
    KdbHandle* did = nullptr;
    if (KDB_open_class(gsv, &ddd, found) == 0) {
      // Each handle is stored in the entry as soon as it opens, so the single StyleEntryFree below
      // cleans up whichever step failed.
      e->ddd = ddd;
      IO_add_extension(gsv, found, "did", 1);
      if (KDB_open_class(gsv, &did, found) == 0) {
        e->did = did;
        if (FwSchemaNew(gsv, &schema, did) == 0) {
          e->schema = schema;
          opened = true;
        }
      }
    }
  }
  if (!opened) {
    StyleEntryFree(set, e);
    return PrfFail(gsv, PRF_E_STYLE, dir, 0);
  }
  // The style keeps word counts when its schema has a NUMWORDS field; the first generation of
  // word-index fields stores running word numbers as positions.
  e->numwords = schema->numwords_field >= 0 ? 1 : 0;
  e->plain = schema->level == 1 ? 1 : 0;
  // The same buffer served for the did name. A lexer file that cannot be found is not an error.
  IO_add_extension(gsv, found, "lex", 1);
  char lexer[IO_NAME_SIZE];
  if (IO_findfile(gsv, nullptr, found, lexer, 2) == 0)
    e->lexer = HEAP_strcpy(gsv, set->heap, lexer, 0);

  int slot = -1;
  for (int i = 0; i < PRF_STYLE_SLOTS && slot < 0; ++i)
    if (set->styles[i] == nullptr) slot = i;
  if (slot < 0) {
    // With every slot taken, the lowest stamp loses its place: stamps 6, 3 and 8, with any others
    // higher, evict slot 1. This happens only after the new style has opened, so a failed open
    // costs no cached entry.
    slot = 0;
    for (int i = 1; i < PRF_STYLE_SLOTS; ++i)
      if (set->styles[i]->stamp < set->styles[slot]->stamp) slot = i;
    StyleEntryFree(set, set->styles[slot]);
  }
  e->stamp = set->style_uses++;
  set->styles[slot] = e;
  *out = e;
  return 0;
}

}  // extern "C"
