// The zone filter: golden token tables per fixture (mail, news, traffic, HTML under an "850" and
// an "8859" session, default SGML mode, a zone specification with every keyword), the dump byte
// for byte, the failures, the behaviours of the state machine as a table of cases, and hostile
// inputs that must finish with bounded tokens.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/filter_run.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

// The tests of the filter's tokens compare text: FilterTest's Run sends chunks through a filter
// made from a specification and returns one row of tab-separated cells per token, which is checked
// against a golden file or, once squeezed by Compact, against a literal. The creation tests
// instead call TstrFltNew themselves and look at its status, the captured standard output and the
// messages in recorder. The session gsv is shared by the cases of a looping test, so a locale set
// for one case stays until the next one sets its own.
class ZoneTest : public FilterTest {};

struct GoldenCase {
  const char* fixture;  // under docpipe/filters/fixtures
  const char* spec;
  const char* locale;  // the session's locale (its set): english 850, swedish 8859
  size_t chunk;        // input cut into chunks of this size (0: whole)
  const char* golden;
};

// Rows that share a golden file but differ in chunk size state that the cuts must not show in the
// tokens: sgml.sgm whole and sgml.sgm byte by byte both have to give sgml.default. The page
// html.html has two golden files because its result depends on the session's character set. A new
// fixture gains most from a second row with a small odd chunk, which puts cuts inside tags and
// entities.
const GoldenCase kGolden[] = {
    {"mail.txt", "zone -email", "english", 0, "mail.email"},
    {"mail.txt", "zone -email", "english", 7, "mail.email"},  // cut anywhere: the same tokens
    {"mail_lt.txt", "zone -email", "english", 0, "mail_lt.email"},
    {"mail_crlf.txt", "zone -email", "english", 3, "mail_crlf.email"},
    {"news.txt", "zone -news", "english", 0, "news.news"},
    {"traffic.txt", "zone -traffic", "english", 0, "traffic.traffic"},
    {"html.html", "zone -html", "english", 0, "html.html850"},
    {"html.html", "zone -html", "english", 5, "html.html850"},
    {"html.html", "zone -html", "swedish", 0, "html.html8859"},
    {"sgml.sgm", "zone", "english", 0, "sgml.default"},
    {"sgml.sgm", "zone", "english", 1, "sgml.default"},
};

TEST_F(ZoneTest, GoldenTables) {
  for (const GoldenCase& c : kGolden) {
    SCOPED_TRACE(std::string(c.golden) + " chunk " + std::to_string(c.chunk));
    // The locale must be set before Run makes the filter, since the set of the session decides
    // which byte an entity becomes. A failure stops the test here, as the comparison would
    // otherwise use the table of another set.
    ASSERT_EQ(LocSetSessionLocale(gsv, c.locale), 0);
    const std::string text =
        ReadFile(FixturePath(std::string("docpipe/filters/fixtures/") + c.fixture));
    // An empty text would give no rows worth comparing, so a fixture that yields nothing ends the
    // test with a clear cause.
    ASSERT_FALSE(text.empty());
    // Starting at 0 makes the check below meaningful: -1, the status for the end of the input, can
    // then come only from Run.
    int end = 0;
    auto rows = Run(c.spec, Chunks(text, c.chunk), &end);
    EXPECT_EQ(end, -1);
    ExpectGolden(rows, std::string("docpipe/filters/golden/") + c.golden);
  }
}

TEST_F(ZoneTest, SpecificationFileWithEveryKeyword) {
  const std::string spec = "zone -config " + FixturePath("docpipe/filters/fixtures/every.zsp");
  const std::string text = ReadFile(FixturePath("docpipe/filters/fixtures/every.txt"));
  int end = 0;
  auto rows = Run(spec, {text}, &end);
  EXPECT_EQ(end, -1);
  ExpectGolden(rows, "docpipe/filters/golden/every.config");
}

// Runs the specification over text and returns its rows joined by "|" (kind name mode text, with
// empty cells dropped).
std::string Compact(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& row : rows) {
    std::string cell, line;
    size_t start = 0;
    // The loop goes one step past the last character so that the final cell, which has no tab
    // after it, is also taken. The row "Field\tTITLE\t\tMy page" gives the cells Field, TITLE, an
    // empty one and My page, and leaves as "Field TITLE My page".
    for (size_t i = 0; i <= row.size(); ++i) {
      if (i == row.size() || row[i] == '\t') {
        cell = row.substr(start, i - start);
        // Dropping empty cells keeps the expected strings short, but it also loses the column of a
        // cell. A test that depends on the column, such as the two on capped fields, has to look
        // at the raw rows.
        if (!cell.empty()) line += (line.empty() ? "" : " ") + cell;
        start = i + 1;
      }
    }
    out += (out.empty() ? "" : "|") + line;
  }
  return out;
}

