// The partition descriptor build: a descriptor ("pdd") lists the partitions of an index, one
// record each (root name, path, document count, document-index table). A run removes and adds
// partitions, gives documents without external keys consecutive keys, writes the records, and
// keeps three companions beside the descriptor: the partition list "pil", the merged word list
// "words.wld" and the distinct values "choices.chd".
//
// Durability: the descriptor is changed through its record database (all or nothing at its
// commit). The schema texts and "pil" are written under temporary names and renamed into place;
// "words.wld" and a new "choices.chd" are built under temporary names and renamed into place
// (KDB_rename) after the old one was opened once, so that no stale rollback file of the old one
// can roll the new one back. Until a rename the old file stays readable. A failed commit deletes
// the descriptor only when this run created it.
//
// Root names and paths compare byte for byte.
#include <algorithm>
#include <cstring>

#include <zyn/format.h>
#include <zyn/fwbuild.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/search.h>
#include <zyn/strutil.h>
#include <zyn/wildcard.h>
#include <zyn/wordlists.h>
#include "index/partitions/part_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr int kValueSize = 769;  // a choice value: at most 768 bytes
// The largest document key is 16777215, 24 bits. TableFromDocIds refuses a stored id above it, and
// Number refuses to hand out a run of keys that would end above it.
constexpr uint32_t kMaxKey = 0xFFFFFFu;
// Size in bytes of the stack buffers a key table is encoded into; an eighth of it, 8192 bytes, is
// the room for the field bits in WriteRecords.
constexpr int kTableSize = 65536;

// One partition of the descriptor. The entry owns its two strings, its table and its open
// database, and FreeEntry releases them together.
struct Entry {
  Entry* next;
  char* root;
  char* path;               // as listed
  char full[IO_NAME_SIZE];  // the document database's path
  KdbHandle* ddd;
  int docid;  // the _DOCID field, or -1
  uint16_t count;
  // A pair is a first key and a count of consecutive keys: documents with keys 5, 6, 7 and 10 give
  // 5,3, 10,1, 0,0 and pairs is 2. Key 0 ends the table, so it cannot be a document's key.
  uint32_t* table;  // pairs ended by a zero key, or null
  uint32_t pairs;
  // WriteRecords takes a negative number as its sign to append a record, and sets the real number
  // once that is written.
  int32_t record;  // in the descriptor, -1 for a new entry
  // In update mode the word list and the choices read just the partitions with this flag, with the
  // existing file as their base.
  bool fresh;      // added by this run
};

// The state of one run, passed by reference through the steps. PrtiDrvRun starts it zeroed, and
// the steps count on that: an empty folder, no open descriptor, no entries, no error.
struct Run {
  Gsv* gsv;
  const PrtiReq* q;
  bool trace;
  char pdd[IO_NAME_SIZE];
  char folder[IO_NAME_SIZE];  // with its '/', or ""
  char schema[IO_NAME_SIZE];
  bool default_schema;
  KdbHandle* db;
  // Set when no descriptor file was there before Open; it decides whether a failed commit deletes
  // the database or just closes it.
  bool created;
  Entry* entries;  // in descriptor order
  int first_error;
};

// Keeps the first failure and ignores later ones, so the code returned by the run is that of the
// step that failed first, even if closing the databases fails too.
void Note(Run& r, int rc) {
  if (rc != 0 && r.first_error == 0) r.first_error = rc;
}

bool Exists(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0;
}

// A path beside the descriptor (absolute paths as they are), into out.
bool Beside(Run& r, const char* path, char* out) {
  // With folder "idx/" the path "p1" becomes "idx/p1", while "/data/p1" stays as it is. A result
  // that would not fit IO_NAME_SIZE with its NUL is refused rather than cut, since a cut path
  // could name another file.
  if (path[0] == '/' || r.folder[0] == '\0') {
    if (strlen(path) >= IO_NAME_SIZE) return false;
    strcpy(out, path);
    return true;
  }
  return STR_sprintf(r.gsv, out, IO_NAME_SIZE, "%s%s", r.folder, path) > 0 &&
         strlen(r.folder) + strlen(path) < IO_NAME_SIZE;
}

// Writes text into path through a temporary file beside it, flushed and renamed into place.
int WriteFile(Gsv* gsv, const char* path, const char* text, size_t length) {
  const char* temp = IO_gentmp_nextto(gsv, path);
  char name[IO_NAME_SIZE];
  if (temp == nullptr || strlen(temp) >= sizeof name) return -2;
  strcpy(name, temp);
  // The exclusive create makes the open fail if the temporary name is already taken, instead of
  // writing over another file.
  const int fd = kos_open(name, KOS_O_CREAT | KOS_O_EXCL | KOS_O_RDWR);
  if (fd < 0) return -2;
  bool ok = true;
  // A write may take fewer bytes than offered, so the loop advances by what was written, in pieces
  // of at most 1 MiB. A result of zero or less ends it as a failure, which also keeps it from
  // looping without progress.
  for (size_t at = 0; at < length && ok;) {
    const int n =
        kos_write(fd, text + at, static_cast<int>(std::min<size_t>(length - at, 1 << 20)));
    if (n <= 0) ok = false;
    at += n > 0 ? static_cast<size_t>(n) : 0;
  }
  // The data must be on disk before the rename; otherwise a crash could leave the final name on an
  // incomplete file.
  if (ok && kos_fsync(fd) != 0) ok = false;
  kos_close(fd);
  if (ok && kos_rename(name, path) != 0) ok = false;
  // On failure the temporary file goes and whatever stood at path is untouched.
  if (!ok) kos_unlink(name);
  return ok ? 0 : -2;
}

// The header line every schema text starts with.
void Header(Gsv* gsv, const char* path, char* out, int size) {
  const char* program = IO_get_progname(gsv);
  const char* date = KDATE_asctime(gsv);
  // The line starts with '#' and ends with a newline, so callers can put the first control line
  // directly behind it.
  STR_sprintf(gsv, out, size, "# %s - written by %s - %s\n", path,
              program != nullptr ? program : "", date != nullptr ? date : "");
}

// ---- Entries. ----

void FreeEntry(Gsv* gsv, Entry* e) {
  // A failed close is not reported from here. PrtiDrvRun therefore closes the database itself,
  // checks the result and clears ddd before it calls this, which also prevents a second close.
  if (e->ddd != nullptr) KDB_destroy(gsv, e->ddd);
  if (e->table != nullptr) HEAP_free_huge(gsv, nullptr, e->table);
  HEAP_free(gsv, nullptr, e->root);
  HEAP_free(gsv, nullptr, e->path);
  HEAP_free(gsv, nullptr, e);
}

