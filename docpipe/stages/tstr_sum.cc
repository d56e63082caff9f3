// The "Summarizer" stage: feeds a whole document to a summary object and hands out its summary
// and feature list, either as Field tokens after the document (field mode) or as the summary's
// own tokens.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <zyn/atol.h>
#include <zyn/dlst.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/summary.h>
#include "docpipe/stages/stages_lib.h"

namespace {

// Gives a document's tokens to a Sum object and, when the source ends, turns its summary and
// features into tokens. For each document Init settles the settings: defaults or the creation
// record, then the database's stored configuration if the kind is 0, then the caller's tuples. It
// also picks the stream to read, with the sentence boundary stage in front where needed. Get feeds
// the tokens, then has Finish put the output in the stage's own queue. Output may point into the
// result, so a good result is kept until the next Init or Dest.
struct Settings {
  uint16_t feature_type;
  int32_t num_features;
  uint16_t feature_prefs;
  uint32_t feature_rep;
  uint8_t field_mode;
  uint16_t summary_type;
  int32_t num_sentences;
  int32_t num_hl_features;
  int32_t max_sentence_length;
  int32_t max_summary_length;
  int32_t sentence_format;
  uint8_t markup_level;
};

// The index build's defaults (no tokenizer kind) and a caller's.
constexpr Settings kIndexDefaults = {1, 25, 4, 1, 1, 1, 2, 0, 512, 400, 0, 0};
// Values go by position, so they must follow the field order of Settings. Here field_mode is 0, so
// the document's tokens are used up and the summary comes out as tokens; the index defaults have 1
// there, which passes the document through.
constexpr Settings kCallerDefaults = {1, 25, 7, 0, 0, 1, 4, 0, 512, -1, 3, 0};

// What the database asks for. In the type and limit fields 0 means not set, and Init then keeps
// its own value or, for a type, turns that output off.
struct Stored {
  void* database;  // the one read last
  uint16_t feature_type;
  uint16_t max_features;
  uint16_t summary_type;
  int16_t max_sentences;
  int16_t max_bytes;
  int16_t truncate;
};

// head must come first, because Of casts the stream pointer to this type.
struct Stage {
  Tstr head;
  Sum* sum;
  // Holds the stop file's path and the tokens made here.
  HEAP* heap;
  bool has_record;
  Settings record;
  Stored stored;
  Settings settings;
  char* feature_stops;
  // Where Get reads: the source itself, or boundaries when that stage is linked in front of it.
  Tstr* read;
  Tstr* boundaries;
  bool boundary_mode;
  // A feature token made with feature_rep 2 points into this, so it must outlive the queued
  // output.
  SumResult result;
  uint8_t state;  // 0 reading, 1 computing, 2 handing out
  uintptr_t kind;
  bool enabled;
  bool debug;
};

Stage* Of(Tstr* s) {
  return reinterpret_cast<Stage*>(s);
}

// Out-of-range values go to the nearest end: -1 gives 0 and 70000 gives 65535.
uint16_t Clamp16(intptr_t v) {
  return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v);
}

// Unlike Clamp16 this keeps negative values, which a stored setting such as TruncSent can have.
int16_t ClampI16(long v) {
  return v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : static_cast<int16_t>(v);
}

// ---- Stored configuration. ----

int Split(char* text, char** words, int max) {
  // strtok writes terminators into text, and the words point into it, so they are good only as
  // long as text is unchanged. Words past max are dropped.
  int n = 0;
  for (char* p = strtok(text, " \t\r\n"); p != nullptr && n < max; p = strtok(nullptr, " \t\r\n"))
    words[n++] = p;
  return n;
}

// A key without a value reads as 0, as does one without digits, and so counts as not set.
long Number(char** words, int n, int i) {
  return i < n ? strtol(words[i], nullptr, 10) : 0;
}

