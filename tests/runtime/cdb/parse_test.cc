// The parser: keywords recognised by a schema, their flags (required, repeatable, unique,
// default, first present wins, children unchecked or accepted), argument counts, blocks, and
// reading and parsing in one call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cdb_session.h"

namespace {

using zyn_test::CdbSessionTest;

// Puts configuration text through the reader and then through the parser with small schemas built
// inside the tests, and checks the return code, the reported codes and the nodes left present.
// ReadParse is the usual path: it fills the session's tree and parses that same tree, after which
// Visible lists what the parse kept. Messages gather in the session's recorder until it is
// cleared, so a test that compares the whole list of codes clears it first. A schema is an array
// of descriptor pointers that ends with a null pointer.
const CdbArgType kDot = {CDB_TYPE_STRING, 0, "."};
// The "." in the type is the value a default node receives when the keyword is absent from the
// text.
const CdbArgType* const kDotArgs[1] = {&kDot};
// Types go by position: "a 7" fits, while "a b" fails with CDB_E_INT because the second argument
// must be an integer.
const CdbArgType* const kStrInt[2] = {&CdbTypeString, &CdbTypeInt};

// Flags come before the counts here, unlike in the descriptor, so that a keyword with exactly one
// string argument needs no more than name, id and flags.
CdbKwDesc Kw(const char* name, int id, uint32_t flags, int least = 1, int most = 1,
             const CdbArgType* const* types = CdbArgsString, CdbSchema child = nullptr) {
  return CdbKwDesc{name, id, least, most, types, child, flags, CDB_KW_NO_LETTER};
}

class ParseTest : public CdbSessionTest {
 protected:
  // Reads text (with the header) and parses it with schema.
  int ReadParse(const std::string& text, CdbSchema schema) {
    // -100 keeps a failed read apart from the parser's own -2; otherwise a text the reader rejects
    // would pass for an expected parse failure.
    if (Read("$control: 1\n" + text) != 0) return -100;
    return CDB_parse(gsv, tree, schema);
  }
  // The present top-level nodes as name(values), strings and integers by the descriptor's types.
  std::string Visible() {
    std::string out;
    // Starts with a null node and continues from the last one found. Unlike a walk over next, this
    // steps over superseded nodes.
    for (CdbNode* n = CDB_nextchildkw(gsv, &tree->root, nullptr, 0); n != nullptr;
         n = CDB_nextchildkw(gsv, &tree->root, n, 0)) {
      if (!out.empty()) out += ' ';
      out += std::string(n->name) + "#" + std::to_string(n->id) + "(";
      // Arguments count from 1 and CDB_get_argct is one more than their number: for "k: 3" it
      // gives 2 and the loop runs once.
      for (int i = 1; i < CDB_get_argct(gsv, n); ++i) {
        if (i > 1) out += ',';
        out += CDB_get_argval_raw(gsv, n, i);
      }
      out += ')';
    }
    return out;
  }
};

TEST_F(ParseTest, DefaultsAreMadeAtTheHead) {
  const CdbKwDesc path = Kw("path", 5, CDB_KW_DEFAULT, 1, 1, kDotArgs);
  const CdbKwDesc other = Kw("other", 6, 0);
  // The default keyword stands second in the schema, so its place ahead of "other" in the tree
  // cannot come from the schema's order.
  const CdbKwDesc* schema[] = {&other, &path, nullptr};
  ASSERT_EQ(ReadParse("other: x\n", schema), 0);
  EXPECT_EQ(Visible(), "path#5(.) other#6(x)");
  CdbNode* n = tree->root.child;
  EXPECT_EQ(n->flags, CDB_NODE_DEFAULT | CDB_NODE_PRESENT | CDB_NODE_CHANGED);
  // CDB_get_argval returns an integer wide enough for a pointer; for a string type it has to be
  // cast back.
  EXPECT_STREQ(reinterpret_cast<const char*>(CDB_get_argval(gsv, n, 1)), ".");
  // Read again with the keyword given: the given one replaces the default.
  ASSERT_EQ(CDB_read(gsv, tree, File("more.cfg", "$control: 1\npath: /p\n").c_str(), 0, nullptr, 0),
            0);
  ASSERT_EQ(CDB_parse(gsv, tree, schema), 0);
  // The node read from the second file was appended, so path now comes after other and the default
  // at the head is no longer listed.
  EXPECT_EQ(Visible(), "other#6(x) path#5(/p)");
}

TEST_F(ParseTest, RepeatedKeywords) {
  const CdbKwDesc once = Kw("k", 1, 0);
  const CdbKwDesc unique = Kw("k", 1, CDB_KW_UNIQUE);
  const CdbKwDesc repeat = Kw("k", 1, CDB_KW_REPEAT);
  const CdbKwDesc* last_wins[] = {&once, nullptr};
  const CdbKwDesc* only_once[] = {&unique, nullptr};
  const CdbKwDesc* every[] = {&repeat, nullptr};
  const std::string text = "k: 1\nk: 2\nk: 3\n";

  ASSERT_EQ(ReadParse(text, last_wins), 0);
  EXPECT_EQ(Visible(), "k#1(3)");
  // Superseded nodes stay linked in the tree, which is why a plain walk over the children still
  // meets them.
  EXPECT_EQ(Rendered(), "<lost>(1) <lost>(2) k(3)");

  EXPECT_EQ(ReadParse(text, only_once), -2);
  EXPECT_EQ(Codes().back(), CDB_E_TWICE);
  // A single k passes, so it was the repetition that failed above. ReadParse also starts from an
  // empty tree, or the earlier nodes would count here.
  ASSERT_EQ(ReadParse("k: 1\n", only_once), 0);

  ASSERT_EQ(ReadParse(text, every), 0);
  EXPECT_EQ(Visible(), "k#1(1) k#1(2) k#1(3)");
}

TEST_F(ParseTest, FirstPresentWins) {
  // A node parsed earlier (as a command-line setting is) wins over the same keyword read later.
  const CdbKwDesc nice = Kw("nice", 2, CDB_KW_FIRST, 1, 1, CdbArgsInt);
  const CdbKwDesc* schema[] = {&nice, nullptr};
  ASSERT_EQ(ReadParse("nice: 1\n", schema), 0);
  // CDB_read appends to the tree already parsed, so the second parse meets one node that is
  // present and one that is new.
  ASSERT_EQ(CDB_read(gsv, tree, File("later.cfg", "$control: 1\nnice: 2\n").c_str(), 0, nullptr, 0),
            0);
  ASSERT_EQ(CDB_parse(gsv, tree, schema), 0);
  EXPECT_EQ(Visible(), "nice#2(1)");
  const CdbNode* later = tree->root.child->next;
  EXPECT_EQ(later->flags, CDB_NODE_SUPERSEDED);
  EXPECT_EQ(CDB_warn_unparsed(gsv, tree), 0);  // superseded nodes are not unknown
}

TEST_F(ParseTest, RequiredKeywordsAndArgumentCounts) {
  const CdbKwDesc inner = Kw("inner", 3, CDB_KW_REQUIRED);
  const CdbKwDesc* inner_schema[] = {&inner, nullptr};
  // Takes no arguments but has a child schema, so its block is checked against inner_schema.
  const CdbKwDesc block = Kw("block", 2, 0, 0, 0, nullptr, inner_schema);
  const CdbKwDesc must = Kw("must", 1, CDB_KW_REQUIRED);
  const CdbKwDesc pair = Kw("pair", 4, 0, 1, 2, kStrInt);
  const CdbKwDesc* schema[] = {&must, &block, &pair, nullptr};
  // The codes are the complete list in order. A missing keyword gives one message; the other
  // failures add CDB_E_POSITION. For pair, with one to two arguments, "a 1 2" has three and gives
  // CDB_E_MANY, and an empty list gives CDB_E_FEW. A second inner in the block is reported with
  // the same code as a stray keyword.
  struct {
    const char* text;
    std::vector<int> codes;
  } cases[] = {
      {"block:\n{\ninner: x\n}\n", {CDB_E_REQUIRED_TOP}},
      {"must: x\nblock:\n{\n}\n", {CDB_E_REQUIRED}},
      {"must: x\nblock:\n{\ninner: x\nstray: 1\n}\n", {CDB_E_UNKNOWN, CDB_E_POSITION}},
      {"must: x\nblock:\n{\ninner: x\ninner: y\n}\n", {CDB_E_UNKNOWN, CDB_E_POSITION}},
      {"must: x\npair: a 1 2\n", {CDB_E_MANY, CDB_E_POSITION}},
      {"must: x\npair:\n", {CDB_E_FEW, CDB_E_POSITION}},
      {"must: x\npair: a b\n", {CDB_E_INT, CDB_E_POSITION}},
      {"must:\n", {CDB_E_FEW, CDB_E_POSITION}},
  };
  for (const auto& c : cases) {
    recorder.Clear();
    EXPECT_EQ(ReadParse(c.text, schema), -2) << c.text;
    EXPECT_EQ(Codes(), c.codes) << c.text;
  }
  recorder.Clear();
  // An unknown keyword at the top does not fail the parse, unlike one inside a checked block;
  // CDB_warn_unparsed reports it afterwards.
  ASSERT_EQ(ReadParse("must: x\nblock:\n{\ninner: y\n}\npair: a 7\nextra: 1\n", schema), 0);
  EXPECT_EQ(Visible(), "must#1(x) block#2() pair#4(a,7)");
  CdbNode* b = CDBN_get_childkw(gsv, &tree->root, "block", 0);
  EXPECT_EQ(CDB_get_childct(gsv, b, 3), 1);
  EXPECT_EQ(CDB_get_argval(gsv, CDBN_get_childkw(gsv, &tree->root, "pair", 0), 2), 7);
  EXPECT_EQ(CDB_warn_unparsed(gsv, tree), 1);
  EXPECT_EQ(Codes(), (std::vector<int>{CDB_E_UNPARSED}));
  EXPECT_EQ(recorder.messages.back().cls, MCLASS_WARNING);
}

TEST_F(ParseTest, BlocksUncheckedOrAccepted) {
  const CdbKwDesc loose = Kw("loose", 1, 0, 0, 0, nullptr, nullptr);
  // An empty child schema permits a block but knows no keyword in it. A null child, as in loose,
  // permits no block.
  const CdbKwDesc* none[] = {nullptr};
  const CdbKwDesc unchecked = CdbKwDesc{"a", 1, 0, 0, nullptr, none, CDB_KW_NOCHECK, -1};
  const CdbKwDesc accepted = CdbKwDesc{"b", 2, 0, 0, nullptr, none, CDB_KW_ACCEPT, -1};
  const CdbKwDesc* schema[] = {&unchecked, &accepted, nullptr};
  ASSERT_EQ(ReadParse("a:\n{\nx:\n}\nb:\n{\ny:\n}\n", schema), 0);
  CdbNode* a = CDBN_get_childkw(gsv, &tree->root, "a", 0);
  CdbNode* b = CDBN_get_childkw(gsv, &tree->root, "b", 0);
  // With CDB_KW_NOCHECK the parse succeeds but x is not made present, so it is not counted;
  // CDB_KW_ACCEPT makes y present. Id 0 counts children of whatever id.
  EXPECT_EQ(CDB_get_childct(gsv, a, 0), 0);
  EXPECT_EQ(CDB_get_childct(gsv, b, 0), 1);
  const CdbKwDesc* strict[] = {&loose, nullptr};
  EXPECT_EQ(ReadParse("loose:\n{\nz:\n}\n", strict), -2);  // a block the keyword does not have
}

TEST_F(ParseTest, SchemasContinueIntoSharedTails) {
  const CdbKwDesc shared = Kw("shared", 9, 0);
  const CdbKwDesc* tail[] = {&shared, nullptr};
  // A descriptor without a name is a link: the search for "shared" passes own, reaches this entry
  // and goes on in tail.
  const CdbKwDesc link = CdbKwDesc{nullptr, 0, 0, 0, nullptr, tail, 0, -1};
  const CdbKwDesc own = Kw("own", 1, 0);
  const CdbKwDesc* schema[] = {&own, &link, nullptr};
  ASSERT_EQ(ReadParse("own: a\nshared: b\n", schema), 0);
  EXPECT_EQ(Visible(), "own#1(a) shared#9(b)");
  // A single node is parsed against the schema's own array only.
  CdbNode* n = tree->root.child->next;
  EXPECT_EQ(CDB_parse_kw(gsv, tree, n, schema), -2);
  EXPECT_EQ(CDB_parse_kw(gsv, tree, n, tail), 0);
}

TEST_F(ParseTest, ReadParseInOneCall) {
  const CdbKwDesc sect = Kw("section", 1, CDB_KW_REPEAT);
  const CdbKwDesc* schema[] = {&sect, nullptr};
  const std::string path = File("r.cfg", "$control: 1\nsection: a\nsection: b\n");
  CDB* t = nullptr;
  CdbNode* node = nullptr;
  // The call creates the tree itself and hands back the first node of the named keyword, here "a"
  // of the two sections. The caller destroys the tree.
  ASSERT_EQ(CDB_readparse(gsv, &t, path.c_str(), 0, schema, &node, "section"), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(CDB_get_argval_raw(gsv, node, 1), "a");
  CDB_destroy(gsv, t);

  EXPECT_EQ(CDB_readparse(gsv, &t, path.c_str(), 0, schema, &node, "nothing"), -2);
  // Both results are null after a failure, so the caller has no tree to destroy.
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(Codes().back(), CDB_E_SECTION);

  const std::string bare = File("bare.cfg", "section: a\n");
  EXPECT_EQ(
      CDB_readparse_aux(gsv, &t, bare.c_str(), 0, schema, nullptr, nullptr, CDB_READ_OPTIONAL),
      -2);  // a missing header is a failure here
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(
      CDB_readparse_aux(gsv, &t, bare.c_str(), 0, schema, nullptr, nullptr, CDB_READ_NOHEADER), 0);
  CDB_destroy(gsv, t);
}

}  // namespace
