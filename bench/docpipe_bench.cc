// Reading documents through the pipeline: the text sources of the Python 3.11 documentation
// (Debian python3.11-doc, 497 files, about 11 MB), each a document of a file document source
// read through a pipeline DocPipeBuild makes ("Docformat", the lexer stage and the formatter),
// documents/s and MB/s; beside read(2) of the same files with a memchr word split,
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

// The benchmark's session with the engine started as the public API's set-up starts it (the
// document lists, the document pipeline).
Gsv* Session() {
  static Gsv* gsv = [] {
    Gsv* g = zyn_bench::TheSession();
    if (g != nullptr) {
      if (zynGblEngineStart(g, nullptr) < 0) return static_cast<Gsv*>(nullptr);
      // The notes of a lexer compile (class 4) are not wanted on the console.
      MsgClassPushMask(
          g, MCLASS_BIT(MCLASS_FATAL) | MCLASS_BIT(MCLASS_ERROR) | MCLASS_BIT(MCLASS_WARNING));
    }
    return g;
  }();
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

// A pipeline built by DocPipeBuild (the "Docformat" stage, the lexer and the formatter), made
// once, over a file document source: each file is a document of the source, read through the
// pipeline and closed again.
class Pipeline {
 public:
  explicit Pipeline(Gsv* gsv) : gsv_(gsv) {
    folder_ = (fs::temp_directory_path() / "zyn-bench-docpipe-XXXXXX").string();
    if (gsv_ == nullptr || mkdtemp(folder_.data()) == nullptr) return;
    DlstDocSrcOpenArgs open = {DLST_SRC_FILE, folder_.c_str(), {0, 0, 0}};
    if (DlstDocSrcOpen(gsv_, &source_, &open) != 0) return;
    DocPipeRequest request{};
    request.make_lexer = 1;
    request.make_formatter = 1;
    ok_ = DocPipeBuild(gsv_, &head_, &request) == 0;
  }
  ~Pipeline() {
    if (head_ != nullptr) TstrCallDest(head_);
    if (source_ != nullptr) DlstObjFree(gsv_, &source_->list);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  bool ok() const { return ok_; }
  // Reads the file through the pipeline; the tokens' bytes, or -1.
  int64_t Read(const std::string& path, const char* style_dir) {
    DlstDocSrcDocArgs doc = {0, nullptr, DLST_SRC_FILE, nullptr, DLST_SRC_FILE, path.c_str(), 0, 0};
    int32_t n = -1;
    if (DlstDocSrcDocNew(gsv_, source_, &n, &doc) != 0) return -1;
    TstrInitArgs args{};
    args.size = sizeof args;
    args.version = TSTR_INIT_VERSION;
    args.session = gsv_;
    args.lexer_option = 1;  // the document in buffers
    args.field_source = &source_->list;
    args.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(n));
    args.style_dir = style_dir;
    int64_t bytes = -1;
    if (TstrCallInit(head_, &args) == 0) {
      bytes = 0;
      ZynToken* t = nullptr;
      int16_t r;
      while ((r = TstrCallGet(head_, &t)) == 0) {
        bytes += t->length;
        TokenFree(t);
      }
      if (r != -1) bytes = -1;
    }
    DlstDocSrcDocFree(gsv_, source_, n);
    return bytes;
  }

 private:
  Gsv* gsv_;
  std::string folder_;
  DlstDocSrc* source_ = nullptr;
  Tstr* head_ = nullptr;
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
