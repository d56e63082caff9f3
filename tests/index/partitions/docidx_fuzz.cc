// Fuzzes the partition open's reader of a document database's document-index table ("_DOCIDX",
// pairs of a key and a document number ended by a zero key). One document database of eight
// documents is made per process; each input becomes its table (the first byte chooses the
// partition's first session key), and the partition is opened over it, its keys looked up
// through the session's map, the key map and the security check of a work list, and closed.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

constexpr int kDocs = 8;

const char kClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: d\n{\nvarwidth: ZynKgwKey hd\nfixwidth: _SECURITY 4 UNSIGNED-INTEGER\n"
    "fixwidth: _DOCID 4 UNSIGNED-INTEGER\n}\n"
    "data-table: g\n{\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _DOCIDX hg\n}\n}\n$$\n";

struct State {
  Gsv* gsv = nullptr;
  KdbHandle* ddd = nullptr;
  std::string base;  // the partition's path without extension
};

State* g_state = nullptr;

void Stop() {
  if (g_state == nullptr) return;
  PartPkgClose(g_state->gsv);
  KDB_destroy(g_state->gsv, g_state->ddd);
  zynGblEngineStop(g_state->gsv);
  delete g_state;
  g_state = nullptr;
}

State* Make() {
  if (g_state != nullptr) return g_state;
  auto* s = new State;
  s->gsv = zyn_fuzz::Session();
  if (zynGblEngineStart(s->gsv, nullptr) < 0) abort();
  const std::string cls = zyn_fuzz::WriteScratchFile(
      "docidx.ddd", reinterpret_cast<const uint8_t*>(kClass), sizeof kClass - 1);
  s->base = zyn_fuzz::ScratchDir() + "/part";
  if (KDB_open_create(s->gsv, &s->ddd, (s->base + ".ddd").c_str(), 0, 0, cls.c_str()) != 0) abort();
  for (int i = 0; i < kDocs; ++i) {
    const std::string key = "d" + std::to_string(i);
    if (KDBN_write_string(s->gsv, s->ddd, "ZynKgwKey", i, key.c_str()) != 0 ||
        KDBN_write_integer(s->gsv, s->ddd, "_DOCID", i, 100 + i) != 0)
      abort();
  }
  // Document 3 is deleted, as a build marks a skipped one.
  if (KDBN_write_integer(s->gsv, s->ddd, "_SECURITY", 3, static_cast<int32_t>(0x80000000u)) != 0 ||
      DddStampWrite(s->gsv, s->ddd, 5) != 0 || KDB_commit(s->gsv, s->ddd, 0) != 0)
    abort();
  g_state = s;
  atexit(Stop);  // before the session's own tear-down (atexit runs in reverse)
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State* s = Make();
  Gsv* gsv = s->gsv;
  const uint32_t first_key = size > 0 ? 1u + (uint32_t{data[0]} << 8) : 1u;
  const uint8_t* table = size > 0 ? data + 1 : data;
  const size_t n = size > 0 ? size - 1 : 0;
  if (KDBN_write_entry(gsv, s->ddd, "_DOCIDX", 0, table, static_cast<int32_t>(n)) != 0) return 0;
  PartOpenReq q{};
  q.path = s->base.c_str();
  q.level = PART_LEVEL_TABLE;
  q.ddd = s->ddd;
  q.sequence = -1;
  q.first_key = first_key;
  PartDbs* part = nullptr;
  if (PartOpen(gsv, &part, &q) == 0 && part != nullptr) {
    for (uint32_t k = first_key; k < first_key + kDocs + 2; ++k) {
      PartDbs* found = nullptr;
      uint16_t offset = 0;
      PartSesFind(gsv, k, &found, &offset);
    }
    for (int i = 0; i < kDocs + 1; ++i) {
      uint32_t id = 0;
      const std::string key = "d" + std::to_string(i);
      ZynMapKey(gsv, nullptr, key.c_str(), &id);
    }
    DocPrepWork* work = nullptr;
    if (DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work) == 0) {
      static const char* const kNames[] = {"d0", "d3", "d7", "nothing"};
      for (uint32_t i = 0; i < 4; ++i)
        DocPrepWorkAdd(work, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(kNames[i]), i, nullptr);
      uint32_t found = 0;
      zynDocSecurityCheck(gsv, nullptr, work, &found);
      DocPrepWorkFree(work);
    }
    PartClose(gsv, part, 0);
  }
  return 0;
}
