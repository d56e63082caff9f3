// The document-list kernel: one method table and one slot per type code, the default methods
// that fill what a type leaves out, the chains of live objects, and the report of an operation
// a type does not support (once per list and entry in a row, so that a loop over the entries of
// a list reports one failure, not one per entry).
//
// The package record (DlstPkg) is made on first use. Its tear-down step closes the topic context
// (running the close steps registered by the packages above) and then destroys the kernel, so
// that every list object, document source included, is gone before the heaps and drivers
// beneath are torn down.
#include <string.h>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "retrieval/lists/dlst_internal.h"

namespace {

using zyn_dlst::PkgIf;

DlstKernel* KernelOf(Gsv* gsv) {
  DlstPkg* pkg = PkgIf(gsv);
  return pkg != nullptr ? pkg->kernel : nullptr;
}

int Teardown(Gsv* gsv, uintptr_t) {
  DlstPkg* pkg = PkgIf(gsv);
  if (pkg == nullptr) return 0;
  TopSesClose(gsv);
  DlstKernelDestroy(gsv);
  for (char* word : pkg->words)
    if (word != nullptr) HEAP_free(gsv, nullptr, word);
  gsv->dlst = nullptr;
  HEAP_free(gsv, nullptr, pkg);
  return 0;
}

// ---- Reporting an unsupported operation. ----

int Unsupported(Gsv* gsv, DlstObj* list, uint32_t entry, const char* op) {
  DlstKernel* k = KernelOf(gsv);
  if (k != nullptr) {
    if (k->has_last && k->last_list == list && k->last_entry == entry) return -2;
    k->has_last = true;
    k->last_list = list;
    k->last_entry = entry;
  }
  const DlstType* t = list != nullptr ? list->methods : nullptr;
  if (t != nullptr && t->code == DLST_TYPE_PRIMARY_KEY)
    return MSG_message(gsv, MCLASS_ERROR, DLST_E_PRIMARY_KEY, entry);
  if (op != nullptr) MSG_message(gsv, MCLASS_ERROR, DLST_E_UNSUPPORTED, op);
  bool keyed = t != nullptr && (t->flags & 0xFFFF0000u) != 0;
  MSG_message(gsv, MCLASS_ERROR, keyed ? DLST_E_KEYED_ENTRY : DLST_E_LIST_ENTRY,
              DlstObjName(gsv, list), entry);
  return -2;
}

// ---- The default methods. ----

int DefDestroy(Gsv*, DlstObj*) {
  return 0;
}

int DefGetInfo(Gsv* gsv, DlstObj* list, uint32_t, uintptr_t* value) {
  if (value != nullptr) *value = 0;
  return Unsupported(gsv, list, DLST_ENTRY_LIST, "GetInfo");
}

int DefSetInfo(Gsv* gsv, DlstObj* list, uint32_t, uintptr_t) {
  return Unsupported(gsv, list, DLST_ENTRY_LIST, "SetInfo");
}

int DefFind(Gsv* gsv, DlstObj* list, uint32_t key, uint32_t* entry) {
  if (entry != nullptr) *entry = 0;
  return Unsupported(gsv, list, key, "Find");
}

int DefDelete(Gsv* gsv, DlstObj* list, void* argument) {
  if (list != nullptr && list->base != nullptr && list->base->methods != nullptr)
    return list->base->methods->remove(gsv, list->base, argument);
  return Unsupported(gsv, list, DLST_ENTRY_LIST, "Delete");
}

uint32_t DefGetBase(Gsv* gsv, DlstObj* list, uint32_t entry) {
  Unsupported(gsv, list, entry, "GetBase");
  return 0;
}

// The entry of the base list a pass-through default goes on with; 0 when there is none. A type
// that keeps the default GetBase has no mapping to report: its pass-through reports itself.
uint32_t BaseEntry(Gsv* gsv, DlstObj* list, uint32_t entry) {
  if (list == nullptr || list->base == nullptr || list->base->methods == nullptr) return 0;
  if (list->methods->get_base == DefGetBase) return 0;
  return list->methods->get_base(gsv, list, entry);
}

int DefGetPart(Gsv* gsv, DlstObj* list, uint32_t entry, void** part, uint16_t* document) {
  if (part != nullptr) *part = nullptr;
  if (document != nullptr) *document = 0;
  uint32_t e = BaseEntry(gsv, list, entry);
  if (e != 0) return list->base->methods->get_part(gsv, list->base, e, part, document);
  return Unsupported(gsv, list, entry, "GetPart");
}

int DefAccess(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, uint16_t op,
              DlstAccessDesc* desc) {
  uint32_t e = BaseEntry(gsv, list, entry);
  if (e != 0) return list->base->methods->access(gsv, list->base, e, field, op, desc);
  return Unsupported(gsv, list, entry, "Access");
}

int DefEntMark(Gsv* gsv, DlstObj* list, uint32_t entry, uintptr_t, uintptr_t, uintptr_t) {
  return Unsupported(gsv, list, entry, "EntMark");
}

int DefRngRdInt(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t, const char*, void*, uint32_t) {
  return Unsupported(gsv, list, first, "RngRdInt");
}

int DefRngWrInt(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t, const char*, const void*,
                uint32_t, uint32_t) {
  return Unsupported(gsv, list, first, "RngWrInt");
}

// Copies a definition into the kernel's table of its code, the defaults in every empty place,
// and points the slot at the table and at the slot of its base type.
void Apply(DlstKernel* k, const DlstType& def) {
  DlstType& t = k->methods[def.code];
  t = def;
  if (t.destroy == nullptr) t.destroy = DefDestroy;
  if (t.get_info == nullptr) t.get_info = DefGetInfo;
  if (t.set_info == nullptr) t.set_info = DefSetInfo;
  if (t.find == nullptr) t.find = DefFind;
  if (t.remove == nullptr) t.remove = DefDelete;
  if (t.get_base == nullptr) t.get_base = DefGetBase;
  if (t.get_part == nullptr) t.get_part = DefGetPart;
  if (t.access == nullptr) t.access = DefAccess;
  if (t.ent_mark == nullptr) t.ent_mark = DefEntMark;
  if (t.rng_rd_int == nullptr) t.rng_rd_int = DefRngRdInt;
  if (t.rng_wr_int == nullptr) t.rng_wr_int = DefRngWrInt;
  DlstObj& slot = k->slots[def.code];
  slot.methods = &t;
  slot.base = def.base != 0 && def.base < DLST_TYPES ? &k->slots[def.base] : nullptr;
}

int NoKernel(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, DLST_E_NO_KERNEL);
  return -2;
}

}  // namespace

