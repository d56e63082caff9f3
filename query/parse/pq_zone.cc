// Zone queries and the query text scans. A zone list (the first operand of an In node) becomes
// a zone specification: a zone per When node, a test condition per filter and a group condition
// per other operator node. PqZoneQueryParse reads a zone text on its own by parsing it after
// "*<In>". The scans run the lexer without the grammar: PqCanonTokens finds the operator
// keywords of a query, PqCanonText the groups of juxtaposed plain words.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/parse/pq_internal.h"

namespace zyn_pq {

namespace {

// Both sizes are passed unchanged to TpcZoneSpecCreate; the zone count beside them is worked out
// from the list itself.
constexpr int kZoneConditions = 255;
constexpr int kZonePool = 256;

// Links condition n under parent, or as the zone's condition (a zone keeps its first).
int Attach(TpcZoneSpec* spec, TpcZone* zone, int parent, int n) {
  // A nonzero parent takes precedence over the zone, so a nested condition is linked to its group
  // and never becomes the zone's own expression. With neither a parent nor a zone there is nowhere
  // to hang the condition, and the call fails.
  if (parent != 0) return TpcZsChildAdd(spec, parent, n) < 0 ? -2 : 0;
  if (zone == nullptr) return -2;
  if (zone->expression == 0) TpcZsZoneExpr(zone, n);
  return 0;
}

// Walks the zone list recursively. A null zone means that no When has been entered yet, and parent
// is the number of the enclosing group condition, 0 for none. For a When whose second operand is
// an And of two filters, the And becomes the zone's expression and both filters become its
// children. The one work buffer, of at least PQ_SCRATCH_SIZE bytes, is overwritten at all levels.
// A failure leaves what was already added in the specification.
int Fill(Gsv* gsv, PqParser* state, PqNode* node, TpcZoneSpec* spec, TpcZone* zone, int parent,
         char* work, int depth) {
  // The depth test bounds the recursion on deeply nested queries; a missing operand fails the
  // whole fill in the same way.
  if (node == nullptr || depth > TPC_NEST_LIMIT) return -2;
  if (node->kind == PQ_NODE_FILTER) {
    // A word is a reference with an offset and a length, so it is copied out, cut to the buffer
    // size, before it is passed on as a string.
    CutCopy(gsv, work, RefBytes(state, node->word), PQ_REF_LENGTH(node->word), PQ_SCRATCH_SIZE);
    int n = 0;
    // A filter without a value is passed on with an empty string instead of a null pointer.
    if (TpcZsTestNode(gsv, spec, work, node->op, node->value != nullptr ? node->value : "", &n) < 0)
      return -2;
    return Attach(spec, zone, parent, n);
  }
  // A leaf that arrives here is refused, since a zone name is accepted only as the first operand
  // of a When.
  if (node->kind != PQ_NODE_OP) return -2;
  // The mask drops the modifier bits, so a When that carries modifiers still opens a zone.
  if ((node->op & TPOP_OP_MASK) == TPOP_WHEN) {
    const PqNode* name = node->count > 0 ? node->operands[0] : nullptr;
    if (name == nullptr || name->kind != PQ_NODE_LEAF) return -2;
    CutCopy(gsv, work, RefBytes(state, name->word), PQ_REF_LENGTH(name->word), PQ_SCRATCH_SIZE);
    TpcZone* z = TpcZsNewZone(gsv, spec, work);
    if (z == nullptr) return -2;
    // The second operand is the zone's condition and is filled with the new zone as its target. A
    // When with a name alone gives a zone without a condition.
    if (node->count >= 2)
      return Fill(gsv, state, node->operands[1], spec, z, parent, work, depth + 1);
    return 0;
  }
  // Outside a zone Comb merely separates the zones of a list, so its operands are filled side by
  // side and no condition is made. Inside a zone the same operator goes on to become a group
  // condition.
  if (node->op == TPOP_COMB && zone == nullptr) {
    for (uint16_t i = 0; i < node->count; ++i)
      if (Fill(gsv, state, node->operands[i], spec, nullptr, 0, work, depth + 1) < 0) return -2;
    return 0;
  }
  // The group is attached before its operands are filled: its number n must exist to serve as
  // their parent, and the outermost group must claim the zone's expression first. A group found
  // outside a zone fails in Attach.
  int n = 0;
  if (TpcZsOpNode(spec, node->op, &n) < 0 || Attach(spec, zone, parent, n) < 0) return -2;
  for (uint16_t i = 0; i < node->count; ++i)
    if (Fill(gsv, state, node->operands[i], spec, zone, n, work, depth + 1) < 0) return -2;
  return 0;
}

}  // namespace

// Only the first operand of the node is read, and the operator of the node itself is not checked
// here. On success the caller owns the specification; on failure *out stays null.
int ZoneSpecBuild(Gsv* gsv, PqParser* state, PqNode* node, char* work, TpcZoneSpec** out) {
  *out = nullptr;
  PqNode* list =
      node != nullptr && node->kind == PQ_NODE_OP && node->count > 0 ? node->operands[0] : nullptr;
  if (list == nullptr || work == nullptr) return -2;
  // The count follows Fill's rule for Comb: a list of three zones under a plain Comb asks for 3, a
  // single When for 1. A change to how Fill splits a list has to be made here too.
  const int zones = list->kind == PQ_NODE_OP && list->op == TPOP_COMB ? list->count : 1;
  TpcZoneSpec* spec = nullptr;
  if (TpcZoneSpecCreate(gsv, zones, kZoneConditions, kZonePool, &spec) < 0) return -2;
  // A specification that was filled in part is destroyed here, so a caller gets a complete one or
  // none.
  if (Fill(gsv, state, list, spec, nullptr, 0, work, 0) < 0) {
    TpcZoneSpecDestroy(gsv, spec);
    return -2;
  }
  *out = spec;
  return 0;
}

}  // namespace zyn_pq

