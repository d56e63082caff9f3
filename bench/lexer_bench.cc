// Tokenizing a 10 MB English text (MB/s) through the standard lexer object, once around a compiled
// word lexer and once around the hand-written one, beside a plain loop that splits the same text
// on white space with memchr, in the same run. The text is the HTML of the documentation packages
// under /usr/share/doc stripped to text, repeated up to 10 MB; generated text where there is none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>

#include "bench/bench_session.h"
#include "bench/xorshift.h"

namespace {

// Measures tokenizing speed on one fixed 10 MB text, built on first use from installed HTML pages
// or from a word list. A memchr splitter sets the baseline. Two other benchmarks run the standard
// lexer object, once around a lexer compiled from expressions and once with a null lexer, feeding
// it byte by byte through a callback. All three end in Finish, which reports bytes, the token
// count of the last pass and where the text came from.
constexpr size_t kTextBytes = 10u << 20;

// The text of an HTML page: tags, scripts and styles dropped, the common entities decoded.
std::string StripHtml(const std::string& html) {
  std::string out;
  // Only a starting guess; the string grows if more than half of the page is text.
  out.reserve(html.size() / 2);
  for (size_t i = 0; i < html.size();) {
    char c = html[i];
    if (c == '<') {
      for (const char* skip : {"script", "style"}) {
        size_t n = strlen(skip);
        // A match on the start of the tag name is enough, and only in lower case. When '<' is the
        // last byte, i + 1 equals the size, which compare accepts.
        if (html.compare(i + 1, n, skip) == 0) {
          // Jumps to the closing tag, whose '>' is then found below, so the body goes with both
          // tags: "<style>p{}</style>x" leaves "x". Without a closing tag the rest of the page is
          // dropped.
          size_t end = html.find(std::string("</") + skip, i);
          i = end == std::string::npos ? html.size() : end;
          break;
        }
      }
      size_t close = html.find('>', i);
      i = close == std::string::npos ? html.size() : close + 1;
      continue;
    }
    if (c == '&') {
      static const std::pair<const char*, char> entities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '},
          {"&#39;", '\''}};
      bool found = false;
      for (const auto& [name, value] : entities) {
        if (html.compare(i, strlen(name), name) == 0) {
          out += value;
          i += strlen(name);
          found = true;
          break;
        }
      }
      // An entity outside the table falls through, so its '&' and the rest are kept as ordinary
      // text.
      if (found) continue;
    }
    if (c != '\r') out += c;
    ++i;
  }
  return out;
}

// English-looking sentences and paragraphs, for a machine without documentation.
std::string GeneratedText() {
  const char* words[] = {"the",     "of",      "and",    "to",       "in",        "is",
                         "that",    "for",     "it",     "with",     "as",        "was",
                         "on",      "be",      "by",     "this",     "index",     "document",
                         "search",  "retrieval", "query", "collection", "version", "1.5",
                         "results", "field",   "text",   "engine",   "partition", "2024"};
  zyn_bench::XorShift32 random;
  std::string out;
  // May run past the target by part of a paragraph; TheText cuts the result to size.
  while (out.size() < kTextBytes) {
    int sentences = 2 + random.Next() % 5;
    for (int s = 0; s < sentences; ++s) {
      // A sentence has 5 to 19 words and a paragraph 2 to 6 sentences.
      int n = 5 + random.Next() % 15;
      for (int w = 0; w < n; ++w) {
        std::string word = words[random.Next() % std::size(words)];
        // toupper leaves digits alone, so "1.5" can open a sentence unchanged.
        if (w == 0) word[0] = static_cast<char>(toupper(word[0]));
        out += word;
        // The last word gets a full stop; about one in nine of the others is followed by a comma.
        out += w + 1 < n ? (random.Next() % 9 == 0 ? ", " : " ") : ". ";
      }
    }
    out += "\n\n";
  }
  return out;
}

struct Text {
  std::string bytes;
  std::string label;
};

const Text& TheText() {
  static const Text text = [] {
    Text t;
    std::vector<std::filesystem::path> pages;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::string ext = it->path().extension().string();
      if (it->is_regular_file(error) && (ext == ".html" || ext == ".htm")) pages.push_back(*it);
    }
    // Sorted because only the first pages may be used, and directory order could otherwise change
    // the text between runs.
    std::sort(pages.begin(), pages.end());
    std::string stripped;
    for (const auto& page : pages) {
      std::ifstream in(page, std::ios::binary);
      std::stringstream html;
      html << in.rdbuf();
      stripped += StripHtml(html.str());
      stripped += "\n\n";
      // Stops reading pages once there is enough text for the whole benchmark.
      if (stripped.size() >= kTextBytes) break;
    }
    // With too little text, 10 MB would be a short passage repeated thousands of times, so
    // generated text takes its place.
    if (stripped.size() < 4096) {
      t.bytes = GeneratedText();
      t.label = "generated text";
    } else {
      t.label = std::to_string(pages.size()) + " documentation pages";
      while (t.bytes.size() < kTextBytes) t.bytes += stripped;
    }
    // Both sources reach at least this size, so this only cuts, possibly in the middle of a word.
    t.bytes.resize(kTextBytes);
    return t;
  }();
  return text;
}

