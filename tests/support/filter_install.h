// A test installation for the filter tests: a scratch folder laid out as an installation (the
// message database of the test build's installation, a platform folder) whose linux64/dll holds
// the test filter library under the name of each of its drivers.
#ifndef ZYN_TESTS_SUPPORT_FILTER_INSTALL_H
#define ZYN_TESTS_SUPPORT_FILTER_INSTALL_H

#include <stdio.h>

#include <filesystem>
#include <string>

#include "support/docpipe_session.h"

namespace zyn_test {

constexpr const char* kTestFilterDrivers[] = {"tflt",      "tfltsvc",  "tfltone",   "tfltnonew",
                                              "tfltnoget", "tfltfail", "tfltother", "tfltthread",
                                              "tfltkeep",  "flt_inso"};

class FilterDriverTest : public DocPipeTest {
 protected:
  void Configure(UtlInitBlock& init) override {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "install/zyn/english");
    fs::copy_file(ZYN_TEST_INSTALL_DIR "/common/english/zyn20.rsd",
                  dir / "install/zyn/english/zyn20.rsd");
    fs::create_directories(dir / "install/linux64/dll");
    for (const char* name : kTestFilterDrivers)
      fs::copy_file(ZYN_TEST_FILTER_PATH,
                    dir / ("install/linux64/dll/" + std::string(name) + ".so"));
    home = dir / "install/zyn";
    init.home_dir = home.c_str();
  }
  void SetUp() override {
    DocPipeTest::SetUp();
    ASSERT_NE(IO_get_install_dir(gsv), nullptr);
  }
  // The specification of a test driver with the test's log.
  std::string Spec(const std::string& name, const std::string& more = "") {
    char address[32];
    snprintf(address, sizeof address, "%llx",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(log)));
    return name + " " + address + (more.empty() ? "" : " " + more);
  }
  std::string home;
  char log[1024] = {};
};

}  // namespace zyn_test

#endif
