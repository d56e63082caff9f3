// A power cut, simulated through the operating-system layer's table of system calls.
//
// In the process that writes, PowerCut::Install swaps in a table whose fsync records what a flush
// makes durable: for a file, its content at that moment (by inode); for a folder, which names
// lead to which inodes. Nothing else changes what the process sees. After the process died (at
// any moment), PowerCut::Restore makes a folder what the disk would hold after the cut: the names
// of its last flush (or of the start), each with the content of its file's last flush (or empty),
// and nothing that was written but never flushed.
//
// A disk may also keep any part of what was not flushed: with a seed, Restore keeps each 512-byte
// sector that changed since a file's last flush as written or as flushed, at random, and the
// file's length as written or as flushed.
//
// StartTree and RestoreTree do the same for a folder and every folder below it (a collection's
// folders): a folder keeps the subfolders its last flush listed (or those of the start), each
// restored the same way; a subfolder that no flush of its parent listed is gone.
#ifndef ZYN_TESTS_SUPPORT_POWER_CUT_H
#define ZYN_TESTS_SUPPORT_POWER_CUT_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <zyn/kos.h>

namespace zyn_test {

class PowerCut {
 public:
  // shadow: a folder of its own where the durable state is kept; seed 0: nothing that was not
  // flushed survives, else a random choice of sectors does.
  explicit PowerCut(std::string shadow, unsigned seed = 0)
      : shadow_(std::move(shadow)), sectors_(seed != 0), random_(seed) {}

