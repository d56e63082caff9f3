// A session fixture with a scratch folder of its own, and the making of files and folders in it.
#ifndef ZYN_TESTS_SUPPORT_SCRATCH_SESSION_H
#define ZYN_TESTS_SUPPORT_SCRATCH_SESSION_H

#include <filesystem>
#include <string>

#include "support/scratch_dir.h"
#include "support/session.h"

namespace zyn_test {

class ScratchSessionTest : public SessionTest {
 protected:
  // Writes a file below the scratch folder, making its folders; returns its path.
  std::string File(const std::string& name, const std::string& bytes = "x") {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    return dir.Write(name, bytes);
  }
  // Makes a folder (and its parents) below the scratch folder; returns its path.
  std::string Dir(const std::string& name) {
    std::filesystem::create_directories(dir / name);
    return dir / name;
  }
  ScratchDir dir;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_SCRATCH_SESSION_H
