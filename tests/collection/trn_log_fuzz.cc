// A transaction log and a work file come with a collection: any bytes as "data.trn" (up to the
// first zero byte) and as one work file (the rest) must parse into a list and write back, or be
// refused with a message, never crash, overrun or hang.
#include <cstring>
#include <filesystem>
#include <string>

#include <zyn/trn.h>

#include "collection/fuzz_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  Gsv* gsv = zyn_fuzz::CollectionGsv();
  const std::string root = zyn_fuzz::ScratchDir() + "/coll";
  // A fresh work folder each time: the damaged-file markers of one input do not reach the next.
  std::error_code ec;
  for (const char* folder : {"/work", "/morgue"}) {
    std::filesystem::remove_all(root + folder, ec);
    std::filesystem::create_directories(root + folder, ec);
  }
  const uint8_t* zero = static_cast<const uint8_t*>(memchr(data, 0, size));
  const size_t log_size = zero != nullptr ? static_cast<size_t>(zero - data) : size;
  zyn_fuzz::WriteScratchFile("coll/trans/data.trn", data, log_size);
  if (zero != nullptr)
    zyn_fuzz::WriteScratchFile("coll/work/t0000001.wrk", zero + 1, size - log_size - 1);
  TrnList* list = trnListNew(gsv);
  uint32_t h = 0;
  if (list != nullptr && trnLogOpen(c, 0, &h) == 0) {
    const int rc = trnLogParse(c, h, list, 1);
    trnLogClose(gsv, h);
    if (rc == 0) {
      const std::string out = root + "/temp/fuzz.trn";
      const uint32_t w = IO_open(gsv, out.c_str(), 2);
      if (w != 0) {
        trnWriteLog(gsv, list, w);
        IO_close(gsv, w);
      }
    }
  }
  trnListFree(list);
  return 0;
}
