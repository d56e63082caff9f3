// The retrieval object of a search: its registry in the session, its creation from a request
// (fields, sort program, result list, document list, map of the keys done), its release, its
// information codes and the default progress step that hands a partition's hits to the result
// list.
#include <string.h>

#include <algorithm>

#include <zyn/dfld.h>
#include <zyn/heap.h>
#include <zyn/kdate.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/nmap.h>
#include <zyn/omap.h>
#include <zyn/pref.h>
#include <zyn/task.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>

#include "retrieval/retrieval_lib.h"

namespace {

constexpr uint32_t kFieldKindDefault = DFLD_KIND_VALUE;
constexpr uint32_t kFieldKindProg = DFLD_KIND_PROG;
constexpr size_t kNameMax = PRET_NAME_SIZE - 1;

PretRegistry* Registry(Gsv* gsv) {
  RetPkg* pkg = RetPkgGet(gsv);
  return pkg != nullptr ? pkg->prets : nullptr;
}

bool Named(const char* name) {
  return name != nullptr && name[0] != '\0';
}

// Copies a field name into its slot. A name that does not fit is refused: a cut name would be
// the name of another field.
int CopyName(Gsv* gsv, char* slot, const char* name) {
  slot[0] = '\0';
  if (name == nullptr) return 0;
  const size_t n = strlen(name);
  if (n > kNameMax) {
    MSG_message(gsv, MCLASS_ERROR, PRET_E_NAME_LONG, name, static_cast<int>(kNameMax));
    return -2;
  }
  memcpy(slot, name, n + 1);
  return 0;
}

// Copies and acquires a named field; the slot stays empty unless the field was acquired, so
// that the release at the end gives back only what was taken.
int TakeField(Gsv* gsv, char* slot, const char* name) {
  if (CopyName(gsv, slot, name) != 0) return -2;
  if (slot[0] != '\0' && DfldAcquire(gsv, slot) != 0) {
    slot[0] = '\0';
    return -2;
  }
  return 0;
}

void ReleaseField(Gsv* gsv, char* slot) {
  if (slot[0] != '\0') DfldRelease(gsv, slot);
  slot[0] = '\0';
}

int Register(Gsv* gsv, Pret** out) {
  *out = nullptr;
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr) return EvNoMemory(gsv);
  if (pkg->prets == nullptr) {
    auto* r =
        static_cast<PretRegistry*>(HEAP_alloc(gsv, nullptr, sizeof(PretRegistry), HEAP_NO_COLOR));
    if (r == nullptr) return EvNoMemory(gsv);
    *r = PretRegistry{};
    if (OmapCreate(gsv, &r->map, nullptr, 0) != 0) {
      HEAP_free(gsv, nullptr, r);
      return EvNoMemory(gsv);
    }
    r->security = DfldFind(gsv, DFLD_SECURITY, 0) != nullptr ? 1 : 0;
    pkg->prets = r;
  }
  PretRegistry* r = pkg->prets;
  auto* p = static_cast<Pret*>(HEAP_alloc(gsv, nullptr, sizeof(Pret), HEAP_NO_COLOR));
  if (p == nullptr) return EvNoMemory(gsv);
  memset(static_cast<void*>(p), 0, sizeof *p);
  const int slot = OmapInsert(gsv, r->map, reinterpret_cast<uintptr_t>(p));
  if (slot == 0) {
    MSG_message(gsv, MCLASS_ERROR, PRET_E_REGISTER);
    HEAP_free(gsv, nullptr, p);
    return -2;
  }
  if (++r->generation == 0) r->generation = 1;
  p->id = (r->generation << 16) | static_cast<uint32_t>(slot);
  ++r->live;
  *out = p;
  return 0;
}

void Unregister(Gsv* gsv, Pret* p) {
  PretRegistry* r = Registry(gsv);
  if (r != nullptr) {
    if (r->live > 0) --r->live;
    OmapDelete(gsv, r->map, static_cast<int>(p->id & 0xFFFF));
  }
  HEAP_free(gsv, nullptr, p);
}

// An unnamed field of width 1 made from a filter tree; its generated name goes into the slot.
int FilterFromTopic(Gsv* gsv, Pret* p, TopicId topic, uint32_t kind) {
  DfldSpec spec{};
  spec.kind = kind;
  spec.node = topic;
  spec.argument = reinterpret_cast<uintptr_t>(p->context);
  spec.width = 1;
  char name[PRET_NAME_SIZE] = "";
  if (DfldNew(gsv, name, &spec) != 0) return -2;
  memcpy(p->filter_field, name, sizeof name);
  return 0;
}

