// Language drivers: connecting a locale driver, installing the operations it gives into a
// locale's slots, and the "driver" lines of locale files.
#include <cstring>

#include <zyn/drvr.h>
#include <zyn/heap.h>
#include <zyn/locfiles.h>
#include <zyn/msg.h>
#include "runtime/locale/loc_lib.h"
#include "runtime/locfiles/locfiles_internal.h"

namespace {

using namespace zyn_locf;

// The entries asked of a language driver, in the order of LocDriverEntry.
const char* const kEntryNames[] = {
    "CtypeTable",    "ToupperTable",  "TolowerTable",  "SortTable",      "Uppercpy",
    "Stemcpy",       "Soundex",       "SoundexStr",    "strcmp",         "strncmp",
    "stricmp",       "strnicmp",      "DateInput",     "DateOutput",     "NumericInput",
    "NumericOutput", "Synonym",       "Typo",          "Norm",           "Root",
    "TransAvail",    "Translate",     "MonetaryInput", "MonetaryOutput", "ToUpper",
    "ToLower",       "Ctype",         "Lowercpy",      "SoundexTable",   "Transliterate",
    "LocaleInit",    "LocaleDestroy", "Name",          "MajorVersion",   "MinorVersion",
    "TokenizeCap",   "SortValue",     "OrdinalChar",   "TokInit",        "TokTokenize",
    "TokTokenFree",  "TokFree",       "Copyright",     "CharsetAutoRec", "APIVersion",
    nullptr};
static_assert(sizeof kEntryNames / sizeof kEntryNames[0] == kDrvEntryCount + 1);

// The operations a driver may install, with the slot each fills. The table entries, the soundex
// table and the tokenizer entries are not slots (tokenizers take theirs from locale files).
struct Install {
  LocDriverEntry entry;
  int slot;
};
const Install kInstalls[] = {
    {kDrvStemcpy, LOC_SLOT_Stemcpy},
    {kDrvSoundex, LOC_SLOT_Soundex},
    {kDrvSoundexStr, LOC_SLOT_SoundexStr},
    {kDrvSynonym, LOC_SLOT_Synonym},
    {kDrvTypo, LOC_SLOT_Typo},
    {kDrvNorm, LOC_SLOT_Norm},
    {kDrvRoot, LOC_SLOT_Root},
    {kDrvTransAvail, LOC_SLOT_TransAvail},
    {kDrvTranslate, LOC_SLOT_Translate},
    {kDrvTransliterate, LOC_SLOT_Transliterate},
    {kDrvCtype, LOC_SLOT_Ctype},
    {kDrvUppercpy, LOC_SLOT_Uppercpy},
    {kDrvLowercpy, LOC_SLOT_Lowercpy},
    {kDrvToUpper, LOC_SLOT_ToUpper},
    {kDrvToLower, LOC_SLOT_ToLower},
    {kDrvStrcmp, LOC_SLOT_strcmp},
    {kDrvStrncmp, LOC_SLOT_strncmp},
    {kDrvStricmp, LOC_SLOT_stricmp},
    {kDrvStrnicmp, LOC_SLOT_strnicmp},
    {kDrvDateInput, LOC_SLOT_DateInput},
    {kDrvDateOutput, LOC_SLOT_DateOutput},
    {kDrvNumericInput, LOC_SLOT_NumericInput},
    {kDrvNumericOutput, LOC_SLOT_NumericOutput},
    {kDrvMonetaryInput, LOC_SLOT_MonetaryInput},
    {kDrvMonetaryOutput, LOC_SLOT_MonetaryOutput},
    {kDrvSortValue, LOC_SLOT_SortValue},
    {kDrvOrdinalChar, LOC_SLOT_OrdinalChar},
    {kDrvCharsetAutoRec, LOC_SLOT_CharsetAutoRec},
};

constexpr uint32_t kDefaultApiVersion = 16;

char* Copy(KduLocale* locale, const char* text) {
  return HEAP_strcpy(locale->session, locale->heap, text, HEAP_NO_COLOR);
}

}  // namespace

