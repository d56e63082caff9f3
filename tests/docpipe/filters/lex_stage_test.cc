// The lexer stages: lexer definitions of every kind name and failure, the compiled cache beside
// them (fresh, stale to the nanosecond, damaged, in a folder that cannot be written), the
// supervisor's choices, the rule stage's tokens and locations, the locale stage over a test
// tokenizer (also one that consumes nothing), and the "Coll" stage.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/docpipe_session.h"
#include "support/faulty_syscalls.h"

namespace {

namespace fs = std::filesystem;
using zyn_test::DocPipeTest;
using zyn_test::ListSource;
using zyn_test::TestToken;
using zyn_test::Tok;

using Tokens = std::vector<std::string>;

constexpr const char* kDefinition =
    "$control: 1\n"
    "lex:\n"
    "{\n"
    "  define: letter \"[a-zA-Z]\"\n"
    "  token: word \"{letter}+\"\n"
    "  token: TAB \"[ ]+\"\n"
    "  token: Eos \"[.]\"\n"
    "  token: EOP \"[|]\"\n"
    "  token: NEWLINE \"[\\n]\"\n"
    "  token: PUNCT \"[,;]\"\n"
    "  token: MARKUP \"[<][a-z]*[>]\"\n"
    "  token: SENT \"[!]\"\n"
    "  token: PARA \"[#]\"\n"
    "  token: WHITE \"[_]\"\n"
    "}\n";

class LexTest : public DocPipeTest {
 protected:
  // Reads tokens through stage (linked to a source of them) as "<type> <text>@<location>" for
  // words, "<type> <text>" otherwise; the stage stays for the next document.
  Tokens Read(Tstr* stage, std::vector<TestToken> in, TstrInitArgs* args, int* init = nullptr) {
    if (stage->source != nullptr) TstrCallDest(stage->source);
    TstrLink(stage, ListSource(gsv, std::move(in)));
    int r = TstrCallInit(stage, args);
    if (init != nullptr) *init = r;
    Tokens out;
    if (r != 0) return out;
    ZynToken* t = nullptr;
    while (TstrCallGet(stage, &t) == 0) {
      std::string s = zyn_test::Show(t);
      if (t->type == TOKEN_WORD) s += "@" + std::to_string(t->payload3);
      out.push_back(s);
      TokenFree(t);
    }
    return out;
  }
  std::string Style(const std::string& body = kDefinition) {
    fs::create_directories(dir / "style");
    return File("style/style.lex", body);
  }
  void SetTime(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::string Messages() {
    std::string all;
    for (const zyn_test::Message& m : recorder.messages)
      all += std::to_string(m.code) + ": " + m.text + "\n";
    return all;
  }
  std::vector<int> Notes() {
    std::vector<int> codes;
    for (const zyn_test::Message& m : recorder.messages)
      if (m.code >= 4096 && m.code <= 4100) codes.push_back(m.code);
    return codes;
  }
  int LoadStyle(const std::string& base, int* from_style = nullptr) {
    LEX* lexer = LEX_create(gsv);
    int flag = -1;
    int r = LexLoadStyle(gsv, lexer, base.c_str(), &flag);
    if (from_style != nullptr) *from_style = flag;
    LEX_destroy(gsv, lexer);
    return r;
  }
};

TEST_F(LexTest, EveryKindNameGivesItsToken) {
  Style();
  Tstr* rules = nullptr;
  ASSERT_EQ(LexRulesNew(gsv, &rules), 0);
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  std::string style_dir = dir / "style";
  args.style_dir = style_dir.c_str();
  Tokens out = Read(rules, {Tok(TOKEN_BUFFER, "ab cd."), Tok(TOKEN_LINE, "x,<b>!#_|")}, &args);
  Tokens expected = {"303 ab@0", "306  ", "303 cd@3", "302 .", "303 x@6", "304 ,",
                     "309 <b>",  "302 !", "301 #",    "306 _", "301 |",   "305 \n"};
  EXPECT_EQ(out, expected);
  TstrCallDest(rules);
}

TEST_F(LexTest, DefinitionFailures) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    std::string word;  // a word of the message text
  };
  const std::string head = "$control: 1\nlex:\n{\n";
  const std::string rules = "token: WORD \"[a-z]+\"\ntoken: EOS \"[.]\"\ntoken: EOP \"[|]\"\n";
  const Case cases[] = {
      {"no TAB or WHITE rule", head + rules + "}\n", LEXST_E_NO_RULE, "TAB"},
      {"no WORD rule", head + "token: TAB \"[ ]\"\ntoken: EOS \"[.]\"\ntoken: EOP \"[|]\"\n}\n",
       LEXST_E_NO_RULE, "WORD"},
      {"a kind without a name", head + rules + "token: SPACE \"[ ]\"\n}\n", LEXST_E_TOKEN, "SPACE"},
      {"a rule the lexer refuses", head + rules + "token: TAB \"[ \"\n}\n", LEXST_E_TOKEN, "TAB"},
      {"no header", "lex:\n{\n}\n", CDB_E_HEADER, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    std::string path = Style(c.body);
    fs::remove(dir / "style/style.lxt");
    EXPECT_EQ(LoadStyle(path), -2);
    const zyn_test::Message* m = recorder.Find(c.code);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->text.find(c.word), std::string::npos) << m->text;
    EXPECT_FALSE(fs::exists(dir / "style/style.lxt"));
  }
  // A definition that cannot be opened names its kind of file.
  recorder.Clear();
  std::string path = Style();
  fs::remove(dir / "style/style.lxt");
  {
    zyn_test::FaultySyscalls faults;
    faults.state().refuse_opens = 1;
    EXPECT_EQ(LoadStyle(path), -2);
  }
  const zyn_test::Message* m = recorder.Find(CDB_E_OPEN);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "The lexer definition file cannot be opened");
}

