// Outline files on the work of knowledge bases: an outline of 100,000 topics (1,000 named groups
// of 99 word topics, words from the Debian documentation under /usr/share/doc) read into a topic
// database on file, written back out as an outline, and imported into a topic directory through
// the topic-set knowledge-base gateway; beside SQLite reading the same outline text into two
// indexed tables (topics with case-insensitive indexes on name and value, links with indexes on
// parent and child) in one transaction and writing them out as the same text, in the same run.
// Each reports MB/s of outline text; the SQLite benchmarks report the outline's time over
// SQLite's as "zyn_ratio". Without the documentation the benchmarks are skipped.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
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

// Words are harvested from local text, written once as an outline in a scratch folder, and that
// file feeds the load and import benchmarks. The benchmarks form a chain: the read leaves a topic
// database that the write opens, and the SQLite load leaves a database that the SQLite write
// opens. Each passes its seconds to Report, which keeps them in a static map so that a later
// SQLite benchmark can look up its counterpart. Registration order and the files in the scratch
// folder are therefore part of how the results come about.
constexpr int kGroups = 1000;
constexpr int kPerGroup = 99;  // with its group, 100 topics a group

const std::vector<std::string>& Words() {
  static std::vector<std::string> words;
  static bool read = false;
  // The flag, not the vector, marks the scan as done, so a machine without suitable text is not
  // scanned again on every call.
  if (read) return words;
  read = true;
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && (name == "copyright" || name.rfind("README", 0) == 0) &&
        it->file_size(ec) < (1 << 20))
      files.push_back(it->path().string());
  }
  // Directory order is unspecified. Sorting the paths makes the same installed files give the same
  // word sequence.
  std::sort(files.begin(), files.end());
  // 1000 * 99 = 99,000 words, exactly what OutlinePath consumes.
  const size_t wanted = static_cast<size_t>(kGroups) * kPerGroup;
  for (const std::string& f : files) {
    std::ifstream in(f);
    std::string word;
    for (char c; in.get(c) && words.size() < wanted;) {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += c;
      } else {
        // A word is a run of letters ended by some other character, kept when it has 2 to 39
        // letters: "GPL-3 or later." gives GPL, or, later.
        if (word.size() >= 2 && word.size() < 40) words.push_back(word);
        word.clear();
      }
    }
    if (words.size() >= wanted) break;
  }
  // Too few words are repeated in order until the count is reached: with 40,000 found, entry
  // 40,000 copies entry 0. The loop reads entries it appended itself, so i stays behind the end.
  // An empty list stays empty, which Ready reports.
  for (size_t i = 0; !words.empty() && words.size() < wanted; ++i) words.push_back(words[i]);
  return words;
}

// Owns a uniquely named temporary directory and deletes it with its contents on destruction.
// Scratch holds the one instance as a static, so the files last from benchmark to benchmark and go
// at process exit.
class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-otl-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable data(). The path is stored
    // only on success, so the destructor has nothing to remove otherwise.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Folder& Scratch() {
  static Folder folder;
  return folder;
}

// The outline: each group and its words.
const std::string& OutlinePath() {
  static std::string path;
  // The file is written on the first call only, and later calls return the stored path. Without
  // words the path stays empty, so the benchmarks go through Ready first.
  if (!path.empty() || Words().empty()) return path;
  std::string text = "$control: 1\n\n";
  size_t w = 0;
  for (int g = 0; g < kGroups; ++g) {
    text += "group_" + std::to_string(g) + " <Or> \n";
    // The index w runs on across the groups, from 0 to 98,999, so each topic takes the next
    // harvested word and Words must hold the full count.
    for (int i = 0; i < kPerGroup; ++i) text += "* \"" + Words()[w++] + "\" \n";
    text += "\n";
  }
  path = Scratch() / "topics.otl";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed out.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

double OutlineMegabytes() {
  return static_cast<double>(std::filesystem::file_size(OutlinePath())) / 1e6;
}

// Seconds on the steady clock, which never steps backwards. Only differences between two calls
// have a meaning.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> r;
  return r;
}

