// The query parse package's own helpers: the fatal exit of a parse, the throwing forms of the
// heap routines and node operations that the lexers, grammars and builder call, and the
// character classes of the session locale.
//
// A fatal exit is a PqFatal exception. It is thrown only inside the package and caught by the
// exported entry that started the work (Guard below), so no exception crosses an exported
// function; the frames it passes hold nothing that needs a destructor to run (the parse heap
// owns every block they made).
#ifndef ZYN_QUERY_PARSE_PQ_INTERNAL_H
#define ZYN_QUERY_PARSE_PQ_INTERNAL_H

#include <zyn/pq.h>

#include "runtime/gsv.h"

namespace zyn_pq {

struct PqFatal {
  int status;
};

[[noreturn]] void Fatal(int status = -2);

// Marks a state as inside an entry for as long as the guard lives.
class Armed {
 public:
  explicit Armed(PqParser* state) : state_(state) {
    if (state_ != nullptr) ++state_->armed;
  }
  ~Armed() {
    if (state_ != nullptr) --state_->armed;
  }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

 private:
  PqParser* state_;
};

// Runs body, turning a fatal exit into its status (or into fallback for entries that give
// pointers).
template <typename Body>
int Guard(PqParser* state, Body body) {
  Armed armed(state);
  try {
    return body();
  } catch (const PqFatal& f) {
    return f.status;
  }
}

template <typename T, typename Body>
T* GuardPtr(PqParser* state, Body body) {
  Armed armed(state);
  try {
    return body();
  } catch (const PqFatal&) {
    return nullptr;
  }
}

// ---- Heap (each throws after PQ_E_NO_MEMORY) ----
void* Alloc(Gsv* gsv, PqParser* state, uint32_t size);
void* Realloc(Gsv* gsv, PqParser* state, void* block, uint32_t size);
char* StrDup(Gsv* gsv, PqParser* state, const char* text);
[[noreturn]] void NoMemory(Gsv* gsv);

// ---- Text ----
// The bytes of a reference (not terminated) and its length.
const char* RefBytes(const PqParser* state, PqWordRef ref);
// The reference's text in the scratch buffer (at most 255 bytes, cut on a character boundary).
const char* RefScratch(Gsv* gsv, PqParser* state, PqWordRef ref);
// A heap copy of the reference's text.
char* RefCopy(Gsv* gsv, PqParser* state, PqWordRef ref);
// Appends one character to the escape buffer, growing it first when 256 bytes or less are
// left.
void EscapePut(Gsv* gsv, PqParser* state, uint32_t character);
// Terminates the copy begun at start and gives its reference.
PqWordRef EscapeEnd(Gsv* gsv, PqParser* state, uint32_t start);
// Copies text bytes [from, to) of the text copy to the end of the escape buffer (without the
// NUL); the offset of the copy.
uint32_t EscapeBegin(Gsv* gsv, PqParser* state, uint32_t from, uint32_t to);

// Session-locale classes.
bool IsWhite(Gsv* gsv, uint32_t c);
bool IsAlnum(Gsv* gsv, uint32_t c);
bool IsUpper(Gsv* gsv, uint32_t c);
bool IsLower(Gsv* gsv, uint32_t c);
// The character at the state's position (0 at the end) and its byte length.
uint32_t Peek(Gsv* gsv, const PqParser* state, int* length = nullptr, int ahead = 0);
// Steps over one character, counting a column.
uint32_t Next(Gsv* gsv, PqParser* state);
// The byte offset of the lexer's position.
inline uint32_t Offset(const PqParser* state) {
  return state->iterator.position;
}

// Cuts text to at most size - 1 bytes on a character boundary and terminates it.
void CutCopy(Gsv* gsv, char* out, const char* text, uint32_t length, uint32_t size);

// ---- Nodes (throwing) ----
PqNode* NodeNew(Gsv* gsv, PqParser* state, int32_t kind);
PqNode* LeafNew(Gsv* gsv, PqParser* state, int32_t op, PqWordRef word, int32_t argument);
PqNode* FilterNew(Gsv* gsv, PqParser* state, PqWordRef field, int32_t op, PqNode* value);
PqNode* Wrap(Gsv* gsv, PqParser* state, int32_t op, int32_t argument, PqNode* operand);
PqNode* Binary(Gsv* gsv, PqParser* state, int32_t op, int32_t argument, PqNode* left,
               PqNode* right);
// A comma list of a right-recursive rule: head joins the list tail keeping text order (head
// first), where Binary would append it after an open tail.
PqNode* ListCons(Gsv* gsv, PqParser* state, PqNode* head, PqNode* tail);
PqNode* Unary(Gsv* gsv, PqParser* state, PqNode* node, int32_t op, int32_t argument);
PqNode* Close(PqNode* node);
PqNode* Negate(PqNode* node);
PqNode* WeightText(Gsv* gsv, PqParser* state, PqNode* node, PqWordRef text);
PqNode* WeightInt(Gsv* gsv, PqParser* state, PqNode* node, int32_t number);
PqNode* ArgText(Gsv* gsv, PqParser* state, PqNode* node, PqWordRef text);
PqNode* TopicRefSet(Gsv* gsv, PqNode* node);
void Append(Gsv* gsv, PqParser* state, PqNode* node, PqNode* const* operands, int count);
PqNode* QuotedSplit(Gsv* gsv, PqParser* state, int32_t op, PqWordRef word);
// Null after an internal error for a node of another shape.
char* PhraseToStr(Gsv* gsv, PqParser* state, PqNode* node, uint32_t separator);

// ---- Lexers and grammars ----
int Lex(Gsv* gsv, PqParser* state, PqTokenValue* value);
int XLex(Gsv* gsv, PqParser* state, PqTokenValue* value);
// 0 accepted, 1 failed, 2 the stack is exhausted.
int GramParse(Gsv* gsv, PqParser* state);
int XGramParse(Gsv* gsv, PqParser* state);
// The set-up of a state, throwing.
void Setup(Gsv* gsv, PqParser* state, const QParserSettings* settings, const QParserHooks* hooks,
           const char* text);
// Makes a state with its heap tagged name.
int Create(Gsv* gsv, PqParser** out, const char* name);

// ---- Builder ----
int BuildTopic(Gsv* gsv, PqParser* state, PqNode* node, TopicId* out, TopicId parent,
               int32_t parent_op, int weight, char* work);
// The parse-and-build of PqParseToTopic and PqParseExplicit over a parse step.
using ParseStep = int (*)(Gsv* gsv, PqParser* state, const void* request);
int ParseAndBuild(Gsv* gsv, const char* text, const QParserSettings* settings, PqBuildCtx* build,
                  bool explicit_language, const void* step_arg, ParseStep step, TopicId* result,
                  uint8_t* root_weight, uint8_t* root_negated);
int ZoneSpecBuild(Gsv* gsv, PqParser* state, PqNode* node, char* work, TpcZoneSpec** out);

}  // namespace zyn_pq

#endif