// Makes an unlinked entry with copies of the path and its root name; the caller links it into the
// list. Null means out of memory, already reported. The database is not opened here but in
// EntryOpen.
Entry* NewEntry(Run& r, const char* path, int32_t record) {
  auto* e = static_cast<Entry*>(HEAP_alloc(r.gsv, nullptr, sizeof(Entry), HEAP_NO_COLOR));
  if (e == nullptr) {
    MSG_message(r.gsv, MCLASS_ERROR, PART_E_MEMORY);
    return nullptr;
  }
  memset(static_cast<void*>(e), 0, sizeof *e);
  e->record = record;
  // Zero would be a valid field number, so "no field" needs its own value.
  e->docid = -1;
  const char* root = IO_getroot(r.gsv, path);
  // A path without a root name is stored with an empty one, so later comparisons always have a
  // string.
  e->root = HEAP_strcpy(r.gsv, nullptr, root != nullptr ? root : "", HEAP_NO_COLOR);
  e->path = HEAP_strcpy(r.gsv, nullptr, path, HEAP_NO_COLOR);
  if (e->root == nullptr || e->path == nullptr) {
    FreeEntry(r.gsv, e);
    MSG_message(r.gsv, MCLASS_ERROR, PART_E_MEMORY);
    return nullptr;
  }
  return e;
}

// Builds the table of an entry from its _DOCID values: runs of consecutive ids become pairs.
// All ids 0: no table (the documents get keys later).
int TableFromDocIds(Run& r, Entry* e) {
  uint32_t* t = nullptr;
  uint32_t pairs = 0, capacity = 0;
  // zeros and numbered record which sorts of id were met. A partition must be wholly keyed or
  // wholly unkeyed, so both being set means an error after the loop.
  bool zeros = false, numbered = false;
  uint32_t previous = 0;
  for (uint16_t d = 0; d < e->count; ++d) {
    int32_t v = 0;
    if (KDBF_read_integer(r.gsv, e->ddd, e->docid, d, &v) != 0) {
      if (t != nullptr) HEAP_free_huge(r.gsv, nullptr, t);
      return -2;
    }
    // A negative stored value turns into a very large unsigned one here and is refused by the
    // kMaxKey test below.
    const auto id = static_cast<uint32_t>(v);
    if (id == 0) {
      zeros = true;
      if (numbered) break;
      continue;
    }
    // An id after a zero, or one out of range, sets both flags, so the two cases share the error
    // exit below.
    if (zeros || id > kMaxKey) {
      zeros = true;
      numbered = true;
      break;
    }
    numbered = true;
    // The id continues the current run, so the count of the last pair grows: after 5,1 the id 6
    // gives 5,2. A repeated or smaller id starts a new pair; Number finds the overlap when it
    // runs.
    if (pairs > 0 && id == previous + 1) {
      ++t[2 * pairs - 1];
    } else {
      // Grows before the pair is stored. The two extra words in the allocation leave room for the
      // closing zero pair: 16 pairs of capacity mean 34 words.
      if (pairs + 1 >= capacity) {
        capacity = capacity == 0 ? 16 : capacity * 2;
        auto* grown = static_cast<uint32_t*>(
            t == nullptr
                ? HEAP_alloc_huge(r.gsv, nullptr, (2 * capacity + 2) * 4, HEAP_NO_COLOR)
                : HEAP_realloc_huge(r.gsv, nullptr, t, (2 * capacity + 2) * 4, HEAP_NO_COLOR));
        if (grown == nullptr) {
          if (t != nullptr) HEAP_free_huge(r.gsv, nullptr, t);
          MSG_message(r.gsv, MCLASS_ERROR, PART_E_MEMORY);
          return -2;
        }
        t = grown;
      }
      t[2 * pairs] = id;
      t[2 * pairs + 1] = 1;
      ++pairs;
    }
    previous = id;
  }
  if (zeros && numbered) {
    if (t != nullptr) HEAP_free_huge(r.gsv, nullptr, t);
    MSG_message(r.gsv, MCLASS_ERROR, PRTI_E_DOCID, e->path);
    return -2;
  }
  // Reached with no pairs when the partition has no documents or all its ids are 0. The table
  // stays null, which is how Number recognizes a partition that still needs keys.
  if (pairs == 0) return 0;
  t[2 * pairs] = t[2 * pairs + 1] = 0;
  // From here the entry owns the table, so the failure return below does not free it.
  e->table = t;
  e->pairs = pairs;
  uint8_t bytes[kTableSize];
  // The derived table is stored in the partition too, so the next run can read it back without
  // going through the ids again.
  const int32_t n = zyn_part::DocIdxEncode(t, pairs, bytes, sizeof bytes);
  if (n < 0 || KDBN_write_entry(r.gsv, e->ddd, "_DOCIDX", 0, bytes, n) != 0) return -2;
  return 0;
}

// Opens an entry's document database, counts it and reads (or builds) its table.
int EntryOpen(Run& r, Entry* e) {
  char path[IO_NAME_SIZE];
  if (!Beside(r, e->path, path)) {
    MSG_message(r.gsv, MCLASS_ERROR, PART_E_DDD, e->path);
    return -2;
  }
  // full keeps the resolved path with its extension; WordsBuild later derives the name of the
  // partition's word index from it.
  strcpy(e->full, path);
  if (IO_add_extension(r.gsv, e->full, "ddd", 1) == nullptr ||
      KDB_open(r.gsv, &e->ddd, e->full, KDB_LAZY_WRITE) != 0) {
    // Cleared so that the cleanup does not try to close a database that did not open.
    e->ddd = nullptr;
    MSG_message(r.gsv, MCLASS_ERROR, PART_E_DDD, e->full);
    return -2;
  }
  if (DddDocCountGet(r.gsv, e->ddd, &e->count) != 0) return -2;
  if (zyn_part::DocIdxRead(r.gsv, e->ddd, 0, &e->table, &e->pairs) != 0) {
    MSG_message(r.gsv, MCLASS_ERROR, PART_E_DOCIDX, e->full);
    return -2;
  }
  e->docid = KDBN_id_quiet(r.gsv, e->ddd, "_DOCID");
  // A stored table wins over the ids. Without a table and without a _DOCID field the partition
  // stays unkeyed, and Number passes over it.
  if (e->table == nullptr && e->docid >= 0) return TableFromDocIds(r, e);
  return 0;
}

