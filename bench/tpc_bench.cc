// Topic sets on the work of knowledge bases and query trees: 100,000 word topics created, named,
// valued and linked under 1,000 named groups, in an edited set and in a topic database on file,
// then 100,000 finds by name and 100,000 by value; beside SQLite doing the same rows in two
// indexed tables (topics with case-insensitive indexes on name and value, links with indexes on
// parent and child), in memory and on file, in the same run. Words and their order come from
// real text (the Debian documentation under /usr/share/doc); without it the benchmarks are
// skipped. The SQLite benchmarks report the topic set's time per operation over SQLite's as
// "zyn_ratio".
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"

namespace {

// The benchmarks depend on running in the order they are registered. A build leaves its set or
// database in a function-level static, and the find benchmarks after it search what it left there.
// Each measurement is stored in a shared map under a key such as "file name", and the SQLite side
// looks up the matching key to work out its ratio, so the topic sets have to run first. Words
// supplies both sides with the same names and values, and one session serves all the topic sets.
constexpr int kTopics = 100000;
constexpr int kGroups = 1000;
constexpr uint32_t kStoredAccess =
    TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL128 | TPC_ACCESS_WRITE | TPC_ACCESS_CREATE;

// Words of the documentation, in the order the text gives them (repeated when there are fewer).
const std::vector<std::string>& Words() {
  static std::vector<std::string> words;
  static bool read = false;
  // The flag is set before the scan, so a machine without such text is searched only once and the
  // list stays empty, which the builds take as the sign to skip.
  if (read) return words;
  read = true;
  std::vector<std::string> files;
  std::error_code ec;
  // An error while walking ends the walk without throwing; the files gathered so far are still
  // used.
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && (name == "copyright" || name.rfind("README", 0) == 0) &&
        it->file_size(ec) < (1 << 20))
      files.push_back(it->path().string());
  }
  // Directory order is unspecified; sorting makes the word sequence repeatable for the same set of
  // files.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    std::ifstream in(f);
    std::string word;
    for (char c; in.get(c) && words.size() < kTopics;) {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += c;
      } else {
        // A word is stored when the first non-letter after it arrives, if it has 2 to 39 letters:
        // "it's " gives "it", while the single "s" is dropped.
        if (word.size() >= 2 && word.size() < 40) words.push_back(word);
        word.clear();
      }
    }
    if (words.size() >= kTopics) break;
  }
  // Pads the list to exactly kTopics by copying from its own front. With 30,000 words read, index
  // 0 is copied to 30,000, index 1 to 30,001, and so on, the copies being copied in turn. The
  // empty test keeps the loop from reading words[0] of an empty list.
  for (size_t i = 0; !words.empty() && words.size() < kTopics; ++i) words.push_back(words[i]);
  return words;
}

// The number makes each name unique although words repeat, so a find by name has one right answer.
// Words() must not be empty, and i must be below kTopics.
std::string Name(int i) {
  return Words()[static_cast<size_t>(i)] + "_" + std::to_string(i);
}

// Lives for the whole process, which is how a figure gets from one benchmark to a later one.
std::map<std::string, double>& Results() {
  static std::map<std::string, double> r;
  return r;
}

// Turns a total into nanoseconds per operation: 0.05 seconds over 100,000 operations is 500. A
// later record under the same key replaces the earlier one.
void Record(benchmark::State& state, const std::string& key, double seconds, int operations) {
  const double per_op = seconds * 1e9 / operations;
  Results()[key] = per_op;
  state.counters["ns_per_op"] = per_op;
  state.SetItemsProcessed(operations);
}

// Without a stored figure, as when the topic benchmark was filtered out or skipped, no ratio is
// reported. A ratio below 1 means the topic set took less time than SQLite.
void Compare(benchmark::State& state, const std::string& zyn_key, double sqlite_per_op) {
  auto it = Results().find(zyn_key);
  if (it != Results().end() && sqlite_per_op > 0)
    state.counters["zyn_ratio"] = it->second / sqlite_per_op;
}

