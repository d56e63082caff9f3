// A session fixture for query-parse tests: a topic set to build into, settings records, and the
// compact notations the tests compare parse trees and topic trees in.
//
// Parse nodes print as: a leaf by its text (with "Op:" before it when its operator is not
// _Leaf, and a trailing "'" when it is quoted); a filter as field<op>value; an operator node as
// Op(operands) with "!" after it when it is open. Topics print as: a word by its value (with
// the operator name before it unless it is the default given to the printer), modifiers as
// "+Many", "+Case", ... after it, an argument as "/n"; a filter as field<op>value; an In topic
// as In[zones](children); an operator as Op(children). A child is preceded by "~" when its link
// is negated and followed by "[w]" when its link weight is given.
#ifndef ZYN_TESTS_SUPPORT_QUERY_SESSION_H
#define ZYN_TESTS_SUPPORT_QUERY_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/topic_session.h"

namespace zyn_test {

// The built-in name of an operator row.
inline std::string RowName(int row) {
  static const char* const kNames[] = {
      "None",      "_Assign",  "Not",      "Case",    "Many",      "Accrue",     "Or",
      "_Average",  "And",      "_System",  "_Sql",    "All",       "Paragraph",  "Sentence",
      "Phrase",    "Any",      "Topic",    "Field",   "Word",      "Stem",       "Soundex",
      "Thesaurus", "Wildcard", "=",        ">",       "<",         ">=",         "<=",
      "Substring", "Starts",   "Ends",     "Matches", "_Sec",      "Through",    "Contains",
      "Typo",      "Suggest",  "_Leaf",    "_Comb",   "_Phrs",     "Near",       "Recent",
      "_ZoneType", "In",       "Order",    "Sum",     "Product",   "Complement", "YesNo",
      "TopicRef",  "When",     "_BackRef", "Fuzzy",   "Like",      "FreeText",   "LogSum",
      "Mult",      "Log",      "Freq",     "Norm",    "_TypoEqual"};
  return row >= 0 && row < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[row] : "?";
}

inline std::string Mods(int32_t op) {
  std::string s;
  const struct {
    int32_t bit;
    const char* name;
  } kMods[] = {{TPOP_MOD_NOT, "+Not"},           {TPOP_MOD_CASE, "+Case"},
               {TPOP_MOD_MANY, "+Many"},         {TPOP_MOD_ORDER, "+Order"},
               {TPOP_MOD_TOPICREF, "+TopicRef"}, {TPOP_MOD_FREQ, "+Freq"},
               {TPOP_MOD_NORM, "+Norm"}};
  for (const auto& m : kMods)
    if (op & m.bit) s += m.name;
  return s;
}

// The name of an operator code: its row and its modifiers ("Near+Order").
inline std::string OpText(int32_t op) {
  return RowName(op & TPOP_OP_MASK) + Mods(op);
}

class QueryTest : public TopicTest {
 protected:
  void SetUp() override {
    TopicTest::SetUp();
    set = Flat();
    ASSERT_NE(set, nullptr);
    ctx = PqBuildCtxNew(gsv, set);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    PqBuildCtxFree(gsv, ctx);
    for (PqParser* s : states_) PqDestroy(gsv, s);
    states_.clear();
    TopicTest::TearDown();
  }

  // Settings whose three default operators are given (0: none).
  static QParserSettings Settings(int32_t leaf = TPOP_WORD, int32_t phrase = TPOP_PHRASE,
                                  int32_t comb = TPOP_OR) {
    QParserSettings s{};
    s.op_defleaf = static_cast<uint32_t>(leaf);
    s.op_defphrs = static_cast<uint32_t>(phrase);
    s.op_defcomb = static_cast<uint32_t>(comb);
    return s;
  }

  // A parser state kept until the end of the test.
  PqParser* State() {
    PqParser* s = nullptr;
    EXPECT_EQ(PqCreate(gsv, &s), 0);
    if (s != nullptr) states_.push_back(s);
    return s;
  }

  // ---- Parse nodes ----

  std::string Word(PqParser* s, PqWordRef ref) {
    char buffer[1024];
    const char* t = PqIdnToStr(gsv, s, ref, buffer, sizeof buffer);
    return t != nullptr ? t : "<null>";
  }
  std::string Node(PqParser* s, const PqNode* n) {
    if (n == nullptr) return "<none>";
    std::string out;
    if (n->negated) out += "~";
    if (n->kind == PQ_NODE_LEAF) {
      if (n->op != TPOP_LEAF) out += OpText(n->op) + ":";
      out += Word(s, n->word);
      if (n->argument) out += "/" + std::to_string(n->argument);
      if (n->quoted) out += "'";
    } else if (n->kind == PQ_NODE_FILTER) {
      out += Word(s, n->word) + "<" + OpText(n->op) + ">" + (n->value ? n->value : "");
    } else {
      out += OpText(n->op);
      if (n->argument) out += "/" + std::to_string(n->argument);
      if (!n->closed) out += "!";
      out += "(";
      for (uint16_t i = 0; i < n->count; ++i) {
        if (i > 0) out += ", ";
        out += Node(s, n->operands[i]);
      }
      out += ")";
    }
    if (n->weight != PQ_NO_WEIGHT) out += "[" + std::to_string(n->weight) + "]";
    if (n->bracket_arg) out += "{" + std::to_string(n->bracket_arg) + "}";
    if (n->case_flag) out += "+case";
    if (n->many) out += "+many";
    if (n->freq) out += "+freq";
    if (n->norm) out += "+norm";
    return out;
  }
  // The parse tree of a text in the simple language, or "<fail>".
  std::string Parse(const std::string& text, const QParserSettings& settings) {
    PqParser* s = State();
    if (s == nullptr || PqParse(gsv, s, &settings, nullptr, text.c_str()) != 0) return "<fail>";
    return Node(s, s->result);
  }
  // In the explicit language.
  std::string ParseExplicit(const std::string& text, const QParserSettings& settings) {
    PqParser* s = nullptr;
    if (PqxCreate(gsv, &s) != 0) return "<fail>";
    states_.push_back(s);
    PqxLexer lexer;
    PqxLexInit(gsv, &lexer);
    if (PqxParse(gsv, s, &settings, nullptr, &lexer, text.c_str()) != 0) return "<fail>";
    // The state keeps a pointer to the lexer: it is not used after the parse.
    s->lexer = nullptr;
    return Node(s, s->result);
  }

