// Words with accented letters in UTF-8 documents: each is indexed whole, and a search for it in
// any letter case finds its document and no other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/search_fixture.h"

namespace zyn_test {
namespace {

// The application's strings are UTF-8, as the documents are.
class AccentedWords : public SearchTest {
 protected:
  void Configure(ZynSessionNewArg& record) override {
    SearchTest::Configure(record);
    record.code_page = "utf8";
  }
  // Adds a UTF-8 document with the text; its id.
  uint32_t Add(const std::string& name, const std::string& text) {
    const std::string path = dir.Write(name, text);
    const char* entries[] = {path.c_str()};
    ZynCollectionSubmitArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.operation = ZYN_SUBMIT_ADD;
    a.count = 1;
    a.entries = entries;
    a.bulk_start = -1;
    a.immediate = ZYN_SUBMIT_IMMEDIATE;
    EXPECT_EQ(ZynCollectionSubmit(coll, &a), 0) << Messages();
    uint32_t id = 0;
    EXPECT_EQ(ZynMapKey(gsv, coll, path.c_str(), &id), 0) << Messages();
    return id;
  }
  Ids Found(const char* query) {
    ZynSearch* s = New(NewRecord(query));
    return s != nullptr ? Sorted(Ranked(s)) : Ids{};
  }
};

TEST_F(AccentedWords, AccentedWordsAreIndexedWholeAndFoundInEveryCase) {
  struct Case {
    const char* text;     // the document, UTF-8
    const char* queries;  // words that find it, separated by '|'
    const char* misses;   // words that find no document, separated by '|'
  };
  const Case cases[] = {
      // An accented letter at the end of a word, the word at the end of the text.
      {"le noir et le caf\xc3\xa9", "caf\xc3\xa9|CAF\xc3\x89|Caf\xc3\xa9", "caf|CAF"},
      // Accented letters inside a word, in mixed case.
      {"la Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
       "e reste",
       "cr\xc3\xa8me|CR\xc3\x88ME|br\xc3\xbbl\xc3\xa9"
       "e|BR\xc3\x9bL\xc3\x89"
       "E",
       "cr|me|br|l"},
      // A word of nothing but non-ASCII letters, between ASCII words.
      {"avant \xc3\xa9\xc3\xa0\xc3\xbc apr\xc3\xa8s",
       "\xc3\xa9\xc3\xa0\xc3\xbc|\xc3\x89\xc3\x80\xc3\x9c|APR\xc3\x88S", "apr"},
      // German letters.
      {"Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln",
       "gr\xc3\xbc\xc3\x9f"
       "e|K\xc3\x96LN|k\xc3\xb6ln",
       "gr|ln"},
  };
  std::vector<uint32_t> docs;
  for (size_t i = 0; i < std::size(cases); ++i)
    docs.push_back(Add("acc" + std::to_string(i) + ".txt", cases[i].text));
  auto split = [](const char* list) {
    std::vector<std::string> out;
    std::string word;
    for (const char* p = list;; ++p) {
      if (*p == '|' || *p == '\0') {
        if (!word.empty()) out.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
    return out;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (const std::string& q : split(cases[i].queries))
      EXPECT_EQ(Found(q.c_str()), Ids{docs[i]}) << cases[i].text << " / " << q;
    for (const std::string& q : split(cases[i].misses))
      EXPECT_EQ(Found(q.c_str()), Ids{}) << cases[i].text << " / " << q;
  }
  // A letter split between two reads of the file (they take 512 bytes): "caf" ends the first.
  std::string text;
  while (text.size() < 507) text += "remplissage ";
  text.resize(507, ' ');
  text += " caf\xc3\xa9 au bout";
  ASSERT_EQ(text.substr(508, 3), "caf");
  const uint32_t straddling = Add("split.txt", text);
  EXPECT_EQ(Found("CAF\xc3\x89"), Sorted(Ids{docs[0], straddling}));
  // The ASCII documents of the fixture are read as before.
  EXPECT_EQ(Found("gamma"), Sorted(Of({0, 1, 2})));
}

}  // namespace
}  // namespace zyn_test
