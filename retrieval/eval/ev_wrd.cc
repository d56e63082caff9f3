// The word evaluator: a word node's program (its text and operator argument), its evaluation
// over a partition's word index, and the marking of its highlight instances.
#include <string.h>

#include <string>
#include <vector>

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

constexpr char kMark[] = "[-]";

// Splits text at its split marks (marks at the very start are skipped): the parts, or none when
// the word has no mark, more than two, or an empty part.
std::vector<std::string> SplitParts(const char* text) {
  std::string word(text);
  size_t from = 0;
  while (word.compare(from, 3, kMark) == 0) from += 3;
  std::vector<std::string> parts;
  size_t at = from;
  for (;;) {
    size_t mark = word.find(kMark, at);
    if (mark == std::string::npos) break;
    parts.push_back(word.substr(at, mark - at));
    at = mark + 3;
  }
  if (parts.empty() || parts.size() > 2) return {};
  parts.push_back(word.substr(at));
  // A mark at the end or two marks in a row split nothing off.
  for (const std::string& part : parts)
    if (part.empty()) return {};
  return parts;
}

// A leaf of the alternatives: the word with the operator and argument.
int Leaf(Gsv* gsv, TopicSetDriver* set, TopicId parent, const std::string& text, int32_t op,
         int32_t oparg) {
  TopicId t = 0;
  if (TpcTopicCreate(gsv, set, &t, nullptr, op & TPOP_OP_MASK) != 0) return -2;
  if (TpcTopicValueSet(gsv, t, text.c_str()) != 0 || TpcTopicOpSet(gsv, t, 3, op, oparg, 0) != 0 ||
      TpcTopicLink(gsv, nullptr, parent, t, -1, nullptr, 0) != 0) {
    TpcTopicDelete(gsv, t, 1);
    return -2;
  }
  return 0;
}

}  // namespace

int EvWrdStart(Gsv* gsv) {
  EvProgType row{EvWrdProgNew, EvWrdProgFree, EvWrdPartEval};
  return EvProgTypeSet(gsv, TPOP_EV_WORD, &row);
}

extern "C" {

ZYN_API int EvWrdProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context) {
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
  if ((program->op & TPOP_OP_MASK) == TPOP_WILDCARD && text != nullptr) {
    // A split word is rebuilt in place as its alternatives.
    TopicId alternatives = 0;
    int split = EvwrdSplitTopic(gsv, static_cast<int32_t>(program->op), text, oparg, &alternatives);
    if (split != 1) {
      TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, text);
      if (split < 0) return -2;
      int rc = EvProgCreateAt(gsv, program, alternatives, context);
      EvwrdBplusDelete(gsv, alternatives);
      program->node = node;
      return rc;
    }
  }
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

ZYN_API int EvwrdSplitTopic(Gsv* gsv, int32_t op, const char* text, int32_t oparg, TopicId* out) {
  if (out == nullptr) return -2;
  *out = 0;
  if (text == nullptr) return 1;
  const std::vector<std::string> p = SplitParts(text);
  if (p.empty()) return 1;
  // The alternatives, in order: the parts joined, then with blanks (phrases), then hyphenated.
  std::vector<std::vector<std::string>> alternatives;
  if (p.size() == 2) {
    alternatives = {{p[0] + p[1]}, {p[0], p[1]}, {p[0] + "-" + p[1]}};
  } else {
    alternatives = {{p[0] + p[1] + p[2]},
                    {p[0] + p[1], p[2]},
                    {p[0], p[1] + p[2]},
                    {p[0], p[1], p[2]},
                    {p[0] + "-" + p[1] + "-" + p[2]}};
  }
  const int32_t leaf_op = (op & TPOP_MOD_CASE) ? TPOP_WORD | TPOP_MOD_CASE : TPOP_STEM;
  TopicSetDriver* set = TpcDefaultSet(gsv, nullptr);
  if (set == nullptr) return -2;
  TopicId any = 0;
  if (TpcTopicCreate(gsv, set, &any, nullptr, TPOP_ANY) != 0) return -2;
  int rc = TpcTopicOpSet(gsv, any, 1, (op & TPOP_MOD_MANY) ? TPOP_ANY | TPOP_MOD_MANY : TPOP_ANY, 0,
                         0) == 0
               ? 0
               : -2;
  for (const auto& words : alternatives) {
    if (rc != 0) break;
    if (words.size() == 1) {
      rc = Leaf(gsv, set, any, words[0], leaf_op, oparg);
      continue;
    }
    TopicId phrase = 0;
    if (TpcTopicCreate(gsv, set, &phrase, nullptr, TPOP_PHRASE) != 0 ||
        TpcTopicLink(gsv, nullptr, any, phrase, -1, nullptr, 0) != 0) {
      if (phrase != 0) TpcTopicDelete(gsv, phrase, 1);
      rc = -2;
      break;
    }
    for (const std::string& w : words)
      if (rc == 0) rc = Leaf(gsv, set, phrase, w, leaf_op, oparg);
  }
  if (rc != 0) {
    EvwrdBplusDelete(gsv, any);
    return -2;
  }
  *out = any;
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