bool ReadCfg(Gsv* gsv, DlstObj* list, const char* field, char* out) {
  out[0] = '\0';
  // Reads from entry 0, not from the document's own entry, as the configuration belongs to the
  // whole database.
  if (DlstEntRdPrn(gsv, list, 0, field, out, 255, 0) != 0) return false;
  // Ends the text even if the read filled all 255 bytes.
  out[254] = '\0';
  return out[0] != '\0';
}

void ReadStored(Gsv* gsv, Stage* st, DlstObj* list, uint32_t entry) {
  Stored& c = st->stored;
  // Cleared first, so each early return or failed read leaves "nothing configured" and no values
  // of the last document.
  c = Stored{};
  c.database = list;
  if (list == nullptr || list == DlstKernelSlot(gsv, 0)) return;
  char text[256];
  char* words[16];
  if (FvListHasField(gsv, list, entry, "ZYNFEATURES") && ReadCfg(gsv, list, "_FtrCfg", text)) {
    int n = Split(text, words, 16);
    if (n > 0) {
      if (strcasecmp(words[0], "TF") == 0) {
        c.feature_type = 1;
      } else {
        MSG_message(gsv, MCLASS_WARNING, SUM_W_FTRCFG_TYPE, words[0]);
      }
      // After the type come pairs of key and value, as in "TF MaxFtrs 50". The step of two skips
      // an unknown key's value along with it.
      for (int i = 1; i < n; i += 2) {
        if (strcasecmp(words[i], "MaxFtrs") == 0)
          c.max_features = Clamp16(Number(words, n, i + 1));
        else
          MSG_message(gsv, MCLASS_WARNING, SUM_W_FTRCFG_KEY, words[i]);
      }
      if (c.feature_type == 0) c.max_features = 0;
    }
  }
  if (FvListHasField(gsv, list, entry, "ZYNSUMMARY") && ReadCfg(gsv, list, "_SumCfg", text)) {
    int n = Split(text, words, 16);
    if (n > 0) {
      if (strcasecmp(words[0], "XS") == 0)
        c.summary_type = 1;
      else if (strcasecmp(words[0], "LS") == 0)
        c.summary_type = 2;
      else if (strcasecmp(words[0], "LB") == 0)
        c.summary_type = 3;
      else
        MSG_message(gsv, MCLASS_WARNING, SUM_W_SUMCFG_TYPE, words[0]);
      bool bytes = false, sents = false;
      for (int i = 1; i < n; i += 2) {
        if (strcasecmp(words[i], "MaxBytes") == 0) {
          c.max_bytes = ClampI16(Number(words, n, i + 1));
          bytes = true;
        } else if (strcasecmp(words[i], "MaxSents") == 0) {
          c.max_sentences = ClampI16(Number(words, n, i + 1));
          sents = true;
        } else if (strcasecmp(words[i], "TruncSent") == 0) {
          c.truncate = ClampI16(Number(words, n, i + 1));
        } else {
          MSG_message(gsv, MCLASS_WARNING, SUM_W_SUMCFG_KEY, words[i]);
        }
      }
      // Derives the limit that was not given: "XS MaxBytes 600" gives 600 / 150 + 3 = 7 sentences.
      // The sents flag stays false, so the next line does not replace the given bytes.
      if (c.summary_type == 1 && bytes && !sents) c.max_sentences = ClampI16(c.max_bytes / 150 + 3);
      // "MaxSents 3" gives 1350 bytes; 100 would give 45000 and is cut to 32767.
      if (sents && !bytes) c.max_bytes = ClampI16(long{c.max_sentences} * 450);
      // Must come after the byte limit is derived: "LB MaxSents 5" keeps 2250 bytes, though the
      // sentence count then becomes 1.
      if (c.summary_type == 3) {
        c.max_sentences = 1;
        c.truncate = -1;
      }
    }
  }
}

// ---- Init. ----

void ReleaseResult(Stage* st) {
  SumResultRelease(st->head.session, &st->result);
  // An empty result makes a second release harmless, as when Init follows a failed Finish.
  st->result = SumResult{};
}

