// The open partitions of a session: the partition area and its maps, the open-partition record,
// its lazily opened databases, and the lookups by map key, path, session key, external key and
// sequence.
//
// Every map holds a record at most once; a record leaves every map before it is freed, so a
// lookup never hands out a closed partition. Session keys are 32-bit with the collection's slot
// in the top byte: a partition whose keys would pass its slot is refused, never wrapped.
#include <cstring>

#include <zyn/format.h>
#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/pref.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include "index/partitions/part_internal.h"

namespace {

using zyn_part::Area;

// Two keys belong to the same collection slot when they agree under this mask; KeysFit compares
// the first and last key of a range with it.
constexpr uint32_t kSlotMask = 0xFF000000u;

// The flags of the document database's open: lazily writable, and in the shared-read mode the
// collection layout's style class.
uint32_t DddFlags(const PartDbs* r) {
  return KDB_LAZY_WRITE | ((r->open_flags & PART_OPEN_SHARED) ? KDB_STYLE_PATH : 0);
}

// Ends the record's maps and memory; the databases are closed first.
void Release(Gsv* gsv, PartDbs* r) {
  // The root's block also holds the path (see PartPathSet), so this one call frees both strings.
  HEAP_free(gsv, nullptr, r->root);
  HEAP_free(gsv, nullptr, r);
}

// Takes the record out of every map it is in. false when a number map refused.
bool Unregister(Gsv* gsv, PartArea* a, PartDbs* r, bool keep_external) {
  // Each entry is deleted only if it still leads to this record. PartOpen can therefore call this
  // for a half-registered record, and another record's entry under the same path or number stays.
  bool ok = true;
  if (r->map_key != 0 && OmapFind(gsv, a->ordered, r->map_key) == reinterpret_cast<uintptr_t>(r))
    OmapDelete(gsv, a->ordered, r->map_key);
  r->map_key = 0;
  uintptr_t found = 0;
  if (r->path != nullptr && UtlHashTableFind(a->paths, r->path, &found) == 0 &&
      found == reinterpret_cast<uintptr_t>(r))
    UtlHashTableDelete(a->paths, r->path);
  auto drop = [&](Nmap* map, uint32_t number) {
    uintptr_t value = 0;
    if (NmapFind(gsv, map, number, nullptr, nullptr, &value) != 0 ||
        value != reinterpret_cast<uintptr_t>(r))
      return true;
    // A number that is absent or belongs to another record counts as done; only a deletion that
    // fails makes the result false.
    return NmapDelete(gsv, map, number, 1) == 0;
  };
  if (r->sequence > 0) {
    if (!drop(a->numbers, static_cast<uint32_t>(r->number))) ok = false;
    if (!drop(a->sequences, static_cast<uint32_t>(r->sequence))) ok = false;
  }
  // The range is removed as first_key and doc_count describe it, so neither may change while the
  // record is registered.
  if (r->doc_count > 0) {
    uintptr_t value = 0;
    if (NmapFind(gsv, a->keys, r->first_key, nullptr, nullptr, &value) == 0 &&
        value == reinterpret_cast<uintptr_t>(r))
      NmapDelete(gsv, a->keys, r->first_key, r->doc_count);
  }
  // Replays the walk of RegisterKeys: the session key of each pair is first_key plus the counts
  // before it. With first_key 1000 and pairs of 3 and 2 documents, the values to match are 1000
  // and 1003. This needs the docidx table, so it must run before PartDbsClose frees it.
  if (!keep_external && r->docidx != nullptr) {
    uint32_t session = r->first_key;
    for (uint32_t i = 0; i < r->docidx_pairs; ++i) {
      const uint32_t ext = r->docidx[2 * i], n = r->docidx[2 * i + 1];
      uint32_t value = 0;
      if (n != 0 && NmapFind(gsv, a->externals, ext, nullptr, nullptr, &value) == 0 &&
          value == session)
        NmapDelete(gsv, a->externals, ext, n);
      session += n;
    }
  }
  return ok;
}

// Registers the key ranges of a record whose count is known.
int RegisterKeys(Gsv* gsv, PartArea* a, PartDbs* r, bool external) {
  // A failure part way leaves the ranges already inserted in the maps; PartOpen's fail path takes
  // them out through Unregister.
  if (r->doc_count > 0 &&
      NmapInsert(gsv, a->keys, r->first_key, r->doc_count, reinterpret_cast<uintptr_t>(r)) != 0)
    return -2;
  if (!external || r->docidx == nullptr) return 0;
  uint32_t session = r->first_key;
  for (uint32_t i = 0; i < r->docidx_pairs; ++i) {
    const uint32_t ext = r->docidx[2 * i], n = r->docidx[2 * i + 1];
    // The map stores the session key of the run's first document, and PartPriFind adds the offset
    // within the run. Pairs with a count of zero take no entry and do not move the session key.
    if (n != 0 && NmapInsert(gsv, a->externals, ext, n, session) != 0) return -2;
    session += n;
  }
  return 0;
}

int Failed(PartDbs* r, int code) {
  // The state only records the failure. PartDbsOpen does not test it, so a later call tries the
  // missing steps again.
  r->state = PART_STATE_FAILED;
  return code;
}

int Report(Gsv* gsv, PartDbs* r, int code) {
  MSG_message(gsv, MCLASS_ERROR, code, r->path != nullptr ? r->path : "");
  return Failed(r, code);
}

// path with its extension replaced by ext, into out (IO_NAME_SIZE bytes); false when too long.
bool WithExtension(Gsv* gsv, const char* path, const char* ext, char* out) {
  if (STR_0ncpy(gsv, out, path, IO_NAME_SIZE) >= IO_NAME_SIZE - 1 && strlen(path) >= IO_NAME_SIZE)
    return false;
  return IO_add_extension(gsv, out, ext, 1) != nullptr;
}

// Opens the topic index of a record whose word index is open: the path the topic package gives,
// and a _DIDSTAMP equal to the word index's kind-2 stamp.
int OpenTopics(Gsv* gsv, PartDbs* r, uint32_t did_stamp) {
  // Without a topic package, or when it reports no system set, there is nothing to open and the
  // result is success.
  const GsvPartTopics* t = zyn_index::Topics(gsv);
  if (t == nullptr || t->has_system_set == nullptr || t->index_path == nullptr ||
      t->has_system_set(gsv) != 1)
    return 0;
  char path[IO_NAME_SIZE];
  KdbHandle* sid = nullptr;
  if (t->index_path(gsv, r->path, path, IO_NAME_SIZE) != 0 ||
      KDB_open(gsv, &sid, path, (r->open_flags & PART_OPEN_SHARED) ? KDB_STYLE_PATH : 0) != 0) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_SID, r->path);
    return PART_E_SID;
  }
  int32_t stamp = 0;
  if (KDBN_read_integer(gsv, sid, "_DIDSTAMP", 0, &stamp) != 0 ||
      static_cast<uint32_t>(stamp) != did_stamp) {
    // The handle is not yet in the record, so PartDbsClose would not reach it; it has to be
    // destroyed here.
    KDB_destroy(gsv, sid);
    MSG_message(gsv, MCLASS_ERROR, PART_E_SID, r->path);
    return PART_E_SID;
  }
  r->view.topics[0] = sid;
  return 0;
}

}  // namespace