// ---- The descriptor. ----

int Open(Run& r) {
  const FwIndexObj* o = r.q->owner;
  const bool exists = Exists(r.pdd);
  // With create 0 the descriptor must exist. Other values allow it to be made, and -1 does so
  // without creating its folder.
  if (!exists && r.q->create == 0) {
    MSG_message(r.gsv, MCLASS_ERROR, PRTI_E_MISSING, r.q->descriptor);
    return -2;
  }
  if (!exists && r.q->create != -1 && r.folder[0] != '\0') {
    char dir[IO_NAME_SIZE];
    strcpy(dir, r.folder);
    // Drops the final '/', so "idx/" is tested and made as "idx".
    dir[strlen(dir) - 1] = '\0';
    if (!IO_isdir(r.gsv, dir) && IO_mkdir(r.gsv, dir) != 0) return -2;
  }
  if (r.trace) MSG_message(r.gsv, MCLASS_TRACE, PRTI_M_DESCRIPTOR, r.pdd);
  if (r.q->create != 0) {
    // Removing needs listed partitions, so a request that creates and removes at once is refused
    // before the descriptor is touched.
    if (r.q->remove_path != nullptr || (r.q->remove_patterns != nullptr && r.q->remove_count > 0)) {
      MSG_message(r.gsv, MCLASS_ERROR, PRTI_E_REMOVE_NEW);
      return -2;
    }
    char cls[IO_NAME_SIZE];
    // The default schema is written on first use and left alone when it exists, so changes made to
    // that file by hand survive later runs.
    if (r.default_schema) {
      STR_sprintf(r.gsv, cls, sizeof cls, "%s.pdd", r.schema);
      if (!Exists(cls) && PddSchemaWrite(r.gsv, cls) != 0) return -2;
    }
    if (o != nullptr && o->descriptor_template != nullptr) {
      // With an owner's template the schema extension depends on the document database: if a file
      // of the same name with extension pd1 lies beside it, the pd1 template is taken, otherwise
      // the pdd one.
      bool pd1 = false;
      if (o->documents != nullptr) {
        char beside[IO_NAME_SIZE];
        const char* d = KDB_descriptor(r.gsv, o->documents);
        if (d != nullptr && strlen(d) < sizeof beside) {
          strcpy(beside, d);
          pd1 = IO_add_extension(r.gsv, beside, "pd1", 1) != nullptr && Exists(beside);
        }
      }
      STR_sprintf(r.gsv, cls, sizeof cls, "%s.%s", o->descriptor_template, pd1 ? "pd1" : "pdd");
    } else {
      STR_sprintf(r.gsv, cls, sizeof cls, "%s.pdd", r.schema);
    }
    if (KDB_open_create(r.gsv, &r.db, r.pdd, 1, 0, cls) != 0) return -2;
    r.created = !exists;
  } else if (KDB_open(r.gsv, &r.db, r.pdd, KDB_MODE_WRITE) != 0) {
    return -2;
  }
  if (!exists) return 0;
  // The listed partitions.
  const int32_t n = KDBN_num_entries(r.gsv, r.db, "_PDD_PARTPATH");
  if (n < 0) return -2;
  Entry** tail = &r.entries;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t size = KDBN_entry_size(r.gsv, r.db, "_PDD_PARTPATH", i);
    // Records emptied by ClearRecord are passed over, but i still counts them, so an entry's
    // record is its true position. With records 0 and 2 in use and 1 emptied, the entries get 0
    // and 2.
    if (size <= 1) continue;
    char path[zyn_part::kPathSize] = {};
    // One byte of the buffer is kept back and the buffer starts zeroed, so the path is ended by a
    // NUL whatever the stored entry holds.
    if (size >= zyn_part::kPathSize ||
        KDBN_read_entry(r.gsv, r.db, "_PDD_PARTPATH", i, path, zyn_part::kPathSize - 1) != 0) {
      MSG_message(r.gsv, MCLASS_ERROR, PART_E_DDD, r.pdd);
      return -2;
    }
    if (path[0] == '\0') continue;
    Entry* e = NewEntry(r, path, i);
    if (e == nullptr) return -2;
    *tail = e;
    tail = &e->next;
  }
  return 0;
}

// Empties the descriptor record of a removed partition.
int ClearRecord(Run& r, int32_t record) {
  // The record is blanked, not taken out, so the numbers of the records behind it stay valid. Open
  // skips it next time because its path is empty.
  if (KDBN_write_string(r.gsv, r.db, "_PDD_PARTNAME", record, "") != 0 ||
      KDBN_write_string(r.gsv, r.db, "_PDD_PARTPATH", record, "") != 0)
    return -2;
  return 0;
}

// Reads a file list (count patterns, or one path) into a callback.
template <typename Fn>
int EachFile(Run& r, const char* const* patterns, int32_t count, const char* single, Fn fn) {
  // Patterns take precedence over the single path. Having neither is a success with nothing done.
  if (patterns != nullptr && count > 0) {
    IoFlist list{};
    if (IO_flist_init(r.gsv, &list, count, patterns, nullptr) != 0) return -2;
    char path[IO_NAME_SIZE];
    int next, rc = 0;
    // After fn fails, the loop still runs to the end of the list but calls fn no more, and the
    // first failure is returned. Of the codes that end the list, -3 counts as an error and the
    // others as its normal end.
    while ((next = IO_flist_next(r.gsv, &list, path)) == 0)
      if (rc == 0) rc = fn(path);
    return rc != 0 ? rc : next == -3 ? -2 : 0;
  }
  if (single != nullptr && single[0] != '\0') return fn(single);
  return 0;
}

// Runs before the remaining partitions are opened, so a partition whose database is missing or
// damaged can still be removed. The partition's own files are not touched.
int Remove(Run& r) {
  const PrtiReq* q = r.q;
  if (q->remove_path == nullptr && (q->remove_patterns == nullptr || q->remove_count <= 0))
    return 0;
  if (r.trace) MSG_message(r.gsv, MCLASS_INFO, PRTI_M_REMOVING);
  return EachFile(r, q->remove_patterns, q->remove_count, q->remove_path, [&](const char* file) {
    if (r.trace) MSG_message(r.gsv, MCLASS_INFO, PRTI_M_FILE, file);
    const char* root = IO_getroot(r.gsv, file);
    // p points at the link that leads to the entry, so the first entry and later ones are unlinked
    // in the same way.
    for (Entry** p = &r.entries; *p != nullptr; p = &(*p)->next) {
      Entry* e = *p;
      if (root == nullptr || strcmp(e->root, root) != 0) continue;
      *p = e->next;
      const int rc = ClearRecord(r, e->record);
      FreeEntry(r.gsv, e);
      return rc;
    }
    // Asking for a partition that is not listed gives a message, not a failure, so the rest of the
    // file list is still handled.
    MSG_message(r.gsv, MCLASS_INFO, PRTI_M_NOT_LISTED, root != nullptr ? root : file);
    return 0;
  });
}

