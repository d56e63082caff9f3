// Text forms: weights in hundredths and fixed point, number texts, quote characters, the checks
// of names and values, the bounded appends, and trees printed as query text.
#include <gtest/gtest.h>

#include <string>

#include "support/topic_session.h"

namespace {

using zyn_test::TopicTest;

class TpcTextTest : public TopicTest {};

// The fixed form is weight * 32768 / 100 with the fraction dropped: 5 gives 1638.4 and so 1638, 99
// gives 32440. Weights above 100 count as 100, and the way back holds its result between 0 and
// 100.
TEST_F(TpcTextTest, WeightsToFixedPointAndBack) {
  const struct {
    int weight;
    int32_t fixed;
  } cases[] = {{0, 0}, {5, 1638}, {50, 16384}, {99, 32440}, {100, 32768}, {127, 32768}};
  for (const auto& c : cases) EXPECT_EQ(TpcWeightToFixed(gsv, c.weight), c.fixed) << c.weight;
  EXPECT_EQ(TpcFixedToWeight(gsv, 32768), 100);
  EXPECT_EQ(TpcFixedToWeight(gsv, 16384), 50);
  EXPECT_EQ(TpcFixedToWeight(gsv, 40000), 100);
  EXPECT_EQ(TpcFixedToWeight(gsv, -5), 0);
}

TEST_F(TpcTextTest, WeightTexts) {
  // Without a point or comma the text is a number of hundredths, so "1" is 1 and "55" is 55. With
  // one it is a part of a whole, so "1." is 100 and ".5" is 50. More than a whole, or a third
  // decimal, gives -1.
  const struct {
    const char* text;
    int weight;
  } cases[] = {{"101", -1},  {"1.5", -1},   {"0.555", -1}, {"0.05", 5}, {".5", 50},   {".05", 5},
               {".55", 55},  {"0", 0},      {"0.5", 50},   {"0,5", 50}, {"1", 1},     {"1.", 100},
               {"1.0", 100}, {"1,00", 100}, {"7", 7},      {"55", 55},  {"100", 100}, {"", -1},
               {"abc", -1},  {".", -1},     {"00", -1},    {"007", 7},  {"1.01", -1}};
  for (const auto& c : cases) EXPECT_EQ(TpcWeightParse(gsv, c.text), c.weight) << c.text;
  EXPECT_EQ(TpcWeightParse(gsv, nullptr), -1);
  // A text that cannot be read counts as full weight here, 100 or 32768 in fixed point, where
  // TpcWeightParse reports -1.
  EXPECT_EQ(TpcWeightParseDefault(gsv, "x"), 100);
  EXPECT_EQ(TpcWeightTextToFixed(gsv, ".5"), 16384);
  EXPECT_EQ(TpcWeightTextToFixed(gsv, "x"), 32768);
}

TEST_F(TpcTextTest, NumberTexts) {
  char b[TPC_FIXED_TEXT_SIZE];
  // Values are ten-thousandths, set to the right in at least ten characters. The extremes need
  // more, twelve for INT32_MIN, which also has no positive counterpart in 32 bits.
  const struct {
    int32_t value;
    const char* text;
  } fixed[] = {{-5, "   -0.0005"}, {-10000, "   -1.0000"},      {12345, "    1.2345"},
               {0, "    0.0000"},  {INT32_MIN, "-214748.3648"}, {INT32_MAX, "214748.3647"}};
  for (const auto& c : fixed) EXPECT_STREQ(TpcFixedText(gsv, c.value, b), c.text) << c.value;
  char s[TPC_SCORE_TEXT_SIZE];
  EXPECT_STREQ(TpcScoreText(gsv, 7500, s), "0.7500");
  EXPECT_STREQ(TpcScoreText(gsv, 10000, s), "1.0000");
  // Scores are held between 0 and 10000 before they are written, so the text keeps its fixed
  // length of six characters.
  EXPECT_STREQ(TpcScoreText(gsv, 20000, s), "1.0000");
  EXPECT_STREQ(TpcScoreText(gsv, -3, s), "0.0000");
  char p[TPC_PERCENT_TEXT_SIZE];
  EXPECT_STREQ(TpcPercentText(gsv, 55, p), "0.55");
  EXPECT_STREQ(TpcPercentText(gsv, 100, p), "1.00");
  EXPECT_STREQ(TpcPercentText(gsv, 127, p), "1.00");
  // Only the low seven bits are the weight: 133 loses its 128 and prints as 5 hundredths. 127
  // stays as it is and is then cut to 1.00.
  EXPECT_STREQ(TpcPercentText(gsv, 128 + 5, p), "0.05");
  char o[TPC_OPARG_TEXT_SIZE];
  EXPECT_STREQ(TpcOpargText(gsv, o, 0), "");
  EXPECT_STREQ(TpcOpargText(gsv, o, 12), "12");
  EXPECT_STREQ(TpcOpargText(gsv, o, INT32_MIN), "-2147483648");
  // An opening bracket before the digits is skipped, and no closing one is needed.
  EXPECT_EQ(TpcOpargValue(gsv, "[5"), 5);
  EXPECT_EQ(TpcOpargValue(gsv, "17"), 17);
  EXPECT_EQ(TpcOpargValue(gsv, nullptr), 0);
}

TEST_F(TpcTextTest, QuoteCharacters) {
  for (char c : std::string("'\"@")) EXPECT_TRUE(TpcQuoteCharTest(gsv, c)) << c;
  for (char c : std::string("a `")) EXPECT_FALSE(TpcQuoteCharTest(gsv, c)) << c;
  // The NUL needs a check of its own, since a strchr search of the character list would find its
  // terminator and answer yes.
  EXPECT_FALSE(TpcQuoteCharTest(gsv, 0));
  for (char c : std::string(" \t\n")) EXPECT_TRUE(TpcBlankCharTest(gsv, c));
  EXPECT_FALSE(TpcBlankCharTest(gsv, 0));
  EXPECT_FALSE(TpcBlankCharTest(gsv, 'x'));
  // The first character alone decides; the closing quote is not looked for.
  EXPECT_EQ(TpcQuoteOp(gsv, "\"dog"), TPOP_WORD);
  EXPECT_EQ(TpcQuoteOp(gsv, "'dog"), TPOP_STEM);
  EXPECT_EQ(TpcQuoteOp(gsv, "@dog"), TPOP_SOUNDEX);
  EXPECT_EQ(TpcQuoteOp(gsv, "dog"), 0);
  EXPECT_EQ(TpcOpQuote(gsv, TPOP_STEM), static_cast<uint32_t>('\''));
  // A quote character can stand for the operator alone, so an operator with a modifier has no
  // quoted form.
  EXPECT_EQ(TpcOpQuote(gsv, TPOP_STEM | TPOP_MOD_CASE), 0u);
  char out[TPC_QUOTE_SIZE];
  // With operator 0 a matching pair of quotes is taken off, while an unclosed quote or an empty
  // pair stays as it is. With an operator its quotes are put on.
  EXPECT_STREQ(TpcWordQuote(gsv, "'dog'", out, 0), "dog");
  EXPECT_STREQ(TpcWordQuote(gsv, "'do", out, 0), "'do");
  EXPECT_STREQ(TpcWordQuote(gsv, "''", out, 0), "''");
  EXPECT_STREQ(TpcWordQuote(gsv, "dog", out, TPOP_WORD), "\"dog\"");
  EXPECT_STREQ(TpcWordQuote(gsv, nullptr, out, TPOP_WORD), "");
}

TEST_F(TpcTextTest, QuotingNeverWritesPastItsRoom) {
  // The eight extra bytes lie past the room the call may use. Filled with x, they show a write
  // beyond it.
  char out[TPC_QUOTE_SIZE + 8];
  memset(out, 'x', sizeof out);
  const std::string fits(TPC_QUOTE_SIZE - 3, 'a');  // plus two quotes and the NUL
  const std::string too_long(TPC_QUOTE_SIZE - 2, 'a');
  ASSERT_NE(TpcWordQuote(gsv, fits.c_str(), out, TPOP_WORD), nullptr);
  EXPECT_EQ(strlen(out), static_cast<size_t>(TPC_QUOTE_SIZE - 1));
  memset(out, 'x', sizeof out);
  // One character more would need TPC_QUOTE_SIZE + 1 bytes. The result is null and the buffer an
  // empty text; the x still in out[1] shows that no part of the word was copied.
  EXPECT_EQ(TpcWordQuote(gsv, too_long.c_str(), out, TPOP_WORD), nullptr);
  EXPECT_TRUE(recorder.Has(TPC_E_QUOTE_LONG));
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
  const std::string word300(300, 'w');
  EXPECT_EQ(TpcWordQuote(gsv, word300.c_str(), out, 0), nullptr);
  EXPECT_EQ(out[TPC_QUOTE_SIZE], 'x');
  // Without an operator a quoted text loses its quotes and then fits.
  const std::string quoted = "'" + std::string(TPC_QUOTE_SIZE - 1, 'q') + "'";
  ASSERT_NE(TpcWordQuote(gsv, quoted.c_str(), out, 0), nullptr);
  EXPECT_EQ(strlen(out), static_cast<size_t>(TPC_QUOTE_SIZE - 1));
}

TEST_F(TpcTextTest, NameAndValueChecks) {
  const struct {
    const char* name;
    int ok;
    int code;
  } names[] = {{"good", 1, 0},
               {nullptr, 0, TPC_E_NAME_START},
               {"", 0, TPC_E_NAME_START},
               {"'quoted", 0, TPC_E_NAME_START},
               {"@x", 0, TPC_E_NAME_START},
               {"a b", 0, TPC_E_NAME_BLANK},
               {"a\tb", 0, TPC_E_NAME_BLANK},
               {"mid'quote", 1, 0}};
  for (const auto& c : names) {
    recorder.Clear();
    EXPECT_EQ(TpcNameCheck(gsv, c.name, TPOP_AND, 1), c.ok) << (c.name ? c.name : "null");
    if (c.code != 0) {
      EXPECT_TRUE(recorder.Has(c.code));
    }
    recorder.Clear();
    // The last argument switches the messages: with 0 the same names are checked in silence.
    TpcNameCheck(gsv, c.name, TPOP_AND, 0);
    EXPECT_TRUE(recorder.messages.empty());
  }
  // With quoting on, a leading quote must be closed by the same character and fit the operator,
  // and operator 0 accepts the word quotes. With it off, quotes are plain characters, so "'do\""
  // passes. Blanks are refused for a word but allowed for a thesaurus entry.
  const struct {
    const char* value;
    int32_t op;
    int quoting;
    int ok;
  } values[] = {{"dog", TPOP_WORD, 0, 1},
                {"", TPOP_WORD, 0, 0},
                {nullptr, TPOP_WORD, 1, 0},
                {"two words", TPOP_WORD, 0, 0},
                {"two words", TPOP_THESAURUS, 0, 1},
                {"\"dog\"", TPOP_WORD, 1, 1},
                {"\"dog\"", TPOP_STEM, 1, 0},
                {"\"dog\"", 0, 1, 1},
                {"\"d", TPOP_WORD, 1, 0},
                {"\"dog'", TPOP_WORD, 1, 0},
                {"'do\"", TPOP_STEM, 0, 1}};
  for (const auto& c : values) {
    recorder.Clear();
    EXPECT_EQ(TpcValueCheck(gsv, c.value, c.op, c.quoting), c.ok) << (c.value ? c.value : "null");
    EXPECT_EQ(recorder.Has(TPC_E_VALUE), c.ok == 0);
  }
}

TEST_F(TpcTextTest, AppendsWriteOnlyWhatFits) {
  char buffer[8] = {};
  CSetStringIteratorState cursor{};
  cursor.text = buffer;
  // The room counts the NUL: three letters, the blank and the NUL take 5 of 8. The result, 4, is
  // how far the cursor moves, so the next text starts over the NUL.
  EXPECT_EQ(TpcTextAppend(gsv, &cursor, "abc", 8, 1), 4);
  EXPECT_STREQ(buffer, "abc ");
  EXPECT_EQ(TpcTextAppend(gsv, &cursor, "defg", 4, 0), 0);  // needs 5 bytes
  EXPECT_STREQ(buffer, "abc ");
  // Two letters and the NUL fill the room of 3, so the blank is dropped and the text still goes
  // in.
  EXPECT_EQ(TpcTextAppend(gsv, &cursor, "de", 3, 1), 2);  // no room left for the blank
  EXPECT_STREQ(buffer, "abc de");
}

TEST_F(TpcTextTest, TreesPrintedAsQueryText) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  // The operator names are taken from the library, so the test fixes the shape of the text and not
  // the spelling of the names.
  auto name = [&](int op) { return std::string(TpOp_name_withoparg(gsv, op, 0)); };
  const TopicId a = Word(set, "a"), b = Word(set, "b"), c = Word(set, "c");
  const TopicId accrue = Make(set, nullptr, TPOP_ACCRUE);
  const TpcWeight half{0, 50, 0};
  // The same weight of 50 is left out of the text under Accrue but printed as [0.50] under And.
  Link(accrue, a, -1, &half);
  Link(accrue, b);
  EXPECT_EQ(Print(accrue),
            name(TPOP_ACCRUE) + "(" + name(TPOP_WORD) + "`a`, " + name(TPOP_WORD) + "`b`)");
  const TopicId andt = Make(set, nullptr, TPOP_AND);
  Link(andt, a, -1, &half);
  EXPECT_EQ(Print(andt), name(TPOP_AND) + "((" + "[0.50](" + name(TPOP_WORD) + "`a`)))");
  const TopicId phrase = Make(set, nullptr, TPOP_PHRASE);
  Link(phrase, a);
  Link(phrase, b);
  Link(phrase, c);
  EXPECT_EQ(Print(phrase, TPC_PRINT_PHRASES), "\"a b c\"");
  EXPECT_EQ(Print(phrase), name(TPOP_PHRASE) + "(" + name(TPOP_WORD) + "`a`, " + name(TPOP_WORD) +
                               "`b`, " + name(TPOP_WORD) + "`c`)");
  const TopicId mixed = Make(set, nullptr, TPOP_PHRASE);
  Link(mixed, a);
  Link(mixed, Word(set, "s", TPOP_STEM));
  // A stem among the words cannot be shown in a plain quoted phrase, so the operator form is used
  // despite the flag. The rfind from position 0 tests for a prefix.
  EXPECT_EQ(Print(mixed, TPC_PRINT_PHRASES).rfind(name(TPOP_PHRASE), 0), 0u);
  // A named topic below the top is a reference, unless flag 2 asks for it in full.
  const TopicId named = Make(set, "sub", TPOP_OR);
  Link(named, c);
  const TopicId top = Make(set, nullptr, TPOP_OR);
  Link(top, named);
  EXPECT_EQ(Print(top), name(TPOP_OR) + "(({sub}))");
  EXPECT_EQ(Print(top, TPC_PRINT_NAMED),
            name(TPOP_OR) + "((" + name(TPOP_OR) + "((" + name(TPOP_WORD) + "`c`))))");
  // Words with arguments and modifiers, back quotes escaped; a negated link.
  const TopicId typo = Word(set, "w`x", TPOP_TYPO);
  ASSERT_EQ(TpcTopicOpSet(gsv, typo, 2, 0, 2, 0), 0);
  // The operator argument 2 follows in brackets, with parentheses around the word to show what it
  // belongs to.
  EXPECT_EQ(Print(typo), "(" + name(TPOP_TYPO) + "`w\\`x`)[2]");
  const TopicId neg = Make(set, nullptr, TPOP_OR);
  // A weight of 127 prints no number, so the text shows the negation alone, as a Not around the
  // word.
  const TpcWeight not_w{1, 127, 0};
  Link(neg, b, -1, &not_w);
  EXPECT_EQ(Print(neg), name(TPOP_OR) + "((" + name(TPOP_NOT) + "(" + name(TPOP_WORD) + "`b`)))");
  // A filter, and an operator with nothing under it.
  TopicId filter = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &filter, nullptr, "title", TPOP_EQ | TPOP_MOD_NOT, "x y"),
            0);
  // The Not modifier is joined with the equals operator into != and is not printed as an operator
  // of its own.
  EXPECT_EQ(Print(filter), "(`title` !=`x y`)");
  EXPECT_EQ(Print(Make(set, nullptr, TPOP_AND)), "");
}

