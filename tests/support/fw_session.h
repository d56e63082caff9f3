// A fixture for word-index tests: word indexes of a chosen shape made in a scratch folder, with
// their handles, written through the test writer, and the list bytes of an entry read back.
#ifndef ZYN_TESTS_SUPPORT_FW_SESSION_H
#define ZYN_TESTS_SUPPORT_FW_SESSION_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fw_writer.h"
#include "support/kdb_session.h"

namespace zyn_test {

class FwTest : public KdbTest {
 protected:
  void TearDown() override {
    for (FwHandle* h : handles_) FwHandleClose(gsv, h);
    handles_.clear();
    KdbTest::TearDown();
  }

  // A new, configured word-index database of the shape (named name in the scratch folder).
  KdbHandle* NewIndex(const FwIndexShape& shape, const std::string& name = "w") {
    const std::string cls = File(name + "_class.ddd", FwDescriptor(shape));
    KdbHandle* db = Create(dir / (name + ".did"), cls);
    if (db == nullptr) return nullptr;
    if (FwConfigure(gsv, db, shape) != 0) return nullptr;
    return db;
  }

  FwHandle* Open(KdbHandle* db, const FwPartView* part = nullptr, FwIndexObj* owner = nullptr) {
    FwHandleOpenArgs args{};
    args.database = db;
    args.partition = part;
    args.owner = owner;
    FwHandle* h = nullptr;
    if (FwHandleOpen(gsv, &h, &args, db) != 0) return nullptr;
    handles_.push_back(h);
    return h;
  }
  void CloseHandle(FwHandle* h) {
    for (size_t i = 0; i < handles_.size(); ++i)
      if (handles_[i] == h) handles_.erase(handles_.begin() + static_cast<long>(i));
    FwHandleClose(gsv, h);
  }

  // An index of the shape with the writer's terms written, and its handle (null on failure).
  FwHandle* Build(const FwIndexShape& shape, FwWriter& writer, const std::string& name = "w",
                  const FwPartView* part = nullptr) {
    KdbHandle* db = NewIndex(shape, name);
    if (db == nullptr) return nullptr;
    FwHandle* h = Open(db, part);
    if (h == nullptr) return nullptr;
    if (writer.Write(h) != 0) return nullptr;
    return h;
  }

  // The stored bytes of an entry's list.
  std::string ListBytes(FwHandle* h, int32_t entry, int kind = FW_KIND_WORD) {
    const int field = FwSchemaDataField(gsv, h->schema, kind);
    const int32_t size = KDBF_entry_size(gsv, h->database, field, entry);
    if (size < 0) return "<error>";
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && KDBF_read_huge(gsv, h->database, field, entry, bytes.data(), size) != 0)
      return "<error>";
    return bytes;
  }

  // Reads a list's instances with open and next: (document, position) pairs.
  std::vector<std::pair<uint16_t, uint32_t>> Walk(FwHandle* h, FwList* list) {
    std::vector<std::pair<uint16_t, uint32_t>> out;
    const FwCodec* c = FwCodecSelect(gsv, h, list);
    if (c == nullptr) return out;
    if (c->open(gsv, h, list, 1, 1) != 0) return out;
    while (c->next(gsv, h, list) == 0) out.push_back({list->doc, list->value});
    return out;
  }
  std::vector<std::pair<uint16_t, uint32_t>> WalkEntry(FwHandle* h, int32_t entry,
                                                       int kind = FW_KIND_WORD) {
    FwList list{};
    list.entry = entry;
    list.kind = kind;
    auto out = Walk(h, &list);
    FwListClear(gsv, h, &list);
    return out;
  }

  std::vector<FwHandle*> handles_;
};

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline uint32_t Pos(uint32_t paragraph, uint32_t sentence, uint32_t word) {
  return paragraph << 16 | sentence << 8 | word;
}

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_FW_SESSION_H
