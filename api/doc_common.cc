// The steps the document calls share: a document id's open collection (its partition list
// brought up to date), the session's access test and the cut of a text at a character boundary.
#include <zyn/collection.h>
#include <zyn/filterop.h>
#include <zyn/index.h>
#include <zyn/kdb.h>

#include "api/doc_lib.h"
#include "collection/collection_lib.h"
#include "index/index_lib.h"
#include "retrieval/lists/dlst_lib.h"

int zynDocCollection(ZynCore* core, uint32_t id, ZynCollection** collection) {
  *collection = nullptr;
  if (id == 0 || core == nullptr) return ZYN_E_NO_DOCUMENT;
  // The core's open collections by slot (also one whose partitions are not open yet).
  const uint32_t slot = (id >> 24) + 1;
  ZynCollection* c = core->collections;
  while (c != nullptr && c->slot != slot) c = c->next_core;
  if (c == nullptr) return ZYN_E_NO_DOCUMENT;
  if (id >= c->next_key) zynPddLoad(c);
  *collection = c;
  return 0;
}

bool zynDocVisible(Gsv* gsv, const ZynSession* session, uint32_t id) {
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  if (PartSesFind(gsv, id, &part, &offset) != 0 || part == nullptr) return false;
  if (PartDbsOpen(gsv, part, PART_LEVEL_DDD) < 0 || part->view.documents == nullptr) return false;
  // A document an immediate delete hid counts as deleted before its mark is written.
  if (zyn_index::PartDocHidden(gsv, id)) return false;
  KdbHandle* db = part->view.documents;
  int32_t security = 0;
  if (KDBN_id_quiet(gsv, db, "_SECURITY") >= 0 &&
      KDBN_read_integer(gsv, db, "_SECURITY", offset, &security) != 0)
    return false;
  const uint32_t user = session != nullptr ? session->security_number : 0xFFFFFFFFu;
  return TpOp_security_okay(gsv, user, static_cast<uint32_t>(security)) != 0;
}

int zynDocReach(Gsv* gsv, ZynSession* session, uint32_t id, ZynCollection** collection) {
  if (int status = zynDocCollection(session->core, id, collection)) return status;
  if (!zynDocVisible(gsv, session, id)) {
    *collection = nullptr;
    return ZYN_E_NO_DOCUMENT;
  }
  return 0;
}

void zynDocRoute(Gsv* gsv, uint32_t id, const char* field, DlstObj** list, uint32_t* entry) {
  if (field == nullptr || field[0] == '$' || field[0] == '#') return;
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  if (PartSesFind(gsv, id, &part, &offset) != 0 || part == nullptr) return;
  if (PartDbsOpen(gsv, part, PART_LEVEL_DDD) < 0 || part->view.documents == nullptr) return;
  if (KDBN_id_quiet(gsv, part->view.documents, field) < 0) return;
  if (!DlstKernelTypeRegistered(gsv, DLST_TYPE_PARTITION_KEY)) return;
  DlstObj* partitions = DlstKernelSlot(gsv, DLST_TYPE_PARTITION_KEY);
  if (partitions == nullptr) return;
  *list = partitions;
  *entry = uint32_t{part->map_key} << 16 | offset;
}

uint32_t zynDocCutCharacter(char* text, uint32_t length) {
  if (length == 0) return 0;
  // Back over continuation bytes to the start of the last sequence.
  uint32_t start = length;
  while (start > 0 && (static_cast<uint8_t>(text[start - 1]) & 0xC0) == 0x80 && length - start < 4)
    --start;
  if (start == 0) {
    text[0] = '\0';
    return 0;
  }
  const auto lead = static_cast<uint8_t>(text[start - 1]);
  uint32_t need = 1;
  if (lead >= 0xF0)
    need = 4;
  else if (lead >= 0xE0)
    need = 3;
  else if (lead >= 0xC0)
    need = 2;
  else if (lead >= 0x80)
    need = 1;  // a stray continuation byte stays as it is
  const uint32_t have = length - (start - 1);
  if (lead >= 0xC0 && have < need) {
    text[start - 1] = '\0';
    return start - 1;
  }
  return length;
}
