// The summary object: fed a document token by token, it collects features (words, numbers and
// noun phrases with their counts) and sentences, keeps the leading text, and at the end ranks
// the features, scores and chooses sentences, writes the summary as output tokens and makes the
// feature list.
//
// The session keeps the stop words once: the default set ("zyn20.stp" along the data path; a
// failed load is remembered) and the named sets by path (compared byte for byte), freed by a
// tear-down step of their own.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <zyn/fname.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/lexer.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/summary.h>
#include <zyn/utl.h>
#include "docpipe/docpipe_lib.h"
#include "docpipe/stages/stages_lib.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"

// The session's stop words.
struct SumStopCache {
  // The cache owns its sets. A Sum holds borrowed pointers to them, so they are destroyed in
  // StopTearDown and not with the Sum.
  WordFind* default_set = nullptr;
  bool default_tried = false;
  bool default_failed = false;
  std::map<std::string, WordFind*> named;
};

namespace {

constexpr uint16_t kKindMask = 111;
constexpr uint16_t kFlagCapital = 8;
constexpr uint16_t kFlagPhrase = 32;
constexpr uint16_t kFlagNumber = 64;
constexpr size_t kMaxFeatures = 1000;
constexpr size_t kMaxSentences = 401;
constexpr uint32_t kMaxSentenceBytes = 1000;
constexpr size_t kMaxTokenText = 256;
constexpr uint16_t kMaxCount = 32766;

const char* const kBlockTags[] = {"H1",  "H2",     "H3",         "H4",   "H5",    "H6", "P",
                                  "UL",  "OL",     "DL",         "LI",   "DT",    "DD", "PRE",
                                  "DIV", "CENTER", "BLOCKQUOTE", "FORM", "TABLE", "HR"};

struct Zone {
  const char* name;
  // Bits set when the zone starts and cleared when it ends. While a bit is set in Sum::zones,
  // Process passes over everything but zone marks.
  uint32_t sets;
  uint32_t clears;
  int counter;  // -1 none
};
// BODY clears the four low bits, so a HEAD, TITLE, SCRIPT or STYLE without its end mark does not
// silence the body. NOINDEX and NOEXTRACT may nest and therefore have counters.
const Zone kZones[] = {{"HEAD", 0x01, 0, -1},    {"SCRIPT", 0x02, 0, -1}, {"STYLE", 0x04, 0, -1},
                       {"TITLE", 0x08, 0, -1},   {"BODY", 0, 0x0f, -1},   {"NOINDEX", 0x10, 0, 0},
                       {"NOEXTRACT", 0x20, 0, 1}};

struct Feature {
  std::string key;
  std::string display;  // empty: the key
  // Bits 1, 2 and 4 hold the word class, the rest are the kFlag values. They are gathered over all
  // counted uses, so one capitalised use marks the feature until SumClear.
  uint16_t flags = 0;
  uint16_t count = 0;
  // The count left after Correct has taken off the uses inside phrases; -1 means no correction,
  // and effective() then gives the plain count.
  int32_t corrected = -1;
  int64_t score = -1;
  std::vector<Feature*> components;
  uint16_t words = 0;  // of a phrase
  uint32_t effective() const { return corrected >= 0 ? static_cast<uint32_t>(corrected) : count; }
};

struct SentTok {
  Feature* feature;
  uint16_t type;
  uint16_t mode;  // noun phrases: 0 start, 1 end
  std::string text;
};

struct Sentence {
  Sentence* first = nullptr;  // the first sentence of its paragraph
  std::vector<SentTok> tokens;
  uint32_t index = 0;
  // Hash and score are worked out on first use and then kept; -1 means not yet known.
  int64_t hash = -1;
  int64_t score = -1;
  uint16_t words = 0;
  uint16_t puncts = 0;
  uint16_t feature_tokens = 0;
  // Counts the text as stored, after AddToken has cut each token to kMaxTokenText.
  uint32_t bytes = 0;
  uint8_t flags = 0;  // 1 holds a class-2 word, 2 complete
};

// A token kept while line mode waits for the end of its line.
struct Held {
  // The copied token still points at the caller's text, so the strings are kept beside it and
  // Replay aims the token at them.
  ZynToken token;
  std::string text;
  std::string word;
};

}  // namespace

struct Sum {
  Gsv* gsv = nullptr;
  // Features.
  std::unordered_map<std::string, Feature*> by_key;
  // A deque, because adding at its end leaves the existing elements in place: by_key, features,
  // sentence tokens and phrase components hold plain pointers into it.
  std::deque<Feature> pool;
  std::vector<Feature*> features;
  // Sentences.
  std::deque<Sentence> sentences;
  // Word state.
  std::string base;
  // This and the next two are set by a TOKEN_WORDINFO for the word that follows it; ResetWord
  // clears them once that word is done.
  bool base_pending = false;
  bool skip = false;
  uint16_t word_class = 0;
  // Line state.
  bool line_checked = false;
  bool line_header = false;
  // The line before was a header ended by a single break, so a line starting with white space may
  // continue it.
  bool continuation = false;
  std::vector<Held> line;
  uint16_t header_lines = 0;
  uint16_t normal_lines = 0;
  bool line_mode = false;
  // Zones.
  uint32_t zones = 0;
  int32_t counters[2] = {0, 0};
  // Phrase state.
  std::string phrase;
  std::vector<Feature*> phrase_features;
  uint16_t phrase_words = 0;
  bool in_phrase = false;
  // Sentences being built.
  Sentence* open = nullptr;
  Sentence* last = nullptr;
  Sentence* paragraph = nullptr;
  // Leading text.
  std::string leading;
  bool leading_blank = false;
  bool leading_full = false;
  bool want_features = false;
  bool want_sentences = false;
  bool ranked_for_set = false;
  // Settings.
  uint16_t feature_type = 0;
  uint16_t kind_mask = kKindMask;
  uint16_t feature_prefs = 0;
  uint16_t factor_capital = 130, factor_number = 30, factor_class1 = 100, factor_class2 = 45,
           factor_class4 = 35, factor_phrase = 90;
  uint16_t summary_type = 0;
  uint16_t max_summary_length = 0;
  // The score from which SentenceScore treats a feature as significant; set by Rank.
  int64_t threshold = 0;
  uint32_t capabilities = 0;
  WordFind* default_stops = nullptr;
  WordFind* named_stops = nullptr;
  void* database = nullptr;
};

