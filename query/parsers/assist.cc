// Assist databases: the table of operators and their side databases, the opening rules, the
// thesaurus and its query-parser record, and the expansion of a word through a thesaurus (or a
// suggestion or typo table) into a topic tree.
//
// A thesaurus comes with data: record numbers of EXPLIST are checked against the record count,
// the sizes of EXPLEN and of every entry bound nothing, and the QPARSER record is read within
// its stored size. Expansions are parsed with leaves that do not expand again: retrieval
// expands an expanding operator's leaves once more, so a word among its own synonyms would
// expand without end. Every such leaf is made a Stem leaf, as the fallback makes it.
#include <cstring>
#include <string>

#include <zyn/assist.h>
#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/locale.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include <zyn/pq.h>
#include <zyn/pref.h>
#include <zyn/search.h>
#include <zyn/tpop.h>
#include "query/parse/pq_lib.h"
#include "query/parsers/assist_internal.h"
#include "retrieval/lists/dlst_lib.h"
#include "runtime/gsv.h"

namespace {

constexpr uint32_t kSynonymsMax = 4096;

struct Kind {
  int32_t op;
  const char* preference;
  const char* extension;
  const char* default_file;  // null: none
  int slot;
  const char* field;  // a field the database must have, or null
  uint16_t warn_bit;  // 0: warned every time
};

const Kind kKinds[] = {
    {TPOP_WORD, "_assist_words", "wld", "words.wld", kAssistWordList, nullptr, 0},
    {TPOP_CASE, "_assist_words", "wld", "words.wld", kAssistWordList, "CASEDEX", 1},
    {TPOP_SUBSTRING, "_assist_choices", "chd", "choices.chd", kAssistChoices, nullptr, 0},
    {TPOP_TYPO, "_assist_typo", "thd", "typo.thd", kAssistTypo, nullptr, 32},
    {TPOP_SUGGEST, "_assist_suggest", "thd", "suggest.thd", kAssistSuggest, nullptr, 16},
    {TPOP_THESAURUS, "thesaurus", "syd", nullptr, kAssistThesaurus, nullptr, 8},
    {TPOP_STEM, "_assist_words", "wld", "words.wld", kAssistWordList, "STEMDEX", 2},
    {TPOP_SOUNDEX, "_assist_words", "wld", "words.wld", kAssistWordList, "SOUNDEX", 4},
    {0, nullptr, nullptr, nullptr, 0, nullptr, 0},
};

const Kind* KindOf(int32_t op) {
  const int row = op & TPOP_OP_MASK;
  for (const Kind* k = kKinds; k->op != 0; ++k)
    if (k->op == row) return k;
  return nullptr;
}

void Close(Gsv* gsv, KdbHandle*& db) {
  if (db != nullptr) KDB_destroy(gsv, db);
  db = nullptr;
}

void PkgClose(Gsv* gsv) {
  AssistDbsClose(gsv);
}

AssistPkg* Pkg(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  if (gsv->assist != nullptr) return gsv->assist;
  auto* a = static_cast<AssistPkg*>(HEAP_alloc(gsv, nullptr, sizeof(AssistPkg), HEAP_NO_COLOR));
  if (a == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, ASSIST_E_NO_MEMORY);
    return nullptr;
  }
  memset(a, 0, sizeof *a);
  a->partname = -1;
  gsv->assist = a;
  // The record goes with the session's topic context (the partition services register the
  // close as a tear-down step of their own as well; closing twice is harmless).
  TopSesOnClose(gsv, PkgClose);
  return a;
}

// name with ext added when it has no extension of its own.
bool WithExtension(Gsv* gsv, const char* name, const char* ext, char* out) {
  const char* slash = strrchr(name, '/');
  const char* dot = strrchr(slash != nullptr ? slash : name, '.');
  const int n = dot != nullptr ? STR_sprintf(gsv, out, IO_NAME_SIZE, "%s", name)
                               : STR_sprintf(gsv, out, IO_NAME_SIZE, "%s.%s", name, ext);
  return n > 0 && n < IO_NAME_SIZE;
}

bool HasExtension(const char* name) {
  const char* slash = strrchr(name, '/');
  return strrchr(slash != nullptr ? slash : name, '.') != nullptr;
}

int Fail(AssistPkg* a, int slot) {
  a->state[slot] = kSlotFailed;
  return -2;
}

