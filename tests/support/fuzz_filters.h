// Running a format filter over bytes in a fuzz target: the process's fuzz session with the
// document pipeline started, a source of Buffer chunks, and a drain that checks every token.
#ifndef ZYN_TESTS_SUPPORT_FUZZ_FILTERS_H
#define ZYN_TESTS_SUPPORT_FUZZ_FILTERS_H

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <zyn/filters.h>
#include <zyn/tstrflt.h>
#include <zyn/zyn.h>
#include "support/fuzz_session.h"

namespace zyn_fuzz {

// The fuzz session, its engine (the document pipeline among it) started once as the core
// set-up starts it.
inline Gsv* FilterSession() {
  static Gsv* gsv = [] {
    for (const char* name :
         {"ZYN20HTML", "ZYN20EMAIL", "ZYN20NEWS", "ZYN20TRAFFIC", "ZYN20DUMP", "ZYN20CONFIG",
          "ZYN20PRECHARMAP", "ZYN20AUTOCHARMAP", "ZYN20NOCHARMAP", "ZYN20NUMCHARS"})
      unsetenv(name);
    Gsv* g = Session();
    if (zynGblEngineStart(g, nullptr) != 0) {
      fprintf(stderr, "fuzz session: the document pipeline cannot be started\n");
      abort();
    }
    return g;
  }();
  return gsv;
}

struct Chunked {
  Tstr head;
  std::vector<ZynToken>* tokens;
  size_t next;
};

inline int16_t ChunkedInit(Tstr* s, TstrInitArgs*) {
  reinterpret_cast<Chunked*>(s)->next = 0;
  return 0;
}

inline int16_t ChunkedGet(Tstr* s, ZynToken** t) {
  auto* c = reinterpret_cast<Chunked*>(s);
  *t = c->next < c->tokens->size() ? &(*c->tokens)[c->next++] : nullptr;
  return *t != nullptr ? 0 : -1;
}

// Runs the filter of spec over the chunks (with the tuple, when given, on the init record) and
// drains it, reading every text it hands out. Aborts on a token the filter made badly.
inline void RunFilter(Gsv* gsv, const char* spec, const std::vector<std::string>& chunks,
                      const char* key = nullptr, uintptr_t value = 0) {
  std::vector<ZynToken> tokens(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    ZynToken& t = tokens[i];
    t = ZynToken{};
    t.type = TOKEN_BUFFER;
    t.text = const_cast<char*>(chunks[i].data());
    t.length = static_cast<int32_t>(chunks[i].size());
    t.payload1 = chunks[i].size();
    t.payload2 = reinterpret_cast<uintptr_t>(chunks[i].data());
  }
  Tstr* filter = nullptr;
  if (TstrFltNew(gsv, &filter, spec, nullptr) != 0) return;
  Tstr* source = nullptr;
  if (TstrDefaultNew(gsv, &source, 0, sizeof(Chunked), "Chunks") != 0) abort();
  auto* c = reinterpret_cast<Chunked*>(source);
  c->tokens = &tokens;
  c->next = 0;
  source->init = ChunkedInit;
  source->get = ChunkedGet;
  TstrLink(filter, source);
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  TstrTuple tuple;
  if (key != nullptr) TstrTupleAdd(&args, &tuple, "Filter", key, value);
  if (TstrCallInit(filter, &args) == 0) {
    ZynToken* t = nullptr;
    size_t bytes = 0;
    while (TstrCallGet(filter, &t) == 0) {
      if (t->type == TOKEN_BUFFER) {
        const char* p = reinterpret_cast<const char*>(t->payload2);
        for (size_t i = 0; i < t->payload1; ++i) bytes += static_cast<unsigned char>(p[i]);
      } else if ((t->type == TOKEN_FIELD || t->type == TOKEN_ATTR) && t->payload4 != 0) {
        if (t->payload3 > 32000) abort();  // fields are bounded
        const char* p = reinterpret_cast<const char*>(t->payload4);
        for (size_t i = 0; i < t->payload3; ++i) bytes += static_cast<unsigned char>(p[i]);
      } else if (t->type == TOKEN_ZONE && t->payload1 == 0) {
        abort();
      }
      TokenFree(t);
    }
    (void)bytes;
  }
  TstrCallDest(filter);
}

// Cuts data into chunks of the size its first byte gives (1 to 256).
inline std::vector<std::string> Cut(const uint8_t* data, size_t size) {
  std::vector<std::string> chunks;
  if (size == 0) return chunks;
  size_t step = static_cast<size_t>(data[0]) + 1;
  for (size_t i = 1; i < size; i += step)
    chunks.emplace_back(reinterpret_cast<const char*>(data + i), std::min(step, size - i));
  return chunks;
}

}  // namespace zyn_fuzz

#endif
