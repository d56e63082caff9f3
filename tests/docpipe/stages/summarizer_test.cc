// The "Summarizer" stage over token lists: chosen sentences and their separators, field mode
// with the stored feature list and summary, stop words, mail header lines, zones, duplicates,
// percentages, cut sentences, leading text, and the builder making the stage.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/docpipe_session.h"

namespace {

using zyn_test::Bare;
using zyn_test::DocPipeTest;
using zyn_test::TestToken;
using zyn_test::Tok;

// Tokens of a text: words (letters, digits), "." "!" "?" as sentence ends, blanks as white
// space, "\n" as a new line, "|" as a paragraph end, "<name>" and "</name>" as zones, other
// characters as punctuation.
std::vector<TestToken> Tokens(const std::string& text) {
  std::vector<TestToken> out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back(Tok(TOKEN_WORD, word));
    word.clear();
  };
  static std::deque<std::string>* names = new std::deque<std::string>;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isalnum(static_cast<unsigned char>(c))) {
      word += c;
      continue;
    }
    flush();
    if (c == '<') {
      size_t close = text.find('>', i);
      std::string name = text.substr(i + 1, close - i - 1);
      bool end = name[0] == '/';
      names->push_back(end ? name.substr(1) : name);
      out.push_back(Bare(TOKEN_ZONE, reinterpret_cast<uintptr_t>(names->back().c_str()), end));
      i = close;
    } else if (c == '.' || c == '!' || c == '?') {
      out.push_back(Tok(TOKEN_SENT, std::string(1, c)));
    } else if (c == ' ') {
      out.push_back(Tok(TOKEN_WHITE, " "));
    } else if (c == '\n') {
      out.push_back(Tok(TOKEN_NEWLINE, "\n"));
    } else if (c == '|') {
      out.push_back(Bare(TOKEN_PARA));
    } else {
      out.push_back(Tok(TOKEN_PUNCT, std::string(1, c)));
    }
  }
  flush();
  return out;
}

struct Output {
  std::string text;                   // the texts handed out, in order
  std::vector<std::string> fields;    // "<name>=<value>" of field tokens (binary values decoded)
  std::vector<std::string> features;  // the decoded ZYNFEATURES texts with their weights
  int16_t status = 0;
};

class SummarizerTest : public DocPipeTest {
 protected:
  struct Tuple {
    const char* key;
    uintptr_t value;
  };
  Output Run(const std::string& text, uintptr_t purpose, std::vector<Tuple> tuples = {},
             const SumStageSettings* record = nullptr) {
    Tstr* source = zyn_test::ListSource(gsv, Tokens(text));
    Tstr* stage = nullptr;
    EXPECT_EQ(TstrSumNew(gsv, &stage, record), 0);
    TstrLink(stage, source);
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    args.purpose = purpose;
    std::vector<TstrTuple> storage(tuples.size());
    for (size_t i = 0; i < tuples.size(); ++i)
      TstrTupleAdd(&args, &storage[i], "Summarizer", tuples[i].key, tuples[i].value);
    Output out;
    out.status = TstrCallInit(stage, &args);
    if (out.status != 0) {
      for (const zyn_test::Message& m : recorder.messages) ADD_FAILURE() << m.code << " " << m.text;
      TstrCallDest(stage);
      return out;
    }
    ZynToken* t = nullptr;
    int16_t r;
    while ((r = TstrCallGet(stage, &t)) == 0) {
      if (t->type == TOKEN_FIELD) {
        std::string name = reinterpret_cast<const char*>(t->payload1);
        const char* value = reinterpret_cast<const char*>(t->payload4);
        if (name == "ZYNFEATURES" && (t->flags & 0x08)) {
          FvFtrList* list = nullptr;
          EXPECT_EQ(FvFtrListNew(gsv, nullptr, &list), 0);
          EXPECT_EQ(FvFtrDecode(gsv, list, FV_ENC_BINARY, value), 0);
          for (uint32_t i = 0; i < list->count; ++i)
            out.features.push_back(std::string(FvFtrTextGet(&list->entries[i])) + "*" +
                                   std::to_string(list->entries[i].weight));
          FvFtrListFree(gsv, list);
          out.fields.push_back(name + "=<binary>");
        } else {
          out.fields.push_back(name + "=" + std::string(value, t->payload3));
        }
      } else if (t->type == TOKEN_WORD) {
        out.text += reinterpret_cast<const char*>(t->payload1);
      } else if (t->text != nullptr) {
        out.text += std::string(t->text, static_cast<size_t>(t->length));
      }
      TokenFree(t);
    }
    out.status = r == -1 ? 0 : r;
    TstrCallDest(stage);
    for (const zyn_test::Message& m : recorder.messages)
      if (m.cls <= 3) ADD_FAILURE() << m.code << " " << m.text;
    return out;
  }
};