struct EdgeCase {
  // The name is more than a label for SCOPED_TRACE: a name that begins with "pass-through" makes
  // EdgeCases set pass_through, so renaming that row changes what it tests.
  const char* name;
  const char* spec;
  const char* locale;
  const char* text;
  // Bytes outside ASCII and line ends appear escaped, as the rows print them: the byte 0x82 is
  // written here as a backslash followed by x82, hence the doubled backslash in the source.
  const char* expected;  // rows: "Kind name mode text" joined by "|"
};

// Most HTML rows carry -nocharmap because plain "zone -html" puts a character map in front, which
// adds a charset field and converts the bytes. The order of tokens is part of what is checked: a
// zone starts before the markup of its start tag and ends before the markup of its end tag, and a
// field follows the end of its zone. The title row shows that blanks are trimmed and folded in the
// field (My page) but kept in the buffer.
const EdgeCase kEdges[] = {
    {"amp with its semicolon is punctuation", "zone -html -nocharmap", "english", "a &amp; b",
     "Buffer a |Punct &amp;|Buffer  b"},
    {"eacute in code page 850", "zone -html -nocharmap", "english", "caf&eacute;",
     "Buffer caf\\x82"},
    {"eacute in ISO 8859-1", "zone -html -nocharmap", "swedish", "caf&eacute;", "Buffer caf\\xE9"},
    {"copy stays as written", "zone -html -nocharmap", "english", "&copy; x", "Buffer &copy; x"},
    {"reference 233 in 850", "zone -html -nocharmap", "english", "&#233;", "Buffer \\x82"},
    {"reference 233 in 8859", "zone -html -nocharmap", "swedish", "&#233;", "Buffer \\xE9"},
    {"reference 0 stays", "zone -html -nocharmap", "english", "&#0;", "Buffer &#0;"},
    {"reference beyond the 8-bit set stays", "zone -html -nocharmap", "english", "&#8364;",
     "Buffer &#8364;"},
    {"reference with more digits than any code stays", "zone -html -nocharmap", "english",
     "&#00000065;", "Buffer &#00000065;"},
    {"reference without its semicolon", "zone -html -nocharmap", "english", "&#65 x", "Buffer A x"},
    {"an entity name past the bound is text", "zone -html -nocharmap", "english",
     "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;",
     "Buffer &aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
    {"an ampersand alone is text", "zone -html -nocharmap", "english", "a & b", "Buffer a & b"},
    {"title: zone, markup, text, zone end, field, markup", "zone -html -nocharmap", "english",
     "<title> My   page </title>",
     "Zone TITLE start|Markup <title>|Buffer  My   page |Zone TITLE end|Field TITLE My page|"
     "Markup </title>"},
    {"b is markup only", "zone -html -nocharmap", "english", "<b>bold</b>",
     "Markup <b>|Buffer bold|Markup </b>"},
    {"end tag of h1 without an open h1", "zone -html -nocharmap", "english", "x</h1>y",
     "Buffer x|Markup </h1>|Buffer y"},
    {"end tag of body closes the open h1 first", "zone -html -nocharmap", "english",
     "<body><h1>t</body>",
     "Zone BODY start|Markup <body>|Zone H1 start|Markup <h1>|Buffer t|Zone H1 end|"
     "Zone BODY end|Markup </body>"},
    {"script with another end tag inside is one markup token", "zone -html -nocharmap", "english",
     "<script>a</b>c</script>d", "Markup <script>a</b>c</script>|Buffer d"},
    {"default mode: element x with a=1 and the bare word b", "zone", "english", "<x a=1 b>",
     "Zone X start|Attr a 1|Attr - b|Markup <x a=1 b>|Zone X end"},
    {"attributes quoted, bare and unquoted", "zone -html -nocharmap", "english",
     "<a href=\"x y\" name=n \"bare\">",
     "Zone A start|Attr href x y|Attr name n|Attr - bare|"
     "Markup <a href=\"x y\" name=n \"bare\">|Zone A end"},
    {"title attributes are dropped", "zone -html -nocharmap", "english", "<title lang=en>t",
     "Zone TITLE start|Markup <title lang=en>|Buffer t|Zone TITLE end|Field TITLE t"},
    {"an empty element tag", "zone", "english", "<x a=1/>",
     "Zone X start|Attr a 1/|"
     "Markup <x a=1/>|Zone X end"},
    {"an empty element tag after a quoted value", "zone", "english", "<x a=\"1\"/>",
     "Zone X start|Attr a 1|Markup <x a=\"1\"/>|Zone X end"},
    {"a processing instruction", "zone", "english", "<?xml version=\"1.0\"?>",
     "Markup <?xml version=\"1.0\"?>"},
    {"a less-than sign before a blank is text", "zone", "english", "a < b", "Buffer a < b"},
    {"a tag given up at an inner less-than sign", "zone", "english", "<x y <z>",
     "Buffer <x y |Zone Z start|Markup <z>|Zone Z end"},
    {"a comment", "zone", "english", "<!-- a -- b -->c", "Markup <!-- a -- b -->|Buffer c"},
    {"a declaration", "zone", "english", "<!DOCTYPE x>", "Markup <!DOCTYPE x>"},
    {"a tag at the end of the input is text", "zone", "english", "<x a=", "Buffer <x a="},
    {"a comment at the end of the input is markup", "zone", "english", "<!-- open",
     "Markup <!-- open"},
    {"mail: a first line beginning with < has no header phase", "zone -email", "english",
     "<x>\nSubject: s\n", "Buffer <x>\\nSubject: s\\n"},
    {"mail: Cc is a zone without a field", "zone -email", "english", "Cc: c@x\n\nb",
     "Buffer Cc:|Zone CC start|Buffer  c@x\\n|Zone CC end|Buffer \\nb"},
    {"mail: a blank line ends the headers", "zone -email", "english", "To: t\n\nSubject: s\n",
     "Buffer To:|Zone TO start|Buffer  t\\n|Zone TO end|Field TO t|"
     "Buffer \\nSubject: s\\n"},
    {"mail: an unlisted header is text", "zone -email", "english", "X-A: 1\n", "Buffer X-A: 1\\n"},
    {"pass-through of the init record is honoured", "zone -html", "english", "<b>x</b>",
     "Buffer <b>x</b>"},
};

TEST_F(ZoneTest, EdgeCases) {
  for (const EdgeCase& c : kEdges) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(LocSetSessionLocale(gsv, c.locale), 0);
    TstrInitArgs args = InitArgs();
    // Comparing with 0 asks for a prefix, not for any occurrence. With the flag set, "<b>x</b>"
    // must come out as one buffer, without markup tokens.
    if (std::string(c.name).find("pass-through") == 0) args.pass_through = 1;
    int end = 0;
    auto rows = Run(c.spec, {c.text}, &end, &args);
    // These are EXPECT checks, so one failing case is reported under its name and the remaining
    // ones still run.
    EXPECT_EQ(end, -1);
    EXPECT_EQ(Compact(rows), c.expected);
  }
}

