// Automatic phrases and locale tokenizing: a query word such as "R&D" or "e-mail" becomes a
// topic that finds it the way the index holds it, as runs of word characters.
//
// PqAutoPhrase splits a text at white space into chunks and each chunk into runs of word
// characters and runs of other characters, and builds alternatives and phrases over them:
// "R&D" gives Any("R&D", Phrase(R, D), Phrase(R, &, D)). PqLocaleTokenize lets the session
// locale's tokenizer split a word into its word tokens and builds a phrase of them. Both make
// topics only through the parser state's build context; on failure they delete what they made
// (never a reused topic).
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/parse/pq_internal.h"
#include "runtime/charset/cset_lib.h"

namespace zyn_pq {

namespace {

constexpr int kMaxRuns = 255;  // runs of a chunk (the split's count is 8-bit)
// LocaleTokenize keeps tokens of this type; a token of another type, such as one for punctuation,
// is passed over.
constexpr int kWordToken = 303;

// One stretch of characters of the same class, word or other. Split fills in topic and made when
// the stretch ends; made is true when the word topic was new, false when an existing one was
// reused.
struct Run {
  bool word = false;
  std::string text;
  TopicId topic = 0;
  bool made = false;
};

// Text between white space. Its text grows by a run's text as that run ends, so it is complete
// only after the last run has been closed; word_runs decides which alternatives AutoPhrase builds.
struct Chunk {
  std::string text;
  std::vector<Run> runs;
  int word_runs = 0;
};

bool HasWildcard(const std::string& s) {
  return s.find_first_of("*?") != std::string::npos;
}

// The topics a call made, deleted newest first on failure; a topic that a cascade delete of a
// newer one took along is passed over.
struct Made {
  Gsv* gsv;
  PqBuildCtx* ctx;
  std::vector<TopicId> topics;

  void Add(TopicId t) {
    if (t != 0) topics.push_back(t);
  }
  void Undo() {
    for (auto it = topics.rbegin(); it != topics.rend(); ++it) {
      // The class has to be asked inside the loop, just before each removal, because the removal
      // of a newer parent may already have taken this topic along.
      const int cls = TpcTopicFlagClass(gsv, *it);
      if (cls == 1 || cls == -2) continue;
      ctx->remove(gsv, ctx->set, *it);
    }
    topics.clear();
  }
};

// The call's context with its undo list. New topics have to be made through Word and Create, since
// Undo can only delete what they recorded.
struct Phraser {
  Gsv* gsv;
  PqParser* state;
  PqBuildCtx* ctx;
  Made made;

