// Fuzzes the topic-index merge's reader of stored topic results. Each input becomes two source
// topic indexes: their document counts, then per topic and source a stamp, a 16-bit flag (format
// and skipped units), a length and the stored bytes; they are merged into a target topic index
// (emptied before each input) through the session's result writer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "runtime/gsv.h"
#include "support/fuzz_session.h"

namespace {

const char kClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: t\n{\nfixwidth: STAMP 4 UNSIGNED-INTEGER\n"
    "fixwidth: FLAG 2 UNSIGNED-INTEGER\nvarwidth: TINV ht\n}\n"
    "data-table: g\n{\nfixwidth: NUMDOCS 4 UNSIGNED-INTEGER\n"
    "fixwidth: TOPSTAMP_MAJ 4 UNSIGNED-INTEGER\nfixwidth: TOPSTAMP_MIN 4 UNSIGNED-INTEGER\n"
    "fixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n}\n$$\n";

struct State {
  Gsv* gsv = nullptr;
  KdbHandle* sources[2] = {nullptr, nullptr};
  KdbHandle* target = nullptr;
  std::string paths[2];
  GsvPartTopics hook{};
};

State* g_state = nullptr;

void Stop() {
  if (g_state == nullptr) return;
  for (KdbHandle* h : g_state->sources) KDB_destroy(g_state->gsv, h);
  KDB_destroy(g_state->gsv, g_state->target);
  g_state->gsv->hooks.part_topics = nullptr;
  zynGblEngineStop(g_state->gsv);
  delete g_state;
  g_state = nullptr;
}

State* Make() {
  if (g_state != nullptr) return g_state;
  // Durability is not under test: commits skip the flushes, which would take most of each run.
  static KosSyscalls calls = *kos_syscalls_swap(nullptr);
  kos_syscalls_swap(&calls);
  calls.fsync = [](int) { return 0; };
  auto* s = new State;
  s->gsv = zyn_fuzz::Session();
  if (zynGblEngineStart(s->gsv, nullptr) < 0) abort();
  const GsvPartTopics* installed = s->gsv->hooks.part_topics;
  if (installed == nullptr || installed->result_write == nullptr) abort();
  s->hook = *installed;
  // A partition's topic index is the partition's path with "sid".
  s->hook.index_path = [](Gsv* g, const char* partition, char* out, int size) {
    const std::string p = std::string(partition) + ".sid";
    return STR_0ncpy(g, out, p.c_str(), size) >= 0 ? 0 : -2;
  };
  s->gsv->hooks.part_topics = &s->hook;
  const std::string cls = zyn_fuzz::WriteScratchFile(
      "tmrg.sid", reinterpret_cast<const uint8_t*>(kClass), sizeof kClass - 1);
  for (int i = 0; i < 2; ++i) {
    s->paths[i] = zyn_fuzz::ScratchDir() + "/src" + std::to_string(i);
    if (KDB_open_create(s->gsv, &s->sources[i], (s->paths[i] + ".sid").c_str(), 0, 0,
                        cls.c_str()) != 0)
      abort();
  }
  const std::string target = zyn_fuzz::ScratchDir() + "/merged.sid";
  if (KDB_open_create(s->gsv, &s->target, target.c_str(), 0, 0, cls.c_str()) != 0) abort();
  g_state = s;
  atexit(Stop);  // before the session's own tear-down (atexit runs in reverse)
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State* s = Make();
  Gsv* gsv = s->gsv;
  if (size < 3) return 0;
  size_t at = 3;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const int topics = 1 + data[2] % 8;
  for (int i = 0; i < 2; ++i) {
    KdbHandle* db = s->sources[i];
    if (KDB_truncate(gsv, db) != 0) return 0;
    KDBN_write_integer(gsv, db, "NUMDOCS", 0, data[i] * 3);
    KDBN_write_integer(gsv, db, "TOPSTAMP_MAJ", 0, 1);
    KDBN_write_integer(gsv, db, "TOPSTAMP_MIN", 0, 2);
  }
  for (int t = 0; t < topics; ++t)
    for (int i = 0; i < 2; ++i) {
      KdbHandle* db = s->sources[i];
      const int32_t stamp = byte() % 4;
      const int32_t flag = byte() | byte() << 8;
      const size_t length = byte() % 64;
      const size_t n = at + length <= size ? length : size - at;
      KDBN_write_integer(gsv, db, "STAMP", t, stamp);
      KDBN_write_integer(gsv, db, "FLAG", t, flag);
      KDBN_write_entry(gsv, db, "TINV", t, data + at, static_cast<int32_t>(n));
      at += n;
    }
  for (KdbHandle* db : s->sources) KDB_commit(gsv, db, 0);
  if (KDB_truncate(gsv, s->target) != 0) return 0;
  const char* names[2] = {s->paths[0].c_str(), s->paths[1].c_str()};
  TmrgReq q{};
  q.topic_set = "system";
  q.target = s->target;
  q.sources = names;
  q.source_count = 2;
  TmrgDrvRun(gsv, &q);
  return 0;
}
