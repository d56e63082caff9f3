// The key map: from a document's gateway key (its "ZynKgwKey") to its document id over the open
// partitions, for one key and for a work list of keys. A document is found only when it passes
// the session's security test, so a deleted document (security bit 31) is never found; the key
// map also passes over the documents an immediate delete hid, whose deleted marks the delete
// work writes later (the look-up for a work list still finds them: that work deletes them).
#include <algorithm>
#include <cstring>
#include <new>

#include <zyn/doclists.h>
#include <zyn/filterop.h>
#include <zyn/index.h>
#include <zyn/kgw.h>
#include "api/frame/frame_lib.h"
#include "index/partitions/part_internal.h"

namespace {

constexpr uint32_t kNoSecurity = 0xFFFFFFFFu;

// The security word of the session the calls run for: the core's first session's.
uint32_t UserSecurity(Gsv* gsv) {
  ZynCore* core = gsv->core;
  if (core == nullptr || core->first == nullptr) return kNoSecurity;
  return core->first->security_number;
}

bool OfCollection(const PartDbs* part, void* collection, bool need_collection) {
  const FwIndexObj* owner = part->owner;
  if (need_collection && (owner == nullptr || owner->collection == nullptr)) return false;
  if (collection == nullptr) return true;
  return owner != nullptr && owner->collection == collection;
}

bool Passes(Gsv* gsv, PartDbs* part, int32_t record, uint32_t user) {
  int32_t security = 0;
  if (KDBN_id_quiet(gsv, part->view.documents, "_SECURITY") >= 0 &&
      KDBN_read_integer(gsv, part->view.documents, "_SECURITY", record, &security) != 0)
    return false;
  return TpOp_security_okay(gsv, user, static_cast<uint32_t>(security));
}

// The record of the first document of the partition with that key; -1 when there is none or it
// fails the security test.
int32_t Lookup(Gsv* gsv, PartDbs* part, int field, const char* key, uint32_t user) {
  int32_t position = 0, record = -1;
  if (KDB_find_ez(gsv, part->view.documents, field, reinterpret_cast<uintptr_t>(key), &position,
                  &record) != 0)
    return -1;
  return Passes(gsv, part, record, user) ? record : -1;
}

// The key map's look-up: as Lookup, and -1 as well for a document an immediate delete hid.
int32_t LookupShown(Gsv* gsv, PartDbs* part, int field, const char* key, uint32_t user) {
  const int32_t record = Lookup(gsv, part, field, key, user);
  if (record < 0 || zyn_part::Hidden(gsv, part, static_cast<uint16_t>(record))) return -1;
  return record;
}

int KeyField(Gsv* gsv, PartDbs* part) {
  if (PartDbsOpen(gsv, part, PART_LEVEL_DDD) < 0 || part->view.documents == nullptr) return -1;
  return KDBN_id_quiet(gsv, part->view.documents, KGW_KEY_FIELD);
}

}  // namespace

namespace zyn_part {

void HiddenDrop(PartArea* area, const PartDbs* record) {
  if (area->hidden == nullptr) return;
  area->hidden->erase(record);
  if (area->hidden->empty()) {
    delete area->hidden;
    area->hidden = nullptr;
  }
}

bool Hidden(Gsv* gsv, const PartDbs* record, uint16_t offset) {
  PartArea* a = Area(gsv);
  if (a == nullptr || a->hidden == nullptr) return false;
  const auto it = a->hidden->find(record);
  return it != a->hidden->end() &&
         std::find(it->second.begin(), it->second.end(), offset) != it->second.end();
}

}  // namespace zyn_part

