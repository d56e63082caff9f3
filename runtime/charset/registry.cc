// Character-set objects and the registry in which they are found by name.
#include <cstring>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include "runtime/charset/cset_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

constexpr int kSearchData = 5;  // IO_findfile: along the data search path

constexpr uint32_t kKeepLock = CALLBACK_KEEP_API_SEMA;

// Calls a driver's function as an application callback, through the scheduler's hook.
int CallForeign(Gsv* gsv, int kind, MakeCallBackFn function, uintptr_t a1, uintptr_t a2,
                uintptr_t a3, uintptr_t a4, int a5, int flags) {
  // Without a session or a scheduler hook nothing is called and the result is 0, which callers
  // read as success: a driver's init then passes, and a length operation leaves its count at 0.
  if (gsv == nullptr || gsv->hooks.callback == nullptr) return 0;
  return gsv->hooks.callback(gsv, kind, function, a1, a2, a3, a4, a5, flags);
}

// The registry while it is open, else null.
CSetPkg* Pkg(Gsv* gsv) {
  // A package record can exist while the registry is closed, so the open flag is tested too. A
  // closed registry then acts like an absent one: lookups fail and setters do nothing.
  return gsv != nullptr && gsv->cset != nullptr && gsv->cset->open ? gsv->cset : nullptr;
}

// Registry slot of set, or -1.
int SlotOf(Gsv* gsv, const KduCharSet* set) {
  CSetPkg* pkg = Pkg(gsv);
  return pkg != nullptr ? pkg->charsets.SlotOf(set) : -1;
}

// The default template: the default locale's set when the locale package has cached one, else
// the registered "850".
KduCharSet* DefaultTemplate(Gsv* gsv) {
  CSetPkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return nullptr;
  // Only a successful lookup is cached; a failed one is tried again on the next call. ReleaseSet
  // clears the pointer when the cached set goes, so it does not outlive that set's heap.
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
  // Both fields are read before the memcpy, which overwrites the whole record with the source's
  // values.
  HEAP* heap = set->heap;
  Gsv* gsv = set->gsv;
  memcpy(static_cast<void*>(set), source, sizeof *set);
  set->heap = heap;
  set->gsv = gsv;
  // Name and home still point at the source's strings here, so they are cleared and the caller
  // stores copies on the new heap. The parent field is left as copied and the caller must set it.
  // Other pointers, such as the next-character map, stay shared with the source, which must
  // therefore outlive the copy.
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
    // The context starts at zero and is filled by CSetCharSetInit, which the caller runs over the
    // finished list before registering the set.
    copy->context = 0;
    if (b->specification != nullptr) {
      copy->specification = HEAP_strcpy(gsv, heap, b->specification, HEAP_NO_COLOR);
      if (copy->specification == nullptr) return false;
    }
    // The copied operation slots still name the source's bindings. Each slot that used b is moved
    // to its copy, otherwise it would refer to a binding, and so a driver context, of the source.
    for (CSetOpSlot& slot : set->ops)
      if (slot.binding == b) slot.binding = copy;
    *tail = copy;
    // Appending at the tail keeps the source's order, and so the order in which bindings are
    // initialised and destroyed.
    tail = &copy->next;
  }
  return true;
}

namespace {

// A set's name is looked up as "<name>.cs" along the search path, and names come from data
// (descriptions, locale files, documents): only a bare name may lead to a file.
bool BareName(const char* name) {
  // A leading dot is refused, which also covers "..", while inner dots pass: "a.b" is bare, but
  // ".a" and "x/850" are not. The name must not be null.
  return name[0] != '\0' && name[0] != '.' && strchr(name, '/') == nullptr &&
         strchr(name, '\\') == nullptr;
}

// Reads a description file into set through the description reader's hook; without the reader
// no description can be read.
int ReadDescription(Gsv* gsv, const char* path, KduCharSet* set) {
  // KduCharSetNew treats only a negative result as failure.
  if (gsv->hooks.parse_charset != nullptr) return gsv->hooks.parse_charset(gsv, path, set);
  MSG_message(gsv, MCLASS_ERROR, CSET_E_PARSE, path);
  return -2;
}

void DestroyBindings(KduCharSet* set) {
  for (CSetDriverBinding* b = set->bindings; b != nullptr; b = b->next) CSetCharSetDestroy(set, b);
}

}  // namespace

