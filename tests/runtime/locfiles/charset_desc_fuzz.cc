// A character-set description that came with data: any bytes must read (or fail) without a
// crash, an overrun or a write outside a table, and the set made from it must step and convert
// text. The description is read into a copy of the built-in "850" set; what it inherits stays
// registered in the session, as a description's inherited sets do.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

// Steps the sample in the set and converts each character through each of its maps.
void Exercise(KduCharSet* set) {
  static const char kSample[] = "Az \x81\x40\x82 \xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80\xFF~";
  CSetStringIteratorState it;
  if (CSetInitStringIteratorState(nullptr, set, &it, kSample, 0) != 0) abort();
  for (int steps = 0; steps < 64; ++steps) {
    uint32_t code = 0;
    int n = locNextChar(set, &it, &code);
    if (n == 0) break;
    uint32_t length = n > 0 ? static_cast<uint32_t>(n) : 1;
    for (CSetMap* m = set->maps; m != nullptr; m = m->next) {
      uint32_t out = 0;
      CMapConvertChar(m, code, length, &out);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  const std::string path = zyn_fuzz::WriteScratchFile("input.cs", data, size);
  KduCharSet* set = nullptr;
  if (CSetMakeBuiltInCharSet(gsv, "850", &set, nullptr) != 0) abort();
  set->flags = 0;
  if (CSetParse(gsv, path.c_str(), set) == 0) Exercise(set);
  for (CSetDriverBinding* b = set->bindings; b != nullptr; b = b->next) CSetCharSetDestroy(set, b);
  HEAP_destroy(gsv, set->heap);  // a set never registered
  return 0;
}