// Parses a little-endian record of n bytes into the settings.
int ParseQparser(Gsv* gsv, const uint8_t* bytes, uint32_t n, QParserSettings* s, uint32_t* extra,
                 uint32_t* flags) {
  uint32_t at = 0;
  auto next = [&](uint32_t* v) {
    if (at + 4 > n) return false;
    *v = MEM_longp(bytes + at);
    at += 4;
    return true;
  };
  uint32_t version = 0;
  uint32_t f = 0;
  if (!next(&version) || !next(&f)) return -2;
  if (version > ASSIST_QP_MAX_VERSION) return -2;
  *flags = f;
  if (f & ASSIST_QP_EXTRA) next(extra);
  if (f & ASSIST_QP_SETTINGS) {
    uint32_t v[16] = {};
    for (int i = 0; i < 11; ++i) next(&v[i]);
    s->op_defleaf = v[0];
    s->op_defphrs = v[1];
    s->op_defcomb = v[2];
    s->automatch = static_cast<uint8_t>(v[3] != 0);
    s->autocreate = static_cast<uint8_t>(v[4] != 0);
    s->autowild = static_cast<uint8_t>(v[5] != 0);
    s->autohyphen = static_cast<uint8_t>(v[6] != 0);
    s->autoop = static_cast<uint8_t>(v[7] != 0);
    s->force_case = static_cast<uint8_t>(v[8] != 0);
    s->force_many = static_cast<uint8_t>(v[9] != 0);
    s->force_oparg = v[10];
    if (version == ASSIST_QP_MAX_VERSION) {
      for (int i = 11; i < 16; ++i) next(&v[i]);
      s->autoboolop = static_cast<uint8_t>(v[11] != 0);
      s->autophrase = static_cast<uint8_t>(v[12] != 0);
      s->autocase = static_cast<uint8_t>(v[13] != 0);
      s->localetok = static_cast<uint8_t>(v[14] != 0);
      s->presmods = static_cast<uint8_t>(v[15] != 0);
    }
  }
  // What is left is the default field's text (up to its NUL, within the record).
  if (at < n) {
    uint32_t len = 0;
    while (at + len < n && bytes[at + len] != 0) ++len;
    if (len > 0) {
      auto* field = static_cast<char*>(HEAP_alloc(gsv, nullptr, len + 1, HEAP_NO_COLOR));
      if (field == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, ASSIST_E_NO_MEMORY);
        return -2;
      }
      memcpy(field, bytes + at, len);
      field[len] = '\0';
      s->deffield = field;
    }
  }
  return 0;
}

// The word-topic callback of an expansion: an operator that expands becomes Stem.
int NoExpandWordTopic(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text, int32_t op,
                      int32_t argument, int reuse) {
  if (TpOp_isexpand(gsv, op)) op = TpOp_copymods(gsv, TPOP_STEM, op);
  const int r = TpcWordTopicMake(gsv, set, out, nullptr, text, op, argument, reuse);
  return r < 0 ? -2 : r;
}

// Parses an expansion text into a topic of the default set, with leaves that do not expand.
int ParseExpansion(Gsv* gsv, const char* text, const QParserSettings* settings, TopicId* out) {
  PqBuildCtx* ctx = PqBuildCtxNew(gsv, nullptr);
  if (ctx == nullptr) return -2;
  ctx->word_topic = NoExpandWordTopic;
  const int r = TpcTextTopicBuildWith(gsv, ctx->set, out, text, settings, nullptr, ctx);
  PqBuildCtxFree(gsv, ctx);
  return r < 0 ? -2 : 0;
}

// The settings an expansion is parsed with when the thesaurus gives none.
QParserSettings DefaultSettings() {
  QParserSettings s{};
  s.op_defleaf = TPOP_STEM;
  s.op_defphrs = TPOP_PHRASE;
  s.op_defcomb = TPOP_ANY;
  return s;
}

// Cuts every bracketed part ("[" or "(" up to and including the next "]" or ")"); a bracket
// without its closer ends the cutting.
void CutBrackets(std::string* s) {
  for (;;) {
    const size_t open = s->find_first_of("[(");
    if (open == std::string::npos) return;
    const size_t close = s->find_first_of("])", open + 1);
    if (close == std::string::npos) return;
    s->erase(open, close - open + 1);
  }
}

// A text entry of record (at most max bytes), or false when it is missing or empty.
bool ReadText(Gsv* gsv, KdbHandle* db, int field, int32_t record, uint32_t max, std::string* out) {
  const int32_t size = KDBF_entry_size(gsv, db, field, record);
  if (size <= 0) return false;
  const uint32_t n = static_cast<uint32_t>(size) < max ? static_cast<uint32_t>(size) : max;
  std::string buffer(n + 1, '\0');
  if (KDBF_read_entry(gsv, db, field, record, buffer.data(), n) < 0) return false;
  buffer.resize(strlen(buffer.c_str()));
  if (buffer.empty()) return false;
  *out = buffer;
  return true;
}

