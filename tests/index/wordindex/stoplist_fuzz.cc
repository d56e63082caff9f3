// Fuzzes the word-index build's reader of stop lists and of their compiled form. One source of two
// documents is made per process; each input (first byte even) becomes the style's stop list
// "fuzz.stp", or (first byte odd) the compiled list "fuzz.stc" beside a fixed stop list and newer
// than it, and the build runs over the documents: the list is compiled into the stop lexer (its
// words quoted into patterns), or the compiled form loaded and rebuilt when it does not load or is
// not the list's, and every document is passed through it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/fuzz_session.h"

namespace {

const char kSourceClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: d\n{\nvarwidth: ZynKgwKey hd\nvarwidth: DOC hd\n"
    "fixwidth: _SECURITY 4 UNSIGNED-INTEGER\nfixwidth: _DOCID 4 UNSIGNED-INTEGER\n}\n"
    "data-table: g\n{\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _DOCIDX hg\n}\n}\n$$\n";

const char kIndexClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: w\n{\nvarwidth: FwText hw\nvarwidth: FwData hw\n"
    "fixwidth: FwEncode 1 UNSIGNED-INTEGER\nfixwidth: FwData_SZ 4 UNSIGNED-INTEGER\n"
    "fixwidth: FwData_OF 4 UNSIGNED-INTEGER\n}\n"
    "data-table: b\n{\nfixwidth: FwBTree 3 TEXT\n}\n"
    "data-table: g\n{\nconstant: Types TEXT \"Word\"\nconstant: Config TEXT \"PSW\"\n"
    "constant: Word TEXT \"\"\nconstant: Zone TEXT \"\"\nconstant: Attr TEXT \"\"\n"
    "fixwidth: _VERSION 4 UNSIGNED-INTEGER\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\n"
    "fixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n}\n$$\n";

const char kStopList[] = "the\nc++\n\"quoted\"\nback\\slash\n";

struct State {
  Gsv* gsv = nullptr;
  std::string source, index, stp, stc;
  DocPrepWork* work = nullptr;
};

State* g_state = nullptr;

void Stop() {
  if (g_state == nullptr) return;
  DocPrepWorkFree(g_state->work);
  zynGblEngineStop(g_state->gsv);
  delete g_state;
  g_state = nullptr;
}

void Write(const std::string& path, const void* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

// Flushes are skipped: what a crash would keep does not matter here, and they would take most of
// each run's time.
int NoFlush(int) {
  return 0;
}

State* Make() {
  if (g_state != nullptr) return g_state;
  static KosSyscalls table = *kos_syscalls_swap(nullptr);
  kos_syscalls_swap(&table);
  table.fsync = NoFlush;
  auto* s = new State;
  s->gsv = zyn_fuzz::Session();
  Gsv* gsv = s->gsv;
  if (zynGblEngineStart(gsv, nullptr) < 0) abort();
  const std::string dir = zyn_fuzz::ScratchDir();
  Write(dir + "/fuzz.ddd", kSourceClass, sizeof kSourceClass - 1);
  Write(dir + "/fuzz.did", kIndexClass, sizeof kIndexClass - 1);
  s->source = dir + "/docs.ddd";
  s->index = dir + "/docs.did";
  s->stp = dir + "/fuzz.stp";
  s->stc = dir + "/fuzz.stc";
  KdbHandle* db = nullptr;
  if (KDB_open_create(gsv, &db, s->source.c_str(), 0, 0, (dir + "/fuzz.ddd").c_str()) != 0) abort();
  const char* const texts[] = {"The c++ compiler \"quoted\" back\\slash words THE end",
                               "a second document of words, and the stop words: the THE"};
  for (int i = 0; i < 2; ++i) {
    const std::string key = "d" + std::to_string(i);
    if (KDBN_write_string(gsv, db, "ZynKgwKey", i, key.c_str()) != 0 ||
        KDBN_write_string(gsv, db, "DOC", i, texts[i]) != 0)
      abort();
  }
  if (DddStampWrite(gsv, db, 3) != 0 || KDB_commit(gsv, db, 0) != 0) abort();
  KDB_destroy(gsv, db);
  static const char* const kNames[] = {"d0", "d1"};
  if (DocPrepWorkNew(gsv, nullptr, 0, nullptr, &s->work) != 0) abort();
  for (uint32_t i = 0; i < 2; ++i)
    if (DocPrepWorkAdd(s->work, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(kNames[i]), i,
                       nullptr) != 0)
      abort();
  g_state = s;
  atexit(Stop);  // before the session's own tear-down (atexit runs in reverse)
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State* s = Make();
  Gsv* gsv = s->gsv;
  const bool compiled = size > 0 && (data[0] & 1) != 0;
  const uint8_t* rest = size > 0 ? data + 1 : data;
  // A list of a few hundred bytes holds every case; longer ones only make the lexer's compile
  // slower.
  const size_t n = size > 0 ? std::min<size_t>(size - 1, 600) : 0;
  unlink(s->index.c_str());
  if (compiled) {
    Write(s->stp, kStopList, sizeof kStopList - 1);
    Write(s->stc, rest, n);  // written after the list: newer, so it is loaded first
  } else {
    unlink(s->stc.c_str());
    Write(s->stp, rest, n);
  }
  for (uint32_t i = 0; i < s->work->count; ++i) s->work->entries[i].flags &= DOC_PREP_NAME;
  FwiDrv request{};
  request.source_name = s->source.c_str();
  request.index_name = s->index.c_str();
  request.work = s->work;
  FwiDrvRun(gsv, &request);
  FwiDrvClose(gsv, &request);
  return 0;
}
