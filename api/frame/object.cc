// API objects and blocks: made stamped and registered, freed spoiled and unregistered, so a
// stale handle fails every check with -11 before anything of it is read.
#include <atomic>
#include <cstring>

#include <zyn/frame.h>
#include <zyn/heap.h>

#include "api/frame/frame_lib.h"

namespace {

// Null until FrameVectorSet runs. The release store pairs with the acquire load in zynObjNew, so a
// thread that sees the pointer also sees the table behind it.
std::atomic<const ZynApiFn*> g_vector{nullptr};

constexpr uint16_t kSpoiled = 0xFFFF;

}  // namespace

void FrameVectorSet(const ZynApiFn* vector) {
  g_vector.store(vector, std::memory_order_release);
}

// Runs the teardown hook of the object's type at once, without the pending list, and returns the
// hook's own status.
int FrameObjTeardown(Gsv* gsv, void* object) {
  if (gsv == nullptr || !FrameLive(object, FrameKind::kObject)) return ZYN_E_HANDLE;
  const int slot = GsvObjFreeSlot(static_cast<ZynObjHeader*>(object)->type);
  if (slot < 0 || gsv->hooks.obj_free[slot] == nullptr) return ZYN_E_HANDLE;
  return gsv->hooks.obj_free[slot](gsv, object);
}

extern "C" {

ZYN_API void* zynObjNew(Gsv* gsv, HEAP* heap, size_t size, uint32_t type) {
  // The stamps below write a whole header, so a smaller size would overrun the block; the upper
  // bound keeps the cast to 32 bits lossless.
  if (gsv == nullptr || size < sizeof(ZynObject) || size > UINT32_MAX) return nullptr;
  auto* object = static_cast<ZynObject*>(
      HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(size), ZYN_HEAP_TAG));
  if (object == nullptr) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return nullptr;
  }
  memset(static_cast<void*>(object), 0, size);
  object->header.vector = g_vector.load(std::memory_order_acquire);
  object->header.type = type;
  object->header.version = ZYN_VERSION;
  object->header.reserved = 0;
  object->header.closing = 0;
  // Registered last: once FrameLive answers yes, another thread may read the header, so it must be
  // complete.
  FrameRegister(object, FrameKind::kObject, gsv);
  return object;
}

ZYN_API void zynObjFree(Gsv* gsv, HEAP* heap, void* object) {
  if (gsv == nullptr || !FrameLive(object, FrameKind::kObject)) return;
  auto* header = static_cast<ZynObjHeader*>(object);
  ZynCore* core = zynCoreOf(gsv);
  // A non-zero closing word means the object still waits on the pending list and must leave it
  // before its memory goes, or the next run would follow a freed link. The core is excepted, since
  // its closing word is the list's head. zynSessionPendingRun clears the word before calling a
  // hook, so no unlink happens then.
  if (core != nullptr && static_cast<void*>(core) != object && header->closing != 0)
    zynPendingUnlink(core, object);
  // Must precede the heap free: the heap could hand the address out again, and a late unregister
  // would then erase the new owner's entry.
  FrameUnregister(object);
  header->type = 0;
  header->version = kSpoiled;
  header->reserved = kSpoiled;
  header->closing = 0;
  HEAP_free_huge(gsv, heap, object);
}

ZYN_API void* zynObjInfoNew(Gsv* gsv, HEAP* heap, size_t size) {
  // The size is stored in 16 bits: 65535 still fits, while 65536 would be recorded as 0.
  if (gsv == nullptr || size < sizeof(ZynInfoHeader) || size > 0xFFFF) return nullptr;
  auto* block = static_cast<ZynInfoHeader*>(
      HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(size), ZYN_HEAP_TAG));
  if (block == nullptr) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return nullptr;
  }
  memset(static_cast<void*>(block), 0, size);
  block->size = static_cast<uint16_t>(size);
  block->version = ZYN_VERSION;
  FrameRegister(block, FrameKind::kBlock, gsv);
  return block;
}

ZYN_API void zynObjInfoFree(Gsv* gsv, HEAP* heap, void* block) {
  if (gsv == nullptr || !FrameLive(block, FrameKind::kBlock)) return;
  auto* header = static_cast<ZynInfoHeader*>(block);
  if (header->version != ZYN_VERSION) return;
  header->version = 0;  // a second free finds it spoiled even before the registry answers
  FrameUnregister(block);
  HEAP_free_huge(gsv, heap, block);
}

}  // extern "C"