using namespace zyn_pq;

namespace {

// The token kinds whose positions PqCanonTokens records.
bool Keyword(int kind) {
  // A kind that is not listed, such as PQ_TOKEN_WORD, is still lexed but leaves no entry. A new
  // operator token must be added here to be reported.
  switch (kind) {
    case PQ_TOKEN_WORDOP:
    case PQ_TOKEN_FIELD:
    case PQ_TOKEN_RELOP:
    case PQ_TOKEN_THROUGH:
    case PQ_TOKEN_MANY:
    case PQ_TOKEN_NOT:
    case PQ_TOKEN_CASE:
    case PQ_TOKEN_COMPLEMENT:
    case PQ_TOKEN_YESNO:
    case PQ_TOKEN_OR:
    case PQ_TOKEN_ACCRUE:
    case PQ_TOKEN_ANY:
    case PQ_TOKEN_SUM:
    case PQ_TOKEN_PRODUCT:
    case PQ_TOKEN_AND:
    case PQ_TOKEN_ALL:
    case PQ_TOKEN_IN:
    case PQ_TOKEN_NEAR:
    case PQ_TOKEN_PARAGRAPH:
    case PQ_TOKEN_SENTENCE:
    case PQ_TOKEN_PHRASE:
    case PQ_TOKEN_ORDER:
      return true;
    default:
      return false;
  }
}

// Resizes a session-heap array; false when memory fails (the array stays).
bool Grow(Gsv* gsv, void** array, uint32_t bytes) {
  // The result goes to a separate variable so that a failure does not lose the old block, which
  // the caller still has to free. The first growth passes a null array.
  void* grown = HEAP_realloc_huge(gsv, nullptr, *array, bytes, HEAP_NO_COLOR);
  if (grown == nullptr) return false;
  *array = grown;
  return true;
}

// Restores the message class mask when it leaves scope.
class QuietMessages {
 public:
  // The mask that MsgClassPushMask returns is kept so that the destructor can put it back on
  // whichever return path is taken.
  explicit QuietMessages(Gsv* gsv) : gsv_(gsv), previous_(MsgClassPushMask(gsv, 2)) {}
  ~QuietMessages() { MsgClassPushMask(gsv_, previous_); }
  // A copy would restore the mask a second time, at the wrong moment, so copying is ruled out.
  QuietMessages(const QuietMessages&) = delete;
  QuietMessages& operator=(const QuietMessages&) = delete;

 private:
  Gsv* gsv_;
  int previous_;
};

}  // namespace

