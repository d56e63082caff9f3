// Zones and zone specifications. A zone topic (operator In) keeps its zones twice: the Zone
// attribute holds the full specification in a stored text form, the Value the plain list of zone
// names. In memory a specification is a TpcZoneSpec: its zones, a small tree of expression nodes
// and a pool of texts, which every entry addresses by offset (so the pool may grow).
//
// Stored form: "<zones>:<nodes>", then with more than one zone "(" and the default operator's
// name; each zone "(" `name` [node] ")"; with more than one zone ")". A comparison node is
// "(" `left` operator `right` ")", an operator node "(" operator node... ")".
#include <cstring>
#include <string>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/scan.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"

namespace {

// Longest operator text accepted while parsing; the token buffer adds one byte for the NUL.
constexpr size_t kOpToken = 255;

// Blocks from here belong to the huge heap and are released with HEAP_free_huge. Zone and node
// entries are reset as they are taken into use, not here.
void* Alloc(Gsv* gsv, size_t bytes) {
  return HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR);
}

// Pools a copy of text: its offset, or -1 when the pool cannot hold it.
int32_t PoolCopy(Gsv* gsv, TpcZoneSpec* spec, const char* text) {
  // The length includes the NUL. With 10 bytes used of 12, adding "abc" needs 14 and grows the
  // pool to 28, capped at TPC_ZONE_POOL_MAX. Growing may move the pool, so text must not point
  // into it, and pointers into it do not outlast this call.
  const size_t n = strlen(text != nullptr ? text : "") + 1;
  const size_t needed = size_t{spec->pool_used} + n;
  if (needed > TPC_ZONE_POOL_MAX) return -1;
  if (needed > spec->pool_capacity) {
    size_t grow = needed * 2;
    if (grow > TPC_ZONE_POOL_MAX) grow = TPC_ZONE_POOL_MAX;
    char* pool = static_cast<char*>(
        HEAP_realloc_huge(gsv, nullptr, spec->pool, static_cast<uint32_t>(grow), HEAP_NO_COLOR));
    if (pool == nullptr) return -1;
    spec->pool = pool;
    spec->pool_capacity = static_cast<uint16_t>(grow);
  }
  const auto at = static_cast<int32_t>(spec->pool_used);
  memcpy(spec->pool + at, text != nullptr ? text : "", n);
  spec->pool_used = static_cast<uint16_t>(needed);
  return at;
}

// Nodes are numbered from 1, which leaves 0 free to mean no node in first, next and expression.
// Numbers out of range give null.
TpcZoneNode* Node(const TpcZoneSpec* spec, int number) {
  return number >= 1 && number <= spec->node_count ? &spec->nodes[number - 1] : nullptr;
}

// ---- The stored form. ----

bool HasQuote(const char* text) {
  return strchr(text, '`') != nullptr;
}

// Writes a node and its subtree in the stored form. On false the string may hold part of the text,
// and the caller must drop it.
bool NodeText(Gsv* gsv, const TpcZoneSpec* spec, int number, int depth, std::string* out) {
  const TpcZoneNode* n = Node(spec, number);
  // No path through a proper tree is longer than the number of nodes, so this limit, and the one
  // on k below, end the walk if the links form a loop.
  if (n == nullptr || depth > spec->node_count) return false;
  *out += '(';
  if (n->kind == 1) {
    const char* left = TPC_ZONE_TEXT(spec, n->left);
    const char* right = TPC_ZONE_TEXT(spec, n->right);
    if (HasQuote(left) || HasQuote(right)) return false;
    *out += '`';
    *out += left;
    *out += '`';
    *out += TpOp_name_withoparg(gsv, n->op, 0);
    *out += '`';
    *out += right;
    *out += '`';
  } else {
    *out += TpOp_name_withoparg(gsv, n->op, 0);
    int child = n->first;
    for (int k = 0; child != 0; ++k) {
      if (k >= spec->node_count || !NodeText(gsv, spec, child, depth + 1, out)) return false;
      // The lookup cannot be null here, as NodeText has just succeeded for the same number.
      child = Node(spec, child)->next;
    }
  }
  *out += ')';
  return true;
}

