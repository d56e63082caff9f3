// The writer and the usage listing: a tree written in schema order reads back into the same
// tree; a usage file lists a schema's keywords and argument types.
#include <gtest/gtest.h>

#include <string>

#include "support/cdb_session.h"

namespace {

using zyn_test::CdbSessionTest;
using zyn_test::ScratchDir;

// Checks that a tree is written in one uniform form, and that a schema can itself be listed as
// text. The constants build the shared schema from the inside out: enumeration names, argument
// types, keywords, then lists closed by a null pointer. Parsing turns the raw text of a tree into
// typed values by that schema, and Dump writes them back by it, so the tests read, parse and then
// dump. Keywords come out in schema order, whatever their order in the input.
const CdbEnum kColours[] = {{1, "red"}, {2, "green"}, {2, "verde"}, {0, nullptr}};
const CdbArgType kColour = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kColours), nullptr};
// Types go by position: an item takes a string, then an integer, a boolean and a colour, and may
// stop after any of them.
const CdbArgType* const kMixed[4] = {&CdbTypeString, &CdbTypeInt, &CdbTypeBool, &kColour};
const CdbArgType* const kColourArgs[2] = {&kColour, &kColour};

const CdbKwDesc kAttr = {"attr", 11, 1, 1, CdbArgsString, nullptr, CDB_KW_UNIQUE, -1};
const CdbKwDesc kItem = {"item", 12, 1, 4, kMixed, nullptr, CDB_KW_REPEAT, -1};
const CdbKwDesc* const kBlockSchema[] = {&kAttr, &kItem, nullptr};
const CdbKwDesc kName = {"name", 1, 1, 1, CdbArgsString, nullptr, 0, -1};
const CdbKwDesc kBytes = {"bytes", 2, 1, 1, CdbArgsPstr, nullptr, 0, -1};
// The minimum of 0 arguments lets a bare "block:" stand, as at the end of the round-trip text.
const CdbKwDesc kBlock = {"block", 3, 0, 1, CdbArgsFname, kBlockSchema, CDB_KW_REPEAT, -1};
const CdbKwDesc kFlag = {"flag", 4, 1, 1, CdbArgsBool, nullptr, 0, -1};
// The leading underscore keeps this keyword out of a "$usage" listing, but a dump still writes it.
const CdbKwDesc kHidden = {"_hidden", 5, 1, 1, CdbArgsInt, nullptr, 0, -1};
const CdbKwDesc* const kSchema[] = {&kName, &kBytes, &kBlock, &kFlag, &kHidden, nullptr};

class DumpTest : public CdbSessionTest {
 protected:
  std::string Dump() {
    const std::string path = dir / "dump.out";
    OstrStream* s = nullptr;
    if (OSTR_FILE_create(gsv, &s, path.c_str(), 0) != 0) return "<no stream>";
    int rc = CDB_dump(gsv, tree, kSchema, s);
    // The stream is finished before the file is read back. A failure returns a marker text that no
    // expected dump matches.
    OSTR_destroy(gsv, s);
    return rc == 0 ? ScratchDir::Read(path) : "<failed>";
  }
};

TEST_F(DumpTest, ReadDumpReadGivesTheSameTree) {
  const std::string text =
      "$control: 1\n"
      "_hidden: -5\n"
      "flag: true\n"
      "block: \"a dir/f\"\n"
      "{\n"
      "  item: \"tab\\tquote\\\"\" 42 no verde\n"
      "  attr: 'x'\n"
      "  item: plain\n"
      "}\n"
      "bytes: \"\\x00\\x01\\xfe\"\n"
      "name: \"" +
      std::string(300, 'n') + "\"\n" + "block:\n";
  ASSERT_EQ(Read(text), 0);
  ASSERT_EQ(CDB_parse(gsv, tree, kSchema), 0);
  const std::string first = Dump();
  ASSERT_EQ(Read(first), 0) << first;
  ASSERT_EQ(CDB_parse(gsv, tree, kSchema), 0);
  const std::string second = Dump();
  EXPECT_EQ(first, second);
  // The 300 characters of name are split after 255 by a backslash and a line break, leaving 45,
  // and must join again on reading. Values lose their input spelling: true becomes YES, single
  // quotes become double, and verde becomes green, the first name listed for value 2. Inside the
  // block attr moves ahead of both items, which keep their own order.
  EXPECT_EQ(first,
            "$control: 1\n"
            "name: \"" +
                std::string(255, 'n') + "\\\n" + std::string(45, 'n') +
                "\"\n"
                "bytes: \"\\x00\\x01\\xFE\"\n"
                "block: \"a dir/f\"\n"
                "{\n"
                "  attr: \"x\"\n"
                "  item: \"tab\\tquote\\\"\" 42 NO green\n"
                "  item: \"plain\"\n"
                "}\n"
                "block:\n"
                "flag: YES\n"
                "_hidden: -5\n"
                "$$\n");
  CdbNode* bytes = CDBN_get_childkw(gsv, &tree->root, "bytes", 0);
  const auto* block = reinterpret_cast<const unsigned char*>(CDB_get_argval(gsv, bytes, 1));
  // The value starts with its length, 3, and the data follows, so the zero byte at block[1] is
  // content and does not end it.
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[1], 0);
}

