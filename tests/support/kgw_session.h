// A session fixture for gateway and document-list tests: a scratch folder, the session's topic
// context and document-list kernel, and gateway sessions and tables opened and closed with the
// test.
#ifndef ZYN_TESTS_SUPPORT_KGW_SESSION_H
#define ZYN_TESTS_SUPPORT_KGW_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/scratch_session.h"

namespace zyn_test {

class KgwTest : public ScratchSessionTest {
 protected:
  void SetUp() override {
    ScratchSessionTest::SetUp();
    ASSERT_EQ(TopSesInit(gsv, nullptr), 0);
    ASSERT_EQ(DlstSrvInit(gsv), 0);
  }
  void TearDown() override {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) KgwTableFree(gsv, *it);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) KgwSessionFree(gsv, *it);
    tables_.clear();
    sessions_.clear();
    ScratchSessionTest::TearDown();
  }

  // A gateway session (closed at the end of the test); null on failure, status in *status.
  KgwSession* Session(const char* style = nullptr, const char* gateway = nullptr,
                      void* context = nullptr, int collection = 0, int* status = nullptr) {
    KgwSession* s = nullptr;
    int r = KgwSessionNew(gsv, nullptr, &s, style, gateway, context, collection);
    if (status != nullptr) *status = r;
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }
  KgwTable* Table(KgwSession* s, const char* name = "DOCUMENTS", int* status = nullptr) {
    KgwTable* t = nullptr;
    int r = KgwTableNew(gsv, s, &t, name, 0);
    if (status != nullptr) *status = r;
    if (t != nullptr) tables_.push_back(t);
    return r < 0 ? nullptr : t;
  }
  void Forget(KgwSession* s) { std::erase(sessions_, s); }
  void Forget(KgwTable* t) { std::erase(tables_, t); }

  // Reads fields of keys through a table: the values record after record, or {"<error>"}.
  std::vector<std::string> Read(KgwTable* t, std::vector<const char*> keys,
                                std::vector<const char*> fields, int* status = nullptr) {
    KgwReadRequest request = {sizeof request,
                              KGW_VERSION,
                              static_cast<uint16_t>(keys.size()),
                              keys.data(),
                              static_cast<uint16_t>(fields.size()),
                              fields.data(),
                              0};
    KgwReadResult* result = nullptr;
    int r = KgwTableRead(gsv, t, &request, &result);
    if (status != nullptr) *status = r;
    if (r < 0 || result == nullptr) return {"<error>"};
    std::vector<std::string> out;
    for (uint32_t i = 0; i < static_cast<uint32_t>(result->record_count) * result->field_count; ++i)
      out.push_back(result->values[i] != nullptr ? result->values[i] : "<null>");
    KgwTableReadFree(gsv, t, result);
    return out;
  }

  // Every byte of a stream of tokens (their texts), or "<error>"; *count the tokens.
  std::string Drain(Tstr* stream, int* count = nullptr, int* end = nullptr) {
    std::string bytes;
    int n = 0;
    ZynToken* token = nullptr;
    int r;
    while ((r = TstrCallGet(stream, &token)) == 0) {
      if (token->text != nullptr && token->length > 0) bytes.append(token->text, token->length);
      ++n;
      TokenFree(token);
    }
    if (count != nullptr) *count = n;
    if (end != nullptr) *end = r;
    return r == -1 ? bytes : "<error>";
  }

  std::vector<KgwSession*> sessions_;
  std::vector<KgwTable*> tables_;
};

}  // namespace zyn_test

#endif