// Stores a benchmark's seconds under its key and sets its counters. With a peer, the ratio is the
// peer's stored time over this one: 0.5 s for "read" and 2 s for "sqlite_load" give 0.25, so a
// value below 1 means the outline code was faster. If the peer has not run, the counter is left
// out.
void Report(benchmark::State& state, const std::string& key, double seconds, const char* peer) {
  Seconds()[key] = seconds;
  state.counters["MB_per_s"] = OutlineMegabytes() / seconds;
  if (peer != nullptr) {
    auto it = Seconds().find(peer);
    if (it != Seconds().end()) state.counters["zyn_ratio"] = it->second / seconds;
  }
}

// A session of the public API (its start registers the knowledge-base gateways) over an
// installation that holds the topic databases' classes.
struct ApiSession {
  ApiSession() {
    // The class files are copied into the installation's common folder before the session starts.
    // Copies already there are overwritten, and a failed copy is not reported at this point.
    const std::string common = zyn_bench::Installation().home();
    std::error_code ignored;
    for (const char* cls : {"zyn20.std", "zyn20.sty"})
      std::filesystem::copy_file(std::string(ZYN_DATA_DIR) + "/common/" + cls, common + "/" + cls,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    ZynSessionNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.install_dir = zyn_bench::Installation().home();
    r.start_flags = UTL_DEBUG_QUIET;
    r.memory_cache = 32768;  // kilobytes
    // gsv is set only when the session was created, so a null gsv is the sign of failure that
    // Ready tests.
    if (ZynSessionNew(&session, &r) == 0) gsv = ZynSessionGetGsv(session);
  }
  ~ApiSession() {
    if (session != nullptr) ZynSessionFree(session);
  }
  ZynSession* session = nullptr;
  Gsv* gsv = nullptr;
};

ApiSession& Api() {
  static ApiSession s;
  return s;
}

bool Ready(benchmark::State& state) {
  // The text is checked first, so no session is started when there is nothing to measure.
  if (Words().empty()) {
    state.SkipWithError("no text under /usr/share/doc");
    return false;
  }
  if (Api().gsv == nullptr) {
    state.SkipWithError("no session");
    return false;
  }
  return true;
}

// Flags for the database that OtlReadStored fills, including the one to create it. OtlWriteStored
// opens the same file without that flag, as it must already exist.
constexpr uint32_t kStored = TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL64 | TPC_ACCESS_CREATE;

void OtlReadStored(benchmark::State& state) {
  if (!Ready(state)) return;
  Gsv* gsv = Api().gsv;
  double seconds = 0;
  for (auto _ : state) {
    const std::string db = Scratch() / "read.std";
    // Removing the file makes each iteration load into a new database and not into the previous
    // one's topics.
    std::filesystem::remove(db);
    const double start = Now();
    TopicSetDriver* set = nullptr;
    OtlReadRequest r{nullptr, OutlinePath().c_str(), 0, 0, 0, 0, nullptr};
    // The comma expression puts the handle into the request after TdrvTdbOpen has set it and
    // before OtlRead uses it. When the open fails, neither part of it runs.
    if (TdrvTdbOpen(gsv, &set, db.c_str(), kStored, 1) != 0 || (r.set = set, OtlRead(gsv, &r)) != 0)
      state.SkipWithError("the outline was not read");
    // The close comes before the clock is read, so its cost belongs to the measured time.
    if (set != nullptr) TdrvTdbClose(gsv, set);
    seconds = Now() - start;
  }
  Report(state, "read", seconds, nullptr);
}

void OtlWriteStored(benchmark::State& state) {
  if (!Ready(state)) return;
  Gsv* gsv = Api().gsv;
  // This is the database OtlReadStored left in the scratch folder, so that benchmark has to run
  // first.
  const std::string db = Scratch() / "read.std";
  double seconds = 0;
  for (auto _ : state) {
    const double start = Now();
    TopicSetDriver* set = nullptr;
    const std::string out = Scratch() / "written.otl";
    if (TdrvTdbOpen(gsv, &set, db.c_str(), TPC_ACCESS_SYSTEM, 1) != 0 ||
        OtlWrite(gsv, set, 0, nullptr, reinterpret_cast<uintptr_t>(out.c_str()), 0) != 0)
      state.SkipWithError("the outline was not written");
    if (set != nullptr) TdrvTdbClose(gsv, set);
    seconds = Now() - start;
  }
  Report(state, "write", seconds, nullptr);
}

void GatewayImport(benchmark::State& state) {
  if (!Ready(state)) return;
  Gsv* gsv = Api().gsv;
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    // The round number gives every iteration a directory name of its own: kb0, kb1 and so on.
    const std::string dir = Scratch() / ("kb" + std::to_string(round++));
    KbgwLocation location{0, dir.c_str()};
    KgwSession* s = nullptr;
    KgwTable* t = nullptr;
    if (KgwSessionNew(gsv, Api().session, &s, nullptr, KGW_STD_GATEWAY, &location, 0) < 0 ||
        KgwTableNew(gsv, s, &t, "KB", 1) < 0) {
      state.SkipWithError("the knowledge base does not open");
      break;
    }
    const char* key = "I";
    // Five strings for the one key, the first being the outline's path. The 5 in the request below
    // must match this array's length.
    const char* values[] = {OutlinePath().c_str(), "1", "0", "0", "0"};
    KgwUpdateRequest r{sizeof r, KGW_VERSION, 1, &key, 5, values, nullptr};
    // Only the update is timed. Opening and freeing the session and table fall outside, unlike in
    // OtlReadStored, which includes its open and close.
    const double start = Now();
    if (KgwTableUpdate(gsv, t, &r) != 0) state.SkipWithError("the import failed");
    seconds = Now() - start;
    KgwTableFree(gsv, t);
    KgwSessionFree(gsv, s);
  }
  Report(state, "import", seconds, nullptr);
}

