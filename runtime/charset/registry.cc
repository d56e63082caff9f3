// Character-set objects and the registry in which they are found by name.
#include <cstring>

#include <zyn/callback.h>
#include <zyn/charset.h>
#include <zyn/drvr.h>
#include <zyn/fname.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include "runtime/charset/cset_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

constexpr int kSearchData = 5;  // IO_findfile: along the data search path

// Properties asked of a character-set driver, in the order the driver interface fixes.
const char* const kDriverEntries[] = {
    "DriverNew",     "DriverFree",     "strlen",     "strcpy",       "strncpy",
    "strcat",        "strncat",        "streq",      "strneq",       "strchr",
    "strrchr",       "nextchar",       "charlen",    "charncpy",     "charncat",
    "charcat",       "currchar",       "Name",       "MajorVersion", "MinorVersion",
    "CharSetInit",   "CharSetDestroy", "MappingNew", "MapExpFactor", "MapString",
    "MapStringFree", "MappingDestroy", "MapInit",    "MapFree",      "Copyright",
    "autorec",       "APIVersion",     nullptr};

// Operation slot filled by each driver property (-1: not a slot).
constexpr int kEntrySlot[] = {-1,
                              -1,
                              CSET_SLOT_strlen,
                              CSET_SLOT_strcpy,
                              CSET_SLOT_strncpy,
                              CSET_SLOT_strcat,
                              CSET_SLOT_strncat,
                              CSET_SLOT_streq,
                              CSET_SLOT_strneq,
                              CSET_SLOT_strchr,
                              CSET_SLOT_strrchr,
                              CSET_SLOT_nextchar,
                              CSET_SLOT_charlen,
                              CSET_SLOT_charncpy,
                              CSET_SLOT_charncat,
                              CSET_SLOT_charcat,
                              CSET_SLOT_currchar,
                              -1,
                              -1,
                              -1,
                              -1,
                              -1,
                              CSET_SLOT_MappingNew,
                              CSET_SLOT_MapExpFactor,
                              CSET_SLOT_MapString,
                              CSET_SLOT_MapStringFree,
                              CSET_SLOT_MappingDestroy,
                              CSET_SLOT_MapInit,
                              CSET_SLOT_MapFree,
                              -1,
                              CSET_SLOT_autorec,
                              -1};
constexpr int kEntryApiVersion = 31;
constexpr uint32_t kKeepLock = 1;  // MakeCallBackX flag: keep the session lock

LocalePkg* Pkg(Gsv* gsv) {
  return gsv != nullptr ? gsv->locale_pkg : nullptr;
}

// Registry slot of set, or -1.
int SlotOf(Gsv* gsv, const KduCharSet* set) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || set == nullptr) return -1;
  for (int i = pkg->charset_count - 1; i >= 0; --i)
    if (pkg->charsets[i] == set) return i;
  return -1;
}

// The default template: the default locale's set when the locale package has cached one, else
// the registered "850".
KduCharSet* DefaultTemplate(Gsv* gsv) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return nullptr;
  if (pkg->default_charset == nullptr) {
    KduCharSet* found = nullptr;
    if (CSetRegisterFindCharSet(gsv, "850", &found) == 0) pkg->default_charset = found;
  }
  return pkg->default_charset;
}

}  // namespace

// Makes set a copy of source with bindings of its own on the set's heap, so that the two never
// share a driver context.
bool CSetCopyFields(KduCharSet* set, const KduCharSet* source) {
  HEAP* heap = set->heap;
  Gsv* gsv = set->gsv;
  memcpy(static_cast<void*>(set), source, sizeof *set);
  set->heap = heap;
  set->gsv = gsv;
  set->name = nullptr;
  set->home = nullptr;
  set->copies = 0;
  set->flags &= ~(CSET_FLAG_TEMPLATE | CSET_FLAG_DESTROY_PENDING);
  set->bindings = nullptr;
  CSetDriverBinding** tail = &set->bindings;
  for (const CSetDriverBinding* b = source->bindings; b != nullptr; b = b->next) {
    auto* copy = static_cast<CSetDriverBinding*>(
        HEAP_alloc(gsv, heap, sizeof(CSetDriverBinding), HEAP_NO_COLOR));
    if (copy == nullptr) return false;
    *copy = *b;
    copy->next = nullptr;
    copy->context = 0;
    if (b->specification != nullptr) {
      copy->specification = HEAP_strcpy(gsv, heap, b->specification, HEAP_NO_COLOR);
      if (copy->specification == nullptr) return false;
    }
    for (CSetOpSlot& slot : set->ops)
      if (slot.binding == b) slot.binding = copy;
    *tail = copy;
    tail = &copy->next;
  }
  return true;
}