  // Records the folder's present state as durable (as after a flush of everything).
  void Start(const std::string& folder) const {
    std::filesystem::create_directories(shadow_);
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        Keep(Content(st.st_ino), ReadFile(e.path().string()));
        // As after a flush: the disk holds the file's modification time with its data.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, Content(st.st_ino).c_str(), times, 0);
      }
    }
    SaveListing(folder);
  }

  // StartTree: Start for folder and every folder below it.
  void StartTree(const std::string& folder) const {
    Start(folder);
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.is_directory() && !e.is_symlink()) StartTree(e.path().string());
  }

  // In the writing process: every later fsync records durable state.
  void Install() const {
    self_ = this;
    platform_ = kos_syscalls_swap(nullptr);
    kos_syscalls_swap(platform_);
    table_ = *platform_;
    table_.fsync = [](int fd) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
          std::string bytes(static_cast<size_t>(st.st_size), '\0');
          ssize_t n = st.st_size > 0 ? ::pread(fd, bytes.data(), bytes.size(), 0) : 0;
          if (n >= 0) bytes.resize(static_cast<size_t>(n));
          self_->Keep(self_->Content(st.st_ino), bytes);
          // The disk keeps the file's modification time with its data: so does the shadow.
          const struct timespec times[2] = {st.st_atim, st.st_mtim};
          ::utimensat(AT_FDCWD, self_->Content(st.st_ino).c_str(), times, 0);
        } else if (S_ISDIR(st.st_mode)) {
          char link[64], path[4096];
          snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
          ssize_t n = ::readlink(link, path, sizeof path - 1);
          if (n > 0) {
            path[n] = '\0';
            self_->SaveListing(path);
          }
        }
      }
      return platform_->fsync(fd);
    };
    kos_syscalls_swap(&table_);
  }

  // After the writer died: the folder as the disk holds it (its subfolders stay as they are).
  void Restore(const std::string& folder) {
    RestoreFiles(folder);
    // The restored files are new inodes: record them as the new durable state.
    std::filesystem::remove_all(shadow_);
    Start(folder);
  }

  // After the writer died: folder and the folders below it as the disk holds them.
  void RestoreTree(const std::string& folder) {
    RestoreFolder(folder);
    std::filesystem::remove_all(shadow_);
    StartTree(folder);
  }

 private:
  static constexpr size_t kSector = 512;

  void RestoreFolder(const std::string& folder) {
    const std::set<std::string> kept = LoadFolders(folder);
    RestoreFiles(folder);
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (!e.is_directory() || e.is_symlink()) continue;
      if (kept.count(e.path().filename().string()) != 0)
        RestoreFolder(e.path().string());
      else
        std::filesystem::remove_all(e.path());
    }
  }

  // The regular files of folder as the disk holds them (subfolders are left alone).
  void RestoreFiles(const std::string& folder) {
    std::map<std::string, unsigned long> names = LoadListing(folder);
    std::map<unsigned long, std::string> written;  // what the writer left, by inode
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (sectors_ && S_ISREG(st.st_mode)) written[st.st_ino] = ReadFile(e.path().string());
      std::filesystem::remove(e.path());
    }
    for (const auto& [name, ino] : names) {
      std::string bytes = ReadFile(Content(ino));
      if (auto w = written.find(ino); w != written.end()) bytes = Mix(bytes, w->second);
      const std::string path = folder + "/" + name;
      {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
      }
      // A restored file keeps the modification time it had when it was last flushed.
      struct stat kept {};
      if (::stat(Content(ino).c_str(), &kept) == 0) {
        const struct timespec times[2] = {kept.st_atim, kept.st_mtim};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
      }
    }
  }

  // The flushed bytes of a file with a random choice of the sectors written since.
  std::string Mix(const std::string& flushed, const std::string& now) {
    const size_t size = random_() % 2 ? now.size() : flushed.size();
    std::string out(size, '\0');
    for (size_t at = 0; at < size; at += kSector) {
      const size_t n = std::min(kSector, size - at);
      // A sector past the written length was cut off, not written: it keeps what was flushed.
      std::string was = at < flushed.size() ? flushed.substr(at, n) : std::string();
      was.resize(n, '\0');
      std::string is = at < now.size() ? now.substr(at, n) : std::string();
      is += was.substr(is.size());
      out.replace(at, n, was == is || random_() % 2 ? was : is);
    }
    return out;
  }

  std::string Content(unsigned long ino) const { return shadow_ + "/i" + std::to_string(ino); }
  std::string Listing(const std::string& folder) const {
    struct stat st {};
    ::stat(folder.c_str(), &st);
    return shadow_ + "/d" + std::to_string(st.st_ino);
  }
  static std::string ReadFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Writes a shadow file whole or not at all (the writer may die meanwhile).
  void Keep(const std::string& path, const std::string& bytes) const {
    const std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done == bytes.size()) ::rename(temp.c_str(), path.c_str());
  }
  void SaveListing(const std::string& folder) const {
    std::string text;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::lstat((folder + "/" + name).c_str(), &st) != 0) continue;
      if (S_ISREG(st.st_mode))
        text += std::to_string(st.st_ino) + " " + name + "\n";
      else if (S_ISDIR(st.st_mode))
        text += "D " + name + "\n";
    }
    ::closedir(d);
    Keep(Listing(folder), text);
  }
  std::map<std::string, unsigned long> LoadListing(const std::string& folder) const {
    std::map<std::string, unsigned long> out;
    std::istringstream in(ReadFile(Listing(folder)));
    std::string line;
    while (std::getline(in, line)) {
      const size_t blank = line.find(' ');
      if (blank == std::string::npos || line[0] == 'D') continue;
      out[line.substr(blank + 1)] = std::stoul(line.substr(0, blank));
    }
    return out;
  }
  // The subfolders the last flush of folder listed.
  std::set<std::string> LoadFolders(const std::string& folder) const {
    std::set<std::string> out;
    std::istringstream in(ReadFile(Listing(folder)));
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("D ", 0) == 0) out.insert(line.substr(2));
    return out;
  }

  std::string shadow_;
  bool sectors_;
  std::mt19937 random_;
  static inline const PowerCut* self_ = nullptr;
  static inline const KosSyscalls* platform_ = nullptr;
  static inline KosSyscalls table_{};
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_POWER_CUT_H
