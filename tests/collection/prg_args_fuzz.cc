// The work pass reads a queued purge's argument file: any bytes there must be read or refused,
// never crash or overrun. The collection never works (its work interval is "never"), so a file
// that reads well is refused by the purge at once instead of waiting out its time.
#include <string>

#include <zyn/admin.h>
#include "collection/collection_lib.h"
#include "collection/fuzz_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  if (c->policy != nullptr) c->policy->work_interval = 0xFFFFFFFFu;
  zyn_fuzz::WriteScratchFile("coll/temp/t0000001.prg", data, size);
  const std::string path = zyn_fuzz::ScratchDir() + "/coll/temp/t0000001.prg";
  zynPrgArgsRead(c->core, c, path.c_str());
  return 0;
}
