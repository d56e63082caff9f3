// Token definitions come from locale files and other data: any definition must be compiled or
// refused without a crash, an overrun or a leak, and a compiled lexer must match any text. The
// input is split at NUL bytes: every part but the last is a definition (ids 1, 2, ...), the last
// the text to match. The macros D, W and R (which refers to itself) are defined for them.
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_session.h"

namespace {

// The automaton of a definition can grow exponentially with its length (up to the lexer's state
// limit); definitions are kept short so that one input stays quick to compile.
constexpr size_t kMaxDefinitionBytes = 400;

struct Source {
  const std::string* text;
  size_t pos;
  static int Next(Gsv*, uintptr_t argument) {
    auto* s = reinterpret_cast<Source*>(argument);
    return s->pos < s->text->size() ? static_cast<unsigned char>((*s->text)[s->pos++]) : -1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[i]);
  }
  std::string text = parts.back();
  parts.pop_back();
  size_t bytes = 0;
  for (const std::string& p : parts) bytes += p.size();
  if (bytes > kMaxDefinitionBytes) return 0;

  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) return 0;
  LEX_define(gsv, lexer, "[0-9]", "D");
  LEX_define(gsv, lexer, "{D}|[a-z]", "W");
  LEX_define(gsv, lexer, "{R}x", "R");
  uint16_t id = 1;
  for (const std::string& p : parts) LEX_token(gsv, lexer, p.c_str(), id++);
  if (LEX_compile(gsv, lexer) == 0) {
    Source source{&text, 0};
    // Every match consumes a character unless a definition matches the empty text; stop there.
    for (size_t i = 0; i <= text.size() + 1; ++i) {
      char* token = nullptr;
      int r = LEX_match(gsv, lexer, &token, Source::Next, reinterpret_cast<uintptr_t>(&source));
      if (r < 0 || token == nullptr || token[0] == '\0') break;
    }
    LEX* copy = nullptr;
    if (LEX_copy(gsv, &copy, lexer) == 0) LEX_destroy(gsv, copy);
  }
  LEX_destroy(gsv, lexer);
  return 0;
}
