// Reading and parsing a 1 MB configuration text (CDB_read and CDB_parse), beside a plain
// line-splitting parse of the same file with the standard library (lines split into a keyword and
// white-space separated, optionally quoted words, braces tracked as nesting). Both report MB/s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

using zyn_bench::TheSession;

// A lower bound rather than the exact size: the generator tests it only between tables, so the
// text ends a little past 1 MB. The MB/s figures therefore use size() and not this constant.
constexpr size_t kTextSize = 1 << 20;

// Shared by field, index and option, so the lines the generator writes for all three must keep
// this order of four values: string, integer, boolean, string. For example, "field: name_3 111
// yes" is followed by a quoted string.
const CdbArgType* const kArgs[4] = {&CdbTypeString, &CdbTypeInt, &CdbTypeBool, &CdbTypeString};
const CdbKwDesc kField = {"field", 1, 1, 4, kArgs, nullptr, CDB_KW_REPEAT, -1};
const CdbKwDesc kIndex = {"index", 2, 1, 4, kArgs, nullptr, CDB_KW_REPEAT, -1};
// Both schema lists end with a null pointer. Field and index are listed under table, which is why
// the generator writes them inside a table's braces, while option stands at the top level.
const CdbKwDesc* const kTableSchema[] = {&kField, &kIndex, nullptr};
const CdbKwDesc kTable = {"table", 3, 1, 1, CdbArgsString, kTableSchema, CDB_KW_REPEAT, -1};
const CdbKwDesc kOption = {"option", 4, 1, 4, kArgs, nullptr, CDB_KW_REPEAT, -1};
const CdbKwDesc* const kSchema[] = {&kTable, &kOption, nullptr};

// A descriptor-like text: tables with blocks of fields, options, comments and quoted values.
class Text {
 public:
  Text() {
    // mkdtemp replaces the X characters in place, so the pattern then holds the real folder name.
    // If it fails, the path and the text stay empty and size() is 0.
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/bench.cfg";
    std::ostringstream out;
    out << "$control: 1\n# generated for the benchmark\n";
    for (int t = 0; out.tellp() < static_cast<std::streamoff>(kTextSize); ++t) {
      out << "table: \"table number " << t << "\"\n{\n";
      // The doubled backslash puts a backslash and a "t" in the file, not a tab, so each quoted
      // value makes a parser handle an escape. The number is f * 37, for example 111 for name_3.
      for (int f = 0; f < 20; ++f)
        out << "  field: name_" << f << " " << (f * 37) << " yes \"a quoted\\tvalue " << f
            << "\"  # note\n";
      out << "  index: idx_" << t << " 7 no plain\n}\n";
      out << "option: opt_" << t << " -" << t << " true 'single quoted'\n";
    }
    out << "$$\n";
    text_ = out.str();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a benchmark opens it.
    std::ofstream(path_, std::ios::binary) << text_;
  }
  ~Text() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }
  size_t size() const { return text_.size(); }

 private:
  std::string dir_, path_, text_;
};

// Built on first use and kept until the program exits, so both benchmarks read the same file. They
// call this before their timed loops, which keeps generation out of the measurement.
const Text& TheText() {
  static Text text;
  return text;
}

void BM_CdbReadParse(benchmark::State& state) {
  Gsv* gsv = TheSession();
  const Text& text = TheText();
  for (auto _ : state) {
    // Each round builds a new tree, so creating and destroying it count towards the time along
    // with reading and parsing. A failed read skips the parse but still reaches CDB_destroy.
    CDB* tree = nullptr;
    CDB_create(gsv, &tree, text.path().c_str());
    int rc = CDB_read(gsv, tree, text.path().c_str(), 0, nullptr, 0);
    if (rc == 0) rc = CDB_parse(gsv, tree, kSchema);
    if (rc != 0) state.SkipWithError("the text did not read");
    benchmark::DoNotOptimize(CDB_get_childct(gsv, &tree->root, 0));
    CDB_destroy(gsv, tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

struct Statement {
  std::string keyword;
  std::vector<std::string> args;
  // The number of braces open at the statement: 0 for a table line, 1 for the fields inside its
  // block.
  int depth;
};

void BM_StdLineSplit(benchmark::State& state) {
  const Text& text = TheText();
  for (auto _ : state) {
    std::ifstream in(text.path(), std::ios::binary);
    std::vector<Statement> statements;
    std::string line;
    int depth = 0;
    while (std::getline(in, line)) {
      size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos || line[at] == '#' || line[at] == '$') continue;
      // Only the first character counts and the rest of the line is dropped, which suits the
      // generated text because its braces stand on lines of their own.
      if (line[at] == '{' || line[at] == '}') {
        depth += line[at] == '{' ? 1 : -1;
        continue;
      }
      size_t colon = line.find(':', at);
      if (colon == std::string::npos) continue;
      Statement s{line.substr(at, colon - at), {}, depth};
      size_t p = colon + 1;
      while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        // A "#" where a word would begin starts a trailing comment and ends the statement; inside
        // quotes it is ordinary text.
        if (p >= line.size() || line[p] == '#') break;
        std::string word;
        if (line[p] == '"' || line[p] == '\'') {
          const char quote = line[p++];
          while (p < line.size() && line[p] != quote) {
            // A backslash is dropped and the next character is taken literally, so an escaped
            // quote does not end the word and "\t" gives a plain "t".
            if (line[p] == '\\' && p + 1 < line.size()) ++p;
            word += line[p++];
          }
          ++p;
        } else {
          while (p < line.size() && line[p] != ' ' && line[p] != '\t' && line[p] != '#')
            word += line[p++];
        }
        s.args.push_back(std::move(word));
      }
      statements.push_back(std::move(s));
    }
    benchmark::DoNotOptimize(statements.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_CdbReadParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdLineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