TEST_F(TpcTextTest, PrintingKeepsToItsRoom) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId top = Make(set, nullptr, TPOP_OR);
  for (int i = 0; i < 40; ++i) Link(top, Word(set, ("word" + std::to_string(i)).c_str()));
  const std::string full = Print(top);
  ASSERT_GT(full.size(), 200u);
  char small[64];
  // A buffer given by the caller is filled as far as it goes and returned with its NUL. Text the
  // call allocates itself is refused as a whole when the room is too small.
  const char* cut = TPCbplus_print(gsv, top, small, sizeof small, 0);
  ASSERT_NE(cut, nullptr);
  EXPECT_LT(strlen(cut), sizeof small);
  // Compares the first 20 characters only, which leaves open how the text ends where it was cut.
  EXPECT_EQ(full.rfind(std::string(cut).substr(0, 20), 0), 0u);
  // An allocated text that comes within 256 bytes of its end is refused.
  EXPECT_EQ(TPCbplus_print(gsv, top, nullptr, 300, 0), nullptr);
  EXPECT_TRUE(recorder.Has(TPC_E_PRINT_ROOM));
  char* text = TPCbplus_print(gsv, top, nullptr, 0, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), full);
  // The allocated text belongs to the caller and has to be given back to the heap.
  HEAP_free_huge(gsv, nullptr, text);
}

TEST_F(TpcTextTest, PrintingStopsAtTheNestingLimit) {
  // A set that counts no stamps: a deeper tree than the walks take can be linked there.
  TopicSetDriver* set = Flat();
  ASSERT_NE(set, nullptr);
  const TopicId top = Make(set, nullptr, TPOP_OR);
  TopicId at = top;
  // The chain goes TPC_NEST_LIMIT + 2 topics below top, with a word at its end so that there would
  // be something to print.
  for (int i = 0; i < TPC_NEST_LIMIT + 2; ++i) {
    const TopicId next = Make(set, nullptr, TPOP_OR);
    Link(at, next);
    at = next;
  }
  Link(at, Word(set, "deep"));
  // Asks for TPC_PRINT_MAX so that the depth, and not a lack of room, is what ends the printing.
  EXPECT_EQ(TPCbplus_print(gsv, top, nullptr, TPC_PRINT_MAX, 0), nullptr);
  EXPECT_TRUE(recorder.Has(TPC_E_NESTING));
}

}  // namespace
