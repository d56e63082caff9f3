// A fixture for partition tests: partitions made in a scratch folder (a document database with
// keys, security values and stamps, and a word index over it written by the test writer), the
// session's topic context and document-list kernel, and a fake of the part_topics hook that
// records what it is asked.
#ifndef ZYN_TESTS_SUPPORT_PART_SESSION_H
#define ZYN_TESTS_SUPPORT_PART_SESSION_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "runtime/gsv.h"
#include "support/fw_session.h"

namespace zyn_test {

// The descriptor of a partition's document database: the key, a _DOCID, the security value,
// the indexing date, two stored fields and the single-entry fields.
inline std::string DddDescriptor(bool docid = true, bool security = true) {
  std::string d = "$control: 1\ndescriptor:\n{\n";
  d += "data-table: d\n{\nvarwidth: ZynKgwKey hd\nvarwidth: DOC hd\nvarwidth: TITLE hd\n";
  if (docid) d += "fixwidth: _DOCID 4 UNSIGNED-INTEGER\n";
  if (security) d += "fixwidth: _SECURITY 4 UNSIGNED-INTEGER\n";
  d += "fixwidth: _INDEX_DATE 4 DATE\nfixwidth: COUNT 4 SIGNED-INTEGER\n}\n";
  d += "data-table: g\n{\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _DOCIDX hg\n"
       "varwidth: _PARTDESC hg\n}\n";
  d += "}\n$$\n";
  return d;
}

// One document of a partition made by PartTest::Make.
struct PartDoc {
  std::string key;
  uint32_t security = 0;
  uint32_t docid = 0;
  std::vector<std::string> words;
  std::string title = "";
};

class PartTest : public FwTest {
 protected:
  // The partition services started as the public API starts them: the list types registered,
  // an empty package.
  void SetUp() override {
    FwTest::SetUp();
    ASSERT_EQ(TopSesInit(gsv, nullptr), 0);
    ASSERT_EQ(PartSvcStart(gsv, PART_CLIENT_API), 0);
  }
  void TearDown() override {
    PartPkgClose(gsv);
    PartSvcStop(gsv, PART_CLIENT_API);
    gsv->hooks.part_topics = nullptr;
    gsv->hooks.field_access = nullptr;
    FwTest::TearDown();
  }

  // The recorded messages, one a line (for failure output).
  std::string Messages() const {
    std::string t;
    for (const Message& m : recorder.messages) t += std::to_string(m.code) + " " + m.text + "\n";
    return t;
  }

  // The class descriptor of document databases (made once).
  std::string DddClass(bool docid = true, bool security = true) {
    const std::string name =
        std::string("ddd_") + (docid ? "i" : "n") + (security ? "s" : "n") + ".ddd";
    if (!std::filesystem::exists(dir / name)) File(name, DddDescriptor(docid, security));
    return dir / name;
  }

