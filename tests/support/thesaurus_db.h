// Thesaurus databases for tests, made through the record-database API: the entry words and
// their synonyms, optionally the expansion lists of the third kind, a query-parser record and
// the thesaurus stamp.
#ifndef ZYN_TESTS_SUPPORT_THESAURUS_DB_H
#define ZYN_TESTS_SUPPORT_THESAURUS_DB_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/scratch_dir.h"

namespace zyn_test {

struct ThesaurusRow {
  std::string word;
  std::string synonyms;
  std::vector<uint32_t> explist;  // record numbers (kind 2)
};

// Little-endian 32-bit words, as a query-parser record holds them.
inline std::string Le32(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values)
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A thesaurus database dir/name (kind 0: no THDSTAMP; 1: THDSTAMP 4711; 2: EXPLIST and EXPLEN
// too), with qparser as entry 0 of QPARSER when given. Returns its path.
inline std::string MakeThesaurus(Gsv* gsv, const ScratchDir& dir, const std::string& name,
                                 const std::vector<ThesaurusRow>& rows, int kind,
                                 const std::string& qparser = "") {
  std::string body = "data-table: wrd\n{\n  varwidth: WORD hwd\n  varwidth: SYNONYMS hsy\n";
  if (kind == 2) body += "  varwidth: EXPLIST hxl\n  fixwidth: EXPLEN 4 SIGNED-INTEGER\n";
  body += "}\n";
  if (!qparser.empty()) body += "data-table: qps\n{\n  varwidth: QPARSER hqp\n}\n";
  if (kind >= 1) body += "data-table: hdr\n{\n  fixwidth: THDSTAMP 4 SIGNED-INTEGER\n}\n";
  const std::string cls =
      dir.Write(name + ".ddd", "$control: 1\ndescriptor:\n{\n" + body + "}\n$$\n");
  const std::string path = dir / name;
  KdbHandle* h = nullptr;
  EXPECT_EQ(KDB_open_create(gsv, &h, path.c_str(), 0, 0, cls.c_str()), 0);
  if (h == nullptr) return path;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto n = static_cast<int32_t>(r);
    EXPECT_EQ(KDBN_write_string(gsv, h, "WORD", n, rows[r].word.c_str()), 0);
    EXPECT_EQ(KDBN_write_string(gsv, h, "SYNONYMS", n, rows[r].synonyms.c_str()), 0);
    if (kind == 2) {
      std::string list;
      int32_t length = 0;
      for (uint32_t x : rows[r].explist) {
        for (int i = 0; i < 3; ++i) list += static_cast<char>((x >> (8 * i)) & 0xFF);
        length += x < rows.size() ? static_cast<int32_t>(rows[x].synonyms.size()) : 0;
      }
      EXPECT_EQ(
          KDBN_write_entry(gsv, h, "EXPLIST", n, list.data(), static_cast<int32_t>(list.size())),
          0);
      EXPECT_EQ(KDBN_write_integer(gsv, h, "EXPLEN", n, length), 0);
    }
  }
  if (!qparser.empty())
    EXPECT_EQ(KDBN_write_entry(gsv, h, "QPARSER", 0, qparser.data(),
                               static_cast<int32_t>(qparser.size())),
              0);
  if (kind >= 1) EXPECT_EQ(KDBN_write_integer(gsv, h, "THDSTAMP", 0, 4711), 0);
  EXPECT_EQ(KDB_destroy(gsv, h), 0);
  return path;
}

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_THESAURUS_DB_H
