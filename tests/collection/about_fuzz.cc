// An about record comes with a collection: any text as its latest revision must read into
// fields and merge with a change, or be refused with a message, never crash, overrun or hang.
#include <string>

#include "collection/fuzz_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  Gsv* gsv = zyn_fuzz::CollectionGsv();
  zyn_fuzz::WriteScratchFile("coll/assists/00000001.abt", data, size);
  zynAboutRead(c);
  OstrStream* out = nullptr;
  if (OSTR_NUL_create(gsv, &out) == 0) {
    ZynAboutField f = {const_cast<char*>("ZynDescription"), nullptr, const_cast<char*>("x")};
    zynAboutMerge(c, out, 1, &f, 1);
    OSTR_destroy(gsv, out);
  }
  zynAboutFieldsClear(c);
  return 0;
}
