// The workers of the collection family of the public interface (the shells live in api/), the
// lock request and the drop of a closing collection from the searches and document fields.
//
// Paths are compared byte for byte after canonicalisation; a path longer than kPathLimit
// characters is refused, never cut.
#include <cstring>
#include <initializer_list>

#include <zyn/charmap.h>
#include <zyn/collfiles.h>
#include <zyn/dfld.h>
#include <zyn/fname.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include "collection/collection_lib.h"
#include "runtime/seams.h"

using zyn_coll::GsvOf;

namespace {

// Counted in characters, not bytes, and checked by zynCollectionOpen for paths that are not maps:
// 235 characters pass, 236 are refused.
constexpr int kPathLimit = 235;

// Characters of a text of the internal character set (UTF-8: continuation bytes do not count).
size_t Characters(const char* s) {
  size_t n = 0;
  // The top two bits of a continuation byte are 10, so masking with 0xC0 leaves 0x80. The pair C3
  // A9 gives C0, then 80, and counts as one character.
  for (; *s != '\0'; ++s) n += (static_cast<unsigned char>(*s) & 0xC0) != 0x80;
  return n;
}

// Shifts the handle's status so that 0 is left for a value it does not know: kStatusOk gives 1,
// kStatusDown 2, kStatusRepair and 3 both give 3.
uint32_t InfoStatus(uint32_t s) {
  return s == 0 ? 1 : s == 1 ? 2 : (s == 2 || s == 3) ? 3 : 0;
}

}  // namespace

