// The pipeline builder: which stages a request gets, how they are linked, what a failure leaves
// behind; the session's stage makers (and the "WrapLex" maker the public API's set-up installs);
// a field written into a temporary file; and one document read end to end through a file
// document source and through the file-system gateway.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "runtime/gsv.h"
#include "support/api_session.h"
#include "support/docpipe_session.h"
#include "support/token_stages.h"

namespace {

namespace fs = std::filesystem;
using zyn_test::DocPipeTest;
using zyn_test::StageLog;

// The names of a chain's stages from the head down.
std::vector<std::string> Chain(Tstr* head) {
  // The names are copied, so the list can still be compared after the chain is destroyed. A chain
  // ends at the stage whose source is null.
  std::vector<std::string> names;
  for (Tstr* s = head; s != nullptr; s = s->source) names.push_back(s->name);
  return names;
}

// ---- The highlight package's stage maker, as the tests need it. ----

struct StageMaker {
  // The stage names in the order the builder asked for them, refused ones included.
  std::vector<std::string> asked;
  bool refuse = false;
  // Takes the events of the stages made through the hook, apart from the fixture's own log.
  StageLog log;
};
// The hook's signature has no room for a test's own argument, so PipeStage reaches its record
// through this pointer. It must be set whenever the hook is installed.
StageMaker* g_maker = nullptr;

// Stands in for the highlight package: it notes the request before deciding, then either refuses
// with a null stage and -2 or hands out a recording stage under the name asked for.
int PipeStage(Gsv* gsv, const char* stage, Tstr** out, const void* args) {
  g_maker->asked.push_back(stage);
  *out = nullptr;
  // A null argument record is refused too, so a build that succeeds shows that the builder passed
  // one, even where the request names no XML options.
  if (g_maker->refuse || args == nullptr) return -2;
  // The stage's label must outlive it: one of the names asked for, or "Other".
  const char* label = "Other";
  for (const char* name : {"HlIdx", "HlStr", "XmlGen"})
    if (strcmp(stage, name) == 0) label = name;
  *out = zyn_test::RecordingStage(gsv, &g_maker->log, label);
  return *out != nullptr ? 0 : -2;
}

class BuildTest : public DocPipeTest {
 protected:
  void SetUp() override {
    DocPipeTest::SetUp();
    g_maker = &maker;
  }
  // The hook is taken out before its record is forgotten, so no call can reach PipeStage with a
  // null g_maker.
  void TearDown() override {
    gsv->hooks.pipe_stage = nullptr;
    g_maker = nullptr;
    DocPipeTest::TearDown();
  }
  void WithHighlight() { gsv->hooks.pipe_stage = PipeStage; }
  // Stages a test makes itself write into the fixture's log, which must outlive them because
  // destroying a stage adds an event.
  Tstr* Recording(const char* label) { return zyn_test::RecordingStage(gsv, &log, label); }

  StageMaker maker;
  StageLog log;
  DocPipeRequest request{};
};

TEST_F(BuildTest, AnEmptyRequestGivesTheDocformatStageAlone) {
  // A pointer that is neither null nor valid, so the checks below show that the builder wrote the
  // result itself.
  Tstr* head = reinterpret_cast<Tstr*>(1);
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"Docformat"}));
  EXPECT_EQ(TstrDocformatMode(head, nullptr), 1);
  TstrCallDest(head);
}

TEST_F(BuildTest, EveryStageMadeIsLinkedFromTheHeadToTheSource) {
  WithHighlight();
  request.make_formatter = 1;
  request.make_hlstr = 1;
  request.make_xml = 1;
  request.make_lexer = 1;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  // Tokens are pulled from the head, so this list runs against the flow of data: the Docformat
  // stage reads, and the Formatter gives out the end result.
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"Formatter", "XmlGen", "HlStr", "LexSupervisor",
                                                   "Docformat"}));
  // The stage nearer the source is asked for first, though it stands lower in the chain.
  EXPECT_EQ(maker.asked, (std::vector<std::string>{"HlStr", "XmlGen"}));
  TstrCallDest(head);
  // Destroying the head takes the whole chain from the top down. Only the two stages from the hook
  // keep a log, so the built-in ones leave no event.
  EXPECT_EQ(maker.log.events, (std::vector<std::string>{"dest XmlGen", "dest HlStr"}));
}