// The title holds 40000 bytes, 8000 more than a field may carry, so the rest must be cut off. The
// row is then 13 bytes of prefix plus 32000, or 32013 in all.
TEST_F(ZoneTest, FieldIsCappedAt32000Bytes) {
  std::string text = "<title>" + std::string(40000, 'x') + "</title>";
  auto rows = Run("zone -html -nocharmap", {text});
  size_t fields = 0;
  for (const std::string& row : rows)
    if (row.rfind("Field\tTITLE\t\t", 0) == 0) {
      ++fields;
      EXPECT_EQ(row.size(), std::string("Field\tTITLE\t\t").size() + 32000);
    }
  // Without this count the size check in the loop would pass unnoticed if no field row came at
  // all; it also rules out that the surplus is sent as a second field.
  EXPECT_EQ(fields, 1u);
}

TEST_F(ZoneTest, HeaderFieldIsCappedAt32000Bytes) {
  // The same bound is tried on text collected from a header line instead of an element. The empty
  // line after the value closes the header, so the field is sent before the body.
  std::string text = "Subject: " + std::string(40000, 's') + "\n\nbody";
  auto rows = Run("zone -email", {text});
  bool seen = false;
  for (const std::string& row : rows)
    if (row.rfind("Field\tSUBJECT\t\t", 0) == 0) {
      seen = true;
      EXPECT_EQ(row.size(), std::string("Field\tSUBJECT\t\t").size() + 32000);
    }
  // The size check above runs only on a matching row, so this one makes sure there was such a row.
  EXPECT_TRUE(seen);
}

