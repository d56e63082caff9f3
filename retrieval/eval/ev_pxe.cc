// The proximity and expression evaluator: a positional tree flattened into node and term tables,
// the recursive matcher over the word positions of a partition's word index, the evaluation of
// a partition's documents and the marking of highlight instances.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zyn/assist.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>

#include "retrieval/retrieval_lib.h"

namespace {

// Flattens a tree of word and operator topics into node and term tables, then matches them
// recursively against word positions, to score a partition's documents or to mark highlight
// instances. Builder fills the tables and the root ends at entry 1, where evaluation and
// highlighting both start. Match dispatches on a node's operator and hands leaves to the callback
// in PxeMatch::term, which is how one matcher serves both uses. Results come back through the
// shared PxeMatch: start and end on success, doc and hint on failure. The next Match call
// overwrites them, so callers copy what they need first.
constexpr uint32_t kLast = 0xFFFFFFFFu;
// One limit serves both recursions: Build refuses a deeper tree with a message, and Match fails a
// node once m->depth has passed it.
constexpr int kDepthLimit = TPC_NEST_LIMIT;

PxeProg* Prog(const EvProg* program) {
  return program != nullptr ? static_cast<PxeProg*>(program->data) : nullptr;
}

// An attribute that cannot be read gives 0, the same as a stored 0. ForChildren relies on this: a
// missing link ends the chain.
int32_t Attr(Gsv* gsv, TopicId node, int attribute) {
  int32_t v = 0;
  if (TpcAttrIntGet(gsv, node, attribute, &v) != 0) return 0;
  return v;
}

// Walks the link chain, first link by CLINK and later ones by CNEXT, and passes on the node each
// link points to. It returns false when fn does, or after TPC_MAX_LINKS links, which also ends a
// chain that loops back on itself.
template <typename Fn>
bool ForChildren(Gsv* gsv, TopicId node, Fn fn) {
  int steps = 0;
  for (TopicId l = static_cast<TopicId>(Attr(gsv, node, TPC_ATTR_CLINK)); l != 0;
       l = static_cast<TopicId>(Attr(gsv, l, TPC_ATTR_CNEXT))) {
    if (++steps > TPC_MAX_LINKS) return false;
    if (!fn(static_cast<TopicId>(Attr(gsv, l, TPC_ATTR_CNODE)))) return false;
  }
  return true;
}

// The build of a program's tables.
struct Builder {
  Gsv* gsv;
  PxeProg* p;
  // Kept only so that error messages can name the topic the program is built for, however deep the
  // failure lies.
  TopicId root;
  // Stays set once raised. Build returns 0 at once when it is set, and TooLarge and NoMemory then
  // add no second message.
  bool failed = false;

  // Returns 0 so that a caller can return the result directly as a failed node or term index.
  int TooLarge() {
    if (!failed) {
      const char* label = TPC_sugar_text(gsv, root, TPC_ATTR_VALUE);
      MSG_message(gsv, MCLASS_ERROR, EV_E_PROGRAM_SIZE, label != nullptr ? label : "");
    }
    failed = true;
    return 0;
  }
  int NoMemory() {
    if (!failed) EvNoMemory(gsv);
    failed = true;
    return 0;
  }

  // Makes room for entry number used. Capacity goes 0, 4, 12, 28 and so on, and the new tail is
  // zeroed. The entries move to a new block by memcpy, so pointers and references into the table
  // die here and T must be plain data. On failure it returns false with the old table intact and
  // reports nothing; that is left to the caller.
  template <typename T>
  bool Grow(T** array, uint32_t* capacity, uint32_t used) {
    if (used < *capacity) return true;
    const uint32_t n = *capacity * 2 + 4;
    auto* a = static_cast<T*>(HEAP_alloc_huge(gsv, nullptr, n * sizeof(T), HEAP_NO_COLOR));
    if (a == nullptr) return false;
    if (*array != nullptr) {
      memcpy(a, *array, *capacity * sizeof(T));
      HEAP_free_huge(gsv, nullptr, *array);
    }
    memset(a + *capacity, 0, (n - *capacity) * sizeof(T));
    *array = a;
    *capacity = n;
    return true;
  }

  // A new node entry; 0 when the table is full or cannot grow (reported).
  int Node(uint32_t op) {
    if (p->node_count == 0xFFFF) return TooLarge();
    if (!Grow(&p->nodes, &p->node_capacity, p->node_count)) return NoMemory();
    // Callers hold on to this index and not to a pointer, because building a child may move the
    // whole table. Counting starts at 1, which leaves 0 free to mean failure or no node.
    const int i = p->node_count++;
    p->nodes[i] = PxeNode{static_cast<uint16_t>(op), 1, 0, 0};
    return i;
  }

