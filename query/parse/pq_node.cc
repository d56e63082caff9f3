// Parse nodes and the operations the grammar actions build them with: leaves, filters, operator
// nodes and their flattening into absorbing nodes, comma lists, negation, weights, bracket
// arguments and modifier flags, the splitting of quoted texts and the joining of a phrase into
// one text.
//
// An operator node absorbs (takes the operands of a neighbour instead of becoming its operand)
// while it is open, has the argument at hand and has the operator at hand or the list operator
// _Comb, so a chain of one open operator stays one flat node. Operands keep the order in which
// they were appended; the absorbing rule appends a left operand after the operands of an
// absorbing right one, so the right-recursive list rules join through ListCons, which keeps
// text order.
#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>
#include "query/parse/pq_internal.h"
#include "runtime/charset/cset_lib.h"

namespace zyn_pq {

namespace {

constexpr size_t kBracketText = 33;  // a bracket's text: at most 32 bytes are read

// A null node gives false, so Binary may ask about either side without a check. The argument must
// match even for a list: two open nodes of one operator with arguments 5 and 8 stay apart, since
// one node holds one argument.
bool Absorbing(const PqNode* node, int32_t op, int32_t argument) {
  return node != nullptr && node->kind == PQ_NODE_OP && !node->closed &&
         node->argument == argument && (node->op == op || node->op == TPOP_COMB);
}

// Frees the node and its operand array but not the operands themselves. Binary depends on this: it
// has just copied the operand pointers into another node, and freeing them here would leave that
// node dangling.
void FreeNode(Gsv* gsv, PqParser* state, PqNode* node) {
  if (node == nullptr) return;
  if (node->operands != nullptr) HEAP_free_huge(gsv, state->heap, node->operands);
  HEAP_free_huge(gsv, state->heap, node);
}

// The bracket's text, at most 32 bytes cut on a character boundary.
void BracketText(Gsv* gsv, PqParser* state, PqWordRef text, char* out) {
  // CutCopy counts the NUL in the size it is given, so 33 leaves 32 bytes of text. With 31 bytes
  // copied and a three-byte character next, the copy stops at 31.
  CutCopy(gsv, out, RefBytes(state, text), PQ_REF_LENGTH(text), kBracketText);
}

// Size pass: the bytes of the leaves and room for separators. -1 for a node of another shape.
int64_t PhraseSize(Gsv* gsv, const PqNode* node, int depth, int* leaves) {
  // The depth bound keeps a deeply nested tree from exhausting the stack; Write applies the same
  // bound.
  if (node == nullptr || depth > TPC_NEST_LIMIT) return -1;
  if (node->kind == PQ_NODE_LEAF) {
    // Each leaf after the first adds 12 bytes for a separator, more than the 8-byte buffer
    // PutSeparator encodes into. Leaves of 3 and 4 bytes give 3 + 4 + 12 = 19, while joining them
    // with a space uses only 8.
    const int64_t n = PQ_REF_LENGTH(node->word) + (*leaves > 0 ? 12 : 0);
    ++*leaves;
    return n;
  }
  // This shape test must stay the same as the one in PhraseWriter::Write: a node accepted here but
  // refused there fails only after the block has been allocated.
  if (node->kind != PQ_NODE_OP ||
      (node->op != TPOP_PHRS && (node->op & TPOP_OP_MASK) != TPOP_PHRASE))
    return -1;
  int64_t total = 0;
  for (uint16_t i = 0; i < node->count; ++i) {
    const int64_t n = PhraseSize(gsv, node->operands[i], depth + 1, leaves);
    if (n < 0) return -1;
    total += n;
  }
  return total;
}

// The write pass of PhraseToStr, which walks the tree in the same order as PhraseSize. The fields
// are filled by position there, with "first" left to its default, so their order matters.
struct PhraseWriter {
  Gsv* gsv;
  PqParser* state;
  uint32_t separator;
  char* out;
  uint32_t used = 0;
  // Size of the whole block, including the byte for the NUL that PhraseToStr stores at out[used].
  uint32_t room;
  bool first = true;