namespace {

KduLocale* Locale(Gsv* gsv) {
  return LocSessionLocale(gsv);
}

int Ctype(Gsv* gsv, unsigned char c) {
  return locCtype(Locale(gsv), c);
}

std::string Upper(Gsv* gsv, const std::string& text) {
  // Upper case can need more bytes than the input, so the buffer has four for each input byte and
  // eight to spare. If the conversion fails, the text is returned unchanged.
  std::vector<char> out(text.size() * 4 + 8, '\0');
  if (locUppercpy(Locale(gsv), out.data(), text.c_str(), static_cast<int>(out.size())) < 0)
    return text;
  out.back() = '\0';
  return std::string(out.data());
}

std::string TokenText(const ZynToken* t) {
  // A word may come without text of its own; payload1 then points to its characters as a
  // zero-terminated string.
  if (t->type == TOKEN_WORD && (t->text == nullptr || t->length <= 0) && t->payload1 != 0)
    return reinterpret_cast<const char*>(t->payload1);
  if (t->text == nullptr || t->length <= 0) return std::string();
  return std::string(t->text, static_cast<size_t>(t->length));
}

// ---- Stop words. ----

int StopTearDown(Gsv* gsv, uintptr_t) {
  DocPipePkg* pkg = gsv->docpipe;
  if (pkg == nullptr || pkg->stops == nullptr) return 0;
  SumStopCache* c = pkg->stops;
  // Detached before anything is freed, so that a later call of Stops cannot return the dead cache.
  pkg->stops = nullptr;
  if (c->default_set != nullptr) WordFindDestroy(c->default_set);
  for (auto& [path, set] : c->named) WordFindDestroy(set);
  delete c;
  return 0;
}

SumStopCache* Stops(Gsv* gsv) {
  DocPipePkg* pkg = DocPipePkgGet(gsv);
  if (pkg == nullptr) return nullptr;
  if (pkg->stops != nullptr) return pkg->stops;
  auto* c = new (std::nothrow) SumStopCache;
  // The cache is attached to the session only once its tear-down step is registered; without that
  // step nothing would free it.
  if (c == nullptr || UTL_push_destroy(gsv, StopTearDown, 0) != 0) {
    delete c;
    return nullptr;
  }
  pkg->stops = c;
  return c;
}

bool InSet(WordFind* set, const char* word) {
  int32_t value = 0;
  return set != nullptr && word != nullptr && WordFindLookup(set, word, &value) == 0;
}

void NoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, SUM_E_NOMEM);
}

// ---- Features. ----

Feature* FindOrMake(Sum* s, const std::string& key, const std::string& display) {
  auto it = s->by_key.find(key);
  if (it != s->by_key.end()) return it->second;
  // When the table is full, new keys get null while known keys are still found and counted, so
  // callers must test the result.
  if (s->features.size() >= kMaxFeatures) return nullptr;
  s->pool.emplace_back();
  Feature* f = &s->pool.back();
  f->key = key;
  // An empty display stands for "same as the key"; SumBuild reads it that way when it sets
  // FV_FLAG_NOSTEM. The display form is that of the first use and later uses do not change it.
  if (display != key) f->display = display;
  s->by_key.emplace(key, f);
  s->features.push_back(f);
  return f;
}

void Count(Feature* f) {
  // The count stops at kMaxCount instead of wrapping round to zero.
  if (f->count < kMaxCount) ++f->count;
}

// A letter or control byte rules a number out at once. Other signs are let through but do not make
// a number by themselves: "-5" and "1,200" pass, "-" does not.
bool IsNumber(Gsv* gsv, const char* w) {
  bool digit = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(w); *p; ++p) {
    int c = Ctype(gsv, *p);
    if (c & LOC_LETTER) return false;
    if (*p < 0x20 || *p == 0x7f) return false;
    if ((c & LOC_DIGIT) || *p == '.' || *p == ',') digit = true;
  }
  return digit;
}

void ResetWord(Sum* s) {
  s->base.clear();
  s->base_pending = false;
  s->skip = false;
  s->word_class = 0;
}

void PhraseAdd(Sum* s, const std::string& text, bool word, Feature* f) {
  if (!s->in_phrase) return;
  std::string piece = (word && s->phrase_words > 0 ? " " : "") + text;
  // A piece that would make the phrase too long is left out whole, but its word is still counted
  // below, so the word limit in PhraseStep sees the true number.
  if (s->phrase.size() + piece.size() < 252) s->phrase += piece;
  if (word) {
    // Stop words and words refused by a full table have no feature. They remain in the phrase text
    // but not among its components.
    if (f != nullptr) s->phrase_features.push_back(f);
    ++s->phrase_words;
  }
}

// The word step; the feature the word counted for, or null.
Feature* WordStep(Sum* s, const ZynToken* t, Sentence* sentence) {
  Gsv* gsv = s->gsv;
  if (t->type == TOKEN_WORDINFO) {
    // A TOKEN_WORDINFO counts nothing itself: it leaves class, skip mark and base form in the Sum
    // for the next word. The low half of payload2 says which facts are present, the high half and
    // payload3 hold them.
    uint32_t st = t->payload2 & 0xFFFF;
    uint32_t sf = (t->payload2 >> 16) & 0xFFFF;
    uint32_t b = t->payload3 & 0xFFFF;
    if ((st & 1) && (s->capabilities & 0x2000)) {
      uint16_t cls = (b & 1) ? 1 : (b & 2) ? 2 : (b & 0xC) ? 4 : 0;
      // The first matching bit wins, so a word with both bits 1 and 2 is given class 1.
      s->word_class = cls;
      if ((cls & 2) && sentence != nullptr) sentence->flags |= 1;
      if (cls != 0 && !(cls & s->kind_mask)) s->skip = true;
    }
    // Capability 4 means that the word information itself marks stop words; Configure then does
    // not ask for the default stop set.
    if ((st & 1) && (s->capabilities & 4) && (sf & 2)) s->skip = true;
    if ((st & 2) && t->payload1 != 0) {
      s->base.assign(reinterpret_cast<const char*>(t->payload1));
      if (s->base.size() > 255) s->base.resize(255);
      s->base_pending = true;
    }
    return nullptr;
  }
  std::string w = TokenText(t);
  if (w.empty()) return nullptr;
  Feature* found = nullptr;
  if (!s->skip && SumIsStop(s, w.c_str())) s->skip = true;
  if (!s->skip) {
    std::string upper = Upper(gsv, w);
    std::string key, display;
    // The key decides which words are counted together: the base form if one was given, else the
    // upper-case word under capability 1, else its stem. A word without a stem falls back to its
    // upper-case form.
    if (s->base_pending) {
      key = Upper(gsv, s->base);
      display = upper;
    } else if (s->capabilities & 1) {
      key = display = upper;
    } else {
      char stem[256] = "";
      locStemcpy(gsv, stem, w.c_str(), 255);
      stem[255] = '\0';
      key = stem[0] != '\0' ? stem : upper;
      display = upper;
    }
    uint16_t flags = s->word_class;
    unsigned char first = static_cast<unsigned char>(w[0]);
    if (Ctype(gsv, first) & LOC_UPPER) flags |= kFlagCapital;
    // Tested only when the first byte is not a letter, which saves the scan for ordinary words.
    if (!(Ctype(gsv, first) & LOC_LETTER) && IsNumber(gsv, w.c_str())) flags |= kFlagNumber;
    found = FindOrMake(s, key, display);
    if (found != nullptr) {
      found->flags |= flags;
      Count(found);
    }
  }
  // Skipped words are added too, with a null feature, so that the phrase text keeps its stop
  // words.
  if (s->in_phrase) PhraseAdd(s, w, true, found);
  // Done even for a skipped word, otherwise its skip mark, class or base would carry over to the
  // next one.
  ResetWord(s);
  return found;
}

