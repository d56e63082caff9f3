// The record database as the message package reads its message databases: installed at the
// package's start, so that the runtime layer below never includes this one. Reads are quiet (only
// fatal messages pass): a code without a text is the message package's to handle, never an error
// of the database.
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include "runtime/messages/msg_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

int StoreOpen(Gsv* gsv, const char* path, void** db) {
  KdbHandle* h = nullptr;
  const int rc = KDB_open(gsv, &h, path, 0);
  *db = h;
  return rc == 0 ? 0 : -2;
}

int StoreField(Gsv* gsv, void* db, const char* name) {
  return KDBN_id_quiet(gsv, static_cast<KdbHandle*>(db), name);
}

int StoreRead(Gsv* gsv, void* db, int field, int32_t record, void* buffer, int32_t size) {
  KdbHandle* h = static_cast<KdbHandle*>(db);
  KdbQuiet quiet(gsv);
  const int32_t count = KDBF_num_entries(gsv, h, field);
  if (record < 0 || record >= count) return -2;
  return KDBF_read_entry(gsv, h, field, record, buffer, size) == 0 ? 0 : -2;
}

int StoreClose(Gsv* gsv, void* db) {
  return KDB_destroy(gsv, static_cast<KdbHandle*>(db));
}

const char* StoreName(Gsv* gsv, void* db) {
  return KDB_descriptor(gsv, static_cast<KdbHandle*>(db));
}

const MsgStore kKdbMsgStore = {
    .open = StoreOpen,
    .field = StoreField,
    .read = StoreRead,
    .close = StoreClose,
    .name = StoreName,
};

}  // namespace

void KdbInstallMsgStore(Gsv* gsv) {
  MsgStoreSet(gsv, &kKdbMsgStore);
}