  // Makes the partition <dir>/<name>: its document database (keys, security values and _DOCIDs
  // of docs, the stamp, a table when given) and a word index with the documents' words and the
  // stamps {stamp, did_stamp} (did_stamp 0: none written). Returns the path without extension.
  // With did_class, the word index is of that class (its configuration the class's constants).
  std::string Make(const std::string& name, const std::vector<PartDoc>& docs, uint32_t stamp = 7,
                   uint32_t did_stamp = 9, const std::vector<uint32_t>& table = {},
                   bool docid = true, const std::string& did_class = "") {
    const std::string path = dir / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    KdbHandle* ddd = Create(path + ".ddd", DddClass(docid, true));
    EXPECT_NE(ddd, nullptr);
    if (ddd == nullptr) return path;
    for (size_t i = 0; i < docs.size(); ++i) {
      const auto r = static_cast<int32_t>(i);
      EXPECT_EQ(KDBN_write_string(gsv, ddd, "ZynKgwKey", r, docs[i].key.c_str()), 0);
      EXPECT_EQ(KDBN_write_string(gsv, ddd, "TITLE", r, docs[i].title.c_str()), 0);
      EXPECT_EQ(
          KDBN_write_integer(gsv, ddd, "_SECURITY", r, static_cast<int32_t>(docs[i].security)), 0);
      if (docid) {
        EXPECT_EQ(KDBN_write_integer(gsv, ddd, "_DOCID", r, static_cast<int32_t>(docs[i].docid)),
                  0);
      }
    }
    EXPECT_EQ(DddStampWrite(gsv, ddd, stamp), 0);
    if (!table.empty()) {
      std::string bytes;
      for (uint32_t v : table)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>(v >> (8 * b)));
      bytes.append(4, '\0');
      EXPECT_EQ(KDBN_write_entry(gsv, ddd, "_DOCIDX", 0, bytes.data(),
                                 static_cast<int32_t>(bytes.size())),
                0);
    }
    EXPECT_EQ(Close(ddd), 0);
    FwIndexShape shape;
    KdbHandle* did = did_class.empty() ? NewIndex(shape, name) : Create(path + ".did", did_class);
    EXPECT_NE(did, nullptr);
    if (did == nullptr) return path;
    FwHandle* h = Open(did);
    FwWriter w(gsv);
    for (size_t i = 0; i < docs.size(); ++i)
      for (size_t k = 0; k < docs[i].words.size(); ++k)
        w.Add(FW_KIND_WORD, docs[i].words[k], static_cast<uint16_t>(i),
              static_cast<uint32_t>(k + 1));
    w.SetDocuments(static_cast<uint32_t>(docs.size()));
    EXPECT_EQ(w.Write(h), 0);
    EXPECT_EQ(FwStampWrite(gsv, h, nullptr, stamp, FW_STAMP_DDD), 0);
    if (did_stamp != 0) {
      EXPECT_EQ(FwStampWrite(gsv, h, nullptr, did_stamp, FW_STAMP_DID), 0);
    }
    CloseHandle(h);
    EXPECT_EQ(Close(did), 0);
    return path;
  }

  // Opens a partition with the request's defaults.
  PartDbs* OpenPart(const std::string& path, int level = PART_LEVEL_ALL, uint32_t first_key = 0,
                    FwIndexObj* owner = nullptr) {
    PartOpenReq q{};
    q.path = path.c_str();
    q.level = level;
    q.sequence = -1;
    q.first_key = first_key;
    q.owner = owner;
    PartDbs* r = nullptr;
    if (PartOpen(gsv, &r, &q) != 0) return nullptr;
    return r;
  }
};

// A fake of the part_topics hook: a topic set of topics with parents, internal ids and
// operators, and an evaluation that marks the documents a topic lists.
struct FakeTopics {
  struct Topic {
    uint32_t parent = 0;  // 0: a root
    int32_t iid = 0;
    uint32_t op = TPOP_OR;
    uint32_t stamp = 0;
    std::vector<uint16_t> hits;
  };
  std::vector<Topic> topics;  // topic ids are 16 << 24 | (index + 1)
  std::vector<std::string> calls;
  bool system_set = true;
  std::string index_path;  // the topic index path index_path gives ("": the partition's + .sid)
  GsvPartTopics hook{};

  static FakeTopics* self;
  static uint32_t Id(size_t index) { return 16u << 24 | static_cast<uint32_t>(index + 1); }
  Topic* Of(uint32_t id) {
    const uint32_t i = (id & 0xFFFFFF) - 1;
    return (id >> 24) == 16 && i < topics.size() ? &topics[i] : nullptr;
  }