// The phrase step for punctuation and noun phrases; the phrase's feature at its end.
Feature* PhraseStep(Sum* s, const ZynToken* t) {
  if (!(s->kind_mask & kFlagPhrase)) return nullptr;
  if (t->type == TOKEN_PUNCT) {
    PhraseAdd(s, TokenText(t), false, nullptr);
    return nullptr;
  }
  uint32_t mode = t->payload2 & 0xFFFF;
  // Mode 0 starts afresh, so a phrase that never got its end mark is dropped here.
  if (mode == 0) {
    s->phrase.clear();
    s->phrase_features.clear();
    s->phrase_words = 0;
    s->in_phrase = true;
    return nullptr;
  }
  Feature* f = nullptr;
  if ((mode & 1) && s->in_phrase) {
    // Phrases of up to four words are counted; longer ones are read to their end and dropped.
    if (!s->phrase.empty() && s->phrase_words < 5) {
      std::string key = Upper(s->gsv, s->phrase);
      bool fresh = s->by_key.find(key) == s->by_key.end();
      f = FindOrMake(s, key, key);
      if (f != nullptr) {
        f->flags |= kFlagPhrase;
        Count(f);
        // The components are taken from the first use only; they are what Correct later takes the
        // phrase's count from.
        if (fresh) {
          f->components = s->phrase_features;
          f->words = s->phrase_words;
        }
      }
    }
    s->in_phrase = false;
  }
  return f;
}

// ---- Sentences. ----

void Finish(Sum* s) {
  if (s->open != nullptr) s->last = s->open;
  s->open = nullptr;
  // A sentence with a proper end shows that running text has begun, so the search for header lines
  // stops.
  if (s->line_mode && s->last != nullptr && (s->last->flags & 2)) s->line_mode = false;
}

void AddToken(Sentence* sentence, const ZynToken* t, Feature* f) {
  SentTok st;
  st.feature = f;
  st.type = t->type;
  st.mode = static_cast<uint16_t>(t->payload2 & 0xFFFF);
  st.text = TokenText(t);
  // Cut before bytes is raised, so the sentence's size agrees with what is stored.
  if (st.text.size() > kMaxTokenText) st.text.resize(kMaxTokenText);
  sentence->bytes += static_cast<uint32_t>(st.text.size());
  if (t->type == TOKEN_WORD) ++sentence->words;
  if (t->type == TOKEN_PUNCT) ++sentence->puncts;
  if (f != nullptr) ++sentence->feature_tokens;
  sentence->tokens.push_back(std::move(st));
}

bool BlockTag(const std::string& text) {
  // Takes off "<" or "</" and the last character: "</P>" gives from = 2 and a name of 4 - 2 - 1 =
  // 1 byte, "P". The name is compared without regard to case.
  size_t from = text.rfind("</", 0) == 0 ? 2 : text.rfind("<", 0) == 0 ? 1 : 0;
  if (text.size() < from + 1) return false;
  std::string name = text.substr(from, text.size() - from - 1);
  for (const char* tag : kBlockTags)
    if (strcasecmp(tag, name.c_str()) == 0) return true;
  return false;
}

void SentenceStep(Sum* s, const ZynToken* t, Feature* f) {
  uint16_t type = t->type;
  if (type == TOKEN_PARA) {
    Finish(s);
    // With no current paragraph, the next sentence opened becomes the first of a new one, which
    // earns it a bonus in SentenceScore.
    s->paragraph = nullptr;
    return;
  }
  if (type == TOKEN_MARKUP) {
    if (BlockTag(TokenText(t))) {
      Finish(s);
      s->paragraph = nullptr;
    }
    return;
  }
  // White space and line breaks do not open a sentence. Once kMaxSentences is reached none is
  // opened, and the tokens that follow fall out at the null test below.
  if (s->open == nullptr &&
      (type == TOKEN_WORD || type == TOKEN_PUNCT || type == TOKEN_NOUNPHRASE) &&
      s->sentences.size() < kMaxSentences) {
    s->sentences.emplace_back();
    Sentence* n = &s->sentences.back();
    n->index = static_cast<uint32_t>(s->sentences.size() - 1);
    if (s->paragraph == nullptr) s->paragraph = n;
    n->first = s->paragraph;
    s->open = n;
  }
  if (s->open == nullptr) return;
  // The end token is added whatever the size so far, and marks the sentence complete; one closed
  // by a paragraph or block tag stays incomplete and scores low.
  if (type == TOKEN_SENT) {
    AddToken(s->open, t, nullptr);
    s->open->flags |= 2;
    Finish(s);
    return;
  }
  // The size is tested before adding, so the last token may pass the limit: at 999 bytes one more
  // token of up to 256 still goes in.
  if ((type == TOKEN_WORD || type == TOKEN_PUNCT || type == TOKEN_NEWLINE || type == TOKEN_WHITE ||
       type == TOKEN_NOUNPHRASE) &&
      s->open->bytes < kMaxSentenceBytes)
    AddToken(s->open, t, f);
}

// Normalises a token's text for output; *blank tells whether the output so far ends in a blank.
std::string Normal(Gsv* gsv, uint16_t type, const std::string& text, bool* blank) {
  bool spacing = type == TOKEN_WHITE || type == TOKEN_PUNCT || type == TOKEN_NEWLINE ||
                 type == TOKEN_SENT || type == TOKEN_PARA;
  std::string out;
  if (!spacing) {
    out = text;
  } else if (text.size() > 1) {
    // A run of blanks and control characters shrinks to one blank, or to none if the output
    // already ends in one: after a word " \n " gives " ", and a second white token gives nothing.
    bool b = *blank;
    for (unsigned char c : text) {
      bool space = c < 0x20 || c == 0x7f || (Ctype(gsv, c) & LOC_WHITE);
      if (space) {
        if (!b) out += ' ';
        b = true;
      } else {
        out += static_cast<char>(c);
        b = false;
      }
    }
  } else if (text.size() == 1) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    bool space = c < 0x20 || c == 0x7f || (Ctype(gsv, c) & LOC_WHITE);
    if (type == TOKEN_WHITE || type == TOKEN_NEWLINE || (type == TOKEN_PUNCT && space))
      out = *blank ? "" : " ";
    else if (space && *blank)
      out = "";
    else
      out = text;
  }
  // An empty result leaves *blank alone, since the end of the output has not changed.
  if (!out.empty()) *blank = out.back() == ' ';
  return out;
}

