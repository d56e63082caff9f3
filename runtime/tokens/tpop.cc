// The operator table, its predicates and the modifier arithmetic of operator codes.
#include <zyn/tpop.h>

#include "runtime/tokens/tpop_internal.h"

namespace {

// Answers questions about operator codes from one constant table. A code holds an operator number
// under TPOP_OP_MASK and modifier bits beside it; TpOpRowOf strips the modifiers and finds the
// row, and the other functions read its fields. A modifier is itself an operator whose row carries
// a bit, and TpOp_modify and TpOp_copymods check such bits against the accepts mask of the
// operator they are applied to. Codes are passed and returned by value and no state changes, so
// calls may come in any order.
constexpr uint8_t T = kTpOpTerminal;
constexpr uint8_t X = kTpOpExpands;
constexpr uint8_t N = kTpOpNotImplemented;
constexpr uint8_t U = kTpOpUnary;

constexpr uint16_t kNot = TPOP_MOD_NOT;
constexpr uint16_t kCase = TPOP_MOD_CASE;
constexpr uint16_t kMany = TPOP_MOD_MANY;
constexpr uint16_t kOrder = TPOP_MOD_ORDER;
constexpr uint16_t kTopicRef = TPOP_MOD_TOPICREF;
constexpr uint16_t kFreq = TPOP_MOD_FREQ;
constexpr uint16_t kNorm = TPOP_MOD_NORM;

// Modifier sets shared by several rows.
constexpr uint16_t kProximity = kMany | kOrder | kFreq | kNorm;
// The same as kProximity but without kOrder: Any, for example, cannot be given Order, while
// Sentence can.
constexpr uint16_t kScored = kMany | kFreq | kNorm;
// Filters take none of the scoring modifiers, so setting Many on "=" leaves its code unchanged.
constexpr uint16_t kFilter = kNot | kCase;

constexpr int kNoMsg = kTpOpNoMessage;

// The row number is the operator number; TpOpNumber names every row.
constexpr TpOpRow kRows[TPOP_COUNT] = {
    // name, precedence, evaluation type, result kind, display message, flags, accepts, bit
    {"None", 0, TPOP_EV_NONE, 0, TPOP_M_NONE, 0, 0, 0},
    {"_Assign", 80, TPOP_EV_NONE, 0, TPOP_M_ASSIGN, 0, 0, 0},
    {"Not", 75, TPOP_EV_NONE, 0, TPOP_M_NOT, 0, 0, kNot},
    {"Case", 75, TPOP_EV_NONE, 0, TPOP_M_CASE, 0, 0, kCase},
    {"Many", 75, TPOP_EV_NONE, 0, TPOP_M_MANY, 0, 0, kMany},
    {"Accrue", 70, TPOP_EV_ACCRUE, 16, TPOP_M_ACCRUE, 0, 0, 0},
    {"Or", 70, TPOP_EV_ACCRUE, 16, TPOP_M_OR, 0, 0, 0},
    {"_Average", 70, TPOP_EV_ACCRUE, 16, TPOP_M_AVERAGE, N, 0, 0},
    {"And", 70, TPOP_EV_ACCRUE, 16, TPOP_M_AND, 0, 0, 0},
    {"_System", 60, TPOP_EV_NONE, 0, TPOP_M_SYSTEM, T | N, 0, 0},
    {"_Sql", 60, TPOP_EV_NONE, 0, TPOP_M_SQL, T | N, 0, 0},
    {"All", 50, TPOP_EV_POSITIONAL, 1, TPOP_M_ALL, 0, kProximity, 0},
    {"Paragraph", 45, TPOP_EV_POSITIONAL, 1, TPOP_M_PARAGRAPH, 0, kProximity, 0},
    {"Sentence", 40, TPOP_EV_POSITIONAL, 1, TPOP_M_SENTENCE, 0, kProximity, 0},
    {"Phrase", 30, TPOP_EV_POSITIONAL, 1, TPOP_M_PHRASE, 0, kProximity | kTopicRef, 0},
    {"Any", 25, TPOP_EV_POSITIONAL, 1, TPOP_M_ANY, 0, kScored, 0},
    {"Topic", 20, TPOP_EV_NONE, 0, TPOP_M_TOPIC, 0, 0, 0},
    {"Field", 20, TPOP_EV_NONE, 0, TPOP_M_FIELD, 0, 0, 0},
    {"Word", 10, TPOP_EV_WORD, 1, TPOP_M_WORD, T, kCase | kScored | kTopicRef, 0},
    {"Stem", 10, TPOP_EV_WORD, 1, TPOP_M_STEM, T, kScored | kTopicRef, 0},
    {"Soundex", 10, TPOP_EV_WORD, 1, TPOP_M_SOUNDEX, T, kScored | kTopicRef, 0},
    {"Thesaurus", 10, TPOP_EV_WORD, 1, TPOP_M_THESAURUS, T | X, kScored, 0},
    {"Wildcard", 10, TPOP_EV_WORD, 1, TPOP_M_WILDCARD, T, kCase | kScored, 0},
    {"=", 55, TPOP_EV_FILTER, 1, TPOP_M_EQ, T, kFilter, 0},
    {">", 55, TPOP_EV_FILTER, 1, TPOP_M_GT, T, kFilter, 0},
    {"<", 55, TPOP_EV_FILTER, 1, TPOP_M_LT, T, kFilter, 0},
    {">=", 55, TPOP_EV_FILTER, 1, TPOP_M_GE, T, kFilter, 0},
    {"<=", 55, TPOP_EV_FILTER, 1, TPOP_M_LE, T, kFilter, 0},
    {"Substring", 55, TPOP_EV_FILTER, 1, TPOP_M_SUBSTRING, T, kFilter, 0},
    {"Starts", 55, TPOP_EV_FILTER, 1, TPOP_M_STARTS, T, kFilter, 0},
    {"Ends", 55, TPOP_EV_FILTER, 1, TPOP_M_ENDS, T, kFilter, 0},
    {"Matches", 55, TPOP_EV_FILTER, 1, TPOP_M_MATCHES, T, kFilter, 0},
    {"_Sec", 55, TPOP_EV_FILTER, 1, TPOP_M_SEC, T, kFilter, 0},
    {"Through", 55, TPOP_EV_FILTER, 1, TPOP_M_THROUGH, T, kFilter, 0},
    {"Contains", 55, TPOP_EV_FILTER, 1, TPOP_M_CONTAINS, T, kFilter, 0},
    {"Typo", 10, TPOP_EV_WORD, 1, TPOP_M_TYPO, 0, 0, 0},
    {"Suggest", 10, TPOP_EV_WORD, 1, TPOP_M_SUGGEST, T | X, kScored, 0},
    {"_Leaf", 10, TPOP_EV_NONE, 0, TPOP_M_LEAF, 0, 0, 0},
    {"_Comb", 70, TPOP_EV_NONE, 0, TPOP_M_COMB, 0, 0, 0},
    {"_Phrs", 30, TPOP_EV_NONE, 0, TPOP_M_PHRS, 0, 0, 0},
    {"Near", 35, TPOP_EV_POSITIONAL, 16, TPOP_M_NEAR, 0, kOrder, 0},
    {"Recent", 55, TPOP_EV_NONE, 16, TPOP_M_RECENT, T | N, 0, 0},
    {"_ZoneType", 48, TPOP_EV_NONE, 1, TPOP_M_ZONETYPE, 0, kProximity, 0},
    {"In", 48, TPOP_EV_POSITIONAL, 1, TPOP_M_IN, 0, kScored, 0},
    {"Order", 75, TPOP_EV_NONE, 0, TPOP_M_ORDER, 0, 0, kOrder},
    {"Sum", 70, TPOP_EV_ACCRUE, 16, TPOP_M_SUM, 0, 0, 0},
    {"Product", 70, TPOP_EV_ACCRUE, 16, TPOP_M_PRODUCT, 0, 0, 0},
    {"Complement", 70, TPOP_EV_ACCRUE, 16, TPOP_M_COMPLEMENT, U, 0, 0},
    {"YesNo", 70, TPOP_EV_ACCRUE, 16, TPOP_M_YESNO, U, 0, 0},
    {"TopicRef", 75, TPOP_EV_NONE, 0, TPOP_M_TOPICREF, 0, 0, kTopicRef},
    {"When", 45, TPOP_EV_NONE, 0, TPOP_M_WHEN, 0, 0, 0},
    {"_BackRef", 10, TPOP_EV_NONE, 0, TPOP_M_BACKREF, 0, 0, 0},
    {"Fuzzy", 10, TPOP_EV_WORD, 1, TPOP_M_FUZZY, 0, 0, 0},
    {"Like", 70, TPOP_EV_NONE, 1, TPOP_M_LIKE, 0, 0, 0},
    {"FreeText", 70, TPOP_EV_NONE, 1, TPOP_M_FREETEXT, 0, 0, 0},
    {"LogSum", 70, TPOP_EV_ACCRUE, 32, kNoMsg, 0, 0, 0},
    {"Mult", 70, TPOP_EV_ACCRUE, 32, kNoMsg, U, 0, 0},
    {"Log", 70, TPOP_EV_ACCRUE, 32, kNoMsg, U, 0, 0},
    {"Freq", 75, TPOP_EV_NONE, 0, kNoMsg, 0, 0, kFreq},
    {"Norm", 75, TPOP_EV_NONE, 0, kNoMsg, 0, 0, kNorm},
    {"_TypoEqual", 10, TPOP_EV_FILTER, 1, TPOP_M_TYPO, T, 0, 0},
};

int Flag(int op, uint8_t flag) {
  const TpOpRow* row = TpOpRowOf(op);
  return row != nullptr && (row->flags & flag) != 0 ? 1 : 0;
}

// A number outside the table gives 0 here for every type, whereas TpOp_evtype reports it as
// TPOP_EV_NONE.
int IsType(int op, uint8_t type) {
  const TpOpRow* row = TpOpRowOf(op);
  return row != nullptr && row->evtype == type ? 1 : 0;
}

// The modifier bit of modifier operator modifier that code's operator accepts, or 0.
int AcceptedBit(int code, int modifier) {
  // Ordinary operators have bit 0, so passing one as the modifier gives 0, just like a modifier
  // that is not accepted. Word with Case gives the Case bit; Stem with Case gives 0.
  const TpOpRow* row = TpOpRowOf(code);
  const TpOpRow* mod = TpOpRowOf(modifier);
  if (row == nullptr || mod == nullptr) return 0;
  return row->accepts & mod->bit;
}

}  // namespace

