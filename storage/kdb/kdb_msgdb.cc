// The message database: the reader of the session's texts behind the message package's hook
// (gsv->hooks.message_db, installed by KDBE_initialize), and the provider sets and message lists
// of <zyn/msgdb.h>, whose locale providers read the same database format.
//
// A message database is a record database with one field per letter and number of a code, named
// "%c%1X" ("E0" to "EF" for negative codes, "M0" to "MF" for the others). In the field of a code:
// record 0 holds a title (64 bytes), record group + 1 (1 to 32) the group entry (the group label,
// a zero byte and the decimal number of the record where the group's texts begin, 64 bytes in
// all), and that record plus the code's index its text (at most 255 bytes).
//
// The session's database is the file "zyn20.rsd" in the home folder of the current locale or of a
// locale it was made from, or in "common/english/" of the installation without a current locale.
// Its version (the text of code -32768) must be at least 7; an older database warns and is used
// all the same.
//
// A text read from a database is a format from a data file: before it is used it is checked
// against the arguments the callers of its code pass (those the message table's text takes), so
// that a wrong or damaged database can never make the formatter read an argument of another type.
// Every text a provider makes comes from the set's allocator and goes back through the free
// function of the provider that made it.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include <zyn/allocator.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/msgdb.h>
#include <zyn/paths.h>
#include <zyn/sync.h>
#include "runtime/format/format_lib.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/messages/msg_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int kTitleSize = 64;
constexpr int kGroupSize = 64;
constexpr int kFirstText = 33;  // records 1 to 32 are the group entries
constexpr int kMinVersion = 7;
constexpr int kVersionCode = -32768;
constexpr char kBase[] = "zyn20";
constexpr char kExtension[] = "rsd";

void CopyBounded(char* out, const char* text, size_t size) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

// Opens a database for reading with only fatal messages passing: 0 with *db, or -2.
int OpenQuiet(Gsv* gsv, const char* path, KdbHandle** db) {
  *db = nullptr;
  const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  const int rc = KDB_open(gsv, db, path, 0);
  MsgClassPushMask(gsv, mask);
  if (rc != 0) {
    if (*db != nullptr) KDB_destroy(gsv, *db);
    *db = nullptr;
    return -2;
  }
  return 0;
}

// Reads at most size bytes of record of field, quietly: 0, or -2 for a record the field does not
// have or a failed read.
int ReadRecord(Gsv* gsv, KdbHandle* db, int field, int32_t record, void* buffer, int32_t size) {
  KdbQuiet quiet(gsv);
  const int32_t count = KDBF_num_entries(gsv, db, field);
  if (record < 0 || record >= count) return -2;
  return KDBF_read_entry(gsv, db, field, record, buffer, size) == 0 ? 0 : -2;
}

// A text taken from a database may be used for code when it takes a leading part of the
// arguments its callers pass (in the same order, of the same types).
bool Fits(int code, const char* text) {
  char wanted[MSG_TEXT_SIZE], taken[MSG_TEXT_SIZE];
  if (StrFormatArguments(text, taken, sizeof taken) < 0) return false;
  const char* reference = MsgTableText(code);
  if (reference == nullptr) return taken[0] == '\0';
  if (StrFormatArguments(reference, wanted, sizeof wanted) < 0) return false;
  return strncmp(wanted, taken, strlen(taken)) == 0;
}