namespace zyn_part {

// Null until AreaMake has built the area; the lookups treat that as no open partition.
PartArea* Area(Gsv* gsv) {
  IndexPkg* pkg = zyn_index::PkgIf(gsv);
  return pkg != nullptr ? pkg->area : nullptr;
}

PartArea* AreaMake(Gsv* gsv) {
  IndexPkg* pkg = zyn_index::Pkg(gsv);
  if (pkg == nullptr) return nullptr;
  if (pkg->area != nullptr) return pkg->area;
  auto* a = static_cast<PartArea*>(HEAP_alloc(gsv, nullptr, sizeof(PartArea), HEAP_NO_COLOR));
  if (a == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return nullptr;
  }
  memset(static_cast<void*>(a), 0, sizeof *a);
  // Sequences start at 1 because PartOpen enters only positive ones in the number maps and
  // PartLstLoop starts from cursor 0.
  a->next_sequence = 1;
  a->next_key = kDefaultFirstKey;
  a->key_limit = kDefaultKeyLimit;
  // The last argument of NmapCreate follows the value kept: a record pointer in numbers, sequences
  // and keys, a 32-bit session key in externals. The lookups must pass a variable of the matching
  // type.
  if (UtlHashTableCreate(gsv, 0, 0, 0, UtlHashString, UtlHashCmpString, &a->paths) != 0 ||
      OmapCreate(gsv, &a->ordered, nullptr, 0) != 0 || NmapCreate(gsv, &a->numbers, 0, 8) != 0 ||
      NmapCreate(gsv, &a->sequences, 0, 8) != 0 || NmapCreate(gsv, &a->keys, 0, 8) != 0 ||
      NmapCreate(gsv, &a->externals, 0, 4) != 0) {
    UtlHashTableDestroy(a->paths);
    OmapDestroy(gsv, a->ordered);
    NmapDestroy(gsv, a->numbers);
    NmapDestroy(gsv, a->sequences);
    NmapDestroy(gsv, a->keys);
    NmapDestroy(gsv, a->externals);
    HEAP_free(gsv, nullptr, a);
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return nullptr;
  }
  // The area is published only once all its maps exist, so Area never returns a half-built one.
  pkg->area = a;
  return a;
}

// The top byte is the slot less one: slot 1 gives 0x00000000 and slot 3 gives 0x02000000.
// zynDocIdCollection goes the other way with (id >> 24) + 1. No owner or slot 0 gives no prefix.
uint32_t KeyPrefix(const FwIndexObj* owner) {
  if (owner == nullptr || owner->slot == 0) return 0;
  return static_cast<uint32_t>((owner->slot + 255) & 0xFF) << 24;
}

// Tells whether count keys from first stay in one slot. From 0x01FFFFFE two keys fit, but a third
// would be 0x02000000 and is refused. The sum is made in 64 bits so that a range running past
// 0xFFFFFFFF is seen instead of wrapping to a small key.
bool KeysFit(uint32_t first, uint32_t count) {
  if (count == 0) return true;
  const uint64_t last = uint64_t{first} + count - 1;
  return last <= 0xFFFFFFFFu && (first & kSlotMask) == (static_cast<uint32_t>(last) & kSlotMask);
}

// Turns the stored bytes, pairs of a 32-bit external key and a count, into a new table whose keys
// carry the prefix. An entry of 28 bytes holds at most three whole pairs. On failure the table
// stays null, so the caller has nothing to free.
int DocIdxDecode(Gsv* gsv, const uint8_t* bytes, int32_t size, uint32_t prefix, uint32_t** table,
                 uint32_t* pairs) {
  *table = nullptr;
  *pairs = 0;
  // Pairs are read while a whole one lies within the entry; a table that ends without its zero
  // key ends with the entry.
  uint32_t n = 0;
  while (static_cast<int64_t>(n + 1) * 8 <= size && MEM_longp(bytes + 8 * n) != 0) ++n;
  // An entry without pairs is a success with a null table, not an error.
  if (n == 0) return 0;
  auto* t = static_cast<uint32_t*>(
      HEAP_alloc_huge(gsv, nullptr, (2 * n + 2) * sizeof(uint32_t), HEAP_NO_COLOR));
  if (t == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return -2;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The last key is key + count - 1, so the sum may reach 0x1000000: key 0xFFFFFF with count 1
    // is accepted, with count 2 refused.
    const uint32_t key = MEM_longp(bytes + 8 * i), count = MEM_longp(bytes + 8 * i + 4);
    // External keys have 24 bits: the top byte is the collection's slot (the prefix).
    if (uint64_t{key} + count > 0x1000000u) {
      HEAP_free_huge(gsv, nullptr, t);
      return -2;
    }
    t[2 * i] = key + prefix;
    t[2 * i + 1] = count;
  }
  // The closing zero pair lets a reader find the end without the pair count, as PartOpen does with
  // a table it is given.
  t[2 * n] = t[2 * n + 1] = 0;
  *table = t;
  *pairs = n;
  return 0;
}

// A missing field, a field without entries and an entry shorter than one pair all succeed with a
// null table; -2 is kept for failed reads, memory and bad pairs.
int DocIdxRead(Gsv* gsv, KdbHandle* ddd, uint32_t prefix, uint32_t** table, uint32_t* pairs) {
  *table = nullptr;
  *pairs = 0;
  const int field = KDBN_id_quiet(gsv, ddd, "_DOCIDX");
  if (field < 0) return 0;
  const int32_t entries = KDBF_num_entries(gsv, ddd, field);
  if (entries < 0) return -2;
  if (entries == 0) return 0;
  const int32_t size = KDBF_entry_size(gsv, ddd, field, 0);
  if (size < 0) return -2;
  if (size < 8) return 0;
  auto* bytes = static_cast<uint8_t*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size), HEAP_NO_COLOR));
  if (bytes == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return -2;
  }
  int rc = KDBF_read_huge(gsv, ddd, field, 0, bytes, size) == 0 ? 0 : -2;
  if (rc == 0) rc = DocIdxDecode(gsv, bytes, size, prefix, table, pairs);
  // The raw bytes are freed on success and failure alike, since the decoded table is a separate
  // block.
  HEAP_free_huge(gsv, nullptr, bytes);
  return rc;
}