TEST_F(ZoneTest, AttributeFieldsAndDefaultsOfASpecification) {
  ScratchDir dir;
  // The specification gives doc a field and its attribute kind both a default and a share in that
  // field. The document's tag carries no attributes, so whatever is seen of kind below must come
  // from the default.
  const std::string spec = dir.Write("a.zsp",
                                     "$control: 1\nzonespec:\n{\n"
                                     "  element: doc\n    /field = yes\n  {\n"
                                     "    attribute: kind\n      /default = plain\n"
                                     "      /field = yes\n  }\n"
                                     "  ignoreattributes: no\n}\n$$\n");
  auto rows = Run("zone -config " + spec, {"<doc>text</doc>"});
  // The default is sent as an attribute token ahead of the markup, just as a written one would be,
  // and it is put in front of the element's text in the field: "kind=plain text".
  EXPECT_EQ(Compact(rows),
            "Zone DOC start|Attr kind plain|Markup <doc>|Buffer text|Zone DOC end|"
            "Field DOC kind=plain text|Markup </doc>");
}

TEST_F(ZoneTest, DumpIsTheSpecificationByteForByte) {
  struct DumpCase {
    const char* spec;
    const char* golden;
  };
  const std::string config = FixturePath("docpipe/filters/fixtures/every.zsp");
  const std::vector<DumpCase> cases = {{"zone -html -dump", "dump.html"},
                                       {"zone -email -dump", "dump.email"},
                                       {"zone -dump", "dump.default"}};
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.spec);
    // The capture must start before TstrFltNew, because the dump is written while the filter is
    // being created and not when it runs.
    testing::internal::CaptureStdout();
    Tstr* filter = nullptr;
    // A dump ends creation with the same status and message code as an error, so a caller gets the
    // text on standard output but no filter.
    EXPECT_EQ(TstrFltNew(gsv, &filter, c.spec, nullptr), -2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(filter, nullptr);
    EXPECT_TRUE(recorder.Has(FLT_E_ZONE_CONFIG));
    // With the variable set, this run rewrites the golden files from the present output and
    // compares nothing, so the difference has to be read before it is kept.
    if (getenv("ZYN_UPDATE_GOLDEN") != nullptr)
      std::ofstream(FixturePath(std::string("docpipe/filters/golden/") + c.golden),
                    std::ios::binary)
          << out;
    else
      EXPECT_EQ(out, ReadFile(FixturePath(std::string("docpipe/filters/golden/") + c.golden)));
  }
  // A specification file dumps what it read; the HTML note follows only in HTML mode.
  testing::internal::CaptureStdout();
  Tstr* filter = nullptr;
  // Here the expected text stands in the test itself, so it is still compared when golden files
  // are being rewritten.
  EXPECT_EQ(TstrFltNew(gsv, &filter, ("zone -dump -config " + config).c_str(), nullptr), -2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "$control: 1\nzonespec:\n{\n\theader: *\n\theader: Subject\n\t\t/field = yes\n"
            "\theader: X-Secret\n\t\t/ignore = yes\n\n\telement: *\n\telement: memo\n"
            "\t\t/field = yes\n\telement: hidden\n\t\t/ignore = yes\n\n\tentity: nbsp \" \"\n"
            "\tentity: trade \"TM\"\n\tentity: copy \"(c)\"\n\t\t/ignore = yes\n}\n$$\n");
}

TEST_F(ZoneTest, CreationFailures) {
  ScratchDir dir;
  // The text stops inside the zonespec block, after a keyword with no value, which the reader has
  // to refuse.
  const std::string bad = dir.Write("bad.zsp", "$control: 1\nzonespec:\n{\n  header\n");
  // The five specifications fail for different reasons: an unknown option, a stray word, a file
  // that does not exist, a file cut short, and a dump. They must look the same to the caller.
  const std::vector<std::string> specs = {"zone -nosuchoption", "zone extra",
                                          "zone -config " + dir / "missing.zsp",
                                          "zone -config " + bad, "zone -html -dump"};
  for (const std::string& spec : specs) {
    SCOPED_TRACE(spec);
    // Messages pile up in the recorder, so without clearing it the message of the previous
    // specification would satisfy the search below.
    recorder.Clear();
    // The capture keeps the dump of the last specification out of the test's own output; its text
    // is thrown away.
    testing::internal::CaptureStdout();
    Tstr* filter = nullptr;
    EXPECT_EQ(TstrFltNew(gsv, &filter, spec.c_str(), nullptr), -2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(filter, nullptr);
    const Message* m = recorder.Find(FLT_E_ZONE_CONFIG);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cls, MCLASS_ERROR);
    EXPECT_NE(m->text.find("zone"), std::string::npos);
  }
}