// Frees the old path before it copies the new one, so path must not be the stored string itself.
// Null just clears it.
void SetStops(Stage* st, const char* path) {
  Gsv* gsv = st->head.session;
  if (st->feature_stops != nullptr) HEAP_free(gsv, st->heap, st->feature_stops);
  st->feature_stops = path != nullptr ? HEAP_strcpy(gsv, st->heap, path, HEAP_NO_COLOR) : nullptr;
}

// True when a path has a ".." component (it could name a file outside its folder).
bool ClimbsOut(const char* path) {
  // "a/../b" has such a component, "v1..2" does not, as its dots touch no slash. The test for the
  // start of the path comes first so that p[-1] is not read there.
  for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2) {
    const bool starts = p == path || p[-1] == '/';
    const bool ends = p[2] == '\0' || p[2] == '/';
    if (starts && ends) return true;
  }
  return false;
}

// The document's extra stop-word file: "<style folder>/style.fxs", or the file beside the
// document's "_STYLE" file with its extension replaced by "fxs" (the style file names its style
// folder; a value with a ".." component names none).
void FindStops(Stage* st, TstrInitArgs* args) {
  Gsv* gsv = st->head.session;
  char path[IO_NAME_SIZE] = "";
  if (args->style_dir != nullptr && args->style_dir[0] != '\0') {
    // A result as long as the buffer or longer was cut short; the path is then dropped, as it
    // would name another file.
    if (snprintf(path, sizeof path, "%s/style.fxs", args->style_dir) >=
        static_cast<int>(sizeof path))
      path[0] = '\0';
  } else if (args->field_source != nullptr && args->field_source != DlstKernelSlot(gsv, 0)) {
    // Not from the default document list, which serves no document's fields. "_STYLE" is a
    // text field, whose type code is 0 like a failure's: its presence is asked by its size.
    char style[IO_NAME_SIZE] = "";
    uint32_t entry = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args->document_entry));
    DlstObj* list = static_cast<DlstObj*>(args->field_source);
    if (FvListHasField(gsv, list, entry, "_STYLE") &&
        DlstEntRdPrn(gsv, list, entry, "_STYLE", style, sizeof style, 0) == 0 && style[0] != '\0' &&
        !ClimbsOut(style)) {
      char* slash = strrchr(style, '/');
      // Looks for the dot after the last slash only: "v1.2/news" becomes "v1.2/news.fxs" and
      // "a/news.sty" becomes "a/news.fxs", with the folder's dot left alone.
      char* dot = strrchr(slash != nullptr ? slash : style, '.');
      if (dot != nullptr) *dot = '\0';
      if (snprintf(path, sizeof path, "%s.fxs", style) >= static_cast<int>(sizeof path))
        path[0] = '\0';
    }
  }
  if (path[0] != '\0' && IO_fileexists(gsv, path) == 1) SetStops(st, path);
}

// Runs last in settling the settings, so a tuple wins over defaults, record and stored
// configuration. A key that is absent leaves its setting alone.
void Override(Stage* st, TstrInitArgs* args) {
  Settings& s = st->settings;
  auto find = [&](const char* key, intptr_t* value) {
    TstrTuple* t = TstrTupleFind(args, "Summarizer", key);
    if (t == nullptr) return false;
    *value = static_cast<intptr_t>(t->value);
    return true;
  };
  intptr_t v = 0;
  if (find("FeatureType", &v)) s.feature_type = Clamp16(v);
  if (find("NumFeatures", &v)) s.num_features = static_cast<int32_t>(v);
  if (find("FeaturePrefs", &v)) s.feature_prefs = Clamp16(v);
  // Not read through find, because the value is a string pointer. It replaces the file that
  // FindStops chose.
  if (TstrTuple* t = TstrTupleFind(args, "Summarizer", "FeatureStops"))
    SetStops(st, reinterpret_cast<const char*>(t->value));
  // 2 hands out the list itself, any other nonzero value means binary, and 0 means text.
  if (find("FeatureRep", &v)) s.feature_rep = v == 2 ? 2 : v != 0 ? 1 : 0;
  // For kind 0 the tuple is ignored, so a caller cannot switch an index build's mode this way.
  if (find("FieldMode", &v) && st->kind != 0) s.field_mode = v != 0;
  if (find("SummaryType", &v)) s.summary_type = Clamp16(v);
  if (find("NumSentences", &v)) s.num_sentences = static_cast<int32_t>(v);
  if (find("NumHLFeatures", &v)) s.num_hl_features = static_cast<int32_t>(v);
  if (find("MaxSentenceLength", &v)) s.max_sentence_length = static_cast<int32_t>(v);
  if (find("MaxSummaryLength", &v)) s.max_summary_length = static_cast<int32_t>(v);
  if (find("SentenceFormat", &v)) s.sentence_format = static_cast<int32_t>(v);
  if (find("MarkupLevel", &v)) s.markup_level = static_cast<uint8_t>(v);
}

