// The checks every shell runs, in the order of frame_lib.h. Each asks the registry before it
// reads a header, and none reports a message: a frame failure is only its status.
#include <cstring>

#include <zyn/frame.h>

#include "api/frame/frame_lib.h"

namespace {

int HeaderStatus(const ZynObjHeader* h, uint32_t type, bool closing_counts) {
  if (h->type != type || (closing_counts && h->closing != 0)) return ZYN_E_HANDLE;
  if (h->version != ZYN_VERSION || h->reserved != 0) return ZYN_E_VERSION;
  return 0;
}

// The core's closing word heads its pending list, so it says nothing about the core: the
// closing mark of its teardown does.
int CoreStatus(const ZynCore* core) {
  if (int status = HeaderStatus(&core->object.header, ZYN_TYPE_CORE, false)) return status;
  return core->closing ? ZYN_E_CLOSING : 0;
}

}  // namespace

int zynCheckObject(const void* handle, uint32_t type) {
  if (!FrameLive(handle, FrameKind::kObject)) return ZYN_E_HANDLE;
  return HeaderStatus(static_cast<const ZynObjHeader*>(handle), type, true);
}

int zynCheckCore(const ZynCore* core) {
  if (!FrameLive(core, FrameKind::kObject)) return ZYN_E_HANDLE;
  return CoreStatus(core);
}

int zynCheckSession(const ZynSession* session) {
  if (int status = zynCheckObject(session, ZYN_TYPE_SESSION)) return status;
  // A live session's core is live: the core goes only after its last session.
  return zynCheckCoreOf(session);
}

int zynCheckCoreOf(const ZynSession* session) {
  if (session->core == nullptr) return ZYN_E_HANDLE;
  return CoreStatus(session->core);
}

int zynCheckObjectIn(const ZynGate& gate, const void* handle, uint32_t type) {
  if (gate.Took() && !FrameLiveIn(handle, FrameKind::kObject, gate.State())) return ZYN_E_HANDLE;
  return HeaderStatus(static_cast<const ZynObjHeader*>(handle), type, true);
}

int zynCheckSessionIn(const ZynGate& gate, const ZynSession* session) {
  if (int status = zynCheckObjectIn(gate, session, ZYN_TYPE_SESSION)) return status;
  return zynCheckCoreOf(session);
}

int zynCheckBlockIn(const ZynGate& gate, const void* block, size_t min, size_t max) {
  if (gate.Took() && !FrameLiveIn(block, FrameKind::kBlock, gate.State())) return ZYN_E_RECORD;
  return zynCheckBlock(block, min, max);
}

int zynCheckRecord(const void* record, size_t min, size_t max) {
  if (record == nullptr) return ZYN_E_RECORD;
  const auto* h = static_cast<const ZynArgHeader*>(record);
  if (h->size < min || h->size > max || h->version > ZYN_VERSION) return ZYN_E_RECORD;
  return 0;
}

int zynCheckBlock(const void* block, size_t min, size_t max) {
  if (!FrameLive(block, FrameKind::kBlock)) return ZYN_E_RECORD;
  const auto* h = static_cast<const ZynInfoHeader*>(block);
  if (h->size < min || h->size > max || h->version != ZYN_VERSION) return ZYN_E_RECORD;
  return 0;
}

void zynRecordCopy(void* copy, size_t newest, const void* record) {
  const size_t given = static_cast<const ZynArgHeader*>(record)->size;
  memset(copy, 0, newest);
  memcpy(copy, record, given < newest ? given : newest);
  auto* h = static_cast<ZynArgHeader*>(copy);
  h->size = static_cast<uint16_t>(newest);
  h->version = ZYN_VERSION;
}

ZynCore* zynCoreOf(Gsv* gsv) {
  return gsv != nullptr ? gsv->core : nullptr;
}

int zynApiNest(Gsv* gsv) {
  return gsv != nullptr ? __atomic_load_n(&gsv->callback_depth, __ATOMIC_RELAXED) : 0;
}
