// The document-database merge: the records of several partitions' document databases, in order,
// into one target (each field's next record advances by every source's document count), their
// document-index tables appended (adjacent runs joined), the deleted documents of a squeeze left
// out and, with the security switch, the documents a source's security value withholds blanked
// and dispatch fields copied with their archived data into the target's own archive.
//
// Sources are input: a merged partition passing 65520 documents is refused, every table is read
// within its size, and archive names are resolved through the record database's dispatch access,
// which keeps them inside the source's folder.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/search.h>
#include <zyn/strutil.h>
#include <zyn/task.h>

namespace {

constexpr int32_t kMaxDocs = 65520;
constexpr int32_t kBlock = 16384;

// One field to merge: its id in the target, its name, the target's next record.
struct MergeField {
  int id;
  const char* name;
  int32_t next;
  bool dispatch;  // copied with its archive data
  bool varwidth;
};

bool Bit(const uint8_t* bits, uint32_t i) {
  return bits != nullptr && ((bits[i >> 3] >> (i & 7)) & 1);
}

int Fail(Gsv* gsv, int code) {
  MSG_message(gsv, MCLASS_ERROR, code);
  return -2;
}

// The pairs of a database's _DOCIDX entry 0 (without the end): appended to pairs.
int ReadTable(Gsv* gsv, KdbHandle* db, int field, uint32_t** pairs, uint32_t* count,
              uint32_t* capacity, uint32_t* read) {
  *read = 0;
  const int32_t size = KDBF_entry_size(gsv, db, field, 0);
  if (size < 0) return -2;
  const uint32_t n = static_cast<uint32_t>(size) / 8;
  if (n == 0) return 0;
  auto* bytes = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, n * 8 + 8, HEAP_NO_COLOR));
  if (bytes == nullptr) return Fail(gsv, DMRG_E_MEMORY);
  int rc = KDBF_read_huge(gsv, db, field, 0, bytes, static_cast<int32_t>(n * 8));
  for (uint32_t i = 0; rc == 0 && i < n; ++i) {
    const uint32_t key = MEM_longp(bytes + 8 * i);
    const uint32_t docs = MEM_longp(bytes + 8 * i + 4);
    if (key == 0) break;
    if (*count + 1 >= *capacity) {
      const uint32_t grown = *capacity + 64;
      auto* more = static_cast<uint32_t*>(
          *pairs == nullptr ? HEAP_alloc_huge(gsv, nullptr, grown * 8, HEAP_NO_COLOR)
                            : HEAP_realloc_huge(gsv, nullptr, *pairs, grown * 8, HEAP_NO_COLOR));
      if (more == nullptr) {
        rc = Fail(gsv, DMRG_E_MEMORY);
        break;
      }
      *pairs = more;
      *capacity = grown;
    }
    // A run that continues the last one so far becomes part of it.
    if (*count > 0 && *read == 0 && (*pairs)[2 * *count - 2] + (*pairs)[2 * *count - 1] == key) {
      (*pairs)[2 * *count - 1] += docs;
    } else {
      (*pairs)[2 * *count] = key;
      (*pairs)[2 * *count + 1] = docs;
      ++*count;
    }
    ++*read;
  }
  HEAP_free_huge(gsv, nullptr, bytes);
  return rc;
}

int WriteTable(Gsv* gsv, KdbHandle* db, int field, const uint32_t* pairs, uint32_t count) {
  const uint32_t size = count * 8 + 4;  // the pairs and the zero key that ends them
  auto* bytes = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR));
  if (bytes == nullptr) return Fail(gsv, DMRG_E_MEMORY);
  memset(bytes, 0, size);
  for (uint32_t i = 0; i < 2 * count; ++i) MEM_set_longp(bytes + 4 * i, pairs[i]);
  const int rc = KDBF_write_huge(gsv, db, field, 0, bytes, static_cast<int32_t>(size));
  HEAP_free_huge(gsv, nullptr, bytes);
  return rc == 0 ? 0 : -2;
}