namespace zyn_cset {

// The caller must have checked that the slot is filled, as cs and the function are used untested.
// Only the low 16 bits of the driver's result survive: 0x10005 comes back as 5. The keep-lock flag
// is added to the slot's own flags, so operations run with the session lock held, unlike init and
// destroy.
int16_t CallSlot(KduCharSet* cs, int slot, int kind, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                 uintptr_t a4) {
  const CSetOpSlot& s = cs->ops[slot];
  return static_cast<int16_t>(CallForeign(cs->gsv, kind,
                                          reinterpret_cast<MakeCallBackFn>(s.function), a1, a2, a3,
                                          a4, 0, static_cast<int>(s.flags | kKeepLock)));
}

// Frees a set without calling its drivers, so their destroy functions must have run before.
// Pointers to the set in the registry are cleared first, while the set can still be compared.
void ReleaseSet(Gsv* gsv, KduCharSet* set) {
  CSetPkg* pkg = Pkg(gsv);
  int slot = SlotOf(gsv, set);
  if (slot >= 0) pkg->charsets.slots[slot] = nullptr;
  if (pkg != nullptr && pkg->default_charset == set) pkg->default_charset = nullptr;
  if (pkg != nullptr && pkg->current_charset == set) pkg->current_charset = nullptr;
  // The record lies on the heap destroyed next, so the parent is read out beforehand.
  KduCharSet* parent = set->parent;
  HEAP_destroy(gsv, set->heap);
  // A parent destroyed while this copy lived goes with its last copy.
  if (parent != nullptr && parent->copies > 0) {
    --parent->copies;
    // The parent's drivers were already shut down when it was marked pending, so only its memory
    // is left. The call recurses up a chain: if pending A has the single copy B, releasing B takes
    // A's count from 1 to 0 and releases A, which may in turn release A's own parent.
    if (parent->copies == 0 && (parent->flags & CSET_FLAG_DESTROY_PENDING)) ReleaseSet(gsv, parent);
  }
}

}  // namespace zyn_cset

// Makes the package record on first use, with the registry still closed until CSetRegistryOpen. A
// failed allocation leaves the pointer null, so the next call tries again.
CSetPkg* CSetPkgOf(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  if (gsv->cset == nullptr)
    gsv->cset = static_cast<CSetPkg*>(HEAP_alloc(gsv, nullptr, sizeof(CSetPkg), HEAP_NO_COLOR));
  return gsv->cset;  // zero-filled by the heap, or null
}

KduCharSet* CSetCurrent(Gsv* gsv) {
  CSetPkg* pkg = Pkg(gsv);
  return pkg != nullptr ? pkg->current_charset : nullptr;
}

void CSetSetCurrent(Gsv* gsv, KduCharSet* set) {
  if (CSetPkg* pkg = Pkg(gsv)) pkg->current_charset = set;
}

int CSetRegistryOpen(Gsv* gsv) {
  CSetPkg* pkg = CSetPkgOf(gsv);
  if (pkg == nullptr) return -2;
  pkg->open = true;
  return 0;
}

