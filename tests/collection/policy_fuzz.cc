// A policy file style/style.plc comes with a collection: any text must add its modes (values
// clamped to their fields) or be refused with a message, never crash, overrun or hang. The
// modes are built again after each input.
#include <string>

#include "collection/fuzz_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  std::string file = zyn_fuzz::WriteScratchFile("style.plc", data, size);
  zynPlcRead(c, file.c_str());
  ZynMode* m = nullptr;
  if (zynModeFind(c, "TEST", &m, 0) == 0 && m->goal_docs > m->max_docs) abort();
  zynModesFree(c);
  if (zynModesNew(c) != 0) abort();
  return 0;
}
