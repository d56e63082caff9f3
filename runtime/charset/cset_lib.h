// The character-set package's interface to the rest of the library (not exported): the
// session's current set, the character tables of the built-in sets and locales, byte-table text
// operations, and the text operations of the current locale for the packages below the locale
// package.
#ifndef ZYN_RUNTIME_CHARSET_CSET_LIB_H
#define ZYN_RUNTIME_CHARSET_CSET_LIB_H

#include <zyn/charset.h>

#include "runtime/gsv.h"

// The session's current character set (the current locale's), or null for plain strings; the
// locale package sets it whenever it changes the current locale.
KduCharSet* CSetCurrent(Gsv* gsv);
void CSetSetCurrent(Gsv* gsv, KduCharSet* set);

// The registry of sets opens with the locale package (0 or -2) and closes with it: closing
// destroys every registered set, whatever copies it counts, and the session's character map.
int CSetRegistryOpen(Gsv* gsv);
void CSetRegistryClose(Gsv* gsv);
// The session's character map, or null; CSetSetSessionMap makes map the session's (freeing the
// one before).
CSetCharMap* CSetSessionMap(Gsv* gsv);
void CSetSetSessionMap(Gsv* gsv, CSetCharMap* map);

namespace zyn_cset {

// The code page "850" tables: class, upper case, lower case and sort values of every byte.
const uint8_t* Class850();
const uint8_t* Upper850();
const uint8_t* Lower850();
const uint8_t* Sort850();
// The german locale's sort order over "850" and the swedish tables over "8859".
const uint8_t* SortGerman();
const uint8_t* ClassSwedish();
const uint8_t* UpperSwedish();
const uint8_t* LowerSwedish();
const uint8_t* SortSwedish();

// Single-byte text through byte tables. Compare: by the sort values of the upper-case bytes,
// the first difference of the plain bytes breaking a tie unless ignore_case; limited compares at
// most count bytes. Copy: the bytes mapped through table into out (size bytes, NUL included);
// the bytes written. Search: the first byte whose table value is value (16 bits) in *character
// (0 when none has it); 0.
int CompareByTable(const char* a, const char* b, bool limited, uint32_t count, const uint8_t* sort,
                   const uint8_t* upper, bool ignore_case);
int CopyByTable(char* out, const char* text, int size, const uint8_t* table);
int SearchTable(const uint8_t* table, uint32_t value, uint32_t* character);

}  // namespace zyn_cset

// The guess of a text's character set by the reference histograms of one language (the guess
// operations of the built-in german, french and spanish locales).
enum CSetGuessLanguageKind { kCSetGuessGerman, kCSetGuessFrench, kCSetGuessSpanish };
int CSetGuessLanguage(Gsv* gsv, CSetGuessLanguageKind language, const char* text, int final,
                      const char** name);

// The current locale's text operations for the packages below the locale package: through the
// locale package's text_ops hook, on the session's current locale; for a null state, or before
// the locale package starts, by the "850" tables (as the operations of a null locale are).
int CSetTextCtype(Gsv* gsv, uint32_t character);
uint32_t CSetTextToUpper(Gsv* gsv, uint32_t character);
int CSetTextStricmp(Gsv* gsv, const char* a, const char* b);
uint32_t CSetTextSortValue(Gsv* gsv, uint32_t character);
int CSetTextOrdinalChar(Gsv* gsv, uint32_t value, uint32_t* character);
int CSetTextUppercpy(Gsv* gsv, char* out, const char* text, int size);
// The same on a given locale (null: the "850" tables), for callers that hold one; gsv only
// reaches the hook.
uint32_t CSetLocaleToUpper(Gsv* gsv, KduLocale* locale, uint32_t character);
int CSetLocaleStricmp(Gsv* gsv, KduLocale* locale, const char* a, const char* b);

// The current locale's character classes taken once, for a loop over many characters (the
// locale does not change while it runs).
struct CSetClassifier {
  const GsvTextOps* ops;
  KduLocale* locale;
  explicit CSetClassifier(Gsv* gsv)
      : ops(gsv != nullptr ? gsv->hooks.text_ops : nullptr),
        locale(ops != nullptr ? ops->current(gsv) : nullptr) {}
  int Ctype(uint32_t character) const {
    return ops != nullptr ? ops->ctype(locale, character) : zyn_cset::Class850()[character & 0xFFu];
  }
};

// Makes set (its heap, gsv and name kept by the caller) a copy of source's members, with driver
// bindings of its own on the set's heap (their contexts cleared: CharSetInit fills them). The
// copy's name and home are null, its copies 0, its flags without the template and pending bits.
// False when out of memory.
bool CSetCopyFields(KduCharSet* set, const KduCharSet* source);

// A new registered set copied from source, with driver bindings of its own (CharSetInit runs
// for each) and source as its parent, so that source stays while the copy lives. A built-in
// template is copied as KduCharSetNew of its name does. 0, or -2 after the messages with *out
// null.
int CSetNewCopy(Gsv* gsv, KduCharSet* source, KduCharSet** out);

#endif
