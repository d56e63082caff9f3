// The word evaluator: a word node's program (its text and operator argument), its evaluation
// over a partition's word index, and the marking of its highlight instances.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>

#include "retrieval/retrieval_lib.h"

namespace {

EvWrdData* Data(const EvProg* program) {
  return program != nullptr ? static_cast<EvWrdData*>(program->data) : nullptr;
}

// The word's text as a node holds it: its Value, or empty.
char* NodeText(Gsv* gsv, TopicId node, int32_t* length) {
  char* text = nullptr;
  *length = 0;
  if (TpcTopicTextGet(gsv, node, TPC_ATTR_VALUE, &text, length) != 0) return nullptr;
  return text;
}

}  // namespace

int EvWrdStart(Gsv* gsv) {
  EvProgType row{EvWrdProgNew, EvWrdProgFree, EvWrdPartEval};
  return EvProgTypeSet(gsv, TPOP_EV_WORD, &row);
}

extern "C" {

ZYN_API int EvWrdProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context) {
  (void)context;
  if (program == nullptr) return -2;
  program->kind = 1;
  int32_t oparg = 0;
  if (TpcAttrIntGet(gsv, node, TPC_ATTR_OPARG, &oparg) != 0) oparg = 0;
  if (TpOp_isexpand(gsv, static_cast<int>(program->op & TPOP_OP_MASK))) {
    // Thesaurus and Suggest words are looked up as stems (with the word's modifiers) until the
    // assist expansion can rebuild them; the stamp records that no thesaurus took part.
    if (EvProgThdStamp(gsv, node, static_cast<int>(program->op), 0) != 0) return -2;
    program->op = static_cast<uint32_t>(
        TpOp_copymods(gsv, TPOP_STEM, static_cast<int>(program->op & TPOP_MOD_MASK)));
  }
  int32_t length = 0;
  char* text = NodeText(gsv, node, &length);
  const size_t n = text != nullptr ? strlen(text) : 0;
  auto* data = static_cast<EvWrdData*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>(sizeof(EvWrdData) + n + 1), HEAP_NO_COLOR));
  if (data == nullptr) {
    if (text != nullptr) TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, text);
    return EvNoMemory(gsv);
  }
  data->oparg = static_cast<uint32_t>(oparg);
  data->text[0] = '.';
  if (n != 0) memcpy(data->text + 1, text, n);
  data->text[n + 1] = '\0';
  if (text != nullptr) TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, text);
  program->data = data;
  return 0;
}

ZYN_API void EvWrdProgFree(Gsv* gsv, EvProg* program) {
  if (program == nullptr || program->data == nullptr) return;
  HEAP_free_huge(gsv, nullptr, program->data);
  program->data = nullptr;
}

ZYN_API int EvWrdPartEval(Gsv* gsv, EvProg* program, EvRequest* request) {
  if (program == nullptr || request == nullptr || request->state == nullptr) return -2;
  RetPart* state = request->state;
  EvOutputClear(state, request->output, request->width);
  request->restricted = 1;
  EvWrdData* data = Data(program);
  if (data == nullptr || data->text[1] == '\0') return 0;
  if (RetPartDbsOpen(gsv, state, RET_LEVEL_WORDS) != 0) return -2;
  if (state->words == nullptr) return 0;

  EvWordGather gather{};
  if (request->width != 1) {
    if (TpOp_evres(gsv, static_cast<int>(program->op)) == 1) {
      gather.weights = EV_WEIGHTS_MAXIMUM;
    } else if (EvDocLenLoad(gsv, state) == 0) {
      gather.weights = state->doc_lengths;
    } else {
      gather.weights = EV_WEIGHTS_DEFAULT;
    }
  }
  gather.filter = request->input;
  gather.width = request->width;
  gather.flags = static_cast<uint16_t>(program->op);
  gather.vector = request->output;
  RetCollector* c = state->collector;
  if (c != nullptr && !c->off) {
    gather.seen.bitmap = c->bitmap;
    gather.seen.list = c->list;
    gather.seen.count = c->count;
  }
  FwLookupCursor cursor{data->text, data->oparg, program->op, FW_KIND_PACKED};
  if (FwLookupCopy(gsv, &cursor, nullptr) == nullptr) return 0;
  int rc = FwListOpenTermDocs(gsv, state->words, &cursor, &gather, 0);
  if (c != nullptr && !c->off) {
    c->count = gather.seen.count;
    if (gather.seen.every_doc) c->off = 1;
  }
  if (rc == FW_E_WITHHELD) {
    // Every document has the maximum: not an error, but said.
    MSG_message(gsv, MCLASS_NOTICE, FW_E_WITHHELD);
    if (c != nullptr) c->off = 1;
    rc = 0;
  }
  if (rc < 0) return -2;
  if (request->store != 0 && EvStoredWrite(gsv, program, request) < 0) return -2;
  return 0;
}

ZYN_API int EvwrdBplusDelete(Gsv* gsv, TopicId topic) {
  return TpcTopicDelete(gsv, topic, 1) == 0 ? 0 : -2;
}

ZYN_API int EvwrdHighlight(Gsv* gsv, EvProg* program, HlTab* table) {
  EvWrdData* data = Data(program);
  if (data == nullptr || table == nullptr) return 0;
  HlTabEntry* entry = HlTabFind(gsv, table, data->text, static_cast<int32_t>(program->op),
                                static_cast<int32_t>(data->oparg));
  if (entry == nullptr) {
    UTL_internal_error(gsv, 1, "IERR: HlTabFind(gsv, %s, %s, %ld)", data->text,
                       TpOp_name_withoparg(gsv, static_cast<int>(program->op), 0),
                       static_cast<long>(data->oparg));
    return 0;
  }
  if (entry->flags & HLENT_SKIP) return 0;
  int n = 0;
  for (HlInst* i = entry->first; i != nullptr; i = i->next) {
    i->flags_length |= HLINST_MARKED;
    ++n;
  }
  return n;
}

}  // extern "C"
