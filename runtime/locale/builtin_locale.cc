// The built-in locales english, german, swedish, dutch, french and spanish, and their
// registration as templates at start-up.
#include <cstring>
#include <initializer_list>

#include <zyn/charmap.h>
#include <zyn/guess.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_internal.h"

namespace {

// Builds a locale from a row of constants and registers four of the six, with the character sets
// they need, as a session's templates. LocMakeBuiltInLocale picks the row by name, puts the
// locale, its definition and its strings on one new heap, finds the character set, builds the maps
// on it and fills the operation slots last. LocRegisterBuiltIns runs in a fixed order: character
// sets first, because the locales look them up by name, then english, then the locales that take
// english as their template. The maps lie outside the locale's heap, so each failure path after
// MakeMaps frees them before destroying that heap.
constexpr uint32_t kBuiltInCallKind = 3;

// Choices, not flags: MakeMaps compares with ==, so a combination such as 1 | 2 would build no
// maps at all.
enum Tables : unsigned {
  kNone = 0,
  kGermanSort = 1,  // sort map from the German order (with the "850" upper-case map)
  kSwedish = 2,     // class, upper, lower and sort maps from the Swedish tables
};

// The stemmers and guesses as slot operations: MakeCallBackX calls them with pointer-width words
// and takes an int back.
template <int16_t (*Stem)(KduLocale*, char*, const char*, int)>
int StemSlot(uintptr_t locale, uintptr_t out, uintptr_t word, uintptr_t size) {
  // The stemmer is a template argument, so each instance is a plain function whose address fits in
  // a BuiltIn row. The size arrives as a word and is narrowed back to int; the 16-bit result
  // widens to int.
  return Stem(reinterpret_cast<KduLocale*>(locale), reinterpret_cast<char*>(out),
              reinterpret_cast<const char*>(word), static_cast<int>(size));
}

template <int (*Guess)(KduLocale*, const char*, int, const char**)>
int GuessSlot(uintptr_t locale, uintptr_t text, uintptr_t final, uintptr_t name) {
  return Guess(reinterpret_cast<KduLocale*>(locale), reinterpret_cast<const char*>(text),
               static_cast<int>(final), reinterpret_cast<const char**>(name));
}

// One row of constants per locale. A null stemmer or guess leaves the matching slot of the
// finished locale unset.
struct BuiltIn {
  const char* name;
  const char* charset;
  char decimal;
  const char* country;
  const char* language;
  void* stemmer;
  void* guess;
  unsigned tables;
};

const BuiltIn kBuiltIns[] = {
    {"english", "850", '.', "US", "en", reinterpret_cast<void*>(&StemSlot<LocStemCopyEnglish>),
     nullptr, kNone},
    {"german", "850", ',', "DE", "de", reinterpret_cast<void*>(&StemSlot<LocStemCopyGerman>),
     reinterpret_cast<void*>(&GuessSlot<CSetGuessCharSetGerman>), kGermanSort},
    {"swedish", "8859", ',', "SE", "sv", reinterpret_cast<void*>(&StemSlot<LocStemCopySwedish>),
     nullptr, kSwedish},
    {"dutch", "850", ',', "NL", "nl", nullptr, nullptr, kNone},
    {"french", "850", ',', "FR", "fr", nullptr,
     reinterpret_cast<void*>(&GuessSlot<CSetGuessCharSetFrench>), kNone},
    {"spanish", "850", ',', "ES", "es", reinterpret_cast<void*>(&StemSlot<LocStemCopySpanish>),
     reinterpret_cast<void*>(&GuessSlot<CSetGuessCharSetSpanish>), kNone},
};

// A one-byte to one-byte map on the locale's character set from a 256-byte table.
bool MakeMap(KduLocale* locale, const uint8_t* table, uint32_t invalid, uint8_t invalid_length,
             bool set_invalid, CSetMap** out) {
  // Goes through a temporary linear array: the table fills it, the invalid code is overridden only
  // if set_invalid is true, and CSetNewMap makes the map from it.
  Gsv* gsv = locale->session;
  CSetLinearArray* array = nullptr;
  if (NewLinearArray8Bit(gsv, locale->heap, table, &array) < 0) return false;
  if (set_invalid) {
    array->invalid = invalid;
    array->invalid_length = invalid_length;
  }
  // Source and target are the same set, so converted text stays in the locale's own character set.
  array->target = HEAP_strcpy(gsv, locale->heap, locale->charset->name, HEAP_NO_COLOR);
  bool ok = array->target != nullptr && CSetNewMap(locale->charset, array, out) == 0;
  // The array is released whether or not the map was made; only the map outlives this call.
  LocDestroyLinearArray(gsv, array);
  return ok;
}

// Needs locale->charset to be set. The chains stop at the first failure and leave the maps already
// made in their fields, where FreeMaps finds them.
bool MakeMaps(KduLocale* locale, unsigned tables) {
  using namespace zyn_loc;
  if (tables == kGermanSort) {
    // The german order is given as a sort map only; comparisons use the sort map together with
    // an upper-case map, so the "850" case table goes with it as a map and comparison and sort
    // value agree on the German order.
    return MakeMap(locale, SortGerman(), 255, 1, true, &locale->sort_map) &&
           MakeMap(locale, Upper850(), 0, 0, false, &locale->upper_map);
  }
  if (tables == kSwedish) {
    return MakeMap(locale, ClassSwedish(), 0, 1, true, &locale->ctype_map) &&
           MakeMap(locale, UpperSwedish(), 0, 0, false, &locale->upper_map) &&
           MakeMap(locale, LowerSwedish(), 0, 0, false, &locale->lower_map) &&
           MakeMap(locale, SortSwedish(), 255, 1, true, &locale->sort_map);
  }
  return true;
}

// The maps live on the character set's heap; a failed locale gives back the ones it made.
void FreeMaps(KduLocale* locale) {
  Gsv* gsv = locale->session;
  for (CSetMap** m :
       {&locale->ctype_map, &locale->upper_map, &locale->lower_map, &locale->sort_map}) {
    CSetDestroyMap(gsv, *m);
    *m = nullptr;
  }
}

// The copy belongs to the locale's heap and goes with it, so no caller frees it singly. Null means
// the copy failed.
char* Copy(KduLocale* locale, const char* text) {
  return HEAP_strcpy(locale->session, locale->heap, text, HEAP_NO_COLOR);
}

bool FillDefinition(KduLocale* locale, const BuiltIn& b) {
  LocLocDef* d = locale->definition;
  d->heap = locale->heap;
  d->session = locale->session;
  d->major_version = 1;
  d->minor_version = 0;
  // Each assignment yields the pointer just stored, so the chain stops at the first failed copy.
  // The dialect repeats the country: english gets language "en", country "US" and dialect "US".
  return (d->name = Copy(locale, b.name)) && (d->charset = Copy(locale, b.charset)) &&
         (d->country = Copy(locale, b.country)) && (d->language = Copy(locale, b.language)) &&
         (d->dialect = Copy(locale, b.country));
}

// Joins home and name with nothing between them, so home must end in its own separator. The 2
// covers the closing '/' and the terminator: "/x/common/" (10) and "german" (6) give n = 18, with
// '/' at 16 and the terminator at 17. A path needing more than 256 bytes fails the locale.
bool SetHome(KduLocale* locale, const char* home) {
  size_t n = strlen(home) + strlen(locale->name) + 2;
  if (n > 256) return false;
  char path[256];
  memcpy(path, home, strlen(home));
  memcpy(path + strlen(home), locale->name, strlen(locale->name));
  path[n - 2] = '/';
  path[n - 1] = '\0';
  char external[256];
  locale->home = Copy(locale, path);
  const char* exported = IO_fname_export(locale->session, path, external);
  locale->home_external = exported != nullptr ? Copy(locale, exported) : nullptr;
  return locale->home != nullptr && locale->home_external != nullptr;
}

}  // namespace