// The target's archive: its descriptor's name with extension "arc", opened for appending.
struct Archive {
  uint32_t target = 0;
  int32_t length = 0;
  char name[IO_NAME_SIZE] = {};  // its file name, as the target's records name it
  uint32_t source = 0;
  char source_path[IO_NAME_SIZE] = {};
  uint8_t* block = nullptr;
};

int OpenTargetArchive(Gsv* gsv, KdbHandle* target, Archive& a) {
  if (a.target != 0) return 0;
  char path[IO_NAME_SIZE];
  const char* descriptor = KDB_descriptor(gsv, target);
  if (descriptor == nullptr || STR_0ncpy(gsv, path, descriptor, sizeof path) < 0) return -2;
  char* dot = strrchr(path, '.');
  char* slash = strrchr(path, '/');
  if (dot != nullptr && (slash == nullptr || dot > slash)) *dot = '\0';
  if (strlen(path) + 5 > sizeof path) return -2;
  strcat(path, ".arc");
  const char* file = strrchr(path, '/');
  STR_0ncpy(gsv, a.name, file != nullptr ? file + 1 : path, sizeof a.name);
  if (KCT_attach(gsv, 2, 0, &a.target, path, KCT_ACCESS_WRITE | KCT_MODE_CONFINED, 0, nullptr) <
      0) {
    a.target = 0;
    MSG_message(gsv, MCLASS_ERROR, DMRG_E_ARCHIVE, path);
    return -2;
  }
  a.length = KCT_getsize(gsv, a.target);
  a.block = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, kBlock, HEAP_NO_COLOR));
  if (a.length < 0 || a.block == nullptr) return Fail(gsv, DMRG_E_MEMORY);
  return 0;
}

void CloseArchive(Gsv* gsv, Archive& a) {
  if (a.source != 0) KCT_close(gsv, a.source, 0);
  if (a.target != 0) KCT_close(gsv, a.target, KCT_SYNC_WRITE);
  if (a.block != nullptr) HEAP_free_huge(gsv, nullptr, a.block);
  a = Archive{};
}

// Copies one document's archived value of a dispatch field into the target archive and writes
// its size, offset and name into the target record.
int CopyArchived(Gsv* gsv, KdbHandle* src, int sfield, int32_t record, KdbHandle* dst, int dfield,
                 int32_t to, bool withheld, Archive& a) {
  int ssize = -1, soffset = -1, sname = -1, dsize = -1, doffset = -1, dname = -1;
  if (KDBF_dispatch_fids(gsv, src, sfield, &ssize, &soffset, &sname) != 0 ||
      KDBF_dispatch_fids(gsv, dst, dfield, &dsize, &doffset, &dname) != 0)
    return -2;
  if (withheld)
    return KDBF_write_string(gsv, dst, dname, to, "") == 0 &&
                   KDBF_write_integer(gsv, dst, doffset, to, 0) == 0 &&
                   KDBF_write_integer(gsv, dst, dsize, to, 0) == 0
               ? 0
               : -2;
  int32_t offset = 0, size = 0;
  if (KDBF_read_integer(gsv, src, soffset, record, &offset) != 0 ||
      KDBF_read_integer(gsv, src, ssize, record, &size) != 0)
    return -2;
  char path[IO_NAME_SIZE] = {};
  if (KDBF_dispatch_fname(gsv, src, sfield, record, path, sizeof path) != 0) {
    MSG_message(gsv, MCLASS_ERROR, DMRG_E_ARCHIVE, path);
    return -2;
  }
  if (path[0] == '\0') return Fail(gsv, DMRG_E_NO_ARCHIVE);
  if (a.source == 0 || strcmp(path, a.source_path) != 0) {
    if (a.source != 0) KCT_close(gsv, a.source, 0);
    a.source = 0;
    if (KCT_attach(gsv, 2, 0, &a.source, path, KCT_ACCESS_READ | KCT_MODE_CONFINED, 0, nullptr) <
        0) {
      a.source = 0;
      MSG_message(gsv, MCLASS_ERROR, DMRG_E_ARCHIVE, path);
      return -2;
    }
    STR_0ncpy(gsv, a.source_path, path, sizeof a.source_path);
  }
  if (OpenTargetArchive(gsv, dst, a) != 0) return -2;
  const int32_t start = a.length;
  for (int32_t done = 0; done < size;) {
    const int32_t n = std::min(kBlock, size - done);
    if (KCT_read(gsv, a.source, offset + done, n, a.block) != n) {
      MSG_message(gsv, MCLASS_ERROR, DMRG_E_READ, static_cast<int>(kBlock));
      return -2;
    }
    if (KCT_write(gsv, a.target, a.length, n, a.block) != n) {
      MSG_message(gsv, MCLASS_ERROR, DMRG_E_WRITE, static_cast<int>(n));
      return -2;
    }
    a.length += n;
    done += n;
  }
  return KDBF_write_integer(gsv, dst, dsize, to, size) == 0 &&
                 KDBF_write_integer(gsv, dst, doffset, to, start) == 0 &&
                 KDBF_write_string(gsv, dst, dname, to, a.name) == 0
             ? 0
             : -2;
}