ZYN_API int zynLockRequest(ZynCollection* c, const char* file, uint16_t retries,
                           uint32_t operation) {
  if (c == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  // No callback counts as the library's own locking. When that is switched off nothing is really
  // locked, so requests succeed, except ZYN_LOCK_HELD, which answers -2.
  const bool own = c->lock_callback == nullptr || c->lock_callback == ZynLockDefault ||
                   c->lock_callback == ZynLockNoop;
  // The library's own locking yields to the policy; an application that serves its own locks
  // is asked whatever the policy says (it chose to serve them).
  if (own && (c->policy->disable_locking || c->lock_callback == ZynLockNoop))
    return operation == ZYN_LOCK_HELD ? -2 : 0;
  char name[IO_NAME_SIZE];
  if (IO_fname_export(gsv, file, name) == nullptr) return -2;
  ZynLockRequestRecord r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.collection = c;
  r.session = c->session;
  r.operation = operation;
  r.file = file;
  r.retries = retries;
  if (!own) {
    // The application gets the name in the session's character set. The copy is freed as soon as
    // the callback returns, so the callback must not keep the pointer.
    char* exported = CSetStrExport(gsv, c->session->charmap, name);
    if (exported == nullptr) return -2;
    r.name = exported;
    const int rc = c->lock_callback(c->lock_arg, &r);
    CSetStrFree(gsv, exported);
    // Only the low 16 bits of the callback's result count, read as signed: 65534 becomes -2 and
    // fails, while 65536 becomes 0 and succeeds.
    return static_cast<int16_t>(rc) < 0 ? -2 : 0;
  }
  r.name = name;
  return ZynLockDefault(gsv, &r);
}

void zynObjCollectionDrop(ZynCollection* c, int remove) {
  Gsv* gsv = GsvOf(c);
  if (gsv->hooks.searches != nullptr) gsv->hooks.searches(gsv, 1, c, nullptr, remove);
  if (remove) {
    // The arrays of all sessions of the core are searched, not just that of c->session.
    for (ZynSession* s = c->core->sessions; s != nullptr; s = s->next)
      zynObjArrayRemove(&s->collection_array, c);
  }
  // Slot 0 owns no key range. ZynSlotBase(0) would wrap to 0xFF000000, and the loop below would
  // delete fields from keys that are not this collection's.
  if (c->slot == 0) return;
  // A slot spans 0x1000000 keys: slot 1 starts at 0, slot 3 at 0x02000000.
  const uint32_t first = ZynSlotBase(c->slot);
  for (uint16_t named : {uint16_t{1}, uint16_t{0}}) {
    intptr_t cursor = 0;
    while (Dfld* f = DfldLoop(gsv, &cursor, named)) DfldDelete(gsv, f, first, 0x1000000u);
  }
}

// Applies the options in a fixed order, taking zero or null as "leave unchanged". The first
// failure returns at once and earlier steps stay applied. The about fields are judged by the
// policy in force before o->mode is looked at.
int zynCollectionOptionsApply(ZynCollection* c, const ZynCollectionSetInfoArg* o) {
  Gsv* gsv = GsvOf(c);
  if (o->about_count != 0) {
    if (c->policy->read_only) {
      MSG_message(gsv, MCLASS_ERROR, KGW_E_READ_ONLY, c->name);
      return ZYN_E_READ_ONLY;
    }
    ZynAboutField* fields = nullptr;
    if (o->about == nullptr ||
        zynAboutFieldsImport(c->core, c->session->charmap, o->about_count, o->about, &fields) != 0)
      return -2;
    const int rc = zynAbtWrite(c, o->about_count, fields);
    // The free function takes the count by address, so it gets a copy and the caller's argument
    // stays untouched. The write's result is tested only afterwards, so the imported fields are
    // released on failure too.
    uint16_t n = o->about_count;
    zynAboutFieldsFree(gsv, &n, fields);
    if (rc != 0) return -2;
  }
  if (o->alias_count != 0 && c->open_state != kOpenMap) {
    if (o->aliases == nullptr || kidxAliNameCheck(c, o->alias_count, o->aliases) != 0 ||
        kidxAliAliasesSet(c, o->alias_count, o->aliases) != 0)
      return -2;
  }
  // The value is held twice, in the handle and in the gateway binding, and both must change
  // together. Zero cannot be used to clear it.
  if (o->user_data != 0) c->user_data = c->binding.user_data = o->user_data;
  if (o->status_mask != 0) c->status_mask = o->status_mask;
  if (o->mode != nullptr && o->mode[0] != '\0') {
    ZynMode* m = nullptr;
    if (zynModeFind(c, o->mode, &m, 1) != 0) return -2;
    // A built-in mode other than "DEFAULT" selects "_ZYN10COMPAT" in its place, whatever the
    // collection's format (kept as the interface defines it).
    if (m->predefined && !m->read_only && !zyn_coll::SameName(m->name, "_ZYN10COMPAT") &&
        zynModeFind(c, "_ZYN10COMPAT", &m, 1) != 0)
      return -2;
    c->policy = m;
    // This changes the selected mode block itself, not a copy, and must come before the read-only
    // test below, which then forces service level 1.
    if (c->forced_read_only) {
      m->read_only = 1;
      m->maintenance_interval = m->disk_free_interval = 0xFFFFFFFFu;
      m->housekeeping_interval = m->work_interval = 0xFFFFFFFFu;
    }
  }
  if (c->policy->read_only) {
    zynIdxServiceSet(c, 1);
  } else if (o->service_level != 0 && zynIdxServiceSet(c, o->service_level) != 0) {
    return -2;
  }
  // Requests 2 and 3 write status 1 (kStatusDown) and 2 (kStatusRepair); an unknown request does
  // nothing and succeeds.
  int rc = 0;
  if (o->status_request == 1)
    rc = kidxStatusClear(c);
  else if (o->status_request == 2)
    rc = kidxStatusWrite(c, 1);
  else if (o->status_request == 3)
    rc = kidxStatusWrite(c, 2);
  return rc != 0 ? -2 : 0;
}

// Returns the non-negative status of zynIdxOpen on success, so callers must test for a negative
// value, not for nonzero. On failure *out stays null.
int zynCollectionOpen(Gsv* gsv, ZynSession* session, ZynCollection** out,
                      const ZynCollectionOpenArg* r) {
  *out = nullptr;
  if (r->path == nullptr || r->path[0] == '\0') return ZYN_E_MISSING;
  const bool map = zynCollMapIs(gsv, r->path) == 1;
  // A copy, because a map drops the style and the caller's argument is const.
  ZynIdxOpenArg q = *r;
  int create = 0;
  if (!map) {
    if (Characters(r->path) > kPathLimit) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_PATH_LONG, kPathLimit);
      return -2;
    }
    create = r->create == ZYN_YES;
  } else {
    q.style = nullptr;
  }
  ZynCollection* c = nullptr;
  const int status = zynIdxOpen(session, &c, &q, create);
  if (status < 0) return status;
  ZynCollectionSetInfoArg o{};
  o.size = sizeof o;
  o.version = ZYN_VERSION;
  o.service_level = r->service_level;
  // Clears bit 2 of the requested level: 7 becomes 5, and 2 becomes 0, which leaves the level
  // unchanged.
  if (status == 14 || status == 17) o.service_level &= static_cast<uint16_t>(~2u);
  o.status_request = r->status_request;
  // The default mask contains bit 2, so without a mask from the caller a status other than
  // kStatusOk is still reported at the end.
  o.status_mask = r->status_mask != 0 ? r->status_mask : 0x0803;
  o.about_count = r->about_count;
  o.about = r->about;
  o.alias_count = r->alias_count;
  o.aliases = r->aliases;
  int rc = zynCollectionOptionsApply(c, &o);
  if (rc == 0 && status != 1 && r->add_to_session != ZYN_NO &&
      zynObjArrayAppend(gsv, nullptr, &session->collection_array, c) != 0)
    rc = ZYN_E_MEMORY;
  if (rc != 0) {
    // With status 1 the handle was not added to the session above either, and it must survive a
    // failure here.
    if (status != 1) zynIdxClose(c);
    return rc;
  }
  c->being_created = 0;
  *out = c;
  if (c->status_callback != nullptr && (c->status_mask & 2) != 0 && c->status != kStatusOk)
    kidxStatusReport(c);
  return status;
}

