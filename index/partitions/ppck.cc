// The word-index pack: a partition's word index written again without its deleted documents.
// Every list is purged and its documents renumbered through the list codecs, level-1 zones whose
// lists become empty are dropped (the others renumbered from 0), the per-document word counts
// lose the deleted documents' records, and the frequency pairs, the b-tree, the stamps and the
// document count are written again; the stamps and the count go last, so that a pack cut short
// leaves a target the partition open refuses.
#include <algorithm>
#include <cstring>

#include <zyn/format.h>
#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/strutil.h>
#include <zyn/task.h>

namespace {

constexpr int kTextSize = 257;  // an entry of the text field: at most 256 bytes and its NUL

bool Bit(const uint8_t* bits, uint32_t i) {
  return (bits[i >> 3] >> (i & 7)) & 1;
}

// Copies the source's column of field into the target's, whole.
int CopyColumn(Gsv* gsv, KdbHandle* source, int sfield, KdbHandle* target, int tfield) {
  if (sfield < 0 || tfield < 0) return 0;
  const int32_t n = KDBF_num_entries(gsv, source, sfield);
  if (n < 0) return -2;
  return n == 0 ? 0 : KDBF_copy(gsv, target, tfield, 0, source, sfield, 0, n, nullptr);
}

// The frequency pair of a purged list: its documents and instances.
int WriteFrequency(Gsv* gsv, FwHandle* target, FwHandle* source, FwList* list, int32_t item) {
  uint32_t documents = 0, paragraphs = 0, sentences = 0, instances = 0;
  const FwCodec* codec = FwCodecSelect(gsv, source, list);
  if (codec == nullptr) return -2;
  if (!(list->flags & FW_LIST_EMPTY) && codec->stats != nullptr) {
    // The purged list is laid out for the target's document count: its stats read it so.
    const uint16_t saved = source->doc_count;
    source->doc_count = target->doc_count;
    list->cursor = 0;
    const int rc = codec->stats(gsv, source, list, FW_DOC_END, &documents, &paragraphs, &sentences,
                                &instances);
    source->doc_count = saved;
    if (rc < 0) return -2;
  }
  return FwFreqWrite(gsv, target, item, documents, instances);
}

// Purges one list of the source and writes it into the target under entry; *kept the documents
// that remain.
int PackList(Gsv* gsv, FwHandle* source, FwHandle* target, int kind, int32_t from, int32_t to,
             const char* text, const uint8_t* deleted, const uint16_t* map, bool frequency,
             int* kept) {
  FwList list{};
  list.entry = from;
  list.kind = kind;
  list.doc = FW_DOC_END;
  list.ordinal = -1;
  int rc = FwListPurge(gsv, source, &list, deleted, map);
  *kept = rc;
  if (rc >= 0 && (rc > 0 || kind != FW_KIND_ZONE || to >= 0)) {
    list.entry = to;
    rc = FwListWrite(gsv, target, &list, text);
    if (rc == 0 && frequency) rc = WriteFrequency(gsv, target, source, &list, to);
  }
  FwListRelease(gsv, source, &list);
  return rc < 0 ? -2 : 0;
}

int Pack(Gsv* gsv, const PpckReq* q, KdbHandle* sdb, FwHandle* source, FwHandle* target) {
  const FwSchema* ss = source->schema;
  const FwSchema* ts = target->schema;
  KdbHandle* tdb = target->database;
  // 2. The counts and the renumbering map.
  const uint32_t n = FwDocCountRead(gsv, source, sdb);
  uint32_t gone = 0;
  for (uint32_t d = 0; d < n; ++d) gone += Bit(q->deleted, d) ? 1 : 0;
  uint16_t* map = nullptr;
  if (FwDeltaMapNew(gsv, &map, q->deleted, n) != 0) return -2;
  // The vector lists are laid out for the target's count: it is the handle's before any list.
  source->doc_count = static_cast<uint16_t>(n);
  target->doc_count = static_cast<uint16_t>(n - gone);
  int rc = 0;
  // 3. The word counts without the deleted documents' records; the cluster columns whole.
  if (ss->numwords_field >= 0 && ts->numwords_field >= 0) {
    const int32_t entries = KDBF_num_entries(gsv, sdb, ss->numwords_field);
    if (entries < 0 || (entries > 0 && KDBF_copy(gsv, tdb, ts->numwords_field, 0, sdb,
                                                 ss->numwords_field, 0, entries, q->deleted) != 0))
      rc = -2;
  }
  if (rc == 0) rc = CopyColumn(gsv, sdb, ss->stemdex_field, tdb, ts->stemdex_field);
  if (rc == 0) rc = CopyColumn(gsv, sdb, ss->soundex_field, tdb, ts->soundex_field);
  // The case column maps item numbers too, and they do not change.
  if (rc == 0) rc = CopyColumn(gsv, sdb, ss->casedex_field, tdb, ts->casedex_field);
  // 4. Every entry of the text field under its own number.
  const bool frequency = ts->freq_field >= 0;
  const int32_t items = rc == 0 ? KDBF_num_entries(gsv, sdb, ss->text_field) : 0;
  if (items < 0) rc = -2;
  for (int32_t i = 0; rc == 0 && i < items; ++i) {
    if (i % 128 == 127 && TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) {
      rc = -2;
      break;
    }
    char text[kTextSize] = {};
    if (KDBF_read_entry(gsv, sdb, ss->text_field, i, text, kTextSize - 1) != 0) {
      rc = -2;
      break;
    }
    int kind = FW_KIND_PACKED;
    const char* stored = text;
    if (ss->level == 2) {
      kind = WordMarkToKind(static_cast<uint8_t>(text[0]));
      if (kind == 0) kind = FW_KIND_WORD;
      stored = text[0] != '\0' ? text + 1 : text;
    }
    int kept = 0;
    rc = PackList(gsv, source, target, kind, i, i, stored, q->deleted, map, frequency, &kept);
  }
  // 5. Level-1 zones: an emptied zone goes, the others take the next numbers.
  if (rc == 0 && ss->level == 1 && ss->zone_field >= 0 && ts->zone_field >= 0) {
    const int32_t zones = KDBF_num_entries(gsv, sdb, ss->zone_field);
    if (zones < 0) rc = -2;
    int32_t next = 0;
    for (int32_t z = 0; rc == 0 && z < zones; ++z) {
      char text[kTextSize] = {};
      if (KDBF_read_entry(gsv, sdb, ss->zone_field, z, text, kTextSize - 1) != 0) {
        rc = -2;
        break;
      }
      FwList list{};
      list.entry = z;
      list.kind = FW_KIND_ZONE;
      list.doc = FW_DOC_END;
      list.ordinal = -1;
      const int kept = FwListPurge(gsv, source, &list, q->deleted, map);
      if (kept < 0) rc = -2;
      if (kept > 0) {
        list.entry = next++;
        if (FwListWrite(gsv, target, &list, text) != 0) rc = -2;
      }
      FwListRelease(gsv, source, &list);
    }
  }
  FwDeltaMapFree(gsv, map);
  // 6. The tree, then the stamps and the document count last.
  if (rc == 0 && FwBtIndexBuild(gsv, target) != 0) rc = -2;
  if (rc == 0 && (FwStampWrite(gsv, target, tdb, q->stamp_ddd, FW_STAMP_DDD) != 0 ||
                  FwStampWrite(gsv, target, tdb, q->stamp_did, FW_STAMP_DID) != 0 ||
                  FwDocCountWrite(gsv, target, tdb, n - gone) != 0))
    rc = -2;
  return rc;
}

}  // namespace

