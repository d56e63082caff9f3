// One partition of corpus documents built and opened the way the word-index benchmarks need it.
#ifndef ZYN_BENCH_BENCH_PARTITION_H
#define ZYN_BENCH_BENCH_PARTITION_H

#include <fstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"

namespace zyn_bench {

// Builds the partition "<dir>/10" of docs (keys "doc<i>", text in "DOC", the corpus classes as
// its styles) through the word-index build, and opens it at every level into *part: false when
// a step fails.
inline bool CorpusPartition(Gsv* gsv, const std::string& dir, const std::vector<std::string>& docs,
                            PartDbs** part) {
  std::ofstream(dir + "/style.ddd") << kCorpusSourceClass;
  std::ofstream(dir + "/style.did") << kCorpusIndexClass;
  const std::string base = dir + "/10";
  const std::string source = base + ".ddd", index = base + ".did";
  KdbHandle* ddd = nullptr;
  bool ok = KDB_open_create(gsv, &ddd, source.c_str(), 0, 0, (dir + "/style.ddd").c_str()) == 0;
  std::vector<std::string> keys;
  for (size_t i = 0; i < docs.size(); ++i) keys.push_back("doc" + std::to_string(i));
  for (size_t i = 0; ok && i < docs.size(); ++i) {
    const auto r = static_cast<int32_t>(i);
    ok = (KDBN_write_string(gsv, ddd, "ZynKgwKey", r, keys[i].c_str()) |
          KDBN_write_string(gsv, ddd, "DOC", r, docs[i].c_str())) == 0;
  }
  const uint32_t table[3] = {1, static_cast<uint32_t>(docs.size()), 0};
  ok = ok && KDBN_write_entry(gsv, ddd, "_DOCIDX", 0, table, sizeof table) == 0 &&
       DddStampWrite(gsv, ddd, 1) == 0 && KDB_commit(gsv, ddd, 0) == 0;
  if (ddd != nullptr) KDB_destroy(gsv, ddd);
  DocPrepWork* work = nullptr;
  ok = ok && DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work) == 0;
  for (size_t i = 0; ok && i < docs.size(); ++i)
    ok = DocPrepWorkAdd(work, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(keys[i].c_str()),
                        static_cast<uint32_t>(i), nullptr) == 0;
  FwiDrv request{};
  request.source_name = source.c_str();
  request.index_name = index.c_str();
  request.work = work;
  ok = ok && FwiDrvRun(gsv, &request) == 0;
  FwiDrvClose(gsv, &request);
  DocPrepWorkFree(work);
  ddd = nullptr;
  ok = ok && KDB_open(gsv, &ddd, source.c_str(), KDB_MODE_WRITE) == 0 &&
       KDBN_write_entry(gsv, ddd, "_DOCIDX", 0, table, sizeof table) == 0 &&
       KDB_commit(gsv, ddd, 0) == 0;
  if (ddd != nullptr) KDB_destroy(gsv, ddd);
  PartOpenReq q{};
  q.path = base.c_str();
  q.level = PART_LEVEL_ALL;
  q.sequence = -1;
  return ok && PartOpen(gsv, part, &q) == 0;
}

}  // namespace zyn_bench

#endif
