// The word evaluator: a word node's program (its text and operator argument), its evaluation
// over a partition's word index, and the marking of its highlight instances.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zyn/assist.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>

#include "retrieval/retrieval_lib.h"

namespace {

// Null for a missing program and for one without a data block, so callers test only the result.
EvWrdData* Data(const EvProg* program) {
  return program != nullptr ? static_cast<EvWrdData*>(program->data) : nullptr;
}

// The word's text as a node holds it: its Value, or empty.
char* NodeText(Gsv* gsv, TopicId node, int32_t* length) {
  // A text returned here must be given back with TpcTopicTextFree under the same attribute, on
  // every path of the caller.
  char* text = nullptr;
  *length = 0;
  if (TpcTopicTextGet(gsv, node, TPC_ATTR_VALUE, &text, length) != 0) return nullptr;
  return text;
}

constexpr char kMark[] = "[-]";

// Splits text at its split marks (marks at the very start are skipped): the parts, or none when
// the word has no mark, more than two, or an empty part.
std::vector<std::string> SplitParts(const char* text) {
  // Example: "[-]data[-]base" skips the first mark and yields "data" and "base".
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
  // Up to here parts has one entry for each mark found, so the limit of two marks allows three
  // parts once the rest is added.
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
  // Until the link succeeds the new topic hangs under no parent, so a failure in between has to
  // delete it here.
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

// Ties the type TPOP_EV_WORD to the create, free and evaluate functions below.
int EvWrdStart(Gsv* gsv) {
  EvProgType row{EvWrdProgNew, EvWrdProgFree, EvWrdPartEval};
  return EvProgTypeSet(gsv, TPOP_EV_WORD, &row);
}

extern "C" {

// Ends in one of three ways: the program is built from an assist expansion, built from the
// alternatives of a split word, or given its own EvWrdData block. The first two work on a
// temporary topic tree that is released once the program has been created from it.
ZYN_API int EvWrdProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context) {
  if (program == nullptr) return -2;
  program->kind = 1;
  int32_t oparg = 0;
  // A node without an operator argument counts as having 0.
  if (TpcAttrIntGet(gsv, node, TPC_ATTR_OPARG, &oparg) != 0) oparg = 0;
  if (TpOp_isexpand(gsv, static_cast<int>(program->op & TPOP_OP_MASK))) {
    // Thesaurus and Suggest words: the program is rebuilt in place for the word's expansion
    // through its assist database; without one the word is looked up as a stem with its
    // modifiers. The stamp records whether (and which) thesaurus took part.
    const int32_t op = static_cast<int32_t>(program->op);
    int32_t n = 0;
    char* word = NodeText(gsv, node, &n);
    TopicId tree = 0;
    const int expanded = AssistWordExpand(gsv, op, word != nullptr ? word : "", oparg, &tree);
    if (word != nullptr) TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, word);
    // Only a tree other than the node itself counts as an expansion; anything else falls through
    // to the stem lookup.
    if (expanded == 0 && tree != 0 && tree != node) {
      int rc = EvProgThdStamp(gsv, node, op, 1) != 0 ? -2 : 0;
      if (rc == 0) rc = EvProgCreateAt(gsv, program, tree, context);
      // The creation was given the temporary tree, so the program is pointed back at the original
      // node before that tree goes.
      program->node = node;
      AssistExpandFree(gsv, tree);
      return rc;
    }
    if (expanded == 0 && tree != node) AssistExpandFree(gsv, tree);
    if (EvProgThdStamp(gsv, node, op, 0) != 0) return -2;
    // The local op keeps the old operator. The wildcard test below reads program->op and therefore
    // sees the replacement.
    program->op =
        static_cast<uint32_t>(TpOp_copymods(gsv, TPOP_STEM, static_cast<int>(op & TPOP_MOD_MASK)));
  }
  int32_t length = 0;
  char* text = NodeText(gsv, node, &length);
  if ((program->op & TPOP_OP_MASK) == TPOP_WILDCARD && text != nullptr) {
    // A split word is rebuilt in place as its alternatives.
    TopicId alternatives = 0;
    // 1 means the word has no usable split and goes on as an ordinary wildcard with its text still
    // held; 0 means alternatives is a tree to build from and delete.
    int split = EvwrdSplitTopic(gsv, static_cast<int32_t>(program->op), text, oparg, &alternatives);
    if (split != 1) {
      TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, text);
      if (split < 0) return -2;
      int rc = EvProgCreateAt(gsv, program, alternatives, context);
      // Deleted whether or not the creation succeeded, since nothing else here holds the tree.
      EvwrdBplusDelete(gsv, alternatives);
      program->node = node;
      return rc;
    }
  }
  const size_t n = text != nullptr ? strlen(text) : 0;
  // The text takes n + 2 bytes with its leading character and terminator, so sizeof(EvWrdData)
  // must itself cover at least one of them.
  auto* data = static_cast<EvWrdData*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>(sizeof(EvWrdData) + n + 1), HEAP_NO_COLOR));
  if (data == nullptr) {
    if (text != nullptr) TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, text);
    return EvNoMemory(gsv);
  }
  data->oparg = static_cast<uint32_t>(oparg);
  // The first character is a mark, not part of the word: "cat" is held as ".cat". Lookups and the
  // highlight table get the text with the mark, and an empty word shows as text[1] being zero.
  data->text[0] = '.';
  if (n != 0) memcpy(data->text + 1, text, n);
  data->text[n + 1] = '\0';
  if (text != nullptr) TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, text);
  program->data = data;
  return 0;
}