  void Put(const char* text, uint32_t n) {
    if (used + n + 1 > room) n = room - 1 - used;  // never past the block (cannot happen)
    memcpy(out + used, text, n);
    used += n;
  }
  void PutSeparator() {
    // Below 0x80 the separator goes out as a single byte; a higher one is first encoded in the
    // current character set, and w.position is then its length in bytes.
    if (separator < 0x80) {
      const char c = static_cast<char>(separator);
      Put(&c, 1);
      return;
    }
    char bytes[8] = {};
    CSetStringIteratorState w{};
    KduCharSet* cs = CSetCurrent(gsv);
    CSetInitStringIteratorState(gsv, cs, &w, bytes, 0);
    CSetIteratorCharCat(cs, &w, separator);
    Put(bytes, w.position);
  }
  bool Write(const PqNode* node, int depth) {
    if (node == nullptr || depth > TPC_NEST_LIMIT) return false;
    if (node->kind == PQ_NODE_LEAF) {
      // An empty leaf is skipped before the separator is written, so it leaves no doubled or
      // leading separator in the result.
      if (PQ_REF_LENGTH(node->word) == 0) return true;
      // The text sits in the state's one scratch buffer and is lost at the next RefScratch call,
      // so it must be copied out before another leaf is read. PutSeparator does not touch that
      // buffer.
      const char* text = RefScratch(gsv, state, node->word);
      if (!first) PutSeparator();
      first = false;
      Put(text, static_cast<uint32_t>(strlen(text)));
      return true;
    }
    if (node->kind != PQ_NODE_OP ||
        (node->op != TPOP_PHRS && (node->op & TPOP_OP_MASK) != TPOP_PHRASE))
      return false;
    for (uint16_t i = 0; i < node->count; ++i)
      if (!Write(node->operands[i], depth + 1)) return false;
    return true;
  }
};

}  // namespace

// The zero fill makes a node that is open, not negated and without operands. The weight is set
// apart because StoreWeight compares it with PQ_NO_WEIGHT to tell whether a weight was already
// given.
PqNode* NodeNew(Gsv* gsv, PqParser* state, int32_t kind) {
  auto* node = static_cast<PqNode*>(Alloc(gsv, state, sizeof(PqNode)));
  memset(node, 0, sizeof *node);
  node->kind = kind;
  node->weight = PQ_NO_WEIGHT;
  return node;
}

// The leaf keeps the reference, not the bytes, so it is good only until Setup loads another text
// into the state.
PqNode* LeafNew(Gsv* gsv, PqParser* state, int32_t op, PqWordRef word, int32_t argument) {
  PqNode* node = NodeNew(gsv, state, PQ_NODE_LEAF);
  node->op = op;
  node->word = word;
  node->argument = argument;
  return node;
}

// Flattens the value to one string with spaces between its words; the filter keeps that string and
// not the value node. A value that is neither a leaf nor a phrase of leaves makes PhraseToStr
// return null, and the parse ends through Fatal.
PqNode* FilterNew(Gsv* gsv, PqParser* state, PqWordRef field, int32_t op, PqNode* value) {
  char* text = PhraseToStr(gsv, state, value, ' ');
  if (text == nullptr) Fatal(-2);
  PqNode* node = NodeNew(gsv, state, PQ_NODE_FILTER);
  node->op = op;
  node->word = field;
  node->value = text;
  return node;
}

// The operands must not point into this node's own array, because growing it may move the block
// while they are still to be read. A count of zero or less changes nothing.
void Append(Gsv* gsv, PqParser* state, PqNode* node, PqNode* const* operands, int count) {
  if (node == nullptr || node->kind != PQ_NODE_OP) {
    UTL_internal_error(gsv, 1, "PqNodeAppend: not an operator node");
    Fatal(-2);
  }
  if (count <= 0) return;
  const uint32_t need = static_cast<uint32_t>(node->count) + static_cast<uint32_t>(count);
  // The count is a 16-bit field, so more than 65535 operands are refused as out of memory before
  // anything is changed.
  if (need > UINT16_MAX) NoMemory(gsv);
  if (need > node->capacity) {
    // Capacity starts at 4 and doubles: a fifth operand makes it 8. From 32768 the next step would
    // be 65536, which the 16-bit field cannot hold, so it is capped at 65535, still enough for any
    // count that passed the test above.
    uint32_t capacity = node->capacity < 4 ? 4 : node->capacity;
    while (capacity < need) capacity *= 2;
    if (capacity > UINT16_MAX) capacity = UINT16_MAX;
    // Realloc throws when it fails, so the operand pointer and the capacity are updated only
    // together with a block that really has that size.
    node->operands = static_cast<PqNode**>(
        Realloc(gsv, state, node->operands, static_cast<uint32_t>(capacity * sizeof(PqNode*))));
    node->capacity = static_cast<uint16_t>(capacity);
  }
  for (int i = 0; i < count; ++i) node->operands[node->count++] = operands[i];
}

PqNode* Wrap(Gsv* gsv, PqParser* state, int32_t op, int32_t argument, PqNode* operand) {
  PqNode* node = NodeNew(gsv, state, PQ_NODE_OP);
  node->op = op;
  node->argument = argument;
  Append(gsv, state, node, &operand, 1);
  return node;
}

// The result may be left, right or a new node, and right may have been freed, so the caller must
// go on with the returned pointer only.
PqNode* Binary(Gsv* gsv, PqParser* state, int32_t op, int32_t argument, PqNode* left,
               PqNode* right) {
  if (Absorbing(left, op, argument)) {
    if (Absorbing(right, op, argument)) {
      Append(gsv, state, left, right->operands, right->count);
      // A list on the left takes the operator of the right node. If both were lists it is still
      // _Comb, and the test after this branch then gives it the requested operator.
      if (left->op == TPOP_COMB) left->op = right->op;
      FreeNode(gsv, state, right);
    } else {
      Append(gsv, state, left, &right, 1);
    }
    if (left->op == TPOP_COMB) left->op = op;
    return left;
  }
  if (Absorbing(right, op, argument)) {
    Append(gsv, state, right, &left, 1);
    if (right->op == TPOP_COMB) right->op = op;
    return right;
  }
  PqNode* node = NodeNew(gsv, state, PQ_NODE_OP);
  node->op = op;
  node->argument = argument;
  PqNode* both[2] = {left, right};
  Append(gsv, state, node, both, 2);
  return node;
}

PqNode* ListCons(Gsv* gsv, PqParser* state, PqNode* head, PqNode* tail) {
  // The tail is an open list only when an earlier ListCons (or Binary) made it: head goes in
  // front of its operands.
  if (Absorbing(tail, TPOP_COMB, 0) && tail->op == TPOP_COMB && !Absorbing(head, TPOP_COMB, 0)) {
    // Append is used here for its growth and counting; the head is then moved to the front. For
    // head a and tail [b, c] the array goes [b, c, a], then [b, b, c], then [a, b, c]. The count
    // already includes the head, hence count - 1 pointers move.
    Append(gsv, state, tail, &head, 1);
    memmove(tail->operands + 1, tail->operands, (tail->count - 1) * sizeof(PqNode*));
    tail->operands[0] = head;
    return tail;
  }
  return Binary(gsv, state, TPOP_COMB, 0, head, tail);
}

// An open operator node is renamed in place, so its operands become those of the new operator. A
// list is renamed even when closed; any other closed node, a leaf or a filter becomes the single
// operand of a new node.
PqNode* Unary(Gsv* gsv, PqParser* state, PqNode* node, int32_t op, int32_t argument) {
  if (node != nullptr && node->kind == PQ_NODE_OP && (!node->closed || node->op == TPOP_COMB)) {
    node->op = op;
    node->argument = argument;
    return node;
  }
  return Wrap(gsv, state, op, argument, node);
}

// Closing bars the node from absorbing in Binary and ListCons. Leaves and filters pass through
// unchanged, as they never absorb.
PqNode* Close(PqNode* node) {
  if (node != nullptr && node->kind == PQ_NODE_OP) node->closed = 1;
  return node;
}

// Negating twice cancels out, but an operator node stays closed after it. It has to be closed, or
// an operand absorbed later would fall under the negation too.
PqNode* Negate(PqNode* node) {
  if (node == nullptr) return nullptr;
  node->negated = node->negated ? 0 : 1;
  return Close(node);
}

namespace {

// The first weight stays; a second one is only reported, together with the one kept.
void StoreWeight(Gsv* gsv, PqNode* node, int weight) {
  if (node->weight == PQ_NO_WEIGHT)
    node->weight = weight;
  else
    MSG_message(gsv, MCLASS_WARNING, PQ_E_WEIGHT_TWICE, weight, static_cast<int>(node->weight));
}

}  // namespace

PqNode* WeightText(Gsv* gsv, PqParser* state, PqNode* node, PqWordRef text) {
  if (node == nullptr) return nullptr;
  char t[kBracketText];
  BracketText(gsv, state, text, t);
  const int weight = TpcWeightParse(gsv, t);
  // A negative result means the text is no weight. That is only a warning: the node keeps the
  // weight it had and is closed all the same.
  if (weight < 0)
    MSG_message(gsv, MCLASS_WARNING, PQ_E_WEIGHT_TEXT, t);
  else
    StoreWeight(gsv, node, weight);
  return Close(node);
}

PqNode* WeightInt(Gsv* gsv, PqParser*, PqNode* node, int32_t number) {
  if (node == nullptr) return nullptr;
  // A weight is hundredths: a number above 100 would not fit the link's weight byte (whose top
  // bit is the negation), so it is no weight, like a negative one.
  if (number < 0 || number > 100) {
    char t[16];
    STR_sprintf(gsv, t, sizeof t, "%d", static_cast<int>(number));
    MSG_message(gsv, MCLASS_WARNING, PQ_E_WEIGHT_TEXT, t);
  } else {
    StoreWeight(gsv, node, number);
  }
  return Close(node);
}

// The text must begin with an ASCII digit, and the first argument stored wins. A bracket_arg of 0
// stands for "none yet", the state NodeNew leaves it in.
PqNode* ArgText(Gsv* gsv, PqParser* state, PqNode* node, PqWordRef text) {
  if (node == nullptr) return nullptr;
  char t[kBracketText];
  BracketText(gsv, state, text, t);
  if (t[0] < '0' || t[0] > '9')
    MSG_message(gsv, MCLASS_WARNING, PQ_E_ARG_TEXT, t);
  else if (node->bracket_arg != 0)
    MSG_message(gsv, MCLASS_WARNING, PQ_E_ARG_TWICE, t, static_cast<int>(node->bracket_arg));
  else
    node->bracket_arg = TpcOpargValue(gsv, t);
  return Close(node);
}

PqNode* TopicRefSet(Gsv* gsv, PqNode* node) {
  if (node != nullptr) node->op = TpOp_modify(gsv, node->op, TPOP_TOPICREF, 1);
  return node;
}

// Walks the text by character and makes one leaf for each run of non-white characters. Each leaf
// refers into the same area as the word: for "red  car" at offset 10 the references are offset 10
// length 3 and offset 15 length 3.
PqNode* QuotedSplit(Gsv* gsv, PqParser* state, int32_t op, PqWordRef word) {
  // This pointer may lead into the escape buffer, which can move when it grows, so nothing in the
  // loop may add to that buffer.
  const char* bytes = RefBytes(state, word);
  const uint32_t length = PQ_REF_LENGTH(word);
  const uint32_t base = PQ_REF_OFFSET(word);
  const bool escaped = PQ_REF_IN_ESCAPES(word);
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, bytes, 0);
  PqNode* phrase = nullptr;
  PqNode* single = nullptr;
  uint32_t start = 0;
  bool in_word = false;
  for (;;) {
    const uint32_t at = it.position;
    uint32_t c = 0;
    int n = at < length ? locNextChar(cs, &it, &c) : 0;
    if (n < 0) n = 1;
    if (at + static_cast<uint32_t>(n) > length) n = 0;  // a character cut by the end
    // The end of the text counts as white space, so the last word is closed by the same branch as
    // the others before the loop ends.
    const bool white = n == 0 || IsWhite(gsv, c);
    if (!white && !in_word) {
      start = at;
      in_word = true;
    } else if (white && in_word) {
      in_word = false;
      PqNode* leaf = LeafNew(gsv, state, op, PQ_REF_MAKE(base + start, at - start, escaped), 0);
      if (single == nullptr) {
        single = leaf;
      } else {
        // The phrase node is made only when a second word turns up; a text of one word comes back
        // as a plain leaf.
        if (phrase == nullptr) phrase = Wrap(gsv, state, TPOP_PHRASE, 0, single);
        Append(gsv, state, phrase, &leaf, 1);
      }
    }
    if (n == 0) break;
  }
  // An empty or all-white text has no word to return, and it ends the whole parse rather than
  // giving a null node.
  if (single == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PQ_E_BLANK_QUOTE);
    Fatal(-2);
  }
  return phrase != nullptr ? phrase : single;
}

