// Outline files: writing a topic set as outline text and reading it back, the reader's problems of
// single lines, hostile outlines, and the limits of nesting and of text attributes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/topic_session.h"

namespace {

using zyn_test::kSystemWrite;

class OtlTest : public zyn_test::TopicTest {
 protected:
  static int Collect(Gsv*, uintptr_t argument, const char* line) {
    reinterpret_cast<std::string*>(argument)->append(line).append("\n");
    return 0;
  }
  // The outline of a set (or one tree) as text; "<failed>" when the writing failed.
  std::string Write(TopicSetDriver* set, int options, TopicId root = 0) {
    std::string text;
    if (OtlWrite(gsv, set, root, Collect, reinterpret_cast<uintptr_t>(&text), options) != 0)
      return "<failed>";
    return text;
  }
  // Reads text as an outline file into set.
  int Read(TopicSetDriver* set, const std::string& text, int32_t* stamps = nullptr, int check = 0,
           int warn = 0) {
    const std::string path = dir.Write("in" + std::to_string(++files_) + ".otl", text);
    OtlReadRequest r{set, path.c_str(), 0, warn, 0, check, stamps};
    return OtlRead(gsv, &r);
  }
  void Populate(TopicSetDriver* set);
  TopicSetDriver* Fresh(const char* name) { return Db(dir / name, kSystemWrite, true); }
  TopicId Named(TopicSetDriver* set, const char* name) {
    int32_t t = 0;
    if (TpcTopicFind(gsv, set, TPC_FIND_NAME, reinterpret_cast<uintptr_t>(name), &t) != 0) return 0;
    return static_cast<TopicId>(t);
  }
  // Messages of a code whose text holds part.
  int Count(int code, const std::string& part = "") {
    int n = 0;
    for (const zyn_test::Message& m : recorder.messages)
      n += m.code == code && m.text.find(part) != std::string::npos;
    return n;
  }
  int files_ = 0;
};

// A set with every kind of line: a topic under two parents, weights 127 and 64, a negated link,
// zones, filters, word topics quoted and named, a phrase, annotations with quotes and line ends.
void OtlTest::Populate(TopicSetDriver* set) {
  OtlTest& t = *this;
  const TopicId animals = t.Make(set, "animals", TPOP_ACCRUE);
  const TopicId pets = t.Make(set, "pets", TPOP_OR);
  const TopicId shared = t.Make(set, "shared", TPOP_AND);
  const TopicId cat = t.Word(set, "cat");
  const TopicId dog = t.Word(set, "dog", TPOP_STEM);
  TpcWeight w64{0, 64, 0};
  TpcWeight negated{1, TPC_WEIGHT_NONE, 0};
  t.Link(animals, pets);
  t.Link(animals, shared, -1, &w64);
  t.Link(pets, cat);
  t.Link(pets, dog, -1, &negated);
  t.Link(pets, shared);
  t.Link(shared, t.Word(set, "fur"));
  TopicId named_word = 0;
  ASSERT_EQ(TpcWordTopicMake(gsv, set, &named_word, "kitten", "kitty", TPOP_WORD, 0, 0), 0);
  t.Link(shared, named_word);
  TopicId typo = 0;
  ASSERT_EQ(TpcWordTopicMake(gsv, set, &typo, nullptr, "tiger", TPOP_TYPO, 2, 0), 0);
  t.Link(shared, typo);
  TopicId sound = t.Word(set, "lion", TPOP_SOUNDEX);
  t.Link(shared, sound);
  // A phrase of plain words.
  const TopicId phrase = t.Make(set, nullptr, TPOP_PHRASE);
  t.Link(phrase, t.Word(set, "big"));
  t.Link(phrase, t.Word(set, "cat"));
  t.Link(animals, phrase);
  // A filter, and a zone topic over a word.
  TopicId filter = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &filter, "recent", "date", TPOP_GT, "2001"), 0);
  t.Link(animals, filter);
  TopicId spaced = 0;
  ASSERT_EQ(TPC_filter_create(gsv, set, &spaced, nullptr, "title", TPOP_CONTAINS, "two words"), 0);
  t.Link(shared, spaced);
  TpcZoneSpec* spec = nullptr;
  ASSERT_EQ(TpcZoneListParse(gsv, "title, body", &spec), 0);
  TopicId zone = 0;
  ASSERT_EQ(TpcZoneTopicNew(gsv, set, &zone, "inzone", TPOP_IN, spec), 0);
  TpcZoneSpecDestroy(gsv, spec);
  t.Link(zone, t.Word(set, "mouse"));
  t.Link(animals, zone);
  const std::string note = "say \"hi\"\nand a \\ backslash";
  ASSERT_EQ(TpcTopicTextSet(gsv, animals, TPC_ATTR_ANNOT, note.c_str(),
                            static_cast<int32_t>(note.size() + 1)),
            0);
  ASSERT_EQ(TpcTopicTextSet(gsv, pets, TPC_ATTR_AUTHOR, "me", 3), 0);
  ASSERT_EQ(TpcInfoSet(gsv, cat, TPC_INFO_INDEXED, 0, "0"), 0);
  // A second root sharing "shared".
  const TopicId other = t.Make(set, "other", TPOP_ANY);
  t.Link(other, shared);
}