// The texts of a specification on the heap; -2 when one cannot be made.
int HeapText(Gsv* gsv, const std::string& s, char** text, int32_t* length) {
  // Size and copy include the NUL, while the reported length does not. The text goes to the
  // caller, who releases it with the free call that matches the function it came from.
  auto* t = static_cast<char*>(Alloc(gsv, s.size() + 1));
  if (t == nullptr) return -2;
  memcpy(t, s.c_str(), s.size() + 1);
  *text = t;
  if (length != nullptr) *length = static_cast<int32_t>(s.size());
  return 0;
}

// ---- Parsing the stored form: texts are cut out of the pool (a copy of the text) in place. ----

struct Parse {
  // p points into the pool of spec. The pool must not grow while a parse runs, or p would be left
  // pointing at the old block.
  Gsv* gsv;
  TpcZoneSpec* spec;
  char* p;
};

// "`text`": the text's offset (its closing back quote becomes its NUL), or -1.
int32_t Quoted(Parse& s) {
  if (*s.p != '`') return -1;
  char* start = ++s.p;
  char* end = strchr(start, '`');
  if (end == nullptr) return -1;
  *end = '\0';
  // The cursor steps past the closing quote, whose byte is now NUL. Later searches start behind it
  // and are not stopped by it.
  s.p = end + 1;
  return static_cast<int32_t>(start - s.spec->pool);
}

// An operator name: angle-bracketed words ("<Case><And>"), and a bare name after them up to the
// next back quote or parenthesis. Its code, or 0 when it is none.
bool Operator(Parse& s, int32_t* op) {
  char token[kOpToken + 1];
  size_t n = 0;
  auto take = [&](char c) {
    if (n >= kOpToken) return false;
    token[n++] = c;
    return true;
  };
  while (*s.p == '<') {
    while (*s.p != '\0' && *s.p != '>')
      if (!take(*s.p++)) return false;
    if (*s.p != '>' || !take(*s.p++)) return false;
  }
  while (*s.p != '\0' && *s.p != '`' && *s.p != '(' && *s.p != ')')
    if (!take(*s.p++)) return false;
  token[n] = '\0';
  if (n == 0) return false;
  *op = TpOp_byname(s.gsv, token, nullptr, 1);
  return true;
}

// Reads one node with its subtree. In "(<And>(`a`=`1`)(`b`=`2`))" the operator becomes node 1 and
// the comparisons nodes 2 and 3; node 1 then has first 2, and node 2 has next 3.
bool NodeParse(Parse& s, int depth, int* number) {
  if (*s.p != '(' || depth > TPC_ZONE_MAX_NODES) return false;
  ++s.p;
  TpcZoneSpec* spec = s.spec;
  // The capacity is the node count announced at the head of the text, so more nodes than that make
  // the text invalid.
  if (spec->node_count >= spec->node_capacity) return false;
  // The node is taken before its children are read, which gives a parent a lower number than its
  // children. The pointer stays good through the recursion because the node array is not resized.
  TpcZoneNode* n = &spec->nodes[spec->node_count++];
  *n = TpcZoneNode{};
  *number = spec->node_count;
  if (*s.p == '`') {
    n->kind = 1;
    const int32_t left = Quoted(s);
    int32_t op = 0;
    if (left < 0 || !Operator(s, &op)) return false;
    const int32_t right = Quoted(s);
    if (right < 0) return false;
    n->left = static_cast<uint16_t>(left);
    n->right = static_cast<uint16_t>(right);
    n->op = op;
  } else {
    int32_t op = 0;
    if (!Operator(s, &op)) return false;
    n->op = op;
    const int self = *number;
    while (*s.p == '(') {
      int child = 0;
      if (!NodeParse(s, depth + 1, &child) || TpcZsChildAdd(spec, self, child) < 0) return false;
    }
  }
  if (*s.p != ')') return false;
  ++s.p;
  return true;
}

