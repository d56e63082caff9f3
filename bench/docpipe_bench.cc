// Reading documents through the pipeline: the text sources of the Python 3.11 documentation
// (Debian python3.11-doc, 497 files, about 11 MB) read through a file source, the lexer stage and
// the formatter, documents/s and MB/s; beside read(2) of the same files with a memchr word split,
// in the same run. Once with the locale's built-in lexer, once with a compiled "style.lex". And
// TstrFltNew of a filter from the session's pool beside the making of a new one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>

#include "bench/bench_session.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSources = "/usr/share/doc/python3.11/html/_sources";

struct Corpus {
  std::vector<std::string> files;
  int64_t bytes = 0;
};

const Corpus& TheCorpus() {
  static Corpus corpus = [] {
    Corpus c;
    std::error_code error;
    if (!fs::is_directory(kSources, error)) return c;
    for (const auto& e : fs::recursive_directory_iterator(kSources, error)) {
      if (!e.is_regular_file() || e.path().extension() != ".txt") continue;
      c.files.push_back(e.path().string());
      c.bytes += static_cast<int64_t>(e.file_size());
    }
    std::sort(c.files.begin(), c.files.end());
    return c;
  }();
  return corpus;
}

// The pipeline's record is made by its first use until the core set-up starts it: here setting
// the built-in first stage, which is set already.
Gsv* Session() {
  Gsv* gsv = zyn_bench::TheSession();
  if (gsv != nullptr) {
    DlstSrvSrcHookSet(gsv, nullptr, 0);
    // The notes of a lexer compile (class 4) are not wanted on the console.
    MsgClassPushMask(
        gsv, MCLASS_BIT(MCLASS_FATAL) | MCLASS_BIT(MCLASS_ERROR) | MCLASS_BIT(MCLASS_WARNING));
  }
  return gsv;
}

bool HaveCorpus(benchmark::State& state) {
  if (!TheCorpus().files.empty()) return true;
  state.SkipWithError("python3.11-doc is not installed (/usr/share/doc/python3.11/html/_sources)");
  return false;
}

void Rates(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  state.SetBytesProcessed(state.iterations() * c.bytes);
  state.counters["docs/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * static_cast<int64_t>(c.files.size())),
      benchmark::Counter::kIsRate);
}

// The peer: each file read whole with read(2), its words counted with memchr on blanks and
// line feeds.
void BM_ReadAndSplit(benchmark::State& state) {
  if (!HaveCorpus(state)) return;
  std::vector<char> buffer(1 << 20);
  size_t words = 0;
  for (auto _ : state) {
    for (const std::string& path : TheCorpus().files) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      ssize_t n;
      while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        const char* p = buffer.data();
        const char* end = p + n;
        while (p < end) {
          const char* line =
              static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
          if (line == nullptr) line = end;
          while (p < line) {
            const char* blank =
                static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(line - p)));
            if (blank == nullptr) blank = line;
            if (blank > p) ++words;
            p = blank + 1;
          }
          p = line + 1;
        }
      }
      close(fd);
    }
  }
  benchmark::DoNotOptimize(words);
  Rates(state);
}
BENCHMARK(BM_ReadAndSplit)->Unit(benchmark::kMillisecond);

// A pipeline of lexer and formatter over a file source, made once and started per document.
class Pipeline {
 public:
  explicit Pipeline(Gsv* gsv) : gsv_(gsv) {
    ok_ = TstrFmtNew(gsv_, &head_, nullptr, nullptr, 0, nullptr, 0) == 0 &&
          LexSupervisorNew(gsv_, &lexer_) == 0;
    TstrLink(head_, lexer_);
  }
  ~Pipeline() {
    if (head_ != nullptr)
      TstrCallDest(head_);
    else if (lexer_ != nullptr)
      TstrCallDest(lexer_);
  }
  bool ok() const { return ok_; }
  // Reads the file through the pipeline; the tokens' bytes, or -1.
  int64_t Read(const std::string& path, const char* style_dir) {
    if (lexer_->source != nullptr) TstrCallDest(lexer_->source);
    lexer_->source = nullptr;
    Tstr* file = nullptr;
    if (TstrFileNew(gsv_, &file, path.c_str(), TSTR_FILE_BUFFERS, 0, TSTR_FILE_WHOLE) != 0)
      return -1;
    TstrLink(lexer_, file);
    TstrInitArgs args{};
    args.size = sizeof args;
    args.version = TSTR_INIT_VERSION;
    args.session = gsv_;
    args.style_dir = style_dir;
    if (TstrCallInit(head_, &args) != 0) return -1;
    int64_t bytes = 0;
    ZynToken* t = nullptr;
    while (TstrCallGet(head_, &t) == 0) {
      bytes += t->length;
      TokenFree(t);
    }
    return bytes;
  }

