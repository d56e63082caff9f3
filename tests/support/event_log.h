// Events recorded by several threads, in the order they happen.
#ifndef ZYN_TESTS_SUPPORT_EVENT_LOG_H
#define ZYN_TESTS_SUPPORT_EVENT_LOG_H

#include <mutex>
#include <string>
#include <vector>

namespace zyn_test {

class EventLog {
 public:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(event);
  }
  // A copy of the events so far.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> events_;
};

}  // namespace zyn_test

#endif
