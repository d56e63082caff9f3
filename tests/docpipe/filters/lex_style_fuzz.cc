// A collection's lexer definition comes with its data: any bytes as "style.lex" must read (or
// fail with messages) without a crash, an overrun or a file written outside its folder. A
// definition that loads is compiled, saved beside itself, loaded again from the compiled file
// and run over a sample text.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

constexpr char kSample[] =
    "Hello, world. A second sentence!\n\nA new paragraph\twith <b>markup</b> and 12 digits.";

struct Bytes {
  const char* text;
  size_t at;
};

int Next(Gsv*, uintptr_t argument) {
  auto* b = reinterpret_cast<Bytes*>(argument);
  return b->text[b->at] != '\0' ? static_cast<unsigned char>(b->text[b->at++]) : -1;
}

// Loads the definition at base; when it loads, matches the sample (bounded) and returns 0.
int LoadAndRun(Gsv* gsv, const std::string& base) {
  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) abort();
  int from_style = 0;
  int r = LexLoadStyle(gsv, lexer, base.c_str(), &from_style);
  if (r != 0 && r != -2) abort();
  if (r == 0) {
    Bytes b{kSample, 0};
    for (int i = 0; i < 1000; ++i) {
      char* text = nullptr;
      if (LEX_match(gsv, lexer, &text, Next, reinterpret_cast<uintptr_t>(&b)) < 0) break;
    }
  }
  LEX_destroy(gsv, lexer);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  const std::string source = zyn_fuzz::WriteScratchFile("style.lex", data, size);
  const std::string base = source.substr(0, source.size() - 4);
  IO_delete(gsv, (base + ".lxt").c_str(), 0);
  if (LoadAndRun(gsv, base) == 0 && IO_isfile(gsv, (base + ".lxt").c_str()) == 1) {
    // The compiled file is newer now (or as old, and built again): either way it loads.
    if (LoadAndRun(gsv, base) != 0) abort();
  }
  return 0;
}
