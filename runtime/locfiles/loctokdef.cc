// The tokenizers of a locale file ("tokenizers"): one record per purpose keyword, made from a
// language driver, the hand-written lexer or a lexer compiled from the file's definitions.
//
// A compiled lexer that meets a byte none of its definitions matches would fail the whole text
// it tokenizes. Every lexer made here ends with one more definition, below all of the file's:
// any single byte (line feeds included) is a Punct token. Longest matches and earlier
// definitions win, so it takes a byte only where nothing else matches one; a text is never lost
// to one odd byte, and the bytes of such tokens are the text's own.
#include <cstring>

#include <zyn/drvr.h>
#include <zyn/heap.h>
#include <zyn/lexer.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/locfiles/locfiles_internal.h"

namespace {

using namespace zyn_locf;

constexpr uint16_t kEop = 301;
constexpr uint16_t kEos = 302;
constexpr uint16_t kWord = 303;
constexpr uint16_t kPunct = 304;
constexpr uint16_t kWhite = 306;
constexpr uint32_t kLexerCapability = 32;
constexpr uint32_t kDriverCapability = 32;  // when the driver gives no "TokenizeCap"
constexpr const char kAnyByte[] = ".|\\n";

enum TokKind { kDriverTok = 1, kHandWritten = 2, kLex = 3 };

// The purpose keywords in the order they are read, with the purposes each serves.
struct Purpose {
  int id;
  uint16_t purposes;
};
const Purpose kPurposes[] = {
    {39, LOC_TOK_INDEX},
    {40, LOC_TOK_VIEW},
    {41, LOC_TOK_QUERY},
    {42, LOC_TOK_SUMMARIZE},
    {43, LOC_TOK_QBE},
    {44, LOC_TOK_FTQP},
    {45, LOC_TOK_DYNAMICHL},
    {46, LOC_TOK_SUMMARIZE | LOC_TOK_FTQP | LOC_TOK_QBE},    // extract
    {47, LOC_TOK_INDEX | LOC_TOK_VIEW | LOC_TOK_DYNAMICHL},  // stream
    {48, LOC_TOK_DEFAULT},                                   // default
};

int FromDriver(Gsv* gsv, KduLocale* locale, CdbNode* node, LocTokenizer* t) {
  const char* name = HasArg(gsv, node, 2) ? Text(gsv, node, 2) : nullptr;
  if (name == nullptr || name[0] == '\0') return Fail(gsv, node, LOCF_E_TOK_DRIVER, "");
  LocLanguage* language = nullptr;
  for (LocLanguage* l = locale->languages; l != nullptr && language == nullptr; l = l->next)
    if (l->argument != nullptr && locStricmp(nullptr, l->argument, name) == 0) language = l;
  if (language == nullptr) return Fail(gsv, node, LOCF_E_TOK_DRIVER, name);
  auto* driver = static_cast<const DrvrRecord*>(language->binding);
  void* tokenize = DriverEntry(driver, kDrvTokTokenize);
  void* token_free = DriverEntry(driver, kDrvTokTokenFree);
  if (tokenize == nullptr || token_free == nullptr)
    return Fail(gsv, node, LOCF_E_TOK_DRIVER_OPS, name);
  uint32_t kept = KeptKind(driver);
  t->kind = LOC_TOK_KIND_DRIVER;
  t->init = LocSlot{kept, DriverEntry(driver, kDrvTokInit), language};
  t->tokenize = LocSlot{ReleasedKind(driver), tokenize, language};
  t->token_free = LocSlot{kept, token_free, language};
  t->free = LocSlot{kept, DriverEntry(driver, kDrvTokFree), language};
  auto cap = reinterpret_cast<uintptr_t>(DriverEntry(driver, kDrvTokenizeCap));
  t->capability = cap != 0 ? static_cast<uint32_t>(cap) : kDriverCapability;
  return 0;
}

int FromDefinitions(Gsv* gsv, CdbNode* node, LocTokenizer* t) {
  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) return At(gsv, node);
  bool seen[4] = {};  // Word, Eos, Eop, White
  auto fail = [&](CdbNode* where) {
    LEX_destroy(gsv, lexer);
    return At(gsv, where);
  };
  for (CdbNode* c : Children{gsv, node}) {
    if (c->id == kLocDefine) {
      if (LEX_define(gsv, lexer, Text(gsv, c, 2), Text(gsv, c, 1)) < 0) return fail(c);
      continue;
    }
    auto type = static_cast<uint16_t>(Int(gsv, c, 1));
    if (LEX_token(gsv, lexer, Text(gsv, c, 2), type) < 0) return fail(c);
    if (type == kWord) seen[0] = true;
    if (type == kEos) seen[1] = true;
    if (type == kEop) seen[2] = true;
    if (type == kWhite) seen[3] = true;
  }
  static const char* const kRequired[] = {"WORD", "EOS", "EOP", "WHITE"};
  for (int i = 0; i < 4; ++i) {
    if (seen[i]) continue;
    LEX_destroy(gsv, lexer);
    return Fail(gsv, node, LOCF_E_TOKEN_MISSING, kRequired[i]);
  }
  if (LEX_token(gsv, lexer, kAnyByte, kPunct) < 0 || LEX_compile(gsv, lexer) < 0) return fail(node);
  t->kind = LOC_TOK_KIND_COMPILED;
  t->lexer = lexer;
  t->capability = kLexerCapability;
  return 0;
}

}  // namespace

namespace zyn_locf {

int ReadTokenizers(Gsv* gsv, KduLocale* locale, CdbNode* node) {
  for (const Purpose& p : kPurposes) {
    CdbNode* kw = CDB_get_childkw(gsv, node, p.id, 0);
    if (kw == nullptr) continue;
    auto* t = static_cast<LocTokenizer*>(
        HEAP_alloc(gsv, locale->heap, sizeof(LocTokenizer), HEAP_NO_COLOR));
    if (t == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
      return At(gsv, kw);
    }
    memset(static_cast<void*>(t), 0, sizeof *t);
    int status = 0;
    switch (Int(gsv, kw, 1)) {
      case kDriverTok:
        status = FromDriver(gsv, locale, kw, t);
        break;
      case kHandWritten:
        t->kind = LOC_TOK_KIND_HANDWRITTEN;
        t->capability = kLexerCapability;
        break;
      default:
        status = FromDefinitions(gsv, kw, t);
        break;
    }
    if (status < 0) {
      HEAP_free(gsv, locale->heap, t);
      return -2;
    }
    t->purposes = p.purposes;
    t->next = locale->tokenizers;
    locale->tokenizers = t;
  }
  return 0;
}

}  // namespace zyn_locf