namespace {

// A set's name is looked up as "<name>.cs" along the search path, and names come from data
// (descriptions, locale files, documents): only a bare name may lead to a file.
bool BareName(const char* name) {
  return name[0] != '\0' && name[0] != '.' && strchr(name, '/') == nullptr &&
         strchr(name, '\\') == nullptr;
}

// Reads a description file into set through the description reader's hook; without the reader
// no description can be read.
int ReadDescription(Gsv* gsv, const char* path, KduCharSet* set) {
  if (gsv->hooks.parse_charset != nullptr) return gsv->hooks.parse_charset(gsv, path, set);
  MSG_message(gsv, MCLASS_ERROR, CSET_E_PARSE, path);
  return -2;
}

void DestroyBindings(KduCharSet* set) {
  for (CSetDriverBinding* b = set->bindings; b != nullptr; b = b->next) CSetCharSetDestroy(set, b);
}

}  // namespace

namespace zyn_cset {

int16_t CallSlot(KduCharSet* cs, int slot, int kind, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                 uintptr_t a4) {
  const CSetOpSlot& s = cs->ops[slot];
  return static_cast<int16_t>(MakeCallBackX(cs->gsv, kind,
                                            reinterpret_cast<MakeCallBackFn>(s.function), a1, a2,
                                            a3, a4, 0, static_cast<int>(s.flags | kKeepLock)));
}

void ReleaseSet(Gsv* gsv, KduCharSet* set) {
  LocalePkg* pkg = Pkg(gsv);
  int slot = SlotOf(gsv, set);
  if (slot >= 0) pkg->charsets[slot] = nullptr;
  if (pkg != nullptr && pkg->default_charset == set) pkg->default_charset = nullptr;
  if (pkg != nullptr && pkg->current_charset == set) pkg->current_charset = nullptr;
  KduCharSet* parent = set->parent;
  HEAP_destroy(gsv, set->heap);
  // A parent destroyed while this copy lived goes with its last copy.
  if (parent != nullptr && parent->copies > 0) {
    --parent->copies;
    if (parent->copies == 0 && (parent->flags & CSET_FLAG_DESTROY_PENDING)) ReleaseSet(gsv, parent);
  }
}

}  // namespace zyn_cset

KduCharSet* CSetCurrent(Gsv* gsv) {
  LocalePkg* pkg = Pkg(gsv);
  return pkg != nullptr ? pkg->current_charset : nullptr;
}

int CSetNewCopy(Gsv* gsv, KduCharSet* source, KduCharSet** out) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || source == nullptr || out == nullptr) return -2;
  if (source->flags & CSET_FLAG_TEMPLATE) return KduCharSetNew(gsv, out, source->name);
  HEAP* heap = HEAP_create(gsv, 0, 0, "CharSet");
  KduCharSet* set =
      heap ? static_cast<KduCharSet*>(HEAP_alloc(gsv, heap, sizeof(KduCharSet), HEAP_NO_COLOR))
           : nullptr;
  if (set == nullptr) {
    if (heap != nullptr) HEAP_destroy(gsv, heap);
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return -2;
  }
  set->heap = heap;
  set->gsv = gsv;
  bool ok = CSetCopyFields(set, source);
  set->parent = source;
  if (ok) {
    set->name = HEAP_strcpy(gsv, heap, source->name != nullptr ? source->name : "", HEAP_NO_COLOR);
    if (source->home != nullptr) set->home = HEAP_strcpy(gsv, heap, source->home, HEAP_NO_COLOR);
    ok = set->name != nullptr && (source->home == nullptr || set->home != nullptr);
  }
  for (CSetDriverBinding* b = set->bindings; ok && b != nullptr; b = b->next)
    if (CSetCharSetInit(set, b) != 0) ok = false;
  if (ok) ok = CSetRegisterCharSet(gsv, set) == 0;
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOT_MADE, source->name != nullptr ? source->name : "");
    HEAP_destroy(gsv, heap);
    return -2;
  }
  *out = set;
  return 0;
}