TEST_F(BuildTest, ThePositionListAndTheXmlWriterWin) {
  WithHighlight();
  int positions = 0;
  request.hl_positions = &positions;
  request.make_hlstr = 1;
  request.make_xml = 1;
  request.make_summarizer = 1;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  EXPECT_EQ(maker.asked, (std::vector<std::string>{"HlIdx", "XmlGen"}));
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"XmlGen", "HlIdx", "Docformat"}));
  EXPECT_FALSE(recorder.Has(DOCPIPE_E_NO_STAGE));  // no summarizer was asked for
  TstrCallDest(head);
}

TEST_F(BuildTest, TheCallersStagesAreUsedAndLinked) {
  Tstr* source = Recording("source");
  Tstr* lexer = Recording("lexer");
  Tstr* below = Recording("below");
  TstrLink(source, below);   // the source's own link stays
  TstrLink(lexer, nullptr);  // a middle stage's is set
  request.source = source;
  request.lexer = lexer;
  request.make_lexer = 1;  // given: not made
  request.make_formatter = 1;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"Formatter", "lexer", "source", "below"}));
  // After a successful build the chain owns the caller's stages as well: this one call destroys
  // all of them, including the one below the source.
  TstrCallDest(head);
  EXPECT_EQ(log.events, (std::vector<std::string>{"dest lexer", "dest source", "dest below"}));

  // A source and a formatter: formatter -> the caller's source.
  DocPipeRequest only{};
  only.source = Recording("only");
  only.make_formatter = 1;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &only), 0);
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"Formatter", "only"}));
  TstrCallDest(head);
}

// Runs builds that fail at a highlight stage and checks who owns what afterwards: the builder
// removes what it made, and the caller keeps its lexer, unlinked and alive.
TEST_F(BuildTest, AFailingStageTakesOnlyTheStagesMadeHere) {
  const struct {
    const char* what;
    bool highlight_package;
    bool refuse;
    uint8_t hlstr, xml, summarizer;
    int code;  // the message, or 0
  } cases[] = {
      {"no highlight package", false, false, 1, 0, 0, DOCPIPE_E_NO_STAGE},
      {"the highlight package refuses", true, true, 1, 0, 0, 0},
      {"no XML writer", false, false, 0, 1, 0, DOCPIPE_E_NO_STAGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gsv->hooks.pipe_stage = c.highlight_package ? PipeStage : nullptr;
    maker.refuse = c.refuse;
    // The log and the recorder serve all the cases, so what an earlier one left would spoil the
    // checks.
    log.events.clear();
    recorder.Clear();
    Tstr* lexer = Recording("lexer");
    DocPipeRequest r{};
    r.lexer = lexer;
    r.make_formatter = 1;  // made before the failure: destroyed again (the leak check sees it)
    r.make_hlstr = c.hlstr;
    r.make_xml = c.xml;
    r.make_summarizer = c.summarizer;
    Tstr* head = reinterpret_cast<Tstr*>(1);
    EXPECT_EQ(DocPipeBuild(gsv, &head, &r), -2);
    EXPECT_EQ(head, nullptr);
    EXPECT_TRUE(log.events.empty());  // the caller's lexer is untouched
    // The lexer must not keep a link to a stage that the failed build has destroyed.
    EXPECT_EQ(lexer->source, nullptr);
    // A code of 0 means that no message is looked for, not that none may appear.
    if (c.code != 0) {
      const zyn_test::Message* m = recorder.Find(c.code);
      ASSERT_NE(m, nullptr);
      const char* stage = c.hlstr ? "HlStr" : "XmlGen";
      EXPECT_NE(m->text.find(stage), std::string::npos) << m->text;
    }
    // The failed build left the lexer with the test, so the test destroys it.
    TstrCallDest(lexer);
  }
  EXPECT_EQ(DocPipeBuild(gsv, nullptr, &request), -2);
  // With a place for the result but no request, the build still sets that place to null.
  Tstr* head = reinterpret_cast<Tstr*>(1);
  EXPECT_EQ(DocPipeBuild(gsv, &head, nullptr), -2);
  EXPECT_EQ(head, nullptr);
}

// ---- The session's makers. ----

struct MakerCalls {
  // One entry for each call, so the size tells how often the maker was asked.
  std::vector<uintptr_t> arguments;
  bool fail = false;
  StageLog* log;
};

// The argument is the address of a MakerCalls record, carried as an integer. That lets one
// function serve both hooks, each with its own record and its own failure switch.
int LexerMaker(Gsv* gsv, Tstr** stage, uintptr_t argument) {
  auto* calls = reinterpret_cast<MakerCalls*>(argument);
  calls->arguments.push_back(argument);
  *stage = calls->fail ? nullptr : zyn_test::RecordingStage(gsv, calls->log, "made");
  return *stage != nullptr ? 0 : -2;
}

TEST_F(BuildTest, TheSessionsMakersStandInForTheBuiltInStages) {
  MakerCalls lexers{{}, false, &log};
  MakerCalls sources{{}, false, &log};
  ASSERT_EQ(DlstSrvHookSet(gsv, LexerMaker, reinterpret_cast<uintptr_t>(&lexers)), 0);
  ASSERT_EQ(DlstSrvSrcHookSet(gsv, LexerMaker, reinterpret_cast<uintptr_t>(&sources)), 0);
  request.make_lexer = 1;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"made", "made"}));
  // Both stages have the same name, so the chain can't tell them apart; the separate counts show
  // that each maker ran once.
  EXPECT_EQ(lexers.arguments.size(), 1u);
  EXPECT_EQ(sources.arguments.size(), 1u);
  TstrCallDest(head);

  // A maker that fails fails the build, and the formatter made first goes again.
  log.events.clear();
  sources.fail = true;
  request.make_formatter = 1;
  EXPECT_EQ(DocPipeBuild(gsv, &head, &request), -2);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(log.events, (std::vector<std::string>{"dest made"}));  // the lexer it made

  // Null makers bring the built-in stages back.
  ASSERT_EQ(DlstSrvHookSet(gsv, nullptr, 0), 0);
  ASSERT_EQ(DlstSrvSrcHookSet(gsv, nullptr, 0), 0);
  request.make_formatter = 0;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"LexSupervisor", "Docformat"}));
  TstrCallDest(head);
}