TEST_F(LexTest, TheCompiledCache) {
  std::string source = Style();
  std::string compiled = dir / "style/style.lxt";
  int from_style = -1;
  // 1. Compiled and saved beside the definition.
  ASSERT_EQ(LoadStyle(source, &from_style), 0) << Messages();
  EXPECT_EQ(from_style, 1);
  EXPECT_EQ(Notes(), (std::vector<int>{4097, 4098, 4099, 4100}));
  ASSERT_TRUE(fs::exists(compiled));
  // 2. Newer by a nanosecond: loaded as it is.
  SetTime(source, 1700000000, 500);
  SetTime(compiled, 1700000000, 501);
  recorder.Clear();
  ASSERT_EQ(LoadStyle(source), 0);
  EXPECT_TRUE(Notes().empty());
  // 3. As old as its definition: built again.
  SetTime(compiled, 1700000000, 500);
  recorder.Clear();
  ASSERT_EQ(LoadStyle(source), 0);
  EXPECT_EQ(Notes(), (std::vector<int>{4096, 4098, 4099, 4100}));
  // 4. Damaged: built again, quietly but for the notes.
  zyn_test::ScratchDir::Read(compiled);
  File("style/style.lxt", "not a lexer at all");
  SetTime(compiled, 1800000000, 0);
  recorder.Clear();
  ASSERT_EQ(LoadStyle(source), 0);
  EXPECT_EQ(Notes(), (std::vector<int>{4096, 4098, 4099, 4100}));
  for (const zyn_test::Message& m : recorder.messages) EXPECT_NE(m.cls, MCLASS_ERROR) << m.text;
  recorder.Clear();
  ASSERT_EQ(LoadStyle(source), 0);
  EXPECT_TRUE(Notes().empty()) << "the rebuilt file is whole";
  // 5. Without a definition nor a compiled file: the built-in lexer.
  ASSERT_EQ(LoadStyle((dir / "nothing").c_str(), &from_style), 0);
  EXPECT_EQ(from_style, 0);
  // No temporary file is left in the folder.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir / "style")) (void)e, ++files;
  EXPECT_EQ(files, 2u);
}

// A folder that refuses new files, as a read-only one does (also for a test run as root).
int g_creates_refused = 0;
const KosSyscalls* g_platform = nullptr;
int RefuseCreate(const char* path, int flags, mode_t mode) {
  if (flags & O_CREAT) {
    ++g_creates_refused;
    errno = EACCES;
    return -1;
  }
  return g_platform->open(path, flags, mode);
}

TEST_F(LexTest, AFolderThatCannotBeWrittenWarns) {
  std::string source = Style();
  Tstr* rules = nullptr;
  ASSERT_EQ(LexRulesNew(gsv, &rules), 0);
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  std::string style_dir = dir / "style";
  args.style_dir = style_dir.c_str();
  {
    zyn_test::SyscallSwap swap;
    g_platform = &swap.platform();
    g_creates_refused = 0;
    swap.table().open = RefuseCreate;
    swap.Install();
    // The lexer compiled for this use reads the document all the same.
    EXPECT_EQ(Read(rules, {Tok(TOKEN_BUFFER, "ab.")}, &args), (Tokens{"303 ab@0", "302 ."}));
  }
  EXPECT_GT(g_creates_refused, 0);
  EXPECT_TRUE(recorder.Has(LEXST_W_CACHE));
  EXPECT_FALSE(fs::exists(dir / "style/style.lxt"));
  TstrCallDest(rules);
}

