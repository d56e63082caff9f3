// "zone": mail and news headers, HTML and SGML markup into zones, fields and attributes.
//
// Input: Buffer tokens of the source (through a "charmap" filter in front when one is wanted)
// are read character by character in the session's set; a carriage return, alone or before a
// line feed, reads as one line feed, and a byte that is no character of a multi-byte set reads
// as ".". Any other token passes on at once, after the text before it.
//
// Header step (the header phase of mail, news and traffic): logical lines, a line and its
// continuation lines (beginning with white space); "Name:" lines of headers that are zones
// become the name, the zone around the rest, and for a field header the field. A blank line or
// one that begins with "<" ends the phase. A logical line past kHeaderMax bytes goes out as its
// header, and its further continuation lines as text.
//
// Options missing from the specification are read from the environment (ZYN20HTML and the like)
// by the option parser.
#include <string.h>

#include <new>
#include <string>

#include <zyn/args.h>
#include <zyn/charset.h>
#include <zyn/filters.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/ostr.h>
#include <zyn/tstrflt.h>
#include "docpipe/filters/filter_internal.h"
#include "docpipe/filters/flt_kinds_internal.h"
#include "docpipe/filters/flt_zone_internal.h"
#include "runtime/charset/cset_lib.h"

using namespace zyn_zone;

