// Database files come from disk: a damaged area of a database (a packed file's entries, or the
// table and heap files of an unpacked one) must open and read with clear errors, never a wild
// read, a huge allocation or a hang. The input is a layout byte (even: packed, odd: unpacked)
// followed by the bytes of each area in the order of kAreas, each as a 2-byte little-endian
// length and that many bytes; missing areas are empty.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

const char* const kAreas[] = {"$$$", "$$f", "$$v", "tab", "hep", "col", "hc"};
// The class of the fuzzed databases: every storage kind whose values live in the files.
std::string ClassText(bool packed) {
  return std::string("$control: 1\ndescriptor:\n{\n") + (packed ? "" : "  packed: NO\n") +
         "  data-table: tab\n  {\n"
         "    fixwidth: N 2 SIGNED-INTEGER\n"
         "    fixwidth: NAME 8 TEXT\n"
         "    fixwidth: PRICE 8 FLOAT\n"
         "    varwidth: T hep\n"
         "    indirect: C CN\n"
         "    constant: K TEXT kind\n"
         "    autoval: R DBROOT\n" +
         (packed ? "    worm: W TEXT\n" : "") +
         "  }\n"
         "  data-table: col\n  {\n    varwidth: CN hc\n  }\n"
         "}\n$$\n";
}

std::string Write(const char* name, const std::string& bytes) {
  return zyn_fuzz::WriteScratchFile(name, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size());
}

// Replaces an entry of the packed file with bytes; false when the file cannot be changed.
bool PutEntry(Gsv* gsv, uint32_t pack, const char* name, const std::string& bytes) {
  const KctOption options[] = {{KCT_OPT_KDIR, pack}, {0, 0}};
  uint32_t e = 0;
  if (KCT_open(gsv, KCT_KIND_KDIR, &e, name, 2, 0, options) != 0) return false;
  int32_t n = static_cast<int32_t>(bytes.size());
  bool ok = n == 0 || KCT_write(gsv, e, 0, n, bytes.data()) == n;
  KCT_close(gsv, e, 0);
  return ok;
}

void ReadEverything(Gsv* gsv, KdbHandle* h) {
  const int fields = KDB_num_fields(gsv, h);
  for (int f = 0; f < fields; ++f) {
    int32_t count = KDBF_num_entries(gsv, h, f);
    if (count > 32) count = 32;
    for (int32_t r = 0; r < count; ++r) {
      char buffer[256];
      KDBF_entry_size(gsv, h, f, r);
      KDBF_read_entry(gsv, h, f, r, buffer, sizeof buffer);
      KDBF_read_printed(gsv, h, f, r, buffer, sizeof buffer, 2);
    }
    if (count > 0) {
      char column[512];
      KDBF_read_column(gsv, h, f, 0, count, column, sizeof column);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  static const std::string packed_class = Write("fp.ddd", ClassText(true));
  static const std::string unpacked_class = Write("fu.ddd", ClassText(false));
  if (size < 1) return 0;
  const bool packed = (data[0] & 1) == 0;
  std::string areas[7];
  for (size_t at = 1, i = 0; i < 7 && at + 2 <= size; ++i) {
    size_t n = static_cast<size_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    if (n > size - at) n = size - at;
    areas[i].assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  std::string db = zyn_fuzz::ScratchDir() + (packed ? "/fp.db" : "/fu.db");
  if (packed) {
    // The packed file is made once with every entry; each input replaces their contents.
    static bool made = false;
    if (!made) {
      KdbHandle* h = nullptr;
      if (KDB_open_create(gsv, &h, db.c_str(), 0, 0, packed_class.c_str()) != 0) abort();
      KDB_destroy(gsv, h);
      made = true;
    }
    uint32_t pack = 0;
    if (KCT_open(gsv, KCT_DEV_KDEV, &pack, db.c_str(), 1, 0, nullptr) != 0) abort();
    bool ok = true;
    for (int i = 0; i < 7 && ok; ++i) ok = PutEntry(gsv, pack, kAreas[i], areas[i]);
    KCT_close(gsv, pack, 0);
    if (!ok) abort();
  } else {
    Write("fu.db", "$control: 1\ndescriptor:\n{\n  instance-of: " + unpacked_class + "\n}\n$$\n");
    for (int i = 3; i < 7; ++i) Write((std::string("fu.") + kAreas[i]).c_str(), areas[i]);
  }
  KdbHandle* h = nullptr;
  if (KDB_open(gsv, &h, db.c_str(), 0) == 0) {
    ReadEverything(gsv, h);
    KDB_destroy(gsv, h);
  }
  return 0;
}
