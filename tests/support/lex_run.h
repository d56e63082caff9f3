// Helpers for lexer tests: a source over a string, compiling a lexer from a table of definitions,
// and running a lexer over a text into one line that a table of cases can compare.
#ifndef ZYN_TESTS_SUPPORT_LEX_RUN_H
#define ZYN_TESTS_SUPPORT_LEX_RUN_H

#include <string>
#include <utility>
#include <vector>

#include <zyn/zyn.h>

namespace zyn_test {

// Yields the bytes of text, then -1 (again on every later call); `after` replaces the -1 when
// set, so that a test can hand the lexer another value at the end.
struct StringSource {
  std::string text;
  size_t pos = 0;
  int after = -1;
  int calls = 0;

  static int Next(Gsv*, uintptr_t argument) {
    auto* s = reinterpret_cast<StringSource*>(argument);
    ++s->calls;
    if (s->pos < s->text.size()) return static_cast<unsigned char>(s->text[s->pos++]);
    return s->after;
  }
  uintptr_t Arg() { return reinterpret_cast<uintptr_t>(this); }
};

struct Definition {
  const char* expression;
  uint16_t token;
};

// A compiled lexer of the definitions (macros first, as name and text pairs), or null when a
// definition or the compilation fails.
inline LEX* CompileLexer(Gsv* gsv, const std::vector<Definition>& definitions,
                         const std::vector<std::pair<const char*, const char*>>& macros = {}) {
  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) return nullptr;
  for (const auto& m : macros)
    if (LEX_define(gsv, lexer, m.second, m.first) != 0) return LEX_destroy(gsv, lexer), nullptr;
  for (const Definition& d : definitions)
    if (LEX_token(gsv, lexer, d.expression, d.token) != 0) return LEX_destroy(gsv, lexer), nullptr;
  if (LEX_compile(gsv, lexer) != 0) return LEX_destroy(gsv, lexer), nullptr;
  return lexer;
}

// Shows a token text with line feeds, tabs and other control bytes escaped.
inline std::string Visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c < 32)
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else
      out += static_cast<char>(c);
  }
  return out;
}

// Matches until the source's end or a failure: "id<text>" per token, space-separated, and
// " !code" when the last result was not the end of the input. At most `limit` matches.
inline std::string RunLexer(Gsv* gsv, LEX* lexer, StringSource& source, int limit = 10000) {
  std::string out;
  for (int i = 0; i < limit; ++i) {
    char* text = nullptr;
    int r = LEX_match(gsv, lexer, &text, StringSource::Next, source.Arg());
    if (r < 0) {
      if (r != -1) out += (out.empty() ? "!" : " !") + std::to_string(r);
      return out;
    }
    if (!out.empty()) out += ' ';
    out += std::to_string(r) + "<" + Visible(text != nullptr ? text : "(null)") + ">";
  }
  return out + " ...";
}

inline std::string RunLexer(Gsv* gsv, LEX* lexer, const std::string& text) {
  StringSource source{text};
  return RunLexer(gsv, lexer, source);
}

}  // namespace zyn_test

#endif