// Seconds from an arbitrary start; only the difference of two calls has a meaning.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A scratch directory that is deleted with everything in it when the object goes. If it cannot be
// made the path stays empty, and the destructor then removes nothing.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-tpc-XXXXXX").string();
    // mkdtemp writes the final name over the X's in pattern, so pattern can be kept as the path.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A session whose installation holds the topic databases' classes.
class TopicSession {
 public:
  TopicSession() {
    const std::string common = zyn_bench::Installation().home();
    std::error_code ignored;
    // The class files are copied before UTL_init, so they are in the installation when the session
    // starts.
    for (const char* cls : {"zyn20.std", "zyn20.sty"})
      std::filesystem::copy_file(std::string(ZYN_DATA_DIR) + "/common/" + cls, common + "/" + cls,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    UtlInitBlock init = zyn_bench::BenchInitBlock(UTL_DEBUG_QUIET);
    init.disk_cache = 64 << 10;
    // gsv is null after a failed start, and the destructor tests for that before it destroys the
    // session.
    if (UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0) gsv = nullptr;
  }
  ~TopicSession() {
    if (gsv != nullptr) UTL_destroy(gsv, 1);
  }
  Gsv* gsv = nullptr;
};

TopicSession& Session() {
  static TopicSession session;
  return session;
}

// ---- The topic sets. ----

struct TopicSets {
  // Members are destroyed after the destructor's body, so Close has released the database before
  // its directory is removed.
  Folder folder;
  TopicSetDriver* base = nullptr;  // the set without a file under the edited set
  TopicSetDriver* set = nullptr;
  bool stored = false;

