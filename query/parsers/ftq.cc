// The free-text query parser: a short plain-language query split into words and noun phrases by
// a document pipeline over the text, stop words dropped, and a weighted topic tree built over
// the terms (single words through automatic phrases, phrases as a blend of exact phrase,
// proximity and accrual, a proximity term over all of them), the terms after NOT subtracted.
// The term-tree builder also serves query by example.
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <zyn/charset.h>
#include <zyn/dlst.h>
#include <zyn/docpipe.h>
#include <zyn/ftq.h>
#include <zyn/heap.h>
#include <zyn/lexer.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/parse/ftq_lib.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Weights by the number of entries (index 0 is never used).
const uint16_t kWeightByCount[76] = {
    0xFFFF, 100, 75, 70, 55, 45, 40, 35, 30, 27, 25, 23, 21, 19, 18, 17, 16, 15, 15,
    14,     14,  13, 12, 12, 11, 11, 10, 10, 10, 9,  9,  9,  9,  8,  8,  8,  8,  8,
    7,      7,   7,  7,  7,  7,  7,  7,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,  6,
    6,      5,   5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  5,  4};

// Counts of 76 and more share the last weight, 4. Callers pass at least 1, since index 0 would
// come out as 255 after the mask.
uint8_t WeightByCount(size_t n) {
  return static_cast<uint8_t>((n < 76 ? kWeightByCount[n] : 4) & 0xFF);
}

// Pair groups for 3, 4 and 5 terms: the header and the groups.
struct PairGroups {
  // Equals the number of groups and serves as the count for WeightByCount: 3 gives each pair 70 in
  // Group. AllTerms adds one for the paragraph over the whole list, so 3 becomes 4 and the weight
  // 55.
  int header;
  std::vector<std::vector<int>> groups;
};
// Three terms also pair the first with the last; four and five pair neighbours only. Any other
// count gives null, which callers must handle. The results are function statics, so nobody frees
// them.
const PairGroups* Pairs(size_t n) {
  static const PairGroups three{3, {{0, 1}, {1, 2}, {0, 2}}};
  static const PairGroups four{3, {{0, 1}, {1, 2}, {2, 3}}};
  static const PairGroups five{4, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}};
  return n == 3 ? &three : n == 4 ? &four : n == 5 ? &five : nullptr;
}

// Weight classes of query by example.
const int32_t kClassBounds[] = {0,  1,  2,  3,  5,  7,  10,  13,  17,
                                22, 28, 36, 46, 61, 86, 131, 260, 800};
// The index of the largest bound not above v: 6 lies between 5 and 7 and gives 4. Zero and
// negative values give 0, and 800 or more gives 17.
int32_t WeightClass(int64_t v) {
  int32_t c = 0;
  for (int i = 0; i < static_cast<int>(sizeof kClassBounds / sizeof kClassBounds[0]); ++i)
    if (kClassBounds[i] <= v) c = i;
  return c;
}

constexpr int32_t kWordExact = TPOP_WORD | TPOP_MOD_CASE | TPOP_MOD_MANY;
constexpr int32_t kStemmed = TPOP_STEM | TPOP_MOD_MANY;
constexpr int32_t kPhrase = TPOP_PHRASE | TPOP_MOD_MANY;
constexpr int32_t kParagraph = TPOP_PARAGRAPH | TPOP_MOD_MANY;
// Lies outside the 4 to 100 that WeightByCount yields for a count of 1 or more, so it can't be
// mistaken for one of those weights.
constexpr int kNoWeight = 127;

// Thrown by the Builder when a topic call or the stop list load fails. It must not cross the C
// interface, so FtqTreeBuild catches it, undoes the topics and returns -2.
struct Failed {};

struct Entry {
  int kind = 0;  // 0 word, 1 phrase group, 2 all terms
  // automatch is set just for the list's plain words, so words taken out of a phrase skip the
  // expand hook. A stop word stays in its group's exact phrase but is left out of the proximity
  // and accrual parts.
  bool automatch = false, mixed = false, stop = false;
  std::vector<Entry> words;    // a phrase group's words
  // Indexes rather than pointers, because appending the all-terms entry itself may move the
  // vector's storage.
  std::vector<size_t> others;  // the all-terms entry's entries
  std::string text;
  int64_t weight = 1;
  TopicId topic = 0;
  // The OR over a phrase group's words, made on first use by AllTerms; 0 until then.
  TopicId paragraph = 0;
};