// Reads one zone: its name and, when a parenthesis follows, the root of its condition. Without
// one, expression stays 0.
bool ZoneParse(Parse& s) {
  if (*s.p == '(') ++s.p;
  TpcZoneSpec* spec = s.spec;
  if (spec->zone_count >= spec->zone_capacity) return false;
  TpcZone* zone = &spec->zones[spec->zone_count++];
  *zone = TpcZone{};
  const int32_t name = Quoted(s);
  if (name < 0) return false;
  zone->name = static_cast<uint16_t>(name);
  if (*s.p == '(') {
    int node = 0;
    if (!NodeParse(s, 0, &node)) return false;
    zone->expression = static_cast<uint8_t>(node);
  }
  if (*s.p == '\0') return false;
  ++s.p;  // the zone's closing parenthesis
  return true;
}

// Counts the zones of a list: the commas after an opening parenthesis, plus one.
int ListCount(const char* p) {
  // Without the parenthesis a text is one name whatever commas it holds: "(a, b, c)" counts 3, "a,
  // b" counts 1. Commas are counted to the end of the text, so the result is an upper limit, and
  // the callers handle lists that end earlier.
  if (*p != '(') return 1;
  int n = 1;
  for (; *p != '\0'; ++p)
    if (*p == ',') ++n;
  return n;
}

