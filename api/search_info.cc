// The search family's information and navigation: ZynSearchGetInfo and its free, ZynSearchSetInfo,
// ZynSearchMerge, and the moves between a rank of the result and a document id.
#include <cstring>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/heap.h>
#include "api/api_lib.h"
#include "api/search_lib.h"

namespace {

constexpr size_t kInfoArgMax = sizeof(ZynSearchInfoArg);
constexpr size_t kInfoMax = sizeof(ZynSearchInfo);
constexpr char kKeyField[] = "ZynKgwKey";
// First buffer size when the list reports no size. It doubles 1024, 2048 and so on up to
// kKeyRoomMax, where the loop stops and takes what was read.
constexpr uint32_t kKeyRoom = 1024;
constexpr uint32_t kKeyRoomMax = 32768;

// Behind the gate: a live search of this state, its session and its core.
int CheckSearch(ZynGate& gate, ZynSearch* search) {
  // The search must pass its own check first, because the next line reads its session pointer.
  if (int status = zynCheckObjectIn(gate, search, ZYN_TYPE_SEARCH)) return status;
  return zynCheckSession(search->session);
}

// A copy of the array's entries on the session heap (null for none).
int ArrayCopy(Gsv* gsv, const ZynObjArray& from, uint16_t* count, void*** out) {
  *count = 0;
  *out = nullptr;
  // An empty array is a success with count 0 and a null pointer, so no allocation is made for it.
  if (from.count == 0) return 0;
  auto** p =
      static_cast<void**>(HEAP_alloc(gsv, nullptr, from.count * sizeof(void*), HEAP_NO_COLOR));
  if (p == nullptr) return ZYN_E_FAILED;
  // Only the pointers are copied, not the objects behind them. The outputs are filled after the
  // copy, so a failed allocation leaves them at 0 and null.
  memcpy(p, from.entries, from.count * sizeof(void*));
  *count = from.count;
  *out = p;
  return 0;
}

// The key of each found document, whole, exported to the session's code page.
int KeysRead(Gsv* gsv, ZynSearch* s, ZynSearchInfo* block) {
  if (s->key_count == 0) return 0;
  auto** keys =
      static_cast<char**>(HEAP_alloc(gsv, nullptr, s->key_count * sizeof(char*), HEAP_NO_COLOR));
  if (keys == nullptr) return ZYN_E_FAILED;
  // The array joins the block before any key is read, so when a later step fails,
  // zynSearchInfoRelease can free what exists so far.
  memset(keys, 0, s->key_count * sizeof(char*));
  block->keys = keys;
  DlstObj* list = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
  for (uint16_t i = 0; i < s->key_count; ++i) {
    // The document's key field, sized by the list; a list that cannot tell the size gets a
    // buffer that grows until the key fits, so that a key is never cut. A list that cannot read
    // the field leaves the key the document was found by, which is the same text.
    const int32_t size = DlstEntSize(gsv, list, s->key_ids[i], kKeyField);
    // The extra byte is for the terminator: a reported size of 20 gives a buffer of 21.
    uint32_t room = size > 0 ? static_cast<uint32_t>(size) + 1 : kKeyRoom;
    char* text = nullptr;
    for (;;) {
      text = static_cast<char*>(HEAP_alloc(gsv, nullptr, room, HEAP_NO_COLOR));
      if (text == nullptr) return ZYN_E_FAILED;
      // A failed read becomes an empty string, which passes the fit test below at once and leads
      // to the fallback text.
      if (DlstEntRdPrn(gsv, list, s->key_ids[i], kKeyField, text, room, 0) != 0) text[0] = '\0';
      // A text that fills the buffer to its last byte may have been cut, so it is read again with
      // twice the room. At 1024 a key of 1022 characters is accepted, while one of 1023 goes on to
      // 2048.
      if (strlen(text) + 1 < room || room >= kKeyRoomMax) break;
      HEAP_free(gsv, nullptr, text);
      room *= 2;
    }
    const char* key = text[0] != '\0' || s->key_texts == nullptr ? text : s->key_texts[i];
    char* exported = CSetStrExport(gsv, s->session->charmap, key);
    // The key may point into this buffer, so the buffer is freed only after the export.
    HEAP_free(gsv, nullptr, text);
    if (exported == nullptr) return ZYN_E_FAILED;
    // The block owns session-heap strings: the export is copied once more.
    const size_t n = strlen(exported) + 1;
    keys[i] = static_cast<char*>(HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(n), HEAP_NO_COLOR));
    if (keys[i] != nullptr) memcpy(keys[i], exported, n);
    // The export is freed before the null test, so it is released whether or not the second
    // allocation worked.
    CSetStrFree(gsv, exported);
    if (keys[i] == nullptr) return ZYN_E_FAILED;
    // The count moves only once the slot is filled. If key 3 fails, it stays at 3 and the release
    // frees slots 0 to 2.
    block->key_count = static_cast<uint16_t>(i + 1);
  }
  return 0;
}

}  // namespace