extern "C" {

// An unknown name gives -2 without a message, and *out stays null until everything has succeeded.
ZYN_API int LocMakeBuiltInLocale(Gsv* gsv, const char* name, KduLocale** out, const char* home) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || name == nullptr || out == nullptr) return -2;
  const BuiltIn* b = nullptr;
  for (const BuiltIn& e : kBuiltIns)
    if (locStreq(CSetCurrent(gsv), name, e.name)) b = &e;
  if (b == nullptr) return -2;

  HEAP* heap = HEAP_create(gsv, 0, 0, "Locale");
  auto* locale =
      heap ? static_cast<KduLocale*>(HEAP_alloc(gsv, heap, sizeof(KduLocale), HEAP_NO_COLOR))
           : nullptr;
  LocLocDef* def =
      locale ? static_cast<LocLocDef*>(HEAP_alloc(gsv, heap, sizeof(LocLocDef), HEAP_NO_COLOR))
             : nullptr;
  // A null definition covers all three allocations, since each is tried only if the one before it
  // worked.
  if (def == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    if (heap != nullptr) HEAP_destroy(gsv, heap);
    return -2;
  }
  locale->heap = heap;
  locale->session = gsv;
  locale->definition = def;
  bool ok = (locale->name = Copy(locale, b->name)) != nullptr;
  // No map exists yet at this point, so destroying the heap is the whole clean-up.
  if (ok && CSetRegisterFindCharSet(gsv, b->charset, &locale->charset) < 0) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  ok = ok && FillDefinition(locale, *b);
  locale->decimal = static_cast<uint8_t>(b->decimal);
  if (ok && home != nullptr) ok = SetHome(locale, home);
  if (ok) ok = MakeMaps(locale, b->tables);
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    // Must come before HEAP_destroy: the map pointers are fields of the locale, which lies on that
    // heap.
    FreeMaps(locale);
    HEAP_destroy(gsv, heap);
    return -2;
  }
  // From here on nothing can fail, so the slots need no undoing.
  if (b->stemmer != nullptr)
    locale->slots[LOC_SLOT_Stemcpy] = LocSlot{kBuiltInCallKind, b->stemmer, nullptr};
  if (b->guess != nullptr)
    locale->slots[LOC_SLOT_CharsetAutoRec] = LocSlot{kBuiltInCallKind, b->guess, nullptr};
  locale->flags |= LOC_FLAG_BUILTIN;
  *out = locale;
  return 0;
}

