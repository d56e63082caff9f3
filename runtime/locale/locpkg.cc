// The locale package: its state, the locale registry, locales copied from registered ones, the
// session's current locale and character map.
//
// Locale files and language drivers come with the locale-definition reader; until then a locale
// is made only from a registered one (the built-in templates registered at start-up).
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/lexer.h>
#include <zyn/msg.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

LocalePkg* Pkg(Gsv* gsv) {
  return gsv != nullptr ? gsv->locale_pkg : nullptr;
}

int SlotOf(LocalePkg* pkg, const KduLocale* locale) {
  return pkg->locales.SlotOf(locale);
}

char* Copy(Gsv* gsv, HEAP* heap, const char* text) {
  return text != nullptr ? HEAP_strcpy(gsv, heap, text, HEAP_NO_COLOR) : nullptr;
}

bool CopyDefinition(Gsv* gsv, LocLocDef* to, const LocLocDef* from) {
  to->major_version = from->major_version;
  to->minor_version = from->minor_version;
  char* LocLocDef::*texts[] = {&LocLocDef::name,     &LocLocDef::charset, &LocLocDef::country,
                               &LocLocDef::language, &LocLocDef::dialect, &LocLocDef::supplier};
  for (auto field : texts) {
    if (from->*field == nullptr) continue;
    to->*field = Copy(gsv, to->heap, from->*field);
    if (to->*field == nullptr) return false;
  }
  return true;
}

// The locale's own character set: made for locales copied from a built-in template, which
// share the registered built-in set otherwise.
bool OwnsCharset(const KduLocale* locale) {
  return locale->template_locale != nullptr &&
         (locale->template_locale->flags & LOC_FLAG_BUILTIN) != 0 &&
         (locale->flags & LOC_FLAG_BUILTIN) == 0;
}

void ReleaseLocale(Gsv* gsv, LocalePkg* pkg, KduLocale* locale) {
  int slot = SlotOf(pkg, locale);
  if (slot >= 0) pkg->locales.slots[slot] = nullptr;
  for (int i = 0; i < pkg->session_made_count; ++i)
    if (pkg->session_made[i] == locale) pkg->session_made[i] = nullptr;
  if (pkg->default_locale == locale) pkg->default_locale = nullptr;
  if (pkg->current == locale) {
    pkg->current = nullptr;
    CSetSetCurrent(gsv, nullptr);
  }
  KduLocale* parent = locale->template_locale;
  HEAP_destroy(gsv, locale->heap);
  if (parent != nullptr && parent->copies > 0) --parent->copies;
}

KduLocale* Find(Gsv* gsv, const char* name) {
  KduLocale* found = nullptr;
  return LocRegisterFindLocale(gsv, name, &found) == 0 ? found : nullptr;
}

// A locale made current before under this name that KduLocaleNew would copy now (the newest
// registered locale the name leads to), or null. A null name leads where KduLocaleNew takes it:
// a registered "default", else "english".
KduLocale* MadeCurrentBefore(Gsv* gsv, LocalePkg* pkg, const char* name) {
  KduLocale* newest = Find(gsv, name != nullptr ? name : "default");
  if (newest == nullptr && name == nullptr) newest = Find(gsv, "english");
  if (newest == nullptr) return nullptr;
  for (int i = 0; i < pkg->session_made_count; ++i)
    if (pkg->session_made[i] == newest) return newest;
  return nullptr;
}

// Notes a locale LocSetSessionLocale made; without memory it is only not reused later.
void NoteMadeCurrent(Gsv* gsv, LocalePkg* pkg, KduLocale* locale) {
  for (int i = 0; i < pkg->session_made_count; ++i)
    if (pkg->session_made[i] == nullptr) {
      pkg->session_made[i] = locale;
      return;
    }
  if (pkg->session_made_count == UINT16_MAX) return;
  uint32_t bytes = (pkg->session_made_count + 1u) * static_cast<uint32_t>(sizeof(KduLocale*));
  auto* grown = static_cast<KduLocale**>(
      pkg->session_made == nullptr
          ? HEAP_alloc(gsv, nullptr, bytes, HEAP_NO_COLOR)
          : HEAP_realloc(gsv, nullptr, pkg->session_made, bytes, HEAP_NO_COLOR));
  if (grown == nullptr) return;
  pkg->session_made = grown;
  pkg->session_made[pkg->session_made_count++] = locale;
}

}  // namespace

namespace zyn_loc {

int RegisterLocale(Gsv* gsv, KduLocale* locale) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || pkg->locales.Add(gsv, locale) < 0) return -2;
  if (locale->template_locale != nullptr) ++locale->template_locale->copies;
  return 0;
}

}  // namespace zyn_loc

