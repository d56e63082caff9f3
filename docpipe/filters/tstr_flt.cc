// Filters by specification: the built-in table, resolution, the session's pool, and the "nop" and
// "auto" kinds.
//
// Pool matching: a pooled filter serves a request when its specification, or the specification
// it was first asked for (an alias kept when the specification was rewritten), names the same
// filter in any letter case with the same arguments byte for byte (arguments hold paths and
// options, whose case matters).
//
// Tear-down: the pool is emptied with the package's closing flag set, so that filters a pooled
// filter holds (chains, a "charmap" in front of it) are destroyed with it once, none going back
// into the pool being emptied.
#include <string.h>
#include <strings.h>

#include <zyn/args.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/tstrflt.h>
#include <zyn/utl.h>
#include "docpipe/docpipe_lib.h"
#include "docpipe/filters/filter_internal.h"
#include "docpipe/filters/filters_lib.h"
#include "docpipe/filters/flt_kinds_internal.h"
#include "runtime/gsv.h"

namespace {

constexpr const char* kFilterName = "Filter";
constexpr const char* kEmpty = "EmptyCommand";
constexpr const char* kAutoTarget = "flt_inso -charmap";
constexpr int kMaxRewrites = 8;  // an endless chain of rewrites is refused

struct Row {
  const char* name;
  TstrFltConfigFn config;  // null: not built yet, resolved like an unknown name
};

// Searched in this order.
const Row kTable[] = {
    {"nop", TstrFltNopConfig},
    {"zone", TstrFltZoneConfig},
    {"auto", TstrFltAutoConfig},
    {"markup", TstrFltMarkupConfig},
    {"charmap", TstrFltCharMapConfig},
    {"universal", TstrFltUniversalConfig},
    {"strings", TstrFltStringsConfig},
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The filter's name in a specification: [*begin, *end).
void NameOf(const char* spec, const char** begin, const char** end) {
  while (IsSpace(*spec)) ++spec;
  *begin = spec;
  while (*spec != '\0' && !IsSpace(*spec)) ++spec;
  *end = spec;
}

// Same name in any letter case, same arguments byte for byte.
bool SameSpec(const char* a, const char* b) {
  const char *a0, *a1, *b0, *b1;
  NameOf(a, &a0, &a1);
  NameOf(b, &b0, &b1);
  return a1 - a0 == b1 - b0 && strncasecmp(a0, b0, static_cast<size_t>(a1 - a0)) == 0 &&
         strcmp(a1, b1) == 0;
}

uint16_t Hash(Gsv* gsv, const char* spec) {
  return UTL_strihash(gsv, spec);  // ignores case: equal specifications hash equal
}

void FreeWords(TstrFilter* f) {
  Gsv* gsv = f->head.session;
  if (f->word_buffer != nullptr) HEAP_free_huge(gsv, nullptr, f->word_buffer);
  if (f->words != nullptr) HEAP_free(gsv, nullptr, f->words);
  f->word_buffer = nullptr;
  f->words = nullptr;
  f->word_count = 0;
}

// Splits the current specification into the filter's words.
bool SplitWords(TstrFilter* f) {
  Gsv* gsv = f->head.session;
  FreeWords(f);
  char* vector[TSTR_FLT_MAX_WORDS + 1];
  f->word_buffer = HEAP_strcpy_big(gsv, nullptr, f->specification, HEAP_NO_COLOR);
  if (f->word_buffer == nullptr) return false;
  int count = 0;
  UTL_makeargv(gsv, f->word_buffer, vector, &count, TSTR_FLT_MAX_WORDS);
  if (count == 0) {
    HEAP_free_huge(gsv, nullptr, f->word_buffer);
    f->word_buffer = HEAP_strcpy(gsv, nullptr, kEmpty, HEAP_NO_COLOR);
    if (f->word_buffer == nullptr) return false;
    vector[0] = f->word_buffer;
    vector[1] = nullptr;
    count = 1;
  }
  f->words = static_cast<char**>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>((count + 1) * sizeof(char*)), HEAP_NO_COLOR));
  if (f->words == nullptr) return false;
  memcpy(f->words, vector, (count + 1) * sizeof(char*));
  f->word_count = count;
  return true;
}

