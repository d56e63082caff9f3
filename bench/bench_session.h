// The session a benchmark runs in: quiet, without reading preferences, ended when it goes.
//
// Start-up looks for an installation, so every benchmark program makes one small installation
// (the build's message database, which is also the marker file of the installation search, and
// an empty platform folder) in a temporary folder of its own, removed when the program ends.
#ifndef ZYN_BENCH_BENCH_SESSION_H
#define ZYN_BENCH_BENCH_SESSION_H

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <zyn/zyn.h>

namespace zyn_bench {

class BenchInstallation {
 public:
  BenchInstallation() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    std::error_code ignored;
    std::filesystem::create_directories(root_ + "/common/english", ignored);
    std::filesystem::create_directories(root_ + "/linux64/dll", ignored);
    // The built message database (it is also the marker): with an empty marker every message
    // would try to open it again and report it unreadable.
    bool copied = false;
#ifdef ZYN_BENCH_DATA_DIR
    const std::string english = ZYN_BENCH_DATA_DIR "/common/english/";
    copied = std::filesystem::copy_file(english + "zyn20.rsd", root_ + "/common/english/zyn20.rsd",
                                        ignored) &&
             std::filesystem::copy_file(english + "zyn20msg.ddd",
                                        root_ + "/common/english/zyn20msg.ddd", ignored);
#endif
    if (!copied)
      if (FILE* marker = fopen((root_ + "/common/english/zyn20.rsd").c_str(), "w")) fclose(marker);
    home_ = root_ + "/common";
  }
  ~BenchInstallation() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  // The home directory to give start-up.
  const char* home() const {
    return home_.c_str();
  }

 private:
  std::string root_;
  std::string home_;
};

inline const BenchInstallation& Installation() {
  static BenchInstallation installation;
  return installation;
}

// An init block for a benchmark session: quiet, no preferences, the benchmark's installation.
inline UtlInitBlock BenchInitBlock(uint32_t debug_flags = UTL_DEBUG_QUIET) {
  UtlInitBlock init{};
  init.debug_flags = debug_flags;
  init.skip_prefs = 1;
  init.home_dir = Installation().home();
  return init;
}

struct BenchSession {
  Gsv* gsv = nullptr;
  explicit BenchSession(int debug_flags = UTL_DEBUG_QUIET) {
    UtlInitBlock init = BenchInitBlock(debug_flags);
    UTL_init(&gsv, nullptr, nullptr, 0, &init);
  }
  ~BenchSession() {
    if (gsv != nullptr) UTL_destroy(gsv, 1);
  }
  BenchSession(const BenchSession&) = delete;
  BenchSession& operator=(const BenchSession&) = delete;
};

// One session for the whole benchmark run, made on first use.
inline Gsv* TheSession() {
  static BenchSession session;
  return session.gsv;
}

}  // namespace zyn_bench

#endif
