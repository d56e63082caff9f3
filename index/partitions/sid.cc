// The partition topic index: for selected topics of the session's system topic set, their result
// over the partition's documents, computed when the partition is made. The topics, their
// evaluation programs and the evaluation belong to the packages above the index, reached through
// the part_topics hook; without it a partition has no topic index.
//
// Layout (one record database per partition):
//   entry 0 of NUMDOCS, TOPSTAMP_MAJ, TOPSTAMP_MIN, _DIDSTAMP: the partition's document count,
//     the topic set's stamps, the word index's kind-2 stamp;
//   per indexed topic, entry = its internal id:
//     STAMP  the topic's identity stamp (0: no topic);
//     FLAG   16 bits: 65535 no data; 0x8000 a score byte per document, else a bit per document;
//            the low 15 bits the leading documents that are not stored (all zero);
//     TINV   the stored bytes after them (bits least significant first).
#include <algorithm>
#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include "index/partitions/part_internal.h"

namespace {

constexpr uint32_t kGrow = 64;
constexpr uint16_t kNoData = 0xFFFF;
constexpr uint16_t kByteScores = 0x8000;
constexpr uint32_t kMaxSkip = 0x7FFF;
constexpr uint32_t kTraceTopics = 0x4;
constexpr uint32_t kTraceProgress = 0x10;
constexpr uint32_t kTraceDetail = 0x20;

bool Tracing(Gsv* gsv, uint32_t flag) {
  return (gsv->trace & flag) != 0;
}

bool Append(Gsv* gsv, XidTable* t, uint32_t topic) {
  if (t->count == t->capacity) {
    const uint32_t n = t->capacity + kGrow;
    auto* grown = static_cast<uint32_t*>(
        t->topics == nullptr
            ? HEAP_alloc_huge(gsv, nullptr, n * sizeof(uint32_t), HEAP_NO_COLOR)
            : HEAP_realloc_huge(gsv, nullptr, t->topics, n * sizeof(uint32_t), HEAP_NO_COLOR));
    if (grown == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, XID_E_MEMORY);
      return false;
    }
    t->topics = grown;
    t->capacity = n;
  }
  t->topics[t->count++] = topic;
  return true;
}

// Marks of the topics visited: a bit per topic index up to limit, beyond it the collected list.
struct Marks {
  uint8_t* bits = nullptr;
  uint32_t limit = 0;
  uint32_t* others = nullptr;
  uint32_t other_count = 0;
  uint32_t other_capacity = 0;
};

bool Mark(Gsv* gsv, Marks& m, uint32_t topic, bool* seen) {
  const uint32_t index = topic & 0xFFFFFFu;
  *seen = false;
  if (index < m.limit) {
    *seen = (m.bits[index >> 3] >> (index & 7)) & 1;
    m.bits[index >> 3] = static_cast<uint8_t>(m.bits[index >> 3] | (1u << (index & 7)));
    return true;
  }
  for (uint32_t i = 0; i < m.other_count; ++i)
    if (m.others[i] == topic) {
      *seen = true;
      return true;
    }
  if (m.other_count == m.other_capacity) {
    const uint32_t n = m.other_capacity + kGrow;
    auto* grown = static_cast<uint32_t*>(
        m.others == nullptr
            ? HEAP_alloc_huge(gsv, nullptr, n * sizeof(uint32_t), HEAP_NO_COLOR)
            : HEAP_realloc_huge(gsv, nullptr, m.others, n * sizeof(uint32_t), HEAP_NO_COLOR));
    if (grown == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, XID_E_MEMORY);
      return false;
    }
    m.others = grown;
    m.other_capacity = n;
  }
  m.others[m.other_count++] = topic;
  return true;
}

// One topic on the walk: its children are collected first, then the topic itself.
struct Frame {
  uint32_t topic;
  uint32_t link;  // the next child link to visit
  bool inherited;
  bool positional;
};