const Row* Find(const char* name) {
  for (const Row& row : kTable)
    if (strcasecmp(row.name, name) == 0) return &row;
  return nullptr;
}

int NopService(Tstr* s) {
  ZynToken* t = nullptr;
  int16_t r = TstrCallGet(s->source, &t);
  if (r != TSTR_OK) return r;
  if (TquePut1(s->queue, t) != TSTR_OK) {
    TokenFree(t);
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

int16_t NopServiceFn(Tstr* s) {
  return static_cast<int16_t>(NopService(s));
}

// The package's tear-down step: no filter is made any more, and the pool goes.
int TearDown(Gsv* gsv, uintptr_t) {
  gsv->hooks.filter_new = nullptr;
  TstrFltPoolEmpty(gsv);
  return 0;
}

}  // namespace

bool TstrFltIs(const Tstr* s) {
  return s != nullptr && s->name == kFilterName;
}

bool TstrFltForGood(const TstrFilter* f) {
  const DocPipePkg* pkg = f->head.session != nullptr ? f->head.session->docpipe : nullptr;
  return !f->reusable || pkg == nullptr || pkg->closing;
}

void TstrFltPoolEmpty(Gsv* gsv) {
  DocPipePkg* pkg = gsv != nullptr ? gsv->docpipe : nullptr;
  if (pkg == nullptr) return;
  pkg->closing = true;
  while (TstrFilter* f = pkg->pool) {
    pkg->pool = f->next;
    f->next = nullptr;
    f->reusable = 0;
    TstrCallDest(&f->head);
  }
}

int TstrFltFactory(Gsv* gsv, Tstr** stream, const char* specification, int* reads_files) {
  *stream = nullptr;
  if (reads_files != nullptr) *reads_files = 0;
  DocPipePkg* pkg = DocPipePkgGet(gsv);
  if (pkg == nullptr || specification == nullptr) return -2;

  // 1. The pool.
  const uint16_t hash = Hash(gsv, specification);
  for (TstrFilter** p = &pkg->pool; *p != nullptr; p = &(*p)->next) {
    TstrFilter* f = *p;
    if ((f->hash == hash && SameSpec(f->specification, specification)) ||
        (f->alias != nullptr && f->alias_hash == hash && SameSpec(f->alias, specification))) {
      *p = f->next;
      f->next = nullptr;
      if (reads_files != nullptr) *reads_files = f->flags & TSTR_FLT_READS_FILES;
      *stream = &f->head;
      return 0;
    }
  }

  // 2. A new filter.
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(TstrFilter), kFilterName) != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  TstrFilter* f = TstrFilterOf(s);
  s->init = TstrFltDefaultInit;
  s->dest = TstrFltDefaultDest;
  f->specification = HEAP_strcpy_big(gsv, nullptr, specification, HEAP_NO_COLOR);
  if (f->specification == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    TstrCallDest(s);
    return -2;
  }

  // 3. and 4. Resolve until a kind takes it.
  int result = TSTR_FLT_REWRITTEN;
  for (int round = 0; result == TSTR_FLT_REWRITTEN; ++round) {
    f->hash = Hash(gsv, f->specification);
    if (round == kMaxRewrites || !SplitWords(f)) {
      if (round != kMaxRewrites) MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
      result = -2;
      break;
    }
    const Row* row = Find(f->words[0]);
    result = row != nullptr && row->config != nullptr ? row->config(s) : TSTR_FLT_UNKNOWN;
    if (result == TSTR_FLT_UNKNOWN || result == TSTR_FLT_AS_DRIVER) result = TstrFltDrvrConfig(s);
    if (result == TSTR_FLT_REWRITTEN && f->alias == nullptr) {
      f->alias = HEAP_strcpy_big(gsv, nullptr, specification, HEAP_NO_COLOR);
      if (f->alias == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
        result = -2;
      }
      f->alias_hash = hash;
    }
  }
  if (result != TSTR_FLT_CONFIGURED) {
    if (result == TSTR_FLT_UNKNOWN)
      MSG_message(gsv, MCLASS_ERROR, TSTR_E_NO_FILTER, f->specification);
    TstrCallDest(s);
    return -2;
  }

  // 5.
  f->reusable = 1;
  if (reads_files != nullptr) *reads_files = f->flags & TSTR_FLT_READS_FILES;
  *stream = s;
  return 0;
}

