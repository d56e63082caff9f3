#include "support/fuzz_session.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zyn_fuzz {
namespace {

Gsv* g_session = nullptr;
std::string* g_scratch = nullptr;

void DropMessage(Gsv*, uintptr_t, int, int, const char*, const char*) {}

void TearDown() {
  if (g_session != nullptr) UTL_destroy(g_session, 1);
  g_session = nullptr;
  if (g_scratch != nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(*g_scratch, ignored);
    delete g_scratch;
    g_scratch = nullptr;
  }
}

}  // namespace

Gsv* Session() {
  if (g_session != nullptr) return g_session;
  UtlInitBlock init{};
  init.debug_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  init.handler = DropMessage;
  init.skip_prefs = 1;
  init.home_dir = ZYN_FUZZ_INSTALL_DIR "/common";
  if (UTL_init(&g_session, nullptr, nullptr, 0, &init) != 0 || g_session == nullptr) {
    fprintf(stderr, "fuzz session: start-up failed\n");
    abort();
  }
  atexit(TearDown);
  return g_session;
}

const std::string& ScratchDir() {
  if (g_scratch == nullptr) {
    // The same name on every run (the program's name and the first free number), not a random
    // one: paths reach hashes and lengths inside the library, and a random part would make two
    // runs of one seed take different paths through it.
    std::string name;
    for (int n = 0;; ++n) {
      name = std::string("/tmp/zynfuzz.") + program_invocation_short_name + "." + std::to_string(n);
      if (mkdir(name.c_str(), 0700) == 0) break;
      if (errno != EEXIST || n == 9999) abort();
    }
    g_scratch = new std::string(name);
    if (g_session == nullptr) atexit(TearDown);
  }
  return *g_scratch;
}

std::string WriteScratchFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = ScratchDir() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  return path;
}

}  // namespace zyn_fuzz