// Collects a root topic and its descendants (each topic once): a topic with an internal id is
// collected when it is not below another topic with one, or when a positional operator stands
// above it (or is its own).
bool Collect(Gsv* gsv, const GsvPartTopics* h, XidTable* t, Marks& marks, uint32_t root) {
  bool seen = false;
  if (!Mark(gsv, marks, root, &seen)) return false;
  if (seen) return true;
  Frame* stack = nullptr;
  uint32_t depth = 0, capacity = 0;
  auto push = [&](uint32_t topic, bool inherited, bool positional) {
    if (depth == capacity) {
      const uint32_t n = capacity + kGrow;
      auto* grown = static_cast<Frame*>(
          stack == nullptr
              ? HEAP_alloc_huge(gsv, nullptr, n * sizeof(Frame), HEAP_NO_COLOR)
              : HEAP_realloc_huge(gsv, nullptr, stack, n * sizeof(Frame), HEAP_NO_COLOR));
      if (grown == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, XID_E_MEMORY);
        return false;
      }
      stack = grown;
      capacity = n;
    }
    stack[depth++] = Frame{topic, h->link(gsv, topic, 1), inherited, positional};
    return true;
  };
  bool ok = push(root, false, false);
  while (ok && depth > 0) {
    Frame& f = stack[depth - 1];
    if (f.link != 0) {
      const uint32_t link = f.link;
      f.link = h->link(gsv, link, 2);
      const uint32_t child = h->link(gsv, link, 3);
      if (child == 0) continue;
      if (!Mark(gsv, marks, child, &seen)) {
        ok = false;
        break;
      }
      if (seen) continue;
      const bool inherited = f.inherited || h->iid(gsv, f.topic) > 0;
      const bool positional =
          f.positional || TpOp_isposition(gsv, static_cast<int>(h->op(gsv, f.topic)));
      ok = push(child, inherited, positional);
      continue;
    }
    const Frame done = f;
    --depth;
    if (h->iid(gsv, done.topic) > 0 && (!done.inherited || done.positional))
      ok = Append(gsv, t, done.topic);
  }
  if (stack != nullptr) HEAP_free_huge(gsv, nullptr, stack);
  return ok;
}

bool HasTopicWalk(const GsvPartTopics* h) {
  return h != nullptr && h->set_counts != nullptr && h->topic != nullptr && h->link != nullptr &&
         h->iid != nullptr && h->op != nullptr && h->compile != nullptr && h->evaluate != nullptr;
}

int WriteInteger(Gsv* gsv, KdbHandle* sid, const char* field, uint32_t value) {
  return KDBN_write_integer(gsv, sid, field, 0, static_cast<int32_t>(value)) == 0 ? 0 : -2;
}