// Reads the text (MSG_TEXT_SIZE bytes) of code from an open database, and its title (64 bytes)
// and group label (64 bytes) when those are not null. A text must take the arguments of the
// table's text of the code, or fewer, in the same order; one that takes others is replaced by the
// table's (a code without a table text may only have a text that takes none). 0, or -2 when the
// code has no text there (its outputs empty).
int ReadText(Gsv* gsv, KdbHandle* db, int code, char* title, char* group, char* text) {
  text[0] = '\0';
  if (title != nullptr) title[0] = '\0';
  if (group != nullptr) group[0] = '\0';
  if (db == nullptr) return -2;
  const uint16_t u = static_cast<uint16_t>(code);
  const int number = (u >> 11) & 15, g = (u >> 6) & 31, index = u & 63;
  char name[4];
  STR_sprintf(nullptr, name, sizeof name, "%c%1X", (u & 0x8000) ? 'E' : 'M', number);
  const int field = KDBN_id_quiet(gsv, db, name);
  if (field < 0) return -2;
  if (title != nullptr) {
    if (ReadRecord(gsv, db, field, 0, title, kTitleSize) != 0) return -2;
    title[kTitleSize - 1] = '\0';
  }
  char entry[kGroupSize + 1] = {};
  if (ReadRecord(gsv, db, field, g + 1, entry, kGroupSize) != 0) return -2;
  entry[kGroupSize] = '\0';
  const size_t label = strnlen(entry, kGroupSize);
  const long start = label + 1 < kGroupSize ? strtol(entry + label + 1, nullptr, 10) : 0;
  if (start < kFirstText || start > INT32_MAX - 64) return -2;
  char read[MSG_TEXT_SIZE] = {};
  if (ReadRecord(gsv, db, field, static_cast<int32_t>(start + index), read, MSG_TEXT_SIZE - 1) != 0)
    return -2;
  read[MSG_TEXT_SIZE - 1] = '\0';
  if (read[0] == '\0') return -2;
  // A text that does not take what its callers pass gives way to the table's own.
  const char* use = read;
  if (!Fits(code, read)) {
    use = MsgTableText(code);
    if (use == nullptr) return -2;
  }
  CopyBounded(text, use, MSG_TEXT_SIZE);
  if (group != nullptr) CopyBounded(group, entry, kGroupSize);
  return 0;
}

// A path of dir and name (dir with or without its closing '/'); false when it does not fit.
bool Join(const char* dir, const char* name, char* out) {
  const size_t n = strlen(dir);
  const bool slash = n > 0 && dir[n - 1] == '/';
  return n + strlen(name) + 2 < IO_NAME_SIZE &&
         STR_sprintf(nullptr, out, IO_NAME_SIZE, slash ? "%s%s" : "%s/%s", dir, name) > 0;
}

// Opens the session's message database: 0, 2 (none found or none readable; reported) or 3 (older
// than version 7; warned, kept open).
int OpenSession(Gsv* gsv, KdbPkg& pkg) {
  if (pkg.message_db != nullptr) {
    KDB_destroy(gsv, pkg.message_db);
    pkg.message_db = nullptr;
  }
  for (KdbTextMemo& memo : pkg.memos) memo.db = nullptr;  // a new handle may take the address
  char file[32];
  STR_sprintf(nullptr, file, sizeof file, "%s.%s", kBase, kExtension);
  char path[IO_NAME_SIZE] = "";
  bool found = false;
  if (KduLocale* locale = LocSessionLocale(gsv); locale != nullptr) {
    // The locale, then each locale it was made from.
    for (KduLocale* l = locale; l != nullptr && !found; l = l->template_locale)
      if (l->home != nullptr && Join(l->home, file, path)) found = IO_isfile(gsv, path) == 1;
  } else {
    const char* install = IO_get_install_dir(gsv);
    char common[IO_NAME_SIZE];
    if (install != nullptr && Join(install, "common/english", common) && Join(common, file, path))
      found = IO_isfile(gsv, path) == 1;
  }
  if (!found) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MSGDB, path);
    return 2;
  }
  KdbHandle* db = nullptr;
  if (OpenQuiet(gsv, path, &db) != 0) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_MSGDB_INIT, path);
    return 2;
  }
  char version[MSG_TEXT_SIZE];
  int rc;
  {
    const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
    rc = ReadText(gsv, db, kVersionCode, nullptr, nullptr, version);
    MsgClassPushMask(gsv, mask);
  }
  if (rc != 0) {
    KDB_destroy(gsv, db);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_MSGDB_INIT, path);
    return 2;
  }
  pkg.message_db = db;
  if (atoi(version) < kMinVersion) {
    MSG_message(gsv, MCLASS_WARNING, MSG_B_MSGDB_VERSION, version, path);
    return 3;
  }
  return 0;
}