  ~TopicSets() { Close(); }
  // The edited set lies over base, so it is released first. The kind of the set decides which call
  // releases it, and clearing both pointers makes a second Close do nothing.
  void Close() {
    Gsv* gsv = Session().gsv;
    if (set != nullptr && set->kind == TPC_KIND_EDIT)
      TdrvEditFree(gsv, set);
    else if (set != nullptr)
      TdrvTdbClose(gsv, set);
    if (base != nullptr) TdrvTdbClose(gsv, base);
    set = base = nullptr;
  }
  // Starts from an empty set each time. On file, the old database is deleted and set is the
  // database itself, with base left null. Otherwise base is opened without a path and set is an
  // editor over it; if only the second step fails, base is kept for Close to release.
  bool Open(bool on_file) {
    Close();
    Gsv* gsv = Session().gsv;
    stored = on_file;
    if (on_file) {
      const std::string path = folder.path() + "/topics.std";
      std::filesystem::remove(path);
      return TdrvTdbOpen(gsv, &set, path.c_str(), kStoredAccess, 1) == 0;
    }
    return TdrvTdbOpen(gsv, &base, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0) == 0 &&
           TdrvEditNew(gsv, &set, base,
                       TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL128 | TPC_ACCESS_CREATE) == 0;
  }
  // 1,000 groups and 100,000 words, each named, valued and linked under its group.
  bool Build() {
    Gsv* gsv = Session().gsv;
    // The ids are kept because the links below name their parent by id.
    std::vector<TopicId> groups(kGroups);
    for (int g = 0; g < kGroups; ++g)
      if (TpcTopicCreate(gsv, set, &groups[g], ("group_" + std::to_string(g)).c_str(), TPOP_AND) !=
          0)
        return false;
    // Four calls for each topic: create without a name, rename, set the value, link. The remainder
    // spreads the topics evenly, so topic 2345 goes under group 345 and every group gets 100
    // children. The first failure ends the build.
    for (int i = 0; i < kTopics; ++i) {
      TopicId t = 0;
      if (TpcTopicCreate(gsv, set, &t, nullptr, TPOP_WORD) != 0 ||
          TpcTopicRename(gsv, t, Name(i).c_str()) != 0 ||
          TpcTopicValueSet(gsv, t, Words()[static_cast<size_t>(i)].c_str()) != 0 ||
          TpcTopicLink(gsv, nullptr, groups[static_cast<size_t>(i % kGroups)], t, -1, nullptr, 0) !=
              0)
        return false;
    }
    return true;
  }
};

TopicSets& Sets(bool stored) {
  Session();  // made first, so that it outlives the sets
  // Two separate sets, so the edited one and the one on file can both stay open for their find
  // benchmarks.
  static TopicSets edit, file;
  return stored ? file : edit;
}

void TopicBuild(benchmark::State& state, bool stored) {
  // This first call also reads the documentation, which keeps the scan of the file system out of
  // the measured time.
  if (Words().empty()) {
    state.SkipWithError("no text under /usr/share/doc");
    return;
  }
  for (auto _ : state) {
    // Closing the old set and opening a new one stay outside both the library's timer and t0.
    state.PauseTiming();
    if (!Sets(stored).Open(stored)) {
      state.SkipWithError("the topic set does not open");
      return;
    }
    state.ResumeTiming();
    const double t0 = Now();
    if (!Sets(stored).Build()) {
      state.SkipWithError("building the topic set failed");
      return;
    }
    // The database's files written through, as SQLite's commit writes its own.
    if (stored) TdrvTdbRefresh(Session().gsv, Sets(stored).set, 0);
    // The clock is read here, after the refresh, so a stored build includes writing its files. The
    // time is divided by the 100,000 word topics alone; creating the 1,000 groups is spread over
    // them.
    Record(state, stored ? "file build" : "edit build", Now() - t0, kTopics);
  }
}

// Searches for every name or value that the build put in, so each find has to succeed. A set that
// was never opened skips the benchmark.
void TopicFinds(benchmark::State& state, bool stored, bool by_value) {
  TopicSets& s = Sets(stored);
  if (s.set == nullptr) {
    state.SkipWithError("no topic set was built");
    return;
  }
  Gsv* gsv = Session().gsv;
  for (auto _ : state) {
    const double t0 = Now();
    int found = 0;
    for (int i = 0; i < kTopics; ++i) {
      int32_t at = 0;
      // The string made by Name(i) lives until the end of this full expression, so its pointer is
      // good for the length of the call. Making it is part of the measured time, as it is on the
      // SQLite side.
      const int rc = by_value
                         ? TpcValueFind(gsv, s.set, Words()[static_cast<size_t>(i)].c_str(), &at)
                         : TpcTopicFind(gsv, s.set, TPC_FIND_EXACT,
                                        reinterpret_cast<uintptr_t>(Name(i).c_str()), &at);
      found += rc == 0;
    }
    // Values repeat when words do, so this checks that something was found for each key, not which
    // topic it was.
    if (found != kTopics) state.SkipWithError("a find failed");
    // The keys made here, such as "edit value", must match those that SqlFinds passes to Compare.
    Record(state, std::string(stored ? "file" : "edit") + (by_value ? " value" : " name"),
           Now() - t0, kTopics);
  }
}

void BM_TopicsEditedBuild(benchmark::State& state) {
  TopicBuild(state, false);
}
void BM_TopicsEditedFindName(benchmark::State& state) {
  TopicFinds(state, false, false);
}
void BM_TopicsEditedFindValue(benchmark::State& state) {
  TopicFinds(state, false, true);
}
void BM_TopicsStoredBuild(benchmark::State& state) {
  TopicBuild(state, true);
}
void BM_TopicsStoredFindName(benchmark::State& state) {
  TopicFinds(state, true, false);
}
void BM_TopicsStoredFindValue(benchmark::State& state) {
  TopicFinds(state, true, true);
}

// ---- SQLite: the same rows. ----

struct Sql {
  Folder folder;
  sqlite3* db = nullptr;
  ~Sql() {
    if (db != nullptr) sqlite3_close(db);
  }
  // Closing a :memory: database discards it and the file is deleted before reopening, so CREATE
  // TABLE always meets an empty database. The indexes exist before the first row, so the measured
  // build pays for keeping them up to date.
  bool Open(bool on_file) {
    if (db != nullptr) sqlite3_close(db);
    db = nullptr;
    const std::string path = on_file ? folder.path() + "/topics.sqlite" : ":memory:";
    if (on_file) std::filesystem::remove(path);
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    return sqlite3_exec(db,
                        "PRAGMA journal_mode=WAL;"
                        "CREATE TABLE topics(id INTEGER PRIMARY KEY, op INTEGER, name TEXT, "
                        "value TEXT, stamp INTEGER);"
                        "CREATE INDEX topics_name ON topics(name COLLATE NOCASE);"
                        "CREATE INDEX topics_value ON topics(value COLLATE NOCASE);"
                        "CREATE TABLE links(id INTEGER PRIMARY KEY, parent INTEGER, child INTEGER, "
                        "weight INTEGER);"
                        "CREATE INDEX links_parent ON links(parent);"
                        "CREATE INDEX links_child ON links(child);",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  bool Build() {
    sqlite3_stmt *topic = nullptr, *link = nullptr;
    // One transaction around all the rows; otherwise SQLite would commit every insert on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO topics(id, op, name, value, stamp) VALUES(?, ?, ?, ?, 1)",
                       -1, &topic, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO links(parent, child, weight) VALUES(?, ?, 127)", -1, &link,
                       nullptr);
    // If a statement cannot be prepared both loops are skipped, and the cleanup below still runs,
    // since sqlite3_finalize accepts null.
    bool ok = topic != nullptr && link != nullptr;
    for (int g = 0; ok && g < kGroups; ++g) {
      const std::string name = "group_" + std::to_string(g);
      sqlite3_bind_int(topic, 1, g + 1);
      sqlite3_bind_int(topic, 2, TPOP_AND);
      sqlite3_bind_text(topic, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      // Groups have no value. sqlite3_reset keeps earlier bindings, so each row binds all four
      // parameters anew.
      sqlite3_bind_null(topic, 4);
      ok = sqlite3_step(topic) == SQLITE_DONE;
      sqlite3_reset(topic);
    }
    for (int i = 0; ok && i < kTopics; ++i) {
      const std::string name = Name(i);
      // Groups take ids 1 to 1,000 and words follow from 1,001. For i = 2345 the topic's id is
      // 3346 and its parent is 346, which is group_345.
      sqlite3_bind_int(topic, 1, kGroups + i + 1);
      sqlite3_bind_int(topic, 2, TPOP_WORD);
      // name is gone after this round, so SQLite is told to copy it. The strings in Words() no
      // longer change once read, so the value can be bound without a copy.
      sqlite3_bind_text(topic, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(topic, 4, Words()[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
      ok = sqlite3_step(topic) == SQLITE_DONE;
      sqlite3_reset(topic);
      sqlite3_bind_int(link, 1, i % kGroups + 1);
      sqlite3_bind_int(link, 2, kGroups + i + 1);
      ok = ok && sqlite3_step(link) == SQLITE_DONE;
      sqlite3_reset(link);
    }
    sqlite3_finalize(topic);
    sqlite3_finalize(link);
    // The commit lies inside the measured time, as the refresh does for the stored topic set.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return ok;
  }
};

Sql& Sqls(bool on_file) {
  Session();
  static Sql memory, file;
  return on_file ? file : memory;
}

// Follows the steps of TopicBuild: opening the database and creating its tables are not timed, the
// inserts and the commit are.
void SqlBuild(benchmark::State& state, bool on_file) {
  if (Words().empty()) {
    state.SkipWithError("no text under /usr/share/doc");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!Sqls(on_file).Open(on_file)) {
      state.SkipWithError("SQLite does not open");
      return;
    }
    state.ResumeTiming();
    const double t0 = Now();
    if (!Sqls(on_file).Build()) state.SkipWithError("SQLite's build failed");
    // Read once, so that the recorded time and the ratio rest on the same figure.
    const double seconds = Now() - t0;
    Record(state, on_file ? "sqlite file build" : "sqlite memory build", seconds, kTopics);
    Compare(state, on_file ? "file build" : "edit build", seconds * 1e9 / kTopics);
  }
}

void SqlFinds(benchmark::State& state, bool on_file, bool by_value) {
  Sql& s = Sqls(on_file);
  if (s.db == nullptr) {
    state.SkipWithError("no SQLite database was built");
    return;
  }
  sqlite3_stmt* st = nullptr;
  // Prepared once, outside the timing, so a find costs a bind, a step and a reset. The NOCASE in
  // the query matches the collation of the indexes, which SQLite requires before it can use them.
  // Values may repeat, hence the LIMIT 1.
  sqlite3_prepare_v2(s.db,
                     by_value ? "SELECT id FROM topics WHERE value = ? COLLATE NOCASE LIMIT 1"
                              : "SELECT id FROM topics WHERE name = ? COLLATE NOCASE",
                     -1, &st, nullptr);
  for (auto _ : state) {
    const double t0 = Now();
    int found = 0;
    for (int i = 0; i < kTopics; ++i) {
      const std::string key = by_value ? Words()[static_cast<size_t>(i)] : Name(i);
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      found += sqlite3_step(st) == SQLITE_ROW;
      // Ends the query after its first row and makes the statement ready for the next key.
      sqlite3_reset(st);
    }
    if (found != kTopics) state.SkipWithError("a find failed");
    const double seconds = Now() - t0;
    Record(state,
           std::string(on_file ? "sqlite file" : "sqlite memory") + (by_value ? " value" : " name"),
           seconds, kTopics);
    // The edited set is held in memory, the topic database on file.
    Compare(state, std::string(on_file ? "file" : "edit") + (by_value ? " value" : " name"),
            seconds * 1e9 / kTopics);
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements, so this has
  // to come before the database is reopened or destroyed.
  sqlite3_finalize(st);
}

void BM_SqliteMemoryBuild(benchmark::State& state) {
  SqlBuild(state, false);
}
void BM_SqliteMemoryFindName(benchmark::State& state) {
  SqlFinds(state, false, false);
}
void BM_SqliteMemoryFindValue(benchmark::State& state) {
  SqlFinds(state, false, true);
}
void BM_SqliteFileBuild(benchmark::State& state) {
  SqlBuild(state, true);
}
void BM_SqliteFileFindName(benchmark::State& state) {
  SqlFinds(state, true, false);
}
void BM_SqliteFileFindValue(benchmark::State& state) {
  SqlFinds(state, true, true);
}

// A single iteration, since one pass already covers 100,000 operations. Real time is used because
// waiting for the disk does not show up in CPU time.
#define TPC_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()
// Each build stands before the finds that search its result; a find placed ahead of its build
// would be skipped.
TPC_BENCH(BM_TopicsEditedBuild);
TPC_BENCH(BM_TopicsEditedFindName);
TPC_BENCH(BM_TopicsEditedFindValue);
TPC_BENCH(BM_TopicsStoredBuild);
TPC_BENCH(BM_TopicsStoredFindName);
TPC_BENCH(BM_TopicsStoredFindValue);
// Registered after the topic benchmarks, whose recorded figures the ratios need.
TPC_BENCH(BM_SqliteMemoryBuild);
TPC_BENCH(BM_SqliteMemoryFindName);
TPC_BENCH(BM_SqliteMemoryFindValue);
TPC_BENCH(BM_SqliteFileBuild);
TPC_BENCH(BM_SqliteFileFindName);
TPC_BENCH(BM_SqliteFileFindValue);

}  // namespace