namespace zyn_dlst {

DlstPkg* Pkg(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  if (gsv->dlst != nullptr) return gsv->dlst;
  auto* pkg = static_cast<DlstPkg*>(HEAP_alloc(gsv, nullptr, sizeof(DlstPkg), HEAP_NO_COLOR));
  if (pkg == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, DLST_E_MEMORY);
    return nullptr;
  }
  memset(static_cast<void*>(pkg), 0, sizeof *pkg);
  if (UTL_push_destroy(gsv, Teardown, 0) < 0) {
    HEAP_free(gsv, nullptr, pkg);
    return nullptr;
  }
  for (uint32_t kind = DLST_SRC_TEXT; kind <= DLST_SRC_TOKENS; ++kind)
    pkg->kinds[kind] = GenericKind();
  gsv->dlst = pkg;
  return pkg;
}

char* Copy(Gsv* gsv, HEAP* heap, const char* text) {
  return HEAP_strcpy_big(gsv, heap, text != nullptr ? text : "", HEAP_NO_COLOR);
}

}  // namespace zyn_dlst

int DlstKernelTypeSet(Gsv* gsv, const DlstType* type) {
  if (type == nullptr || type->code >= DLST_TYPES) return -2;
  DlstPkg* pkg = zyn_dlst::Pkg(gsv);
  if (pkg == nullptr) return -2;
  pkg->registered[type->code] = type;
  if (pkg->kernel != nullptr) Apply(pkg->kernel, *type);
  return 0;
}

bool DlstKernelTypeRegistered(Gsv* gsv, uint32_t code) {
  DlstPkg* pkg = PkgIf(gsv);
  return pkg != nullptr && code < DLST_TYPES && pkg->registered[code] != nullptr;
}