const char kStory[] =
    "Rockets fly high above the desert. Engineers build rockets every day. "
    "The weather was mild. Rockets need fuel and engineers need rockets. "
    "Lunch was served at noon. Nobody saw the cat.";

TEST_F(SummarizerTest, BestSentencesAsTokens) {
  // A caller's defaults: four best sentences, separated by blank lines, in document order.
  Output out = Run(kStory, 3, {{"NumSentences", 2}});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.text,
            "Engineers build rockets every day.\n\nRockets need fuel and engineers need "
            "rockets.\n\n");
  // Features are wanted too: their text form follows as a field.
  ASSERT_EQ(out.fields.size(), 1u);
  EXPECT_EQ(out.fields[0].rfind("ZYNFEATURES=ROCKETS*4, ", 0), 0u) << out.fields[0];
}

TEST_F(SummarizerTest, FirstSentencesAndFormats) {
  struct Case {
    intptr_t format;
    const char* want;
  };
  const Case cases[] = {
      {0, "Rockets fly high above the desert. Engineers build rockets every day."},
      {1, "Rockets fly high above the desert. Engineers build rockets every day.\n\n"},
      {2, "Rockets fly high above the desert.\n\nEngineers build rockets every day.\n\n"},
      {3, "Rockets fly high above the desert.\n\nEngineers build rockets every day.\n\n"},
  };
  for (const Case& c : cases) {
    Output out = Run(kStory, 3,
                     {{"SummaryType", 2},
                      {"NumSentences", 2},
                      {"SentenceFormat", static_cast<uintptr_t>(c.format)}});
    EXPECT_EQ(out.text, c.want) << c.format;
  }
  // Sentences of different paragraphs get a blank line in format 1.
  Output out = Run("One two three four five.|Six seven eight nine ten.", 3,
                   {{"SummaryType", 2}, {"NumSentences", 2}, {"SentenceFormat", 1}});
  EXPECT_EQ(out.text, "One two three four five.\n\nSix seven eight nine ten.\n\n");
}

TEST_F(SummarizerTest, PercentagesLimitsAndDuplicates) {
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "Sentence number w" + std::to_string(i) + " ends here. ";
  Output out = Run(
      nine, 3,
      {{"SummaryType", 2}, {"NumSentences", static_cast<uintptr_t>(-50)}, {"SentenceFormat", 0}});
  EXPECT_EQ(out.text,
            "Sentence number w0 ends here. Sentence number w1 ends here. Sentence number w2 ends "
            "here. Sentence number w3 ends here.");
  // The same words twice: the second sentence is a duplicate.
  out = Run("Apples are red and sweet. Apples are red and sweet. Pears differ a lot.", 3,
            {{"SummaryType", 2}, {"NumSentences", 3}, {"SentenceFormat", 0}});
  EXPECT_EQ(out.text, "Apples are red and sweet. Pears differ a lot.");
  // A sentence longer than its limit ends in "...".
  out = Run(
      "Alpha beta gamma delta epsilon zeta eta theta.", 3,
      {{"SummaryType", 2}, {"NumSentences", 1}, {"MaxSentenceLength", 20}, {"SentenceFormat", 0}});
  EXPECT_EQ(out.text, "Alpha beta gamma...");
}

