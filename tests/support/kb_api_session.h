// Knowledge bases through the public API for tests: a session (without threads) with a scratch
// folder, records of the newest size, SKB files and topic-set folders made from outlines, and
// the helpers the knowledge-base tests share (open, information, names and paths).
#ifndef ZYN_TESTS_SUPPORT_KB_API_SESSION_H
#define ZYN_TESTS_SUPPORT_KB_API_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {

inline constexpr char kSkbHeader[] = "# Ostrel SKB File -- DO NOT EDIT\n";

template <typename Record>
Record KbRecord() {
  Record r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  return r;
}

class KbApiTest : public ApiSessionTest {
 protected:
  void TearDown() override {
    for (auto it = kbs_.rbegin(); it != kbs_.rend(); ++it) ZynKBClose(*it);
    kbs_.clear();
    ApiSessionTest::TearDown();
  }
  // Opens path in s (null: the fixture's session); the status, *out the handle.
  int Open(const std::string& path, ZynKB** out = nullptr, const char* name = nullptr,
           uint32_t create = ZYN_NO, ZynSession* s = nullptr, uintptr_t user = 0) {
    ZynKBOpenArg r = KbRecord<ZynKBOpenArg>();
    r.path = path.c_str();
    r.name = name;
    r.create = create;
    r.user_data = user;
    ZynKB* kb = nullptr;
    const int status = ZynKBOpen(s != nullptr ? s : session, &kb, &r);
    if (kb != nullptr) kbs_.push_back(kb);
    if (out != nullptr) *out = kb;
    return status;
  }
  void Forget(ZynKB* kb) {
    for (auto it = kbs_.begin(); it != kbs_.end(); ++it)
      if (*it == kb) {
        kbs_.erase(it);
        return;
      }
  }
  int Close(ZynKB* kb) {
    Forget(kb);
    return ZynKBClose(kb);
  }
  struct Info {
    int status = 0;
    std::string path;
    std::string name;
    uint32_t read_only = 0;
    uintptr_t user = 0;
    ZynSession* session = nullptr;
  };
  Info InfoOf(ZynKB* kb) {
    ZynKBGetInfoArg r = KbRecord<ZynKBGetInfoArg>();
    ZynKBInfo* b = nullptr;
    Info info;
    info.status = ZynKBGetInfo(kb, &r, &b);
    if (b == nullptr) return info;
    info.path = b->path != nullptr ? b->path : "<null>";
    info.name = b->name != nullptr ? b->name : "<null>";
    info.read_only = b->read_only;
    info.user = b->user_data;
    info.session = b->session;
    EXPECT_EQ(ZynKBGetInfoFree(b), 0);
    return info;
  }
  // An SKB file of the scratch folder with the given entry lines.
  std::string Skb(const std::string& name, const std::string& lines) {
    return dir.Write(name, std::string(kSkbHeader) + lines);
  }
  // A topic-set knowledge base made in the scratch folder from an outline; the handle or null.
  ZynKB* TopicSet(const std::string& name, const std::string& outline) {
    ZynKB* kb = nullptr;
    if (Open(dir / name, &kb, nullptr, ZYN_YES) != 0 || kb == nullptr) return nullptr;
    ZynKBImportArg r = KbRecord<ZynKBImportArg>();
    const std::string file = dir.Write(name + ".otl", "$control: 1\n\n" + outline);
    r.path = file.c_str();
    r.rebuild = ZYN_YES;
    if (ZynKBImportOtl(kb, &r) != 0) return nullptr;
    return kb;
  }
  // The messages whose text holds the code's fixed start (up to its first conversion).
  int Count(int code) const {
    std::string text = MSG_text(gsv, code);
    text = text.substr(0, text.find('%'));
    int n = 0;
    for (const ApiMessage& m : recorder.messages) n += m.text.find(text) != std::string::npos;
    return n;
  }

  ScratchDir dir;
  std::vector<ZynKB*> kbs_;
};

}  // namespace zyn_test

#endif
