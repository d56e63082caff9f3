// A mutable, null-terminated argument vector built from literals, like main's.
#ifndef ZYN_TESTS_SUPPORT_ARGV_H
#define ZYN_TESTS_SUPPORT_ARGV_H

#include <initializer_list>
#include <string>
#include <vector>

namespace zyn_test {

struct Argv {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  template <typename Words>
  explicit Argv(const Words& words) {
    for (const char* w : words) store.emplace_back(w);
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
  Argv(std::initializer_list<const char*> words) : Argv(std::vector<const char*>(words)) {}
  char** data() { return ptrs.data(); }
  int count() const { return static_cast<int>(store.size()); }
  // The first count words as they stand in the vector now.
  std::vector<std::string> Words(int count) const {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(ptrs[i]);
    return out;
  }
};

}  // namespace zyn_test

#endif
