// Pulling a 10 MB English text (generated) through the file source and a two-stage token
// pipeline, in MB/s, beside a plain loop that reads the same file and splits it on white space
// with memchr, measured in the same run.
//
//   BM_MemchrSplit           the peer: read(2) in 16 KB pieces, words found with memchr
//   BM_FileLines             the file source alone: Line tokens
//   BM_FileLinesTwoStages    Line tokens -> a word stage (queue and service) -> a stage that
//                            folds each word to lower case in place -> the consumer
//   BM_CharReader            the character reader over Line tokens (the configuration reader's
//                            road), one call per byte
//   BM_LexStdTwoStages/0     the standard lexer object around the hand-written word lexer,
//                            reading the file source's Buffer tokens through the character
//                            reader -> a word stage around it -> the lower-case stage -> the
//                            consumer
//   BM_LexStdTwoStages/1     the same around a table-driven lexer of words, white space and
//                            punctuation
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "bench/bench_session.h"
#include "bench/xorshift.h"

namespace {

constexpr size_t kTextBytes = 10u << 20;

// A scratch file of generated English: words of a small vocabulary with the frequencies of
// running text, punctuation, lines of about 70 bytes and a blank line between paragraphs.
class TextFile {
 public:
  TextFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    path_ = dir_ + "/english.txt";
    static const char* const kWords[] = {
        "the",      "of",       "and",     "to",        "a",          "in",      "that",
        "it",       "was",      "he",      "for",       "with",       "as",      "his",
        "on",       "be",       "at",      "by",        "had",        "this",    "not",
        "but",      "from",     "or",      "have",      "an",         "they",    "which",
        "one",      "you",      "were",    "her",       "all",        "whale",   "ship",
        "captain",  "sea",      "water",   "sailors",   "harpoon",    "ocean",   "voyage",
        "deck",     "boats",    "morning", "strange",   "thought",    "nothing", "against",
        "through",  "before",   "himself", "something", "everything", "between", "Nantucket",
        "Queequeg", "leviathan"};
    constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
    zyn_bench::XorShift32 rng;
    std::string text;
    text.reserve(kTextBytes + 128);
    size_t line = 0, sentence = 0, lines = 0;
    while (text.size() < kTextBytes) {
      // Short words far more often than long ones.
      uint32_t r = rng.Next();
      size_t pick = (r % 3 == 0) ? r % kCount : r % 24;
      std::string word = kWords[pick];
      if (sentence == 0) word[0] = static_cast<char>(toupper(word[0]));
      if (line > 0) {
        text += ' ';
        ++line;
      }
      text += word;
      line += word.size();
      if (++sentence > 6 + r % 14) {
        text += (r & 64) ? "." : ",";
        sentence = (r & 64) ? 0 : 1;
      }
      if (line >= 70) {
        text += '\n';
        line = 0;
        if (++lines % 12 == 0) text += '\n';
      }
    }
    text += '\n';
    FILE* f = fopen(path_.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    bytes_ = text.size();
  }
  ~TextFile() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  const char* path() const { return path_.c_str(); }
  size_t bytes() const { return bytes_; }

 private:
  std::string dir_, path_;
  size_t bytes_ = 0;
};

const TextFile& Text() {
  static TextFile file;
  return file;
}

struct Totals {
  size_t words = 0;
  size_t bytes = 0;
};

void Report(benchmark::State& state, const Totals& t) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Text().bytes()));
  state.counters["words"] = static_cast<double>(t.words);
}

// ---- The peer: read(2) and memchr.

void BM_MemchrSplit(benchmark::State& state) {
  std::vector<char> buffer(16384);
  Totals t;
  for (auto _ : state) {
    t = {};
    int fd = open(Text().path(), O_RDONLY | O_CLOEXEC);
    size_t carry = 0;  // bytes of a word cut by the end of the last read
    ssize_t n;
    while ((n = read(fd, buffer.data() + carry, buffer.size() - carry)) > 0) {
      const char* p = buffer.data();
      const char* end = p + carry + n;
      for (;;) {
        const char* space = static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(end - p)));
        const char* stop = space != nullptr ? space : end;
        // A line end inside the run separates words too.
        for (const char* nl;
             (nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(stop - p)))) !=
             nullptr;
             p = nl + 1) {
          if (nl > p) ++t.words, t.bytes += static_cast<size_t>(nl - p);
        }
        if (space == nullptr) break;
        if (space > p) ++t.words, t.bytes += static_cast<size_t>(space - p);
        p = space + 1;
      }
      carry = static_cast<size_t>(end - p);
      memmove(buffer.data(), p, carry);
      if (carry == buffer.size()) carry = 0;  // a word longer than the buffer: cut
    }
    if (carry > 0) ++t.words, t.bytes += carry;
    close(fd);
    benchmark::DoNotOptimize(t);
  }
  Report(state, t);
}
BENCHMARK(BM_MemchrSplit)->Unit(benchmark::kMillisecond);

