// The query-tree builder: a tree of parse nodes becomes a tree of topics, one topic per operator
// node, word or filter, linked parent to child with weights and negation. Everything the query
// text leaves open (the operators of plain words, phrases and lists, modifiers, expansion,
// wildcards, hyphens, case, automatic phrases, the default field, the zone restriction) comes
// from the parser state's settings; every topic is made, changed, linked or deleted through the
// build context's callbacks.
//
// A node that fails deletes the topics it made (never a reused word topic, nor a topic a hook
// handed over) and fails its parents; a node that is dropped (a warning) leaves its siblings to
// build. The walk goes at most TPC_NEST_LIMIT levels down.
#include <cstring>
#include <string>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include "query/parse/pq_internal.h"
#include "runtime/charset/cset_lib.h"

namespace zyn_pq {

namespace {

// ---- The callbacks of a context made by PqBuildCtxNew ----

int CbTopicCreate(Gsv* gsv, TopicSetDriver* set, TopicId* out, int32_t op) {
  return TpcTopicCreate(gsv, set, out, nullptr, op) < 0 ? -2 : 0;
}

int CbTopicDelete(Gsv* gsv, TopicSetDriver*, TopicId topic) {
  return TpcTopicDelete(gsv, topic, 1) < 0 ? -2 : 0;
}

int CbZoneSet(Gsv* gsv, TopicSetDriver*, TopicId topic, const TpcZoneSpec* zone) {
  return TpcZoneModify(gsv, topic, zone) < 0 ? -2 : 0;
}

int CbOpargSet(Gsv* gsv, TopicSetDriver*, TopicId topic, int32_t argument) {
  return TpcTopicOpSet(gsv, topic, 2, 0, argument, 0) < 0 ? -2 : 0;
}

int CbWordTopic(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text, int32_t op,
                int32_t argument, int reuse) {
  const int r = TpcWordTopicMake(gsv, set, out, nullptr, text, op, argument, reuse);
  // Failures become -2, but a positive result passes through unchanged: the builder and the phrase
  // code read it as "reused" and then leave the topic alone on failure.
  return r < 0 ? -2 : r;
}

int CbFilterTopic(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* field, int32_t op,
                  const char* value) {
  return TpcFilterTopicMake(gsv, set, out, nullptr, field, op, value, 0) < 0 ? -2 : 0;
}

int CbLink(Gsv* gsv, TopicSetDriver*, TopicId parent, TopicId child, int negated, int weight) {
  const TpcWeight w = {negated, static_cast<uint8_t>(weight), 0};
  return TpcTopicLink(gsv, nullptr, parent, child, -1, &w, 0) < 0 ? -2 : 0;
}

// The operand weight of an Accrue node by its number of operands.
constexpr uint8_t kAccrueSteps[] = {0,  8,  9,  9,  9,  9,  10, 10, 10, 11, 11, 11, 12, 12, 12, 13,
                                    13, 14, 14, 15, 15, 16, 17, 17, 18, 19, 20, 21, 22, 23, 24, 26,
                                    27, 29, 31, 33, 36, 39, 42, 46, 51, 57, 64, 74, 86, 100};

// Counts the steps not above the number of operands and takes that from 51. One to 7 operands give
// 50, 8 give 49, 10 give 42 and 100 give 5, the value that larger counts keep. The table has to
// stay in step with the 51 and the final 5.
int AccrueWeight(int operands) {
  if (operands > 100) return 5;
  int n = 0;
  for (uint8_t step : kAccrueSteps)
    if (step <= operands) ++n;
  return 51 - n;
}

const char* OpName(Gsv* gsv, int32_t op, int32_t argument = 0) {
  return TpOp_name_withoparg(gsv, op, argument);
}

// A phrase of words only (the shape PhraseToStr joins).
bool PhraseOfWords(const PqNode* node, int depth) {
  if (node == nullptr || depth > TPC_NEST_LIMIT) return false;
  if (node->kind == PQ_NODE_LEAF) return true;
  if (node->kind != PQ_NODE_OP ||
      (node->op != TPOP_PHRS && (node->op & TPOP_OP_MASK) != TPOP_PHRASE))
    return false;
  for (uint16_t i = 0; i < node->count; ++i)
    if (!PhraseOfWords(node->operands[i], depth + 1)) return false;
  return true;
}

// The word with every "-" written "[-]", cut (whole groups only) to the work buffer's room.
void HyphensToWildcard(char* work) {
  std::string out;
  for (const char* p = work; *p != '\0'; ++p) {
    const char* piece = *p == '-' ? "[-]" : nullptr;
    const size_t n = piece != nullptr ? 3 : 1;
    if (out.size() + n > PQ_WORK_SIZE - 2) break;
    if (piece != nullptr)
      out += piece;
    else
      out += *p;
  }
  // A byte cut off inside a character would end the text with a broken character; the text
  // was cut on a character boundary before, and only whole pieces are dropped here, so a cut
  // falls between characters of a single-byte text and before a lead byte otherwise.
  memcpy(work, out.c_str(), out.size() + 1);
}

struct Builder {
  Gsv* gsv;
  PqParser* state;
  // One buffer serves the whole walk, and building an operand overwrites it. A node has to be
  // finished with its text before it builds its operands.
  char* work;