  int Word(const std::string& text, int32_t op, int32_t argument, int reuse, TopicId* out,
           bool* was_made) {
    // The callback answers 0 for a new topic and a positive value for a reused one. Only a new one
    // is recorded, which is what keeps Undo away from topics that others hold.
    const int r = ctx->word_topic(gsv, ctx->set, out, text.c_str(), op, argument, reuse);
    if (r < 0) return r;
    *was_made = r == 0;
    if (r == 0) made.Add(*out);
    return r;
  }
  int Create(int32_t op, TopicId* out) {
    if (ctx->create(gsv, ctx->set, out, op) < 0) return -2;
    made.Add(*out);
    return 0;
  }
  int Link(TopicId parent, TopicId child) {
    return ctx->link(gsv, ctx->set, parent, child, 0, PQ_NO_WEIGHT) < 0 ? -2 : 0;
  }
};

// Splits text into chunks and runs and makes each run's topic.
int Split(Phraser& p, const char* text, int32_t op, int32_t argument, int reuse,
          std::vector<Chunk>* chunks) {
  const bool wildcards = p.state->settings.autowild != 0;
  KduCharSet* cs = CSetCurrent(p.gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(p.gsv, cs, &it, text, 0);
  Chunk* chunk = nullptr;
  Run* run = nullptr;

  // Closes the open run: adds its text to the chunk, makes its topic and clears the pointer. It
  // does nothing when no run is open, so it can be called at white space, at a class change and at
  // the end alike.
  auto end_run = [&]() -> int {
    if (run == nullptr) return 0;
    chunk->text += run->text;
    const int32_t run_op = wildcards && HasWildcard(run->text) ? TPOP_WILDCARD : op;
    // The first run of the text follows the caller's reuse, because it may turn out to be the
    // whole result. Later runs sit below a phrase or an Any and may share existing topics: in
    // "R&D" with reuse 0, R is made anew while & and D may be reused.
    const int run_reuse = reuse || chunks->size() > 1 || chunk->runs.size() > 1;
    const int r = p.Word(run->text, run_op, argument, run_reuse, &run->topic, &run->made);
    run = nullptr;
    return r < 0 ? r : 0;
  };

  for (;;) {
    // The byte offset is taken before the character is read, so that its n bytes can be copied
    // unchanged from the text below.
    const uint32_t at = it.position;
    uint32_t c = 0;
    int n = locNextChar(cs, &it, &c);
    if (n == 0) break;
    if (n < 0) n = 1;
    if (IsWhite(p.gsv, c)) {
      if (end_run() < 0) return -2;
      chunk = nullptr;
      continue;
    }
    // With automatic wildcards on, "wor*d" is one word run and becomes a wildcard topic; with them
    // off it is three runs, wor, * and d.
    const bool word = IsAlnum(p.gsv, c) || (wildcards && (c == '*' || c == '?'));
    if (run != nullptr && run->word != word) {
      if (end_run() < 0) return -2;
    }
    // A chunk holds at most kMaxRuns runs: the text goes on in a new chunk.
    if (chunk != nullptr && run == nullptr && chunk->runs.size() >= kMaxRuns) chunk = nullptr;
    // A vector grows only while the pointer into it is null: chunk is null here, and run is null
    // where a run is added below. Growing it with a live pointer would leave that pointer
    // dangling.
    if (chunk == nullptr) {
      chunks->emplace_back();
      chunk = &chunks->back();
    }
    if (run == nullptr) {
      chunk->runs.emplace_back();
      run = &chunk->runs.back();
      run->word = word;
      if (word) ++chunk->word_runs;
    }
    run->text.append(text + at, static_cast<size_t>(n));
  }
  // The end of the text closes no run by itself, so the last one is closed here.
  return end_run() < 0 ? -2 : 0;
}

// Returns 0 for a new topic, 1 when the text is a single run whose topic was reused, or a negative
// status. A phrase_op of 0 derives the phrase operator from op. Example: "a b&c" gives Phrase(a,
// Any("b&c", Phrase(b, c), Phrase(b, &, c))).
int AutoPhrase(Gsv* gsv, PqParser* state, const char* text, int32_t op, int32_t argument,
               int32_t phrase_op, TopicId* out, int reuse) {
  *out = 0;
  Phraser p{gsv, state, state->build, {gsv, state->build, {}}};
  std::vector<Chunk> chunks;
  int status = Split(p, text != nullptr ? text : "", op, argument, reuse, &chunks);
  if (status < 0) {
    p.made.Undo();
    return status;
  }
  // Empty or all-white text succeeds with no topic, so callers have to test the topic as well as
  // the status.
  if (chunks.empty()) return 0;
  if (chunks.size() == 1 && chunks[0].runs.size() == 1) {
    *out = chunks[0].runs[0].topic;
    return chunks[0].runs[0].made ? 0 : 1;
  }
  const int32_t phrase = phrase_op != 0 ? phrase_op : TpOp_copymods(gsv, TPOP_PHRASE, op);
  const int32_t any = TpOp_copymods(gsv, TPOP_ANY, op);
  const bool wildcards = state->settings.autowild != 0;
  TopicId top = 0;
  // The outer phrase exists only for two or more chunks; it is made first so that each chunk can
  // be linked in text order.
  if (chunks.size() >= 2 && p.Create(phrase, &top) < 0) status = -2;
  TopicId result = 0;
  for (size_t i = 0; status == 0 && i < chunks.size(); ++i) {
    Chunk& c = chunks[i];
    TopicId chunk_topic = 0;
    if (c.runs.size() == 1) {
      chunk_topic = c.runs[0].topic;
    } else {
      TopicId alternatives = 0;
      TopicId words = 0;
      TopicId all = 0;
      TopicId whole = 0;
      bool whole_made = false;
      if (p.Create(any, &alternatives) < 0) status = -2;
      if (status == 0 && c.word_runs >= 2) {
        if (p.Create(phrase, &words) < 0) status = -2;
        for (const Run& r : c.runs)
          if (status == 0 && r.word && p.Link(words, r.topic) < 0) status = -2;
      } else if (status == 0 && c.word_runs == 1) {
        // A lone word run needs no phrase and stands as an alternative itself: "C++" gives
        // Any("C++", C, Phrase(C, ++)).
        for (const Run& r : c.runs)
          if (r.word) words = r.topic;
      }
      // This phrase also holds the runs of other characters, for an index that keeps them as
      // words.
      if (status == 0 && c.word_runs < static_cast<int>(c.runs.size())) {
        if (p.Create(phrase, &all) < 0) status = -2;
        for (const Run& r : c.runs)
          if (status == 0 && p.Link(all, r.topic) < 0) status = -2;
      }
      if (status == 0) {
        const int32_t whole_op = wildcards && HasWildcard(c.text) ? TPOP_WILDCARD : op;
        if (p.Word(c.text, whole_op, argument, 1, &whole, &whole_made) < 0) status = -2;
      }
      for (TopicId t : {whole, words, all})
        if (status == 0 && t != 0 && p.Link(alternatives, t) < 0) status = -2;
      chunk_topic = alternatives;
    }
    if (status == 0 && top != 0 && p.Link(top, chunk_topic) < 0) status = -2;
    result = chunk_topic;
  }
  if (status < 0) {
    p.made.Undo();
    return status;
  }
  *out = top != 0 ? top : result;
  return 0;
}

// The first word token stays bare until a second one arrives, and only then is a phrase made
// around it. A text with one word token thus gives that word's topic and its own made or reused
// status, while several give a new phrase and 0.
int LocaleTokenize(Gsv* gsv, PqParser* state, const char* text, int32_t op, int32_t argument,
                   TopicId* out, int reuse) {
  *out = 0;
  PqBuildCtx* ctx = state->build;
  LocTokInitRequest init = {2, state->tokenizer_flags, 0, 0};
  LocTokInstance* instance = nullptr;
  if (locTokInit(gsv, &init, &instance) < 0 || instance == nullptr) return -2;
  LocTokRequest request = {text, strlen(text), 0, 0, 0};
  LocTokOutput* tokens = nullptr;
  int status = locTokTokenize(gsv, instance, &request, &tokens) < 0 ? -2 : 0;
  TopicId phrase = 0;
  TopicId first = 0;
  TopicId last = 0;
  bool last_made = false;
  int first_status = 0;
  bool any_word = false;
  for (uintptr_t i = 0; status == 0 && tokens != nullptr && i < tokens->count; ++i) {
    const LocToken& t = tokens->tokens[i];
    if (t.type != kWordToken || t.text == nullptr) continue;
    any_word = true;
    if (first != 0 && phrase == 0) {
      if (ctx->create(gsv, ctx->set, &phrase, TpOp_copymods(gsv, TPOP_PHRASE, op)) < 0) {
        phrase = 0;
        status = -2;
        break;
      }
      if (ctx->link(gsv, ctx->set, phrase, first, 0, PQ_NO_WEIGHT) < 0) {
        status = -2;
        break;
      }
    }
    char word[PQ_SCRATCH_SIZE];
    // The token is cut to the scratch buffer, and a length of zero or less is passed as 0 bytes.
    CutCopy(gsv, word, t.text, t.length > 0 ? static_cast<uint32_t>(t.length) : 0, sizeof word);
    TopicId topic = 0;
    int r;
    if (state->settings.autophrase)
      r = AutoPhrase(gsv, state, word, op, argument, 0, &topic, reuse);
    else
      r = ctx->word_topic(gsv, ctx->set, &topic, word, op, argument, phrase == 0 ? reuse : 0);
    if (r < 0) {
      status = r;
      break;
    }
    last = topic;
    last_made = r == 0;
    if (phrase != 0) {
      // A token that gave no topic, such as one of white space only under automatic phrases, is
      // left out of the phrase.
      if (topic != 0 && ctx->link(gsv, ctx->set, phrase, topic, 0, PQ_NO_WEIGHT) < 0) status = -2;
    } else {
      first = topic;
      first_status = r;
    }
  }
  // With no word token in the text, the text itself becomes one word topic, so a word of symbols
  // alone is not lost.
  if (status == 0 && !any_word) {
    const int r = ctx->word_topic(gsv, ctx->set, &first, text, op, argument, reuse);
    if (r < 0)
      status = r;
    else
      first_status = r;
  }
  // The tokens are freed first, because freeing them still needs the instance.
  if (tokens != nullptr) locTokTokenFree(gsv, instance, tokens);
  locTokFree(gsv, instance);
  if (status < 0) {
    if (last != 0 && last_made && last != first) ctx->remove(gsv, ctx->set, last);
    if (phrase != 0) ctx->remove(gsv, ctx->set, phrase);
    return status;
  }
  if (phrase != 0) {
    *out = phrase;
    return 0;
  }
  *out = first;
  return first_status;
}

}  // namespace

}  // namespace zyn_pq

using namespace zyn_pq;

extern "C" {

ZYN_API int PqAutoPhrase(Gsv* gsv, HEAP*, PqParser* state, const char* text, int32_t op,
                         int32_t argument, int32_t phrase_op, TopicId* out, int reuse) {
  if (out == nullptr) return -2;
  *out = 0;
  // A null text is accepted here and treated as empty, unlike in PqLocaleTokenize, which refuses
  // it.
  if (state == nullptr || state->build == nullptr) return -2;
  return Guard(state,
               [&] { return AutoPhrase(gsv, state, text, op, argument, phrase_op, out, reuse); });
}

ZYN_API int PqLocaleTokenize(Gsv* gsv, PqParser* state, const char* text, int32_t op,
                             int32_t argument, TopicId* out, int reuse) {
  if (out == nullptr) return -2;
  *out = 0;
  if (state == nullptr || state->build == nullptr || text == nullptr) return -2;
  return Guard(state, [&] { return LocaleTokenize(gsv, state, text, op, argument, out, reuse); });
}

}  // extern "C"
