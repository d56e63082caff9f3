// A fixture for collection tests: a session of the public API, a scratch folder and a collection
// created in it through ZynCollectionOpen.
#ifndef ZYN_TESTS_COLLECTION_COLLECTION_FIXTURE_H
#define ZYN_TESTS_COLLECTION_COLLECTION_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include <zyn/zyn.h>
#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {

class CollectionTest : public ApiSessionTest {
 protected:
  ZynCollectionOpenArg Record(const std::string& path, bool create = true) {
    path_ = path;
    ZynCollectionOpenArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.path = path_.c_str();
    r.create = create ? ZYN_YES : 0;
    return r;
  }
  int16_t Open(const std::string& path, ZynCollection** out, bool create = true) {
    ZynCollectionOpenArg r = Record(path, create);
    return ZynCollectionOpen(session, out, &r);
  }
  // A new collection "coll" in the scratch folder.
  ZynCollection* Make(const std::string& name = "coll") {
    ZynCollection* c = nullptr;
    EXPECT_EQ(Open(dir / name, &c), 0) << Messages();
    return c;
  }
  std::string Messages() const {
    std::string t;
    for (const ApiMessage& m : recorder.messages) t += m.text + "\n";
    return t;
  }
  bool Has(const std::string& part) const { return recorder.Count(part) > 0; }

  ScratchDir dir;
  std::string path_;
};

}  // namespace zyn_test

#endif