struct Builder {
  Gsv* gsv;
  const FtqTreeRequest* request;
  PqParser* state;
  PqBuildCtx* ctx;
  std::vector<TopicId> made;  // topics made here, deleted on failure

  // The topic is recorded as soon as it exists, so a failure in a later link still lets Undo
  // remove it.
  TopicId Create(int32_t op) {
    TopicId t = 0;
    if (ctx->create(gsv, ctx->set, &t, op) < 0 || t == 0) throw Failed{};
    made.push_back(t);
    return t;
  }
  void Link(TopicId parent, TopicId child, int weight) {
    if (ctx->link(gsv, ctx->set, parent, child, 0, weight & 0xFF) < 0) throw Failed{};
  }
  void Oparg(TopicId t, int32_t argument) {
    if (ctx->oparg_set(gsv, ctx->set, t, argument) < 0) throw Failed{};
  }
  // Stands in for an empty query, so that success never hands back topic 0. A result of 0 from
  // word_topic counts as newly made and is recorded; a positive one is used but left alone by
  // Undo.
  TopicId Nil() {
    TopicId t = 0;
    int r = ctx->word_topic(gsv, ctx->set, &t, "#nil#", TPOP_WORD, 0, 1);
    if (r < 0 || t == 0) throw Failed{};
    if (r == 0) made.push_back(t);
    return t;
  }
  // Goes from the newest topic back, so a root is removed before the term topics it was built
  // over. Clearing the list makes a second call do nothing.
  void Undo() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ctx->remove(gsv, ctx->set, *it);
    made.clear();
  }

  // The expand hook gets the first try; without a usable topic from it the word goes through
  // PqAutoPhrase, exact for mixed case and stemmed otherwise. A topic from the hook is not
  // recorded in made, so Undo does not remove it.
  TopicId Word(const Entry& e) {
    if (e.automatch && state->hooks.expand != nullptr) {
      PqHookCall call{state->hooks.expand_arg, state, e.text.c_str(), 0};
      TopicId t = 0;
      // Success is judged by the low byte of the hook's result alone, and a zero topic still falls
      // through to the ordinary path.
      if ((state->hooks.expand(gsv, &call, &t) & 0xFF) != 0 && t != 0) return t;
    }
    TopicId t = 0;
    int r = PqAutoPhrase(gsv, request->heap, state, e.text.c_str(), e.mixed ? kWordExact : kStemmed,
                         0, kPhrase, &t, 1);
    if (r < 0 || t == 0) throw Failed{};
    if (r == 0) made.push_back(t);
    return t;
  }

  // Sums up to four views of the phrase: exact phrase, proximity, pairs and accrual. Word topics
  // are stored back into the group because AllTerms links them again later.
  TopicId Group(Entry& g) {
    std::vector<TopicId> all, nonstop;
    for (Entry& w : g.words) {
      w.topic = Word(w);
      all.push_back(w.topic);
      if (!w.stop) nonstop.push_back(w.topic);
    }
    const size_t m = nonstop.size();
    TopicId ph = Create(kPhrase);
    for (TopicId t : all) Link(ph, t, kNoWeight);
    TopicId ne = 0, pa = 0, al = 0;
    if (m > 1) {
      ne = Create(TPOP_NEAR);
      // The proximity argument grows with the phrase: three words that are not stop words give 6,
      // a pair below gives 4.
      Oparg(ne, static_cast<int32_t>(2 * m));
      for (TopicId t : nonstop) Link(ne, t, kNoWeight);
    }
    const PairGroups* pairs = m > 2 ? Pairs(m) : nullptr;
    if (pairs != nullptr) {
      pa = Create(TPOP_ACCRUE);
      for (const std::vector<int>& group : pairs->groups) {
        TopicId near = Create(TPOP_NEAR);
        Oparg(near, static_cast<int32_t>(2 * group.size()));
        for (int i : group) Link(near, nonstop[static_cast<size_t>(i)], kNoWeight);
        Link(pa, near, WeightByCount(static_cast<size_t>(pairs->header)));
      }
    }
    if (m == 1) {
      // A single remaining word is linked directly, as an accrual over one child would add
      // nothing.
      al = nonstop[0];
    } else if (m >= 2) {
      al = Create(TPOP_ACCRUE);
      for (TopicId t : nonstop) Link(al, t, WeightByCount(m));
    }
    const int w_ne = ne != 0 ? 10 : 0;
    const int w_pa = pa != 0 ? 20 : 0;
    const int w_al = al != 0 ? (pa != 0 ? 30 : 50) : 0;
    // The exact phrase takes what the others leave, so the weights sum to 100. Three non-stop
    // words give 10, 20, 30 and 40 for the phrase; two give 10, 0, 50 and 40; one gives 50 and 50;
    // a group of stop words alone gives the phrase 100.
    const int w_ph = 100 - w_ne - w_pa - w_al;
    TopicId sum = Create(TPOP_SUM);
    Link(sum, ph, w_ph);
    if (ne != 0) Link(sum, ne, w_ne);
    if (pa != 0) Link(sum, pa, w_pa);
    if (al != 0) Link(sum, al, w_al);
    return sum;
  }

  // Rewards terms that share a paragraph. Needs the topics of the words and groups already set,
  // which is why ListTree runs it in a second loop.
  TopicId AllTerms(std::vector<Entry>& entries, const Entry& all) {
    std::vector<TopicId> paras;
    for (size_t i : all.others) {
      Entry& e = entries[i];
      if (e.kind == 1 && e.paragraph == 0) {
        // A phrase group takes part as any of its words.
        e.paragraph = Create(TPOP_OR);
        for (const Entry& w : e.words) Link(e.paragraph, w.topic, kNoWeight);
      }
      paras.push_back(e.kind == 0 ? e.topic : e.paragraph);
    }
    const size_t k = paras.size();
    TopicId x = Create(kParagraph);
    for (TopicId t : paras) Link(x, t, kNoWeight);
    // With two terms the only pair is the whole list, so the plain paragraph topic is enough.
    if (k < 3) return x;
    TopicId y = Create(TPOP_ACCRUE);
    const PairGroups* pairs = Pairs(k);
    int weight = 100;
    if (pairs != nullptr) {
      // The extra one counts the paragraph over the whole list, linked below with the same weight.
      // Five terms have header 4, so the four pairs and the whole get 45 each; from six terms on
      // there are no pairs and the whole gets 100.
      weight = WeightByCount(static_cast<size_t>(pairs->header + 1));
      for (const std::vector<int>& group : pairs->groups) {
        TopicId p = Create(kParagraph);
        for (int i : group) Link(p, paras[static_cast<size_t>(i)], kNoWeight);
        Link(y, p, weight);
      }
    }
    Link(y, x, weight);
    return y;
  }

  // Needs both an upper and a lower case letter: "eBook" is mixed, "USA" and "paris" are not. The
  // text is classified byte by byte in the session's locale.
  bool Mixed(const std::string& text) {
    if (!request->mixed_case) return false;
    KduLocale* locale = LocSessionLocale(gsv);
    bool upper = false, lower = false;
    for (unsigned char c : text) {
      int k = locCtype(locale, c);
      if (k & LOC_UPPER) upper = true;
      if (k & LOC_LOWER) lower = true;
    }
    return upper && lower;
  }

  // The tree of one list: null when the list gives no entries.
  TopicId ListTree(const FvFtrList* list, bool allow_all) {
    std::vector<Entry> entries;
    bool phrases = false;
    for (uint32_t i = 0; i < list->count; ++i) {
      const FvFtrEntry& f = list->entries[i];
      if (f.kind == FV_KIND_PHRASE) {
        // Phrases wait for a second pass, so the stop list is loaded only when there is one. Plain
        // words therefore come before phrase entries, whatever their order in the list.
        phrases = true;
        continue;
      }
      Entry e;
      e.text = FvFtrTextGet(&f) != nullptr ? FvFtrTextGet(&f) : "";
      e.weight = f.value != 0 ? f.value : f.weight;
      e.mixed = Mixed(e.text);
      e.automatch = request->automatch != 0;
      if (!e.text.empty()) entries.push_back(std::move(e));
    }
    if (phrases) {
      if (FtqStopListLoad(gsv, &state->settings) != 0) throw Failed{};
      // The all-ones value is a marker, not a pointer, and must not reach WordFindLookup.
      WordFind* stops = state->settings.stop_words != static_cast<uintptr_t>(-1)
                            ? reinterpret_cast<WordFind*>(state->settings.stop_words)
                            : nullptr;
      for (uint32_t i = 0; i < list->count; ++i) {
        const FvFtrEntry& f = list->entries[i];
        if (f.kind != FV_KIND_PHRASE) continue;
        std::string text = FvFtrTextGet(&f) != nullptr ? FvFtrTextGet(&f) : "";
        std::vector<Entry> words;
        size_t at = 0;
        while (at < text.size()) {
          size_t end = text.find_first_of(" \t\r\n", at);
          if (end == std::string::npos) end = text.size();
          if (end > at) {
            Entry w;
            w.text = text.substr(at, end - at);
            w.mixed = Mixed(w.text);
            int32_t v = 0;
            w.stop = stops != nullptr && WordFindLookup(stops, w.text.c_str(), &v) == 0;
            w.weight = f.weight;
            words.push_back(std::move(w));
          }
          // Steps over the blank just found. Runs of blanks give end equal to at and add no word;
          // after the last word this passes the end and stops the loop.
          at = end + 1;
        }
        if (words.empty()) continue;
        // The limit counts stop words too. A five-word phrase with one stop word is broken up into
        // four separate word entries.
        if (request->phrase_grouping && words.size() <= 4) {
          Entry g;
          g.kind = 1;
          g.text = text;
          g.weight = f.value != 0 ? f.value : f.weight;
          g.words = std::move(words);
          entries.push_back(std::move(g));
        } else {
          for (Entry& w : words)
            if (!w.stop) entries.push_back(std::move(w));
        }
      }
    }
    // The all-terms entry is itself counted in n below, so two words give three entries weighing
    // 70 each. The negative list is built without it.
    if (allow_all && request->equal_weights && entries.size() >= 2) {
      Entry all;
      all.kind = 2;
      for (size_t i = 0; i < entries.size(); ++i) all.others.push_back(i);
      entries.push_back(std::move(all));
    }
    const size_t n = entries.size();
    if (n == 0) return 0;
    int32_t combine = TPOP_SUM;
    if (request->equal_weights) {
      for (Entry& e : entries) e.weight = WeightByCount(n);
      combine = TPOP_ACCRUE;
    } else {
      if (request->weight_classes) {
        int64_t least = 0;
        // Finds the smallest positive weight, against which the others are classed. Weights 2 and
        // 12 become ratios 1 and 6, hence classes 1 and 4.
        for (const Entry& e : entries)
          if (e.weight > 0 && (least == 0 || e.weight < least)) least = e.weight;
        for (Entry& e : entries) e.weight = WeightClass(least > 0 ? e.weight / least : 0);
      }
      int64_t total = 0;
      for (const Entry& e : entries) total += e.weight;
      // Turns weights into rounded percentages: 1 and 4 become 20 and 80, while three equal
      // weights become 33 each and add up to 99. A zero total is skipped to avoid dividing by it.
      if (total != 0)
        for (Entry& e : entries) e.weight = (e.weight * 1000 / total + 5) / 10;
    }
    for (Entry& e : entries) {
      if (e.kind == 0)
        e.topic = Word(e);
      else if (e.kind == 1)
        e.topic = Group(e);
    }
    for (Entry& e : entries)
      if (e.kind == 2) e.topic = AllTerms(entries, e);
    // A lone entry needs no root. It can't be the all-terms entry, which is added only beside two
    // or more others.
    if (n == 1) return entries[0].topic;
    TopicId root = Create(combine);
    for (const Entry& e : entries) Link(root, e.topic, static_cast<int>(e.weight & 0xFF));
    return root;
  }
};