// The message package's hook (the contract is in runtime/gsv.h).
int SessionText(Gsv* gsv, int code, char* title, char* group, char* text, char* opened,
                int opened_size) {
  text[0] = '\0';
  if (opened != nullptr && opened_size > 0) opened[0] = '\0';
  if (gsv == nullptr || gsv->kdb == nullptr) return -2;
  KdbPkg& pkg = *gsv->kdb;
  if (pkg.message_db == nullptr) {
    if (OpenSession(gsv, pkg) == 2) return 2;
    const char* name = KDB_descriptor(gsv, pkg.message_db);
    if (opened != nullptr && opened_size > 0 && name != nullptr)
      CopyBounded(opened, name, static_cast<size_t>(opened_size));
  }
  // A title is read from the database each time; a text and its group are kept per code for as
  // long as the database stays open (it is only read).
  if (title != nullptr) return ReadText(gsv, pkg.message_db, code, title, group, text);
  KdbTextMemo& memo = pkg.memos[static_cast<uint16_t>(code) % kKdbTextMemos];
  if (memo.db == pkg.message_db && memo.code == code) {
    CopyBounded(text, memo.text, MSG_TEXT_SIZE);
    if (group != nullptr) CopyBounded(group, memo.group, kGroupSize);
    return 0;
  }
  char kept_group[kGroupSize];
  const int rc = ReadText(gsv, pkg.message_db, code, nullptr, kept_group, text);
  if (group != nullptr) CopyBounded(group, kept_group, kGroupSize);
  if (rc == 0) {
    memo.db = pkg.message_db;
    memo.code = code;
    CopyBounded(memo.group, kept_group, kGroupSize);
    CopyBounded(memo.text, text, MSG_TEXT_SIZE);
  }
  return rc;
}

}  // namespace

void KdbInstallMessageDb(Gsv* gsv) {
  if (gsv != nullptr) gsv->hooks.message_db = SessionText;
}