TEST_F(OtlTest, AnEmptySetIsTheHeaderAndAnEmptyLine) {
  TopicSetDriver* set = Fresh("e.std");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Write(set, 0), "$control: 1\n\n");
  ASSERT_EQ(TpcSetValueSet(gsv, set, TPC_HDR_MAJOR, 7), 0);
  ASSERT_EQ(TpcSetValueSet(gsv, set, TPC_HDR_MINOR, 3), 0);
  EXPECT_EQ(Write(set, OTL_IDS), "$control: 1\n\t/topic-major-id = 7\n\t/topic-minor-id = 3\n\n");
}

TEST_F(OtlTest, LinesShowWeightsNegationReferencesAndAttributes) {
  TopicSetDriver* set = Fresh("a.std");
  ASSERT_NE(set, nullptr);
  Populate(set);
  const std::string text = Write(set, 0);
  auto has = [&](const std::string& part) { return text.find(part) != std::string::npos; };
  // Weight 127 writes nothing, 64 its percentage; a negated link "~".
  EXPECT_TRUE(has("\n* pets <Or> \n")) << text;
  EXPECT_TRUE(has("\n* 0.64 shared \n")) << text;
  EXPECT_TRUE(has("\n** ~ 'dog' \n")) << text;
  // "shared" in full once, by name at its other places.
  EXPECT_TRUE(has("\n** shared <And> \n")) << text;
  EXPECT_EQ(text.find("shared <And>"), text.rfind("shared <And>")) << text;
  // Quoted words, a named word with its text, a word with its class, a phrase.
  EXPECT_TRUE(has("\n** \"cat\" \n")) << text;
  EXPECT_TRUE(has("\n*** kitten <Word> \n\t/wordtext = \"kitty\"\n")) << text;
  EXPECT_TRUE(has("\n*** <Typo/2> \n\t/wordtext = \"tiger\"\n\t/wordclass = \"2\"\n")) << text;
  EXPECT_TRUE(has("\n*** @lion@ \n")) << text;
  EXPECT_TRUE(has("\n* \"big cat\" \n")) << text;
  // Filters and zones.
  EXPECT_TRUE(has("\n* recent <Field> \n\t/definition = \"date > 2001\"\n")) << text;
  EXPECT_TRUE(has("<Field> \n\t/definition = \"title <Contains> `two words`\"\n")) << text;
  EXPECT_TRUE(has("\n* inzone <In> \n\t/zonespec = \"")) << text;
  // The annotation: a backslash before the quote and the backslash, the line end as "\n".
  EXPECT_TRUE(has("\t/annotation = \"say \\\"hi\\\"\\nand a \\\\ backslash\"\n")) << text;
  // Accrue is not written for a topic with children; top-level topics end with an empty line.
  EXPECT_EQ(text.rfind("$control: 1\n\nanimals \n", 0), 0u) << text;
  EXPECT_TRUE(has("\n\nother <Any> \n* shared \n\n")) << text;
}