// ---- SQLite: the same outline text into two indexed tables and out again. ----

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void SqliteLoad(benchmark::State& state) {
  if (!Ready(state)) return;
  double seconds = 0;
  for (auto _ : state) {
    const std::string path = Scratch() / "topics.sqlite";
    // An existing file would already hold the tables, and CREATE TABLE would fail.
    std::filesystem::remove(path);
    const double start = Now();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              Exec(db,
                   "CREATE TABLE topics(id INTEGER PRIMARY KEY, name TEXT, value TEXT, op INT);"
                   "CREATE INDEX topics_name ON topics(name COLLATE NOCASE);"
                   "CREATE INDEX topics_value ON topics(value COLLATE NOCASE);"
                   "CREATE TABLE links(parent INT, child INT, pos INT);"
                   "CREATE INDEX links_parent ON links(parent, pos);"
                   "CREATE INDEX links_child ON links(child);"
                   "BEGIN");
    sqlite3_stmt* topic = nullptr;
    sqlite3_stmt* link = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db, "INSERT INTO topics(name, value, op) VALUES(?, ?, ?)", -1, &topic,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT INTO links VALUES(?, ?, ?)", -1, &link, nullptr) ==
             SQLITE_OK;
    std::ifstream in(OutlinePath());
    std::string line;
    sqlite3_int64 group = 0;
    int pos = 0;
    while (ok && std::getline(in, line)) {
      // Blank separator lines and the "$control" line carry no topic.
      if (line.empty() || line[0] == '$') continue;
      const bool child = line[0] == '*';
      const size_t open = line.find('"');
      // For the line * "Apache" the quotes are at 2 and 9, so substr(3, 6) gives Apache. A group
      // line is cut at its first space: group_7 <Or> gives group_7.
      std::string text = child ? line.substr(open + 1, line.rfind('"') - open - 1)
                               : line.substr(0, line.find(' '));
      sqlite3_reset(topic);
      if (child) {
        // Words have no name and groups no value. SqliteWrite depends on this, as it finds the
        // groups by a name that is not null.
        sqlite3_bind_null(topic, 1);
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the string lasts
        // for just one pass of the loop.
        sqlite3_bind_text(topic, 2, text.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_text(topic, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_null(topic, 2);
      }
      sqlite3_bind_int(topic, 3, child ? TPOP_WORD : TPOP_OR);
      ok = sqlite3_step(topic) == SQLITE_DONE;
      if (!child) {
        // The integer primary key is the row id, so this is the group's id. It is kept as the
        // parent of the child lines that follow, and positions restart at 0.
        group = sqlite3_last_insert_rowid(db);
        pos = 0;
        continue;
      }
      sqlite3_reset(link);
      sqlite3_bind_int64(link, 1, group);
      // Read before the link is inserted, while the last row id is still that of the word just
      // added. The link's own insert changes it.
      sqlite3_bind_int64(link, 2, sqlite3_last_insert_rowid(db));
      sqlite3_bind_int(link, 3, pos++);
      ok = ok && sqlite3_step(link) == SQLITE_DONE;
    }
    sqlite3_finalize(topic);
    sqlite3_finalize(link);
    ok = ok && Exec(db, "COMMIT");
    // If an insert failed there was no COMMIT, and closing the connection rolls the open
    // transaction back.
    sqlite3_close(db);
    seconds = Now() - start;
    if (!ok) state.SkipWithError("SQLite failed");
  }
  Report(state, "sqlite_load", seconds, "read");
}

void SqliteWrite(benchmark::State& state) {
  if (!Ready(state)) return;
  double seconds = 0;
  for (auto _ : state) {
    const double start = Now();
    sqlite3* db = nullptr;
    sqlite3_stmt* groups = nullptr;
    sqlite3_stmt* words = nullptr;
    bool ok =
        sqlite3_open((Scratch() / "topics.sqlite").c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT id, name FROM topics WHERE name IS NOT NULL ORDER BY id", -1,
                           &groups, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT t.value FROM links l JOIN topics t ON t.id = l.child "
                           "WHERE l.parent = ? ORDER BY l.pos",
                           -1, &words, nullptr) == SQLITE_OK;
    std::string text = "$control: 1\n\n";
    while (ok && sqlite3_step(groups) == SQLITE_ROW) {
      text += reinterpret_cast<const char*>(sqlite3_column_text(groups, 1));
      text += " <Or> \n";
      // The inner query is prepared once and rerun for each group, so it must be reset before its
      // parent id is bound again.
      sqlite3_reset(words);
      sqlite3_bind_int64(words, 1, sqlite3_column_int64(groups, 0));
      while (sqlite3_step(words) == SQLITE_ROW) {
        text += "* \"";
        text += reinterpret_cast<const char*>(sqlite3_column_text(words, 0));
        text += "\" \n";
      }
      text += "\n";
    }
    sqlite3_finalize(groups);
    sqlite3_finalize(words);
    sqlite3_close(db);
    // The stream is closed within this statement, so writing the file counts in the time read
    // next.
    std::ofstream(Scratch() / "sqlite.otl", std::ios::binary) << text;
    seconds = Now() - start;
    if (!ok) state.SkipWithError("SQLite failed");
  }
  Report(state, "sqlite_write", seconds, "write");
}

}  // namespace

// The order of registration is the order of running and has to stay: OtlWriteStored needs the
// database from OtlReadStored, SqliteWrite needs the one from SqliteLoad, and the SQLite ratios
// need the earlier "read" and "write" times. One iteration each means a single pass is what gets
// reported.
BENCHMARK(OtlReadStored)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OtlWriteStored)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(GatewayImport)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteWrite)->Iterations(1)->Unit(benchmark::kMillisecond);
