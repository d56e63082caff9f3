// A fresh folder under the system's temporary directory for one test, removed with everything in
// it when the test ends; and a swap of the operating-system layer's system-call table that puts
// the previous table back at the end of its scope.
#ifndef ZYN_TESTS_SUPPORT_SCRATCH_DIR_H
#define ZYN_TESTS_SUPPORT_SCRATCH_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <zyn/kos.h>

namespace zyn_test {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file with the given bytes; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = *this / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// Installs a copy of the table in force with the changes a test makes to table(); the previous
// table comes back at the end of the scope.
class SyscallSwap {
 public:
  SyscallSwap() {
    previous_ = kos_syscalls_swap(nullptr);
    kos_syscalls_swap(previous_);
    table_ = *previous_;
  }
  ~SyscallSwap() { kos_syscalls_swap(previous_); }
  SyscallSwap(const SyscallSwap&) = delete;
  SyscallSwap& operator=(const SyscallSwap&) = delete;

  KosSyscalls& table() { return table_; }
  const KosSyscalls& platform() const { return *previous_; }
  void Install() { kos_syscalls_swap(&table_); }

 private:
  const KosSyscalls* previous_;
  KosSyscalls table_;
};

}  // namespace zyn_test

#endif
