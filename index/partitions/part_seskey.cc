// The session-key list ("SrvSesKey", type 3): its entries are the session keys of the open
// partitions' documents. Session document fields ("$" and "#" names) go to the retrieval
// package's field service; gateway fields go to the collection's gateway; stored fields go to
// the partition list ("PartitionKey"), which maps them into the partition's document database.
#include <cstring>

#include <zyn/dlst.h>
#include <zyn/fname.h>
#include <zyn/frame.h>
#include <zyn/index.h>
#include <zyn/kgw.h>
#include <zyn/msg.h>
#include "index/partitions/part_internal.h"
#include "retrieval/lists/dlst_lib.h"

namespace {

bool SessionField(const char* field) {
  return field != nullptr && (field[0] == '$' || field[0] == '#');
}

const GsvFieldAccess* Fields(Gsv* gsv) {
  return gsv->hooks.field_access;
}

int SesFind(Gsv*, DlstObj*, uint32_t key, uint32_t* entry) {
  if (entry != nullptr) *entry = key;
  return key == 0 ? -2 : 0;
}

uint32_t SesGetBase(Gsv* gsv, DlstObj*, uint32_t entry) {
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  if (PartSesFind(gsv, entry, &part, &offset) != 0) return 0;
  return uint32_t{part->map_key} << 16 | offset;
}

int SesRange(Gsv* gsv, const char* field) {
  return SessionField(field) && Fields(gsv) != nullptr ? 0 : -2;
}

int SesRngRdInt(Gsv* gsv, DlstObj*, uint32_t first, uint32_t count, const char* field, void* buffer,
                uint32_t size) {
  if (SesRange(gsv, field) != 0 || Fields(gsv)->range_read == nullptr) return -2;
  return Fields(gsv)->range_read(gsv, field, first, count, buffer, size) == 0 ? 0 : -2;
}

int SesRngWrInt(Gsv* gsv, DlstObj*, uint32_t first, uint32_t count, const char* field,
                const void* values, uint32_t size, uint32_t extra) {
  if (SesRange(gsv, field) != 0 || Fields(gsv)->range_write == nullptr) return -2;
  return Fields(gsv)->range_write(gsv, field, first, count, values, size, extra) == 0 ? 0 : -2;
}

// No value: type code 0, status 0.
int NoField(DlstAccessDesc* desc) {
  desc->type = 0;
  if (desc->buffer != nullptr && desc->size > 0) desc->buffer[0] = '\0';
  desc->value = 0;
  return 0;
}

bool IsWrite(uint16_t op) {
  return op == DLST_OP_WR_INT || op == DLST_OP_WR_PRN || op == DLST_OP_WR_BIN;
}

int SesAccess(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, uint16_t op,
              DlstAccessDesc* desc) {
  if (field == nullptr || desc == nullptr) return -2;
  // 1. Session document fields.
  if (SessionField(field)) {
    const GsvFieldAccess* f = Fields(gsv);
    if (f == nullptr || f->access == nullptr) return -2;
    return f->access(gsv, field, entry, op, desc) == 0 ? 0 : -2;
  }
  // 2. The partition and the collection of the key.
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  if (PartSesFind(gsv, entry, &part, &offset) != 0) return -2;
  const uint32_t mapped = uint32_t{part->map_key} << 16 | offset;
  FwIndexObj* owner = part->owner;
  KgwBinding* c = owner != nullptr ? owner->binding : nullptr;
  if (c == nullptr) return -2;
  // 3.
  if (IsWrite(op) && c->no_gateway) {
    MSG_message(gsv, MCLASS_ERROR, KGW_E_READ_ONLY, c->path1 != nullptr ? c->path1 : "");
    return ZYN_E_READ_ONLY;
  }
  // 4. and 5. The gateway's fields (the key is the document's own ZynKgwKey); a field that
  // neither the gateway nor the collection's field database has has no value.
  KgwField* gw = c->table != nullptr ? KgwFieldFind(gsv, c->table, field) : nullptr;
  const bool stored = c->fields != nullptr && KDBN_id_quiet(gsv, c->fields, field) >= 0;
  bool to_gateway = gw != nullptr && op == DLST_OP_RD_TSTR && gw->kind == KGW_KIND_STREAM;
  if (!to_gateway && !stored) {
    if (gw == nullptr || (gw->kind == KGW_KIND_STREAM && op == DLST_OP_RD_PRN))
      return NoField(desc);
    to_gateway = true;
  }
  if (to_gateway) {
    if (PartDbsOpen(gsv, part, PART_LEVEL_DDD) < 0) return -2;
    char key[IO_NAME_SIZE] = {};
    if (KDBN_id_quiet(gsv, part->view.documents, KGW_KEY_FIELD) >= 0 &&
        KDBN_read_entry(gsv, part->view.documents, KGW_KEY_FIELD, offset, key, sizeof key - 1) != 0)
      return -2;
    return KgwFieldAccess(gsv, list, entry, c, key, field, op, desc) < 0 ? -2 : 0;
  }
  // 6. Stored fields: the partition list, once its package has given it its methods.
  if (!DlstKernelTypeRegistered(gsv, DLST_TYPE_PARTITION_KEY)) return NoField(desc);
  DlstObj* partition_list = DlstKernelSlot(gsv, DLST_TYPE_PARTITION_KEY);
  if (partition_list == nullptr) return -2;
  return partition_list->methods->access(gsv, partition_list, mapped, field, op, desc);
}

DlstType SesKeyType() {
  DlstType t{};
  t.code = DLST_TYPE_SRV_SES_KEY;
  t.base = DLST_TYPE_PARTITION_KEY;
  t.flags = DLST_KEYED;
  t.name = "SrvSesKey";
  t.find = SesFind;
  t.get_base = SesGetBase;
  t.access = SesAccess;
  t.rng_rd_int = SesRngRdInt;
  t.rng_wr_int = SesRngWrInt;
  return t;
}

const DlstType kSesKeyType = SesKeyType();

}  // namespace

namespace zyn_part {

int SesKeyRegister(Gsv* gsv) {
  return DlstKernelTypeSet(gsv, &kSesKeyType);
}

}  // namespace zyn_part