  // The term of marker, text, operator and argument (an equal one reused); 0 on failure.
  int Term(char marker, const char* text, uint32_t op, uint32_t oparg) {
    const size_t n = strlen(text);
    // The marker takes part in the comparison, so a word and a zone of the same spelling remain
    // two terms. Nodes with an equal term share its number, and with it the one cursor that
    // evaluation keeps per term.
    for (int t = 1; t < p->term_count; ++t) {
      const PxeTerm& e = p->terms[t];
      const char* s = p->pool + e.text;
      if (e.op == static_cast<uint16_t>(op) && e.oparg == oparg && s[0] == marker &&
          strcmp(s + 1, text) == 0)
        return t;
    }
    if (p->term_count >= PXE_TERMS_MAX) return TooLarge();
    if (!Grow(&p->terms, &p->term_capacity, p->term_count)) return NoMemory();
    // The two extra bytes are the marker in front and the terminating zero: "cat" takes 5 bytes,
    // so in a fresh pool it sits at offset 1 and pool_used becomes 6.
    const uint32_t need = p->pool_used + static_cast<uint32_t>(n) + 2;
    // A term stores its text as a 16-bit pool offset, so an entry must begin at 0xFFFF or below
    // and the pool may not pass 65536 bytes.
    if (need > 0xFFFF + 1u || p->pool_used > 0xFFFF) return TooLarge();
    if (need > p->pool_capacity) {
      // The first block has at least 128 bytes, or twice the need of a longer text; later ones
      // double until the new entry fits. Terms refer to the pool by offset, so moving it leaves
      // them valid.
      uint32_t c = p->pool_capacity == 0
                       ? std::max<uint32_t>(128, 2 * (static_cast<uint32_t>(n) + 2))
                       : p->pool_capacity;
      while (c < need) c *= 2;
      auto* pool = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, c, HEAP_NO_COLOR));
      if (pool == nullptr) return NoMemory();
      if (p->pool != nullptr) {
        memcpy(pool, p->pool, p->pool_used);
        HEAP_free_huge(gsv, nullptr, p->pool);
      } else {
        pool[0] = '\0';
      }
      p->pool = pool;
      p->pool_capacity = c;
    }
    const int t = p->term_count++;
    p->terms[t] = PxeTerm{static_cast<uint16_t>(p->pool_used), static_cast<uint16_t>(op), oparg};
    p->pool[p->pool_used] = marker;
    memcpy(p->pool + p->pool_used + 1, text, n + 1);
    p->pool_used = need;
    return t;
  }

  // A term node; 0 on failure.
  int TermNode(char marker, const char* text, uint32_t op, uint32_t oparg) {
    const int i = Node(op);
    if (i == 0) return 0;
    const int t = Term(marker, text, op, oparg);
    if (t == 0) return 0;
    // The sign of child tells the kinds apart: negative is a term number, positive the first child
    // node, 0 no child. Term numbers start at 1, so a leaf's child is never 0.
    p->nodes[i].child = static_cast<int16_t>(-t);
    return i;
  }

  // Chains the children (node indexes) under parent; the lengths under a phrase.
  void Link(int parent, const std::vector<int>& children, bool phrase) {
    PxeNode& n = p->nodes[parent];
    n.child = children.empty() ? 0 : static_cast<int16_t>(children[0]);
    for (size_t k = 0; k + 1 < children.size(); ++k)
      p->nodes[children[k]].next = static_cast<uint16_t>(children[k + 1]);
    // Beneath a phrase, arg collects a length in words: the sum of the children's, or the longest
    // for Any. A phrase of a word and an Any over a one-word and a two-word choice gets 1 + 2 = 3.
    if (!phrase) return;
    uint32_t length = 0;
    for (int c : children) {
      const uint32_t l = p->nodes[c].arg;
      length = (p->nodes[parent].op & TPOP_OP_MASK) == TPOP_ANY ? std::max(length, l) : length + l;
    }
    p->nodes[parent].arg = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));
  }

  // Yields one term node, or the root of a whole subtree when the word is expanded or its wildcard
  // splits into alternatives. The caller links either in the same way, since both come back as a
  // node index.
  int Word(TopicId node, uint32_t op, bool phrase, int depth) {
    const int32_t oparg = Attr(gsv, node, TPC_ATTR_OPARG);
    if (TpOp_isexpand(gsv, static_cast<int>(op & TPOP_OP_MASK))) {
      // Thesaurus and Suggest words: the expansion through the word's assist database is built
      // in the word's place; without one the word is looked up as a stem with its modifiers.
      // The stamp records whether (and which) thesaurus took part.
      char* text = nullptr;
      int32_t length = 0;
      if (TpcTopicTextGet(gsv, node, TPC_ATTR_VALUE, &text, &length) != 0) text = nullptr;
      TopicId tree = 0;
      const int expanded = AssistWordExpand(gsv, static_cast<int32_t>(op),
                                            text != nullptr ? text : "", oparg, &tree);
      if (text != nullptr) TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, text);
      if (expanded == 0 && tree != 0 && tree != node) {
        if (EvProgThdStamp(gsv, node, static_cast<int>(op), 1) != 0) {
          AssistExpandFree(gsv, tree);
          failed = true;
          return 0;
        }
        // Build copies the texts it needs into the pool, so the expansion tree can be freed right
        // after, whether the build worked or not.
        const int i = Build(tree, phrase, depth + 1);
        AssistExpandFree(gsv, tree);
        return i;
      }
      if (expanded == 0 && tree != node) AssistExpandFree(gsv, tree);
      if (EvProgThdStamp(gsv, node, static_cast<int>(op), 0) != 0) {
        failed = true;
        return 0;
      }
      op = static_cast<uint32_t>(
          TpOp_copymods(gsv, TPOP_STEM, static_cast<int>(op & TPOP_MOD_MASK)));
    }
    char* text = nullptr;
    int32_t length = 0;
    if (TpcTopicTextGet(gsv, node, TPC_ATTR_VALUE, &text, &length) != 0) text = nullptr;
    // A copy is taken because the topic's text is released on the next line, while the word is
    // still needed for the split and the term. A topic without text gives an empty word.
    std::string word = text != nullptr ? text : "";
    if (text != nullptr) TpcTopicTextFree(gsv, node, TPC_ATTR_VALUE, text);
    if ((op & TPOP_OP_MASK) == TPOP_WILDCARD) {
      TopicId alternatives = 0;
      // Three outcomes: negative is a failure, 0 means a tree of alternatives was made and is
      // built in the word's place, and a positive value leaves the word as a single wildcard term.
      const int split =
          EvwrdSplitTopic(gsv, static_cast<int32_t>(op), word.c_str(), oparg, &alternatives);
      if (split < 0) {
        failed = true;
        return 0;
      }
      if (split == 0) {
        const int i = Build(alternatives, phrase, depth + 1);
        EvwrdBplusDelete(gsv, alternatives);
        return i;
      }
    }
    return TermNode(PXE_MARK_WORD, word.c_str(), op, static_cast<uint32_t>(oparg));
  }

  // The attribute term text of a zone test, or false when the test is not supported.
  static bool TestText(const char* name, int32_t op, const char* value, std::string* text,
                       uint32_t* term_op) {
    const char* prefix = "";
    const char* suffix = "";
    *term_op = TPOP_WILDCARD;
    // The term text is the attribute name, a space and the value, with stars where the test leaves
    // an end open. For name "type" and value "memo", equality gives "type memo", contains "type
    // *memo*", starts "type memo*" and ends "type *memo".
    switch (op & TPOP_OP_MASK) {
      case TPOP_EQ:
      case TPOP_MATCHES:
        *term_op = TPOP_WORD;
        break;
      case TPOP_SUBSTRING:
      case TPOP_CONTAINS:
        prefix = suffix = "*";
        break;
      case TPOP_STARTS:
        suffix = "*";
        break;
      case TPOP_ENDS:
        prefix = "*";
        break;
      default:
        return false;
    }
    *text = std::string(name) + " " + prefix + value + suffix;
    return true;
  }

  // The comparisons under a zone's expression node (taken together).
  static bool Tests(const TpcZoneSpec* spec, int number, std::vector<const TpcZoneNode*>* out,
                    int depth) {
    // Node numbers in a zone expression count from 1, so number n lives at nodes[n - 1] and 0 ends
    // a sibling chain. The bounds on depth here and on k below stop an expression that links back
    // to itself.
    if (number < 1 || number > spec->node_count || depth > TPC_ZONE_MAX_NODES) return false;
    const TpcZoneNode* n = &spec->nodes[number - 1];
    if (n->kind == 1) {
      out->push_back(n);
      return true;
    }
    for (int c = n->first, k = 0; c != 0 && k <= TPC_ZONE_MAX_NODES;
         c = spec->nodes[c - 1].next, ++k) {
      if (c > spec->node_count || !Tests(spec, c, out, depth + 1)) return false;
    }
    return true;
  }

  // Builds the content once, then for every usable zone an In node whose children are the zone and
  // that content. Several In nodes are joined under an Any. For one word in two zones: content 1,
  // In 2 with zone 3, In 4 with zone 5, Any 6. After the spec is obtained, errors leave the loops
  // by break and not by return, so that it is still destroyed.
  int In(TopicId node, uint32_t op, const std::vector<TopicId>& children, bool phrase, int depth) {
    TpcZoneSpec* spec = nullptr;
    if (TpcZoneOfTopic(gsv, node, &spec) != 0 || spec == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, EV_E_NOT_POSITIONAL,
                  TpOp_name_withoparg(gsv, static_cast<int>(op), 0));
      failed = true;
      return 0;
    }
    bool many = (op & TPOP_MOD_MANY) != 0;
    int result = 0;
    // The content: one child, or All of several.
    int content = 0;
    std::vector<int> kids;
    for (TopicId c : children) {
      const int k = Build(c, phrase, depth + 1);
      if (k == 0) break;
      // Many on the content is carried up to the In nodes and the joining Any, since evaluation
      // reads the modifiers of the root entry only.
      if (p->nodes[k].op & TPOP_MOD_MANY) many = true;
      kids.push_back(k);
    }
    if (!failed && kids.size() == 1) {
      content = kids[0];
    } else if (!failed && kids.size() > 1) {
      content = Node(TPOP_ALL);
      if (content != 0) Link(content, kids, phrase);
    } else if (!failed) {
      MSG_message(gsv, MCLASS_ERROR, EV_E_NOT_POSITIONAL,
                  TpOp_name_withoparg(gsv, static_cast<int>(op), 0));
      failed = true;
    }
    std::vector<int> ins;
    for (uint16_t z = 0; !failed && z < spec->zone_count; ++z) {
      const char* name = spec->pool + spec->zones[z].name;
      const uint32_t name_op = strpbrk(name, "*?") != nullptr ? static_cast<uint32_t>(TPOP_WILDCARD)
                                                              : static_cast<uint32_t>(TPOP_WORD);
      std::vector<const TpcZoneNode*> tests;
      // An expression that cannot be walked drops this zone without a message. The In as a whole
      // fails only if no zone is left at the end.
      if (spec->zones[z].expression != 0 && !Tests(spec, spec->zones[z].expression, &tests, 0))
        continue;
      std::vector<std::pair<std::string, uint32_t>> texts;
      bool supported = true;
      for (const TpcZoneNode* t : tests) {
        std::string text;
        uint32_t top = 0;
        if (!TestText(spec->pool + t->left, t->op, spec->pool + t->right, &text, &top)) {
          supported = false;
          break;
        }
        texts.push_back({text, top});
      }
      if (!supported) continue;  // a zone with an unsupported test is dropped
      const int in = Node(op & ~TPOP_MOD_MANY);
      if (in == 0) break;
      if (many) p->nodes[in].op |= TPOP_MOD_MANY;
      int zone = TermNode(PXE_MARK_ZONE, name, name_op, 0);
      if (zone != 0 && !texts.empty()) {
        const int all = Node(TPOP_ALL);
        // The zone term must be the first part: Span looks at its first child to decide that the
        // attribute terms are to be sought within that zone's extent.
        std::vector<int> parts{zone};
        for (const auto& t : texts) {
          if (all == 0) break;
          const int a = TermNode(PXE_MARK_ATTR, t.first.c_str(), t.second, 0);
          if (a == 0) break;
          parts.push_back(a);
        }
        if (failed) break;
        Link(all, parts, false);
        zone = all;
      }
      if (zone == 0) break;
      p->nodes[in].child = static_cast<int16_t>(zone);
      // The content becomes the second and last child of this In. Its own next stays 0, which is
      // what allows several zones to point to the same content entry.
      p->nodes[zone].next = static_cast<uint16_t>(content);
      ins.push_back(in);
    }
    // Names and test texts pointed into the spec's pool until here; by now the term table holds
    // its own copies.
    TpcZoneSpecDestroy(gsv, spec);
    if (failed) return 0;
    if (ins.empty()) {
      MSG_message(gsv, MCLASS_ERROR, EV_E_NOT_POSITIONAL,
                  TpOp_name_withoparg(gsv, static_cast<int>(op), 0));
      failed = true;
      return 0;
    }
    if (ins.size() == 1) {
      result = ins[0];
    } else {
      result = Node(TPOP_ANY | (many ? TPOP_MOD_MANY : 0));
      if (result != 0) Link(result, ins, false);
    }
    return result;
  }

  // Builds node (and its subtree): its entry's index, or 0 after a report.
  int Build(TopicId node, bool phrase, int depth) {
    if (failed) return 0;
    if (depth > kDepthLimit) {
      if (!failed) {
        const char* label = TPC_sugar_text(gsv, root, TPC_ATTR_VALUE);
        MSG_message(gsv, MCLASS_ERROR, EV_E_PROGRAM_DEPTH, label != nullptr ? label : "");
      }
      failed = true;
      return 0;
    }
    uint32_t op = static_cast<uint32_t>(Attr(gsv, node, TPC_ATTR_OP));
    const int type = TpOp_evtype(gsv, static_cast<int>(op & TPOP_OP_MASK));
    if (type == TPOP_EV_WORD) return Word(node, op, phrase, depth);
    const uint32_t bare = op & TPOP_OP_MASK;
    const uint32_t mods = op & TPOP_MOD_MASK;
    if (type != TPOP_EV_POSITIONAL) {
      // Below a positional operator the plain And, Or and Accrue are accepted as All and Any with
      // their modifiers carried over. Other operators that are not positional are rejected with a
      // message.
      if (bare == TPOP_AND) {
        op = static_cast<uint32_t>(TpOp_copymods(gsv, TPOP_ALL, static_cast<int>(mods)));
      } else if (bare == TPOP_OR || bare == TPOP_ACCRUE) {
        op = static_cast<uint32_t>(TpOp_copymods(gsv, TPOP_ANY, static_cast<int>(mods)));
      } else {
        MSG_message(gsv, MCLASS_ERROR, EV_E_NOT_POSITIONAL,
                    TpOp_name_withoparg(gsv, static_cast<int>(op), 0));
        failed = true;
        return 0;
      }
    }
    switch (op & TPOP_OP_MASK) {
      case TPOP_ALL:
      case TPOP_PARAGRAPH:
      case TPOP_SENTENCE:
      case TPOP_PHRASE:
      case TPOP_ANY:
      case TPOP_NEAR:
      case TPOP_IN:
        break;
      default:
        MSG_message(gsv, MCLASS_ERROR, EV_E_NOT_POSITIONAL,
                    TpOp_name_withoparg(gsv, static_cast<int>(op), 0));
        failed = true;
        return 0;
    }
    std::vector<TopicId> children;
    if (!ForChildren(gsv, node, [&](TopicId c) {
          children.push_back(c);
          return true;
        })) {
      failed = true;
      return 0;
    }
    if ((op & TPOP_OP_MASK) == TPOP_IN) return In(node, op, children, phrase, depth);
    // A Near of one child has no distance to measure, and the matcher's Near fails with fewer than
    // two children. It therefore becomes an All, without the counting modifiers.
    if ((op & TPOP_OP_MASK) == TPOP_NEAR && children.size() == 1)
      op = (op & ~(TPOP_OP_MASK | TPOP_MOD_MANY | TPOP_MOD_FREQ | TPOP_MOD_NORM)) | TPOP_ALL;
    if ((op & TPOP_OP_MASK) == TPOP_NEAR && children.size() > PXE_NEAR_CHILDREN) return TooLarge();
    // Handed down to every level beneath a phrase, so that nested operators get a length as well
    // and the phrase can add them up.
    const bool sub_phrase = phrase || (op & TPOP_OP_MASK) == TPOP_PHRASE;
    // The entry is taken before the children are built, so an operator at the top normally
    // receives entry 1, the place where matching starts.
    const int i = Node(op);
    if (i == 0) return 0;
    std::vector<int> kids;
    for (TopicId c : children) {
      const int k = Build(c, sub_phrase, depth + 1);
      if (k == 0) return 0;
      kids.push_back(k);
    }
    Link(i, kids, sub_phrase);
    // This must follow Link: under a phrase Link writes a length into the same arg field, and for
    // a Near the distance has to win. A distance of 0 means no limit.
    if ((op & TPOP_OP_MASK) == TPOP_NEAR) {
      const int32_t distance = Attr(gsv, node, TPC_ATTR_OPARG);
      p->nodes[i].arg = static_cast<uint16_t>(std::clamp<int32_t>(distance, 0, 0xFFFF));
    }
    return i;
  }
};