int16_t Init(Tstr* s, TstrInitArgs* args) {
  Stage* st = Of(s);
  Gsv* gsv = s->session;
  // Flushed before the result is released, because a queued feature token may point into it.
  TqueFlush(s->queue);
  ReleaseResult(st);
  st->state = 0;
  st->kind = args != nullptr ? args->purpose : 0;
  st->debug = args != nullptr && TstrTupleFind(args, "Summarizer", "Debug") != nullptr;
  st->settings = st->has_record ? st->record : st->kind == 0 ? kIndexDefaults : kCallerDefaults;
  // Forgets the last document's stop file, which may not apply to this one.
  SetStops(st, nullptr);
  DlstObj* list = args != nullptr ? static_cast<DlstObj*>(args->field_source) : nullptr;
  uint32_t entry = args != nullptr
                       ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args->document_entry))
                       : 0;
  Settings& c = st->settings;
  if (st->kind == 0) {
    // Read for every document: the index build keeps its pipeline between runs and opens a new
    // document list each run, which may sit where the last one did, so comparing lists could
    // keep a configuration of another database. Two small fields per document cost little.
    ReadStored(gsv, st, list, entry);
    const Stored& k = st->stored;
    // A stored type turns features on, and its count counts only if it is not 0: "TF" alone leaves
    // num_features as it was, "TF MaxFtrs 10" makes it 10. Without a type features are off, unless
    // Debug keeps them.
    if (k.feature_type != 0) {
      c.feature_type = k.feature_type;
      if (k.max_features != 0) c.num_features = k.max_features;
    } else if (!st->debug) {
      c.feature_type = 0;
      c.num_features = 0;
    }
    if (k.summary_type != 0) {
      c.summary_type = k.summary_type;
      if (k.max_sentences != 0) c.num_sentences = k.max_sentences;
      if (k.truncate != 0) c.max_sentence_length = k.truncate;
      if (k.max_bytes != 0) c.max_summary_length = k.max_bytes;
    } else if (!st->debug) {
      c.summary_type = 0;
      c.num_sentences = 0;
    }
  }
  // Comes before Override, so that a FeatureStops tuple has the last word.
  if (args != nullptr && (c.num_features > 0 || c.num_sentences > 0)) FindStops(st, args);
  if (args != nullptr) Override(st, args);
  st->enabled = c.num_features > 0 || c.num_sentences > 0;
  st->read = s->source;
  st->boundary_mode = false;
  if (st->enabled) {
    uint32_t caps = 0;
    // If the capabilities cannot be had they count as 0, which leads to the boundary stage for
    // types 1 and 2.
    if (locTokCaps(gsv, static_cast<uint32_t>(st->kind), &caps) != 0) caps = 0;
    SumOptions o{};
    o.feature_type = c.feature_type;
    o.feature_prefs = c.feature_prefs;
    o.feature_stops = st->feature_stops;
    o.summary_type = c.summary_type;
    o.max_summary_length = Clamp16(c.max_summary_length);
    o.database = list;
    o.capabilities = caps;
    // The Sum object is made once and then set up again for later documents.
    int r = st->sum == nullptr ? SumNew(gsv, &st->sum, &o) : SumInit(gsv, st->sum, &o);
    if (r == 0 && (c.summary_type == 1 || c.summary_type == 2) && !(caps & 0x4000)) {
      if (st->boundaries == nullptr && TstrSntNew(gsv, &st->boundaries) != 0) {
        st->boundaries = nullptr;
        r = -2;
      }
      if (r == 0) {
        // The boundary stage is kept between documents but linked again each time, as the source
        // may have changed.
        TstrLink(st->boundaries, s->source);
        st->read = st->boundaries;
        st->boundary_mode = true;
      }
    }
    if (r != 0) {
      MSG_message(gsv, MCLASS_ERROR, SUM_E_CONFIG);
      // With the object gone and sum null, the next Init starts with a new one instead of a
      // half-configured one.
      SumFree(gsv, st->sum);
      st->sum = nullptr;
      st->enabled = false;
      return TSTR_FAIL;
    }
  }
  if (st->read == nullptr || args == nullptr) return TSTR_OK;
  if (!st->enabled) return TstrCallInit(st->read, args);
  // Both tuples live in this function's frame, so args must not hold them after the return. They
  // are added only when the stage is enabled; a disabled one starts its source with the args as
  // they came.
  TstrTuple action, inflection;
  TstrTupleAdd(args, &action, "LexLocale", "ActionMask", 8205);
  TstrTupleAdd(args, &inflection, "LexLocale", "InflectionMask", static_cast<uintptr_t>(-1));
  int16_t r = TstrCallInit(st->read, args);
  TstrTuplePop(args, &action);
  return r;
}

