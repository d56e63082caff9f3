// The topic-index merge: the stored topic results of the source partitions' topic indexes,
// topic by topic, into the merged partition's topic index. Each source covers its documents after
// those of the sources before it; a topic is merged only when every source that has it carries
// the same non-zero stamp and the same format (bits or score bytes). The results are stored
// through the part_topics hook (the evaluation's own writer); without it nothing is merged.
//
// Stored results are input: a source's bytes are read within its entry and its document count,
// and the merged partition is refused past 65535 documents.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/task.h>
#include "index/partitions/part_internal.h"

namespace {

// Has the kByteScores bit set as well, so a flag must be compared with this value before its bits
// are taken apart.
constexpr uint16_t kNoData = 0xFFFF;
constexpr uint16_t kByteScores = 0x8000;
constexpr uint32_t kTraceProgress = 0x10;

// TmrgDrvRun zeroes the records and closes their databases; OpenSource and Run fill them in.
struct Source {
  const char* path;
  KdbHandle* db;
  int tinv, stamp, flag;
  uint32_t docs;  // NUMDOCS
  uint32_t major, minor;
  // Entry 0 holds the header values, so the topic ids run from 1 to topics - 1.
  uint32_t topics;  // TINV entries
  uint32_t first;   // its first document in the merged partition
};

// A negative stored value turns into a large unsigned one: a NUMDOCS of -1 reads as 4294967295,
// which Run then refuses as too many documents.
int ReadHeader(Gsv* gsv, KdbHandle* db, const char* name, uint32_t* value) {
  int32_t v = 0;
  if (KDBN_read_integer(gsv, db, name, 0, &v) != 0) return -2;
  *value = static_cast<uint32_t>(v);
  return 0;
}

// Opens a source's topic index; false (nothing reported) when it is missing or lacks a field.
bool OpenSource(Gsv* gsv, const GsvPartTopics* h, Source& s) {
  char path[IO_NAME_SIZE];
  if (h == nullptr || h->index_path == nullptr ||
      h->index_path(gsv, s.path, path, sizeof path) != 0)
    return false;
  if (IO_fileexists(gsv, path) != 1) return false;
  // With the message mask at 0 a failing open stays quiet, since a source that can't be opened
  // only means that the merge is skipped. The mask is put back before the result is looked at.
  const int mask = MsgClassPushMask(gsv, 0);
  const int rc = KDB_open(gsv, &s.db, path, 0);
  MsgClassPushMask(gsv, mask);
  if (rc != 0) {
    s.db = nullptr;
    return false;
  }
  s.tinv = KDBN_id_quiet(gsv, s.db, "TINV");
  s.stamp = KDBN_id_quiet(gsv, s.db, "STAMP");
  s.flag = KDBN_id_quiet(gsv, s.db, "FLAG");
  // From here on a false return leaves s.db open; TmrgDrvRun closes it with the others.
  if (s.tinv < 0 || s.stamp < 0 || s.flag < 0 || KDBN_id_quiet(gsv, s.db, "NUMDOCS") < 0 ||
      KDBN_id_quiet(gsv, s.db, "TOPSTAMP_MAJ") < 0 || KDBN_id_quiet(gsv, s.db, "TOPSTAMP_MIN") < 0)
    return false;
  if (ReadHeader(gsv, s.db, "NUMDOCS", &s.docs) != 0 ||
      ReadHeader(gsv, s.db, "TOPSTAMP_MAJ", &s.major) != 0 ||
      ReadHeader(gsv, s.db, "TOPSTAMP_MIN", &s.minor) != 0)
    return false;
  const int32_t n = KDBF_num_entries(gsv, s.db, s.tinv);
  s.topics = n > 0 ? static_cast<uint32_t>(n) : 0;
  return true;
}

// Adds the source's stored result of topic t into the vector (width 1 or 8) at its documents.
int AddSource(Gsv* gsv, const Source& s, uint32_t t, uint16_t flag, uint8_t* vector,
              uint8_t* buffer) {
  const uint32_t skip = flag & 0x7FFF;
  const bool bytes = (flag & kByteScores) != 0;
  const int32_t size = KDBF_entry_size(gsv, s.db, s.tinv, static_cast<int32_t>(t));
  if (size < 0) return -2;
  // The units a source may hold: its documents, or their bytes of bits.
  const uint32_t units = bytes ? s.docs : (s.docs + 7) / 8;
  // Either the flag's leading zeros cover the whole source or nothing is stored; the vector is
  // already zero there.
  if (skip >= units || size == 0) return 0;
  // The smaller of the entry size and the units left bounds both the read and the copy. With 20
  // documents as bits there are 3 units; skip 1 leaves at most 2 bytes, however long the entry is.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(size), units - skip);
  if (KDBF_read_entry(gsv, s.db, s.tinv, static_cast<int32_t>(t), buffer,
                      static_cast<int32_t>(n)) != 0)
    return -2;
  if (bytes) {
    memcpy(vector + s.first + skip, buffer, n);
    return 0;
  }
  const uint32_t base = s.first + 8 * skip;
  // True exactly when the source's first document is a multiple of 8. Whole bytes can then be
  // copied, because no earlier source has bits in them and later ones are added afterwards.
  if (base % 8 == 0) {
    memcpy(vector + base / 8, buffer, n);
    // Bits past the source's last document belong to the next source.
    const uint32_t end = s.first + s.docs;
    // With first 16 and 11 documents, end is 27: byte 3 keeps its low 3 bits (mask 7). The byte is
    // left alone when the copied bytes do not reach it.
    if (end % 8 != 0 && (end - 1) / 8 < base / 8 + n)
      vector[(end - 1) / 8] = static_cast<uint8_t>(vector[(end - 1) / 8] & ((1u << (end % 8)) - 1));
    return 0;
  }
  // The source starts inside a byte, so its bits are shifted one by one. With first 10 and skip 1,
  // base is 18, and stored bit 0 goes to bit 2 of byte 2. The OR keeps the previous source's bits
  // in a shared byte, and the break drops padding bits after the last document.
  for (uint32_t b = 0; b < 8 * n; ++b) {
    const uint32_t doc = base + b;
    if (doc >= s.first + s.docs) break;
    if ((buffer[b >> 3] >> (b & 7)) & 1)
      vector[doc >> 3] = static_cast<uint8_t>(vector[doc >> 3] | (1u << (doc & 7)));
  }
  return 0;
}

// Returns 0 with *skipped set, and the target unwritten, when the request asks for a skip, the
// writing hook is absent or a source does not open. Differing topic set stamps are an error
// instead.
int Run(Gsv* gsv, const TmrgReq* q, Source* sources, KdbHandle* target, bool* skipped) {
  const GsvPartTopics* h = zyn_index::Topics(gsv);
  const bool tracing = q->trace != 0 && (gsv->trace & kTraceProgress) != 0;
  // 2.
  *skipped = q->skip != 0 || h == nullptr || h->result_write == nullptr;
  uint64_t total = 0;
  uint32_t topics = 0;
  for (uint16_t i = 0; i < q->source_count && !*skipped; ++i) {
    Source& s = sources[i];
    s.path = q->sources[i];
    if (!OpenSource(gsv, h, s)) {
      *skipped = true;
      break;
    }
    if (i > 0 && (s.major != sources[0].major || s.minor != sources[0].minor)) {
      MSG_message(gsv, MCLASS_ERROR, TMRG_E_STAMPS, s.path);
      return TMRG_E_STAMPS;
    }
    // The cap only keeps the value in range until the check after the loop; the 64-bit total does
    // the real counting and cannot wrap. Sources of 100, 50 and 30 documents start at 0, 100 and
    // 150.
    s.first = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFF));
    total += s.docs;
    if (tracing) MSG_message(gsv, MCLASS_INFO, TMRG_M_SOURCE, s.path, static_cast<int>(s.docs));
    topics = std::max(topics, s.topics);
  }
  if (*skipped) return 0;
  // Must come before the total is narrowed to 16 bits for result_write and before the buffers are
  // sized from it.
  if (total > 0xFFFF) {
    MSG_message(gsv, MCLASS_ERROR, DDD_E_TOO_MANY, q->target_path != nullptr ? q->target_path : "",
                static_cast<int>(std::min<uint64_t>(total, INT32_MAX)));
    return -2;
  }
  // 3.
  if (KDBN_write_integer(gsv, target, "NUMDOCS", 0, static_cast<int32_t>(total)) != 0 ||
      KDBN_write_integer(gsv, target, "TOPSTAMP_MAJ", 0, static_cast<int32_t>(sources[0].major)) !=
          0 ||
      KDBN_write_integer(gsv, target, "TOPSTAMP_MIN", 0, static_cast<int32_t>(sources[0].minor)) !=
          0 ||
      KDBN_write_integer(gsv, target, "_DIDSTAMP", 0, static_cast<int32_t>(q->stamp_did)) != 0)
    return -2;
  if (tracing) MSG_message(gsv, MCLASS_INFO, TMRG_M_TOPICS, static_cast<int>(topics));
  // 4.
  const uint32_t size = static_cast<uint32_t>(total) + 8;
  auto* vector = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR));
  auto* buffer = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR));
  int rc = vector != nullptr && buffer != nullptr ? 0 : -2;
  if (rc != 0) MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
  for (uint32_t t = 1; rc == 0 && t < topics; ++t) {
    if (tracing && t % 150 == 0)
      MSG_message(gsv, MCLASS_INFO, TMRG_M_TOPIC, static_cast<int>(t), static_cast<int>(topics));
    // A non-zero result abandons the merge; the check runs once every 32 topics.
    if (t % 32 == 0 && TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) {
      rc = -2;
      break;
    }
    // Documents that no source fills, such as skipped leading ones or those of a source without
    // data, stay zero.
    memset(vector, 0, size);
    bool merged = true, known = false, bytes = false;
    int32_t stamp = 0;
    // The stamp and format every source that has the topic must agree on.
    for (uint16_t i = 0; i < q->source_count && merged; ++i) {
      const Source& s = sources[i];
      // A source with 5 entries has topics 1 to 4, so it has no say on topic 5 and adds nothing to
      // it.
      if (s.topics < t + 1) continue;
      int32_t st = 0, fl = 0;
      if (KDBF_read_integer(gsv, s.db, s.stamp, static_cast<int32_t>(t), &st) != 0 ||
          KDBF_read_integer(gsv, s.db, s.flag, static_cast<int32_t>(t), &fl) != 0) {
        rc = -2;
        break;
      }
      // Until a source with the topic is met, stamp is 0. Stamps 7, 7, 9 drop the topic at the
      // third source, and nothing is written for it.
      if (st == 0 || (i > 0 && sources[0].topics >= t + 1 && st != stamp) ||
          (stamp != 0 && st != stamp)) {
        merged = false;
        break;
      }
      stamp = st;
      const auto flag = static_cast<uint16_t>(fl);
      // A source without data has had its stamp checked but does not decide the format.
      if (flag == kNoData) continue;
      const bool b = (flag & kByteScores) != 0;
      if (known && b != bytes) {
        merged = false;
        break;
      }
      known = true;
      bytes = b;
    }
    // A stamp still 0 here means that no source has the topic.
    if (rc != 0 || !merged || stamp == 0) continue;
    // The second pass starts only once all sources agree, so the vector never mixes bits and score
    // bytes. Sources must go in ascending order, as AddSource's whole-byte copy overwrites what is
    // there.
    for (uint16_t i = 0; i < q->source_count && rc == 0; ++i) {
      const Source& s = sources[i];
      if (s.topics < t + 1) continue;
      int32_t fl = 0;
      if (KDBF_read_integer(gsv, s.db, s.flag, static_cast<int32_t>(t), &fl) != 0) {
        rc = -2;
        break;
      }
      if (static_cast<uint16_t>(fl) == kNoData) continue;
      rc = AddSource(gsv, s, t, static_cast<uint16_t>(fl), vector, buffer);
    }
    if (rc == 0 &&
        h->result_write(gsv, target, static_cast<uint16_t>(total), static_cast<int32_t>(t),
                        static_cast<int16_t>(stamp), vector, bytes ? 8 : 1) < 0)
      rc = -2;
  }
  if (vector != nullptr) HEAP_free_huge(gsv, nullptr, vector);
  if (buffer != nullptr) HEAP_free_huge(gsv, nullptr, buffer);
  return rc;
}

}  // namespace

