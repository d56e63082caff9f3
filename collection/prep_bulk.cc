// Bulk preparation (BULKADD, BULKUPDATE): the documents of the transaction's bulk files, read
// record by record through the meta-file reader from each entry's start position, become the
// documents of one new part, at most the document limit of them; where a file goes on, the
// first entry's bulk numbers say where, so that the work pass queues the rest again.
#include <string.h>

#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/kgw.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/trn.h>
#include <zyn/txtfile.h>
#include "collection/prep.h"
#include "collection/prep_internal.h"

using zyn_coll::GsvOf;
using namespace zyn_prep;

namespace {

// Gives 0 only when the name is found and is not a directory. An empty name, a failed search or a
// failed stat all give -2, so the caller needs one test.
int FindFile(ZynCollection* c, const char* name, char* out) {
  Gsv* gsv = GsvOf(c);
  if (name == nullptr || name[0] == '\0') return -2;
  // All but fatal messages are masked during the search; a missing file is reported once, by the
  // caller.
  const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  const int r = IO_findfile(gsv, c->given_path, name, out, 3);
  MsgClassPushMask(gsv, mask);
  if (r != 0) return -2;
  KosStat st{};
  return kos_stat(out, &st) == 0 && !(st.mode & 0x4000) ? 0 : -2;
}

// Marks document record of the ddd deleted: the top bit of its "_SECURITY" value.
int MarkDeleted(Gsv* gsv, KdbHandle* ddd, int security, int32_t record) {
  // Without a "_SECURITY" field there is no place for the mark, and that counts as success.
  if (security < 0) return 0;
  int32_t value = 0;
  // A record past the field's last entry has no value yet and starts from 0. An existing value
  // keeps its other bits, since the mark is ORed in.
  if (KDBF_num_entries(gsv, ddd, security) > record &&
      KDBF_read_integer(gsv, ddd, security, record, &value) != 0)
    value = 0;
  return KDBF_write_integer(
             gsv, ddd, security, record,
             static_cast<int32_t>(static_cast<uint32_t>(value) | ZYN_PREP_DELETED_MARK)) == 0
             ? 0
             : -2;
}

}  // namespace

