// A knowledge-base map file comes with data: any bytes must open the entries it names or fail
// clearly, never run a command, read wildly, recurse without end or leak.
#include <stdlib.h>

#include <string>

#include "api/frame/frame_lib.h"
#include "knowledge/kb_lib.h"
#include "support/fuzz_session.h"

namespace {

ZynSession* ApiSession() {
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
  return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynSession* session = ApiSession();
  zyn_fuzz::WriteScratchFile(
      "one.skb", reinterpret_cast<const uint8_t*>("# Ostrel SKB File -- DO NOT EDIT\na:b\n"), 36);
  const std::string map = zyn_fuzz::WriteScratchFile("fuzz.kbm", data, size);
  ZynKBOpenArg open{};
  open.size = sizeof open;
  open.version = ZYN_VERSION;
  open.path = map.c_str();
  ZynKB* kb = nullptr;
  ZynKBOpen(session, &kb, &open);
  if (kb != nullptr) abort();  // a map gives no handle
  // Every knowledge base the map opened is closed again.
  while (session->kbs != nullptr)
    if (ZynKBClose(session->kbs) != 0) abort();
  return 0;
}
