// Saved lexers are files: any bytes must be loaded or refused without a crash, an overrun, a leak
// or an allocation beyond what the file can describe. A lexer that loads must match any text,
// and saving it and loading it again must give a lexer that matches the same way.
#include <string.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

const char kText[] = "# heading\nif x1 then y = 3.25; end\n\n\"quoted\" text\t(and more) 42\n";

struct Source {
  const char* text;
  size_t pos;
  static int Next(Gsv*, uintptr_t argument) {
    auto* s = reinterpret_cast<Source*>(argument);
    return s->text[s->pos] != '\0' ? static_cast<unsigned char>(s->text[s->pos++]) : -1;
  }
};

// The tokens of kText, as ids and texts.
std::string Tokens(Gsv* gsv, LEX* lexer) {
  Source source{kText, 0};
  std::string out;
  LEX_reset(gsv, lexer);
  for (size_t i = 0; i < sizeof kText + 1; ++i) {
    char* text = nullptr;
    int r = LEX_match(gsv, lexer, &text, Source::Next, reinterpret_cast<uintptr_t>(&source));
    out += std::to_string(r) + ":" + (text != nullptr ? text : "") + "\n";
    if (r < 0 || text == nullptr || text[0] == '\0') break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  std::string path = zyn_fuzz::WriteScratchFile("lexer", data, size);
  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) return 0;
  if (LEX_load(gsv, lexer, path.c_str()) == 0) {
    std::string tokens = Tokens(gsv, lexer);
    std::string again = zyn_fuzz::ScratchDir() + "/again";
    if (LEX_save(gsv, lexer, again.c_str()) != 0) __builtin_trap();
    LEX* reloaded = LEX_create(gsv);
    if (LEX_load(gsv, reloaded, again.c_str()) != 0 || Tokens(gsv, reloaded) != tokens)
      __builtin_trap();
    LEX_destroy(gsv, reloaded);
  }
  LEX_destroy(gsv, lexer);
  return 0;
}