void CSetRegistryClose(Gsv* gsv) {
  CSetPkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return;
  pkg->current_charset = nullptr;
  if (pkg->charmap != nullptr) CSetFreeCharMap(gsv, pkg->charmap);
  pkg->charmap = nullptr;
  // Every registered set goes, whatever copies it counts: the whole registry is torn down.
  for (int i = pkg->charsets.count - 1; i >= 0; --i) {
    KduCharSet* set = pkg->charsets.slots[i];
    if (set == nullptr) continue;
    // Bindings lie on the set's heap, so drivers are called before it is destroyed. A set pending
    // destruction had its drivers called in KduCharSetDestroy and must not have them called twice.
    for (CSetDriverBinding* b = set->bindings; b != nullptr; b = b->next)
      if (!(set->flags & CSET_FLAG_DESTROY_PENDING)) CSetCharSetDestroy(set, b);
    pkg->charsets.slots[i] = nullptr;
    HEAP_destroy(gsv, set->heap);
  }
  pkg->charsets.Free(gsv);
  pkg->default_charset = nullptr;
  pkg->open = false;
  CSetPkgRelease(gsv);
}

// The record is freed only when the registry is closed and no conversion heap remains; whichever
// of the two ends first leaves it in place for the other.
void CSetPkgRelease(Gsv* gsv) {
  CSetPkg* pkg = gsv != nullptr ? gsv->cset : nullptr;
  if (pkg == nullptr || pkg->open || pkg->conv_heap != nullptr) return;
  HEAP_free(gsv, nullptr, pkg);
  gsv->cset = nullptr;
}

CSetCharMap* CSetSessionMap(Gsv* gsv) {
  CSetPkg* pkg = Pkg(gsv);
  return pkg != nullptr ? pkg->charmap : nullptr;
}

// The package owns the map it is given: it frees the previous one here and the last one at close.
// With the registry closed the map is not taken and stays with the caller.
void CSetSetSessionMap(Gsv* gsv, CSetCharMap* map) {
  CSetPkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return;
  if (pkg->charmap != nullptr) CSetFreeCharMap(gsv, pkg->charmap);
  pkg->charmap = map;
}

namespace {

// A set record on a heap of its own ("CharSet"), or null after CSET_E_NOMEM.
KduCharSet* NewSetRecord(Gsv* gsv) {
  // Everything belonging to a set is allocated on this heap, so a single HEAP_destroy undoes a set
  // at any stage of its making.
  HEAP* heap = HEAP_create(gsv, 0, 0, "CharSet");
  KduCharSet* set =
      heap ? static_cast<KduCharSet*>(HEAP_alloc(gsv, heap, sizeof(KduCharSet), HEAP_NO_COLOR))
           : nullptr;
  if (set == nullptr) {
    if (heap != nullptr) HEAP_destroy(gsv, heap);
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return nullptr;
  }
  set->heap = heap;
  set->gsv = gsv;
  return set;
}

}  // namespace

int CSetNewCopy(Gsv* gsv, KduCharSet* source, KduCharSet** out) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || source == nullptr || out == nullptr) return -2;
  // A template is not copied directly: KduCharSetNew makes the set by name, so that a description
  // file can still be applied to it.
  if (source->flags & CSET_FLAG_TEMPLATE) return KduCharSetNew(gsv, out, source->name);
  KduCharSet* set = NewSetRecord(gsv);
  if (set == nullptr) return -2;
  HEAP* heap = set->heap;
  bool ok = CSetCopyFields(set, source);
  set->parent = source;
  if (ok) {
    set->name = HEAP_strcpy(gsv, heap, source->name != nullptr ? source->name : "", HEAP_NO_COLOR);
    if (source->home != nullptr) set->home = HEAP_strcpy(gsv, heap, source->home, HEAP_NO_COLOR);
    ok = set->name != nullptr && (source->home == nullptr || set->home != nullptr);
  }
  for (CSetDriverBinding* b = set->bindings; ok && b != nullptr; b = b->next)
    if (CSetCharSetInit(set, b) != 0) ok = false;
  // Registering comes last, so a set that failed earlier can't be found by name and hasn't been
  // counted in its parent's copies.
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
  CSetPkg* pkg = Pkg(gsv);
  if (pkg == nullptr || pkg->charsets.Add(gsv, set) < 0) return -2;
  // Counted only once the set has its slot. ReleaseSet takes the count back, and until it reaches
  // 0 the parent's memory is kept.
  if (set->parent != nullptr) ++set->parent->copies;
  return 0;
}

