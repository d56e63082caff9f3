// Every message code the library uses has a text, and the installation's message database gives
// exactly that text (a text whose format were invalid, or took other arguments than its code's
// callers pass, would not be given). The code is read from the source tree: a name of the message
// table that appears anywhere in the library's sources counts as used.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/session.h"

namespace {

struct Row {
  const char* name;
  int code;
  const char* text;
};

const Row kRows[] = {
#define ZYN_MSG(name, cls, code, text) {#name, (code), (text)},
#include <zyn/messages.def>
#undef ZYN_MSG
};

// Codes whose text comes with the call, and the words (operator names, date words) whose built-in
// spelling serves where the database has none.
bool NeedsNoText(const std::string& name, int code) {
  return (code >= MSG_S_FORMAT_ALT && code <= MSG_S_FORMAT) || name.rfind("TPOP_M_", 0) == 0 ||
         name.rfind("KDATE_M_", 0) == 0;
}

std::string Sources() {
  std::string all;
  for (const char* folder : {"runtime", "storage", "data"}) {
    const std::filesystem::path root = std::filesystem::path(ZYN_SOURCE_DIR) / folder;
    if (!std::filesystem::exists(root)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cc" && ext != ".h") continue;
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
      all += '\n';
    }
  }
  return all;
}

class MessageTableTest : public zyn_test::SessionTest {};

TEST_F(MessageTableTest, EveryCodeTheLibraryUsesHasItsTextInTheDatabase) {
  const std::string sources = Sources();
  ASSERT_GT(sources.size(), 100000u);
  std::set<std::string> words;
  for (size_t i = 0; i < sources.size();) {
    if (!isupper(static_cast<unsigned char>(sources[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < sources.size() &&
           (isupper(static_cast<unsigned char>(sources[j])) ||
            isdigit(static_cast<unsigned char>(sources[j])) || sources[j] == '_'))
      ++j;
    words.insert(sources.substr(i, j - i));
    i = j;
  }
  int checked = 0;
  for (const Row& r : kRows) {
    if (!words.count(r.name) || NeedsNoText(r.name, r.code)) continue;
    SCOPED_TRACE(r.name);
    ASSERT_NE(r.text, nullptr) << "the table gives " << r.name << " no text";
    char text[MSG_TEXT_SIZE];
    ASSERT_EQ(MsgKdbRead(gsv, r.code, nullptr, nullptr, text), 0);
    EXPECT_STREQ(text, r.text);
    ++checked;
  }
  EXPECT_GT(checked, 200);
  // Codes reported by number have a row with a text as well.
  std::map<int, const char*> texts;
  for (const Row& r : kRows) texts[r.code] = r.text;
  const std::string call = "MSG_message(";
  for (size_t at = sources.find(call); at != std::string::npos; at = sources.find(call, at + 1)) {
    // The third argument, when it is a number.
    size_t p = at + call.size();
    for (int commas = 0; p < sources.size() && commas < 2; ++p)
      if (sources[p] == ',') ++commas;
    while (p < sources.size() && isspace(static_cast<unsigned char>(sources[p]))) ++p;
    size_t q = p + (p < sources.size() && sources[p] == '-' ? 1 : 0);
    if (q >= sources.size() || !isdigit(static_cast<unsigned char>(sources[q]))) continue;
    const int code = std::stoi(sources.substr(p, 8));
    if (code == 0 || NeedsNoText("", code)) continue;
    ASSERT_TRUE(texts.count(code)) << "code " << code << " is not in the table";
    EXPECT_NE(texts[code], nullptr) << "code " << code;
  }
}

}  // namespace
