// The set-up the collection benchmarks share: a session whose installation carries the default
// style folder, a scratch folder of its own (removed at the end), and a collection created in it.
// ZYN_STYLE_DIR (the build's default style folder) comes from the benchmark's build rule.
#ifndef ZYN_BENCH_BENCH_COLLECTION_H
#define ZYN_BENCH_BENCH_COLLECTION_H

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace zyn_bench {

class ScratchSession {
 public:
  // The scratch folder is made under parent, its name starting with tag.
  ScratchSession(const std::filesystem::path& parent, const char* tag) {
    namespace fs = std::filesystem;
    const std::string home = Installation().home();
    std::error_code ignored;
    fs::create_directories(home + "/style", ignored);
    for (const char* f : {"style.ddd", "style.did", "style.pdd", "style.kgw"})
      fs::copy_file(std::string(ZYN_STYLE_DIR) + "/" + f, home + "/style/" + f,
                    fs::copy_options::overwrite_existing, ignored);
    ZynSessionNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.install_dir = home.c_str();
    r.start_flags = UTL_DEBUG_QUIET;
    if (ZynSessionNew(&session, &r) != 0) session = nullptr;
    std::string pattern = (parent / (std::string(tag) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) scratch = pattern;
  }
  ~ScratchSession() {
    if (session != nullptr) ZynSessionFree(session);
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
  }
  ScratchSession(const ScratchSession&) = delete;
  ScratchSession& operator=(const ScratchSession&) = delete;

  // Creates the collection "coll" in the scratch folder: null when it cannot.
  ZynCollection* CreateCollection() const {
    if (session == nullptr || scratch.empty()) return nullptr;
    const std::string path = scratch + "/coll";
    ZynCollectionOpenArg o{};
    o.size = sizeof o;
    o.version = ZYN_VERSION;
    o.path = path.c_str();
    o.create = ZYN_YES;
    ZynCollection* c = nullptr;
    return ZynCollectionOpen(session, &c, &o) == 0 ? c : nullptr;
  }

  ZynSession* session = nullptr;
  std::string scratch;
};

}  // namespace zyn_bench

#endif