// Returns the bytes written, or -1 with nothing written when out is too small; two pairs take 20
// bytes. Keys are written as they stand, and DocIdxDecode refuses any above 24 bits, so the caller
// must pass them without the slot prefix.
int32_t DocIdxEncode(const uint32_t* table, uint32_t pairs, uint8_t* out, int32_t size) {
  // The pairs and the zero key; an empty table is the 12 zero bytes of a reset one.
  const int64_t need = pairs == 0 ? 12 : int64_t{pairs} * 8 + 4;
  if (need > size) return -1;
  for (uint32_t i = 0; i < pairs; ++i) {
    MEM_set_longp(out + 8 * i, table[2 * i]);
    MEM_set_longp(out + 8 * i + 4, table[2 * i + 1]);
  }
  memset(out + int64_t{pairs} * 8, 0, static_cast<size_t>(need - int64_t{pairs} * 8));
  return static_cast<int32_t>(need);
}

// The view and the words handle keep their own copies of these fields. Call this after any change
// to the databases, count, first key or number, or users of the copies go on with old values.
void SyncViews(PartDbs* r) {
  r->view.count = r->doc_count;
  r->words.database = r->view.words;
  r->words.documents = r->view.documents;
  r->words.owner = r->owner;
  r->words.first_doc = r->first_key;
  r->words.number = r->number;
  r->words.doc_base = 0;
  r->words.doc_count = r->doc_count;
}

}  // namespace zyn_part

