// The package of character-set description files and locale files: the hooks through which the
// character-set and locale packages reach its readers, finding and reading a locale's files, the
// trust given to a file, and the helpers both readers share.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <zyn/fname.h>
#include <zyn/guess.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/locfiles.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/locfiles/locfiles_internal.h"
#include "runtime/locfiles/locfiles_lib.h"

namespace {

constexpr int kSearchData = 5;  // IO_findfile: along the data search path
constexpr int kMaxLocaleFiles = 128;
constexpr const char kPlatformDir[] = "linux64";

// A locale's name is a folder along the search path, and names come from data (locale files,
// collections): only a bare name may lead to files.
bool BareName(const char* name) {
  return name != nullptr && name[0] != '\0' && name[0] != '.' && strchr(name, '/') == nullptr &&
         strchr(name, '\\') == nullptr;
}

int FindLocale(Gsv* gsv, const char* name, char* dir) {
  dir[0] = '\0';
  if (!BareName(name) || strlen(name) + sizeof "/loc00.lng" > IO_NAME_SIZE) return -2;
  char file[IO_NAME_SIZE];
  strcpy(file, name);
  strcat(file, "/loc00.lng");
  char path[IO_NAME_SIZE];
  if (IO_findfile(gsv, nullptr, file, path, kSearchData) != 0) return -2;
  // The folder of the file, ending in '/' as the files of the folder are named after it.
  int lead = IO_leadpath(gsv, path);
  if (lead <= 0 || lead + 2 > IO_NAME_SIZE) return -2;
  memcpy(dir, path, static_cast<size_t>(lead));
  if (dir[lead - 1] != '/') dir[lead++] = '/';
  dir[lead] = '\0';
  return 0;
}

int ReadLocale(Gsv* gsv, KduLocale* locale, const char* dir) {
  size_t n = strlen(dir);
  if (n + sizeof "loc00.lng" > IO_NAME_SIZE) return -2;
  for (int i = 0; i < kMaxLocaleFiles; ++i) {
    char file[IO_NAME_SIZE];
    memcpy(file, dir, n);
    snprintf(file + n, sizeof file - n, "loc%02d.lng", i);
    if (!IO_fileexists(gsv, file)) break;
    if (LocParseConfig(gsv, file, locale) < 0) return -2;
  }
  return 0;
}

// The installation's folder sub below its platform folder ("" for the platform folder itself),
// in the platform's form, on the locale's heap; null when it does not exist.
char* PlatformFolder(Gsv* gsv, KduLocale* locale, const char* sub, bool* failed) {
  const char* install = IO_get_install_dir(gsv);
  if (install == nullptr || install[0] == '\0') return nullptr;
  char dir[IO_NAME_SIZE];
  int n = snprintf(dir, sizeof dir, "%s/%s/%s", install, kPlatformDir, sub);
  if (n < 0 || n >= static_cast<int>(sizeof dir) || !IO_isdir(gsv, dir)) return nullptr;
  char external[IO_NAME_SIZE];
  const char* exported = IO_fname_export(gsv, dir, external);
  char* copy =
      exported != nullptr ? HEAP_strcpy(gsv, locale->heap, exported, HEAP_NO_COLOR) : nullptr;
  if (copy == nullptr) *failed = true;
  return copy;
}

int Environment(Gsv* gsv, KduLocale* locale) {
  bool failed = false;
  locale->platform_dir = PlatformFolder(gsv, locale, "", &failed);
  locale->binary_dir = PlatformFolder(gsv, locale, "bin/", &failed);
  locale->system_context = IO_get_kos_context(gsv);
  return failed ? -2 : 0;
}

const GsvLocaleFiles kLocaleFiles = {
    .find = FindLocale,
    .read = ReadLocale,
    .environment = Environment,
};

}  // namespace

int LocFilesPkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  gsv->hooks.parse_charset = CSetParse;
  gsv->hooks.locale_files = &kLocaleFiles;
  return 0;
}

