// The topic-index merge: topic by topic, the sources' stored results land at each source's
// documents in the merged index (bits at a source that starts inside a byte, score bytes, leading
// units skipped), a topic only the first source has gets zeros for the others, a topic whose
// stamps differ is not merged, differing topic-set stamps are refused, and a missing source index
// skips the merge (the callback's answer decides its result).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/part_session.h"

namespace {

using zyn_test::FakeTopics;
using zyn_test::PartTest;

const char kSidClass[] =
    "$control: 1\ndescriptor:\n{\n"
    "data-table: t\n{\nfixwidth: STAMP 4 UNSIGNED-INTEGER\n"
    "fixwidth: FLAG 2 UNSIGNED-INTEGER\nvarwidth: TINV ht\n}\n"
    "data-table: g\n{\nfixwidth: NUMDOCS 4 UNSIGNED-INTEGER\n"
    "fixwidth: TOPSTAMP_MAJ 4 UNSIGNED-INTEGER\n"
    "fixwidth: TOPSTAMP_MIN 4 UNSIGNED-INTEGER\n"
    "fixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n}\n}\n$$\n";

struct Stored {
  uint32_t stamp;
  uint16_t flag;
  std::vector<uint8_t> bytes;
};

class TmrgTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    cls_ = File("tsid.ddd", kSidClass);
    topics_.Install(gsv);
    // The results are stored as the evaluation stores them (the retrieval package's writer).
    topics_.hook.result_write = [](Gsv* g, KdbHandle* index, uint16_t count, int32_t id,
                                   int16_t stamp, const void* vector, int width) {
      FakeTopics::self->calls.push_back("write " + std::to_string(id));
      PartDbs part{};
      RetPart state{};
      state.part = &part;
      state.doc_count = count;
      state.bitset_size = static_cast<uint16_t>((count + 7) / 8);
      if (RetPartTinvBind(g, &state.set_a, index) != 0) return 1;
      state.set_a_tried = state.set_b_tried = 1;
      return EvPartResultWrite(g, id, stamp, vector, static_cast<uint8_t>(width), &state);
    };
  }

  // A source topic index <name>.sid with the documents, the set stamps and the topics by id.
  void Source(const std::string& name, uint32_t docs, uint32_t major,
              const std::vector<Stored>& topics) {
    KdbHandle* db = Create(dir / (name + ".sid"), cls_);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "NUMDOCS", 0, static_cast<int32_t>(docs)), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "TOPSTAMP_MAJ", 0, static_cast<int32_t>(major)), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, db, "TOPSTAMP_MIN", 0, 5), 0);
    for (size_t t = 0; t < topics.size(); ++t) {
      const auto id = static_cast<int32_t>(t);
      ASSERT_EQ(KDBN_write_integer(gsv, db, "STAMP", id, static_cast<int32_t>(topics[t].stamp)), 0);
      ASSERT_EQ(KDBN_write_integer(gsv, db, "FLAG", id, topics[t].flag), 0);
      ASSERT_EQ(KDBN_write_entry(gsv, db, "TINV", id, topics[t].bytes.data(),
                                 static_cast<int32_t>(topics[t].bytes.size())),
                0);
    }
    ASSERT_EQ(Close(db), 0);
    paths_.push_back(dir / name);
  }

  int Run(KdbHandle* target, int32_t skip = 0, TmrgSkipFn callback = nullptr) {
    sources_.clear();
    for (const std::string& p : paths_) sources_.push_back(p.c_str());
    TmrgReq q{};
    q.topic_set = "system";
    q.target_path = "merged";
    q.target = target;
    q.sources = sources_.data();
    q.source_count = static_cast<uint16_t>(sources_.size());
    q.stamp_did = 77;
    q.skip = skip;
    q.skip_callback = callback;
    return TmrgDrvRun(gsv, &q);
  }

  // The stored result of id as the documents it marks (bits) or its bytes (scores).
  std::vector<uint8_t> Read(KdbHandle* db, int32_t id, uint32_t docs, bool* bytes) {
    const auto flag = static_cast<uint16_t>(Int(db, "FLAG", id));
    *bytes = (flag & 0x8000) != 0;
    std::vector<uint8_t> v(docs + 8, 0);
    if (flag == 0xFFFF) return v;
    const int32_t size = KDBN_entry_size(gsv, db, "TINV", id);
    std::vector<uint8_t> raw(static_cast<size_t>(std::max(size, 0)));
    if (size > 0) {
      EXPECT_EQ(KDBN_read_entry(gsv, db, "TINV", id, raw.data(), size), 0);
    }
    const uint32_t skip = flag & 0x7FFF;
    std::vector<uint8_t> out;
    if (*bytes) {
      out.assign(docs, 0);
      for (size_t k = 0; k < raw.size(); ++k) out[skip + k] = raw[k];
      return out;
    }
    for (size_t k = 0; k < raw.size(); ++k)
      for (int b = 0; b < 8; ++b)
        if ((raw[k] >> b) & 1) out.push_back(static_cast<uint8_t>((skip + k) * 8 + b));
    return out;
  }

  std::string cls_;
  FakeTopics topics_;
  std::vector<std::string> paths_;
  std::vector<const char*> sources_;
};