 private:
  Gsv* gsv_;
  Tstr* head_ = nullptr;
  Tstr* lexer_ = nullptr;
  bool ok_ = false;
};

void RunPipeline(benchmark::State& state, const char* style_dir) {
  if (!HaveCorpus(state)) return;
  Gsv* gsv = Session();
  Pipeline pipeline(gsv);
  if (gsv == nullptr || !pipeline.ok()) {
    state.SkipWithError("no pipeline");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& path : TheCorpus().files) {
      int64_t n = pipeline.Read(path, style_dir);
      if (n < 0) {
        state.SkipWithError("a document failed");
        return;
      }
      bytes += n;
    }
  }
  benchmark::DoNotOptimize(bytes);
  Rates(state);
}

void BM_PipelineBuiltInLexer(benchmark::State& state) {
  RunPipeline(state, nullptr);
}
BENCHMARK(BM_PipelineBuiltInLexer)->Unit(benchmark::kMillisecond);

// A lexer definition much like the built-in lexer, compiled once into "style.lxt".
void BM_PipelineStyleLexer(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "zyn-bench-style-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::ofstream(pattern + "/style.lex") << "$control: 1\n"
                                           "lex:\n"
                                           "{\n"
                                           "  define: alnum \"[a-zA-Z0-9]\"\n"
                                           "  token: WORD \"{alnum}+([.]{alnum}+)*\"\n"
                                           "  token: EOP \"[\\n][ \\t]*[\\n]\"\n"
                                           "  token: NEWLINE \"[\\n]\"\n"
                                           "  token: TAB \"[ \\t\\r]+\"\n"
                                           "  token: EOS \"[.?!]+\"\n"
                                           "  token: PUNCT \"[^a-zA-Z0-9 \\t\\r\\n.?!]+\"\n"
                                           "}\n";
  RunPipeline(state, pattern.c_str());
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}
BENCHMARK(BM_PipelineStyleLexer)->Unit(benchmark::kMillisecond);

// A filter made anew (each specification new to the pool; the filters are held, so that the pool
// stays empty while it is timed) beside one taken from the pool and given back.
void BM_FilterNew(benchmark::State& state) {
  Gsv* gsv = Session();
  std::vector<Tstr*> held;
  held.reserve(static_cast<size_t>(state.max_iterations));
  int n = 0;
  for (auto _ : state) {
    std::string spec = "nop -n " + std::to_string(n++);
    Tstr* f = nullptr;
    if (TstrFltNew(gsv, &f, spec.c_str(), nullptr) != 0) {
      state.SkipWithError("TstrFltNew failed");
      break;
    }
    held.push_back(f);
  }
  for (Tstr* f : held) TstrCallDest(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterNew)->Iterations(20000);

void BM_FilterFromPool(benchmark::State& state) {
  Gsv* gsv = Session();
  Tstr* f = nullptr;
  TstrFltNew(gsv, &f, "nop -pooled", nullptr);
  TstrCallDest(f);
  for (auto _ : state) {
    if (TstrFltNew(gsv, &f, "nop -pooled", nullptr) != 0) {
      state.SkipWithError("TstrFltNew failed");
      break;
    }
    TstrCallDest(f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterFromPool);

}  // namespace