// Takes a bare operator number or a full code with modifiers. The mask can let through numbers
// beyond the table, so callers must handle null.
const TpOpRow* TpOpRowOf(int code) {
  int op = code & TPOP_OP_MASK;
  return op < TPOP_COUNT ? &kRows[op] : nullptr;
}

extern "C" {

ZYN_API int TpOp_evtype(Gsv*, int op) {
  const TpOpRow* row = TpOpRowOf(op);
  return row != nullptr ? row->evtype : TPOP_EV_NONE;
}

// Goes by evaluation type, not by name: the Topic operator itself has type none and gives 0, and
// so do all filters.
ZYN_API int TpOp_istopic(Gsv* gsv, int op) {
  int type = TpOp_evtype(gsv, op);
  return type == TPOP_EV_ACCRUE || type == TPOP_EV_POSITIONAL || type == TPOP_EV_WORD ? 1 : 0;
}

ZYN_API int TpOp_isevaccrue(Gsv*, int op) {
  return IsType(op, TPOP_EV_ACCRUE);
}

ZYN_API int TpOp_isposition(Gsv*, int op) {
  return IsType(op, TPOP_EV_POSITIONAL);
}

// True for the operators evaluated as words, among them Word, Stem, Typo and Fuzzy.
ZYN_API int TpOp_isautodef(Gsv*, int op) {
  return IsType(op, TPOP_EV_WORD);
}

// Includes _TypoEqual, although its row stands apart from the run of "=" to "Contains".
ZYN_API int TpOp_isfilter(Gsv*, int op) {
  return IsType(op, TPOP_EV_FILTER);
}

// The flag is independent of the evaluation type: Typo and Fuzzy are word operators without it,
// while _Sql has it with no evaluation type.
ZYN_API int TpOp_isterminal(Gsv*, int op) {
  return Flag(op, kTpOpTerminal);
}

ZYN_API int TpOp_isexpand(Gsv*, int op) {
  return Flag(op, kTpOpExpands);
}

// Only Complement, YesNo, Mult and Log carry the flag; Not is a modifier and gives 0.
ZYN_API int TpOp_isunary(Gsv*, int op) {
  return Flag(op, kTpOpUnary);
}

// Written out instead of negating Flag, which would report a number outside the table as
// implemented.
ZYN_API int TpOp_isimplemented(Gsv*, int op) {
  const TpOpRow* row = TpOpRowOf(op);
  return row != nullptr && (row->flags & kTpOpNotImplemented) == 0 ? 1 : 0;
}

// Returns the modifier's bit, not 1, so test the result for nonzero.
ZYN_API int TpOp_ismodifier(Gsv*, int op) {
  const TpOpRow* row = TpOpRowOf(op);
  return row != nullptr ? row->bit : 0;
}

// An operator without an evaluation type gives 0 even if its row has a precedence: Topic's row
// says 20, but the answer is 0.
ZYN_API int TpOp_precedence(Gsv*, int op) {
  const TpOpRow* row = TpOpRowOf(op);
  return row != nullptr && row->evtype != TPOP_EV_NONE ? row->precedence : 0;
}

ZYN_API int TpOp_evres(Gsv*, int code) {
  const TpOpRow* row = TpOpRowOf(code);
  if (row == nullptr) return 0;
  // Only result kind 1 depends on modifiers; the others are fixed, so And gives 16 whatever bits
  // the code has.
  if (row->result != 1) return row->result;
  // Freq is tested first because it wins over Many and Norm: plain Word gives 1, with Many 16,
  // with Many and Freq 32.
  if (code & TPOP_MOD_FREQ) return 32;
  if (code & (TPOP_MOD_NORM | TPOP_MOD_MANY)) return 16;
  return 1;
}

// Tells whether the bit is set in the code, without checking that the operator accepts it.
ZYN_API int TpOp_ismod(Gsv*, int code, int modifier) {
  const TpOpRow* mod = TpOpRowOf(modifier);
  return mod != nullptr ? code & mod->bit : 0;
}

// A positive sign sets the modifier, a negative one clears it, and 0 changes nothing. A refused
// modifier is not reported, and an unchanged code does not prove refusal, since the bit may
// already have been as asked.
ZYN_API int TpOp_modify(Gsv*, int code, int modifier, int sign) {
  int bit = AcceptedBit(code, modifier);
  if (bit == 0 || sign == 0) return code;
  return sign > 0 ? code | bit : code & ~bit;
}

ZYN_API int TpOp_copymods(Gsv*, int code, int other) {
  const TpOpRow* row = TpOpRowOf(code);
  if (row == nullptr) return code;
  // Only adds: modifiers already in code stay, and the operator number of other is masked away.
  // Copying Many and Order from a Paragraph code to Word brings over Many alone, because Word does
  // not accept Order.
  return code | (other & TPOP_MOD_MASK & row->accepts);
}

// Returns 0 when child may stand directly under parent, else -2.
ZYN_API int TpOp_valid_precedence(Gsv* gsv, int parent, int child) {
  int p = parent & TPOP_OP_MASK, c = child & TPOP_OP_MASK;
  // A parent must be evaluated and able to have children, so Word or "=" is refused here whatever
  // the child.
  if (TpOp_evtype(gsv, p) == TPOP_EV_NONE || TpOp_isterminal(gsv, p)) return -2;
  // Must come before the next test, which would refuse None for its missing evaluation type.
  if (c == TPOP_NONE) return 0;
  if (TpOp_evtype(gsv, c) == TPOP_EV_NONE) return -2;
  // Accrue operators take any evaluated child regardless of precedence, so And may stand over "="
  // or Or.
  if (TpOp_isevaccrue(gsv, p)) return 0;
  // Any over All is allowed: Any counts as All when it is the parent, All as Any when it is the
  // child.
  int pp = p == TPOP_ANY ? TpOp_precedence(gsv, TPOP_ALL) : TpOp_precedence(gsv, p);
  int cp = c == TPOP_ALL ? TpOp_precedence(gsv, TPOP_ANY) : TpOp_precedence(gsv, c);
  // Equal precedence is allowed. Paragraph (45) over Sentence (40) passes and the reverse fails;
  // Any over All compares 50 with 25 and passes, but Any over "=" compares 50 with 55 and fails.
  return pp >= cp ? 0 : -2;
}

}  // extern "C"
