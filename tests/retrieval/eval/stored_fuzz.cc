// A stored evaluation comes from a partition's files: any FLAG, STAMP and TINV entry read into
// an output of any width for any document count must load, count as absent or fail, never read
// or write outside the output. The input: u16 document count (1 to 65535), one byte choosing the
// width, u16 FLAG, then the TINV bytes.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "support/fuzz_session.h"

namespace {

const char kDescriptor[] =
    "$control: 1\ndescriptor:\n{\ndata-table: t\n{\nvarwidth: TINV ht\n"
    "fixwidth: STAMP 2 SIGNED-INTEGER\nfixwidth: FLAG 2 UNSIGNED-INTEGER\n}\n}\n$$\n";

Gsv* session = nullptr;
KdbHandle* database = nullptr;

// Closes the database before the session goes (exit handlers run newest first).
void CloseDatabase() {
  if (database != nullptr) KDB_destroy(session, database);
  database = nullptr;
}

KdbHandle* Database(Gsv* gsv) {
  static KdbHandle* db = [gsv] {
    const std::string cls = zyn_fuzz::WriteScratchFile(
        "tinv.ddd", reinterpret_cast<const uint8_t*>(kDescriptor), sizeof kDescriptor - 1);
    const std::string path = zyn_fuzz::ScratchDir() + "/stored.sid";
    KdbHandle* h = nullptr;
    if (KDB_open_create(gsv, &h, path.c_str(), 0, 0, cls.c_str()) != 0) return (KdbHandle*)nullptr;
    session = gsv;
    database = h;
    atexit(CloseDatabase);
    return h;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  KdbHandle* db = Database(gsv);
  if (db == nullptr || size < 5) return 0;
  uint16_t docs = static_cast<uint16_t>(data[0] | data[1] << 8);
  if (docs == 0) docs = 1;
  static const uint8_t kWidths[4] = {1, 8, 16, 32};
  const uint8_t width = kWidths[data[2] & 3];
  const int32_t flag = data[3] | data[4] << 8;
  const int32_t length = static_cast<int32_t>(size - 5);

  RetTinvSet set{};
  if (RetPartTinvBind(gsv, &set, db) != 0) return 0;
  if (KDBF_null_to_record(gsv, db, set.tinv, 1) != 0 ||
      KDBF_write_entry(gsv, db, set.tinv, 1, length != 0 ? data + 5 : nullptr, length) != 0 ||
      KDBF_write_integer(gsv, db, set.flag, 1, flag) != 0 ||
      KDBF_write_integer(gsv, db, set.stamp, 1, 1) != 0) {
    return 0;
  }
  // A state of the partition's size with set A bound, its binding done.
  PartDbs part{};
  part.doc_count = docs;
  RetPart state{};
  state.part = &part;
  state.doc_count = docs;
  state.bitset_size = static_cast<uint16_t>((docs + 7u) / 8u);
  state.todo = docs;
  state.set_a_tried = 1;
  state.set_b_tried = 1;
  RetPartTinvBind(gsv, &state.set_a, db);
  const size_t bytes = width == 1 ? state.bitset_size : size_t{docs} * width / 8;
  std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]);
  memset(out.get(), 0xEE, bytes);
  EvProg program{};
  program.iid = 1;
  program.stamp = 1;
  EvRequest request{};
  request.state = &state;
  request.output = out.get();
  request.width = width;
  EvStoredRead(gsv, &program, &request);
  return 0;
}