TEST_F(OtlTest, WriteReadWriteIsByteIdentical) {
  for (int options : {0, OTL_IDS, OTL_NAMED_TOP, OTL_IDS | OTL_NAMED_TOP}) {
    SCOPED_TRACE(options);
    const std::string suffix = std::to_string(options);
    TopicSetDriver* a = Fresh(("a" + suffix + ".std").c_str());
    ASSERT_NE(a, nullptr);
    Populate(a);
    ASSERT_EQ(TpcSetValueSet(gsv, a, TPC_HDR_MAJOR, 1234567), 0);
    ASSERT_EQ(TpcSetValueSet(gsv, a, TPC_HDR_MINOR, 9), 0);
    const std::string first = Write(a, options);
    ASSERT_NE(first, "<failed>");
    TopicSetDriver* b = Fresh(("b" + suffix + ".std").c_str());
    ASSERT_NE(b, nullptr);
    int32_t stamps = -1;
    recorder.Clear();
    ASSERT_EQ(Read(b, first, &stamps), 0);
    EXPECT_EQ(stamps, (options & OTL_IDS) ? 1 : 0);
    EXPECT_EQ(Count(OTL_E_LINE_ERROR) + Count(OTL_E_ERROR_AT), 0);
    EXPECT_EQ(Write(b, options), first);
    // The tree reads back as the same query text.
    EXPECT_EQ(Print(Named(b, "animals")), Print(Named(a, "animals")));
    EXPECT_EQ(Text(Named(b, "animals"), TPC_ATTR_ANNOT), "say \"hi\"\nand a \\ backslash");
  }
}

TEST_F(OtlTest, AnOutlineWithoutBothStampsClearsTheFlag) {
  TopicSetDriver* set = Fresh("s.std");
  ASSERT_NE(set, nullptr);
  int32_t stamps = 1;
  ASSERT_EQ(Read(set, "$control: 1\n\t/topic-minor-id = 4\n\nalpha <And>\n* \"x\"\n", &stamps), 0);
  EXPECT_EQ(stamps, 0);
  intptr_t minor = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MINOR, &minor), 0);
  EXPECT_NE(minor, 4);
  ASSERT_EQ(
      Read(set, "$control: 1\n\t/topic-major-id = 4000000000\n\t/topic-minor-id = 4\n\n", &stamps),
      0);
  EXPECT_EQ(stamps, 1);
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MINOR, &minor), 0);
  EXPECT_EQ(minor, 4);
}

TEST_F(OtlTest, ProblemsOfOneLineLeaveTheRestStanding) {
  TopicSetDriver* set = Fresh("p.std");
  ASSERT_NE(set, nullptr);
  recorder.Clear();
  const std::string text =
      "$control: 1\n\n"
      "good <And>\n"
      "* \"one\"\n"
      "* ~ 0.50 extra words here <Or>\n"  // more words than Not, weight, name and operator
      "** \"lost\"\n"                     // below a line left out
      "* \"two\"\n"
      "\n"
      "good <Or>\n"  // a second definition
      "\n"
      "filter <Field>\n"  // no definition
      "\n"
      "zone <In>\n"  // no zonespec
      "\n"
      "badfilter <Field>\n"
      "\t/definition = \"date nonsense 3\"\n"
      "\n"
      "refers\n"  // a reference to nothing: made as an Accrue topic
      "\n"
      "wide <And>\n"  // ids past 32 bits, and ids with more than three numbers
      "\t/ids = \"99999999999 1 0\"\n"
      "* \"w\"\n"
      "\n"
      "long <And>\n"
      "\t/ids = \"5 1 0 7\"\n"
      "* \"l\"\n"
      "\n";
  ASSERT_EQ(Read(set, text, nullptr, 0, 1), 0);
  const TopicId good = Named(set, "good");
  ASSERT_NE(good, 0u);
  EXPECT_EQ(Int(good, TPC_ATTR_OP), TPOP_AND);
  EXPECT_EQ(Print(good), "<And>(<Word>`one`, <Word>`two`)");
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "extra"), 1);
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "defined twice"), 1);
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "no definition"), 1);
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "no zonespec"), 1);
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "is not a field"), 1);
  EXPECT_EQ(Count(OTL_E_LINE_WARNING, "refers"), 1);  // the warning of a made reference
  EXPECT_NE(recorder.Find(OTL_E_PROBLEMS), nullptr);
  EXPECT_EQ(Named(set, "filter"), 0u);
  EXPECT_NE(Named(set, "refers"), 0u);
  // Bad ids are a problem of their line: the topics stand, without the ids (not cut to 32 bits).
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "not three numbers"), 2);
  for (const char* name : {"wide", "long"}) {
    const TopicId topic = Named(set, name);
    ASSERT_NE(topic, 0u) << name;
    EXPECT_EQ(Print(topic).substr(0, 5), "<And>") << name;
    EXPECT_NE(Int(topic, TPC_ATTR_IID), 5) << name;
    EXPECT_NE(Int(topic, TPC_ATTR_IID), static_cast<int32_t>(99999999999LL & 0xffffffff)) << name;
  }
  // Line numbers are those of the topic lines.
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "line 5, extra"), 1);
}

