// "strings": keeps the readable runs of binary text. A run is a sequence of bytes whose locale
// class is letter, digit, white space or punctuation; a run longer than the minimum comes out
// after a line feed, every other byte is dropped.
//
// A run is judged across Buffer tokens: the unfinished run at the end of a token is carried into
// the next, so the text that comes out does not depend on where the input was cut. At most the
// minimum's bytes are carried: once a run is longer than the minimum it is known to stay, and
// its bytes go out as they come. Any other token ends the run before it passes.
#include <string.h>

#include <string>

#include <zyn/args.h>
#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "docpipe/filters/filter_internal.h"
#include "docpipe/filters/flt_kinds_internal.h"
#include "runtime/charset/cset_lib.h"

namespace {

constexpr uint32_t kDefaultMinimum = 4;
constexpr int32_t kLargestMinimum = 4096;  // bounds the bytes carried between tokens
constexpr int kReadable = LOC_LETTER | LOC_DIGIT | LOC_WHITE | LOC_PUNCT;

struct StringsState {
  uint32_t minimum;
  std::string pending;  // the unfinished run, while it is not longer than the minimum
  bool keeping;         // the current run is longer than the minimum: its bytes go out
  bool ended;           // the source ended and what was pending has gone out
};

StringsState* StateOf(Tstr* s) {
  return static_cast<StringsState*>(TstrFilterOf(s)->state);
}

void ResetRun(StringsState* st) {
  st->pending.clear();
  st->keeping = false;
}

// Appends the runs of text to out.
void Scan(Gsv* gsv, StringsState* st, const char* text, size_t length, std::string* out) {
  CSetClassifier classes(gsv);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0 || !(classes.Ctype(c) & kReadable)) {
      ResetRun(st);
      continue;
    }
    if (st->keeping) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    st->pending.push_back(static_cast<char>(c));
    if (st->pending.size() > st->minimum) {
      out->push_back('\n');
      out->append(st->pending);
      st->pending.clear();
      st->keeping = true;
    }
  }
}

int16_t StringsInit(Tstr* s, TstrInitArgs* args) {
  StringsState* st = StateOf(s);
  ResetRun(st);
  st->ended = false;
  return TstrFltDefaultInit(s, args);
}

int16_t StringsGet(Tstr* s, ZynToken** token) {
  *token = nullptr;
  StringsState* st = StateOf(s);
  for (;;) {
    if (st->ended) return TSTR_END;
    ZynToken* t = nullptr;
    int16_t r = TstrCallGet(s->source, &t);
    if (r != TSTR_OK) {
      // The end (or a failure) ends the last run; an Eof token of the filter's own follows.
      ResetRun(st);
      st->ended = true;
      if (r == TSTR_END) {
        *token = FltBareToken(s, TOKEN_EOF);
        return *token != nullptr ? TSTR_OK : TSTR_FAIL;
      }
      return r;
    }
    if (t->type != TOKEN_BUFFER) {
      ResetRun(st);
      *token = t;
      return TSTR_OK;
    }
    const char* text = reinterpret_cast<const char*>(t->payload2);
    if (text == nullptr) text = t->text;
    size_t length = static_cast<size_t>(static_cast<intptr_t>(t->payload1));
    if (text == nullptr)
      length = 0;
    else if (length == 0)
      length = strlen(text);
    std::string out;
    Scan(s->session, st, text, length, &out);
    TokenFree(t);
    if (out.empty()) continue;
    *token = FltTextToken(s, TOKEN_BUFFER, out.data(), out.size());
    return *token != nullptr ? TSTR_OK : TSTR_FAIL;
  }
}

int16_t StringsDest(Tstr* s) {
  TstrFilter* f = TstrFilterOf(s);
  if (TstrFltForGood(f) && f->state != nullptr) {
    auto* st = static_cast<StringsState*>(f->state);
    st->~StringsState();
    HEAP_free(s->session, nullptr, st);
    f->state = nullptr;
  }
  return TstrFltDefaultDest(s);
}

}  // namespace

int TstrFltStringsConfig(Tstr* filter) {
  if (!TstrFltIs(filter)) return -2;
  TstrFilter* f = TstrFilterOf(filter);
  Gsv* gsv = filter->session;
  static const UtlArgDesc kOptions[] = {{'n', "numchars", UTL_ARG_INT}};
  UtlArgValue values[1];
  int count = f->word_count;
  char** words = f->words;
  if (UTL_argparse(gsv, &count, &words, 1, kOptions, values) != 0 || count != 1) return -2;
  uint32_t minimum = kDefaultMinimum;
  if (values[0].present) {
    if (values[0].value < 0 || values[0].value > kLargestMinimum) return -2;
    minimum = static_cast<uint32_t>(values[0].value);
  }
  void* block = HEAP_alloc(gsv, nullptr, sizeof(StringsState), HEAP_NO_COLOR);
  if (block == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  auto* st = new (block) StringsState{minimum, {}, false, false};
  f->state = st;
  filter->init = StringsInit;
  filter->dest = StringsDest;
  filter->free = FltTokenFree;
  filter->get = StringsGet;
  return TSTR_FLT_CONFIGURED;
}