extern "C" {

// Root and path share one block that starts at the root, which is why only root is ever freed. The
// path map is not touched, so an entry made under an earlier path stays there.
ZYN_API int PartPathSet(Gsv* gsv, PartDbs* record, const char* path) {
  if (record == nullptr || path == nullptr) return -2;
  const char* root = IO_getroot(gsv, path);
  if (root == nullptr) root = "";
  const size_t nr = strlen(root) + 1, np = strlen(path) + 1;
  auto* block =
      static_cast<char*>(HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(nr + np), HEAP_NO_COLOR));
  if (nr + np > HEAP_MAX_BLOCK || block == nullptr) {
    if (block != nullptr) HEAP_free(gsv, nullptr, block);
    return -2;
  }
  // Both strings are copied before the old block is freed, so path may point into the record
  // itself, and a failed call leaves the old strings in place.
  memcpy(block, root, nr);
  memcpy(block + nr, path, np);
  HEAP_free(gsv, nullptr, record->root);
  record->root = block;
  record->path = block + nr;
  return 0;
}

// Brings the record to the asked level, doing only the steps whose result is missing. For the
// lower levels 1 means that nothing had to be opened and 0 that something was; beyond them the
// word index, and perhaps the topic index, follows and success is 0. Errors are the negative
// PART_E codes.
ZYN_API int PartDbsOpen(Gsv* gsv, PartDbs* r, int level) {
  if (r == nullptr) return -2;
  const bool lower = level >= PART_LEVEL_DDD && level <= PART_LEVEL_TABLE;
  if (lower) {
    const bool have = level == PART_LEVEL_DDD ? r->view.documents != nullptr && r->docidx != nullptr
                      : level == PART_LEVEL_COUNT ? r->doc_count != 0
                                                  : r->doc_count != 0 && r->docidx != nullptr;
    if (have) return 1;
  }
  bool opened = false;
  if (r->view.documents == nullptr) {
    char path[IO_NAME_SIZE];
    if (!WithExtension(gsv, r->path, "ddd", path)) return Report(gsv, r, PART_E_DDD);
    // The file cache is switched on for this open only. The earlier setting is put back before the
    // result is tested, so the failure path restores it too.
    const int cache = IO_isfile_cache(gsv, 1);
    KdbHandle* ddd = nullptr;
    const int rc = KDB_open(gsv, &ddd, path, DddFlags(r));
    IO_isfile_cache(gsv, cache);
    if (rc != 0) return Report(gsv, r, PART_E_DDD);
    r->view.documents = ddd;
    opened = true;
  }
  if (r->doc_count == 0) {
    // A doc_count of zero stands for "not read yet", so a partition that really has no documents
    // is reported as an error.
    uint16_t count = 0;
    if (DddDocCountGet(gsv, r->view.documents, &count) != 0 || count == 0)
      return Report(gsv, r, PART_E_COUNT);
    r->doc_count = count;
    opened = true;
  }
  if (r->docidx == nullptr) {
    uint32_t* table = nullptr;
    uint32_t pairs = 0;
    if (zyn_part::DocIdxRead(gsv, r->view.documents, zyn_part::KeyPrefix(r->owner), &table,
                             &pairs) != 0)
      return Report(gsv, r, PART_E_DOCIDX);
    r->docidx = table;
    r->docidx_pairs = pairs;
    // A partition without a table leaves docidx null, so later calls that want it look again and
    // still answer 1 when nothing else was opened.
    opened = opened || table != nullptr;
  }
  zyn_part::SyncViews(r);
  if (lower) {
    r->state = PART_STATE_OPEN;
    return opened ? 0 : 1;
  }
  uint32_t did_stamp = 0;
  if (r->view.words == nullptr) {
    char path[IO_NAME_SIZE];
    uint32_t flags = (r->open_flags & PART_OPEN_SHARED) ? KDB_STYLE_PATH : 0;
    const char* base = r->path;
    // Without this preference the word index is sought under the path the open document database
    // reports, or the record's own when it reports none.
    if (PREF_get_value_string(gsv, "_disearch") != nullptr)
      flags |= KDB_MODE_WRITE;
    else if (const char* d = KDB_descriptor(gsv, r->view.documents))
      base = d;
    KdbHandle* did = nullptr;
    if (!WithExtension(gsv, base, "did", path) || KDB_open(gsv, &did, path, flags) != 0)
      return Report(gsv, r, PART_E_DID);
    // The word index carries the stamp of the document database it was built from; a difference
    // means the two do not belong together, and its document numbers could not be relied on.
    uint32_t ddd_stamp = 0, kind1 = 0;
    int code = 0;
    if (DddStampRead(gsv, r->view.documents, &ddd_stamp) != 0)
      code = PART_E_DDD_STAMP;
    else if (FwStampRead(gsv, nullptr, did, &kind1, FW_STAMP_DDD) != 0)
      code = PART_E_DID_STAMP;
    else if (kind1 != ddd_stamp)
      code = PART_E_STAMPS;
    // A build writes its date stamp last: an index without one was cut short.
    else if (FwStampRead(gsv, nullptr, did, &did_stamp, FW_STAMP_DID) != 0 || did_stamp == 0)
      code = PART_E_DID_STAMP;
    if (code != 0) {
      // The index goes into the record only after every stamp test, so a refused one is destroyed
      // here and view.words stays null.
      KDB_destroy(gsv, did);
      return Report(gsv, r, code);
    }
    r->view.words = did;
    zyn_part::SyncViews(r);
  } else if (FwStampRead(gsv, nullptr, r->view.words, &did_stamp, FW_STAMP_DID) != 0) {
    return Report(gsv, r, PART_E_DID_STAMP);
  }
  // The record counts as open before the topic index is tried: a PART_E_SID from OpenTopics leaves
  // a usable partition, and PartOpen and PartGet accept that code.
  r->state = PART_STATE_OPEN;
  if (level == PART_LEVEL_ALL) return 0;
  PartArea* a = Area(gsv);
  if (r->view.topics[0] == nullptr && a != nullptr && (a->mode & PART_MODE_TOPICS))
    return OpenTopics(gsv, r, did_stamp);
  return 0;
}