DocPipePkg* DocPipePkgGet(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  if (gsv->docpipe != nullptr) return gsv->docpipe->closing ? nullptr : gsv->docpipe;
  auto* pkg = static_cast<DocPipePkg*>(HEAP_alloc(gsv, nullptr, sizeof(DocPipePkg), HEAP_NO_COLOR));
  if (pkg == nullptr || UTL_push_destroy(gsv, TearDown, 0) != 0) {
    if (pkg != nullptr) HEAP_free(gsv, nullptr, pkg);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return nullptr;
  }
  *pkg = DocPipePkg{};
  gsv->docpipe = pkg;
  gsv->hooks.filter_new = TstrFltFactory;
  return pkg;
}

extern "C" {

ZYN_API int16_t TstrFltDefaultInit(Tstr* filter, TstrInitArgs* args) {
  if (filter == nullptr) return TSTR_FAIL;
  TqueFlush(filter->queue);
  return filter->source != nullptr ? TstrCallInit(filter->source, args) : TSTR_OK;
}

ZYN_API int16_t TstrFltDefaultDest(Tstr* filter) {
  if (filter == nullptr) return TSTR_OK;
  TstrFilter* f = TstrFilterOf(filter);
  Gsv* gsv = filter->session;
  if (!TstrFltForGood(f)) {
    DocPipePkg* pkg = gsv->docpipe;
    TqueFlush(filter->queue);
    if (filter->source != nullptr) TstrCallDest(filter->source);
    filter->source = nullptr;
    f->next = pkg->pool;
    pkg->pool = f;
    return TSTR_OK;
  }
  FreeWords(f);
  if (f->specification != nullptr) HEAP_free_huge(gsv, nullptr, f->specification);
  if (f->alias != nullptr) HEAP_free_huge(gsv, nullptr, f->alias);
  f->specification = nullptr;
  f->alias = nullptr;
  return TstrDefaultDest(filter);
}

ZYN_API int TstrFltInternalList(Gsv* gsv, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 1;
  (void)gsv;
  buffer[0] = '\0';
  int used = 0;
  for (const Row& row : kTable) {
    const char* separator = used > 0 ? ", " : "";
    int need = static_cast<int>(strlen(separator) + strlen(row.name));
    // A name is written whole, and only while more than 5 bytes of room (besides the end of the
    // text) remain before it.
    if (size - used - 1 <= 5 || need >= size - used) return 1;
    used += static_cast<int>(strlen(strcpy(buffer + used, separator)));
    used += static_cast<int>(strlen(strcpy(buffer + used, row.name)));
  }
  return 0;
}

ZYN_API int TstrFltNopConfig(Tstr* filter) {
  if (!TstrFltIs(filter)) return -2;
  filter->service = NopServiceFn;
  return TSTR_FLT_CONFIGURED;
}

ZYN_API int TstrFltAutoConfig(Tstr* filter) {
  if (!TstrFltIs(filter)) return -2;
  TstrFilter* f = TstrFilterOf(filter);
  Gsv* gsv = filter->session;
  const char *name, *rest;
  NameOf(f->specification, &name, &rest);
  size_t n = strlen(kAutoTarget) + strlen(rest);
  if (n + 1 > UINT32_MAX / 2) return -2;
  auto* spec = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(n + 1), HEAP_NO_COLOR));
  if (spec == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  strcpy(spec, kAutoTarget);
  strcat(spec, rest);
  HEAP_free_huge(gsv, nullptr, f->specification);
  f->specification = spec;
  return TSTR_FLT_REWRITTEN;
}

}  // extern "C"
