// The topic-operator vocabulary: the operator table's predicates, the modifier arithmetic of
// codes, and reading and writing operators by name. Test sessions have no message database, so
// every display name is the built-in name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/session.h"

namespace {

using zyn_test::SessionTest;

constexpr int kNot = TPOP_MOD_NOT, kCase = TPOP_MOD_CASE, kMany = TPOP_MOD_MANY,
              kOrder = TPOP_MOD_ORDER, kTopicRef = TPOP_MOD_TOPICREF, kFreq = TPOP_MOD_FREQ,
              kNorm = TPOP_MOD_NORM;

// The built-in names, by operator number.
const char* const kNames[TPOP_COUNT] = {
    "None",      "_Assign",  "Not",      "Case",    "Many",       "Accrue",     "Or",
    "_Average",  "And",      "_System",  "_Sql",    "All",        "Paragraph",  "Sentence",
    "Phrase",    "Any",      "Topic",    "Field",   "Word",       "Stem",       "Soundex",
    "Thesaurus", "Wildcard", "=",        ">",       "<",          ">=",         "<=",
    "Substring", "Starts",   "Ends",     "Matches", "_Sec",       "Through",    "Contains",
    "Typo",      "Suggest",  "_Leaf",    "_Comb",   "_Phrs",      "Near",       "Recent",
    "_ZoneType", "In",       "Order",    "Sum",     "Product",    "Complement", "YesNo",
    "TopicRef",  "When",     "_BackRef", "Fuzzy",   "Like",       "FreeText",   "LogSum",
    "Mult",      "Log",      "Freq",     "Norm",    "_TypoEqual",
};

// The modifier operators and their bits, in the order the writer puts them.
const int kModifierOps[] = {TPOP_NOT,      TPOP_MANY, TPOP_CASE, TPOP_ORDER,
                            TPOP_TOPICREF, TPOP_FREQ, TPOP_NORM};

bool TakesArgument(int op) {
  return op == TPOP_NEAR || op == TPOP_LOGSUM || op == TPOP_MULT || op == TPOP_TYPO;
}

class TpOpTest : public SessionTest {};

// Every predicate of a row, checked over rows of every kind and a number outside the table.
TEST_F(TpOpTest, PredicatesFollowTheTable) {
  struct Row {
    int op;
    int evtype, topic, terminal, expand, unary, implemented, modifier, precedence, evres;
  };
  const Row rows[] = {
      {TPOP_NONE, 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {TPOP_NOT, 0, 0, 0, 0, 0, 1, kNot, 0, 0},
      {TPOP_OR, 1, 1, 0, 0, 0, 1, 0, 70, 16},
      {TPOP_AVERAGE, 1, 1, 0, 0, 0, 0, 0, 70, 16},
      {TPOP_SYSTEM, 0, 0, 1, 0, 0, 0, 0, 0, 0},
      {TPOP_ALL, 2, 1, 0, 0, 0, 1, 0, 50, 1},
      {TPOP_PHRASE, 2, 1, 0, 0, 0, 1, 0, 30, 1},
      {TPOP_ANY, 2, 1, 0, 0, 0, 1, 0, 25, 1},
      {TPOP_WORD, 3, 1, 1, 0, 0, 1, 0, 10, 1},
      {TPOP_THESAURUS, 3, 1, 1, 1, 0, 1, 0, 10, 1},
      {TPOP_EQ, 4, 0, 1, 0, 0, 1, 0, 55, 1},
      {TPOP_CONTAINS, 4, 0, 1, 0, 0, 1, 0, 55, 1},
      {TPOP_TYPO, 3, 1, 0, 0, 0, 1, 0, 10, 1},
      {TPOP_SUGGEST, 3, 1, 1, 1, 0, 1, 0, 10, 1},
      {TPOP_NEAR, 2, 1, 0, 0, 0, 1, 0, 35, 16},
      {TPOP_RECENT, 0, 0, 1, 0, 0, 0, 0, 0, 16},
      {TPOP_ZONETYPE, 0, 0, 0, 0, 0, 1, 0, 0, 1},
      {TPOP_IN, 2, 1, 0, 0, 0, 1, 0, 48, 1},
      {TPOP_ORDER, 0, 0, 0, 0, 0, 1, kOrder, 0, 0},
      {TPOP_COMPLEMENT, 1, 1, 0, 0, 1, 1, 0, 70, 16},
      {TPOP_TOPICREF, 0, 0, 0, 0, 0, 1, kTopicRef, 0, 0},
      {TPOP_LOGSUM, 1, 1, 0, 0, 0, 1, 0, 70, 32},
      {TPOP_LOG, 1, 1, 0, 0, 1, 1, 0, 70, 32},
      {TPOP_FREQ, 0, 0, 0, 0, 0, 1, kFreq, 0, 0},
      {TPOP_NORM, 0, 0, 0, 0, 0, 1, kNorm, 0, 0},
      {TPOP_TYPOEQUAL, 4, 0, 1, 0, 0, 1, 0, 10, 1},
      {TPOP_COUNT, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.op);
    // The predicates read only the low byte: a code with modifiers answers the same.
    for (int code : {r.op, r.op | kNot | kMany}) {
      EXPECT_EQ(TpOp_evtype(gsv, code), r.evtype);
      EXPECT_EQ(TpOp_istopic(gsv, code), r.topic);
      EXPECT_EQ(TpOp_isevaccrue(gsv, code), r.evtype == 1 ? 1 : 0);
      EXPECT_EQ(TpOp_isposition(gsv, code), r.evtype == 2 ? 1 : 0);
      EXPECT_EQ(TpOp_isautodef(gsv, code), r.evtype == 3 ? 1 : 0);
      EXPECT_EQ(TpOp_isfilter(gsv, code), r.evtype == 4 ? 1 : 0);
      EXPECT_EQ(TpOp_isterminal(gsv, code), r.terminal);
      EXPECT_EQ(TpOp_isexpand(gsv, code), r.expand);
      EXPECT_EQ(TpOp_isunary(gsv, code), r.unary);
      EXPECT_EQ(TpOp_isimplemented(gsv, code), r.implemented);
      EXPECT_EQ(TpOp_ismodifier(gsv, code), r.modifier);
      EXPECT_EQ(TpOp_precedence(gsv, code), r.precedence);
    }
    EXPECT_EQ(TpOp_evres(gsv, r.op), r.evres);
  }
}

TEST_F(TpOpTest, ResultKindFollowsModifiers) {
  struct Case {
    int code, kind;
  };
  const Case cases[] = {
      {TPOP_WORD, 1},          {TPOP_WORD | kFreq, 32},         {TPOP_WORD | kMany, 16},
      {TPOP_WORD | kNorm, 16}, {TPOP_WORD | kFreq | kMany, 32}, {TPOP_AND, 16},
      {TPOP_AND | kFreq, 16},  {TPOP_LOGSUM | kMany, 32},       {TPOP_NONE | kFreq, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TpOp_evres(gsv, c.code), c.kind) << c.code;
}

TEST_F(TpOpTest, ModifiersOnlyWhereAccepted) {
  struct Case {
    int code, modifier, sign, result;
  };
  const Case cases[] = {
      {TPOP_WORD, TPOP_CASE, 1, TPOP_WORD | kCase},
      {TPOP_WORD | kCase, TPOP_CASE, -1, TPOP_WORD},
      {TPOP_WORD | kCase, TPOP_CASE, 0, TPOP_WORD | kCase},
      {TPOP_WORD, TPOP_CASE, 0, TPOP_WORD},
      {TPOP_EQ, TPOP_MANY, 1, TPOP_EQ},  // "=" takes no Many: unchanged
      {TPOP_EQ | kCase, TPOP_NOT, 1, TPOP_EQ | kCase | kNot},
      {TPOP_STEM, TPOP_CASE, 1, TPOP_STEM},
      {TPOP_NEAR, TPOP_ORDER, 1, TPOP_NEAR | kOrder},
      {TPOP_NEAR, TPOP_MANY, 1, TPOP_NEAR},
      {TPOP_PHRASE, TPOP_TOPICREF, 1, TPOP_PHRASE | kTopicRef},
      {TPOP_WORD, TPOP_PHRASE, 1, TPOP_WORD},  // not a modifier operator
      {TPOP_COUNT, TPOP_MANY, 1, TPOP_COUNT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(TpOp_modify(gsv, c.code, c.modifier, c.sign), c.result);
  }

  EXPECT_EQ(TpOp_ismod(gsv, TPOP_WORD | kCase | kMany, TPOP_MANY), kMany);
  EXPECT_EQ(TpOp_ismod(gsv, TPOP_WORD | kCase, TPOP_MANY), 0);
  EXPECT_EQ(TpOp_ismod(gsv, TPOP_WORD | kCase, TPOP_WORD), 0);

  // Only the modifier bits the operator accepts are copied, and nothing outside 0x7F00.
  EXPECT_EQ(TpOp_copymods(gsv, TPOP_PHRASE, TPOP_WORD | kCase | kMany | kTopicRef),
            TPOP_PHRASE | kMany | kTopicRef);
  EXPECT_EQ(TpOp_copymods(gsv, TPOP_ANY, TPOP_PHRASE | kOrder | kFreq | 0x18000), TPOP_ANY | kFreq);
  EXPECT_EQ(TpOp_copymods(gsv, TPOP_EQ, TPOP_WORD | kMany), TPOP_EQ);
}

TEST_F(TpOpTest, PrecedenceDecidesWhatMayStandUnderWhat) {
  struct Case {
    int parent, child, result;
  };
  const Case cases[] = {
      {TPOP_PHRASE, TPOP_WORD, 0},
      {TPOP_WORD, TPOP_PHRASE, -2},  // a terminal parent
      {TPOP_ANY, TPOP_ALL, 0},       // Any counts as All, All as Any
      {TPOP_ALL, TPOP_ANY, 0},
      {TPOP_PHRASE, TPOP_ALL, 0},  // All as a child counts as Any (25)
      {TPOP_NEAR, TPOP_PARAGRAPH, -2},
      {TPOP_SENTENCE, TPOP_PARAGRAPH, -2},
      {TPOP_PARAGRAPH, TPOP_SENTENCE, 0},
      {TPOP_PHRASE, TPOP_PHRASE | kMany, 0},
      {TPOP_AND, TPOP_ALL, 0},  // anything with a type under an accrue parent
      {TPOP_AND, TPOP_EQ, 0},
      {TPOP_AND, TPOP_TOPIC, -2},   // a child without a type
      {TPOP_AND, TPOP_NONE, 0},     // no child
      {TPOP_TOPIC, TPOP_WORD, -2},  // a parent without a type
      {TPOP_NEAR, TPOP_PHRASE, 0},
      {TPOP_PHRASE, TPOP_NEAR, -2},
      {TPOP_ALL, TPOP_AND, -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TpOp_valid_precedence(gsv, c.parent, c.child), c.result)
        << kNames[c.parent & 0xFF] << " over " << kNames[c.child & 0xFF];
  }
}

TEST_F(TpOpTest, ReadsWrittenOperators) {
  struct Case {
    const char* text;
    int builtin;
    int code;
    int32_t argument;
  };
  const Case cases[] = {
      {"<Many><Stem>", 0, TPOP_STEM | kMany, 0},
      {"<many> <STEM>", 0, TPOP_STEM | kMany, 0},
      {"<Near/5>", 0, TPOP_NEAR, 5},
      {"Near/5", 0, TPOP_NEAR, 5},
      {"<Near/-3>", 0, TPOP_NEAR, -3},
      {"<Order><Near/12>", 0, TPOP_NEAR | kOrder, 12},
      {"<Typo/2>", 0, TPOP_TYPO, 2},
      {"<LogSum/7>", 0, TPOP_LOGSUM, 7},
      {"<Word/5>", 0, TPOP_WORD, 0},  // Word keeps no argument
      {"!=", 0, TPOP_EQ | kNot, 0},
      {"<Case>!=", 0, TPOP_EQ | kNot | kCase, 0},
      {"<Not>!=", 0, 0, 0},  // Not twice
      {"Filter", 0, TPOP_FIELD, 0},
      {"wordgroup", 0, TPOP_ANY, 0},
      {"<Case><Stem>", 0, TPOP_STEM, 0},  // Case is dropped from Stem
      {"<Case><Many><Stem>", 0, TPOP_STEM | kMany, 0},
      {"<Case><Phrase>", 0, 0, 0},  // Phrase takes no Case
      {"<Not>", 0, TPOP_NOT, 0},
      {"<Not><Not>", 0, 0, 0},
      {"<Many><Case>", 0, 0, 0},  // two modifiers without an operator
      {"Many", 0, TPOP_MANY, 0},
      {"<Word><Stem>", 0, 0, 0},  // two operators
      {"=", 0, TPOP_EQ, 0},
      {">", 0, TPOP_GT, 0},
      {"<", 0, TPOP_LT, 0},
      {">=", 0, TPOP_GE, 0},
      {"<=", 0, TPOP_LE, 0},
      {"<Not><", 0, TPOP_LT | kNot, 0},
      {"<Not><=", 0, TPOP_LE | kNot, 0},
      {"<Case>>=", 0, TPOP_GE | kCase, 0},
      {"<Not>>", 0, TPOP_GT | kNot, 0},
      {"#Near", 1, TPOP_NEAR, 0},
      {"#Near", 0, 0, 0},
      {"Substring", 1, TPOP_SUBSTRING, 0},
      {"  Phrase ", 0, TPOP_PHRASE, 0},
      {"bogus", 0, 0, 0},
      {"<Near/5x>", 0, 0, 0},
      {"", 0, 0, 0},
      {"   ", 0, 0, 0},
      {"<=>", 0, TPOP_EQ, 0},  // bracketed names of the bare operators
      {"<<>", 0, TPOP_LT, 0},
      {"<<=>", 0, TPOP_LE, 0},
      {"<>>", 0, TPOP_GT, 0},
      {"<>=>", 0, TPOP_GE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t argument = 99;
    EXPECT_EQ(TpOp_byname(gsv, c.text, &argument, c.builtin), c.code);
    EXPECT_EQ(argument, c.argument);
    EXPECT_EQ(TpOp_byname(gsv, c.text, nullptr, c.builtin), c.code);
  }
  EXPECT_EQ(TpOp_byname(gsv, nullptr, nullptr, 0), 0);
}

// A word longer than the reader's buffer is refused whole, never cut into a name or a number.
TEST_F(TpOpTest, OverlongWordsAreNoOperator) {
  int32_t argument = 0;
  std::string digits = "<Near/" + std::string(300, '7') + ">";
  EXPECT_EQ(TpOp_byname(gsv, digits.c_str(), &argument, 0), 0);
  std::string name = "<Many>" + std::string(300, ' ') + "<Stem>";  // blanks between words: fine
  EXPECT_EQ(TpOp_byname(gsv, name.c_str(), nullptr, 0), TPOP_STEM | kMany);
  std::string padded = std::string(255, '0') + "5";
  EXPECT_EQ(TpOp_byname(gsv, ("<Near/" + padded + ">").c_str(), &argument, 0), 0);
  EXPECT_EQ(TpOp_byname(gsv, ("<Near/" + padded.substr(1) + ">").c_str(), &argument, 0), TPOP_NEAR);
  EXPECT_EQ(argument, 5);
}

TEST_F(TpOpTest, WritesOperators) {
  struct Case {
    int code;
    int32_t argument;
    const char* text;
  };
  const Case cases[] = {
      {TPOP_EQ | kNot, 0, "!="},
      {TPOP_EQ | kNot | kCase, 0, "<Case>!="},
      {TPOP_NEAR, 5, "<Near/5>"},
      {TPOP_NEAR, 0, "<Near>"},
      {TPOP_NEAR | kOrder, -2, "<Order><Near/-2>"},
      {TPOP_TYPO, 2, "<Typo/2>"},
      {TPOP_MULT, 3, "<Mult/3>"},
      {TPOP_WORD, 5, "<Word>"},
      {TPOP_STEM | kMany, 0, "<Many><Stem>"},
      {TPOP_WORD | kCase | kMany, 0, "<Many><Case><Word>"},
      {TPOP_LE | kNot, 0, "<Not><="},
      {TPOP_GE, 0, ">="},
      {TPOP_SEC, 0, "<_Sec>"},
      {TPOP_NOT, 0, "<Not>"},
      {TPOP_NONE, 0, "<None>"},
      {TPOP_COUNT, 0, "???"},
      {0xFF, 0, "???"},
      // 43 bytes do not fit a 32-byte buffer: refused, not cut.
      {TPOP_PHRASE | kMany | kOrder | kTopicRef | kFreq | kNorm, 0, "???"},
      {TPOP_NEAR | kOrder, 2000000000, "<Order><Near/2000000000>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(TpOp_name_withoparg(gsv, c.code, c.argument), c.text);
  }
}

// Four results stay valid at once; the fifth call takes the first buffer again.
TEST_F(TpOpTest, FourResultsStayValid) {
  const char* a = TpOp_name_withoparg(gsv, TPOP_AND, 0);
  const char* b = TpOp_name_withoparg(gsv, TPOP_OR, 0);
  const char* c = TpOp_name_withoparg(gsv, TPOP_ALL, 0);
  const char* d = TpOp_name_withoparg(gsv, TPOP_ANY, 0);
  EXPECT_STREQ(a, "<And>");
  EXPECT_STREQ(b, "<Or>");
  EXPECT_STREQ(c, "<All>");
  EXPECT_STREQ(d, "<Any>");
  EXPECT_EQ(TpOp_name_withoparg(gsv, TPOP_SUM, 0), a);
  EXPECT_STREQ(a, "<Sum>");
}

// Name -> code -> name over every operator, every combination of the modifiers it accepts, and
// arguments where it keeps one: what the writer writes, the reader reads back unchanged.
TEST_F(TpOpTest, EveryOperatorRoundTrips) {
  for (int op = 0; op < TPOP_COUNT; ++op) {
    SCOPED_TRACE(kNames[op]);
    std::string bracketed = std::string("<") + kNames[op] + ">";
    EXPECT_EQ(TpOp_byname(gsv, bracketed.c_str(), nullptr, 1), op);

    std::vector<int> bits;
    for (int m : kModifierOps)
      if (TpOp_modify(gsv, op, m, 1) != op) bits.push_back(TpOp_ismodifier(gsv, m));
    std::vector<int32_t> arguments = {0};
    if (TakesArgument(op)) arguments.insert(arguments.end(), {1, 5, -7, 2147483647});

    for (unsigned subset = 0; subset < (1u << bits.size()); ++subset) {
      int code = op;
      size_t length = 0;  // of the modifier names and their brackets
      for (size_t k = 0; k < bits.size(); ++k) {
        if (subset & (1u << k)) {
          code |= bits[k];
          for (int m : kModifierOps)
            if (TpOp_ismodifier(gsv, m) == bits[k]) length += strlen(kNames[m]) + 2;
        }
      }
      for (int32_t argument : arguments) {
        SCOPED_TRACE(code);
        SCOPED_TRACE(argument);
        std::string text = TpOp_name_withoparg(gsv, code, argument);
        if (text == "???") {
          // Only a text that cannot fit is refused.
          size_t number = argument != 0 ? std::to_string(argument).size() + 1 : 0;
          EXPECT_GT(length + strlen(kNames[op]) + 2 + number, 31u);
          EXPECT_EQ(TpOp_byname(gsv, text.c_str(), nullptr, 0), 0);
          continue;
        }
        int32_t read = 12345;
        EXPECT_EQ(TpOp_byname(gsv, text.c_str(), &read, 0), code) << text;
        EXPECT_EQ(read, TakesArgument(op) ? argument : 0) << text;
        EXPECT_EQ(TpOp_name_withoparg(gsv, TpOp_byname(gsv, text.c_str(), nullptr, 0), read), text);
      }
    }
  }
}

// Custom names take the place of display names while text is read; built-in names still read in
// the angle form, and the writer keeps the display names.
TEST_F(TpOpTest, CustomNamesReplaceDisplayNamesWhenReading) {
  ASSERT_EQ(TpOp_opname_load_init(gsv), 0);
  EXPECT_EQ(TpOp_opname_load(gsv, "near", "Pres"), 4);
  EXPECT_EQ(TpOp_opname_load(gsv, "MANY", "Mehrere"), 7);
  EXPECT_EQ(TpOp_opname_load(gsv, "NoSuchOperator", "X"), 0);

  struct Case {
    const char* text;
    int builtin;
    int code;
  };
  const Case cases[] = {
      {"Pres/3", 0, TPOP_NEAR},
      {"pres", 0, TPOP_NEAR},
      {"Near", 0, 0},  // the display name is replaced
      {"Near", 1, TPOP_NEAR},
      {"<Near>", 0, TPOP_NEAR},
      {"<Mehrere><Stem>", 0, TPOP_STEM | kMany},
      {"Many", 0, 0},
      {"<Order><Pres/2>", 0, TPOP_NEAR | kOrder},
      {"#Pres", 1, 0},  // "#" looks among the built-in names only
      {"X", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TpOp_byname(gsv, c.text, nullptr, c.builtin), c.code);
  }
  EXPECT_STREQ(TpOp_name_withoparg(gsv, TPOP_NEAR, 3), "<Near/3>");

  // A second load replaces the first; a null name clears it.
  EXPECT_EQ(TpOp_opname_load(gsv, "Near", "Prox"), 4);
  EXPECT_EQ(TpOp_byname(gsv, "Pres", nullptr, 0), 0);
  EXPECT_EQ(TpOp_byname(gsv, "Prox", nullptr, 0), TPOP_NEAR);
  EXPECT_EQ(TpOp_opname_load(gsv, "Near", nullptr), 0);
  EXPECT_EQ(TpOp_byname(gsv, "Near", nullptr, 0), TPOP_NEAR);

  EXPECT_EQ(TpOp_opname_load_clear(gsv), 0);
  EXPECT_EQ(TpOp_byname(gsv, "Many", nullptr, 0), TPOP_MANY);
  EXPECT_EQ(TpOp_byname(gsv, "Mehrere", nullptr, 0), 0);

  // A new init clears the names too.
  TpOp_opname_load(gsv, "Or", "Oder");
  EXPECT_EQ(TpOp_opname_load_init(gsv), 0);
  EXPECT_EQ(TpOp_byname(gsv, "Oder", nullptr, 0), 0);
}

// Without a message database every display name is the built-in one: no pair differs.
TEST_F(TpOpTest, LoopFindsNoDifferingNamesWithoutMessages) {
  int index = 0;
  const char* builtin = nullptr;
  const char* display = nullptr;
  EXPECT_EQ(TpOp_opname_loop(gsv, &index, &builtin, &display), -2);
  EXPECT_EQ(TpOp_opname_loop(gsv, nullptr, &builtin, &display), -2);
}

}  // namespace
