// A fixture for the planner and the work pass: a new collection whose policy does nothing on its
// own (no housekeeping, maintenance or merges due, work passes always due), a hand-written log
// and work files, and readers of the log the planner or the pass leaves.
#ifndef ZYN_TESTS_COLLECTION_TRN_FIXTURE_H
#define ZYN_TESTS_COLLECTION_TRN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zyn/trn.h>
#include "collection/collection_fixture.h"
#include "collection/collection_lib.h"
#include "runtime/gsv.h"

namespace zyn_test {

class TrnTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    c = Make();
    ASSERT_NE(c, nullptr);
    ZynMode* m = c->policy;
    m->housekeeping_interval = 0xFFFFFFFFu;
    m->maintenance_interval = 0xFFFFFFFFu;
    m->merge_parts = 0;
    m->merge_fully = 0;
    m->work_interval = 0;
    m->disk_free_interval = 0xFFFFFFFFu;
    m->est_work_length = 300;
    m->general_retry_count = 3;
    m->max_new_docs = 100;
    c->service_level = 0x7FE;
    now = KDATE_now(gsv);
  }
  void TearDown() override {
    if (c != nullptr) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    CollectionTest::TearDown();
  }

  std::string Trans(const std::string& leaf) const {
    return std::string(c->paths[kPathTrans]) + "/" + leaf;
  }
  std::string Work(const std::string& leaf) const {
    return std::string(c->paths[kPathWork]) + "/" + leaf;
  }

  // A date as the log writes it: the signed decimal of its bit pattern.
  static std::string Date(uint32_t d) { return std::to_string(static_cast<int32_t>(d)); }
  static std::string Last() {
    return "LAST LOGCHECK \"0\"\nLAST CLEAN \"0\"\nLAST OPTIMIZE \"0\"\nLAST MAINTENANCE \"0\"\n";
  }
  // A START line (a transaction without part: part -1; a merge with figure 0) and its body and
  // END.
  static std::string Start(uint32_t number, const std::string& command, uint32_t start,
                           uint32_t end, const std::vector<std::string>& body, int retry = 0,
                           int part = -1) {
    char p[16] = "-";
    if (part >= 0) snprintf(p, sizeof p, "%08d", part);
    std::string s = "START " + std::to_string(retry) + " " + std::to_string(number) + " " +
                    command + " " + p + " \"" + Date(start) + "\" \"" + Date(end) + "\"" +
                    (command == "MRG" ? " 0" : "") + " \n";
    for (const std::string& b : body) s += b + "\n";
    return s + "END\n";
  }
  void Log(const std::string& text) { dir.Write("coll/trans/data.trn", text); }
  // A complete work file of one submission.
  void WorkFile(const std::string& root, const std::string& command,
                const std::vector<std::string>& keys) {
    std::string s;
    for (const std::string& k : keys) s += "SUBMIT 0  " + command + " \"" + k + "\"\n";
    s += "SUBMIT 0  EOS \"\"\n";
    dir.Write("coll/work/" + root + ".wrk", s);
  }
  std::string Read(const std::string& path) const { return ScratchDir::Read(path); }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
  // The lines of a log that start with prefix.
  std::vector<std::string> Lines(const std::string& text, const std::string& prefix) const {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
      at = end + 1;
    }
    return out;
  }

  // Plans once: the transaction (owned by the test, freed in Free) and the more-work flag.
  int Plan(TrnTrans** t, int* more, uint32_t level = 0x7FE) {
    TrnList* list = trnListNew(gsv);
    const int rc = trnLogPlan(c->core, c, t, list, level, more);
    trnListFree(list);
    return rc;
  }
  void Free(TrnTrans* t) { trnRecFree(gsv, t); }
  std::vector<std::string> Keys(const TrnTrans* t) const {
    std::vector<std::string> k;
    for (int i = 0; i < t->count; ++i) k.push_back(t->keys[i]);
    return k;
  }

  ZynCollection* c = nullptr;
  uint32_t now = 0;
};

}  // namespace zyn_test

#endif
