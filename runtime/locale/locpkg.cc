// The locale package: its state, the locale registry, locales made by name (copied from a
// registered locale, or read from locale files through the locale-file reader's hook), the
// session's current locale and character map.
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/fname.h>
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
  zyn_loc::DropCopy(gsv, parent);
}

// Ends what a registered locale holds of its own. It goes at once, unless copies of it share its
// heap (or held: a locale being made from it will count as one once registered); then it goes
// with the last of them.
void EndOrDefer(Gsv* gsv, LocalePkg* pkg, KduLocale* locale, bool held) {
  zyn_loc::EndLocale(locale, true);
  if (locale->copies > 0 || held) {
    locale->flags |= zyn_loc::kFlagDestroyPending;
    if (pkg->current == locale) {
      pkg->current = nullptr;
      CSetSetCurrent(gsv, nullptr);
    }
    return;
  }
  ReleaseLocale(gsv, pkg, locale);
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

void DropCopy(Gsv* gsv, KduLocale* template_locale) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || template_locale == nullptr || SlotOf(pkg, template_locale) < 0) return;
  if (template_locale->copies > 0) --template_locale->copies;
  ReleaseUnused(gsv, template_locale);
}

void ReleaseUnused(Gsv* gsv, KduLocale* template_locale) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || template_locale == nullptr || SlotOf(pkg, template_locale) < 0) return;
  if (template_locale->copies == 0 && (template_locale->flags & kFlagDestroyPending))
    ReleaseLocale(gsv, pkg, template_locale);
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

KduLocale* LocInheritable(KduLocale* locale, const char* name) {
  Gsv* gsv = locale != nullptr ? locale->session : nullptr;
  KduLocale* found = name != nullptr ? Find(gsv, name) : nullptr;
  if (found == nullptr || (found->flags & LOC_FLAG_BUILTIN)) return nullptr;
  // Taking the locale itself, or one made from it, would make it its own template.
  for (const KduLocale* t = found; t != nullptr; t = t->template_locale)
    if (t == locale) return nullptr;
  return found;
}

void LocReleaseInherited(KduLocale* locale, KduLocale* from) {
  Gsv* gsv = locale != nullptr ? locale->session : nullptr;
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || from == nullptr || SlotOf(pkg, from) < 0 ||
      (from->flags & zyn_loc::kFlagDestroyPending))
    return;
  EndOrDefer(gsv, pkg, from, locale->template_locale == from);
}

bool LocIsRegistered(Gsv* gsv, const KduLocale* locale) {
  LocalePkg* pkg = Pkg(gsv);
  return pkg != nullptr && locale != nullptr && SlotOf(pkg, locale) >= 0;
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
  // From the newest to the oldest: a copy is always newer than its template, so copies go first
  // and their templates (kept while copies exist) go with the last of them. What is left after
  // that (nothing, unless a release failed) loses its heap.
  for (int i = pkg->locales.count - 1; i >= 0; --i)
    if (pkg->locales.slots[i] != nullptr &&
        !(pkg->locales.slots[i]->flags & zyn_loc::kFlagDestroyPending))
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
  // A locale destroyed while copies of it live stays only for them.
  KduLocale* l = pkg->locales.Find(gsv, name, [](const KduLocale* candidate) {
    return (candidate->flags & zyn_loc::kFlagDestroyPending) != 0;
  });
  if (l == nullptr) return -2;
  if (out != nullptr) *out = l;
  return 0;
}