namespace {

ZoneState* StateOf(Tstr* s) {
  return static_cast<ZoneState*>(TstrFilterOf(s)->state);
}

bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void DropCurrent(ZoneState* z) {
  if (z->current != nullptr) TokenFree(z->current);
  z->current = nullptr;
  z->text = nullptr;
  z->length = z->position = 0;
}

void PushBack(ZoneState* z, const std::string& text) {
  z->replay = text + z->replay.substr(z->replay_position);
  z->replay_position = 0;
}

// One character of a multi-byte text at *position: 1, or 0 when a character is cut by the end.
int MultiUnit(ZoneState* z, const std::string& text, size_t* position, bool final, Unit* u) {
  if (text[*position] == '\0') {
    u->bytes[0] = '\0';
    u->length = 1;
    u->c = 0;
    ++*position;
    return 1;
  }
  CSetStringIteratorState it;
  CSetInitStringIteratorState(z->self->session, z->set, &it, text.c_str() + *position, 0);
  uint32_t code = 0;
  int n = locNextChar(z->set, &it, &code);
  if (n == -2 && !final) return 0;
  if (n <= 0 || n > static_cast<int>(sizeof u->bytes)) {
    u->bytes[0] = '.';
    u->length = 1;
    u->c = '.';
    ++*position;
    return 1;
  }
  memcpy(u->bytes, text.data() + *position, static_cast<size_t>(n));
  u->length = n;
  u->c = n == 1 ? static_cast<unsigned char>(u->bytes[0]) : 0x80;
  *position += static_cast<size_t>(n);
  return 1;
}

// The next unit of input: 1, or 0 when the buffered input is used up.
int NextUnit(ZoneState* z, Unit* u) {
  while (z->replay_position < z->replay.size()) {
    if (!z->multibyte) {
      u->bytes[0] = z->replay[z->replay_position++];
      u->length = 1;
      u->c = static_cast<unsigned char>(u->bytes[0]);
    } else {
      MultiUnit(z, z->replay, &z->replay_position, true, u);
    }
    if (z->replay_position >= z->replay.size()) {
      z->replay.clear();
      z->replay_position = 0;
    }
    return 1;
  }
  while (z->current != nullptr) {
    if (z->multibyte) {
      if (z->position >= z->mb.size()) break;
      if (MultiUnit(z, z->mb, &z->position, false, u) == 0) {
        z->mb_carry = z->mb.substr(z->position);
        break;
      }
    } else {
      if (z->position >= z->length) break;
      u->bytes[0] = z->text[z->position++];
      u->length = 1;
      u->c = static_cast<unsigned char>(u->bytes[0]);
    }
    if (z->skip_lf) {
      z->skip_lf = false;
      if (u->length == 1 && u->c == '\n') continue;
    }
    if (u->length == 1 && u->c == '\r') {
      z->skip_lf = true;
      u->bytes[0] = '\n';
      u->c = '\n';
    }
    return 1;
  }
  DropCurrent(z);
  return 0;
}

Tstr* Input(ZoneState* z) {
  Tstr* s = z->self;
  if (z->charmap == nullptr) return s->source;
  if (!z->charmap_linked) {
    TstrLink(z->charmap, s->source);
    z->charmap_linked = true;
  }
  return z->charmap;
}

// ---- Header step ----

bool Blank(const std::string& line) {
  for (char c : line)
    if (!IsWhite(static_cast<unsigned char>(c))) return false;
  return true;
}

bool EndsHeaders(const std::string& line) {
  return (!line.empty() && line[0] == '<') || Blank(line);
}

void QueueText(ZoneState* z, const std::string& text) {
  if (!text.empty()) Queue(z, FltTextToken(z->self, TOKEN_BUFFER, text.data(), text.size()));
}

void EmitHeader(ZoneState* z, const std::string& logical) {
  size_t n = 0;
  while (n < logical.size()) {
    unsigned char c = static_cast<unsigned char>(logical[n]);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      break;
    ++n;
  }
  const HeaderRec* rec = nullptr;
  bool zone = false;
  if (n > 0 && n < logical.size() && logical[n] == ':') {
    rec = z->spec.Header(Lower(logical.data(), n));
    zone = rec != nullptr ? rec->ignore == 0 : z->spec.all_headers;
  }
  if (!zone) {
    QueueText(z, logical);
    return;
  }
  const std::string upper = Upper(logical.substr(0, n));
  const std::string rest = logical.substr(n + 1);
  QueueText(z, logical.substr(0, n + 1));
  Queue(z, FltZoneToken(z->self, upper.c_str(), 0));
  QueueText(z, rest);
  Queue(z, FltZoneToken(z->self, upper.c_str(), 1));
  if (rec != nullptr && rec->field) {
    std::string value = rest;
    if (!value.empty() && IsWhite(static_cast<unsigned char>(value[0]))) value.erase(0, 1);
    size_t length = FltNormaliseSpace(value.data(), value.size());
    if (length > kFltFieldMax) length = kFltFieldMax;
    Queue(z, FltFieldToken(z->self, TOKEN_FIELD, upper.c_str(), value.data(), length));
  }
}

// A physical line (with its line feed, unless it was cut at the bound or ended the input).
void OnLine(ZoneState* z, const std::string& line, bool continues_cut) {
  const bool continuation =
      continues_cut || ((z->have_logical || z->overflow) && !line.empty() &&
                        IsWhite(static_cast<unsigned char>(line[0])) && !Blank(line));
  if (continuation) {
    if (z->overflow) {
      QueueText(z, line);
      return;
    }
    if (z->logical.size() + line.size() > kHeaderMax) {
      EmitHeader(z, z->logical);
      z->logical.clear();
      z->have_logical = false;
      z->overflow = true;
      QueueText(z, line);
      return;
    }
    z->logical += line;
    return;
  }
  z->overflow = false;
  if (z->have_logical) {
    EmitHeader(z, z->logical);
    z->logical.clear();
    z->have_logical = false;
  }
  if (EndsHeaders(line)) {
    z->header_phase = false;
    PushBack(z, line);
    return;
  }
  z->logical = line;
  z->have_logical = true;
}

void HeaderUnit(ZoneState* z, const Unit& u) {
  z->line.append(u.bytes, static_cast<size_t>(u.length));
  if (u.length == 1 && u.c == '\n') {
    std::string line;
    line.swap(z->line);
    const bool cut = z->line_cut;
    z->line_cut = false;
    OnLine(z, line, cut);
  } else if (z->line.size() >= kHeaderMax) {
    std::string line;
    line.swap(z->line);
    const bool cut = z->line_cut;
    z->line_cut = true;
    OnLine(z, line, cut);
  }
}

// The header phase meets the end of its input or a token that is no text: what is read goes out.
void HeaderFlush(ZoneState* z) {
  if (!z->line.empty()) {
    std::string line;
    line.swap(z->line);
    const bool cut = z->line_cut;
    z->line_cut = false;
    OnLine(z, line, cut);
  }
  if (z->have_logical) {
    EmitHeader(z, z->logical);
    z->logical.clear();
    z->have_logical = false;
  }
}

// ---- Plain step (no markup mode) ----

void PlainText(ZoneState* z, const char* text, size_t length) {
  while (length > 0) {
    size_t room = kPlainMax - z->pending.size();
    size_t n = length < room ? length : room;
    z->pending.append(text, n);
    text += n;
    length -= n;
    if (z->pending.size() >= kPlainMax) FlushText(z);
  }
}

void Step(ZoneState* z, const Unit& u) {
  if (z->header_phase)
    HeaderUnit(z, u);
  else if (z->spec.markup)
    MarkupFeed(z, u);
  else
    PlainText(z, u.bytes, static_cast<size_t>(u.length));
}

// Text of the current single-byte token without any character the steps look at, taken whole.
bool FastText(ZoneState* z) {
  if (z->multibyte || z->header_phase || z->current == nullptr ||
      z->replay_position < z->replay.size())
    return false;
  const bool markup = z->spec.markup;
  if (markup && z->state != Tok::kText) return false;
  if (z->skip_lf && z->position < z->length) {
    z->skip_lf = false;
    if (z->text[z->position] == '\n') ++z->position;
  }
  size_t end = z->position;
  while (end < z->length) {
    const char c = z->text[end];
    if (c == '\r' || (markup && (c == '<' || c == '&'))) break;
    ++end;
  }
  if (end == z->position) return false;
  if (markup)
    MarkupText(z, z->text + z->position, end - z->position);
  else
    PlainText(z, z->text + z->position, end - z->position);
  z->position = end;
  return true;
}

// Reads the next source token: 0, -1 at the end (remembered), or a failure.
int16_t ReadInput(ZoneState* z) {
  ZynToken* t = nullptr;
  int16_t r = TstrCallGet(Input(z), &t);
  if (r == TSTR_END) {
    z->source_ended = true;
    // A character cut by the end reads as "." per byte.
    if (!z->mb_carry.empty()) z->replay.append(z->mb_carry.size(), '.');
    z->mb_carry.clear();
    return TSTR_END;
  }
  if (r != TSTR_OK) return r;
  if (t->type == TOKEN_BUFFER) {
    const char* text = reinterpret_cast<const char*>(t->payload2);
    if (text == nullptr) text = t->text;
    size_t length = static_cast<size_t>(static_cast<intptr_t>(t->payload1));
    if (text == nullptr) length = 0;
    z->current = t;
    z->position = 0;
    if (z->multibyte) {
      z->mb = z->mb_carry;
      z->mb_carry.clear();
      z->mb.append(text != nullptr ? text : "", length);
      z->text = z->mb.data();
      z->length = z->mb.size();
    } else {
      z->text = text;
      z->length = length;
    }
    return TSTR_OK;
  }
  // Any other token passes on after what was read before it.
  if (z->header_phase) HeaderFlush(z);
  FlushText(z);
  if (TquePut1(z->self->queue, t) != TSTR_OK) {
    TokenFree(t);
    return TSTR_FAIL;
  }
  z->produced = true;
  return TSTR_OK;
}

int16_t ZoneService(Tstr* s) {
  ZoneState* z = StateOf(s);
  if (z->pass_through) {
    ZynToken* t = nullptr;
    int16_t r = TstrCallGet(s->source, &t);
    if (r != TSTR_OK) return r;
    if (TquePut1(s->queue, t) != TSTR_OK) {
      TokenFree(t);
      return TSTR_FAIL;
    }
    return TSTR_OK;
  }
  if (z->finished) return TSTR_END;
  if (TquePeek(s->queue, nullptr) != 0) return TSTR_OK;
  z->produced = false;
  while (!z->produced) {
    if (z->failed) return TSTR_FAIL;
    if (FastText(z)) continue;
    Unit u;
    if (NextUnit(z, &u) == 1) {
      Step(z, u);
      continue;
    }
    if (!z->source_ended) {
      int16_t r = ReadInput(z);
      if (r != TSTR_OK && r != TSTR_END) return r;
      continue;
    }
    if (z->header_phase && (!z->line.empty() || z->have_logical)) {
      HeaderFlush(z);  // may push a line back for the markup step
      continue;
    }
    if (z->spec.markup)
      MarkupFinish(z);
    else
      FlushText(z);
    Queue(z, FltBareToken(s, TOKEN_EOF));
    z->finished = true;
    break;
  }
  return z->failed ? TSTR_FAIL : TSTR_OK;
}

int16_t ZoneInit(Tstr* s, TstrInitArgs* args) {
  ZoneState* z = StateOf(s);
  Gsv* gsv = s->session;
  DropCurrent(z);
  z->source_ended = z->skip_lf = z->finished = z->failed = false;
  z->replay.clear();
  z->replay_position = 0;
  z->mb.clear();
  z->mb_carry.clear();
  for (std::string* b : {&z->pending, &z->line, &z->logical, &z->item})
    if (b->capacity() > kBufferKeep) {
      b->clear();
      b->shrink_to_fit();
    }
  z->pending.clear();
  z->line.clear();
  z->logical.clear();
  z->have_logical = z->overflow = z->line_cut = false;
  MarkupReset(z);
  z->header_phase = z->header_phase_init;
  // The HTML entities are characters of the session's set: made again when the set changed.
  if (z->spec.html && z->spec.built_for != FltSessionCharsetName(gsv)) SpecHtml(gsv, &z->spec);
  z->pass_through = args != nullptr && args->pass_through == 1;
  z->set = CSetCurrent(gsv);
  z->multibyte = z->set != nullptr && z->set->max_char_len > 1;
  if (z->charmap_wanted && !z->pass_through) {
    if (z->charmap == nullptr && TstrFltNew(gsv, &z->charmap, "charmap", nullptr) != 0) {
      z->charmap = nullptr;
      return TSTR_FAIL;
    }
    TstrLink(z->charmap, nullptr);
    z->charmap_linked = false;
    TstrInitArgs local{};
    TstrInitArgs* a = args;
    if (a == nullptr) {
      local.size = sizeof local;
      local.version = TSTR_INIT_VERSION;
      local.session = gsv;
      a = &local;
    }
    TstrTuple tuple;
    if (!z->charmap_name.empty())
      TstrTupleAdd(a, &tuple, kFltTupleGroup, kFltCharMapName,
                   reinterpret_cast<uintptr_t>(z->charmap_name.c_str()));
    else
      TstrTupleAdd(a, &tuple, kFltTupleGroup, kFltGuessCharMap, 1);
    int16_t r = TstrCallInit(z->charmap, a);
    TstrTuplePop(a, &tuple);
    if (r != TSTR_OK) {
      TstrCallDest(z->charmap);
      z->charmap = nullptr;
      return TSTR_FAIL;
    }
  }
  return TstrFltDefaultInit(s, args);
}

int16_t ZoneDest(Tstr* s) {
  TstrFilter* f = TstrFilterOf(s);
  auto* z = static_cast<ZoneState*>(f->state);
  if (z != nullptr) {
    // The source goes with this filter: the map in front lets go of it first.
    if (z->charmap != nullptr) TstrLink(z->charmap, nullptr);
    z->charmap_linked = false;
    DropCurrent(z);
    if (TstrFltForGood(f)) {
      if (z->charmap != nullptr) TstrCallDest(z->charmap);
      z->~ZoneState();
      HEAP_free(s->session, nullptr, z);
      f->state = nullptr;
    }
  }
  return TstrFltDefaultDest(s);
}

enum Option {
  kHtml,
  kEmail,
  kNews,
  kTraffic,
  kDump,
  kConfig,
  kPrecharmap,
  kAutocharmap,
  kNocharmap,
  kOptionCount
};

const UtlArgDesc kOptions[kOptionCount] = {
    {0, "html", UTL_ARG_SWITCH},      {0, "email", UTL_ARG_SWITCH},
    {0, "news", UTL_ARG_SWITCH},      {0, "traffic", UTL_ARG_SWITCH},
    {0, "dump", UTL_ARG_SWITCH},      {0, "config", UTL_ARG_FNAME},
    {0, "precharmap", UTL_ARG_STR},   {0, "autocharmap", UTL_ARG_SWITCH},
    {0, "nocharmap", UTL_ARG_SWITCH},
};

void WriteOut(Gsv* gsv, const std::string& text) {
  OstrStream* out = nullptr;
  if (OSTR_FILE_create(gsv, &out, nullptr, 0) != 0 || out == nullptr) return;
  OSTR_putchars(gsv, out, text.data(), static_cast<int>(text.size()));
  OSTR_destroy(gsv, out);
}

}  // namespace