  const QParserSettings& settings() const { return state->settings; }
  PqBuildCtx* ctx() const { return state->build; }

  // The expansion hook: true when it produced a topic for the text.
  bool Expand(const char* text, int flag, TopicId* out) {
    const QParserHooks& h = state->hooks;
    if (h.expand == nullptr) return false;
    const PqHookCall call = {h.expand_arg, state, text, flag};
    TopicId topic = 0;
    const int r = h.expand(gsv, &call, &topic);
    // Both a nonzero low byte and a topic are needed. Otherwise out stays untouched, and the
    // caller goes on to build the node in the ordinary way.
    if ((r & 0xFF) == 0 || topic == 0) return false;
    *out = topic;
    return true;
  }

  // Makes a filter topic on the given field or, when that is null or empty, on the default field;
  // with neither it is an error. The operator is changed in a local copy, and made is set only
  // after success, so a failed filter leaves nothing to delete.
  int Filter(const char* field_text, int32_t op, const char* value, const PqNode* node, int many,
             int norm, int freq, TopicId* topic, bool* made) {
    const char* field =
        field_text != nullptr && field_text[0] != '\0' ? field_text : settings().deffield;
    if (field == nullptr || field[0] == '\0') {
      MSG_message(gsv, MCLASS_ERROR, PQ_E_NO_FIELD, OpName(gsv, op));
      return -2;
    }
    const int case_flag = node->case_flag || settings().force_case;
    PqModsApply(gsv, &op, case_flag, many, norm, freq);
    if (ctx()->filter_topic(gsv, ctx()->set, topic, field, op, value != nullptr ? value : "") < 0)
      return -2;
    *made = true;
    return 0;
  }

