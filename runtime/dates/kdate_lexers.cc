// The two built-in date lexers: one recognises the elements of export patterns, the other scans
// the texts that import reads. Each session compiles its own copy from the definitions below on
// first use and keeps it in the date state, since matching changes a lexer's ring and texts.
#include <string>

#include <zyn/lexer.h>
#include <zyn/locale.h>
#include "runtime/dates/kdate_lexers.h"
#include "runtime/gsv.h"

namespace kdate {

namespace {

struct Definition {
  const char* expression;
  uint16_t token;
};

// Names are matched upper-cased; the longest name at the start of an element wins. Anything
// else is one character of the catch-all, so that matching never fails.
constexpr Definition kExportDefinitions[] = {
    {"AM", kElemAm}, {"AP", kElemAp},       {"ANNO", kElemAnno},   {"DAY", kElemDay},
    {"DY", kElemDy}, {"MONTH", kElemMonth}, {"MON", kElemMon},     {"DD", kElemDd},
    {"D0", kElemD0}, {"DDD", kElemDdd},     {"W", kElemW},         {"MM", kElemMm},
    {"M0", kElemM0}, {"Q", kElemQ},         {"YY", kElemYy},       {"YYYY", kElemYyyy},
    {"HH", kElemHh}, {"HH12", kElemHh},     {"HH24", kElemHh24},   {"MI", kElemMi},
    {"SS", kElemSs}, {"GMT", kElemGmt},     {".|\\n", kElemOther},
};

// The letters of words: ASCII and the accented letters of code page 850 (the class table of a
// null locale), written as escapes so the expression holds no raw high bytes.
std::string Letters() {
  std::string cls = "[A-Za-z";
  static const char kHex[] = "0123456789abcdef";
  for (int c = 0x80; c <= 0xFF; ++c) {
    if ((locCtype(nullptr, static_cast<uint32_t>(c)) & LOC_LETTER) == 0) continue;
    cls += "\\x";
    cls += kHex[c >> 4];
    cls += kHex[c & 15];
  }
  cls += "]+";
  return cls;
}

LEX* Compile(Gsv* gsv, const Definition* definitions, size_t count) {
  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (LEX_token(gsv, lexer, definitions[i].expression, definitions[i].token) != 0) {
      LEX_destroy(gsv, lexer);
      return nullptr;
    }
  }
  if (LEX_compile(gsv, lexer) != 0) {
    LEX_destroy(gsv, lexer);
    return nullptr;
  }
  return lexer;
}

// Of two definitions matching the same text the first wins: "AM", "PM" and "Z" come before
// words, numbers before the single other character.
LEX* ImportLexer(Gsv* gsv) {
  const std::string letters = Letters();
  const Definition definitions[] = {
      {"AM|PM", kTokAmPm},
      {"Z", kTokZ},
      {"[0-9]+:[0-9]+(:[0-9]+)?", kTokTime},
      {".(\"+\"|\"-\")[0-9][0-9][0-9][0-9]", kTokZone},
      {"[0-9]+", kTokNumber},
      {letters.c_str(), kTokWord},
      {".|\\n", kTokOther},
  };
  return Compile(gsv, definitions, sizeof definitions / sizeof definitions[0]);
}

LEX* ExportLexer(Gsv* gsv) {
  return Compile(gsv, kExportDefinitions, sizeof kExportDefinitions / sizeof kExportDefinitions[0]);
}

}  // namespace

}  // namespace kdate

extern "C" {

ZYN_API LEX* KDATE_export_lexer(Gsv* gsv) {
  KdatePkg* state = kdate::State(gsv);
  if (state == nullptr) return nullptr;
  if (state->export_lexer == nullptr) state->export_lexer = kdate::ExportLexer(gsv);
  return state->export_lexer;
}

ZYN_API LEX* KDATE_import_lexer(Gsv* gsv) {
  KdatePkg* state = kdate::State(gsv);
  if (state == nullptr) return nullptr;
  if (state->import_lexer == nullptr) state->import_lexer = kdate::ImportLexer(gsv);
  return state->import_lexer;
}

}  // extern "C"
