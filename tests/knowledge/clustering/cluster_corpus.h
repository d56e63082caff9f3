// Hand-made documents for the clustering tests: each key's features as (text, weight) pairs,
// read through the analysis' feature reader. Texts are kept unstemmed.
#ifndef ZYN_TESTS_KNOWLEDGE_CLUSTERING_CLUSTER_CORPUS_H
#define ZYN_TESTS_KNOWLEDGE_CLUSTERING_CLUSTER_CORPUS_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <zyn/zyn.h>

namespace zyn_test {

using Features = std::vector<std::pair<std::string, uint32_t>>;

struct ClusterCorpus {
  std::map<uint32_t, Features> docs;
  std::vector<uint32_t> keys;  // ascending, made by Setup
  int fail_key = -1;           // the reader fails on this key
  int reads = 0;

  void Add(uint32_t key, Features f) { docs[key] = std::move(f); }

  static int Reader(Gsv* gsv, void* argument, uint32_t key, FvFtrList* list) {
    auto* c = static_cast<ClusterCorpus*>(argument);
    ++c->reads;
    if (static_cast<int>(key) == c->fail_key) return -2;
    auto it = c->docs.find(key);
    if (it == c->docs.end()) return 0;
    for (auto& [text, weight] : it->second) {
      FvFtrEntry e{};
      e.text = const_cast<char*>(text.c_str());
      e.kind = FV_KIND_WORD;
      e.flags = FV_FLAG_NOSTEM;
      e.weight = weight;
      if (FvFtrListAppend(gsv, list, &e, nullptr) != 0) return -2;
    }
    return 0;
  }

  ClstrSetup Setup(uint32_t method = 0, uint32_t quality = 1, uint32_t k = 0) {
    keys.clear();
    for (auto& [k, v] : docs) keys.push_back(k);
    ClstrSetup s{};
    s.keys = keys.data();
    s.count = static_cast<uint32_t>(keys.size());
    s.reader = Reader;
    s.reader_arg = this;
    s.clusters_wanted = k;
    s.method = method;
    s.quality = quality;
    s.seed_count = s.count;
    return s;
  }
};

}  // namespace zyn_test

#endif