// The unread part of the text, passed to the lexer as an integer argument. It points into the text
// without owning it, so the text must outlive it.
struct Buffer {
  const unsigned char* p;
  const unsigned char* end;
  static int Next(Gsv*, uintptr_t argument) {
    auto* b = reinterpret_cast<Buffer*>(argument);
    // Bytes are unsigned so that 0xFF comes back as 255 and cannot be mistaken for the -1 that
    // marks the end.
    return b->p < b->end ? *b->p++ : -1;
  }
};

// A word lexer of the hand-written lexer's tokens: words with inner full stops, sentence ends,
// punctuation, white space, and one or more line breaks.
LEX* WordLexer(Gsv* gsv) {
  // Backslashes are doubled so that the lexer compiler, not C++, reads the escapes. In the first
  // expression a full stop counts only with a word character after it, so "1.5" fits whole while
  // the stop in "end." does not.
  const struct {
    const char* expression;
    uint16_t token;
  } definitions[] = {
      {"[A-Za-z0-9\\x80-\\xff]+(\\.[A-Za-z0-9\\x80-\\xff]+)*", 303},
      {"[.?!][.?! \\t]*", 302},
      {"[^A-Za-z0-9\\x80-\\xff \\t\\r\\n.?!]+", 304},
      {"[ \\t\\r]+", 306},
      {"[ \\t\\r]*\\n", 305},
      {"[ \\t\\r]*\\n([ \\t\\r]*\\n)+", 301},
  };
  LEX* lexer = LEX_create(gsv);
  for (const auto& d : definitions) LEX_token(gsv, lexer, d.expression, d.token);
  // A lexer that fails to compile is destroyed here, and the caller gets null.
  if (LEX_compile(gsv, lexer) != 0) {
    LEX_destroy(gsv, lexer);
    return nullptr;
  }
  return lexer;
}

void Finish(benchmark::State& state, int64_t tokens) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheText().bytes.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetLabel(TheText().label);
}

void BM_SplitOnWhiteSpaceMemchr(benchmark::State& state) {
  const std::string& text = TheText().bytes;
  int64_t tokens = 0;
  for (auto _ : state) {
    // Reset for every pass, so the count reported is for one pass over the text and not the sum of
    // all.
    tokens = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      const char* line_end = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (line_end == nullptr) line_end = end;
      while (p < line_end) {
        const char* blank = static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(line_end - p)));
        if (blank == nullptr) blank = line_end;
        // Skips empty pieces: in "a  b" the second space is found at p itself and adds nothing,
        // giving 2 tokens. Only spaces and newlines separate, so a tab stays inside a token.
        if (blank > p) ++tokens;
        p = blank + 1;
      }
      p = line_end + 1;
    }
    benchmark::DoNotOptimize(tokens);
  }
  Finish(state, tokens);
}
BENCHMARK(BM_SplitOnWhiteSpaceMemchr)->Unit(benchmark::kMillisecond);

// Matches the whole text through a standard lexer object made around lexer (null: the
// hand-written lexer).
void Tokenize(benchmark::State& state, LEX* lexer) {
  Gsv* gsv = zyn_bench::TheSession();
  const std::string& text = TheText().bytes;
  LexStd* object = nullptr;
  if (LexStdNew(gsv, lexer, &object) != 0) {
    state.SkipWithError("no lexer");
    return;
  }
  int64_t tokens = 0;
  for (auto _ : state) {
    tokens = 0;
    // Each pass starts again from the first byte with a new Buffer, so the object must not carry
    // over state from the pass before.
    object->reset(object);
    Buffer buffer{reinterpret_cast<const unsigned char*>(text.data()),
                  reinterpret_cast<const unsigned char*>(text.data() + text.size())};
    for (;;) {
      char* t = nullptr;
      uint16_t token = 0;
      // The pass ends at a nonzero result or at LEX_NO_TOKEN, and neither is counted as a token.
      if (object->match(object, Buffer::Next, reinterpret_cast<uintptr_t>(&buffer), &t, &token) !=
              0 ||
          token == LEX_NO_TOKEN)
        break;
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  object->destroy(object);
  Finish(state, tokens);
}

void BM_LexStdCompiledWordLexer(benchmark::State& state) {
  LEX* lexer = WordLexer(zyn_bench::TheSession());
  // This check is essential: Tokenize takes null to mean the hand-written lexer, so passing a
  // failed compile on would time the wrong lexer under this name.
  if (lexer == nullptr) {
    state.SkipWithError("the word lexer did not compile");
    return;
  }
  Tokenize(state, lexer);
}
BENCHMARK(BM_LexStdCompiledWordLexer)->Unit(benchmark::kMillisecond);

void BM_LexStdHandWritten(benchmark::State& state) {
  Tokenize(state, nullptr);
}
BENCHMARK(BM_LexStdHandWritten)->Unit(benchmark::kMillisecond);

}  // namespace