// Appends partitions at the end of the list and opens them. As Remove has run by now, one request
// can remove a partition and add it again; it then gets a new record at the end.
int Add(Run& r) {
  const PrtiReq* q = r.q;
  if (q->add_paths == nullptr && (q->add_pattern == nullptr || q->add_pattern[0] == '\0')) return 0;
  if (r.trace) MSG_message(r.gsv, MCLASS_TRACE, PRTI_M_ADDING);
  auto add = [&](const char* path) {
    if (r.trace) MSG_message(r.gsv, MCLASS_TRACE, PRTI_M_FILE, path);
    const char* root = IO_getroot(r.gsv, path);
    // Walks to the end of the list and checks for duplicates on the way. The root name decides, so
    // "a/p1" and "b/p1" cannot both be listed, nor can one request add the same partition twice.
    Entry** tail = &r.entries;
    for (; *tail != nullptr; tail = &(*tail)->next)
      if (root != nullptr && strcmp((*tail)->root, root) == 0) {
        MSG_message(r.gsv, MCLASS_ERROR, PRTI_E_LISTED, root);
        return -2;
      }
    Entry* e = NewEntry(r, path, -1);
    if (e == nullptr) return -2;
    e->fresh = true;
    *tail = e;
    // The entry is already linked, so if opening fails, the cleanup in PrtiDrvRun frees it with
    // the others.
    return EntryOpen(r, e);
  };
  // The array of paths ends with a null pointer and takes precedence over the pattern.
  if (q->add_paths != nullptr) {
    for (const char* const* p = q->add_paths; *p != nullptr; ++p)
      if (int rc = add(*p); rc != 0) return rc;
    return 0;
  }
  const char* patterns[1] = {q->add_pattern};
  return EachFile(r, patterns, 1, nullptr, add);
}

int WriteList(Run& r) {
  if (r.q->no_list) return 0;
  MSG_message(r.gsv, MCLASS_INFO, PRTI_M_LIST);
  char pil[IO_NAME_SIZE];
  strcpy(pil, r.pdd);
  IO_add_extension(r.gsv, pil, "pil", 1);
  size_t length = 0;
  // A path takes its length plus one byte for the newline. The paths are written as listed, not as
  // resolved, so relative ones still hold when the folder is moved.
  for (Entry* e = r.entries; e != nullptr; e = e->next) length += strlen(e->path) + 1;
  auto* text = static_cast<char*>(
      HEAP_alloc_huge(r.gsv, nullptr, static_cast<uint32_t>(length) + 1, HEAP_NO_COLOR));
  if (text == nullptr) {
    MSG_message(r.gsv, MCLASS_ERROR, PART_E_MEMORY);
    return -2;
  }
  size_t at = 0;
  for (Entry* e = r.entries; e != nullptr; e = e->next) {
    const size_t n = strlen(e->path);
    memcpy(text + at, e->path, n);
    text[at + n] = '\n';
    at += n + 1;
  }
  const int rc = WriteFile(r.gsv, pil, text, at);
  HEAP_free_huge(r.gsv, nullptr, text);
  if (rc != 0) MSG_message(r.gsv, MCLASS_ERROR, PRTI_E_LIST_FILE, pil);
  return rc;
}

// One run of keys with both ends included, and the partition it belongs to, which the overlap
// message names.
struct Range {
  uint32_t first;
  uint32_t last;
  const Entry* entry;
};

// Checks that the key runs of the partitions do not overlap, then gives the unkeyed ones
// consecutive keys above the highest in use. It needs the tables EntryOpen has read or built. A
// key_floor of -1 turns both parts off.
int Number(Run& r) {
  if (r.q->key_floor == -1 || r.entries == nullptr) return 0;
  Gsv* gsv = r.gsv;
  // The floor is the lowest starting point: with floor 100 and keys up to 7 in use, the next key
  // is 101; with keys up to 250 it is 251. With 64 bits, adding a document count cannot wrap
  // before the range test.
  uint64_t highest = static_cast<uint32_t>(r.q->key_floor);
  if (r.trace) MSG_message(gsv, MCLASS_TRACE, PRTI_M_NUMBERING);
  uint32_t n = 0;
  for (Entry* e = r.entries; e != nullptr; e = e->next) n += e->pairs;
  // The extra element keeps the size above zero when no partition has keys yet.
  auto* ranges = static_cast<Range*>(
      HEAP_alloc_huge(gsv, nullptr, (n + 1) * uint32_t{sizeof(Range)}, HEAP_NO_COLOR));
  if (ranges == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return -2;
  }
  uint32_t k = 0;
  for (Entry* e = r.entries; e != nullptr; e = e->next) {
    if (e->table == nullptr) continue;
    if (r.trace) MSG_message(gsv, MCLASS_TRACE, PRTI_M_KEYS_OF, e->path);
    for (uint32_t i = 0; i < e->pairs; ++i) {
      const uint32_t first = e->table[2 * i], count = e->table[2 * i + 1];
      // An empty pair covers no key, and first + count - 1 would lie before its own start.
      if (count == 0) continue;
      const uint32_t last = first + count - 1;
      if (r.trace) MSG_message(gsv, MCLASS_TRACE, PRTI_M_KEY_RANGE, first, last);
      ranges[k++] = Range{first, last, e};
      highest = std::max<uint64_t>(highest, last);
    }
  }
  // Once sorted by first key, comparing neighbours is enough: as long as no overlap was met, the
  // previous run has the highest last key so far. Runs 5..7 and 7..9 collide, 5..7 and 8..9 do
  // not.
  std::sort(ranges, ranges + k, [](const Range& a, const Range& b) { return a.first < b.first; });
  int rc = 0;
  for (uint32_t i = 1; i < k && rc == 0; ++i)
    if (ranges[i].first <= ranges[i - 1].last) {
      MSG_message(gsv, MCLASS_ERROR, PRTI_E_OVERLAP, ranges[i].entry->path);
      rc = -2;
    }
  HEAP_free_huge(gsv, nullptr, ranges);
  if (rc != 0) return rc;
  if (r.trace) MSG_message(gsv, MCLASS_NOTICE, PRTI_M_NEW_KEYS);
  for (Entry* e = r.entries; e != nullptr && rc == 0; e = e->next) {
    // Partitions that have keys keep them, and without a _DOCID field there is nowhere to store
    // new ones.
    if (e->table != nullptr || e->docid < 0 || e->ddd == nullptr) continue;
    // A partition of 3 documents after highest 100 gets 101 to 103, and the next one starts at
    // 104.
    const uint64_t first = highest + 1, last = highest + e->count;
    if (e->count > 0 && last > kMaxKey) {
      MSG_message(gsv, MCLASS_ERROR, PRTI_E_KEY_RANGE, e->path, static_cast<uint32_t>(last));
      return -2;
    }
    if (r.trace)
      MSG_message(gsv, MCLASS_NOTICE, PRTI_M_KEYS_GIVEN, e->path, static_cast<uint32_t>(first),
                  static_cast<uint32_t>(last));
    if (e->count > 0) {
      // One pair and the closing zero pair, four words of four bytes.
      auto* t = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, nullptr, 4 * 4, HEAP_NO_COLOR));
      if (t == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
        return -2;
      }
      t[0] = static_cast<uint32_t>(first);
      t[1] = e->count;
      t[2] = t[3] = 0;
      e->table = t;
      e->pairs = 1;
      uint8_t bytes[16];
      const int32_t size = zyn_part::DocIdxEncode(t, 1, bytes, sizeof bytes);
      if (KDBN_write_entry(gsv, e->ddd, "_DOCIDX", 0, bytes, size) != 0) return -2;
      // The keys go into the documents as well as into the table, and the two must agree: document
      // d has key first + d.
      for (uint16_t d = 0; d < e->count; ++d)
        if (KDBF_write_integer(gsv, e->ddd, e->docid, d, static_cast<int32_t>(first + d)) != 0)
          return -2;
      // Moved on after the keys are stored, so the next partition starts behind this one.
      highest = last;
    }
    // Written for an empty partition too, although that gets no keys.
    if (DddPartDescWrite(gsv, e->ddd) != 0) return -2;
  }
  return 0;
}

