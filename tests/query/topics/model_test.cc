// Random edits against a plain in-memory graph: first on a writable topic database, then on an
// edited set over that database opened read-only. After every step the chains of children and
// parents, names and values agree with the model, the name and value orders are sorted and hold
// exactly the model's texts, new indexes come from the free chains last freed first (and the
// free chains hold exactly the freed indexes); the database reopened reads the same, and the
// edited set leaves its base's file as it was.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/topic_session.h"

namespace {

using zyn_test::kSystemWrite;
using zyn_test::ScratchDir;
using zyn_test::TopicTest;

struct MTopic {
  bool alive = true;
  int32_t op = 0;
  std::string name;
  std::string value;
  std::vector<uint32_t> children;  // link indexes in child order
  std::vector<uint32_t> parents;   // link indexes, newest first
};

struct MLink {
  uint32_t parent;
  uint32_t child;
};

struct Model {
  std::map<uint32_t, MTopic> topics;
  std::map<uint32_t, MLink> links;
  std::vector<uint32_t> free_topics;  // last freed at the back
  std::vector<uint32_t> free_links;
  uint32_t next_topic = 1;
  uint32_t next_link = 1;

  uint32_t TakeTopic() {
    if (free_topics.empty()) return next_topic++;
    const uint32_t t = free_topics.back();
    free_topics.pop_back();
    return t;
  }
  uint32_t TakeLink() {
    if (free_links.empty()) return next_link++;
    const uint32_t l = free_links.back();
    free_links.pop_back();
    return l;
  }
  bool NameTaken(const std::string& name) const {
    for (const auto& [i, t] : topics)
      if (t.alive && strcasecmp(t.name.c_str(), name.c_str()) == 0) return true;
    return false;
  }
  // True when target lies in the subtree of from.
  bool Below(uint32_t from, uint32_t target) const {
    if (from == target) return true;
    for (uint32_t l : topics.at(from).children)
      if (Below(links.at(l).child, target)) return true;
    return false;
  }
  void Unlink(uint32_t l) {
    const MLink k = links.at(l);
    auto& c = topics[k.parent].children;
    c.erase(std::find(c.begin(), c.end(), l));
    auto& p = topics[k.child].parents;
    p.erase(std::find(p.begin(), p.end(), l));
    links.erase(l);
    free_links.push_back(l);
  }
  std::vector<uint32_t> Alive() const {
    std::vector<uint32_t> out;
    for (const auto& [i, t] : topics)
      if (t.alive) out.push_back(i);
    return out;
  }
};

class TpcModelTest : public TopicTest {
 protected:
  TopicId Id(uint32_t index) const { return set_->base | index; }
  TopicId LinkId(uint32_t index) const { return set_->link_base | index; }

  std::string Word6() {
    std::string s;
    for (int i = 0; i < 6; ++i) {
      const int c = static_cast<int>(rng_() % 52);
      s += static_cast<char>(c < 26 ? 'a' + c : 'A' + c - 26);
    }
    return s;
  }