// ---- A field into a temporary file. ----

class SourceTest : public DocPipeTest {
 protected:
  void SetUp() override {
    DocPipeTest::SetUp();
    fs::create_directories(dir / "coll");
  }
  // The sources need the session to be freed, so they go before the base tear-down.
  void TearDown() override {
    for (DlstDocSrc* s : sources) DlstObjFree(gsv, &s->list);
    DocPipeTest::TearDown();
  }
  // Opens a document source over the test's collection directory and keeps it for TearDown to
  // free. The table is a gateway table's address as an integer, and stays 0 for the other kinds.
  DlstDocSrc* Source(uint32_t kind, uintptr_t table = 0) {
    const std::string coll = dir / "coll";
    DlstDocSrcOpenArgs open = {kind, coll.c_str(), {7, table, 0}};
    DlstDocSrc* source = nullptr;
    EXPECT_EQ(DlstDocSrcOpen(gsv, &source, &open), 0);
    if (source != nullptr) sources.push_back(source);
    return source;
  }
  // Adds a document and returns its number, or -1 if that fails. The data is the text itself for a
  // text source, but a path for the file and gateway kinds.
  int32_t Document(DlstDocSrc* source, uint32_t form, const std::string& data) {
    DlstDocSrcDocArgs doc = {0, nullptr, source->kind, nullptr, form, data.c_str(), 0, 0};
    int32_t n = -1;
    EXPECT_EQ(DlstDocSrcDocNew(gsv, source, &n, &doc), 0);
    return n;
  }
  std::vector<DlstDocSrc*> sources;
  DocPipeRequest request{};
};

