// Lexer definitions: LexLoadStyle reads a collection's "style.lex" into a lexer, through its
// compiled form "style.lxt" when that is newer.
//
// Trust: a definition comes with the collection, so it is read as data (no commands, no files
// outside its folder), and the compiled file is written only beside it: into a new temporary
// file of that folder (created exclusively), renamed over the old one when it is whole. Nothing
// else is ever written. A compiled file that the lexer refuses (damaged, cut, of another
// version) is not trusted either: the definition is compiled again.
//
// Freshness: the modification times to the nanosecond; a compiled file as old as its definition
// is built again, so a definition changed within the second of its last compile is not missed.
#include <string.h>

#include <string>

#include <zyn/cdb.h>
#include <zyn/fname.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kos.h>
#include <zyn/lexer.h>
#include <zyn/lexstage.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include "docpipe/filters/lex_internal.h"

namespace {

enum { kDefine = 1, kToken = 2, kLex = 3 };

const CdbArgType* const kTwoTexts[2] = {&CdbTypeString, &CdbTypeString};
const CdbKwDesc kDefineKw = {"define",      kDefine,         2, 2, kTwoTexts, nullptr,
                             CDB_KW_REPEAT, CDB_KW_NO_LETTER};
const CdbKwDesc kTokenKw = {"token",       kToken,          2, 2, kTwoTexts, nullptr,
                            CDB_KW_REPEAT, CDB_KW_NO_LETTER};
const CdbKwDesc* const kLexChildren[] = {&kDefineKw, &kTokenKw, nullptr};
const CdbKwDesc kLexKw = {"lex",           kLex, 0, 0, nullptr, kLexChildren, CDB_KW_REQUIRED,
                          CDB_KW_NO_LETTER};
const CdbKwDesc* const kLexSchema[] = {&kLexKw, nullptr};

struct KindName {
  const char* name;
  uint16_t kind;
};
// The first name of each kind is the one a missing rule is reported by.
constexpr KindName kKinds[] = {{"WORD", TOKEN_WORD},   {"NEWLINE", TOKEN_NEWLINE},
                               {"EOS", TOKEN_SENT},    {"SENT", TOKEN_SENT},
                               {"EOP", TOKEN_PARA},    {"PARA", TOKEN_PARA},
                               {"TAB", TOKEN_WHITE},   {"WHITE", TOKEN_WHITE},
                               {"PUNCT", TOKEN_PUNCT}, {"MARKUP", TOKEN_MARKUP}};
constexpr KindName kRequired[] = {
    {"WORD", TOKEN_WORD}, {"EOS", TOKEN_SENT}, {"EOP", TOKEN_PARA}, {"TAB", TOKEN_WHITE}};

bool SameName(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    if (x != *b) return false;
  }
  return *a == '\0' && *b == '\0';
}

int KindOf(const char* name) {
  for (const KindName& k : kKinds)
    if (SameName(name, k.name)) return k.kind;
  return -1;
}

struct TreeGuard {
  Gsv* gsv;
  CDB* tree = nullptr;
  ~TreeGuard() {
    if (tree != nullptr) CDB_destroy(gsv, tree);
  }
};

// Reads the definition at path into lexer: every "define" and "token" in their order.
int ReadDefinition(Gsv* gsv, LEX* lexer, const char* path) {
  TreeGuard guard{gsv};
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &guard.tree, path, LEXST_E_FILE, kLexSchema, &root, "lex",
                        CDB_READ_UNTRUSTED) < 0)
    return -2;
  bool seen[sizeof kRequired / sizeof kRequired[0]] = {};
  for (CdbNode* n = CDB_nextchildkw(gsv, root, nullptr, 0); n != nullptr;
       n = CDB_nextchildkw(gsv, root, n, 0)) {
    const char* first = CDB_get_argval_raw(gsv, n, 1);
    const char* second = CDB_get_argval_raw(gsv, n, 2);
    if (first == nullptr || second == nullptr) continue;
    if (n->id == kDefine) {
      if (LEX_define(gsv, lexer, second, first) != 0)
        return MSG_message(gsv, MCLASS_ERROR, LEXST_E_DEFINE, first, path), -2;
    } else if (n->id == kToken) {
      int kind = KindOf(first);
      if (kind < 0 || LEX_token(gsv, lexer, second, static_cast<uint16_t>(kind)) != 0)
        return MSG_message(gsv, MCLASS_ERROR, LEXST_E_TOKEN, first, second, path), -2;
      for (size_t k = 0; k < sizeof kRequired / sizeof kRequired[0]; ++k)
        if (kRequired[k].kind == kind) seen[k] = true;
    }
  }
  for (size_t k = 0; k < sizeof kRequired / sizeof kRequired[0]; ++k)
    if (!seen[k])
      return MSG_message(gsv, MCLASS_ERROR, LEXST_E_NO_RULE, kRequired[k].name, path), -2;
  return 0;
}