extern "C" {

ZYN_API int DlstKernelInit(Gsv* gsv, const DlstType* const* types) {
  DlstPkg* pkg = zyn_dlst::Pkg(gsv);
  if (pkg == nullptr) return -2;
  for (const DlstType* const* p = types; p != nullptr && *p != nullptr; ++p)
    if ((*p)->code >= DLST_TYPES) return -2;
  DlstKernel* k = pkg->kernel;
  if (k == nullptr) {
    k = static_cast<DlstKernel*>(HEAP_alloc(gsv, nullptr, sizeof(DlstKernel), HEAP_NO_COLOR));
    if (k == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, DLST_E_MEMORY);
      return -2;
    }
    memset(static_cast<void*>(k), 0, sizeof *k);
    pkg->kernel = k;
  }
  // A kernel built again keeps its live objects: they stay on their chains and their method
  // pointers keep pointing at the (rebuilt) tables of their types.
  DlstObj* chains[DLST_TYPES];
  char* names[DLST_TYPES];
  for (int i = 0; i < DLST_TYPES; ++i) {
    chains[i] = k->slots[i].next;
    names[i] = k->slots[i].name;
  }
  memset(static_cast<void*>(k), 0, sizeof *k);
  for (uint32_t code = 0; code < DLST_TYPES; ++code) {
    DlstType def = {};
    def.code = code;
    def.flags = code == DLST_TYPE_DEFAULT ? DLST_KEYED : 0;
    Apply(k, def);
    k->slots[code].next = chains[code];
    k->slots[code].name = names[code];
  }
  for (const DlstType* const* p = types; p != nullptr && *p != nullptr; ++p) Apply(k, **p);
  for (const DlstType* t : pkg->registered)
    if (t != nullptr) Apply(k, *t);
  return 0;
}

ZYN_API void DlstKernelDestroy(Gsv* gsv) {
  DlstPkg* pkg = PkgIf(gsv);
  if (pkg == nullptr || pkg->kernel == nullptr) return;
  DlstKernel* k = pkg->kernel;
  for (DlstObj& slot : k->slots)
    while (slot.next != nullptr) DlstObjFree(gsv, slot.next);
  for (DlstObj& slot : k->slots)
    if (slot.name != nullptr) HEAP_free(gsv, nullptr, slot.name);
  pkg->kernel = nullptr;
  HEAP_free(gsv, nullptr, k);
}

ZYN_API DlstObj* DlstKernelSlot(Gsv* gsv, int type) {
  DlstKernel* k = KernelOf(gsv);
  if (k == nullptr || type < 0 || type >= DLST_TYPES) return nullptr;
  return &k->slots[type];
}

ZYN_API int DlstObjNew(Gsv* gsv, DlstObj** out, uint32_t type, uint16_t size) {
  if (out == nullptr) return -2;
  *out = nullptr;
  DlstKernel* k = KernelOf(gsv);
  if (k == nullptr) return NoKernel(gsv);
  if (type >= DLST_TYPES) return -2;
  uint32_t bytes = size < sizeof(DlstObj) ? static_cast<uint32_t>(sizeof(DlstObj)) : size;
  if (bytes > HEAP_MAX_BLOCK) return -2;
  auto* list = static_cast<DlstObj*>(HEAP_alloc(gsv, nullptr, bytes, HEAP_NO_COLOR));
  if (list == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, DLST_E_MEMORY);
    return -2;
  }
  memset(static_cast<void*>(list), 0, bytes);
  DlstObj& slot = k->slots[type];
  list->methods = &k->methods[type];
  list->next = slot.next;
  slot.next = list;
  *out = list;
  return 0;
}

ZYN_API int DlstObjFree(Gsv* gsv, DlstObj* list) {
  if (list == nullptr) return 0;
  DlstKernel* k = KernelOf(gsv);
  int status = list->methods != nullptr ? list->methods->destroy(gsv, list) : 0;
  if (k != nullptr) {
    if (k->has_last && k->last_list == list) k->has_last = false;
    ptrdiff_t type = list->methods - k->methods;
    if (type >= 0 && type < DLST_TYPES) {
      for (DlstObj** p = &k->slots[type].next; *p != nullptr; p = &(*p)->next) {
        if (*p == list) {
          *p = list->next;
          break;
        }
      }
    }
  }
  if (list->name != nullptr) HEAP_free(gsv, nullptr, list->name);
  HEAP_free(gsv, nullptr, list);
  return status;
}

ZYN_API const char* DlstObjName(Gsv* gsv, DlstObj* list) {
  if (list == nullptr) return "???";
  if (list->name != nullptr) return list->name;
  char text[32];
  if (STR_sprintf(gsv, text, sizeof text, "DLST: %lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(list))) <= 0)
    return "???";
  list->name = HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
  return list->name != nullptr ? list->name : "???";
}

}  // extern "C"