namespace {

KduLocale* SessionLocale(Gsv* gsv) {
  return zyn_loc::CurrentLocale(gsv);
}

// The character operations the packages below this one call (runtime/charset/cset_lib.h).
const GsvTextOps kTextOps = {
    .current = SessionLocale,
    .ctype = locCtype,
    .to_upper = locToUpper,
    .stricmp = locStricmp,
    .sort_value = locSortOrderValue,
    .ordinal_char = locOrdinalChar,
    .uppercpy = locUppercpy,
};

}  // namespace

KduLocale* LocSessionLocale(Gsv* gsv) {
  return zyn_loc::CurrentLocale(gsv);
}

void LocDestroySessionLocale(Gsv* gsv) {
  KduLocale* current = zyn_loc::CurrentLocale(gsv);
  if (current == nullptr) return;
  KduLocaleDestroy(gsv, current);
  gsv->locale_pkg->current = nullptr;
}

const char* LocSessionLocaleName(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  KduLocale* current = zyn_loc::CurrentLocale(gsv);
  if (current != nullptr && current->name != nullptr) return current->name;
  if (gsv->locale_pkg != nullptr) return gsv->locale_pkg->locale_name;
  return nullptr;
}

extern "C" {

ZYN_API int KduLocalePkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  // The packages below reach the locales' character operations through this hook.
  gsv->hooks.text_ops = &kTextOps;
  if (CSetRegistryOpen(gsv) < 0) return -2;
  if (gsv->locale_pkg != nullptr) {
    struct LEX* lexer = gsv->locale_pkg->lexer;
    if (gsv->locale_pkg->session_made != nullptr)
      HEAP_free(gsv, nullptr, gsv->locale_pkg->session_made);
    memset(gsv->locale_pkg, 0, sizeof(LocalePkg));
    gsv->locale_pkg->lexer = lexer;
    return 0;
  }
  gsv->locale_pkg = static_cast<LocalePkg*>(HEAP_alloc(gsv, nullptr, sizeof(LocalePkg), 3));
  if (gsv->locale_pkg == nullptr) return -2;
  gsv->locale_pkg->lexer = LEX_create(gsv);
  if (gsv->locale_pkg->lexer == nullptr) {
    HEAP_free(gsv, nullptr, gsv->locale_pkg);
    gsv->locale_pkg = nullptr;
    return -2;
  }
  LEX_hw_reset(gsv, gsv->locale_pkg->lexer);
  return 0;
}

ZYN_API int KduLocalePkgDestroy(Gsv* gsv) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return 0;
  pkg->current = nullptr;
  CSetSetCurrent(gsv, nullptr);
  CSetSetSessionMap(gsv, nullptr);
  if (pkg->charmap_name != nullptr) HEAP_free(gsv, nullptr, pkg->charmap_name);
  if (pkg->locale_name != nullptr) HEAP_free(gsv, nullptr, pkg->locale_name);
  // Copies first, so that their character sets go while their templates still exist; then
  // every locale still registered, whatever it counts.
  for (int i = pkg->locales.count - 1; i >= 0; --i)
    if (pkg->locales.slots[i] != nullptr && pkg->locales.slots[i]->copies == 0)
      KduLocaleDestroy(gsv, pkg->locales.slots[i]);
  for (int i = pkg->locales.count - 1; i >= 0; --i)
    if (pkg->locales.slots[i] != nullptr) {
      HEAP_destroy(gsv, pkg->locales.slots[i]->heap);
      pkg->locales.slots[i] = nullptr;
    }
  pkg->locales.Free(gsv);
  if (pkg->session_made != nullptr) HEAP_free(gsv, nullptr, pkg->session_made);
  CSetRegistryClose(gsv);
  if (pkg->lexer != nullptr) LEX_destroy(gsv, pkg->lexer);
  HEAP_free(gsv, nullptr, pkg);
  gsv->locale_pkg = nullptr;
  return 0;
}

ZYN_API int LocRegisterFindLocale(Gsv* gsv, const char* name, KduLocale** out) {
  if (out != nullptr) *out = nullptr;
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || name == nullptr) return -2;
  KduLocale* l = pkg->locales.Find(gsv, name);
  if (l == nullptr) return -2;
  if (out != nullptr) *out = l;
  return 0;
}