// Closes the databases but keeps the count, keys and map entries, so PartDbsOpen can open the
// record again. The docidx table is always freed, even one PartOpen took over without copying.
ZYN_API int PartDbsClose(Gsv* gsv, PartDbs* r) {
  if (r == nullptr) return 0;
  KdbHandle** dbs[4] = {&r->view.documents, &r->view.words, &r->view.topics[0], &r->view.topics[1]};
  for (int i = 0; i < 4; ++i) {
    // Bit i of given marks a database the caller handed to PartOpen; it is let go but not
    // destroyed, as it still belongs to the caller.
    if (*dbs[i] != nullptr && !(r->given & (1u << i))) KDB_destroy(gsv, *dbs[i]);
    *dbs[i] = nullptr;
  }
  r->given = 0;
  if (r->docidx != nullptr) HEAP_free_huge(gsv, nullptr, r->docidx);
  r->docidx = nullptr;
  r->docidx_pairs = 0;
  zyn_part::SyncViews(r);
  return 0;
}

ZYN_API int PartOpen(Gsv* gsv, PartDbs** out, const PartOpenReq* q) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || q == nullptr || q->path == nullptr) return -2;
  PartArea* a = zyn_part::AreaMake(gsv);
  if (a == nullptr) return -2;
  // 1.
  auto* r = static_cast<PartDbs*>(HEAP_alloc(gsv, nullptr, sizeof(PartDbs), HEAP_NO_COLOR));
  if (r == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return -2;
  }
  memset(static_cast<void*>(r), 0, sizeof *r);
  r->visible = PART_VISIBLE_ALL;
  r->owner = q->owner;
  r->open_flags = q->open_flags;
  // Undoes whatever has been done so far, at any stage. Unregister must come first because it
  // reads the path and table that the next two calls free.
  auto fail = [&](int code) {
    Unregister(gsv, a, r, false);
    PartDbsClose(gsv, r);
    Release(gsv, r);
    return code;
  };
  const int key = OmapInsert(gsv, a->ordered, reinterpret_cast<uintptr_t>(r));
  if (key <= 0) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return fail(-2);
  }
  r->map_key = static_cast<uint16_t>(key);
  if (PartPathSet(gsv, r, q->path) != 0) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return fail(-2);
  }
  uintptr_t other = 0;
  // When the path is already open, the earlier record keeps the path entry and PartFind goes on
  // returning it; this one is reached by its keys and numbers.
  if (UtlHashTableFind(a->paths, r->path, &other) != 0 &&
      UtlHashTableInsert(a->paths, r->path, reinterpret_cast<uintptr_t>(r)) != 0) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return fail(-2);
  }
  // 2.
  if (q->doc_count > 0xFFFFu) {
    // The count is kept in 16 bits; 65536 would be stored as 0 and read as unknown.
    MSG_message(gsv, MCLASS_ERROR, DDD_E_TOO_MANY, q->path, static_cast<int>(q->doc_count));
    return fail(-2);
  }
  r->doc_count = static_cast<uint16_t>(q->doc_count);
  if (q->docidx != nullptr) {
    uint32_t n = 0;
    while (q->docidx[2 * n] != 0) ++n;
    if (q->copy_table) {
      auto* t = static_cast<uint32_t*>(
          HEAP_alloc_huge(gsv, nullptr, (2 * n + 2) * sizeof(uint32_t), HEAP_NO_COLOR));
      if (t == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
        return fail(-2);
      }
      memcpy(t, q->docidx, (2 * n + 2) * sizeof(uint32_t));
      r->docidx = t;
    } else {
      // Without copy_table the record takes the caller's block over, so it must come from
      // HEAP_alloc_huge and the caller must not free it.
      r->docidx = const_cast<uint32_t*>(q->docidx);
    }
    r->docidx_pairs = n;
    // Keys in a given table must already carry the slot prefix; unlike DocIdxDecode, nothing here
    // adds it.
    for (uint32_t i = 0; i < n; ++i)
      if (!zyn_part::KeysFit(r->docidx[2 * i], r->docidx[2 * i + 1])) {
        MSG_message(gsv, MCLASS_ERROR, PART_E_DOCIDX, q->path);
        return fail(-2);
      }
  }
  KdbHandle* given[4] = {q->ddd, q->did, q->sid, q->fourth};
  KdbHandle** dbs[4] = {&r->view.documents, &r->view.words, &r->view.topics[0], &r->view.topics[1]};
  for (int i = 0; i < 4; ++i) {
    if (given[i] == nullptr) continue;
    *dbs[i] = given[i];
    r->given |= static_cast<uint8_t>(1u << i);
  }
  // 3.
  if (q->number != 0) {
    // With a number given, a sequence of -1 asks for the next free one and any other is taken as
    // it is. Zero or below keeps the record out of both number maps, so PartLstLoop does not visit
    // it.
    r->number = q->number;
    r->sequence = q->sequence == -1 ? static_cast<int32_t>(a->next_sequence++) : q->sequence;
  } else {
    r->sequence = static_cast<int32_t>(a->next_sequence++);
    r->number = r->sequence;
  }
  if (r->sequence > 0 && (NmapInsert(gsv, a->numbers, static_cast<uint32_t>(r->number), 1,
                                     reinterpret_cast<uintptr_t>(r)) != 0 ||
                          NmapInsert(gsv, a->sequences, static_cast<uint32_t>(r->sequence), 1,
                                     reinterpret_cast<uintptr_t>(r)) != 0)) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return fail(-2);
  }
  // Keeps next_sequence above every sequence in use: an explicit 10 while the next is 5 moves it
  // to 11.
  if (static_cast<uint32_t>(r->sequence) >= a->next_sequence && r->sequence > 0)
    a->next_sequence = static_cast<uint32_t>(r->sequence) + 1;
  zyn_part::SyncViews(r);
  // 4.
  const bool known = r->doc_count != 0 && r->docidx != nullptr;
  // The databases are opened before the keys are given out, because the document count sets the
  // size of the key range. At level 0 with count and table both given, nothing is opened until
  // someone asks.
  if (q->level != 0 || !known) {
    const int rc = PartDbsOpen(gsv, r, q->level != 0 ? q->level : PART_LEVEL_TABLE);
    if (rc < 0 && rc != PART_E_SID) return fail(-2);
  }
  // 5.
  r->first_key = q->first_key != 0 ? q->first_key : a->next_key;
  if (!zyn_part::KeysFit(r->first_key, r->doc_count)) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_KEYS, r->path, uint32_t{r->doc_count}, r->first_key);
    return fail(-2);
  }
  // Only keys taken from next_key move it on, and only after the range was found to fit: with
  // next_key 100 and 40 documents the partition gets 100 to 139 and the next starts at 140.
  if (q->first_key == 0) a->next_key += r->doc_count;
  zyn_part::SyncViews(r);
  if (RegisterKeys(gsv, a, r, !q->no_external) != 0) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return fail(-2);
  }
  *out = r;
  return 0;
}