  // ---- Topics ----

  std::string Zones(TopicId in) {
    TpcZoneSpec* spec = nullptr;
    if (TpcZoneOfTopic(gsv, in, &spec) != 0 || spec == nullptr) return "?";
    std::string out;
    for (uint16_t i = 0; i < spec->zone_count; ++i) {
      if (i > 0) out += "; ";
      out += TPC_ZONE_TEXT(spec, spec->zones[i].name);
      if (spec->zones[i].expression != 0) out += " when " + Cond(spec, spec->zones[i].expression);
    }
    TpcZoneSpecDestroy(gsv, spec);
    return out;
  }
  static std::string Cond(const TpcZoneSpec* spec, int n) {
    const TpcZoneNode& c = spec->nodes[n - 1];
    if (c.kind == 1)
      return std::string(TPC_ZONE_TEXT(spec, c.left)) + OpText(c.op) + TPC_ZONE_TEXT(spec, c.right);
    std::string out = OpText(c.op) + "(";
    int k = 0;
    for (int child = c.first; child != 0; child = spec->nodes[child - 1].next) {
      if (k++ > 0) out += ", ";
      out += Cond(spec, child);
    }
    return out + ")";
  }
  std::string Topic(TopicId t, int32_t default_leaf = TPOP_WORD, int depth = 0) {
    if (t == 0) return "<none>";
    if (depth > 50) return "...";
    const int32_t op = Int(t, TPC_ATTR_OP);
    const int row = op & TPOP_OP_MASK;
    std::string out;
    if (TpOp_isautodef(gsv, row)) {
      if ((op & ~TPOP_MOD_MASK) != default_leaf) out += RowName(row) + " ";
      out += Text(t, TPC_ATTR_VALUE) + Mods(op);
      if (Int(t, TPC_ATTR_OPARG)) out += "/" + std::to_string(Int(t, TPC_ATTR_OPARG));
      return out;
    }
    if (TpOp_isfilter(gsv, row)) {
      char field[TPC_FILTER_FIELD_SIZE];
      int32_t fop = 0;
      char* value = nullptr;
      if (TPC_filter_dissect(gsv, t, field, sizeof field, &fop, &value) != 0) return "<filter?>";
      out = std::string(field) + OpText(fop) + (value ? value : "");
      HEAP_free_huge(gsv, nullptr, value);
      return out;
    }
    out = OpText(op);
    if (Int(t, TPC_ATTR_OPARG)) out += "/" + std::to_string(Int(t, TPC_ATTR_OPARG));
    if (row == TPOP_IN) out += "[" + Zones(t) + "]";
    out += "(";
    int k = 0;
    for (TopicId l = static_cast<TopicId>(Int(t, TPC_ATTR_CLINK)); l != 0;
         l = static_cast<TopicId>(Int(l, TPC_ATTR_CNEXT))) {
      if (k++ > 0) out += ", ";
      const int32_t w = Int(l, TPC_ATTR_WEIGHT);
      if (w & TPC_WEIGHT_NEGATE) out += "~";
      out += Topic(static_cast<TopicId>(Int(l, TPC_ATTR_CNODE)), default_leaf, depth + 1);
      if ((w & TPC_WEIGHT_MASK) != TPC_WEIGHT_NONE)
        out += "[" + std::to_string(w & TPC_WEIGHT_MASK) + "]";
    }
    return out + ")";
  }

  // Builds a text of the simple language into the test's set: the topic tree, with the root's
  // negation ("~") and weight ("[w]") around it, or "<fail>" / "<none>".
  std::string Build(const std::string& text, const QParserSettings& settings,
                    int32_t default_leaf = TPOP_WORD, TopicId* out = nullptr) {
    PqParseRequest r = {text.c_str(), &settings, &hooks, ctx, 0, 0, 0};
    const int status = PqParseToTopic(gsv, &r);
    if (out != nullptr) *out = r.result;
    if (status < 0) return "<fail>";
    return Decorated(r.result, r.root_weight, r.root_negated, default_leaf);
  }
  std::string BuildExplicit(const std::string& text, const QParserSettings& settings,
                            int32_t default_leaf = TPOP_WORD, TopicId* out = nullptr) {
    PqxLexer lexer;
    PqxLexInit(gsv, &lexer);
    PqxRequest r = {text.c_str(), &settings, &hooks, ctx, &lexer, 0, 0, 0};
    const int status = PqParseExplicit(gsv, &r);
    if (out != nullptr) *out = r.result;
    if (status < 0) return "<fail>";
    return Decorated(r.result, r.root_weight, r.root_negated, default_leaf);
  }
  std::string Decorated(TopicId t, int weight, int negated, int32_t default_leaf) {
    std::string s = (negated ? "~" : "") + Topic(t, default_leaf);
    if (weight != PQ_NO_WEIGHT) s += "[" + std::to_string(weight) + "]";
    return s;
  }

  TopicSetDriver* set = nullptr;
  PqBuildCtx* ctx = nullptr;
  QParserHooks hooks{};
  std::vector<PqParser*> states_;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_QUERY_SESSION_H