// ---- The token pipeline.

// Stage one: splits each Line of its source into Word tokens pointing into the line, queued by
// its service; the line goes back to its owner when the next one is fetched, by which time the
// consumer has given every word of it back.
struct WordSplitter {
  Tstr head;
  ZynToken* line;
  std::vector<ZynToken>* words;
};

int16_t SplitService(Tstr* s) {
  auto* w = reinterpret_cast<WordSplitter*>(s);
  TokenFree(w->line);
  w->line = nullptr;
  for (;;) {
    ZynToken* t = nullptr;
    int16_t r = TstrCallGet(s->source, &t);
    if (r != 0) return r;
    if (t->type != TOKEN_LINE) {
      TokenFree(t);
      continue;
    }
    w->line = t;
    w->words->clear();
    char* p = t->text;
    char* end = p + t->length;
    while (p < end) {
      char* space = static_cast<char*>(memchr(p, ' ', static_cast<size_t>(end - p)));
      char* stop = space != nullptr ? space : end;
      if (stop > p) {
        ZynToken& word = w->words->emplace_back();
        word.owner = s;
        word.type = TOKEN_WORD;
        word.text = p;
        word.length = static_cast<int32_t>(stop - p);
      }
      p = stop + 1;
    }
    if (w->words->empty()) {
      TokenFree(t);
      w->line = nullptr;
      continue;
    }
    for (ZynToken& word : *w->words)
      if (TstrCallPut(s, &word) != 0) return -2;
    return 0;
  }
}

void SplitFree(Tstr*, ZynToken*) {}  // the records are the stage's own, reused per line

int16_t SplitDest(Tstr* s) {
  auto* w = reinterpret_cast<WordSplitter*>(s);
  TokenFree(w->line);
  delete w->words;
  return TstrDefaultDest(s);
}

// Stage two: folds the ASCII letters of each word to lower case, in the word's own text.
int16_t FoldGet(Tstr* s, ZynToken** token) {
  int16_t r = TstrCallGet(s->source, token);
  if (r != 0) return r;
  ZynToken* t = *token;
  for (int32_t i = 0; i < t->length; ++i) {
    char c = t->text[i];
    if (c >= 'A' && c <= 'Z') t->text[i] = static_cast<char>(c + 32);
  }
  return 0;
}

Tstr* Pipeline(Gsv* gsv, int stages) {
  Tstr* file = nullptr;
  if (TstrFileNew(gsv, &file, Text().path(), TSTR_FILE_LINES, 0, TSTR_FILE_WHOLE) != 0)
    return nullptr;
  if (stages == 0) return file;
  Tstr* split = nullptr;
  TstrDefaultNew(gsv, &split, 1, sizeof(WordSplitter), "Words");
  reinterpret_cast<WordSplitter*>(split)->words = new std::vector<ZynToken>;
  split->service = SplitService;
  split->free = SplitFree;
  split->dest = SplitDest;
  TstrLink(split, file);
  Tstr* fold = nullptr;
  TstrDefaultNew(gsv, &fold, 0, sizeof(Tstr), "Fold");
  fold->get = FoldGet;
  TstrLink(fold, split);
  return fold;
}

// Makes the pipeline with make(gsv, choice) and takes every token of it, once per round.
void Pull(benchmark::State& state, Tstr* (*make)(Gsv*, int), int choice) {
  Gsv* gsv = zyn_bench::TheSession();
  Totals t;
  for (auto _ : state) {
    t = {};
    Tstr* top = make(gsv, choice);
    if (top == nullptr) {
      state.SkipWithError("the pipeline cannot be made");
      return;
    }
    ZynToken* token = nullptr;
    while (TstrCallGet(top, &token) == 0) {
      ++t.words;
      t.bytes += static_cast<size_t>(token->length);
      TokenFree(token);
    }
    TstrCallDest(top);
    benchmark::DoNotOptimize(t);
  }
  Report(state, t);
}

void BM_FileLines(benchmark::State& state) {
  Pull(state, Pipeline, 0);
}
BENCHMARK(BM_FileLines)->Unit(benchmark::kMillisecond);