TEST_F(LexTest, TheSupervisorChoosesAndKeeps) {
  Tstr* sup = nullptr;
  ASSERT_EQ(LexSupervisorNew(gsv, &sup), 0);
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  // Without a style folder: the locale's lexer (the built-in one).
  EXPECT_EQ(Read(sup, {Tok(TOKEN_BUFFER, "Hi there.")}, &args),
            (Tokens{"303 Hi@0", "306  ", "303 there@3", "302 ."}));
  // The collection's definition: compiled once, then kept for the next document.
  Style();
  std::string style_dir = dir / "style";
  args.style_dir = style_dir.c_str();
  recorder.Clear();
  EXPECT_EQ(Read(sup, {Tok(TOKEN_BUFFER, "a|b")}, &args), (Tokens{"303 a@0", "301 |", "303 b@2"}));
  EXPECT_EQ(Notes().size(), 4u);
  recorder.Clear();
  fs::remove(dir / "style/style.lex");
  EXPECT_EQ(Read(sup, {Tok(TOKEN_BUFFER, "c|d")}, &args), (Tokens{"303 c@0", "301 |", "303 d@2"}))
      << "the remembered definition serves: its path did not change";
  EXPECT_TRUE(Notes().empty());
  // Queries do not read the collection's definition: "|" is punctuation to the free-text lexer.
  args.purpose = 4;
  EXPECT_EQ(Read(sup, {Tok(TOKEN_BUFFER, "e|f")}, &args), (Tokens{"303 e@0", "304 |", "303 f@2"}));
  // A forced choice, and one that is no stage.
  args.purpose = 0;
  TstrTuple type;
  TstrTupleAdd(&args, &type, "LexSupervisor", "Type", reinterpret_cast<uintptr_t>("Nothing"));
  int init = 0;
  Read(sup, {}, &args, &init);
  EXPECT_EQ(init, -2);
  TstrTuplePop(&args, &type);
  TstrCallDest(sup);
}

// ---- A locale tokenizer for the tests: words up to blanks; a word at the end of the input is
// left unconsumed (carried) unless the tokenizer is told to take nothing at all. ----

struct TestTokState {
  int opened = 0, closed = 0, released = 0;
  bool take_nothing = false;
  uintptr_t purpose = 0, action = 0;
};
TestTokState g_tok;

int TokInit(uintptr_t, uintptr_t request, uintptr_t instance) {
  auto* r = reinterpret_cast<LocTokInitRequest*>(request);
  g_tok.purpose = r->purpose;
  g_tok.action = r->value;
  ++g_tok.opened;
  *reinterpret_cast<uintptr_t*>(instance) = 42;
  return 0;
}

int TokTokenize(uintptr_t, uintptr_t request, uintptr_t out) {
  auto* r = reinterpret_cast<LocTokRequest*>(request);
  EXPECT_EQ(r->driver_instance, 42u);
  std::string text(r->text, r->length);
  std::vector<LocToken> tokens;
  auto add = [&](uint16_t type, size_t from, size_t n) {
    LocToken t{};
    t.type = type;
    t.text = strdup(text.substr(from, n).c_str());
    t.length = static_cast<int32_t>(n);
    if (type == TOKEN_WORD) t.payload[0] = reinterpret_cast<uintptr_t>(t.text);
    tokens.push_back(t);
  };
  size_t pos = 0;
  while (!g_tok.take_nothing) {
    size_t blank = text.find_first_of(" \n", pos);
    if (blank == std::string::npos) break;
    if (blank > pos) add(TOKEN_WORD, pos, blank - pos);
    add(TOKEN_WHITE, blank, 1);
    pos = blank + 1;
  }
  auto* output = new LocTokOutput{};
  output->count = tokens.size();
  output->consumed = pos;
  if (!tokens.empty()) {
    output->tokens = new LocToken[tokens.size()];
    std::copy(tokens.begin(), tokens.end(), output->tokens);
  }
  *reinterpret_cast<LocTokOutput**>(out) = output;
  return 0;
}

int TokRelease(uintptr_t, uintptr_t, uintptr_t instance, uintptr_t output) {
  EXPECT_EQ(instance, 42u);
  auto* o = reinterpret_cast<LocTokOutput*>(output);
  for (uintptr_t i = 0; i < o->count; ++i) free(o->tokens[i].text);
  delete[] o->tokens;
  delete o;
  ++g_tok.released;
  return 0;
}

int TokClose(uintptr_t, uintptr_t, uintptr_t) {
  ++g_tok.closed;
  return 0;
}

