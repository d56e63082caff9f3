// Real text for benchmarks: the reStructuredText sources of the Python documentation (Debian
// package python3.11-doc), concatenated in directory order and cut into documents of one size.
#ifndef ZYN_BENCH_BENCH_CORPUS_H
#define ZYN_BENCH_BENCH_CORPUS_H

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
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

// Lower-case words of three to twelve letters of the sources' ".rst.txt" files (read in sorted
// order), in order of their first appearance, at most limit of them; empty without the package.
inline std::vector<std::string> CorpusWords(size_t limit = static_cast<size_t>(-1)) {
  namespace fs = std::filesystem;
  std::vector<std::string> words;
  std::set<std::string> seen;
  std::error_code e;
  if (!fs::is_directory(kPythonDocSources, e)) return words;
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(kPythonDocSources, e);
       it != fs::recursive_directory_iterator(); it.increment(e)) {
    if (e) break;
    if (it->is_regular_file(e) && it->path().string().ends_with(".rst.txt"))
      files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    std::ifstream in(f);
    std::string word;
    char c;
    while (in.get(c)) {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        continue;
      }
      if (word.size() >= 3 && word.size() <= 12 && seen.insert(word).second) words.push_back(word);
      word.clear();
      if (words.size() >= limit) return words;
    }
  }
  return words;
}

// A new scratch folder "zyn-<what>-XXXXXX" in the temporary folder: its path, empty on failure.
inline std::string Scratch(const char* what) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("zyn-") + what + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

// The source database's class: the document key (the file's path), the security value and the
// document number; the stamp and the document table.
inline constexpr char kCorpusSourceClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: d\n{\nvarwidth: ZynKgwKey hd\nvarwidth: DOC hd\nfixwidth: _SECURITY 4 "
    "UNSIGNED-INTEGER\n"
    "fixwidth: _DOCID 4 UNSIGNED-INTEGER\nfixwidth: _INDEX_DATE 4 DATE\nvarwidth: DOC_FN hd\n"
    "varwidth: _STYLE hd\n}\n"
    "data-table: g\n{\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _DOCIDX hg\n"
    "varwidth: _PARTDESC hg\n}\n}\n$$\n";

// The word index's class: words with positions, no stems, sound codes or word counts (the peers
// index without stemming either); lists and their entries may pass 64 KiB.
inline constexpr char kCorpusIndexClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: w\n{\nvarwidth: FwText hw\nvarwidth: FwData hw\n"
    "fixwidth: FwEncode 1 UNSIGNED-INTEGER\nfixwidth: FwData_SZ 4 UNSIGNED-INTEGER\n"
    "fixwidth: FwData_OF 4 UNSIGNED-INTEGER\n}\n"
    "data-table: b\n{\nfixwidth: FwBTree 3 TEXT\n}\n"
    "data-table: g\n{\nconstant: Types TEXT \"Word\"\nconstant: Config TEXT \"PSW\"\n"
    "constant: Word TEXT \"\"\nconstant: Zone TEXT \"\"\nconstant: Attr TEXT \"\"\n"
    "fixwidth: _VERSION 4 UNSIGNED-INTEGER\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\n"
    "fixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n}\n$$\n";

}  // namespace zyn_bench

#endif