void Leading(Sum* s, const ZynToken* t) {
  // The range test relies on the token codes: those from TOKEN_PARA to TOKEN_WHITE are the ones
  // that carry text here.
  if (s->leading_full || t->type < TOKEN_PARA || t->type > TOKEN_WHITE) return;
  uint32_t limit = s->max_summary_length != 0 ? s->max_summary_length : 0xFFFF;
  std::string piece = Normal(s->gsv, t->type, TokenText(t), &s->leading_blank);
  s->leading += piece;
  // Pieces go in whole, so the text can run past the limit; SumBuild makes the exact cut.
  if (s->leading.size() >= limit) s->leading_full = true;
}

// Steps 2 to 4 of one token.
void Process(Sum* s, const ZynToken* t) {
  uint16_t type = t->type;
  if (type == TOKEN_ZONE) {
    const char* name = reinterpret_cast<const char*>(t->payload1);
    bool end = (t->payload2 & 0xFFFF) != 0;
    for (const Zone& z : kZones) {
      if (name == nullptr || strcasecmp(name, z.name) != 0) continue;
      if (!end) {
        if (z.counter >= 0) ++s->counters[z.counter];
        s->zones |= z.sets;
        s->zones &= ~z.clears;
        s->line_mode = false;
      } else if (z.counter >= 0) {
        // A nested zone is left only at its last end mark: after two starts and one end the
        // counter is 1 and the bit stays. An end without a start finds 0 and does nothing.
        if (s->counters[z.counter] > 0 && --s->counters[z.counter] == 0) s->zones &= ~z.sets;
      } else {
        s->zones &= ~z.sets;
      }
    }
    return;
  }
  // Zone marks are handled above this test; placed after it, an end mark could never switch the
  // text back on.
  if (s->zones != 0) return;
  // The feature step comes first because the sentence step stores its result with the token, for
  // scoring and highlighting later.
  Feature* f = nullptr;
  if (s->want_features) {
    if (type == TOKEN_WORD || type == TOKEN_WORDINFO)
      f = WordStep(s, t, s->open);
    else if (type == TOKEN_PUNCT || type == TOKEN_NOUNPHRASE)
      f = PhraseStep(s, t);
  }
  if (s->want_sentences) {
    if (s->summary_type == 1 || s->summary_type == 2)
      SentenceStep(s, t, f);
    else if (s->summary_type == 3)
      Leading(s, t);
  }
}

// ---- Line mode. ----

uint32_t NewLines(const ZynToken* t) {
  if (t->type == TOKEN_NEWLINE) return 1;
  std::string text = TokenText(t);
  size_t at = text.find_first_of("\n\r");
  if (at == std::string::npos) return 0;
  // Only the kind of break that comes first is counted, so "\r\n\r\n" gives 2 and not 4.
  char c = text[at];
  return static_cast<uint32_t>(std::count(text.begin() + static_cast<long>(at), text.end(), c));
}

bool IsWhite(Gsv* gsv, const Held& h) {
  if (h.token.type == TOKEN_WHITE) return true;
  if (h.text.empty()) return false;
  return (Ctype(gsv, static_cast<unsigned char>(h.text[0])) & LOC_WHITE) != 0;
}

void CheckLine(Sum* s) {
  s->line_checked = true;
  const std::vector<Held>& l = s->line;
  bool header = false;
  if (!l.empty()) {
    bool starts_white = IsWhite(s->gsv, l[0]);
    if (starts_white) {
      // A line starting with white space is a header only as the continuation of one, and only if
      // something other than a break follows the white space.
      header = s->continuation && l.size() > 1 && NewLines(&l[1].token) == 0;
    } else {
      for (size_t i = 1; i < l.size(); ++i) {
        if (IsWhite(s->gsv, l[i])) {
          const std::string& before = l[i - 1].text;
          // Only the first white token matters. In "Subject: x" the token before it is ":", which
          // makes a header; in "see note: x" it is "see", which does not.
          header = !before.empty() && before[0] == ':';
          break;
        }
      }
    }
  }
  s->line_header = header;
  if (header) {
    ++s->header_lines;
  } else {
    // A line made of a single token, such as a bare line break, is not counted as normal text.
    if (l.size() > 1) ++s->normal_lines;
  }
}

void Replay(Sum* s) {
  // The held tokens are moved out first, so the Sum's own line is already empty while Process
  // runs.
  std::vector<Held> held = std::move(s->line);
  s->line.clear();
  for (Held& h : held) {
    // The pointers are set only now, when the strings have their final place; a string moved
    // earlier may have changed its address.
    h.token.text = h.text.empty() ? nullptr : h.text.data();
    h.token.length = static_cast<int32_t>(h.text.size());
    if (h.token.type == TOKEN_WORD || h.token.type == TOKEN_WORDINFO)
      h.token.payload1 = h.word.empty() ? 0 : reinterpret_cast<uintptr_t>(h.word.c_str());
    Process(s, &h.token);
  }
}

void EndLineMode(Sum* s) {
  s->line_mode = false;
  // A line not yet judged has line_header false and is therefore replayed as ordinary text; only
  // the rest of a known header is dropped.
  if (!s->line_header) Replay(s);
  s->line.clear();
}

void LineToken(Sum* s, const ZynToken* t) {
  uint32_t breaks = NewLines(t);
  if (!s->line_checked) {
    Held h;
    h.token = *t;
    h.text = TokenText(t);
    if ((t->type == TOKEN_WORD || t->type == TOKEN_WORDINFO) && t->payload1 != 0)
      h.word = reinterpret_cast<const char*>(t->payload1);
    s->line.push_back(std::move(h));
    // A line is judged at its break or at its eighth token, whichever comes first, so a header's
    // colon must show within eight tokens.
    if (s->line.size() < 8 && breaks == 0) return;
    CheckLine(s);
    if (s->line_header) {
      // Only the line break of a header line is processed.
      if (breaks > 0) {
        Held last = std::move(s->line.back());
        s->line.clear();
        s->line.push_back(std::move(last));
        Replay(s);
      } else {
        s->line.clear();
      }
    } else {
      Replay(s);
    }
  } else if (!s->line_header || breaks > 0) {
    Process(s, t);
  }
  if (breaks == 0) return;
  // A line break: the next line starts.
  bool was_header = s->line_header;
  s->line.clear();
  s->line_checked = false;
  s->line_header = false;
  // Two or more breaks mean a blank line, after which an indented line no longer continues the
  // header.
  s->continuation = was_header && breaks < 2;
  // Line mode ends with the first ordinary line after a header, or after seven ordinary lines if
  // the document shows no header at all.
  if ((s->header_lines > 0 && !was_header) || s->normal_lines >= 7) s->line_mode = false;
}

