// The n-gram accelerator: candidates of wildcard and fuzzy lookups from the trigram lists of an
// n-gram file (<zyn/ngram.h>).
//
// Wildcard terms of the forms "*text" and "*text*" intersect the lists of the trigrams that tile
// their literal text (every third from the end, and the first), using the trigram's place stored
// with each occurrence: a word is taken when its trigrams stand at the distances they have in the
// text (and, for "*text", the last ends the word). Where a stored place is open (15 and beyond)
// the word is read and matched against the pattern instead. Fuzzy terms score every word holding
// any of their trigrams by how many it holds and where, and keep the best.
#include <algorithm>
#include <cstring>
#include <vector>

#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/ngram.h>
#include <zyn/tpop.h>
#include <zyn/wildcard.h>
#include "index/wordlists/ngm_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr uint32_t kEnd = 2147483647;  // where an exhausted list stands
constexpr int kMaxTrigrams = 256;
constexpr uint32_t kFuzzyKeep = 200;

struct Use {
  int32_t number;
  uint32_t offset;  // in the literal text
  bool final;       // the trigram ends the word
};

// One trigram's occurrences, read whole.
struct List {
  const uint8_t* recs = nullptr;
  uint32_t size = 0;
  uint32_t at = 0;
  const uint8_t* info = nullptr;
  uint32_t info_size = 0;
  uint32_t index = 0;
  uint32_t word = 0;
  uint8_t header = 0;
  bool started = false;
  int32_t trigram = 0;
};

class Accl {
 public:
  Accl(Gsv* gsv, FwHandle* h, const NgmInfo* info, HEAP* heap)
      : gsv_(gsv), h_(h), info_(info), heap_(heap) {}

  // Moves the list to its next occurrence (kEnd after the last); false when the list is damaged.
  bool Advance(List& l) {
    if (l.word == kEnd && l.started) return true;
    if (l.at >= l.size) return Damaged(l, "a list without its end marker");
    const uint8_t b = l.recs[l.at];
    const uint32_t need = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
    if (l.at + need > l.size) return Damaged(l, "a value cut short");
    const uint8_t* p = l.recs + l.at;
    const uint32_t v = NgmPackGet(&p);
    l.at += need;
    if (v == NGM_PACK_ENDED) {
      l.word = kEnd;
      l.started = true;
      return true;
    }
    const uint64_t word = l.started ? uint64_t{l.word} + v : v;
    l.started = true;
    if (word >= static_cast<uint64_t>(range_.count)) return Damaged(l, "a word beyond the list");
    if (l.index >= l.info_size) return Damaged(l, "fewer header bytes than occurrences");
    l.word = static_cast<uint32_t>(word);
    l.header = l.info[l.index++];
    return true;
  }

  bool Damaged(const List& l, const char* why) {
    MSG_message(gsv_, MCLASS_ERROR, NGM_E_DAMAGED, KDB_descriptor(gsv_, info_->database), l.trigram,
                why);
    return false;
  }

  // Reads a trigram's two entries onto the accelerator's heap; -2 when one is empty or unread.
  int Read(List& l, int32_t trigram) {
    l.trigram = trigram;
    const uint8_t* blocks[2] = {nullptr, nullptr};
    uint32_t sizes[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int field = info_->fields[k == 0 ? NGM_F_RECS : NGM_F_INFO];
      const int32_t n = KDBF_entry_size(gsv_, info_->database, field, trigram);
      if (n < 0) return -2;
      if (n == 0) {
        Damaged(l, k == 0 ? "an empty list" : "no header bytes");
        return -2;
      }
      auto* b = static_cast<uint8_t*>(
          HEAP_alloc_huge(gsv_, heap_, static_cast<uint32_t>(n), HEAP_NO_COLOR));
      if (b == nullptr) return NoMemory();
      if (KDBF_read_huge(gsv_, info_->database, field, trigram, b, n) != 0) return -2;
      blocks[k] = b;
      sizes[k] = static_cast<uint32_t>(n);
    }
    l.recs = blocks[0];
    l.size = sizes[0];
    l.info = blocks[1];
    l.info_size = sizes[1];
    return Advance(l) ? 0 : -2;
  }