namespace zyn_locf {

void* DriverEntry(const DrvrRecord* driver, LocDriverEntry entry) {
  if (driver == nullptr || entry >= driver->entry_count) return nullptr;
  return driver->entries[entry];
}

// Bit 1 keeps the API semaphore during the call; bit 2 marks code that is not linked into the
// library itself.
uint32_t KeptKind(const DrvrRecord* driver) {
  return driver->library != nullptr && driver->library->kind == DRVR_LIB_ALINK ? 1u : 3u;
}

uint32_t ReleasedKind(const DrvrRecord* driver) {
  return driver->library != nullptr && driver->library->kind == DRVR_LIB_ALINK ? 0u : 2u;
}

int ConnectLanguageDriver(Gsv* gsv, const char* specification, DrvrRecord** driver) {
  *driver = nullptr;
  if (specification == nullptr || specification[0] == '\0') return -2;
  if (DRVR_connect(gsv, specification, "Locale", kEntryNames, driver) < 0 || *driver == nullptr)
    return -2;
  return 0;
}

void InstallLanguageDriver(KduLocale* locale, LocLanguage* language, DrvrRecord* driver) {
  auto version = reinterpret_cast<uintptr_t>(DriverEntry(driver, kDrvAPIVersion));
  if (language != nullptr)
    language->api_version = version != 0 ? static_cast<uint32_t>(version) : kDefaultApiVersion;
  for (const Install& i : kInstalls) {
    void* function = DriverEntry(driver, i.entry);
    if (function != nullptr) locale->slots[i.slot] = LocSlot{KeptKind(driver), function, language};
  }
}

int ReadDriver(Gsv* gsv, KduLocale* locale, CdbNode* node) {
  const char* specification = Text(gsv, node, 1);
  const char* argument = HasArg(gsv, node, 2) ? Text(gsv, node, 2) : nullptr;
  // a. The entry.
  auto* language =
      static_cast<LocLanguage*>(HEAP_alloc(gsv, locale->heap, sizeof(LocLanguage), HEAP_NO_COLOR));
  if (language == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return At(gsv, node);
  }
  memset(static_cast<void*>(language), 0, sizeof *language);
  // b, c. The driver, which must be free-threaded; it is checked before any of its operations
  // joins the locale, so a refused driver leaves nothing behind.
  DrvrRecord* driver = nullptr;
  if (ConnectLanguageDriver(gsv, specification, &driver) < 0) {
    HEAP_free(gsv, locale->heap, language);
    return At(gsv, node);
  }
  if (!(DrvrInstanceFlags(driver) & DRVR_FLAG_FREE_THREADED)) {
    HEAP_free(gsv, locale->heap, language);
    return Fail(gsv, node, LOCF_E_NOT_FREE_THREADED, specification);
  }
  // d. Its specification and argument.
  language->specification = Copy(locale, specification);
  if (argument != nullptr) language->argument = Copy(locale, argument);
  if (language->specification == nullptr ||
      (argument != nullptr && language->argument == nullptr)) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return At(gsv, node);
  }
  InstallLanguageDriver(locale, language, driver);
  // e. What the driver gives of itself.
  uint32_t kind = ReleasedKind(driver);
  language->init = LocSlot{kind, DriverEntry(driver, kDrvLocaleInit), nullptr};
  language->destroy = LocSlot{kind, DriverEntry(driver, kDrvLocaleDestroy), nullptr};
  if (void* name = DriverEntry(driver, kDrvName)) language->name = static_cast<const char*>(name);
  if (void* notice = DriverEntry(driver, kDrvCopyright))
    language->notice = static_cast<const char*>(notice);
  language->major_version =
      static_cast<int32_t>(reinterpret_cast<intptr_t>(DriverEntry(driver, kDrvMajorVersion)));
  language->minor_version =
      static_cast<int32_t>(reinterpret_cast<intptr_t>(DriverEntry(driver, kDrvMinorVersion)));
  language->binding = driver;
  // f. At the head of the list. A locale already in use starts the driver at once, so every
  // entry of a registered locale has run LocaleInit (and runs LocaleDestroy when it ends).
  language->next = locale->languages;
  locale->languages = language;
  if (LocIsRegistered(gsv, locale)) {
    int status = LocLocaleInit(locale, language);
    if (status != 0) {
      locale->languages = language->next;
      for (LocSlot& s : locale->slots)
        if (s.context == language) s = LocSlot{};
      return At(gsv, node);
    }
  }
  return 0;
}

}  // namespace zyn_locf

extern "C" ZYN_API int KduLocaleBind(KduLocale* locale, LocLanguage* language,
                                     const char* specification, void** binding) {
  if (binding != nullptr) *binding = nullptr;
  if (locale == nullptr) return -2;
  DrvrRecord* driver = nullptr;
  if (ConnectLanguageDriver(locale->session, specification, &driver) < 0) return -2;
  InstallLanguageDriver(locale, language, driver);
  if (binding != nullptr) *binding = driver;
  return 0;
}