// Accepts tables in any stage of the build, since each array is freed only if it was allocated.
void FreeTables(Gsv* gsv, PxeProg* p) {
  if (p == nullptr) return;
  if (p->nodes != nullptr) HEAP_free_huge(gsv, nullptr, p->nodes);
  if (p->terms != nullptr) HEAP_free_huge(gsv, nullptr, p->terms);
  if (p->pool != nullptr) HEAP_free_huge(gsv, nullptr, p->pool);
  HEAP_free_huge(gsv, nullptr, p);
}

// ---- The matcher. ----

const PxeNode& NodeAt(const PxeMatch* m, int i) {
  // Does no checking: the program must be built and i a valid entry. Match tests both before it
  // calls an operator, and Children yields only indexes within the table.
  return Prog(m->program)->nodes[i];
}

// A leaf has a negative child and gives an empty list. The size test ends the walk even if the
// next links formed a ring.
std::vector<int> Children(const PxeMatch* m, int i) {
  std::vector<int> out;
  const PxeProg* p = Prog(m->program);
  for (int c = p->nodes[i].child; c > 0 && c < p->node_count && out.size() < p->node_count;
       c = p->nodes[c].next)
    out.push_back(c);
  return out;
}

bool IsNear(const PxeMatch* m, int i) {
  return (NodeAt(m, i).op & TPOP_OP_MASK) == TPOP_NEAR;
}

