// The collection family of the public interface: each shell runs the frame (out-pointer, handle
// chain, record window, gate, string import), one worker of the collection package, and the
// mapping of -2 to the stored error.
#include <cstring>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/collection.h>
#include <zyn/fname.h>
#include "api/api_lib.h"
#include "collection/admin.h"
#include "collection/collection_lib.h"

namespace {

// Exported calls open, close, find, configure and describe collections. Each resolves the runtime
// from its handle, enters the gate, checks the handle again inside it and passes a copy of the
// record to a worker, with the caller's strings and aliases replaced by imported ones. A failure
// found here is stored with zynErrorSet and carried as ZYN_E_FAILED, which the common tail maps to
// the stored error. The start and stop functions register and remove the teardown that ends
// collections outside an explicit close.
constexpr size_t kOpenMax = sizeof(ZynCollectionOpenArg);
constexpr size_t kSetInfoMax = sizeof(ZynCollectionSetInfoArg);
constexpr size_t kGetInfoMax = sizeof(ZynCollectionGetInfoArg);
constexpr size_t kInfoMax = sizeof(ZynCollectionInfo);

// A string of the caller imported through the session's map (null stays null).
struct Imported {
  Gsv* gsv;
  // Null has two meanings: the caller gave no string, or the import failed. The shells tell them
  // apart by comparing with the caller's own pointer.
  char* text = nullptr;
  Imported(Gsv* g, ZynSession* s, const char* t) : gsv(g) {
    if (t != nullptr) text = CSetStrImport(g, s->charmap, t);
  }
  ~Imported() {
    if (text != nullptr) CSetStrFree(gsv, text);
  }
  // A copy would free the same text a second time, so copying is ruled out.
  Imported(const Imported&) = delete;
  Imported& operator=(const Imported&) = delete;
};

// The collection teardown of the pending run and of the session and core teardowns.
int CollectionTeardown(Gsv*, void* object) {
  return zynIdxClose(static_cast<ZynCollection*>(object));
}

// Behind the gate: the handle is a live collection of this state and its core is usable.
int CheckCollection(ZynGate& gate, ZynCollection* collection) {
  // The order matters: collection->core is read only once the handle has been found to be a live
  // collection.
  if (int status = zynCheckObjectIn(gate, collection, ZYN_TYPE_COLLECTION)) return status;
  return zynCheckCore(collection->core);
}

}  // namespace

void zynCollectionFamilyStart(Gsv* gsv) {
  // The slot is derived from the type number, so start and stop address the same entry. From here
  // on the teardown of a collection object reaches zynIdxClose.
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_COLLECTION)] = CollectionTeardown;
  zynAdminStart(gsv);
}

void zynCollectionFamilyStop(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_COLLECTION)] = nullptr;
  zynAdminStop(gsv);
}