  // Builds node under parent. 0, a remembered positive status of the operands, or negative.
  int Build(PqNode* node, TopicId* out, TopicId parent, int32_t parent_op, int weight, int depth) {
    if (out != nullptr) *out = 0;
    if (node == nullptr) return -2;
    // Checked before anything is made at this level, so that a deep tree ends in an error and not
    // in an exhausted stack.
    if (depth > TPC_NEST_LIMIT) {
      MSG_message(gsv, MCLASS_ERROR, TPC_E_NESTING, "query", TPC_NEST_LIMIT);
      return -2;
    }
    const QParserSettings& s = settings();
    PqBuildCtx* b = ctx();
    int32_t op = node->op;
    int case_flag = node->case_flag;
    int many = node->many;
    const int norm = node->norm;
    const int freq = node->freq;
    TopicId topic = 0;
    // Tells whether this call owns the topic. It stays false for topics from hooks and for reused
    // words, and the clean-up at the end depends on it.
    bool made = false;
    // Owned by this call and freed at the end. Once the zone is built, the code must reach that
    // point and not return early, or the zone leaks.
    TpcZoneSpec* zone = nullptr;
    int status = 0;
    // The last positive status of an operand, handed up when this node itself succeeds.
    int remembered = 0;

    // 1. Positional and word operators have no place under a default field.
    if (s.deffield != nullptr && s.deffield[0] != '\0' &&
        (TpOp_isposition(gsv, op) || TpOp_isautodef(gsv, op))) {
      MSG_message(gsv, MCLASS_WARNING, PQ_E_DEFFIELD_OP, OpName(gsv, op, node->argument));
      // Returning 0 without a topic drops the node: the parent sees success, links nothing and
      // goes on with the next operand.
      return 0;
    }

    if (node->kind == PQ_NODE_OP) {
      int32_t default_arg = 0;
      bool expanded = false;
      if (((op == TPOP_PHRS && s.automatch) || (op & TPOP_MOD_TOPICREF)) &&
          PhraseOfWords(node, 0)) {
        // The words are joined with "-" to form the name the expansion hook is asked for. If it
        // gives a topic, the operands are not built at all.
        char* text = PhraseToStr(gsv, state, node, '-');
        expanded = text != nullptr && Expand(text, 0, &topic);
      }
      if (!expanded) {
        bool as_filter = false;
        if (op == TPOP_PHRS) {
          op = static_cast<int32_t>(s.op_defphrs);
          default_arg = static_cast<int32_t>(s.op_defphrs_arg);
          // Without a default operator for phrases the node is dropped with a warning that quotes
          // its words.
          if (op == 0) {
            char* words = PhraseToStr(gsv, state, node, ' ');
            MSG_message(gsv, MCLASS_WARNING, PQ_E_NO_DEFPHRS, words != nullptr ? words : "");
            return 0;
          }
          as_filter = TpOp_isfilter(gsv, op) != 0;
        } else if (op == TPOP_COMB) {
          op = static_cast<int32_t>(s.op_defcomb);
          default_arg = static_cast<int32_t>(s.op_defcomb_arg);
          if (op == 0) {
            MSG_message(gsv, MCLASS_WARNING, PQ_E_NO_DEFCOMB);
            return 0;
          }
        }
        // Taken after the default operators are filled in, so that a default is sorted into the
        // branches below just like an operator written in the query.
        const int row = op & TPOP_OP_MASK;
        if (as_filter) {
          // The default operator for phrases may be a filter; then the words joined by spaces
          // become one value, compared with the default field.
          char* value = PhraseToStr(gsv, state, node, ' ');
          if (value == nullptr) return -2;
          status = Filter(nullptr, op, value, node, many, norm, freq, &topic, &made);
        } else if (row == TPOP_FREETEXT || row == TPOP_LIKE) {
          // Free text and example queries hand their first operand's text to a hook, which
          // supplies the whole topic. Further operands are not looked at.
          const PqNode* first = node->count > 0 ? node->operands[0] : nullptr;
          if (first == nullptr || first->kind != PQ_NODE_LEAF) {
            MSG_message(gsv, MCLASS_ERROR, PQ_E_HOOK_OPERAND, OpName(gsv, op));
            return -2;
          }
          const QParserHooks& h = state->hooks;
          const QParserHookFn hook = row == TPOP_FREETEXT ? h.freetext : h.example;
          const uintptr_t arg = row == TPOP_FREETEXT ? h.freetext_arg : h.example_arg;
          CutCopy(gsv, work, RefBytes(state, first->word), PQ_REF_LENGTH(first->word),
                  PQ_SCRATCH_SIZE);
          const PqHookCall call = {arg, state, work, 0};
          if (hook == nullptr || hook(gsv, &call, &topic) != 0) {
            topic = 0;
            status = -2;
          }
        } else {
          if (row == TPOP_IN) {
            if (node->count < 1 || ZoneSpecBuild(gsv, state, node, work, &zone) < 0) status = -2;
          }
          if (status == 0 && TpOp_isunary(gsv, op) && node->count >= 2) {
            MSG_message(gsv, MCLASS_ERROR, PQ_E_UNARY, OpName(gsv, op));
            status = -2;
          }
          if (status == 0) {
            if (TpOp_isposition(gsv, op)) {
              // Case does not apply to a positional operator, so the flag is cleared before the
              // modifiers are applied; otherwise it would be put on the operator.
              case_flag = 0;
              if (s.force_many) many = 1;
              if (s.force_order) op = TpOp_modify(gsv, op, TPOP_ORDER, 1);
            }
            PqModsApply(gsv, &op, case_flag, many, norm, freq);
            if (b->create(gsv, b->set, &topic, op) < 0) {
              topic = 0;
              status = -2;
            } else {
              // Set before the zone is attached, so that a failure there still deletes the new
              // topic.
              made = true;
              if (zone != nullptr && b->zone_set(gsv, b->set, topic, zone) < 0) status = -2;
            }
          }
          if (status == 0) {
            // The comparison is with the bare operator, after modifiers: an Accrue that carries a
            // modifier keeps its operands' own weights. With three operands each one gets 50.
            const int operand_weight =
                s.weight_by_count && op == TPOP_ACCRUE ? AccrueWeight(node->count) : PQ_NO_WEIGHT;
            // An argument written in the query wins over the default one. Just the Near, LogSum
            // and Mult rows below receive it.
            const int32_t argument = node->argument != 0 ? node->argument : default_arg;
            const int arow = op & TPOP_OP_MASK;
            if (argument != 0 && (arow == TPOP_NEAR || arow == TPOP_LOGSUM || arow == TPOP_MULT) &&
                b->oparg_set(gsv, b->set, topic, argument) < 0)
              status = -2;
            // Each operand links itself to this topic inside its own Build call. An In node starts
            // at 1 because its first operand went into the zone, and the loop stops at the first
            // failure.
            for (uint16_t i = (row == TPOP_IN ? 1 : 0); status == 0 && i < node->count; ++i) {
              const int r = Build(node->operands[i], nullptr, topic, op, operand_weight, depth + 1);
              if (r < 0)
                status = -2;
              else if (r > 0)
                remembered = r;
            }
          }
        }
      }
    } else if (node->kind == PQ_NODE_LEAF) {
      CutCopy(gsv, work, RefBytes(state, node->word), PQ_REF_LENGTH(node->word), PQ_SCRATCH_SIZE);
      // Recorded before op is replaced by the default, since it can no longer be told afterwards
      // that the word was written without an operator.
      const bool plain = op == TPOP_LEAF || node->quoted;
      const int row = op & TPOP_OP_MASK;
      bool done = false;
      if (row == TPOP_TOPIC ||
          (op == TPOP_LEAF && (static_cast<int32_t>(s.op_defleaf) & TPOP_OP_MASK) == TPOP_TOPIC)) {
        done = true;
        if (!Expand(work, 1, &topic)) {
          if (!s.autocreate) {
            MSG_message(gsv, MCLASS_WARNING, PQ_E_NO_TOPIC, work);
            return 0;
          }
          // A name with no topic behind it becomes an empty topic with the parent's operator, or
          // an Accrue at the root.
          int32_t empty_op = parent_op != 0 ? parent_op : TPOP_ACCRUE;
          PqModsApply(gsv, &empty_op, case_flag, many, norm, freq);
          if (b->create(gsv, b->set, &topic, empty_op) < 0) {
            topic = 0;
            status = -2;
          } else {
            made = true;
          }
        }
      } else if (((op == TPOP_LEAF && s.automatch) || (op & TPOP_MOD_TOPICREF)) &&
                 Expand(work, 0, &topic)) {
        // When the hook finds nothing, the word falls through and is built as an ordinary one.
        done = true;
      } else if (row == TPOP_BACKREF) {
        done = true;
        const QParserHooks& h = state->hooks;
        if (h.backref == nullptr) {
          MSG_message(gsv, MCLASS_ERROR, PQ_E_NO_BACKREF);
          // A back reference that cannot be resolved is dropped, not failed, so the rest of the
          // query still builds.
          return 0;
        }
        const PqHookCall call = {h.backref_arg, state, work, 0};
        if (h.backref(gsv, &call, &topic) != 0 || topic == 0) return 0;
      }
      if (!done) {
        bool as_filter = false;
        if (op == TPOP_LEAF) {
          op = static_cast<int32_t>(s.op_defleaf);
          const bool want_case = case_flag || (s.autocase && PqMixedCaseTest(gsv, work));
          if (want_case) {
            case_flag = 1;
            // An unchanged operator without the case modifier cannot take it, so a case-sensitive
            // Word stands in, keeping only the many modifier.
            if (op != 0 && TpOp_modify(gsv, op, TPOP_CASE, 1) == op && !(op & TPOP_MOD_CASE))
              op = TPOP_WORD | TPOP_MOD_CASE | (op & TPOP_MOD_MANY);
          }
          // The order matters. A filter takes the word unchanged, hyphens are rewritten before
          // wildcards are looked for, and the missing default is tested last, so "e-mail" or
          // "wor*" is built even when no default operator is set.
          if (op != 0 && TpOp_isfilter(gsv, op)) {
            as_filter = true;
          } else if (s.autohyphen && strchr(work, '-') != nullptr) {
            HyphensToWildcard(work);
            // This drops the modifiers of the default operator; a wish for case survives in
            // case_flag and is applied again below.
            op = TPOP_WILDCARD;
          } else if (s.autowild && PqWildcardTest(gsv, work)) {
            op = TPOP_WILDCARD;
          } else if (op == 0) {
            MSG_message(gsv, MCLASS_WARNING, PQ_E_NO_DEFLEAF, work);
            return 0;
          }
        } else if (s.presmods && node->quoted) {
          op = TpOp_copymods(gsv, op, static_cast<int32_t>(s.op_defleaf));
        }
        if (as_filter) {
          status = Filter(nullptr, op, work, node, many, norm, freq, &topic, &made);
        } else {
          // Typo keeps the node's own argument. For other operators a forced argument from the
          // settings overrides the one given in brackets.
          const int32_t argument = (op & TPOP_OP_MASK) == TPOP_TYPO ? node->argument
                                   : s.force_oparg != 0 ? static_cast<int32_t>(s.force_oparg)
                                                        : node->bracket_arg;
          const int wrow = op & TPOP_OP_MASK;
          if (s.force_case && (wrow == TPOP_WORD || wrow == TPOP_WILDCARD)) case_flag = 1;
          PqModsApply(gsv, &op, case_flag, many, norm, freq);
          // Only a word below a parent may share an existing topic; a word that is the whole query
          // asks for one of its own.
          const int reuse = parent != 0;
          // Wildcard patterns are kept out of both splitters, which would break the pattern at its
          // special characters. Words with an explicit operator are split only when quoted.
          const bool whole = plain && (op & TPOP_OP_MASK) != TPOP_WILDCARD;
          int r;
          // Locale tokenizing comes first and runs automatic phrases on each token itself when
          // both settings are on.
          if (s.localetok && whole)
            r = PqLocaleTokenize(gsv, state, work, op, argument, &topic, reuse);
          else if (s.autophrase && whole)
            r = PqAutoPhrase(gsv, nullptr, state, work, op, argument, 0, &topic, reuse);
          else
            r = b->word_topic(gsv, b->set, &topic, work, op, argument, reuse);
          if (r < 0) {
            topic = 0;
            status = r;
          } else {
            made = r == 0;
          }
        }
      }
    } else if (node->kind == PQ_NODE_FILTER) {
      // The field name has a buffer of its own on the stack. An empty name makes Filter fall back
      // to the default field.
      char field[PQ_SCRATCH_SIZE];
      CutCopy(gsv, field, RefBytes(state, node->word), PQ_REF_LENGTH(node->word), sizeof field);
      status = Filter(field, op, node->value, node, many, norm, freq, &topic, &made);
    } else {
      status = -2;
    }

    // 5. Linking.
    if (status >= 0 && topic != 0 && parent != 0) {
      // A negation is accepted under an accruing operator or In and is an error under other
      // parents. A root has no parent to test; its negation is reported by ParseAndBuild.
      if (node->negated && !TpOp_isevaccrue(gsv, parent_op) &&
          (parent_op & TPOP_OP_MASK) != TPOP_IN) {
        MSG_message(gsv, MCLASS_ERROR, PQ_E_NEGATED);
        status = -2;
      } else {
        // A weight given by the parent, such as the one by operand count, replaces the node's own.
        const int w = weight == PQ_NO_WEIGHT ? node->weight : weight;
        if (b->link(gsv, b->set, parent, topic, node->negated, w) < 0) status = -2;
      }
    }

    // 6. The end.
    if (zone != nullptr) TpcZoneSpecDestroy(gsv, zone);
    if (status < 0) {
      // Reached with topics already linked below this one if a later operand failed.
      if (made && topic != 0) b->remove(gsv, b->set, topic);
      return status;
    }
    if (out != nullptr) *out = topic;
    return remembered;
  }
};

}  // namespace

// A parent of 0 builds a root and links nothing. The caller provides work with room for
// PQ_WORK_SIZE bytes, and out reads 0 after a failure.
int BuildTopic(Gsv* gsv, PqParser* state, PqNode* node, TopicId* out, TopicId parent,
               int32_t parent_op, int weight, char* work) {
  if (out != nullptr) *out = 0;
  if (state == nullptr || state->build == nullptr || work == nullptr) return -2;
  Builder builder{gsv, state, work};
  return builder.Build(node, out, parent, parent_op, weight, 0);
}

// Runs the steps as one chain: create the state, parse, allocate, build, wrap in the zone. The
// first failure sets the status and skips the rest, and control still reaches the common end,
// which reports the error and frees the buffer and the state. A positive status of the build is
// passed on.
int ParseAndBuild(Gsv* gsv, const char* text, const QParserSettings* settings, PqBuildCtx* build,
                  bool explicit_language, const void* step_arg, ParseStep step, TopicId* result,
                  uint8_t* root_weight, uint8_t* root_negated) {
  *result = 0;
  *root_weight = PQ_NO_WEIGHT;
  *root_negated = 0;
  int status = 0;
  PqParser* state = nullptr;
  char* work = nullptr;
  if (text == nullptr || text[0] == '\0') {
    status = PQ_E_EMPTY;
  } else if (build == nullptr) {
    status = -2;
  } else if ((explicit_language ? PqxCreate(gsv, &state) : PqCreate(gsv, &state)) < 0) {
    status = PQ_E_NO_STATE;
  } else if (step(gsv, state, step_arg) < 0) {
    status = PQ_E_PARSE;
  } else if ((work = static_cast<char*>(HEAP_alloc(gsv, nullptr, PQ_WORK_SIZE, HEAP_NO_COLOR))) ==
             nullptr) {
    status = -2;
  } else {
    // The context is attached only after parsing; BuildTopic refuses a state without one.
    state->build = build;
    status = Guard(state, [&] {
      TopicId topic = 0;
      const int r = BuildTopic(gsv, state, state->result, &topic, 0, 0, PQ_NO_WEIGHT, work);
      // The detailed failure is folded into one status, which is then reported together with the
      // query text.
      if (r < 0) return static_cast<int>(PQ_E_BUILD);
      *result = topic;
      return r;
    });
    // A root has no link to carry its weight and negation, so they are handed to the caller. They
    // must be read before the state is destroyed below.
    const PqNode* root = state->result;
    if (root != nullptr) {
      *root_weight = static_cast<uint8_t>(root->weight & 0xFF);
      *root_negated = root->negated;
    }
    // The zone restriction of the settings wraps the result in an In topic.
    if (status >= 0 && *result != 0 && settings != nullptr && settings->zone != 0) {
      TpcZoneSpec* zone = nullptr;
      TopicId in = 0;
      if (TpcZoneOfTopic(gsv, settings->zone, &zone) == 0 &&
          build->create(gsv, build->set, &in, TPOP_IN) == 0) {
        if (build->zone_set(gsv, build->set, in, zone) == 0 &&
            build->link(gsv, build->set, in, *result, 0, PQ_NO_WEIGHT) == 0)
          *result = in;
        else
          build->remove(gsv, build->set, in);
      }
      if (zone != nullptr) TpcZoneSpecDestroy(gsv, zone);
    }
    // If every part was dropped with a warning, the build succeeds but leaves no topic; that is
    // turned into an error here.
    if (status >= 0 && *result == 0) status = PQ_E_NO_RESULT;
  }
  if (status < 0) {
    // A plain -2 is returned without a message; the other statuses serve as message numbers
    // themselves.
    if (status != -2) MSG_message(gsv, MCLASS_ERROR, status, text != nullptr ? text : "");
    *result = 0;
  }
  if (work != nullptr) HEAP_free(gsv, nullptr, work);
  if (state != nullptr) PqDestroy(gsv, state);
  return status;
}

}  // namespace zyn_pq