int zynCollectionClose(ZynCollection* c) {
  return zynIdxClose(c);
}

// Also frees half-filled blocks, since zynCollectionGetInfo calls it when a step fails.
void zynCollectionInfoFree(Gsv* gsv, ZynCollectionInfo* b) {
  if (b == nullptr) return;
  zynAboutExportFree(gsv, &b->about_count, b->about);
  b->about = nullptr;
  if (b->path != nullptr) CSetStrFree(gsv, b->path);
  b->path = nullptr;
  // The collection may be closed by now: the core comes from the state.
  if (b->members != nullptr && zynCoreOf(gsv) != nullptr) zynCollMapMembersFree(zynCoreOf(gsv), b);
  kidxAliExportFree(gsv, b->alias_count, b->aliases);
  b->aliases = nullptr;
  b->alias_count = 0;
  zynObjInfoFree(gsv, nullptr, b);
}

int zynCollectionGetInfo(ZynCollection* c, const ZynCollectionGetInfoArg* r,
                         ZynCollectionInfo** out) {
  Gsv* gsv = GsvOf(c);
  *out = nullptr;
  auto* b = static_cast<ZynCollectionInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynCollectionInfo)));
  if (b == nullptr) return -2;
  b->session = c->session;
  b->collection = c;
  b->user_data = c->user_data;
  char exported[IO_NAME_SIZE];
  b->path = IO_fname_export(gsv, c->name, exported) != nullptr
                ? CSetStrExport(gsv, c->session->charmap, exported)
                : nullptr;
  // The short name, mode name and schema fields are the handle's own pointers, not copies, so
  // zynCollectionInfoFree does not release them one by one.
  b->short_name = c->short_name;
  b->open_state = static_cast<uint32_t>(c->open_state);
  b->mode = c->policy != nullptr ? c->policy->name : nullptr;
  b->service_level = c->service_level;
  b->status = InfoStatus(c->status);
  // The base key itself is not counted: slot 2 gives 0x01000001. If next_key equals first_id,
  // last_id comes out one lower, an empty range.
  b->first_id = ZynSlotBase(c->slot) + 1;
  b->last_id = c->next_key - 1;
  b->status_mask = static_cast<uint16_t>(c->status_mask);
  bool ok = b->path != nullptr;
  if (ok && r->about == ZYN_YES && c->open_state != kOpenMap)
    ok = zynAbtOpen(c) == 0 &&
         zynAboutFieldsExport(gsv, c->session->charmap, c, &b->about_count, &b->about) == 0;
  if (ok && r->schema == ZYN_YES && c->open_state != kOpenMap && c->schema != nullptr) {
    b->field_count = c->schema->count;
    b->fields = c->schema->fields;
  }
  if (ok && r->members != 0) ok = zynCollMapMembers(c->core, c, r->members, b) == 0;
  // The size is tested before r->aliases is read, because a caller with a shorter argument record
  // does not have that field.
  if (ok && r->size > ZYN_COLLECTION_GET_INFO_ALIASES && r->aliases == ZYN_YES &&
      c->open_state != kOpenMap)
    ok = kidxAliAliasesGet(c, &b->alias_count, &b->aliases) == 0;
  if (!ok) {
    zynCollectionInfoFree(gsv, b);
    return -2;
  }
  *out = b;
  return 0;
}

// A result of 0 does not promise a handle: *out stays null when the path is a collection that is
// not in the core's list.
int zynCollectionFind(ZynCore* core, const char* path, ZynCollection** out) {
  Gsv* gsv = core->gsv;
  *out = nullptr;
  if (path == nullptr || path[0] == '\0') return -2;
  char name[IO_NAME_SIZE], canonical[IO_NAME_SIZE];
  if (IO_fname_import(gsv, path, name) == nullptr) return -2;
  // If the path cannot be resolved, the imported name is compared as it stands.
  if (kos_realpath(name, canonical, sizeof canonical) != nullptr)
    STR_0ncpy(gsv, name, canonical, sizeof name);
  for (ZynCollection* c = core->collections; c != nullptr; c = c->next_core) {
    if (c->name != nullptr && strcmp(c->name, name) == 0) {
      *out = c;
      return 0;
    }
  }
  return zynIdxPathIsCollection(core, name) == 0 ? 0 : -2;
}
