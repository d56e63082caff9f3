// Style files generated from a schema description: the files written for small descriptions
// (golden texts, the header's date line left out), the descriptions refused with their codes,
// names that would not read back as one word, over-long lines, and a collection created from a
// description.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"

namespace zyn_test {
namespace {

namespace fs = std::filesystem;

class CcfTest : public CollectionTest {
 protected:
  // Writes the description (after "$control: 1") and generates into a fresh folder out/.
  int Generate(const std::string& body) {
    desc_ = dir.Write("schema.txt", "$control: 1\n" + body + "$$\n");
    out_ = dir / "out";
    fs::remove_all(out_);
    fs::create_directories(out_);
    recorder.messages.clear();
    return zynCcfGenerate(gsv, desc_.c_str(), out_.c_str());
  }
  bool Exists(const std::string& file) const { return fs::exists(out_ + "/" + file); }
  // The file without its six header lines, whose date and program vary; the header is checked
  // for its shape.
  std::string Body(const std::string& file) const {
    const std::string text = ScratchDir::Read(out_ + "/" + file);
    size_t at = 0;
    for (int i = 0; i < 6 && at != std::string::npos; ++i) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      if (i == 0) {
        EXPECT_EQ(line.rfind("# " + file + " - ", 0), 0u) << line;
      } else if (i == 2) {
        EXPECT_EQ(line, "# This file was generated from '" + desc_ + "'");
      } else if (i == 3) {
        EXPECT_EQ(line.rfind("# at ", 0), 0u) << line;
      } else if (i == 5) {
        EXPECT_EQ(line, "");
      }
      at = end == std::string::npos ? end : end + 1;
    }
    return at == std::string::npos ? "" : text.substr(at);
  }
  // Whether a message of the code ("E3-0412 (...): ...") reached the application.
  bool Reported(int code) const {
    char name[MSG_NAME_SIZE];
    const std::string n = MsgName(gsv, code, name);
    return !n.empty() && Has(n + " ");
  }

