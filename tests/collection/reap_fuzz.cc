// The reaper reads what it finds in a collection: any bytes as the "collectn.nrp" marker (before
// the first zero byte) and as the transaction log it parses for parts under construction (after
// it) must lead to a reap or to staying away, never to a crash, an overrun or a hang. The clock
// is the largest value, so everything that may go goes.
#include <cstring>
#include <string>

#include <zyn/optimize.h>
#include "collection/collection_lib.h"
#include "collection/fuzz_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  static bool ready = false;
  if (!ready) {
    ready = true;
    ZynMode* m = nullptr;
    if (zynModeFind(c, "DEFAULT", &m, 0) == 0) {
      m->general_retry_count = 0;
      m->housekeeping_age = 0;
    }
  }
  const std::string root = zyn_fuzz::ScratchDir() + "/coll/";
  const auto* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t first = zero != nullptr ? static_cast<size_t>(zero - data) : size;
  std::remove((root + "collectn.nrp").c_str());
  if (first > 0) zyn_fuzz::WriteScratchFile("coll/collectn.nrp", data, first);
  if (zero != nullptr)
    zyn_fuzz::WriteScratchFile("coll/trans/data.trn", zero + 1, size - first - 1);
  zynIdxServiceSet(c, 0x002);
  zyn_fuzz::WriteScratchFile("coll/parts/t0000abc", reinterpret_cast<const uint8_t*>("x"), 1);
  c->transaction_time = 0xFFFFFFFFu;
  zynReapParts(c);
  c->transaction_time = 0;
  std::remove((root + "trans/data.trn").c_str());
  return 0;
}
