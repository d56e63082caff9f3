// The query-history family of the public interface, and the teardowns of the query objects
// (parsers and histories) that the session teardown and the pending run call. Each shell runs
// the frame (out-pointer, handle chain, record, gate), one worker of the query package, and the
// mapping of -2 to the stored error.
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/qparse.h>
#include "api/api_lib.h"
#include "query/qparse/qparse_lib.h"

namespace {

// Fits zynQHistoryFree to the hook's untyped signature. The cast holds only because
// zynQueryFamilyStart puts this function in the slot of ZYN_TYPE_QHISTORY.
int HistoryTeardown(Gsv* gsv, void* object) {
  return zynQHistoryFree(gsv, static_cast<ZynQHistory*>(object));
}

// The same adapter for the slot of ZYN_TYPE_QPARSER; called with any other object, the cast would
// be wrong.
int ParserTeardown(Gsv* gsv, void* object) {
  return zynQParserFree(gsv, static_cast<ZynQParser*>(object));
}

// Behind the gate: a live history of this state, its session and its core.
int CheckHistory(ZynGate& gate, ZynQHistory* history) {
  // Must succeed before `history->session` is read, as a dead history has no usable session
  // pointer.
  if (int status = zynCheckObjectIn(gate, history, ZYN_TYPE_QHISTORY)) return status;
  return zynCheckSession(history->session);
}

// The entries a record gives are converted (a failure fails the call) and then discarded.
int EntriesCheck(Gsv* gsv, ZynSession* session, uint16_t count,
                 const ZynQHistoryEntry* const* entries) {
  // With no entries the array pointer is not looked at, so a null `entries` is fine when the count
  // is 0.
  if (count == 0) return 0;
  ZynQHistoryEntry** copies = nullptr;
  if (zynQHistoryEntriesImport(gsv, session, count, entries, &copies) != 0) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return ZYN_E_FAILED;
  }
  // Nothing converted outlives the check. The worker that runs next gets the record copy with its
  // `entries` pointer unchanged.
  zynQHistoryEntriesFree(gsv, nullptr, count, copies);
  return 0;
}

// Also clears up after a failed ZynQHistoryGetInfo, so it takes null and blocks without entries.
// It relies on `entries` being null whenever none were asked for.
void InfoFree(Gsv* gsv, ZynQHistoryInfo* block) {
  if (block == nullptr) return;
  if (block->entries != nullptr) {
    for (uint16_t i = 0; i < block->count; ++i) {
      ZynQHistoryEntry* e = block->entries[i];
      // Empty slots are allowed and skipped, so a partly filled array can be freed too.
      if (e == nullptr) continue;
      // The entry copies hold texts exported to the session's map, copied onto the session heap.
      zynQHistoryEntryFree(gsv, nullptr, e);
    }
    // The order runs from the inside out: the entries, then the array that points to them, then
    // the block that holds the array's address.
    HEAP_free(gsv, nullptr, block->entries);
  }
  zynObjInfoFree(gsv, nullptr, block);
}

}  // namespace

// Until this has run, the state has no teardown from this family for histories and parsers, so it
// belongs before the first of them is torn down through the hooks.
void zynQueryFamilyStart(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_QHISTORY)] = HistoryTeardown;
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_QPARSER)] = ParserTeardown;
}

// Once the slots are null, a history or parser still alive can no longer be torn down through
// them. Such objects have to be gone first.
void zynQueryFamilyStop(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_QHISTORY)] = nullptr;
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_QPARSER)] = nullptr;
}

extern "C" {

ZYN_API int16_t ZynQHistoryNew(ZynSession* session, ZynQHistory** out,
                               const ZynQHistoryNewArg* record) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  // Checked behind the gate and after the session, so when both are bad the caller is told about
  // the session.
  if (zynCheckRecord(record, sizeof(ZynQHistoryNewArg), sizeof(ZynQHistoryNewArg)) != 0)
    return ZYN_E_RECORD;
  ZynCore* core = session->core;
  ZynQHistoryNewArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // Decides whether the worker runs at all: with an entry that cannot be converted no history is
  // made and `*out` stays null.
  int status = EntriesCheck(gsv, session, copy.count, copy.entries);
  ZynQHistory* h = nullptr;
  if (status == 0) status = zynQHistoryNew(gsv, session, &h, &copy);
  const int16_t result = ApiFinish(gate, gsv, core, status);
  if (result >= 0) *out = h;
  return result;
}

