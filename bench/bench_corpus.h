// Real text for benchmarks: the reStructuredText sources of the Python documentation (Debian
// package python3.11-doc), concatenated in directory order and cut into documents of one size.
#ifndef ZYN_BENCH_BENCH_CORPUS_H
#define ZYN_BENCH_BENCH_CORPUS_H

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zyn_bench {

inline constexpr const char* kPythonDocSources = "/usr/share/doc/python3.11/html/_sources";

// Up to corpus bytes of the sources as documents of doc_size bytes; empty without the package.
inline std::vector<std::string> CorpusDocuments(size_t doc_size = 10 * 1024,
                                                size_t corpus = 10 * 1024 * 1024) {
  namespace fs = std::filesystem;
  std::vector<std::string> docs;
  std::error_code ec;
  if (!fs::is_directory(kPythonDocSources, ec)) return docs;
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(kPythonDocSources, ec)) {
    if (!e.is_regular_file() || all.size() >= corpus) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
    all += "\n\n";
  }
  for (size_t at = 0; at < all.size() && at < corpus; at += doc_size)
    docs.push_back(all.substr(at, doc_size));
  return docs;
}

}  // namespace zyn_bench

#endif