// ---- Ranking and scoring. ----

int64_t Log2Floor(uint64_t v) {
  // Gives the place of the highest set bit: 5 is halved to 2, 1 and 0, which leaves n at 2. Zero
  // gives 0, not -1.
  int64_t n = -1;
  while (v != 0) {
    v >>= 1;
    ++n;
  }
  return n < 0 ? 0 : n;
}

void Score(Sum* s, Feature* f) {
  uint64_t c = f->effective();
  if (c == 0) {
    f->score = 0;
    return;
  }
  // The score grows with the logarithm of the count: a count of 3 gives 3 * 3 + 1 = 10, log 3,
  // score 300; with the capital factor 130 it becomes 390. A count of 1 gives 100.
  int64_t score = Log2Floor(c * c + 1) * 100;
  uint16_t factor = 0;
  // Only the first matching factor applies, so a capitalised word keeps the capital factor
  // whatever its class. Without a factor the score stays as it is.
  if (f->flags & kFlagCapital)
    factor = s->factor_capital;
  else if (f->flags & kFlagNumber)
    factor = s->factor_number;
  else if (f->flags & 1)
    factor = s->factor_class1;
  else if (f->flags & 2)
    factor = s->factor_class2;
  else if (f->flags & 4)
    factor = s->factor_class4;
  else if (f->flags & kFlagPhrase)
    factor = s->factor_phrase;
  if (factor != 0) score = score * factor / 100;
  f->score = score;
}

bool Before(const Feature* a, const Feature* b) {
  // Equal scores are settled by count, words of a phrase, key length and last the key itself. Keys
  // are unique, so the order does not depend on the order of arrival.
  if (a->score != b->score) return a->score > b->score;
  if (a->effective() != b->effective()) return a->effective() > b->effective();
  if ((a->flags & kFlagPhrase) && (b->flags & kFlagPhrase) && a->words != b->words)
    return a->words > b->words;
  if (a->key.size() != b->key.size()) return a->key.size() > b->key.size();
  return a->key < b->key;
}

void RankAll(Sum* s) {
  for (Feature* f : s->features) Score(s, f);
  std::stable_sort(s->features.begin(), s->features.end(), Before);
}

void Correct(Sum* s, size_t over) {
  // Each call starts from the plain counts, so corrections of earlier calls do not add up.
  for (Feature* f : s->features) f->corrected = -1;
  for (size_t i = 0; i < over && i < s->features.size(); ++i) {
    Feature* p = s->features[i];
    if (!(p->flags & kFlagPhrase)) continue;
    for (Feature* w : p->components) {
      // Uses inside a phrase are taken off its words, so that the same text does not count twice:
      // a word counted 5 times with a phrase counted 3 times keeps 2. The result does not go below
      // 0.
      int32_t base = w->corrected >= 0 ? w->corrected : w->count;
      w->corrected = std::max<int32_t>(0, base - p->count);
    }
  }
}

void Rank(Sum* s, size_t n) {
  RankAll(s);
  if (s->feature_prefs & 2) {
    // The first correction takes every phrase into account. The rounds below narrow it to the
    // phrases among the top n, so that words do not lose counts to phrases ranked too low to be
    // used.
    Correct(s, s->features.size());
    RankAll(s);
    for (int round = 0; round < 2; ++round) {
      size_t top = std::min(n, s->features.size());
      bool phrase = false;
      for (size_t i = 0; i < top; ++i)
        if (s->features[i]->flags & kFlagPhrase) phrase = true;
      // With no phrase at the top the current correction is kept.
      if (!phrase) break;
      Correct(s, top);
      RankAll(s);
    }
  }
  // One above the score at a quarter of the ranking: with 40 features that is the score at index
  // 10, which a feature must beat to be significant.
  s->threshold = s->features.empty() ? 0 : s->features[s->features.size() / 4]->score + 1;
}

int64_t Proximity(int64_t gap, int64_t score) {
  // The bonus shrinks with distance, in whole numbers: gap 0 gives 20 times the score, gap 1 gives
  // 35 / 2 = 17 times, gap 7 twice. Callers make sure that gap is below 8.
  return ((8 - gap) * 5 / 2) * score;
}

int64_t SentenceScore(Sum* s, Sentence* st, size_t total) {
  if (st->score >= 0) return st->score;
  int64_t score = 0;
  // Incomplete sentences, those under five words and, with capability 0x2000, those without a
  // class-2 word get just their word count, which keeps them usable but normally far behind the
  // rest.
  if (((s->capabilities & 0x2000) && !(st->flags & 1)) || !(st->flags & 2) || st->words < 5) {
    score = std::min<int64_t>(st->words, 100);
  } else {
    // since counts the tokens after the last significant word. The start value 1000 stands for "no
    // neighbour" and is too large to earn a proximity bonus.
    int64_t since = 1000, g1 = 1000, g2 = 1000, gap = 1000;
    int significant = 0;
    int64_t last_score = 0;
    for (const SentTok& t : st->tokens) {
      if (t.feature == nullptr || t.type == TOKEN_NOUNPHRASE) {
        ++since;
        continue;
      }
      int64_t sc = t.feature->score < 0 ? 0 : t.feature->score;
      last_score = sc;
      score += 100 * sc;
      if (sc >= s->threshold) {
        score += 50 * sc;
        g2 = g1;
        g1 = since;
        // The smaller of the two latest distances counts, so a word also profits from a close pair
        // just before it.
        gap = std::min(g1, g2);
        if (significant > 0 && gap < 8) score += Proximity(gap, sc);
        ++significant;
        since = 0;
      } else {
        ++since;
      }
    }
    // The last feature of the sentence gets the proximity bonus once more if it is above the
    // threshold.
    if (last_score > s->threshold && gap < 8) score += Proximity(gap, last_score);
    score /= 10;
    // Evens out the length: with 10 words the score is divided by the log of 101, which is 6.
    int64_t d = Log2Floor(uint64_t{st->words} * st->words + 1);
    if (d > 0) score /= d;
    // From 26 words on each word over 25 costs one word's share: 30 words lose about 5/30 of the
    // score.
    if (st->words >= 26) score -= score / st->words * (st->words - 25);
    if (st->first == st) score += score / 2;
  }
  uint32_t i = st->index;
  if (i < 40) {
    // Earlier sentences weigh more. The factor falls from 20 at index 0 towards 10: with 10
    // sentences, index 5 gives (200 - 50) / 10 = 15. From index 40 on it is 10.
    int64_t m = std::min<int64_t>(static_cast<int64_t>(total), 40);
    score = score * ((200 - static_cast<int64_t>(i) * 100 / m) / 10);
  } else {
    score *= 10;
  }
  // The score is printed as an int in WriteSentence, so it is held within that range.
  if (score > INT32_MAX) score = INT32_MAX;
  st->score = score;
  return score;
}

