// Stored feature lists come from documents: any bytes must decode to a list or a positive
// result, never a read past the header's length. The input is placed in a buffer as long as
// the longest header can claim (the rest zeros), decoded, and a decoded list must survive its
// own binary form unchanged.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  std::vector<uint8_t> buffer(65536 + 8, 0);
  memcpy(buffer.data(), data, size < buffer.size() ? size : buffer.size());
  FvFtrList* list = nullptr;
  FvFtrList* again = nullptr;
  if (FvFtrListNew(gsv, nullptr, &list) != 0 || FvFtrListNew(gsv, nullptr, &again) != 0) abort();
  int r = FvFtrDecode(gsv, list, FV_ENC_BINARY, buffer.data());
  if (r < 0 || r > FV_DEC_EMPTY) abort();
  if (r == 0) {
    char* encoded = nullptr;
    uint32_t room = 0, length = 0;
    if (FvFtrEncode(gsv, list, FV_ENC_BINARY, &encoded, &room, &length) != 0) abort();
    if (list->count > 0 && FvFtrDecode(gsv, again, FV_ENC_BINARY, encoded) != 0) abort();
    if (again->count != list->count) abort();
    for (uint32_t i = 0; i < list->count; ++i)
      if (strcmp(FvFtrTextGet(&again->entries[i]), FvFtrTextGet(&list->entries[i])) != 0 ||
          again->entries[i].weight != list->entries[i].weight)
        abort();
    FvFtrBufFree(gsv, list, encoded);
    char* text = nullptr;
    room = 0;
    if (FvFtrEncode(gsv, list, FV_ENC_TEXT | FV_ENC_GROW, &text, &room, &length) != 0) abort();
    FvFtrBufFree(gsv, list, text);
  }
  FvFtrListFree(gsv, again);
  FvFtrListFree(gsv, list);
  return 0;
}