// Frees the data block only, not the program. Clearing the pointer makes a second call do nothing.
ZYN_API void EvWrdProgFree(Gsv* gsv, EvProg* program) {
  if (program == nullptr || program->data == nullptr) return;
  HEAP_free_huge(gsv, nullptr, program->data);
  program->data = nullptr;
}

// Looks the word up in the partition's word index and lets FwListOpenTermDocs fill the output
// vector. An empty word, a partition without a word index or a null FwLookupCopy gives 0 with an
// empty result, not an error.
ZYN_API int EvWrdPartEval(Gsv* gsv, EvProg* program, EvRequest* request) {
  if (program == nullptr || request == nullptr || request->state == nullptr) return -2;
  RetPart* state = request->state;
  // Cleared before any early return, so that a word without matches leaves zeros and not old
  // contents.
  EvOutputClear(state, request->output, request->width);
  request->restricted = 1;
  EvWrdData* data = Data(program);
  if (data == nullptr || data->text[1] == '\0') return 0;
  if (RetPartDbsOpen(gsv, state, RET_LEVEL_WORDS) != 0) return -2;
  if (state->words == nullptr) return 0;

  EvWordGather gather{};
  // Width 1 asks for no weights. For wider results the operator may choose the maximum; otherwise
  // document lengths are used, and if they cannot be loaded the default weights stand in rather
  // than failing the evaluation.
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
  // The collector's bitmap, list and count are lent to the gather. An absent or switched-off
  // collector leaves these fields zero.
  if (c != nullptr && !c->off) {
    gather.seen.bitmap = c->bitmap;
    gather.seen.list = c->list;
    gather.seen.count = c->count;
  }
  FwLookupCursor cursor{data->text, data->oparg, program->op, FW_KIND_PACKED};
  if (FwLookupCopy(gsv, &cursor, nullptr) == nullptr) return 0;
  int rc = FwListOpenTermDocs(gsv, state->words, &cursor, &gather, 0);
  // The count goes back before rc is tested, so it is kept even when the lookup failed. Once every
  // document has been seen the collector is switched off, and later words skip it.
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
  // Stored only after the lookup succeeded, so a failed evaluation is never written.
  if (request->store != 0 && EvStoredWrite(gsv, program, request) < 0) return -2;
  return 0;
}