// Returns 0 even when a set or locale could not be made or registered; the rest are still tried.
// Dutch and french are not registered here and come only from a direct LocMakeBuiltInLocale call.
ZYN_API int LocRegisterBuiltIns(Gsv* gsv) {
  if (gsv == nullptr || gsv->locale_pkg == nullptr) return 0;
  char home[256];
  const char* dir = IO_get_install_dir(gsv);
  size_t n = dir != nullptr ? strlen(dir) : 0;
  // sizeof counts the terminator, so "/common/" takes 9 bytes and a directory of up to 247
  // characters fits. A longer or null one leaves home as plain "/common/".
  if (n + sizeof "/common/" > sizeof home) n = 0;
  if (n > 0) memcpy(home, dir, n);
  memcpy(home + n, "/common/", sizeof "/common/");
  for (const char* name : {"850", "8859"}) {
    KduCharSet* set = nullptr;
    if (CSetMakeBuiltInCharSet(gsv, name, &set, home) < 0) continue;
    // A set the registry did not take still belongs to this function and goes with its heap.
    if (CSetRegisterCharSet(gsv, set) < 0) HEAP_destroy(gsv, set->heap);
  }
  KduLocale* english = nullptr;
  if (LocMakeBuiltInLocale(gsv, "english", &english, home) == 0 &&
      zyn_loc::RegisterLocale(gsv, english) < 0) {
    FreeMaps(english);
    HEAP_destroy(gsv, english->heap);
    // Cleared so that the locales below get a null template, not a pointer into the destroyed
    // heap.
    english = nullptr;
  }
  for (const char* name : {"german", "swedish", "spanish"}) {
    KduLocale* locale = nullptr;
    if (LocMakeBuiltInLocale(gsv, name, &locale, home) < 0) continue;
    // Set before registration, because RegisterLocale counts the new locale among its template's
    // copies.
    locale->template_locale = english;
    if (zyn_loc::RegisterLocale(gsv, locale) < 0) {
      FreeMaps(locale);
      HEAP_destroy(gsv, locale->heap);
    }
  }
  return 0;
}

}  // extern "C"