extern "C" {

// Returns 0 even when no document was found; trans->merge_figure then tells the commit whether
// there is a part to list. Once the part is opened, errors only set rc, so that the cleanup at the
// end runs on every path.
ZYN_API int zynPrepBulk(ZynCore* core, ZynCollection* c, TrnTrans* trans) {
  if (core == nullptr || c == nullptr || trans == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  // Old versions an earlier update commit recorded roll forward first (the list is current).
  zynPrepOldWork(core, c);
  // The keys of a bulk transaction are file names, not documents, so the work list is not filled
  // from them.
  if (EnsureWork(gsv, trans, false) != 0) return -2;
  DocPrepWork* w = trans->work;
  // 1.
  auto* reader =
      static_cast<ZynMetaReader*>(HEAP_alloc(gsv, nullptr, sizeof(ZynMetaReader), HEAP_NO_COLOR));
  if (reader == nullptr) return -2;
  // ZynMetaFree runs on the reader before its first record is read, so its pointers must start as
  // null.
  memset(static_cast<void*>(reader), 0, sizeof *reader);
  // The policy sets the limit, or 1 without one, and a positive bulk_total can only lower it: 1000
  // with a bulk_total of 300 gives 300.
  int32_t limit = c->policy != nullptr && c->policy->max_new_docs > 0 ? c->policy->max_new_docs : 1;
  if (trans->bulk_total >= 1 && trans->bulk_total < limit) limit = trans->bulk_total;
  uint16_t phase[2];
  PhaseNarrow(w, phase);
  Progress(w, 0, 0);
  // 2.
  ZynPrepState st{};
  int rc = zynPrepPartOpen(c, trans->part, &st, 1, static_cast<uint32_t>(limit));
  int id_field = -1, security = -1, key_field = -1;
  if (rc == 0) {
    key_field = KDBN_id(gsv, st.ddd, KGW_KEY_FIELD);
    id_field = KDBN_id(gsv, st.ddd, "_DOCID");
    security = KDBN_id_quiet(gsv, st.ddd, "_SECURITY");
    if (id_field < 0 || key_field < 0) rc = -2;
  }
  if (rc == 0 && limit > 8) KDB_setflags(gsv, st.ddd, KDB_DEFER_INDEX, 1);
  ZynMetaPrep meta{c, st.ddd};
  // 3.
  uint32_t n = 0;
  int32_t records = 0;  // records added over all entries
  const char* last_name = "";
  bool more = false;
  int32_t remembered = -1;
  for (int32_t i = 0; rc == 0 && i < trans->count; ++i) {
    const char* name = trans->keys != nullptr && trans->keys[i] != nullptr ? trans->keys[i] : "";
    const int32_t start = trans->bulk_starts != nullptr ? trans->bulk_starts[i] : 0;
    const int32_t count = trans->bulk_counts != nullptr ? trans->bulk_counts[i] : 0;
    last_name = name;
    // 3.1.
    MSG_message(gsv, MCLASS_INFO, PREP_E_BULK_START, c->given_path, static_cast<int>(trans->part),
                name, static_cast<int>(start), static_cast<int>(count));
    // 3.2.
    char path[IO_NAME_SIZE];
    if (FindFile(c, name, path) != 0) {
      MSG_message(gsv, MCLASS_ERROR, TRN_E_BULK_MISSING, name);
      // A missing file is not a failure of the transaction: its flag is cleared and the next file
      // is tried.
      if (trans->bulk_flags != nullptr) trans->bulk_flags[i] = 0;
      continue;
    }
    // 3.3.
    TxtFile* file = nullptr;
    if (TxtFileNew(gsv, &file, path) != 0) {
      rc = -2;
      break;
    }
    SkipTo(file, start);
    TxtFileTell(file, &reader->position);
    reader->file_name = name;
    // An entry's own count caps it only when there are several files. With a limit of 100, a count
    // of 40 gives 40 and a count of 0 gives 100.
    const int32_t file_limit =
        trans->count > 1 && count >= 1 ? (count < limit ? count : limit) : limit;
    // 3.4.
    int32_t taken = 0;
    int status = 0;
    while (rc == 0 && taken < file_limit && static_cast<int32_t>(n) < limit) {
      const int32_t position = reader->position;
      // This releases the previous record, so key and entries are valid for one turn of the loop
      // only.
      ZynMetaFree(gsv, reader, 0);
      reader->key_count = 0;
      status = zynMetaListRead(gsv, file, reader);
      // Below -1 is a read error. -1 is the end of the file, which can arrive together with a last
      // record, so that record is handled before the loop is left.
      if (status < -1) {
        rc = -2;  // 3.5.
        break;
      }
      if (reader->key == nullptr && reader->entries == nullptr) {
        if (status == -1) break;
        continue;
      }
      // A record needs exactly one key. Others are reported and skipped without counting towards
      // the limits, except a keyless remainder at the end, which is dropped silently.
      if (reader->key_count != 1 || reader->key == nullptr) {
        if (reader->key_count == 0 && status == -1) break;
        MSG_message(gsv, MCLASS_ERROR, PREP_E_BULK_ACTION, c->given_path, name,
                    static_cast<int>(position));
        if (status == -1) break;
        continue;
      }
      // Counted before the outcome is known, so a document that is refused below still uses up the
      // file's share.
      ++taken;
      ++records;
      const char* key = reader->key->value != nullptr ? reader->key->value : "";
      MSG_message(gsv, MCLASS_NOTICE, PREP_E_DOCUMENT, static_cast<int>(n + 1), KGW_KEY_FIELD, key);
      DocPrepEntry* e = nullptr;
      if (DocPrepWorkAdd(w, ZYN_PREP_FROM_BULK, reinterpret_cast<uintptr_t>(key), 0, &e) != 0) {
        rc = -2;
        break;
      }
      const auto record = static_cast<int32_t>(n);
      // The key goes into the record first: the meta reader stores the other fields.
      if (KDBF_write_printed(gsv, st.ddd, key_field, record, key) < 0) {
        rc = -2;
        break;
      }
      // 0 keeps the document, a positive answer leaves it out, and a negative one keeps its slot
      // as a deleted, blanked record.
      const int answer = zynMetaDocFields(gsv, &meta, reader, record, e);
      if (answer == 0) {
        if (KDBF_write_integer(gsv, st.ddd, id_field, record, kNewDocId) != 0) rc = -2;
        e->value = n;
        ++n;
      } else if (answer > 0) {
        // n stays as it is, so the next document overwrites this record: after a refusal at record
        // 5, the next key is written to record 5 too.
        e->flags |= ZYN_PREP_NOT_ADDED;
        e->value = 0xFFFFFFFFu;
      } else {
        if (KDBF_write_integer(gsv, st.ddd, id_field, record, kNewDocId) != 0 ||
            MarkDeleted(gsv, st.ddd, security, record) != 0 ||
            FwiFieldsBlank(gsv, st.ddd, record) != 0)
          rc = -2;
        e->flags |= ZYN_PREP_SLOT_DELETED;
        e->value = n;
        ++n;
      }
      if (e->value != 0 && e->value != 0xFFFFFFFFu) e->flags |= DOC_PREP_VALUE;
      if (status == -1) break;
    }
    // 4.
    const bool at_limit = (trans->bulk_total <= 0 && static_cast<int32_t>(n) == limit) ||
                          (trans->count == 1 && trans->bulk_total <= taken);
    // Status 0 means that a limit, not the end of the file, stopped the loop. The position is
    // saved first because looking ahead moves it.
    if (rc == 0 && status == 0 && at_limit) {
      const int32_t here = reader->position;
      ZynMetaFree(gsv, reader, 0);
      reader->key_count = 0;
      int ahead = 0;
      // Reads past keyless records until a key or the end turns up, so trailing blank text alone
      // does not queue the file again.
      while (ahead == 0 && reader->key_count == 0) {
        ahead = zynMetaListRead(gsv, file, reader);
        if (reader->key_count == 0) ZynMetaFree(gsv, reader, 0);
      }
      if (ahead >= -1 && reader->key_count > 0) {
        more = true;
        remembered = here;
      }
    }
    ZynMetaFree(gsv, reader, 0);
    TxtFileFree(file);
    if (static_cast<int32_t>(n) >= limit) break;
  }
  // 5.
  if (rc == 0 && trans->command == TRN_CMD_BULKUPDATE && w->count > 1) {
    if (DocPrepWorkDedup(w) != 0) rc = -2;
    for (uint32_t i = 0; rc == 0 && i < w->count; ++i) {
      DocPrepEntry& e = w->entries[i];
      if (!(e.flags & ZYN_PREP_LATER_SAME) || (e.flags & ZYN_PREP_NOT_ADDED)) continue;
      rc = MarkDeleted(gsv, st.ddd, security, static_cast<int32_t>(e.value));
    }
  }
  w->flags &= static_cast<uint16_t>(~(DOC_PREP_INDEXED | DOC_PREP_ALL_VALUES));
  bool keep = false;
  if (rc == 0 && n > 0) {
    // 6.
    Progress(w, 100, 0);
    PhaseRest(w, phase);
    rc = zynPrepPartBuild(core, c, &st, trans);
    // Decided from the figure the build leaves, before merge_figure is recounted below. Without
    // keep, StateEnd deletes the part's files.
    keep = rc == 0 && trans->merge_figure > 0;
    if (rc == 0 && trans->bulk_starts != nullptr && trans->bulk_counts != nullptr) {
      if (more) {
        trans->bulk_starts[0] = remembered;
        const int32_t rest = trans->bulk_total - records;
        trans->bulk_counts[0] = rest > 0 ? rest : 0;
      } else {
        // A start of -1 says that nothing is left to continue.
        trans->bulk_starts[0] = -1;
        trans->bulk_counts[0] = 0;
      }
    }
  } else if (rc == 0) {
    // 7.
    w->first_percent = phase[0];
    w->last_percent = phase[1];
    MSG_message(gsv, MCLASS_ERROR, PREP_E_BULK_EMPTY, c->given_path, last_name);
    trans->first_bulk_start = -1;
    trans->bulk_total = -1;
  }
  // 8.
  if (rc == 0) trans->merge_figure = zynPrepCount(trans);
  ZynMetaFree(gsv, reader, 1);
  // 9.
  if (rc != 0) {
    w->first_percent = phase[0];
    w->last_percent = phase[1];
    // The part can be named in a message only once its path is set.
    if (st.path_set) PartFailed(gsv, &st);
  }
  StateEnd(gsv, &st, keep);
  return rc;
}

}  // extern "C"
