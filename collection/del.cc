// Delete work: the documents a work list selects (flags & mask == value) are taken out of every
// open search and then hidden at once (the immediate form, inside a DEL submission) or marked
// deleted in their parts for good (the pass form); BULKDELETE first reads the keys from bulk
// files, up to the policy's max_new_docs per transaction.
#include <string.h>

#include <zyn/admin.h>
#include <zyn/dfld.h>
#include <zyn/dlst.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/trn.h>
#include <zyn/txtfile.h>
#include "collection/prep.h"
#include "collection/prep_internal.h"
#include "index/index_lib.h"
#include "runtime/gsv.h"

using zyn_coll::GsvOf;
using zyn_prep::Progress;

namespace {

bool Selected(const DocPrepWork* w, const DocPrepEntry& e) {
  return (e.flags & w->mask) == w->value;
}

uint32_t CountSelected(const DocPrepWork* w) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < w->count; ++i)
    if (Selected(w, w->entries[i])) ++n;
  return n;
}

// Finds a bulk file: as named (or beside the collection), else along the data path. 0 found.
int FindBulkFile(ZynCollection* c, const char* name, char* out) {
  Gsv* gsv = GsvOf(c);
  if (name == nullptr || name[0] == '\0') return -2;
  const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  int r = IO_findfile(gsv, c->given_path, name, out, 3);
  MsgClassPushMask(gsv, mask);
  if (r != 0) return -2;
  KosStat st{};
  return kos_stat(out, &st) == 0 && !(st.mode & 0x4000) ? 0 : -2;
}

ZynMetaReader* ReaderNew(Gsv* gsv) {
  auto* r =
      static_cast<ZynMetaReader*>(HEAP_alloc(gsv, nullptr, sizeof(ZynMetaReader), HEAP_NO_COLOR));
  if (r != nullptr) memset(static_cast<void*>(r), 0, sizeof *r);
  return r;
}

}  // namespace

namespace zyn_prep {

int SkipTo(TxtFile* file, int32_t start) {
  while (start > 0) {
    int32_t at = 0;
    TxtFileTell(file, &at);
    if (at >= start) return 0;
    const char* text = nullptr;
    if (TxtFileRead(file, &text, nullptr) != 0) return -1;
  }
  return 0;
}

}  // namespace zyn_prep

