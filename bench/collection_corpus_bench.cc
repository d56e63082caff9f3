// One engine's run over a list of documents, for bench/collection_corpus.sh, which starts one
// process per engine so that each one's peak memory is its own.
//
//   collection_corpus_bench <engine> <list file>
//
// The list file names one document file a line (the plain-text sources of the Python
// documentation). Engines:
//   submit   ours: each document submitted by path as an ADD of its own, no work run (the
//            submissions are durable work files of the collection's transaction log);
//   index    ours: all documents submitted as one ADD with immediate work, so that the call
//            returns when the new part is built and listed (the file-system gateway reads them);
//   xapian   TermGenerator with positions, no stemming, one commit;
//   fts5     a "unicode61" FTS5 table, one transaction.
// Printed on one line: engine, documents, bytes of text, seconds, documents/s, MB/s, peak RSS in
// KiB and bytes on disk. A peer whose development package was not found prints "not built".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if ZYN_BENCH_XAPIAN
#include <xapian.h>
#endif
#if ZYN_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include <zyn/zyn.h>
#include "bench/bench_corpus.h"
#include "bench/bench_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

uint64_t FolderBytes(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Run {
  size_t documents = 0;
  uint64_t text_bytes = 0;
  double seconds = 0;
  uint64_t disk = 0;
};

void Print(const char* engine, const Run& r) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double s = r.seconds > 0 ? r.seconds : 1e-9;
  printf("%s %zu %llu %.3f %.1f %.2f %ld %llu\n", engine, r.documents,
         static_cast<unsigned long long>(r.text_bytes), r.seconds, r.documents / s,
         r.text_bytes / s / 1e6, u.ru_maxrss, static_cast<unsigned long long>(r.disk));
}

// Ours: a collection in a scratch folder of its own, words with positions and no stems.
int Ours(const std::vector<std::string>& paths, bool index, Run* run) {
  const std::string scratch = zyn_bench::Scratch("corpus");
  if (scratch.empty()) return 1;
  const std::string style = scratch + "/style";
  fs::create_directories(style);
  for (const char* f : {"style.ddd", "style.pdd", "style.kgw"})
    fs::copy_file(std::string(ZYN_STYLE_DIR) + "/" + f, style + "/" + f);
  std::ofstream(style + "/style.did") << zyn_bench::kCorpusIndexClass;
  ZynSessionNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.install_dir = zyn_bench::Installation().home();
  r.start_flags = UTL_DEBUG_QUIET;
  ZynSession* session = nullptr;
  if (ZynSessionNew(&session, &r) != 0) return 1;
  const std::string path = scratch + "/coll";
  ZynCollectionOpenArg o{};
  o.size = sizeof o;
  o.version = ZYN_VERSION;
  o.path = path.c_str();
  o.style = style.c_str();
  o.create = ZYN_YES;
  o.service_level = index ? TRN_SERVE_ADD : 1;
  ZynCollection* c = nullptr;
  if (ZynCollectionOpen(session, &c, &o) != 0) {
    ZynSessionFree(session);
    return 1;
  }
  for (const std::string& p : paths) run->text_bytes += fs::file_size(p);
  int status = 0;
  const uint64_t before = FolderBytes(path);
  const auto start = Clock::now();
  auto submit = [&](const char* const* keys, size_t n) {
    ZynCollectionSubmitArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.operation = ZYN_SUBMIT_ADD;
    a.count = static_cast<uint32_t>(n);
    a.entries = keys;
    a.bulk_start = -1;
    a.immediate = index ? ZYN_SUBMIT_IMMEDIATE : 0;
    return ZynCollectionSubmit(c, &a);
  };
  if (index) {
    for (size_t at = 0; status == 0 && at < paths.size(); at += ZYN_SUBMIT_MAX) {
      std::vector<const char*> keys;
      for (size_t i = at; i < paths.size() && i < at + ZYN_SUBMIT_MAX; ++i)
        keys.push_back(paths[i].c_str());
      if (submit(keys.data(), keys.size()) < 0) status = 1;
    }
  } else {
    for (const std::string& p : paths) {
      const char* key = p.c_str();
      if (submit(&key, 1) < 0) {
        status = 1;
        break;
      }
    }
  }
  run->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run->documents = paths.size();
  // Submission alone: what the transaction log grew by; indexing: the whole collection.
  run->disk = index ? FolderBytes(path) : FolderBytes(path) - before;
  ZynCollectionClose(c);
  ZynSessionFree(session);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  if (status != 0) fprintf(stderr, "ours: a submission failed\n");
  return status;
}

#if ZYN_BENCH_XAPIAN
int XapianRun(const std::vector<std::string>& paths, Run* run) {
  const std::string scratch = zyn_bench::Scratch("corpus-xapian");
  if (scratch.empty()) return 1;
  const auto start = Clock::now();
  try {
    Xapian::WritableDatabase db(scratch + "/db", Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator tg;
    tg.set_stemming_strategy(Xapian::TermGenerator::STEM_NONE);
    for (const std::string& p : paths) {
      const std::string text = ReadAll(p);
      run->text_bytes += text.size();
      Xapian::Document d;
      tg.set_document(d);
      tg.index_text(text);
      d.add_boolean_term("Q" + p);
      db.add_document(d);
    }
    db.commit();
  } catch (const Xapian::Error& e) {
    fprintf(stderr, "xapian: %s\n", e.get_msg().c_str());
    return 1;
  }
  run->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run->documents = paths.size();
  run->disk = FolderBytes(scratch);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
#endif

#if ZYN_BENCH_SQLITE
int Fts5Run(const std::vector<std::string>& paths, Run* run) {
  const std::string scratch = zyn_bench::Scratch("corpus-fts5");
  if (scratch.empty()) return 1;
  sqlite3* db = nullptr;
  if (sqlite3_open((scratch + "/fts.db").c_str(), &db) != SQLITE_OK) return 1;
  const auto start = Clock::now();
  int status = 0;
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_exec(db,
                   "CREATE VIRTUAL TABLE docs USING fts5(path UNINDEXED, body, "
                   "tokenize='unicode61'); BEGIN",
                   nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO docs(path, body) VALUES (?, ?)", -1, &ins, nullptr) !=
          SQLITE_OK)
    status = 1;
  for (size_t i = 0; status == 0 && i < paths.size(); ++i) {
    const std::string text = ReadAll(paths[i]);
    run->text_bytes += text.size();
    sqlite3_bind_text(ins, 1, paths[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) status = 1;
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  if (status == 0 && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) status = 1;
  run->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_close(db);
  run->documents = paths.size();
  run->disk = FolderBytes(scratch);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  if (status != 0) fprintf(stderr, "fts5: the build failed\n");
  return status;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s submit|index|xapian|fts5 <list file>\n", argv[0]);
    return 2;
  }
  const std::string engine = argv[1];
  std::vector<std::string> paths;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);)
    if (!line.empty()) paths.push_back(line);
  if (paths.empty()) {
    fprintf(stderr, "no documents in %s\n", argv[2]);
    return 2;
  }
  Run run;
  int status = 2;
  if (engine == "submit" || engine == "index") {
    status = Ours(paths, engine == "index", &run);
  } else if (engine == "xapian") {
#if ZYN_BENCH_XAPIAN
    status = XapianRun(paths, &run);
#else
    printf("xapian not built\n");
    return 0;
#endif
  } else if (engine == "fts5") {
#if ZYN_BENCH_SQLITE
    status = Fts5Run(paths, &run);
#else
    printf("fts5 not built\n");
    return 0;
#endif
  }
  if (status == 0) Print(engine.c_str(), run);
  return status;
}
