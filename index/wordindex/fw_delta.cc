// The renumbering map of a partition whose deleted documents are squeezed out: one 16-bit value
// per document, its new number or FW_DELTA_DELETED.
#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/msg.h>

extern "C" {

ZYN_API int FwDeltaMapNew(Gsv* gsv, uint16_t** out, const uint8_t* deleted, uint32_t count) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* map = static_cast<uint16_t*>(
      HEAP_alloc_huge(gsv, nullptr, (count + 1) * sizeof(uint16_t), HEAP_NO_COLOR));
  if (count > 0xFFFFu || map == nullptr) {
    if (map != nullptr) HEAP_free_huge(gsv, nullptr, map);
    MSG_message(gsv, MCLASS_ERROR, FW_E_NO_MEMORY);
    return -2;
  }
  uint32_t gone = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (deleted != nullptr && ((deleted[i >> 3] >> (i & 7)) & 1)) {
      map[i] = FW_DELTA_DELETED;
      ++gone;
    } else {
      map[i] = static_cast<uint16_t>(i - gone);
    }
  }
  *out = map;
  return 0;
}

ZYN_API int FwDeltaMapFree(Gsv* gsv, uint16_t* map) {
  if (map != nullptr) HEAP_free_huge(gsv, nullptr, map);
  return 0;
}

}  // extern "C"
