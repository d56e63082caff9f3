// A filter's text comes from query text and topic files: any "field value" text under any filter
// operator must give a program or a clean refusal, and its pruning against a partition index of
// every value type must decide, leave undecided or fail, never read outside a value. The input:
// one byte choosing the operator, one byte of modifiers and the partition, then the filter text.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

const char kPdd[] =
    "$control: 1\ndescriptor:\n{\ndata-table: p\n{\nvarwidth: _PDD_PARTNAME hpn\n"
    "fixwidth: N 4 SIGNED-INTEGER\nfixwidth: U_MI 2 UNSIGNED-INTEGER\n"
    "fixwidth: U_MX 2 UNSIGNED-INTEGER\nvarwidth: T hpt\nfixwidth: D_MI 4 DATE\n"
    "fixwidth: D_MX 4 DATE\nfixwidth: X_MI 4 XDATE\nfixwidth: X_MX 4 XDATE\n"
    "fixwidth: F_MI 8 FLOAT\nfixwidth: F_MX 8 FLOAT\nvarwidth: S_MI hps\nvarwidth: S_MX hps\n"
    "varwidth: _PDD_VALID hpb\n}\n}\n$$\n";

const int kOps[] = {TPOP_EQ,        TPOP_GT,       TPOP_LT,       TPOP_GE,      TPOP_LE,
                    TPOP_SUBSTRING, TPOP_STARTS,   TPOP_ENDS,     TPOP_MATCHES, TPOP_SEC,
                    TPOP_THROUGH,   TPOP_CONTAINS, TPOP_TYPOEQUAL};

struct State {
  Gsv* gsv = nullptr;
  TopicSetDriver* set = nullptr;
  bool own_sets = false;  // the sets were opened here (the engine's start had none)
};
State* g_state = nullptr;

void Stop() {
  if (g_state == nullptr) return;
  AssistPddOpen(g_state->gsv, nullptr);
  if (g_state->own_sets) TpcSessionSetsClose(g_state->gsv);
  zynGblEngineStop(g_state->gsv);
  delete g_state;
  g_state = nullptr;
}

State* Make() {
  if (g_state != nullptr) return g_state;
  auto* s = new State;
  s->gsv = zyn_fuzz::Session();
  Gsv* gsv = s->gsv;
  if (zynGblEngineStart(gsv, nullptr) < 0) abort();
  s->set = TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
  if (s->set == nullptr) {
    if (TpcSessionSetsOpen(gsv, nullptr) != 0) abort();
    s->own_sets = true;
    s->set = TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
  }
  if (s->set == nullptr) abort();
  const std::string cls = zyn_fuzz::WriteScratchFile(
      "pdd.ddd", reinterpret_cast<const uint8_t*>(kPdd), sizeof kPdd - 1);
  const std::string path = zyn_fuzz::ScratchDir() + "/parts";
  KdbHandle* db = nullptr;
  if (KDB_open_create(gsv, &db, (path + ".pdd").c_str(), 0, 0, cls.c_str()) != 0) abort();
  // Two partitions: one with every value valid, one with the valid bits cut short.
  const uint8_t float_low[8] = {0x40, 0x00, 0, 0, 0, 0, 0, 0};
  const uint8_t float_high[8] = {0x40, 0x59, 0, 0, 0, 0, 0, 0};
  for (int32_t r = 0; r < 2; ++r) {
    const char* name = r == 0 ? "p0" : "p1";
    KDBN_write_string(gsv, db, "_PDD_PARTNAME", r, name);
    KDBN_write_integer(gsv, db, "N", r, -17);
    KDBN_write_integer(gsv, db, "U_MI", r, 3);
    KDBN_write_integer(gsv, db, "U_MX", r, 60000);
    KDBN_write_string(gsv, db, "T", r, "Some Text");
    KDBN_write_integer(gsv, db, "D_MI", r, 1577880000);
    KDBN_write_integer(gsv, db, "D_MX", r, 1580000000);
    KDBN_write_integer(gsv, db, "X_MI", r, 26000000);
    KDBN_write_integer(gsv, db, "X_MX", r, 26400000);
    KDBN_write_entry(gsv, db, "F_MI", r, float_low, 8);
    KDBN_write_entry(gsv, db, "F_MX", r, float_high, 8);
    KDBN_write_string(gsv, db, "S_MI", r, "apple");
    KDBN_write_string(gsv, db, "S_MX", r, "pear");
    const std::string valid(r == 0 ? 8 : 1, '\xFF');
    KDBN_write_entry(gsv, db, "_PDD_VALID", r, valid.data(), static_cast<int32_t>(valid.size()));
  }
  if (KDB_destroy(gsv, db) != 0) abort();
  if (AssistPddOpen(gsv, path.c_str()) != 0) abort();
  g_state = s;
  atexit(Stop);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State* s = Make();
  Gsv* gsv = s->gsv;
  if (size < 2) return 0;
  int32_t op = kOps[data[0] % (sizeof kOps / sizeof kOps[0])];
  if (data[1] & 1) op |= TPOP_MOD_NOT;
  if (data[1] & 2) op |= TPOP_MOD_CASE;
  const char* partition = (data[1] & 4) ? "p1" : "p0";
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  text.resize(strlen(text.c_str()));
  TopicId topic = 0;
  if (TpcTopicCreate(gsv, s->set, &topic, nullptr, op & TPOP_OP_MASK) != 0) return 0;
  if (TpcTopicOpSet(gsv, topic, 3, op, 0, 0) == 0 &&
      TpcTopicTextSet(gsv, topic, TPC_ATTR_VALUE, text.c_str(),
                      static_cast<int32_t>(text.size() + 1)) == 0) {
    EvProg* program = nullptr;
    if (EvProgNew(gsv, &program, topic, 0) == 0 && program != nullptr) {
      const auto* d = static_cast<const EvFldData*>(program->data);
      int all = 0;
      // "_TypoEqual" is decided against its compiled pattern, as the evaluator passes it.
      const char* value = d->pattern != nullptr ? reinterpret_cast<const char*>(d->pattern)
                                                : d->text + d->value_offset;
      RetPartPrune(gsv, partition, d->text, static_cast<int32_t>(program->op), value, &all);
      EvProgFree(gsv, program);
    }
  }
  TpcTopicDelete(gsv, topic, 0);
  return 0;
}