bool NameEnd(char c) {
  return c == '\0' || c == ',' || c == ')' || c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

extern "C" {

// Sizes the zone and node arrays once; just the pool can grow later. A size of 0 leaves that array
// null with no capacity. The result belongs to the caller and goes back through
// TpcZoneSpecDestroy.
ZYN_API int TpcZoneSpecCreate(Gsv* gsv, int zones, int nodes, int pool, TpcZoneSpec** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || zones < 0 || zones > 0xFFFF || nodes < 0 || nodes > TPC_ZONE_MAX_NODES ||
      pool < 0 || pool > TPC_ZONE_POOL_MAX)
    return -2;
  auto* spec = static_cast<TpcZoneSpec*>(Alloc(gsv, sizeof(TpcZoneSpec)));
  if (spec == nullptr) return -2;
  *spec = TpcZoneSpec{};
  // The specification is cleared before the arrays are allocated, so after a failure part way
  // TpcZoneSpecDestroy meets either real blocks or null pointers.
  bool ok = true;
  if (zones > 0) {
    spec->zones = static_cast<TpcZone*>(Alloc(gsv, sizeof(TpcZone) * static_cast<size_t>(zones)));
    ok = spec->zones != nullptr;
    spec->zone_capacity = static_cast<uint16_t>(zones);
  }
  if (ok && nodes > 0) {
    spec->nodes =
        static_cast<TpcZoneNode*>(Alloc(gsv, sizeof(TpcZoneNode) * static_cast<size_t>(nodes)));
    ok = spec->nodes != nullptr;
    spec->node_capacity = static_cast<uint16_t>(nodes);
  }
  if (ok && pool > 0) {
    spec->pool = static_cast<char*>(Alloc(gsv, static_cast<size_t>(pool)));
    ok = spec->pool != nullptr;
    spec->pool_capacity = static_cast<uint16_t>(pool);
  }
  if (!ok) {
    TpcZoneSpecDestroy(gsv, spec);
    return -2;
  }
  *out = spec;
  return 0;
}

// The arrays go before the structure that holds their pointers. Null is accepted.
ZYN_API int TpcZoneSpecDestroy(Gsv* gsv, TpcZoneSpec* spec) {
  if (spec == nullptr) return 0;
  HEAP_free_huge(gsv, nullptr, spec->zones);
  HEAP_free_huge(gsv, nullptr, spec->nodes);
  HEAP_free_huge(gsv, nullptr, spec->pool);
  HEAP_free_huge(gsv, nullptr, spec);
  return 0;
}

ZYN_API TpcZone* TpcZsNewZone(Gsv* gsv, TpcZoneSpec* spec, const char* name) {
  if (spec == nullptr || spec->zone_count >= spec->zone_capacity) return nullptr;
  // The name is pooled before an entry is taken, so a full pool leaves the zone count unchanged.
  // The returned pointer stays good while the specification lives, as the zone array does not
  // move.
  const int32_t at = PoolCopy(gsv, spec, name != nullptr ? name : "");
  if (at < 0) return nullptr;
  TpcZone* zone = &spec->zones[spec->zone_count++];
  *zone = TpcZone{static_cast<uint16_t>(at), 0};
  return zone;
}

// Adds an operator node without children and gives its number, counted from 1. TpcZsChildAdd then
// hangs children under it, and TpcZsZoneExpr can make it the condition of a zone.
ZYN_API int TpcZsOpNode(TpcZoneSpec* spec, int32_t op, int* out) {
  if (out != nullptr) *out = 0;
  if (spec == nullptr || spec->node_count >= spec->node_capacity) return -2;
  TpcZoneNode* n = &spec->nodes[spec->node_count++];
  *n = TpcZoneNode{};
  n->op = op;
  if (out != nullptr) *out = spec->node_count;
  return 0;
}

ZYN_API int TpcZsTestNode(Gsv* gsv, TpcZoneSpec* spec, const char* left, int32_t op,
                          const char* right, int* out) {
  if (out != nullptr) *out = 0;
  if (spec == nullptr || spec->node_count >= spec->node_capacity) return -2;
  // Remembered so that a right text that does not fit also gives back the bytes of the left one.
  // The pool may stay larger, but its used part is as before.
  const uint16_t used = spec->pool_used;
  const int32_t l = PoolCopy(gsv, spec, left);
  const int32_t r = l < 0 ? -1 : PoolCopy(gsv, spec, right);
  if (r < 0) {
    spec->pool_used = used;
    return -2;
  }
  TpcZoneNode* n = &spec->nodes[spec->node_count++];
  *n = TpcZoneNode{};
  n->kind = 1;
  n->op = op;
  n->left = static_cast<uint16_t>(l);
  n->right = static_cast<uint16_t>(r);
  if (out != nullptr) *out = spec->node_count;
  return 0;
}

// A zone takes one condition, and a second one is refused. The number is checked against the
// general maximum because the specification is not at hand here.
ZYN_API int TpcZsZoneExpr(TpcZone* zone, int number) {
  if (zone == nullptr || zone->expression != 0 || number < 1 || number > TPC_ZONE_MAX_NODES)
    return -2;
  zone->expression = static_cast<uint8_t>(number);
  return 0;
}

// Appends a child at the end of the parent's list, so children keep the order in which they are
// added. Comparison nodes cannot be parents. A node has a single next link, so it can stand in one
// list only.
ZYN_API int TpcZsChildAdd(TpcZoneSpec* spec, int parent, int child) {
  if (spec == nullptr) return -2;
  TpcZoneNode* p = Node(spec, parent);
  TpcZoneNode* c = Node(spec, child);
  if (p == nullptr || c == nullptr || p->kind != 0 || parent == child) return -2;
  if (p->first == 0) {
    p->first = static_cast<uint8_t>(child);
  } else {
    TpcZoneNode* last = Node(spec, p->first);
    // Counting the steps ends the search if the list loops back on itself.
    for (int k = 0; last != nullptr && last->next != 0; ++k) {
      if (k >= spec->node_count) return -2;
      last = Node(spec, last->next);
    }
    if (last == nullptr) return -2;
    last->next = static_cast<uint8_t>(child);
  }
  ++p->children;
  return 0;
}

// "2:0(<Or>(`a`)(`b`))" gives two zones joined by Or, and "1:0(`a`)" a single zone. On failure
// nothing is handed out and the partly filled specification is destroyed.
ZYN_API int TpcZoneSpecParse(Gsv* gsv, const char* text, TpcZoneSpec** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return -2;
  const size_t length = strlen(text);
  short zones = 0, nodes = 0;
  // At least one zone is required, and the text with its NUL must fit a pool, since the pool will
  // be a copy of it. A negative node count is refused by TpcZoneSpecCreate.
  if (length + 1 > TPC_ZONE_POOL_MAX || STR_sscanf(gsv, text, "%hd:%hd", &zones, &nodes) != 2 ||
      zones < 1)
    return -2;
  TpcZoneSpec* spec = nullptr;
  if (TpcZoneSpecCreate(gsv, zones, nodes, 0, &spec) < 0) return -2;
  // The pool is set up by hand at the exact size, with used equal to capacity: the whole text is
  // already in place and the parser just cuts it.
  spec->pool = static_cast<char*>(Alloc(gsv, length + 1));
  if (spec->pool == nullptr) {
    TpcZoneSpecDestroy(gsv, spec);
    return -2;
  }
  memcpy(spec->pool, text, length + 1);
  spec->pool_used = spec->pool_capacity = static_cast<uint16_t>(length + 1);
  Parse s{gsv, spec, strchr(spec->pool, '(')};
  bool ok = s.p != nullptr;
  if (ok) {
    ++s.p;
    // A back quote right after the first parenthesis means a single zone, whose form names no
    // default operator, so Or is assumed. Anything else must be the operator's name, followed by
    // the first zone.
    if (*s.p == '`') {
      spec->default_op = TPOP_OR;
      --s.p;  // the zone's own opening parenthesis
    } else {
      ok = Operator(s, &spec->default_op) && *s.p == '(';
    }
  }
  for (int i = 0; ok && i < zones; ++i) ok = ZoneParse(s);
  if (!ok) {
    TpcZoneSpecDestroy(gsv, spec);
    return -2;
  }
  *out = spec;
  return 0;
}

// Builds a specification without conditions from a plain list such as "(a, b)". Empty names are
// passed over, so "(a,,b)" gives two zones. The default operator stays 0, which TpcZoneSpecText
// writes as Or.
ZYN_API int TpcZoneListParse(Gsv* gsv, const char* text, TpcZoneSpec** out) {
  if (out != nullptr) *out = nullptr;
  if (text == nullptr || out == nullptr) return -2;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  const int count = ListCount(p);
  const size_t length = strlen(text);
  if (length + 5 > TPC_ZONE_POOL_MAX) return -2;
  TpcZoneSpec* spec = nullptr;
  if (TpcZoneSpecCreate(gsv, count, 0, static_cast<int>(length + 5), &spec) < 0) return -2;
  const bool list = *p == '(';
  if (list) ++p;
  std::string name;
  for (int i = 0; i < count; ++i) {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    name.clear();
    while (!NameEnd(*p)) name += *p++;
    if (!name.empty() && TpcZsNewZone(gsv, spec, name.c_str()) == nullptr) {
      TpcZoneSpecDestroy(gsv, spec);
      return -2;
    }
    while (*p != '\0' && *p != ',' && *p != ')') ++p;
    // Without a further comma the list has ended, even if more names were counted.
    if (*p != ',') break;
    ++p;
  }
  *out = spec;
  return 0;
}

// Cuts a list into an array of names that all point into one copy. "(a, b)" gives "a", "b" and, in
// the extra slot, the copy itself. Unlike TpcZoneListParse, an empty name keeps its slot as an
// empty text.
ZYN_API int TpcZoneListSplit(Gsv* gsv, const char* text, char*** names, int* count) {
  if (names != nullptr) *names = nullptr;
  if (count != nullptr) *count = 0;
  if (text == nullptr || names == nullptr || count == nullptr) return -2;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  const int n = ListCount(p);
  if (*p == '(') ++p;
  char* copy = HEAP_strcpy_big(gsv, nullptr, p, HEAP_NO_COLOR);
  // One slot more than the names: it keeps the copy, which TPC_zone_dissect_free releases.
  auto** array = static_cast<char**>(Alloc(gsv, sizeof(char*) * (static_cast<size_t>(n) + 1)));
  if (copy == nullptr || array == nullptr) {
    HEAP_free_huge(gsv, nullptr, copy);
    HEAP_free_huge(gsv, nullptr, array);
    return -2;
  }
  char* c = copy;
  for (int i = 0; i < n; ++i) {
    while (*c == ' ' || *c == '\t' || *c == '\n') ++c;
    array[i] = c;
    while (!NameEnd(*c)) ++c;
    char* end = c;
    while (*c != '\0' && *c != ',' && *c != ')') ++c;
    // The separator is read and passed before the NUL is written at end. When no blank follows the
    // name, both are the same byte, and writing first would hide the comma and end the list early.
    const bool more = *c == ',';
    if (*c != '\0') ++c;
    *end = '\0';
    if (!more) {
      // The list ended before the counted number of names. The remaining slots point at the NUL,
      // so every slot holds a valid, empty text.
      for (int k = i + 1; k < n; ++k) array[k] = end;
      break;
    }
  }
  // The first name cannot serve for releasing the copy, because leading blanks may put it past the
  // start of the block.
  array[n] = copy;
  *names = array;
  *count = n;
  return 0;
}

// Writes the form that TpcZoneSpecParse reads. Two zones without conditions give "2:0(", the
// operator name, "(`a`)(`b`)" and ")". Any name or condition that cannot be written makes the
// whole call fail, with no text handed out.
ZYN_API int TpcZoneSpecText(Gsv* gsv, const TpcZoneSpec* spec, char** text, int32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (spec == nullptr || text == nullptr) return -2;
  char head[32];
  STR_sprintf(gsv, head, sizeof head, "%d:%d", spec->zone_count, spec->node_count);
  std::string s = head;
  const bool many = spec->zone_count > 1;
  if (many) {
    s += '(';
    s += TpOp_name_withoparg(gsv, spec->default_op != 0 ? spec->default_op : TPOP_OR, 0);
  }
  for (int i = 0; i < spec->zone_count; ++i) {
    const TpcZone& z = spec->zones[i];
    const char* name = TPC_ZONE_TEXT(spec, z.name);
    if (HasQuote(name)) return -2;
    s += "(`";
    s += name;
    s += '`';
    if (z.expression != 0 && !NodeText(gsv, spec, z.expression, 0, &s)) return -2;
    s += ')';
  }
  if (many) s += ')';
  return HeapText(gsv, s, text, length);
}

// Names are joined as they stand, without quotes: one zone gives "a", two give "(a, b)".
// Conditions and the default operator are not part of this text.
ZYN_API int TpcZoneListText(Gsv* gsv, const TpcZoneSpec* spec, char** text, int32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (spec == nullptr || text == nullptr) return -2;
  std::string s;
  const bool many = spec->zone_count > 1;
  if (many) s += '(';
  for (int i = 0; i < spec->zone_count; ++i) {
    if (i > 0) s += ", ";
    s += TPC_ZONE_TEXT(spec, spec->zones[i].name);
  }
  if (many) s += ')';
  return HeapText(gsv, s, text, length);
}

ZYN_API int TpcZoneTextFree(Gsv* gsv, char* text) {
  HEAP_free_huge(gsv, nullptr, text);
  return 0;
}

// Reads the full specification when the topic has one, otherwise the plain list of names. With
// neither, the result is -2. Each text is released under the attribute it was read from.
ZYN_API int TpcZoneOfTopic(Gsv* gsv, TopicId topic, TpcZoneSpec** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return -2;
  char* text = nullptr;
  int32_t length = 0;
  if (TpcTopicTextGet(gsv, topic, TPC_ATTR_ZONE, &text, &length) < 0) return -2;
  int rc = -2;
  if (text != nullptr && text[0] != '\0') {
    // A stored specification that cannot be parsed is an error. There is no falling back to the
    // list, which would silently drop the conditions.
    rc = TpcZoneSpecParse(gsv, text, out);
    TpcTopicTextFree(gsv, topic, TPC_ATTR_ZONE, text);
    return rc;
  }
  TpcTopicTextFree(gsv, topic, TPC_ATTR_ZONE, text);
  text = nullptr;
  if (TpcTopicTextGet(gsv, topic, TPC_ATTR_VALUE, &text, &length) < 0) return -2;
  if (text != nullptr && text[0] != '\0') rc = TpcZoneListParse(gsv, text, out);
  TpcTopicTextFree(gsv, topic, TPC_ATTR_VALUE, text);
  return rc;
}

ZYN_API int TpcZoneModify(Gsv* gsv, TopicId topic, const TpcZoneSpec* spec) {
  if ((TpcOpOf(gsv, topic) & TPOP_OP_MASK) != TPOP_IN || spec == nullptr) return -2;
  char* zone = nullptr;
  char* list = nullptr;
  int32_t zone_length = 0, list_length = 0;
  // Both texts are made before either attribute is set, so a specification that cannot be written
  // leaves the topic unchanged. The lengths passed on include the NUL.
  int rc = TpcZoneSpecText(gsv, spec, &zone, &zone_length);
  if (rc == 0) rc = TpcZoneListText(gsv, spec, &list, &list_length);
  if (rc == 0) rc = TpcTopicTextSet(gsv, topic, TPC_ATTR_ZONE, zone, zone_length + 1);
  if (rc == 0) rc = TpcTopicTextSet(gsv, topic, TPC_ATTR_VALUE, list, list_length + 1);
  TpcZoneTextFree(gsv, zone);
  TpcZoneTextFree(gsv, list);
  return rc < 0 ? -2 : 0;
}

// Creates a topic with operator In and, when a specification is given, stores its zones. If that
// fails the new topic is deleted again, so the caller gets either a finished topic or none.
ZYN_API int TpcZoneTopicNew(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                            int32_t op, const TpcZoneSpec* spec) {
  if (out != nullptr) *out = 0;
  if ((op & TPOP_OP_MASK) != TPOP_IN) return -2;
  TopicId topic = 0;
  if (TpcTopicCreate(gsv, set, &topic, name, op) < 0 ||
      (spec != nullptr && TpcZoneModify(gsv, topic, spec) < 0)) {
    if (topic != 0) TpcTopicDelete(gsv, topic, 0);
    return -2;
  }
  if (out != nullptr) *out = topic;
  return 0;
}

// Copies both attributes as text, without parsing them. A source without a Zone text passes null
// and length 0 to the target, while a source without a Value leaves the target's Value as it was.
ZYN_API int TpcZoneCopy(Gsv* gsv, TopicId target, TopicId source) {
  char* text = nullptr;
  int32_t length = 0;
  if (TpcTopicTextGet(gsv, source, TPC_ATTR_ZONE, &text, &length) < 0) return -2;
  int rc = TpcTopicTextSet(gsv, target, TPC_ATTR_ZONE, text, text != nullptr ? length : 0);
  TpcTopicTextFree(gsv, source, TPC_ATTR_ZONE, text);
  if (rc < 0) return -2;
  text = nullptr;
  if (TpcTopicTextGet(gsv, source, TPC_ATTR_VALUE, &text, &length) < 0) return -2;
  if (text == nullptr) return 0;
  rc = TpcTopicTextSet(gsv, target, TPC_ATTR_VALUE, text, length);
  TpcTopicTextFree(gsv, source, TPC_ATTR_VALUE, text);
  return rc < 0 ? -2 : 0;
}

// Splits the topic's list of names. An empty list is a success with null names and a count of 0,
// which TPC_zone_dissect_free accepts.
ZYN_API int TPC_zone_dissect(Gsv* gsv, TopicId topic, char*** names, int* count) {
  if (names != nullptr) *names = nullptr;
  if (count != nullptr) *count = 0;
  char* text = nullptr;
  int32_t length = 0;
  if (TpcTopicTextGet(gsv, topic, TPC_ATTR_VALUE, &text, &length) < 0) return -2;
  int rc = 0;
  if (text != nullptr && text[0] != '\0') rc = TpcZoneListSplit(gsv, text, names, count);
  TpcTopicTextFree(gsv, topic, TPC_ATTR_VALUE, text);
  return rc;
}

// The count must be the one TPC_zone_dissect gave: the slot after the last name holds the copy
// that the names point into, and it is read before the array is freed.
ZYN_API int TPC_zone_dissect_free(Gsv* gsv, char** names, int count) {
  if (count <= 0 || names == nullptr) return 0;
  HEAP_free_huge(gsv, nullptr, names[count]);
  HEAP_free_huge(gsv, nullptr, names);
  return 0;
}

// ---- Zone query text. ----

namespace {

// Writes a condition as query text with the operator name between the children, where the stored
// form puts it in front. An And over two comparisons gives "(first <And> second)". The limits on
// depth and k end a looping tree as in NodeText.
bool Condition(Gsv* gsv, const TpcZoneSpec* spec, int number, int depth, std::string* out) {
  const TpcZoneNode* n = Node(spec, number);
  if (n == nullptr || depth > spec->node_count) return false;
  if (n->kind == 1) {
    *out +=
        TpcFilterString(gsv, TPC_ZONE_TEXT(spec, n->left), n->op, TPC_ZONE_TEXT(spec, n->right));
    return true;
  }
  *out += '(';
  int child = n->first;
  for (int k = 0; child != 0; ++k) {
    if (k >= spec->node_count) return false;
    if (k > 0) {
      *out += ' ';
      *out += TpOp_name_withoparg(gsv, n->op, 0);
      *out += ' ';
    }
    if (!Condition(gsv, spec, child, depth + 1, out)) return false;
    child = Node(spec, child)->next;
  }
  *out += ')';
  return true;
}

}  // namespace

// The zones as they stand in a query after In. TpcBackquoted escapes back quotes, so names that
// the stored form refuses can be written here.
ZYN_API int PqZoneSpecText(Gsv* gsv, const TpcZoneSpec* spec, char** text, int32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  if (spec == nullptr || text == nullptr) return -2;
  bool conditions = false;
  for (int i = 0; i < spec->zone_count; ++i) conditions = conditions || spec->zones[i].expression;
  // One zone without a condition prints bare, as `a`. A second zone or any condition puts the
  // whole list in parentheses.
  const bool paren = spec->zone_count > 1 || conditions;
  std::string s;
  if (paren) s += '(';
  for (int i = 0; i < spec->zone_count; ++i) {
    const TpcZone& z = spec->zones[i];
    if (i > 0) s += ", ";
    s += TpcBackquoted(TPC_ZONE_TEXT(spec, z.name));
    if (z.expression != 0) {
      s += ' ';
      s += TpOp_name_withoparg(gsv, TPOP_WHEN, 0);
      s += ' ';
      if (!Condition(gsv, spec, z.expression, 0, &s)) return -2;
    }
  }
  if (paren) s += ')';
  return HeapText(gsv, s, text, length);
}

// Releases a text made by PqZoneSpecText, which comes from the huge heap.
ZYN_API int PqZoneSpecTextFree(Gsv* gsv, char* text) {
  HEAP_free_huge(gsv, nullptr, text);
  return 0;
}

}  // extern "C"
