// ZynHighlightMS reads the application's text of a document: any bytes, handed over in any
// pieces, must give a status, never a crash or a leak, and the offsets it reports must run
// forward within the 24 bits of an entry (lengths within their 8 bits).
//
// The input: its first byte picks the highlight kind (bit 0: word texts) and the number of
// pieces (the high nibble plus one); the rest is the text, cut into that many pieces of equal
// size. Each input maps onto a block read afresh from one indexed document.
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/fuzz_session.h"

namespace {

ZynSession* g_session = nullptr;
ZynSearch* g_search = nullptr;

void TearDown() {
  if (g_search != nullptr) ZynSearchFree(g_search);
  if (g_session != nullptr) ZynSessionFree(g_session);
  g_search = nullptr;
  g_session = nullptr;
}

// A session, a collection of one document indexed through it, and a search that lists it.
void Start() {
  if (g_session != nullptr) return;
  ZynSessionNewArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.install_dir = ZYN_FUZZ_INSTALL_DIR "/common";
  s.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  s.security_number = 0xFFFFFFFFu;
  if (ZynSessionNew(&g_session, &s) != 0) abort();
  atexit(TearDown);
  const std::string dir = zyn_fuzz::ScratchDir();
  const std::string doc = dir + "/doc.txt";
  std::ofstream(doc, std::ios::binary)
      << "alpha beta gamma alpha. Alpha runs, alpha!\n\nA new paragraph: beta and alpha.";
  const std::string path = dir + "/coll";
  ZynCollectionOpenArg o{};
  o.size = sizeof o;
  o.version = ZYN_VERSION;
  o.path = path.c_str();
  o.create = ZYN_YES;
  o.service_level = 2;
  ZynCollection* c = nullptr;
  if (ZynCollectionOpen(g_session, &c, &o) != 0) abort();
  const char* entries[] = {doc.c_str()};
  ZynCollectionSubmitArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.operation = ZYN_SUBMIT_ADD;
  a.count = 1;
  a.entries = entries;
  a.bulk_start = -1;
  a.immediate = ZYN_SUBMIT_IMMEDIATE;
  if (ZynCollectionSubmit(c, &a) < 0) abort();
  ZynSearchNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.query = "alpha OR beta";
  if (ZynSearchNew(g_session, &g_search, &r) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 40000) return 0;
  Start();
  ZynHighlightReadArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.search = g_search;
  r.kind = (data[0] & 1) ? ZYN_HIGHLIGHT_TEXTS : 0;
  ZynHighlightInfo* b = nullptr;
  if (ZynHighlightRead(g_session, &r, &b) != 0 || b == nullptr) abort();
  const size_t pieces = (data[0] >> 4) + 1u;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const size_t step = length / pieces;
  uint32_t last = 0;
  for (size_t p = 0, at = 0; p < pieces; ++p) {
    const size_t n = p + 1 == pieces ? length - at : step;
    const int16_t status = ZynHighlightMS(b, text + at, static_cast<uint32_t>(n));
    at += n;
    if (status != 0) {
      if (b->offset_count != 0 || b->offsets != nullptr) abort();
      last = 0;  // the next call maps from a fresh start
      continue;
    }
    for (uint32_t i = 0; i < b->offset_count; ++i) {
      const uint32_t offset = b->offsets[i] & 0xFFFFFFu;
      if (offset < last) abort();  // offsets run forward across the pieces
      last = offset;
    }
  }
  if (ZynHighlightReadFree(b) != 0) abort();
  return 0;
}
