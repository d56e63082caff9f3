// A schema description comes with data: any text must give the style files or be refused with
// a message, never crash, overrun or run a command; every line written is at most 255 bytes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  const std::string file = zyn_fuzz::WriteScratchFile("schema.txt", data, size);
  const std::string out = zyn_fuzz::ScratchDir() + "/style";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  if (zynCcfGenerate(gsv, file.c_str(), out.c_str()) != 0) return 0;
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line))
      if (line.size() > 254) abort();
  }
  return 0;
}