// Settles the filter field from what the request asks for (the security field, the filter
// fields, the filter topic, the emptiness filter on the second extra field).
int FilterSetup(Gsv* gsv, Pret* p, const PretRequest& q, uint32_t kind) {
  p->filter_field[0] = '\0';
  TopicSetDriver* set = q.filter_topic != 0 ? TpcSetOfId(gsv, q.filter_topic) : nullptr;
  TopicId empty_filter = 0;  // the topic on the second extra field
  TopicId all = 0;           // the And of a combination
  TopicId temporary[3] = {};
  int rc = 0;
  if (p->extra2[0] != '\0' &&
      TPC_filter_create(gsv, set, &empty_filter, nullptr, p->extra2, TPOP_EQ, "") != 0) {
    return -2;
  }
  const PretRegistry* r = Registry(gsv);
  uint32_t bits = 0;
  if (q.no_security == 0 && r != nullptr && r->security) bits |= 1;
  if (Named(q.filter_field2)) bits |= 2;
  if (q.filter_topic != 0) bits |= 4;
  if (empty_filter != 0) bits |= 8;
  if (Named(q.filter_field)) bits |= 16;
  if ((bits & 3) != 0 && p->extra1[0] != '\0') bits |= 32;
  switch (bits) {
    case 0:
      break;
    case 1:
      rc = TakeField(gsv, p->filter_field, DFLD_SECURITY);
      break;
    case 2:
      rc = TakeField(gsv, p->filter_field, q.filter_field2);
      break;
    case 16:
      rc = TakeField(gsv, p->filter_field, q.filter_field);
      break;
    case 4:
      rc = FilterFromTopic(gsv, p, q.filter_topic, kind);
      break;
    case 8:
      rc = FilterFromTopic(gsv, p, empty_filter, kFieldKindProg);
      break;
    default: {
      // Each present part becomes a child of one And, in a fixed order.
      rc = TpcTopicCreate(gsv, set, &all, nullptr, TPOP_AND);
      int n = 0;
      auto field_filter = [&](const char* field) {
        if (rc != 0) return;
        TopicId t = 0;
        rc = TPC_filter_create(gsv, set, &t, nullptr, field, TPOP_GT, "");
        if (rc == 0) {
          temporary[n++] = t;
          rc = TpcTopicLinkChecked(gsv, nullptr, all, t, -1, nullptr);
        }
      };
      auto link = [&](TopicId t) {
        if (rc == 0) rc = TpcTopicLinkChecked(gsv, nullptr, all, t, -1, nullptr);
      };
      if (bits & 1) field_filter(DFLD_SECURITY);
      if (bits & 2) field_filter(q.filter_field2);
      if (bits & 4) link(q.filter_topic);
      if (bits & 8) link(empty_filter);
      if (bits & 16) field_filter(q.filter_field);
      if (rc == 0) rc = FilterFromTopic(gsv, p, all, (bits & 4) != 0 ? kind : kFieldKindProg);
      break;
    }
  }
  // The temporary topics go on success and on failure: the field's program holds what it needs.
  if (all != 0) TpcTopicDelete(gsv, all, 0);
  for (TopicId t : temporary)
    if (t != 0) TpcTopicDelete(gsv, t, 0);
  if (empty_filter != 0) TpcTopicDelete(gsv, empty_filter, 0);
  return rc == 0 ? 0 : -2;
}

// A byte threshold in 16-bit units: a threshold above 655 saturates instead of wrapping, which
// would make a high threshold a low one.
uint32_t StoredThreshold(uint32_t threshold, uint8_t requested, uint8_t stored) {
  if (requested == 8 && stored == 16)
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{threshold} * 100u, 0xFFFFu));
  if (requested == 8 && stored == 32)
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{threshold} * 100u, 0xFFFFFFFFu));
  return threshold;
}

uint8_t ValidType(uint8_t type) {
  return type == 1 || type == 8 || type == 16 || type == 32 ? type : 8;
}

}  // namespace