TEST_F(DumpTest, NodesNotConvertedAreWrittenFromTheirText) {
  const CdbKwDesc first = {"nice", 1, 1, 1, CdbArgsInt, nullptr, CDB_KW_FIRST, -1};
  const CdbKwDesc* schema[] = {&first, nullptr};
  ASSERT_EQ(Read("$control: 1\nnice: 3\n"), 0);
  ASSERT_EQ(CDB_parse(gsv, tree, schema), 0);
  // This reads into the tree that already holds "nice: 3", which gives CDB_KW_FIRST two nodes to
  // choose between.
  ASSERT_EQ(CDB_read(gsv, tree, File("b.cfg", "$control: 1\nnice: 9\n").c_str(), 0, nullptr, 0), 0);
  ASSERT_EQ(CDB_parse(gsv, tree, schema), 0);  // the second is superseded, never converted
  const std::string path = dir / "out";
  OstrStream* s = nullptr;
  ASSERT_EQ(OSTR_FILE_create(gsv, &s, path.c_str(), 0), 0);
  EXPECT_EQ(CDB_dump(gsv, tree, schema, s), 0);
  OSTR_destroy(gsv, s);
  // The converted 3 is written as an integer, while the superseded 9 is still raw text and so
  // comes out in quotes.
  EXPECT_EQ(ScratchDir::Read(path), "$control: 1\nnice: 3\nnice: \"9\"\n$$\n");
}

TEST_F(DumpTest, StampNamesTheProgram) {
  ASSERT_EQ(Read("$control: 1\nflag: 1\n"), 0);
  ASSERT_EQ(CDB_parse(gsv, tree, kSchema), 0);
  char* buffer = nullptr;
  int length = 0;
  OstrStream* s = nullptr;
  ASSERT_EQ(OSTR_BUF_create(gsv, &s, &buffer, &length), 0);
  ASSERT_EQ(CDB_dump_kw(gsv, tree, tree->root.child, &kFlag, s, 40, 1), 0);
  std::string out(buffer, length);
  OSTR_destroy(gsv, s);
  // An indentation of 40 is requested and 32 blanks are written. "flag: YES" and the tab add 10
  // characters, so the stamp has to start at offset 42.
  EXPECT_EQ(out.substr(0, 32 + 10),
            std::string(32, ' ') + "flag: YES\t");  // indentation stops at 32
  EXPECT_EQ(out.find("# " + std::string(IO_get_progname(gsv)) + " ("), 42u) << out;
  EXPECT_EQ(out.back(), '\n');
}

// Arguments beyond the minimum follow "Optional:", a default stands in brackets, and "..." marks a
// repeatable keyword. Enumerations are numbered by first appearance and spelled out once at the
// end: b1 and b3 share <enum1>, and b2 and the item inside block share <enum2>.
TEST_F(DumpTest, UsageListsTheSchema) {
  const CdbArgType kDef = {CDB_TYPE_STRING, 0, "."};
  const CdbArgType* const str_int[2] = {&CdbTypeString, &CdbTypeInt};
  const CdbArgType* const defaulted[1] = {&kDef};
  const CdbKwDesc name = {"name", 1, 1, 2, str_int, nullptr, 0, -1};
  const CdbKwDesc path = {"path", 2, 1, 1, defaulted, nullptr, CDB_KW_DEFAULT, -1};
  const CdbKwDesc b1 = {"b1", 3, 1, 1, CdbArgsBool, nullptr, CDB_KW_REPEAT, -1};
  const CdbKwDesc b2 = {"b2", 4, 0, 2, kColourArgs, nullptr, 0, -1};
  const CdbKwDesc b3 = {"b3", 5, 1, 1, CdbArgsBool, nullptr, 0, -1};
  const CdbKwDesc* schema[] = {&name, &path, &b1, &b2, &b3, &kBlock, &kHidden, nullptr};
  const std::string usage = dir / "usage.out";
  for (const char* directive : {"$usage: ", "$_usage: "}) {
    ASSERT_EQ(Read("$control: 1\n" + std::string(directive) + usage + "\nname: x\n"), 0);
    ASSERT_EQ(CDB_parse(gsv, tree, schema), 0);
    CDB_destroy(gsv, tree);
    // The fixture must not keep a pointer to the destroyed tree when the next pass calls Read.
    tree = nullptr;
    const std::string listed = ScratchDir::Read(usage);
    // The 12 skips "$control: 1" and its line break; whatever stands before that line is not
    // compared.
    const std::string body = listed.substr(listed.find("$control: 1\n") + 12);
    EXPECT_EQ(body,
              "#\n"
              "name: <str> Optional: <int>\n"
              "path: <str>[.]\n"
              "b1: <enum1>\n"
              "...\n"
              "b2: Optional: <enum2> <enum2>\n"
              "b3: <enum1>\n"
              "block: Optional: <fname>\n"
              "  /attr = <str>\n"
              "{\n"
              "  item: <str> Optional: <int> <enum1> <enum2>\n"
              "  ...\n"
              "}\n"
              "...\n" +
                  std::string(directive[1] == '_' ? "_hidden: <int>\n" : "") +
                  "# <enum1>: NO YES FALSE TRUE 0 1\n"
                  "# <enum2>: red green verde\n"
                  "$$\n")
        << directive;
  }
}

}  // namespace