// Writes the compiled lexer beside its definition: a new temporary file of the same folder,
// renamed over target when it is whole. 0, or -2 with nothing left behind (reported by the
// layers beneath).
int SaveBeside(Gsv* gsv, LEX* lexer, const char* target) {
  const char* tmp = IO_gentmp_nextto(gsv, target);
  if (tmp == nullptr) return -2;
  char temp[IO_NAME_SIZE];
  if (strlen(tmp) >= sizeof temp) return -2;
  strcpy(temp, tmp);
  uint32_t handle = IO_open(gsv, temp, 2 | IO_MODE_EXCL | IO_MODE_QUIET);
  if (handle == 0) return -2;
  int32_t offset = 0;
  int r = LEX_save_kct(gsv, lexer, handle, &offset);
  if (KCT_close(gsv, handle, r == 0 ? KCT_SYNC_WRITE : KCT_SYNC_DELETE) < 0 && r == 0) r = -2;
  if (r == 0 && IO_rename(gsv, temp, target) != 0) r = -2;
  if (r != 0) IO_delete(gsv, temp, 0);
  return r;
}

}  // namespace

bool LexFileTime(Gsv* gsv, const char* path, LexTime* time) {
  char platform[IO_NAME_SIZE];
  KosStat st{};
  if (path == nullptr || IO_fname_export(gsv, path, platform) == nullptr ||
      kos_stat(platform, &st) != 0 || (st.mode & 0170000) != 0100000)
    return false;
  time->seconds = st.mtime;
  time->nanoseconds = st.mtime_nsec;
  return true;
}

extern "C" {

ZYN_API int LexLoadStyle(Gsv* gsv, LEX* lexer, const char* base, int* from_style) {
  if (from_style != nullptr) *from_style = 0;
  if (lexer == nullptr) return -2;
  if (base == nullptr || base[0] == '\0') return LEX_load(gsv, lexer, nullptr) == 0 ? 0 : -2;
  if (from_style != nullptr) *from_style = 1;
  char source[IO_NAME_SIZE];
  char compiled[IO_NAME_SIZE];
  if (strlen(base) >= IO_NAME_SIZE) return MSG_message(gsv, MCLASS_ERROR, LEXST_E_PATH, base), -2;
  strcpy(source, base);
  strcpy(compiled, base);
  if (IO_add_extension(gsv, source, "lex", 1) == nullptr ||
      IO_add_extension(gsv, compiled, "lxt", 1) == nullptr)
    return MSG_message(gsv, MCLASS_ERROR, LEXST_E_PATH, base), -2;

  LexTime source_time{}, compiled_time{};
  const bool have_source = LexFileTime(gsv, source, &source_time);
  const bool have_compiled = LexFileTime(gsv, compiled, &compiled_time);
  const bool newer = have_compiled && (!have_source || compiled_time.After(source_time));
  if (newer && !have_source) return LEX_load(gsv, lexer, compiled) == 0 ? 0 : -2;
  if (newer) {
    // A compiled file the lexer refuses is built again: quietly, since that is no failure.
    int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
    int r = LEX_load(gsv, lexer, compiled);
    MsgClassPushMask(gsv, mask);
    if (r == 0) return 0;
  } else if (!have_source) {
    if (from_style != nullptr) *from_style = 0;
    return LEX_load(gsv, lexer, nullptr) == 0 ? 0 : -2;
  }

  MSG_message(gsv, MCLASS_INFO, have_compiled ? LEXST_M_STALE : LEXST_M_NO_COMPILED);
  MSG_message(gsv, MCLASS_INFO, LEXST_M_READING, source);
  if (ReadDefinition(gsv, lexer, source) != 0) return -2;
  MSG_message(gsv, MCLASS_INFO, LEXST_M_COMPILING);
  if (LEX_compile(gsv, lexer) != 0) return -2;
  MSG_message(gsv, MCLASS_INFO, LEXST_M_SAVING, compiled);
  // A folder that cannot be written into costs a compile per use, nothing more.
  int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  int saved = SaveBeside(gsv, lexer, compiled);
  MsgClassPushMask(gsv, mask);
  if (saved != 0) MSG_message(gsv, MCLASS_WARNING, LEXST_W_CACHE, compiled);
  return 0;
}

}  // extern "C"