// ---- Output. ----

// A token of the stage heap with room for text bytes after it.
ZynToken* NewToken(Stage* st, uint16_t type, const char* text, size_t length) {
  // One block holds the token, its text and a terminator, so a single free releases them all.
  auto* t = static_cast<ZynToken*>(
      HEAP_alloc_huge(st->head.session, st->heap,
                      static_cast<uint32_t>(sizeof(ZynToken) + length + 1), HEAP_NO_COLOR));
  if (t == nullptr) return nullptr;
  *t = ZynToken{};
  // Free goes by this owner to tell the stage's tokens from those of the source.
  t->owner = &st->head;
  t->type = type;
  char* copy = reinterpret_cast<char*>(t + 1);
  if (length > 0) memcpy(copy, text, length);
  copy[length] = '\0';
  t->text = copy;
  t->length = static_cast<int32_t>(length);
  // A word also has its text in payload1, where TextOf in the boundary stage looks for it.
  if (type == TOKEN_WORD) t->payload1 = reinterpret_cast<uintptr_t>(copy);
  return t;
}

// The value is copied, so the caller may free it afterwards; the name is kept as a pointer and
// must outlive the token, as the literals passed here do. The copy's address moves from text to
// payload4.
ZynToken* FieldToken(Stage* st, const char* name, const void* value, size_t length, bool binary) {
  ZynToken* t = NewToken(st, TOKEN_FIELD, static_cast<const char*>(value), length);
  if (t == nullptr) return nullptr;
  t->payload1 = reinterpret_cast<uintptr_t>(name);
  t->payload3 = length;
  t->payload4 = reinterpret_cast<uintptr_t>(t->text);
  t->text = nullptr;
  t->length = 0;
  if (binary) t->flags |= 0x08;
  return t;
}