extern "C" {

ZYN_API int zynDocDeletePropagate(ZynCore* core, DocPrepWork* w, uint8_t flag) {
  if (core == nullptr || w == nullptr || w->count == 0) return 0;
  Gsv* gsv = core->gsv;
  // 2.
  if (gsv->hooks.searches != nullptr && gsv->hooks.searches(gsv, 2, nullptr, w, flag) != 0)
    return -2;
  // The immediate form: the key map passes over the documents from now on, with or without a
  // security field (a key no open partition holds has nothing to hide).
  for (uint32_t i = 0; flag == 0 && i < w->count; ++i) {
    const DocPrepEntry& e = w->entries[i];
    if (Selected(w, e) && e.value != 0) zyn_index::PartDocHide(gsv, e.value);
  }
  auto* keys = static_cast<DlstObj*>(core->dlst_kernel);
  if (keys == nullptr) return 0;
  // 3.
  if (flag != 0) return DlstDelete(gsv, keys, w) == 0 ? 0 : -2;
  // Without security there is no "$SECURITY" field to write (asking for it would report a
  // missing field although the delete succeeds).
  if (DfldFind(gsv, DFLD_SECURITY, 0) == nullptr) return 0;
  for (uint32_t i = 0; i < w->count; ++i) {
    const DocPrepEntry& e = w->entries[i];
    if (!Selected(w, e) || e.value == 0) continue;
    if (DlstEntType(gsv, keys, e.value, "$SECURITY", 0) == 0) continue;
    DlstEntWrInt(gsv, keys, e.value, "$SECURITY", 0);
  }
  return 0;
}

ZYN_API int zynDelWork(ZynCore* core, ZynCollection* c, DocPrepWork* w, int pass, int by_number) {
  if (core == nullptr || c == nullptr || w == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  // 1.
  Progress(w, 0, 0);
  uint32_t count = 0;
  // 2. and 3.
  if (!by_number && !(w->flags & DOC_PREP_ALL_VALUES)) {
    const uint16_t last = w->last_percent;
    w->last_percent = static_cast<uint16_t>(
        w->first_percent + (last > w->first_percent ? (last - w->first_percent) / 2 : 0));
    const int r = zynDocSecurityCheck(gsv, c, w, &count);
    w->last_percent = last;
    if (r != 0) return -2;
    w->mask = DOC_PREP_VALUE;
    w->value = DOC_PREP_VALUE;
  } else {
    count = CountSelected(w);
  }
  // 4.
  if (count == 0) {
    Progress(w, 100, 0);
    return 0;
  }
  // 5.
  const int r = zynDocDeletePropagate(core, w, static_cast<uint8_t>(pass != 0 ? 1 : 0));
  Progress(w, 100, 0);
  return r;
}

ZYN_API int zynDelBulk(ZynCore* core, ZynCollection* c, TrnTrans* trans) {
  if (core == nullptr || c == nullptr || trans == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  // 1.
  trans->merge_figure = 0;
  if (zyn_prep::EnsureWork(gsv, trans, false) != 0) return -2;
  DocPrepWork* w = trans->work;
  w->mask = DOC_PREP_VALUE;
  w->value = DOC_PREP_VALUE;
  ZynMetaReader* reader = ReaderNew(gsv);
  if (reader == nullptr) return -2;
  zynAdminStatusReport(c, 2, 1, 0, 1, nullptr);
  const int32_t max_docs =
      c->policy != nullptr && c->policy->max_new_docs > 0 ? c->policy->max_new_docs : 1;
  int rc = 0;
  int32_t read = 0;        // keys read over all entries
  int32_t last_count = 0;  // keys read from the last file
  int32_t limit = max_docs;
  int last_status = -1;  // of the last read: 0 the file goes on, -1 its end
  int32_t after = -1;    // the position after the last record read
  TxtFile* last_file = nullptr;
  for (int32_t i = 0; rc == 0 && i < trans->count; ++i) {
    const char* name = trans->keys != nullptr ? trans->keys[i] : nullptr;
    const int32_t start = trans->bulk_starts != nullptr ? trans->bulk_starts[i] : 0;
    const int32_t count = trans->bulk_counts != nullptr ? trans->bulk_counts[i] : 0;
    // 2.1.
    MSG_message(gsv, MCLASS_INFO, DEL_E_BULK_START, c->given_path, name != nullptr ? name : "",
                static_cast<int>(start), static_cast<int>(count));
    // 2.2.
    char path[IO_NAME_SIZE];
    if (FindBulkFile(c, name, path) != 0) {
      MSG_message(gsv, MCLASS_ERROR, PREP_E_BULK_MISSING, name != nullptr ? name : "");
      if (trans->bulk_flags != nullptr) trans->bulk_flags[i] = 0;
      continue;
    }
    // 2.3.
    TxtFile* file = nullptr;
    if (TxtFileNew(gsv, &file, path) != 0) {
      rc = -2;
      break;
    }
    if (zyn_prep::SkipTo(file, start) != 0) {
      TxtFileFree(file);
      continue;
    }
    TxtFileTell(file, &reader->position);
    reader->file_name = name;
    limit = count >= 1 && count <= max_docs ? count : max_docs;
    // 2.4.
    ZynMetaFree(gsv, reader, 0);
    reader->key_count = 0;
    last_status = zynMetaListReadN(gsv, file, reader, limit);
    if (last_status < -1) {
      TxtFileFree(file);
      rc = -2;
      break;
    }
    last_count = 0;
    for (ZynMetaEntry* e = reader->entries; rc == 0 && e != nullptr; e = e->next) {
      if (strcmp(e->name, KGW_KEY_FIELD) != 0 || e->value == nullptr) continue;
      rc = DocPrepWorkAdd(w, ZYN_PREP_FROM_BULK, reinterpret_cast<uintptr_t>(e->value), 0,
                          nullptr) == 0
               ? 0
               : -2;
      ++last_count;
    }
    read += last_count;
    after = reader->position;
    if (last_file != nullptr) TxtFileFree(last_file);
    last_file = file;
  }
  // 3.
  bool more = false;
  if (rc == 0 && read > 0) {
    w->flags &= static_cast<uint16_t>(~DOC_PREP_ALL_VALUES);
    rc = zynDelWork(core, c, w, 1, 0);
    if (rc == 0) {
      trans->merge_figure += static_cast<uint32_t>(read);
      const bool at_limit = (trans->bulk_total <= 0 && last_count == limit) ||
                            (trans->count == 1 && trans->bulk_total <= last_count);
      if (last_status == 0 && at_limit && last_file != nullptr) {
        ZynMetaFree(gsv, reader, 0);
        reader->key_count = 0;
        const int ahead = zynMetaListReadN(gsv, last_file, reader, 1);
        more = ahead >= -1 && reader->key_count > 0;
      }
    }
  }
  if (last_file != nullptr) TxtFileFree(last_file);
  ZynMetaFree(gsv, reader, 1);
  // 4.
  if (rc == 0 && trans->count > 0 && trans->bulk_starts != nullptr &&
      trans->bulk_counts != nullptr) {
    if (more) {
      trans->bulk_starts[0] = after;
      const int32_t rest = trans->bulk_total - read;
      trans->bulk_counts[0] = rest > 0 ? rest : 0;
    } else {
      trans->bulk_starts[0] = -1;
      trans->bulk_counts[0] = 0;
    }
  }
  // 5.
  if (rc == 0) zynAdminStatusReport(c, 2, 1, 0, 99, nullptr);
  return rc;
}

}  // extern "C"