namespace zyn_locf {

int ReadFlags(Gsv* gsv, const char* path) {
  const char* install = IO_get_install_dir(gsv);
  size_t n = install != nullptr ? strlen(install) : 0;
  while (n > 1 && install[n - 1] == '/') --n;
  // Inside means below the installation folder by name, with no step back up on the way.
  bool inside = n > 0 && path != nullptr && strncmp(path, install, n) == 0 && path[n] == '/' &&
                strstr(path + n, "/../") == nullptr;
  return inside ? 0 : CDB_READ_UNTRUSTED;
}

int At(Gsv* gsv, const CdbNode* node) {
  if (node != nullptr)
    MSG_message(gsv, MCLASS_ERROR, LOCF_E_AT, node->file != nullptr ? node->file : "",
                static_cast<int>(node->line));
  return -2;
}

int Fail(Gsv* gsv, const CdbNode* node, int code, ...) {
  va_list arguments;
  va_start(arguments, code);
  MSG_messagev(gsv, MCLASS_ERROR, code, arguments);
  va_end(arguments);
  return At(gsv, node);
}

int CharArg(Gsv* gsv, CdbNode* node, int i, uint32_t* code, uint32_t* length) {
  if (LocGetCDBChar(gsv, Text(gsv, node, i), code, length) == 0) return 0;
  return Fail(gsv, node, LOCF_E_CHAR);
}

int TableTexts(Gsv* gsv, CdbNode* node, uint8_t* table, int past_code) {
  int32_t at = 0;  // where the next text goes when it gives position 0
  for (CdbNode* t : Children{gsv, node}) {
    int32_t position = Int(gsv, t, 1);
    uint32_t count = 0;
    const uint8_t* bytes = Bytes(gsv, t, 2, &count);
    if (position < 0 || position > 255) return Fail(gsv, t, LOCF_E_POSITION, position);
    if (position != 0) at = position;
    if (at + static_cast<int32_t>(count) > 256) return Fail(gsv, t, past_code, 256);
    if (count > 0) memcpy(table + at, bytes, count);
    at += static_cast<int32_t>(count);
  }
  return 0;
}

int BuildMap(KduCharSet* set, HEAP* heap, const char* target, uint16_t form, uint32_t invalid,
             uint8_t invalid_length, const std::vector<MapEntry>& entries, CdbNode* where,
             CSetMap** out) {
  *out = nullptr;
  Gsv* gsv = set->gsv;
  const uint32_t source_form = form & 0xFu;
  const uint32_t target_form = form & 0xF0u;
  const uint32_t fixed = target_form == 16 ? 1 : target_form == 32 ? 2 : target_form == 64 ? 3 : 0;
  if (entries.size() > (source_form == 1 ? 256u : 65536u))
    return Fail(gsv, where, LOCF_E_TOO_MANY, source_form == 1 ? 256 : 65536);
  for (const MapEntry& e : entries) {
    bool source_fits = source_form == 1 ? e.source_length == 1 : e.source_length <= 2;
    if (e.source_length == 2 && (e.source & 0xFFu) == 0xFFu) source_fits = false;
    bool target_fits = fixed != 0 ? e.target_length <= fixed : e.target_length <= 3;
    if (!source_fits || !target_fits)
      return Fail(gsv, e.node, LOCF_E_MAP_ENTRY, static_cast<int>(e.source_length),
                  static_cast<int>(e.target_length), target);
  }

  auto* array =
      static_cast<CSetLinearArray*>(HEAP_alloc(gsv, heap, sizeof(CSetLinearArray), HEAP_NO_COLOR));
  if (array != nullptr) {
    array->heap = heap;
    array->target = HEAP_strcpy(gsv, heap, target, HEAP_NO_COLOR);
    array->capacity = static_cast<uint32_t>(entries.size()) + 2;
    array->entries = static_cast<CSetLinearEntry*>(
        HEAP_alloc_huge(gsv, heap, array->capacity * static_cast<uint32_t>(sizeof(CSetLinearEntry)),
                        HEAP_NO_COLOR));
  }
  if (array == nullptr || array->target == nullptr || array->entries == nullptr) {
    LocDestroyLinearArray(gsv, array);
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return At(gsv, where);
  }
  array->form = form;
  array->invalid = invalid;
  array->invalid_length = invalid_length;
  for (const MapEntry& e : entries)
    array->entries[array->count++] = CSetLinearEntry{
        e.source, e.target,
        static_cast<uint16_t>(SourceFlag(e.source_length) | TargetFlag(e.target_length))};
  int status = CSetNewMap(set, array, out);
  LocDestroyLinearArray(gsv, array);
  if (status < 0) return Fail(gsv, where, LOCF_E_MAP, target);
  return 0;
}

}  // namespace zyn_locf