// Measures first, then writes into one block of the state's heap. The measured size is an upper
// limit, and the text ends where the writer stopped. The caller may release it with PqFree or
// leave it to PqDestroy.
char* PhraseToStr(Gsv* gsv, PqParser* state, PqNode* node, uint32_t separator) {
  int leaves = 0;
  const int64_t size = PhraseSize(gsv, node, 0, &leaves);
  if (size < 0) {
    UTL_internal_error(gsv, 1, "PqPhraseToStr (ptsSize)");
    return nullptr;
  }
  auto* out = static_cast<char*>(Alloc(gsv, state, static_cast<uint32_t>(size + 1)));
  PhraseWriter w{gsv, state, separator, out, 0, static_cast<uint32_t>(size + 1)};
  if (!w.Write(node, 0)) {
    HEAP_free_huge(gsv, state->heap, out);
    UTL_internal_error(gsv, 1, "PqPhraseToStr (ptsAux)");
    return nullptr;
  }
  out[w.used] = '\0';
  return out;
}

}  // namespace zyn_pq

using namespace zyn_pq;

extern "C" {

ZYN_API PqNode* PqNodeNew(Gsv* gsv, PqParser* state, int32_t kind) {
  if (state == nullptr) return nullptr;
  return GuardPtr<PqNode>(state, [&] { return NodeNew(gsv, state, kind); });
}

ZYN_API PqNode* PqLeafNew(Gsv* gsv, PqParser* state, int32_t op, PqWordRef word, int32_t argument) {
  if (state == nullptr) return nullptr;
  return GuardPtr<PqNode>(state, [&] { return LeafNew(gsv, state, op, word, argument); });
}

ZYN_API PqNode* PqFilterNew(Gsv* gsv, PqParser* state, PqWordRef field, int32_t op, PqNode* value) {
  if (state == nullptr) return nullptr;
  return GuardPtr<PqNode>(state, [&] { return FilterNew(gsv, state, field, op, value); });
}

ZYN_API PqNode* PqNodeWrap(Gsv* gsv, PqParser* state, int32_t op, int32_t argument,
                           PqNode* operand) {
  if (state == nullptr) return nullptr;
  return GuardPtr<PqNode>(state, [&] { return Wrap(gsv, state, op, argument, operand); });
}

// Null operands are refused here, because Binary itself would store them in the node.
ZYN_API PqNode* PqNodeBinaryArg(Gsv* gsv, PqParser* state, int32_t op, int32_t argument,
                                PqNode* left, PqNode* right) {
  if (state == nullptr || left == nullptr || right == nullptr) return nullptr;
  return GuardPtr<PqNode>(state, [&] { return Binary(gsv, state, op, argument, left, right); });
}

ZYN_API PqNode* PqNodeBinary(Gsv* gsv, PqParser* state, int32_t op, PqNode* left, PqNode* right) {
  return PqNodeBinaryArg(gsv, state, op, 0, left, right);
}

ZYN_API PqNode* PqNodeUnary(Gsv* gsv, PqParser* state, PqNode* node, int32_t op, int32_t argument) {
  if (state == nullptr || node == nullptr) return nullptr;
  return GuardPtr<PqNode>(state, [&] { return Unary(gsv, state, node, op, argument); });
}

ZYN_API PqNode* PqNodeClose(Gsv*, PqParser*, PqNode* node) {
  return Close(node);
}

ZYN_API PqNode* PqNodeNegate(Gsv*, PqParser*, PqNode* node) {
  return Negate(node);
}

// Runs without Guard, since WeightText neither allocates on the parse heap nor calls Fatal. The
// state is needed to find the bytes behind the reference.
ZYN_API PqNode* PqNodeWeightText(Gsv* gsv, PqParser* state, PqNode* node, PqWordRef text) {
  if (state == nullptr) return nullptr;
  return WeightText(gsv, state, node, text);
}

ZYN_API PqNode* PqNodeWeightInt(Gsv* gsv, PqParser* state, PqNode* node, int32_t number) {
  return WeightInt(gsv, state, node, number);
}

ZYN_API PqNode* PqNodeArgText(Gsv* gsv, PqParser* state, PqNode* node, PqWordRef text) {
  if (state == nullptr) return nullptr;
  return ArgText(gsv, state, node, text);
}

// Sets the flag without closing the node, unlike the weight, argument and negation calls, so an
// open operator node can still absorb afterwards.
ZYN_API PqNode* PqNodeCaseSet(Gsv*, PqParser*, PqNode* node) {
  if (node != nullptr) node->case_flag = 1;
  return node;
}

ZYN_API PqNode* PqNodeManySet(Gsv*, PqParser*, PqNode* node) {
  if (node != nullptr) node->many = 1;
  return node;
}

ZYN_API PqNode* PqNodeFreqSet(Gsv*, PqParser*, PqNode* node) {
  if (node != nullptr) node->freq = 1;
  return node;
}

ZYN_API PqNode* PqNodeNormSet(Gsv*, PqParser*, PqNode* node) {
  if (node != nullptr) node->norm = 1;
  return node;
}

ZYN_API PqNode* PqNodeTopicRefSet(Gsv* gsv, PqParser*, PqNode* node) {
  return TopicRefSet(gsv, node);
}

// Returns 0 on success, also for a count of zero or less.
ZYN_API int PqNodeAppend(Gsv* gsv, PqParser* state, PqNode* node, PqNode* const* operands,
                         int count) {
  if (state == nullptr) return -2;
  return Guard(state, [&] {
    Append(gsv, state, node, operands, count);
    return 0;
  });
}

// The operands stay allocated and must be freed one by one or left to the heap's destruction.
ZYN_API void PqNodeFree(Gsv* gsv, PqParser* state, PqNode* node) {
  if (state != nullptr) FreeNode(gsv, state, node);
}

ZYN_API PqNode* PqQuotedSplit(Gsv* gsv, PqParser* state, int32_t op, PqWordRef word) {
  if (state == nullptr) return nullptr;
  return GuardPtr<PqNode>(state, [&] { return QuotedSplit(gsv, state, op, word); });
}

ZYN_API char* PqPhraseToStr(Gsv* gsv, PqParser* state, PqNode* node, uint32_t separator) {
  if (state == nullptr) return nullptr;
  return GuardPtr<char>(state, [&] { return PhraseToStr(gsv, state, node, separator); });
}

}  // extern "C"
