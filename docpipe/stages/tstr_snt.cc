// The "SentenceBoundaries" stage: confirms the lexer's sentence ends that are real boundaries.
//
// A sentence end after a title, an initial or a small number is handed on alone; after an
// abbreviation it is a boundary only when a sentence-start word follows. The stage queues the
// sentence end, a marker (type Nop) and the tokens it reads ahead (closing quotes and brackets
// move the marker behind them); a confirmed marker becomes the boundary token, the others are
// dropped when they come out of the queue.
#include <string.h>

#include <zyn/lexer.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/summary.h>
#include "runtime/locale/loc_lib.h"

namespace {

// Passes tokens from its source on and adds a boundary token where a sentence end proves real. Get
// empties the queue before it reads the source, and Remember notes words and punctuation as they
// go out, so the saved word is the last one before the next sentence end. By that word,
// NoBoundaryWord lets the sentence end out alone; otherwise Decide queues it with a marker and
// tokens read ahead, for Get to hand out on later turns. TstrSntNew builds the word sets once, and
// Init must run before each document to clear the queue and the saved text.
const WordFindPair kTitles[] = {{"Mr", 0},  {"Mrs", 0},  {"Ms", 0},   {"Dr", 0},   {"Prof", 0},
                                {"Gov", 0}, {"Amb", 0},  {"Asst", 0}, {"Sec", 0},  {"Capt", 0},
                                {"Sgt", 0}, {"Maj", 0},  {"Sen", 0},  {"Rep", 0},  {"Pres", 0},
                                {"Hon", 0}, {"Lt", 0},   {"Col", 0},  {"Gen", 0},  {"Adm", 0},
                                {"Sra", 0}, {"Mlle", 0}, {"Mme", 0},  {"Msgr", 0}, {"Msgrs", 0},
                                {"Ext", 0}, {"v", 0},    {"vs", 0},   {"eg", 0},   {nullptr, 0}};

// Keys leave out the last period, since that is the sentence end itself, but keep an inner one as
// in "a.m". A word that is also in kTitles would be handled as a title, because NoBoundaryWord is
// asked first. The null entry marks the end: no count is passed when the set is built.
const WordFindPair kAbbreviations[] = {
    {"Inc", 0},   {"Corp", 0}, {"Co", 0},   {"Ltd", 0}, {"Bhd", 0},  {"Dept", 0},   {"Jr", 0},
    {"Sr", 0},    {"St", 0},   {"Rd", 0},   {"Ln", 0},  {"Ave", 0},  {"Blvd", 0},   {"Jan", 0},
    {"Feb", 0},   {"Mar", 0},  {"Apr", 0},  {"Jun", 0}, {"Jul", 0},  {"Aug", 0},    {"Sep", 0},
    {"Sept", 0},  {"Oct", 0},  {"Nov", 0},  {"Dec", 0}, {"Ala", 0},  {"Ariz", 0},   {"Ark", 0},
    {"Calif", 0}, {"Colo", 0}, {"Conn", 0}, {"Del", 0}, {"Fla", 0},  {"Ga", 0},     {"Ill", 0},
    {"Ind", 0},   {"Kan", 0},  {"Ky", 0},   {"La", 0},  {"Md", 0},   {"Mass", 0},   {"Minn", 0},
    {"Miss", 0},  {"Mo", 0},   {"Mont", 0}, {"Neb", 0}, {"Nev", 0},  {"Okla", 0},   {"Ore", 0},
    {"Pa", 0},    {"Tenn", 0}, {"Vt", 0},   {"Va", 0},  {"Wash", 0}, {"Wis", 0},    {"Mon", 0},
    {"Tue", 0},   {"Wed", 0},  {"Thur", 0}, {"Fri", 0}, {"Sat", 0},  {"Sun", 0},    {"a.m", 0},
    {"p.m", 0},   {"lbs", 0},  {"lb", 0},   {"ft", 0},  {"govt", 0}, {"approx", 0}, {"assoc", 0},
    {"misc", 0},  {"etc", 0},  {nullptr, 0}};

// Words that open a sentence after an abbreviation: "Main St. The" gives a boundary, "St. Louis"
// does not. "Dr" and "Mr" can be in kTitles too, as this set is asked about the word after the
// period and that one about the word before it.
const WordFindPair kStarts[] = {
    {"A", 0},        {"About", 0},   {"According", 0}, {"After", 0},     {"All", 0},
    {"Almost", 0},   {"Also", 0},    {"Although", 0},  {"Among", 0},     {"An", 0},
    {"And", 0},      {"Another", 0}, {"Any", 0},       {"As", 0},        {"Asked", 0},
    {"Asks", 0},     {"At", 0},      {"Back", 0},      {"Because", 0},   {"Before", 0},
    {"Besides", 0},  {"Both", 0},    {"But", 0},       {"By", 0},        {"Currently", 0},
    {"Despite", 0},  {"Dr", 0},      {"During", 0},    {"Each", 0},      {"Earlier", 0},
    {"Even", 0},     {"For", 0},     {"From", 0},      {"He", 0},        {"Her", 0},
    {"Here", 0},     {"His", 0},     {"However", 0},   {"I", 0},         {"If", 0},
    {"In", 0},       {"Indeed", 0},  {"Instead", 0},   {"It", 0},        {"Its", 0},
    {"Last", 0},     {"Like", 0},    {"Many", 0},      {"Meanwhile", 0}, {"More", 0},
    {"Moreover", 0}, {"Most", 0},    {"Mr", 0},        {"Mrs", 0},       {"Ms", 0},
    {"Much", 0},     {"Neither", 0}, {"Net", 0},       {"No", 0},        {"None", 0},
    {"Not", 0},      {"Now", 0},     {"Of", 0},        {"On", 0},        {"Once", 0},
    {"One", 0},      {"Only", 0},    {"Other", 0},     {"Our", 0},       {"Over", 0},
    {"Partly", 0},   {"Perhaps", 0}, {"Said", 0},      {"Says", 0},      {"Separately", 0},
    {"Several", 0},  {"She", 0},     {"Similarly", 0}, {"Since", 0},     {"So", 0},
    {"Some", 0},     {"Somehow", 0}, {"Still", 0},     {"Such", 0},      {"That", 0},
    {"The", 0},      {"Their", 0},   {"Then", 0},      {"There", 0},     {"These", 0},
    {"They", 0},     {"This", 0},    {"Those", 0},     {"Though", 0},    {"To", 0},
    {"Two", 0},      {"Under", 0},   {"Until", 0},     {"We", 0},        {"What", 0},
    {"Whatever", 0}, {"When", 0},    {"Where", 0},     {"While", 0},     {"Why", 0},
    {"With", 0},     {"Without", 0}, {"Yesterday", 0}, {"Yet", 0},       {"You", 0},
    {"Your", 0},     {nullptr, 0}};

// head must stay the first member, because Of casts the stream pointer straight to this type.
struct Snt {
  Tstr head;
  WordFind* titles;
  WordFind* abbreviations;
  WordFind* starts;
  Tque* queue;
  // The last word handed out. Other token types leave it alone, so blanks or quotes between a word
  // and its period do not lose it.
  char previous[256];
  uint16_t previous_length;
  // The last punctuation handed out, which stands in when a sentence end has no text of its own.
  char punctuation[256];
  // Pattern that QueueMarker copies; Decide changes the type of a copy, not of this one.
  ZynToken marker;
  bool ended;  // the source ended while reading ahead
};

Snt* Of(Tstr* s) {
  return reinterpret_cast<Snt*>(s);
}

// The text of a token by its length (a word's text without one), cut to 255 bytes.
void TextOf(const ZynToken* t, char* out) {
  const char* text = t->text;
  size_t n = 0;
  if (text != nullptr && t->length > 0) {
    n = static_cast<size_t>(t->length);
  } else if (t->type == TOKEN_WORD && t->payload1 != 0) {
    // payload1 is read as a text pointer for words only; other types can hold something else
    // there, as a Field token holds its name.
    text = reinterpret_cast<const char*>(t->payload1);
    n = strlen(text);
  }
  // Keeps the last byte for the terminator, so out must have room for 256 bytes.
  if (n > 255) n = 255;
  if (n > 0) memcpy(out, text, n);
  out[n] = '\0';
}

int Class(Gsv* gsv, unsigned char c) {
  return locCtype(LocSessionLocale(gsv), c);
}

// Runs just before Get hands a token out. The text is copied because the token is the caller's
// after that.
void Remember(Snt* s, const ZynToken* t) {
  if (t->type == TOKEN_WORD) {
    TextOf(t, s->previous);
    s->previous_length = static_cast<uint16_t>(strlen(s->previous));
  } else if (t->type == TOKEN_PUNCT) {
    TextOf(t, s->punctuation);
  }
}

// One such character anywhere is enough, so ". " and "?!" pass and ";" does not. An empty text
// gives false.
bool Terminal(const char* text) {
  return strpbrk(text, ".!?") != nullptr;
}

// An initial, a small number or a title before the period.
bool NoBoundaryWord(Snt* s) {
  Gsv* gsv = s->head.session;
  const char* w = s->previous;
  size_t n = s->previous_length;
  // Any single capital counts, as the "J" in "J. Smith".
  if (n == 1 && (Class(gsv, static_cast<unsigned char>(w[0])) & LOC_UPPER)) return true;
  // One or two bytes that start with a digit: "7", "12" and "5," count, "5a" does not, and "100"
  // is too long, so a period after it can be a boundary.
  if (n > 0 && n < 3 && (Class(gsv, static_cast<unsigned char>(w[0])) & LOC_DIGIT)) {
    bool number = true;
    for (size_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(w[i]);
      if (!(Class(gsv, c) & LOC_DIGIT) && c != '.' && c != ',') number = false;
    }
    if (number) return true;
  }
  int32_t value = 0;
  // A lookup returns 0 for a hit; the value it fills in is not used.
  return n > 0 && WordFindLookup(s->titles, w, &value) == 0;
}

bool Abbreviation(Snt* s) {
  Gsv* gsv = s->head.session;
  const char* w = s->previous;
  size_t n = s->previous_length;
  if (n == 0) return false;
  int32_t value = 0;
  if (WordFindLookup(s->abbreviations, w, &value) == 0) return true;
  if (n < 2) return false;
  bool dot = false;
  // Finds dotted forms that are not in the list. The last byte is not tested: in "U.S" the "U" is
  // a letter and the period sets dot, so the result is true. "3.5" fails at the "3", and "end" has
  // no inner period.
  for (size_t i = 0; i + 1 < n; ++i) {
    unsigned char c = static_cast<unsigned char>(w[i]);
    if (c == '.') {
      dot = true;
    } else if (!(Class(gsv, c) & LOC_LETTER)) {
      return false;
    }
  }
  return dot;
}

// Takes the token over in every case: a failed put frees it, so the caller must not touch it after
// an error.
int16_t Queue(Snt* s, ZynToken* t) {
  if (TquePut1(s->queue, t) != 0) {
    TokenFree(t);
    MSG_message(s->head.session, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

// A copy of the token (the source's record is given back), queued.
int16_t QueueCopy(Snt* s, ZynToken* t) {
  ZynToken* copy = nullptr;
  int16_t r = TokenCopy(s->head.session, &copy, t, nullptr);
  // The copy can be the very same token, so t is freed here only if it differs, and below only if
  // it does not. Either way a failure frees it once.
  if (copy != t) TokenFree(t);
  if (r != 0) {
    if (copy == t) TokenFree(t);
    MSG_message(s->head.session, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  return Queue(s, copy);
}

// The marker stays in the queue's hands; the pointer is for changing its type later and is usable
// only after TSTR_OK.
int16_t QueueMarker(Snt* s, ZynToken** marker) {
  ZynToken* copy = nullptr;
  if (TokenCopy(s->head.session, &copy, &s->marker, nullptr) != 0) {
    MSG_message(s->head.session, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  *marker = copy;
  return Queue(s, copy);
}

// A sentence end that may be a boundary: queues it with what follows and decides.
int16_t Decide(Snt* s, ZynToken* end) {
  char text[256];
  // Taken now, because QueueCopy may free the token.
  TextOf(end, text);
  size_t n = strlen(text);
  // A text that already ends in white space, as ". ", cannot have a closing quote right behind it,
  // so nothing is read ahead for one. A bare "." or an empty text needs the search.
  bool search = n == 0 || (text[n - 1] != ' ' && text[n - 1] != '\t' && text[n - 1] != '\n' &&
                           text[n - 1] != '\r');
  bool abbreviation = Abbreviation(s);
  int16_t r = QueueCopy(s, end);
  ZynToken* marker = nullptr;
  if (r == TSTR_OK) r = QueueMarker(s, &marker);
  if (r != TSTR_OK) return r;
  bool need_word = abbreviation;
  char next_word[256] = "";
  // The two searches end separately. For "etc.) The" the bracket gets a new marker behind it, a
  // blank token would end only the search for closers, and "The" ends the wait for a word.
  while (search || need_word) {
    ZynToken* t = nullptr;
    r = TstrCallGet(s->head.source, &t);
    if (r == TSTR_END) {
      // Get still hands out what is queued and then reports the end without asking the source
      // again.
      s->ended = true;
      break;
    }
    if (r != TSTR_OK) return r;
    // Type and text are saved first, since t may be gone after QueueCopy.
    uint16_t type = t->type;
    char t_text[256];
    TextOf(t, t_text);
    r = QueueCopy(s, t);
    if (r != TSTR_OK) return r;
    // A paragraph ends both searches but leaves next_word empty, so an abbreviation before it gets
    // no boundary.
    if (type == TOKEN_WORD || type == TOKEN_PARA) {
      if (type == TOKEN_WORD && need_word) strcpy(next_word, t_text);
      search = false;
      need_word = false;
    } else if (search) {
      if (type == TOKEN_PUNCT &&
          (t_text[0] == '"' || t_text[0] == ')' || t_text[0] == '\'' || t_text[0] == ']')) {
        // From here on marker is the new one; the earlier one stays a Nop and Get drops it.
        r = QueueMarker(s, &marker);
        if (r != TSTR_OK) return r;
      } else {
        search = false;
      }
    }
  }
  bool boundary = true;
  if (abbreviation) {
    int32_t value = 0;
    // All three must hold. The capital test turns down "the" whatever the lookup does about case.
    boundary = next_word[0] != '\0' &&
               (Class(s->head.session, static_cast<unsigned char>(next_word[0])) & LOC_UPPER) &&
               WordFindLookup(s->starts, next_word, &value) == 0;
  }
  // The marker is already queued, so this relies on the queue holding that same record.
  if (boundary) marker->type = TOKEN_SENT_BOUNDARY;
  return TSTR_OK;
}

int16_t Get(Tstr* st, ZynToken** token) {
  Snt* s = Of(st);
  *token = nullptr;
  for (;;) {
    ZynToken* t = nullptr;
    if (TqueGet(s->queue, &t) == 0) {
      if (t->type == TOKEN_NOP) {
        TokenFree(t);
        continue;
      }
      Remember(s, t);
      *token = t;
      return TSTR_OK;
    }
    // Tested only once the queue is empty, so tokens read ahead are not lost.
    if (s->ended) return TSTR_END;
    int16_t r = TstrCallGet(st->source, &t);
    if (r != TSTR_OK) return r;
    if (t->type != TOKEN_SENT) {
      Remember(s, t);
      *token = t;
      return TSTR_OK;
    }
    char text[256];
    TextOf(t, text);
    if (!Terminal(text[0] != '\0' ? text : s->punctuation) || NoBoundaryWord(s)) {
      Remember(s, t);
      *token = t;
      return TSTR_OK;
    }
    // On success the queue holds at least the sentence end, which the next turn of the loop hands
    // out.
    r = Decide(s, t);
    if (r != TSTR_OK) return r;
  }
}

int16_t Init(Tstr* st, TstrInitArgs* args) {
  Snt* s = Of(st);
  // Drops what a document that was not read to its end left behind.
  TqueFlush(s->queue);
  s->previous[0] = '\0';
  s->previous_length = 0;
  s->punctuation[0] = '\0';
  s->ended = false;
  return TstrDefaultInit(st, args);
}

// Skips sets that are null, so it also serves a creation that stopped halfway.
void DestroySets(Gsv*, Snt* s) {
  if (s->titles != nullptr) WordFindDestroy(s->titles);
  if (s->abbreviations != nullptr) WordFindDestroy(s->abbreviations);
  if (s->starts != nullptr) WordFindDestroy(s->starts);
  s->titles = s->abbreviations = s->starts = nullptr;
}

int16_t Dest(Tstr* st) {
  Snt* s = Of(st);
  TqueFree(s->queue);
  s->queue = nullptr;
  DestroySets(st->session, s);
  return TstrDefaultDest(st);
}

}  // namespace

extern "C" {

ZYN_API int16_t TstrSntNew(Gsv* gsv, Tstr** stream) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* st = nullptr;
  if (TstrDefaultNew(gsv, &st, 0, sizeof(Snt), "SentenceBoundaries") != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  Snt* s = Of(st);
  // The chain stops at the first failure; the sets after it are not created.
  if (TqueNew(gsv, &s->queue, st) != 0 || WordFindCreateFromArray(gsv, kTitles, &s->titles) != 0 ||
      WordFindCreateFromArray(gsv, kAbbreviations, &s->abbreviations) != 0 ||
      WordFindCreateFromArray(gsv, kStarts, &s->starts) != 0) {
    TqueFree(s->queue);
    DestroySets(gsv, s);
    TstrDefaultDest(st);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  s->marker.type = TOKEN_NOP;
  st->init = Init;
  st->dest = Dest;
  st->get = Get;
  *stream = st;
  return TSTR_OK;
}

}  // extern "C"