// ---- Splitting. ----

struct Split {
  // Both lists come from the caller's heap and are released with FreeSplit, also after SplitText
  // has failed. negative stays null until a NOT is met.
  FvFtrList* positive = nullptr;
  FvFtrList* negative = nullptr;
  int emptied = 0;  // 1 positive, 2 negative side lost every term to stop words
};

// value stays 0, so ListTree falls back on the weight of 1 set here.
int Append(Gsv* gsv, FvFtrList* list, const std::string& text, uint32_t kind, uint32_t flags) {
  FvFtrEntry e{};
  e.text = const_cast<char*>(text.c_str());
  e.kind = kind;
  e.flags = flags;
  e.weight = 1;
  return FvFtrListAppend(gsv, list, &e, nullptr);
}

// Bit 1 of flags keeps stop words on the positive side, bit 2 on the negative. Returns 0 or -2. It
// resets *out first, so lists from an earlier run must be freed before the call.
int SplitText(Gsv* gsv, HEAP* heap, PqParser* state, const char* text, int flags, Split* out) {
  *out = Split{};
  if (flags != 3 && FtqStopListLoad(gsv, &state->settings) != 0) return -2;
  // 0 and the two negative values are states of the setting rather than lists; with them only the
  // lexer's own stop mark can drop a word.
  WordFind* stops = state->settings.stop_words != 0 &&
                            state->settings.stop_words != static_cast<uintptr_t>(-1) &&
                            state->settings.stop_words != static_cast<uintptr_t>(-3)
                        ? reinterpret_cast<WordFind*>(state->settings.stop_words)
                        : nullptr;
  if (FvFtrListNew(gsv, heap, &out->positive) != 0) return -2;
  DocPipeRequest request{};
  if (TstrBufNew(gsv, &request.source, const_cast<char*>(text), -1, TSTR_BUF_COPY) != 0) return -2;
  request.make_lexer = 1;
  Tstr* head = nullptr;
  if (DocPipeBuild(gsv, &head, &request) != 0) {
    // No pipeline took the source over, so it is destroyed here; once the build succeeds,
    // destroying head is the only cleanup made.
    TstrCallDest(request.source);
    return -2;
  }
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  args.purpose = 4;
  args.field_source = DlstKernelSlot(gsv, 0);
  TstrTuple action, inflection;
  TstrTupleAdd(&args, &action, "LexLocale", "ActionMask", 8205);
  TstrTupleAdd(&args, &inflection, "LexLocale", "InflectionMask", static_cast<uintptr_t>(-1));
  int status = TstrCallInit(head, &args) == 0 ? 0 : -2;
  FvFtrList* current = out->positive;
  bool drop = !(flags & 1);
  bool negative_side = false;
  bool dropped[2] = {false, false};
  bool in_phrase = false;
  std::string phrase;
  bool stop_mark = false;
  uint32_t term_flags = 0;
  KduLocale* locale = LocSessionLocale(gsv);
  ZynToken* t = nullptr;
  int16_t r = 0;
  while (status == 0 && (r = TstrCallGet(head, &t)) == 0) {
    if (t->type == TOKEN_NOUNPHRASE) {
      // Marker 0 opens a noun phrase and an odd marker closes it; other values change nothing.
      uint32_t marker = t->payload2 & 0xFFFF;
      if (marker == 0) {
        phrase.clear();
        in_phrase = true;
      } else if (marker & 1) {
        if (!phrase.empty() && Append(gsv, current, phrase, FV_KIND_PHRASE, 0) != 0) status = -2;
        in_phrase = false;
      }
    } else if (t->type == TOKEN_WORDINFO) {
      // A word-info token describes the word that follows, so its findings are held in stop_mark
      // and term_flags until that word has used them.
      uint32_t first = t->payload2 & 0xFF;
      uint32_t second = (t->payload2 >> 16) & 0xFF;
      uint32_t third = t->payload3 & 0xFF;
      if (first & 1) {
        stop_mark = (second & 2) != 0;
        // Keeps the two low bits and folds the next two into 4: a value of 9 gives 1 and 4, hence
        // 5.
        term_flags = (third & 3) | ((third & 0xC) ? 4 : 0);
      }
    } else if (t->type == TOKEN_WORD) {
      const char* w = t->payload1 != 0 ? reinterpret_cast<const char*>(t->payload1) : t->text;
      std::string word = w != nullptr ? w : "";
      if (!word.empty()) {
        // Tested before NOT and the stop words: inside a noun phrase "not" is an ordinary word,
        // and stop words stay in for ListTree to sort out.
        if (in_phrase) {
          std::string grown = phrase.empty() ? word : phrase + " " + word;
          // A word that would bring the phrase to 256 bytes or more is left out, and the phrase
          // keeps what it had.
          if (grown.size() < 256) phrase = grown;
        } else if (locStricmp(locale, word.c_str(), "NOT") == 0) {
          // A second NOT reuses the list and does not switch back: "a NOT b NOT c" subtracts both
          // b and c.
          if (out->negative == nullptr && FvFtrListNew(gsv, heap, &out->negative) != 0) status = -2;
          current = out->negative;
          negative_side = true;
          drop = !(flags & 2);
        } else {
          int32_t v = 0;
          if (drop &&
              (stop_mark || (stops != nullptr && WordFindLookup(stops, word.c_str(), &v) == 0))) {
            // Remembers the loss for each side, so that a side emptied by stop words can be told
            // from one that had no words.
            dropped[negative_side ? 1 : 0] = true;
          } else if (current != nullptr &&
                     Append(gsv, current, word, FV_KIND_WORD, term_flags) != 0) {
            status = -2;
          }
        }
        stop_mark = false;
        term_flags = 0;
      }
    }
    // Must come after the word is copied, because w may point into the token.
    TokenFree(t);
  }
  // TSTR_END is the normal way out of the loop; any other non-zero result means the text was not
  // read to its end.
  if (status == 0 && r != TSTR_END) status = -2;
  TstrCallDest(head);
  if (status != 0) return status;
  if (out->positive->count == 0 && dropped[0]) out->emptied |= 1;
  if (out->negative != nullptr && out->negative->count == 0 && dropped[1]) out->emptied |= 2;
  return 0;
}

