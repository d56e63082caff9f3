// A collection for fuzz targets: one API session of the fuzz installation and one collection
// created in the fuzz scratch folder, both freed when the program ends.
#ifndef ZYN_TESTS_COLLECTION_FUZZ_COLLECTION_H
#define ZYN_TESTS_COLLECTION_FUZZ_COLLECTION_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include <zyn/zyn.h>
#include "support/fuzz_session.h"

namespace zyn_fuzz {

inline ZynSession*& FuzzApiSession() {
  static ZynSession* s = nullptr;
  return s;
}

// The collection (made on first use).
inline ZynCollection* Collection() {
  static ZynCollection* c = nullptr;
  if (c != nullptr) return c;
  ZynSessionNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.install_dir = ZYN_FUZZ_INSTALL_DIR "/common";
  r.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  // No API handler: the runtime's standard handler, quiet.
  r.msg_handler = ZYN_NO_HANDLER;
  if (ZynSessionNew(&FuzzApiSession(), &r) != 0) {
    fprintf(stderr, "fuzz collection: no session\n");
    abort();
  }
  const std::string path = ScratchDir() + "/coll";
  ZynCollectionOpenArg o{};
  o.size = sizeof o;
  o.version = ZYN_VERSION;
  o.path = path.c_str();
  o.create = ZYN_YES;
  if (ZynCollectionOpen(FuzzApiSession(), &c, &o) != 0) {
    fprintf(stderr, "fuzz collection: no collection\n");
    abort();
  }
  atexit([] { ZynSessionFree(FuzzApiSession()); });
  return c;
}

inline Gsv* CollectionGsv() {
  Collection();
  return ZynSessionGetGsv(FuzzApiSession());
}

}  // namespace zyn_fuzz

#endif