ZYN_API int KduLocaleNew(Gsv* gsv, KduLocale** out, const char* name) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr || Pkg(gsv) == nullptr) return -2;
  bool named = name != nullptr;
  const char* wanted = named ? name : "default";

  HEAP* heap = HEAP_create(gsv, 0, 0, "Locale");
  auto* locale =
      heap ? static_cast<KduLocale*>(HEAP_alloc(gsv, heap, sizeof(KduLocale), HEAP_NO_COLOR))
           : nullptr;
  auto* def = locale
                  ? static_cast<LocLocDef*>(HEAP_alloc(gsv, heap, sizeof(LocLocDef), HEAP_NO_COLOR))
                  : nullptr;
  if (def == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    MSG_message(gsv, MCLASS_ERROR, LOC_E_NOT_MADE, wanted);
    if (heap != nullptr) HEAP_destroy(gsv, heap);
    return -2;
  }

  // The template: a registered locale of the name; "default" is the registered english.
  KduLocale* from = Find(gsv, wanted);
  if (from == nullptr && locStreq(CSetCurrent(gsv), wanted, "default")) {
    from = Find(gsv, "english");
    wanted = "english";
    named = true;
  }
  if (from == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, LOC_E_UNKNOWN);
    MSG_message(gsv, MCLASS_ERROR, LOC_E_NOT_MADE, wanted);
    HEAP_destroy(gsv, heap);
    return -2;
  }

  memcpy(static_cast<void*>(locale), from, sizeof *locale);
  locale->heap = heap;
  locale->session = gsv;
  locale->definition = def;
  def->heap = heap;
  def->session = gsv;
  locale->template_locale = from;
  locale->copies = 0;
  locale->flags &= ~LOC_FLAG_BUILTIN;
  locale->home = locale->home_external = nullptr;
  locale->platform_dir = locale->binary_dir = nullptr;
  locale->system_context = 0;
  bool ok = from->definition == nullptr || CopyDefinition(gsv, def, from->definition);
  if (ok && named) {
    locale->name = Copy(gsv, heap, wanted);
    def->name = locale->name != nullptr ? Copy(gsv, heap, wanted) : nullptr;
    ok = locale->name != nullptr && def->name != nullptr;
  } else if (ok) {
    locale->name = Copy(gsv, heap, from->name);
    ok = locale->name != nullptr;
  }
  locale->charset = from->charset;
  if (ok && OwnsCharset(locale)) {
    KduCharSet* set = nullptr;
    ok = KduCharSetNew(gsv, &set, from->charset != nullptr ? from->charset->name : nullptr) == 0;
    locale->charset = set;
  }
  if (ok) ok = zyn_loc::RegisterLocale(gsv, locale) == 0;
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, LOC_E_NOT_MADE, wanted);
    if (OwnsCharset(locale) && locale->charset != nullptr) KduCharSetDestroy(gsv, locale->charset);
    HEAP_destroy(gsv, heap);
    return -2;
  }
  *out = locale;
  return 0;
}

ZYN_API int KduLocaleDestroy(Gsv* gsv, KduLocale* locale) {
  if (locale == nullptr) return 0;
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || SlotOf(pkg, locale) < 0) return -2;
  // A template of registered copies stays, with its heap and the character set the copies
  // share, until they are gone.
  if (locale->copies > 0) return 0;
  if (OwnsCharset(locale) && locale->charset != nullptr) {
    if (CSetCurrent(gsv) == locale->charset) CSetSetCurrent(gsv, nullptr);
    KduCharSetDestroy(gsv, locale->charset);
    locale->charset = nullptr;
  }
  ReleaseLocale(gsv, pkg, locale);
  return 0;
}

ZYN_API int LocSetLocaleName(Gsv* gsv, const char* name) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return 0;
  char* copy = name != nullptr ? HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR) : nullptr;
  if (pkg->locale_name != nullptr) HEAP_free(gsv, nullptr, pkg->locale_name);
  pkg->locale_name = copy;
  return 0;
}

ZYN_API int LocSetSessionLocale(Gsv* gsv, const char* name) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return -2;
  // A locale once made current stays registered (callers and tables may still hold it), so a
  // session switching to and fro takes the one it made for the name before instead of copying
  // a new one each time: the locales stay as many as the names used.
  KduLocale* locale = MadeCurrentBefore(gsv, pkg, name);
  if (locale == nullptr) {
    pkg->current = nullptr;
    CSetSetCurrent(gsv, nullptr);
    LocSetLocaleName(gsv, name);
    int status = KduLocaleNew(gsv, &locale, name);
    LocSetLocaleName(gsv, nullptr);
    if (status < 0 || locale == nullptr) return -2;
    NoteMadeCurrent(gsv, pkg, locale);
  }
  pkg->current = locale;
  CSetSetCurrent(gsv, locale->charset);
  pkg->date_format[0] = '\0';  // message 64 is read again, from the new locale's messages
  return 0;
}

ZYN_API int LocSetSessionCharMap(Gsv* gsv, const char* name) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || name == nullptr) return -2;
  char* copy = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
  if (copy == nullptr) return -2;
  if (pkg->charmap_name != nullptr) HEAP_free(gsv, nullptr, pkg->charmap_name);
  pkg->charmap_name = copy;
  KduCharSet* current = CSetCurrent(gsv);
  CSetCharMap* map = nullptr;
  int status = CSetNewCharMap(gsv, current && current->name ? current->name : "850", name, &map);
  if (status < 0) return status;
  CSetSetSessionMap(gsv, map);
  return 0;
}

}  // extern "C"