extern "C" {

ZYN_API int CSetRegisterCharSet(Gsv* gsv, KduCharSet* set) {
  LocalePkg* pkg = Pkg(gsv);
  if (pkg == nullptr || set == nullptr || pkg->charset_count == UINT16_MAX) return -2;
  size_t bytes = (pkg->charset_count + 1u) * sizeof(KduCharSet*);
  auto* grown = static_cast<KduCharSet**>(
      pkg->charsets == nullptr
          ? HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR)
          : HEAP_realloc_huge(gsv, nullptr, pkg->charsets, static_cast<uint32_t>(bytes),
                              HEAP_NO_COLOR));
  if (grown == nullptr) return -2;
  pkg->charsets = grown;
  pkg->charsets[pkg->charset_count++] = set;
  if (set->parent != nullptr) ++set->parent->copies;
  return 0;
}

ZYN_API int CSetRegisterFindCharSet(Gsv* gsv, const char* name, KduCharSet** out) {
  if (out != nullptr) *out = nullptr;
  LocalePkg* pkg = Pkg(gsv);
  if (name == nullptr || pkg == nullptr) return -2;
  KduCharSet* cs = CSetCurrent(gsv);
  for (int i = pkg->charset_count - 1; i >= 0; --i) {
    KduCharSet* set = pkg->charsets[i];
    if (set != nullptr && locStreq(cs, set->name, name)) {
      if (out != nullptr) *out = set;
      return 0;
    }
  }
  return -2;
}

ZYN_API int CSetCharSetInit(KduCharSet* set, CSetDriverBinding* binding) {
  if (set == nullptr || binding == nullptr || binding->init == nullptr) return 0;
  // Initialisation runs with the session lock released.
  return MakeCallBackX(set->gsv, 8, reinterpret_cast<MakeCallBackFn>(binding->init),
                       reinterpret_cast<uintptr_t>(set),
                       reinterpret_cast<uintptr_t>(&binding->context), 0, 0, 0,
                       static_cast<int>(binding->init_flags & ~kKeepLock));
}

ZYN_API int CSetCharSetDestroy(KduCharSet* set, CSetDriverBinding* binding) {
  if (set == nullptr || binding == nullptr || binding->destroy == nullptr) return 0;
  return MakeCallBackX(set->gsv, 8, reinterpret_cast<MakeCallBackFn>(binding->destroy),
                       reinterpret_cast<uintptr_t>(set), binding->context, 0, 0, 0,
                       static_cast<int>(binding->destroy_flags & ~kKeepLock));
}

ZYN_API int KduCharSetBind(KduCharSet* set, const char* specification, CSetDriverBinding* binding,
                           void** instance) {
  if (instance != nullptr) *instance = nullptr;
  if (specification == nullptr || specification[0] == '\0') return 0;
  if (set == nullptr) return -2;
  DrvrRecord* driver = nullptr;
  int status = DRVR_connect(set->gsv, specification, "CharSet", kDriverEntries, &driver);
  if (status < 0 || driver == nullptr) return status < 0 ? status : -2;
  for (int i = 0; kDriverEntries[i] != nullptr; ++i) {
    if (kEntrySlot[i] < 0) continue;
    void* fn = driver->entries[i];
    if (fn == nullptr) continue;
    set->ops[kEntrySlot[i]].function = fn;
    set->ops[kEntrySlot[i]].flags = kKeepLock;
    set->ops[kEntrySlot[i]].binding = binding;
  }
  if (binding != nullptr) {
    auto version = reinterpret_cast<uintptr_t>(driver->entries[kEntryApiVersion]);
    binding->api_version = version != 0 ? static_cast<uint32_t>(version) : 16u;
    binding->instance = driver;
  }
  if (instance != nullptr) *instance = driver;
  return status;
}