  std::string desc_, out_;
};

const char kDefaultPrm[] =
    "$define IDX-CONFIG \"WCT\"\n"
    "$define WORD-IDXOPTS \"Stemdex Casedex\"\n"
    "$define ZONE-IDXOPTS \"Stemdex\"\n"
    "$define ATTR-IDXOPTS \"Stemdex Casedex\"\n";

struct Golden {
  const char* name;
  const char* description;
  std::vector<std::pair<const char*, const char*>> files;  // file, body
  std::vector<const char*> absent;
};

// The written files of small descriptions, byte for byte after the header.
TEST_F(CcfTest, SmallDescriptionsGiveTheirFiles) {
  const std::vector<Golden> cases = {
      {"key only: the empty first table takes no name",
       "schema:\n{\n  zynkgwkey:\n}\n",
       {{"style.ufl",
         "data-table: aaa\n{\n  varwidth: ZynKgwKey aab\n    /minmax = yes\n"
         "    /indexed = yes\n}\n"},
        {"style.prm", kDefaultPrm}},
       {"style.zon", "style.dft", "style.tde"}},
      {"two view fields share a storage name; a search field takes the next",
       "schema:\n{\n  field: Title\n  field: Author\n  {\n    alias: By\n  }\n"
       "  field: Subject\n  {\n    hint: search\n  }\n"
       "  field: Year\n  {\n    type: integer\n    hint: search\n  }\n}\n",
       {{"style.ufl",
         "data-table: aaa\n{\n  varwidth: Title aab\n\n  varwidth: Author aab\n    /alias = By\n\n"
         "  varwidth: Subject aac\n    /minmax = yes\n}\n"
         "\ndata-table: aad\n{\n  fixwidth: Year 4 signed-integer\n    /minmax = yes\n}\n"}},
       {"style.zon", "style.dft", "style.tde"}},
      {"index kinds in order, options and flags",
       "indexing:\n{\n  locations: para\n  accurate-many: yes\n  clustering: yes\n"
       "  stored-summaries: yes\n  words:\n  {\n    index: stem soundex typo\n"
       "    case-sensitive: no\n    app-location: 2\n    app-qualify: 4\n  }\n"
       "  zones:\n  {\n    index: none\n  }\n}\n",
       {{"style.prm",
         "$define IDX-CONFIG \"PSW Many\"\n"
         "$define WORD-IDXOPTS \"Stemdex Soundex Ngramdex Location2 Qualify4\"\n"
         "$define ZONE-IDXOPTS \"\"\n"
         "$define ATTR-IDXOPTS \"Stemdex Casedex\"\n"
         "$define DOC-FEATURES \"TF\"\n"
         "$define DOC-SUMMARIES \"XS\"\n"},
        {"style.ufl", ""}},
       {"style.zon", "style.dft", "style.tde"}},
      {"zones, a zone field, the zone filter",
       "schema:\n{\n  zone: chapter\n  zone: From\n  {\n    type: header\n"
       "    make-field: yes\n  }\n}\n",
       {{"style.zon",
         "$control: 1\nzonespec:\n{\n  element: chapter\n\n  header: From\n    /field = yes\n}\n"},
        {"style.dft", "$control: 1\ndft:\n{\n  field: DOC\n    /filter = \"zone\"\n}\n"},
        {"style.ufl", "data-table: aaa\n{\n  varwidth: From aab\n}\n"}},
       {"style.tde"}},
      {"a built-in kind adds its search fields",
       "schema:\n{\n  built-in: html\n}\n",
       {{"style.ufl", "data-table: aaa\n{\n  varwidth: Title aab\n    /minmax = yes\n}\n"},
        {"style.dft", "$control: 1\ndft:\n{\n  field: DOC\n    /filter = \"zone -html\"\n}\n"}},
       {"style.zon", "style.tde"}},
      {"patterns and a separator give the extraction file, escaped",
       "schema:\n{\n  field: Title\n  {\n    pattern: \"^T: \\\"(.*)\\\"\"\n  }\n}\n"
       "documents:\n{\n  format: auto\n  separator: \"--\"\n}\n",
       {{"style.tde",
         "$control: 1\ntde:\n{\n  pre-process:\n  {\n    datamap:\n      /docsep = \"--\"\n"
         "      /filter = \"auto\"\n    {\n      field: Title pattern \"^T: \\\"(.*)\\\"\"\n\n"
         "      dispatch: DOC\n    }\n  }\n}\n"},
        {"style.dft", "$control: 1\ndft:\n{\n  field: DOC\n    /filter = \"auto\"\n}\n"}},
       {"style.zon"}},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    ASSERT_EQ(Generate(g.description), 0) << Messages();
    for (const auto& [file, body] : g.files) {
      ASSERT_TRUE(Exists(file)) << file;
      EXPECT_EQ(Body(file), body) << file;
    }
    for (const char* file : g.absent) EXPECT_FALSE(Exists(file)) << file;
  }
}

struct Refusal {
  const char* name;
  const char* description;
  int code;
};

// Descriptions the generator refuses, each with its message; nothing past the failure is
// written.
TEST_F(CcfTest, ConflictsAndBadValuesAreRefused) {
  const std::vector<Refusal> cases = {
      {"email after a zone", "schema:\n{\n  zone: a\n  built-in: email\n}\n", -26356},
      {"a zone after a built-in", "schema:\n{\n  built-in: news\n  zone: a\n}\n", -26356},
      {"a zone after the auto format",
       "documents:\n{\n  format: auto\n}\nschema:\n{\n  zone: a\n}\n", -26357},
      {"the auto format after zones",
       "schema:\n{\n  zone: a\n}\ndocuments:\n{\n  format: wysiwyg\n}\n", -26357},
      {"a built-in after the auto format",
       "documents:\n{\n  format: auto\n}\nschema:\n{\n  built-in: html\n}\n", -26355},
      {"the auto format after a built-in",
       "schema:\n{\n  built-in: html\n}\ndocuments:\n{\n  format: auto\n}\n", -26355},
      {"a zone twice", "schema:\n{\n  zone: a\n  zone: A\n}\n", -26353},
      {"a field twice, case ignored", "schema:\n{\n  field: Name\n  field: NAME\n}\n", -26354},
      {"a built-in's field declared already", "schema:\n{\n  field: title\n  built-in: html\n}\n",
       -26354},
      {"app-location above 4", "indexing:\n{\n  words:\n  {\n    app-location: 5\n  }\n}\n",
       -26349},
      {"app-qualify above 4", "indexing:\n{\n  attributes:\n  {\n    app-qualify: 9\n  }\n}\n",
       -26348},
      {"a field without a name", "schema:\n{\n  field: \"\"\n}\n", -26294},
      // The reader refuses these with its own messages.
      {"a keyword schema cannot hold", "schema:\n{\n  documents:\n}\n", 0},
      {"an unknown keyword", "indexing:\n{\n  speed: 3\n}\n", 0},
      {"a block left open", "schema:\n{\n", 0},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Generate(r.description), -2);
    if (r.code != 0) {
      EXPECT_TRUE(Reported(r.code)) << Messages();
    } else {
      EXPECT_FALSE(recorder.messages.empty());
    }
    EXPECT_FALSE(Exists("style.ufl"));
  }
  recorder.messages.clear();
  const std::string none = dir / "none.txt";
  EXPECT_EQ(zynCcfGenerate(gsv, none.c_str(), out_.c_str()), -2);
  EXPECT_FALSE(recorder.messages.empty());
}