extern "C" {

ZYN_API int PqZoneSpecBuild(Gsv* gsv, PqParser* state, PqNode* node, char* work,
                            TpcZoneSpec** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (state == nullptr) return -2;
  return Guard(state, [&] { return ZoneSpecBuild(gsv, state, node, work, out); });
}

// Adds to a specification that the caller owns and keeps, even on failure. The nesting depth is
// counted from 0 here, whatever the depth of the given parent.
ZYN_API int PqZoneSpecFill(Gsv* gsv, PqParser* state, PqNode* node, TpcZoneSpec* spec,
                           TpcZone* zone, int parent, char* work) {
  if (state == nullptr || spec == nullptr || work == nullptr) return -2;
  return Guard(state, [&] { return Fill(gsv, state, node, spec, zone, parent, work, 0); });
}

// Missing arguments return -2 without a message; later failures are reported with the zone text.
// On success the caller owns the specification.
ZYN_API int PqZoneQueryParse(Gsv* gsv, const char* text, const QParserSettings* settings,
                             TpcZoneSpec** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return -2;
  // These defaults apply only when the caller gives no settings; given settings are used as they
  // are, autophrase included.
  QParserSettings quoted{};
  quoted.autophrase = 1;  // quoted zone names stay whole
  const QParserSettings* s = settings != nullptr ? settings : &quoted;
  const size_t n = strlen(text);
  int status = 0;
  // The prefix takes 5 bytes and the terminator 1, so a text of 7 characters needs 13 bytes and
  // gets 27.
  char* query = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(n + 20), HEAP_NO_COLOR));
  char* work = static_cast<char*>(HEAP_alloc(gsv, nullptr, PQ_WORK_SIZE, HEAP_NO_COLOR));
  PqParser* state = nullptr;
  TpcZoneSpec* spec = nullptr;
  if (query == nullptr || work == nullptr) {
    status = -2;
  } else {
    memcpy(query, "*<In>", 5);
    memcpy(query + 5, text, n + 1);
    // The first step that fails sets the status and the later ones are skipped. A text that parses
    // but leaves an operator other than In at the top counts as a parse error, because its tree
    // has no zone list in the expected place.
    if (PqCreate(gsv, &state) < 0) {
      status = PQ_E_NO_STATE;
    } else if (PqParse(gsv, state, s, nullptr, query) < 0 || state->result == nullptr ||
               state->result->kind != PQ_NODE_OP || (state->result->op & TPOP_OP_MASK) != TPOP_IN) {
      status = PQ_E_PARSE;
    } else if (PqZoneSpecBuild(gsv, state, state->result, work, &spec) != 0) {
      status = PQ_E_BUILD;
    }
  }
  // -2 is not a message number, so it is reported as PQ_E_ZONE while the caller still receives -2.
  if (status != 0)
    MSG_message(gsv, MCLASS_ERROR, status == -2 ? static_cast<int>(PQ_E_ZONE) : status, text);
  else
    *out = spec;
  // The parser and the query text are released last, since the build reads its words through the
  // parser state.
  if (state != nullptr) PqDestroy(gsv, state);
  HEAP_free(gsv, nullptr, work);
  HEAP_free_huge(gsv, nullptr, query);
  return status;
}

// Entry i of both arrays describes the same keyword. A lexical error returns 1 and other failures
// -2, with the outputs left null and zero. A text without keywords succeeds with null arrays and a
// count of 0.
ZYN_API int PqCanonTokens(Gsv* gsv, const QParserSettings* settings, const char* text,
                          uint32_t** columns, uint8_t** widths, int32_t* count) {
  if (columns != nullptr) *columns = nullptr;
  if (widths != nullptr) *widths = nullptr;
  if (count != nullptr) *count = 0;
  if (columns == nullptr || widths == nullptr || count == nullptr) return -2;
  QuietMessages quiet(gsv);
  PqParser* state = nullptr;
  if (PqCreate(gsv, &state) < 0) return -2;
  if (PqParseSetup(gsv, state, settings, nullptr, text) < 0) {
    PqDestroy(gsv, state);
    return -2;
  }
  // The arrays live outside the guarded body so that they can be freed below however that body
  // ends.
  uint32_t* cols = nullptr;
  uint8_t* wide = nullptr;
  int32_t n = 0;
  int32_t capacity = 0;
  const int status = Guard(state, [&] {
    for (;;) {
      PqTokenValue value{};
      const int kind = Lex(gsv, state, &value);
      if (kind == PQ_TOKEN_END) return 0;
      if (kind == PQ_TOKEN_ERROR) return 1;
      if (!Keyword(kind)) continue;
      // This also holds at the start, 0 against 0, so the first keyword allocates and the fifth
      // grows both arrays from 4 to 8 entries. Both must grow before either is written.
      if (n == capacity) {
        capacity += 4;
        if (!Grow(gsv, reinterpret_cast<void**>(&cols),
                  static_cast<uint32_t>(capacity) * sizeof(uint32_t)) ||
            !Grow(gsv, reinterpret_cast<void**>(&wide), static_cast<uint32_t>(capacity)))
          return -2;
      }
      cols[n] = state->token_column;
      const int width = state->column - state->token_column;
      // A width is stored in one byte, so a token 300 columns wide is recorded as 255.
      wide[n] = static_cast<uint8_t>(width > 255 ? 255 : width);
      ++n;
    }
  });
  PqDestroy(gsv, state);
  if (status != 0) {
    PqCanonTokensFree(gsv, cols, wide);
    return status;
  }
  *columns = cols;
  *widths = wide;
  *count = n;
  return 0;
}

