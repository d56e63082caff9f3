// The free-text mode of the query lexer: only words, the query parser's stop words skipped, so
// that quotes, brackets and operator names in a pasted sentence are ordinary characters.
//
// A stop list that cannot be loaded fails the parse (its message names the file) rather than
// leaving an empty query that would pass for success; a word longer than the scratch buffer is
// no stop word.
#include <string.h>

#include <zyn/fname.h>
#include <zyn/ftq.h>
#include <zyn/lexer.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/pq.h>
#include <zyn/query.h>
#include <zyn/search.h>
#include "docpipe/stages/stages_lib.h"
#include "query/parse/ftq_lib.h"
#include "query/parse/pq_internal.h"

namespace {

constexpr uintptr_t kNone = static_cast<uintptr_t>(-1);
constexpr uintptr_t kDefault = static_cast<uintptr_t>(-2);
constexpr uintptr_t kFailed = static_cast<uintptr_t>(-3);

bool WordStart(Gsv* gsv, uint32_t c) {
  return c != 0 && (zyn_pq::IsAlnum(gsv, c) || strchr("-_./*?$:", static_cast<int>(c)) != nullptr);
}

bool WordChar(Gsv* gsv, uint32_t c) {
  return WordStart(gsv, c) && c != '\n';
}

}  // namespace

int FtqStopListLoad(Gsv* gsv, QParserSettings* settings) {
  if (settings == nullptr) return -2;
  if (settings->stop_words == kFailed) return -2;
  if (settings->stop_words != 0) return 0;
  const uintptr_t spec = settings->stop_list;
  if (spec == 0 || spec == kNone) {
    settings->stop_words = kNone;
    return 0;
  }
  char name[IO_NAME_SIZE] = "";
  char found[IO_NAME_SIZE] = "";
  bool ok = false;
  if (spec == kDefault) {
    strcpy(name, "zyn20.stp");
    ok = IO_findfile(gsv, nullptr, name, found, 5) == 0 ||
         IO_findfile(gsv, nullptr, name, found, 4) == 0 ||
         IO_findfile(gsv, nullptr, name, found, 2) == 0;
    if (!ok) {
      uint32_t caps = 0;
      if (locTokCaps(gsv, 4, &caps) == 0 && (caps & 0x10)) {
        settings->stop_words = kNone;
        return 0;
      }
    }
  } else {
    const char* file = reinterpret_cast<const char*>(spec);
    if (strlen(file) < sizeof name) strcpy(name, file);
    ok = name[0] != '\0' && IO_findfile(gsv, nullptr, name, found, 2) == 0;
  }
  WordFind* set = ok ? SumStopSetCached(gsv, found) : nullptr;
  if (set == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FTQ_E_NO_STOPLIST, name);
    settings->stop_words = kFailed;
    return -2;
  }
  settings->stop_words = reinterpret_cast<uintptr_t>(set);
  return 0;
}

extern "C" {

ZYN_API int PqFtLex(Gsv* gsv, PqParser* state, PqTokenValue* value) {
  if (state == nullptr || value == nullptr) return -2;
  *value = PqTokenValue{};
  QParserSettings& s = state->settings;
  if (s.stop_words == 0) {
    // The set itself is the session's (read once per file), so a parser object that loads it
    // again finds it at once.
    if (FtqStopListLoad(gsv, &s) != 0) return -2;
  }
  if (s.stop_words == kFailed) return -2;
  WordFind* stops = s.stop_words != kNone ? reinterpret_cast<WordFind*>(s.stop_words) : nullptr;
  for (;;) {
    // 2. To the next character that can start a word.
    uint32_t c = zyn_pq::Peek(gsv, state);
    while (c != 0 && !WordStart(gsv, c)) {
      zyn_pq::Next(gsv, state);
      c = zyn_pq::Peek(gsv, state);
    }
    if (c == 0) return PQ_TOKEN_END;
    // 3. The word, and 4. its end after its last letter or digit.
    state->token_column = state->column;
    const uint32_t from = zyn_pq::Offset(state);
    uint32_t end = from;
    bool letter = false;
    for (;;) {
      c = zyn_pq::Peek(gsv, state);
      if (c == '\'' && letter) {
        uint32_t d = zyn_pq::Peek(gsv, state, nullptr, 1);
        if (d == 0) break;
        zyn_pq::Next(gsv, state);
        zyn_pq::Next(gsv, state);
        if (zyn_pq::IsAlnum(gsv, d)) end = zyn_pq::Offset(state);
        letter = zyn_pq::IsAlnum(gsv, d) && !(d >= '0' && d <= '9');
        continue;
      }
      if (!WordChar(gsv, c)) break;
      zyn_pq::Next(gsv, state);
      bool alnum = zyn_pq::IsAlnum(gsv, c);
      letter = alnum && !(c >= '0' && c <= '9');
      if (alnum) end = zyn_pq::Offset(state);
    }
    const uint32_t length = end - from;
    if (length == 0) continue;
    if (length > 0x7FFF) continue;
    // 5. Stop words are skipped; a word that does not fit the scratch buffer is none.
    if (stops != nullptr && length < sizeof state->scratch) {
      memcpy(state->scratch, state->text + from, length);
      state->scratch[length] = '\0';
      int32_t v = 0;
      if (WordFindLookup(stops, state->scratch, &v) == 0) continue;
    }
    value->value = PQ_REF_MAKE(from, length, false);
    return PQ_TOKEN_WORD;
  }
}

}  // extern "C"