// The fields to merge: outside the no-merge mask, more than one entry, not the ones the merge
// writes itself; with the security switch, dispatch fields without their companions.
int FieldList(Gsv* gsv, const DmrgReq* q, KdbHandle* target, MergeField** out, int* count) {
  *out = nullptr;
  *count = 0;
  const int n = KDB_num_fields(gsv, target);
  if (n <= 0) return Fail(gsv, DMRG_E_NO_FIELDS);
  auto* mask = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, n + 1u, HEAP_NO_COLOR));
  auto* list = static_cast<MergeField*>(
      HEAP_alloc_huge(gsv, nullptr, (n + 1u) * uint32_t{sizeof(MergeField)}, HEAP_NO_COLOR));
  auto* companion = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, n + 1u, HEAP_NO_COLOR));
  int rc =
      mask != nullptr && list != nullptr && companion != nullptr ? 0 : Fail(gsv, DMRG_E_MEMORY);
  if (rc == 0) {
    memset(mask, 0, n + 1u);
    memset(companion, 0, n + 1u);
    if (KDB_nomerge_mask(gsv, target, mask) != 0) rc = -2;
  }
  for (int f = 0; rc == 0 && q->security && f < n; ++f) {
    if ((KDBF_type(gsv, target, f) & KDB_KIND_MASK) != KDB_DSP) continue;
    int size = -1, offset = -1, name = -1;
    if (KDBF_dispatch_fids(gsv, target, f, &size, &offset, &name) != 0) continue;
    for (int c : {size, offset, name})
      if (c >= 0 && c < n) companion[c] = 1;
  }
  for (int f = 0; rc == 0 && f < n; ++f) {
    const char* name = KDBF_name(gsv, target, f);
    const int kind = KDBF_type(gsv, target, f) & KDB_KIND_MASK;
    // The record database's mask holds every dispatch field (a plain merge copies its
    // companions instead); under the security switch the dispatch field itself is merged.
    const bool own = q->security != 0 && kind == KDB_DSP;
    if (name == nullptr || (mask[f] && !own) || companion[f] ||
        KDBF_max_entries(gsv, target, f) == 1)
      continue;
    if (strcmp(name, "_DOCIDX") == 0 || strcmp(name, "_PARTDESC") == 0 ||
        strcmp(name, "_DDDSTAMP") == 0)
      continue;
    if (kind == KDB_CON || kind == KDB_AUT || kind == KDB_WRM || kind == KDB_EXT) continue;
    list[*count] = MergeField{f, name, 0, own, kind == KDB_VAR};
    ++*count;
  }
  if (mask != nullptr) HEAP_free_huge(gsv, nullptr, mask);
  if (companion != nullptr) HEAP_free_huge(gsv, nullptr, companion);
  if (rc == 0 && *count == 0) rc = Fail(gsv, DMRG_E_NO_FIELDS);
  if (rc != 0) {
    if (list != nullptr) HEAP_free_huge(gsv, nullptr, list);
    return -2;
  }
  *out = list;
  return 0;
}