extern "C" {

ZYN_API int PpckDrvInit(Gsv* gsv, const PpckReq* request) {
  (void)gsv;
  (void)request;
  return 0;
}

ZYN_API int PpckDrvTerm(Gsv* gsv, const PpckReq* request) {
  (void)gsv;
  (void)request;
  return 0;
}

ZYN_API int PpckDrvRun(Gsv* gsv, const PpckReq* q) {
  if (q == nullptr || q->target == nullptr || q->deleted == nullptr || q->source == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PPCK_E_REQUEST);
    return -2;
  }
  // 1.
  char name[IO_NAME_SIZE];
  if (STR_sprintf(gsv, name, sizeof name, "%s.did", q->source) < 0) return -2;
  KdbHandle* sdb = nullptr;
  if (KDB_open(gsv, &sdb, name, KDB_CACHE_AGE) != 0) {
    MSG_message(gsv, MCLASS_ERROR, PPCK_E_SOURCE, name);
    return -2;
  }
  FwIndexObj* owner = FwIndexObjDefault(gsv);
  FwHandle* source = nullptr;
  FwHandle* target = nullptr;
  FwHandleOpenArgs args{};
  args.owner = owner;
  args.schema = FW_SCHEMA_OWN;
  args.database = sdb;
  int rc = FwHandleOpen(gsv, &source, &args, sdb);
  if (rc == 0) {
    args.database = q->target;
    rc = FwHandleOpen(gsv, &target, &args, q->target);
  }
  if (rc == 0) rc = Pack(gsv, q, sdb, source, target);
  FwHandleClose(gsv, target);
  FwHandleClose(gsv, source);
  // 7.
  if (rc == 0) {
    if (KDB_commit(gsv, q->target, 0) != 0) rc = -2;
  } else {
    KDB_forget(gsv, q->target);
  }
  KDB_destroy(gsv, sdb);
  return rc == 0 ? 0 : -2;
}

}  // extern "C"