extern "C" {

// Fills a new block from the search and, as the record asks, adds copies of the arrays. It returns
// either a complete block or a failure with *out null, never a half-filled block.
ZYN_API int zynSearchInfoBuild(Gsv* gsv, ZynSearch* s, const ZynSearchInfoArg* record,
                               ZynSearchInfo** out) {
  *out = nullptr;
  // The code relies on the block arriving zeroed: several fields are set on some paths only, and
  // the release tests the array pointers for null.
  auto* block = static_cast<ZynSearchInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynSearchInfo)));
  if (block == nullptr) return ZYN_E_FAILED;
  block->session = s->session;
  block->search = s;
  block->user_data = s->user_data;
  if (s->pret != nullptr) {
    uintptr_t value = 0;
    if (PretGetInfo(gsv, s->pret, PRET_INFO_FILTER_FIELD, &value) == 0)
      block->filter_field = reinterpret_cast<const char*>(value);
    value = 0;
    if (PretGetInfo(gsv, s->pret, PRET_INFO_QUERY_FIELD, &value) == 0)
      block->query_field = reinterpret_cast<const char*>(value);
  }
  block->max_docs = s->max_docs;
  uint32_t percent = 0;
  if (s->list != nullptr) {
    block->listed = static_cast<uint32_t>(DlstGetValue(gsv, s->list, DLST_INFO_COUNT));
    block->hits = static_cast<uint32_t>(DlstGetValue(gsv, s->list, DLST_INFO_HITS));
    block->candidates = static_cast<uint32_t>(DlstGetValue(gsv, s->list, DLST_INFO_CANDIDATES));
    percent = static_cast<uint32_t>(DlstGetValue(gsv, s->list, DLST_INFO_PERCENT));
    Rsl* rsl = reinterpret_cast<Rsl*>(DlstGetValue(gsv, s->list, DLST_INFO_RSL));
    // Yes when the result's candidate count differs from the count noted as finished. A search
    // without a result object reports no.
    block->changed =
        rsl != nullptr && rsl->candidates != rsl->finished_candidates ? ZYN_YES : ZYN_NO;
  } else {
    block->changed = ZYN_NO;
    uintptr_t value = 0;
    if (s->pret != nullptr && PretGetInfo(gsv, s->pret, PRET_INFO_PERCENT, &value) == 0)
      percent = static_cast<uint32_t>(value);
  }
  // A running search never reports completion: 100 percent is held at 99 and comes out as progress
  // 990. Once it has stopped running, 100 comes out as 1000, since progress counts tenths of a
  // percent.
  if (s->running && percent > 99) percent = 99;
  if (percent > 100) percent = 100;
  block->progress = static_cast<uint16_t>(percent * 10);
  block->live = s->live ? ZYN_YES : ZYN_NO;
  block->merge = s->merge ? ZYN_YES : ZYN_NO;
  // Inverted on purpose: callers read 10 for a search with a document list.
  block->no_list = s->list != nullptr ? ZYN_NO : ZYN_YES;
  block->event_mask = s->event_mask;
  block->key_kind = s->key_kind;
  block->key_list = s->key_list;
  block->history = s->history;
  block->history_entry = s->history_entry;
  block->score_kind = s->score_kind;
  int status = 0;
  if (record->collections == ZYN_YES)
    status = ArrayCopy(gsv, s->collections, &block->collection_count,
                       reinterpret_cast<void***>(&block->collections));
  // The caller's record may be shorter than the struct, so a later switch counts only if the
  // stated size reaches past its end. Once one copy has failed, the remaining ones are skipped.
  if (status == 0 && record->size >= offsetof(ZynSearchInfoArg, kbs) + sizeof(uint32_t) &&
      record->kbs == ZYN_YES)
    status = ArrayCopy(gsv, s->kbs, &block->kb_count, reinterpret_cast<void***>(&block->kbs));
  if (status == 0 && record->size >= offsetof(ZynSearchInfoArg, keys) + sizeof(uint32_t) &&
      record->keys == ZYN_YES)
    status = KeysRead(gsv, s, block);
  if (status != 0) {
    // The release copes with a partly filled block, so one path serves a failure in any of the
    // three arrays.
    zynSearchInfoRelease(gsv, block);
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return ZYN_E_FAILED;
  }
  *out = block;
  return 0;
}