bool IsZoneTerm(const PxeMatch* m, int i) {
  const PxeProg* p = Prog(m->program);
  const int16_t c = p->nodes[i].child;
  return c < 0 && p->pool[p->terms[-c].text] == PXE_MARK_ZONE;
}

// The failure of a matcher: the next document and the hint.
int Fail(PxeMatch* m, const PxeRange* range, uint16_t next_doc, uint32_t hint) {
  // Matching moves forward only: the reported document is at least one past the current one, held
  // at 0xFFFF. A next_doc of 0 therefore just means the following document, and 0xFFFF that no
  // later one can match.
  m->doc = std::max<uint16_t>(next_doc, range->doc == 0xFFFF ? 0xFFFF : range->doc + 1);
  m->hint = hint;
  return 0;
}

// The contract shared by all operators: a positive result sets start, end and doc to the first
// match in the range. A result of 0 leaves in doc the next document worth trying and in hint a
// later position in this document worth trying, with 0 for none. ANCHOR asks for a match starting
// at the range's first position, FIRST stops after one match, COUNT sums occurrences and MARK
// records instances.
int Match(Gsv* gsv, PxeMatch* m, int i, int flags, const PxeRange* range);

// What a child's result counts for in a parent: a Near's score counts one match.
int Counted(const PxeMatch* m, int child, int r) {
  return IsNear(m, child) && r > 0 ? 1 : r;
}

// The first match of every child, the earliest kept; counts summed.
int Any(Gsv* gsv, PxeMatch* m, int i, int flags, const PxeRange* range) {
  int total = 0;
  uint32_t start = kLast, end = 0;
  uint16_t next = 0xFFFF;
  uint32_t hint = 0;
  for (int c : Children(m, i)) {
    const int r = Match(gsv, m, c, flags, range);
    if (r > 0) {
      total += Counted(m, c, r);
      // All children are tried even when one match is enough, because a later child may start
      // earlier. At equal starts the longer match wins.
      if (m->start < start || (m->start == start && m->end > end)) {
        start = m->start;
        end = m->end;
      }
    } else {
      // The nearest document and the smallest nonzero hint are kept, since any one child coming up
      // is enough for a match. The hint is 0 only if no child gave one.
      next = std::min(next, m->doc);
      if (m->hint != 0) hint = hint == 0 ? m->hint : std::min(hint, m->hint);
    }
  }
  if (total == 0) return Fail(m, range, next, hint);
  m->start = start;
  m->end = end;
  m->doc = range->doc;
  return (flags & PXE_COUNT) ? total : 1;
}

// The position after the range's first, or 0 at the end of the positions: the hint of a
// composite that failed for want of an arrangement.
uint32_t After(const PxeRange* range) {
  return range->first == kLast ? 0 : range->first + 1;
}

