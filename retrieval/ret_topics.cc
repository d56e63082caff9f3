// The part_topics hook: what the index's topic step asks of the packages above it, as far as
// retrieval serves it (topic attributes, program contexts, compilation and evaluation over a
// partition). The system topic set's walk and the topic index's path come with the packages that
// own them; until they fill their entries the index makes no topic index.
#include <string.h>

#include <zyn/assist.h>
#include <zyn/dfld.h>
#include <zyn/heap.h>
#include <zyn/tpop.h>

#include "retrieval/retrieval_lib.h"

namespace {

uint32_t Attr(Gsv* gsv, uint32_t topic, int attribute) {
  int32_t v = 0;
  return TpcAttrIntGet(gsv, topic, attribute, &v) == 0 ? static_cast<uint32_t>(v) : 0;
}

uint32_t Link(Gsv* gsv, uint32_t id, int which) {
  static const int kAttr[4] = {TPC_ATTR_PLINK, TPC_ATTR_CLINK, TPC_ATTR_CNEXT, TPC_ATTR_CNODE};
  return which >= 0 && which < 4 ? Attr(gsv, id, kAttr[which]) : 0;
}

int32_t Iid(Gsv* gsv, uint32_t topic) {
  return static_cast<int32_t>(Attr(gsv, topic, TPC_ATTR_IID));
}
uint32_t Op(Gsv* gsv, uint32_t topic) {
  return Attr(gsv, topic, TPC_ATTR_OP);
}
uint32_t Stamp(Gsv* gsv, uint32_t topic) {
  return Attr(gsv, topic, TPC_ATTR_STAMP);
}

int ContextNew(Gsv* gsv, void** context) {
  *context = HEAP_alloc(gsv, nullptr, 4 * sizeof(uintptr_t), HEAP_NO_COLOR);
  return *context != nullptr ? 0 : EvNoMemory(gsv);
}

void ContextFree(Gsv* gsv, void* context) {
  if (context != nullptr) HEAP_free(gsv, nullptr, context);
}

int Compile(Gsv* gsv, void* context, uint32_t topic, int kind, void** program) {
  uintptr_t words[4] = {};
  if (context != nullptr) memcpy(words, context, sizeof words);
  words[3] = EV_CONTEXT_WITH_WIDTH(words[3], kind == 32 ? 32 : 16);
  EvProg* p = nullptr;
  int rc = EvProgNew(gsv, &p, topic, reinterpret_cast<uintptr_t>(words));
  *program = p;
  return rc < 0 ? -2 : 0;
}

void ProgramFree(Gsv* gsv, void* program) {
  EvProgFree(gsv, static_cast<EvProg*>(program));
}

int Evaluate(Gsv* gsv, void*, void* program, PartDbs* part, void* vector, int width) {
  if (program == nullptr || (width != 1 && width != 8)) return -2;
  RetPart* state = nullptr;
  if (RetPartNew(gsv, &state, nullptr, part, 0, 0) != 0) return -2;
  EvRequest request{};
  request.state = state;
  request.output = vector;
  request.width = static_cast<uint8_t>(width);
  request.candidates = 0xFFFF;
  int rc = EvPartEval(gsv, static_cast<EvProg*>(program), &request);
  int commit = RetPartFree(gsv, state, rc);
  return rc == 0 && commit == 0 ? 0 : -2;
}

// A merged topic result into a partition's topic index, stored as the evaluation itself stores
// one (its bytes after the leading zero units, its format and its stamp).
int ResultWrite(Gsv* gsv, KdbHandle* index, uint16_t count, int32_t id, int16_t stamp,
                const void* vector, int width) {
  if (index == nullptr || (width != 1 && width != 8)) return -2;
  PartDbs part{};  // stands for the partition: the set is bound already
  RetPart state{};
  state.part = &part;
  state.doc_count = count;
  state.bitset_size = static_cast<uint16_t>((uint32_t{count} + 7) / 8);
  RetTinvSet& set = stamp < 0 ? state.set_b : state.set_a;
  if (RetPartTinvBind(gsv, &set, index) != 0) return 1;
  state.set_a_tried = state.set_b_tried = 1;
  return EvPartResultWrite(gsv, id, stamp, vector, static_cast<uint8_t>(width), &state);
}

// The partition services open the preference "part_index" as the assist look-ups' partition
// descriptor and close it with their other tear-down steps.
int AssistOpen(Gsv* gsv, const char* descriptor) {
  return AssistPddOpen(gsv, descriptor) == 0 ? 0 : -2;
}

void AssistClose(Gsv* gsv) {
  AssistDbsClose(gsv);
}

const GsvPartTopics kTopics = {
    AssistOpen,
    AssistClose,
    DfldRegistryFree,  // fields_close
    PretCloseAll,      // retrieval_close: the session's searches
    nullptr,           // has_system_set: the topic files' package
    nullptr,           // index_path: the topic files' package
    nullptr,           // stamps
    nullptr,           // set_counts
    nullptr,           // topic
    Link,
    Iid,
    Op,
    Stamp,
    nullptr,  // print
    ContextNew,
    ContextFree,
    Compile,
    ProgramFree,
    Evaluate,
    ResultWrite,
};

}  // namespace

int RetTopicsInstall(Gsv* gsv) {
  gsv->hooks.part_topics = &kTopics;
  gsv->hooks.topics_changed = PretTopicsChanged;
  return 0;
}