TEST_F(OtlTest, AHostileOutlineRunsNothingAndReadsWhatItCan) {
  TopicSetDriver* set = Fresh("h.std");
  ASSERT_NE(set, nullptr);
  const std::string marker = dir / "ran";
  // A directive that would run a command fails the whole reading before anything is made.
  EXPECT_EQ(Read(set, "$control: 1\n$SYSTEM: \"touch " + marker + "\"\nfirst <And>\n* \"a\"\n"),
            -2);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(Named(set, "first"), 0u);
  EXPECT_TRUE(recorder.Has(CDB_E_UNTRUSTED));
  // So does an inclusion from outside the outline's folder.
  zyn_test::ScratchDir elsewhere;
  const std::string outside = elsewhere.Write("x.otl", "stolen <And>\n* \"s\"\n");
  EXPECT_EQ(Read(set, "$control: 1\n$include: " + outside + "\n"), -2);
  EXPECT_EQ(Named(set, "stolen"), 0u);
  // Lines nested too deep, a topic defined twice and too many words are problems of their lines.
  std::string deep = "$control: 1\n\nchain <Or>\n";
  for (int d = 1; d <= OTL_MAX_DEPTH + 2; ++d)
    deep += std::string(static_cast<size_t>(d), '*') + " l" + std::to_string(d) + " <Or>\n";
  deep += "\nchain <And>\n\nmany a b c <And>\n\nfine <And>\n* \"ok\"\n";
  recorder.Clear();
  ASSERT_EQ(Read(set, deep), 0);
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "nested too deep"), 1);
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "defined twice"), 1);
  EXPECT_EQ(Count(OTL_E_LINE_ERROR, "not a weight"), 1);
  EXPECT_NE(Named(set, "fine"), 0u);
  const std::string last = "l" + std::to_string(OTL_MAX_DEPTH);
  EXPECT_NE(Named(set, last.c_str()), 0u);
  EXPECT_EQ(Named(set, ("l" + std::to_string(OTL_MAX_DEPTH + 1)).c_str()), 0u);
  // What was read writes out again (the deepest line stands at the limit).
  EXPECT_NE(Write(set, 0), "<failed>");
}

TEST_F(OtlTest, WritingStaysWithinTheNestingLimit) {
  TopicSetDriver* set = Fresh("n.std");
  ASSERT_NE(set, nullptr);
  TopicId top = Make(set, nullptr, TPOP_OR);
  const TopicId root = Make(set, "root", TPOP_OR);
  Link(root, top);
  for (int d = 2; d <= OTL_MAX_DEPTH; ++d) {
    const TopicId next = Make(set, nullptr, TPOP_OR);
    Link(top, next);
    top = next;
  }
  Link(top, Word(set, "leaf"));  // the leaf at depth OTL_MAX_DEPTH + 1
  recorder.Clear();
  EXPECT_EQ(Write(set, 0), "<failed>");
  EXPECT_TRUE(recorder.Has(TPC_E_NESTING));
}