// Names are written unquoted: one that would not read back as the one word it is, is refused
// with a message (never written); so is a line longer than 255 bytes (never cut).
TEST_F(CcfTest, NamesThatWouldNotReadBackAndLongLinesAreRefused) {
  const std::string long_name(250, 'n');
  const std::vector<std::pair<std::string, int>> cases = {
      {"field: \"two words\"\n", -26305},
      {"field: \"quo\\\"te\"\n", -26305},
      {"field: \"br{ace\"\n", -26305},
      {"field: \"line\\nend\"\n", -26305},
      {"field: \"$VAR\"\n", -26305},
      {"field: \"a#b\"\n", -26305},
      {"field: ok\n  {\n    alias: \"an alias\"\n  }\n", -26305},
      {"zone: \"}\"\n", -26305},
      {"field: " + long_name + "\n", -26306},
  };
  for (const auto& [line, code] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Generate("schema:\n{\n  " + line + "}\n"), -2);
    EXPECT_TRUE(Reported(code)) << Messages();
    if (code == -26305) {
      EXPECT_FALSE(Exists("style.ufl"));
    }
  }
  // A long name that still fits its lines is written whole.
  ASSERT_EQ(Generate("schema:\n{\n  field: " + std::string(200, 'n') + "\n}\n"), 0) << Messages();
  EXPECT_NE(Body("style.ufl").find(std::string(200, 'n') + " aab"), std::string::npos);
}

// A description that asks for commands or includes is data: it is refused, nothing runs.
TEST_F(CcfTest, DescriptionIsReadAsData) {
  const std::string flag = dir / "ran";
  EXPECT_EQ(Generate("$system: \"touch " + flag + "\"\nschema:\n{\n  zynkgwkey:\n}\n"), -2);
  EXPECT_FALSE(fs::exists(flag));
}

// A collection created with a description as its style source gets the generated files in its
// style folder, beside the default style databases and a copy of the description.
TEST_F(CcfTest, CollectionCreatedFromDescription) {
  const std::string desc =
      dir.Write("schema.txt", "$control: 1\nschema:\n{\n  zynkgwkey:\n  field: Title\n}\n$$\n");
  ZynCollectionOpenArg r = Record(dir / "coll");
  r.style = desc.c_str();
  ZynCollection* c = nullptr;
  ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
  const std::string style = dir / "coll/style";
  for (const char* f : {"style.ufl", "style.prm", "style.ddd", "schema.txt"})
    EXPECT_TRUE(fs::exists(style + "/" + f)) << f;
  EXPECT_FALSE(fs::exists(style + "/style.zon"));
  EXPECT_EQ(ZynCollectionClose(c), 0);
}

}  // namespace
}  // namespace zyn_test