// Takes the token over and frees it if the put fails. A null token counts as a failure, so a
// result of NewToken can be passed on unchecked.
int16_t Put(Stage* st, ZynToken* t) {
  if (t == nullptr || TstrCallPut(&st->head, t) != 0) {
    if (t != nullptr) TokenFree(t);
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

int16_t Finish(Stage* st) {
  Gsv* gsv = st->head.session;
  const Settings& c = st->settings;
  st->state = 1;
  SumSettings ss{c.num_features,       c.num_sentences,   c.num_hl_features, c.max_sentence_length,
                 c.max_summary_length, c.sentence_format, c.markup_level};
  if (SumBuild(gsv, st->sum, &ss, &st->result) != 0) return TSTR_FAIL;
  // Set before any output is fetched: when the queue runs dry, Get then reports the end and does
  // not read the source again.
  st->state = 2;
  FvFtrList* list = st->result.features;
  if (list != nullptr && list->count > 0) {
    ZynToken* t = nullptr;
    if (c.feature_rep == 2) {
      t = FieldToken(st, "ZYNFEATURES", nullptr, 0, true);
      if (t != nullptr) {
        // Points at the result's own list, not at a copy, so the receiver can use it only until
        // the next Init or Dest.
        t->payload2 = reinterpret_cast<uintptr_t>(list);
        t->payload4 = reinterpret_cast<uintptr_t>(list);
      }
    } else {
      char* buffer = nullptr;
      uint32_t size = 0, length = 0;
      uint32_t mode = c.feature_rep == 1 ? FV_ENC_BINARY : FV_ENC_TEXT | FV_ENC_GROW;
      if (FvFtrEncode(gsv, list, mode, &buffer, &size, &length) == 0)
        t = FieldToken(st, "ZYNFEATURES", buffer, length, c.feature_rep != 0);
      // The token has its own copy by now, so the buffer is released whether or not encoding
      // worked.
      FvFtrBufFree(gsv, list, buffer);
    }
    if (t == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, SUM_E_FIELD);
      return TSTR_FAIL;
    }
    if (Put(st, t) != 0) return TSTR_FAIL;
  }
  if (st->result.count > 0) {
    if (c.field_mode) {
      // Without a positive limit, the cap is 65535 bytes.
      uint32_t limit = c.max_summary_length > 0 ? Clamp16(c.max_summary_length) : 0xFFFF;
      uint32_t dots = c.summary_type != 3 ? 3 : 0;
      std::string joined;
      for (uint16_t i = 0; i < st->result.count; ++i) {
        const SumOutToken& o = st->result.tokens[i];
        size_t n = o.length > 0 ? static_cast<size_t>(o.length) : 0;
        // Keeps three bytes free for the dots. With a limit of 400 and 390 bytes joined, a token
        // of 7 fits (400), but one of 8 makes 401, so the dots follow and the text ends at 393.
        // Tokens are taken whole or not at all, and type 3 stops without dots.
        if (joined.size() + n + dots > limit) {
          if (dots != 0) joined += "...";
          break;
        }
        joined.append(o.text, n);
      }
      ZynToken* t = FieldToken(st, "ZYNSUMMARY", joined.c_str(), joined.size(), false);
      if (t == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, SUM_E_FIELD);
        return TSTR_FAIL;
      }
      if (Put(st, t) != 0) return TSTR_FAIL;
    } else {
      for (uint16_t i = 0; i < st->result.count; ++i) {
        const SumOutToken& o = st->result.tokens[i];
        ZynToken* t =
            NewToken(st, o.type, o.text, o.length > 0 ? static_cast<size_t>(o.length) : 0);
        if (t == nullptr) {
          MSG_message(gsv, MCLASS_ERROR, SUM_E_NOMEM);
          return TSTR_FAIL;
        }
        t->flags = o.flags;
        if (Put(st, t) != 0) return TSTR_FAIL;
      }
    }
  }
  return TSTR_OK;
}

