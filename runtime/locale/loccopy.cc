// Copying a locale from another and ending what a locale holds of its own.
//
// A locale copied from a registered one (by KduLocaleNew or a locale file's "inherit") shares the
// other's read-only members, which live on the other's heap (tables, formats, the stem table,
// texts of the definition): the other stays registered with its heap while copies exist. What a
// driver or a lexer writes is never shared: the copy has language entries of its own (each with
// its own instance word for LocaleInit), tokenizer records of its own with a copy of every
// compiled lexer, and a character set of its own copied from the other's (its own driver
// bindings), so ending one locale never touches what another uses.
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include <zyn/heap.h>
#include <zyn/lexer.h>
#include <zyn/msg.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

using LanguagePairs = std::vector<std::pair<const LocLanguage*, LocLanguage*>>;

char* Copy(KduLocale* locale, const char* text) {
  return text != nullptr ? HEAP_strcpy(locale->session, locale->heap, text, HEAP_NO_COLOR)
                         : nullptr;
}

// The copy of a language entry of the template, or null when context is none of them.
void* Mapped(const LanguagePairs& pairs, void* context) {
  for (const auto& p : pairs)
    if (p.first == context) return p.second;
  return nullptr;
}

// Copies of the template's language entries, in its order; false when out of memory (the
// entries made so far stay on the locale's heap, unlinked).
bool CopyLanguages(KduLocale* locale, const LocLanguage* from, LanguagePairs* pairs) {
  LocLanguage** tail = &locale->languages;
  for (const LocLanguage* l = from; l != nullptr; l = l->next) {
    auto* copy = static_cast<LocLanguage*>(
        HEAP_alloc(locale->session, locale->heap, sizeof(LocLanguage), HEAP_NO_COLOR));
    if (copy == nullptr) return false;
    *copy = *l;
    copy->next = nullptr;
    copy->instance = 0;
    copy->specification = Copy(locale, l->specification);
    copy->argument = Copy(locale, l->argument);
    if ((l->specification != nullptr && copy->specification == nullptr) ||
        (l->argument != nullptr && copy->argument == nullptr))
      return false;
    copy->init.context = copy->destroy.context = nullptr;
    *tail = copy;
    tail = &copy->next;
    pairs->emplace_back(l, copy);
  }
  return true;
}

// Copies of the template's tokenizer records, in its order, each compiled lexer copied; false
// when out of memory or a lexer cannot be copied.
bool CopyTokenizers(KduLocale* locale, const LocTokenizer* from, const LanguagePairs& pairs) {
  Gsv* gsv = locale->session;
  LocTokenizer** tail = &locale->tokenizers;
  for (const LocTokenizer* t = from; t != nullptr; t = t->next) {
    auto* copy = static_cast<LocTokenizer*>(
        HEAP_alloc(gsv, locale->heap, sizeof(LocTokenizer), HEAP_NO_COLOR));
    if (copy == nullptr) return false;
    *copy = *t;
    copy->next = nullptr;
    copy->lexer = nullptr;
    for (LocSlot* s : {&copy->init, &copy->tokenize, &copy->token_free, &copy->free})
      s->context = Mapped(pairs, s->context);
    *tail = copy;
    tail = &copy->next;
    if (t->lexer != nullptr && LEX_copy(gsv, &copy->lexer, t->lexer) < 0) return false;
  }
  return true;
}

}  // namespace

namespace zyn_loc {

void EndLocale(KduLocale* locale, bool initialised) {
  Gsv* gsv = locale->session;
  if (initialised)
    for (LocLanguage* l = locale->languages; l != nullptr; l = l->next) LocLocaleDestroy(locale, l);
  for (LocTokenizer* t = locale->tokenizers; t != nullptr; t = t->next) {
    if (t->lexer != nullptr) LEX_destroy(gsv, t->lexer);
    t->lexer = nullptr;
  }
  if (locale->charset != nullptr && !(locale->flags & LOC_FLAG_BUILTIN)) {
    if (CSetCurrent(gsv) == locale->charset) CSetSetCurrent(gsv, nullptr);
    KduCharSetDestroy(gsv, locale->charset);
  }
  locale->charset = nullptr;
}

}  // namespace zyn_loc

