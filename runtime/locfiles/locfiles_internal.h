// Helpers shared by the readers of character-set descriptions and locale files; not exported.
#ifndef ZYN_RUNTIME_LOCFILES_LOCFILES_INTERNAL_H
#define ZYN_RUNTIME_LOCFILES_LOCFILES_INTERNAL_H

#include <cstdint>
#include <vector>

#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/drvr.h>
#include <zyn/locale.h>

namespace zyn_locf {

// Reader flags for a file: none for a file inside the installation, CDB_READ_UNTRUSTED for any
// other (a file that came with data).
int ReadFlags(Gsv* gsv, const char* path);

// Reports where a failure stands: LOCF_E_AT with the node's file and line. Returns -2.
int At(Gsv* gsv, const CdbNode* node);
// Reports code (class 2) with its arguments and then where it stands. Returns -2.
int Fail(Gsv* gsv, const CdbNode* node, int code, ...);

// Frees a configuration tree when it goes out of scope.
struct TreeGuard {
  Gsv* gsv;
  CDB* tree;
  ~TreeGuard() {
    if (tree != nullptr) CDB_destroy(gsv, tree);
  }
};

// The children of node, in order, as a range for loops.
struct Children {
  Gsv* gsv;
  CdbNode* parent;
  struct Iter {
    Gsv* gsv;
    CdbNode* parent;
    CdbNode* node;
    CdbNode* operator*() const { return node; }
    Iter& operator++() {
      node = CDB_nextchildkw(gsv, parent, node, 0);
      return *this;
    }
    bool operator!=(const Iter& other) const { return node != other.node; }
  };
  Iter begin() const {
    return {gsv, parent, parent != nullptr ? CDB_nextchildkw(gsv, parent, nullptr, 0) : nullptr};
  }
  Iter end() const { return {gsv, parent, nullptr}; }
};

inline const char* Text(Gsv* gsv, CdbNode* node, int i) {
  return reinterpret_cast<const char*>(CDB_get_argval(gsv, node, i));
}
inline int32_t Int(Gsv* gsv, CdbNode* node, int i) {
  return static_cast<int32_t>(CDB_get_argval(gsv, node, i));
}
// A counted byte string argument (<pstr>): its bytes and count.
inline const uint8_t* Bytes(Gsv* gsv, CdbNode* node, int i, uint32_t* count) {
  const auto* p = reinterpret_cast<const uint8_t*>(CDB_get_argval(gsv, node, i));
  *count = p != nullptr ? p[0] : 0;
  return p != nullptr ? p + 1 : nullptr;
}
inline bool HasArg(Gsv* gsv, CdbNode* node, int i) {
  return CDB_get_argct(gsv, node) > i;
}

// Character argument i of node (LocGetCDBChar): 0 with its code and byte length, else -2 after
// LOCF_E_CHAR and the place.
int CharArg(Gsv* gsv, CdbNode* node, int i, uint32_t* code, uint32_t* length);

// Writes the "text" children of a table node into table (256 bytes): each at its position, or
// after the text before it when the position is 0. 0, or -2 after the messages: a position
// outside 0 to 255 (LOCF_E_POSITION), a text that would pass byte 256 (past_code with 256).
int TableTexts(Gsv* gsv, CdbNode* node, uint8_t* table, int past_code);

// Entry flags of a character of n bytes (1 to 4) as a map's source and as its target.
inline uint16_t SourceFlag(uint32_t n) {
  return static_cast<uint16_t>(1u << (n - 1));
}
inline uint16_t TargetFlag(uint32_t n) {
  return static_cast<uint16_t>(16u << (n - 1));
}

// One entry of a map being read, with the node it came from for messages.
struct MapEntry {
  uint32_t source;
  uint32_t target;
  uint32_t source_length;
  uint32_t target_length;
  CdbNode* node;
};

// Builds a table map on set from entries in ascending order of source: checks every entry
// against the form first (a source of one byte for one-byte forms and of one or two bytes
// otherwise, never a second byte of 255; a target no longer than a fixed target form, and of
// one to three bytes in a mixed one), then makes the linear array on heap and the map. 0 with
// *out, or -2 after the messages (the entry's place, or where the map stands).
int BuildMap(KduCharSet* set, HEAP* heap, const char* target, uint16_t form, uint32_t invalid,
             uint8_t invalid_length, const std::vector<MapEntry>& entries, CdbNode* where,
             CSetMap** out);

// ---- Locale files ----

// Keyword ids of locale files.
enum LocKeyword {
  kLocRoot = 1,
  kLocTable = 2,
  kLocText = 3,
  kLocDecimal = 4,
  kLocStemtable = 5,
  kLocMap = 6,
  kLocDoubles = 7,
  kLocLabel = 8,
  kLocPosition = 9,
  kLocMinlen = 10,
  kLocInherit = 11,
  kLocDateInput = 12,
  kLocDateOutput = 13,
  kLocNumericInput = 14,
  kLocNumericOutput = 15,
  kLocMonetaryInput = 16,
  kLocMonetaryOutput = 17,
  kLocCharset = 18,
  kLocDriver = 19,
  kLocLanguageRoot = 20,
  kLocDefine = 21,
  kLocToken = 22,
  kLocName = 23,
  kLocMtable = 24,
  kLocChar = 25,
  kLocDialect = 26,
  kLocSortorder = 27,
  kLocFlags = 29,
  kLocNoAutoCase = 30,
  kLocQueryTok = 31,
  kLocNoAutoPhrase = 32,
  kLocDef = 33,
  kLocCountry = 34,
  kLocLangName = 35,
  kLocSupplier = 36,
  kLocTokenizers = 37,
  kLocIndex = 39,
  kLocDefault = 48,
  kLocMajor = 49,
  kLocMinor = 50,
  kLocNeedAsciiTok = 51,
};

// Kinds of the "table" and "mtable" keywords.
enum LocTableKind { kCtype = 1, kToUpper = 2, kToLower = 3, kSortMap = 4, kSortOrder = 5 };

// What a language driver gives, in the order KduLocaleBind asks for it (DrvrRecord::entries).
enum LocDriverEntry {
  kDrvCtypeTable,
  kDrvToupperTable,
  kDrvTolowerTable,
  kDrvSortTable,
  kDrvUppercpy,
  kDrvStemcpy,
  kDrvSoundex,
  kDrvSoundexStr,
  kDrvStrcmp,
  kDrvStrncmp,
  kDrvStricmp,
  kDrvStrnicmp,
  kDrvDateInput,
  kDrvDateOutput,
  kDrvNumericInput,
  kDrvNumericOutput,
  kDrvSynonym,
  kDrvTypo,
  kDrvNorm,
  kDrvRoot,
  kDrvTransAvail,
  kDrvTranslate,
  kDrvMonetaryInput,
  kDrvMonetaryOutput,
  kDrvToUpper,
  kDrvToLower,
  kDrvCtype,
  kDrvLowercpy,
  kDrvSoundexTable,
  kDrvTransliterate,
  kDrvLocaleInit,
  kDrvLocaleDestroy,
  kDrvName,
  kDrvMajorVersion,
  kDrvMinorVersion,
  kDrvTokenizeCap,
  kDrvSortValue,
  kDrvOrdinalChar,
  kDrvTokInit,
  kDrvTokTokenize,
  kDrvTokTokenFree,
  kDrvTokFree,
  kDrvCopyright,
  kDrvCharsetAutoRec,
  kDrvAPIVersion,
  kDrvEntryCount
};

// The value a connected language driver gives for an entry, or null.
void* DriverEntry(const struct DrvrRecord* driver, LocDriverEntry entry);
// Call kinds of driver operations: those run with the API semaphore kept (slot operations and
// the tokenizers' set-up and release) and those run with it given up (LocaleInit, LocaleDestroy
// and TokTokenize). A driver of the application's own (library kind ALINK) gets the kinds
// without the bit 2 that marks code of a loaded library.
uint32_t KeptKind(const struct DrvrRecord* driver);
uint32_t ReleasedKind(const struct DrvrRecord* driver);

// Connects the driver of specification for kind "Locale": 0 with *driver, or -2 after the
// driver layer's messages (also for an empty specification).
int ConnectLanguageDriver(Gsv* gsv, const char* specification, struct DrvrRecord** driver);
// Installs the operations the driver gives into the locale's slots with language as their
// context, and records the driver's API version in language.
void InstallLanguageDriver(KduLocale* locale, LocLanguage* language, struct DrvrRecord* driver);

// The parts of a locale file, each read into the locale; 0, or -2 after the messages.
int ReadDriver(Gsv* gsv, KduLocale* locale, CdbNode* node);
int ReadTokenizers(Gsv* gsv, KduLocale* locale, CdbNode* node);
int ReadStemTable(Gsv* gsv, KduLocale* locale, CdbNode* node);
int ReadTable(Gsv* gsv, KduLocale* locale, CdbNode* node, bool older_form);
int ReadMtable(Gsv* gsv, KduLocale* locale, CdbNode* node);
int ReadSortorder(Gsv* gsv, KduLocale* locale, CdbNode* node);

}  // namespace zyn_locf

#endif