// All children inside one unit of text: the range (mask 0, width 0), a paragraph or a sentence
// (packed: the positions agree but for ~mask; running: within width words of the first child's
// occurrence). With Order each child after the previous one, and no counting.
int Span(Gsv* gsv, PxeMatch* m, int i, int flags, const PxeRange* range, uint32_t mask,
         uint32_t width) {
  const bool ordered = (NodeAt(m, i).op & TPOP_MOD_ORDER) != 0;
  // With counting off, each matched unit adds 1 to the total in place of the occurrences of its
  // children.
  if (ordered) flags &= ~PXE_COUNT;
  const bool running = (flags & PXE_RUNNING) != 0;
  const bool mark = (flags & PXE_MARK) != 0;
  // Trial matches run without the MARK flag, so a unit that turns out to lack a child leaves no
  // highlight behind. Marking is a second pass over a unit already known to match.
  const int search = flags & PXE_RUNNING;
  const std::vector<int> kids = Children(m, i);
  if (kids.empty()) return Fail(m, range, 0xFFFF, 0);
  PxeRange outer = *range;
  int total = 0;
  uint32_t first_start = 0, first_end = 0;
  uint16_t next = 0;
  uint32_t hint = After(range);
  while (outer.first <= outer.last) {
    // The first child drives the search: its next occurrence fixes the unit in which the others
    // must be found. If it does not occur any more, the search is over.
    if (Match(gsv, m, kids[0], search | PXE_FIRST | (flags & PXE_ANCHOR), &outer) == 0) {
      next = m->doc;
      if (m->hint == 0) hint = 0;
      break;
    }
    const uint32_t s = m->start, e0 = m->end;
    PxeRange u = outer;
    const bool zone = IsZoneTerm(m, kids[0]) && width == 0 && mask == 0 && !m->anywhere;
    if (zone) {
      // A zone's attribute tests stand at the zone's start.
      u.first = s;
      u.last = e0;
    } else if (!running && mask != 0) {
      // Packed positions hold the paragraph in the upper 16 bits, then 8 bits of sentence and 8 of
      // word. An occurrence at 0x00020305 gives the sentence unit 0x00020300 to 0x000203FF and the
      // paragraph unit 0x00020000 to 0x0002FFFF. With Order the unit begins behind the first
      // child.
      u.first = ordered ? e0 + 1 : s & mask;
      u.last = (ordered ? e0 + 1 : s) | ~mask;
    } else if (running && width != 0) {
      // With width 15 and the first child at 100 the others may stand from 85 to 115, or with
      // Order from 101 to 115. Both ends are clamped so the arithmetic cannot wrap around.
      u.first = ordered ? e0 + 1 : (s > width ? s - width : 0);
      u.last = s > kLast - width ? kLast : s + width;
    } else if (ordered) {
      u.first = e0 + 1;
    }
    // At the last position e0 + 1 has wrapped to 0, so the unit just computed must not be used;
    // nothing can follow there anyway.
    if (ordered && e0 == kLast) break;
    // Clamping to outer keeps a unit from reaching back into positions that an earlier unit has
    // already covered.
    u.first = std::max(u.first, outer.first);
    u.last = std::min(u.last, outer.last);
    bool all = true;
    int count = 0;
    uint32_t ms = s, me = e0;
    uint32_t failed_hint = 0;
    PxeRange w = u;
    for (size_t k = 1; k < kids.size(); ++k) {
      const int cf = search | ((flags & PXE_COUNT) ? PXE_COUNT : PXE_FIRST);
      const int r = w.first <= w.last ? Match(gsv, m, kids[k], cf, &w) : 0;
      if (r == 0) {
        all = false;
        // An empty window has no hint of its own, so a nonzero stand-by value is used; 0 would end
        // the whole search below.
        failed_hint = w.first <= w.last ? m->hint : After(&w);
        break;
      }
      count += Counted(m, kids[k], r);
      ms = std::min(ms, m->start);
      me = std::max(me, m->end);
      if (ordered) {
        // Nothing follows the last position. The window is set to 1..0, which is empty, so a
        // further child fails instead of starting over at 0.
        if (m->end == kLast) {
          w.first = 1;
          w.last = 0;
        } else {
          w.first = m->end + 1;
        }
      }
    }
    if (all) {
      if (flags & PXE_COUNT) {
        // The first child was matched with FIRST only, so its occurrences in the unit are counted
        // now. With the first child there 3 times and the second 2 times, an All counts 5.
        PxeRange c0 = zone ? outer : u;
        const int r = Match(gsv, m, kids[0], search | PXE_COUNT, &c0);
        count += Counted(m, kids[0], std::max(r, 1));
      } else {
        count = 1;
      }
      if (mark) {
        PxeRange w2 = zone ? PxeRange{s, s, range->doc} : u;
        // An ordered unit starts behind the first child; the window is moved back to s so the
        // first child's own occurrence gets marked too.
        if (ordered) w2.first = s;
        Match(gsv, m, kids[0], flags & ~(PXE_FIRST | PXE_COUNT | PXE_ANCHOR), &w2);
        w2 = u;
        for (size_t k = 1; k < kids.size(); ++k) {
          if (Match(gsv, m, kids[k], flags & ~(PXE_FIRST | PXE_COUNT | PXE_ANCHOR), &w2) > 0 &&
              ordered && m->start != kLast)
            w2.first = m->start + 1;
        }
      }
      if (total == 0) {
        first_start = ms;
        first_end = me;
      }
      total += count;
      // The search goes on behind the finished unit, so no unit is counted twice; with FIRST a
      // single one is enough.
      if ((flags & PXE_FIRST) || u.last >= outer.last) break;
      outer.first = u.last + 1;
      continue;
    }
    // A child failed in the unit. Without a later occurrence of it nothing can match; else the
    // search goes on where a unit could hold it.
    if ((flags & PXE_ANCHOR) || failed_hint == 0) break;
    uint32_t from = 0;
    if (zone) {
      from = std::max(s, e0) == kLast ? 0 : std::max(s, e0) + 1;
    } else if (!running && mask != 0) {
      from = ordered ? (s == kLast ? 0 : s + 1) : (u.last == kLast ? 0 : u.last + 1);
      // Units that end before the missing child's next occurrence are skipped. With the sentence
      // mask and a hint of 0x00010507 the search resumes at 0x00010500.
      if (!ordered) from = std::max(from, failed_hint & mask);
    } else if (running && width != 0) {
      from = s == kLast ? 0 : s + 1;
      // A first child more than width words before the hint could not reach the missing one: hint
      // 200 and width 15 resume at 185.
      if (!ordered && failed_hint > width) from = std::max(from, failed_hint - width);
    } else {
      break;  // the whole range was the unit
    }
    if (from == 0 || from <= outer.first) {
      if (from == 0) break;
    }
    // Moves on by at least one position, so the loop always ends.
    outer.first = std::max(from, outer.first + 1);
  }
  if (total == 0) return Fail(m, range, next, hint);
  m->start = first_start;
  m->end = first_end;
  m->doc = range->doc;
  return total;
}

// The children one after the other, each starting right after the previous one's end.
int Phrase(Gsv* gsv, PxeMatch* m, int i, int flags, const PxeRange* range) {
  const std::vector<int> kids = Children(m, i);
  if (kids.empty()) return Fail(m, range, 0xFFFF, 0);
  // As in Span, attempts run without MARK and the words are marked only once the whole phrase has
  // been found.
  const int search = flags & PXE_RUNNING;
  PxeRange outer = *range;
  int total = 0;
  uint32_t first_start = 0, first_end = 0;
  uint16_t next = 0;
  uint32_t hint = After(range);
  while (outer.first <= outer.last) {
    if (Match(gsv, m, kids[0], search | PXE_FIRST | (flags & PXE_ANCHOR), &outer) == 0) {
      next = m->doc;
      if (total == 0) hint = m->hint;
      break;
    }
    const uint32_t s = m->start;
    uint32_t e = m->end;
    bool ok = true;
    uint32_t failed_hint = 0, offset = 0;
    for (size_t k = 1; k < kids.size() && ok; ++k) {
      // Leaves offset at 0, which tells the code below that the range ran out rather than that a
      // child failed; no hint exists in that case.
      if (e == kLast || e + 1 > range->last) {
        ok = false;
        break;
      }
      PxeRange w{e + 1, range->last, range->doc};
      if (Match(gsv, m, kids[k], search | PXE_FIRST | PXE_ANCHOR, &w) == 0) {
        ok = false;
        failed_hint = m->hint;
        // The distance from the phrase's start to where this child should have stood. With the
        // phrase at 10 and its third word missing at 12 the offset is 2; a hint of 40 then makes
        // the next attempt start at 38.
        offset = e + 1 - s;
        break;
      }
      e = m->end;
    }
    if (ok) {
      if (total == 0) {
        first_start = s;
        first_end = e;
      }
      ++total;
      if (flags & PXE_MARK) {
        uint32_t at = s;
        for (int c : kids) {
          PxeRange w{at, range->last, range->doc};
          if (Match(gsv, m, c, (flags & ~(PXE_FIRST | PXE_COUNT)) | PXE_ANCHOR, &w) == 0 ||
              m->end == kLast)
            break;
          at = m->end + 1;
        }
      }
      if ((flags & PXE_FIRST) || e >= outer.last) break;
      // Matches do not overlap: the phrase "a a" over four a's at 1 to 4 counts 2, namely 1-2 and
      // 3-4.
      outer.first = e + 1;
      continue;
    }
    // A break in the phrase: the next attempt starts where the failing child's next occurrence
    // could stand; without one no phrase follows.
    if ((flags & PXE_ANCHOR) || s >= outer.last || (offset != 0 && failed_hint == 0)) break;
    uint32_t from = s + 1;
    if (offset != 0 && failed_hint > offset) from = std::max(from, failed_hint - offset);
    outer.first = from;
  }
  if (total == 0) return Fail(m, range, next, hint);
  m->start = first_start;
  m->end = first_end;
  m->doc = range->doc;
  return total;
}