ZYN_API int16_t ZynQHistoryFree(ZynQHistory* history) {
  Gsv* gsv = FrameGsvOf(history, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckHistory(gate, history)) return static_cast<int16_t>(status);
  // Read while the history is certainly alive; after the free below it could not be reached
  // through `history`.
  ZynCore* core = history->session->core;
  int status = 0;
  // Nonzero means the history is to be freed now. On zero this call leaves it alone and reports
  // success.
  if (zynSessionDeferFree(core, history->session, history) != 0)
    status = zynQHistoryFree(gsv, history);
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynQHistoryGetInfo(ZynQHistory* history, const ZynQHistoryInfoArg* record,
                                   ZynQHistoryInfo** out) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(history, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  // CheckHistory is not used here because the record is tested between its two halves: with a live
  // history, a bad record is reported ahead of a session error.
  if (int status = zynCheckObjectIn(gate, history, ZYN_TYPE_QHISTORY))
    return static_cast<int16_t>(status);
  if (zynCheckRecord(record, sizeof(ZynQHistoryInfoArg), sizeof(ZynQHistoryInfoArg)) != 0)
    return ZYN_E_RECORD;
  if (int status = zynCheckSession(history->session)) return static_cast<int16_t>(status);
  ZynCore* core = history->session->core;
  auto* block = static_cast<ZynQHistoryInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynQHistoryInfo)));
  int status = block != nullptr ? 0 : ZYN_E_FAILED;
  if (status == 0) {
    // ZynQHistoryGetInfoFree finds its way back to the session and core through this pointer.
    block->history = history;
    block->capacity = history->capacity;
    block->base = history->base;
    // Entries are built only for exactly ZYN_YES; with any other value the block carries just the
    // capacity and base.
    if (record->entries == ZYN_YES &&
        zynQHistoryInfoEntries(gsv, history, &block->entries, &block->count) != 0) {
      zynErrorSet(gsv, ZYN_E_MEMORY);
      status = ZYN_E_FAILED;
    }
  }
  // The mapped result decides who owns the block: from 0 up it goes to the caller, below 0
  // InfoFree releases whatever was built. That includes a null block when the allocation failed.
  const int16_t result = ApiFinish(gate, gsv, core, status);
  if (result >= 0)
    *out = block;
  else
    InfoFree(gsv, block);
  return result;
}

ZYN_API int16_t ZynQHistoryGetInfoFree(ZynQHistoryInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (zynCheckBlockIn(gate, block, sizeof(ZynQHistoryInfo), sizeof(ZynQHistoryInfo)) != 0)
    return ZYN_E_RECORD;
  // The block's history may be gone already: the registry is asked before it is read.
  ZynQHistory* history = block->history;
  if (int status = zynCheckObject(history, ZYN_TYPE_QHISTORY)) return static_cast<int16_t>(status);
  if (int status = zynCheckSession(history->session)) return static_cast<int16_t>(status);
  // Taken before InfoFree, because the way to the core starts in the block.
  ZynCore* core = history->session->core;
  InfoFree(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynQHistorySetInfo(ZynQHistory* history, const ZynQHistorySetInfoArg* record) {
  Gsv* gsv = FrameGsvOf(history, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, history, ZYN_TYPE_QHISTORY))
    return static_cast<int16_t>(status);
  if (zynCheckRecord(record, sizeof(ZynQHistorySetInfoArg), sizeof(ZynQHistorySetInfoArg)) != 0)
    return ZYN_E_RECORD;
  if (int status = zynCheckSession(history->session)) return static_cast<int16_t>(status);
  ZynCore* core = history->session->core;
  ZynQHistorySetInfoArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // Runs before the history is touched, so a failed conversion leaves its settings as they were.
  int status = EntriesCheck(gsv, history->session, copy.count, copy.entries);
  if (status == 0) status = zynQHistorySetInfo(gsv, history, &copy);
  return ApiFinish(gate, gsv, core, status);
}

}  // extern "C"