class LocaleLexTest : public LexTest {
 protected:
  void SetUp() override {
    LexTest::SetUp();
    g_tok = TestTokState{};
    ASSERT_EQ(LocRegisterFindLocale(gsv, "english", &locale), 0);
    record.purposes = LOC_TOK_INDEX | LOC_TOK_VIEW;
    record.kind = LOC_TOK_KIND_DRIVER;
    record.init.function = reinterpret_cast<void*>(&TokInit);
    record.tokenize.function = reinterpret_cast<void*>(&TokTokenize);
    record.token_free.function = reinterpret_cast<void*>(&TokRelease);
    record.free.function = reinterpret_cast<void*>(&TokClose);
    record.next = locale->tokenizers;
    locale->tokenizers = &record;
  }
  void TearDown() override {
    locale->tokenizers = record.next;
    LexTest::TearDown();
  }
  KduLocale* locale = nullptr;
  LocTokenizer record{};
};

TEST_F(LocaleLexTest, TheLocaleTokenizerReadsTheDocument) {
  Tstr* sup = nullptr;
  ASSERT_EQ(LexSupervisorNew(gsv, &sup), 0);
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  args.purpose = 1;
  // Lines are gathered; a word cut by the end of a buffer is carried to the next.
  Tokens out =
      Read(sup,
           {Tok(TOKEN_LINE, "one two"), Tok(TOKEN_LINE, "three"), zyn_test::Bare(TOKEN_ZONE),
            Tok(TOKEN_BUFFER, "fo"), Tok(TOKEN_BUFFER, "ur five ")},
           &args);
  Tokens expected = {"303 one@0",   "306  ",       "303 two@4", "306 \n",
                     "303 three@8", "306 \n",      "341 ",      "303 four@14",
                     "306  ",       "303 five@19", "306  "};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(g_tok.opened, 1);
  EXPECT_EQ(g_tok.purpose, 1u);
  EXPECT_EQ(g_tok.action, static_cast<uintptr_t>(LEXST_ACTION_MASK));
  EXPECT_EQ(g_tok.released, 3) << "each output block goes back once its tokens are freed";
  // Another document: the handle is opened anew, the old one closed.
  Read(sup, {Tok(TOKEN_BUFFER, "six ")}, &args);
  EXPECT_EQ(g_tok.opened, 2);
  EXPECT_EQ(g_tok.closed, 1);
  TstrCallDest(sup);
  EXPECT_EQ(g_tok.closed, 2);
}

TEST_F(LocaleLexTest, ATokenizerThatConsumesNothingCannotHoldTheStage) {
  g_tok.take_nothing = true;
  Tstr* stage = nullptr;
  ASSERT_EQ(LexLocaleNew(gsv, &stage), 0);
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  TstrTuple t1, t2;
  TstrTupleAdd(&args, &t1, "LexLocale", "Locale", reinterpret_cast<uintptr_t>(locale));
  TstrTupleAdd(&args, &t2, "LexLocale", "Tokenizer", reinterpret_cast<uintptr_t>(&record));
  std::vector<TestToken> in;
  const std::string chunk(10000, 'q');
  for (int i = 0; i < 10; ++i) in.push_back(Tok(TOKEN_BUFFER, chunk));
  Tokens out = Read(stage, in, &args);
  size_t bytes = 0;
  for (const std::string& s : out) {
    EXPECT_EQ(s.substr(0, 4), "258 ");
    EXPECT_LE(s.size() - 4, static_cast<size_t>(LEXST_CARRY_MAX + 10000));
    bytes += s.size() - 4;
  }
  EXPECT_EQ(bytes, 100000u) << "nothing is lost";
  EXPECT_GT(out.size(), 1u);
  // Without the tuples the stage cannot start.
  TstrTuplePop(&args, &t1);
  int init = 0;
  Read(stage, {}, &args, &init);
  EXPECT_EQ(init, -2);
  TstrCallDest(stage);
}

TEST_F(LexTest, CollGathersLines) {
  Tstr* coll = nullptr;
  ASSERT_EQ(CollNew(gsv, &coll, 0), 0);
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  const std::string line(20000, 'l');
  Tokens out = Read(coll,
                    {Tok(TOKEN_LINE, "a"), Tok(TOKEN_LINE, "b"), Tok(TOKEN_PARA, "p"),
                     Tok(TOKEN_LINE, line), Tok(TOKEN_LINE, "c")},
                    &args);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], "258 a\nb\n");
  EXPECT_EQ(out[1], "301 p");
  EXPECT_EQ(out[2], "258 " + line + "\n") << "a longer line grows the buffer: 20001 bytes";
  EXPECT_EQ(out[3], "258 c\n");
  TstrCallDest(coll);
}

}  // namespace
