// The supervisor "LexSupervisor": at each Init it chooses the lexer stage that reads the
// document and forwards its Get there.
//
// The choice, first found: the ("LexSupervisor", "Type") tuple; the collection's "style.lex"
// (not for summaries and queries, purposes 3 to 5); the tokenizer the locale offers for the
// purpose (a locale tokenizer, or a rule lexer it holds); the built-in rule lexer. Whether the
// definition file exists is tested only when its path changes, so one test serves a collection's
// documents.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/lexstage.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "docpipe/filters/lex_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr uint32_t kSecondRules = 16;  // locale flag: a rule stage follows its tokenizer

enum class Choice { kNone, kRules, kLocale };

struct Sup {
  Tstr head;
  Tstr* current;
  Tstr* rules;
  Tstr* locale;
  Tstr* rules2;  // the rule stage after the locale stage
  char* last_style;
  bool last_exists;
};

Sup* Of(Tstr* s) {
  return reinterpret_cast<Sup*>(s);
}

uint32_t PurposeBit(uintptr_t purpose) {
  return purpose >= 1 && purpose <= 6 ? 1u << purpose : 1u;
}

// Whether the definition at path exists, tested again only for a path other than the last.
bool StyleExists(Sup* sup, const char* path) {
  Gsv* gsv = sup->head.session;
  if (sup->last_style != nullptr && strcmp(sup->last_style, path) == 0) return sup->last_exists;
  if (sup->last_style != nullptr) HEAP_free(gsv, nullptr, sup->last_style);
  sup->last_style = HEAP_strcpy(gsv, nullptr, path, HEAP_NO_COLOR);
  sup->last_exists = IO_isfile(gsv, path) == 1;
  return sup->last_exists;
}

int16_t Make(Gsv* gsv, Tstr** stage, int16_t (*maker)(Gsv*, Tstr**)) {
  return *stage != nullptr ? TSTR_OK : maker(gsv, stage);
}

int16_t Init(Tstr* s, TstrInitArgs* args) {
  Sup* sup = Of(s);
  Gsv* gsv = s->session;
  if (args == nullptr) return TSTR_FAIL;
  Choice choice = Choice::kNone;
  if (TstrTuple* t = TstrTupleFind(args, "LexSupervisor", "Type")) {
    const char* value = reinterpret_cast<const char*>(t->value);
    if (value != nullptr && strcmp(value, "LexLocale") == 0)
      choice = Choice::kLocale;
    else if (value != nullptr && strcmp(value, "LexRules") == 0)
      choice = Choice::kRules;
    else
      return TSTR_FAIL;
  }

  char path[IO_NAME_SIZE] = "";
  if (choice == Choice::kNone && args->purpose != 3 && args->purpose != 4 && args->purpose != 5) {
    LexStylePath(gsv, args, path);
    if (path[0] != '\0' && StyleExists(sup, path))
      choice = Choice::kRules;
    else
      path[0] = '\0';
  }

  KduLocale* locale = LocSessionLocale(gsv);
  LocTokenizer* record = nullptr;
  if (choice != Choice::kRules) {
    if (locale != nullptr && locFindTokenizer(locale, PurposeBit(args->purpose), &record) != 0)
      record = nullptr;
  }
  if (choice == Choice::kNone && record != nullptr) {
    if (record->kind == LOC_TOK_KIND_DRIVER)
      choice = Choice::kLocale;
    else if (record->kind == LOC_TOK_KIND_HANDWRITTEN || record->kind == LOC_TOK_KIND_COMPILED)
      choice = Choice::kRules;
  }
  if (choice == Choice::kNone) choice = Choice::kRules;

  TstrTuple tuples[2];
  TstrTuple* first = nullptr;
  int16_t r;
  if (choice == Choice::kRules) {
    // The rule stage is told where its lexer comes from, so that it looks nowhere else: an
    // empty definition path means the built-in lexer (or the free-text query lexer).
    const bool by_record =
        path[0] == '\0' && record != nullptr && record->kind != LOC_TOK_KIND_DRIVER;
    first = &tuples[0];
    if (by_record)
      TstrTupleAdd(args, first, "LexRules", "Lexer", reinterpret_cast<uintptr_t>(record));
    else
      TstrTupleAdd(args, first, "LexRules", "Style", reinterpret_cast<uintptr_t>(path));
    r = Make(gsv, &sup->rules, LexRulesNew);
    if (r == TSTR_OK) {
      TstrLink(sup->rules, s->source);
      sup->current = sup->rules;
    }
  } else {
    first = &tuples[0];
    TstrTupleAdd(args, first, "LexLocale", "Locale", reinterpret_cast<uintptr_t>(locale));
    TstrTupleAdd(args, &tuples[1], "LexLocale", "Tokenizer", reinterpret_cast<uintptr_t>(record));
    r = Make(gsv, &sup->locale, LexLocaleNew);
    if (r == TSTR_OK) {
      TstrLink(sup->locale, s->source);
      sup->current = sup->locale;
      if (locale != nullptr && (locale->flags & kSecondRules)) {
        r = Make(gsv, &sup->rules2, LexRulesNew);
        if (r == TSTR_OK) {
          TstrLink(sup->rules2, sup->locale);
          sup->current = sup->rules2;
        }
      }
    }
  }
  if (r == TSTR_OK) r = TstrCallInit(sup->current, args);
  TstrTuplePop(args, first);
  return r;
}

int16_t Get(Tstr* s, ZynToken** token) {
  Sup* sup = Of(s);
  *token = nullptr;
  return sup->current != nullptr ? TstrCallGet(sup->current, token) : TSTR_END;
}

// Each sub-stage shares the supervisor's source (the second rule stage the locale stage), which
// the supervisor destroys itself: they are unlinked first.
void Drop(Tstr** stage) {
  if (*stage == nullptr) return;
  TstrLink(*stage, nullptr);
  TstrCallDest(*stage);
  *stage = nullptr;
}

int16_t Dest(Tstr* s) {
  Sup* sup = Of(s);
  Drop(&sup->rules2);
  Drop(&sup->locale);
  Drop(&sup->rules);
  if (sup->last_style != nullptr) HEAP_free(s->session, nullptr, sup->last_style);
  return TstrDefaultDest(s);
}

}  // namespace

extern "C" {

ZYN_API int16_t LexSupervisorNew(Gsv* gsv, Tstr** stream) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(Sup), "LexSupervisor") != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  s->init = Init;
  s->dest = Dest;
  s->get = Get;
  *stream = s;
  return TSTR_OK;
}

}  // extern "C"
