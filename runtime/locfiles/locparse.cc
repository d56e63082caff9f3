// Reading one locale file into a locale (LocParseConfig).
//
// The parts of a file are taken in a fixed order, whatever order they stand in: the locale it
// inherits, its definition (and with it its character set), the versions, the drivers, the
// decimal character, the tokenizers, the stem table, the formats, the flags, the tables and last
// the maps, which are built on the character set the earlier parts chose.
#include <cstring>
#include <new>

#include <zyn/heap.h>
#include <zyn/locfiles.h>
#include <zyn/msg.h>
#include "runtime/locale/loc_lib.h"
#include "runtime/locfiles/locfiles_internal.h"

namespace {

using namespace zyn_locf;

// ---- The schema ----

const CdbArgType* const kStr2[] = {&CdbTypeString, &CdbTypeString};
const CdbArgType* const kStr3Int[] = {&CdbTypeString, &CdbTypeString, &CdbTypeString, &CdbTypeInt};
const CdbArgType* const kStrInt[] = {&CdbTypeString, &CdbTypeInt};
const CdbArgType* const kTextArgs[] = {&CdbTypeInt, &CdbTypePstr};

const CdbEnum kTableKinds[] = {{kCtype, "CTYPE"},         {kToUpper, "TOUPPER"},
                               {kToLower, "TOLOWER"},     {kSortMap, "SORTMAP"},
                               {kSortOrder, "SORTORDER"}, {0, nullptr}};
const CdbArgType kTableKind = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kTableKinds), nullptr};
const CdbArgType* const kTableKindArg[] = {&kTableKind};
const CdbEnum kDecimals[] = {{'.', "."}, {',', ","}, {0, nullptr}};
const CdbArgType kDecimal = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kDecimals), nullptr};
const CdbArgType* const kDecimalArg[] = {&kDecimal};
const CdbEnum kTokKinds[] = {{1, "DRIVER"}, {2, "HWLEX"}, {3, "LEX"}, {0, nullptr}};
const CdbArgType kTokKind = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kTokKinds), nullptr};
const CdbArgType* const kTokArgs[] = {&kTokKind, &CdbTypeString};
const CdbEnum kTokenNames[] = {{303, "WORD"},  {302, "EOS"},    {305, "NEWLINE"},
                               {301, "EOP"},   {301, "PARA"},   {306, "WHITE"},
                               {304, "PUNCT"}, {309, "MARKUP"}, {0, nullptr}};
const CdbArgType kTokenName = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kTokenNames), nullptr};
const CdbArgType* const kTokenArgs[] = {&kTokenName, &CdbTypeString};

constexpr uint32_t kOnce = CDB_KW_UNIQUE;
constexpr uint32_t kRepeat = CDB_KW_REPEAT;

