// Filter stages for compound-stream tests, and the factory that makes them by name.
//
// The filter factory is the document pipeline's, which fills the library's TstrFltNew later. A
// test program that includes this header once (in one source) defines TstrFltNew itself; the
// library's calls reach this definition instead of its own, the way a program's definition
// takes the place of a shared library's. The factory logs every specification it is given and
// every Init and Dest of the stages it made, in filters.log.
//
//   "upper ..."   reads tokens: each text token of its source comes out in capitals
//   "file ..."    reads files: one Buffer token "file:<text>" of the file named by the init
//                 record's filter_file, or "ref:<text>" of the file a file reference names
//   "badinit"     a stage whose Init fails
//   anything else is no filter: -2
#ifndef ZYN_TESTS_SUPPORT_COMPOUND_FILTERS_H
#define ZYN_TESTS_SUPPORT_COMPOUND_FILTERS_H

#include <cctype>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/token_stages.h"

namespace zyn_test {

struct FilterLog {
  std::vector<std::string> log;  // "new <spec>", "init <spec>", "dest <spec>"
};

inline FilterLog filters;

namespace filter_stages {

struct Stage {
  Tstr head;
  std::string* spec;
  std::string* pending;  // "file": the text to hand out, once
  bool done;
};

struct Token {
  ZynToken token;
  char text[1];
};

inline Stage* Of(Tstr* s) {
  return reinterpret_cast<Stage*>(s);
}

inline void Free(Tstr* s, ZynToken* t) {
  if (t != nullptr && t->owner == s) HEAP_free(s->session, nullptr, t);
}

inline int16_t PutText(Tstr* s, const std::string& text) {
  auto* t = static_cast<Token*>(HEAP_alloc(
      s->session, nullptr, static_cast<uint32_t>(sizeof(Token) + text.size()), HEAP_NO_COLOR));
  if (t == nullptr) return -2;
  text.copy(t->text, text.size());
  t->text[text.size()] = '\0';
  t->token.owner = s;
  t->token.type = TOKEN_BUFFER;
  t->token.text = t->text;
  t->token.length = static_cast<int32_t>(text.size());
  t->token.payload1 = text.size();
  t->token.payload2 = reinterpret_cast<uintptr_t>(t->text);
  return TstrCallPut(s, &t->token);
}

inline int16_t Init(Tstr* s, TstrInitArgs* args) {
  Stage* st = Of(s);
  filters.log.push_back("init " + *st->spec);
  if (*st->spec == "badinit") return -2;
  st->done = false;
  st->pending->clear();
  if (st->spec->rfind("file", 0) == 0 && args != nullptr && args->filter_file != nullptr)
    *st->pending = "file:" + ScratchDir::Read(args->filter_file);
  return TstrDefaultInit(s, args);
}

inline int16_t Dest(Tstr* s) {
  Stage* st = Of(s);
  filters.log.push_back("dest " + *st->spec);
  delete st->spec;
  delete st->pending;
  return TstrDefaultDest(s);
}

inline int16_t UpperService(Tstr* s) {
  ZynToken* t = nullptr;
  int16_t r = TstrCallGet(s->source, &t);
  if (r != 0) return r;
  std::string text = TokenText(t);
  TokenFree(t);
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return PutText(s, text);
}

inline int16_t FileService(Tstr* s) {
  Stage* st = Of(s);
  if (st->done) return -1;
  st->done = true;
  if (!st->pending->empty()) return PutText(s, *st->pending);
  ZynToken* t = nullptr;
  int16_t r = s->source != nullptr ? TstrCallGet(s->source, &t) : -1;
  if (r != 0) return r;
  std::string text = t->type == TOKEN_FILE_REF
                         ? "ref:" + ScratchDir::Read(reinterpret_cast<const char*>(t->payload1))
                         : "tok:" + TokenText(t);
  TokenFree(t);
  return PutText(s, text);
}

}  // namespace filter_stages

}  // namespace zyn_test

extern "C" int TstrFltNew(Gsv* gsv, Tstr** stream, const char* specification, int* reads_files) {
  using namespace zyn_test::filter_stages;
  *stream = nullptr;
  if (reads_files != nullptr) *reads_files = 0;
  std::string spec = specification != nullptr ? specification : "";
  zyn_test::filters.log.push_back("new " + spec);
  const bool upper = spec.rfind("upper", 0) == 0;
  const bool file = spec.rfind("file", 0) == 0;
  if (!upper && !file && spec != "badinit") return -2;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(Stage), "TestFilter") != 0) return -2;
  Stage* st = Of(s);
  st->spec = new std::string(spec);
  st->pending = new std::string;
  s->init = Init;
  s->dest = Dest;
  s->free = Free;
  s->service = file ? FileService : UpperService;
  if (reads_files != nullptr) *reads_files = file ? 1 : 0;
  *stream = s;
  return 0;
}

#endif
