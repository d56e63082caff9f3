// Qualified topic names come with queries: any text must split into a knowledge base and a name
// (or nothing) within the parts' limits, never read or write past the shared work buffer.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

// A session of the public interface, whose core holds the shared work buffer.
Gsv* ApiGsv() {
  static ZynSession* session = [] {
    ZynSessionNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.install_dir = ZYN_FUZZ_INSTALL_DIR "/common";
    r.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
    ZynSession* s = nullptr;
    if (ZynSessionNew(&s, &r) != 0) abort();
    atexit([] { ZynSessionFree(session); });
    return s;
  }();
  return ZynSessionGetGsv(session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = ApiGsv();
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZynKB* kb = nullptr;
  char* name = nullptr;
  int not_found = 0;
  if (KbQualNameParse(gsv, 0, nullptr, text.c_str(), &kb, &name, &not_found, nullptr) != 0)
    return 0;
  if (kb != nullptr) abort();  // no knowledge base was given
  if (name != nullptr) {
    if (not_found || strlen(name) > KB_NAME_PART_MAX) abort();
    HEAP_free(gsv, nullptr, name);
  }
  return 0;
}