ZYN_API int PartClose(Gsv* gsv, PartDbs* r, int flags) {
  if (r == nullptr) return 0;
  PartArea* a = Area(gsv);
  int rc = 0;
  // Hidden marks are kept by record address, so they must go before the memory does, or a new
  // record at the same address would inherit them.
  if (a != nullptr) zyn_part::HiddenDrop(a, r);
  if (a != nullptr && !Unregister(gsv, a, r, (flags & PART_CLOSE_KEEP_KEYS) != 0)) {
    if (!(flags & PART_CLOSE_QUIET))
      MSG_message(gsv, MCLASS_ERROR, PART_E_REMOVE, r->path, static_cast<int>(r->number),
                  static_cast<int>(r->sequence));
    // The record is closed and freed even when a map refused, so the caller must not use it after
    // -2.
    rc = -2;
  }
  PartDbsClose(gsv, r);
  Release(gsv, r);
  return rc;
}

ZYN_API int PartCloseRange(Gsv* gsv, uint32_t first, uint32_t count) {
  PartArea* a = Area(gsv);
  if (a == nullptr) return 0;
  // Summed in 64 bits so that a range near the top of the key space does not wrap. Partitions are
  // chosen by their first key alone; one that starts below the range and reaches into it stays
  // open.
  const uint64_t last = uint64_t{first} + count;
  int rc = 0;
  uint32_t cursor = 0;
  for (;;) {
    auto* r = reinterpret_cast<PartDbs*>(OmapLoop(gsv, a->ordered, &cursor));
    if (r == nullptr) break;
    if (r->first_key >= first && r->first_key <= last && PartClose(gsv, r, 0) != 0) rc = -2;
  }
  return rc;
}