// The distance of a window in word units: packed positions count a paragraph as 100 words and
// a sentence as 15.
uint32_t Units(uint32_t low, uint32_t high, bool running) {
  // Running positions are word numbers, so their difference is the distance. Of packed positions
  // only the highest differing part counts: 0x00010205 and 0x00010402 lie two sentences apart and
  // give 30, whatever their word numbers.
  if (running) return high - low;
  if ((high >> 16) != (low >> 16)) return 100 * ((high >> 16) - (low >> 16));
  if ((high >> 8) != (low >> 8)) return 15 * (((high >> 8) & 0xFF) - ((low >> 8) & 0xFF));
  return (high & 0xFF) - (low & 0xFF);
}
// The same as EvNearScore reads it.
int32_t Distance(uint32_t low, uint32_t high, bool running) {
  if (running) return static_cast<int32_t>(std::min<uint32_t>(high - low, 0x7FFFFFFF));
  // Here the difference stays in its packed place instead of being turned into words: two
  // sentences apart gives 2 << 8 = 512.
  if ((high >> 16) != (low >> 16)) return static_cast<int32_t>(((high >> 16) - (low >> 16)) << 16);
  if ((high >> 8) != (low >> 8))
    return static_cast<int32_t>((((high >> 8) - (low >> 8)) & 0xFF) << 8);
  return static_cast<int32_t>((high & 0xFF) - (low & 0xFF));
}

// The smallest window holding an occurrence of every child. Children that match any position
// (a lone "*", an unresolved word) stand wherever the window is.
int Near(Gsv* gsv, PxeMatch* m, int i, int flags, const PxeRange* range) {
  // Takes the first occurrence of every child, then shifts them forward while the window can still
  // shrink, keeping the best set seen. The result is a score when a request is attached and
  // otherwise the number of children, which is why parents pass it through Counted.
  const PxeNode& node = NodeAt(m, i);
  const bool ordered = (node.op & TPOP_MOD_ORDER) != 0;
  const bool running = (flags & PXE_RUNNING) != 0;
  const int search = flags & PXE_RUNNING;
  const std::vector<int> all = Children(m, i);
  const size_t children = all.size();
  if (children < 2) return Fail(m, range, 0xFFFF, 0);
  // Highlighting first tries to mark every sentence, or every stretch of words in running
  // positions, that holds all children. Only if there is none does the smallest window get marked
  // further down.
  if (flags & PXE_MARK) {
    const int r = Span(gsv, m, i, flags & ~(PXE_FIRST | PXE_COUNT), range, 0xFFFFFF00u,
                       node.arg != 0 ? node.arg : 250);
    if (r > 0) return r;
  }
  std::vector<int> kids;
  std::vector<uint32_t> pos;
  PxeRange w = *range;
  for (size_t k = 0; k < children; ++k) {
    // One child without an occurrence fails the whole Near. Its hint is passed on only as 0 or not
    // 0: if it does occur later, the position after the range's start is offered.
    if (w.first > w.last || Match(gsv, m, all[k], search | PXE_FIRST, &w) == 0)
      return Fail(m, range, m->doc,
                  w.first > w.last ? After(range)
                  : m->hint == 0   ? 0
                                   : After(range));
    // Such a child puts no bound on the window, so it gets no position, but it still counts in
    // children for the score.
    if (m->anywhere) continue;
    kids.push_back(all[k]);
    pos.push_back(m->start);
    if (ordered) {
      if (m->end == kLast) return Fail(m, range, 0, 0);
      w.first = m->end + 1;
    }
  }
  const size_t n = kids.size();
  std::vector<uint32_t> best = pos;
  uint32_t best_span = 0;
  if (n > 1) {
    auto span = [&](const std::vector<uint32_t>& p) {
      const auto [lo, hi] = std::minmax_element(p.begin(), p.end());
      return Units(*lo, *hi, running);
    };
    best_span = span(pos);
    // Distinct neighbouring words cannot lie closer than this, 2 for three children, so the search
    // stops as soon as it is reached.
    const uint32_t least = static_cast<uint32_t>(children - 1);
    if (!ordered) {
      // Only moving the lowest position can shrink the window. With one child at 3 and 40 and the
      // other at 38, the start {3, 38} spans 35; moving the first to 40 gives a span of 2. The
      // loop ends when the lowest child has no further occurrence.
      while (best_span > least) {
        size_t j = static_cast<size_t>(std::min_element(pos.begin(), pos.end()) - pos.begin());
        if (pos[j] == kLast) break;
        PxeRange a{pos[j] + 1, range->last, range->doc};
        if (a.first > a.last || Match(gsv, m, kids[j], search | PXE_FIRST, &a) == 0) break;
        pos[j] = m->start;
        const uint32_t s = span(pos);
        if (s < best_span) {
          best_span = s;
          best = pos;
        }
      }
    } else {
      while (best_span > least) {
        // Each child moves to its latest occurrence before the next child's.
        for (size_t k = n - 1; k-- > 0;) {
          for (;;) {
            if (pos[k + 1] == 0 || pos[k] + 1 > pos[k + 1] - 1) break;
            PxeRange a{pos[k] + 1, pos[k + 1] - 1, range->doc};
            if (Match(gsv, m, kids[k], search | PXE_FIRST, &a) == 0 || m->end >= pos[k + 1]) break;
            pos[k] = m->start;
          }
        }
        const uint32_t s = Units(pos[0], pos[n - 1], running);
        if (s < best_span) {
          best_span = s;
          best = pos;
        }
        if (best_span <= least || pos[n - 1] == kLast) break;
        // With the others as close as they get, only a later occurrence of the last child can open
        // a new and perhaps smaller window.
        PxeRange a{pos[n - 1] + 1, range->last, range->doc};
        if (a.first > a.last || Match(gsv, m, kids[n - 1], search | PXE_FIRST, &a) == 0) break;
        pos[n - 1] = m->start;
      }
    }
  }
  // Stands when every child matches anywhere: the window is then the start of the range with a
  // span of 0.
  uint32_t lo = range->first, hi = range->first;
  if (n > 0) {
    const auto [l, h] = std::minmax_element(best.begin(), best.end());
    lo = *l;
    hi = *h;
  }
  // The limit is compared in word units, so in packed positions a neighbouring sentence costs 15
  // and a neighbouring paragraph 100.
  if (node.arg != 0 && best_span > node.arg) return Fail(m, range, 0, After(range));
  int result = static_cast<int>(children);
  if (m->request != nullptr) {
    result =
        EvNearScore(Distance(lo, hi, running), static_cast<uint32_t>(children), 0, running ? 1 : 0);
    if (result == 0) return Fail(m, range, 0, After(range));
  }
  if (flags & PXE_MARK) {
    for (size_t k = 0; k < n; ++k) {
      // Anchored at the chosen position, so just the occurrences that form the best window are
      // marked.
      PxeRange a{best[k], range->last, range->doc};
      Match(gsv, m, kids[k], (flags & ~(PXE_FIRST | PXE_COUNT)) | PXE_ANCHOR, &a);
    }
  }
  m->start = lo;
  m->end = hi;
  m->doc = range->doc;
  return result;
}