TEST_F(SummarizerTest, LeadingText) {
  Output out = Run("First words here.\nSecond line  follows.", 3,
                   {{"SummaryType", 3}, {"NumSentences", 1}, {"MaxSummaryLength", 20}});
  EXPECT_EQ(out.text, "First words here. Se");
}

TEST_F(SummarizerTest, FieldModeStoresFeaturesAndSummary) {
  // The index build's defaults, kept by "Debug" without a stored configuration: the document
  // passes through, then the binary feature list and the joined summary.
  Output out = Run(kStory, 0, {{"Debug", 1}});
  ASSERT_EQ(out.status, 0);
  EXPECT_EQ(out.text, kStory);
  ASSERT_EQ(out.fields.size(), 2u);
  EXPECT_EQ(out.fields[0], "ZYNFEATURES=<binary>");
  EXPECT_EQ(out.fields[1],
            "ZYNSUMMARY=Engineers build rockets every day. Rockets need fuel and engineers need "
            "rockets.");
  ASSERT_FALSE(out.features.empty());
  EXPECT_EQ(out.features[0], "ROCKETS*4");
  for (const std::string& f : out.features) EXPECT_NE(f.rfind("THE*", 0), 0u) << "a stop word";
  // The summary limit ends the choice once reached and cuts the joined text with "...".
  out = Run(kStory, 0, {{"Debug", 1}, {"MaxSummaryLength", 40}});
  ASSERT_EQ(out.fields.size(), 2u);
  EXPECT_EQ(out.fields[1], "ZYNSUMMARY=Rockets need fuel and engineers need ...");
  // The text form of the features.
  out = Run("Rockets rockets rockets. Fuel fuel.", 0,
            {{"Debug", 1}, {"FeatureRep", 0}, {"NumSentences", 0}});
  ASSERT_EQ(out.fields.size(), 1u);
  EXPECT_EQ(out.fields[0], "ZYNFEATURES=ROCKETS*3, FUEL*2");
}

TEST_F(SummarizerTest, WithoutStoredConfigurationNothingIsAdded) {
  // The index build without a stored configuration and without "Debug": the document passes
  // through and no field is added.
  Output out = Run(kStory, 0);
  EXPECT_EQ(out.text, kStory);
  EXPECT_TRUE(out.fields.empty());
  // A caller's stage that wants nothing yields an empty stream.
  out = Run(kStory, 3, {{"NumSentences", 0}, {"NumFeatures", 0}});
  EXPECT_EQ(out.text, "");
}

TEST_F(SummarizerTest, MailHeadersAndZones) {
  Output out = Run("From: a\nSubject: b\n\nRockets fly far. Rockets land.", 0,
                   {{"Debug", 1}, {"FeaturePrefs", 4}, {"FeatureRep", 0}, {"NumSentences", 0}});
  ASSERT_EQ(out.fields.size(), 1u);
  EXPECT_EQ(out.fields[0], "ZYNFEATURES=ROCKETS*2, LAND*1, FAR*1, FLY*1");
  out = Run("Rockets fly. <SCRIPT>Secret code here.</SCRIPT><NOINDEX>Hidden words.</NOINDEX>", 0,
            {{"Debug", 1}, {"FeatureRep", 0}, {"NumSentences", 0}});
  ASSERT_EQ(out.fields.size(), 1u);
  EXPECT_EQ(out.fields[0], "ZYNFEATURES=ROCKETS*1, FLY*1");
}

TEST_F(SummarizerTest, TheBuilderMakesTheStage) {
  DocPipeRequest request{};
  request.source = zyn_test::ListSource(gsv, Tokens(kStory));
  request.make_summarizer = 1;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->name, "Summarizer");
  TstrCallDest(head);
}

}  // namespace