// Copies the source's records of one field after the field's next record.
int CopyField(Gsv* gsv, const DmrgReq* q, KdbHandle* src, const char* src_name, KdbHandle* dst,
              MergeField& f, int32_t docs, const uint8_t* withheld, Archive& archive) {
  const int sf = KDBN_id_quiet(gsv, src, f.name);
  if (sf < 0) {
    MSG_message(gsv, MCLASS_ERROR, DMRG_E_FIELD, f.name, src_name);
    return -2;
  }
  int32_t kept = docs;
  if (q->deleted != nullptr)
    for (int32_t d = 0; d < docs; ++d) kept -= Bit(q->deleted, static_cast<uint32_t>(d)) ? 1 : 0;
  if (int64_t{f.next} + kept > kMaxDocs) {
    MSG_message(gsv, MCLASS_ERROR, DMRG_E_TOO_MANY, static_cast<int>(kMaxDocs));
    return DMRG_E_TOO_MANY;
  }
  if (KDBF_blank_to_record(gsv, dst, f.id, f.next) != 0) return -2;
  const int32_t available = std::min(docs, std::max(KDBF_num_entries(gsv, src, sf), 0));
  int rc = 0;
  // The deleted documents of a squeeze are left out in every case (the word index is packed
  // without them); withheld documents keep their records with an empty value.
  if (f.dispatch) {
    for (int32_t d = 0, to = f.next; rc == 0 && d < available; ++d) {
      if (Bit(q->deleted, static_cast<uint32_t>(d))) continue;
      rc = CopyArchived(gsv, src, sf, d, dst, f.id, to++, Bit(withheld, static_cast<uint32_t>(d)),
                        archive);
    }
    if (rc != 0) MSG_message(gsv, MCLASS_ERROR, DMRG_E_COPY);
  } else if (available > 0) {
    rc = KDBF_copy(gsv, dst, f.id, f.next, src, sf, 0, available, q->deleted);
    for (int32_t d = 0, to = f.next; rc == 0 && withheld != nullptr && f.varwidth && d < available;
         ++d) {
      if (Bit(q->deleted, static_cast<uint32_t>(d))) continue;
      if (Bit(withheld, static_cast<uint32_t>(d)))
        rc = KDBF_write_entry(gsv, dst, f.id, to, nullptr, 0);
      ++to;
    }
  }
  f.next += kept;
  return rc == 0 ? 0 : -2;
}

// The documents whose security value is negative (a bit each), or null.
int Withheld(Gsv* gsv, KdbHandle* src, int32_t docs, uint8_t** out) {
  *out = nullptr;
  const int field = KDBN_id_quiet(gsv, src, "_SECURITY");
  if (field < 0 || docs <= 0) return 0;
  auto* bits = static_cast<uint8_t*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(docs) / 8 + 1, HEAP_NO_COLOR));
  if (bits == nullptr) return Fail(gsv, DMRG_E_MEMORY);
  memset(bits, 0, static_cast<uint32_t>(docs) / 8 + 1);
  const int32_t n = std::min(docs, std::max(KDBF_num_entries(gsv, src, field), 0));
  for (int32_t d = 0; d < n; ++d) {
    int32_t v = 0;
    if (KDBF_read_integer(gsv, src, field, d, &v) != 0) {
      HEAP_free_huge(gsv, nullptr, bits);
      return -2;
    }
    if (v < 0) bits[d >> 3] = static_cast<uint8_t>(bits[d >> 3] | 1u << (d & 7));
  }
  *out = bits;
  return 0;
}

// The target's table again from its _DOCID values: runs of consecutive values become pairs.
int RebuildTable(Gsv* gsv, KdbHandle* db, int table_field) {
  const int field = KDBN_id_quiet(gsv, db, "_DOCID");
  if (field < 0) return 0;
  const int32_t n = KDBF_num_entries(gsv, db, field);
  if (n < 0) return -2;
  auto* pairs = static_cast<uint32_t*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(n) * 8 + 8, HEAP_NO_COLOR));
  if (pairs == nullptr) return Fail(gsv, DMRG_E_MEMORY);
  uint32_t count = 0;
  int rc = 0;
  for (int32_t d = 0; d < n; ++d) {
    int32_t v = 0;
    if (KDBF_read_integer(gsv, db, field, d, &v) != 0) {
      rc = -2;
      break;
    }
    const auto key = static_cast<uint32_t>(v);
    if (key == 0) continue;
    if (count > 0 && pairs[2 * count - 2] + pairs[2 * count - 1] == key)
      ++pairs[2 * count - 1];
    else {
      pairs[2 * count] = key;
      pairs[2 * count + 1] = 1;
      ++count;
    }
  }
  if (rc == 0) rc = WriteTable(gsv, db, table_field, pairs, count);
  HEAP_free_huge(gsv, nullptr, pairs);
  return rc;
}