using namespace zyn_pq;

namespace {

// The argument arrives untyped and must be the request PqParseToTopic passes along with this
// function; a different pairing would be misread without notice.
int SimpleStep(Gsv* gsv, PqParser* state, const void* arg) {
  const auto* r = static_cast<const PqParseRequest*>(arg);
  return PqParse(gsv, state, r->settings, r->hooks, r->text);
}

// Goes with a state from PqxCreate, which ParseAndBuild makes when explicit_language is true, and
// also hands over the request's lexer.
int ExplicitStep(Gsv* gsv, PqParser* state, const void* arg) {
  const auto* r = static_cast<const PqxRequest*>(arg);
  return PqxParse(gsv, state, r->settings, r->hooks, r->lexer, r->text);
}

}  // namespace

extern "C" {

ZYN_API int PqParseToTopic(Gsv* gsv, PqParseRequest* request) {
  if (request == nullptr) return -2;
  return ParseAndBuild(gsv, request->text, request->settings, request->build, false, request,
                       SimpleStep, &request->result, &request->root_weight, &request->root_negated);
}

ZYN_API int PqParseExplicit(Gsv* gsv, PqxRequest* request) {
  if (request == nullptr) return -2;
  return ParseAndBuild(gsv, request->text, request->settings, request->build, true, request,
                       ExplicitStep, &request->result, &request->root_weight,
                       &request->root_negated);
}

ZYN_API int PqTextToTopic(Gsv* gsv, PqTextRequest* request) {
  if (request == nullptr) return -2;
  PqBuildCtx* build = request->build;
  PqBuildCtx* temporary = nullptr;
  // A caller without a context gets one for this call over the set it names. It is freed below
  // whether the parse succeeded or not, while a caller's own context is left alone.
  if (build == nullptr) {
    temporary = PqBuildCtxNew(gsv, request->set);
    if (temporary == nullptr) return -2;
    build = temporary;
  }
  PqParseRequest parse = {
      request->text, request->settings, request->hooks, build, 0, PQ_NO_WEIGHT, 0};
  const int status = PqParseToTopic(gsv, &parse);
  request->result = parse.result;
  request->root_weight = parse.root_weight;
  request->root_negated = parse.root_negated;
  PqBuildCtxFree(gsv, temporary);
  // Positive statuses are flattened to 0, unlike in PqParseToTopic, which returns them.
  return status < 0 ? status : 0;
}

ZYN_API PqBuildCtx* PqBuildCtxNew(Gsv* gsv, TopicSetDriver* set) {
  // A context has to have a set: null is returned when none can be found, as when memory runs out.
  // The caller frees the context with PqBuildCtxFree, which leaves the set alone.
  TopicSetDriver* target = TpcDefaultSet(gsv, set);
  if (target == nullptr) return nullptr;
  auto* context =
      static_cast<PqBuildCtx*>(HEAP_alloc(gsv, nullptr, sizeof(PqBuildCtx), HEAP_NO_COLOR));
  if (context == nullptr) return nullptr;
  *context = PqBuildCtx{target,     CbTopicCreate, CbTopicDelete, CbZoneSet,
                        CbOpargSet, CbWordTopic,   CbFilterTopic, CbLink};
  return context;
}

ZYN_API void PqBuildCtxFree(Gsv* gsv, PqBuildCtx* context) {
  if (context != nullptr) HEAP_free(gsv, nullptr, context);
}

ZYN_API int PqBuildTopic(Gsv* gsv, PqParser* state, PqNode* node, TopicId* out, TopicId parent,
                         int32_t parent_op, int weight, char* work) {
  // Tested here because Guard already needs the state; a missing context or buffer is refused by
  // BuildTopic.
  if (state == nullptr) return -2;
  return Guard(state,
               [&] { return BuildTopic(gsv, state, node, out, parent, parent_op, weight, work); });
}

ZYN_API int PqWildcardTest(Gsv* gsv, const char* text) {
  if (text == nullptr) return 0;
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, text, 0);
  uint32_t c = 0;
  // Reads whole characters, not bytes, so that a byte inside a multi-byte character is not taken
  // for a "*". A negative result does not end the scan.
  while (locNextChar(cs, &it, &c) != 0)
    if (c == '*' || c == '?') return 1;
  return 0;
}