void PretRegistryFree(Gsv* gsv) {
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr || pkg->prets == nullptr) return;
  PretCloseAll(gsv);
  PretRegistry* r = pkg->prets;
  // An object still referenced by an engine task keeps the registry: the task frees it last.
  if (r->live != 0) return;
  OmapDestroy(gsv, r->map);
  HEAP_free(gsv, nullptr, r);
  pkg->prets = nullptr;
}

void PretTopicsChanged(Gsv* gsv) {
  uint16_t cursor = 0;
  while (Pret* p = PretLoop(gsv, &cursor)) p->topics_changed = 1;
}

extern "C" {

ZYN_API int PretNmapCreate(Gsv* gsv, Nmap** out) {
  return NmapCreate(gsv, out, 1, 0);
}

ZYN_API int PretNmapDestroy(Gsv* gsv, Nmap* map) {
  return map != nullptr ? NmapDestroy(gsv, map) : 0;
}

ZYN_API int PretNmapInsert(Gsv* gsv, Nmap* map, uint32_t first, uint32_t count) {
  if (count == 0) return 0;
  return NmapInsert(gsv, map, first, count, 0);
}

ZYN_API int PretNmapDelete(Gsv* gsv, Nmap* map, uint32_t first, uint32_t count) {
  if (count == 0) return 0;
  return NmapDelete(gsv, map, first, count);
}

ZYN_API int PretNmapCover(Gsv* gsv, Nmap* map, uint32_t first, uint32_t count, uint16_t* covered,
                          uint16_t* remaining) {
  uint16_t c = 0;
  uint16_t left = static_cast<uint16_t>(std::min<uint32_t>(count, 0xFFFF));
  int rc = 0;
  if (count != 0) {
    uint32_t start = first;
    uint32_t length = count;
    const int r = NmapReadInv(gsv, map, &start, &length);
    if (r < 0) {
      rc = -2;
    } else if (r == 0) {
      c = static_cast<uint16_t>(start - first);
      left = static_cast<uint16_t>(length);
      rc = length == 0 ? 1 : 0;
    }
  }
  if (covered != nullptr) *covered = c;
  if (remaining != nullptr) *remaining = left;
  return rc;
}

ZYN_API int PretNew(Gsv* gsv, Pret** out, DlstObj** list, const PretRequest* request,
                    const uintptr_t* context) {
  if (out != nullptr) *out = nullptr;
  if (list != nullptr) *list = nullptr;
  if (out == nullptr) return programming_error(gsv, -2), -2;
  const PretRequest q = request != nullptr ? *request : PretRequest{};
  Pret* p = nullptr;
  if (Register(gsv, &p) != 0) return -2;
  p->refs = 1;
  if (context != nullptr) memcpy(p->context, context, sizeof p->context);
  p->owner = q.owner;
  p->no_poll = q.no_poll;
  p->live = q.live;
  p->flags = q.flags;
  const intptr_t pref = PREF_get_value(gsv, "_retrieval");
  if (pref & 1) p->flags |= PRET_TIES_RISING;
  if (pref & 2) p->flags |= PRET_RISING_ORDER;
  p->filter_mode = q.filter_mode;
  p->query_mode = q.query_mode;
  const uint32_t kind =
      (p->flags & PRET_QUERY_KIND3) != 0 || (context != nullptr && context[0] == 3)
          ? kFieldKindProg
          : kFieldKindDefault;
  p->requested_type = ValidType(q.score_type);
  p->stored_type = p->requested_type == 8 ? 16 : p->requested_type;
  p->context[3] = (p->context[3] & ~static_cast<uintptr_t>(0xFFFF0000u)) |
                  (uintptr_t{p->stored_type} << 16) | (uintptr_t{p->requested_type} << 24);
  const bool rising = (p->flags & PRET_TIES_RISING) != 0;
  int rc = TakeField(gsv, p->extra1, q.extra1);
  if (rc == 0) rc = TakeField(gsv, p->extra2, q.extra2);
  if (rc == 0) rc = FilterSetup(gsv, p, q, kind);
  const uint32_t threshold = StoredThreshold(q.threshold, p->requested_type, p->stored_type);
  if (rc == 0) {
    if (q.query_field != nullptr) {
      rc = TakeField(gsv, p->query_field, q.query_field);
    } else if (q.query_topic != 0) {
      DfldSpec spec{};
      spec.kind = kind;
      spec.node = q.query_topic;
      spec.argument = reinterpret_cast<uintptr_t>(p->context);
      spec.width = p->requested_type;
      spec.setting = static_cast<uint8_t>(threshold);
      char name[PRET_NAME_SIZE] = "";
      rc = DfldNew(gsv, name, &spec);
      if (rc == 0) memcpy(p->query_field, name, sizeof name);
    }
  }
  if (rc == 0) {
    const uint8_t skip = list == nullptr && q.sort == nullptr ? 1 : 0;
    rc = SortProgNew(gsv, &p->sort, q.sort, threshold, rising ? 1 : 0, skip);
  }
  if (rc == 0 && list != nullptr) {
    rc = RslChoose(gsv, &p->rsl, DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY), p->query_field,
                   p->filter_field, q.sort, rising ? 1 : 0, q.limit, p->stored_type,
                   p->requested_type);
    if (rc == 0) {
      rc = DlstRslNew(gsv, &p->list, p->rsl, p);
      if (rc != 0) {
        RslFree(gsv, p->rsl);
        p->rsl = nullptr;
      }
    }
  }
  if (rc == 0) rc = PretNmapCreate(gsv, &p->done);
  if (rc != 0) {
    PretFree(gsv, p);
    return -2;
  }
  if (list != nullptr) *list = p->list;
  *out = p;
  p->list_out = 1;
  return 0;
}