ZYN_API void PqCanonTokensFree(Gsv* gsv, uint32_t* columns, uint8_t* widths) {
  if (columns != nullptr) HEAP_free_huge(gsv, nullptr, columns);
  if (widths != nullptr) HEAP_free_huge(gsv, nullptr, widths);
}

// With plain words, "red car <Or> blue" gives the two strings "red car" and "blue". Unlike
// PqCanonTokens, it leaves the message mask alone and returns -2 for a lexical error as well.
ZYN_API int PqCanonText(Gsv* gsv, const QParserSettings* settings, const char* text,
                        char*** strings, int32_t* count) {
  if (strings != nullptr) *strings = nullptr;
  if (count != nullptr) *count = 0;
  if (strings == nullptr || count == nullptr) return -2;
  PqParser* state = nullptr;
  if (PqCreate(gsv, &state) < 0) return -2;
  if (PqParseSetup(gsv, state, settings, nullptr, text) < 0) {
    PqDestroy(gsv, state);
    return -2;
  }
  char** list = nullptr;
  int32_t n = 0;
  int32_t capacity = 0;
  const int status = Guard(state, [&] {
    // While this is true, list[n - 1] exists and holds the group still being extended; any token
    // other than a word closes the group.
    bool after_word = false;
    for (;;) {
      PqTokenValue value{};
      const int kind = Lex(gsv, state, &value);
      if (kind == PQ_TOKEN_END) return 0;
      if (kind == PQ_TOKEN_ERROR) return -2;
      if (kind != PQ_TOKEN_WORD) {
        after_word = false;
        continue;
      }
      const char* word = RefScratch(gsv, state, static_cast<PqWordRef>(value.value));
      const size_t w = strlen(word);
      if (after_word) {
        const size_t old = strlen(list[n - 1]);
        // The 2 extra bytes are for the space and the terminator: "red" and "car" need 3 + 3 + 2 =
        // 8. If this fails, the old string is still in the list and is freed with it.
        auto* joined = static_cast<char*>(HEAP_realloc_huge(
            gsv, nullptr, list[n - 1], static_cast<uint32_t>(old + w + 2), HEAP_NO_COLOR));
        if (joined == nullptr) return -2;
        joined[old] = ' ';
        memcpy(joined + old + 1, word, w + 1);
        list[n - 1] = joined;
        continue;
      }
      if (n == capacity) {
        capacity += 16;
        if (!Grow(gsv, reinterpret_cast<void**>(&list),
                  static_cast<uint32_t>(capacity) * sizeof(char*)))
          return -2;
      }
      char* copy = static_cast<char*>(
          HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(w + 1), HEAP_NO_COLOR));
      if (copy == nullptr) return -2;
      memcpy(copy, word, w + 1);
      // The count rises only once the string is stored, so cleanup after a failure never reads a
      // slot that Grow left unset.
      list[n++] = copy;
      after_word = true;
    }
  });
  PqDestroy(gsv, state);
  if (status != 0) {
    PqCanonTextFree(gsv, list, n);
    return -2;
  }
  *strings = list;
  *count = n;
  return 0;
}

// The count must be the one returned with the list, since it alone tells how many strings are
// freed.
ZYN_API void PqCanonTextFree(Gsv* gsv, char** strings, int32_t count) {
  if (strings == nullptr) return;
  for (int32_t i = 0; i < count; ++i)
    if (strings[i] != nullptr) HEAP_free_huge(gsv, nullptr, strings[i]);
  HEAP_free_huge(gsv, nullptr, strings);
}

}  // extern "C"