  void Step() {
    const std::vector<uint32_t> alive = m_.Alive();
    // Out of 20: 6 creates, 7 links, 1 unlink, 2 renames, 2 values, 2 deletes.
    const int roll = alive.size() < 8 ? 0 : static_cast<int>(rng_() % 20);
    const int what = roll < 6    ? 0
                     : roll < 13 ? 2
                     : roll < 14 ? 5
                     : roll < 16 ? 6
                     : roll < 18 ? 7
                                 : 8;
    auto pick = [&] { return alive[rng_() % alive.size()]; };
    switch (what) {
      case 0:
      case 1: {  // a new topic: a named group, an unnamed group or a word
        const int kind = static_cast<int>(rng_() % 3);
        MTopic t;
        t.op = kind == 2 ? TPOP_WORD : (kind == 1 ? TPOP_OR : TPOP_AND);
        std::string text = Word6();
        while (kind == 0 && m_.NameTaken(text)) text = Word6();
        if (kind == 0) t.name = text;
        if (kind == 2) t.value = text;
        const uint32_t index = m_.TakeTopic();
        TopicId id = 0;
        ASSERT_EQ(TpcTopicCreate(gsv, set_, &id, kind == 1 ? nullptr : text.c_str(), t.op), 0);
        ASSERT_EQ(id, Id(index)) << "a new topic takes the last freed index";
        m_.topics[index] = t;
        break;
      }
      case 2:
      case 3:
      case 4: {  // a link where it makes no cycle
        const uint32_t parent = pick(), child = pick();
        if (m_.topics[parent].op == TPOP_WORD || m_.Below(child, parent)) break;
        const int32_t position = static_cast<int32_t>(rng_() % 5) - 1;
        const uint32_t index = m_.TakeLink();
        TopicId link = 0;
        ASSERT_EQ(TpcTopicLink(gsv, &link, Id(parent), Id(child), position, nullptr, 0), 0);
        ASSERT_EQ(link, LinkId(index));
        m_.links[index] = {parent, child};
        auto& c = m_.topics[parent].children;
        const size_t at = position < 0 || static_cast<size_t>(position) >= c.size()
                              ? c.size()
                              : static_cast<size_t>(position);
        c.insert(c.begin() + static_cast<long>(at), index);
        auto& p = m_.topics[child].parents;
        p.insert(p.begin(), index);
        break;
      }
      case 5: {  // an unlink
        if (m_.links.empty()) break;
        auto it = m_.links.begin();
        std::advance(it, static_cast<long>(rng_() % m_.links.size()));
        const uint32_t l = it->first;
        ASSERT_EQ(TpcTopicUnlink(gsv, LinkId(l)), 0);
        m_.Unlink(l);
        break;
      }
      case 6: {  // a rename of a named group
        const uint32_t t = pick();
        MTopic& topic = m_.topics[t];
        if (topic.op != TPOP_AND) break;
        std::string name = Word6();
        while (m_.NameTaken(name)) name = Word6();
        ASSERT_EQ(TpcTopicRename(gsv, Id(t), name.c_str()), 0);
        topic.name = name;
        break;
      }
      case 7: {  // a new value of a word
        const uint32_t t = pick();
        if (m_.topics[t].op != TPOP_WORD) break;
        const std::string value = rng_() % 4 == 0 ? m_.topics[pick()].value : Word6();
        if (value.empty()) break;
        ASSERT_EQ(TpcTopicValueSet(gsv, Id(t), value.c_str()), 0);
        m_.topics[t].value = value;
        break;
      }
      default: {  // a delete without cascade: parents, then children, then the topic
        const uint32_t t = pick();
        ASSERT_EQ(TpcTopicDelete(gsv, Id(t), 0), 0);
        MTopic& topic = m_.topics[t];
        while (!topic.parents.empty()) m_.Unlink(topic.parents.front());
        while (!topic.children.empty()) m_.Unlink(topic.children.front());
        topic = MTopic{};
        topic.alive = false;
        m_.free_topics.push_back(t);
        break;
      }
    }
  }

  std::vector<uint32_t> Chain(TopicId start_owner, int head, int next, bool links) {
    std::vector<uint32_t> out;
    uint32_t at = static_cast<uint32_t>(Int(start_owner, head)) & TPC_INDEX_MASK;
    while (at != 0 && out.size() <= 2 * (m_.next_topic + m_.next_link)) {
      out.push_back(at);
      at = static_cast<uint32_t>(Int(links ? LinkId(at) : Id(at), next)) & TPC_INDEX_MASK;
    }
    return out;
  }

