// The start options of ZynSessionNew may come as one string that the library splits into words
// (quotes group, a backslash makes the next character ordinary) and parses as options. Any
// string must split into words that lie inside it and parse without a crash or a leak.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_session.h"

namespace {

constexpr int kMaxWords = 40;

// The start options of the core set-up, as it parses them.
const UtlArgDesc kStartTable[] = {
    {'f', "Prefs", UTL_ARG_STR},    {'d', "CWD", UTL_ARG_STR},      {0, "TopicSet", UTL_ARG_FNAME},
    {'v', "OutLevel", UTL_ARG_INT}, {'e', "LogLevel", UTL_ARG_INT}, {'l', "LogFile", UTL_ARG_STR},
};
constexpr int kOptions = sizeof kStartTable / sizeof kStartTable[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Gsv* gsv = zyn_fuzz::Session();
  std::vector<char> text(reinterpret_cast<const char*>(data),
                         reinterpret_cast<const char*>(data) + size);
  text.push_back('\0');
  const char* begin = text.data();
  const char* end = begin + text.size();
  char* words[kMaxWords + 2];
  const int n = zynSessionArgv(text.data(), words + 1, kMaxWords);
  if (n < 0 || n > kMaxWords) abort();
  if (n < kMaxWords && words[n + 1] != nullptr) abort();
  for (int i = 1; i <= n; ++i) {
    if (words[i] < begin || words[i] >= end) abort();
    if (memchr(words[i], '\0', static_cast<size_t>(end - words[i])) == nullptr) abort();
  }
  words[0] = const_cast<char*>("");
  words[n + 1] = nullptr;
  int count = n + 1;
  char** vector = words;
  UtlArgValue values[kOptions];
  UTL_argparse(gsv, &count, &vector, kOptions, kStartTable, values);
  UTL_argfree(gsv, kOptions, kStartTable, values);
  return 0;
}