  int NoMemory() {
    MSG_message(gsv_, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }

  bool Matches(ShiftOrPattern* pattern, uint32_t w, bool* ok) {
    char text[ngm::kText];
    if (!ngm::ReadWord(gsv_, h_, range_, w, text)) {
      *ok = false;
      return false;
    }
    *ok = true;
    return (ShiftOrPatternMatch(pattern, text, static_cast<int>(strlen(text))) & 0xFFFFFFFFu) != 0;
  }

  // The words right after w that differ from it only in case.
  int Variants(uint32_t w, uint32_t stored, uint32_t* out) {
    *out = stored;
    if (stored != NGM_OPEN) return 0;
    char base[ngm::kText], other[ngm::kText];
    if (!ngm::ReadWord(gsv_, h_, range_, w, base)) return -2;
    KduLocale* locale = LocSessionLocale(gsv_);
    uint32_t d = 7;
    for (; w + d < static_cast<uint32_t>(range_.count); ++d) {
      if (!ngm::ReadWord(gsv_, h_, range_, w + d, other)) return -2;
      if (locStricmp(locale, base, other) != 0) break;
    }
    *out = d - 1;
    return 0;
  }

  // Whether the occurrences of one word (occ[j]: the header bytes of list j's occurrences there)
  // place the trigrams at the distances they have in the text: 1 yes, 0 no, -1 only the word
  // itself can tell (a place needed is open).
  static int Placed(const std::vector<std::vector<uint8_t>>& occ, const std::vector<Use>& uses) {
    const size_t k = occ.size();
    const bool final = uses[k - 1].final;
    int answer = 0;
    for (uint8_t h0 : occ[0]) {
      uint32_t p0 = 0, last0 = 0;
      NgmHeaderGet(h0, &p0, nullptr, &last0);
      if (k == 1) {
        // One trigram: its place does not matter, only whether it ends the word.
        if (final && !last0) continue;
        return 1;
      }
      if (p0 == NGM_OPEN) {
        answer = -1;
        continue;
      }
      bool good = true, open = false;
      for (size_t j = 1; j < k && good; ++j) {
        const uint32_t want = p0 + uses[j].offset - uses[0].offset;
        bool found = false, may = false;
        for (uint8_t hj : occ[j]) {
          uint32_t pj = 0, lastj = 0;
          NgmHeaderGet(hj, &pj, nullptr, &lastj);
          if (j + 1 == k && final && !lastj) continue;
          if (pj == want) found = true;
          if (pj == NGM_OPEN && want >= 15) may = true;
        }
        if (!found && may) open = true;
        good = found || may;
      }
      if (good && !open) return 1;
      if (good) answer = -1;
    }
    return answer;
  }

  int Wild(std::vector<List>& lists, const std::vector<Use>& uses, ShiftOrPattern* pattern,
           std::vector<uint32_t>& out) {
    const bool exact = ShiftOrPatternIsCase(pattern) != 0;
    const size_t k = lists.size();
    const uint32_t maximum = h_->max_terms != 0 ? h_->max_terms : FW_DEFAULT_MAX_TERMS;
    std::vector<std::vector<uint8_t>> occ(k);
    for (;;) {
      // Every list on the same word.
      uint32_t w = 0;
      for (;;) {
        w = 0;
        for (const List& l : lists) w = std::max(w, l.word);
        bool same = true;
        for (List& l : lists) {
          while (l.word < w)
            if (!Advance(l)) return -2;
          same = same && l.word == w;
        }
        if (same) break;
      }
      if (w == kEnd) return 0;
      // A trigram can stand twice in a word: every occurrence of the word counts.
      for (size_t j = 0; j < k; ++j) {
        occ[j].clear();
        while (lists[j].word == w) {
          occ[j].push_back(lists[j].header);
          if (!Advance(lists[j])) return -2;
        }
      }
      const int placed = Placed(occ, uses);
      bool take = placed != 0;
      if (placed < 0 && !exact) {
        bool ok = false;
        take = Matches(pattern, w, &ok);
        if (!ok) return -2;
      }
      if (!take) continue;
      uint32_t stored = 0, count = 0;
      NgmHeaderGet(occ[0][0], nullptr, &stored, nullptr);
      if (Variants(w, stored, &count) != 0) return -2;
      for (uint32_t v = 0; v <= count && w + v < static_cast<uint32_t>(range_.count); ++v) {
        if (exact) {
          bool ok = false;
          const bool match = Matches(pattern, w + v, &ok);
          if (!ok) return -2;
          if (!match) continue;
        }
        out.push_back(w + v);
        if (out.size() > maximum) return FW_E_WITHHELD;
      }
    }
  }

  int Fuzzy(std::vector<List>& lists, uint32_t keep, std::vector<uint32_t>& out) {
    struct Slot {
      int score;
      uint32_t word;
    };
    std::vector<Slot> table;  // ascending by score
    const int k = static_cast<int>(lists.size());
    std::vector<bool> took(lists.size(), false);
    for (;;) {
      uint32_t w = kEnd;
      for (const List& l : lists) w = std::min(w, l.word);
      if (w == kEnd) break;
      int m = 0;
      for (int l = 0; l < k; ++l) m += lists[static_cast<size_t>(l)].word == w ? 1 : 0;
      int score = m * 120 / k;
      for (int l = 0; l < k; ++l) {
        const List& list = lists[static_cast<size_t>(l)];
        took[static_cast<size_t>(l)] = list.word == w;
        if (list.word != w) continue;
        uint32_t position = 0;
        NgmHeaderGet(list.header, &position, nullptr, nullptr);
        const int p = static_cast<int>(std::min<uint32_t>(position, 255));
        if (l == 0) score += p == 0 ? 80 / k : p == 1 ? 20 / k : p == 2 ? 0 : -20 / k;
        if (l == k - 1 && l != 0) score += 40 / k;
        const int d = std::abs(l - p);
        score += d <= 1 ? 10 / k : d == 2 ? 0 : -10 / k;
      }
      score = std::clamp(score, 0, 255);
      // A word met again (a trigram twice in it) keeps its better score.
      auto same =
          std::find_if(table.begin(), table.end(), [w](const Slot& s) { return s.word == w; });
      if (same != table.end()) {
        same->score = std::max(same->score, score);
      } else if (table.size() < keep) {
        table.push_back({score, w});
      } else if (!table.empty() && score > table.front().score) {
        table.front() = {score, w};
      }
      std::stable_sort(table.begin(), table.end(),
                       [](const Slot& a, const Slot& b) { return a.score < b.score; });
      for (size_t l = 0; l < lists.size(); ++l)
        if (took[l] && !Advance(lists[l])) return -2;
    }
    std::stable_sort(table.begin(), table.end(), [](const Slot& a, const Slot& b) {
      return a.score != b.score ? a.score > b.score : a.word < b.word;
    });
    for (const Slot& s : table) out.push_back(s.word);
    return 0;
  }

  ngm::Range range_;

 private:
  Gsv* gsv_;
  FwHandle* h_;
  const NgmInfo* info_;
  HEAP* heap_;
};

int Run(Gsv* gsv, NgmAcclResult** out, HEAP* heap, FwHandle* h, const FwLookupCursor* term,
        ShiftOrPattern* pattern, HEAP* work) {
  const NgmInfo* info = static_cast<const NgmInfo*>(h->ngram);
  const int op = static_cast<int>(term->op & TPOP_OP_MASK);
  char upper[ngm::kText];
  locUppercpy(LocSessionLocale(gsv), upper, term->text != nullptr ? term->text : "", ngm::kText);
  upper[ngm::kText - 1] = '\0';
  const char* span = upper;
  size_t length = strlen(upper);
  int type = 0;
  if (op == TPOP_WILDCARD) {
    type = ShiftOrPatternType(pattern);
    if ((type != 1 && type != 2) || length < 1) return 1;
    span = upper + 1;
    length -= type == 2 ? 2 : 1;
    // Only literal text between the stars can be looked up by its trigrams.
    for (size_t i = 0; i < length; ++i)
      if (strchr("{[?!*\\", span[i]) != nullptr) return 1;
  } else if (op != TPOP_FUZZY) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_PATTERN, term->text != nullptr ? term->text : "");
    return -2;
  }
  if (length < 3) return 1;
  Accl a(gsv, h, info, work);
  if (ngm::WordRange(gsv, h, &a.range_) != 0) return -2;
  std::vector<Use> uses;
  for (size_t o = 0; o + 3 <= length && uses.size() < kMaxTrigrams; ++o) {
    char trigram[4] = {span[o], span[o + 1], span[o + 2], 0};
    int32_t number = -1;
    if (ngm::TrigramFind(gsv, info, trigram, &number) != 0) return -2;
    if (number < 0) {
      if (op == TPOP_WILDCARD) return 0;  // no word holds it: nothing can match
      continue;
    }
    uses.push_back({number, static_cast<uint32_t>(o), false});
  }
  if (uses.empty()) return 0;
  if (uses.back().offset + 3 == length && type != 2) uses.back().final = true;
  if (op == TPOP_WILDCARD) {
    // The last, then every third towards the front, and the first: they tile the text.
    std::vector<Use> kept;
    for (size_t i = uses.size(); i-- > 0;)
      if ((uses.size() - 1 - i) % 3 == 0 || i == 0) kept.push_back(uses[i]);
    std::reverse(kept.begin(), kept.end());
    uses = kept;
  }
  std::vector<List> lists(uses.size());
  for (size_t i = 0; i < uses.size(); ++i)
    if (a.Read(lists[i], uses[i].number) != 0) return -2;
  std::vector<uint32_t> words;
  int rc = 0;
  if (op == TPOP_WILDCARD) {
    rc = a.Wild(lists, uses, pattern, words);
  } else {
    const uint32_t keep =
        term->qualifier == 0 || term->qualifier >= 500 ? kFuzzyKeep : term->qualifier;
    rc = a.Fuzzy(lists, keep, words);
    const uint32_t maximum = h->max_terms != 0 ? h->max_terms : FW_DEFAULT_MAX_TERMS;
    if (words.size() > maximum) words.resize(maximum);
  }
  if (rc != 0) return rc;
  if (words.empty()) return 0;
  FwLookupResult* r = FwLookupResultNew(gsv, heap, static_cast<int32_t>(words.size()));
  if (r == nullptr) return -2;
  r->kind = term->kind == FW_KIND_PACKED ? FW_KIND_WORD : term->kind;
  r->count = static_cast<int32_t>(words.size());
  for (size_t i = 0; i < words.size(); ++i) r->entries[i] = static_cast<int32_t>(words[i]);
  *out = r;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int NgramAccl(Gsv* gsv, NgmAcclResult** out, HEAP* heap, FwHandle* handle,
                      const FwLookupCursor* term, ShiftOrPattern* pattern) {
  *out = nullptr;
  if (handle == nullptr || handle->ngram == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_NO_INFO,
                handle != nullptr ? KDB_descriptor(gsv, handle->database) : "");
    return -2;
  }
  if (!ngm::CharsetSuits(gsv)) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_CHARSET);
    return -2;
  }
  HEAP* work = HEAP_create(gsv, 16, 64, "NgramAccl");
  if (work == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  const int rc = Run(gsv, out, heap, handle, term, pattern, work);
  HEAP_destroy(gsv, work);
  if (rc != 0 && *out != nullptr) {
    FwLookupFree(gsv, *out);
    *out = nullptr;
  }
  return rc;
}

}  // extern "C"