ZYN_API int PretFree(Gsv* gsv, Pret* p) {
  if (p == nullptr) return 0;
  const int status = p->status;
  if (p->task != nullptr) {
    // The task ends at its next yield or cancellation test, without calling back, and drops
    // its own reference.
    p->progress = nullptr;
    p->stop = 1;
    if (p->rsl != nullptr) p->rsl->change = nullptr;
    TaskCancel(gsv, p->task, status < 0 ? -2 : 0);
    if (p->refs > 1) {
      // The reference goes before the yield: the task may end and free the object during it.
      --p->refs;
      TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr);
      return 0;
    }
  }
  if (p->refs > 1) {
    --p->refs;
    return 0;
  }
  PretNmapDestroy(gsv, p->done);
  p->done = nullptr;
  ReleaseField(gsv, p->filter_field);
  ReleaseField(gsv, p->query_field);
  ReleaseField(gsv, p->extra1);
  ReleaseField(gsv, p->extra2);
  SortProgFree(gsv, p->sort);
  p->sort = nullptr;
  // A handed-out list belongs to its holder; the result list goes with its document list.
  if (p->list != nullptr && (!p->list_out || (p->flags & PRET_FREE_LIST) != 0))
    DlstObjFree(gsv, p->list);
  Unregister(gsv, p);
  return status;
}

ZYN_API int PretGetInfo(Gsv*, Pret* p, int code, uintptr_t* out) {
  if (p == nullptr || out == nullptr) return 1;
  switch (code) {
    case PRET_INFO_ID:
      *out = p->id;
      return 0;
    case PRET_INFO_LIST:
      *out = reinterpret_cast<uintptr_t>(p->list);
      return 0;
    case PRET_INFO_STATUS:
      *out = static_cast<uintptr_t>(static_cast<intptr_t>(p->status));
      return 0;
    case PRET_INFO_PERCENT:
      *out = p->parts_total == 0 ? 100u
                                 : static_cast<uintptr_t>(100 * static_cast<int>(p->parts_done) /
                                                          static_cast<int>(p->parts_total));
      return 0;
    case PRET_INFO_FLAGS:
      *out = p->flags;
      return 0;
    case PRET_INFO_QUERY_FIELD:
      *out = reinterpret_cast<uintptr_t>(p->query_field);
      return 0;
    case PRET_INFO_FILTER_FIELD:
      *out = reinterpret_cast<uintptr_t>(p->filter_field);
      return 0;
    case PRET_INFO_TASK:
      *out = reinterpret_cast<uintptr_t>(p->task);
      return 0;
    case PRET_INFO_PROGRESS:
      *out = reinterpret_cast<uintptr_t>(p->progress);
      return 0;
    case PRET_INFO_PROGRESS_ARG:
      *out = p->progress_arg;
      return 0;
    default:
      return 1;
  }
}