// Appends a record for the new partitions and renews the descriptor's single values. It runs after
// Number, because the record holds the encoded key table.
int WriteRecords(Run& r) {
  Gsv* gsv = r.gsv;
  MSG_message(gsv, MCLASS_INFO, PRTI_M_RECORDS);
  // New records go behind the last existing one. Emptied records are counted and not used again.
  int32_t record = KDBN_num_entries(gsv, r.db, "_PDD_PARTPATH");
  if (record < 0) return -2;
  const int fields = KDB_num_fields(gsv, r.db);
  // One bit per field, rounded up to whole bytes: 10 fields take 2 bytes. A descriptor without
  // fields still gets one byte.
  const uint32_t valid_size = fields > 0 ? static_cast<uint32_t>(fields + 7) / 8 : 1;
  uint8_t valid[kTableSize / 8] = {};
  if (valid_size > sizeof valid) return -2;
  for (Entry* e = r.entries; e != nullptr; e = e->next) {
    if (e->record >= 0) continue;
    uint8_t table[kTableSize];
    const int32_t size = zyn_part::DocIdxEncode(e->table, e->pairs, table, sizeof table);
    if (size < 0) return -2;
    if (KDBN_write_string(gsv, r.db, "_PDD_PARTNAME", record, e->root) != 0 ||
        KDBN_write_string(gsv, r.db, "_PDD_PARTPATH", record, e->path) != 0 ||
        KDBN_write_integer(gsv, r.db, "_PDD_NUMDOCS", record, e->count) != 0 ||
        KDBN_write_entry(gsv, r.db, "_PDD_DOCIDX", record, table, size) != 0 ||
        (KDBN_id_quiet(gsv, r.db, "_PDD_VALID") >= 0 &&
         KDBN_write_entry(gsv, r.db, "_PDD_VALID", record, valid,
                          static_cast<int32_t>(valid_size)) != 0))
      return -2;
    if (r.trace)
      MSG_message(gsv, MCLASS_NOTICE, PRTI_M_RECORD, static_cast<int>(record), e->path,
                  int{e->count});
    e->record = record++;
  }
  // Both single values are optional. The schema text of PddSchemaWrite has neither field, so they
  // are looked up quietly and passed over when absent.
  if (KDBN_id_quiet(gsv, r.db, "_PDD_REVISION") >= 0) {
    // A missing owner or a revision of 0 is written as 1.
    const uint32_t revision =
        r.q->owner != nullptr && r.q->owner->revision != 0 ? r.q->owner->revision : 1;
    if (KDBN_write_integer(gsv, r.db, "_PDD_REVISION", 0, static_cast<int32_t>(revision)) != 0)
      return -2;
  }
  if (KDBN_id_quiet(gsv, r.db, "_PDD_LANGUAGE") >= 0) {
    const char* language = LocSessionLocaleName(gsv);
    if (KDBN_write_string(gsv, r.db, "_PDD_LANGUAGE", 0,
                          language != nullptr && language[0] != '\0' ? language : "english") != 0)
      return -2;
  }
  return 0;
}

// ---- The companions. ----

// Opens the database at path once, so that a rollback file it may have left is applied before
// a new one takes its name.
void Settle(Gsv* gsv, const char* path) {
  if (!Exists(path)) return;
  KdbHandle* old = nullptr;
  // Messages are held back during the open and the result is not reported: if the old file cannot
  // be opened, the caller goes on to replace it.
  const int mask = MsgClassPushMask(gsv, 0);
  const int rc = KDB_open(gsv, &old, path, KDB_MODE_WRITE);
  MsgClassPushMask(gsv, mask);
  if (rc == 0) KDB_destroy(gsv, old);
}

// A database that does not exist counts as deleted, so a repeated request succeeds.
int DeleteDatabase(Run& r, const char* path) {
  if (!Exists(path)) return 0;
  if (r.trace) MSG_message(r.gsv, MCLASS_INFO, PRTI_M_DELETE, path);
  KdbHandle* db = nullptr;
  // KDB_delete works on an open handle, so the database is opened for writing first.
  if (KDB_open(r.gsv, &db, path, KDB_MODE_WRITE) != 0) return -2;
  return KDB_delete(r.gsv, db) == 0 ? 0 : -2;
}

