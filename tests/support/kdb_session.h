// A session fixture for record-database tests: descriptor files written into a scratch folder,
// databases created and opened from them, handles ended before the session, and the bytes of
// files and packed-file entries read back for layout checks.
#ifndef ZYN_TESTS_SUPPORT_KDB_SESSION_H
#define ZYN_TESTS_SUPPORT_KDB_SESSION_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/scratch_session.h"

namespace zyn_test {

class KdbTest : public ScratchSessionTest {
 protected:
  void TearDown() override {
    for (KdbHandle* h : open_) KDB_destroy(gsv, h);
    open_.clear();
    ScratchSessionTest::TearDown();
  }

  // Writes a descriptor file whose "descriptor" block holds body; returns its path.
  std::string Descriptor(const std::string& name, const std::string& body) {
    return File(name, "$control: 1\ndescriptor:\n{\n" + body + "\n}\n$$\n");
  }

  // Creates a database of the class at cls (a path); the handle is ended at the end of the test
  // unless the test ends it itself through Close. Null on failure.
  KdbHandle* Create(const std::string& db, const std::string& cls, uint32_t flags = 0,
                    int reuse = 0) {
    KdbHandle* h = nullptr;
    if (KDB_open_create(gsv, &h, db.c_str(), reuse, flags, cls.c_str()) != 0) return nullptr;
    open_.push_back(h);
    return h;
  }
  KdbHandle* Open(const std::string& db, uint32_t flags = KDB_MODE_WRITE) {
    KdbHandle* h = nullptr;
    if (KDB_open(gsv, &h, db.c_str(), flags) != 0) return nullptr;
    open_.push_back(h);
    return h;
  }
  // Ends a handle (committing its files); 0 or the failure.
  int Close(KdbHandle*& h) {
    for (size_t i = 0; i < open_.size(); ++i)
      if (open_[i] == h) open_.erase(open_.begin() + static_cast<long>(i));
    int rc = KDB_destroy(gsv, h);
    h = nullptr;
    return rc;
  }

  int Id(KdbHandle* h, const char* name) { return KDBN_id_quiet(gsv, h, name); }

  std::string Text(KdbHandle* h, const char* field, int32_t record) {
    char buffer[512] = {};
    if (KDBN_read_entry(gsv, h, field, record, buffer, sizeof buffer - 1) != 0) return "<error>";
    return buffer;
  }
  int32_t Int(KdbHandle* h, const char* field, int32_t record) {
    int32_t v = -999999;
    EXPECT_EQ(KDBN_read_integer(gsv, h, field, record, &v), 0) << field << " " << record;
    return v;
  }
  std::string Printed(KdbHandle* h, const char* field, int32_t record, int size = 256) {
    std::string out(static_cast<size_t>(size), '\0');
    if (KDBN_read_printed(gsv, h, field, record, out.data(), size, 0) != 0) return "<error>";
    out.resize(strlen(out.c_str()));
    return out;
  }

  // Points dispatch field `field` of record at size bytes from offset of the file name.
  void Dispatch(KdbHandle* h, const std::string& field, int32_t record, const char* name,
                int32_t offset, int32_t size) {
    ASSERT_EQ(KDBN_write_string(gsv, h, (field + "_FN").c_str(), record, name), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, (field + "_OF").c_str(), record, offset), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, (field + "_SZ").c_str(), record, size), 0);
  }

  // The bytes of an entry of a packed database file, read through the container layer.
  std::string Entry(const std::string& pack, const char* name) {
    uint32_t c = 0, e = 0;
    std::string bytes;
    if (KCT_open(gsv, KCT_DEV_KDEV, &c, pack.c_str(), 0, 0, nullptr) != 0) return "<no file>";
    const KctOption options[] = {{KCT_OPT_KDIR, c}, {0, 0}};
    if (KCT_open(gsv, KCT_KIND_KDIR, &e, name, 0 | KCT_MODE_QUIET, 0, options) == 0) {
      int32_t n = KCT_getsize(gsv, e);
      bytes.resize(static_cast<size_t>(n > 0 ? n : 0));
      if (n > 0 && KCT_read(gsv, e, 0, n, bytes.data()) != n) bytes = "<short>";
      KCT_close(gsv, e, 0);
    } else {
      bytes = "<no entry>";
    }
    KCT_close(gsv, c, 0);
    return bytes;
  }
  static std::string Bytes(const std::string& path) { return ScratchDir::Read(path); }

  std::vector<KdbHandle*> open_;
};

// Little-endian readers for layout checks.
inline uint32_t Le(const std::string& s, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Rollback files as writers write them (the layout of storage/kdb/kdb_journal.cc), for tests that
// leave one behind. Little-endian words of n bytes, and the checksum the file uses.
inline std::string LeBytes(uint32_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}
inline uint32_t Fnv(const std::string& b, uint32_t h = 2166136261u) {
  for (unsigned char c : b) h = (h ^ c) * 16777619u;
  return h;
}
// A header naming one file of the database's folder with its committed size. Version 2: the
// certain length lies `certain` bytes past the header's end (-1: one that does not check);
// version 1 has none.
inline std::string JournalHeader(const std::string& file, uint32_t size, int certain = 0,
                                 int version = 2) {
  const std::string body = LeBytes(size, 4) + LeBytes(static_cast<uint32_t>(file.size()), 2) + file;
  const uint32_t fixed = version == 1 ? 24 : 32;
  const uint32_t length = fixed + static_cast<uint32_t>(body.size());
  std::string mark;
  if (version == 2) {
    const std::string word = LeBytes(length + static_cast<uint32_t>(std::max(certain, 0)), 4);
    mark = word + LeBytes(Fnv(word) + (certain < 0 ? 1 : 0), 4);
  }
  return std::string("KDBJRNL", 8) + LeBytes(static_cast<uint32_t>(version), 4) + LeBytes(1, 4) +
         LeBytes(length, 4) + LeBytes(Fnv(body), 4) + mark + body;
}
// A saved page of the header's file: the bytes at offset.
inline std::string JournalRecord(uint32_t offset, const std::string& bytes) {
  const std::string head =
      LeBytes(0, 4) + LeBytes(offset, 4) + LeBytes(static_cast<uint32_t>(bytes.size()), 4);
  return head + LeBytes(Fnv(bytes, Fnv(head)), 4) + bytes;
}

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_KDB_SESSION_H
