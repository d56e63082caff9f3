// A fixture for profile tests: a session of the public API, a profile set under it, helpers that
// add native queries, and a compact notation of the network below a query, so that a test
// states the network a text must make in one line.
//
// Notation: a link is [!][weight:]node[+m][+f][+n] (the weight only when it is not 32768, the
// flags NOT, MANY, FREQ and NORM); a combination is Name[/argument][~](links) (~ for a node on
// the negation list); leaves are "WORD" (Word), "Word"c (case-sensitive), 'STEM', @xxxxxxxx
// (the soundex code), %PATTERN% (wildcard), z"ZONE" or z%ZONE%, a"ATTRIBUTE VALUE" or
// a%PATTERN%, and field tests [FIELD op "value"].
#ifndef ZYN_TESTS_SUPPORT_PROFILE_SESSION_H
#define ZYN_TESTS_SUPPORT_PROFILE_SESSION_H

#include <gtest/gtest.h>

#include <string>

#include <zyn/zyn.h>
#include "knowledge/profiles/prf_internal.h"
#include "support/api_session.h"

namespace zyn_test {

inline std::string OpName(Gsv* gsv, int op) {
  std::string name = TpOp_name_withoparg(gsv, op & 0xFF, 0);
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>')
    name = name.substr(1, name.size() - 2);
  return name;
}

inline std::string NodeNotation(Gsv* gsv, const PrfNode* node, int depth = 0);

inline std::string LinkNotation(Gsv* gsv, const PrfLink* link, int depth = 0) {
  std::string s;
  if ((link->flags & PRF_LINK_NOT) != 0) s += "!";
  if (link->weight != PRF_WEIGHT_ONE) s += std::to_string(link->weight) + ":";
  s += link->child != nullptr ? NodeNotation(gsv, link->child, depth + 1) : "?";
  if ((link->flags & PRF_LINK_MANY) != 0) s += "+m";
  if ((link->flags & PRF_LINK_FREQ) != 0) s += "+f";
  if ((link->flags & PRF_LINK_NORM) != 0) s += "+n";
  return s;
}

inline std::string NodeNotation(Gsv* gsv, const PrfNode* node, int depth) {
  if (depth > 200) return "...";
  const int low = node->op & 0xFF;
  switch (node->kind) {
    case PRF_KIND_ACCRUE:
    case PRF_KIND_POSITIONAL: {
      const auto* c = reinterpret_cast<const PrfComb*>(node);
      std::string s = OpName(gsv, node->op);
      if ((node->op & TPOP_MOD_ORDER) != 0) s += "/o";
      if (c->argument != 0) s += "/" + std::to_string(c->argument);
      if ((node->flags & PRF_NODE_NEG) != 0) s += "~";
      s += "(";
      for (const PrfLink* l = node->children; l != nullptr; l = l->next_sibling) {
        if (l != node->children) s += ",";
        s += LinkNotation(gsv, l, depth);
      }
      return s + ")";
    }
    case PRF_KIND_WORD:
    case PRF_KIND_ZONE:
    case PRF_KIND_ATTR: {
      const std::string prefix = node->kind == PRF_KIND_ZONE   ? "z"
                                 : node->kind == PRF_KIND_ATTR ? "a"
                                                               : "";
      if (low == TPOP_WILDCARD)
        return prefix + "%" + reinterpret_cast<const PrfWild*>(node)->pattern + "%" +
               ((node->op & TPOP_MOD_CASE) != 0 ? "c" : "");
      const auto* leaf = reinterpret_cast<const PrfLeaf*>(node);
      if (low == TPOP_SOUNDEX) {
        char code[16];
        snprintf(code, sizeof code, "@%08x",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(leaf->key)));
        return code;
      }
      const std::string text = static_cast<const char*>(leaf->key);
      if (low == TPOP_STEM) return "'" + text + "'";
      return prefix + "\"" + text + "\"" + ((node->op & TPOP_MOD_CASE) != 0 ? "c" : "");
    }
    case PRF_KIND_FIELD: {
      const auto* f = reinterpret_cast<const PrfFld*>(node);
      return "[" + std::string(f->owner->name) + " " + OpName(gsv, node->op) +
             ((node->op & TPOP_MOD_CASE) != 0 ? "/c" : "") + " \"" + f->value + "\"]";
    }
    default:
      return "<kind " + std::to_string(node->kind) + ">";
  }
}

class ProfileTest : public ApiSessionTest {
 protected:
  void SetUp() override {
    ApiSessionTest::SetUp();
    if (HasFatalFailure()) return;
    ZynPrfNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.session = session;
    r.parser = PRF_PARSER_NATIVE;
    ASSERT_EQ(ZynPrfNew(&set, &r), 0);
    ASSERT_NE(set, nullptr);
  }
  void TearDown() override {
    if (HasFailure())
      for (const ApiMessage& m : recorder.messages)
        ADD_FAILURE() << "message " << m.error << ": " << m.text;
    if (set != nullptr) {
      EXPECT_EQ(ZynPrfFree(set), 0);
    }
    set = nullptr;
    ApiSessionTest::TearDown();
  }

  // Adds a query in the native language; the status in *status when given (else it must be 0).
  PrfQry* Add(const std::string& text, int* status = nullptr, int parser = PRF_PARSER_NATIVE) {
    ZynPrfQryNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.text = text.c_str();
    r.parser = parser;
    PrfQry* q = nullptr;
    const int rc = ZynPrfQryNew(set, &q, &r);
    if (status != nullptr)
      *status = rc;
    else
      EXPECT_EQ(rc, 0) << text;
    return q;
  }
  void Remove(PrfQry* q) { EXPECT_EQ(ZynPrfQryFree(set, q), 0); }

  // The network below a query's root (without the root link itself).
  std::string Net(const PrfQry* q) {
    if (q == nullptr) return "<none>";
    const PrfLink* root = q->node.children;
    return root != nullptr ? LinkNotation(gsv, root) : "<empty>";
  }
  PrfNode* Top(const PrfQry* q) {
    return q != nullptr && q->node.children != nullptr ? q->node.children->child : nullptr;
  }

  uint32_t Used(PrfPoolIndex pool) { return PrfPoolCount(set->pools[pool]); }
  // Entries in use in the network's pools (queries excluded).
  uint32_t NetworkEntries() {
    uint32_t n = 0;
    for (int p = kPoolLink; p < kPoolCount; ++p) n += Used(static_cast<PrfPoolIndex>(p));
    return n;
  }
  bool HasMessage(const std::string& part) { return recorder.Count(part) > 0; }

  PrfSet* set = nullptr;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_PROFILE_SESSION_H