namespace zyn_index {

int PartDocHide(Gsv* gsv, uint32_t key) {
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  if (gsv == nullptr || PartSesFind(gsv, key, &part, &offset) != 0) return -2;
  PartArea* a = zyn_part::Area(gsv);
  if (a == nullptr) return -2;
  if (a->hidden == nullptr) {
    a->hidden = new (std::nothrow) std::unordered_map<const PartDbs*, std::vector<uint16_t>>();
    if (a->hidden == nullptr) return -2;
  }
  try {
    std::vector<uint16_t>& list = (*a->hidden)[part];
    if (std::find(list.begin(), list.end(), offset) == list.end()) list.push_back(offset);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return 0;
}

void PartDocsHiddenClear(Gsv* gsv, const PartDbs* part, uint8_t* mask, uint32_t count) {
  PartArea* a = gsv != nullptr ? zyn_part::Area(gsv) : nullptr;
  if (a == nullptr || a->hidden == nullptr || mask == nullptr) return;
  const auto it = a->hidden->find(part);
  if (it == a->hidden->end()) return;
  for (const uint16_t d : it->second)
    if (d < count) mask[d >> 3] &= static_cast<uint8_t>(~(1u << (d & 7)));
}

bool PartDocHidden(Gsv* gsv, uint32_t key) {
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  if (gsv == nullptr || PartSesFind(gsv, key, &part, &offset) != 0) return false;
  return zyn_part::Hidden(gsv, part, offset);
}

}  // namespace zyn_index

extern "C" {

ZYN_API int ZynMapKey(Gsv* gsv, void* collection, const char* key, uint32_t* id) {
  if (id != nullptr) *id = 0;
  if (gsv == nullptr || key == nullptr) return -2;
  const uint32_t user = UserSecurity(gsv);
  uint32_t cursor = 0;
  while (PartDbs* part = PartLstLoop(gsv, &cursor)) {
    if (!OfCollection(part, collection, false)) continue;
    const int field = KeyField(gsv, part);
    if (field < 0) continue;
    const int32_t record = LookupShown(gsv, part, field, key, user);
    if (record < 0) continue;
    if (id != nullptr) *id = part->first_key + static_cast<uint32_t>(record);
    return 0;
  }
  return -2;
}

ZYN_API int zynDocSecurityCheck(Gsv* gsv, void* collection, DocPrepWork* w, uint32_t* found) {
  if (found != nullptr) *found = 0;
  if (gsv == nullptr || w == nullptr) return 0;
  // 1.
  uint32_t first = w->count;
  for (uint32_t i = 0; i < w->count; ++i) {
    DocPrepEntry& e = w->entries[i];
    if (e.flags & DOC_PREP_VALUE) continue;
    e.flags |= DOC_PREP_LOOKED;
    if (first == w->count) first = i;
  }
  uint32_t n = 0;
  if (first < w->count) {
    // 2. Found entries never match.
    const uint16_t mask = static_cast<uint16_t>(w->mask | DOC_PREP_VALUE);
    const uint16_t value = static_cast<uint16_t>(w->value & ~DOC_PREP_VALUE);
    const uint32_t user = UserSecurity(gsv);
    // 3.
    uint32_t cursor = 0;
    while (n < w->count) {
      PartDbs* part = PartLstLoop(gsv, &cursor);
      if (part == nullptr) break;
      if (w->progress != nullptr) w->progress(w, 0, n);
      if (!OfCollection(part, collection, true)) continue;
      const int field = KeyField(gsv, part);
      if (field < 0) continue;
      for (uint32_t i = first; i < w->count && n < w->count; ++i) {
        DocPrepEntry& e = w->entries[i];
        if ((e.flags & mask) != value || e.key == 0) continue;
        if (i % 8 == 0 && w->progress != nullptr) w->progress(w, 0, n);
        const int32_t record = Lookup(gsv, part, field, reinterpret_cast<const char*>(e.key), user);
        if (record < 0) continue;
        e.value = part->first_key + static_cast<uint32_t>(record);
        e.flags = static_cast<uint16_t>((e.flags & ~DOC_PREP_LOOKED) | DOC_PREP_VALUE);
        ++n;
      }
    }
  }
  // 4.
  w->flags |= DOC_PREP_ALL_VALUES;
  if (found != nullptr) *found = n;
  return 0;
}

ZYN_API int zynDocIdCollection(ZynCore* core, uint32_t id, ZynCollection** collection) {
  if (collection != nullptr) *collection = nullptr;
  if (core == nullptr || core->gsv == nullptr || collection == nullptr) return -2;
  // The collections are reached through their open partitions: each partition's index object
  // names its collection and that collection's slot.
  const uint32_t slot = (id >> 24) + 1;
  uint32_t cursor = 0;
  while (PartDbs* part = PartLstLoop(core->gsv, &cursor)) {
    const FwIndexObj* owner = part->owner;
    if (owner == nullptr || owner->collection == nullptr || owner->slot != slot) continue;
    *collection = static_cast<ZynCollection*>(owner->collection);
    return 0;
  }
  return -2;
}

}  // extern "C"
