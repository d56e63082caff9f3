// The pieces of the list codecs that several of them share (fw_codec_internal.h).
#include <zyn/fw.h>

#include "index/wordindex/fw_codec_internal.h"

namespace fw {

bool InstallData(Gsv* gsv, FwHandle* h, FwList* list, ByteWriter& w, uint32_t size) {
  // Tested before the release, so a failed write leaves the list's old buffers in place.
  if (w.failed()) return false;
  FwListRelease(gsv, h, list);
  list->size = size;
  list->data = w.Take();
  list->cursor = 0;
  if (list->data != nullptr) list->flags |= FW_LIST_DATA_OWNED;
  list->flags &= static_cast<uint8_t>(~(FW_LIST_EMPTY | FW_LIST_NOT_LOADED));
  return true;
}

// Call this after InstallData, whose release of the old buffers would otherwise drop the side
// values; a failed writer is skipped without telling the caller.
void InstallSide(FwList* list, ByteWriter& w, int which) {
  if (w.failed() || w.used() == 0) return;
  // Read before Take, which resets the used count to 0.
  const uint32_t n = w.used();
  if (which == 0) {
    list->location = w.Take();
    list->location_size = n;
    list->flags |= FW_LIST_LOCATION_OWNED;
  } else {
    list->qualify = w.Take();
    list->qualify_size = n;
    list->flags |= FW_LIST_QUALIFY_OWNED;
  }
}

}  // namespace fw
