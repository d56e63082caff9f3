// A public-API session for query-parse tests: a topic set to parse into (a set without a file
// under an edited set of write level 64), a build context over it, and a printer of topic trees
// in the notation of query_session.h ("Accrue(alpha+Many[50], ~beta)").
#ifndef ZYN_TESTS_SUPPORT_QPARSE_SESSION_H
#define ZYN_TESTS_SUPPORT_QPARSE_SESSION_H

#include <gtest/gtest.h>

#include <string>

#include <zyn/zyn.h>
#include "support/api_session.h"
#include "support/query_session.h"

namespace zyn_test {

class QParseTest : public ApiSessionTest {
 protected:
  void SetUp() override {
    ApiSessionTest::SetUp();
    ASSERT_EQ(TdrvTdbOpen(gsv, &base_, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0), 0);
    ASSERT_EQ(
        TdrvEditNew(gsv, &set_, base_, TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL64 | TPC_ACCESS_CREATE),
        0);
    ctx = PqBuildCtxNew(gsv, set_);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    if (HasFailure())
      for (const ApiMessage& m : recorder.messages) ADD_FAILURE() << "message: " << m.text;
    if (ctx != nullptr) PqBuildCtxFree(gsv, ctx);
    if (set_ != nullptr) TdrvEditFree(gsv, set_);
    if (base_ != nullptr) TdrvTdbClose(gsv, base_);
    ApiSessionTest::TearDown();
  }

  int32_t Int(TopicId t, int attribute) { return TPC_sugar_int(gsv, t, attribute); }
  std::string Text(TopicId t, int attribute) {
    const char* s = TPC_sugar_text(gsv, t, attribute);
    return s != nullptr ? s : "";
  }
  // A topic tree: a word as its value with its operator's name unless it is Stem, modifiers
  // after it; an operator as Op(children); "~" before a negated child, "[w]" after a weighted
  // one.
  std::string Tree(TopicId t, int depth = 0) {
    if (t == 0) return "<none>";
    if (depth > 40) return "...";
    const int32_t op = Int(t, TPC_ATTR_OP);
    const int row = op & TPOP_OP_MASK;
    std::string out;
    if (TpOp_isautodef(gsv, row)) {
      if (row != TPOP_STEM) out += RowName(row) + " ";
      return out + Text(t, TPC_ATTR_VALUE) + Mods(op);
    }
    out = OpText(op) + "(";
    int k = 0;
    for (TopicId l = static_cast<TopicId>(Int(t, TPC_ATTR_CLINK)); l != 0;
         l = static_cast<TopicId>(Int(l, TPC_ATTR_CNEXT))) {
      if (k++ > 0) out += ", ";
      const int32_t w = Int(l, TPC_ATTR_WEIGHT);
      if (w & TPC_WEIGHT_NEGATE) out += "~";
      out += Tree(static_cast<TopicId>(Int(l, TPC_ATTR_CNODE)), depth + 1);
      if ((w & TPC_WEIGHT_MASK) != TPC_WEIGHT_NONE)
        out += "[" + std::to_string(w & TPC_WEIGHT_MASK) + "]";
    }
    return out + ")";
  }

  // ZynQueryParse of text (or the items) into the test's set: the tree, "<none>" for no tree,
  // or "<fail>".
  std::string Parse(const char* text, intptr_t parser = 0, ZynQHistory* history = nullptr,
                    uint16_t item_count = 0, const ZynQueryItem* const* items = nullptr) {
    TopicId tree = 0;
    const int status = ZynQueryParse(session, parser, text, item_count, items, &tree, 0, nullptr,
                                     history, nullptr, ctx);
    if (status < 0) {
      EXPECT_EQ(tree, 0u);
      return "<fail>";
    }
    return Tree(tree);
  }

  PqBuildCtx* ctx = nullptr;

 private:
  TopicSetDriver* base_ = nullptr;
  TopicSetDriver* set_ = nullptr;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_QPARSE_SESSION_H
