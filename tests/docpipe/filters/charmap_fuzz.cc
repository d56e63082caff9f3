// The character-set guess of "charmap" over any bytes: the first byte picks the chunk size; the
// map then converts what was held and what follows.
#include <stddef.h>
#include <stdint.h>

#include "support/fuzz_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::FilterSession();
  zyn_fuzz::RunFilter(gsv, "charmap", zyn_fuzz::Cut(data, size), "TstrFltGuessCharMap", 1);
  return 0;
}
