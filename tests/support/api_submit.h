// Submits document keys to a collection through the public interface, as an application does:
// one record for the whole list, bulk files not used, with or without immediate work.
#ifndef ZYN_TESTS_SUPPORT_API_SUBMIT_H
#define ZYN_TESTS_SUPPORT_API_SUBMIT_H

#include <cstdint>
#include <string>
#include <vector>

#include <zyn/collection.h>

namespace zyn_test {

inline int16_t SubmitKeys(ZynCollection* c, uint32_t operation,
                          const std::vector<std::string>& keys, bool immediate) {
  std::vector<const char*> p;
  for (const std::string& k : keys) p.push_back(k.c_str());
  ZynCollectionSubmitArg a{};
  a.size = sizeof a;
  a.version = ZYN_VERSION;
  a.operation = operation;
  a.count = static_cast<uint32_t>(p.size());
  a.entries = p.data();
  a.bulk_start = -1;
  a.immediate = immediate ? ZYN_SUBMIT_IMMEDIATE : 0;
  return ZynCollectionSubmit(c, &a);
}

}  // namespace zyn_test

#endif
