// The query map and the query analysis of the public interface: each shell runs the frame
// (out-pointer, session, record, gate), converts the caller's texts in, runs the worker and
// converts the result's text out to the session's character map.
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/knowledge.h>
#include <zyn/qparse.h>
#include <zyn/tpc.h>
#include "api/api_lib.h"
#include "query/qparse/qparse_lib.h"

namespace {

// Replaces a session-heap text by its copy exported to the session's map (on the session heap).
bool Export(Gsv* gsv, ZynSession* session, const char** text) {
  // No text is a valid result and counts as exported.
  if (*text == nullptr) return true;
  char* exported = CSetStrExport(gsv, session->charmap, *text);
  if (exported == nullptr) return false;
  // The second copy is needed because the two kinds of text are freed differently: the exported
  // one by CSetStrFree, the block's text by HEAP_free, as in MapFree.
  char* copy = HEAP_strcpy(gsv, nullptr, exported, HEAP_NO_COLOR);
  // Released before the copy is tested, so it does not leak when the copy fails.
  CSetStrFree(gsv, exported);
  if (copy == nullptr) return false;
  // The old text goes only once its replacement exists. On every false return `*text` still holds
  // the old text, and the caller can free the block in the normal way.
  HEAP_free(gsv, nullptr, const_cast<char*>(*text));
  *text = copy;
  return true;
}

// `with_tree` says whether the `tree` field may be read at all; a block of the shorter size does
// not reach that far. The block itself goes last, since the text and the tree are found through
// it.
void MapFree(Gsv* gsv, ZynQueryMapResult* block, bool with_tree) {
  if (block == nullptr) return;
  if (block->text != nullptr) HEAP_free(gsv, nullptr, const_cast<char*>(block->text));
  if (with_tree && block->tree != 0) TPCbplus_delete(gsv, block->tree);
  zynObjInfoFree(gsv, nullptr, block);
}

}  // namespace

extern "C" {

ZYN_API int16_t ZynQueryMap(ZynSession* session, const ZynQueryMapArg* record,
                            ZynQueryMapResult** out) {
  if (out != nullptr) *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  // The session is checked in two steps with the record between them: first that it is a session
  // object, then the record, then the full session check. A bad record is thus reported ahead of
  // what the last check finds.
  if (int status = zynCheckObjectIn(gate, session, ZYN_TYPE_SESSION))
    return static_cast<int16_t>(status);
  if (zynCheckRecord(record, sizeof(ZynQueryMapArg), sizeof(ZynQueryMapArg)) != 0)
    return ZYN_E_RECORD;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynQueryMapArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  if (copy.kind < ZYN_QMAP_ASSIST || copy.kind > ZYN_QMAP_TREE) return ZYN_E_VALUE;
  // Both 0 and 0xFFFF are refused, so 1 and 65534 items are still accepted.
  if (copy.count == 0 || copy.count == 0xFFFF) return ZYN_E_VALUE;
  // A null `out` is tolerated at the top and refused only here, so errors in the handle, record,
  // kind or count are reported first.
  if (copy.items == nullptr || out == nullptr) return ZYN_E_MISSING;
  ZynQueryItem** items = nullptr;
  int status = 0;
  if (zynQueryArgImport(gsv, session, copy.count, copy.items, &items) != 0) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  }
  ZynQueryMapResult* block = nullptr;
  if (status == 0) {
    copy.items = items;
    status = zynQueryMapText(gsv, session, &copy, &block, nullptr);
  }
  // The order of the test matters: `block` is read only when the worker returned 0. If the export
  // fails, block and tree are freed and the pointer is cleared, so nothing freed can be handed
  // out.
  if (status == 0 && !Export(gsv, session, &block->text)) {
    MapFree(gsv, block, true);
    block = nullptr;
    status = ZYN_E_MEMORY;
  }
  // The worker and the export are done by now, so the converted items are no longer needed,
  // whatever the status.
  zynQueryArgFree(gsv, copy.count, items);
  const int16_t result = ApiFinish(gate, gsv, core, status);
  if (result >= 0) *out = block;
  return result;
}

ZYN_API int16_t ZynQueryMapFree(ZynQueryMapResult* result) {
  Gsv* gsv = FrameGsvOf(result, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  // The lower size ends at `text` because callers may hold a shorter block. MapFree is told of a
  // tree only if the block's size goes past the offset of `tree`: a size equal to that offset
  // leaves the tree alone, one byte more includes it.
  if (zynCheckBlockIn(gate, result, offsetof(ZynQueryMapResult, text), sizeof(ZynQueryMapResult)) !=
      0)
    return ZYN_E_RECORD;
  // Copied out of the block, which is gone by the time ApiFinish runs.
  ZynSession* session = result->session;
  if (int status = zynCheckSession(session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  // The caller's size says whether the tree is there to be freed.
  MapFree(gsv, result, result->size > offsetof(ZynQueryMapResult, tree));
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynQueryAnalyze(ZynSession* session, const ZynQueryAnalyzeArg* record,
                                ZynQueryAnalysis** out) {
  if (out == nullptr) return ZYN_E_MISSING;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, session, ZYN_TYPE_SESSION))
    return static_cast<int16_t>(status);
  if (zynCheckRecord(record, sizeof(ZynQueryAnalyzeArg), sizeof(ZynQueryAnalyzeArg)) != 0)
    return ZYN_E_RECORD;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynQueryAnalyzeArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  if (copy.text == nullptr) return ZYN_E_MISSING;
  // Only ZYN_YES is refused; other values in this field pass unnoticed.
  if (copy.reserved == ZYN_YES) return ZYN_E_RESERVED;
  char* text = CSetStrImport(gsv, session->charmap, copy.text);
  int status = 0;
  // A null source text was turned away above, so null here can only mean that the import failed.
  if (text == nullptr) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  }
  ZynQueryAnalysis* block = nullptr;
  if (status == 0) status = zynQueryAnalyzeRun(gsv, session, text, copy.parser, &block);
  // Freed right after the analysis, so the block must not point into this text. The block's own
  // text is a separate one that Export replaces.
  if (text != nullptr) CSetStrFree(gsv, text);
  // On failure the block still holds its unexported text, which zynQueryAnalysisFree releases with
  // the rest.
  if (status == 0 && !Export(gsv, session, &block->text)) {
    zynQueryAnalysisFree(gsv, block);
    block = nullptr;
    status = ZYN_E_MEMORY;
  }
  const int16_t result = ApiFinish(gate, gsv, core, status);
  if (result >= 0) *out = block;
  return result;
}

ZYN_API int16_t ZynQueryAnalyzeFree(ZynQueryAnalysis* analysis) {
  Gsv* gsv = FrameGsvOf(analysis, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (zynCheckBlockIn(gate, analysis, sizeof(ZynQueryAnalysis), sizeof(ZynQueryAnalysis)) != 0)
    return ZYN_E_RECORD;
  ZynSession* session = analysis->session;
  if (int status = zynCheckSession(session)) return static_cast<int16_t>(status);
  // Has to be read before the analysis is freed, as the session was found through it.
  ZynCore* core = session->core;
  zynQueryAnalysisFree(gsv, analysis);
  return ApiFinish(gate, gsv, core, 0);
}

}  // extern "C"