namespace {

// The default provider's text, formatted without a session-global state.
char* DefaultText(MsgDb* set, uintptr_t, int cls, int code, va_list args) {
  char text[MSG_TEXT_SIZE];
  va_list ap;
  va_copy(ap, args);
  int n;
  if (code == MSG_S_FORMAT) {
    const char* format = va_arg(ap, const char*);
    n = STR_vsprintf(nullptr, text, sizeof text, format, ap);
  } else if (code == MSG_S_VERBATIM) {
    n = STR_vsprintf(nullptr, text, sizeof text, "%$1s", ap);
  } else {
    n = STR_sprintf(nullptr, text, sizeof text, "MCLASS %ld: %lu", static_cast<long>(cls),
                    static_cast<unsigned long>(static_cast<uint32_t>(code)));
  }
  va_end(ap);
  if (n < 0) text[0] = '\0';
  return static_cast<char*>(KMemBCopy(set->allocator, text, strlen(text) + 1));
}

void AllocatorFree(MsgDb* set, uintptr_t, char* text) {
  if (text != nullptr) set->allocator->free(set->allocator, text);
}

void StandardDestroy(MsgDb* set) {
  for (int i = set->count - 1; i >= 0; --i)
    if (set->destroys[i] != nullptr) set->destroys[i](set, set->argument[i]);
  set->count = 0;
  if (set->made_here) set->allocator->free(set->allocator, set);
}

// A provider of a locale's message database.
struct LocaleProvider {
  Gsv* gsv;
  Mutex mutex;
  KdbHandle* db;
  KduLocale* locale;
};

char* LocaleText(MsgDb* set, uintptr_t argument, int, int code, va_list args) {
  LocaleProvider* p = reinterpret_cast<LocaleProvider*>(argument);
  char format[MSG_TEXT_SIZE];
  char title[kTitleSize];
  MutexLock(p->gsv, &p->mutex);
  int rc;
  {
    MsgNoYield no_yield(p->gsv);
    rc = ReadText(p->gsv, p->db, code, title, nullptr, format);
  }
  MutexUnlock(p->gsv, &p->mutex);
  if (rc != 0 || format[0] == '\0') return nullptr;
  char text[MSG_TEXT_SIZE];
  va_list ap;
  va_copy(ap, args);
  const int n = STR_vsprintf(nullptr, text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return nullptr;
  return static_cast<char*>(KMemBCopy(set->allocator, text, strlen(text) + 1));
}

void LocaleDestroy(MsgDb* set, uintptr_t argument) {
  LocaleProvider* p = reinterpret_cast<LocaleProvider*>(argument);
  if (p->db != nullptr) KDB_destroy(p->gsv, p->db);
  MutexDestroy(p->gsv, &p->mutex);
  set->allocator->free(set->allocator, p);
}

void LocaleSetDestroy(MsgDb* set) {
  MsgDbLocaleSet* record = reinterpret_cast<MsgDbLocaleSet*>(set);
  KAllocator* allocator = set->allocator;
  if (record->previous != nullptr) record->previous(set);
  allocator->free(allocator, record);
  allocator->destroy(allocator);
}

int Push(MsgDb* set, MsgDbTextFn text, MsgDbFreeFn free, MsgDbDestroyFn destroy,
         uintptr_t argument) {
  if (set->count >= MSGDB_PROVIDERS) return -2;
  const int i = set->count++;
  set->text[i] = text;
  set->free[i] = free;
  set->destroys[i] = destroy;
  set->argument[i] = argument;
  return 0;
}

// The newest provider's database, or null when it has none.
const LocaleProvider* NewestDatabase(const MsgDb* set) {
  if (set->count < 1 || set->text[set->count - 1] != LocaleText) return nullptr;
  return reinterpret_cast<const LocaleProvider*>(set->argument[set->count - 1]);
}

}  // namespace

extern "C" {

ZYN_API MsgDb* MsgDbNew(KAllocator* allocator, MsgDb* set) {
  if (allocator == nullptr) return nullptr;
  bool made = false;
  if (set == nullptr) {
    set = static_cast<MsgDb*>(allocator->allocate(allocator, sizeof(MsgDb)));
    if (set == nullptr) return nullptr;
    made = true;
  }
  const int32_t kind = set->kind;
  memset(set, 0, sizeof(MsgDb));
  set->kind = kind != 0 ? kind : 1;
  set->allocator = allocator;
  set->destroy = StandardDestroy;
  set->made_here = made ? 1 : 0;
  Push(set, DefaultText, AllocatorFree, nullptr, 0);
  return set;
}

ZYN_API void MsgDbDelete(MsgDb* set) {
  if (set != nullptr && set->destroy != nullptr) set->destroy(set);
}

ZYN_API KAllocator* MsgDbVma(MsgDb* set) {
  return set != nullptr ? set->allocator : nullptr;
}

ZYN_API int MsgDbTextV(MsgDb* set, char** out, int cls, int code, va_list args) {
  if (out != nullptr) *out = nullptr;
  if (set == nullptr || out == nullptr) return -2;
  for (int i = set->count - 1; i >= 0; --i) {
    va_list ap;
    va_copy(ap, args);
    char* text = set->text[i](set, set->argument[i], cls, code, ap);
    va_end(ap);
    if (text != nullptr) {
      *out = text;
      return i;
    }
  }
  return -2;
}

ZYN_API int MsgDbText(MsgDb* set, char** out, int cls, int code, ...) {
  va_list args;
  va_start(args, code);
  const int rc = MsgDbTextV(set, out, cls, code, args);
  va_end(args);
  return rc;
}

ZYN_API void MsgDbTextFree(MsgDb* set, int provider, char* text) {
  if (set == nullptr || text == nullptr || provider < 0 || provider >= set->count) return;
  if (set->free[provider] != nullptr) set->free[provider](set, set->argument[provider], text);
}

ZYN_API int MsgDbSetLocale(Gsv* gsv, MsgDb* set, KduLocale* locale, const char* base) {
  if (gsv == nullptr || set == nullptr || locale == nullptr || locale->name == nullptr) return -2;
  if (set->count >= MSGDB_PROVIDERS) return -2;
  const char* install = IO_get_install_dir(gsv);
  if (install == nullptr) return -2;
  char path[IO_NAME_SIZE];
  const size_t n = strlen(install);
  if (STR_sprintf(gsv, path, sizeof path,
                  n > 0 && install[n - 1] == '/' ? "%scommon/%s/%s.%s" : "%s/common/%s/%s.%s",
                  install, locale->name, base != nullptr ? base : kBase, kExtension) < 0 ||
      n + strlen(locale->name) + (base != nullptr ? strlen(base) : 5) + 13 >= sizeof path)
    return -2;
  auto* p = static_cast<LocaleProvider*>(
      set->allocator->allocate(set->allocator, sizeof(LocaleProvider)));
  if (p == nullptr) return -2;
  new (p) LocaleProvider{gsv, {}, nullptr, locale};
  int rc;
  {
    const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
    rc = OpenQuiet(gsv, path, &p->db);
    MsgClassPushMask(gsv, mask);
  }
  if (rc != 0 || MutexInit(gsv, &p->mutex, 0) != 0) {
    if (rc == 0) KDB_destroy(gsv, p->db);
    set->allocator->free(set->allocator, p);
    return -2;
  }
  return Push(set, LocaleText, AllocatorFree, LocaleDestroy, reinterpret_cast<uintptr_t>(p));
}

ZYN_API MsgDb* MsgDbLocaleNew(Gsv* gsv, KduLocale* locale, const char* base) {
  if (gsv == nullptr || locale == nullptr) return nullptr;
  char name[64];
  STR_sprintf(gsv, name, sizeof name, "MsgDb: %s", base != nullptr ? base : kBase);
  KAllocator* allocator = KHeapAllocatorNew(gsv, name);
  if (allocator == nullptr) return nullptr;
  auto* record =
      static_cast<MsgDbLocaleSet*>(allocator->allocate(allocator, sizeof(MsgDbLocaleSet)));
  if (record == nullptr) {
    allocator->destroy(allocator);
    return nullptr;
  }
  record->set.kind = 2;
  MsgDb* set = MsgDbNew(allocator, &record->set);
  record->previous = set->destroy;
  record->locale = locale;
  set->destroy = LocaleSetDestroy;
  if (MsgDbSetLocale(gsv, set, locale, base) < 0) {
    MsgDbDelete(set);
    return nullptr;
  }
  return set;
}

ZYN_API int MsgDbMessageV(Gsv* gsv, MsgDb* set, int cls, int code, int to_handler, va_list args) {
  if (set == nullptr) return MSG_messagev(gsv, cls, code, args);
  char* text = nullptr;
  const int provider = MsgDbTextV(set, &text, cls, code, args);
  if (provider < 0) return -2;
  if (to_handler) {
    char group[kGroupSize] = "";
    char ignored[MSG_TEXT_SIZE];
    if (const LocaleProvider* p = NewestDatabase(set)) {
      MutexLock(p->gsv, const_cast<Mutex*>(&p->mutex));
      {
        MsgNoYield no_yield(p->gsv);
        ReadText(p->gsv, p->db, code, nullptr, group, ignored);
      }
      MutexUnlock(p->gsv, const_cast<Mutex*>(&p->mutex));
    }
    MsgToHandler(gsv, cls, code, group, text);
  } else {
    IO_printf(gsv, "%s\n", text);
  }
  MsgDbTextFree(set, provider, text);
  return 0;
}

ZYN_API int MsgDbMessage(Gsv* gsv, MsgDb* set, int cls, int code, int to_handler, ...) {
  va_list args;
  va_start(args, to_handler);
  const int rc = MsgDbMessageV(gsv, set, cls, code, to_handler, args);
  va_end(args);
  return rc;
}

ZYN_API MsgList* MsgListNew(MsgDb* set) {
  if (set == nullptr) return nullptr;
  auto* list = static_cast<MsgList*>(set->allocator->allocate(set->allocator, sizeof(MsgList)));
  if (list == nullptr) return nullptr;
  memset(list, 0, sizeof(MsgList));
  list->set = set;
  return list;
}

ZYN_API void MsgListFree(MsgList* list) {
  if (list == nullptr) return;
  MsgDb* set = list->set;
  for (int i = 0; i < list->count; ++i) MsgDbTextFree(set, list->providers[i], list->texts[i]);
  set->allocator->free(set->allocator, list);
}

ZYN_API int MsgMessageV(MsgList* list, int cls, int code, va_list args) {
  if (list == nullptr || list->count >= MSGLIST_SIZE) return -2;
  char* text = nullptr;
  const int provider = MsgDbTextV(list->set, &text, cls, code, args);
  if (provider < 0) return -2;
  const int i = list->count++;
  list->texts[i] = text;
  list->providers[i] = static_cast<uint16_t>(provider);
  list->classes[i] = static_cast<uint16_t>(cls);
  list->codes[i] = static_cast<int16_t>(code);
  return 0;
}

ZYN_API int MsgMessage(MsgList* list, int cls, int code, ...) {
  va_list args;
  va_start(args, code);
  const int rc = MsgMessageV(list, cls, code, args);
  va_end(args);
  return rc;
}

ZYN_API int MsgListCount(const MsgList* list) {
  return list != nullptr ? list->count : 0;
}

ZYN_API const char* MsgListText(const MsgList* list, int index) {
  return list != nullptr && index >= 0 && index < list->count ? list->texts[index] : nullptr;
}

ZYN_API int MsgListClass(const MsgList* list, int index) {
  return list != nullptr && index >= 0 && index < list->count ? list->classes[index] : 0;
}

ZYN_API int MsgListCode(const MsgList* list, int index) {
  return list != nullptr && index >= 0 && index < list->count ? list->codes[index] : 0;
}

}  // extern "C"