extern "C" {

// Nothing to prepare: TmrgDrvRun acquires and releases what it uses within one call.
ZYN_API int TmrgDrvInit(Gsv* gsv, const TmrgReq* request) {
  (void)gsv;
  (void)request;
  return 0;
}

ZYN_API int TmrgDrvTerm(Gsv* gsv, const TmrgReq* request) {
  (void)gsv;
  (void)request;
  return 0;
}

// A target handle given in the request takes precedence over target_path and stays open for the
// caller; one opened here is also closed here. The result is 0, one of the TMRG_E codes, -2 for
// other failures or -3 when the skip callback fails.
ZYN_API int TmrgDrvRun(Gsv* gsv, const TmrgReq* q) {
  // 1.
  if (q == nullptr || q->topic_set == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TMRG_E_NO_SET);
    return TMRG_E_NO_SET;
  }
  if (q->target_path == nullptr && q->target == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TMRG_E_NO_TARGET);
    return TMRG_E_NO_TARGET;
  }
  if (q->sources == nullptr || q->source_count == 0) {
    MSG_message(gsv, MCLASS_ERROR, TMRG_E_NO_SOURCES);
    return TMRG_E_NO_SOURCES;
  }
  KdbHandle* target = q->target;
  bool own = false;
  if (target == nullptr) {
    const GsvPartTopics* h = zyn_index::Topics(gsv);
    char path[IO_NAME_SIZE];
    if (h == nullptr || h->index_path == nullptr ||
        h->index_path(gsv, q->target_path, path, sizeof path) != 0 ||
        KDB_open(gsv, &target, path, KDB_MODE_WRITE) != 0) {
      MSG_message(gsv, MCLASS_ERROR, PART_E_SID, q->target_path);
      return -2;
    }
    own = true;
  }
  auto* sources = static_cast<Source*>(
      HEAP_alloc_huge(gsv, nullptr, q->source_count * uint32_t{sizeof(Source)}, HEAP_NO_COLOR));
  if (sources == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    if (own) KDB_destroy(gsv, target);
    return -2;
  }
  // The null db pointers let the closing loop tell which sources were opened, even if Run stops
  // early.
  memset(static_cast<void*>(sources), 0, q->source_count * sizeof(Source));
  bool skipped = false;
  int rc = Run(gsv, q, sources, target, &skipped);
  // 5.
  if (rc == 0 && skipped && q->skip_callback != nullptr &&
      q->skip_callback(gsv, q->collection, q->skip_first, q->skip_second, target) != 0)
    rc = -3;
  // 6.
  if (q->target != nullptr && rc == 0 && !skipped && KDB_commit(gsv, target, 0) != 0) rc = -2;
  // A failing close is reported only when nothing failed before, so the first error is kept.
  if (own && KDB_destroy(gsv, target) != 0 && rc == 0) rc = -2;
  for (uint16_t i = 0; i < q->source_count; ++i)
    if (sources[i].db != nullptr) KDB_destroy(gsv, sources[i].db);
  HEAP_free_huge(gsv, nullptr, sources);
  return rc;
}

}  // extern "C"
