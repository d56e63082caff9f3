// A query-parser registry comes with the installation's data: any file must read into a list
// of entries (or fail clearly), never run a command, read wildly or leak.
#include <stdlib.h>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  zyn_fuzz::WriteScratchFile("zyn20.qp", data, size);
  QParserRegList* list = nullptr;
  if (QParserRegRead(gsv, nullptr, &list, zyn_fuzz::ScratchDir().c_str()) == 0) {
    for (QParserRegEntry* e = list->first; e != nullptr; e = e->next)
      if (e->name == nullptr || e->driver == nullptr) abort();
    QParserRegFree(gsv, list);
  }
  return 0;
}