// Deletes, extends or rebuilds the merged word list. An update takes the old list as one source
// beside the new partitions; a rebuild reads the word indexes of the listed partitions and leaves
// the old list out.
int WordsBuild(Run& r) {
  const int32_t mode = r.q->words_mode;
  if (mode == PRTI_NONE) return 0;
  Gsv* gsv = r.gsv;
  MSG_message(gsv, MCLASS_INFO, PRTI_M_WORDS);
  char words[IO_NAME_SIZE];
  if (STR_sprintf(gsv, words, sizeof words, "%swords.wld", r.folder) <= 0) return -2;
  if (mode == PRTI_DELETE) return DeleteDatabase(r, words);
  // The sources: the existing list and the new partitions, or every partition.
  const bool existing = mode == PRTI_UPDATE && Exists(words);
  uint32_t n = existing ? 1 : 0;
  for (Entry* e = r.entries; e != nullptr; e = e->next)
    if (mode == PRTI_REBUILD || e->fresh) ++n;
  // No partition to merge: the list on disk stays as it is.
  if (n == (existing ? 1u : 0u)) return 0;
  auto* names =
      static_cast<char**>(HEAP_alloc(gsv, nullptr, n * uint32_t{sizeof(char*)}, HEAP_NO_COLOR));
  // One block holds the names, a slot of IO_NAME_SIZE per source, and names points into it: source
  // 2 starts at 2 * IO_NAME_SIZE. Both blocks are freed together at the end.
  auto* store = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, n * IO_NAME_SIZE, HEAP_NO_COLOR));
  if (names == nullptr || store == nullptr) {
    if (names != nullptr) HEAP_free(gsv, nullptr, names);
    if (store != nullptr) HEAP_free_huge(gsv, nullptr, store);
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return -2;
  }
  uint32_t k = 0;
  uint64_t documents = 0;
  if (existing) {
    names[k] = store;
    strcpy(names[k++], words);
    KdbHandle* old = nullptr;
    // The old list is opened just for its document count, with messages held back; if that fails,
    // it adds nothing to the sum.
    const int mask = MsgClassPushMask(gsv, 0);
    if (KDB_open(gsv, &old, words, 0) == 0) {
      documents += FwDocCountRead(gsv, nullptr, old);
      KDB_destroy(gsv, old);
    }
    MsgClassPushMask(gsv, mask);
  }
  for (Entry* e = r.entries; e != nullptr; e = e->next) {
    // The same test as in the count above, so the names fill exactly the slots allocated.
    if (!(mode == PRTI_REBUILD || e->fresh) || k >= n) continue;
    names[k] = store + k * IO_NAME_SIZE;
    strcpy(names[k], e->full[0] != '\0' ? e->full : e->path);
    if (e->full[0] == '\0') Beside(r, e->path, names[k]);
    IO_add_extension(gsv, names[k], "did", 1);
    documents += e->count;
    ++k;
  }
  int rc = 0;
  // An old list of 40000 documents and new partitions with 30000 give 70000, above the limit of
  // 65535.
  if (documents > 0xFFFF) {
    // A merged list numbers documents in 16 bits: it is not built, and an old one would no longer
    // cover the partitions, so it goes.
    MSG_message(gsv, MCLASS_WARNING, PRTI_E_WORDS_LARGE, static_cast<uint32_t>(documents), 0xFFFF,
                words);
    rc = DeleteDatabase(r, words);
  } else {
    char cls[IO_NAME_SIZE];
    STR_sprintf(gsv, cls, sizeof cls, "%s.wld", r.schema);
    // Without a word-list schema beside the index schema, the plain name "wld" is used.
    if (!Exists(cls)) strcpy(cls, "wld");
    const char* temp = IO_gentmp_nextto(gsv, words);
    char target[IO_NAME_SIZE];
    KdbHandle* db = nullptr;
    // The 5 bytes are for ".wld" and the NUL.
    rc = temp != nullptr && strlen(temp) + 5 < sizeof target ? 0 : -2;
    if (rc == 0) {
      strcpy(target, temp);
      IO_add_extension(gsv, target, "wld", 1);
      rc = KDB_open_create(gsv, &db, target, 0, zyn_index::kModeCacheAge, cls);
    }
    if (rc == 0) {
      FwWldBuildReq b{};
      b.database = db;
      b.part_number = -1;
      b.sources = names;
      b.source_count = static_cast<uint16_t>(k);
      b.same_schema = 1;
      b.extension = "did";
      b.temp_dir = r.folder[0] != '\0' ? r.folder : nullptr;
      b.verbose = r.trace ? 1 : 0;
      b.stamp_ddd = r.q->owner != nullptr ? r.q->owner->revision : 0;
      b.stamp_did = KDATE_now(gsv);
      rc = FwWordListBuild(gsv, &b);
      if (rc != 0) {
        // A failed build removes just the temporary database; the old list stays in place and
        // readable.
        KDB_delete(gsv, db);
      } else {
        // The order matters: the old file's rollback is settled first, then the new database takes
        // the name.
        Settle(gsv, words);
        rc = KDB_rename(gsv, db, IO_getfname(gsv, words)) == 0 ? 0 : -2;
      }
    }
  }
  HEAP_free_huge(gsv, nullptr, store);
  HEAP_free(gsv, nullptr, names);
  return rc;
}

// The choices schema text of the fields matching the pattern among the fields of db.
int ChoicesSchema(Run& r, KdbHandle* db, const char* path) {
  Gsv* gsv = r.gsv;
  // Without a model database there are no fields, and the schema gets its header and an empty
  // descriptor block.
  const int fields = db != nullptr ? KDB_num_fields(gsv, db) : 0;
  size_t capacity = 512 + static_cast<size_t>(std::max(fields, 0)) * 160;
  auto* text = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(capacity), HEAP_NO_COLOR));
  if (text == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PRTI_E_MEMORY);
    return -2;
  }
  size_t at = 0;
  char line[IO_NAME_SIZE + 64];
  auto put = [&](const char* s) {
    const size_t n = strlen(s);
    if (at + n < capacity) {
      memcpy(text + at, s, n);
      at += n;
    }
  };
  Header(gsv, path, line, sizeof line);
  put(line);
  put("$control: 1\ndescriptor:\n{\n");
  int table = 0;
  // Names starting with '_' are left out whatever the pattern says.
  for (int f = 0; f < fields; ++f) {
    const char* name = KDBF_name(gsv, db, f);
    if (name == nullptr || name[0] == '_' ||
        !STR_wildcard_match(gsv, r.q->choice_pattern, name, static_cast<int>(strlen(name)), 1))
      continue;
    // Each chosen field gets a table of its own, and table counts just the chosen ones, so the
    // names run c00, c01, c02 without gaps.
    STR_sprintf(gsv, line, sizeof line,
                "  data-table: c%02.2d\n  {\n    varwidth: %s\tchv\n      /indexed = yes\n  }\n",
                table++, name);
    put(line);
  }
  put("}\n$$\n");
  const int rc = WriteFile(gsv, path, text, at);
  HEAP_free_huge(gsv, nullptr, text);
  return rc;
}