ZYN_API int PretSetInfo(Gsv*, Pret* p, int code, uintptr_t value) {
  if (p == nullptr) return 1;
  switch (code) {
    case PRET_INFO_STATUS:
      p->status = static_cast<int16_t>(value);
      return 0;
    case PRET_INFO_FLAGS:
      p->flags = static_cast<uint32_t>(value);
      return 0;
    case PRET_INFO_PROGRESS:
      p->progress = reinterpret_cast<PretProgressFn>(value);
      return 0;
    case PRET_INFO_PROGRESS_ARG:
      p->progress_arg = value;
      return 0;
    case PRET_INFO_IGNORED:
      return 0;
    default:
      return 1;
  }
}

ZYN_API Pret* PretLoop(Gsv* gsv, uint16_t* cursor) {
  PretRegistry* r = Registry(gsv);
  if (cursor == nullptr) return nullptr;
  uint32_t c = *cursor;
  auto* p = r != nullptr ? reinterpret_cast<Pret*>(OmapLoop(gsv, r->map, &c)) : nullptr;
  *cursor = p != nullptr ? static_cast<uint16_t>(c) : static_cast<uint16_t>(OMAP_LOOP_END);
  return p;
}

ZYN_API Pret* PretFind(Gsv* gsv, int mode, uintptr_t key) {
  PretRegistry* r = Registry(gsv);
  if (r == nullptr) return nullptr;
  if (mode == 0) {
    auto* p = reinterpret_cast<Pret*>(OmapFind(gsv, r->map, static_cast<int>(key & 0xFFFF)));
    return p != nullptr && p->id == key ? p : nullptr;
  }
  if (mode != 1) return nullptr;
  uint16_t cursor = 0;
  while (Pret* p = PretLoop(gsv, &cursor))
    if (reinterpret_cast<uintptr_t>(p->list) == key) return p;
  return nullptr;
}

ZYN_API int PretStatusByList(Gsv* gsv, DlstObj* list) {
  Pret* p = list != nullptr ? PretFind(gsv, 1, reinterpret_cast<uintptr_t>(list)) : nullptr;
  return p != nullptr ? p->status : -2;
}

ZYN_API int PretAbortByList(Gsv* gsv, DlstObj* list) {
  Pret* p = list != nullptr ? PretFind(gsv, 1, reinterpret_cast<uintptr_t>(list)) : nullptr;
  if (p == nullptr) return -2;
  p->status = -2;
  PretFree(gsv, p);
  return 0;
}

ZYN_API void PretCloseAll(Gsv* gsv) {
  if (Registry(gsv) == nullptr) return;
  // The cursor moves past each object before it is freed, so the loop never reads a freed slot;
  // an object whose task still holds it stays registered until the task ends.
  uint16_t cursor = 0;
  while (Pret* p = PretLoop(gsv, &cursor)) PretFree(gsv, p);
}

ZYN_API int PretProgress(Gsv* gsv, Pret* p, uint32_t key_base, uint16_t documents,
                         uint16_t candidates, uint16_t hits, const uint16_t* hit_numbers,
                         const void* scores) {
  if (p == nullptr) return -2;
  const uint32_t now = KDATE_milli(gsv);
  uint32_t due = p->next_notify;
  int r = 0;
  Rsl* list = p->rsl;
  if (key_base != 0) {
    if (list != nullptr) {
      r = RslAddPartition(gsv, list, hit_numbers, key_base, hits, candidates, scores);
      list->searched += documents;
      list->searched_max = std::max(list->searched_max, list->searched);
    }
    if ((due & 1) == 0) {
      if (hits > 0) {
        due = now - 1;  // the first hits are told at once
      } else if (due == 0) {
        due = (now + 1000) & ~1u;
        p->next_notify = due;
      }
    }
  }
  if (TaskGetInfo(gsv, TASK_SELF, 7) != 0) {
    p->stop = 1;
    return r;
  }
  // Ticks wrap after 49 days: the difference tells which is later.
  if (key_base != 0 && static_cast<int32_t>(now - due) <= 0) return r;
  p->next_notify = (now + 1000) | 1;
  if (list != nullptr && r == 0 && (list->flags & RSL_UPDATE_EACH) != 0) r = RslUpdate(gsv, list);
  if (list != nullptr && list->change != nullptr) {
    const int answer = list->change(gsv, list->change_arg, p->list, key_base != 0 ? 1 : 0);
    if ((answer & 0xFFFF) != 0) p->stop = 1;
  }
  return r;
}

}  // extern "C"
