/* Locales and the language operations on text.
 *
 * A locale (KduLocale) bundles what the system knows about one language: its character set,
 * the case, class and sort rules of its characters, its number and money formats, its stemmer,
 * soundex and tokenizers. Every loc* operation of this header takes a locale (or the session)
 * and picks its means in one fixed order: a 256-byte table of the locale (single-byte sets), a
 * character map of the locale (any set), an operation installed in the locale's method table
 * (a language driver, or a built-in stemmer or guess), and last a fixed fallback: the code page
 * "850" tables, the English soundex, or the result -2. A null locale takes the fallback; a
 * locale read from locale files (<zyn/locfiles.h>) plugs into the same dispatch by filling the
 * same members.
 *
 * Locales are made by name (KduLocaleNew) and kept in the session's registry; the session has one
 * current locale, whose character set is the session's current character set. The package also
 * holds the built-in locales english, german, swedish, dutch, french and
 * spanish, the operations by table and by map they rest on, the soundex and the stemmers.
 *
 * No locks of its own: locales belong to one session-global state whose callers are serialised
 * by the API semaphore. Slot operations run through MakeCallBackX with the call kind they were
 * installed with. */
#ifndef ZYN_LOCALE_H
#define ZYN_LOCALE_H

#include <zyn/base.h>
#include <zyn/charmap.h>
#include <zyn/charset.h>

ZYN_BEGIN_DECLS

#define LOC_FLAG_BUILTIN 8u /* the locale is a built-in template */

/* Operation slots of the method table, in record order. */
enum LocSlotIndex {
  LOC_SLOT_Stemcpy,
  LOC_SLOT_Soundex,
  LOC_SLOT_SoundexStr,
  LOC_SLOT_Synonym,
  LOC_SLOT_Typo,
  LOC_SLOT_Norm,
  LOC_SLOT_Root,
  LOC_SLOT_TransAvail,
  LOC_SLOT_Translate,
  LOC_SLOT_WordListFree, /* no driver entry fills it */
  LOC_SLOT_Transliterate,
  LOC_SLOT_Ctype,
  LOC_SLOT_Uppercpy,
  LOC_SLOT_Lowercpy,
  LOC_SLOT_ToUpper,
  LOC_SLOT_ToLower,
  LOC_SLOT_strcmp,
  LOC_SLOT_strncmp,
  LOC_SLOT_stricmp,
  LOC_SLOT_strnicmp,
  LOC_SLOT_DateInput,
  LOC_SLOT_DateOutput,
  LOC_SLOT_NumericInput,
  LOC_SLOT_NumericOutput,
  LOC_SLOT_MonetaryInput,
  LOC_SLOT_MonetaryOutput,
  LOC_SLOT_SortValue,
  LOC_SLOT_OrdinalChar,
  LOC_SLOT_CharsetAutoRec,
  LOC_SLOT_COUNT
};

/* A slot: the call kind handed to MakeCallBackX, the function (null: empty) and its context
 * (the language entry that installed it). */
typedef struct LocSlot {
  uint32_t kind;
  void* function;
  void* context;
} LocSlot;

/* Format texts of a locale. */
enum LocFormatIndex {
  LOC_FMT_DateInput,
  LOC_FMT_DateOutput,
  LOC_FMT_NumericInput,
  LOC_FMT_NumericOutput,
  LOC_FMT_MonetaryInput,
  LOC_FMT_MonetaryOutput,
  LOC_FMT_COUNT
};

/* Locale definition. */
typedef struct LocLocDef {
  char* name;
  char* charset;
  char* country;
  char* language;
  char* dialect;
  char* supplier;
  int32_t major_version;
  int32_t minor_version;
  HEAP* heap;
  Gsv* session;
} LocLocDef;

/* Stem rules of a locale definition ("stemtable"). kind: 0 jump, 1 doubles, 2 map. position: 0
 * anywhere, n > 0 the n-th character from the start, n < 0 counted from the end. */
#define LOC_STEM_JUMP 0u
#define LOC_STEM_DOUBLES 1u
#define LOC_STEM_MAP 2u
typedef struct LocStemRule {
  uint32_t kind;
  char* text;
  char* replacement;
  int16_t position;
  uint16_t next;
  int16_t min_length;
  uint16_t text_length;
  uint16_t replacement_length;
} LocStemRule;

