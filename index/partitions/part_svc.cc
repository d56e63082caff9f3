// The partition services of a session: their start and stop (counted per client, the first
// start registering the close steps that the last stop runs through the topic context), and the
// partition package: the partitions named by a path list, a file pattern or a partition
// descriptor.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kgw.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/pref.h>
#include <zyn/search.h>
#include <zyn/strutil.h>
#include "index/partitions/part_internal.h"
#include "retrieval/lists/dlst_lib.h"

namespace {

// Starting the services registers close steps and list types, then opens the partition package
// from preferences; the last stop hands control to the topic context. Opening a package replaces
// the session's area, fills it from one source of partition names, and closes it again if a
// partition fails to open. The three sources all end in OpenOne, which passes a single request to
// PartOpen. The area hanging off the index package is the shared state: closing, opening and mode
// changes work on it, and a null area means no package is open.
constexpr uint8_t kServicesMode = 18;  // the open mode of the services' package

void PkgCloseStep(Gsv* gsv) {
  PartPkgClose(gsv);
}

void ListsCloseStep(Gsv* gsv) {
  DlstKernelDestroy(gsv);
}

// A partition path of a descriptor: relative ones lie beside the descriptor.
bool Resolve(Gsv* gsv, const char* descriptor, const char* path, char* out) {
  // The path is copied unchanged when it is absolute or when IO_leadpath gives a negative result
  // for the descriptor; out must hold IO_NAME_SIZE bytes, terminator included.
  if (path[0] == '/' || IO_leadpath(gsv, descriptor) < 0) {
    if (strlen(path) >= IO_NAME_SIZE) return false;
    strcpy(out, path);
    return true;
  }
  return IO_rootcat(gsv, descriptor, path, out) != nullptr;
}

// Takes over table: a failed open frees it here, and after success the caller must not free it
// either. Path lists and patterns pass a null table and a count of 0.
int OpenOne(Gsv* gsv, const PartPkgReq* q, const char* path, uint32_t count, uint32_t* table) {
  PartOpenReq r{};
  r.path = path;
  r.doc_count = count;
  r.docidx = table;
  r.sequence = -1;
  r.open_flags = static_cast<uint8_t>(q->open_flags);
  PartDbs* record = nullptr;
  if (PartOpen(gsv, &record, &r) == 0) return 0;
  if (table != nullptr) HEAP_free_huge(gsv, nullptr, table);
  return -2;
}

// Opens every nonempty entry of the descriptor base.pdd.
int OpenDescriptor(Gsv* gsv, const PartPkgReq* q) {
  char name[IO_NAME_SIZE];
  // The length test refuses a name that would have been cut to fit the buffer, so a shortened name
  // never opens another descriptor.
  if (STR_0ncpy(gsv, name, q->descriptor, IO_NAME_SIZE) < 0 ||
      strlen(q->descriptor) >= IO_NAME_SIZE || IO_add_extension(gsv, name, "pdd", 1) == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PRTI_E_MISSING, q->descriptor);
    return -2;
  }
  KdbHandle* pdd = nullptr;
  if (KDB_open(gsv, &pdd, name, 0) != 0) return -2;
  const char* where = KDB_descriptor(gsv, pdd);
  int rc = 0;
  const int32_t n = KDBN_num_entries(gsv, pdd, "_PDD_PARTPATH");
  if (n < 0) rc = -2;
  for (int32_t i = 0; i < n && rc == 0; ++i) {
    const int32_t size = KDBN_entry_size(gsv, pdd, "_PDD_PARTPATH", i);
    if (size <= 1) continue;  // a removed partition
    char path[zyn_part::kPathSize] = {};
    char full[IO_NAME_SIZE];
    // At most 256 bytes are read into the zeroed 257-byte buffer, so the path stays terminated
    // even if the stored entry has no zero byte.
    if (size >= zyn_part::kPathSize ||
        KDBN_read_entry(gsv, pdd, "_PDD_PARTPATH", i, path, zyn_part::kPathSize - 1) != 0 ||
        path[0] == '\0' || !Resolve(gsv, where, path, full)) {
      MSG_message(gsv, MCLASS_ERROR, PART_E_DDD, path);
      rc = -2;
      break;
    }
    int32_t count = 0;
    if (KDBN_read_integer(gsv, pdd, "_PDD_NUMDOCS", i, &count) != 0) {
      rc = -2;
      break;
    }
    uint32_t* table = nullptr;
    uint32_t pairs = 0;
    // The quiet lookup lets a descriptor lack this field: bytes stays 0 and the empty table below
    // is used.
    const int field = KDBN_id_quiet(gsv, pdd, "_PDD_DOCIDX");
    const int32_t bytes = field >= 0 ? KDBF_entry_size(gsv, pdd, field, i) : 0;
    if (bytes > 0) {
      auto* raw = static_cast<uint8_t*>(
          HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
      if (raw == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
        rc = -2;
        break;
      }
      // The raw bytes are freed before the result is tested, so success and failure both release
      // them. Prefix 0 leaves the decoded keys as they are stored.
      int r = KDBF_read_huge(gsv, pdd, field, i, raw, bytes);
      if (r == 0) r = zyn_part::DocIdxDecode(gsv, raw, bytes, 0, &table, &pairs);
      HEAP_free_huge(gsv, nullptr, raw);
      if (r != 0) {
        MSG_message(gsv, MCLASS_ERROR, PART_E_DOCIDX, full);
        rc = -2;
        break;
      }
    }
    // The descriptor gives count and table: an empty table is a table too, so nothing opens now.
    if (table == nullptr) {
      table = static_cast<uint32_t*>(
          HEAP_alloc_huge(gsv, nullptr, 2 * sizeof(uint32_t), HEAP_NO_COLOR));
      if (table == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
        rc = -2;
        break;
      }
      // The first word is the zero key that ends a table, so this one holds no pairs.
      table[0] = table[1] = 0;
    }
    rc = OpenOne(gsv, q, full, count < 0 ? 0 : static_cast<uint32_t>(count), table);
  }
  // Failures inside the loop break instead of returning, so the descriptor's handle is released
  // here on every path.
  KDB_destroy(gsv, pdd);
  return rc;
}

}  // namespace