// The values met so far for one choice field. The keys in seen point into heap, so the table must
// be destroyed before the heap.
struct ChoiceSet {
  UtlHashTable* seen;
  HEAP* heap;
};

// Returns false when memory runs out, not when the value is new; added tells whether it was new.
bool Seen(Gsv* gsv, ChoiceSet& set, const char* value, bool* added) {
  *added = false;
  if (UtlHashTableFind(set.seen, value, nullptr) == 0) return true;
  // The table keeps the pointer, and the caller reads the next value into the same buffer, so the
  // key has to be a copy.
  char* copy = HEAP_strcpy_big(gsv, set.heap, value, HEAP_NO_COLOR);
  if (copy == nullptr || UtlHashTableInsert(set.seen, copy, 1) != 0) return false;
  *added = true;
  return true;
}

// Deletes, extends or rebuilds the distinct values. An update writes into the existing database in
// place, while a rebuild fills a temporary one and renames it at the end.
int ChoicesBuild(Run& r) {
  const int32_t mode = r.q->choices_mode;
  if (mode == PRTI_NONE) return 0;
  Gsv* gsv = r.gsv;
  MSG_message(gsv, MCLASS_INFO, PRTI_M_CHOICES);
  char path[IO_NAME_SIZE];
  if (STR_sprintf(gsv, path, sizeof path, "%schoices.chd", r.folder) <= 0) return -2;
  if (mode == PRTI_DELETE) return DeleteDatabase(r, path);
  KdbHandle* db = nullptr;
  // Stays empty in an update; the end of the function tells the two cases apart by it.
  char target[IO_NAME_SIZE] = "";
  if (mode == PRTI_REBUILD) {
    char cls[IO_NAME_SIZE];
    STR_sprintf(gsv, cls, sizeof cls, "%s.chd", r.schema);
    if (r.q->choice_pattern != nullptr && r.q->choice_pattern[0] != '\0') {
      MSG_message(gsv, MCLASS_INFO, PRTI_M_CHOICES_SCHEMA);
      // The fields to choose from come from the owner's document database, or from that of the
      // first partition if there is none.
      KdbHandle* model = r.q->owner != nullptr && r.q->owner->documents != nullptr
                             ? r.q->owner->documents
                             : (r.entries != nullptr ? r.entries->ddd : nullptr);
      if (ChoicesSchema(r, model, cls) != 0) return -2;
    }
    const char* temp = IO_gentmp_nextto(gsv, path);
    if (temp == nullptr || strlen(temp) + 5 >= sizeof target) return -2;
    strcpy(target, temp);
    IO_add_extension(gsv, target, "chd", 1);
    if (KDB_open_create(gsv, &db, target, 0, zyn_index::kModeCacheAge, cls) != 0) return -2;
  } else if (KDB_open(gsv, &db, path, KDB_MODE_WRITE) != 0) {
    return -2;
  }
  const int fields = KDB_num_fields(gsv, db);
  // One byte per field and one more, so the size is not zero for a database without fields.
  auto* mask = static_cast<uint8_t*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(std::max(fields, 0)) + 1, HEAP_NO_COLOR));
  int rc = mask != nullptr && fields >= 0 ? 0 : -2;
  if (rc == 0) {
    memset(mask, 0, static_cast<size_t>(fields) + 1);
    if (KDB_nomerge_mask(gsv, db, mask) < 0) rc = -2;
  }
  for (int f = 0; f < fields && rc == 0; ++f) {
    // Fields marked by KDB_nomerge_mask collect no values.
    if (mask[f]) continue;
    const char* name = KDBF_name(gsv, db, f);
    if (name == nullptr) continue;
    if (r.trace) MSG_message(gsv, MCLASS_INFO, PRTI_M_CHOICE_FIELD, name);
    // A new set for each field, since the same value may occur in several fields and must be kept
    // in each.
    ChoiceSet set{};
    set.heap = HEAP_create(gsv, 0, 0, "CHOICES");
    if (set.heap == nullptr ||
        UtlHashTableCreate(gsv, 0, 0, 0, UtlHashString, UtlHashCmpString, &set.seen) != 0) {
      MSG_message(gsv, MCLASS_ERROR, PRTI_E_MEMORY);
      if (set.heap != nullptr) HEAP_destroy(gsv, set.heap);
      rc = -2;
      break;
    }
    // count is also the number of the next free entry, so new values are appended behind the
    // existing ones.
    int32_t count = KDBF_num_entries(gsv, db, f);
    char value[kValueSize];
    bool added = false;
    // Loads the values already stored, so that an update does not write them again.
    for (int32_t i = 0; i < count && rc == 0; ++i) {
      if (KDBF_read_printed(gsv, db, f, i, value, kValueSize, 0) != 0) continue;
      if (!Seen(gsv, set, value, &added)) {
        MSG_message(gsv, MCLASS_ERROR, PRTI_E_MEMORY);
        rc = -2;
      }
    }
    for (Entry* e = r.entries; e != nullptr && rc == 0; e = e->next) {
      if ((mode == PRTI_UPDATE && !e->fresh) || e->ddd == nullptr) continue;
      // Fields are matched by name, as their numbers may differ between the databases; a partition
      // without the field adds nothing.
      const int source = KDBN_id_quiet(gsv, e->ddd, name);
      if (source < 0) continue;
      const int32_t n = KDBF_num_entries(gsv, e->ddd, source);
      // With "red" and "blue" stored, a partition holding "red", "green", "green" adds one value:
      // "green" becomes entry 2 and count goes to 3.
      for (int32_t i = 0; i < n && rc == 0; ++i) {
        if (KDBF_read_printed(gsv, e->ddd, source, i, value, kValueSize, 0) != 0) continue;
        if (!Seen(gsv, set, value, &added)) {
          MSG_message(gsv, MCLASS_ERROR, PRTI_E_MEMORY);
          rc = -2;
        } else if (added && KDBF_write_printed(gsv, db, f, count++, value) < 0) {
          rc = -2;
        }
      }
    }
    UtlHashTableDestroy(set.seen);
    HEAP_destroy(gsv, set.heap);
  }
  if (mask != nullptr) HEAP_free(gsv, nullptr, mask);
  if (rc != 0) {
    if (target[0] != '\0')
      KDB_delete(gsv, db);
    else
      KDB_destroy(gsv, db);
    return rc;
  }
  if (target[0] == '\0') return KDB_destroy(gsv, db) == 0 ? 0 : -2;
  // The new database is committed under its temporary name first, so the final name goes to a
  // complete one.
  if (KDB_commit(gsv, db, 0) != 0) {
    KDB_delete(gsv, db);
    return -2;
  }
  Settle(gsv, path);
  return KDB_rename(gsv, db, IO_getfname(gsv, path)) == 0 ? 0 : -2;
}

}  // namespace

