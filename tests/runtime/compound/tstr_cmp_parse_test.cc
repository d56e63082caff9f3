// The compound configuration: members in order with their layout, position, zone, hidden and
// filter settings; the errors of wrong keywords and values; which readers may hold commands; and
// the same list from a block of a tree the caller read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/compound_session.h"

namespace {

using zyn_test::CompoundTest;

// Checks how the text of a compound configuration becomes a list of TstrCmpItem members, and which
// texts are refused. Most tests pass a body to Parse and look at the fixture's list, which
// Described flattens into strings so that order and settings are compared together. Others call
// TstrCmpParse, TstrDftParse and TstrCmpParseKw directly, because these differ in the root they
// expect and in whether they accept commands. A refusal shows as -2, usually with a null list and
// codes in recorder.
class TstrCmpParseTest : public CompoundTest {
 protected:
  // Each member as "kind:text" followed by what it sets: L<layout words> P<row,col/steps>
  // Z<zone or => H (hidden) and F<filter specification>.
  std::vector<std::string> Described() const {
    // Settings that were not given are left out, so a bare "0:b" also proves that nothing was set.
    // The parts stand in a fixed order, which the expected strings have to follow.
    std::vector<std::string> out;
    for (const TstrCmpItem* m = list; m != nullptr; m = m->next) {
      std::string d = std::to_string(m->kind) + ":" + m->text;
      char buf[80];
      if (m->layout_given) {
        snprintf(buf, sizeof buf, " L%x,%x,%x", m->layout[0], m->layout[1], m->layout[2]);
        d += buf;
      }
      if (m->position_given) {
        // The file counts rows and columns from 1 but the list from 0: "row: 3" and "col: 2"
        // appear as 2,1. Steps are kept as written, and hex is accepted, so 0x10 appears as 16.
        snprintf(buf, sizeof buf, " P%u,%u/%u,%u", m->row, m->col, m->row_step, m->col_step);
        d += buf;
      }
      // Compared first because it is a marker for "same zone as before" and not a name to print.
      if (m->zone == TSTR_CMP_SAME_ZONE)
        d += " Z=";
      else if (m->zone != nullptr)
        d += std::string(" Z") + m->zone;
      if (m->hidden) d += " H";
      if (m->filter_spec != nullptr) d += std::string(" F") + m->filter_spec;
      out.push_back(d);
    }
    return out;
  }
};

TEST_F(TstrCmpParseTest, MembersAndTheirSettings) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> members;
  };
  // In the second row, member b replaces the tab size 8 in the top byte of the second word with 4
  // and keeps the left margin 2 from the root. Its right margin 300 is 0x12C and shows there as
  // 2c, which gives 42c0200. In the third word fill is 1 and wrap adds 0x100.
  const Case cases[] = {
      {"every kind in order; other keywords skipped",
       "field: title\nconstant: 'a b'\nsystem: 'echo $$'\nzone-begin: z\nzone-end: z\n"
       "other: x\n",
       {"0:title", "1:a b", "2:echo $$", "3:z", "4:z"}},
      {"root layout applies to every member; a member's tabsize overrides only its byte",
       "tabsize: 8\nleft-margin: 2\nalign: center\nfill: yes\n"
       "field: a\nconstant: b\n{\ntabsize: 4\nwrap: TRUE\nright-margin: 300\n}\n",
       {"0:a L2,8000200,1", "1:b L2,42c0200,101"}},
      {"member layout alone", "field: a\n{\nalign: EVEN\n}\nfield: b\n", {"0:a L3,0,0", "0:b"}},
      {"row and col count from 1; steps as given",
       "field: a\n{\nrow: 1\n}\nfield: b\n{\nrow: 3\ncol: 2\ndelta-row: 1\ndelta-col: 0x10\n}\n",
       {"0:a P0,0/0,0", "0:b P2,1/1,16"}},
      {"a zone continues while the members name it (in any case); a gap opens it anew",
       "field: a\n{\nzone: body\n}\nfield: b\n{\nzone: BODY\n}\nfield: c\n"
       "field: d\n{\nzone: Body\n}\nfield: e\n{\nzone: other\n}\n",
       {"0:a Zbody", "0:b Z=", "0:c", "0:d ZBody", "0:e Zother"}},
      {"hidden members, and every member of a hidden zone",
       "field: a\nfield: b\n{\nhidden: no\n}\nzone-begin: h\n{\nhidden: 1\n}\n"
       "field: c\nzone-end: h\n{\nhidden: yes\n}\nconstant: d\n{\nhidden: true\n}\n",
       {"0:a", "0:b", "3:h H", "0:c H", "4:h H", "1:d H"}},
      {"filters are copied",
       "field: a\n{\nfilter: 'html strict'\n}\nfield: b\n{\nfilter: zone\n}\n",
       {"0:a Fhtml strict", "0:b Fzone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Parse(c.body), 0);
    EXPECT_EQ(Described(), c.members);
  }
}

TEST_F(TstrCmpParseTest, TheZoneFilterTakesTheStyleZoneFileBesideTheConfiguration) {
  std::string zon = File("style/style.zon", "zones");
  // Just a filter whose first word is "zone", in any case, gets the file: "-config" and the path
  // go right after that word, before arguments such as "mail". In 'html zone' the word comes
  // second, so that filter stays as it is. The configuration is placed in style/ so that style.zon
  // lies beside it.
  ASSERT_EQ(Parse("field: a\n{\nfilter: 'zone mail'\n}\nfield: b\n{\nfilter: ZONE\n}\n"
                  "field: c\n{\nfilter: 'html zone'\n}\n",
                  "compound", "style/doc.cmp"),
            0);
  EXPECT_EQ(Described(), (std::vector<std::string>{"0:a Fzone -config " + zon + " mail",
                                                   "0:b Fzone -config " + zon, "0:c Fhtml zone"}));
}

TEST_F(TstrCmpParseTest, WrongKeywordsAndValuesAreRefused) {
  struct Case {
    const char* name;
    std::string body;
    int code;
  };
  const Case cases[] = {
      {"row 0", "field: a\n{\nrow: 0\n}\n", TSTR_E_CMP_ZERO},
      {"col 0", "field: a\n{\ncol: 0\n}\n", TSTR_E_CMP_ZERO},
      {"unknown keyword in a member", "field: a\n{\ncolour: red\n}\n", CDB_E_UNKNOWN},
      {"zone members take only hidden", "zone-begin: z\n{\nfilter: x\n}\n", CDB_E_UNKNOWN},
      {"a keyword twice", "field: a\n{\nrow: 1\nrow: 2\n}\n", CDB_E_TWICE},
      {"a root layout keyword twice", "tabsize: 1\ntabsize: 2\nfield: a\n", CDB_E_TWICE},
      {"a member without its text", "field:\n", CDB_E_FEW},
      {"a member with two texts", "constant: a b\n", CDB_E_MANY},
      {"a keyword without its value", "field: a\n{\nzone:\n}\n", CDB_E_FEW},
      {"not an integer", "field: a\n{\ntabsize: four\n}\n", CDB_E_INT},
      {"an integer beyond 32 bits", "field: a\n{\ndelta-row: 4294967296\n}\n", CDB_E_INT_RANGE},
      {"not a boolean", "field: a\n{\nfill: maybe\n}\n", CDB_E_ENUM_NAME},
      {"not an alignment", "align: middle\nfield: a\n", CDB_E_ENUM_NAME},
      {"an unknown character set", "field: a\n{\ncharmap: nosuch\n}\n", CSET_E_MAP_NOT_BUILT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one recorder, so messages of the row before must go, or the exact comparison
    // below would fail.
    recorder.Clear();
    // The member in front is already parsed when the error comes, so the null list shows that no
    // partial result is handed out.
    EXPECT_EQ(Parse("constant: before\n" + c.body), -2);
    EXPECT_EQ(list, nullptr);
    std::vector<int> codes;
    for (const zyn_test::Message& m : recorder.messages) codes.push_back(m.code);
    ASSERT_FALSE(codes.empty());
    // For the character set other messages may come along, so it is enough that the code is among
    // them. The other rows must give exactly two.
    if (c.code == CSET_E_MAP_NOT_BUILT) {
      EXPECT_TRUE(recorder.Has(c.code));
    } else {
      // The code, then where the offending statement stands.
      EXPECT_EQ(codes, (std::vector<int>{c.code, CDB_E_POSITION}));
    }
  }
}

TEST_F(TstrCmpParseTest, AFileWithoutTheRootIsRefused) {
  // The member stands at the top level, with no enclosing block to serve as the root.
  File("plain.cmp", "$control: 1\nfield: a\n");
  EXPECT_EQ(TstrCmpParse(gsv, &list, (dir / "plain.cmp").c_str()), -2);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(recorder.Has(CDB_E_SECTION));
  // "dft" is the other reader's root.
  EXPECT_EQ(Parse("field: a\n", "dft"), 0);
  recorder.Clear();
  // The same kind of content under "dft" is refused here, although the reader for that root
  // accepts it: the two roots are not interchangeable.
  File("dft.cmp", "$control: 1\ndft:\n{\nfield: a\n}\n");
  EXPECT_EQ(TstrCmpParse(gsv, &list, (dir / "dft.cmp").c_str()), -2);
  EXPECT_TRUE(recorder.Has(CDB_E_SECTION));
  EXPECT_EQ(TstrCmpParse(gsv, &list, (dir / "missing.cmp").c_str()), -2);
}

TEST_F(TstrCmpParseTest, OnlyAnApplicationsOwnConfigurationMayRunCommands) {
  const std::string body = "constant: a\nsystem: 'echo hi > $$'\n";
  // Parsing just stores the command: "$$" comes back as it was written.
  ASSERT_EQ(Parse(body, "compound"), 0);
  EXPECT_EQ(Members(), (std::vector<std::string>{"1:a", "2:echo hi > $$"}));

  // A style file travels with a collection: no system member, and no reader directive that runs
  // a command either.
  EXPECT_EQ(Parse(body, "dft"), -2);
  // The constant before the system member was valid, yet it is dropped together with the rest.
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(recorder.Has(TSTR_E_CMP_UNTRUSTED));
  recorder.Clear();
  // The command would create this file, so its absence at the end proves that the command did not
  // run.
  std::string marker = dir / "ran";
  File("cmd.dft", "$control: 1\n$system: 'touch " + marker + "'\ndft:\n{\nfield: a\n}\n");
  EXPECT_EQ(TstrDftParse(gsv, &list, (dir / "cmd.dft").c_str()), -2);
  EXPECT_TRUE(recorder.Has(CDB_E_UNTRUSTED));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A block of a tree read by someone else (a database descriptor) counts as data too.
  CDB* tree = nullptr;
  ASSERT_EQ(CDB_create(gsv, &tree, "desc"), 0);
  // Read with no flags, so the tree itself loads without complaint and the refusal has to come
  // from TstrCmpParseKw.
  ASSERT_EQ(CDB_read(gsv, tree, File("desc.cfg", "$control: 1\nblock:\n{\n" + body + "}\n").c_str(),
                     0, nullptr, 0),
            0);
  recorder.Clear();
  EXPECT_EQ(TstrCmpParseKw(gsv, tree->root.child, &list, "desc.cfg"), -2);
  EXPECT_TRUE(recorder.Has(TSTR_E_CMP_UNTRUSTED));
  CDB_destroy(gsv, tree);
}

TEST_F(TstrCmpParseTest, ABlockOfTheCallersTreeGivesTheSameList) {
  const std::string body =
      "tabsize: 4\nfield: title\n{\nzone: t\nrow: 2\n}\nconstant: x\n{\nhidden: yes\n}\n";
  ASSERT_EQ(Parse(body), 0);
  const std::vector<std::string> from_file = Described();
  // The first list is released before its pointer is used again; from_file holds plain strings and
  // does not depend on it.
  TstrCmpParseFree(gsv, &list);

  // The descriptor's schema accepts the block unchecked, so nothing below it is parsed.
  const CdbKwDesc block = {"_compound",
                           9,
                           1,
                           1,
                           CdbArgsString,
                           nullptr,
                           CDB_KW_REPEAT | CDB_KW_ACCEPT | CDB_KW_NOCHECK,
                           CDB_KW_NO_LETTER};
  // The list of keywords ends with a null pointer.
  const CdbKwDesc* schema[] = {&block, nullptr};
  CDB* tree = nullptr;
  ASSERT_EQ(
      CDB_readparse(gsv, &tree,
                    File("desc.cfg", "$control: 1\n_compound: body\n{\n" + body + "}\n").c_str(), 0,
                    schema, nullptr, nullptr),
      0);
  // The node belongs to the tree, so it can be used only until CDB_destroy.
  CdbNode* node = CDBN_get_childkw(gsv, &tree->root, "_compound", 0);
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(TstrCmpParseKw(gsv, node, &list, "desc.cfg"), 0);
  CDB_destroy(gsv, tree);  // the list keeps copies of everything it needs
  // Comparing after the tree is gone means that the members have to stand on their own, down to
  // their texts and zone names.
  EXPECT_EQ(Described(), from_file);
  EXPECT_EQ(TstrCmpParseKw(gsv, nullptr, &list, "x"), -2);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
