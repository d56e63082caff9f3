// A session fixture for topic-set tests: topic databases in a scratch folder, edited sets over
// them, the session's own sets, and helpers that make, link and read topics through the exported
// functions. Every set a test makes is closed at the end of the test, newest first.
#ifndef ZYN_TESTS_SUPPORT_TOPIC_SESSION_H
#define ZYN_TESTS_SUPPORT_TOPIC_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/scratch_session.h"

namespace zyn_test {

// Access of a writable system set with stamps counted up, and of a user set counting down.
inline constexpr uint32_t kSystemWrite = TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL128 | TPC_ACCESS_WRITE;
inline constexpr uint32_t kUserWrite = TPC_ACCESS_USER | TPC_ACCESS_LEVEL128 | TPC_ACCESS_WRITE;

class TopicTest : public ScratchSessionTest {
 protected:
  void TearDown() override {
    // A failing test shows what the library reported.
    if (HasFailure())
      for (const Message& m : recorder.messages)
        ADD_FAILURE() << "message " << m.code << " (class " << m.cls << "): " << m.text;
    for (auto it = sets_.rbegin(); it != sets_.rend(); ++it) Close(*it);
    sets_.clear();
    TpcSessionSetsClose(gsv);
    ScratchSessionTest::TearDown();
  }

  void Close(TopicSetDriver* set) {
    if (set == nullptr) return;
    if (set->kind == TPC_KIND_EDIT)
      TdrvEditFree(gsv, set);
    else
      TdrvTdbClose(gsv, set);
  }
  // Closes one set now (it is not closed again at the end).
  void CloseNow(TopicSetDriver*& set) {
    for (auto it = sets_.begin(); it != sets_.end(); ++it)
      if (*it == set) {
        sets_.erase(it);
        break;
      }
    Close(set);
    set = nullptr;
  }

  // A topic database at path: created with TPC_ACCESS_CREATE when create is set.
  TopicSetDriver* Db(const std::string& path, uint32_t access, bool create = false) {
    TopicSetDriver* set = nullptr;
    if (TdrvTdbOpen(gsv, &set, path.c_str(), access | (create ? TPC_ACCESS_CREATE : 0), 1) != 0)
      return nullptr;
    sets_.push_back(set);
    return set;
  }
  // An edited set over base.
  TopicSetDriver* Edit(TopicSetDriver* base, uint32_t access = TPC_ACCESS_SYSTEM |
                                                               TPC_ACCESS_LEVEL128 |
                                                               TPC_ACCESS_CREATE) {
    TopicSetDriver* set = nullptr;
    if (TdrvEditNew(gsv, &set, base, access) != 0) return nullptr;
    sets_.push_back(set);
    return set;
  }
  // A set without a file and an edited set over it (the session's sets without a root).
  TopicSetDriver* Scratch() {
    if (TpcSessionSetsOpen(gsv, nullptr) != 0) return nullptr;
    return TpcSessionSetGet(gsv, TPC_SET_EDIT, 0);
  }

  // An edited set of write level 64 over a set without a file: changes count no stamps, so
  // nothing propagates up the trees.
  TopicSetDriver* Flat() {
    TopicSetDriver* base = nullptr;
    if (TdrvTdbOpen(gsv, &base, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0) != 0)
      return nullptr;
    sets_.push_back(base);
    return Edit(base, TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL64 | TPC_ACCESS_CREATE);
  }

  TopicId Make(TopicSetDriver* set, const char* name, int32_t op) {
    TopicId t = 0;
    EXPECT_EQ(TpcTopicCreate(gsv, set, &t, name, op), 0) << (name ? name : "");
    return t;
  }
  TopicId Word(TopicSetDriver* set, const char* value, int32_t op = TPOP_WORD) {
    return Make(set, value, op);
  }
  TopicId Link(TopicId parent, TopicId child, int32_t position = -1,
               const TpcWeight* weight = nullptr) {
    TopicId link = 0;
    EXPECT_EQ(TpcTopicLink(gsv, &link, parent, child, position, weight, 0), 0);
    return link;
  }

  std::string Text(TopicId id, int attribute) {
    const char* t = TPC_sugar_text(gsv, id, attribute);
    return t != nullptr ? t : "";
  }
  int32_t Int(TopicId id, int attribute) { return TPC_sugar_int(gsv, id, attribute); }

  std::vector<TopicId> Children(TopicId topic) {
    std::vector<TopicId> out;
    for (TopicId l = static_cast<TopicId>(Int(topic, TPC_ATTR_CLINK)); l != 0 && out.size() < 1000;
         l = static_cast<TopicId>(Int(l, TPC_ATTR_CNEXT)))
      out.push_back(static_cast<TopicId>(Int(l, TPC_ATTR_CNODE)));
    return out;
  }
  std::vector<TopicId> Parents(TopicId topic) {
    std::vector<TopicId> out;
    for (TopicId l = static_cast<TopicId>(Int(topic, TPC_ATTR_PLINK)); l != 0 && out.size() < 1000;
         l = static_cast<TopicId>(Int(l, TPC_ATTR_PNEXT)))
      out.push_back(static_cast<TopicId>(Int(l, TPC_ATTR_PNODE)));
    return out;
  }
  // The query text of a tree (flags of TPCbplus_print).
  std::string Print(TopicId topic, int flags = 0) {
    char buffer[4096];
    const char* t = TPCbplus_print(gsv, topic, buffer, sizeof buffer, flags);
    return t != nullptr ? t : "";
  }

  std::vector<TopicSetDriver*> sets_;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_TOPIC_SESSION_H
