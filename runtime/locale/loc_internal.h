// Helpers shared by the locale package's sources; not exported.
#ifndef ZYN_RUNTIME_LOCALE_LOC_INTERNAL_H
#define ZYN_RUNTIME_LOCALE_LOC_INTERNAL_H

#include <cstdint>

#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/charset/registry_lib.h"
#include "runtime/gsv.h"

// The locale package's record (gsv->locale_pkg): one per session, on the session heap, made by
// KduLocalePkgInit.
struct LocalePkg {
  KduLocale* current;  // the session's current locale; its character set is the current one
  char* charmap_name;  // the name the session's character map was made from, or null
  // Locale registry: slots oldest first, a removed locale leaves a null slot.
  CSetRegistry<KduLocale> locales;
  KduLocale* default_locale;  // made on first need, or null
  char* locale_name;          // name of the locale being made current (session heap), or null
  char soundex[8];            // text of the last soundex code (LocSoundexStringEnglish)
  struct LEX* lexer;          // the package's hand-written lexer
  // Locales LocSetSessionLocale made (session heap; a destroyed one leaves a null slot), made
  // current again when their name comes back.
  KduLocale** session_made;
  uint16_t session_made_count;
  char date_format[MSG_TEXT_SIZE];  // the text of message 64 once read, else empty
};

namespace zyn_loc {

// The character tables of the built-in sets and locales (runtime/charset/cset_lib.h).
using zyn_cset::Class850;
using zyn_cset::ClassSwedish;
using zyn_cset::Lower850;
using zyn_cset::LowerSwedish;
using zyn_cset::Sort850;
using zyn_cset::SortGerman;
using zyn_cset::SortSwedish;
using zyn_cset::Upper850;
using zyn_cset::UpperSwedish;

inline Gsv* SessionOf(const KduLocale* locale) {
  return locale != nullptr ? locale->session : nullptr;
}
inline KduLocale* CurrentLocale(Gsv* gsv) {
  return gsv != nullptr && gsv->locale_pkg != nullptr ? gsv->locale_pkg->current : nullptr;
}
// The character set a locale's text is stepped in: the session's current set.
inline KduCharSet* TextSet(const KduLocale* locale) {
  return CSetCurrent(SessionOf(locale));
}

inline bool HasSlot(const KduLocale* locale, int slot) {
  return locale != nullptr && locale->slots[slot].function != nullptr;
}

// Calls a slot operation through the application-callback layer with the locale first; kind is
// the byte size of the argument list; the 16-bit status.
int16_t CallSlot(KduLocale* locale, int slot, int kind, uintptr_t a2 = 0, uintptr_t a3 = 0,
                 uintptr_t a4 = 0, uintptr_t a5 = 0);

// Checks a number or money format against the one conversion its caller passes: an input
// format (input true) one stored d, x or X without h (an int32_t*); an output format one d, i,
// u, o, x or X without l (a 32-bit value). A locale definition checks its formats with it when
// it loads them; the operations check again before use, so a format set any other way is never
// read with the wrong type.
bool NumberFormatFits(const char* format, bool input);

// Registers a locale in the locale package's registry (the template's copies grow by one).
int RegisterLocale(Gsv* gsv, KduLocale* locale);

// A locale destroyed while copies of it were registered: it has ended its drivers and lexers and
// goes for good with its last copy (the locale flags' bit beyond those of locale files).
inline constexpr uint32_t kFlagDestroyPending = 0x100u;

// One copy of template is gone: its count drops, and a template destroyed while copies existed
// goes with the last of them.
void DropCopy(Gsv* gsv, KduLocale* template_locale);
// A template destroyed while a locale was being made from it goes once no copy of it is left
// (the locale was not made, or took another template before it was registered).
void ReleaseUnused(Gsv* gsv, KduLocale* template_locale);

// Ends what the locale holds of its own: LocaleDestroy of its language entries (when their
// LocaleInit ran), its compiled lexers, its character set (a built-in locale's set belongs to
// the registry).
void EndLocale(KduLocale* locale, bool initialised);

}  // namespace zyn_loc

#endif
