// The outline reader: outline text (<zyn/tpcfile.h>) into a topic set.
//
// The text is read as untrusted configuration text in outline mode, so a directive that would
// run a command or reach outside the outline's folder fails the reading before anything is
// made. Lines nested deeper than OTL_MAX_DEPTH are cut from the tree before it is parsed (the
// parse and every walk below are then bounded) and reported. The lines are then taken in text
// order: pass 1 makes the topic of every line that defines one and links it under the topic of
// its parent line; pass 2 resolves the lines that only name a topic. The "ids" and "indexed"
// values are stored after both passes, once every link is made, so that the stamps an outline
// carries are not changed by the linking that follows their line. A problem of one line is
// reported (class 4, with the line number) and that line with the lines below it is left out.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <zyn/atol.h>
#include <zyn/cdb.h>
#include <zyn/filterop.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include <zyn/tpcfile.h>
#include <zyn/tpop.h>
#include "query/topics/otl_internal.h"
#include "query/topics/tpc_internal.h"

namespace {

namespace otl = zyn_otl;

constexpr int kPhraseWordsMax = 32;
constexpr size_t kBracketMax = 32;  // characters inside a bracketed weight
constexpr int kFieldMax = 64;       // characters of a filter's field name

// Keyword ids of the outline schema.
enum Kw {
  kKwMajor = 1,
  kKwMinor,
  kKwOpname,
  kKwLine,
  kKwDefinition,
  kKwWordtext,
  kKwWordclass,
  kKwZonespec,
  kKwIndexed,
  kKwIds,
  kKwReplaces,
  kKwDeleted,
  kKwAnnotation,
  kKwAuthor,
  kKwDate,
};

constexpr uint32_t kRepeat = CDB_KW_REPEAT;
constexpr int32_t kNo = CDB_KW_NO_LETTER;

const CdbArgType* const kLineArgs[CDB_MAX_ARGS] = {
    &CdbTypeString, &CdbTypeString, &CdbTypeString, &CdbTypeString, &CdbTypeString, &CdbTypeString,
    &CdbTypeString, &CdbTypeString, &CdbTypeString, &CdbTypeString, &CdbTypeString, &CdbTypeString,
    &CdbTypeString, &CdbTypeString, &CdbTypeString, &CdbTypeString,
};

// Every value is taken as text; numbers are read here, so that a bad number is a problem of its
// line rather than of the whole outline.
const CdbKwDesc kDefinitionKw = {otl::kDefinition, kKwDefinition, 1, 1,
                                 CdbArgsString,    nullptr,       0, kNo};
const CdbKwDesc kWordtextKw = {otl::kWordtext, kKwWordtext, 1, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kWordclassKw = {otl::kWordclass, kKwWordclass, 1, 1,
                                CdbArgsString,   nullptr,      0, kNo};
const CdbKwDesc kZonespecKw = {otl::kZonespec, kKwZonespec, 1, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kIndexedKw = {otl::kIndexed, kKwIndexed, 1, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kIdsKw = {otl::kIds, kKwIds, 1, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kReplacesKw = {otl::kReplaces, kKwReplaces, 1, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kDeletedKw = {otl::kDeleted, kKwDeleted, 0, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kAnnotationKw = {otl::kAnnotation, kKwAnnotation, 1, 1,
                                 CdbArgsString,    nullptr,       0, kNo};
const CdbKwDesc kAuthorKw = {otl::kAuthor, kKwAuthor, 1, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kDateKw = {otl::kDate, kKwDate, 1, 1, CdbArgsString, nullptr, 0, kNo};
extern const CdbKwDesc kLineKw;
const CdbKwDesc* const kLineChildren[] = {
    &kDefinitionKw, &kWordtextKw,   &kWordclassKw, &kZonespecKw, &kIndexedKw, &kIdsKw, &kReplacesKw,
    &kDeletedKw,    &kAnnotationKw, &kAuthorKw,    &kDateKw,     &kLineKw,    nullptr};
// A topic line: the outline reader names it with the empty keyword and gives it its words.
const CdbKwDesc kLineKw = {"", kKwLine, 0, CDB_MAX_ARGS, kLineArgs, kLineChildren, kRepeat, kNo};
const CdbKwDesc kMajorKw = {otl::kMajor, kKwMajor, 1, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kMinorKw = {otl::kMinor, kKwMinor, 1, 1, CdbArgsString, nullptr, 0, kNo};
const CdbKwDesc kOpnameKw = {otl::kOpname, kKwOpname, 1, 1, CdbArgsString, nullptr, kRepeat, kNo};
const CdbKwDesc* const kSchema[] = {&kMajorKw, &kMinorKw, &kOpnameKw, &kLineKw, nullptr};

bool IsLine(const CdbNode* n) {
  return n->name != nullptr && n->name[0] == '\0';
}
bool Present(const CdbNode* n) {
  return (n->flags & CDB_NODE_PRESENT) != 0 && n->name != nullptr;
}

// One topic line.
struct Line {
  CdbNode* node;
  int parent;  // index of the parent line, -1 at the top
  int children = 0;
  int ordinal = 0;          // its place among its parent's lines
  std::vector<int> linked;  // the ordinals of the lines below it linked so far, in order
  // Its words.
  bool negate = false;
  int weight = TPC_WEIGHT_NONE;
  std::string name;  // or the quoted text
  char quote = 0;    // the quote of a quoted word or text
  int32_t op = 0;    // the operator word's code, 0 none
  int32_t argument = 0;
  std::string op_word;
  bool reference = false;
  bool failed = false;
  TopicId topic = 0;
};

// The "ids" and "indexed" values of a topic, stored after the passes.
struct Ids {
  TopicId topic;
  int line;
  bool has_ids;
  int32_t iid, stamp, stash;
  int indexed;  // -1 none, 0 or 1
};

struct Reader {
  Reader(Gsv* g, TopicSetDriver* s, const OtlReadRequest* r) : gsv(g), set(s), request(r) {}
  Gsv* gsv;
  TopicSetDriver* set;
  const OtlReadRequest* request;
  CDB* tree = nullptr;
  std::vector<Line> lines;
  std::vector<Ids> ids;
  std::vector<TopicId> made;      // topics this reading made
  std::vector<TopicId> unlinked;  // children that redefinitions unlinked
  TpcTemp* defined = nullptr;     // 1: a named topic this outline defined
  int32_t max_iid = 0;
  int problems = 0;
  bool fatal = false;

  void Progress(int code, int number) {
    if (request->progress) MSG_message(gsv, MCLASS_INFO, code, number);
  }
  void Progress(int code, const char* text) {
    if (request->progress) MSG_message(gsv, MCLASS_INFO, code, text);
  }

  // Reports a problem of the line at line_number about text (a name or an operator).
  void Report(uint32_t line_number, const std::string& text, int code, bool warning) {
    char what[MSG_TEXT_SIZE];
    MSG_text_buf(gsv, code, what);
    const int number = static_cast<int>(line_number);
    if (!text.empty())
      MSG_message(gsv, MCLASS_INFO, warning ? OTL_E_LINE_WARNING : OTL_E_LINE_ERROR, number,
                  text.c_str(), what);
    else
      MSG_message(gsv, MCLASS_INFO, warning ? OTL_E_WARNING_AT : OTL_E_ERROR_AT, number, what);
    ++problems;
  }
  void Problem(Line& l, int code, bool warning = false) {
    Report(l.node->line, !l.name.empty() ? l.name : l.op_word, code, warning);
    if (!warning) l.failed = true;
  }
  // A failure of the set underneath: the message stack tells what went wrong.
  void Serious(Line& l, int code) {
    Problem(l, code);
    MSG_display_stack(gsv);
  }

  CdbNode* Attribute(const Line& l, int id) {
    for (CdbNode* c = l.node->child; c != nullptr; c = c->next)
      if (Present(c) && c->id == id) return c;
    return nullptr;
  }
  const char* Value(const Line& l, int id) {
    CdbNode* n = Attribute(l, id);
    return n != nullptr && n->count > 0 ? n->args[0].raw : nullptr;
  }

  void CutDeepLines();
  void Collect();
  bool Words(Line& l);
  int32_t ImpliedOp(const Line& l) const;
  void Define(Line& l);
  bool Clear(Line& l, TopicId topic, int32_t op, int32_t argument);
  bool MakeTopic(Line& l, int32_t op, int32_t argument, TopicId existing, TopicId* out);
  bool Phrase(Line& l, int32_t op, TopicId* out);
  bool LinkUnder(Line& l);
  void Attributes(Line& l);
  void Reference(Line& l);
  void StoreIds();
  void CheckPrecedence();
  void Stamps();
  void Opnames();
  bool Mark(TopicId topic) { return TpcTempSet(gsv, defined, topic, 1) == 0; }
  bool Marked(TopicId topic) { return TpcTempGet(gsv, defined, topic) != 0; }
};

// Lines nested deeper than OTL_MAX_DEPTH are reported and cut out of the tree with everything
// below them, before the tree is parsed.
void Reader::CutDeepLines() {
  struct At {
    CdbNode* node;
    int depth;  // depth of node's child lines
  };
  std::vector<At> stack{{&tree->root, 0}};
  while (!stack.empty()) {
    const At at = stack.back();
    stack.pop_back();
    CdbNode** link = &at.node->child;
    while (CdbNode* c = *link) {
      if (IsLine(c) && at.depth > OTL_MAX_DEPTH) {
        Report(c->line, c->count > 0 ? c->args[0].raw : "", OTL_E_TOO_DEEP, false);
        *link = c->next;
        continue;
      }
      if (IsLine(c)) stack.push_back({c, at.depth + 1});
      link = &c->next;
    }
  }
}

// The topic lines in text order, each with its parent line.
void Reader::Collect() {
  struct At {
    CdbNode* node;
    int parent;
  };
  std::vector<At> stack;
  auto push_children = [&](CdbNode* node, int parent) {
    const size_t mark = stack.size();
    for (CdbNode* c = node->child; c != nullptr; c = c->next)
      if (Present(c) && c->id == kKwLine) stack.push_back({c, parent});
    // Taken from the back: the first child first.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  };
  push_children(&tree->root, -1);
  while (!stack.empty()) {
    const At at = stack.back();
    stack.pop_back();
    Line l;
    l.node = at.node;
    l.parent = at.parent;
    lines.push_back(l);
    const int index = static_cast<int>(lines.size()) - 1;
    if (at.parent >= 0) lines.back().ordinal = lines[static_cast<size_t>(at.parent)].children++;
    push_children(at.node, index);
  }
}

}  // namespace

bool zyn_otl::LoneOperator(Gsv* gsv, const char* word) {
  if (word == nullptr || word[0] == '\0') return false;
  const char c = word[0];
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || (c & 0x80) != 0;
  return !letter && TpOp_byname(gsv, word, nullptr, 0) != 0;
}

namespace {

bool IsWeightWord(Gsv* gsv, const CdbArg& a, int* weight) {
  if (a.length != 0) return false;
  std::string w = a.raw;
  if (w.size() >= 2 && w.front() == '[' && w.back() == ']') {
    w = w.substr(1, w.size() - 2);
    if (w.size() > kBracketMax) return false;
  }
  const int v = TpcWeightParse(gsv, w.c_str());
  if (v < 0 || v > 100) return false;
  *weight = v;
  return true;
}

bool IsNotWord(Gsv* gsv, const CdbArg& a) {
  if (a.length != 0) return false;
  if (strcmp(a.raw, "~") == 0) return true;
  const int op = TpOp_byname(gsv, a.raw, nullptr, 0);
  return op != 0 && (op & TPOP_OP_MASK) == TPOP_NOT;
}

// The words of the line: Not and weight (either order), the name or a quoted word, the operator.
bool Reader::Words(Line& l) {
  const CdbNode* n = l.node;
  int i = 0;
  bool seen_not = false, seen_weight = false;
  while (i < n->count) {
    const CdbArg& a = n->args[i];
    if (!seen_not && IsNotWord(gsv, a)) {
      seen_not = l.negate = true;
    } else if (!seen_weight && IsWeightWord(gsv, a, &l.weight)) {
      seen_weight = true;
    } else {
      break;
    }
    ++i;
  }
  const int rest = n->count - i;
  auto as_name = [&](const CdbArg& a) {
    l.quote = static_cast<char>(a.length);
    l.name = a.raw;
    if (l.quote == 0 && l.name.size() >= 3 && l.name.front() == '@' && l.name.back() == '@') {
      l.quote = '@';
      l.name = l.name.substr(1, l.name.size() - 2);
    }
    if (l.quote != 0 && l.name.empty()) return false;
    return true;
  };
  auto as_op = [&](const CdbArg& a) {
    if (a.length != 0) return false;
    int32_t argument = 0;
    const int op = TpOp_byname(gsv, a.raw, &argument, 0);
    if (op == 0) return false;
    l.op = op;
    l.argument = argument;
    l.op_word = a.raw;
    return true;
  };
  bool ok = true;
  if (rest == 1) {
    const CdbArg& a = n->args[i];
    ok = a.length == 0 && otl::LoneOperator(gsv, a.raw) ? as_op(a) : as_name(a);
  } else if (rest == 2) {
    ok = as_op(n->args[i + 1]) && as_name(n->args[i]);
  } else if (rest > 2) {
    ok = false;
  }
  if (!ok) {
    if (l.name.empty() && rest > 0) l.name = n->args[i].raw;
    Problem(l, OTL_E_WORDS);
  }
  return ok;
}

// The operator a quoted word or text stands for.
int32_t Reader::ImpliedOp(const Line& l) const {
  if (l.quote == 0) return 0;
  const bool phrase = l.name.find_first_of(" \t\n\"'@") != std::string::npos;
  if (phrase) return TPOP_PHRASE;
  return l.quote == '"' ? TPOP_WORD : l.quote == '\'' ? TPOP_STEM : TPOP_SOUNDEX;
}

// Clears the definition an existing topic had: its child links (unnamed children left without
// parents are deleted at the end), its value and zone; it takes the new operator and argument.
bool Reader::Clear(Line& l, TopicId topic, int32_t op, int32_t argument) {
  for (;;) {
    const TopicId link = TpcChildNth(gsv, topic, 0);
    if (link == 0) break;
    const auto child = static_cast<TopicId>(TPC_sugar_int(gsv, link, TPC_ATTR_CNODE));
    if (TpcTopicUnlink(gsv, link) < 0) {
      Serious(l, OTL_E_CLEAR);
      return false;
    }
    unlinked.push_back(child);
  }
  int rc = TpcTopicOpSet(gsv, topic, 3, op, argument, 0);
  if (rc == 0 && !TpOp_isautodef(gsv, op) && !TpOp_isfilter(gsv, op))
    rc = TpcTopicTextSet(gsv, topic, TPC_ATTR_VALUE, nullptr, 0);
  if (rc == 0 && (op & TPOP_OP_MASK) != TPOP_IN)
    rc = TpcTopicTextSet(gsv, topic, TPC_ATTR_ZONE, nullptr, 0);
  if (rc < 0) {
    Serious(l, OTL_E_CLEAR);
    return false;
  }
  return true;
}

// A quoted text with blanks: a phrase of word topics of the quote's operator, in order.
bool Reader::Phrase(Line& l, int32_t op, TopicId* out) {
  std::vector<std::string> words;
  std::string word;
  for (char c : l.name + " ") {
    if (strchr(" \t\n\"'@", c) != nullptr) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.empty() || words.size() > kPhraseWordsMax) {
    Problem(l, OTL_E_WORDS);
    return false;
  }
  const int32_t word_op = l.quote == '"' ? TPOP_WORD : l.quote == '\'' ? TPOP_STEM : TPOP_SOUNDEX;
  TopicId phrase = 0;
  if (TpcTopicCreate(gsv, set, &phrase, nullptr, op) < 0) {
    Serious(l, OTL_E_CREATE);
    return false;
  }
  made.push_back(phrase);
  for (const std::string& w : words) {
    TopicId t = 0;
    if (TpcWordTopicMake(gsv, set, &t, nullptr, w.c_str(), word_op, 0, 0) < 0) {
      Serious(l, OTL_E_CREATE);
      return false;
    }
    made.push_back(t);
    if (TpcTopicLink(gsv, nullptr, phrase, t, -1, nullptr, request->check_precedence) < 0) {
      Serious(l, OTL_E_LINK);
      return false;
    }
  }
  *out = phrase;
  return true;
}

// Makes (or, for existing, fills) the topic of a defining line with its operator.
bool Reader::MakeTopic(Line& l, int32_t op, int32_t argument, TopicId existing, TopicId* out) {
  const int row = op & TPOP_OP_MASK;
  const char* name = l.quote == 0 && !l.name.empty() ? l.name.c_str() : nullptr;
  *out = existing;
  if (TpOp_isfilter(gsv, op)) {
    // The filter's own operator came from its definition (Define).
    const char* definition = Value(l, kKwDefinition);
    std::string text = definition != nullptr ? definition : "";
    char field[kFieldMax + 1];
    int code = 0;
    char* value = nullptr;
    if (TpOp_filter_dissect(gsv, text.data(), field, sizeof field, &code, &value) < 0) {
      Problem(l, OTL_E_DEFINITION_BAD);
      return false;
    }
    // A value the writer enclosed in back quotes because it is empty.
    std::string v = value;
    if (v == "``" && value > text.data() && value[-1] != '`') v.clear();
    if (TpcFilterTopicMake(gsv, set, out, name, field, code, v.c_str(), existing) < 0) {
      Serious(l, OTL_E_CREATE);
      return false;
    }
  } else if (row == TPOP_IN) {
    TpcZoneSpec* spec = nullptr;
    if (TpcZoneSpecParse(gsv, Value(l, kKwZonespec), &spec) < 0 || spec == nullptr) {
      Problem(l, OTL_E_ZONESPEC_BAD);
      return false;
    }
    const int rc = existing != 0 ? TpcZoneModify(gsv, existing, spec)
                                 : TpcZoneTopicNew(gsv, set, out, name, op, spec);
    TpcZoneSpecDestroy(gsv, spec);
    if (rc < 0) {
      Serious(l, OTL_E_CREATE);
      return false;
    }
  } else if (l.quote != 0 && ImpliedOp(l) == TPOP_PHRASE) {
    return Phrase(l, op, out);
  } else if (TpOp_isautodef(gsv, op)) {
    const char* wordtext = Value(l, kKwWordtext);
    const std::string value = wordtext != nullptr ? wordtext : l.name;
    if (existing != 0) {
      if (TpcTopicValueSet(gsv, existing, value.c_str()) < 0) {
        Serious(l, OTL_E_CREATE);
        return false;
      }
    } else if (TpcWordTopicMake(gsv, set, out, name, value.c_str(), op, argument, 0) < 0) {
      Serious(l, OTL_E_CREATE);
      return false;
    }
  } else if (existing == 0) {
    if (TpcTopicCreate(gsv, set, out, name, op) < 0) {
      Serious(l, OTL_E_CREATE);
      return false;
    }
    if (argument != 0 && TpcTopicOpSet(gsv, *out, 2, 0, argument, 0) < 0) {
      made.push_back(*out);
      Serious(l, OTL_E_ARGUMENT);
      return false;
    }
  }
  if (existing == 0) made.push_back(*out);
  return true;
}

// Links the line's topic under its parent line's topic, among the children linked so far in the
// order of their lines (references are linked after the definitions around them).
bool Reader::LinkUnder(Line& l) {
  if (l.parent < 0) return true;
  Line& parent = lines[static_cast<size_t>(l.parent)];
  if (parent.topic == 0) return true;
  const auto at = std::lower_bound(parent.linked.begin(), parent.linked.end(), l.ordinal);
  const auto position = static_cast<int32_t>(at - parent.linked.begin());
  TpcWeight w{l.negate ? 1 : 0, static_cast<uint8_t>(l.weight), 0};
  if (TpcTopicLink(gsv, nullptr, parent.topic, l.topic, at == parent.linked.end() ? -1 : position,
                   &w, request->check_precedence) < 0) {
    Serious(l, OTL_E_LINK);
    return false;
  }
  parent.linked.insert(at, l.ordinal);
  return true;
}

// Three numbers of 32 bits, separated by blanks, and nothing else.
bool Numbers(const char* text, int32_t* a, int32_t* b, int32_t* c) {
  int32_t* out[] = {a, b, c};
  const char* p = text;
  for (int32_t* o : out) {
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(p, &end, 10);
    if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *o = static_cast<int32_t>(v);
    p = end;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\0';
}

// The values of "ids" and "indexed", kept for StoreIds, and the text attributes.
void Reader::Attributes(Line& l) {
  Ids v{l.topic, static_cast<int>(l.node->line), false, 0, 0, 0, -1};
  if (const char* text = Value(l, kKwIds)) {
    int32_t iid = 0, stamp = 0, stash = 0;
    if (!Numbers(text, &iid, &stamp, &stash)) {
      Problem(l, OTL_E_IDS_BAD);
      l.failed = false;  // the topic stands; only its ids are left out
    } else {
      v.has_ids = true;
      v.iid = iid;
      v.stamp = stamp;
      v.stash = stash;
      if (iid > max_iid) max_iid = iid;
    }
  }
  if (const char* text = Value(l, kKwIndexed)) v.indexed = STR_atol(text) != 0 ? 1 : 0;
  if (v.has_ids || v.indexed >= 0) ids.push_back(v);
  if (l.reference) return;
  const struct {
    int id;
    int item;
  } texts[] = {
      {kKwAnnotation, TPC_ATTR_ANNOT}, {kKwAuthor, TPC_ATTR_AUTHOR}, {kKwDate, TPC_ATTR_DATE}};
  for (const auto& t : texts) {
    const char* text = Value(l, t.id);
    if (text != nullptr && TpcInfoSet(gsv, l.topic, t.item, 0, text) < 0) {
      Problem(l, OTL_E_STORE);
      l.failed = false;
    }
  }
}

void Reader::Define(Line& l) {
  const bool childless = l.children == 0;
  if (l.op == 0 && l.quote == 0) {
    if (l.name.empty()) {
      // Nothing to define: a line of its own weight or sign at most.
      if (childless) {
        Problem(l, OTL_E_EMPTY_LINE, true);
        l.failed = true;
      }
    } else if (childless) {
      l.reference = true;
      return;
    }
  }
  int32_t op = l.op;
  int32_t argument = l.argument;
  if (l.quote != 0) {
    int32_t implied = ImpliedOp(l);
    if (op != 0) {
      // A modifier is combined with the operator the quote stands for; another operator clashes.
      int32_t combined = implied;
      if (TpOp_ismodifier(gsv, op & TPOP_OP_MASK) != 0)
        combined = TpOp_copymods(gsv, TpOp_modify(gsv, implied, op & TPOP_OP_MASK, 1), op);
      if (combined == implied) {
        Problem(l, OTL_E_OPERATOR);
        return;
      }
      implied = combined;
      argument = 0;
    }
    op = implied;
  }
  if (op == 0) op = TPOP_ACCRUE;
  const int row = op & TPOP_OP_MASK;
  if (row == TPOP_TOPIC) {
    Problem(l, OTL_E_TOPIC_OP);
    return;
  }
  if (TpOp_ismodifier(gsv, row)) {
    Problem(l, OTL_E_MODIFIER_ALONE);
    return;
  }
  if (row == TPOP_FIELD) {
    // A filter: the operator is the one its definition names.
    const char* definition = Value(l, kKwDefinition);
    if (definition == nullptr) {
      Problem(l, OTL_E_DEFINITION_MISSING);
      return;
    }
    std::string text = definition;
    char field[kFieldMax + 1];
    int code = 0;
    char* value = nullptr;
    if (TpOp_filter_dissect(gsv, text.data(), field, sizeof field, &code, &value) < 0) {
      Problem(l, OTL_E_DEFINITION_BAD);
      return;
    }
    op = code;
    argument = 0;
  } else if (row == TPOP_IN && Value(l, kKwZonespec) == nullptr) {
    Problem(l, OTL_E_ZONESPEC_MISSING);
    return;
  } else if (TpOp_isautodef(gsv, op)) {
    const int r = op & TPOP_OP_MASK;
    if (r != TPOP_NEAR && r != TPOP_TYPO && r != TPOP_LOGSUM && r != TPOP_MULT)
      argument = TpcOpargValue(gsv, Value(l, kKwWordclass));
  }

  TopicId existing = 0;
  if (l.quote == 0 && !l.name.empty()) {
    int32_t found = 0;
    const int rc = set->methods.find(gsv, set, TPC_FIND_NAME,
                                     reinterpret_cast<uintptr_t>(l.name.c_str()), &found);
    if (rc < 0) {
      fatal = true;
      return;
    }
    if (rc == 0) {
      existing = static_cast<TopicId>(found);
      if (Marked(existing)) {
        Problem(l, OTL_E_TWICE);
        return;
      }
      if (!Clear(l, existing, op, argument)) return;
    }
  }
  if (childless && !TpOp_isterminal(gsv, op) && !TpOp_isautodef(gsv, op) && row != TPOP_ACCRUE &&
      row != TPOP_FIELD && l.quote == 0)
    Problem(l, OTL_E_OPERATOR, true);
  if (!childless && TpOp_isunary(gsv, op) && l.children > 1) Problem(l, OTL_E_UNARY, true);
  TopicId topic = 0;
  if (!MakeTopic(l, op, argument, existing, &topic)) return;
  l.topic = topic;
  if (!LinkUnder(l)) return;
  Attributes(l);
  if (l.quote == 0 && !l.name.empty() && !Mark(topic)) fatal = true;
}

void Reader::Reference(Line& l) {
  int32_t found = 0;
  const int rc = set->methods.find(gsv, set, TPC_FIND_NAME,
                                   reinterpret_cast<uintptr_t>(l.name.c_str()), &found);
  if (rc < 0) {
    fatal = true;
    return;
  }
  if (rc == 0) {
    l.topic = static_cast<TopicId>(found);
  } else {
    // A name no topic has: a topic of its parent's operator (Accrue at the top and below In).
    int32_t op = TPOP_ACCRUE;
    if (l.parent >= 0) {
      const TopicId parent = lines[static_cast<size_t>(l.parent)].topic;
      const int32_t parent_op = parent != 0 ? TPC_sugar_int(gsv, parent, TPC_ATTR_OP) : 0;
      if (parent_op != 0 && (parent_op & TPOP_OP_MASK) != TPOP_IN) op = parent_op;
    }
    TopicId topic = 0;
    if (TpcTopicCreate(gsv, set, &topic, l.name.c_str(), op) < 0) {
      Serious(l, OTL_E_CREATE);
      return;
    }
    made.push_back(topic);
    l.topic = topic;
    if (request->warn_created && !TpOp_isautodef(gsv, op)) Problem(l, OTL_E_CREATED, true);
  }
  if (!LinkUnder(l)) return;
  Attributes(l);
}

void Reader::StoreIds() {
  for (const Ids& v : ids) {
    int rc = 0;
    if (v.has_ids) {
      rc = TpcAttrIntSet(gsv, v.topic, TPC_ATTR_IID, v.iid);
      if (rc == 0) rc = TpcAttrIntSet(gsv, v.topic, TPC_ATTR_STAMP, v.stamp);
      if (rc == 0) rc = TpcAttrIntSet(gsv, v.topic, TPC_ATTR_STASH, v.stash);
    }
    if (rc == 0 && v.indexed >= 0) {
      int32_t flags = 0;
      rc = TpcAttrIntGet(gsv, v.topic, TPC_ATTR_FLAGS, &flags);
      const int32_t on = v.indexed ? TPC_FLAG_INDEXED : TPC_FLAG_NOT_INDEXED;
      const int32_t off = v.indexed ? TPC_FLAG_NOT_INDEXED : TPC_FLAG_INDEXED;
      const int32_t now = (flags | on) & ~off;
      if (rc == 0 && now != flags) rc = TpcAttrIntSet(gsv, v.topic, TPC_ATTR_FLAGS, now);
    }
    if (rc < 0) {
      const char* name = TPC_sugar_text(gsv, v.topic, TPC_ATTR_NAME);
      Report(static_cast<uint32_t>(v.line), name != nullptr ? name : "", OTL_E_STORE, false);
    }
  }
}

// Every link below a topic without parents whose child may not stand under its parent
// (an Any child stands for its parent's operator) is reported.
struct PrecedenceWalk {
  Gsv* gsv;
  TpcTemp* marks;
  int errors = 0;
  bool failed = false;

  void Walk(TopicSetDriver* set, TopicId topic, int32_t effective, int depth) {
    if (failed) return;
    if (depth > TPC_NEST_LIMIT) {
      TpcNestingError(gsv, topic);
      failed = true;
      return;
    }
    if (TpcTempGet(gsv, marks, topic) != 0) return;
    if (TpcTempSet(gsv, marks, topic, 1) < 0) {
      failed = true;
      return;
    }
    TpcChain chain(gsv, set, topic, true);
    for (;;) {
      TopicId link = 0;
      if (chain.Next(&link) < 0) {
        failed = true;
        return;
      }
      if (link == 0) return;
      const auto child = static_cast<TopicId>(TPC_sugar_int(gsv, link, TPC_ATTR_CNODE));
      const int32_t child_op = TpcOpOf(gsv, child);
      const bool any = (child_op & TPOP_OP_MASK) == TPOP_ANY;
      if (!any && TpOp_valid_precedence(gsv, effective, child_op) < 0) {
        char parent_label[TPC_LABEL_SIZE * 8], child_label[TPC_LABEL_SIZE * 8];
        char parent_name[40], child_name[40];
        STR_0ncpy(gsv, parent_label, TpcTopicLabel(gsv, topic, 1), sizeof parent_label);
        STR_0ncpy(gsv, child_label, TpcTopicLabel(gsv, child, 1), sizeof child_label);
        STR_0ncpy(gsv, parent_name, TpOp_name_withoparg(gsv, effective, 0), sizeof parent_name);
        STR_0ncpy(gsv, child_name, TpOp_name_withoparg(gsv, child_op, 0), sizeof child_name);
        MSG_message(gsv, MCLASS_ERROR, TPC_E_PRECEDENCE, parent_label, child_label, parent_name,
                    child_name);
        ++errors;
      }
      Walk(set, child, any ? effective : child_op, depth + 1);
    }
  }
};

int CheckTop(Gsv* gsv, uintptr_t argument, TopicId topic) {
  auto* w = reinterpret_cast<PrecedenceWalk*>(argument);
  if (TPC_sugar_int(gsv, topic, TPC_ATTR_PLINK) == 0)
    w->Walk(TpcSetOfId(gsv, topic), topic, TpcOpOf(gsv, topic), 0);
  return w->failed ? -2 : 0;
}

void Reader::CheckPrecedence() {
  Progress(OTL_E_CHECK, 0);
  PrecedenceWalk w{gsv, nullptr};
  if (TpcTempNew(gsv, &w.marks, set, 1) < 0 ||
      TpcSetForEach(gsv, set, TPC_HDR_TOPICS, CheckTop, reinterpret_cast<uintptr_t>(&w)) < 0)
    fatal = true;
  if (w.marks != nullptr) TpcTempFree(gsv, w.marks);
  if (w.errors > 0) fatal = true;
}

// Both stamps of the outline, for a caller that asks: a writable set takes them.
void Reader::Stamps() {
  if (request->stamps_present == nullptr) return;
  *request->stamps_present = 0;
  CdbNode* major = CDB_get_childkw(gsv, &tree->root, kKwMajor, 0);
  CdbNode* minor = CDB_get_childkw(gsv, &tree->root, kKwMinor, 0);
  if (major == nullptr || minor == nullptr || major->count < 1 || minor->count < 1) return;
  auto number = [](const char* text, int32_t* out) {
    char* end = nullptr;
    const unsigned long long v = strtoull(text, &end, 10);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  };
  int32_t major_value = 0, minor_value = 0;
  if (!number(major->args[0].raw, &major_value) || !number(minor->args[0].raw, &minor_value)) {
    Report(major->line, otl::kMajor, OTL_E_STORE, false);
    return;
  }
  *request->stamps_present = 1;
  if (!TpcWritable(set)) return;
  if (set->methods.header_set(gsv, set, TPC_HDR_MAJOR, major_value) < 0 ||
      set->methods.header_set(gsv, set, TPC_HDR_MINOR, minor_value) < 0)
    fatal = true;
}

// The operator names of this outline, valid while it is read.
void Reader::Opnames() {
  for (CdbNode* n = CDB_get_childkw(gsv, &tree->root, kKwOpname, 0); n != nullptr;
       n = CDB_nextchildkw(gsv, &tree->root, n, kKwOpname)) {
    if (n->count < 1) continue;
    const std::string pair = n->args[0].raw;
    const size_t blank = pair.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 >= pair.size()) {
      Report(n->line, pair, OTL_E_OPNAME_BAD, true);
      continue;
    }
    const std::string builtin = pair.substr(0, blank);
    const std::string custom = pair.substr(blank + 1);
    const int rc = TpOp_opname_load(gsv, builtin.c_str(), custom.c_str());
    if (rc < 0) fatal = true;
    if (rc == 0) Report(n->line, pair, OTL_E_OPNAME_BAD, true);
  }
}

}  // namespace

extern "C" {

ZYN_API int OtlRead(Gsv* gsv, const OtlReadRequest* request) {
  if (request == nullptr || request->file == nullptr) return -2;
  if (request->stamps_present != nullptr) *request->stamps_present = 0;
  TopicSetDriver* set = TpcDefaultSet(gsv, request->set);
  if (set == nullptr) return -2;
  Reader r(gsv, set, request);

  r.Progress(OTL_E_READING, request->file);
  if (CDB_create(gsv, &r.tree, request->file) < 0) return -2;
  bool ok = CDB_read(gsv, r.tree, request->file, OTL_E_FILE, nullptr,
                     CDB_READ_OUTLINE | CDB_READ_UNTRUSTED) == 0;
  if (ok) r.CutDeepLines();
  ok = ok && CDB_parse(gsv, r.tree, kSchema) == 0;
  if (!ok) {
    CDB_destroy(gsv, r.tree);
    return -2;
  }
  r.Progress(OTL_E_READ_DONE, request->file);
  r.Stamps();
  if (TpOp_opname_load_init(gsv) < 0) r.fatal = true;
  if (!r.fatal) r.Opnames();
  r.Collect();

  int references = 0;
  if (!r.fatal && !r.lines.empty()) {
    if (TpcTempNew(gsv, &r.defined, set, 1) < 0) r.fatal = true;
    r.Progress(OTL_E_PASS, 1);
    for (size_t i = 0; !r.fatal && i < r.lines.size(); ++i) {
      Line& l = r.lines[i];
      if (l.parent >= 0 && r.lines[static_cast<size_t>(l.parent)].failed) {
        l.failed = true;  // its parent line was left out
        continue;
      }
      if (!r.Words(l)) continue;
      r.Define(l);
      if (l.reference) ++references;
    }
    r.Progress(references > 0 ? OTL_E_PASS : OTL_E_NO_PASS, 2);
    for (size_t i = 0; !r.fatal && references > 0 && i < r.lines.size(); ++i) {
      Line& l = r.lines[i];
      if (l.reference && !l.failed) r.Reference(l);
    }
  }
  if (!r.fatal) r.StoreIds();
  if (!r.fatal && request->check_precedence && !r.lines.empty()) r.CheckPrecedence();
  if (r.problems > 0) MSG_message(gsv, MCLASS_INFO, OTL_E_PROBLEMS, r.problems);
  if (!r.fatal && TpcWritable(set) && !r.lines.empty()) {
    r.Progress(OTL_E_IIDS, 0);
    // Topics this reading made get ids after every id the outline gave, so none is given twice.
    if (r.max_iid > 0) {
      std::unordered_set<TopicId> given;
      for (const Ids& v : r.ids)
        if (v.has_ids) given.insert(v.topic);
      for (size_t i = 0; !r.fatal && i < r.made.size(); ++i)
        if (given.count(r.made[i]) == 0 && TpcAttrIntSet(gsv, r.made[i], TPC_ATTR_IID, 0) < 0)
          r.fatal = true;
    }
    if (!r.fatal && TpcIidAssignWalk(gsv, set, -r.max_iid, 0, request->renew_stamps != 0) < 0)
      r.fatal = true;
  }
  // Unnamed children that redefinitions left without parents go.
  for (TopicId t : r.unlinked)
    if (!r.fatal && TpcTopicPrune(gsv, t) < 0) r.fatal = true;
  if (r.defined != nullptr) TpcTempFree(gsv, r.defined);
  TpOp_opname_load_clear(gsv);
  CDB_destroy(gsv, r.tree);
  return r.fatal ? -2 : 0;
}

}  // extern "C"
