// The configuration-text reader: statements, blocks, arguments and every preprocessor directive,
// read from small files; errors with their codes; the limits that bound a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cdb_session.h"

namespace {

using zyn_test::CdbSessionTest;

// Feeds small texts to the reader alone and compares the return code, the tree rendered as text
// and the codes gathered by the recorder. Read writes the text to main.cfg and starts a new tree,
// while CDB_read adds to the tree it is given. No schema is applied, so the tests look at raw
// nodes, none of which is present yet. A reported failure returns -2 and ends with CDB_E_FATAL,
// which puts the telling code second to last. The long tables run in one session and clear the
// recorder before each case.
class ReaderTest : public CdbSessionTest {};

// Expected texts have the form name(arguments){children}, with commas between arguments and spaces
// between siblings: "a(1){b(2) c(3)} d(4)".
struct Case {
  const char* name;
  std::string text;
  int flags;
  std::string expected;  // the rendered tree
};

TEST_F(ReaderTest, StatementsBlocksAndDirectives) {
  const std::string h = "$control: 1\n";
  // Stars give the depth: after "** c:", "* d:" closes one level and a plain "e:" closes the rest.
  // In conditions "2 < 10" is false because the characters '2' and '1' are compared. With D set to
  // hello, "$$D" yields a literal "$D", and the braces in "${D}s" end the name before the s. A
  // loop variable keeps its last value after the loop, hence z(c). Skipped text is passed over
  // unparsed, so even an unknown directive does no harm there.
  const Case cases[] = {
      {"arguments", h + "k: a 'b c' \"d\\te\"\n", 0, "k(a,b c,d\te)"},
      {"no escapes", h + "k: a 'b c' \"d\\te\"\n", CDB_READ_NOESCAPE, "k(a,b c,d\\te)"},
      {"no arguments", h + "k:\nl :\n", 0, "k() l()"},
      {"comments", h + "# one\nk: a # two\n  # three\nl: \"#x\" y#z\n", 0, "k(a) l(#x,y)"},
      {"octal and hex escapes", h + "k: \"\\101\\x42\\e\" '\\'q\\''\n", 0, "k(AB\x1b,'q')"},
      {"escaped line end", h + "k: \"ab\\\ncd\" e\nl:\n", 0, "k(abcd,e) l()"},
      {"braces", h + "a: 1\n{\n  b: 2\n  c: 3 # note\n} # end\nd: 4\n", 0, "a(1){b(2) c(3)} d(4)"},
      {"nested braces", h + "a:\n{\nb:\n{\nc:\n}\n}\n", 0, "a(){b(){c()}}"},
      {"begin and end", h + "a:\n$begin\nb:\n$END\nc:\n", 0, "a(){b()} c()"},
      {"stars", h + "a:\n* b:\n** c:\n* d:\ne:\n", 0, "a(){b(){c()} d()} e()"},
      {"stars close at the end", h + "a:\n*b:\n**c:\n", 0, "a(){b(){c()}}"},
      {"braces inside stars", h + "a:\n* b:\n{\nc:\n}\n* d:\n", 0, "a(){b(){c()} d()}"},
      {"attributes", h + "a: 1\n/x = 2\n/y\n/z = 'p q' # c\n{\nb:\n}\n", 0,
       "a(1){x(2) y() z(p q) b()}"},
      {"end marker", h + "a:\n$$\nb:\n", 0, "a()"},
      {"end marker after blanks", h + "a:\n   $$ anything\nb:\n", 0, "a()"},
      {"ifdef else", h + "$define: X 1\n$ifdef: X\na:\n$else\nb:\n$endif\n", 0, "a()"},
      {"ifndef", h + "$ifndef: X\na:\n$endif\n$define: x\n$ifndef: X\nb:\n$endif\n", 0, "a()"},
      {"texts compare as texts", h + "$if: 2 < 10\na:\n$else\nb:\n$endif\n", 0, "b()"},
      {"comparisons",
       h + "$if: a == a\n1:\n$endif\n$if: a != b\n2:\n$endif\n$if: b >= a\n3:\n$endif\n"
           "$if: a <= a\n4:\n$endif\n$if: b > a\n5:\n$endif\n$if: a = b\nno:\n$endif\n",
       0, "1() 2() 3() 4() 5()"},
      {"elif chain",
       h + "$if: a = b\nx:\n$elif: a = a\ny:\n$elifdef: TP_OS\nz:\n$else\nw:\n$endif\n", 0, "y()"},
      {"elifndef", h + "$ifdef: NOPE\nx:\n$elifndef: NOPE\ny:\n$endif\n", 0, "y()"},
      {"skipped levels stay skipped",
       h + "$ifdef: NOPE\n$ifdef: TP_OS\na:\n$else\nb:\n$endif\n$else\nc:\n$endif\n", 0, "c()"},
      {"skipped text is not parsed", h + "$ifdef: NOPE\n%%% {\n$bogus\n$endif\nk:\n", 0, "k()"},
      {"undef", h + "$define: X\n$undef: x\n$ifndef: X\na:\n$endif\n", 0, "a()"},
      {"substitution", h + "$subst: 1\n$define: D hello\nk: $D \"<$D>\" $$D ${D}s\n", 0,
       "k(hello,<hello>,$D,hellos)"},
      {"substitution off", h + "$define: D x\nk: $D\n$subst: yes\nl: $D\n$subst: NO\nm: $D\n", 0,
       "k($D) l(x) m($D)"},
      {"unknown names stay", h + "k: $NO_SUCH_NAME_HERE\n", CDB_READ_SUBST,
       "k($NO_SUCH_NAME_HERE)"},
      {"platform symbols", h + "k: $TP_OS $TP_MKENV $TP_VERSION\n", CDB_READ_SUBST,
       "k(LINUX,_linux64,2.4.1)"},
      {"platform conditions",
       h + "$ifdef: TP_LINUX\na:\n$endif\n$ifdef: TP_linux64\nb:\n$endif\n$ifdef: TP_NTOS\nc:\n"
           "$endif\n",
       0, "a() b()"},
      {"loop", h + "$subst: 1\n$for: v 'a b c'\nk: $v\n$done\nz: $v\n", 0, "k(a) k(b) k(c) z(c)"},
      {"nested loops",
       h + "$subst: 1\n$for: i '1 2'\n  $for: j \"x y\"\n  k: ${i}${j}\n  $done\n$DONE\n", 0,
       "k(1x) k(1y) k(2x) k(2y)"},
      {"empty loop", h + "$for: v ''\nk:\n$done\nz:\n", 0, "z()"},
      {"loop in a block", h + "$subst: 1\na:\n{\n$for: v 'p q'\nk: $v\n$done\n}\n", 0,
       "a(){k(p) k(q)}"},
      {"outline", "/title = T\n* \"Topic one\" x\n** sub\n* two\n", CDB_READ_OUTLINE,
       "title(T) (Topic one,x){(sub)} (two)"},
      {"text after the last line end", h + "k: a", 0, "k(a)"},
      {"carriage returns", h + "k: a\r\nl: b\rm: c\r\n", 0, "k(a) l(b) m(c)"},
  };
  for (const Case& c : cases) {
    recorder.Clear();
    EXPECT_EQ(Read(c.text, c.flags), 0) << c.name;
    EXPECT_EQ(Rendered(), c.expected) << c.name;
    // A correct tree is not enough: a stray warning fails the case too.
    EXPECT_TRUE(recorder.messages.empty()) << c.name << ": " << recorder.messages.size();
  }
}

TEST_F(ReaderTest, NodesCarryTheirSourceAndLine) {
  ASSERT_EQ(Read("$control: 1\n\n# c\na: 1\n  {\n b: \"x\\\ny\\\nz\"\n c:\n }\n"
                 "$subst: 1\n$for: v '1 2'\n\nk: $v\n$done\nz:\n"),
            0);
  EXPECT_EQ(Rendered(true), "a@4(1){b@6(xyz) c@9()} k@14(1) k@14(2) z@16()");
  const CdbNode* a = tree->root.child;
  const CdbNode* b = a->child;
  EXPECT_EQ(b->last_line, 8u);  // the value continued over three lines
  // The node carries the bare file name, without the folder it was read from.
  EXPECT_STREQ(a->file, "main.cfg");
  EXPECT_EQ(a->origin, static_cast<uint32_t>(CDB_ORIGIN_MAIN));
  EXPECT_EQ(a->flags & CDB_NODE_PRESENT, 0);  // nothing is present before a parse
  // CDB_get_childct counts present children, so before a parse it gives 0 even though the tree has
  // nodes.
  EXPECT_EQ(CDB_get_childct(gsv, &tree->root, 0), 0);
}

TEST_F(ReaderTest, OutlineArgumentsKeepTheirQuote) {
  ASSERT_EQ(Read("* \"a\" 'b' c\n", CDB_READ_OUTLINE), 0);
  const CdbNode* n = tree->root.child;
  ASSERT_EQ(n->count, 3);
  // In an outline the words after the stars are arguments and the node's name is the empty string,
  // not null.
  EXPECT_STREQ(n->name, "");
  // For outline nodes, length holds the quote character, or 0 for a bare word. It is not a byte
  // count here, as it is for ordinary statements.
  EXPECT_EQ(n->args[0].length, '"');
  EXPECT_EQ(n->args[1].length, '\'');
  EXPECT_EQ(n->args[2].length, 0);
}

TEST_F(ReaderTest, ArgumentsMayHoldAnyByte) {
  // Escapes give bytes the text could not hold as they are, NUL included; the length counts all.
  ASSERT_EQ(Read("$control: 1\nk: \"a\\x00b\\xff\"\n"), 0);
  const CdbArg& a = tree->root.child->args[0];
  // A hex escape takes two digits: "\x00b" gives a NUL and then the letter b, although b is itself
  // a hex digit. With a and 0xff that makes four bytes.
  ASSERT_EQ(a.length, 4);
  // Both strings are built with their length, since a comparison as C strings would stop at the
  // NUL.
  EXPECT_EQ(std::string(a.raw, a.length), std::string("a\0b\xff", 4));
}

TEST_F(ReaderTest, HeaderRules) {
  EXPECT_EQ(Read("k:\n"), -2);
  EXPECT_EQ(Codes(), (std::vector<int>{CDB_E_HEADER, CDB_E_FATAL}));
  recorder.Clear();
  // With CDB_READ_OPTIONAL a file without the header is passed over: the result is 1, neither
  // success nor failure, and the tree stays empty.
  EXPECT_EQ(Read("k:\n", CDB_READ_OPTIONAL), 1);
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(tree->root.child, nullptr);
  // CDB_READ_NOHEADER reads the same text as a normal file, so k arrives in the tree.
  EXPECT_EQ(Read("k:\n", CDB_READ_NOHEADER), 0);
  EXPECT_EQ(Rendered(), "k()");
  EXPECT_EQ(Read("# only a comment\n"), -2);  // no statement, and still no header
}

TEST_F(ReaderTest, DefinitionsFromTheCallerAndThePackage) {
  const char* const userdefs[] = {"U=from package", "SHARED=package"};
  ASSERT_EQ(CDB_set_userdef(gsv, userdefs, 2), 0);
  // "B" without an equals sign is defined but has no value, which is enough for $ifdef. This list
  // ends with a null pointer, while the package's list is passed with a count. SHARED is in both,
  // and the caller's value wins.
  const char* const defs[] = {"A=1", "B", "SHARED=caller", nullptr};
  EXPECT_EQ(Read("$control: 1\n$ifdef: B\nk: $A \"$U\" $SHARED\n$endif\n", CDB_READ_SUBST, defs),
            0);
  EXPECT_EQ(Rendered(), "k(1,from package,caller)");
  // Package definitions belong to the session, not to one read, so they are taken out again.
  CDB_set_userdef(gsv, nullptr, 0);
}

TEST_F(ReaderTest, SeveralFilesAccumulateInOneTree) {
  ASSERT_EQ(Read("$control: 1\na:\n"), 0);
  ASSERT_EQ(CDB_read(gsv, tree, File("second.cfg", "$control: 1\nb:\n").c_str(), 0, nullptr, 0), 0);
  EXPECT_EQ(Rendered(), "a() b()");
  EXPECT_STREQ(tree->root.child->next->file, "second.cfg");
}

TEST_F(ReaderTest, IncludeReadsInPlace) {
  // Included files need no $control line. The inner include names deeper.cfg without a folder and
  // is found beside inc.cfg, not beside main.cfg.
  File("sub/inc.cfg", "i: 1\n$include: deeper.cfg\n");
  File("sub/deeper.cfg", "d:\n");
  ASSERT_EQ(Read("$control: 1\na:\n$include: sub/inc.cfg\nb:\n"), 0);
  EXPECT_EQ(Rendered(true), "a@2() i@1(1) d@1() b@4()");
  const CdbNode* i = tree->root.child->next;
  EXPECT_EQ(i->origin, static_cast<uint32_t>(CDB_ORIGIN_INCLUDE));
  EXPECT_STREQ(i->file, "inc.cfg");
}

TEST_F(ReaderTest, CharacterMapConvertsTheLinesAfterIt) {
  // "8859" writes e-acute as 0xE9; the test session's set ("850", of the english locale) has
  // another byte for it.
  CSetCharMap* map = nullptr;
  // The expected byte is worked out through the library's own map, so the test does not fix a
  // value for the session's character set.
  ASSERT_EQ(CSetNewCharMap(gsv, "850", "8859", &map), 0);
  char expected[8];
  ASSERT_GE(CSetStrNImport(gsv, map, expected, "\xe9", sizeof expected), 0);
  CSetFreeCharMap(gsv, map);
  // If the map left the byte as it is, the last comparison could not tell a converted line from an
  // unconverted one.
  ASSERT_NE(std::string(expected), "\xe9");
  ASSERT_EQ(Read("$control: 1\nk: \xe9\n$charmap: 8859\nl: \xe9\n"), 0);
  // k was read before the directive and keeps its byte; the map does not reach back.
  EXPECT_EQ(Rendered(), "k(\xe9) l(" + std::string(expected) + ")");
}

// The code is the specific error; the closing CDB_E_FATAL is checked separately for each case.
struct ErrorCase {
  const char* name;
  std::string text;
  int code;
};

TEST_F(ReaderTest, ErrorsReportTheirCodeAndStop) {
  const std::string h = "$control: 1\n";
  std::string ifs;
  // Sixteen conditionals are opened and none closed. The depth error must come while they open,
  // before the end of the file could report them as open.
  for (int i = 0; i < 16; ++i) ifs += "$ifdef: TP_OS\n";
  std::string many = h + "k:";
  for (int i = 0; i < 17; ++i) many += " a";
  std::string long_quoted;  // lines are at most 8190 bytes: a long value continues lines
  // 40 pieces of 800 bytes make 32000, and the escaped line ends keep each line far below the line
  // limit, so the argument's length is what fails.
  for (int i = 0; i < 40; ++i) long_quoted += std::string(800, 'a') + "\\\n";
  std::string long_body;
  // One line is 3 + 90 + 1 = 94 bytes, so the body comes to 37600 bytes and is too long to be kept
  // for a loop, although its list has a single value.
  for (int i = 0; i < 400; ++i) long_body += "k: " + std::string(90, 'x') + "\n";
  // Some cases differ from valid text by one step: "** b:" after a plain statement skips a level,
  // and a quoted value that meets a line end without a backslash is not continued. The attribute
  // at the top fails because no statement comes before it that could own it.
  const ErrorCase cases[] = {
      {"no colon", h + "k a\n", CDB_E_COLON},
      {"stars grow by two", h + "a:\n** b:\n", CDB_E_STARS},
      {"three stars after a top statement", h + "a:\n*** b:\n", CDB_E_STARS},
      {"conditionals too deep", h + ifs, CDB_E_COND_DEPTH},
      {"endif without if", h + "$ifdef: X\n$endif\n$endif\n", CDB_E_COND_ORDER},
      {"else after else", h + "$ifdef: X\n$else\n$else\n$endif\n", CDB_E_COND_ORDER},
      {"elif after else", h + "$ifdef: X\n$else\n$elif: a = a\n$endif\n", CDB_E_COND_ORDER},
      {"conditional open at the end", h + "$ifdef: X\n", CDB_E_COND_OPEN},
      {"unknown directive", h + "$frobnicate: 1\n", CDB_E_DIRECTIVE},
      {"loop without list", h + "$for: v\n$done\n", CDB_E_DIRECTIVE},
      {"done without loop", h + "$done\n", CDB_E_DIRECTIVE},
      {"define without name", h + "$define\n", CDB_E_DIRECTIVE_ARGS},
      {"ifdef without name", h + "$ifdef\n$endif\n", CDB_E_DIRECTIVE_ARGS},
      {"begin with arguments", h + "a:\n$begin: x\n", CDB_E_NO_ARGS},
      {"endif with arguments", h + "$ifdef: X\n$endif: X\n", CDB_E_NO_ARGS},
      {"seventeen arguments", many + "\n", CDB_E_ARGS},
      {"keyword of 70 bytes", h + std::string(70, 'k') + ":\n", CDB_E_KEYWORD_LONG},
      {"argument of 32000 bytes", h + "k: \"" + long_quoted + "\"\n", CDB_E_ARG_LONG},
      {"quote not closed", h + "k: \"abc\nl:\n", CDB_E_QUOTE},
      {"control other than 1", "$control: 2\n", CDB_E_CONTROL},
      {"undef of nothing", h + "$undef: NOPE\n", CDB_E_UNDEF},
      {"unknown comparison", h + "$if: a ~ b\n$endif\n", CDB_E_IF_OP},
      {"if with one argument", h + "$if: a\n$endif\n", CDB_E_IF_ARGS},
      {"text after an opening brace", h + "a:\n{ b:\n}\n", CDB_E_OPEN_TEXT},
      {"text after a closing brace", h + "a:\n{\nb:\n} c\n", CDB_E_CLOSE_TEXT},
      {"closing brace at the top", h + "a:\n}\n", CDB_E_TOP},
      {"block before any statement", h + "{\n}\n", CDB_E_TOP},
      {"block not closed", h + "a:\n{\nb:\n", CDB_E_BLOCK},
      {"bad attribute", h + "a:\n/x y\n", CDB_E_ATTRIBUTE},
      {"attribute at the top", h + "/x = 1\n", CDB_E_TOP},
      {"bad keyword start", h + "%k: 1\n", CDB_E_KEYWORD_START},
      {"included file missing", h + "$include: missing.cfg\n", CDB_E_INCLUDE_OPEN},
      {"file includes itself", h + "$include: main.cfg\n", CDB_E_INCLUDE_LOOP},
      {"loop body too long", h + "$for: v 'a'\n" + long_body + "$done\n", CDB_E_LOOP_BODY},
      {"loop without done", h + "$for: v 'a b'\nk:\n", CDB_E_EOF},
      {"malformed escape", h + "k: \"\\x4g\"\n", -32756},
  };
  for (const ErrorCase& c : cases) {
    recorder.Clear();
    EXPECT_EQ(Read(c.text), -2) << c.name;
    std::vector<int> codes = Codes();
    // With fewer than two codes, the unsigned size() - 2 below would wrap around and index far
    // outside the vector, so the test stops here.
    ASSERT_GE(codes.size(), 2u) << c.name;
    EXPECT_EQ(codes[codes.size() - 2], c.code) << c.name;
    EXPECT_EQ(codes.back(), CDB_E_FATAL) << c.name;
  }
}

TEST_F(ReaderTest, WhatWasReadBeforeAnErrorStays) {
  EXPECT_EQ(Read("$control: 1\na: 1\nb: 2\n\nc 3\nd: 4\n"), -2);
  EXPECT_EQ(Rendered(true), "a@2(1) b@3(2)");
  EXPECT_EQ(Codes(), (std::vector<int>{CDB_E_COLON, CDB_E_FATAL}));
}

TEST_F(ReaderTest, QuietReadingReportsNothing) {
  EXPECT_EQ(Read("$control: 1\n" + std::string(70, 'k') + ":\n", CDB_READ_QUIET), -2);
  // Covers a failure inside a directive that opens another file; the flag has to silence that path
  // as well.
  EXPECT_EQ(Read("$control: 1\n$include: missing.cfg\n", CDB_READ_QUIET), -2);
  EXPECT_TRUE(recorder.messages.empty());
  // Read left its tree behind, and CDB_create is about to overwrite the pointer, so the old tree
  // is released first.
  CDB_destroy(gsv, tree);
  ASSERT_EQ(CDB_create(gsv, &tree, "x"), 0);
  EXPECT_EQ(CDB_read(gsv, tree, (dir / "absent.cfg").c_str(), 0, nullptr, CDB_READ_QUIET), -2);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ReaderTest, MissingFileNamesItsKind) {
  // CDB_read needs an existing tree. Read cannot be used here, because it would write the file
  // that has to be absent.
  ASSERT_EQ(CDB_create(gsv, &tree, "x"), 0);
  EXPECT_EQ(CDB_read(gsv, tree, (dir / "absent.cfg").c_str(), 0, nullptr, 0), -2);
  EXPECT_EQ(Codes().back(), CDB_E_OPEN);
}

TEST_F(ReaderTest, LimitsBoundEveryRun) {
  const std::string h = "$control: 1\n";
  // 32 x 32 x 32 passes are more than a run may make.
  std::string words;
  // 32 words is the most a list may hold, so the runs below get past the list check and fail on
  // the loops themselves. Three nested lists make 32768 passes.
  for (int i = 0; i < 32; ++i) words += "w ";
  std::string passes = h + "$for: a '" + words + "'\n$for: b '" + words + "'\n$for: c '" + words +
                       "'\nk:\n$done\n$done\n$done\n";
  EXPECT_EQ(Read(passes), -2);
  EXPECT_EQ(Codes()[Codes().size() - 2], CDB_E_LOOPS);

  // 32 x 32 passes over a body of 5000 bytes read more loop text than a run may.
  recorder.Clear();
  std::string wide = h + "$for: a '" + words + "'\n$for: b '" + words + "'\n";
  // A line is 3 + 96 + 1 = 100 bytes, so 50 lines make a body of 5000. Over 32 x 32 = 1024 passes
  // that is more than five million bytes, from far fewer passes than before.
  for (int i = 0; i < 50; ++i) wide += "k: " + std::string(96, 'x') + "\n";
  EXPECT_EQ(Read(wide + "$done\n$done\n"), -2);
  EXPECT_EQ(Codes()[Codes().size() - 2], CDB_E_LOOPS);

  recorder.Clear();
  // words ends with a blank, so the added w is a separate word and the list has one value too
  // many.
  EXPECT_EQ(Read(h + "$for: a '" + words + "w'\n$done\n"), -2);  // 33 values
  EXPECT_EQ(Codes()[Codes().size() - 2], CDB_E_FOR_WORDS);

  // Loops nested 40 deep: the sources nest deeper than a run allows.
  std::string deep = h;
  // One value per list keeps the total at a single pass, so neither the pass limit nor the list
  // limit can fail before the nesting does.
  for (int i = 0; i < 40; ++i) deep += "$for: v 'x'\n";
  for (int i = 0; i < 40; ++i) deep += "$done\n";
  recorder.Clear();
  EXPECT_EQ(Read(deep), -2);
  EXPECT_EQ(Codes()[Codes().size() - 2], CDB_E_NESTING);
}

}  // namespace
