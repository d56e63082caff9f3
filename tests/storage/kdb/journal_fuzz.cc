// Rollback files lie beside their databases, where a crash, a damaged disk or anyone with access
// to the folder may leave any bytes: opening the database must roll back what a valid file holds,
// refuse a damaged one with a message, and never crash, overrun or write outside the database's
// own files, whatever the bytes say.
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include <zyn/kos.h>
#include <zyn/kdb.h>
#include "support/fuzz_session.h"

namespace {

const char kClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: doc\n{\n  fixwidth: N 4 SIGNED-INTEGER\n  varwidth: S hs\n}\n"
    "data-table: big\n{\n  packed: NO\n  fixwidth: B 4 UNSIGNED-INTEGER\n}\n}\n$$\n";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Durability plays no part here: flushes are skipped, so that an input costs no disk sync.
void SkipFlushes() {
  static KosSyscalls table = *kos_syscalls_swap(nullptr);
  table.fsync = [](int) { return 0; };
  kos_syscalls_swap(&table);
}

struct Database {
  std::string dir, db, big, db_bytes, big_bytes;
};

// A small database made once; every input starts from its bytes.
const Database& Made(Gsv* gsv) {
  static Database d = [&] {
    Database m;
    m.dir = zyn_fuzz::ScratchDir();
    const std::string cls = zyn_fuzz::WriteScratchFile(
        "j.cls", reinterpret_cast<const uint8_t*>(kClass), sizeof kClass - 1);
    m.db = m.dir + "/j.ddd";
    m.big = m.dir + "/j.big";
    KdbHandle* h = nullptr;
    if (KDB_open_create(gsv, &h, m.db.c_str(), 0, 0, cls.c_str()) != 0) abort();
    for (int32_t r = 0; r < 40; ++r) {
      KDBN_write_integer(gsv, h, "N", r, r * 3);
      KDBN_write_string(gsv, h, "S", r, "some text");
      KDBN_write_integer(gsv, h, "B", r, r);
    }
    if (KDB_destroy(gsv, h) != 0) abort();
    m.db_bytes = Read(m.db);
    m.big_bytes = Read(m.big);
    return m;
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (SkipFlushes(), true);
  (void)once;
  Gsv* gsv = zyn_fuzz::Session();
  const Database& d = Made(gsv);
  Write(d.db, d.db_bytes);
  Write(d.big, d.big_bytes);
  Write(d.db + ".jnl", std::string(reinterpret_cast<const char*>(data), size));
  KdbHandle* h = nullptr;
  if (KDB_open(gsv, &h, d.db.c_str(), KDB_MODE_WRITE) == 0) {
    char buffer[64];
    const int32_t n = KDBN_num_entries(gsv, h, "N");
    for (int32_t r = 0; r < n && r < 64; ++r)
      KDBN_read_entry(gsv, h, "S", r, buffer, sizeof buffer);
    KDB_destroy(gsv, h);
  }
  remove((d.db + ".jnl").c_str());
  return 0;
}