// "table"
const CdbKwDesc kText = {"text", kLocText, 2, 2, kTextArgs, nullptr, kRepeat, 0};
const CdbKwDesc* const kTableChildren[] = {&kText, nullptr};
const CdbKwDesc kTable = {"table", kLocTable, 1, 1, kTableKindArg, kTableChildren, kRepeat, 0};
// "stemtable"
const CdbKwDesc kPosition = {"position", kLocPosition, 1, 1, CdbArgsInt, nullptr, kOnce, 0};
const CdbKwDesc kMinlen = {"minlen", kLocMinlen, 1, 1, CdbArgsInt, nullptr, kOnce, 0};
const CdbKwDesc* const kRuleChildren[] = {&kPosition, nullptr};
const CdbKwDesc* const kLabelChildren[] = {&kPosition, &kMinlen, nullptr};
const CdbKwDesc kStemMap = {"map", kLocMap, 3, 4, kStr3Int, kRuleChildren, kRepeat, 0};
const CdbKwDesc kDoubles = {"doubles", kLocDoubles, 1, 2, kStrInt, kRuleChildren, kRepeat, 0};
const CdbKwDesc kLabel = {"label", kLocLabel, 1, 1, CdbArgsString, kLabelChildren, kRepeat, 0};
const CdbKwDesc* const kStemChildren[] = {&kStemMap, &kDoubles, &kLabel, &kMinlen, nullptr};
const CdbKwDesc kStemtable = {"stemtable", kLocStemtable, 0, 0, nullptr, kStemChildren, 0, 0};
// "mtable" and "sortorder"
const CdbKwDesc kMapEntry = {"map", kLocMap, 2, 2, kStr2, nullptr, kRepeat, 0};
const CdbKwDesc* const kMtableChildren[] = {&kMapEntry, nullptr};
const CdbKwDesc kMtable = {"mtable", kLocMtable, 1, 1, kTableKindArg, kMtableChildren, kRepeat, 0};
const CdbKwDesc kChar = {"char", kLocChar, 1, 1, CdbArgsString, nullptr, kRepeat, 0};
const CdbKwDesc* const kSortChildren[] = {&kChar, nullptr};
const CdbKwDesc kSortorder = {"sortorder", kLocSortorder, 0, 0, nullptr, kSortChildren, kRepeat, 0};
// "locale-flags"
const CdbKwDesc kNoAutoCase = {"noautocase", kLocNoAutoCase, 1, 1, CdbArgsBool, nullptr, kOnce, 0};
const CdbKwDesc kQueryTok = {"querytok", kLocQueryTok, 1, 1, CdbArgsBool, nullptr, kOnce, 0};
const CdbKwDesc kNoAutoPhrase = {"noautophrase", kLocNoAutoPhrase, 1,     1,
                                 CdbArgsBool,    nullptr,          kOnce, 0};
const CdbKwDesc kNeedAscii = {"needasciitok", kLocNeedAsciiTok, 1,     1,
                              CdbArgsBool,    nullptr,          kOnce, 0};
const CdbKwDesc* const kFlagChildren[] = {&kNoAutoCase, &kQueryTok, &kNoAutoPhrase, &kNeedAscii,
                                          nullptr};
