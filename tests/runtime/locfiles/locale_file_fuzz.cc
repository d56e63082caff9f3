// A locale file that came with data: any bytes must read (or fail) without a crash, an overrun or
// a write outside a table, and the locale must then answer its operations. The file is read into
// a copy of the English locale, destroyed afterwards with whatever locale the file inherited, so
// the session stays as it was however many inputs it reads.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

void Exercise(Gsv* gsv, KduLocale* locale) {
  static const char kSample[] = "Walking, talking; Zoo 12.5 \x82\x81\xC3\xA9\xFF";
  char out[64];
  locUppercpy(locale, out, kSample, sizeof out);
  locLowercpy(locale, out, kSample, sizeof out);
  for (uint32_t c : {0u, 0x61u, 0x5Au, 0x82u, 0xFFu, 0xC3A9u}) {
    locCtype(locale, c);
    locToUpper(locale, c);
    uint32_t back = 0;
    locOrdinalChar(locale, locSortOrderValue(locale, c), &back);
  }
  locStrcmp(locale, "abc", kSample);
  locStricmp(locale, kSample, "ABC");
  if (locale->stem_table != nullptr) LocStemCopyByTable(locale, out, "walkings", sizeof out);
  int32_t value = 0;
  locNumericInput(locale, "42", &value);
  locNumericOutput(locale, 42, out, sizeof out);
  locMonetaryOutput(locale, 42, out, sizeof out);
  for (LocTokenizer* t = locale->tokenizers; t != nullptr; t = t->next) {
    if (t->kind != LOC_TOK_KIND_COMPILED) continue;
    LEX* lexer = nullptr;
    if (LEX_copy(gsv, &lexer, t->lexer) != 0) continue;
    LEX_destroy(gsv, lexer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  const std::string path = zyn_fuzz::WriteScratchFile("loc00.lng", data, size);
  KduLocale* locale = nullptr;
  if (KduLocaleNew(gsv, &locale, "english") != 0) abort();
  if (LocParseConfig(gsv, path.c_str(), locale) == 0) Exercise(gsv, locale);
  if (KduLocaleDestroy(gsv, locale) != 0) abort();
  return 0;
}