typedef struct LocStemTable {
  LocStemRule* rules;
  uint16_t min_length;
  uint16_t count;
  HEAP* heap;
} LocStemTable;

/* Tokenizer purposes and kinds. */
#define LOC_TOK_INDEX 1u
#define LOC_TOK_VIEW 2u
#define LOC_TOK_QUERY 4u
#define LOC_TOK_SUMMARIZE 8u
#define LOC_TOK_FTQP 16u
#define LOC_TOK_QBE 32u
#define LOC_TOK_DYNAMICHL 64u
#define LOC_TOK_DEFAULT 128u
#define LOC_TOK_KIND_DRIVER 1u
#define LOC_TOK_KIND_HANDWRITTEN 2u
#define LOC_TOK_KIND_COMPILED 4u

struct LEX;

typedef struct LocTokenizer {
  struct LocTokenizer* next;
  uint16_t purposes;
  uint16_t kind;
  uint32_t capability;
  LocSlot init;
  LocSlot tokenize;
  LocSlot token_free;
  LocSlot free;
  struct LEX* lexer; /* the compiled lexer of kind 4 */
} LocTokenizer;

/* A language entry: one "driver" line of a locale file. */
typedef struct LocLanguage {
  struct LocLanguage* next;
  char* specification;
  LocSlot init;    /* LocaleInit */
  LocSlot destroy; /* LocaleDestroy */
  const char* name;
  const char* notice;
  int32_t major_version;
  int32_t minor_version;
  void* binding;
  uintptr_t instance; /* filled by LocaleInit */
  char* argument;
  uint32_t api_version;
} LocLanguage;

typedef struct KduLocale {
  char* name;
  LocLocDef* definition;
  char* home_external;
  char* home;
  struct KduLocale* template_locale;
  HEAP* heap;
  uint32_t copies;
  Gsv* session;
  LocLanguage* languages; /* language entries of locale files, newest first */
  uint32_t flags;
  KduCharSet* charset;
  LocTokenizer* tokenizers;
  LocStemTable* stem_table;
  /* Method table: the slots, the byte tables and maps, the formats. */
  LocSlot slots[LOC_SLOT_COUNT];
  const uint8_t* ctype_table;
  const uint8_t* upper_table;
  const uint8_t* lower_table;
  const uint8_t* sort_table;
  CSetMap* ctype_map;
  CSetMap* upper_map;
  CSetMap* lower_map;
  CSetMap* sort_map;
  char* formats[LOC_FMT_COUNT];
  uint32_t decimal;
  char* platform_dir;
  char* binary_dir;
  uintptr_t system_context;
} KduLocale;

/* Word list output of the driver word operations. */
typedef struct LocWordListOut {
  char** words;
  uint16_t count;
} LocWordListOut;

/* Tokenizer instance, made by locTokInit. */
typedef struct LocTokInstance {
  KduLocale* locale;
  LocTokenizer* tokenizer;
  uintptr_t driver_instance;
  struct LEX* lexer;
  HEAP* heap;
} LocTokInstance;

/* Requests and output of the tokenizer operations. */
typedef struct LocTokInitRequest {
  uintptr_t purpose; /* 1 view, 2 query, 3 summarize, 4 ftqp, 5 qbe, 6 dynamichl, else index */
  uintptr_t value;   /* read only by a driver */
  uintptr_t spare;
  uintptr_t language_instance; /* filled for a driver tokenizer */
} LocTokInitRequest;

typedef struct LocTokRequest {
  const char* text;
  uintptr_t length;
  uintptr_t spare;
  uintptr_t driver_instance;   /* filled for a driver tokenizer */
  uintptr_t language_instance; /* filled for a driver tokenizer */
} LocTokRequest;

/* A token as the lexer tokenizer makes it (ten words: owner, spare, text, length, spare, flags,
 * spare byte, type, four payload words). */