TEST_F(SourceTest, AFieldIsWrittenIntoATemporaryFileThatGoesWithItsStream) {
  DlstDocSrc* source = Source(DLST_SRC_TEXT);
  // 40,005 bytes with two line ends near the close, so a write that stops early or changes line
  // ends shows in the comparison.
  const std::string text = std::string(40000, 'x') + "\nend\n";
  int32_t n = Document(source, DLST_SRC_TEXT, text);
  Tstr* file = nullptr;
  ASSERT_EQ(DlstSrvFieldToFile(gsv, &file, &source->list, static_cast<uint32_t>(n), "DOC"), 0);
  ASSERT_NE(file, nullptr);
  ZynToken* t = nullptr;
  ASSERT_EQ(TstrCallGet(file, &t), 0);
  ASSERT_EQ(t->type, TOKEN_BUFFER);
  // The stream's single token holds the file's name, not its contents, and the name is copied
  // because the token is freed before the file is opened.
  const std::string name(t->text, static_cast<size_t>(t->length));
  TokenFree(t);
  std::ifstream in(name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_EQ(TstrCallGet(file, &t), -1);
  TstrCallDest(file);
  // The file lives as long as the stream, so its contents had to be read before the stream was
  // destroyed.
  EXPECT_FALSE(fs::exists(name));

  // No such document: nothing made.
  file = reinterpret_cast<Tstr*>(1);
  EXPECT_EQ(DlstSrvFieldToFile(gsv, &file, &source->list, 999, "DOC"), -2);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(DlstSrvFieldToFile(gsv, &file, &source->list, static_cast<uint32_t>(n), nullptr), -2);
}

// ---- End to end: the same file through a file document source and the file-system gateway. ----

// A text whose words, lines and paragraphs cross the chunk boundaries of both readers.
std::string Text() {
  std::string text;
  // The fixed seed makes the text the same on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Takes 15 bits, 0 to 32767, from the upper half of the seed. The first draw is 21468, and
    // 21468 % 15 = 3 picks "Stream" as the first word.
    return (seed >> 16) & 0x7fff;
  };
  static const char* const kWords[] = {"pipeline", "a",    "token", "Stream", "of",
                                       "words",    "3.11", "x_y",   "don't",  "e-mail",
                                       "(b)",      "é",    "done.", "why?",   "so!"};
  while (text.size() < 60000) {
    text += kWords[next() % (sizeof kWords / sizeof *kWords)];
    // Four of the sixteen values give a break or a very long word; the other twelve give a plain
    // space.
    switch (next() % 16) {
      case 0:
        text += "\n\n";
        break;
      case 1:
        text += "\r\n";
        break;
      case 2:
        text += "\t";
        break;
      case 3:
        text += std::string(600 + next() % 100, 'w') + " ";  // longer than a gateway chunk
        break;
      default:
        text += " ";
    }
  }
  return text;
}

// Every token a pipeline's head gives: type, text, and for words their location.
std::vector<std::string> Tokens(Tstr* head, TstrInitArgs* args) {
  std::vector<std::string> out;
  // A failed start becomes an ordinary entry, so it shows up in the comparison instead of looking
  // like an empty document.
  if (TstrCallInit(head, args) != 0) return {"<init failed>"};
  ZynToken* t = nullptr;
  int r;
  while ((r = TstrCallGet(head, &t)) == 0) {
    std::string line = std::to_string(t->type) + " " + zyn_test::TokenText(t);
    if (t->type == TOKEN_WORD) line += " @" + std::to_string(t->payload3);
    out.push_back(line);
    TokenFree(t);
  }
  // -1 is the normal end. Another status is added to the list, so a reading that broke off can't
  // pass for a complete one.
  if (r != -1) out.push_back("<status " + std::to_string(r) + ">");
  return out;
}

TEST_F(SourceTest, OneFileGivesTheSameTokensThroughAFileSourceAndTheFileSystemGateway) {
  const std::string path = dir.Write("doc.txt", Text());
  KgwSession* session = nullptr;
  ASSERT_GE(KgwSessionNew(gsv, nullptr, &session, nullptr, nullptr, nullptr, 0), 0);
  KgwTable* table = nullptr;
  ASSERT_EQ(KgwTableNew(gsv, session, &table, "DOCUMENTS", 0), 0);

  DlstDocSrc* file_source = Source(DLST_SRC_FILE);
  DlstDocSrc* gateway_source = Source(DLST_SRC_GATEWAY, reinterpret_cast<uintptr_t>(table));
  const int32_t file_doc = Document(file_source, DLST_SRC_FILE, path);
  const int32_t gateway_doc = Document(gateway_source, DLST_SRC_GATEWAY, path);

  // No source is given, so the chain starts at the built-in Docformat stage, which takes its
  // document from the init record.
  request.make_lexer = 1;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  // One chain is started four times, for two modes and two sources, so this also checks that a new
  // init clears the state of the last reading.
  for (uintptr_t buffers : {1, 0}) {
    SCOPED_TRACE(buffers ? "in buffers" : "in lines");
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    args.lexer_option = buffers;
    args.field_source = &file_source->list;
    // The entry carries the document's number in the pointer itself; it isn't an address to read
    // from.
    args.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(file_doc));
    const std::vector<std::string> through_file = Tokens(head, &args);
    args.field_source = &gateway_source->list;
    args.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(gateway_doc));
    const std::vector<std::string> through_gateway = Tokens(head, &args);
    // Without this bound two readings that both failed at the start would compare equal and pass.
    EXPECT_GT(through_file.size(), 2000u);
    EXPECT_EQ(through_file, through_gateway);
  }
  EXPECT_TRUE(recorder.messages.empty());
  TstrCallDest(head);
  KgwTableFree(gsv, table);
  KgwSessionFree(gsv, session);
}