// Frees the block and the arrays it owns. For collections and kbs only the pointer array goes, and
// the objects stay. For keys the strings go first, since the array holds the only pointers to
// them.
ZYN_API void zynSearchInfoRelease(Gsv* gsv, ZynSearchInfo* block) {
  if (block == nullptr) return;
  if (block->collections != nullptr) HEAP_free(gsv, nullptr, block->collections);
  if (block->kbs != nullptr) HEAP_free(gsv, nullptr, block->kbs);
  if (block->keys != nullptr) {
    for (uint16_t i = 0; i < block->key_count; ++i)
      if (block->keys[i] != nullptr) HEAP_free(gsv, nullptr, block->keys[i]);
    HEAP_free(gsv, nullptr, block->keys);
  }
  zynObjInfoFree(gsv, nullptr, block);
}

// Applies the fields in order, and zero means "leave as is", so user_data and event_mask cannot be
// cleared here. An early return keeps what was already applied: a new max_docs stays in force when
// merge is then refused for want of a list.
ZYN_API int zynSearchSetInfo(Gsv* gsv, ZynSearch* s, const ZynSearchSetInfoArg* r) {
  // 1.
  if (r->max_docs != 0) {
    const int32_t max = r->max_docs < 0 ? INT32_MAX : r->max_docs;
    // The limit can only go down: after 200 is lowered to 50, a request for 100 is refused. A
    // negative value asks for INT32_MAX and so passes only if the limit is already that high.
    if (max > s->max_docs) return ZYN_E_VALUE;
    s->max_docs = max;
    if (Rsl* rsl = s->list != nullptr
                       ? reinterpret_cast<Rsl*>(DlstGetValue(gsv, s->list, DLST_INFO_RSL))
                       : nullptr)
      rsl->limit = static_cast<uint32_t>(max);
  }
  // 2.
  if (r->user_data != 0) s->user_data = r->user_data;
  if (r->event_mask != 0) s->event_mask = r->event_mask;
  // 3.
  if (r->merge != 0) {
    if (s->list == nullptr) return ZYN_E_VALUE;
    // ZYN_YES turns merging on, and any other nonzero value turns it off.
    s->merge = r->merge == ZYN_YES ? 1 : 0;
    DlstSetValue(gsv, s->list, DLST_INFO_UPDATE, s->merge);
    // Turning it on also merges at once. If that fails, the flag and the list's setting remain on.
    if (s->merge && zynSearchMerge(gsv, s) != 0) return ZYN_E_FAILED;
  }
  // 4.
  if (r->stop == ZYN_YES && s->pret != nullptr) s->pret->stop = 1;
  return 0;
}

