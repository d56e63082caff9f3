// The part_topics hook: what the index's topic step and the partition services ask of the
// packages above the index, as far as retrieval serves it (the assist descriptor, the system
// topic set's walk, counts and stamps, topic attributes, program contexts, compilation and
// evaluation over a partition). Where a partition opened by the services finds its topic index
// comes with the topic files; until then such a partition opens none.
#include <string.h>

#include <zyn/assist.h>
#include <zyn/dfld.h>
#include <zyn/format.h>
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

// The session's system topic set (16): the topics the index keeps stored evaluations of.
TopicSetDriver* System(Gsv* gsv) {
  return TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0);
}

int HasSystemSet(Gsv* gsv) {
  return System(gsv) != nullptr ? 1 : 0;
}

// A header value of the system set (a header read passes 0 in: a value other than 0 writes).
bool Header(Gsv* gsv, TopicSetDriver* set, int index, uint32_t* out) {
  intptr_t value = 0;
  if (set == nullptr || TpcSetValueGet(gsv, set, index, &value) != 0 || value < 0) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

int Stamps(Gsv* gsv, uint32_t* major, uint32_t* minor) {
  *major = *minor = 0;
  TopicSetDriver* set = System(gsv);
  if (set == nullptr) return 0;  // no topic set: the stamps of none
  return Header(gsv, set, TPC_HDR_MAJOR, major) && Header(gsv, set, TPC_HDR_MINOR, minor) ? 0 : -2;
}

// The topics to walk (indexes 1 to count - 1 hold topics) and the entries the topic index keeps
// (one per internal id, up to the largest).
int SetCounts(Gsv* gsv, uint32_t* count, uint32_t* second) {
  *count = *second = 0;
  TopicSetDriver* set = System(gsv);
  if (set == nullptr) return 0;
  uint32_t topics = 0, largest = 0;
  if (!Header(gsv, set, TPC_HDR_TOPICS, &topics) || !Header(gsv, set, TPC_HDR_MAXIID, &largest))
    return -2;
  *count = topics;
  *second = largest + 1;
  return 0;
}

// The id of the index-th topic of the system set, 0 for a deleted slot or past the end.
uint32_t Topic(Gsv* gsv, uint32_t index) {
  TopicSetDriver* set = System(gsv);
  uint32_t topics = 0;
  if (set == nullptr || index == 0 || index > TPC_INDEX_MASK ||
      !Header(gsv, set, TPC_HDR_TOPICS, &topics) || index >= topics)
    return 0;
  const TopicId id = set->base | index;
  int32_t flags = 0;
  if (TpcAttrIntGet(gsv, id, TPC_ATTR_FLAGS, &flags) != 0 || (flags & TPC_FLAG_DELETED)) return 0;
  return id;
}

// A topic as the index's trace names it: its name, or its id.
int Print(Gsv* gsv, uint32_t topic, char* out, int size) {
  const char* name = TPC_sugar_text(gsv, topic, TPC_ATTR_NAME);
  const int n = name != nullptr && name[0] != '\0'
                    ? STR_sprintf(gsv, out, size, "%s", name)
                    : STR_sprintf(gsv, out, size, "#%u", static_cast<unsigned>(topic & 0xFFFFFF));
  return n >= 0 ? 0 : -2;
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
    AssistOpen,        // assist_open: the descriptor of "part_index"
    AssistClose,       // assist_close
    DfldRegistryFree,  // fields_close
    PretCloseAll,      // retrieval_close: the session's searches
    HasSystemSet,      // has_system_set
    nullptr,           // index_path: a partition's topic index is found by the topic files
    Stamps,            // stamps
    SetCounts,         // set_counts
    Topic,             // topic
    Link,              // link
    Iid,               // iid
    Op,                // op
    Stamp,             // topic_stamp
    Print,             // print
    ContextNew,        // context_new
    ContextFree,       // context_free
    Compile,           // compile
    ProgramFree,       // program_free
    Evaluate,          // evaluate
    ResultWrite,       // result_write
};

}  // namespace

int RetTopicsInstall(Gsv* gsv) {
  gsv->hooks.part_topics = &kTopics;
  gsv->hooks.topics_changed = PretTopicsChanged;
  return 0;
}
