// The compound stream: the tokens of each member kind with the paragraph, zone, position and
// layout tokens around them; hidden members; conversion and cleaning; filters made by name and
// fed tokens, file references or file names; documents one after another; failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/compound_filters.h"
#include "support/compound_session.h"

namespace {

using zyn_test::CompoundTest;
using zyn_test::filters;
using zyn_test::TestField;

using Tokens = std::vector<std::string>;

// Each test parses a compound description, makes a stream from the parsed list and compares the
// tokens of a run, written as short strings, with an expected list. In these strings B: and L:
// carry text, P is a paragraph, Z+ and Z- open and close a zone, @ is a position and F: a layout.
// A run ends with status -1 at the end of the document and -2 on failure. The log of the filters
// is shared by the tests, so it is emptied before each one.
class TstrCmpTest : public CompoundTest {
 protected:
  void SetUp() override {
    CompoundTest::SetUp();
    filters.log.clear();
  }
  // Parses body, makes the stream and reads one document.
  Tokens Document(const std::string& body, int* status = nullptr) {
    // EXPECT is used because gtest's ASSERT macros only work in functions that return void; after
    // a failed parse the helper therefore still goes on to Make and Run.
    EXPECT_EQ(Parse(body), 0);
    EXPECT_EQ(Make(), 0);
    return Run(status);
  }
};

TEST_F(TstrCmpTest, MembersAndTheTokensAroundThem) {
  struct Case {
    const char* name;
    std::string body;
    Tokens tokens;
  };
  // Positions count from zero: row 3 and col 2 give "@2,1", and delta-col 5 is the last number
  // after the slash. In the layout token a tab size of 4 shows as 4000000 and wrap as 100, which
  // is why a member's own tab size of 2 turns 8000000,100 into 2000000,100 and leaves the wrap
  // alone.
  const Case cases[] = {
      {"each kind gives its tokens in order",
       "constant: hello\nfield: title\nzone-begin: sec\nfield: body\nzone-end: sec\n",
       {"B:hello", "B:The title", "Z+sec", "L:first line", "L:second line", "Z-sec"}},
      {"consecutive members of a zone share one start and one end; a gap opens it again",
       "field: title\n{\nzone: body\n}\nconstant: x\n{\nzone: body\n}\nconstant: y\n"
       "constant: z\n{\nzone: Body\n}\n",
       {"Z+body", "B:The title", "B:x", "Z-body", "B:y", "Z+Body", "B:z", "Z-Body"}},
      {"an empty constant gives nothing and opens nothing",
       "constant: ''\n{\nzone: e\nrow: 2\n}\nconstant: after\n",
       {"B:after"}},
      {"row 1 without a row step: a position but no paragraph",
       "constant: a\n{\nrow: 1\n}\n",
       {"@0,0/0,0", "B:a"}},
      {"paragraph, zone, position and layout come in that order",
       "constant: a\n{\nrow: 3\ncol: 2\ndelta-col: 5\nzone: z\ntabsize: 4\n}\n",
       {"P", "Z+z", "@2,1/0,5", "F:0,4000000,0", "B:a", "Z-z"}},
      {"the root's layout reaches every member; a member's own tab size only changes its byte",
       "tabsize: 8\nwrap: yes\nconstant: a\nconstant: b\n{\ntabsize: 2\n}\n",
       {"F:0,8000000,100", "B:a", "F:0,2000000,100", "B:b"}},
      {"a zone whose first member is empty for this document still opens with the next",
       "field: empty\n{\nzone: body\n}\nfield: title\n{\nzone: body\n}\n",
       {"Z+body", "B:The title", "Z-body"}},
      {"a zone whose last member is empty still closes before a member outside it",
       "field: title\n{\nzone: body\n}\nfield: empty\n{\nzone: body\n}\nconstant: out\n",
       {"Z+body", "B:The title", "Z-body", "B:out"}},
  };
  doc.fields["title"] = {1, "The title"};
  doc.fields["empty"] = {1, ""};
  // A field of type 4 holds the path of a file, and its text comes as one line token per line; the
  // closing line end adds no empty third token. Fields of type 1 hold the text itself.
  doc.fields["body"] = {4, File("body.txt", "first line\nsecond line\n")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    EXPECT_EQ(Document(c.body, &status), c.tokens);
    // The tokens alone would not tell a complete document from one that failed after its last
    // token; -1 does.
    EXPECT_EQ(status, -1);
  }
}

TEST_F(TstrCmpTest, AnEmptyListEndsAtOnce) {
  TstrFieldAccess access = zyn_test::TestAccess();
  // No list at all is accepted and behaves like a document without members.
  ASSERT_EQ(TstrCmpNew(gsv, &stream, nullptr, 0, &access), 0);
  int status = 0;
  EXPECT_EQ(Run(&status), Tokens{});
  EXPECT_EQ(status, -1);
  EXPECT_STREQ(stream->name, "Compound");
}

TEST_F(TstrCmpTest, HiddenMembers) {
  ASSERT_EQ(Parse("constant: seen\nconstant: secret\n{\nhidden: yes\n}\n"), 0);
  ASSERT_EQ(Make(), 0);
  // Hidden members stand on a row of their own and go when the document asks for it.
  EXPECT_EQ(Run(), (Tokens{"B:seen", "P", "@0,0/2,0", "B:secret"}));
  TstrInitArgs args = Args();
  // The same stream reads the document again, so leaving out hidden members is decided per run and
  // not when the stream is made. The paragraph and position that belong to the hidden member go
  // with it.
  args.skip_hidden = 1;
  EXPECT_EQ(Run(args), (Tokens{"B:seen"}));

  // Every member after a hidden one must be hidden.
  TstrCallDest(stream);
  // Reset so that the fixture holds no pointer to the destroyed stream while the next Make fails.
  stream = nullptr;
  ASSERT_EQ(Parse("constant: a\n{\nhidden: yes\n}\nconstant: visible\n"), 0);
  EXPECT_EQ(Make(), -2);
  EXPECT_EQ(stream, nullptr);
  EXPECT_TRUE(recorder.Has(TSTR_E_CMP_HIDDEN));
}

TEST_F(TstrCmpTest, TextIsCleanedOrConvertedUnlessConversionIsOff) {
  // 0xE9 is e-acute in "8859"; the session's set is "850".
  CSetCharMap* map = nullptr;
  // The expected byte is worked out with the character set library instead of being written down
  // here.
  ASSERT_EQ(CSetNewCharMap(gsv, "850", "8859", &map), 0);
  char converted[8];
  ASSERT_GE(CSetStrNImport(gsv, map, converted, "\xE9", sizeof converted), 0);
  CSetFreeCharMap(gsv, map);
  // If the two sets gave this byte the same code, the test could not tell converted text from
  // unconverted text.
  ASSERT_NE(std::string(converted), "\xE9");

  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and the letter b is one.
  doc.fields["ctl"] = {1,
                       "a\x01"
                       "b\tc"};
  // The same control byte goes through a plain member and through a filtered one, so a single run
  // shows that only the plain one is cleaned.
  const std::string body =
      "field: ctl\nconstant: '\xE9'\n{\ncharmap: 8859\n}\nfield: ctl\n{\nfilter: upper\n}\n";
  ASSERT_EQ(Parse(body), 0);
  ASSERT_EQ(Make(), 0);
  // Control bytes other than TAB become blanks; a filter's tokens pass as they are.
  EXPECT_EQ(Run(), (Tokens{"B:a b\tc", std::string("B:") + converted,
                           "B:A\x01"
                           "B\tC"}));
  TstrInitArgs args = Args();
  // This switches off both steps: \x01 stays in the first member and \xE9 in the second. The
  // filtered member reads the same in both runs.
  args.no_convert = 1;
  EXPECT_EQ(Run(args), (Tokens{"B:a\x01"
                               "b\tc",
                               "B:\xE9",
                               "B:A\x01"
                               "B\tC"}));
}

TEST_F(TstrCmpTest, FiltersTakeTokensFileReferencesOrFileNames) {
  doc.fields["title"] = {1, "small"};
  doc.fields["body"] = {4, File("body.txt", "body text")};
  ASSERT_EQ(Parse("field: title\n{\nfilter: 'upper case'\n}\n"
                  "field: body\n{\nfilter: 'file one'\n}\n"
                  "constant: words\n{\nfilter: 'file two'\n}\n"),
            0);
  ASSERT_EQ(Make(), 0);
  // Filters are made together with the stream, in member order, before any document is read. The
  // log is emptied after each stage so that the next comparison sees only the entries of its own
  // stage.
  EXPECT_EQ(filters.log,
            (std::vector<std::string>{"new upper case", "new file one", "new file two"}));
  filters.log.clear();
  // A filter that reads files gets the field as a file reference; one that reads tokens gets
  // the member's tokens.
  EXPECT_EQ(Run(), (Tokens{"B:SMALL", "B:ref:body text", "B:tok:words"}));
  // Both field types are asked for and the body is opened before the text of the title is fetched.
  // The constant causes no call.
  EXPECT_EQ(doc.calls,
            (std::vector<std::string>{"type title", "type body", "stream body 3", "text title 0"}));
  EXPECT_EQ(filters.log,
            (std::vector<std::string>{"init upper case", "init file one", "init file two"}));
  filters.log.clear();
  TstrCallDest(stream);
  stream = nullptr;
  // Destroying the stream destroys its filters too, in the order of the members.
  EXPECT_EQ(filters.log,
            (std::vector<std::string>{"dest upper case", "dest file one", "dest file two"}));
}

TEST_F(TstrCmpTest, FailuresOfFieldsAndFilters) {
  struct Case {
    const char* name;
    std::string body;
    bool make_fails;
    int code;  // 0: none of the compound stream's own
  };
  // Only an unknown filter name is noticed while the stream is made; the other cases pass Make and
  // fail in the run. Where the code is 0 only the status is checked.
  const Case cases[] = {
      {"a missing field", "constant: a\nfield: nosuch\n", false, TSTR_E_CMP_FIELD},
      {"a field that cannot be read as text", "field: broken\n", false, TSTR_E_CMP_FIELD},
      {"a field stream that cannot be opened", "field: gone\n", false, 0},
      {"a filter of no such name", "field: a\n{\nfilter: nosuch\n}\n", true, 0},
      {"a filter whose Init fails", "constant: a\n{\nfilter: badinit\n}\n", false, 0},
  };
  doc.fields["broken"] = {2, ""};
  doc.fields["gone"] = {4, (dir / "missing.txt")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Codes recorded by the previous case would otherwise satisfy the check below, since two cases
    // expect the same one.
    recorder.Clear();
    ASSERT_EQ(Parse(c.body), 0);
    if (c.make_fails) {
      EXPECT_EQ(Make(), -2);
      EXPECT_EQ(stream, nullptr);
      // There is no stream to run after a failed Make.
      continue;
    }
    ASSERT_EQ(Make(), 0);
    int status = 0;
    // Tokens gathered before the failure are ignored; the case is about the status and the
    // recorded code.
    Run(&status);
    EXPECT_EQ(status, -2);
    if (c.code != 0) {
      EXPECT_TRUE(recorder.Has(c.code));
    }
  }
}

TEST_F(TstrCmpTest, DocumentsOneAfterAnother) {
  ASSERT_EQ(Parse("field: f\nfield: g\n{\nfilter: 'file x'\n}\n"), 0);
  ASSERT_EQ(Make(), 0);
  TstrTuple app{};
  struct Doc {
    TestField f, g;
    Tokens tokens;
  };
  // Both fields change between text and file from one document to the next, so the filter of g
  // gets a file reference, then tokens, then a file reference again. Anything kept from the
  // previous document would show up as the wrong prefix or text.
  const Doc docs[] = {
      {{1, "text one"}, {4, File("g1.txt", "g one")}, {"B:text one", "B:ref:g one"}},
      {{4, File("f2.txt", "line two\n")}, {1, "plain"}, {"L:line two", "B:tok:plain"}},
      {{1, "text three"}, {4, File("g3.txt", "g three")}, {"B:text three", "B:ref:g three"}},
      {{1, ""}, {1, ""}, {}},  // empty members give nothing, filter or not
  };
  for (const Doc& d : docs) {
    doc.fields["f"] = d.f;
    doc.fields["g"] = d.g;
    TstrInitArgs args = Args();
    // The arguments are new for every document, so the tuple has to be added each time. It is
    // declared outside the loop and so outlives each set of arguments that refers to it.
    TstrTupleAdd(&args, &app, "Compound", "AppData", 99);
    int status = 0;
    EXPECT_EQ(Run(args, &status), d.tokens);
    EXPECT_EQ(status, -1);
  }
  // The value put in the tuple has reached the field access functions.
  EXPECT_EQ(doc.app_data, 99u);
}

TEST_F(TstrCmpTest, AListServesOneStreamAtATime) {
  ASSERT_EQ(Parse("constant: a\n"), 0);
  ASSERT_EQ(Make(), 0);
  TstrFieldAccess access = zyn_test::TestAccess();
  Tstr* second = nullptr;
  // The list is still in use by the first stream, so a second one is refused, and the run below
  // shows that the refusal did not disturb the first.
  EXPECT_EQ(TstrCmpNew(gsv, &second, list, 0, &access), -2);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(Run(), (Tokens{"B:a"}));
  // Once the first is gone the list serves another.
  TstrCallDest(stream);
  stream = nullptr;
  ASSERT_EQ(Make(), 0);
  EXPECT_EQ(Run(), (Tokens{"B:a"}));
}

TEST_F(TstrCmpTest, AStreamThatOwnsItsListFreesIt) {
  ASSERT_EQ(Parse("constant: a\n{\nzone: z\ncharmap: 8859\n}\nfield: f\n"), 0);
  doc.fields["f"] = {1, "v"};
  TstrFieldAccess access = zyn_test::TestAccess();
  // The fourth argument, 1, hands the list over to the stream; the calls that pass 0 do not.
  ASSERT_EQ(TstrCmpNew(gsv, &stream, list, 1, &access), 0);
  list = nullptr;  // the stream's now; the leak check sees whether it goes
  EXPECT_EQ(Run(), (Tokens{"Z+z", "B:a", "Z-z", "B:v"}));
}

}  // namespace