int64_t Hash(Sum* s, Sentence* st) {
  if (st->hash >= 0) return st->hash;
  uint32_t w = 0, f = 0;
  std::vector<const Feature*> seen;
  for (const SentTok& t : st->tokens) {
    // The hashes are added up, so word order does not matter. The word sum goes into the high 16
    // bits, the sum over distinct features into the low 16.
    if (t.type == TOKEN_WORD) w += UTL_strihash(s->gsv, t.text.c_str());
    if (t.feature != nullptr && std::find(seen.begin(), seen.end(), t.feature) == seen.end()) {
      seen.push_back(t.feature);
      f += UTL_strhash(s->gsv, t.feature->key.c_str());
    }
  }
  st->hash = static_cast<int64_t>((uint64_t{w & 0xFFFF} << 16) | (f & 0xFFFF));
  return st->hash;
}

bool Duplicate(Sum* s, Sentence* cand, const std::vector<Sentence*>& chosen) {
  uint32_t h = static_cast<uint32_t>(Hash(s, cand));
  // A sentence without words and features hashes to 0 and is not compared, so such sentences do
  // not push each other out.
  if (h == 0) return false;
  for (Sentence* c : chosen) {
    uint32_t g = static_cast<uint32_t>(Hash(s, c));
    if (g == 0) continue;
    if ((h >> 16) == (g >> 16)) return true;
    // Equal features with different words count as a repeat only for a candidate with more than
    // three feature tokens; with fewer, two different sentences could easily agree.
    if ((h & 0xFFFF) == (g & 0xFFFF) && (h & 0xFFFF) != 0 && cand->feature_tokens > 3) return true;
  }
  return false;
}

// ---- Output. ----

struct Store {
  // The output tokens point into these strings. A deque does not move them as more are added, and
  // SumResult keeps the Store until SumResultRelease.
  std::deque<std::string> texts;
};

struct Writer {
  Gsv* gsv;
  std::vector<SumOutToken> tokens;
  Store* store;
  bool blank = false;
  void Put(uint16_t type, const std::string& text, uint8_t flags = 0) {
    store->texts.push_back(text);
    SumOutToken t{};
    t.type = type;
    t.flags = flags;
    t.text = store->texts.back().data();
    t.length = static_cast<int32_t>(text.size());
    tokens.push_back(t);
  }
};

void Separator(Writer* w, int format, bool between, bool other_paragraph) {
  switch (format) {
    case 0:
      if (between) w->Put(TOKEN_PUNCT, " ");
      break;
    case 1:
      if (!between || other_paragraph)
        w->Put(TOKEN_PARA, "\n\n");
      else
        w->Put(TOKEN_WHITE, " ");
      break;
    default:
      w->Put(TOKEN_PARA, "\n\n");
      break;
  }
  // Tells Normal that the output ends in a blank, so that white space at the start of the next
  // sentence is dropped.
  w->blank = true;
}

void WriteSentence(Sum* s, Writer* w, Sentence* st, int64_t limit, int64_t hl, bool markup) {
  if (markup) {
    char head[32];
    snprintf(head, sizeof head, "<%4d> ", static_cast<int>(st->score));
    w->Put(TOKEN_MARKUP, head);
  }
  int64_t written = 0;
  int64_t phrase_hl = -1;  // inside a noun phrase: its feature's score
  for (size_t i = 0; i < st->tokens.size(); ++i) {
    const SentTok& t = st->tokens[i];
    if (t.type == TOKEN_NOUNPHRASE) {
      if ((t.mode & 1) == 0) {
        phrase_hl = 0;
        // The phrase's feature hangs on its end token, so its score is fetched ahead here; the
        // words in between need it for highlighting.
        for (size_t k = i + 1; k < st->tokens.size(); ++k) {
          const SentTok& e = st->tokens[k];
          if (e.type == TOKEN_NOUNPHRASE && (e.mode & 1)) {
            if (e.feature != nullptr) phrase_hl = e.feature->score;
            break;
          }
        }
      } else {
        phrase_hl = -1;
      }
      continue;
    }
    bool blank = w->blank;
    std::string text = Normal(s->gsv, t.type, t.text, &blank);
    if (text.empty()) continue;
    // Three bytes are kept back for the dots. With a limit of 20 and 12 bytes written, a token of
    // 5 gives 12 + 5 + 3 = 20 and is replaced by "...".
    if (written + static_cast<int64_t>(text.size()) + 3 >= limit) {
      w->Put(TOKEN_PUNCT, "...");
      w->blank = false;
      return;
    }
    uint8_t flags = 0;
    // A token is highlighted for its own feature or, if it is a word, for the phrase round it.
    // Outside phrases phrase_hl is -1 and cannot reach hl.
    if (hl >= 0 && ((t.feature != nullptr && t.feature->score >= hl) ||
                    (t.type == TOKEN_WORD && phrase_hl >= hl)))
      flags = 0x40;
    w->Put(t.type == TOKEN_SENT ? TOKEN_PUNCT : t.type, text, flags);
    w->blank = blank;
    written += static_cast<int64_t>(text.size());
  }
}

uint32_t Wanted(int32_t n, size_t total) {
  // A negative number is a percentage: -25 of 40 gives 10, and anything below -100 counts as 100.
  // Widening before the sign change avoids overflow for the smallest int32_t.
  if (n < 0) {
    int64_t pct = std::min<int64_t>(-static_cast<int64_t>(n), 100);
    return static_cast<uint32_t>(static_cast<int64_t>(total) * pct / 100);
  }
  return static_cast<uint32_t>(std::min<int64_t>(n, static_cast<int64_t>(total)));
}

void FreeStops(Sum* s) {
  // Only the pointers are dropped; the sets belong to the session's cache and may serve other
  // Sums.
  s->default_stops = nullptr;
  s->named_stops = nullptr;
}

