// The locale package's interface to the rest of the library (not exported): what the reader of
// locale files needs to fill a locale, and the operations of that reader the package calls.
#ifndef ZYN_RUNTIME_LOCALE_LOC_LIB_H
#define ZYN_RUNTIME_LOCALE_LOC_LIB_H

#include <zyn/locale.h>

// The session's current locale, or null.
KduLocale* LocSessionLocale(Gsv* gsv);

// The name of the session's locale: the current locale's, else the one named at start-up
// (LocSetLocaleName), else null. The installation search takes its locale directory from it.
const char* LocSessionLocaleName(Gsv* gsv);

// Destroys the session's current locale (tear-down, before the packages end): it is current no
// more.
void LocDestroySessionLocale(Gsv* gsv);

// The locale-file reader's operations, installed as gsv->hooks.locale_files by the package that
// reads locale files. KduLocaleNew makes locales from registered ones alone without them.
struct GsvLocaleFiles {
  // Looks for "<name>/loc00.lng" along the data search path: 0 with its folder in dir (internal
  // form, ending in '/', 256 bytes), else -2 without a message.
  int (*find)(Gsv* gsv, const char* name, char* dir);
  // Reads loc00.lng, loc01.lng, ... of the folder dir into locale, stopping at the first that
  // does not exist; 0, or -2 after the messages.
  int (*read)(Gsv* gsv, KduLocale* locale, const char* dir);
  // Fills the locale's platform and binary folders (those of the installation that exist) and
  // its system context; 0, or -2 when out of memory.
  int (*environment)(Gsv* gsv, KduLocale* locale);
};

// Fields of a locale definition that hold texts.
enum LocDefField {
  LOC_DEF_NAME,
  LOC_DEF_CHARSET,
  LOC_DEF_COUNTRY,
  LOC_DEF_LANGUAGE,
  LOC_DEF_DIALECT,
  LOC_DEF_SUPPLIER,
};

// Sets a text of the definition to a copy on the definition's heap (null clears it), freeing the
// old one; 0, or -2 when out of memory (the old text stays).
int LocDefSet(LocLocDef* def, LocDefField field, const char* text);
// Copies both versions and every text set in from into to (texts on to's heap); 0 or -2.
int LocDefCopy(LocLocDef* to, const LocLocDef* from);

// True when locale is in the session's locale registry (made, not yet released).
bool LocIsRegistered(Gsv* gsv, const KduLocale* locale);

// Gives locale a character set of its own in place of the one it has: a copy of source (see
// CSetNewCopy), or the new set named name when source is null. The set it had is released (its
// drivers' CharSetDestroy runs; a set others were copied from stays until they go). 0, or -2 after
// the messages with the old set kept.
int LocTakeCharset(KduLocale* locale, KduCharSet* source, const char* name);

// Makes locale a copy of from, as KduLocaleNew does for a template and a locale file's "inherit"
// does for the locale it names: every member but name, definition, session, heap and copies,
// with language entries, tokenizer records and compiled lexers of its own (so the
// two never share driver state), and a character set of its own (LocTakeCharset). The entries,
// tokenizers and lexers locale had are ended first (LocaleDestroy runs for entries whose
// LocaleInit ran). Template becomes from. 0, or -2 after the messages.
int LocCopyFrom(KduLocale* locale, KduLocale* from);

// A locale file's "inherit" of name, read into locale: the registered locale of that name when it
// can be copied as it is (no built-in template, whose files come first, and neither locale itself
// nor one made from it), else null (the caller makes one with KduLocaleNew).
KduLocale* LocInheritable(KduLocale* locale, const char* name);
// Releases from, which KduLocaleNew made only for locale's "inherit", once locale was copied from
// it (or failed to be): it goes at once when nothing was made from it, else with the last locale
// made from it, locale included (also while locale itself is still being made). So reading files
// leaves no locale behind.
void LocReleaseInherited(KduLocale* locale, KduLocale* from);

// Runs LocaleInit for the entries of the language list from its head up to (not including) stop;
// the first failure stops and is returned.
int LocInitLanguages(KduLocale* locale, LocLanguage* stop);

// The check of number and money formats (see locNumericInput): an input format holds one stored
// d, x or X without h, an output format one d, i, u, o, x or X without l.
bool LocFormatFits(const char* format, bool input);

#endif