const CdbKwDesc kFlags = {"locale-flags", kLocFlags, 0, 0, nullptr, kFlagChildren, kOnce, 0};
// "locale-def"
const CdbKwDesc kDefName = {"name", kLocName, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kDefCharset = {"charset", kLocCharset, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kDefCountry = {"country", kLocCountry, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kDefLang = {"langName", kLocLangName, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kDefDialect = {"dialect", kLocDialect, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kDefSupplier = {"supplier", kLocSupplier, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc* const kDefChildren[] = {&kDefName,    &kDefCharset,  &kDefCountry, &kDefLang,
                                         &kDefDialect, &kDefSupplier, nullptr};
const CdbKwDesc kDef = {"locale-def", kLocDef, 0, 0, nullptr, kDefChildren, kOnce, 0};
// "tokenizers"
const CdbKwDesc kDefine = {"define", kLocDefine, 2, 2, kStr2, nullptr, kRepeat, 0};
const CdbKwDesc kToken = {"token", kLocToken, 2, 2, kTokenArgs, nullptr, kRepeat, 0};
const CdbKwDesc* const kPurposeChildren[] = {&kDefine, &kToken, nullptr};
#define ZYN_PURPOSE(var, name, id) \
  const CdbKwDesc var = {name, id, 1, 2, kTokArgs, kPurposeChildren, kOnce, 0};
ZYN_PURPOSE(kIndex, "index", 39)
ZYN_PURPOSE(kView, "view", 40)
ZYN_PURPOSE(kQuery, "query", 41)
ZYN_PURPOSE(kSummarize, "summarize", 42)
ZYN_PURPOSE(kQbe, "qbe", 43)
ZYN_PURPOSE(kFtqp, "ftqp", 44)
ZYN_PURPOSE(kDynamichl, "dynamichl", 45)
ZYN_PURPOSE(kExtract, "extract", 46)
ZYN_PURPOSE(kStream, "stream", 47)
ZYN_PURPOSE(kDefaultTok, "default", 48)
#undef ZYN_PURPOSE
const CdbKwDesc* const kTokChildren[] = {&kIndex,  &kView,       &kQuery,     &kSummarize,
                                         &kQbe,    &kFtqp,       &kDynamichl, &kExtract,
                                         &kStream, &kDefaultTok, nullptr};
const CdbKwDesc kTokenizers = {"tokenizers", kLocTokenizers, 0, 0, nullptr, kTokChildren, kOnce, 0};
// The rest of the top level.
const CdbKwDesc kInherit = {"inherit", kLocInherit, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kDriver = {"driver", kLocDriver, 1, 2, kStr2, nullptr, kRepeat, 0};
const CdbKwDesc kDateIn = {"dateInput", kLocDateInput, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kDateOut = {"dateOutput", kLocDateOutput, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kNumIn = {"numericInput", kLocNumericInput, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kNumOut = {"numericOutput", kLocNumericOutput, 1,     1,
                           CdbArgsString,   nullptr,           kOnce, 0};
const CdbKwDesc kMonIn = {"monetaryInput", kLocMonetaryInput, 1,     1,
                          CdbArgsString,   nullptr,           kOnce, 0};
const CdbKwDesc kMonOut = {
    "monetaryOutput", kLocMonetaryOutput, 1, 1, CdbArgsString, nullptr, kOnce, 0};
const CdbKwDesc kDecimalKw = {"decimal", kLocDecimal, 1, 1, kDecimalArg, nullptr, kOnce, 0};
const CdbKwDesc kMajor = {"major-version", kLocMajor, 1, 1, CdbArgsInt, nullptr, kOnce, 0};
const CdbKwDesc kMinor = {"minor-version", kLocMinor, 1, 1, CdbArgsInt, nullptr, kOnce, 0};
const CdbKwDesc* const kRootChildren[] = {
    &kInherit, &kDriver,     &kDateIn,    &kDateOut,   &kNumIn,  &kNumOut,    &kMonIn,
    &kMonOut,  &kTable,      &kDecimalKw, &kStemtable, &kMtable, &kSortorder, &kFlags,
    &kDef,     &kTokenizers, &kMajor,     &kMinor,     nullptr};
const CdbKwDesc kLocaleRoot = {"locale", kLocRoot, 0, 0, nullptr, kRootChildren, 0, 0};
const CdbKwDesc kLanguageRoot = {"language", kLocLanguageRoot, 0, 0, nullptr, kRootChildren, 0, 0};
const CdbKwDesc* const kSchema[] = {&kLocaleRoot, &kLanguageRoot, nullptr};

// The format keywords: their ids, the locale's format slots and whether they are checked as
// number formats (input or output).
struct FormatKw {
  int id;
  int slot;
  const char* name;
  int check;  // 0 none (date formats), 1 input, 2 output
};
const FormatKw kFormats[] = {
    {kLocDateInput, LOC_FMT_DateInput, "dateInput", 0},
    {kLocDateOutput, LOC_FMT_DateOutput, "dateOutput", 0},
    {kLocNumericInput, LOC_FMT_NumericInput, "numericInput", 1},
    {kLocNumericOutput, LOC_FMT_NumericOutput, "numericOutput", 2},
    {kLocMonetaryInput, LOC_FMT_MonetaryInput, "monetaryInput", 1},
    {kLocMonetaryOutput, LOC_FMT_MonetaryOutput, "monetaryOutput", 2},
};

struct LocFlag {
  int id;
  uint32_t bit;
};
const LocFlag kFlagBits[] = {
    {kLocNoAutoCase, 1}, {kLocQueryTok, 2}, {kLocNoAutoPhrase, 4}, {kLocNeedAsciiTok, 16}};

// A locale file's "inherit" makes the locale it names, which may read files that inherit again:
// a chain that comes back to itself is cut off at this depth instead of recursing for ever.
constexpr int kMaxInheritDepth = 16;
thread_local int g_inherit_depth = 0;

char* Copy(KduLocale* locale, const char* text) {
  return HEAP_strcpy(locale->session, locale->heap, text, HEAP_NO_COLOR);
}

// A registered locale of the name is copied as it is; any other is made for the copy alone and
// released again (it goes with the last locale copied from it), so files read again and again
// leave no locale behind.
int Inherit(Gsv* gsv, KduLocale* locale, CdbNode* node, const char* file) {
  const char* name = Text(gsv, node, 1);
  KduLocale* from = LocInheritable(locale, name);
  const bool made = from == nullptr;
  if (made && g_inherit_depth < kMaxInheritDepth) {
    ++g_inherit_depth;
    if (KduLocaleNew(gsv, &from, name) < 0) from = nullptr;
    --g_inherit_depth;
  }
  if (from == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, LOCF_E_INHERIT, name, file);
    return At(gsv, node);
  }
  int status = 0;
  if (LocCopyFrom(locale, from) < 0 ||
      (from->definition != nullptr && LocDefCopy(locale->definition, from->definition) < 0))
    status = At(gsv, node);
  if (made) LocReleaseInherited(locale, from);
  return status;
}

int Definition(Gsv* gsv, KduLocale* locale, CdbNode* def) {
  static const struct {
    int id;
    LocDefField field;
  } kFields[] = {{kLocName, LOC_DEF_NAME},       {kLocCharset, LOC_DEF_CHARSET},
                 {kLocCountry, LOC_DEF_COUNTRY}, {kLocLangName, LOC_DEF_LANGUAGE},
                 {kLocDialect, LOC_DEF_DIALECT}, {kLocSupplier, LOC_DEF_SUPPLIER}};
  for (const auto& f : kFields) {
    CdbNode* node = CDB_get_childkw(gsv, def, f.id, 0);
    if (node == nullptr) continue;
    const char* text = Text(gsv, node, 1);
    if (f.id == kLocCharset && LocTakeCharset(locale, nullptr, text) < 0) return At(gsv, node);
    if (LocDefSet(locale->definition, f.field, text) < 0) {
      MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
      return At(gsv, node);
    }
    if (f.id == kLocName) {
      char* name = Copy(locale, text);
      if (name == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
        return At(gsv, node);
      }
      locale->name = name;
    }
  }
  return 0;
}

int Formats(Gsv* gsv, KduLocale* locale, CdbNode* root) {
  for (const FormatKw& f : kFormats) {
    CdbNode* node = CDB_get_childkw(gsv, root, f.id, 0);
    if (node == nullptr) continue;
    const char* text = Text(gsv, node, 1);
    // A number or money format is read with the one argument its operation passes: any other
    // conversion would read or write a value of the wrong type.
    if (f.check != 0 && !LocFormatFits(text, f.check == 1))
      return Fail(gsv, node, LOCF_E_FORMAT, f.name, text);
    char* copy = Copy(locale, text);
    if (copy == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
      return At(gsv, node);
    }
    locale->formats[f.slot] = copy;
  }
  return 0;
}

int Parse(Gsv* gsv, const char* file, KduLocale* locale) {
  // 1. The file, as data unless it belongs to the installation; its root is the first "locale"
  // node, else (the older form) the first "language" node.
  TreeGuard guard{gsv, nullptr};
  if (CDB_readparse_aux(gsv, &guard.tree, file, LOCF_E_LOCALE_FILE, kSchema, nullptr, nullptr,
                        ReadFlags(gsv, file)) < 0)
    return -2;
  CdbNode* root = CDBN_get_childkw(gsv, &guard.tree->root, "locale", 0);
  // 2. The older form.
  bool older = root == nullptr;
  if (older) root = CDBN_get_childkw(gsv, &guard.tree->root, "language", 0);
  if (root == nullptr) {
    char kind[MSG_TEXT_SIZE];
    MSG_text_buf(gsv, LOCF_E_LOCALE_FILE, kind);
    MSG_message(gsv, MCLASS_ERROR, CDB_E_SECTION, kind, "language");
    return -2;
  }

  // 3. The locale it starts from.
  if (CdbNode* inherit = CDB_get_childkw(gsv, root, kLocInherit, 0))
    if (Inherit(gsv, locale, inherit, file) < 0) return -3;  // no further message
  // 4. The definition, with the character set; 5. a locale needs one.
  if (CdbNode* def = CDB_get_childkw(gsv, root, kLocDef, 0))
    if (Definition(gsv, locale, def) < 0) return -2;
  if (locale->charset == nullptr) return -2;
  // 6. The versions.
  if (CdbNode* n = CDB_get_childkw(gsv, root, kLocMajor, 0))
    locale->definition->major_version = Int(gsv, n, 1);
  if (CdbNode* n = CDB_get_childkw(gsv, root, kLocMinor, 0))
    locale->definition->minor_version = Int(gsv, n, 1);
  // 7. The drivers, in order.
  for (CdbNode* node : Children{gsv, root})
    if (node->id == kLocDriver && ReadDriver(gsv, locale, node) < 0) return -2;
  // 8. The decimal character.
  if (CdbNode* n = CDB_get_childkw(gsv, root, kLocDecimal, 0))
    locale->decimal = static_cast<uint32_t>(Int(gsv, n, 1));
  // 9. The tokenizers; 10. the stem table; 11. the formats.
  if (CdbNode* n = CDB_get_childkw(gsv, root, kLocTokenizers, 0))
    if (ReadTokenizers(gsv, locale, n) < 0) return -2;
  if (CdbNode* n = CDB_get_childkw(gsv, root, kLocStemtable, 0))
    if (ReadStemTable(gsv, locale, n) < 0) return -2;
  if (Formats(gsv, locale, root) < 0) return -2;
  // 12. The flags, which are only ever set.
  if (CdbNode* flags = CDB_get_childkw(gsv, root, kLocFlags, 0))
    for (const LocFlag& f : kFlagBits)
      if (CdbNode* n = CDB_get_childkw(gsv, flags, f.id, 0))
        if (Int(gsv, n, 1) != 0) locale->flags |= f.bit;
  // 13. The tables, in order; 14. a sort table goes with an upper-case table.
  for (CdbNode* node : Children{gsv, root})
    if (node->id == kLocTable && ReadTable(gsv, locale, node, older) < 0) return -2;
  if ((locale->sort_table == nullptr) != (locale->upper_table == nullptr)) {
    MSG_message(gsv, MCLASS_ERROR, LOCF_E_SORT_UPPER);
    return -2;
  }
  // 15. The maps; 16. the sort orders (the last one wins).
  for (CdbNode* node : Children{gsv, root})
    if (node->id == kLocMtable && ReadMtable(gsv, locale, node) < 0) return -2;
  for (CdbNode* node : Children{gsv, root})
    if (node->id == kLocSortorder && ReadSortorder(gsv, locale, node) < 0) return -2;
  // 17. The tree goes with the guard.
  return 0;
}

}  // namespace

extern "C" ZYN_API int LocParseConfig(Gsv* gsv, const char* file, KduLocale* locale) {
  if (gsv == nullptr || file == nullptr || locale == nullptr || locale->definition == nullptr)
    return -2;
  int status;
  try {
    status = Parse(gsv, file, locale);
  } catch (const std::bad_alloc&) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    status = -2;
  }
  if (status == -3) return -2;  // an inherited locale that cannot be made ends the file at once
  if (status < 0) MSG_message(gsv, MCLASS_ERROR, LOCF_E_LOCALE_NOT_READ, file);
  return status < 0 ? -2 : 0;
}