int Configure(Gsv* gsv, Sum* s, const SumOptions* o) {
  s->feature_type = o != nullptr ? o->feature_type : 0;
  s->feature_prefs = o != nullptr ? o->feature_prefs : 0;
  s->summary_type = o != nullptr ? o->summary_type : 0;
  s->max_summary_length = o != nullptr ? o->max_summary_length : 0;
  s->capabilities = o != nullptr ? o->capabilities : 0;
  s->database = o != nullptr ? o->database : nullptr;
  s->kind_mask = kKindMask;
  s->factor_phrase = (s->feature_prefs & 1) ? 150 : 90;
  // Summary type 1 ranks sentences by their features, so features are collected even if no feature
  // list was asked for.
  s->want_features = s->feature_type != 0 || s->summary_type == 1;
  s->want_sentences = s->summary_type != 0;
  s->line_mode = (s->feature_prefs & 4) != 0;
  FreeStops(s);
  if (s->want_features) {
    // The default set is left out under capability 4, where WordStep takes stop words from the
    // word information.
    if (SumStopLoad(s, !(s->capabilities & 4), o != nullptr ? o->feature_stops : nullptr) != 0) {
      FreeStops(s);
      return -2;
    }
  }
  (void)gsv;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int SumNew(Gsv* gsv, Sum** out, const SumOptions* options) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (Stops(gsv) == nullptr) return -2;
  auto* s = new (std::nothrow) Sum;
  if (s == nullptr) {
    NoMemory(gsv);
    return -2;
  }
  s->gsv = gsv;
  if (SumInit(gsv, s, options) != 0) {
    delete s;
    return -2;
  }
  *out = s;
  return 0;
}

ZYN_API void SumClear(Gsv*, Sum* s) {
  if (s == nullptr) return;
  // Clears what was gathered from the document and leaves the settings. The pointers into pool and
  // sentences are dropped in the same call, as they are dangling once those are empty.
  s->by_key.clear();
  s->features.clear();
  s->pool.clear();
  s->sentences.clear();
  s->open = s->last = s->paragraph = nullptr;
  ResetWord(s);
  s->line.clear();
  s->line_checked = s->line_header = s->continuation = false;
  s->header_lines = s->normal_lines = 0;
  s->zones = 0;
  s->counters[0] = s->counters[1] = 0;
  s->phrase.clear();
  s->phrase_features.clear();
  s->phrase_words = 0;
  s->in_phrase = false;
  s->leading.clear();
  s->leading_blank = false;
  s->leading_full = false;
  s->threshold = 0;
}

ZYN_API int SumInit(Gsv* gsv, Sum* s, const SumOptions* options) {
  if (s == nullptr) return -2;
  try {
    // Clearing first lets the same Sum be set up again for another document with other options.
    SumClear(gsv, s);
    return Configure(gsv, s, options);
  } catch (const std::bad_alloc&) {
    NoMemory(gsv);
    return -2;
  }
}

ZYN_API void SumFree(Gsv* gsv, Sum* s) {
  if (s == nullptr) return;
  SumClear(gsv, s);
  delete s;
}

