// Knowledge bases on threads: two sessions of one core, each on a thread of its own, save
// queries whose qualified topic references expand against the core's knowledge bases. Every
// expansion takes qualified names apart in the core's one work buffer, which only the API
// semaphore keeps to one parse at a time.
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zyn/zyn.h>

#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

constexpr char kHeader[] = "# Ostrel SKB File -- DO NOT EDIT\n";

ZynKB* OpenKb(ZynSession* s, const std::string& path, const char* name) {
  ZynKBOpenArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.path = path.c_str();
  r.name = name;
  ZynKB* kb = nullptr;
  return ZynKBOpen(s, &kb, &r) == 0 ? kb : nullptr;
}

TEST(KbThreads, QualifiedReferencesInTwoSessions) {
  for (uint16_t flags : {uint16_t{ZYN_THREADS | ZYN_API_SEMA}, uint16_t{ZYN_TASKS}}) {
    SCOPED_TRACE(flags);
    ScratchDir dir;
    const std::string topics =
        dir.Write("topics.skb", std::string(kHeader) + "pets:cat <Or> dog\nbirds:owl <Or> crow\n");
    ZynSessionNewArg r = TestSessionRecord();
    r.thread_flags = flags;
    ZynSession* first = nullptr;
    ASSERT_EQ(ZynSessionNew(&first, &r), 0);
    ZynSessionSpawnArg spawn = TestSpawnRecord();
    ZynSession* second = nullptr;
    ASSERT_EQ(ZynSessionSpawn(first, &second, &spawn), 0);
    ZynSession* sessions[] = {first, second};
    std::vector<ZynKB*> sources;
    std::vector<ZynKB*> targets;
    for (int i = 0; i < 2; ++i) {
      sources.push_back(OpenKb(sessions[i], topics, "Topics"));
      const std::string out = dir.Write("out" + std::to_string(i) + ".skb", kHeader);
      targets.push_back(OpenKb(sessions[i], out, nullptr));
      ASSERT_NE(sources.back(), nullptr);
      ASSERT_NE(targets.back(), nullptr);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          const std::string name = "saved" + std::to_string(i);
          ZynKBSaveQueryArg save{};
          save.size = sizeof save;
          save.version = ZYN_VERSION;
          save.name = name.c_str();
          save.query = t == 0 ? "{topics:pets} <And> {TOPICS:birds}" : "{Topics:birds} fish";
          ZynKB* kbs[] = {sources[t]};
          save.kb_count = 1;
          save.kbs = kbs;
          if (ZynKBSaveQuery(targets[t], &save) != 0) ++failures;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Each target holds its own saves, the references expanded.
    for (int t = 0; t < 2; ++t) {
      const std::string text = ScratchDir::Read(dir / ("out" + std::to_string(t) + ".skb"));
      EXPECT_NE(text.find("saved24:"), std::string::npos) << text.substr(0, 200);
      EXPECT_NE(text.find(t == 0 ? "cat" : "owl"), std::string::npos) << text.substr(0, 200);
      EXPECT_EQ(text.find("{"), std::string::npos) << text.substr(0, 200);
    }
    EXPECT_EQ(ZynSessionFree(second), 0);
    EXPECT_EQ(ZynSessionFree(first), 0);
  }
}

}  // namespace
}  // namespace zyn_test
