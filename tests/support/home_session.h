// A session whose installation is a scratch folder of the test's own: its "common" folder holds
// the installation's marker (english/zyn20.rsd) and whatever files the test writes there before
// it starts the session (locale folders, character-set descriptions), so start-up, locales and
// character sets find them as they find an installation's files.
#ifndef ZYN_TESTS_SUPPORT_HOME_SESSION_H
#define ZYN_TESTS_SUPPORT_HOME_SESSION_H

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <zyn/zyn.h>
#include "support/scratch_dir.h"
#include "support/session.h"
#include "support/table_texts.h"

namespace zyn_test {

class HomeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(home.path().empty());
    File("english/zyn20.rsd", "");
  }
  void TearDown() override { Stop(); }

  // The installation's common folder, where start-up finds the marker.
  std::string Common() const { return home / "common"; }
  // Writes a file below the common folder (making its folders); returns its path.
  std::string File(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Common() + "/" + name).parent_path());
    return home.Write("common/" + name, bytes);
  }
  // Copies the character-set descriptions the build ships into the common folder.
  void ShipData() {
    for (const char* name : {"utf8.cs", "850.cs", "8859.cs"})
      std::filesystem::copy_file(std::string(ZYN_TEST_INSTALL_DIR "/common/") + name,
                                 Common() + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  // Starts the session (the block may be changed first); the status of UTL_init.
  int Start(const std::function<void(UtlInitBlock&)>& configure = nullptr) {
    Stop();
    UtlInitBlock init = TestInitBlock(&recorder);
    home_text_ = Common();
    init.home_dir = home_text_.c_str();
    if (configure) configure(init);
    int status = UTL_init(&gsv, nullptr, nullptr, 0, &init);
    if (gsv != nullptr) UseTableTexts(gsv);
    return status;
  }
  void Stop() {
    if (gsv != nullptr) UTL_destroy(gsv, 1);
    gsv = nullptr;
  }

  ScratchDir home;
  Gsv* gsv = nullptr;
  Recorder recorder;

 private:
  std::string home_text_;
};

}  // namespace zyn_test

#endif