// Writes a topic's result: its stamp, its flag and the stored bytes after the leading zeros. The
// flag's low 15 bits count the leading units not stored: documents for score bytes, bytes of
// eight documents for bits (as the evaluators read them and the merge adds them up).
int WriteResult(Gsv* gsv, KdbHandle* sid, int32_t entry, uint32_t stamp, const uint8_t* vector,
                uint32_t bytes, int width) {
  uint32_t lead = 0;
  while (lead < bytes && vector[lead] == 0) ++lead;
  if (lead > kMaxSkip) lead = kMaxSkip;
  const uint16_t flag =
      static_cast<uint16_t>((width == 1 ? 0 : kByteScores) | static_cast<uint16_t>(lead));
  if (KDBN_write_integer(gsv, sid, "STAMP", entry, static_cast<int32_t>(stamp)) != 0 ||
      KDBN_write_integer(gsv, sid, "FLAG", entry, flag) != 0 ||
      KDBN_write_entry(gsv, sid, "TINV", entry, vector + lead,
                       static_cast<int32_t>(bytes - lead)) != 0)
    return -2;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int XidTableFree(Gsv* gsv, XidTable** holder) {
  if (holder == nullptr) {
    IndexPkg* pkg = zyn_index::PkgIf(gsv);
    if (pkg == nullptr) return 0;
    holder = &pkg->topic_table;
  }
  XidTable* t = *holder;
  if (t == nullptr) return 0;
  const GsvPartTopics* h = zyn_index::Topics(gsv);
  if (t->programs != nullptr) {
    for (uint32_t i = 0; i < t->count; ++i)
      if (t->programs[i] != nullptr && h != nullptr && h->program_free != nullptr)
        h->program_free(gsv, t->programs[i]);
    HEAP_free_huge(gsv, nullptr, t->programs);
  }
  if (t->context != nullptr && h != nullptr && h->context_free != nullptr)
    h->context_free(gsv, t->context);
  if (t->topics != nullptr) HEAP_free_huge(gsv, nullptr, t->topics);
  HEAP_free(gsv, nullptr, t);
  *holder = nullptr;
  return 0;
}

ZYN_API int XidTableBuild(Gsv* gsv, XidTable** holder) {
  if (holder == nullptr) return -2;
  *holder = nullptr;
  const GsvPartTopics* h = zyn_index::Topics(gsv);
  if (!HasTopicWalk(h)) return -2;
  auto* t = static_cast<XidTable*>(HEAP_alloc(gsv, nullptr, sizeof(XidTable), HEAP_NO_COLOR));
  if (t == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, XID_E_MEMORY);
    return -2;
  }
  memset(static_cast<void*>(t), 0, sizeof *t);
  *holder = t;
  const bool trace = Tracing(gsv, kTraceDetail);
  if (trace) MSG_message(gsv, MCLASS_NOTICE, XID_M_BUILD);
  if ((h->context_new != nullptr && h->context_new(gsv, &t->context) != 0) ||
      h->set_counts(gsv, &t->set_count, &t->set_second) != 0) {
    XidTableFree(gsv, holder);
    return -2;
  }
  if (trace) MSG_message(gsv, MCLASS_NOTICE, XID_M_SET, static_cast<int>(t->set_count));
  Marks marks;
  marks.limit = std::max(t->set_count, t->set_second) + 1;
  marks.bits =
      static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, (marks.limit >> 3) + 1, HEAP_NO_COLOR));
  bool ok = marks.bits != nullptr;
  if (!ok) MSG_message(gsv, MCLASS_ERROR, XID_E_MEMORY);
  if (ok) memset(marks.bits, 0, (marks.limit >> 3) + 1);
  for (uint32_t i = 1; ok && i <= t->set_count; ++i) {
    const uint32_t topic = h->topic(gsv, i);
    if (topic != 0 && h->link(gsv, topic, 0) == 0) ok = Collect(gsv, h, t, marks, topic);
  }
  if (marks.bits != nullptr) HEAP_free_huge(gsv, nullptr, marks.bits);
  if (marks.others != nullptr) HEAP_free_huge(gsv, nullptr, marks.others);
  if (!ok) {
    XidTableFree(gsv, holder);
    return -2;
  }
  // A collected topic below another collected one.
  for (uint32_t i = 0; i < t->count; ++i)
    if (h->link(gsv, t->topics[i], 0) != 0) ++t->below;
  if (trace) {
    MSG_message(gsv, MCLASS_NOTICE, XID_M_COLLECTED, static_cast<int>(t->count));
    MSG_message(gsv, MCLASS_NOTICE, XID_M_COMPILE);
  }
  if (t->count > 0) {
    t->programs =
        static_cast<void**>(HEAP_alloc_huge(gsv, nullptr, t->count * sizeof(void*), HEAP_NO_COLOR));
    if (t->programs == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, XID_E_EVAL_MEMORY);
      XidTableFree(gsv, holder);
      return -2;
    }
    memset(static_cast<void*>(t->programs), 0, t->count * sizeof(void*));
    for (uint32_t i = 0; i < t->count; ++i) {
      const int kind = TpOp_evres(gsv, static_cast<int>(h->op(gsv, t->topics[i])));
      if (h->compile(gsv, t->context, t->topics[i], kind, &t->programs[i]) != 0) {
        XidTableFree(gsv, holder);
        return -2;
      }
    }
  }
  return 0;
}

ZYN_API int XidBuild(Gsv* gsv, XidTable* t, PartDbs* part) {
  const GsvPartTopics* h = zyn_index::Topics(gsv);
  if (t == nullptr || part == nullptr || !HasTopicWalk(h)) return -2;
  KdbHandle* sid = part->view.topics[0];
  if (Tracing(gsv, kTraceProgress)) MSG_message(gsv, MCLASS_INFO, XID_M_PARTITION, part->path);
  const int stamp_field = sid != nullptr ? KDBN_id_quiet(gsv, sid, "STAMP") : -1;
  if (stamp_field < 0 ||
      KDBF_null_to_record(gsv, sid, stamp_field, static_cast<int32_t>(t->set_second)) != 0)
    return -2;
  const uint32_t docs = part->doc_count;
  auto* vector = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, docs + 8, HEAP_NO_COLOR));
  if (vector == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, XID_E_EVAL_MEMORY);
    return -2;
  }
  int rc = 0;
  for (uint32_t i = 0; i < t->count; ++i) {
    const uint32_t topic = t->topics[i];
    const int width = TpOp_evres(gsv, static_cast<int>(h->op(gsv, topic))) == 1 ? 1 : 8;
    const uint32_t bytes = width == 1 ? (docs + 7) / 8 : docs;
    memset(vector, 0, docs + 8);
    if (Tracing(gsv, kTraceProgress) && i % 25 == 0) {
      char text[128] = "";
      if (h->print != nullptr) h->print(gsv, topic, text, sizeof text);
      MSG_message(gsv, MCLASS_INFO, XID_M_TOPIC, static_cast<int>(i + 1),
                  static_cast<int>(t->count), text);
    }
    const int32_t entry = h->iid(gsv, topic);
    const uint32_t stamp = h->topic_stamp != nullptr ? h->topic_stamp(gsv, topic) : 0;
    if (h->evaluate(gsv, t->context, t->programs != nullptr ? t->programs[i] : nullptr, part,
                    vector, width) != 0) {
      rc = -2;
      KDBN_write_integer(gsv, sid, "FLAG", entry, kNoData);
      continue;
    }
    if (WriteResult(gsv, sid, entry, stamp, vector, bytes, width) != 0) rc = -2;
  }
  HEAP_free_huge(gsv, nullptr, vector);
  return rc;
}

