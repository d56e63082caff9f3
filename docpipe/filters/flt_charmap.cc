// "charmap": converts a document's text from its character set into the session's.
//
// The set is told (the init tuple TstrFltCharMapName), not converted (TstrFltGuessCharMap 0),
// or guessed from a sample of the text at the first Get: tokens are held (as copies) while the
// sample grows by windows of 6144 bytes, up to 61440, and the locale's guess
// (locCharsetAutoRec) is asked after each window; a "charset" field of the document settles it.
// A guess that decides without a name, or a sample that never decides, takes the default set
// (the tuple TstrFltDefaultCharMapName), or no conversion without one.
//
// The map stays loaded across documents while the set's name stays the same; every load is
// reported (class 5) with both names.
#include <string.h>
#include <strings.h>

#include <deque>
#include <new>
#include <string>

#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/thread.h>
#include "docpipe/filters/filter_internal.h"
#include "docpipe/filters/flt_kinds_internal.h"

namespace {

constexpr const char* kUtf8 = "utf8";  // the installation's UTF-8 set
constexpr size_t kWindow = 6144;
constexpr size_t kEnough = kWindow - 512;  // a window is sampled enough at this many bytes
constexpr size_t kLargestSample = 61440;
constexpr size_t kSampleKeep = 24577;  // a sample buffer grown past 24576 bytes is cut back

struct CharMapState {
  CSetCharMap* map = nullptr;       // the loaded map
  std::string map_name;             // the document set it was made for
  ThreadArg* conversion = nullptr;  // import holder over the map; null: no conversion
  bool decided = false;
  std::deque<ZynToken*> held_fields;
  std::deque<ZynToken*> held_texts;
  ZynToken* held_eof = nullptr;  // an end seen while sampling, handed out last
  std::string default_name;
  std::string sample;
  bool utf8 = false;  // the document's set is UTF-8: a sequence cut between buffers is joined
  std::string carry;  // the cut start of a sequence at the end of the last buffer
};

CharMapState* StateOf(Tstr* s) {
  return static_cast<CharMapState*>(TstrFilterOf(s)->state);
}

void DropHeld(CharMapState* st) {
  for (ZynToken* t : st->held_fields) TokenFree(t);
  for (ZynToken* t : st->held_texts) TokenFree(t);
  st->held_fields.clear();
  st->held_texts.clear();
  if (st->held_eof != nullptr) TokenFree(st->held_eof);
  st->held_eof = nullptr;
}

void DropConversion(CharMapState* st) {
  if (st->conversion != nullptr) ThreadArgFree(st->conversion);
  st->conversion = nullptr;
}

// Loads the map from the document's set name into the session's set and makes the conversion.
int LoadMap(Tstr* s, const char* name) {
  Gsv* gsv = s->session;
  CharMapState* st = StateOf(s);
  DropConversion(st);
  const char* session_set = FltSessionCharsetName(gsv);
  MSG_message(gsv, MCLASS_NOTICE, FLT_M_CHARMAP, name, session_set);
  if (st->map == nullptr || strcasecmp(st->map_name.c_str(), name) != 0) {
    if (st->map != nullptr) CSetFreeCharMap(gsv, st->map);
    st->map = nullptr;
    st->map_name.clear();
    // The session's set is the internal side, the document's the external one.
    if (CSetNewCharMap(gsv, session_set, name, &st->map) != 0 || st->map == nullptr) {
      st->map = nullptr;
      return TSTR_FAIL;
    }
    st->map_name = name;
  }
  if (ThreadArgNew(gsv, nullptr, 0, st->map, &st->conversion) != 0) {
    st->conversion = nullptr;
    return TSTR_FAIL;
  }
  return TSTR_OK;
}

// Settles the document's set: no conversion for the session's own set or no name.
int Settle(Tstr* s, const char* name) {
  CharMapState* st = StateOf(s);
  st->decided = true;
  st->carry.clear();
  st->utf8 = name != nullptr && strcasecmp(name, kUtf8) == 0;
  if (name == nullptr || name[0] == '\0' ||
      strcasecmp(name, FltSessionCharsetName(s->session)) == 0) {
    DropConversion(st);
    return TSTR_OK;
  }
  return LoadMap(s, name);
}

bool HoldCharsetField(Tstr* s, const char* name) {
  ZynToken* t = FltFieldToken(s, TOKEN_FIELD, "charset", name, strlen(name));
  if (t == nullptr) return false;
  StateOf(s)->held_fields.push_back(t);
  return true;
}

// The text a token carries, for the sample.
void TextOf(const ZynToken* t, const char** text, size_t* length) {
  *text = nullptr;
  *length = 0;
  if (t->type == TOKEN_BUFFER && t->payload2 != 0) {
    *text = reinterpret_cast<const char*>(t->payload2);
    *length = static_cast<size_t>(static_cast<intptr_t>(t->payload1));
  } else if (t->text != nullptr && t->length > 0) {
    *text = t->text;
    *length = static_cast<size_t>(t->length);
  }
}

bool IsCharsetField(const ZynToken* t) {
  return t->type == TOKEN_FIELD && t->payload1 != 0 &&
         strcasecmp(reinterpret_cast<const char*>(t->payload1), "charset") == 0;
}

// Whether the sample is UTF-8 text: at least one well-formed multi-byte sequence, and no byte
// that is not part of one (a sequence cut by the end of an unfinished sample counts as whole).
// The histogram guess knows only single-byte sets, so it would read UTF-8 letters as two
// characters of one of them.
bool LooksUtf8(const std::string& sample, bool ended) {
  bool multibyte = false;
  const size_t n = sample.size();
  for (size_t i = 0; i < n;) {
    const auto c = static_cast<unsigned char>(sample[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t low = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      low = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      low = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      low = 0x10000;
    } else {
      return false;
    }
    uint32_t value = c & (0x7Fu >> length);
    size_t k = 1;
    for (; k < length && i + k < n; ++k) {
      const auto d = static_cast<unsigned char>(sample[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      value = (value << 6) | (d & 0x3Fu);
    }
    if (k < length) return !ended && multibyte;  // cut by the end of the sample
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    multibyte = true;
    i += length;
  }
  return multibyte;
}

// Samples the document and decides its set (the first Get of an undecided document).
int Guess(Tstr* s) {
  Gsv* gsv = s->session;
  CharMapState* st = StateOf(s);
  st->sample.clear();
  size_t window = kWindow;
  bool ended = false;
  std::string told;  // a "charset" field's value
  bool have_told = false;
  for (;;) {
    while (!ended && !have_told && st->sample.size() < window - (kWindow - kEnough)) {
      ZynToken* t = nullptr;
      int16_t r = TstrCallGet(s->source, &t);
      if (r == TSTR_END) {
        ended = true;
        st->held_eof = FltBareToken(s, TOKEN_EOF);
        if (st->held_eof == nullptr) return TSTR_FAIL;
        break;
      }
      if (r != TSTR_OK) return r;
      const bool field = t->type == TOKEN_FIELD;
      if (IsCharsetField(t)) {
        const char* value = reinterpret_cast<const char*>(t->payload4);
        told.assign(value != nullptr ? value : "");
        have_told = true;
      } else {
        const char* text;
        size_t length;
        TextOf(t, &text, &length);
        // A NUL would end the sample early: the guess reads a terminated text.
        for (size_t i = 0; i < length; ++i)
          if (text[i] != '\0') st->sample.push_back(text[i]);
      }
      ZynToken* copy = nullptr;
      r = TokenCopy(gsv, &copy, t, nullptr);
      TokenFree(t);
      if (r != TSTR_OK) return TSTR_FAIL;
      (field ? st->held_fields : st->held_texts).push_back(copy);
    }
    if (have_told) return Settle(s, told.c_str());
    const char* name = nullptr;
    if (LooksUtf8(st->sample, ended)) {
      std::string keep = kUtf8;
      if (!HoldCharsetField(s, keep.c_str())) return TSTR_FAIL;
      return Settle(s, keep.c_str());
    }
    int r = locCharsetAutoRec(gsv, st->sample.c_str(), ended ? 1 : 0, &name);
    if (r < 0) return r;
    if (r == 0) {
      // Decided: the guessed set, or the default when the guess names none.
      const char* settled = name != nullptr            ? name
                            : st->default_name.empty() ? nullptr
                                                       : st->default_name.c_str();
      std::string keep = settled != nullptr ? settled : "";
      if (settled != nullptr && !HoldCharsetField(s, keep.c_str())) return TSTR_FAIL;
      return Settle(s, settled != nullptr ? keep.c_str() : nullptr);
    }
    if (ended) return TSTR_FAIL;
    window += kWindow;
    if (window > kLargestSample) {
      if (!st->default_name.empty()) {
        std::string keep = st->default_name;
        if (!HoldCharsetField(s, keep.c_str())) return TSTR_FAIL;
        return Settle(s, keep.c_str());
      }
      return Settle(s, nullptr);
    }
  }
}

// The length of the start of a UTF-8 sequence that ends text cut (0 when the text ends whole).
size_t CutTail(const std::string& text) {
  const size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// A Buffer of a UTF-8 document through the conversion: the cut sequence kept from the buffer
// before goes in front of its bytes, and a sequence cut at its own end waits for the next, so a
// letter split between two reads is converted whole.
int16_t ConvertJoined(Tstr* s, ZynToken* t, ZynToken** out) {
  CharMapState* st = StateOf(s);
  std::string joined;
  joined.swap(st->carry);
  const auto length = static_cast<size_t>(static_cast<intptr_t>(t->payload1));
  joined.append(reinterpret_cast<const char*>(t->payload2), length);
  const size_t cut = CutTail(joined);
  st->carry.assign(joined, joined.size() - cut, cut);
  joined.resize(joined.size() - cut);
  // The copy is made of the joined bytes; the token gets its own back before it is freed.
  const uintptr_t payload1 = t->payload1, payload2 = t->payload2;
  const char* text = t->text;
  const int32_t text_length = t->length;
  const bool text_is_bytes = t->text == reinterpret_cast<const char*>(t->payload2);
  t->payload1 = static_cast<uintptr_t>(joined.size());
  t->payload2 = reinterpret_cast<uintptr_t>(joined.data());
  if (text_is_bytes) {
    t->text = const_cast<char*>(joined.data());
    t->length = static_cast<int32_t>(joined.size());
  }
  ZynToken* copy = nullptr;
  int16_t r = TokenCopyTrans(s->session, &copy, t, nullptr, st->conversion);
  t->payload1 = payload1;
  t->payload2 = payload2;
  t->text = const_cast<char*>(text);
  t->length = text_length;
  TokenFree(t);
  if (r != TSTR_OK) return TSTR_FAIL;
  *out = copy;
  return TSTR_OK;
}

// A held or new token through the conversion: the converted copy, the original freed.
int16_t Convert(Tstr* s, ZynToken* t, ZynToken** out) {
  CharMapState* st = StateOf(s);
  if (st->conversion == nullptr || t->type == TOKEN_EOF) {
    *out = t;
    return TSTR_OK;
  }
  if (st->utf8 && t->type == TOKEN_BUFFER && t->payload2 != 0) return ConvertJoined(s, t, out);
  if (st->utf8) st->carry.clear();  // a sequence cut by the end of the text is dropped
  ZynToken* copy = nullptr;
  int16_t r = TokenCopyTrans(s->session, &copy, t, nullptr, st->conversion);
  TokenFree(t);
  if (r != TSTR_OK) return TSTR_FAIL;
  *out = copy;
  return TSTR_OK;
}

int16_t CharMapGet(Tstr* s, ZynToken** token) {
  *token = nullptr;
  CharMapState* st = StateOf(s);
  if (!st->decided) {
    int r = Guess(s);
    if (r != TSTR_OK) {
      st->decided = true;
      DropHeld(st);
      return static_cast<int16_t>(r < 0 ? r : TSTR_FAIL);
    }
  }
  for (auto* held : {&st->held_fields, &st->held_texts}) {
    if (!held->empty()) {
      ZynToken* t = held->front();
      held->pop_front();
      return Convert(s, t, token);
    }
  }
  if (st->held_eof != nullptr) {
    *token = st->held_eof;
    st->held_eof = nullptr;
    return TSTR_OK;
  }
  ZynToken* t = nullptr;
  int16_t r = TstrCallGet(s->source, &t);
  if (r != TSTR_OK) return r;
  return Convert(s, t, token);
}

int16_t CharMapInit(Tstr* s, TstrInitArgs* args) {
  CharMapState* st = StateOf(s);
  st->decided = false;
  st->utf8 = false;
  st->carry.clear();
  DropHeld(st);
  if (st->sample.capacity() > kSampleKeep - 1) {
    st->sample.clear();
    st->sample.shrink_to_fit();
    st->sample.reserve(kSampleKeep);
  }
  TstrTuple* def = TstrTupleFind(args, kFltTupleGroup, kFltDefaultCharMap);
  const char* def_name = def != nullptr ? reinterpret_cast<const char*>(def->value) : nullptr;
  st->default_name.assign(def_name != nullptr ? def_name : "");
  TstrTuple* told = TstrTupleFind(args, kFltTupleGroup, kFltCharMapName);
  const char* name = told != nullptr ? reinterpret_cast<const char*>(told->value) : nullptr;
  TstrTuple* guess = TstrTupleFind(args, kFltTupleGroup, kFltGuessCharMap);
  if (name != nullptr && name[0] != '\0') {
    std::string keep = name;
    int r = Settle(s, keep.c_str());
    if (r != TSTR_OK) return TSTR_FAIL;
    if (!HoldCharsetField(s, keep.c_str())) return TSTR_FAIL;
  } else if (guess != nullptr && guess->value == 0) {
    DropConversion(st);
    st->decided = true;
  } else {
    DropConversion(st);
  }
  return TstrFltDefaultInit(s, args);
}

void CharMapFree(Tstr* s, ZynToken* token) {
  FltTokenFree(s, token);
}

int16_t CharMapDest(Tstr* s) {
  TstrFilter* f = TstrFilterOf(s);
  auto* st = static_cast<CharMapState*>(f->state);
  if (st != nullptr) {
    DropHeld(st);
    if (TstrFltForGood(f)) {
      DropConversion(st);
      if (st->map != nullptr) CSetFreeCharMap(s->session, st->map);
      st->~CharMapState();
      HEAP_free(s->session, nullptr, st);
      f->state = nullptr;
    }
  }
  return TstrFltDefaultDest(s);
}

}  // namespace

int TstrFltCharMapConfig(Tstr* filter) {
  if (!TstrFltIs(filter)) return -2;
  TstrFilter* f = TstrFilterOf(filter);
  Gsv* gsv = filter->session;
  void* block = HEAP_alloc(gsv, nullptr, sizeof(CharMapState), HEAP_NO_COLOR);
  if (block == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  f->state = new (block) CharMapState;
  filter->init = CharMapInit;
  filter->dest = CharMapDest;
  filter->free = CharMapFree;
  filter->get = CharMapGet;
  return TSTR_FLT_CONFIGURED;
}