extern "C" {

// Writes the default descriptor schema with two tables, one for the partition name and one for its
// path, document count, key table and field bits. An existing file at path is replaced.
ZYN_API int PddSchemaWrite(Gsv* gsv, const char* path) {
  if (path == nullptr) return -2;
  char header[IO_NAME_SIZE + 128];
  Header(gsv, path, header, sizeof header);
  char text[2048];
  // The header fills the first %s and the field names the others in order, so a field added to the
  // text needs its name at the same place in the arguments.
  const int n = STR_sprintf(
      gsv, text, sizeof text,
      "%s$control: 1\ndescriptor:\n{\n"
      "  data-table: pd1\n  {\n    varwidth: %s\tpd2\n      /indexed = yes\n  }\n"
      "  data-table: pdf\n  {\n    varwidth: %s\tpdv\n    fixwidth: %s\t2 unsigned-integer\n"
      "    varwidth: %s\tpdv\n      /_hexdata = yes\n    varwidth: %s\tpdv\n"
      "# Start of partition fields\n# End of partition fields\n"
      "  }\n}\n$$\n",
      header, "_PDD_PARTNAME", "_PDD_PARTPATH", "_PDD_NUMDOCS", "_PDD_DOCIDX", "_PDD_VALID");
  if (n <= 0) return -2;
  if (WriteFile(gsv, path, text, strlen(text)) != 0) {
    MSG_message(gsv, MCLASS_ERROR, PRTI_E_LIST_FILE, path);
    return -2;
  }
  return 0;
}

ZYN_API int PrtiDrvInit(Gsv* gsv, const PrtiReq*) {
  return zyn_index::Pkg(gsv) != nullptr ? 0 : -2;
}

ZYN_API int PrtiDrvTerm(Gsv*, const PrtiReq*) {
  return 0;
}

// Runs the steps in a fixed order. Up to WriteRecords, a step starts only if those before it
// succeeded; the closing part at the end runs in any case, to release the entries and the
// descriptor.
ZYN_API int PrtiDrvRun(Gsv* gsv, const PrtiReq* q) {
  if (q == nullptr || q->descriptor == nullptr) return -2;
  Run r{};
  r.gsv = gsv;
  r.q = q;
  r.trace = q->trace != 0;
  // The 5 bytes are for ".pdd" and the NUL, so the extension fits behind the name.
  if (STR_sprintf(gsv, r.pdd, sizeof r.pdd, "%s", q->descriptor) <= 0 ||
      strlen(q->descriptor) + 5 >= sizeof r.pdd ||
      IO_add_extension(gsv, r.pdd, "pdd", 1) == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PRTI_E_MISSING, q->descriptor);
    return -2;
  }
  const int slash = IO_leadpath(gsv, r.pdd);
  if (slash >= 0) {
    // The slash itself is copied too: for "idx/a.pdd" it is at 3, and the folder becomes "idx/".
    // Without a slash the folder stays empty and names are relative to the current directory.
    memcpy(r.folder, r.pdd, static_cast<size_t>(slash) + 1);
    r.folder[slash + 1] = '\0';
  }
  r.default_schema = q->schema_base == nullptr || q->schema_base[0] == '\0';
  if (r.default_schema)
    STR_sprintf(gsv, r.schema, sizeof r.schema, "%sfashion", r.folder);
  else
    STR_0ncpy(gsv, r.schema, q->schema_base, sizeof r.schema);
  // 1. to 3.
  int rc = Open(r);
  // 4. and 5.
  if (rc == 0) rc = Remove(r);
  // Only partitions that survived Remove are opened. Added ones come later and are opened by Add
  // itself.
  if (rc == 0 && r.entries != nullptr) {
    if (r.trace) MSG_message(gsv, MCLASS_INFO, PRTI_M_ENTRIES);
    for (Entry* e = r.entries; e != nullptr && rc == 0; e = e->next) {
      if (r.trace) MSG_message(gsv, MCLASS_INFO, PRTI_M_FILE, e->path);
      rc = EntryOpen(r, e);
    }
  }
  // 6.
  if (rc == 0) rc = Add(r);
  Note(r, rc);
  // 7. to 10.
  if (rc == 0) Note(r, rc = WriteList(r));
  if (rc == 0) Note(r, rc = Number(r));
  if (rc == 0) Note(r, rc = WriteRecords(r));
  // The results of both companions go to Note but not to rc, so a failed word list does not keep
  // the choices from being built, while the run still returns the error.
  if (rc == 0) Note(r, WordsBuild(r));
  if (rc == 0) Note(r, ChoicesBuild(r));
  // 11. Entries first (their databases committed), then the descriptor.
  while (Entry* e = r.entries) {
    r.entries = e->next;
    // Closed here rather than in FreeEntry, so that a failure reaches the return value.
    if (e->ddd != nullptr && KDB_destroy(gsv, e->ddd) != 0) Note(r, -2);
    e->ddd = nullptr;
    FreeEntry(gsv, e);
  }
  if (r.db != nullptr && KDB_commit(gsv, r.db, 0) != 0) {
    Note(r, -2);
    if (r.created)
      KDB_delete(gsv, r.db);
    else
      KDB_destroy(gsv, r.db);
  } else if (r.db != nullptr && KDB_destroy(gsv, r.db) != 0) {
    Note(r, -2);
  }
  return r.first_error;
}

}  // extern "C"