// Level 0 returns the record as it stands. When the wanted level cannot be opened the result is
// null, but the record stays registered and must still be closed.
ZYN_API PartDbs* PartGet(Gsv* gsv, uint16_t map_key, int level) {
  PartArea* a = Area(gsv);
  if (a == nullptr || map_key == 0) return nullptr;
  auto* r = reinterpret_cast<PartDbs*>(OmapFind(gsv, a->ordered, map_key));
  if (r == nullptr) return nullptr;
  if (level != 0) {
    const int rc = PartDbsOpen(gsv, r, level);
    if (rc < 0 && rc != PART_E_SID) return nullptr;
  }
  return r;
}

ZYN_API PartDbs* PartFind(Gsv* gsv, const char* path, int report) {
  PartArea* a = Area(gsv);
  uintptr_t found = 0;
  if (a != nullptr && path != nullptr && UtlHashTableFind(a->paths, path, &found) == 0)
    return reinterpret_cast<PartDbs*>(found);
  if (report) MSG_message(gsv, MCLASS_ERROR, OLDKHASH_E_NOT_FOUND, "Partition", path ? path : "");
  return nullptr;
}

// Finds the partition whose key range holds the key: with first key 100 and 40 documents, key 117
// gives offset 17. The offset fits 16 bits because doc_count does.
ZYN_API int PartSesFind(Gsv* gsv, uint32_t key, PartDbs** record, uint16_t* offset) {
  if (record != nullptr) *record = nullptr;
  if (offset != nullptr) *offset = 0;
  PartArea* a = Area(gsv);
  uintptr_t value = 0;
  uint32_t at = 0;
  if (a == nullptr || NmapFind(gsv, a->keys, key, nullptr, &at, &value) != 0 || value == 0)
    return -2;
  if (record != nullptr) *record = reinterpret_cast<PartDbs*>(value);
  if (offset != nullptr) *offset = static_cast<uint16_t>(at);
  return 0;
}

