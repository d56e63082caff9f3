// The export of a query tree as native profile text: what the native parser reads back into the
// network the tree compiles to.
//
// The text is appended piece by piece; once a piece would not leave 5 bytes to spare, nothing
// more is written and the walk stops. Walks stay within TPC_NEST_LIMIT levels and visit a bounded
// number of topics, as the compiler's do.
#include <string.h>

#include <string>

#include <zyn/format.h>
#include <zyn/assist.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/retrieval.h>
#include <zyn/tpc.h>
#include <zyn/tpop.h>

#include "knowledge/profiles/prf_internal.h"
#include "runtime/seams.h"

namespace {

// Turns a topic tree into text by recursive descent. PrfPrsExport sets up one Writer over the
// caller's buffer, and Export writes each topic by its operator, calling itself for the operands
// of a combination and for expanded words, and going through Zone for a zone's body. The Writer is
// shared by every level and carries the write position, the overflow flag and the visit count.
// Running out of room is not an error code inside the walk: the levels return 0 and PrfPrsExport
// turns the flag into a failure at the end.
constexpr int kVisits = 1 << 20;
constexpr int kFieldRoom = 128;

struct Writer {
  Gsv* gsv;
  char* buffer;
  int32_t size;
  int32_t length = 0;
  bool overflow = false;
  int visits = 0;

  bool Room(size_t n) {
    if (overflow) return false;
    // The sum is taken in 64 bits so a long text cannot wrap it. With size 20 and length 10, a
    // piece of 5 bytes fits (10 + 5 + 5 = 20) and one of 6 sets the flag. The flag stays set, so a
    // shorter piece later cannot land after a gap.
    if (static_cast<int64_t>(length) + static_cast<int64_t>(n) + 5 > size) {
      overflow = true;
      return false;
    }
    return true;
  }
  void Append(const char* text) {
    const size_t n = strlen(text);
    if (!Room(n)) return;
    memcpy(buffer + length, text, n);
    length += static_cast<int32_t>(n);
  }
  // text between delimiters, a backslash before each delimiter or backslash inside it.
  void Quoted(char delimiter, const char* text) {
    // The exact size is counted first, so a quoted text goes in whole or not at all. For a"b
    // between double quotes that is 2 + 1 + 2 + 1 = 6 bytes.
    size_t n = 2;
    for (const char* p = text; *p != '\0'; ++p) n += (*p == delimiter || *p == '\\') ? 2 : 1;
    if (!Room(n)) return;
    buffer[length++] = delimiter;
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == delimiter || *p == '\\') buffer[length++] = '\\';
      buffer[length++] = *p;
    }
    buffer[length++] = delimiter;
  }
};

// The display name of an operator code without its angle brackets.
void Name(Gsv* gsv, int32_t code, char* out, size_t size) {
  const char* name = TpOp_name_withoparg(gsv, code & 0xFFFF, 0);
  size_t n = strlen(name);
  if (n >= 2 && name[0] == '<' && name[n - 1] == '>') {
    ++name;
    n -= 2;
  }
  // A longer name is cut to leave room for the terminator; size must be at least 1, or size - 1
  // would wrap.
  if (n >= size) n = size - 1;
  memcpy(out, name, n);
  out[n] = '\0';
}

// bits and modifiers run in parallel: where bits[i] is set in op, the name of modifiers[i] follows
// a slash, in array order.
void Modifiers(Writer& w, int32_t op, const int32_t* bits, const int* modifiers, int count) {
  char name[64];
  for (int i = 0; i < count; ++i)
    if ((op & bits[i]) != 0) {
      Name(w.gsv, modifiers[i], name, sizeof name);
      w.Append("/");
      w.Append(name);
    }
}

bool IsCombination(int low) {
  switch (low) {
    case TPOP_ACCRUE:
    case TPOP_OR:
    case TPOP_AVERAGE:
    case TPOP_AND:
    case TPOP_ALL:
    case TPOP_PARAGRAPH:
    case TPOP_SENTENCE:
    case TPOP_PHRASE:
    case TPOP_ANY:
    case TPOP_NEAR:
    case TPOP_SUM:
    case TPOP_PRODUCT:
    case TPOP_COMPLEMENT:
    case TPOP_YESNO:
    case TPOP_LOGSUM:
    case TPOP_MULT:
    case TPOP_LOG:
      return true;
    default:
      return false;
  }
}