char* HeapText(Gsv* gsv, const std::string& s) {
  auto* p = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(s.size() + 1), HEAP_NO_COLOR));
  if (p == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, ASSIST_E_NO_MEMORY);
    return nullptr;
  }
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

extern "C" {

ZYN_API int AssistPddOpen(Gsv* gsv, const char* path) {
  AssistPkg* a = Pkg(gsv);
  if (a == nullptr) return -2;
  char name[IO_NAME_SIZE];
  if (path == ASSIST_PDD_REOPEN) {
    if (a->pdd_path[0] == '\0') return -2;
    memcpy(name, a->pdd_path, sizeof name);
  } else if (path != nullptr && !WithExtension(gsv, path, "pdd", name)) {
    MSG_message(gsv, MCLASS_ERROR, ASSIST_E_PDD, path);
    return -2;
  }
  Close(gsv, a->pdd);
  a->partname = -1;
  a->pdd_path[0] = '\0';
  if (path == nullptr) return 0;
  if (KDB_open(gsv, &a->pdd, name, 2) != 0 || a->pdd == nullptr ||
      (a->partname = KDBN_id(gsv, a->pdd, "_PDD_PARTNAME")) < 0) {
    Close(gsv, a->pdd);
    a->partname = -1;
    MSG_message(gsv, MCLASS_ERROR, ASSIST_E_PDD, name);
    return -2;
  }
  memcpy(a->pdd_path, name, sizeof a->pdd_path);
  return 0;
}

ZYN_API int AssistDbsClose(Gsv* gsv) {
  AssistPkg* a = gsv != nullptr ? gsv->assist : nullptr;
  if (a == nullptr) return 0;
  Close(gsv, a->pdd);
  for (int i = 0; i < kAssistSlots; ++i) Close(gsv, a->db[i]);
  if (a->settings.deffield != nullptr) HEAP_free(gsv, nullptr, a->settings.deffield);
  gsv->assist = nullptr;
  HEAP_free(gsv, nullptr, a);
  return 0;
}

ZYN_API int AssistDbOpen(Gsv* gsv, int32_t op, KdbHandle** out, int* field) {
  if (out != nullptr) *out = nullptr;
  if (field != nullptr) *field = -1;
  AssistPkg* a = Pkg(gsv);
  if (a == nullptr) return -2;
  if (op == 0) {
    if (a->pdd == nullptr) return -2;
    if (out != nullptr) *out = a->pdd;
    if (field != nullptr) *field = a->partname;
    return 0;
  }
  const Kind* k = KindOf(op);
  if (k == nullptr) return -2;
  const int slot = k->slot;
  if (a->state[slot] == kSlotFailed) return -2;
  if (a->db[slot] == nullptr) {
    char name[IO_NAME_SIZE];
    uint32_t mode = 2;
    const char* value = reinterpret_cast<const char*>(PREF_get_value(gsv, k->preference));
    if (value != nullptr && strcmp(value, "-") == 0) return Fail(a, slot);
    if (value != nullptr && value[0] != '\0') {
      if (!WithExtension(gsv, value, k->extension, name)) return Fail(a, slot);
      // A thesaurus named without extension is a "syd" file, else a "thd" one.
      if (slot == kAssistThesaurus && !HasExtension(value) && IO_isfile(gsv, name) != 1 &&
          !WithExtension(gsv, value, "thd", name))
        return Fail(a, slot);
    } else if (k->default_file != nullptr) {
      if (a->pdd_path[0] == '\0') return Fail(a, slot);
      std::string dir = a->pdd_path;
      const size_t cut = dir.rfind('/');
      dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
      const int n = STR_sprintf(gsv, name, sizeof name, "%s%s", dir.c_str(), k->default_file);
      if (n <= 0 || n >= IO_NAME_SIZE || IO_isfile(gsv, name) != 1) return Fail(a, slot);
      mode = 0;
    } else {
      if (IO_findfile(gsv, nullptr, "zyn20.syd", name, 2) != 0 &&
          IO_findfile(gsv, nullptr, "zyn20.thd", name, 2) != 0)
        return Fail(a, slot);
      mode = 0;
    }
    if (KDB_open(gsv, &a->db[slot], name, mode) != 0 || a->db[slot] == nullptr) {
      a->db[slot] = nullptr;
      return Fail(a, slot);
    }
    if (slot == kAssistThesaurus) {
      QParserSettings s{};
      uint32_t extra = 0;
      uint32_t flags = 0;
      if (AssistQparserRead(gsv, a->db[slot], &s, &extra, &flags) < 0) {
        Close(gsv, a->db[slot]);
        return Fail(a, slot);
      }
      a->settings = s;
      a->extra = extra;
      a->flags = flags;
    }
  }
  if (k->field != nullptr && KDBN_id_quiet(gsv, a->db[slot], k->field) < 0) return -2;
  if (out != nullptr) *out = a->db[slot];
  if (field != nullptr)
    *field = k->field != nullptr ? KDBN_id_quiet(gsv, a->db[slot], k->field) : -1;
  return 0;
}

ZYN_API int AssistQparserRead(Gsv* gsv, KdbHandle* db, QParserSettings* out, uint32_t* extra,
                              uint32_t* flags) {
  QParserSettings s{};
  uint32_t x = 0;
  uint32_t f = 0;
  if (out != nullptr) *out = s;
  if (extra != nullptr) *extra = 0;
  if (flags != nullptr) *flags = 0;
  if (db == nullptr) return -2;
  const int field = KDBN_id_quiet(gsv, db, "QPARSER");
  if (field < 0 || KDBF_num_entries(gsv, db, field) <= 0) return 0;
  const int32_t size = KDBF_entry_size(gsv, db, field, 0);
  if (size < 0) return -2;
  if (size == 0) return 0;
  const uint32_t n = static_cast<uint32_t>(size) < ASSIST_QP_MAX_BYTES ? static_cast<uint32_t>(size)
                                                                       : ASSIST_QP_MAX_BYTES;
  uint8_t bytes[ASSIST_QP_MAX_BYTES + 1] = {};
  if (KDBF_read_entry(gsv, db, field, 0, bytes, n) < 0) return -2;
  if (ParseQparser(gsv, bytes, n, &s, &x, &f) < 0) {
    if (s.deffield != nullptr) HEAP_free(gsv, nullptr, s.deffield);
    return -2;
  }
  if (out != nullptr)
    *out = s;
  else if (s.deffield != nullptr)
    HEAP_free(gsv, nullptr, s.deffield);
  if (extra != nullptr) *extra = x;
  if (flags != nullptr) *flags = f;
  return 0;
}

ZYN_API int32_t AssistThdStampRead(Gsv* gsv, int32_t op) {
  KdbHandle* db = nullptr;
  if (AssistDbOpen(gsv, op, &db, nullptr) < 0 || db == nullptr) return -1;
  if (KDBN_id_quiet(gsv, db, "THDSTAMP") < 0) return -1;
  int32_t stamp = -1;
  if (KDBN_read_integer(gsv, db, "THDSTAMP", 0, &stamp) < 0) return -1;
  return stamp;
}

ZYN_API int AssistThdKindGet(Gsv* gsv, KdbHandle* db, int* kind) {
  if (kind != nullptr) *kind = ASSIST_THD_PLAIN;
  if (db == nullptr || kind == nullptr) return -2;
  if (KDBN_id_quiet(gsv, db, "THDSTAMP") < 0) return 0;
  *kind = KDBN_id_quiet(gsv, db, "EXPLIST") < 0 ? ASSIST_THD_STAMPED : ASSIST_THD_EXPLIST;
  return 0;
}

ZYN_API int AssistExpandText(Gsv* gsv, int32_t record, const char* word, KdbHandle* db,
                             char** out) {
  if (out != nullptr) *out = nullptr;
  if (db == nullptr || out == nullptr || word == nullptr) return -2;
  const int synonyms = KDBN_id_quiet(gsv, db, "SYNONYMS");
  if (synonyms < 0) return -2;
  const int32_t records = KDBF_num_entries(gsv, db, synonyms);
  if (record < 0 || record >= records) return -2;
  const int explist = KDBN_id_quiet(gsv, db, "EXPLIST");
  std::string text;
  if (explist < 0) {
    std::string entry;
    if (!ReadText(gsv, db, synonyms, record, kSynonymsMax, &entry)) return -2;
    text = std::string(word) + ", " + entry;
    CutBrackets(&text);
  } else {
    // The record numbers of the list; EXPLEN only hints at the size (the text is built piece by
    // piece and never passes ASSIST_TEXT_MAX bytes).
    const int32_t size = KDBF_entry_size(gsv, db, explist, record);
    if (size <= 0) return -2;
    std::string list(static_cast<size_t>(size), '\0');
    if (KDBF_read_entry(gsv, db, explist, record, list.data(), static_cast<uint32_t>(size)) < 0)
      return -2;
    char separator[48];
    STR_sprintf(gsv, separator, sizeof separator, ") %s (", TpOp_name_withoparg(gsv, TPOP_OR, 0));
    bool first = true;
    for (size_t at = 0; at + 3 <= list.size(); at += 3) {
      const uint32_t n = MEM_threep(list.data() + at);
      if (n >= static_cast<uint32_t>(records)) continue;  // a number past the records
      std::string entry;
      if (!ReadText(gsv, db, synonyms, static_cast<int32_t>(n), ASSIST_TEXT_MAX, &entry)) continue;
      const std::string piece = (first ? "(" : separator) + entry;
      if (text.size() + piece.size() + 1 > ASSIST_TEXT_MAX) break;
      text += piece;
      first = false;
    }
    if (first) return -2;
    text += ")";
  }
  *out = HeapText(gsv, text);
  return *out != nullptr ? 0 : -2;
}

ZYN_API int AssistHugeFree(Gsv* gsv, char* text) {
  if (text != nullptr) HEAP_free_huge(gsv, nullptr, text);
  return 0;
}

ZYN_API int AssistWordExpand(Gsv* gsv, int32_t op, const char* word, int32_t argument,
                             TopicId* out) {
  if (out != nullptr) *out = 0;
  if (out == nullptr || word == nullptr) return -2;
  const int row = op & TPOP_OP_MASK;
  const Kind* k = KindOf(op);
  AssistPkg* a = Pkg(gsv);
  if (a == nullptr) return -2;
  KdbHandle* db = nullptr;
  char* text = nullptr;
  const bool opened = k != nullptr && AssistDbOpen(gsv, op, &db, nullptr) == 0 && db != nullptr;
  if (opened) {
    const int field = KDBN_id_quiet(gsv, db, "WORD");
    int32_t position = 0;
    int32_t record = -1;
    int found = 1;
    if (field >= 0) {
      if (row == TPOP_SUGGEST) {
        char stem[257];
        locStemcpy(gsv, stem, word, static_cast<int>(sizeof stem));
        found = KDB_find(gsv, db, -1, field, 0, -1, kdbfn_stemcmp,
                         reinterpret_cast<uintptr_t>(stem), 0, &position, &record);
      } else {
        found = KDB_find(gsv, db, -1, field, 0, -1, kdbfn_stricmp,
                         reinterpret_cast<uintptr_t>(word), 0, &position, &record);
      }
    }
    if (found == 0 && record >= 0 && AssistExpandText(gsv, record, word, db, &text) < 0)
      text = nullptr;
  } else {
    // Warned once per kind; the word list's Word and the choices are warned every time.
    const uint16_t bit = k != nullptr ? k->warn_bit : 0;
    if (bit == 0 || (a->warned & bit) == 0) {
      MSG_message(gsv, MCLASS_WARNING, ASSIST_E_MISSING, TpOp_name_withoparg(gsv, op, 0));
      a->warned = static_cast<uint16_t>(a->warned | bit);
    }
  }
  QParserSettings settings =
      row == TPOP_THESAURUS && (a->flags & ASSIST_QP_SETTINGS) ? a->settings : DefaultSettings();
  if (op & TPOP_MOD_MANY) settings.force_many = 1;
  settings.force_oparg = static_cast<uint32_t>(argument);
  int status;
  if (text != nullptr) {
    status = ParseExpansion(gsv, text, &settings, out);
    AssistHugeFree(gsv, text);
  } else if (row == TPOP_THESAURUS) {
    QParserSettings fallback = DefaultSettings();
    if (op & TPOP_MOD_MANY) fallback.force_many = 1;
    fallback.force_oparg = static_cast<uint32_t>(argument);
    status = ParseExpansion(gsv, word, &fallback, out);
  } else {
    const int32_t stem = TPOP_STEM | (op & TPOP_MOD_MANY);
    status = TpcWordTopicMake(gsv, TpcDefaultSet(gsv, nullptr), out, nullptr, word, stem, argument,
                              1) < 0
                 ? -2
                 : 0;
  }
  if (status < 0) {
    *out = 0;
    return -2;
  }
  return 0;
}

ZYN_API int AssistExpandFree(Gsv* gsv, TopicId topic) {
  return topic != 0 ? TPCbplus_delete(gsv, topic) : 0;
}

}  // extern "C"