// Reads the request's source list into names (session heap).
int SourceNames(Gsv* gsv, const DmrgReq* q, char*** names, uint32_t* count) {
  *names = nullptr;
  *count = 0;
  IoFlist list{};
  if (IO_flist_init(gsv, &list, q->source_count, q->sources, q->extension) != 0) return -2;
  char path[IO_NAME_SIZE];
  uint32_t capacity = 0;
  int next, rc = 0;
  while ((next = IO_flist_next(gsv, &list, path)) == 0) {
    if (rc != 0) continue;
    if (*count == capacity) {
      capacity += 16;
      auto** grown = static_cast<char**>(
          HEAP_alloc(gsv, nullptr, capacity * uint32_t{sizeof(char*)}, HEAP_NO_COLOR));
      if (grown == nullptr) {
        rc = Fail(gsv, DMRG_E_MEMORY);
        continue;
      }
      if (*names != nullptr) {
        memcpy(grown, *names, *count * sizeof(char*));
        HEAP_free(gsv, nullptr, *names);
      }
      *names = grown;
    }
    (*names)[*count] = HEAP_strcpy(gsv, nullptr, path, HEAP_NO_COLOR);
    if ((*names)[*count] == nullptr)
      rc = Fail(gsv, DMRG_E_MEMORY);
    else
      ++*count;
  }
  return next == -3 ? -2 : rc;
}

int Merge(Gsv* gsv, const DmrgReq* q, KdbHandle* target, char** names, uint32_t count) {
  MergeField* fields = nullptr;
  int nfields = 0;
  if (FieldList(gsv, q, target, &fields, &nfields) != 0) return -2;
  // 3.
  int rc = DddPartDescWrite(gsv, target) == 0 && DddStampWrite(gsv, target, q->stamp) == 0 ? 0 : -2;
  const int table_field = KDBN_id_quiet(gsv, target, "_DOCIDX");
  uint32_t* pairs = nullptr;
  uint32_t pair_count = 0, capacity = 0;
  bool numbered = false, unnumbered = false;
  // 4.
  const bool suspend = !q->no_index_update;
  if (rc == 0 && suspend && KDB_setflags(gsv, target, 256, 1) != 0) rc = -2;
  Archive archive;
  // 5.
  for (uint32_t i = 0; rc == 0 && i < count; ++i) {
    KdbHandle* src = q->handles != nullptr ? q->handles[i] : nullptr;
    const char* name = names != nullptr ? names[i] : (src != nullptr ? KDB_name(gsv, src) : "");
    if (src == nullptr && KDB_open(gsv, &src, name, KDB_CACHE_AGE) != 0) {
      MSG_message(gsv, MCLASS_ERROR, DMRG_E_SOURCE, name);
      rc = -2;
      break;
    }
    if (q->trace) MSG_message(gsv, MCLASS_INFO, DMRG_M_SOURCE, name);
    uint16_t docs = 0;
    if (table_field >= 0) {
      const int sf = KDBN_id_quiet(gsv, src, "_DOCIDX");
      uint32_t read = 0;
      if (sf < 0 || ReadTable(gsv, src, sf, &pairs, &pair_count, &capacity, &read) != 0) {
        MSG_message(gsv, MCLASS_ERROR, DMRG_E_DOCIDX, name);
        rc = -2;
      } else {
        // Partitions whose documents a collection's descriptor numbers have an empty table; they
        // merge into a target without one, but never mixed with numbered ones.
        (read == 0 ? unnumbered : numbered) = true;
        if (numbered && unnumbered) {
          MSG_message(gsv, MCLASS_ERROR, DMRG_E_DOCIDX, name);
          rc = -2;
        }
      }
    }
    uint8_t* withheld = nullptr;
    if (rc == 0 && DddDocCountGet(gsv, src, &docs) != 0) rc = -2;
    if (rc == 0 && q->security && Withheld(gsv, src, docs, &withheld) != 0) rc = -2;
    for (int f = 0; rc == 0 && f < nfields; ++f) {
      rc = CopyField(gsv, q, src, name, target, fields[f], docs, withheld, archive);
      if (rc == 0 && TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) rc = -2;
    }
    if (withheld != nullptr) HEAP_free_huge(gsv, nullptr, withheld);
    if (q->handles == nullptr) KDB_destroy(gsv, src);
  }
  CloseArchive(gsv, archive);
  if (rc == 0 && table_field >= 0 && numbered)
    rc = q->deleted != nullptr ? RebuildTable(gsv, target, table_field)
                               : WriteTable(gsv, target, table_field, pairs, pair_count);
  // 6.
  if (suspend) {
    if (rc == 0 && KDB_index_update(gsv, target, 0) != 0) rc = -2;
    KDB_setflags(gsv, target, 256, 0);
  }
  if (pairs != nullptr) HEAP_free_huge(gsv, nullptr, pairs);
  HEAP_free_huge(gsv, nullptr, fields);
  return rc;
}

}  // namespace