void FreeSplit(Gsv* gsv, Split* s) {
  FvFtrListFree(gsv, s->positive);
  FvFtrListFree(gsv, s->negative);
  *s = Split{};
}

}  // namespace

extern "C" {

// Positive and negative trees are built apart and joined as a product with the complement. A query
// with just a negative side yields the complement alone. On failure the recorded topics are
// removed and *out stays 0.
ZYN_API int FtqTreeBuild(Gsv* gsv, const FtqTreeRequest* request, TopicId* out) {
  if (out != nullptr) *out = 0;
  if (request == nullptr || out == nullptr || request->state == nullptr ||
      request->state->build == nullptr)
    return -2;
  Builder b{gsv, request, request->state, request->state->build, {}};
  try {
    TopicId p = 0, neg = 0;
    if (request->positive != nullptr && request->positive->count > 0)
      p = b.ListTree(request->positive, true);
    if (request->negative != nullptr && request->negative->count > 0) {
      TopicId n = b.ListTree(request->negative, false);
      // The list may hold entries and still give no tree, for instance a long phrase made of stop
      // words alone.
      if (n != 0) {
        neg = b.Create(TPOP_COMPLEMENT);
        b.Link(neg, n, kNoWeight);
      }
    }
    TopicId result = 0;
    if (p != 0 && neg != 0) {
      result = b.Create(TPOP_PRODUCT);
      b.Link(result, p, kNoWeight);
      b.Link(result, neg, kNoWeight);
    } else {
      result = p != 0 ? p : neg;
    }
    if (result == 0) result = b.Nil();
    *out = result;
    return 0;
  } catch (const Failed&) {
    b.Undo();
    return -2;
  } catch (const std::bad_alloc&) {
    b.Undo();
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
}

// Splits the text on a private heap, splits again if stop words emptied a side, then builds the
// tree. Returns 0 with a topic in *out, or a non-zero result with *out 0.
ZYN_API int FtqParse(Gsv* gsv, void* parser, PqParser* state, const char* text, TopicId* out) {
  (void)parser;
  if (out != nullptr) *out = 0;
  if (state == nullptr || out == nullptr || text == nullptr) return -2;
  // 1. Long texts are examples; a failure of the example parser is passed on.
  if (locStrlen(CSetCurrent(gsv), text) > 128) {
    int r = QbeParse(gsv, parser, state, text, out);
    if (r != 0) *out = 0;
    return r;
  }
  HEAP* heap = HEAP_create(gsv, 0, 0, "FTQ");
  if (heap == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  Split split;
  int r = SplitText(gsv, heap, state, text, 0, &split);
  if (r == 0 && split.emptied != 0) {
    int flags = 0;
    // Only the emptied side keeps its stop words in the second run: for "cats NOT the" flags
    // becomes 2, and the positive side goes on dropping them.
    if (split.emptied & 1) {
      MSG_message(gsv, MCLASS_TRACE, FTQ_W_ALL_STOPS, text);
      flags |= 1;
    }
    if (split.emptied & 2) {
      MSG_message(gsv, MCLASS_TRACE, FTQ_W_ALL_STOPS_NOT, text);
      flags |= 2;
    }
    // Has to precede the second run, which overwrites the pointers in split.
    FreeSplit(gsv, &split);
    r = SplitText(gsv, heap, state, text, flags, &split);
  }
  if (r == 0) {
    FtqTreeRequest request{};
    request.heap = heap;
    request.positive = split.positive;
    request.negative = split.negative;
    request.state = state;
    request.mixed_case = state->settings.autocase;
    // Selects the table weights and the accrual root in ListTree and allows the all-terms entry;
    // the weight classes play no part on this path.
    request.equal_weights = 1;
    request.phrase_grouping = 1;
    request.automatch = state->settings.automatch;
    request.weight_classes = 0;
    request.weighting = 8;
    r = FtqTreeBuild(gsv, &request, out);
  }
  // Reached on success and failure alike. The lists were made on this heap, so they go before it
  // does.
  FreeSplit(gsv, &split);
  HEAP_destroy(gsv, heap);
  if (r != 0) *out = 0;
  return r;
}

}  // extern "C"