typedef struct LocToken {
  void* owner;
  uint32_t spare1;
  char* text;
  int32_t length;
  uint32_t spare2;
  uint8_t flags;
  uint8_t spare_byte;
  uint16_t type;
  uintptr_t payload[4];
} LocToken;

typedef struct LocTokOutput {
  LocToken* tokens;
  uintptr_t count;
  uintptr_t consumed;
} LocTokOutput;

/* ---- Soundex and stemmers ---- */

/* Soundex code: the upper-case first character in bits 12 and up, three digit codes below. */
ZYN_API uint32_t LocSoundexEnglish(KduLocale* locale, const char* word);
/* "%c-%03.3X" in the locale package's 8-byte buffer, overwritten by the next call. */
ZYN_API const char* LocSoundexStringEnglish(KduLocale* locale, uint32_t code);
ZYN_API uint32_t LocSoundexSession(Gsv* gsv, const char* word);
ZYN_API const char* LocSoundexStringSession(Gsv* gsv, uint32_t code);
/* Stemmers: the upper-case stem of word in out (size bytes); the stem's length.
 * Requires: out has room for at least one byte more than the word. */
ZYN_API int LocStemCopyByTable(KduLocale* locale, char* out, const char* word, int size);
ZYN_API int16_t LocStemCopyEnglish(KduLocale* locale, char* out, const char* word, int size);
ZYN_API int16_t LocStemCopyGerman(KduLocale* locale, char* out, const char* word, int size);
ZYN_API int16_t LocStemCopySpanish(KduLocale* locale, char* out, const char* word, int size);
ZYN_API int16_t LocStemCopySwedish(KduLocale* locale, char* out, const char* word, int size);

/* ---- Built-in locales, operations by table and by map ---- */

ZYN_API int LocMakeBuiltInLocale(Gsv* gsv, const char* name, KduLocale** out, const char* home);
ZYN_API int LocRegisterBuiltIns(Gsv* gsv);
ZYN_API int LocCopyByTable(KduLocale* locale, char* out, const char* text, int size,
                           const uint8_t* table);
ZYN_API int LocCopyByMap(KduLocale* locale, char* out, const char* text, int size,
                         const CSetMap* map);
ZYN_API uint32_t LocConvertByMap(KduLocale* locale, uint32_t character, const CSetMap* map);
ZYN_API uint32_t LocReverseConvertByMap(KduLocale* locale, uint32_t value, const CSetMap* map);
ZYN_API int LocStrcmpByTable(KduLocale* locale, const char* a, const char* b, const uint8_t* sort,
                             const uint8_t* upper);
ZYN_API int LocStricmpByTable(KduLocale* locale, const char* a, const char* b, const uint8_t* sort,
                              const uint8_t* upper);
ZYN_API int LocStrncmpByTable(KduLocale* locale, const char* a, const char* b, uint32_t count,
                              const uint8_t* sort, const uint8_t* upper);
ZYN_API int LocStrnicmpByTable(KduLocale* locale, const char* a, const char* b, uint32_t count,
                               const uint8_t* sort, const uint8_t* upper);
ZYN_API int LocStrcmpByMap(KduLocale* locale, const char* a, const char* b, const CSetMap* sort,
                           const CSetMap* upper);
ZYN_API int LocStricmpByMap(KduLocale* locale, const char* a, const char* b, const CSetMap* sort,
                            const CSetMap* upper);
ZYN_API int LocStrncmpByMap(KduLocale* locale, const char* a, const char* b, uint32_t count,
                            const CSetMap* sort, const CSetMap* upper);
ZYN_API int LocStrnicmpByMap(KduLocale* locale, const char* a, const char* b, uint32_t count,
                             const CSetMap* sort, const CSetMap* upper);

/* ---- Locale operations ---- */