ZYN_API int zynSearchMerge(Gsv* gsv, ZynSearch* s) {
  if (s->list == nullptr) return ZYN_E_FAILED;
  if (DlstRslUpdate(gsv, s->list) != 0) return ZYN_E_FAILED;
  // The callback is told only after the list has been updated, so a nonzero answer makes the call
  // fail but does not undo the merge.
  if (s->callback != nullptr) return zynSearchProgress(gsv, s, s->list, 3) != 0 ? ZYN_E_FAILED : 0;
  return 0;
}

// Finds the n-th entry under the search's list value, then gives its document id, its score or
// both; a null pointer skips that part. The score buffer must hold one byte when byte_scores is
// set and four otherwise.
ZYN_API int zynSearchNthToDocId(Gsv* gsv, ZynSearch* s, int32_t n, uint32_t* id, void* score) {
  // 1.
  if (s->list == nullptr) return ZYN_E_HANDLE;
  // 2.
  uint32_t child = 0;
  if (DlstNthChild(gsv, s->list, s->list_value, n, &child) != 0) return ZYN_E_FAILED;
  // 3.
  if (id != nullptr) {
    *id = DlstGetSesKey(gsv, s->list, child);
    // Zero stands for "no document", so it cannot be returned as a valid id.
    if (*id == 0) return ZYN_E_FAILED;
  }
  // 4.
  if (score != nullptr) {
    uint32_t value = 0;
    // A named score field is read from the entry. Without one, the score follows from the kind
    // alone: a constant, or in the default case the rank itself, so entry 7 scores 7.
    if (s->score_field[0] != '\0') {
      if (DlstEntRdInt(gsv, s->list, child, s->score_field, &value) != 0) return ZYN_E_FAILED;
    } else {
      switch (s->score_kind) {
        case 0:
        case 8:
          value = 100;
          break;
        case 1:
          value = 1;
          break;
        case 16:
        case 32:
          value = 10000;
          break;
        default:
          value = static_cast<uint32_t>(n);
          break;
      }
    }
    // Byte scores saturate instead of wrapping: 10000 is stored as 255. The wide form uses memcpy
    // because the caller's pointer need not be aligned.
    if (s->byte_scores)
      *static_cast<uint8_t*>(score) = static_cast<uint8_t>(value > 255 ? 255 : value);
    else
      memcpy(score, &value, sizeof value);
  }
  return 0;
}

ZYN_API int zynSearchDocIdToNth(Gsv* gsv, ZynSearch* s, uint32_t id, uint32_t* n) {
  if (s->list == nullptr) return ZYN_E_HANDLE;
  return DlstRslFind(gsv, s->list, id, n) == 0 ? 0 : ZYN_E_FAILED;
}