ZYN_API int SumToken(Gsv* gsv, Sum* s, const ZynToken* t) {
  if (s == nullptr || t == nullptr) return -2;
  // With neither features nor sentences wanted, tokens are accepted and ignored.
  if (!s->want_features && !s->want_sentences) return 0;
  try {
    if (t->type == TOKEN_EOF) {
      if (s->line_mode) EndLineMode(s);
      return 0;
    }
    if (s->line_mode && s->zones == 0 && t->type != TOKEN_ZONE) {
      LineToken(s, t);
      if (!s->line_mode) EndLineMode(s);
    } else {
      // A zone mark must not overtake the tokens held before it, so these are processed first,
      // still under the old zones.
      if (s->line_mode && !s->line.empty()) EndLineMode(s);
      Process(s, t);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    NoMemory(gsv);
    return -2;
  }
}

ZYN_API void SumResultRelease(Gsv* gsv, SumResult* r) {
  if (r == nullptr) return;
  FvFtrListFree(gsv, r->features);
  HEAP_free_huge(gsv, nullptr, r->tokens);
  // Frees the strings that the tokens' text pointers refer to, so callers must be done with the
  // tokens by then.
  delete static_cast<Store*>(r->store);
  *r = SumResult{};
}

ZYN_API int SumBuild(Gsv* gsv, Sum* s, const SumSettings* settings, SumResult* result) {
  if (result != nullptr) *result = SumResult{};
  if (s == nullptr || settings == nullptr || result == nullptr) return -2;
  try {
    // Text still held for an undecided line would otherwise be missing if no TOKEN_EOF was fed.
    if (s->line_mode) EndLineMode(s);
    auto* store = new Store;
    // Handed to the result at once, so that the clean-up in the catch block frees it too.
    result->store = store;
    Writer w{gsv, {}, store};
    const size_t total = s->sentences.size();
    if (s->summary_type == 1 || s->summary_type == 2) {
      uint32_t n = Wanted(settings->num_sentences, total);
      int64_t limit = settings->max_sentence_length > 0 ? settings->max_sentence_length : 2048;
      int64_t summary_limit =
          settings->max_summary_length > 0 ? settings->max_summary_length : INT64_MAX;
      std::vector<Sentence*> order;
      for (Sentence& st : s->sentences) order.push_back(&st);
      if (s->summary_type == 1) {
        // Must come before the sentences are scored: SentenceScore uses the feature scores and the
        // threshold and keeps its first result.
        Rank(s, static_cast<size_t>(std::max(settings->num_features, 0)));
        for (Sentence* st : order) SentenceScore(s, st, total);
        std::stable_sort(order.begin(), order.end(), [](const Sentence* a, const Sentence* b) {
          return a->score != b->score ? a->score > b->score : a->index < b->index;
        });
      }
      std::vector<Sentence*> chosen;
      int64_t bytes = 0;
      for (Sentence* st : order) {
        // The size is tested before a sentence is added, so the last one chosen may go past the
        // limit.
        if (chosen.size() >= n || bytes >= summary_limit) break;
        if (Duplicate(s, st, chosen)) continue;
        chosen.push_back(st);
        bytes += st->bytes;
      }
      // Type 1 chose by score and goes back to document order here; type 2 never left it and
      // simply takes the first n sentences that are no repeats.
      if (s->summary_type == 1)
        std::sort(chosen.begin(), chosen.end(),
                  [](const Sentence* a, const Sentence* b) { return a->index < b->index; });
      int format = settings->sentence_format;
      // Format 3 leaves the choice to the length: more than 12 wanted sentences run on within
      // their paragraphs, fewer stand apart.
      if (format == 3) format = n > 12 ? 1 : 2;
      int64_t hl = -1;
      if (!s->features.empty() && settings->num_hl_features != 0) {
        if (s->summary_type != 1) Rank(s, static_cast<size_t>(std::max(settings->num_features, 0)));
        // A negative number means automatic: three features for each wanted sentence, at most 20.
        // Four sentences give 12, ten give 20. Features that tie with the last one are highlighted
        // as well.
        size_t k = settings->num_hl_features > 0
                       ? std::min<size_t>(static_cast<size_t>(settings->num_hl_features),
                                          s->features.size())
                       : std::min<size_t>({s->features.size(), size_t{3} * n, size_t{20}});
        if (k > 0) hl = s->features[k - 1]->score;
      }
      for (size_t i = 0; i < chosen.size(); ++i) {
        if (i > 0) Separator(&w, format, true, chosen[i]->first != chosen[i - 1]->first);
        // Type 2 does not need the score to choose; it is worked out here for the markup head.
        if (s->summary_type == 2) SentenceScore(s, chosen[i], total);
        WriteSentence(s, &w, chosen[i], limit, hl, (settings->markup_level & 1) != 0);
      }
      if (!chosen.empty() && format != 0) Separator(&w, format, false, false);
    } else if (s->summary_type == 3) {
      size_t n = s->leading.size();
      if (settings->max_summary_length > 0)
        n = std::min<size_t>(n, static_cast<size_t>(settings->max_summary_length));
      // The leading text goes out in pieces of 512 bytes: 1200 bytes give 512, 512 and 176.
      for (size_t at = 0; at < n; at += 512)
        w.Put(TOKEN_SUM_LEADING, s->leading.substr(at, std::min<size_t>(512, n - at)));
    }
    if (s->feature_type != 0) {
      uint32_t n = Wanted(settings->num_features, s->features.size());
      // Ranked again because n may differ from the number used for the sentences, and the phrase
      // correction depends on it.
      Rank(s, n);
      if (FvFtrListNew(gsv, nullptr, &result->features) != 0) throw std::bad_alloc();
      uint32_t taken = 0;
      for (Feature* f : s->features) {
        if (taken >= n) break;
        // The list is sorted by score, so everything after this feature is below 1 too. A word
        // whose uses all lie in phrases ends up here with 0.
        if (f->score < 1) break;
        std::string text = f->key;
        if (settings->markup_level & 2) {
          char head[32];
          snprintf(head, sizeof head, "<%4d> ", static_cast<int>(f->score));
          text = head + f->key;
        }
        FvFtrEntry e{};
        // text lives for this round only, so the pointer is good for the append call and no
        // longer.
        e.text = text.data();
        e.alt_text = f->display.empty() ? nullptr : const_cast<char*>(f->display.c_str());
        // Number goes before phrase and phrase before word; only words pass on their class and
        // capital bits.
        if (f->flags & kFlagNumber) {
          e.kind = FV_KIND_NUMBER;
        } else if (f->flags & kFlagPhrase) {
          e.kind = FV_KIND_PHRASE;
        } else {
          e.kind = FV_KIND_WORD;
          e.flags = f->flags & 0x0F;
        }
        if (f->display.empty()) e.flags |= FV_FLAG_NOSTEM;
        e.weight = f->effective();
        // Failures of the list are thrown as bad_alloc, so that they share the message and
        // clean-up below.
        if (FvFtrListAppend(gsv, result->features, &e, nullptr) != 0) throw std::bad_alloc();
        ++taken;
      }
    }
    // The result's count has 16 bits, so tokens beyond 65535 are left out.
    size_t count = std::min<size_t>(w.tokens.size(), 0xFFFF);
    if (count > 0) {
      result->tokens = static_cast<SumOutToken*>(HEAP_alloc_huge(
          gsv, nullptr, static_cast<uint32_t>(count * sizeof(SumOutToken)), HEAP_NO_COLOR));
      if (result->tokens == nullptr) throw std::bad_alloc();
      memcpy(result->tokens, w.tokens.data(), count * sizeof(SumOutToken));
    }
    result->count = static_cast<uint16_t>(count);
    return 0;
  } catch (const std::bad_alloc&) {
    NoMemory(gsv);
    SumResultRelease(gsv, result);
    return -2;
  }
}

ZYN_API int SumStopLoad(Sum* s, int default_wanted, const char* path) {
  if (s == nullptr) return -2;
  Gsv* gsv = s->gsv;
  SumStopCache* c = Stops(gsv);
  if (c == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, SUM_E_STOPS);
    return -2;
  }
  try {
    if (default_wanted) {
      if (!c->default_tried) {
        // Marked before the attempt, so the file is looked for once in a session whether or not it
        // loads.
        c->default_tried = true;
        char found[IO_NAME_SIZE] = "";
        char name[32];
        snprintf(name, sizeof name, "%s.%s", "zyn20", "stp");
        // Along the data path, else among the installation's product files.
        if ((IO_findfile(gsv, nullptr, name, found, 2) != 0 &&
             IO_findfile(gsv, nullptr, name, found, 5) != 0 &&
             IO_findfile(gsv, nullptr, name, found, 4) != 0) ||
            WordFindCreateFromFile(gsv, found, &c->default_set) != 0) {
          c->default_set = nullptr;
          c->default_failed = true;
          MSG_message(gsv, MCLASS_ERROR, SUM_E_NO_STOPS, name);
        }
      }
      // The first caller gets both messages, the file's name and the general one; later callers
      // get only the general one, without another search.
      if (c->default_failed) {
        MSG_message(gsv, MCLASS_ERROR, SUM_E_STOPS);
        return -2;
      }
      s->default_stops = c->default_set;
    }
    if (path != nullptr && path[0] != '\0') {
      auto it = c->named.find(path);
      if (it == c->named.end()) {
        WordFind* set = nullptr;
        // Unlike the default set, a named set that fails is not remembered and is tried again on
        // the next call.
        if (WordFindCreateFromFile(gsv, path, &set) != 0) {
          MSG_message(gsv, MCLASS_ERROR, SUM_E_STOPS);
          return -2;
        }
        it = c->named.emplace(path, set).first;
      }
      s->named_stops = it->second;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    NoMemory(gsv);
    return -2;
  }
}

ZYN_API int SumIsStop(Sum* s, const char* word) {
  if (s == nullptr || word == nullptr) return 0;
  return InSet(s->default_stops, word) || InSet(s->named_stops, word) ? 1 : 0;
}

ZYN_API int SumIsNumber(Sum* s, const char* word) {
  if (s == nullptr || word == nullptr) return 0;
  return IsNumber(s->gsv, word) ? 1 : 0;
}

}  // extern "C"

WordFind* SumStopSetCached(Gsv* gsv, const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  SumStopCache* c = Stops(gsv);
  if (c == nullptr) return nullptr;
  try {
    // Shares the named sets with SumStopLoad, so a file read by either is there for both. The set
    // stays the cache's property and callers must not destroy it.
    auto it = c->named.find(path);
    if (it != c->named.end()) return it->second;
    WordFind* set = nullptr;
    if (WordFindCreateFromFile(gsv, path, &set) != 0) return nullptr;
    c->named.emplace(path, set);
    return set;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