ZYN_API int locUppercpy(KduLocale* locale, char* out, const char* text, int size);
ZYN_API int locLowercpy(KduLocale* locale, char* out, const char* text, int size);
ZYN_API uint32_t locToUpper(KduLocale* locale, uint32_t character);
ZYN_API uint32_t locToLower(KduLocale* locale, uint32_t character);
ZYN_API int locCtype(KduLocale* locale, uint32_t character);
ZYN_API int locStrcmp(KduLocale* locale, const char* a, const char* b);
ZYN_API int locStricmp(KduLocale* locale, const char* a, const char* b);
ZYN_API int locStrncmp(KduLocale* locale, const char* a, const char* b, uint32_t count);
ZYN_API int locStrnicmp(KduLocale* locale, const char* a, const char* b, uint32_t count);
ZYN_API uint32_t locSortOrderValue(KduLocale* locale, uint32_t character);
ZYN_API int locOrdinalChar(KduLocale* locale, uint32_t value, uint32_t* character);
ZYN_API int locStringSortValueCase(Gsv* gsv, const char* text, uint16_t* values, uint32_t capacity);
ZYN_API int locStringSortValue(Gsv* gsv, const char* text, uint16_t* values, uint32_t capacity);
ZYN_API int locStemcpy(Gsv* gsv, char* out, const char* word, int size);
ZYN_API uint32_t locSoundex(KduLocale* locale, const char* word);
ZYN_API const char* locSoundexStr(KduLocale* locale, uint32_t code);
ZYN_API int locSynonym(KduLocale* locale, const char* word, void** out);
ZYN_API int locTypo(KduLocale* locale, const char* word, void** out);
ZYN_API int locRoot(KduLocale* locale, const char* word, void** out);
ZYN_API int locTransAvail(KduLocale* locale, void** out);
ZYN_API int locTranslate(KduLocale* locale, uintptr_t a, uintptr_t b, void** out);
ZYN_API int locTransliterate(KduLocale* locale, uintptr_t a, uintptr_t b, void** out);
ZYN_API int locNorm(KduLocale* locale, uintptr_t a, uintptr_t b, uintptr_t c);
ZYN_API int locWordListOutFree(Gsv* gsv, LocWordListOut* list);
ZYN_API int wordListOutFree(Gsv* gsv, LocWordListOut* list);
/* Dates of the current locale: its DateInput operation when it has no date input format, else
 * KDATE_import under the session's date-input rule (0 or -2); KDATE_export with its date output
 * format, else its DateOutput operation, else KDATE_export with the default pattern. */
ZYN_API int locDateInput(Gsv* gsv, const char* text, uint32_t* date);
ZYN_API int locDateOutput(Gsv* gsv, uint32_t date, char* buffer, int size);
/* Formats: an input format must hold exactly one stored conversion d, x or X (an int32_t); an
 * output format exactly one conversion d, i, u, o, x or X without l (a 32-bit value). A format
 * that does not is never used: the operation gives -2. */
ZYN_API int locNumericInput(KduLocale* locale, const char* text, int32_t* value);
ZYN_API int locMonetaryInput(KduLocale* locale, const char* text, int32_t* value);
ZYN_API int locNumericOutput(KduLocale* locale, int32_t value, char* buffer, int size);
ZYN_API int locMonetaryOutput(KduLocale* locale, int32_t value, char* buffer, int size);
ZYN_API int locFindTokenizer(KduLocale* locale, uint32_t wanted, LocTokenizer** out);
ZYN_API int locTokCaps(Gsv* gsv, uint32_t purpose, uint32_t* capability);
ZYN_API int locTokInit(Gsv* gsv, LocTokInitRequest* request, LocTokInstance** out);
ZYN_API int locTokTokenize(Gsv* gsv, LocTokInstance* instance, LocTokRequest* request,
                           LocTokOutput** out);
ZYN_API int locTokTokenFree(Gsv* gsv, LocTokInstance* instance, LocTokOutput* output);
ZYN_API int locTokFree(Gsv* gsv, LocTokInstance* instance);
ZYN_API int tokenizeOutFree(Gsv* gsv, HEAP* heap, LocTokOutput* output);
ZYN_API int locCharsetAutoRec(Gsv* gsv, const char* text, int final, const char** name);

/* ---- Locale package, making locales, the current locale ---- */