ZYN_API int16_t ZynSearchGetInfo(ZynSearch* search, const ZynSearchInfoArg* record,
                                 ZynSearchInfo** out) {
  if (out != nullptr) *out = nullptr;
  // The block needs a taker, so a call with neither an out-pointer nor a callback is refused
  // before anything is built.
  if (out == nullptr && (record == nullptr || record->callback == nullptr)) return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(search, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, search, ZYN_TYPE_SEARCH))
    return static_cast<int16_t>(status);
  if (zynCheckRecord(record, ZYN_SEARCH_INFO_ARG_MIN, kInfoArgMax) != 0) return ZYN_E_RECORD;
  if (int status = zynCheckSession(search->session)) return static_cast<int16_t>(status);
  ZynCore* core = search->session->core;
  ZynSearchInfoArg copy;
  // From here on the switches and the callback are read from the copy, not from the caller's
  // record.
  zynRecordCopy(&copy, sizeof copy, record);
  ZynSearchInfo* block = nullptr;
  const int16_t result = zynSysError(core, zynSearchInfoBuild(gsv, search, &copy, &block));
  if (result >= 0) {
    // Without an out-pointer the block is the callback's, which frees it with
    // ZynSearchGetInfoFree; with one, the caller's.
    ZynSearchInfo* held = block;
    ZynSearchInfo** where = out != nullptr ? out : &held;
    *where = block;
    // The callback gets the address of the block pointer, not the block itself. Without an
    // out-pointer that address is a local variable, so the callback must fetch the pointer before
    // it returns.
    if (copy.callback != nullptr)
      MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(copy.callback),
                    reinterpret_cast<uintptr_t>(copy.callback_arg),
                    reinterpret_cast<uintptr_t>(where), 0, 0, 0, 0);
  }
  // The result was fixed before the callback ran, so nothing the callback does changes the return
  // value.
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynSearchGetInfoFree(ZynSearchInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (zynCheckBlockIn(gate, block, ZYN_SEARCH_INFO_MIN, kInfoMax) != 0) return ZYN_E_RECORD;
  // The search is reached through the block and must still pass its checks, otherwise the block is
  // not freed. Free the information before closing the search.
  ZynSearch* search = block->search;
  if (int status = zynCheckObject(search, ZYN_TYPE_SEARCH)) return static_cast<int16_t>(status);
  if (int status = zynCheckSession(search->session)) return static_cast<int16_t>(status);
  ZynCore* core = search->session->core;
  zynSearchInfoRelease(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynSearchSetInfo(ZynSearch* search, const ZynSearchSetInfoArg* record) {
  Gsv* gsv = FrameGsvOf(search, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, search, ZYN_TYPE_SEARCH))
    return static_cast<int16_t>(status);
  // Minimum and maximum are the same here, so the record must have exactly the full size, unlike
  // the one for ZynSearchGetInfo.
  if (zynCheckRecord(record, sizeof(ZynSearchSetInfoArg), sizeof(ZynSearchSetInfoArg)) != 0)
    return ZYN_E_RECORD;
  if (int status = zynCheckSession(search->session)) return static_cast<int16_t>(status);
  ZynCore* core = search->session->core;
  return ApiFinish(gate, gsv, core, zynSearchSetInfo(gsv, search, record));
}

ZYN_API int16_t ZynSearchMerge(ZynSearch* search) {
  Gsv* gsv = FrameGsvOf(search, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckSearch(gate, search)) return static_cast<int16_t>(status);
  return ApiFinish(gate, gsv, search->session->core, zynSearchMerge(gsv, search));
}

ZYN_API int16_t ZynSearchNthToDocId(ZynSearch* search, int32_t n, uint32_t* id, void* score) {
  // Cleared before any check, so an early error leaves 0 in the id. The score has no such preset,
  // and a failure while reading the score leaves the id already filled in.
  if (id != nullptr) *id = 0;
  Gsv* gsv = FrameGsvOf(search, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckSearch(gate, search)) return static_cast<int16_t>(status);
  return ApiFinish(gate, gsv, search->session->core,
                   zynSearchNthToDocId(gsv, search, n, id, score));
}

ZYN_API int16_t ZynSearchDocIdToNth(ZynSearch* search, uint32_t id, uint32_t* n) {
  // The rank is this call's only result, so its pointer is required, whereas ZynSearchNthToDocId
  // accepts null for either output.
  if (n == nullptr) return ZYN_E_VALUE;
  *n = 0;
  Gsv* gsv = FrameGsvOf(search, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckSearch(gate, search)) return static_cast<int16_t>(status);
  return ApiFinish(gate, gsv, search->session->core, zynSearchDocIdToNth(gsv, search, id, n));
}

}  // extern "C"
