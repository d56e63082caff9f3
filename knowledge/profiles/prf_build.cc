// The builders of the network: links over terms, word leaves, field tests, zone-attribute
// leaves, combinations and zone (In) nodes. The native grammar's actions and the compiler of
// query trees both build through them, so the two make the same shared nodes.
//
// Every builder that takes links owns them: when it fails they are freed (with whatever only
// they reached). A term never carries a modifier that belongs on the link above it: Not, Many,
// Freq and Norm move from an operator code into the term's flag bytes.
#include <string.h>

#include <new>
#include <string_view>

#include <zyn/format.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>

#include "knowledge/profiles/prf_internal.h"

namespace {

// Words, field tests and zone conditions become leaves that are looked up in the set first and
// inserted when absent; links chained by next_sibling then become combination nodes, also looked
// up before one is allocated. A builder fills a PrfTerm with a node and four flag bytes,
// PrfLinkMake turns the term into a link, and a chain of links goes into PrfCombMake or
// PrfZoneMake, which yields the next term. Terms are cleared at the start of a build, so a failed
// call leaves term->node null. Modifiers must be off the code before a lookup, or equal nodes
// would not meet.
constexpr uint16_t kLinkMods = TPOP_MOD_NOT | TPOP_MOD_MANY | TPOP_MOD_FREQ | TPOP_MOD_NORM;

// Overwrites the four flag bytes and leaves term->node alone. The caller must keep the same bits
// out of the code it stores in the node.
void TermFlagsFrom(PrfTerm* term, int32_t code) {
  term->negate = (code & TPOP_MOD_NOT) != 0 ? 1 : 0;
  term->many = (code & TPOP_MOD_MANY) != 0 ? 1 : 0;
  term->freq = (code & TPOP_MOD_FREQ) != 0 ? 1 : 0;
  term->norm = (code & TPOP_MOD_NORM) != 0 ? 1 : 0;
}

// Both combination kinds are allocated as PrfComb, and the cast holds only while node stays at the
// start of that record. A node of another kind counts as one word.
uint32_t WordsOf(const PrfNode* node) {
  if (node->kind == PRF_KIND_ACCRUE || node->kind == PRF_KIND_POSITIONAL)
    return reinterpret_cast<const PrfComb*>(node)->words;
  return 1;
}

// Words a combination over the chain spans: the sum over its children, the largest for Any.
uint32_t WordsOver(int low, const PrfLink* first) {
  // Summed in 64 bits so that large 32-bit counts cannot wrap before the cap below. Children of 2,
  // 1 and 3 words give 6, or 3 under Any.
  uint64_t words = 0;
  for (const PrfLink* l = first; l != nullptr; l = l->next_sibling) {
    const uint32_t w = l->child != nullptr ? WordsOf(l->child) : 0;
    if (low == TPOP_ANY)
      words = w > words ? w : words;
    else
      words += w;
  }
  // The cap keeps the count within int32_t, because PrfCombMake stores it as the argument of a
  // Phrase.
  return words > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<uint32_t>(words);
}

// Decides two things in PrfCombMake: an operator outside this list gets PRF_NODE_AND, and the two
// groups have different rules for becoming a negation node.
bool OrLike(int low) {
  return low == TPOP_ACCRUE || low == TPOP_OR || low == TPOP_ANY || low == TPOP_SUM ||
         low == TPOP_COMPLEMENT;
}

// A text without its first and last characters when it is longer than 2.
void Strip(const char* text, char* out, size_t size) {
  // The end characters are not inspected, so "cat" in quotes gives cat, but so would any other
  // pair around it. The caller provides the room: strlen(text) + 1 bytes is enough in both
  // branches.
  size_t n = strlen(text);
  if (n > 2) {
    memcpy(out, text + 1, n - 2);
    out[n - 2] = '\0';
  } else {
    memcpy(out, text, n + 1);
  }
  (void)size;
}

int Refuse(Gsv* gsv, int code, const char* a, const char* b) {
  MSG_message(gsv, MCLASS_ERROR, code, a, b);
  return -2;
}

const char* OpName(Gsv* gsv, int32_t op) {
  return TpOp_name_withoparg(gsv, op & 0xFFFF, 0);
}

}  // namespace

// Tests the bare operator, so modifiers do not affect the answer. In is turned away because its
// children have a fixed layout that PrfZoneMake builds.
bool PrfCombOperator(Gsv* gsv, int32_t op) {
  const int low = op & TPOP_OP_MASK;
  const int type = TpOp_evtype(gsv, low);
  return (type == TPOP_EV_ACCRUE || type == TPOP_EV_POSITIONAL) && low != TPOP_IN &&
         TpOp_isimplemented(gsv, low);
}