extern "C" {

ZYN_API int TstrFltZoneConfig(Tstr* filter) {
  if (!TstrFltIs(filter)) return -2;
  TstrFilter* f = TstrFilterOf(filter);
  Gsv* gsv = filter->session;
  const char* name = f->words[0];
  UtlArgValue v[kOptionCount];
  int count = f->word_count;
  char** words = f->words;
  if (UTL_argparse(gsv, &count, &words, kOptionCount, kOptions, v) != 0 || count != 1) {
    UTL_argfree(gsv, kOptionCount, kOptions, v);
    MSG_message(gsv, MCLASS_ERROR, FLT_E_ZONE_CONFIG, name);
    return -2;
  }
  void* block = HEAP_alloc(gsv, nullptr, sizeof(ZoneState), HEAP_NO_COLOR);
  if (block == nullptr) {
    UTL_argfree(gsv, kOptionCount, kOptions, v);
    return -2;
  }
  auto* z = new (block) ZoneState;
  z->self = filter;
  bool ok = true;
  // Each mode replaces the tables and flags before it, in this order.
  SpecDefault(&z->spec);
  if (v[kConfig].present)
    ok = SpecRead(gsv, reinterpret_cast<const char*>(v[kConfig].value), &z->spec);
  if (ok && v[kHtml].present) {
    SpecHtml(gsv, &z->spec);
    z->charmap_wanted = true;
    z->charmap_name = "8859";
  }
  if (ok && v[kEmail].present) SpecEmail(&z->spec);
  if (ok && v[kNews].present) SpecNews(&z->spec);
  if (ok && v[kTraffic].present) SpecTraffic(&z->spec);
  if (ok && v[kDump].present) {
    WriteOut(gsv, SpecDump(z->spec));
    ok = false;
  }
  if (ok) {
    if (v[kPrecharmap].present) {
      z->charmap_wanted = true;
      z->charmap_name = reinterpret_cast<const char*>(v[kPrecharmap].value);
    }
    if (v[kAutocharmap].present) {
      z->charmap_wanted = true;
      z->charmap_name.clear();
    }
    if (v[kNocharmap].present) z->charmap_wanted = false;
  }
  UTL_argfree(gsv, kOptionCount, kOptions, v);
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, FLT_E_ZONE_CONFIG, name);
    z->~ZoneState();
    HEAP_free(gsv, nullptr, z);
    return -2;
  }
  z->header_phase_init = z->spec.header_phase;
  f->state = z;
  filter->init = ZoneInit;
  filter->dest = ZoneDest;
  filter->free = FltTokenFree;
  filter->service = ZoneService;
  return TSTR_FLT_CONFIGURED;
}

}  // extern "C"