namespace zyn_index {

void AreaTeardown(Gsv* gsv) {
  if (zyn_part::Area(gsv) != nullptr) PartPkgClose(gsv);
}

}  // namespace zyn_index

extern "C" {

ZYN_API int PartPkgClose(Gsv* gsv) {
  IndexPkg* pkg = zyn_index::PkgIf(gsv);
  PartArea* a = pkg != nullptr ? pkg->area : nullptr;
  if (a == nullptr) return 0;
  uint32_t cursor = 0;
  // Records are closed while the area and its maps still exist; the containers and the area itself
  // go afterwards.
  while (auto* r = reinterpret_cast<PartDbs*>(OmapLoop(gsv, a->ordered, &cursor)))
    PartClose(gsv, r, PART_CLOSE_QUIET);
  UtlHashTableDestroy(a->paths);
  OmapDestroy(gsv, a->ordered);
  NmapDestroy(gsv, a->numbers);
  NmapDestroy(gsv, a->sequences);
  NmapDestroy(gsv, a->keys);
  NmapDestroy(gsv, a->externals);
  delete a->hidden;
  HEAP_free(gsv, nullptr, a);
  // Clearing the pointer makes a second close return at once, which matters because a reopen, a
  // failed open and the close step can each call this.
  pkg->area = nullptr;
  return 0;
}

ZYN_API int PartPkgOpen(Gsv* gsv, const PartPkgReq* q) {
  if (q == nullptr) return -2;
  // The previous package is closed before the new one is tried, so a failed open leaves the
  // session with no area, not the old one.
  PartPkgClose(gsv);
  PartArea* a = zyn_part::AreaMake(gsv);
  if (a == nullptr) return -2;
  a->mode = q->mode;
  a->next_key = q->first_key != 0 ? q->first_key : zyn_part::kDefaultFirstKey;
  a->key_limit = q->key_limit != 0 ? q->key_limit : zyn_part::kDefaultKeyLimit;
  int rc = 0;
  // The first nonempty source wins: paths, then pattern, then descriptor. Paths are packed strings
  // ended by an empty one: "a\0b\0\0" opens a, then b. With no source the package opens empty and
  // succeeds.
  if (q->paths != nullptr && q->paths[0] != '\0') {
    for (const char* p = q->paths; *p != '\0' && rc == 0; p += strlen(p) + 1)
      rc = OpenOne(gsv, q, p, 0, nullptr);
  } else if (q->pattern != nullptr && q->pattern[0] != '\0') {
    IoFlist list{};
    const char* arguments[1] = {q->pattern};
    rc = IO_flist_init(gsv, &list, 1, arguments, nullptr) == 0 ? 0 : -2;
    char path[IO_NAME_SIZE];
    int next = 0;
    while (rc == 0 && (next = IO_flist_next(gsv, &list, path)) == 0)
      rc = OpenOne(gsv, q, path, 0, nullptr);
    // A result of -3 from the iterator counts as a failure; other nonzero results are taken as the
    // end of the list.
    if (rc == 0 && next == -3) rc = -2;
    while (next == 0) next = IO_flist_next(gsv, &list, path);  // reads the list to its end
  } else if (q->descriptor != nullptr && q->descriptor[0] != '\0' &&
             strcmp(q->descriptor, "-") != 0) {
    rc = OpenDescriptor(gsv, q);
  }
  // Opening is all or nothing: one failure also closes the partitions opened before it.
  if (rc != 0) {
    PartPkgClose(gsv);
    return -2;
  }
  return 0;
}

ZYN_API int PartModeSet(Gsv* gsv, const PartPkgReq* q) {
  PartArea* a = zyn_part::Area(gsv);
  if (a == nullptr || q == nullptr) return q == nullptr ? -2 : 0;
  uint32_t cursor = 0;
  while (auto* r = reinterpret_cast<PartDbs*>(OmapLoop(gsv, a->ordered, &cursor))) {
    for (int i = 0; i < 2; ++i) {
      KdbHandle*& db = r->view.topics[i];
      const uint8_t bit = i == 0 ? PART_GIVEN_SID : PART_GIVEN_FOURTH;
      // A handle whose given bit is set is dropped without being destroyed; others are destroyed.
      // Clearing the bit afterwards keeps it from applying to a handle stored here later.
      if (db != nullptr && !(r->given & bit)) KDB_destroy(gsv, db);
      db = nullptr;
      r->given = static_cast<uint8_t>(r->given & ~bit);
    }
    zyn_part::SyncViews(r);
  }
  a->mode = q->mode;
  return 0;
}

ZYN_API int PartSvcStart(Gsv* gsv, int client) {
  TopSes* ts = TopSesGet(gsv);
  if (ts == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, DLST_E_CONTEXT);
    return -2;
  }
  // Counted before any early return, so a client that starts nothing, or comes second, still needs
  // its own stop.
  ++ts->part_starts;
  // The range test keeps the shift within the 32-bit mask; client 5 sets 0x20.
  if (client >= 0 && client < 32) ts->part_clients |= 1u << client;
  if (client == PART_CLIENT_NO_START || ts->part_started) return 0;
  ts->part_started = 1;
  const GsvPartTopics* t = zyn_index::Topics(gsv);
  int rc = 0;
  if (t != nullptr && t->fields_close != nullptr) rc = TopSesOnClose(gsv, t->fields_close);
  if (rc == 0) rc = zyn_part::SesKeyRegister(gsv);
  if (rc == 0) rc = DlstSrvInit(gsv);
  if (rc == 0) rc = TopSesOnClose(gsv, ListsCloseStep);
  if (rc == 0 && t != nullptr && t->retrieval_close != nullptr)
    rc = TopSesOnClose(gsv, t->retrieval_close);
  const char* index = PREF_get_value_string(gsv, "part_index");
  // An empty value or "-" skips the assist step. The same string becomes the package's descriptor
  // below, where PartPkgOpen ignores those values too, and a nonempty "_part_list" pattern takes
  // precedence over it.
  if (rc == 0 && index != nullptr && index[0] != '\0' && strcmp(index, "-") != 0 && t != nullptr &&
      t->assist_open != nullptr) {
    rc = t->assist_open(gsv, index) == 0 ? 0 : -2;
    if (rc == 0 && t->assist_close != nullptr) rc = TopSesOnClose(gsv, t->assist_close);
  }
  if (rc == 0) {
    // The two preferences of the first key and the key limit are unnamed: they read as unset.
    PartPkgReq q{};
    q.descriptor = index;
    q.pattern = PREF_get_value_string(gsv, "_part_list");
    q.open_flags = PART_OPEN_SHARED;
    q.first_key = zyn_part::kDefaultFirstKey;
    q.key_limit = zyn_part::kDefaultKeyLimit;
    q.mode = kServicesMode;
    rc = PartPkgOpen(gsv, &q);
    // Registered after the open succeeds; a failed PartPkgOpen has already closed its own area.
    if (rc == 0) rc = TopSesOnClose(gsv, PkgCloseStep);
  }
  // The status is kept unsigned, so -2 is stored as 0xFFFFFFFE.
  ts->part_words[3] = static_cast<uint32_t>(rc);
  if (rc != 0) {
    TopSesClose(gsv);
    return -2;
  }
  return 0;
}

// The client argument is ignored and its bit in part_clients stays set. After two starts, the
// first stop just lowers the count to 1 and the second closes the topic context; the count never
// drops below 0.
ZYN_API int PartSvcStop(Gsv* gsv, int) {
  TopSes* ts = TopSesGet(gsv);
  if (ts == nullptr) return 0;
  if (ts->part_starts > 0) --ts->part_starts;
  if (ts->part_starts == 0) TopSesClose(gsv);
  return 0;
}

}  // extern "C"
