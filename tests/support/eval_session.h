// A fixture for evaluator tests: the engine started as the core set-up starts it (retrieval's
// dispatch rows among it), partitions made by the partition fixture, word topics in the
// session's edited set, and per-partition states with their vectors.
#ifndef ZYN_TESTS_SUPPORT_EVAL_SESSION_H
#define ZYN_TESTS_SUPPORT_EVAL_SESSION_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/part_session.h"

namespace zyn_test {

// The descriptor of a stored-evaluation database.
inline std::string TinvDescriptor() {
  return "$control: 1\ndescriptor:\n{\ndata-table: t\n{\nvarwidth: TINV ht\n"
         "fixwidth: STAMP 2 SIGNED-INTEGER\nfixwidth: FLAG 2 UNSIGNED-INTEGER\n}\n}\n$$\n";
}

class EvalTest : public PartTest {
 protected:
  void SetUp() override {
    FwTest::SetUp();
    ASSERT_EQ(zynGblEngineStart(gsv, nullptr), 0);
    set = TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
    if (set == nullptr) {
      ASSERT_EQ(TpcSessionSetsOpen(gsv, nullptr), 0);
      set = TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
    }
    ASSERT_NE(set, nullptr);
  }
  void TearDown() override {
    for (RetPart* s : states_) RetPartFree(gsv, s, -2);
    states_.clear();
    for (EvProg* p : programs_) EvProgFree(gsv, p);
    programs_.clear();
    PartPkgClose(gsv);
    zynGblEngineStop(gsv);
    FwTest::TearDown();
  }

  // A partition of the documents, opened, with stored-evaluation databases when asked (set A,
  // and set B with two).
  PartDbs* Partition(const std::string& name, const std::vector<PartDoc>& docs, int sets = 0) {
    const std::string path = Make(name, docs);
    PartOpenReq q{};
    q.path = path.c_str();
    q.level = PART_LEVEL_ALL;
    q.sequence = -1;
    if (sets >= 1) q.sid = Tinv(name + "_a");
    if (sets >= 2) q.fourth = Tinv(name + "_b");
    PartDbs* r = nullptr;
    EXPECT_EQ(PartOpen(gsv, &r, &q), 0) << Messages();
    return r;
  }
  KdbHandle* Tinv(const std::string& name) {
    if (!std::filesystem::exists(dir / "tinv.ddd")) File("tinv.ddd", TinvDescriptor());
    return Create(dir / (name + ".sid"), dir / "tinv.ddd");
  }
  RetPart* State(PartDbs* part, uint16_t covered = 0, uint16_t remaining = 0) {
    RetPart* s = nullptr;
    EXPECT_EQ(RetPartNew(gsv, &s, nullptr, part, covered, remaining), 0) << Messages();
    if (s != nullptr) states_.push_back(s);
    return s;
  }
  void Free(RetPart* s) {
    for (size_t i = 0; i < states_.size(); ++i)
      if (states_[i] == s) states_.erase(states_.begin() + static_cast<long>(i));
    EXPECT_EQ(RetPartFree(gsv, s, 0), 0);
  }

  // A word topic of the operator (modifiers included) and argument.
  TopicId Word(const char* value, int32_t op = TPOP_WORD, int32_t argument = 0) {
    TopicId t = 0;
    EXPECT_EQ(TpcTopicCreate(gsv, set, &t, nullptr, op & TPOP_OP_MASK), 0);
    if (value != nullptr) {
      EXPECT_EQ(TpcTopicValueSet(gsv, t, value), 0);
    }
    EXPECT_EQ(TpcTopicOpSet(gsv, t, 3, op, argument, 0), 0);
    return t;
  }
  EvProg* Program(TopicId node) {
    EvProg* p = nullptr;
    EXPECT_EQ(EvProgNew(gsv, &p, node, 0), 0) << Messages();
    if (p != nullptr) programs_.push_back(p);
    return p;
  }

  // Evaluates program over the state at the width: one value per document (bits as 0 or 1).
  std::vector<int32_t> Eval(EvProg* program, RetPart* s, uint8_t width,
                            const std::vector<int>& input = {}, int* status = nullptr) {
    std::vector<uint8_t> out(4u * s->doc_count + 8, 0xEE);
    std::vector<uint8_t> in(s->bitset_size, 0);
    for (int d : input) in[d >> 3] |= static_cast<uint8_t>(1u << (d & 7));
    EvRequest r{};
    r.state = s;
    r.input = input.empty() ? nullptr : in.data();
    r.output = out.data();
    r.width = width;
    const int rc = EvPartEval(gsv, program, &r);
    if (status != nullptr) {
      *status = rc;
    } else {
      EXPECT_EQ(rc, 0) << Messages();
    }
    return Values(out.data(), s->doc_count, width);
  }
  static std::vector<int32_t> Values(const void* vector, uint32_t n, uint8_t width) {
    std::vector<int32_t> v(n);
    const auto* b = static_cast<const uint8_t*>(vector);
    for (uint32_t d = 0; d < n; ++d) {
      switch (width) {
        case 1:
          v[d] = (b[d >> 3] >> (d & 7)) & 1;
          break;
        case 8:
          v[d] = b[d];
          break;
        case 16: {
          uint16_t x;
          memcpy(&x, b + 2 * d, 2);
          v[d] = x;
          break;
        }
        default:
          memcpy(&v[d], b + 4 * d, 4);
          break;
      }
    }
    return v;
  }

  TopicSetDriver* set = nullptr;

 private:
  std::vector<RetPart*> states_;
  std::vector<EvProg*> programs_;
};

}  // namespace zyn_test

#endif
