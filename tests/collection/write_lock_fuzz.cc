// The logs a writer leaves come with a collection: any bytes as "data.trn" and "temp.trn" (split
// at the first zero byte; none: no "temp.trn"; a leading zero byte: no "data.trn") must be
// settled by the write lock and its release, or refused with a message, never crash, overrun or
// hang.
#include <cstring>
#include <string>

#include "collection/fuzz_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  static bool ready = false;
  if (!ready) {
    ready = true;
    zynIdxServiceSet(c, 0x002);
    ZynMode* m = nullptr;
    // No waits for a missing log: the fuzz runs must not sleep.
    if (zynModeFind(c, "DEFAULT", &m, 0) == 0) m->general_retry_count = 0;
  }
  const std::string dir = zyn_fuzz::ScratchDir() + "/coll/trans/";
  const auto* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t first = zero != nullptr ? static_cast<size_t>(zero - data) : size;
  std::remove((dir + "data.trn").c_str());
  std::remove((dir + "temp.trn").c_str());
  if (zero != data) zyn_fuzz::WriteScratchFile("coll/trans/data.trn", data, first);
  if (zero != nullptr)
    zyn_fuzz::WriteScratchFile("coll/trans/temp.trn", zero + 1, size - first - 1);
  if (zynCollWriteLock(nullptr, c) == 0) zynCollWriteUnlock(nullptr, c);
  return 0;
}