TopicId Attr(Gsv* gsv, TopicId id, int attribute) {
  return static_cast<TopicId>(TPC_sugar_int(gsv, id, attribute));
}

int Export(Writer& w, const char* separator, int weight, bool negate, TopicId topic, int depth);

int Conditions(Writer& w, const TpcZoneSpec* spec, int number, int depth) {
  // Node numbers start at 1, with 0 ending a list. No path without a loop is deeper than the
  // number of nodes, so the depth test ends a recursion that runs in a circle.
  if (number < 1 || number > spec->node_count || depth > spec->node_count) return -2;
  const TpcZoneNode& node = spec->nodes[number - 1];
  char name[64];
  Name(w.gsv, node.op, name, sizeof name);
  if (node.kind == 1) {
    w.Append("[");
    w.Append(TPC_ZONE_TEXT(spec, node.left));
    w.Append(" ");
    w.Append(name);
    w.Append(" ");
    w.Quoted('"', TPC_ZONE_TEXT(spec, node.right));
    w.Append("]");
    return 0;
  }
  w.Append("(");
  w.Append(name);
  w.Append(" ");
  int steps = 0;
  for (int c = node.first; c != 0; c = spec->nodes[c - 1].next) {
    // The step count does for a looped sibling list what the depth test does for nesting; the
    // range test comes before the loop reads nodes[c - 1] for the next sibling.
    if (++steps > spec->node_count || c > spec->node_count) return -2;
    if (steps > 1) w.Append(", ");
    if (Conditions(w, spec, c, depth + 1) != 0) return -2;
  }
  w.Append(")");
  return 0;
}

// One zone is written as its quoted name, optional conditions after a semicolon, then a colon and
// the body. Several are wrapped as alternatives of TPOP_ANY, with the same body repeated after
// each name, so each copy counts against the visit limit again.
int Zone(Writer& w, TopicId topic, int depth) {
  Gsv* gsv = w.gsv;
  TpcZoneSpec* spec = nullptr;
  if (TpcZoneOfTopic(gsv, topic, &spec) != 0 || spec == nullptr) {
    TpcZoneSpecDestroy(gsv, spec);
    return -2;
  }
  const int32_t before = w.length;
  const TopicId first_link = Attr(gsv, topic, TPC_ATTR_CLINK);
  const TopicId body = Attr(gsv, first_link, TPC_ATTR_CNODE);
  TpcWeight weight{};
  if (first_link != 0) TpcWeightGet(gsv, first_link, &weight);
  char name[64];
  if (spec->zone_count > 1) {
    Name(gsv, TPOP_ANY, name, sizeof name);
    w.Append("(");
    w.Append(name);
    // The body's many modifier is also written on the wrapping operator, since that is the
    // outermost operator of the text.
    if ((TPC_sugar_int(gsv, body, TPC_ATTR_OP) & TPOP_MOD_MANY) != 0) {
      Name(gsv, TPOP_MANY, name, sizeof name);
      w.Append("/");
      w.Append(name);
    }
  }
  int rc = 0;
  for (int z = 0; z < spec->zone_count && rc == 0 && !w.overflow; ++z) {
    const TpcZone& zone = spec->zones[z];
    w.Append(z == 0 ? " " : ", ");
    w.Quoted('"', TPC_ZONE_TEXT(spec, zone.name));
    if (zone.expression != 0) {
      w.Append(";");
      rc = Conditions(w, spec, zone.expression, 0);
    }
    if (rc == 0)
      rc = body != 0 ? Export(w, ":", TPC_WEIGHT_NONE, weight.negate != 0, body, depth + 1) : -2;
  }
  if (spec->zone_count > 1) w.Append(")");
  TpcZoneSpecDestroy(gsv, spec);
  // A spec with no zones writes nothing and would otherwise pass as success. Overflow is left at 0
  // here so that PrfPrsExport reports the lack of room.
  if (rc == 0 && w.length == before && !w.overflow) rc = -2;
  return rc;
}