// Returns 0 when there is no match. If a run starting at external key 0x01000010 has session key
// 200, then 0x01000012 gives 202. Entries kept by PART_CLOSE_KEEP_KEYS still answer here after
// their partition is closed.
ZYN_API uint32_t PartPriFind(Gsv* gsv, uint32_t external) {
  PartArea* a = Area(gsv);
  uint32_t value = 0, at = 0;
  if (a == nullptr || NmapFind(gsv, a->externals, external, nullptr, &at, &value) != 0) return 0;
  return value + at;
}

ZYN_API PartDbs* PartMapNext(Gsv* gsv, uint32_t low, uint32_t high) {
  PartArea* a = Area(gsv);
  uintptr_t value = 0;
  if (a == nullptr || NmapNext(gsv, a->sequences, a->sequences, low, high, &value) != 0)
    return nullptr;
  return reinterpret_cast<PartDbs*>(value);
}

ZYN_API PartDbs* PartLstLoop(Gsv* gsv, uint32_t* cursor) {
  if (cursor == nullptr) return nullptr;
  // The cursor holds the sequence of the last record returned, not its address, and starts at 0.
  PartDbs* r = PartMapNext(gsv, 0, *cursor);
  if (r != nullptr) *cursor = static_cast<uint32_t>(r->sequence);
  return r;
}

ZYN_API int PartMapTotals(Gsv* gsv, uint32_t* next, uint32_t* last, uint32_t* documents,
                          uint16_t* partitions) {
  PartArea* a = Area(gsv);
  const uint32_t n = a != nullptr ? a->next_sequence : 1;
  uint32_t docs = 0;
  uint16_t parts = 0;
  if (a != nullptr) {
    uint32_t cursor = 0;
    // This walks the ordered map, so it also counts records without a positive sequence, which
    // PartLstLoop passes over.
    while (auto* r = reinterpret_cast<PartDbs*>(OmapLoop(gsv, a->ordered, &cursor))) {
      docs += r->doc_count;
      ++parts;
    }
  }
  if (next != nullptr) *next = n;
  if (last != nullptr) *last = n - 1;
  if (documents != nullptr) *documents = docs;
  if (partitions != nullptr) *partitions = parts;
  return 0;
}

ZYN_API char* PartPrint(Gsv* gsv, char* buffer, int size, uint16_t map_key, const PartDbs* record) {
  if (buffer == nullptr || size <= 0) return buffer;
  buffer[0] = '\0';
  if (record == nullptr) return buffer;
  // Gives, for example, "(3 news-1200 <5000>)": map key, root, document count and first session
  // key. The map key is the argument, not the record's own.
  STR_sprintf(gsv, buffer, size, "(%d %s-%d <%ld>)", int{map_key},
              record->root != nullptr ? record->root : "", int{record->doc_count},
              static_cast<long>(record->first_key));
  return buffer;
}

ZYN_API int PartIndStemFreq(Gsv* gsv, FwHandle* handle, void*, const char* word, int32_t* score) {
  if (score != nullptr) *score = 0;
  if (handle == nullptr || word == nullptr) return -2;
  FwLookupCursor cursor{};
  cursor.text = word;
  cursor.op = TPOP_STEM;
  cursor.kind = FW_KIND_WORD;
  FwLookupResult* result = nullptr;
  if (FwLookup(gsv, &result, nullptr, handle, &cursor) != 0) return -2;
  int rc = 0;
  if (result != nullptr) {
    for (int32_t i = 0; i < result->count && i < 4 && rc == 0; ++i) {
      uint32_t documents = 0, instances = 0;
      if (FwFreqRead(gsv, handle, result->entries[i], &documents, &instances) != 0) rc = -2;
    }
    FwLookupFree(gsv, result);
  }
  // The score is 100 whenever the look-up and the frequency reads succeed, even if no word
  // matched; after a failure it stays 0.
  if (rc == 0 && score != nullptr) *score = 100;
  return rc;
}

}  // extern "C"
