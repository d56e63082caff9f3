// Provider sets and message lists: texts of (class, code, arguments) from a stack of providers,
// newest first, for code that has no session-global state of its own; the providers of a locale
// read its message database.
//
// Every text a provider makes comes from the set's allocator and goes back through the free
// function of the provider that made it. A database text is checked against the arguments its
// code's callers pass before it is formatted (msgdb_internal.h).
#include <cstdarg>
#include <cstring>
#include <new>

#include <zyn/allocator.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include "runtime/gsv.h"
#include "runtime/messages/msgdb_internal.h"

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
  void* db;
  KduLocale* locale;
};

char* LocaleText(MsgDb* set, uintptr_t argument, int, int code, va_list args) {
  LocaleProvider* p = reinterpret_cast<LocaleProvider*>(argument);
  char format[MSG_TEXT_SIZE];
  char title[kMsgTitleSize];
  MutexLock(p->gsv, &p->mutex);
  int rc;
  {
    MsgNoYield no_yield(p->gsv);
    rc = MsgDbReadText(p->gsv, p->gsv->msg.store, p->db, code, title, nullptr, format);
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
  if (p->db != nullptr) p->gsv->msg.store->close(p->gsv, p->db);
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
  if (set->count >= MSGDB_PROVIDERS || gsv->msg.store == nullptr) return -2;
  const char* install = IO_get_install_dir(gsv);
  if (install == nullptr) return -2;
  char path[IO_NAME_SIZE];
  const size_t n = strlen(install);
  if (STR_sprintf(gsv, path, sizeof path,
                  n > 0 && install[n - 1] == '/' ? "%scommon/%s/%s.%s" : "%s/common/%s/%s.%s",
                  install, locale->name, base != nullptr ? base : kMsgDbBase,
                  kMsgDbExtension) < 0 ||
      n + strlen(locale->name) + (base != nullptr ? strlen(base) : 5) + 13 >= sizeof path)
    return -2;
  auto* p = static_cast<LocaleProvider*>(
      set->allocator->allocate(set->allocator, sizeof(LocaleProvider)));
  if (p == nullptr) return -2;
  new (p) LocaleProvider{gsv, {}, nullptr, locale};
  int rc;
  {
    const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
    rc = gsv->msg.store->open(gsv, path, &p->db);
    MsgClassPushMask(gsv, mask);
  }
  if (rc != 0 || MutexInit(gsv, &p->mutex, 0) != 0) {
    if (rc == 0) gsv->msg.store->close(gsv, p->db);
    set->allocator->free(set->allocator, p);
    return -2;
  }
  return Push(set, LocaleText, AllocatorFree, LocaleDestroy, reinterpret_cast<uintptr_t>(p));
}

ZYN_API MsgDb* MsgDbLocaleNew(Gsv* gsv, KduLocale* locale, const char* base) {
  if (gsv == nullptr || locale == nullptr) return nullptr;
  char name[64];
  STR_sprintf(gsv, name, sizeof name, "MsgDb: %s", base != nullptr ? base : kMsgDbBase);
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
    char group[kMsgGroupSize] = "";
    char ignored[MSG_TEXT_SIZE];
    if (const LocaleProvider* p = NewestDatabase(set)) {
      MutexLock(p->gsv, const_cast<Mutex*>(&p->mutex));
      {
        MsgNoYield no_yield(p->gsv);
        MsgDbReadText(p->gsv, p->gsv->msg.store, p->db, code, nullptr, group, ignored);
      }
      MutexUnlock(p->gsv, const_cast<Mutex*>(&p->mutex));
    }
    if (gsv != nullptr && gsv->msg.handler != nullptr)
      gsv->msg.handler(gsv, gsv->msg.handler_arg, cls, code, group, text);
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
