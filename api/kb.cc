// The knowledge-base family of the public interface: each shell runs the frame (out-pointer,
// handle chain, record, gate, string import), one worker of the knowledge package, and the
// mapping of -2 to the stored error.
#include <cstring>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/knowledge.h>
#include "api/api_lib.h"
#include "knowledge/kb_lib.h"

namespace {

// A text of the caller imported into the internal character set (the marker values -1 and -2
// and null pass as they are).
struct Imported {
  // Kept for the destructor, which has to name the same state when it gives the copy back.
  Gsv* gsv;
  // What the worker is to read: the imported copy, or the caller's own pointer when that is null
  // or one of the two markers.
  const char* text = nullptr;
  // Set only when the import made a copy. A pointer that merely passes through stays out of this
  // field, so the destructor never frees something the caller owns.
  char* own = nullptr;
  // Tells a failed import apart from an absent text: both leave `text` null, but only the first
  // sets this.
  bool failed = false;
  // The markers are compared as addresses and never read, so this test has to come before the
  // import. No error is stored here; the shell looks at `failed` and calls MemoryFailure itself.
  Imported(Gsv* g, ZynSession* s, const char* t) : gsv(g) {
    if (t == nullptr || t == ZYN_KB_NAME_INVALID || t == ZYN_KB_NAME_DEFAULT) {
      text = t;
      return;
    }
    // Reads the session's character map, so an Imported may be built only after the session has
    // passed its check. The shells below all keep that order.
    own = CSetStrImport(g, s->charmap, t);
    text = own;
    failed = own == nullptr;
  }
  // Runs as the shell returns, after ApiFinish in the return expression but before the ZynGate
  // declared ahead of it is destroyed. The worker may use the text during the call, not beyond it.
  ~Imported() {
    if (own != nullptr) CSetStrFree(gsv, own);
  }
  // A copied object would share `own`, and both destructors would free it.
  Imported(const Imported&) = delete;
  Imported& operator=(const Imported&) = delete;
};

// Asked before the first character of a name is read: null and the markers are not readable
// addresses.
bool Real(const char* text) {
  return text != nullptr && text != ZYN_KB_NAME_INVALID && text != ZYN_KB_NAME_DEFAULT;
}

// Stores the cause in the state and returns only the general failure, so the status given to
// ApiFinish is not the memory code itself.
int MemoryFailure(Gsv* gsv) {
  zynErrorSet(gsv, ZYN_E_MEMORY);
  return ZYN_E_FAILED;
}

// Behind the gate: a live knowledge base of this state, its session and its core.
int CheckKb(ZynGate& gate, ZynKB* kb) {
  // The session pointer lies inside the object, so the object check must pass before the next line
  // reads it.
  if (int status = zynCheckObjectIn(gate, kb, ZYN_TYPE_KB)) return status;
  return zynCheckSession(kb->session);
}

// The size follows from the pointer's type, so a shell cannot name the wrong record. Whatever the
// check finds, the caller sees ZYN_E_RECORD.
template <typename Record>
int CheckRecordOf(const Record* record) {
  return zynCheckRecord(record, sizeof(Record), sizeof(Record)) != 0 ? ZYN_E_RECORD : 0;
}

}  // namespace

extern "C" {

ZYN_API int16_t ZynKBOpen(ZynSession* session, ZynKB** out, const ZynKBOpenArg* record) {
  // Cleared ahead of every check, so a caller that passes a pointer reads null after any failure.
  // A null `out` is accepted here, unlike in ZynKBFromPath.
  if (out != nullptr) *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = CheckRecordOf(record)) return static_cast<int16_t>(status);
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  // The exits above return their status directly, for no checked session has given a core yet.
  // From here on each exit goes through ApiFinish.
  ZynCore* core = session->core;
  ZynKBOpenArg copy;
  // The caller's record is const and keeps its own pointers; the imported texts are put into this
  // copy alone.
  zynRecordCopy(&copy, sizeof copy, record);
  if (copy.path == nullptr || copy.path[0] == '\0')
    return ApiFinish(gate, gsv, core, ZYN_E_MISSING);
  // The name is optional: null and the markers go on to the worker, and only a readable but empty
  // text is refused. Real has to be asked first, as `name[0]` on a marker would read a bad
  // address.
  if (Real(copy.name) && copy.name[0] == '\0') return ApiFinish(gate, gsv, core, ZYN_E_VALUE);
  Imported path(gsv, session, copy.path);
  Imported name(gsv, session, copy.name);
  int status = 0;
  ZynKB* kb = nullptr;
  // Both imports are tried before either is tested. If one fails, the destructor of the other
  // still frees its copy.
  if (path.failed || name.failed) {
    status = MemoryFailure(gsv);
  } else {
    copy.path = path.text;
    copy.name = name.text;
    status = KbObjOpen(gsv, session, &kb, &copy);
  }
  const int16_t result = ApiFinish(gate, gsv, core, status);
  // The mapped result decides, not the worker's status, and every value from 0 up counts as
  // success.
  if (result >= 0 && out != nullptr) *out = kb;
  return result;
}