ZYN_API int SidFileOpen(Gsv* gsv, FwIndexObj* owner, PartDbs* part, const char* path) {
  const GsvPartTopics* h = zyn_index::Topics(gsv);
  if (part == nullptr || path == nullptr) return -2;
  // Without the packages above there are no topics to index.
  if (!HasTopicWalk(h) || owner == nullptr || owner->style_name == nullptr) return 0;
  // 1. The template lies two folders above the partition.
  char cls[IO_NAME_SIZE];
  if (STR_sprintf(gsv, cls, sizeof cls, "../../%s", owner->style_name) <= 0 ||
      IO_add_extension(gsv, cls, "sid", 1) == nullptr)
    return 0;
  KdbHandle* sid = nullptr;
  const uint32_t mode = owner->create_large ? zyn_index::kModeTemporary : zyn_index::kModeCacheAge;
  if (KDB_open_create(gsv, &sid, path, 0, mode, cls) != 0) {
    if (Tracing(gsv, kTraceTopics)) {
      const KgwBinding* c = owner->binding;
      MSG_message(gsv, MCLASS_ERROR, SID_E_CREATE,
                  c != nullptr && c->path1 != nullptr ? c->path1 : path);
    }
    return 0;
  }
  // 2.
  uint32_t did_stamp = 0, major = 0, minor = 0;
  int rc = 0;
  if (part->view.words == nullptr ||
      FwStampRead(gsv, nullptr, part->view.words, &did_stamp, FW_STAMP_DID) != 0)
    rc = -2;
  if (rc == 0 && h->stamps != nullptr && h->stamps(gsv, &major, &minor) != 0) rc = -2;
  if (rc == 0)
    rc = WriteInteger(gsv, sid, "NUMDOCS", part->doc_count) != 0 ||
                 WriteInteger(gsv, sid, "TOPSTAMP_MAJ", major) != 0 ||
                 WriteInteger(gsv, sid, "TOPSTAMP_MIN", minor) != 0 ||
                 WriteInteger(gsv, sid, "_DIDSTAMP", did_stamp) != 0
             ? -2
             : 0;
  // 3.
  if (rc == 0 && (owner->topic_stale || owner->topic_table == nullptr)) {
    XidTableFree(gsv, &owner->topic_table);
    rc = XidTableBuild(gsv, &owner->topic_table);
    if (rc == 0) owner->topic_stale = 0;
  }
  KdbHandle* previous = part->view.topics[0];
  part->view.topics[0] = sid;
  if (rc == 0) rc = XidBuild(gsv, owner->topic_table, part);
  part->view.topics[0] = previous;
  if (rc == 0 && KDB_commit(gsv, sid, 0) != 0) rc = -2;
  if (rc != 0) {
    XidTableFree(gsv, &owner->topic_table);
    KDB_delete(gsv, sid);
    return -2;
  }
  return KDB_destroy(gsv, sid) == 0 ? 0 : -2;
}

ZYN_API int SidFileCreate(Gsv* gsv, FwIndexObj* owner, KdbHandle* ddd, uint16_t count,
                          const char* path) {
  if (ddd == nullptr || path == nullptr) return -2;
  const char* descriptor = KDB_descriptor(gsv, ddd);
  if (descriptor == nullptr) return -2;
  PartDbs r{};
  if (PartPathSet(gsv, &r, descriptor) != 0) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return -2;
  }
  r.owner = owner;
  r.view.documents = ddd;
  r.given = PART_GIVEN_DDD;
  r.doc_count = count;
  r.sequence = -1;
  zyn_part::SyncViews(&r);
  int rc = PartDbsOpen(gsv, &r, PART_LEVEL_ALL) < 0 ? -2 : 0;
  if (rc == 0) rc = SidFileOpen(gsv, owner, &r, path);
  PartDbsClose(gsv, &r);
  HEAP_free(gsv, nullptr, r.root);
  return rc;
}

}  // extern "C"
