// The old-version records an update commit leaves beside its new part are read back from the
// collection's parts folder: any text there must delete only documents of the listed parts (or
// nothing), never crash, overrun or hang.
#include <cstdio>
#include <string>

#include "collection/collection_lib.h"
#include "collection/fuzz_collection.h"

namespace {

// The collection's one part (made on first use from one small document): its number, or 0.
uint32_t Part() {
  static uint32_t part = 0;
  static bool made = false;
  if (made) return part;
  made = true;
  ZynCollection* c = zyn_fuzz::Collection();
  Gsv* gsv = zyn_fuzz::CollectionGsv();
  const std::string doc = zyn_fuzz::ScratchDir() + "/doc.txt";
  FILE* f = fopen(doc.c_str(), "w");
  if (f == nullptr) return 0;
  fputs("one two three", f);
  fclose(f);
  char* keys[2] = {const_cast<char*>(doc.c_str()), const_cast<char*>(doc.c_str())};
  TrnTrans t{};
  t.command = TRN_CMD_ADD;
  t.part = static_cast<int32_t>(zynPddPartNumberNext(c));
  t.count = 2;
  t.keys = keys;
  t.part = t.part > 0 ? t.part : 1;
  if (zynPrepDocs(c->core, c, &t) == 0 && zynPrepCommit(c, &t) == 0) part = t.part;
  DocPrepWorkFree(t.work);
  (void)gsv;
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  const uint32_t part = Part();
  if (part == 0) return 0;
  char name[64];
  snprintf(name, sizeof name, "coll/parts/%08u.old", part);
  zyn_fuzz::WriteScratchFile(name, data, size);
  zynPrepOldWork(c->core, c);
  return 0;
}