ZYN_API int KduLocaleNew(Gsv* gsv, KduLocale** out, const char* name) {
  if (out != nullptr) *out = nullptr;
  LocalePkg* pkg = Pkg(gsv);
  if (gsv == nullptr || out == nullptr || pkg == nullptr) return -2;
  const GsvLocaleFiles* files = gsv->hooks.locale_files;
  KduCharSet* cs = CSetCurrent(gsv);
  bool named = name != nullptr;
  const char* wanted = named ? name : "default";

  // 1. The heap, the record and an empty definition.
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
  locale->heap = heap;
  locale->session = gsv;
  locale->definition = def;
  def->heap = heap;
  def->session = gsv;

  int status = 0;
  bool found = false;  // locale files of the name were found
  char dir[256] = "";
  auto fail = [&](int code) {
    MSG_message(gsv, MCLASS_ERROR, LOC_E_NOT_MADE, wanted);
    zyn_loc::EndLocale(locale, false);
    KduLocale* template_locale = locale->template_locale;
    HEAP_destroy(gsv, heap);
    zyn_loc::ReleaseUnused(gsv, template_locale);  // one its files inherited, made for it alone
    return code < 0 ? code : -2;
  };

  // 3. A registered locale of the name that is no built-in template is copied whole.
  KduLocale* from = Find(gsv, wanted);
  if (from == nullptr || (from->flags & LOC_FLAG_BUILTIN)) {
    // 4. The locale files of the name, along the data search path.
    found = files != nullptr && files->find(gsv, wanted, dir) == 0;
    // 5. The template.
    if (locStreq(cs, wanted, "default")) {
      from = Find(gsv, "english");
      wanted = "english";
      if (!found) found = files != nullptr && files->find(gsv, wanted, dir) == 0;
    } else if (from == nullptr && found) {
      from = pkg->default_locale;
      if (from == nullptr && KduLocaleNew(gsv, &pkg->default_locale, nullptr) == 0)
        from = pkg->default_locale;
      if (from == nullptr) from = Find(gsv, "english");
    }
    if (from == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, LOC_E_UNKNOWN);
      return fail(-2);
    }
  }

  // 6. A copy of the template's record and definition.
  status = LocCopyFrom(locale, from);
  if (status == 0 && from->definition != nullptr) status = LocDefCopy(def, from->definition);
  locale->name = Copy(gsv, heap, named ? wanted : from->name);
  if (status == 0 && locale->name == nullptr) status = -2;
  if (status < 0) return fail(status);

  // 7. The locale files, loc00.lng to loc127.lng, in order.
  if (found && files->read(gsv, locale, dir) < 0) return fail(-2);

  // 8. Home folders, the installation's folders, the name given.
  locale->session = gsv;
  locale->heap = heap;
  locale->flags &= ~LOC_FLAG_BUILTIN;
  locale->home = locale->home_external = nullptr;
  locale->platform_dir = locale->binary_dir = nullptr;
  locale->system_context = 0;
  if (found) {
    char external[256];
    locale->home = Copy(gsv, heap, dir);
    const char* exported = IO_fname_export(gsv, dir, external);
    locale->home_external = exported != nullptr ? Copy(gsv, heap, exported) : nullptr;
    if (locale->home == nullptr || locale->home_external == nullptr) status = -2;
  }
  if (status == 0 && named) {
    char* copy = Copy(gsv, heap, wanted);
    if (copy == nullptr || LocDefSet(def, LOC_DEF_NAME, wanted) < 0) status = -2;
    if (copy != nullptr) {
      HEAP_free(gsv, heap, locale->name);
      locale->name = copy;
    }
  }
  if (status == 0 && files != nullptr && files->environment(gsv, locale) < 0) status = -2;
  if (status < 0) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return fail(status);
  }

  // 9. The language drivers start; those started before a failure are ended again.
  for (LocLanguage* l = locale->languages; l != nullptr; l = l->next) {
    status = LocLocaleInit(locale, l);
    if (status == 0) continue;
    for (LocLanguage* k = locale->languages; k != l; k = k->next) LocLocaleDestroy(locale, k);
    return fail(status);
  }

  // 10. Registered, counted in its template's copies.
  if (zyn_loc::RegisterLocale(gsv, locale) < 0) {
    zyn_loc::EndLocale(locale, true);
    MSG_message(gsv, MCLASS_ERROR, LOC_E_NOT_MADE, wanted);
    KduLocale* template_locale = locale->template_locale;
    HEAP_destroy(gsv, heap);
    zyn_loc::ReleaseUnused(gsv, template_locale);
    return -2;
  }
  *out = locale;
  return 0;
}

ZYN_API int KduLocaleDestroy(Gsv* gsv, KduLocale* locale) {
  if (locale == nullptr) return 0;
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || SlotOf(pkg, locale) < 0) return -2;
  if (locale->flags & zyn_loc::kFlagDestroyPending) return 0;  // goes with its last copy
  // A template of registered copies keeps its heap, which holds what they share, until the last
  // of them goes.
  EndOrDefer(gsv, pkg, locale, false);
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
    // The files are read with no current locale (single-byte defaults); a locale that cannot
    // be made leaves the one that was current.
    KduLocale* was = pkg->current;
    pkg->current = nullptr;
    CSetSetCurrent(gsv, nullptr);
    LocSetLocaleName(gsv, name);
    int status = KduLocaleNew(gsv, &locale, name);
    LocSetLocaleName(gsv, nullptr);
    if (status < 0 || locale == nullptr) {
      pkg->current = was;
      CSetSetCurrent(gsv, was != nullptr ? was->charset : nullptr);
      return -2;
    }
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