int16_t Get(Tstr* s, ZynToken** token) {
  Stage* st = Of(s);
  *token = nullptr;
  // With nothing to compute, field mode still passes the document on; otherwise there is no
  // output.
  if (!st->enabled) {
    if (st->settings.field_mode && st->read != nullptr) return TstrCallGet(st->read, token);
    return TSTR_END;
  }
  if (st->state == 2) return TSTR_END;
  for (;;) {
    ZynToken* t = nullptr;
    int16_t r = TstrCallGet(st->read, &t);
    if (r == TSTR_END) {
      // Joining the summary uses std::string, which can throw; the stream's callers expect a
      // return code.
      try {
        r = Finish(st);
      } catch (...) {
        MSG_message(s->session, MCLASS_ERROR, SUM_E_NOMEM);
        r = TSTR_FAIL;
      }
      if (r != TSTR_OK) {
        ReleaseResult(st);
        // A later call then gets the end instead of a second attempt to build.
        st->state = 2;
        return r;
      }
      // Fetches the first token Finish queued. If it queued none, the call comes back to Get,
      // where state 2 gives the end.
      return TstrCallGet(s, token) == TSTR_OK ? TSTR_OK : TSTR_END;
    }
    if (r != TSTR_OK) return r;
    // The type is changed in a copy that only the summary sees; in field mode the next stage gets
    // the token unchanged.
    ZynToken fed = *t;
    if (st->boundary_mode) {
      // Only confirmed boundaries may end a sentence for the summary: the period in "Dr. Smith" is
      // fed as punctuation, and a boundary token is fed as the sentence end.
      if (fed.type == TOKEN_SENT)
        fed.type = TOKEN_PUNCT;
      else if (fed.type == TOKEN_SENT_BOUNDARY)
        fed.type = TOKEN_SENT;
    }
    if (SumToken(s->session, st->sum, &fed) != 0) {
      TokenFree(t);
      return TSTR_FAIL;
    }
    if (st->settings.field_mode) {
      *token = t;
      return TSTR_OK;
    }
    TokenFree(t);
  }
}

void Free(Tstr* s, ZynToken* t) {
  // Tokens of the source come from elsewhere and must not go to this heap.
  if (t != nullptr && t->owner == s) HEAP_free_huge(s->session, Of(s)->heap, t);
}

int16_t Dest(Tstr* s) {
  Stage* st = Of(s);
  Gsv* gsv = s->session;
  TqueFlush(s->queue);
  ReleaseResult(st);
  SumFree(gsv, st->sum);
  st->sum = nullptr;
  if (st->boundaries != nullptr) {
    // The boundary stage reads the same source as this stage, so it is unlinked first and its end
    // cannot reach that source.
    TstrLink(st->boundaries, nullptr);
    st->boundaries->source = nullptr;
    TstrCallDest(st->boundaries);
  }
  SetStops(st, nullptr);
  // Comes after the queue and the stop path are released, since both can hold blocks of this heap.
  HEAP_destroy(gsv, st->heap);
  return TstrDefaultDest(s);
}

}  // namespace

extern "C" {

ZYN_API int16_t TstrSumNew(Gsv* gsv, Tstr** stream, const void* settings) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 1, sizeof(Stage), "Summarizer") != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, SUM_E_NOMEM);
    return TSTR_FAIL;
  }
  Stage* st = Of(s);
  st->heap = HEAP_create(gsv, 0, 0, "Summarizer");
  if (st->heap == nullptr) {
    TstrDefaultDest(s);
    MSG_message(gsv, MCLASS_ERROR, SUM_E_NOMEM);
    return TSTR_FAIL;
  }
  if (settings != nullptr) {
    const auto* r = static_cast<const SumStageSettings*>(settings);
    st->has_record = true;
    // Copied by value, so the caller's record need not outlive this call. The final 0 is
    // markup_level, which is then changed only by a MarkupLevel tuple.
    st->record = Settings{r->feature_type,       r->num_features,    r->feature_prefs,
                          r->feature_rep,        r->field_mode,      r->summary_type,
                          r->num_sentences,      r->num_hl_features, r->max_sentence_length,
                          r->max_summary_length, r->sentence_format, 0};
  }
  s->init = Init;
  s->dest = Dest;
  s->free = Free;
  s->get = Get;
  *stream = s;
  return TSTR_OK;
}

}  // extern "C"