extern "C" {

ZYN_API int DmrgDrvInit(Gsv* gsv, const DmrgReq* request) {
  (void)gsv;
  (void)request;
  return 0;
}

ZYN_API int DmrgDrvTerm(Gsv* gsv, const DmrgReq* request) {
  (void)gsv;
  (void)request;
  return 0;
}

ZYN_API int DmrgDrvRun(Gsv* gsv, const DmrgReq* q) {
  // 1.
  if (q == nullptr || (q->target_name == nullptr && q->target == nullptr))
    return Fail(gsv, DMRG_E_NO_TARGET);
  if ((q->sources == nullptr && q->handles == nullptr) || q->source_count == 0)
    return Fail(gsv, DMRG_E_NO_SOURCES);
  KdbHandle* target = q->target;
  if (target == nullptr &&
      KDB_open(gsv, &target, q->target_name, KDB_MODE_WRITE | KDB_CACHE_AGE) != 0) {
    MSG_message(gsv, MCLASS_ERROR, DMRG_E_TARGET, q->target_name);
    return -2;
  }
  char** names = nullptr;
  uint32_t count = q->source_count;
  int rc = 0;
  if (q->handles == nullptr) rc = SourceNames(gsv, q, &names, &count);
  if (rc == 0 && count == 0) rc = Fail(gsv, DMRG_E_NO_SOURCES);
  if (rc == 0) rc = Merge(gsv, q, target, names, count);
  for (uint32_t i = 0; names != nullptr && i < count; ++i) HEAP_free(gsv, nullptr, names[i]);
  if (names != nullptr) HEAP_free(gsv, nullptr, names);
  // 8.
  if (q->target != nullptr) {
    if (rc == 0 && KDB_commit(gsv, target, 0) != 0) rc = -2;
  } else if (rc == 0) {
    if (KDB_destroy(gsv, target) != 0) rc = -2;
  } else {
    KDB_delete(gsv, target);
  }
  return rc < 0 ? rc : 0;
}

ZYN_API int DmrgMarkCreate(Gsv* gsv, const char* path) {
  char name[IO_NAME_SIZE];
  if (path == nullptr || STR_0ncpy(gsv, name, path, sizeof name - 4) < 0 ||
      strlen(path) + 5 > sizeof name)
    return -2;
  strcat(name, ".mrg");
  uint32_t handle = 0;
  if (KCT_attach(gsv, 2, 0, &handle, name, KCT_ACCESS_TRUNCATE, 0, nullptr) < 0) return -2;
  return KCT_close(gsv, handle, KCT_SYNC_WRITE) == 0 ? 0 : -2;
}

}  // extern "C"