ZYN_API int KduCharSetNew(Gsv* gsv, KduCharSet** out, const char* name) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr) return -2;
  if (name == nullptr) name = "850";

  HEAP* heap = HEAP_create(gsv, 0, 0, "CharSet");
  KduCharSet* set =
      heap ? static_cast<KduCharSet*>(HEAP_alloc(gsv, heap, sizeof(KduCharSet), HEAP_NO_COLOR))
           : nullptr;
  if (set == nullptr) {
    if (heap != nullptr) HEAP_destroy(gsv, heap);
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return -2;
  }
  set->heap = heap;
  set->gsv = gsv;

  int status = 0;
  const char* home = nullptr;
  char path[256] = "";
  KduCharSet* registered = nullptr;
  CSetRegisterFindCharSet(gsv, name, &registered);
  if (registered != nullptr && !(registered->flags & CSET_FLAG_TEMPLATE)) {
    if (!CSetCopyFields(set, registered)) status = -2;
    set->parent = registered;
    home = registered->home;
  } else {
    char file[256];
    size_t n = strlen(name);
    bool described = false;
    if (n + 4 <= sizeof file && BareName(name)) {
      memcpy(file, name, n);
      memcpy(file + n, ".cs", 4);
      described = IO_findfile(gsv, nullptr, file, path, kSearchData) == 0;
    }
    KduCharSet* source = registered != nullptr ? registered : DefaultTemplate(gsv);
    if (registered == nullptr && !described) {
      MSG_message(gsv, MCLASS_ERROR, CSET_E_NOT_FOUND, name);
      status = -2;
    } else if (source == nullptr || !CSetCopyFields(set, source)) {
      status = -2;
    } else {
      set->parent = source;
      home = source->home;
      if (described) {
        if (ReadDescription(gsv, path, set) < 0) {
          status = -2;
        } else {
          int lead = IO_leadpath(gsv, path);
          char dir[256];
          char external[256];
          if (lead > 0 && static_cast<size_t>(lead) < sizeof dir) {
            memcpy(dir, path, static_cast<size_t>(lead));
            dir[lead] = '\0';
            if (IO_fname_export(gsv, dir, external) != nullptr)
              set->home = HEAP_strcpy(gsv, heap, external, HEAP_NO_COLOR);
          }
          home = nullptr;
        }
      }
    }
  }

  if (status == 0) {
    set->gsv = gsv;
    set->heap = heap;
    set->flags &= ~CSET_FLAG_TEMPLATE;
    set->name = HEAP_strcpy(gsv, heap, name, HEAP_NO_COLOR);
    if (home != nullptr) set->home = HEAP_strcpy(gsv, heap, home, HEAP_NO_COLOR);
    if (set->name == nullptr || (home != nullptr && set->home == nullptr)) status = -2;
  }
  if (status == 0) {
    for (CSetDriverBinding* b = set->bindings; b != nullptr && status == 0; b = b->next)
      if (CSetCharSetInit(set, b) != 0) status = -2;
  }
  if (status == 0 && CSetRegisterCharSet(gsv, set) < 0) status = -2;
  if (status != 0) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOT_MADE, name);
    HEAP_destroy(gsv, heap);
    return status;
  }
  *out = set;
  return 0;
}

ZYN_API int KduCharSetDestroy(Gsv* gsv, KduCharSet* set) {
  if (SlotOf(gsv, set) < 0) return -2;
  if (set->flags & CSET_FLAG_DESTROY_PENDING) return 0;
  DestroyBindings(set);
  if (set->copies > 0) {
    // Copies still read its maps and tables: it stays registered until the last one goes.
    set->flags |= CSET_FLAG_DESTROY_PENDING;
    return 0;
  }
  zyn_cset::ReleaseSet(gsv, set);
  return 0;
}

ZYN_API int CSetCopyrightGet(KduCharSet* set, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return -2;
  size_t used = strnlen(buffer, size);
  if (used >= size) {
    buffer[size - 1] = '\0';
    used = size - 1;
  }
  for (CSetDriverBinding* b = set ? set->bindings : nullptr; b != nullptr; b = b->next) {
    if (b->notice == nullptr) continue;
    size_t room = size - used;  // bytes left, the NUL included
    if (room < 3) return 0;     // not even one character, its blank and the NUL
    size_t n = strlen(b->notice);
    if (n + 2 > room) n = room - 2;
    memcpy(buffer + used, b->notice, n);
    buffer[used + n] = ' ';
    buffer[used + n + 1] = '\0';
    used += n + 1;
  }
  return buffer[0] != '\0' ? 0 : -2;
}

}  // extern "C"
