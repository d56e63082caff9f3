// Token-stream stages for tests: a recording stage that logs what passes through it and its
// Init and Dest calls, a word stage that splits the text tokens of its source into Word tokens
// (joining words that a chunk boundary cut), and helpers that drain a stream.
#ifndef ZYN_TESTS_SUPPORT_TOKEN_STAGES_H
#define ZYN_TESTS_SUPPORT_TOKEN_STAGES_H

#include <string>
#include <vector>

#include <zyn/zyn.h>

namespace zyn_test {

// What a stage saw, in order: "init <name>", "dest <name>", "<type> <text>" per token.
struct StageLog {
  std::vector<std::string> events;
};

// The text a token carries, by its length.
inline std::string TokenText(const ZynToken* t) {
  if (t->type == TOKEN_BUFFER)
    return std::string(reinterpret_cast<const char*>(t->payload2), t->payload1);
  if (t->type == TOKEN_WORD) return reinterpret_cast<const char*>(t->payload1);
  return t->text != nullptr ? std::string(t->text, static_cast<size_t>(t->length)) : "";
}

namespace stages {

struct Recording {
  Tstr head;
  StageLog* log;
  const char* label;
};

inline int16_t RecordingInit(Tstr* s, TstrInitArgs* args) {
  auto* r = reinterpret_cast<Recording*>(s);
  r->log->events.push_back(std::string("init ") + r->label);
  return TstrDefaultInit(s, args);
}

inline int16_t RecordingDest(Tstr* s) {
  auto* r = reinterpret_cast<Recording*>(s);
  r->log->events.push_back(std::string("dest ") + r->label);
  return TstrDefaultDest(s);
}

inline int16_t RecordingGet(Tstr* s, ZynToken** token) {
  auto* r = reinterpret_cast<Recording*>(s);
  int16_t status = TstrCallGet(s->source, token);
  if (status == 0)
    r->log->events.push_back(std::to_string((*token)->type) + " " + TokenText(*token));
  return status;
}

// Word tokens of the word stage: the stage's heap copies.
struct Word {
  ZynToken token;
  char text[1];
};

struct Words {
  Tstr head;
  std::string* partial;  // a word whose end has not been seen yet
  bool ended;
};

inline void WordsFree(Tstr* s, ZynToken* t) {
  if (t->owner == s) HEAP_free(s->session, nullptr, t);
}

inline int16_t PutWord(Tstr* s, const std::string& w) {
  auto* word = static_cast<Word*>(HEAP_alloc(
      s->session, nullptr, static_cast<uint32_t>(sizeof(Word) + w.size()), HEAP_NO_COLOR));
  if (word == nullptr) return -2;
  word->token.owner = s;
  word->token.type = TOKEN_WORD;
  w.copy(word->text, w.size());
  word->text[w.size()] = '\0';
  word->token.text = word->text;
  word->token.length = static_cast<int32_t>(w.size());
  word->token.payload1 = reinterpret_cast<uintptr_t>(word->text);
  return TstrCallPut(s, &word->token);
}

inline bool White(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Pulls one token from the source and queues the words it completes; a Line ends a word.
inline int16_t WordsService(Tstr* s) {
  auto* w = reinterpret_cast<Words*>(s);
  if (w->ended) return -1;
  ZynToken* t = nullptr;
  int16_t status = TstrCallGet(s->source, &t);
  if (status == -1) {
    w->ended = true;
    if (!w->partial->empty()) {
      int16_t r = PutWord(s, *w->partial);
      w->partial->clear();
      return r;
    }
    return -1;
  }
  if (status != 0) return status;
  std::string text = TokenText(t);
  if (t->type == TOKEN_LINE) text += '\n';
  TokenFree(t);
  for (char c : text) {
    if (!White(c)) {
      *w->partial += c;
    } else if (!w->partial->empty()) {
      int16_t r = PutWord(s, *w->partial);
      w->partial->clear();
      if (r != 0) return r;
    }
  }
  return 0;
}

inline int16_t WordsInit(Tstr* s, TstrInitArgs* args) {
  auto* w = reinterpret_cast<Words*>(s);
  w->partial->clear();
  w->ended = false;
  return TstrDefaultInit(s, args);
}

inline int16_t WordsDest(Tstr* s) {
  auto* w = reinterpret_cast<Words*>(s);
  delete w->partial;
  return TstrDefaultDest(s);
}

}  // namespace stages

// A stage that passes its source's tokens on and logs them with its Init and Dest calls.
inline Tstr* RecordingStage(Gsv* gsv, StageLog* log, const char* label) {
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(stages::Recording), label) != 0) return nullptr;
  auto* r = reinterpret_cast<stages::Recording*>(s);
  r->log = log;
  r->label = label;
  s->init = stages::RecordingInit;
  s->dest = stages::RecordingDest;
  s->get = stages::RecordingGet;
  return s;
}

// A stage that splits the Line and Buffer tokens of its source into Word tokens.
inline Tstr* WordStage(Gsv* gsv) {
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(stages::Words), "Words") != 0) return nullptr;
  auto* w = reinterpret_cast<stages::Words*>(s);
  w->partial = new std::string;
  s->init = stages::WordsInit;
  s->dest = stages::WordsDest;
  s->free = stages::WordsFree;
  s->service = stages::WordsService;
  return s;
}

// Takes every token of the stream (giving each back), as "<type> <text>"; the final status goes
// to *status.
inline std::vector<std::string> Drain(Tstr* s, int* status = nullptr) {
  std::vector<std::string> out;
  ZynToken* t = nullptr;
  int16_t r;
  while ((r = TstrCallGet(s, &t)) == 0) {
    out.push_back(std::to_string(t->type) + " " + TokenText(t));
    TokenFree(t);
  }
  if (status != nullptr) *status = r;
  return out;
}

// The texts of every token of the stream, joined.
inline std::string DrainText(Tstr* s, int* status = nullptr) {
  std::string all;
  ZynToken* t = nullptr;
  int16_t r;
  while ((r = TstrCallGet(s, &t)) == 0) {
    all += TokenText(t);
    TokenFree(t);
  }
  if (status != nullptr) *status = r;
  return all;
}

}  // namespace zyn_test

#endif