  void Check() {
    std::multiset<std::string> names, values;
    for (const auto& [i, t] : m_.topics) {
      const TopicId id = Id(i);
      if (!t.alive) {
        ASSERT_EQ(Int(id, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, TPC_FLAG_DELETED) << i;
        continue;
      }
      ASSERT_EQ(Int(id, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, 0) << i;
      ASSERT_EQ(Int(id, TPC_ATTR_OP), t.op) << i;
      ASSERT_EQ(Text(id, TPC_ATTR_NAME), t.name) << i;
      ASSERT_EQ(Text(id, TPC_ATTR_VALUE), t.value) << i;
      std::vector<TopicId> want_children, want_parents;
      for (uint32_t l : t.children) want_children.push_back(Id(m_.links.at(l).child));
      for (uint32_t l : t.parents) want_parents.push_back(Id(m_.links.at(l).parent));
      ASSERT_EQ(Children(id), want_children) << i;
      ASSERT_EQ(Parents(id), want_parents) << i;
      if (!t.name.empty()) names.insert(t.name);
      if (!t.value.empty()) values.insert(t.value);
    }
    CheckOrder(TPC_HDR_NAMES, TPC_ATTR_NAMEIDX, TPC_ATTR_NAME, names);
    CheckOrder(TPC_HDR_VALUES, TPC_ATTR_VALUEIDX, TPC_ATTR_VALUE, values);
    std::vector<uint32_t> free_topics(m_.free_topics.rbegin(), m_.free_topics.rend());
    std::vector<uint32_t> free_links(m_.free_links.rbegin(), m_.free_links.rend());
    ASSERT_EQ(Chain(Id(0), TPC_ATTR_PLINK, TPC_ATTR_PLINK, false), free_topics);
    ASSERT_EQ(Chain(LinkId(0), TPC_ATTR_PNEXT, TPC_ATTR_PNEXT, true), free_links);
  }

  void CheckOrder(int header, int index_attribute, int text_attribute,
                  const std::multiset<std::string>& want) {
    intptr_t count = 0;
    ASSERT_EQ(TpcSetValueGet(gsv, set_, header, &count), 0);
    ASSERT_EQ(static_cast<size_t>(count), want.size());
    std::multiset<std::string> got;
    std::string previous;
    for (intptr_t p = 0; p < count; ++p) {
      const auto topic = static_cast<TopicId>(Int(Id(static_cast<uint32_t>(p)), index_attribute));
      const std::string text = Text(topic, text_attribute);
      ASSERT_LE(strcasecmp(previous.c_str(), text.c_str()), 0) << "position " << p;
      previous = text;
      got.insert(text);
    }
    ASSERT_EQ(got, want);
  }

  void Run(int steps) {
    for (int i = 0; i < steps; ++i) {
      ASSERT_NO_FATAL_FAILURE(Step()) << "step " << i;
      if (i % 10 == 9 || i == steps - 1) {
        ASSERT_NO_FATAL_FAILURE(Check()) << "step " << i;
      }
    }
  }

  std::mt19937 rng_{20240501};
  Model m_;
  TopicSetDriver* set_ = nullptr;
};

TEST_F(TpcModelTest, RandomEditsAgreeWithAPlainGraph) {
  const std::string path = dir / "model.std";
  set_ = Db(path, kSystemWrite, true);
  ASSERT_NE(set_, nullptr);
  ASSERT_NO_FATAL_FAILURE(Run(1500));
  CloseNow(set_);
  const std::string bytes = ScratchDir::Read(path);
  // Reopened read-only (a writable open would purge the unparented unnamed topics).
  set_ = Db(path, TPC_ACCESS_SYSTEM);
  ASSERT_NE(set_, nullptr);
  ASSERT_NO_FATAL_FAILURE(Check());
  // An edited set over it goes on with the same model; the base's file stays as it was.
  TopicSetDriver* base = set_;
  set_ = Edit(base);
  ASSERT_NE(set_, nullptr);
  ASSERT_NO_FATAL_FAILURE(Check());
  ASSERT_NO_FATAL_FAILURE(Run(1500));
  CloseNow(set_);
  CloseNow(base);
  EXPECT_EQ(ScratchDir::Read(path), bytes);
}

}  // namespace