TEST_F(TmrgTest, TopicsLandAtEachSourcesDocuments) {
  // A: 12 documents; topic 1 bits {0, 2, 11}, topic 2 bits {1}, topic 3 scores 50 at 3, 70 at 5.
  Source(
      "a", 12, 11,
      {{0, 0xFFFF, {}}, {101, 0, {0x05, 0x08}}, {202, 0, {0x02}}, {303, 0x8000 | 3, {50, 0, 70}}});
  // B: 20 documents from document 12 (inside a byte); topic 1 bits {9, 14} after one skipped
  // byte; topic 2 with another stamp; no topic 3.
  Source("b", 20, 11, {{0, 0xFFFF, {}}, {101, 1, {0x42}}, {999, 0, {0x01}}});
  KdbHandle* target = Create(dir / "merged.sid", cls_);
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(Run(target), 0) << Messages();
  EXPECT_EQ(Int(target, "NUMDOCS", 0), 32);
  EXPECT_EQ(Int(target, "TOPSTAMP_MAJ", 0), 11);
  EXPECT_EQ(Int(target, "TOPSTAMP_MIN", 0), 5);
  EXPECT_EQ(Int(target, "_DIDSTAMP", 0), 77);
  bool bytes = false;
  EXPECT_EQ(Read(target, 1, 32, &bytes), (std::vector<uint8_t>{0, 2, 11, 21, 26}));
  EXPECT_FALSE(bytes);
  EXPECT_EQ(Int(target, "STAMP", 1), 101);
  // Topic 2's stamps differ: it is not merged.
  EXPECT_EQ(KDBN_num_entries(gsv, target, "STAMP") > 2 ? Int(target, "STAMP", 2) : 0, 0);
  // Topic 3 only in A: B's documents are zero.
  std::vector<uint8_t> want(32, 0);
  want[3] = 50;
  want[5] = 70;
  EXPECT_EQ(Read(target, 3, 32, &bytes), want);
  EXPECT_TRUE(bytes);
  EXPECT_EQ(topics_.calls, (std::vector<std::string>{"write 1", "write 3"}));
}

TEST_F(TmrgTest, DifferingSetStampsAreRefused) {
  Source("a", 4, 11, {{0, 0xFFFF, {}}, {101, 0, {0x01}}});
  Source("b", 4, 12, {{0, 0xFFFF, {}}, {101, 0, {0x01}}});
  KdbHandle* target = Create(dir / "merged.sid", cls_);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(Run(target), TMRG_E_STAMPS);
  EXPECT_TRUE(recorder.Has(TMRG_E_STAMPS));
}

int Answer(Gsv*, void*, uintptr_t first, uintptr_t, KdbHandle*) {
  return static_cast<int>(first);
}

TEST_F(TmrgTest, AMissingSourceIndexSkipsTheMerge) {
  Source("a", 4, 11, {{0, 0xFFFF, {}}, {101, 0, {0x01}}});
  paths_.push_back(dir / "none");
  KdbHandle* target = Create(dir / "merged.sid", cls_);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(Run(target), 0);
  EXPECT_TRUE(topics_.calls.empty());
  sources_.clear();
  for (const std::string& p : paths_) sources_.push_back(p.c_str());
  TmrgReq q{};
  q.topic_set = "system";
  q.target = target;
  q.sources = sources_.data();
  q.source_count = 2;
  q.skip_callback = Answer;
  q.skip_first = 1;
  EXPECT_EQ(TmrgDrvRun(gsv, &q), -3);
  q.skip_first = 0;
  EXPECT_EQ(TmrgDrvRun(gsv, &q), 0);
  // The skip switch skips a merge that could run.
  paths_.pop_back();
  EXPECT_EQ(Run(target, 1), 0);
  EXPECT_TRUE(topics_.calls.empty());
}

TEST_F(TmrgTest, IncompleteRequestsAreRefused) {
  TmrgReq q{};
  EXPECT_EQ(TmrgDrvRun(gsv, &q), TMRG_E_NO_SET);
  q.topic_set = "system";
  EXPECT_EQ(TmrgDrvRun(gsv, &q), TMRG_E_NO_TARGET);
  q.target_path = "merged";
  EXPECT_EQ(TmrgDrvRun(gsv, &q), TMRG_E_NO_SOURCES);
  EXPECT_EQ(TmrgDrvInit(gsv, &q), 0);
  EXPECT_EQ(TmrgDrvTerm(gsv, &q), 0);
}

}  // namespace