// ---- The public API's set-up makes "WrapLex" over the application's lexer the lexer stage. ----

struct AppLexer {
  KgwAppLexer lexer;
  void* argument = nullptr;  // what the creation callback was given
  uintptr_t init_words[KGW_APP_INIT_WORDS] = {};
  int step = 0;
  bool released = false;
};
// The application's callbacks keep their state here, since they make no use of the lexer pointer
// for it. The test resets it before building.
AppLexer g_app;
// Static, because the lexer hands out the address of this text and not a copy.
char g_word[] = "appword";

// Copies the words so the test can look at them after the call, and rewinds the lexer so that each
// init starts a new document.
int AppInit(KgwAppLexer*, const uintptr_t* words) {
  memcpy(g_app.init_words, words, sizeof g_app.init_words);
  g_app.step = 0;
  return 0;
}
// Gives one word and then -1 for the end. The return value is the token's type, and the text's
// address goes into the first data word.
int AppNext(KgwAppLexer* lexer) {
  if (g_app.step++ > 0) return -1;
  lexer->data[0] = reinterpret_cast<uintptr_t>(g_word);
  return TOKEN_WORD;
}
void AppRelease(KgwAppLexer*) {
  g_app.released = true;
}
// Hands out the lexer inside g_app, which is static, so the release callback has nothing to free
// and only sets its flag.
int AppNew(void* argument, KgwAppLexer** out) {
  g_app.argument = argument;
  g_app.lexer = KgwAppLexer{};
  g_app.lexer.init = AppInit;
  g_app.lexer.next = AppNext;
  g_app.lexer.release = AppRelease;
  *out = &g_app.lexer;
  return 0;
}

class AppLexerSessionTest : public zyn_test::ApiSessionTest {
 protected:
  // Fills in the record the session is made from, so the callback is known before a pipeline is
  // built. The argument's address is what counts, not its value.
  void Configure(ZynSessionNewArg& record) override {
    record.lexer = reinterpret_cast<ZynApiFn>(AppNew);
    record.lexer_arg = &argument;
  }
  int argument = 0;
};

TEST_F(AppLexerSessionTest, TheLexerStageIsWrapLexOverTheApplicationsLexer) {
  g_app = AppLexer{};
  StageLog log;
  DocPipeRequest request{};
  request.source = zyn_test::RecordingStage(gsv, &log, "source");
  request.make_lexer = 1;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"WrapLex", "source"}));
  // Checked before any init: the application's lexer is created while the pipeline is being built.
  EXPECT_EQ(g_app.argument, &argument);
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  args.purpose = 2;
  args.lexer_option = 9;
  // The application's single word comes through as a word token at location 0, and its -1 ends the
  // reading without a status entry.
  EXPECT_EQ(Tokens(head, &args), (std::vector<std::string>{"303 appword @0"}));
  EXPECT_EQ(g_app.init_words[0], reinterpret_cast<uintptr_t>(gsv));
  // The fourth word carries the lexer option set above, and the first carries the session.
  EXPECT_EQ(g_app.init_words[3], 9u);
  EXPECT_EQ(g_app.init_words[7], 0u);  // a purpose is given
  TstrCallDest(head);
  EXPECT_TRUE(g_app.released);
}

// Without a lexer callback the session's lexer stage is the built-in one.
class PlainSessionTest : public zyn_test::ApiSessionTest {};

TEST_F(PlainSessionTest, TheSetUpStartsThePipelineWithTheBuiltInStages) {
  DocPipeRequest request{};
  request.make_lexer = 1;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &request), 0);
  // With no callback in the record, the same request gives the built-in lexer over the Docformat
  // stage, which it also adds because no source is given.
  EXPECT_EQ(Chain(head), (std::vector<std::string>{"LexSupervisor", "Docformat"}));
  TstrCallDest(head);
  // The filters are there from the start.
  Tstr* filter = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &filter, "nop", nullptr), 0);
  TstrCallDest(filter);
}

}  // namespace
