// A benchmark fixture around one data file in a scratch folder of its own: the folder, the
// session, a container handle and a plain descriptor on the file, all undone by TearDown.
#ifndef ZYN_BENCH_BENCH_FILE_H
#define ZYN_BENCH_BENCH_FILE_H

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <zyn/zyn.h>

namespace zyn_bench {

class FileFixture : public benchmark::Fixture {
 public:
  void TearDown(const benchmark::State&) override {
    if (fd_ >= 0) close(fd_);
    if (handle_ != 0) KCT_close(gsv_, handle_, 0);
    if (gsv_ != nullptr) UTL_destroy(gsv_, 1);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    fd_ = -1;
    handle_ = 0;
    gsv_ = nullptr;
  }

 protected:
  // Makes the scratch folder and names the data file in it; false when the folder cannot be made.
  bool MakeDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return false;
    dir_ = pattern;
    path_ = dir_ + "/data";
    return true;
  }

  Gsv* gsv_ = nullptr;
  uint32_t handle_ = 0;
  int fd_ = -1;
  std::string dir_, path_;
};

}  // namespace zyn_bench

#endif
