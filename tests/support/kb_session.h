// A session fixture for the knowledge-base gateways: a session of the public API (its set-up
// starts the query package, which registers the gateways, and opens the session's topic sets), a
// scratch folder, a message recorder in place of the application's handler, and a gateway session
// and table over a knowledge-base location record, closed at the end of the test.
#ifndef ZYN_TESTS_SUPPORT_KB_SESSION_H
#define ZYN_TESTS_SUPPORT_KB_SESSION_H

#include <gtest/gtest.h>

#include <string>

#include <zyn/zyn.h>
#include "support/api_session.h"
#include "support/scratch_dir.h"
#include "support/session.h"

namespace zyn_test {

class KbGatewayTest : public ApiSessionTest {
 protected:
  void SetUp() override {
    ApiSessionTest::SetUp();
    MsgHandlerSet(gsv, Recorder::Handler, reinterpret_cast<uintptr_t>(&recorder));
  }
  void TearDown() override {
    Close();
    ApiSessionTest::TearDown();
  }
  // Opens the gateway over path and its table "KB"; the status of KgwTableNew, or of the
  // session's open when that fails.
  int Open(const char* gateway, const std::string& path, int create = 0) {
    Close();
    kept_path = path;
    location.path = kept_path.c_str();
    const int r = KgwSessionNew(gsv, nullptr, &kgw, nullptr, gateway, &location, 0);
    if (r < 0) return r;
    return KgwTableNew(gsv, kgw, &table, "KB", create);
  }
  void Close() {
    if (table != nullptr) KgwTableFree(gsv, table);
    if (kgw != nullptr) KgwSessionFree(gsv, kgw);
    table = nullptr;
    kgw = nullptr;
  }
  // The first value of a read, or "<fail>".
  std::string Read(const char* key) {
    const char* keys[] = {key};
    const char* fields[] = {"EXPANSION"};
    KgwReadRequest request = {sizeof request, KGW_VERSION, 1, keys, 1, fields, 0};
    KgwReadResult* result = nullptr;
    if (KgwTableRead(gsv, table, &request, &result) != 0 || result == nullptr) return "<fail>";
    std::string out = result->values[0] != nullptr ? result->values[0] : "<null>";
    KgwTableReadFree(gsv, table, result);
    return out;
  }
  // The flag of an existence test, or -1.
  int Exist(char* key) {
    const char* keys[] = {key};
    uint8_t flag = 9;
    KgwExistRequest request = {sizeof request, KGW_VERSION, 1, keys, &flag};
    return KgwTableExist(gsv, table, &request) == 0 ? flag : -1;
  }

  ScratchDir dir;
  Recorder recorder;
  std::string kept_path;
  KbgwLocation location{};
  KgwSession* kgw = nullptr;
  KgwTable* table = nullptr;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_KB_SESSION_H
