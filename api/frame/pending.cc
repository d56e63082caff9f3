// Deferred frees. An object freed while it may still be in use (an application callback runs
// inside an API call, or a session is freed while the core frees another) waits on the core's
// pending list, linked through the closing words, newest first; the core's own closing word is
// the head and ZYN_CLOSING_END ends the list. A waiting object fails every check with -11, and
// the next pending run tears the list down oldest first, each object through the teardown hook
// of its type.
#include <zyn/frame.h>

#include "api/frame/frame_lib.h"

namespace {

bool LiveCore(const ZynCore* core) {
  return FrameLive(core, FrameKind::kObject) && core->object.header.type == ZYN_TYPE_CORE;
}

ZynObjHeader* HeaderAt(uintptr_t word) {
  return reinterpret_cast<ZynObjHeader*>(word);
}

}  // namespace

extern "C" {

ZYN_API int zynSessionDeferFree(ZynCore* core, ZynSession* owner, void* object) {
  if (!LiveCore(core) || !FrameLive(object, FrameKind::kObject)) return ZYN_E_FAILED;
  auto* header = static_cast<ZynObjHeader*>(object);
  if (header->version != ZYN_VERSION || header->reserved != 0 || header->closing != 0)
    return ZYN_E_FAILED;
  // A session freed inside a callback of a call waits whoever frees it: the call that ran the
  // callback may still be working on it.
  const bool nested =
      zynApiNest(core->gsv) != 0 && (owner != core->freeing || header->type == ZYN_TYPE_SESSION);
  const bool session_while_freeing = core->freeing != nullptr && header->type == ZYN_TYPE_SESSION;
  if (!nested && !session_while_freeing) return ZYN_E_FAILED;
  header->closing = core->object.header.closing;
  core->object.header.closing = reinterpret_cast<uintptr_t>(object);
  return 0;
}

ZYN_API int zynSessionPendingRun(ZynCore* core) {
  if (!LiveCore(core)) return 0;
  // Nothing is torn down while a callback of a call runs: the outer call may still use it.
  if (core->pending_running || core->freeing != nullptr ||
      core->object.header.closing == ZYN_CLOSING_END || zynApiNest(core->gsv) != 0)
    return 0;
  core->pending_running = 1;
  // The whole list, reversed: oldest first.
  uintptr_t word = core->object.header.closing;
  core->object.header.closing = ZYN_CLOSING_END;
  uintptr_t oldest = ZYN_CLOSING_END;
  while (word != ZYN_CLOSING_END && word != 0) {
    ZynObjHeader* h = HeaderAt(word);
    const uintptr_t next = h->closing;
    h->closing = oldest;
    oldest = word;
    word = next;
  }
  Gsv* gsv = core->gsv;
  int result = 0;
  while (oldest != ZYN_CLOSING_END && oldest != 0) {
    ZynObjHeader* h = HeaderAt(oldest);
    oldest = h->closing;
    const int slot = GsvObjFreeSlot(h->type);
    if (slot < 0 || gsv->hooks.obj_free[slot] == nullptr) {
      h->closing = ZYN_CLOSING_END;  // no family can tear it down: it stays refused
      result = ZYN_E_HANDLE;
      continue;
    }
    h->closing = 0;  // live again for the length of its teardown
    int status = gsv->hooks.obj_free[slot](gsv, h);
    if (status != 0) result = status;
    if (!LiveCore(core)) return result;  // the teardown took the core with it
  }
  core->pending_running = 0;
  return result;
}

ZYN_API int zynPendingUnlink(ZynCore* core, void* object) {
  if (!LiveCore(core) || object == nullptr) return 1;
  for (uintptr_t* at = &core->object.header.closing; *at != ZYN_CLOSING_END && *at != 0;
       at = &HeaderAt(*at)->closing) {
    if (*at != reinterpret_cast<uintptr_t>(object)) continue;
    *at = static_cast<ZynObjHeader*>(object)->closing;
    static_cast<ZynObjHeader*>(object)->closing = 0;
    return 0;
  }
  return 1;
}

}  // extern "C"