// Folds a condition into one leaf text, the attribute, a blank and the value, with stars standing
// for the open ends. Attribute class with Starts and value ma gives "class ma*", stored in upper
// case as a Wildcard leaf; with Eq it gives "class ma" as a Word leaf with its case kept.
int PrfZoneAttrMakeOp(PrfSet* set, PrfTerm* term, const char* attribute, int32_t op,
                      const char* value) {
  Gsv* gsv = set->gsv;
  *term = PrfTerm{};
  if (attribute == nullptr) attribute = "";
  if (value == nullptr) value = "";
  // The value loses the quotes around it.
  const size_t vn = strlen(value);
  std::string_view v(value, vn);
  // Both ends must be the same quote. The length test keeps a value that is one lone quote from
  // counting as its own partner.
  if (vn >= 2 && (value[0] == '"' || value[0] == '\'') && value[vn - 1] == value[0])
    v = std::string_view(value + 1, vn - 2);
  const char* lead = "";
  const char* tail = "";
  uint16_t leaf_op = TPOP_WORD;
  switch (op & TPOP_OP_MASK) {
    case TPOP_EQ:
    case TPOP_MATCHES:
      break;
    case TPOP_SUBSTRING:
    case TPOP_CONTAINS:
      lead = tail = "*";
      leaf_op = TPOP_WILDCARD;
      break;
    case TPOP_STARTS:
      tail = "*";
      leaf_op = TPOP_WILDCARD;
      break;
    case TPOP_ENDS:
      lead = "*";
      leaf_op = TPOP_WILDCARD;
      break;
    default:
      return Refuse(gsv, PRF_E_OPERATOR, OpName(gsv, op), "in a zone condition");
  }
  // Counts the blank and the terminator, and is checked before formatting, so an overlong
  // condition is refused instead of being cut into a different one.
  const size_t length = strlen(attribute) + 1 + strlen(lead) + v.size() + strlen(tail) + 1;
  if (length > PRF_TEXT_SIZE - 1) return PrfTooLong(gsv, "zone attribute text", length, 256);
  char text[PRF_TEXT_SIZE];
  STR_sprintf(gsv, text, sizeof text, "%s %s%.*s%s", attribute, lead, static_cast<int>(v.size()),
              v.data(), tail);
  char upper[PRF_TEXT_SIZE];
  const char* key = text;
  if (leaf_op == TPOP_WILDCARD) {
    if (!PrfUpper(gsv, text, upper, sizeof upper))
      return PrfTooLong(gsv, "zone attribute text", length, 256);
    key = upper;
  }
  // The operator is part of the key, so a Word leaf and a Wildcard leaf with the same text stay
  // apart.
  PrfNode* leaf = LtabAttrFind(set, key, leaf_op);
  if (leaf == nullptr) leaf = LtabAttrInsert(set, key, leaf_op);
  if (leaf == nullptr) return -2;
  TermFlagsFrom(term, op);
  term->node = leaf;
  return 0;
}