ZYN_API int KduLocalePkgInit(Gsv* gsv);
ZYN_API int KduLocalePkgDestroy(Gsv* gsv);
/* Makes and registers a locale by name (null: the default, a copy of english): a copy of the
 * registered locale of that name, or of its built-in template (with a new character set of the
 * same name), or of the default locale when only locale files of the name exist; the locale
 * files found as "<name>/loc00.lng" along the data search path (loc00.lng, loc01.lng, ... up to
 * the first missing) are then read into it. A copy has language entries, tokenizers, compiled
 * lexers and a character set of its own. 0, or the failing status with *out null (after the
 * messages and LOC_E_NOT_MADE with the name). */
ZYN_API int KduLocaleNew(Gsv* gsv, KduLocale** out, const char* name);
/* Ends the locale's language drivers (LocaleDestroy), its lexers and its character set. A
 * locale other registered locales were copied from keeps its heap and registry slot (they share
 * what it holds) and is no longer found by name; it goes with the last of them. Null is 0; -2
 * when the locale is not registered. */
ZYN_API int KduLocaleDestroy(Gsv* gsv, KduLocale* locale);
/* The newest registered locale of the name (locStreq in the current set); 0, or -2 with null. */
ZYN_API int LocRegisterFindLocale(Gsv* gsv, const char* name, KduLocale** out);
ZYN_API int LocSetLocaleName(Gsv* gsv, const char* name);
/* Makes the named locale (null: the default) current. A locale this call made before and that
 * the name still leads to (the newest registered of that name) is made current again rather
 * than copied anew, so switching between names keeps one locale per name; every locale stays
 * registered until the package is torn down. 0, or -2 when it cannot be made. */
ZYN_API int LocSetSessionLocale(Gsv* gsv, const char* name);
ZYN_API int LocSetSessionCharMap(Gsv* gsv, const char* name);
/* Replaces each date format given (copies on the locale's heap; null keeps the format), then
 * takes the input format as the session's date-input rule (KDATE_rules_init); its status. */
ZYN_API int LocSetDateFormats(KduLocale* locale, const char* input, const char* output);
/* The current locale's date input or output format; without one the text of message 64, and
 * without that (or without a session) "${dd}-${Mon}-${yyyy} $hh:$mi:$ss $am". */
ZYN_API const char* LocGetDateInputFormat(Gsv* gsv);
ZYN_API const char* LocGetDateOutputFormat(Gsv* gsv);

/* ---- Language entries and locale definitions ---- */

/* Calls the entry's LocaleInit (locale, address of the entry's instance word) or LocaleDestroy
 * (locale, instance word) with the entry's call kind; 0 when there is none or no locale, else the
 * driver's status. */
ZYN_API int LocLocaleInit(KduLocale* locale, LocLanguage* language);
ZYN_API int LocLocaleDestroy(KduLocale* locale, LocLanguage* language);
/* Appends to the text in buffer the notice text of each language driver that gives one, newest
 * first, each followed by a blank, within size bytes: a text that does not fit whole is cut to
 * what fits with its blank, and when not even the blank fits the collection ends (result 0).
 * Otherwise 0 when the buffer holds text, -2 when it is empty. */
ZYN_API int LocCopyrightGet(KduLocale* locale, char* buffer, uint16_t size);
/* 1 when either definition has neither a character set nor a language, or when both name the
 * same character set and language; else 0. Two missing texts are equal. */
ZYN_API int LocLocDefCompatible(const LocLocDef* a, const LocLocDef* b);
/* 1 when character set, country, language, dialect and supplier are all equal (two missing
 * texts are equal); else 0. */
ZYN_API int LocLocDefEqual(const LocLocDef* a, const LocLocDef* b);
ZYN_API const char* LocLocDefGetName(const LocLocDef* def);
ZYN_API const char* LocLocDefGetCharset(const LocLocDef* def);
ZYN_API const char* LocLocDefGetCountry(const LocLocDef* def);
ZYN_API const char* LocLocDefGetLanguage(const LocLocDef* def);
ZYN_API const char* LocLocDefGetDialect(const LocLocDef* def);
ZYN_API const char* LocLocDefGetSupplier(const LocLocDef* def);
ZYN_API int32_t LocLocDefMajorVersionGet(const LocLocDef* def);
ZYN_API int32_t LocLocDefMinorVersionGet(const LocLocDef* def);

ZYN_END_DECLS

#endif