TEST_F(OtlTest, NamesThatWouldReadBackAsSomethingElseAreRefused) {
  for (const char* name : {"#note", "$SYSTEM", "*star", "{brace", "/slash", "~", "0.50", "[0.5]",
                           "Not", "<Or>", "a#b"}) {
    SCOPED_TRACE(name);
    TopicSetDriver* set = Fresh((std::string("u") + std::to_string(++files_) + ".std").c_str());
    ASSERT_NE(set, nullptr);
    TopicId t = 0;
    if (TpcTopicCreate(gsv, set, &t, name, TPOP_AND) != 0) continue;  // not a name at all
    Link(t, Word(set, "w"));
    recorder.Clear();
    EXPECT_EQ(Write(set, 0), "<failed>");
    EXPECT_TRUE(recorder.Has(OTL_E_UNWRITABLE));
  }
}

TEST_F(OtlTest, LongTextAttributesAreCutWithoutSplittingAnEscape) {
  TopicSetDriver* set = Fresh("c.std");
  ASSERT_NE(set, nullptr);
  const TopicId t = Make(set, "long", TPOP_AND);
  Link(t, Word(set, "w"));
  const std::string prefix = "\t/annotation = \"";
  // Quotes around the cut: wherever it falls, no escape is split.
  for (size_t shift = 0; shift < 3; ++shift) {
    SCOPED_TRACE(shift);
    std::string note(OTL_TEXT_CUT - prefix.size() - 1 - shift, 'a');
    note += std::string(20, '"');
    ASSERT_EQ(TpcTopicTextSet(gsv, t, TPC_ATTR_ANNOT, note.c_str(),
                              static_cast<int32_t>(note.size() + 1)),
              0);
    recorder.Clear();
    const std::string text = Write(set, 0);
    const size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_LE(line.size(), static_cast<size_t>(OTL_TEXT_CUT) + 1);
    EXPECT_EQ(line.back(), '"');
    EXPECT_TRUE(recorder.Has(OTL_E_TEXT_CUT));
    // It reads back as a beginning of the text.
    TopicSetDriver* back = Fresh(("cb" + std::to_string(shift) + ".std").c_str());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(Read(back, text), 0);
    const std::string read = Text(Named(back, "long"), TPC_ATTR_ANNOT);
    EXPECT_NE(Named(back, "long"), 0u);
    EXPECT_GT(read.size(), 700u) << text;
    EXPECT_EQ(note.compare(0, read.size(), read), 0);
  }
}

TEST_F(OtlTest, ARedefinitionReplacesTheTopicAndDropsItsOrphans) {
  TopicSetDriver* set = Fresh("r.std");
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(Read(set, "$control: 1\n\nt <And>\n* \"old\"\n* sub\n\nsub <Or>\n* \"s\"\n"), 0);
  const TopicId t = Named(set, "t");
  const TopicId old_word =
      static_cast<TopicId>(Int(static_cast<TopicId>(Int(t, TPC_ATTR_CLINK)), TPC_ATTR_CNODE));
  ASSERT_EQ(Read(set, "$control: 1\n\nt <Or>\n* \"new\"\n"), 0);
  EXPECT_EQ(Named(set, "t"), t);
  EXPECT_EQ(Int(t, TPC_ATTR_OP), TPOP_OR);
  EXPECT_EQ(Print(t), "<Or>((<Word>`new`))");
  EXPECT_NE(Int(old_word, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, 0);  // the unnamed orphan went
  EXPECT_NE(Named(set, "sub"), 0u);                                // the named one stays
}

TEST_F(OtlTest, PrecedenceChecksReportAChildThatMayNotStandThere) {
  TopicSetDriver* set = Fresh("q.std");
  ASSERT_NE(set, nullptr);
  recorder.Clear();
  // An And (an accrue operator) may not stand under a Phrase.
  EXPECT_EQ(Read(set, "$control: 1\n\np <Phrase>\n* <And>\n** \"a\"\n", nullptr, 1), 0);
  EXPECT_GT(Count(OTL_E_LINE_ERROR, "cannot be linked"), 0);
  ASSERT_EQ(Read(set, "$control: 1\n\nq <Phrase>\n* <Any>\n** \"b\"\n", nullptr, 1), 0);
}

}  // namespace
