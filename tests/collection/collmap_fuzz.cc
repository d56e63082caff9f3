// A collection map comes with data: any text must open as a map (members found, refused or
// skipped) or be refused with a message, never crash, overrun, loop or leave a member cycle.
// The map's listing and flattening stay within its tree count, and closing it leaves the
// collection it did not open itself open.
#include <cstdlib>
#include <string>
#include <vector>

#include "collection/collection_lib.h"
#include "collection/fuzz_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  Gsv* gsv = zyn_fuzz::CollectionGsv();
  const std::string file = "@" + zyn_fuzz::WriteScratchFile("fuzz.clm", data, size);
  ZynCollectionOpenArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.path = file.c_str();
  ZynCollection* m = nullptr;
  if (ZynCollectionOpen(zyn_fuzz::FuzzApiSession(), &m, &r) < 0 || m == nullptr) return 0;
  const int tree = zynCollMapTreeCount(m);
  std::vector<ZynCollection*> slots(static_cast<size_t>(tree) + 1);
  int count = -1;
  if (zynCollMapFlatten(gsv, m, slots.data(), &count) != 0 || count < 0 || count > tree + 1)
    abort();
  ZynCollectionGetInfoArg g{};
  g.size = sizeof g;
  g.version = ZYN_VERSION;
  g.members = 64;
  ZynCollectionInfo* info = nullptr;
  if (ZynCollectionGetInfo(m, &g, &info) == 0) ZynCollectionGetInfoFree(info);
  if (ZynCollectionClose(m) != 0) abort();
  // The fuzz collection is the caller's: a map never closes it.
  info = nullptr;
  if (ZynCollectionGetInfo(c, &g, &info) != 0) abort();
  ZynCollectionGetInfoFree(info);
  return 0;
}