extern "C" {

// Returns null for a term without a node, a weight out of range or no memory. The term's node is
// not freed then; the caller must drop it if it has no parents.
ZYN_API PrfLink* PrfLinkMake(PrfSet* set, const PrfTerm* term, int32_t weight) {
  Gsv* gsv = set->gsv;
  if (term == nullptr || term->node == nullptr) return nullptr;
  // Accepts 0 to 199, and -1 for no weight, which leaves the value PrfLinkNew gave.
  if (weight != -1 && (weight < 0 || weight >= 200)) {
    MSG_message(gsv, MCLASS_ERROR, PRF_E_WEIGHT, static_cast<int>(weight));
    return nullptr;
  }
  PrfLink* link = PrfLinkNew(set);
  if (link == nullptr) return nullptr;
  // Scales 200ths to 65536ths: 50 becomes 16384 and 100 becomes 32768. The top value 199 gives
  // 65208; 200 would give 65536, which does not fit the 16-bit field.
  if (weight != -1) link->weight = static_cast<uint16_t>((weight * 65536) / 200);
  link->flags =
      static_cast<uint8_t>((term->negate ? PRF_LINK_NOT : 0) | (term->many ? PRF_LINK_MANY : 0) |
                           (term->freq ? PRF_LINK_FREQ : 0) | (term->norm ? PRF_LINK_NORM : 0));
  PrfLinkAttach(link, term->node);
  return link;
}

// The first character picks the operator, with Word as the default. Strip then removes the outer
// characters whatever they are, so the text must arrive with its delimiters.
ZYN_API int PrfLeafMake(PrfSet* set, PrfTerm* term, const char* text, int32_t modifiers,
                        int32_t argument) {
  Gsv* gsv = set->gsv;
  (void)argument;
  *term = PrfTerm{};
  if (text == nullptr) text = "";
  int32_t op = TPOP_WORD;
  switch (text[0]) {
    case '"':
      op = TPOP_WORD;
      break;
    case '%':
      op = TPOP_WILDCARD;
      break;
    case '\'':
      op = TPOP_STEM;
      break;
    case '@':
      op = TPOP_SOUNDEX;
      break;
    default:
      break;
  }
  const size_t n = strlen(text);
  // Leaves room for two delimiters around a word of at most PRF_TEXT_SIZE - 1 characters, and
  // guarantees that Strip cannot overrun word.
  if (n > PRF_TEXT_SIZE + 1) return PrfTooLong(gsv, "word", n + 1, PRF_TEXT_SIZE);
  char word[PRF_TEXT_SIZE + 2];
  Strip(text, word, sizeof word);
  const size_t length = strlen(word);
  if (op == TPOP_WILDCARD && length > PRF_WILD_MAX)
    return PrfTooLong(gsv, "wildcard pattern", length + 1, PRF_WILD_MAX + 1);
  if (length >= PRF_TEXT_SIZE) return PrfTooLong(gsv, "word", length + 1, PRF_TEXT_SIZE);
  // Case only on the operators that take it (Word, Wildcard).
  if ((modifiers & TPOP_MOD_CASE) != 0) op = TpOp_modify(gsv, op, TPOP_CASE, 1);
  char upper[PRF_TEXT_SIZE];
  const char* key = word;
  // Without Case the key is folded, so "Cat" and "CAT" reach one leaf. With Case the spelling
  // stays, and the modifier in the code keeps that leaf separate.
  if ((op & TPOP_MOD_CASE) == 0) {
    if (!PrfUpper(gsv, word, upper, sizeof upper))
      return PrfTooLong(gsv, "word", length + 1, PRF_TEXT_SIZE);
    key = upper;
  }
  // A null or empty text ends here.
  if (key[0] == '\0') return Refuse(gsv, PRF_E_EMPTY_WORD, nullptr, nullptr);
  const auto code = static_cast<uint16_t>(op);
  PrfNode* leaf = LtabWordFind(set, key, code);
  if (leaf == nullptr) leaf = LtabWordInsert(set, key, code);
  if (leaf == nullptr) return -2;
  // Taken from modifiers, not from op, so a negated word uses the same leaf as the plain one and
  // differs in its link.
  TermFlagsFrom(term, modifiers);
  term->node = leaf;
  return 0;
}

ZYN_API int PrfFieldTestMake(PrfSet* set, PrfTerm* term, const char* field, const char* op,
                             const char* value) {
  Gsv* gsv = set->gsv;
  *term = PrfTerm{};
  const int32_t code = TpOp_byname(gsv, op != nullptr ? op : "", nullptr, 0);
  if (code == 0) return Refuse(gsv, TPC_E_NO_OPERATOR, op != nullptr ? op : "", nullptr);
  // Only filter operators can be tested against a field; a word or combination operator is refused
  // by name.
  if (TpOp_evtype(gsv, code) != TPOP_EV_FILTER)
    return Refuse(gsv, PRF_E_OPERATOR, OpName(gsv, code), "as a field test");
  if (field == nullptr || strlen(field) >= PRF_FIELD_NAME_SIZE)
    return PrfTooLong(gsv, "field name", field != nullptr ? strlen(field) + 1 : 0,
                      PRF_FIELD_NAME_SIZE);
  if (value == nullptr) value = "";
  const size_t n = strlen(value);
  char small[PRF_TEXT_SIZE];
  // Values have no length limit here, so long ones go to the heap. Stripping never lengthens a
  // text, which makes n + 1 bytes enough.
  char* constant = n < sizeof small ? small : new (std::nothrow) char[n + 1];
  if (constant == nullptr) return PrfNoMemory(gsv, "PrfFieldTestMake");
  Strip(value, constant, n + 1);
  const auto test_op = static_cast<uint16_t>(code & ~kLinkMods);
  PrfFld* test = FtabFldFind(set, field, test_op, constant);
  if (test == nullptr) test = FtabFldInsert(set, field, test_op, constant);
  // Released before the null test so that both outcomes pass through it. The table must not hold
  // on to this pointer, which may also be the stack buffer.
  if (constant != small) delete[] constant;
  if (test == nullptr) return -2;
  TermFlagsFrom(term, code);
  term->node = &test->node;
  return 0;
}

ZYN_API int PrfZoneAttrMake(PrfSet* set, PrfTerm* term, const char* attribute, const char* op,
                            const char* value) {
  Gsv* gsv = set->gsv;
  *term = PrfTerm{};
  const int32_t code = TpOp_byname(gsv, op != nullptr ? op : "", nullptr, 0);
  if (code == 0) return Refuse(gsv, TPC_E_NO_OPERATOR, op != nullptr ? op : "", nullptr);
  return PrfZoneAttrMakeOp(set, term, attribute, code, value);
}

// Takes the chain in every outcome: it is freed on refusal and on a shared hit, and otherwise
// becomes the new node's children. The operator, argument and weights are settled first, because
// the share lookup works on the final form.
ZYN_API int PrfCombMake(PrfSet* set, PrfTerm* term, int32_t op, int32_t argument, PrfLink* first) {
  Gsv* gsv = set->gsv;
  *term = PrfTerm{};
  uint32_t negated = 0, plain = 0;
  for (PrfLink* l = first; l != nullptr; l = l->next_sibling)
    ++((l->flags & PRF_LINK_NOT) != 0 ? negated : plain);
  const uint32_t total = negated + plain;
  int low = op & TPOP_OP_MASK;
  int fail = 0;
  // The checks collect one status so that the chain is freed in a single place below.
  if (!PrfCombOperator(gsv, op))
    fail = Refuse(gsv, PRF_E_OPERATOR, OpName(gsv, op), "over operands");
  else if (total == 0)
    fail = Refuse(gsv, PRF_E_NO_OPERANDS, OpName(gsv, op), nullptr);
  else if (low == TPOP_NEAR && total > kNearMax) {
    MSG_message(gsv, MCLASS_ERROR, PRF_E_NEAR_WIDE, static_cast<int>(total), kNearMax);
    fail = -2;
  }
  if (fail != 0) {
    PrfLinksFree(set, first);
    return fail;
  }
  // Near over one operand is All, without the modifiers that reach the term.
  if (low == TPOP_NEAR && total == 1) {
    // Not survives this mask and still reaches the term. With argument 0 the lookup key becomes
    // All with 0, the same as for an All built directly over that operand.
    op = (op & ~(TPOP_OP_MASK | TPOP_MOD_MANY | TPOP_MOD_FREQ | TPOP_MOD_NORM)) | TPOP_ALL;
    low = TPOP_ALL;
  }
  TermFlagsFrom(term, op);
  const auto code = static_cast<uint16_t>(op & ~kLinkMods);
  // A Phrase ignores the caller's argument and stores its word count, 3 for a phrase of three
  // words. Near with 0 is stored as -1, so both spellings give one key.
  if (low == TPOP_PHRASE)
    argument = static_cast<int32_t>(WordsOver(low, first));
  else if (low == TPOP_NEAR && argument == 0)
    argument = -1;
  // On the 200 scale these defaults are 50 for Accrue and 100 for the other operators.
  const uint16_t unset_weight = low == TPOP_ACCRUE ? 16384 : 32768;
  // A raw 127 is treated as unset too. It cannot collide with a scaled weight, since weight 1
  // already gives 327.
  for (PrfLink* l = first; l != nullptr; l = l->next_sibling)
    if (l->weight == PRF_WEIGHT_UNSET || l->weight == 127) l->weight = unset_weight;

  if (PrfNode* shared = PrfNodeShare(first, code, argument)) {
    PrfLinksFree(set, first);
    term->node = shared;
    return 0;
  }
  // A negated operand holds when its word is absent, so Or(a, not b) can hold for a text with
  // neither word, while And(a, not b) still needs a. And(not a, not b) has no plain operand and
  // counts as negative.
  const bool neg_node = low == TPOP_COMPLEMENT || (OrLike(low) ? negated > 0 : plain == 0);
  auto* c = static_cast<PrfComb*>(PrfPoolAlloc(set->pools[neg_node ? kPoolNegComb : kPoolComb]));
  if (c == nullptr) {
    PrfLinksFree(set, first);
    return PrfNoMemory(gsv, "PrfCombMake");
  }
  PrfNode* node = &c->node;
  node->kind = TpOp_evtype(gsv, low) == TPOP_EV_ACCRUE ? PRF_KIND_ACCRUE : PRF_KIND_POSITIONAL;
  node->op = code;
  if (!OrLike(low)) node->flags |= PRF_NODE_AND;
  // The flag and the slot size must agree: 16 for these three operators, 8 for the others.
  if (low == TPOP_LOGSUM || low == TPOP_MULT || low == TPOP_LOG) {
    node->flags |= PRF_NODE_SLOT16;
    node->slot = PrfSlotAlloc8(set, 16);
  } else {
    node->slot = PrfSlotAlloc(set, 8);
  }
  // Pushed at the head of the set's negation list. This comes after the share lookup, so a reused
  // node is not listed twice.
  if (neg_node) {
    node->flags |= PRF_NODE_NEG;
    c->next_negation = set->negation;
    set->negation = node;
    ++set->negation_count;
  }
  c->argument = argument;
  // Counts plain operands only: And(a, not b) needs 1.
  c->needed = plain;
  c->words = WordsOver(low, first);
  PrfNodeSetChildren(node, first);
  term->node = node;
  return 0;
}

// Builds an In node with two children, the zone leaf first and the body second. It owns both links
// it is given, whether it succeeds or fails.
ZYN_API int PrfZoneMake(PrfSet* set, PrfTerm* term, const char* zone, PrfLink* expression,
                        PrfLink* condition) {
  Gsv* gsv = set->gsv;
  *term = PrfTerm{};
  // Usable only while this function still owns both links, which ends when PrfCombMake takes them.
  auto fail = [&](int status) {
    PrfLinkFree(set, expression);
    PrfLinkFree(set, condition);
    return status;
  };
  if (expression == nullptr) return fail(-2);
  if (zone == nullptr) zone = "";
  char upper[PRF_TEXT_SIZE];
  if (!PrfUpper(gsv, zone, upper, sizeof upper))
    return fail(PrfTooLong(gsv, "zone name", strlen(zone) + 1, PRF_TEXT_SIZE));
  char name[PRF_TEXT_SIZE];
  if (upper[0] == '"')
    Strip(upper, name, sizeof name);
  else
    strcpy(name, upper);
  if (name[0] == '\0') return fail(Refuse(gsv, PRF_E_EMPTY_WORD, nullptr, nullptr));
  // A star or question mark makes the zone name a pattern: tit* becomes TIT* under Wildcard.
  const uint16_t op = strpbrk(name, "*?") != nullptr ? TPOP_WILDCARD : TPOP_WORD;
  PrfNode* leaf = LtabZoneFind(set, name, op);
  if (leaf == nullptr) leaf = LtabZoneInsert(set, name, op);
  if (leaf == nullptr) return fail(-2);

  // The body side: the expression itself, or All over the condition and the expression.
  PrfLink* body = expression;
  if (condition != nullptr) {
    // Expression must come in as a lone link, since a sibling of its own would become a further
    // operand of All.
    condition->next_sibling = expression;
    PrfTerm all{};
    PrfLink* all_link = nullptr;
    const int rc = PrfCombMake(set, &all, TPOP_ALL, 0, condition);
    expression = condition = nullptr;  // the combination owns them now
    if (rc != 0) return rc;
    all_link = PrfLinkMake(set, &all, -1);
    if (all_link == nullptr) {
      // The node may be a shared one with other parents, and then it must stay.
      if (all.node->parents == nullptr) PrfNodeFree(set, all.node);
      return -2;
    }
    body = all_link;
  }
  PrfLink* zone_link = PrfLinkNew(set);
  if (zone_link == nullptr) {
    if (leaf->parents == nullptr) PrfNodeFree(set, leaf);
    PrfLinkFree(set, body);
    return -2;
  }
  PrfLinkAttach(zone_link, leaf);
  zone_link->next_sibling = body;
  body->next_sibling = nullptr;
  if (PrfNode* shared = PrfNodeShare(zone_link, TPOP_IN, 0)) {
    PrfLinksFree(set, zone_link);
    term->node = shared;
    return 0;
  }
  auto* c = static_cast<PrfComb*>(PrfPoolAlloc(set->pools[kPoolComb]));
  if (c == nullptr) {
    PrfLinksFree(set, zone_link);
    return PrfNoMemory(gsv, "PrfZoneMake");
  }
  c->node.kind = PRF_KIND_POSITIONAL;
  c->node.op = TPOP_IN;
  c->node.slot = PrfSlotAlloc(set, 8);
  c->needed = 1;
  // The zone leaf counts as one word, so a body of three words gives 4.
  c->words = WordsOver(TPOP_IN, zone_link);
  PrfNodeSetChildren(&c->node, zone_link);
  term->node = &c->node;
  return 0;
}

ZYN_API int PrfNullTerm(PrfSet* set, PrfTerm* term) {
  if (term != nullptr) *term = PrfTerm{};
  PrfPrsError(set, "a text in braces is no term");
  return -2;
}

}  // extern "C"