extern "C" {

ZYN_API int16_t ZynCollectionOpen(ZynSession* session, ZynCollection** out,
                                  const ZynCollectionOpenArg* record) {
  // Cleared before the first check, so the caller finds null after every failing return.
  if (out != nullptr) *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (zynCheckRecord(record, ZYN_COLLECTION_OPEN_MIN, kOpenMax) != 0) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynCollectionOpenArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  int status = 0;
  ZynCollAlias** aliases = nullptr;
  // With a count of 0 the import is skipped and aliases stays null, which later replaces whatever
  // pointer the record carried.
  if (copy.alias_count != 0 &&
      kidxAliListImport(session, copy.alias_count, copy.aliases, &aliases) != 0)
    status = ZYN_E_FAILED;
  Imported path(gsv, session, copy.path);
  // An empty style counts as none given: it is not imported, and the worker receives null for it.
  Imported style(gsv, session,
                 copy.style != nullptr && copy.style[0] != '\0' ? copy.style : nullptr);
  Imported mode(gsv, session, copy.mode);
  char style_name[IO_NAME_SIZE] = "";
  // A string that was given but has no imported text counts as a memory failure, and so does a
  // style name that cannot be brought into style_name. The leading status test keeps an error
  // already stored by the alias import from being overwritten.
  if (status == 0 &&
      ((copy.path != nullptr && path.text == nullptr) ||
       (copy.mode != nullptr && mode.text == nullptr) ||
       (style.text == nullptr && copy.style != nullptr && copy.style[0] != '\0') ||
       (style.text != nullptr && IO_fname_import(gsv, style.text, style_name) == nullptr))) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  }
  ZynCollection* c = nullptr;
  if (status == 0) {
    // Only the copy is redirected to the imported strings; the caller's record keeps its own
    // pointers.
    copy.path = path.text;
    copy.style = style.text != nullptr ? style_name : nullptr;
    copy.mode = mode.text;
    copy.aliases = aliases;
    status = zynCollectionOpen(gsv, session, &c, &copy);
  }
  // The imported aliases are released whether the open worked, failed or was skipped.
  if (aliases != nullptr) kidxAliFieldsFree(session, copy.alias_count, aliases);
  const int16_t result = zynSysError(core, status);
  // Any result from 0 up counts as success and hands out the handle; a negative one leaves the
  // null written at the start.
  if (result >= 0 && out != nullptr) *out = c;
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynCollectionClose(ZynCollection* collection) {
  Gsv* gsv = FrameGsvOf(collection, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckCollection(gate, collection)) return static_cast<int16_t>(status);
  // Taken before the close, because the tail still needs the core when the collection may no
  // longer exist.
  ZynCore* core = collection->core;
  return ApiFinish(gate, gsv, core, zynCollectionClose(collection));
}

ZYN_API int16_t ZynCollectionSetInfo(ZynCollection* collection,
                                     const ZynCollectionSetInfoArg* record) {
  Gsv* gsv = FrameGsvOf(collection, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (zynCheckRecord(record, ZYN_COLLECTION_SET_INFO_MIN, kSetInfoMax) != 0) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckCollection(gate, collection)) return static_cast<int16_t>(status);
  ZynCore* core = collection->core;
  ZynCollectionSetInfoArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  int status = 0;
  ZynCollAlias** aliases = nullptr;
  // These aliases are imported against the collection and must go back through kidxAliInfoFree;
  // the open imports against the session and pairs with kidxAliFieldsFree.
  if (copy.alias_count != 0 &&
      kidxAliSetInfo(collection, copy.alias_count, copy.aliases, &aliases) != 0)
    status = ZYN_E_FAILED;
  Imported mode(gsv, collection->session, copy.mode);
  if (status == 0 && copy.mode != nullptr && mode.text == nullptr) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  }
  if (status == 0) {
    copy.mode = mode.text;
    copy.aliases = aliases;
    status = zynCollectionOptionsApply(collection, &copy);
  }
  if (aliases != nullptr) kidxAliInfoFree(collection, copy.alias_count, aliases);
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynCollectionGetInfo(ZynCollection* collection,
                                     const ZynCollectionGetInfoArg* record,
                                     ZynCollectionInfo** out) {
  if (out != nullptr) *out = nullptr;
  if (record == nullptr) return ZYN_E_RECORD;
  // The description needs at least one way out, the out variable or a callback.
  if (out == nullptr && record->callback == nullptr) return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(collection, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (zynCheckRecord(record, ZYN_COLLECTION_GET_INFO_MIN, kGetInfoMax) != 0) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = CheckCollection(gate, collection)) return static_cast<int16_t>(status);
  ZynCore* core = collection->core;
  ZynCollectionGetInfoArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // The caller's size decides whether the aliases field was given.
  copy.size = record->size;
  ZynCollectionInfo* block = nullptr;
  const int16_t result = zynSysError(core, zynCollectionGetInfo(collection, &copy, &block));
  // A failed call runs no callback and leaves out null.
  if (result >= 0) {
    if (out != nullptr) *out = block;
    if (copy.callback != nullptr)
      MakeCallBackX(gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(copy.callback),
                    reinterpret_cast<uintptr_t>(copy.callback_arg),
                    reinterpret_cast<uintptr_t>(out), 0, 0, 0, 0);
    // Handed to nobody: the block goes after the callback.
    if (out == nullptr) zynCollectionInfoFree(gsv, block);
  }
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynCollectionGetInfoFree(ZynCollectionInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (zynCheckBlockIn(gate, block, ZYN_COLLECTION_INFO_MIN, kInfoMax) != 0) return ZYN_E_RECORD;
  // The owning collection is read only after the block passed its check, and it must still be
  // live: otherwise its status is returned and the block is not released.
  ZynCollection* collection = block->collection;
  if (int status = CheckCollection(gate, collection)) return static_cast<int16_t>(status);
  ZynCore* core = collection->core;
  zynCollectionInfoFree(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynCollectionFromPath(ZynSession* session, const char* path, ZynCollection** out) {
  // Unlike the open, this call has no use without an out variable, so null is refused at once.
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  Imported text(gsv, session, path);
  // Starting from failure lets the branch for a failed import store just the error. A null path is
  // no failure: it reaches the finder as null text.
  int status = ZYN_E_FAILED;
  if (path != nullptr && text.text == nullptr) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
  } else {
    status = zynCollectionFind(core, text.text, out);
  }
  return ApiFinish(gate, gsv, core, status);
}

}  // extern "C"
