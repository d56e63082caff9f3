// The add commit: the new part of an ADD, BULKADD, UPDATE or BULKUPDATE transaction joins the
// collection's part list and the descriptor's next content is written.
//
// Updates: the old versions of the updated keys are looked up under the write lock (the new
// part is not in the list yet, so only old versions are found) and recorded beside the new part
// in "<part>.old", flushed before the descriptor is written: one line per old version, its part
// number and record. They are deleted only once the revision listing the new part is current
// (zynPrepOldWork), so an updated document is never missing; the record makes the deletion roll
// forward when a crash comes between. Old versions are named by part and record, never by a
// session key, which differs between processes.
#include <stdio.h>
#include <string.h>

#include <string>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/trn.h>
#include "collection/prep.h"
#include "collection/prep_internal.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace {

bool IsUpdate(int command) {
  return command == TRN_CMD_UPDATE || command == TRN_CMD_BULKUPDATE;
}

// "<parts>/<number>.old" into out (IO_NAME_SIZE bytes).
bool OldPath(ZynCollection* c, uint32_t number, char* out) {
  char base[IO_NAME_SIZE];
  return zynPddPartPathFormat(c, number, base) != nullptr && Fmt(out, IO_NAME_SIZE, "%s.old", base);
}

// The part entry of the list whose open partition holds the session key.
ZynPddPart* PartOfKey(ZynCollection* c, uint32_t key, uint32_t* record) {
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next) {
    const PartDbs* p = e->part;
    if (p != nullptr && key >= p->first_key && key - p->first_key < p->doc_count) {
      *record = key - p->first_key;
      return e;
    }
  }
  return nullptr;
}

// Looks the prepared keys of the transaction up in the current parts and writes the old
// versions found into the new part's record file. 0 or -2.
int RecordOldVersions(ZynCollection* c, TrnTrans* trans) {
  Gsv* gsv = GsvOf(c);
  DocPrepWork* w = trans->work;
  DocPrepWork* look = nullptr;
  if (DocPrepWorkNew(gsv, nullptr, 0, nullptr, &look) != 0) return -2;
  int rc = 0;
  for (uint32_t i = 0; rc == 0 && i < w->count; ++i) {
    const DocPrepEntry& e = w->entries[i];
    if (!(e.flags & ZYN_PREP_INDEXED) || (e.flags & ZYN_PREP_SLOT_DELETED) ||
        !(e.flags & DOC_PREP_NAME) || e.key == 0)
      continue;
    rc = DocPrepWorkAdd(look, DOC_PREP_NAME, e.key, 0, nullptr);
  }
  uint32_t found = 0;
  if (rc == 0 && look->count > 0) {
    look->mask = 0;
    look->value = 0;
    rc = zynDocSecurityCheck(gsv, c, look, &found);
  }
  std::string text;
  for (uint32_t i = 0; rc == 0 && i < look->count; ++i) {
    const DocPrepEntry& e = look->entries[i];
    if (!(e.flags & DOC_PREP_VALUE)) continue;
    uint32_t record = 0;
    const ZynPddPart* part = PartOfKey(c, e.value, &record);
    if (part == nullptr) continue;
    char line[32];
    snprintf(line, sizeof line, "%08lu %lu\n", static_cast<unsigned long>(part->number),
             static_cast<unsigned long>(record));
    text += line;
  }
  DocPrepWorkFree(look);
  if (rc != 0) return -2;
  char path[IO_NAME_SIZE];
  if (!OldPath(c, static_cast<uint32_t>(trans->part), path)) return -2;
  if (text.empty()) {
    kos_unlink(path);
    return 0;
  }
  return zyn_coll::WriteFileDurable(gsv, path, nullptr, text.data(), text.size());
}

// Deletes the old versions named in one record file; 0 when all are gone (the file then goes).
int WorkOldFile(ZynCore* core, ZynCollection* c, const char* path) {
  Gsv* gsv = GsvOf(c);
  char* data = nullptr;
  size_t length = 0;
  const int read = zyn_coll::ReadFileBounded(gsv, path, 1u << 24, &data, &length);
  if (read == 1) return 0;
  if (read != 0) return -2;
  DocPrepWork* w = nullptr;
  int rc = DocPrepWorkNew(gsv, nullptr, 0, nullptr, &w);
  for (const char* p = data; rc == 0 && p != nullptr && *p != '\0';) {
    unsigned long number = 0, record = 0;
    int used = 0;
    if (sscanf(p, "%lu %lu%n", &number, &record, &used) != 2) break;
    p += used;
    while (*p == '\n' || *p == '\r' || *p == ' ') ++p;
    for (ZynPddPart* e = c->parts; e != nullptr; e = e->next) {
      if (e->number != number) continue;
      if (e->part == nullptr && zynPddPartOpen(c, e) != 0) {
        rc = -2;
        break;
      }
      if (record < e->part->doc_count)
        rc = DocPrepWorkAdd(w, DOC_PREP_VALUE, 0,
                            e->part->first_key + static_cast<uint32_t>(record), nullptr);
      break;
    }
  }
  zyn_coll::Free(gsv, data);
  if (rc == 0 && w->count > 0) {
    w->mask = DOC_PREP_VALUE;
    w->value = DOC_PREP_VALUE;
    w->flags |= DOC_PREP_ALL_VALUES;
    rc = zynDelWork(core, c, w, 1, 1);
  }
  DocPrepWorkFree(w);
  if (rc == 0) kos_unlink(path);
  return rc;
}

}  // namespace

extern "C" {

ZYN_API int zynPrepOldWork(ZynCore* core, ZynCollection* c) {
  if (core == nullptr || c == nullptr) return -2;
  int rc = 0;
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next) {
    char path[IO_NAME_SIZE];
    if (!OldPath(c, e->number, path)) continue;
    KosStat st{};
    if (kos_stat(path, &st) != 0) continue;
    if (WorkOldFile(core, c, path) != 0) rc = -2;
  }
  return rc;
}

ZYN_API int zynPrepCommit(ZynCollection* c, TrnTrans* trans) {
  if (c == nullptr || trans == nullptr) return -2;
  // Old versions an earlier commit recorded but a crash kept from going roll forward first.
  zynPrepOldWork(c->core, c);
  if (trans->merge_figure == 0 || trans->part < 0) return 0;
  if (IsUpdate(trans->command) && trans->work != nullptr && RecordOldVersions(c, trans) != 0)
    return -2;
  char name[IO_NAME_SIZE];
  if (zynPddPartPathFormat(c, static_cast<uint32_t>(trans->part), name) == nullptr) return -2;
  const char* names[1] = {name};
  const uint16_t live[1] = {
      static_cast<uint16_t>(trans->merge_figure > 0xFFFF ? 0xFFFF : trans->merge_figure)};
  if (zynPddPartsAppend(c, names, live, 1) != 0) return -2;
  return zynPddRewriteOpen(c, -1, 1);
}

}  // extern "C"