// Takes a bare path instead of a record and asks KbObjFind, not KbObjOpen. The only thing it can
// deliver is the pointer, so a null `out` is refused before the session is looked at.
ZYN_API int16_t ZynKBFromPath(ZynSession* session, const char* path, ZynKB** out) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  if (path == nullptr || path[0] == '\0') return ApiFinish(gate, gsv, core, ZYN_E_MISSING);
  Imported text(gsv, session, path);
  ZynKB* kb = nullptr;
  // After a failed import the worker is skipped, so KbObjFind is not handed a null path.
  const int status = text.failed ? MemoryFailure(gsv) : KbObjFind(gsv, session, text.text, &kb);
  const int16_t result = ApiFinish(gate, gsv, core, status);
  if (result >= 0) *out = kb;
  return result;
}

ZYN_API int16_t ZynKBClose(ZynKB* kb) {
  Gsv* gsv = FrameGsvOf(kb, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckKb(gate, kb)) return static_cast<int16_t>(status);
  // Fetched before the close, since the knowledge base may no longer be readable when ApiFinish
  // needs the core.
  ZynCore* core = kb->session->core;
  int status = 0;
  // A zero answer means the object is not closed in this call, which then ends with status 0. Only
  // a nonzero answer closes it here.
  if (zynSessionDeferFree(core, kb->session, kb) != 0) status = KbObjClose(gsv, kb);
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynKBSetInfo(ZynKB* kb, const ZynKBSetInfoArg* record) {
  Gsv* gsv = FrameGsvOf(kb, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = CheckRecordOf(record)) return static_cast<int16_t>(status);
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckKb(gate, kb)) return static_cast<int16_t>(status);
  ZynCore* core = kb->session->core;
  ZynKBSetInfoArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // Same rule as in ZynKBOpen: null and the markers are passed on to the worker, an empty name is
  // an error.
  if (Real(copy.name) && copy.name[0] == '\0') return ApiFinish(gate, gsv, core, ZYN_E_VALUE);
  Imported name(gsv, kb->session, copy.name);
  int status = 0;
  if (name.failed) {
    status = MemoryFailure(gsv);
  } else {
    copy.name = name.text;
    status = KbObjSetInfo(gsv, kb, &copy);
  }
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynKBGetInfo(ZynKB* kb, const ZynKBGetInfoArg* record, ZynKBInfo** out) {
  if (out != nullptr) *out = nullptr;
  if (record == nullptr) return ZYN_E_RECORD;
  // The information needs somewhere to go: `out`, the callback, or both.
  if (out == nullptr && record->callback == nullptr) return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(kb, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = CheckRecordOf(record)) return static_cast<int16_t>(status);
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckKb(gate, kb)) return static_cast<int16_t>(status);
  ZynCore* core = kb->session->core;
  ZynKBGetInfoArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  ZynKBInfo* block = nullptr;
  // Mapped here instead of in a closing ApiFinish because the callback is given the final result,
  // and the end-of-call step may only come after the callback.
  const int16_t result = zynSysError(core, KbObjGetInfo(gsv, kb, &block));
  // Stored before the callback runs, so a callback that looks at the caller's variable already
  // finds the block there. With `out` given, the block stays with the caller, to be returned
  // through ZynKBGetInfoFree.
  if (out != nullptr) *out = block;
  if (copy.callback != nullptr)
    MakeCallBackX(gsv, CALLBACK_KIND_A1A2A5, reinterpret_cast<MakeCallBackFn>(copy.callback),
                  reinterpret_cast<uintptr_t>(copy.callback_arg),
                  reinterpret_cast<uintptr_t>(block), 0, 0, result, 0);
  // Handed to nobody: the block goes after the callback.
  if (out == nullptr) KbObjInfoFree(gsv, block);
  // Last on purpose: the callback and the free above still work with the state.
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

// The argument is a block and not a handle, so even a missing state is reported as ZYN_E_RECORD.
ZYN_API int16_t ZynKBGetInfoFree(ZynKBInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (zynCheckBlockIn(gate, block, sizeof(ZynKBInfo), sizeof(ZynKBInfo)) != 0) return ZYN_E_RECORD;
  // The block's knowledge base may be gone already: the registry is asked before it is read.
  ZynKB* kb = block->kb;
  if (int status = zynCheckObject(kb, ZYN_TYPE_KB)) return static_cast<int16_t>(status);
  if (int status = zynCheckSession(kb->session)) return static_cast<int16_t>(status);
  // Reached through the block's knowledge base, so it must be read before the block is freed.
  ZynCore* core = kb->session->core;
  KbObjInfoFree(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynKBSaveQuery(ZynKB* kb, const ZynKBSaveQueryArg* record) {
  Gsv* gsv = FrameGsvOf(kb, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = CheckRecordOf(record)) return static_cast<int16_t>(status);
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckKb(gate, kb)) return static_cast<int16_t>(status);
  ZynSession* session = kb->session;
  ZynCore* core = session->core;
  ZynKBSaveQueryArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // 1.
  const bool has_query = copy.query != nullptr;
  // The query comes either as a text or as an array of items, and exactly one of the two must be
  // given. A null query with item_count 0 is missing; a query together with item_count 2 is a bad
  // value.
  const bool has_items = copy.item_count != 0;
  if (copy.name == nullptr || (!has_query && !has_items))
    return ApiFinish(gate, gsv, core, ZYN_E_MISSING);
  // An array pointer is required only when its count is not zero: kb_count 0 with null `kbs`
  // passes, kb_count 1 with null `kbs` does not. 0xFFFF is refused for both counts.
  if ((has_query && has_items) || copy.item_count == 0xFFFF || copy.kb_count == 0xFFFF ||
      (copy.kb_count != 0 && copy.kbs == nullptr) || (has_items && copy.items == nullptr))
    return ApiFinish(gate, gsv, core, ZYN_E_VALUE);
  // 2.
  Imported name(gsv, session, copy.name);
  // The category may be null, and so may the query when items are used. Null passes through
  // without setting `failed`.
  Imported category(gsv, session, copy.category);
  Imported query(gsv, session, copy.query);
  ZynQueryItem** items = nullptr;
  int status = 0;
  if (name.failed || category.failed || query.failed) status = MemoryFailure(gsv);
  // Tried only after all three texts were imported. Otherwise `items` stays null and the release
  // below is skipped.
  if (status == 0 && has_items &&
      zynQueryArgImport(gsv, session, copy.item_count, copy.items, &items) != 0)
    status = MemoryFailure(gsv);
  // The copy takes the converted pointers only when every import has succeeded, so the worker
  // never sees a mixture of converted and caller texts. `kbs` remains the caller's array.
  if (status == 0) {
    copy.name = name.text;
    copy.category = category.text;
    copy.query = query.text;
    copy.items = items;
    status = KbSaveQuery(gsv, kb, &copy);
  }
  // Done whether or not the worker succeeded; the converted items belong to this shell.
  if (items != nullptr) zynQueryArgFree(gsv, copy.item_count, items);
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynKBDelete(ZynKB* kb, const ZynKBDeleteArg* record) {
  Gsv* gsv = FrameGsvOf(kb, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = CheckRecordOf(record)) return static_cast<int16_t>(status);
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckKb(gate, kb)) return static_cast<int16_t>(status);
  ZynCore* core = kb->session->core;
  ZynKBDeleteArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // 1.
  if (copy.name == nullptr || copy.name[0] == '\0')
    return ApiFinish(gate, gsv, core, ZYN_E_MISSING);
  Imported name(gsv, kb->session, copy.name);
  // Imported only for its outcome: a text here that cannot be converted fails the call, although
  // KbDelete is given nothing but the name.
  Imported unused(gsv, kb->session, copy.unused);
  const int status =
      name.failed || unused.failed ? MemoryFailure(gsv) : KbDelete(gsv, kb, name.text);
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynKBImportOtl(ZynKB* kb, const ZynKBImportArg* record) {
  Gsv* gsv = FrameGsvOf(kb, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = CheckRecordOf(record)) return static_cast<int16_t>(status);
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckKb(gate, kb)) return static_cast<int16_t>(status);
  ZynCore* core = kb->session->core;
  // 1.
  ZynKBImportArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  if (copy.path == nullptr || copy.path[0] == '\0')
    return ApiFinish(gate, gsv, core, ZYN_E_MISSING);
  Imported path(gsv, kb->session, copy.path);
  int status = 0;
  if (path.failed) {
    status = MemoryFailure(gsv);
  } else {
    // Only the path is exchanged; the other fields reach the worker as the caller set them.
    copy.path = path.text;
    status = KbImportOtl(gsv, kb, &copy);
  }
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynKBExportOtl(ZynKB* kb, const ZynKBExportArg* record) {
  Gsv* gsv = FrameGsvOf(kb, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (int status = CheckRecordOf(record)) return static_cast<int16_t>(status);
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckKb(gate, kb)) return static_cast<int16_t>(status);
  ZynCore* core = kb->session->core;
  ZynKBExportArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // 1.
  if (copy.path == nullptr || copy.path[0] == '\0')
    return ApiFinish(gate, gsv, core, ZYN_E_MISSING);
  Imported path(gsv, kb->session, copy.path);
  // The topic is optional, so null or a marker goes to the worker unchanged. Only the path is
  // required.
  Imported topic(gsv, kb->session, copy.topic);
  int status = 0;
  if (path.failed || topic.failed) {
    status = MemoryFailure(gsv);
  } else {
    copy.path = path.text;
    copy.topic = topic.text;
    status = KbExportOtl(gsv, kb, &copy);
  }
  return ApiFinish(gate, gsv, core, status);
}

}  // extern "C"