// Zone containment: the content inside each instance of the zone.
int In(Gsv* gsv, PxeMatch* m, int i, int flags, const PxeRange* range) {
  const std::vector<int> kids = Children(m, i);
  if (kids.size() < 2) return Fail(m, range, 0xFFFF, 0);
  const int search = flags & PXE_RUNNING;
  PxeRange outer = *range;
  int total = 0;
  uint32_t first_start = 0, first_end = 0;
  uint16_t next = 0;
  uint32_t hint = After(range);
  while (outer.first <= outer.last) {
    // The first child is the zone, alone or in an All with its attribute terms; the second is the
    // content. Each round takes the next zone instance and searches the content within it.
    if (Match(gsv, m, kids[0], search | PXE_FIRST, &outer) == 0) {
      next = m->doc;
      if (m->hint == 0) hint = 0;
      break;
    }
    // A zone the index cannot resolve holds the whole range.
    const bool everywhere = m->anywhere != 0;
    const uint32_t zs = everywhere ? outer.first : m->start;
    const uint32_t ze = everywhere ? outer.last : std::max(m->start, m->end);
    PxeRange body{std::max(zs, range->first), std::min(ze, range->last), range->doc};
    // The anchor is dropped because the content may stand anywhere inside the zone. MARK and COUNT
    // pass through, so the content is marked or counted zone by zone.
    const int r = body.first <= body.last ? Match(gsv, m, kids[1], flags & ~PXE_ANCHOR, &body) : 0;
    if (r > 0) {
      if (total == 0) {
        first_start = m->start;
        first_end = m->end;
      }
      total += (flags & PXE_COUNT) ? Counted(m, kids[1], r) : 1;
      if (flags & PXE_FIRST) break;
    }
    // Also ends the loop after one round when the zone covers everything, as ze is then the end of
    // the range.
    if (ze >= outer.last) break;
    outer.first = std::max(outer.first, ze + 1);
  }
  if (total == 0) return Fail(m, range, next, hint);
  m->start = first_start;
  m->end = first_end;
  m->doc = range->doc;
  return total;
}

// Checks the index and the depth, sends leaves to the term callback and operators to their own
// function. Each of those functions comes back here for its children; m->depth is raised and
// lowered around the call and so is balanced on return.
int Match(Gsv* gsv, PxeMatch* m, int i, int flags, const PxeRange* range) {
  const PxeProg* p = Prog(m->program);
  if (p == nullptr || i < 1 || i >= p->node_count || m->depth > kDepthLimit)
    return Fail(m, range, 0xFFFF, 0);
  const PxeNode& node = p->nodes[i];
  if (node.child < 0) return m->term(gsv, m, i, flags, range);
  ++m->depth;
  int r = 0;
  switch (node.op & TPOP_OP_MASK) {
    case TPOP_ALL:
      // With all_as_any set, an All accepts whichever children are present, so one missing word
      // does not suppress the others.
      r = m->all_as_any ? Any(gsv, m, i, flags, range) : Span(gsv, m, i, flags, range, 0, 0);
      break;
    case TPOP_PARAGRAPH:
      r = Span(gsv, m, i, flags, range, 0xFFFF0000u, 100);
      break;
    case TPOP_SENTENCE:
      r = Span(gsv, m, i, flags, range, 0xFFFFFF00u, 15);
      break;
    case TPOP_PHRASE:
      r = Phrase(gsv, m, i, flags, range);
      break;
    case TPOP_NEAR:
      r = Near(gsv, m, i, flags, range);
      break;
    case TPOP_IN:
      r = In(gsv, m, i, flags, range);
      break;
    default:
      r = Any(gsv, m, i, flags, range);
      break;
  }
  --m->depth;
  return r;
}

void Append(RetCollector* c, uint16_t doc) {
  // The bitmap remembers what has been listed, so a document enters the list once however often it
  // is appended. Document 11 is bit 3 of byte 1.
  if (c == nullptr || c->off || c->bitmap == nullptr || c->list == nullptr) return;
  const uint8_t bit = static_cast<uint8_t>(1u << (doc & 7));
  if (c->bitmap[doc >> 3] & bit) return;
  c->bitmap[doc >> 3] |= bit;
  c->list[c->count++] = doc;
}

// Writes a document's result in the cell size of the request: a bit, a byte, 16 bits or else 32
// bits. The bit form only ever sets bits, so the output has to be cleared beforehand.
void Put(void* out, uint8_t width, uint16_t doc, int32_t value) {
  switch (width) {
    case 1:
      if (value > 0) static_cast<uint8_t*>(out)[doc >> 3] |= static_cast<uint8_t>(1u << (doc & 7));
      break;
    case 8:
      static_cast<uint8_t*>(out)[doc] = static_cast<uint8_t>(value);
      break;
    case 16: {
      const uint16_t v = static_cast<uint16_t>(value);
      memcpy(static_cast<uint8_t*>(out) + 2 * doc, &v, 2);
      break;
    }
    default:
      memcpy(static_cast<uint8_t*>(out) + 4 * doc, &value, 4);
      break;
  }
}

}  // namespace

// Registers the build, free and evaluation functions of this evaluator for the positional operator
// type.
int EvPxeStart(Gsv* gsv) {
  EvProgType row{EvPxeProgNew, EvPxeProgFree, EvPxePartEval};
  return EvProgTypeSet(gsv, TPOP_EV_POSITIONAL, &row);
}

