/* Character-set description files and locale definition files.
 *
 * Both are configuration texts (<zyn/cdb.h>). A description ("<name>.cs", root keyword
 * "charset") gives a character set its kind, invalid character, shift codes, the characters of a
 * multi-byte set ("nextchar"), its drivers and the table maps that convert its text into other
 * sets; KduCharSetNew finds it by the set's name and reads it with CSetParse. Locale files
 * ("<name>/loc00.lng", "loc01.lng", ..., root keyword "locale" or "language") give a locale its
 * definition, language drivers, tokenizers, stem table, formats, flags and the character tables
 * or maps of its set; KduLocaleNew reads them in order with LocParseConfig.
 *
 * Files inside the installation are read as configuration; any other file is data (the reader's
 * untrusted setting: no commands, no output files, no includes outside its folder). A driver a
 * file names is a bare library name looked up in the installation's platform folder only. Every
 * size, position and code a file gives is checked before it is used: a bad file fails with a
 * message naming what is wrong and a second one naming the file and line (LOCF_E_AT), never
 * with a write outside a table.
 *
 * No locks of their own: both read into objects of one session-global state, whose callers are
 * serialised by the API semaphore. */
#ifndef ZYN_LOCFILES_H
#define ZYN_LOCFILES_H

#include <zyn/base.h>
#include <zyn/charset.h>
#include <zyn/locale.h>

ZYN_BEGIN_DECLS

/* Reads the description at path into set, which KduCharSetNew has filled from its template
 * already. 0, or -2 after the messages (CSET_E_PARSE when the file cannot be read or a driver
 * cannot be bound). A map's entries must come in ascending order of their source characters.
 * Requires: set is not registered yet (KduCharSetNew registers it afterwards). */
ZYN_API int CSetParse(Gsv* gsv, const char* path, KduCharSet* set);

/* Reads one locale file into locale. KduLocaleNew calls it for each locale file; a caller may
 * read a further file into a locale it has made (the language drivers that file adds are then
 * started at once). 0, or -2 after the messages and LOCF_E_LOCALE_NOT_READ with the file name;
 * what the file set before the failure stays in the locale. */
ZYN_API int LocParseConfig(Gsv* gsv, const char* file, KduLocale* locale);

/* Connects the language driver of the specification (kind "Locale") and installs the operations
 * it gives into the locale's slots, with the entry as their context. 0 with *binding (the driver
 * record) when binding is not null, or -2 (also for an empty specification). */
ZYN_API int KduLocaleBind(KduLocale* locale, LocLanguage* language, const char* specification,
                          void** binding);

ZYN_END_DECLS

#endif