void BM_FileLinesTwoStages(benchmark::State& state) {
  Pull(state, Pipeline, 2);
}
BENCHMARK(BM_FileLinesTwoStages)->Unit(benchmark::kMillisecond);

void BM_CharReader(benchmark::State& state) {
  Gsv* gsv = zyn_bench::TheSession();
  Totals t;
  for (auto _ : state) {
    t = {};
    Tstr* file = Pipeline(gsv, 0);
    TstrCharReader reader;
    TstrCharGetInit(&reader, &file);
    int c;
    while ((c = TstrCharGetNext(gsv, &reader)) >= 0) {
      if (c == TSTR_CHAR_TOKEN) break;
      t.bytes += c == ' ' || c == '\n';
    }
    TstrCharGetDest(&reader);
    TstrCallDest(file);
    benchmark::DoNotOptimize(t);
  }
  Report(state, t);
}
BENCHMARK(BM_CharReader)->Unit(benchmark::kMillisecond);

// ---- The standard lexer in front of the pipeline.

// Stage one: the words the lexer matches in the characters of its source, as its embedded token
// (the lexer's token text, valid until the next match); other tokens are skipped.
struct LexerStage {
  Tstr head;
  LexStd* lexer;
  TstrCharReader reader;
  Tstr* file;  // the character reader's stream variable
  uint16_t word;
};

int LexSource(Gsv* gsv, uintptr_t reader) {
  return TstrCharGetNext(gsv, reinterpret_cast<TstrCharReader*>(reader));
}

int16_t LexerGet(Tstr* s, ZynToken** token) {
  *token = nullptr;
  auto* l = reinterpret_cast<LexerStage*>(s);
  for (;;) {
    char* text = nullptr;
    uint16_t id = 0;
    if (l->lexer->match(l->lexer, LexSource, reinterpret_cast<uintptr_t>(&l->reader), &text, &id) !=
        0)
      return -2;
    if (id == LEX_NO_TOKEN) return -1;
    if (id != l->word) continue;
    ZynToken* t = TstrUseOneToken(s);
    t->type = TOKEN_WORD;
    t->text = text;
    t->length = static_cast<int32_t>(strlen(text));
    t->payload1 = reinterpret_cast<uintptr_t>(text);
    *token = t;
    return 0;
  }
}

int16_t LexerDest(Tstr* s) {
  auto* l = reinterpret_cast<LexerStage*>(s);
  TstrCharGetDest(&l->reader);
  TstrCallDest(l->file);
  l->lexer->destroy(l->lexer);
  return TstrDefaultDest(s);
}

LEX* TableLexer(Gsv* gsv) {
  LEX* lexer = LEX_create(gsv);
  if (lexer == nullptr) return nullptr;
  if (LEX_token(gsv, lexer, "[A-Za-z0-9]+", 1) != 0 ||
      LEX_token(gsv, lexer, "[ \\t\\n]+", 2) != 0 || LEX_token(gsv, lexer, ".", 3) != 0 ||
      LEX_compile(gsv, lexer) != 0) {
    LEX_destroy(gsv, lexer);
    return nullptr;
  }
  return lexer;
}

Tstr* LexerPipeline(Gsv* gsv, int table) {
  Tstr* file = nullptr;
  if (TstrFileNew(gsv, &file, Text().path(), TSTR_FILE_BUFFERS, 0, TSTR_FILE_WHOLE) != 0)
    return nullptr;
  LEX* lex = table ? TableLexer(gsv) : nullptr;  // null: the hand-written lexer
  LexStd* object = nullptr;
  Tstr* stage = nullptr;
  if ((table && lex == nullptr) || LexStdNew(gsv, lex, &object) != 0 ||
      TstrDefaultNew(gsv, &stage, 0, sizeof(LexerStage), "Lexer") != 0) {
    if (object != nullptr) object->destroy(object);
    TstrCallDest(file);
    return nullptr;
  }
  auto* l = reinterpret_cast<LexerStage*>(stage);
  l->lexer = object;
  l->file = file;
  l->word = table ? 1 : LEX_HW_WORD;
  TstrCharGetInit(&l->reader, &l->file);
  object->reset(object);
  stage->get = LexerGet;
  stage->dest = LexerDest;
  Tstr* fold = nullptr;
  TstrDefaultNew(gsv, &fold, 0, sizeof(Tstr), "Fold");
  fold->get = FoldGet;
  TstrLink(fold, stage);
  return fold;
}

void BM_LexStdTwoStages(benchmark::State& state) {
  Pull(state, LexerPipeline, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_LexStdTwoStages)->ArgName("table")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