TEST_F(ZoneTest, OptionsMissingFromTheSpecificationComeFromTheEnvironment) {
  // Without the variables the specification alone counts: the default mode.
  auto rows = Run("zone -nocharmap", {"<b>x</b>"});
  // In the default mode b is a zone like any other element; below, with ZYN20HTML set, the same
  // tag is markup only, which shows that the variable switched the mode.
  EXPECT_EQ(Compact(rows), "Zone B start|Markup <b>|Buffer x|Zone B end|Markup </b>");
  // The variable belongs to the whole process. It is cleared right after Run and before the
  // comparison, so that a failed check cannot leave later tests in HTML mode.
  ASSERT_EQ(setenv("ZYN20HTML", "1", 1), 0);
  rows = Run("zone -autocharmap -nocharmap", {"<b>x</b>&eacute;"});
  ClearFilterEnvironment();
  EXPECT_EQ(Compact(rows), "Markup <b>|Buffer x|Markup </b>|Buffer \\x82");
}

TEST_F(ZoneTest, HtmlConvertsFrom8859ByDefault) {
  // The map in front converts the page from ISO 8859-1 into the session's code page 850.
  auto rows = Run("zone -html", {"caf\xE9"});
  // The byte 0xE9 becomes 0x82, and the set the map converts from is announced in a field before
  // any text.
  EXPECT_EQ(Compact(rows), "Field charset 8859|Buffer caf\\x82");
}

TEST_F(ZoneTest, PooledFilterStartsEachDocumentAnew) {
  // Each round leaves both filters in an advanced state, the mail one in the body and the HTML one
  // inside an open title. If a reused filter kept that state, the next round would show the
  // Subject line as plain text or a longer title field.
  for (int i = 0; i < 3; ++i) {
    auto rows = Run("zone -email", {"Subject: s\n\n<b>body"});
    EXPECT_EQ(Compact(rows),
              "Buffer Subject:|Zone SUBJECT start|Buffer  s\\n|Zone SUBJECT end|"
              "Field SUBJECT s|Buffer \\n<b>body");
    auto cut = Run("zone -html -nocharmap", {"<title>t"});
    EXPECT_EQ(Compact(cut),
              "Zone TITLE start|Markup <title>|Buffer t|Zone TITLE end|Field TITLE t");
  }
}

// ---- Hostile inputs: bounded tokens, whatever the input. ----

struct Stats {
  size_t tokens = 0;
  size_t largest = 0;  // the longest text of a token
  // Only starts of zones are counted, so a zone that is opened and closed counts once.
  size_t zones = 0;
  size_t fields = 0;
};

class ZoneHostileTest : public FilterTest {
 protected:
  // Measure drives the filter token by token and keeps only numbers, so a million tokens need no
  // more memory than one. It uses EXPECT because googletest's ASSERT macros return without a value
  // and cannot stand in a function that returns Stats.
  Stats Measure(const std::string& spec, const std::vector<std::string>& chunks) {
    Stats s;
    Tstr* filter = nullptr;
    EXPECT_EQ(TstrFltNew(gsv, &filter, spec.c_str(), nullptr), 0);
    ChunkSource source;
    TstrLink(filter, source.Make(gsv, chunks));
    TstrInitArgs args = InitArgs();
    EXPECT_EQ(TstrCallInit(filter, &args), 0);
    ZynToken* t = nullptr;
    int16_t r;
    while ((r = TstrCallGet(filter, &t)) == 0) {
      ++s.tokens;
      // The length of a token's text lies in a different member for each type, and reading the
      // wrong one would give a meaningless maximum. Types not named here, such as zones and
      // attributes, keep 0 and so do not affect largest.
      size_t n = 0;
      if (t->type == TOKEN_BUFFER) n = t->payload1;
      if (t->type == TOKEN_MARKUP || t->type == TOKEN_PUNCT) n = static_cast<size_t>(t->length);
      if (t->type == TOKEN_FIELD) n = t->payload3;
      // The low 16 bits of payload2 are 0 at the start of a zone; the mask leaves the upper bits
      // out of the decision.
      if (t->type == TOKEN_ZONE && (t->payload2 & 0xffff) == 0) ++s.zones;
      if (t->type == TOKEN_FIELD) ++s.fields;
      s.largest = std::max(s.largest, n);
      TokenFree(t);
    }
    // Any status but 0 ends the loop, so this check tells the proper end of the input from a
    // failure halfway.
    EXPECT_EQ(r, -1);
    TstrCallDest(filter);
    return s;
  }
};

