// A fixture for word-list tests: level-2 word indexes and span word lists of a class made in a
// scratch folder, sources written by the test writer (with their frequencies and word counts),
// and merge builds over them.
#ifndef ZYN_TESTS_SUPPORT_WLD_SESSION_H
#define ZYN_TESTS_SUPPORT_WLD_SESSION_H

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/fw_session.h"

namespace zyn_test {

// The descriptor of a level-2 word index with word counts and frequencies, or of a span word list
// (PARTNUM; its data holds word-list directories).
inline std::string IndexDescriptor(bool span, bool casedex, bool stemdex = true) {
  std::string d = "$control: 1\ndescriptor:\n{\n";
  d += "data-table: w\n{\nvarwidth: FwText hw\nvarwidth: FwData hw\n"
       "fixwidth: FwEncode 1 UNSIGNED-INTEGER\nfixwidth: FWFREQ 2 UNSIGNED-INTEGER\n"
       "fixwidth: FwData_SZ 4 UNSIGNED-INTEGER\nfixwidth: FwData_OF 4 UNSIGNED-INTEGER\n}\n";
  d += "data-table: b\n{\nfixwidth: FwBTree 3 TEXT\n}\n";
  if (stemdex) d += "data-table: s\n{\nfixwidth: STEMDEX 3 UNSIGNED-INTEGER\n}\n";
  d += "data-table: x\n{\nfixwidth: SOUNDEX 3 UNSIGNED-INTEGER\n}\n";
  if (span)
    d += "data-table: p\n{\nfixwidth: PARTNUM 4 SIGNED-INTEGER\n}\n";
  else
    d += "data-table: n\n{\nfixwidth: NUMWORDS 2 UNSIGNED-INTEGER\n}\n";
  d += "data-table: g\n{\nconstant: Types TEXT \"Word Zone\"\nconstant: Config TEXT \"PSW Many\"\n";
  d += std::string("constant: Word TEXT \"") + (casedex ? "Casedex " : "") +
       (stemdex ? "Stemdex " : "") +
       "Soundex\"\nconstant: Zone TEXT Soundex\n"
       "fixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nfixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n}\n$$\n";
  return d;
}

class WldTest : public FwTest {
 protected:
  // A word index at dir/<name>.did of the class, written from the writer.
  FwHandle* Source(const std::string& name, FwWriter& w, const std::string& cls) {
    KdbHandle* db = Create(dir / (name + ".did"), cls);
    if (db == nullptr) return nullptr;
    FwHandle* h = Open(db);
    if (h == nullptr || w.Write(h) != 0) return nullptr;
    for (const auto& t : w.terms()) {
      std::set<uint16_t> docs;
      for (const auto& i : t.instances) docs.insert(i.doc);
      if (FwFreqWrite(gsv, h, t.entry, static_cast<uint32_t>(docs.size()),
                      static_cast<uint32_t>(t.instances.size())) != 0)
        return nullptr;
    }
    for (uint32_t d = 0; d < w.documents(); ++d)
      if (KDBN_write_integer(gsv, db, "NUMWORDS", static_cast<int32_t>(d),
                             static_cast<int32_t>(d + 100)) != 0)
        return nullptr;
    return h;
  }
  std::string Class(const std::string& name, bool span, bool casedex, bool stemdex = true) {
    return File(name, IndexDescriptor(span, casedex, stemdex));
  }
  // Closes every handle and database of the test (sources must be closed before a merge).
  void CloseAll() {
    for (FwHandle* h : handles_) FwHandleClose(gsv, h);
    handles_.clear();
    for (KdbHandle* h : open_) KDB_destroy(gsv, h);
    open_.clear();
  }
  int Merge(KdbHandle* dest, const std::vector<std::string>& sources, uint16_t verbose = 0) {
    names_.clear();
    for (const std::string& s : sources) names_.push_back(s.c_str());
    FwWldBuildReq q{};
    q.database = dest;
    q.sources = names_.data();
    q.source_count = static_cast<uint16_t>(names_.size());
    q.same_schema = 0;
    q.extension = "did";
    q.temp_dir = dir.path().c_str();
    q.verbose = verbose;
    q.stamp_ddd = 31;
    q.stamp_did = 32;
    return FwWordListBuild(gsv, &q);
  }
  std::vector<std::string> Words(KdbHandle* db) {
    std::vector<std::string> out;
    const int32_t n = KDBN_num_entries(gsv, db, "FwText");
    for (int32_t i = 0; i < n; ++i) out.push_back(Text(db, "FwText", i));
    return out;
  }
  std::string Messages() const {
    std::string t;
    for (const Message& m : recorder.messages) t += std::to_string(m.code) + " " + m.text + "\n";
    return t;
  }
  std::vector<const char*> names_;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_WLD_SESSION_H