int LocTakeCharset(KduLocale* locale, KduCharSet* source, const char* name) {
  if (locale == nullptr) return -2;
  Gsv* gsv = locale->session;
  KduCharSet* set = nullptr;
  int status = source != nullptr ? CSetNewCopy(gsv, source, &set) : KduCharSetNew(gsv, &set, name);
  if (status < 0 || set == nullptr) return -2;
  KduCharSet* old = locale->charset;
  locale->charset = set;
  if (zyn_loc::CurrentLocale(gsv) == locale) CSetSetCurrent(gsv, set);
  // A map holds codes of the set it was built on: the locale keeps the maps of its new set and
  // of the sets that set was copied from (which stay while it lives), and forgets the others
  // rather than keep pointers into a heap that may go.
  for (CSetMap** m :
       {&locale->ctype_map, &locale->upper_map, &locale->lower_map, &locale->sort_map}) {
    if (*m == nullptr) continue;
    bool kept = false;
    for (const KduCharSet* s = set; s != nullptr && !kept; s = s->parent) kept = (*m)->owner == s;
    if (!kept) *m = nullptr;
  }
  if (old == nullptr || (locale->flags & LOC_FLAG_BUILTIN)) return 0;
  KduCharSetDestroy(gsv, old);
  return 0;
}

int LocCopyFrom(KduLocale* locale, KduLocale* from) {
  if (locale == nullptr || from == nullptr) return -2;
  Gsv* gsv = locale->session;
  bool live = LocIsRegistered(gsv, locale);
  // What the locale held of its own ends first: its drivers (when started), its lexers.
  if (live)
    for (LocLanguage* l = locale->languages; l != nullptr; l = l->next) LocLocaleDestroy(locale, l);
  for (LocTokenizer* t = locale->tokenizers; t != nullptr; t = t->next) {
    if (t->lexer != nullptr) LEX_destroy(gsv, t->lexer);
    t->lexer = nullptr;
  }

  KduLocale keep = *locale;
  memcpy(static_cast<void*>(locale), from, sizeof *locale);
  locale->name = keep.name;
  locale->definition = keep.definition;
  locale->session = keep.session;
  locale->heap = keep.heap;
  locale->copies = keep.copies;
  locale->charset = keep.charset;
  locale->flags &= ~(LOC_FLAG_BUILTIN | zyn_loc::kFlagDestroyPending);
  locale->languages = nullptr;
  locale->tokenizers = nullptr;
  // A registered locale moves from one template's copies to the other's.
  if (live && keep.template_locale != from) {
    ++from->copies;
    zyn_loc::DropCopy(gsv, keep.template_locale);
  }
  locale->template_locale = from;

  LanguagePairs pairs;
  bool ok = true;
  try {
    ok = CopyLanguages(locale, from->languages, &pairs);
    // Operations a driver installed run with their language entry as context: the copy's.
    for (LocSlot& s : locale->slots) {
      if (s.context == nullptr) continue;
      s.context = Mapped(pairs, s.context);
      if (s.context == nullptr) s = LocSlot{};
    }
    ok = ok && CopyTokenizers(locale, from->tokenizers, pairs);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return -2;
  }
  bool builtin = (from->flags & LOC_FLAG_BUILTIN) != 0;
  const char* name = from->charset != nullptr ? from->charset->name : nullptr;
  const int status = LocTakeCharset(locale, builtin ? nullptr : from->charset, name);
  // A locale being made counts as a copy only once registered: a template it leaves that was
  // destroyed meanwhile (made for an earlier file's inherit) goes now.
  if (!live && keep.template_locale != from) zyn_loc::ReleaseUnused(gsv, keep.template_locale);
  return status;
}