// Writes one topic as separator, "!", weight, then the term: a second operand that is negated with
// weight 80 starts ", ! 80 ". A weight outside 0 to 100 is left out. A return of 0 may still mean
// the buffer ran full.
int Export(Writer& w, const char* separator, int weight, bool negate, TopicId topic, int depth) {
  Gsv* gsv = w.gsv;
  if (depth > TPC_NEST_LIMIT) {
    MSG_message(gsv, MCLASS_ERROR, PRF_E_NESTING, TPC_NEST_LIMIT);
    return -2;
  }
  // The depth limit alone does not bound the work: a topic reached by two links is written twice,
  // and doubling on each of 20 levels already gives over a million visits.
  if (++w.visits > kVisits) {
    MSG_message(gsv, MCLASS_ERROR, PRF_E_TREE_SIZE, kVisits);
    return -2;
  }
  if (w.overflow) return 0;
  const int32_t op = TPC_sugar_int(gsv, topic, TPC_ATTR_OP);
  const int low = op & TPOP_OP_MASK;
  // A filter's Not (other than "!=") and a word's are written as the term's negation.
  const bool filter = TpOp_evtype(gsv, low) == TPOP_EV_FILTER;
  // Negations cancel: a negated link to a topic with the Not modifier writes no "!". TPOP_EQ in a
  // filter is left out because its Not becomes part of the operator name further down.
  if ((op & TPOP_MOD_NOT) != 0 && !(filter && low == TPOP_EQ)) negate = !negate;
  if (separator != nullptr) w.Append(separator);
  if (negate) w.Append("!");
  if (weight >= 0 && weight <= 100) {
    char number[16];
    STR_sprintf(gsv, number, sizeof number, " %ld ", static_cast<long>(weight));
    w.Append(number);
  }
  char name[64];
  if (IsCombination(low)) {
    TopicId link = Attr(gsv, topic, TPC_ATTR_CLINK);
    if (link == 0) {
      Name(gsv, low, name, sizeof name);
      MSG_message(gsv, MCLASS_ERROR, PRF_E_NO_OPERANDS, name);
      return PRF_E_EMPTY;
    }
    Name(gsv, low, name, sizeof name);
    w.Append("(");
    w.Append(name);
    static const int32_t bits[] = {TPOP_MOD_MANY, TPOP_MOD_FREQ, TPOP_MOD_NORM, TPOP_MOD_ORDER};
    static const int modifiers[] = {TPOP_MANY, TPOP_FREQ, TPOP_NORM, TPOP_ORDER};
    Modifiers(w, op, bits, modifiers, 4);
    const int32_t argument = TPC_sugar_int(gsv, topic, TPC_ATTR_OPARG);
    if (argument != 0) {
      char number[16];
      STR_sprintf(gsv, number, sizeof number, "/%ld", static_cast<long>(argument));
      w.Append(number);
    }
    w.Append(" ");
    int steps = 0;
    for (; link != 0 && !w.overflow; link = Attr(gsv, link, TPC_ATTR_CNEXT)) {
      // Bounds the walk if the links form a loop.
      if (++steps > TPC_MAX_LINKS) return -2;
      TpcWeight lw{};
      if (TpcWeightGet(gsv, link, &lw) != 0) return -2;
      const int rc = Export(w, steps > 1 ? ", " : nullptr, lw.weight, lw.negate != 0,
                            Attr(gsv, link, TPC_ATTR_CNODE), depth + 1);
      if (rc != 0) return rc;
    }
    w.Append(")");
    return 0;
  }
  // The value is copied: later reads of topic texts may reuse the ring that holds it.
  const char* found = TPC_sugar_text(gsv, topic, TPC_ATTR_VALUE);
  const std::string text = found != nullptr ? found : "";
  const char* value = text.c_str();
  if (low == TPOP_THESAURUS || low == TPOP_SUGGEST) {
    uint32_t tree = 0;
    const int32_t argument = TPC_sugar_int(gsv, topic, TPC_ATTR_OPARG);
    // The separator, negation and weight are already written, so the expansion is exported with
    // none of them. The tree belongs to this call and is freed whether or not its export succeeds.
    if (AssistWordExpand(gsv, op, value, argument, &tree) == 0 && tree != 0) {
      const int rc = Export(w, nullptr, TPC_WEIGHT_NONE, false, tree, depth + 1);
      AssistExpandFree(gsv, tree);
      return rc;
    }
    // Without an expansion the word is written in the stem form, single quotes, with the many
    // modifier.
    w.Quoted('\'', value);
    Name(gsv, TPOP_MANY, name, sizeof name);
    w.Append("/");
    w.Append(name);
    return 0;
  }
  if (low == TPOP_WORD || low == TPOP_STEM || low == TPOP_SOUNDEX || low == TPOP_WILDCARD) {
    if (low == TPOP_WILDCARD) {
      const char* mark = strstr(value, "[-]");
      // A mark at the very start of the value is not split. A positive result from the split falls
      // through to the plain wildcard form below.
      if (mark != nullptr && mark != value) {
        uint32_t alternatives = 0;
        const int split = EvwrdSplitTopic(gsv, op, value, TPC_sugar_int(gsv, topic, TPC_ATTR_OPARG),
                                          &alternatives);
        if (split < 0) return -2;
        if (split == 0) {
          const int rc = Export(w, nullptr, TPC_WEIGHT_NONE, false, alternatives, depth + 1);
          TPCbplus_delete(gsv, alternatives);
          return rc;
        }
      }
    }
    // The delimiter alone tells the four word operators apart. Quoted escapes just the one in use,
    // so a double quote inside a stem stays bare.
    const char delimiter = low == TPOP_WORD      ? '"'
                           : low == TPOP_STEM    ? '\''
                           : low == TPOP_SOUNDEX ? '@'
                                                 : '%';
    w.Quoted(delimiter, value);
    static const int32_t bits[] = {TPOP_MOD_CASE, TPOP_MOD_MANY, TPOP_MOD_FREQ, TPOP_MOD_NORM};
    static const int modifiers[] = {TPOP_CASE, TPOP_MANY, TPOP_FREQ, TPOP_NORM};
    Modifiers(w, op, bits, modifiers, 4);
    return 0;
  }
  if (filter && low >= TPOP_EQ && low <= TPOP_CONTAINS) {
    char field[kFieldRoom];
    int32_t code = 0;
    char* fvalue = nullptr;
    if (TPC_filter_dissect(gsv, topic, field, sizeof field, &code, &fvalue) != 0) {
      HEAP_free_huge(gsv, nullptr, fvalue);
      return -2;
    }
    // For TPOP_EQ the Not bit stays in the code, which selects the name of the negated operator.
    // For the other tests it was already written as "!" and must not show twice.
    Name(gsv, low == TPOP_EQ ? (op & (TPOP_OP_MASK | TPOP_MOD_NOT)) : low, name, sizeof name);
    w.Append("[");
    w.Append(field);
    w.Append(" ");
    w.Append(name);
    w.Append(" ");
    w.Quoted('"', fvalue != nullptr ? fvalue : "");
    w.Append("]");
    HEAP_free_huge(gsv, nullptr, fvalue);
    return 0;
  }
  if (low == TPOP_ZONETYPE || low == TPOP_IN) return Zone(w, topic, depth);
  MSG_message(gsv, MCLASS_ERROR, MSG_S_FORMAT, "Unknown operator on export (%s)",
              TpOp_name_withoparg(gsv, op & 0xFFFF, 0));
  return -2;
}

}  // namespace

extern "C" {

// Returns 0 with the text, or with an empty string for topic 0. On failure the buffer is emptied,
// so a cut-off text is never left for the caller to parse.
ZYN_API int PrfPrsExport(PrfSet* set, char* buffer, int32_t size, TopicId topic) {
  if (set == nullptr || buffer == nullptr || size <= 0) return -2;
  buffer[0] = '\0';
  if (topic == 0) return 0;
  Writer w{set->gsv, buffer, size};
  int rc = Export(w, nullptr, TPC_WEIGHT_NONE, false, topic, 0);
  if (w.length >= size) w.length = size - 1;
  buffer[w.length] = '\0';
  if (rc == 0 && w.overflow) {
    MSG_message(set->gsv, MCLASS_ERROR, PRF_E_EXPORT_ROOM, static_cast<int>(size));
    rc = -2;
  }
  if (rc == 0 && w.length == 0) rc = -2;
  if (rc != 0) buffer[0] = '\0';
  return rc;
}

}  // extern "C"
