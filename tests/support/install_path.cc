// Every test program finds the small installation that the test build makes the way an
// installed program finds its own: its bin folder is on PATH, and the installation search takes
// bin/../common/. Sessions that name a home of their own find that one first; a test that needs
// no installation at all sets PATH itself. Linked into every test program (tests/CMakeLists.txt).
#include <stdlib.h>

#include <string>

namespace {

bool AddTestInstallToPath() {
  const char* old = getenv("PATH");
  std::string path = ZYN_TEST_INSTALL_DIR "/bin";
  if (old != nullptr && old[0] != '\0') path += std::string(":") + old;
  return setenv("PATH", path.c_str(), 1) == 0;
}

const bool kOnPath = AddTestInstallToPath();

}  // namespace