  void Install(Gsv* gsv) {
    self = this;
    hook.assist_open = [](Gsv*, const char* name) {
      self->calls.push_back(std::string("assist_open ") + name);
      return 0;
    };
    hook.assist_close = [](Gsv*) { self->calls.push_back("assist_close"); };
    hook.fields_close = [](Gsv*) { self->calls.push_back("fields_close"); };
    hook.retrieval_close = [](Gsv*) { self->calls.push_back("retrieval_close"); };
    hook.has_system_set = [](Gsv*) { return self->system_set ? 1 : 0; };
    hook.index_path = [](Gsv* g, const char* partition, char* out, int size) {
      const std::string p =
          self->index_path.empty() ? std::string(partition) + ".sid" : self->index_path;
      return STR_0ncpy(g, out, p.c_str(), size) >= 0 ? 0 : -2;
    };
    hook.stamps = [](Gsv*, uint32_t* major, uint32_t* minor) {
      *major = 11;
      *minor = 12;
      return 0;
    };
    hook.set_counts = [](Gsv*, uint32_t* count, uint32_t* second) {
      *count = static_cast<uint32_t>(self->topics.size());
      *second = static_cast<uint32_t>(self->topics.size() + 1);
      return 0;
    };
    hook.topic = [](Gsv*, uint32_t index) {
      return index >= 1 && index <= self->topics.size() ? Id(index - 1) : 0u;
    };
    // Links are the child's id with bit 30: a topic's first child link, then its siblings.
    hook.link = [](Gsv*, uint32_t id, int which) -> uint32_t {
      const bool link = (id & 0x40000000u) != 0;
      const uint32_t topic = id & ~0x40000000u;
      if (!link && which == 0) {
        Topic* t = self->Of(topic);
        return t != nullptr && t->parent != 0 ? (topic | 0x40000000u) : 0;
      }
      if (!link && which == 1) return self->NextChild(topic, 0);
      if (link && which == 2) {
        Topic* t = self->Of(topic);
        return t != nullptr ? self->NextChild(t->parent, topic) : 0;
      }
      if (link && which == 3) return topic;
      return 0;
    };
    hook.iid = [](Gsv*, uint32_t id) {
      Topic* t = self->Of(id);
      return t != nullptr ? t->iid : 0;
    };
    hook.op = [](Gsv*, uint32_t id) {
      Topic* t = self->Of(id);
      return t != nullptr ? t->op : 0u;
    };
    hook.topic_stamp = [](Gsv*, uint32_t id) {
      Topic* t = self->Of(id);
      return t != nullptr ? t->stamp : 0u;
    };
    hook.print = [](Gsv* g, uint32_t id, char* out, int size) {
      return STR_sprintf(g, out, size, "topic %u", id & 0xFFFFFF) > 0 ? 0 : -2;
    };
    hook.compile = [](Gsv*, void*, uint32_t topic, int kind, void** program) {
      self->calls.push_back("compile " + std::to_string(topic & 0xFFFFFF) + " " +
                            std::to_string(kind));
      *program = reinterpret_cast<void*>(static_cast<uintptr_t>(topic));
      return 0;
    };
    hook.evaluate = [](Gsv*, void*, void* program, PartDbs*, void* vector, int width) {
      Topic* t = self->Of(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(program)));
      if (t == nullptr) return -2;
      auto* v = static_cast<uint8_t*>(vector);
      for (uint16_t d : t->hits) {
        if (width == 1)
          v[d >> 3] = static_cast<uint8_t>(v[d >> 3] | (1u << (d & 7)));
        else
          v[d] = 90;
      }
      return 0;
    };
    gsv->hooks.part_topics = &hook;
  }

  // The link of the first child of parent after the child after (0: the first).
  uint32_t NextChild(uint32_t parent, uint32_t after) {
    bool passed = after == 0;
    for (size_t i = 0; i < topics.size(); ++i) {
      if (topics[i].parent != parent) continue;
      if (passed) return Id(i) | 0x40000000u;
      if (Id(i) == after) passed = true;
    }
    return 0;
  }
};

inline FakeTopics* FakeTopics::self = nullptr;

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_PART_SESSION_H
