// The zone filter over any bytes, in HTML, mail and default mode: the first byte picks the mode,
// the second the chunk size, the rest is the document.
#include <stddef.h>
#include <stdint.h>

#include "support/fuzz_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kSpecs[] = {
      "zone -html -nocharmap", "zone -email", "zone", "zone -html", "zone -news", "zone -traffic"};
  const char* spec = kSpecs[data[0] % 6];
  zyn_fuzz::RunFilter(zyn_fuzz::FilterSession(), spec, zyn_fuzz::Cut(data + 1, size - 1));
  return 0;
}