// One capital among small letters is enough: "Paris" gives 1, "NATO" and "paris" give 0. With
// automatic case on, a capitalized word is therefore searched with case.
ZYN_API int PqMixedCaseTest(Gsv* gsv, const char* text) {
  if (text == nullptr) return 0;
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, text, 0);
  bool upper = false;
  bool lower = false;
  uint32_t c = 0;
  while (locNextChar(cs, &it, &c) != 0) {
    upper = upper || IsUpper(gsv, c);
    lower = lower || IsLower(gsv, c);
  }
  return upper && lower ? 1 : 0;
}

ZYN_API void PqModApply(Gsv* gsv, int32_t* op, int32_t modifier, int sign) {
  if (op == nullptr) return;
  const int32_t changed = TpOp_modify(gsv, *op, modifier, sign);
  // Warns only when a modifier was to be added, changed nothing and was not there already.
  // Removing a modifier that is absent stays silent.
  if (sign > 0 && changed == *op && TpOp_ismod(gsv, *op, modifier) == 0) {
    char name[48];
    // The first name is copied out, so that both names are right in the message even if the second
    // call reuses the same storage.
    STR_0ncpy(gsv, name, TpOp_name_withoparg(gsv, modifier, 0), sizeof name);
    MSG_message(gsv, MCLASS_WARNING, PQ_E_MODIFIER, name, TpOp_name_withoparg(gsv, *op, 0));
  }
  *op = changed;
}

// Frequency, norm and many exclude each other, with that precedence: given norm and many together,
// norm is added and the other two are removed. With none of the three flags set, those the
// operator already carries stay as they are.
ZYN_API void PqModsApply(Gsv* gsv, int32_t* op, int case_flag, int many, int norm, int freq) {
  if (op == nullptr) return;
  if (case_flag) PqModApply(gsv, op, TPOP_CASE, 1);
  if (freq) {
    PqModApply(gsv, op, TPOP_FREQ, 1);
    PqModApply(gsv, op, TPOP_NORM, -1);
    PqModApply(gsv, op, TPOP_MANY, -1);
  } else if (norm) {
    PqModApply(gsv, op, TPOP_NORM, 1);
    PqModApply(gsv, op, TPOP_FREQ, -1);
    PqModApply(gsv, op, TPOP_MANY, -1);
  } else if (many) {
    PqModApply(gsv, op, TPOP_MANY, 1);
    PqModApply(gsv, op, TPOP_FREQ, -1);
    PqModApply(gsv, op, TPOP_NORM, -1);
  }
}

}  // extern "C"