extern "C" {

ZYN_API int EvPxeProgNew(Gsv* gsv, EvProg* program, TopicId node, uintptr_t context) {
  (void)context;
  // A failed build returns before program is written to, with the tables already freed, so the
  // caller is never left with a half-built program.
  if (program == nullptr) return -2;
  auto* p = static_cast<PxeProg*>(HEAP_alloc_huge(gsv, nullptr, sizeof(PxeProg), HEAP_NO_COLOR));
  if (p == nullptr) return EvNoMemory(gsv);
  *p = PxeProg{};
  // Counting from 1 keeps entry 0 and pool offset 0 out of use, so 0 can stand for none in links
  // and for failure in returned indexes.
  p->node_count = 1;
  p->term_count = 1;
  p->pool_used = 1;
  Builder b{gsv, p, node};
  // Entry 0 of each table is not used.
  if (!b.Grow(&p->nodes, &p->node_capacity, 1) || !b.Grow(&p->terms, &p->term_capacity, 1)) {
    FreeTables(gsv, p);
    return EvNoMemory(gsv);
  }
  const int root = b.Build(node, false, 0);
  if (root == 0 || b.failed) {
    FreeTables(gsv, p);
    return -2;
  }
  // An In at the top gets here too, since its content is built first. With content 1, In 2 and
  // zone 3, the swap puts In at 1 and content at 2, and the zone's next must change from 1 to 2.
  // Every child and next link is therefore rewritten, not just the two swapped entries.
  if (root != 1) {
    // The root must stand at entry 1: an expansion built in place of the top word moved it.
    std::swap(p->nodes[1], p->nodes[root]);
    for (int k = 1; k < p->node_count; ++k) {
      PxeNode& e = p->nodes[k];
      if (e.child == 1)
        e.child = static_cast<int16_t>(root);
      else if (e.child == root)
        e.child = 1;
      if (e.next == 1)
        e.next = static_cast<uint16_t>(root);
      else if (e.next == root)
        e.next = 1;
    }
  }
  if (p->pool == nullptr) {
    FreeTables(gsv, p);
    return EvNoMemory(gsv);
  }
  program->data = p;
  program->kind = 1;
  program->op = p->nodes[1].op;
  return 0;
}

// Clears data after freeing, so a second call finds nothing to do.
ZYN_API void EvPxeProgFree(Gsv* gsv, EvProg* program) {
  if (program == nullptr || program->data == nullptr) return;
  FreeTables(gsv, Prog(program));
  program->data = nullptr;
}

// Entry to the matcher for callers that fill in their own PxeMatch. The term callback must be set,
// as leaves are resolved through it alone; node 1 is the root of the program.
ZYN_API int EvPxeMatch(Gsv* gsv, PxeMatch* matcher, int node, int flags, const PxeRange* range) {
  if (matcher == nullptr || range == nullptr || matcher->term == nullptr) return 0;
  return Match(gsv, matcher, node, flags, range);
}

// Evaluates the whole partition in ascending document order with one set of cursors, one per term.
// Documents without a match keep the cleared output. A partition without a word index gives a
// successful empty result.
ZYN_API int EvPxePartEval(Gsv* gsv, EvProg* program, EvRequest* request) {
  if (program == nullptr || request == nullptr || request->state == nullptr) return -2;
  RetPart* state = request->state;
  PxeProg* p = Prog(program);
  EvOutputClear(state, request->output, request->width);
  request->restricted = 1;
  if (RetPartDbsOpen(gsv, state, RET_LEVEL_WORDS) != 0) return -2;
  if (state->words == nullptr || p == nullptr) return 0;
  const bool running = (state->words->schema->codec_flags & FW_CODEC_COUNTS) != 0;
  const uint32_t root_op = p->nodes[1].op;
  const bool near = (root_op & TPOP_OP_MASK) == TPOP_NEAR;
  const uint8_t width = request->width;
  bool counting = false;
  uint16_t mode = EV_MODE_TERM;
  // One-bit output only tells match from no match, so occurrences are counted for wider results
  // alone. If both Norm and Freq are set, Freq decides the mode because it is tested last.
  if (width > 1) {
    if (root_op & TPOP_MOD_MANY) counting = true;
    if (root_op & TPOP_MOD_NORM) {
      counting = true;
      mode = EV_MODE_RATIO;
      if (EvDocLenLoad(gsv, state) != 0) return -2;
    }
    if (root_op & TPOP_MOD_FREQ) {
      counting = true;
      mode = EV_MODE_MAX;
    }
  }
  const uint16_t* weights = state->doc_lengths != nullptr ? state->doc_lengths : EV_WEIGHTS_DEFAULT;
  auto* cursors = static_cast<FwList*>(
      EvBlockAlloc(gsv, static_cast<uint32_t>(sizeof(FwList)) * p->term_count, EV_BLOCK_ZERO));
  auto* states = static_cast<uint8_t*>(EvBlockAlloc(gsv, p->term_count, EV_BLOCK_ZERO));
  if (cursors == nullptr || states == nullptr) {
    EvBlockFree(gsv, cursors);
    EvBlockFree(gsv, states);
    return EvNoMemory(gsv);
  }
  // Every cursor begins without an entry and past the last document; the zeroed state bytes say
  // that no term is open yet.
  for (int t = 0; t < p->term_count; ++t) {
    cursors[t].entry = -1;
    cursors[t].doc = FW_DOC_END;
  }
  PxeMatch m{};
  m.program = program;
  m.request = request;
  m.cursors = cursors;
  m.term_state = states;
  m.term = EvWrdTermNext;
  // The input bitmap narrows the documents only when the result is not to be stored; a stored
  // result covers all documents of the partition.
  const uint8_t* input = request->store == 0 ? request->input : nullptr;
  const int flags = (running ? PXE_RUNNING : 0) | (counting ? PXE_COUNT : PXE_FIRST);
  int rc = 0;
  for (uint32_t d = 0; d < state->doc_count;) {
    const uint16_t doc = static_cast<uint16_t>(d);
    if (input != nullptr && !(input[doc >> 3] & (1u << (doc & 7)))) {
      ++d;
      continue;
    }
    PxeRange range{0, kLast, doc};
    m.depth = 0;
    const int r = Match(gsv, &m, 1, flags, &range);
    if (r <= 0) {
      // The failed match names the next document worth trying: after document 5 with m.doc at 90,
      // the ones between are skipped. Taking at least d + 1 also ends the loop when m.doc is held
      // at 0xFFFF.
      d = std::max<uint32_t>(d + 1, m.doc);
      continue;
    }
    int32_t v = 0;
    if (width == 1) {
      v = 1;
    } else if (near) {
      // A Near at the root returns a finished score, used as it is or rounded to hundredths for
      // byte output: 8750 becomes 88.
      v = width == 8 ? (r + 50) / 100 : r;
    } else if (counting) {
      v = EvTermScoreByType(static_cast<uint16_t>(std::min(r, 65535)), weights, doc, mode, width);
    } else {
      // Without counting, a match gets the full score of its width.
      v = width == 8 ? 100 : 10000;
    }
    Put(request->output, width, doc, v);
    Append(state->collector, doc);
    ++d;
  }
  // Only terms that were actually opened hold a cursor to clear. This has to come before the two
  // arrays are freed.
  for (int t = 1; t < p->term_count; ++t)
    if (states[t] & PXE_TERM_OPEN) FwListClear(gsv, state->words, &cursors[t]);
  EvBlockFree(gsv, cursors);
  EvBlockFree(gsv, states);
  if (rc == 0 && request->store != 0 && EvStoredWrite(gsv, program, request) < 0) return -2;
  return rc;
}

// Runs the same program over a highlight table in place of a word index. The table stands for a
// single document, hence document 0. As no request is set, Near applies its distance limit but no
// score.
ZYN_API int EvpxeHighlight(Gsv* gsv, EvProg* program, HlTab* table, int running,
                           uint8_t all_as_any) {
  PxeProg* p = Prog(program);
  if (p == nullptr || table == nullptr) return 0;
  PxeMatch m{};
  m.program = program;
  m.table = table;
  m.term = EvWrdTermHighlight;
  m.all_as_any = all_as_any;
  PxeRange range{0, kLast, 0};
  return Match(gsv, &m, 1, PXE_MARK | (running ? PXE_RUNNING : 0), &range);
}

}  // extern "C"