// A null out is allowed and turns the call into a test of whether the name is registered.
ZYN_API int CSetRegisterFindCharSet(Gsv* gsv, const char* name, KduCharSet** out) {
  if (out != nullptr) *out = nullptr;
  CSetPkg* pkg = Pkg(gsv);
  if (name == nullptr || pkg == nullptr) return -2;
  KduCharSet* set = pkg->charsets.Find(gsv, name);
  if (set == nullptr) return -2;
  if (out != nullptr) *out = set;
  return 0;
}

// Passes the address of the context for the driver to fill, where CSetCharSetDestroy passes its
// value. A binding without an init function counts as initialised.
ZYN_API int CSetCharSetInit(KduCharSet* set, CSetDriverBinding* binding) {
  if (set == nullptr || binding == nullptr || binding->init == nullptr) return 0;
  // Initialisation runs with the session lock released.
  return CallForeign(set->gsv, CALLBACK_KIND_A1A2, reinterpret_cast<MakeCallBackFn>(binding->init),
                     reinterpret_cast<uintptr_t>(set),
                     reinterpret_cast<uintptr_t>(&binding->context), 0, 0, 0,
                     static_cast<int>(binding->init_flags & ~kKeepLock));
}

ZYN_API int CSetCharSetDestroy(KduCharSet* set, CSetDriverBinding* binding) {
  if (set == nullptr || binding == nullptr || binding->destroy == nullptr) return 0;
  return CallForeign(set->gsv, CALLBACK_KIND_A1A2,
                     reinterpret_cast<MakeCallBackFn>(binding->destroy),
                     reinterpret_cast<uintptr_t>(set), binding->context, 0, 0, 0,
                     static_cast<int>(binding->destroy_flags & ~kKeepLock));
}

// Builds a set from one of three sources: a registered set that is no template is copied as it
// stands; a registered template is copied and then refined by a description file if one is found;
// an unregistered name needs a description file, applied over a copy of the default template. A
// null name means "850".
ZYN_API int KduCharSetNew(Gsv* gsv, KduCharSet** out, const char* name) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr) return -2;
  if (name == nullptr) name = "850";

  KduCharSet* set = NewSetRecord(gsv);
  if (set == nullptr) return -2;
  HEAP* heap = set->heap;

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
    // The 4 bytes are ".cs" and its NUL, so a name may have up to 252 characters; "850" gives
    // "850.cs". A longer name or one that is not bare skips the search and counts as not
    // described.
    if (n + 4 <= sizeof file && BareName(name)) {
      memcpy(file, name, n);
      memcpy(file + n, ".cs", 4);
      described = gsv->hooks.find_file != nullptr &&
                  gsv->hooks.find_file(gsv, nullptr, file, path, kSearchData) == 0;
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
          // The home of a described set is the directory of its file, stored just above, so the
          // template's home must not replace it below.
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
  // A repeated destroy succeeds without doing anything, which keeps the drivers from being shut
  // down twice.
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

// Appends each binding's notice and a blank to the text already in buffer, which must therefore
// hold a string on entry, if only an empty one. The result is -2 when the buffer is still empty at
// the end.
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
    // Cuts the notice to leave room for the blank and the NUL. With size 10, an empty buffer and a
    // 10-character notice, n becomes 8; used is then 9, and the next notice finds room 1 and ends
    // the loop.
    if (n + 2 > room) n = room - 2;
    memcpy(buffer + used, b->notice, n);
    buffer[used + n] = ' ';
    buffer[used + n + 1] = '\0';
    used += n + 1;
  }
  return buffer[0] != '\0' ? 0 : -2;
}

}  // extern "C"