// Returns 1 when the text is not split, 0 with a new tree in out, and -2 on failure with out left
// at 0. The caller owns the tree and releases it with EvwrdBplusDelete. Example: "data[-]base"
// becomes an ANY over "database", the phrase "data" "base" and "data-base".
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
    // For a, b and c these are abc, then the phrases "ab c", "a bc" and "a b c", then a-b-c. Mixed
    // forms such as a-bc are not tried.
    alternatives = {{p[0] + p[1] + p[2]},
                    {p[0] + p[1], p[2]},
                    {p[0], p[1] + p[2]},
                    {p[0], p[1], p[2]},
                    {p[0] + "-" + p[1] + "-" + p[2]}};
  }
  // With the case modifier the leaves are exact words that keep it; without it they are stems.
  // Other modifiers do not reach the leaves.
  const int32_t leaf_op = (op & TPOP_MOD_CASE) ? TPOP_WORD | TPOP_MOD_CASE : TPOP_STEM;
  TopicSetDriver* set = TpcDefaultSet(gsv, nullptr);
  if (set == nullptr) return -2;
  TopicId any = 0;
  if (TpcTopicCreate(gsv, set, &any, nullptr, TPOP_ANY) != 0) return -2;
  // The many modifier is put on the ANY node, over all alternatives together.
  int rc = TpcTopicOpSet(gsv, any, 1, (op & TPOP_MOD_MANY) ? TPOP_ANY | TPOP_MOD_MANY : TPOP_ANY, 0,
                         0) == 0
               ? 0
               : -2;
  for (const auto& words : alternatives) {
    if (rc != 0) break;
    // A single word hangs directly under the ANY node; several words need a phrase between.
    if (words.size() == 1) {
      rc = Leaf(gsv, set, any, words[0], leaf_op, oparg);
      continue;
    }
    TopicId phrase = 0;
    if (TpcTopicCreate(gsv, set, &phrase, nullptr, TPOP_PHRASE) != 0 ||
        TpcTopicLink(gsv, nullptr, any, phrase, -1, nullptr, 0) != 0) {
      // phrase is still 0 if the creation failed. Otherwise the link failed, and the phrase is not
      // yet part of the tree deleted below.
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

// Any failure of the deletion is reported as -2.
ZYN_API int EvwrdBplusDelete(Gsv* gsv, TopicId topic) {
  return TpcTopicDelete(gsv, topic, 1) == 0 ? 0 : -2;
}

// Marks all instances of the word's table entry and returns how many there were. The entry is
// found by the same text, operator and argument the program holds, so the table must have been
// filled with the same three, leading mark included.
ZYN_API int EvwrdHighlight(Gsv* gsv, EvProg* program, HlTab* table) {
  EvWrdData* data = Data(program);
  if (data == nullptr || table == nullptr) return 0;
  HlTabEntry* entry = HlTabFind(gsv, table, data->text, static_cast<int32_t>(program->op),
                                static_cast<int32_t>(data->oparg));
  if (entry == nullptr) {
    // A missing entry means table and program disagree; it is logged as an internal error, yet the
    // caller just gets 0 marked.
    UTL_internal_error(gsv, 1, "IERR: HlTabFind(gsv, %s, %s, %ld)", data->text,
                       TpOp_name_withoparg(gsv, static_cast<int>(program->op), 0),
                       static_cast<long>(data->oparg));
    return 0;
  }
  if (entry->flags & HLENT_SKIP) return 0;
  int n = 0;
  for (HlInst* i = entry->first; i != nullptr; i = i->next) {
    // The field has other contents besides the flag, so the bit is added with OR.
    i->flags_length |= HLINST_MARKED;
    ++n;
  }
  return n;
}

}  // extern "C"

namespace {

const PxeProg* PxeOf(const PxeMatch* m) {
  return m != nullptr && m->program != nullptr ? static_cast<const PxeProg*>(m->program->data)
                                               : nullptr;
}

// The term a node reads, or 0.
int TermOf(const PxeMatch* m, int node) {
  // Nodes and terms are numbered from 1, leaving 0 free for "none". A negative child names a term:
  // -3 is term 3. Zero or a positive child means the node reads no term.
  const PxeProg* p = PxeOf(m);
  if (p == nullptr || node < 1 || node >= p->node_count) return 0;
  const int16_t c = p->nodes[node].child;
  if (c >= 0 || -c >= p->term_count) return 0;
  return -c;
}

// The range a term searches: a match must start at the first position when anchored.
PxeRange TermRange(const PxeRange* range, int flags) {
  // Works on a copy; the caller's range stays as it was for NoMatch.
  PxeRange r = *range;
  if (flags & PXE_ANCHOR) r.last = r.first;
  return r;
}

// Leaves in doc the next document worth trying, never the current one: for document 7, next = 0
// gives 8 and next = 12 gives 12. 0xFFFF is not stepped past, as it would wrap to 0. hint is a
// position from which a later match may be found, or 0.
int NoMatch(PxeMatch* m, const PxeRange* range, uint16_t next, uint32_t hint) {
  const uint16_t after = range->doc == 0xFFFF ? 0xFFFF : static_cast<uint16_t>(range->doc + 1);
  m->doc = next > after ? next : after;
  m->hint = hint;
  return 0;
}

int Anywhere(PxeMatch* m, const PxeRange* range) {
  // A range may be empty by one: with last = 9, first = 10 still matches and 11 does not. The test
  // for 0xFFFFFFFF keeps last + 1 from wrapping to 0.
  if (range->last != 0xFFFFFFFFu && range->first > range->last + 1) return NoMatch(m, range, 0, 0);
  m->start = m->end = range->first;
  m->doc = range->doc;
  m->anywhere = 1;
  return 1;
}

}  // namespace

extern "C" {

// Settles a term's state as open, exhausted or anywhere, which EvWrdTermNext then relies on. A
// word that cannot be found is exhausted and still returns 0; bad arguments return -2 without
// touching the state.
ZYN_API int EvWrdTermOpen(Gsv* gsv, PxeMatch* matcher, int term) {
  const PxeProg* p = PxeOf(matcher);
  if (p == nullptr || term < 1 || term >= p->term_count || matcher->term_state == nullptr ||
      matcher->cursors == nullptr)
    return -2;
  uint8_t& state = matcher->term_state[term];
  FwList* list = &matcher->cursors[term];
  const PxeTerm& t = p->terms[term];
  const char* text = p->pool + t.text;
  // The first character is the mark, so a text of one character is an empty word.
  if (text[0] == '\0' || text[1] == '\0') {
    state |= PXE_TERM_EXHAUSTED;
    return 0;
  }
  if (strcmp(text + 1, "*") == 0) {
    state |= PXE_TERM_ANYWHERE;
    return 0;
  }
  RetPart* part = matcher->request != nullptr ? matcher->request->state : nullptr;
  FwHandle* words = part != nullptr ? part->words : nullptr;
  // Without a word index nothing can match, which is not an error.
  if (words == nullptr) {
    state |= PXE_TERM_EXHAUSTED;
    return 0;
  }
  FwLookupCursor cursor{text, t.oparg, t.op, FW_KIND_PACKED};
  if (FwLookupCopy(gsv, &cursor, nullptr) == nullptr) {
    state |= PXE_TERM_EXHAUSTED;
    return 0;
  }
  *list = FwList{};
  // Put into a defined, unpositioned state before opening, because the failure paths below hand
  // the list to FwListClear.
  list->entry = -1;
  list->doc = FW_DOC_END;
  const int rc = FwListOpenTerm(gsv, words, list, &cursor, 0);
  if (rc == 0) {
    state |= PXE_TERM_OPEN;
    return 0;
  }
  if (rc == FW_E_WITHHELD || rc == FW_E_TOO_LARGE) {
    // The index cannot resolve the word: said, and it matches any position.
    MSG_message(gsv, MCLASS_NOTICE, EV_N_UNRESOLVED, text + 1, TpOp_name_withoparg(gsv, t.op, 0));
    FwListClear(gsv, words, list);
    state |= PXE_TERM_ANYWHERE;
    return 0;
  }
  FwListClear(gsv, words, list);
  state |= PXE_TERM_EXHAUSTED;
  // A positive failure code is turned into -2, since EvWrdTermNext returns positive values for
  // matches and failures here should not look like them.
  return rc < 0 ? rc : -2;
}

// Looks for the node's term within range and opens the term on first use. A positive result leaves
// the match in start, end and doc; 0 leaves the next document and a hint as set by NoMatch.
ZYN_API int EvWrdTermNext(Gsv* gsv, PxeMatch* matcher, int node, int flags, const PxeRange* range) {
  if (matcher == nullptr || range == nullptr) return 0;
  // The matcher is reused between calls, so the flag of an earlier match has to go first.
  matcher->anywhere = 0;
  const int term = TermOf(matcher, node);
  if (term == 0 || matcher->term_state == nullptr) return NoMatch(matcher, range, 0xFFFF, 0);
  uint8_t& state = matcher->term_state[term];
  // No state bit means the term was not tried yet. Setting exhausted after a failed open keeps
  // each later call from trying again.
  if (!(state & (PXE_TERM_OPEN | PXE_TERM_EXHAUSTED | PXE_TERM_ANYWHERE))) {
    if (EvWrdTermOpen(gsv, matcher, term) != 0) state |= PXE_TERM_EXHAUSTED;
  }
  // Must precede the list checks: such a term has no open list and would otherwise be taken as
  // finished.
  if (state & PXE_TERM_ANYWHERE) return Anywhere(matcher, range);
  FwList* list = &matcher->cursors[term];
  RetPart* part = matcher->request != nullptr ? matcher->request->state : nullptr;
  FwHandle* words = part != nullptr ? part->words : nullptr;
  if ((state & PXE_TERM_EXHAUSTED) || words == nullptr ||
      (list->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) || list->doc == FW_DOC_END)
    return NoMatch(matcher, range, 0xFFFF, 0);
  const FwCodec* codec = FwCodecSelect(gsv, words, list);
  if (codec == nullptr || codec->probe == nullptr) return NoMatch(matcher, range, 0xFFFF, 0);
  const PxeRange r = TermRange(range, flags);
  // An empty range rules out this document only, so the search may go on with the following one.
  if (r.first > r.last) return NoMatch(matcher, range, 0, 0);
  FwRange in{r.first, r.last, r.doc}, out{};
  const int found = codec->probe(gsv, words, list, &out, &in, (flags & PXE_FIRST) ? 1 : 0);
  if (found > 0) {
    matcher->start = out.low;
    // A word's first match is one position; a zone's is its region.
    matcher->end = list->kind != FW_KIND_ZONE && (flags & PXE_FIRST) ? out.low : out.high;
    matcher->doc = r.doc;
    return found;
  }
  // On a miss the probe tells where it stands. In the same document its position is passed on as
  // the hint; otherwise the document it reached becomes the next to try.
  if (out.doc == r.doc) return NoMatch(matcher, range, 0, out.low);
  return NoMatch(matcher, range, out.doc, 0);
}

// Answers like EvWrdTermNext, but from the instances in the highlight table instead of the index,
// and can mark them on the way. Without matcher, range or table it returns 0 and sets nothing.
ZYN_API int EvWrdTermHighlight(Gsv* gsv, PxeMatch* matcher, int node, int flags,
                               const PxeRange* range) {
  if (matcher == nullptr || range == nullptr || matcher->table == nullptr) return 0;
  matcher->anywhere = 0;
  const int term = TermOf(matcher, node);
  const PxeProg* p = PxeOf(matcher);
  if (term == 0) return NoMatch(matcher, range, 0xFFFF, 0);
  const PxeTerm& t = p->terms[term];
  const char* text = p->pool + t.text;
  HlTabEntry* entry = HlTabFind(gsv, matcher->table, text, static_cast<int32_t>(t.op),
                                static_cast<int32_t>(t.oparg));
  if (entry == nullptr) return NoMatch(matcher, range, 0xFFFF, 0);
  // These entries match at any position, as an unresolved or "*" term does in EvWrdTermOpen.
  if ((entry->flags & HLENT_NOT_INDEXED) || (entry->flags & HLENT_STAR) ||
      strcmp(text + 1, "*") == 0)
    return Anywhere(matcher, range);
  const PxeRange r = TermRange(range, flags);
  if (text[0] == PXE_MARK_ZONE) {
    for (HlInst* i = entry->first; i != nullptr; i = i->next) {
      const uint32_t end = static_cast<uint32_t>(i->value > 0xFFFFFFFFu ? 0xFFFFFFFFu : i->value);
      // Overlap is enough: region 10 to 20 matches range 15 to 30 because 20 >= 15 and 10 <= 30.
      // The whole region is reported, so start may lie before the range.
      if (end >= r.first && i->position <= r.last) {
        matcher->start = i->position;
        // Keeps end from falling below start when the stored value is smaller than the position.
        matcher->end = std::max(end, i->position);
        matcher->doc = r.doc;
        return 1;
      }
    }
    return NoMatch(matcher, range, 0xFFFF, 0);
  }
  int n = 0;
  uint32_t first = 0, last = 0, hint = 0;
  for (HlInst* i = entry->first; i != nullptr; i = i->next) {
    const uint32_t v = i->position;
    if (v < r.first) continue;
    if (v > r.last) {
      // The nearest position behind the range, used only when nothing inside it matched.
      if (hint == 0 || v < hint) hint = v;
      continue;
    }
    // Lowest and highest are tracked separately, so without PXE_FIRST the result does not depend
    // on the order of the list.
    if (n == 0 || v < first) first = v;
    if (n == 0 || v > last) last = v;
    ++n;
    // Only instances inside the range are marked, and those of attribute terms never are.
    if ((flags & PXE_MARK) && text[0] != PXE_MARK_ATTR) i->flags_length |= HLINST_MARKED;
    if (flags & PXE_FIRST) break;
  }
  // 0xFFFF offers no further document; only the hint can lead to another match.
  if (n == 0) return NoMatch(matcher, range, 0xFFFF, hint);
  matcher->start = first;
  matcher->end = (flags & PXE_FIRST) ? first : last;
  matcher->doc = r.doc;
  return n;
}

}  // extern "C"