// The cuts fall wherever the chunk size puts them: with "<a>" the first 65536 bytes hold 21845
// whole tags and a lone "<", so the next tag is split between two chunks.
std::vector<std::string> Repeat(const std::string& unit, size_t times, size_t chunk = 65536) {
  std::string text;
  text.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) text += unit;
  return Chunks(text, chunk);
}

TEST_F(ZoneHostileTest, AMillionNestedTags) {
  Stats s = Measure("zone", Repeat("<a>", 1000000));
  EXPECT_EQ(s.zones, 256u);  // the depth tracked; deeper start tags are markup only
  // Each tag gives a markup token, and the 256 tracked zones add a start and an end each, the ends
  // coming when the input is over: 1000512 tokens.
  EXPECT_EQ(s.tokens, 1000000u + 2 * 256u);
  EXPECT_LE(s.largest, 3u);
  // Nested field elements: each collector stops at its bound.
  Stats t = Measure("zone -html -nocharmap", Repeat("<title>xy", 200000));
  // The titles hold 400000 bytes of text, all of it inside the outermost one, yet there is one
  // field per tracked zone and none exceeds the field's bound.
  EXPECT_EQ(t.fields, 256u);
  EXPECT_LE(t.largest, 32000u);
}

TEST_F(ZoneHostileTest, AMillionUnmatchedEndTags) {
  Stats s = Measure("zone", Repeat("</a>", 1000000));
  // With nothing open, an end tag must not create or close a zone; it passes as a single markup
  // token.
  EXPECT_EQ(s.zones, 0u);
  EXPECT_EQ(s.tokens, 1000000u);
}

TEST_F(ZoneHostileTest, EndTagsClosingDeepNestingStayLinear) {
  // Each end tag closes at once what it finds; a million tags of alternating names.
  std::vector<std::string> chunks = Repeat("<a><b></a>", 300000);
  Stats s = Measure("zone", chunks);
  // Each </a> closes the open b and then the a, so the depth returns to 0 after every unit and
  // each unit counts two zones. If the b stayed open, the nesting would reach its limit of 256 and
  // the count would fall short.
  EXPECT_EQ(s.zones, 600000u);
}

TEST_F(ZoneHostileTest, AnEndlessComment) {
  std::vector<std::string> chunks = {"<!--"};
  for (const std::string& c : Repeat("x", 8 << 20)) chunks.push_back(c);
  Stats s = Measure("zone -html -nocharmap", chunks);
  EXPECT_LE(s.largest, 16384u);
  // A bound on the size alone could be met by dropping text. At least 8388608 / 16384 = 512 tokens
  // are needed to carry the comment, so this shows that it is passed on in pieces.
  EXPECT_GE(s.tokens, (8u << 20) / 16384u);
}

TEST_F(ZoneHostileTest, AnEndlessScriptAndAnEndlessTag) {
  std::vector<std::string> chunks = {"<script>"};
  for (const std::string& c : Repeat("y", 4 << 20)) chunks.push_back(c);
  EXPECT_LE(Measure("zone -html -nocharmap", chunks).largest, 16384u);
  // The quote is never closed, so the end of the tag is never found and the filter must give up
  // waiting for it at its bound.
  chunks = {"<a href=\"x"};
  for (const std::string& c : Repeat("z", 4 << 20)) chunks.push_back(c);
  EXPECT_LE(Measure("zone", chunks).largest, 16384u);
}

TEST_F(ZoneHostileTest, AnEndlessHeader) {
  std::vector<std::string> chunks = {"Subject: first\n"};
  for (const std::string& c : Repeat(" continued\n", 1000000)) chunks.push_back(c);
  // The continuation lines make one header of about 11 million bytes. It may be sent in many
  // buffers, but it is still one header and so yields one field.
  Stats s = Measure("zone -email", chunks);
  EXPECT_LE(s.largest, 65536u);
  EXPECT_EQ(s.fields, 1u);
  // One line without an end.
  chunks = {"Subject: "};
  for (const std::string& c : Repeat("w", 4 << 20)) chunks.push_back(c);
  s = Measure("zone -email", chunks);
  // Without a line end there is no point at which the header line is complete, so this bound holds
  // only if the filter sends what it has before the line ends.
  EXPECT_LE(s.largest, 65536u);
}

}  // namespace
}  // namespace zyn_test
