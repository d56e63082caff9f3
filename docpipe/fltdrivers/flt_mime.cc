// "flt_mime": the recognition filter of the universal filter. It classifies the first kPrefix
// bytes of a document with libmagic, always from a buffer (libmagic never opens the document
// itself), hands out one MIME type token (type, subtype, parameters) and then passes the input
// on unchanged: the file reference the source gave, the text it took for the sample (as Buffer
// tokens) and the rest of the source as it comes. A document named by the init record (no
// source) is passed on as a file reference to it.
//
// libmagic's own reading of compressed data (which runs decompressors) is switched off.
#include <magic.h>

#include <string>

#include "docpipe/fltdrivers/fltdrv_internal.h"

namespace {

constexpr size_t kPrefix = 16384;
constexpr size_t kChunk = TSTR_BUF_CHUNK;

struct State {
  magic_t cookie = nullptr;
  bool loaded = false;
  std::string init_file;  // the document named by the init record
  // Per document.
  bool typed = false;
  std::string type, subtype, params;
  std::string sample;  // text taken from the source for the sample, handed on after the type
  size_t sample_out = 0;
  ZynToken* held = nullptr;  // the token that ended the sampling, handed on after the sample
  bool reference_due = false;
  bool source_ended = false;
};

State* StateOf(TstrFltDriverRecord* rec) {
  return reinterpret_cast<State*>(rec->user);
}

void DropHeld(TstrFltDriverRecord* rec, State* st) {
  if (st->held != nullptr) rec->callbacks->free_token(st->held);
  st->held = nullptr;
}

// Splits "type/subtype; parameters" into the state.
void SetType(State* st, const char* answer) {
  std::string a = answer != nullptr ? answer : "";
  std::string params;
  size_t semicolon = a.find(';');
  if (semicolon != std::string::npos) {
    params = a.substr(semicolon + 1);
    a.resize(semicolon);
  }
  size_t b = params.find_first_not_of(' ');
  params = b == std::string::npos ? "" : params.substr(b);
  size_t slash = a.find('/');
  if (a.empty() || slash == std::string::npos || slash == 0 || slash + 1 >= a.size()) {
    st->type = "application";
    st->subtype = "octet-stream";
  } else {
    st->type = a.substr(0, slash);
    st->subtype = a.substr(slash + 1);
  }
  st->params = params;
}

void Classify(TstrFltDriverRecord* rec, State* st, const char* bytes, size_t length) {
  if (!st->loaded) {
    st->loaded = true;
    st->cookie = magic_open(MAGIC_MIME | MAGIC_NO_CHECK_COMPRESS | MAGIC_ERROR);
    if (st->cookie != nullptr && magic_load(st->cookie, nullptr) != 0) {
      fltdrv::Report(rec, std::string("flt_mime: ") + magic_error(st->cookie));
      magic_close(st->cookie);
      st->cookie = nullptr;
    }
  }
  const char* answer = nullptr;
  if (st->cookie != nullptr) answer = magic_buffer(st->cookie, bytes, length);
  SetType(st, answer);
}

// Reads the first bytes of a file range into buffer; false after the message.
bool ReadPrefix(TstrFltDriverRecord* rec, const fltdrv::FileRange& r, std::string* buffer) {
  std::string reason;
  int fd = fltdrv::OpenRegular(r.path.c_str(), &reason);
  if (fd < 0) {
    fltdrv::Report(rec, "flt_mime: " + reason);
    return false;
  }
  size_t want = r.count < kPrefix ? static_cast<size_t>(r.count) : kPrefix;
  buffer->assign(want, '\0');
  ssize_t n = fltdrv::ReadAt(fd, buffer->data(), want, r.start);
  close(fd);
  if (n < 0) {
    fltdrv::Report(rec, "flt_mime: " + r.path + " cannot be read");
    return false;
  }
  buffer->resize(static_cast<size_t>(n));
  return true;
}

ZynToken* TypeToken(TstrFltDriverRecord* rec, State* st) {
  ZynToken* t = rec->callbacks->use_one_token(rec->filter);
  if (t == nullptr) return nullptr;
  t->type = TOKEN_TEXTS4;
  t->payload1 = reinterpret_cast<uintptr_t>(st->type.c_str());
  t->payload2 = reinterpret_cast<uintptr_t>(st->subtype.c_str());
  t->payload3 = st->params.empty() ? 0 : reinterpret_cast<uintptr_t>(st->params.c_str());
  t->payload4 = 0;
  return t;
}

// Takes the sample and states the type.
int Recognise(TstrFltDriverRecord* rec, State* st) {
  std::string prefix;
  if (!st->init_file.empty()) {
    fltdrv::FileRange r;
    r.path = st->init_file;
    if (!ReadPrefix(rec, r, &prefix)) return TSTR_FAIL;
    st->reference_due = true;
    st->source_ended = true;
  } else {
    while (st->sample.size() < kPrefix) {
      ZynToken* t = nullptr;
      int r = rec->callbacks->get_token(rec->filter, &t);
      if (r == TSTR_END) {
        st->source_ended = true;
        break;
      }
      if (r != TSTR_OK) return r;
      if (t->type == TOKEN_BUFFER) {
        const char* text = t->payload2 != 0 ? reinterpret_cast<const char*>(t->payload2) : t->text;
        size_t length = static_cast<size_t>(t->payload1);
        if (text != nullptr) st->sample.append(text, length);
        rec->callbacks->free_token(t);
        continue;
      }
      st->held = t;
      if (t->type == TOKEN_FILE_REF && st->sample.empty() &&
          !ReadPrefix(rec, fltdrv::RangeOf(t), &prefix))
        return TSTR_FAIL;
      break;
    }
    if (prefix.empty()) prefix = st->sample.substr(0, kPrefix);
  }
  Classify(rec, st, prefix.data(), prefix.size());
  st->typed = true;
  return TSTR_OK;
}

intptr_t New(uintptr_t record, uintptr_t) {
  auto* st = new (std::nothrow) State;
  if (st == nullptr) return -2;
  fltdrv::Record(record)->user = reinterpret_cast<uintptr_t>(st);
  return 1;  // reads the document's file itself
}

intptr_t Init(uintptr_t record, uintptr_t argument) {
  TstrFltDriverRecord* rec = fltdrv::Record(record);
  State* st = StateOf(rec);
  auto* args = reinterpret_cast<TstrInitArgs*>(argument);
  DropHeld(rec, st);
  st->typed = st->reference_due = st->source_ended = false;
  st->sample.clear();
  st->sample_out = 0;
  st->init_file.clear();
  if (args != nullptr && args->filter_file != nullptr) st->init_file = args->filter_file;
  return 0;
}

intptr_t Get(uintptr_t record, uintptr_t argument) {
  TstrFltDriverRecord* rec = fltdrv::Record(record);
  State* st = StateOf(rec);
  auto** out = reinterpret_cast<ZynToken**>(argument);
  *out = nullptr;
  if (!st->typed) {
    int r = Recognise(rec, st);
    if (r != TSTR_OK) return r;
    *out = TypeToken(rec, st);
    return *out != nullptr ? TSTR_OK : TSTR_FAIL;
  }
  if (st->sample_out < st->sample.size()) {
    size_t n = st->sample.size() - st->sample_out;
    if (n > kChunk) n = kChunk;
    *out = fltdrv::BufferToken(rec, st->sample.data() + st->sample_out, n);
    st->sample_out += n;
    return *out != nullptr ? TSTR_OK : TSTR_FAIL;
  }
  if (st->held != nullptr) {
    *out = st->held;
    st->held = nullptr;
    return TSTR_OK;
  }
  if (st->reference_due) {
    st->reference_due = false;
    ZynToken* t = rec->callbacks->use_one_token(rec->filter);
    if (t == nullptr) return TSTR_FAIL;
    t->type = TOKEN_FILE_REF;
    t->payload1 = reinterpret_cast<uintptr_t>(st->init_file.c_str());
    t->payload2 = 0;
    t->payload3 = TSTR_FILE_WHOLE;
    t->payload4 = 1;
    *out = t;
    return TSTR_OK;
  }
  if (st->source_ended) return TSTR_END;
  return rec->callbacks->get_token(rec->filter, out);
}

intptr_t Capabilities(uintptr_t, uintptr_t argument) {
  auto* caps = reinterpret_cast<TstrFltCapRecord*>(argument);
  caps->capabilities = TSTR_FLT_CAP_FILES | TSTR_FLT_CAP_BUFFERS;
  return 0;
}

intptr_t Free(uintptr_t record, uintptr_t) {
  TstrFltDriverRecord* rec = fltdrv::Record(record);
  State* st = StateOf(rec);
  if (st != nullptr) {
    DropHeld(rec, st);
    if (st->cookie != nullptr) magic_close(st->cookie);
    delete st;
  }
  rec->user = 0;
  return 0;
}

const uintptr_t kInfo[] = {reinterpret_cast<uintptr_t>(TSTR_FLT_DRIVER_KIND),
                           reinterpret_cast<uintptr_t>("DriverNew"),
                           reinterpret_cast<uintptr_t>(&fltdrv::DriverNew),
                           reinterpret_cast<uintptr_t>("DriverFree"),
                           reinterpret_cast<uintptr_t>(&fltdrv::DriverFree),
                           reinterpret_cast<uintptr_t>("TstrNew"),
                           reinterpret_cast<uintptr_t>(&New),
                           reinterpret_cast<uintptr_t>("TstrInit"),
                           reinterpret_cast<uintptr_t>(&Init),
                           reinterpret_cast<uintptr_t>("TstrTokGet"),
                           reinterpret_cast<uintptr_t>(&Get),
                           reinterpret_cast<uintptr_t>("TstrFree"),
                           reinterpret_cast<uintptr_t>(&Free),
                           reinterpret_cast<uintptr_t>("TstrCapabilities"),
                           reinterpret_cast<uintptr_t>(&Capabilities),
                           0};

}  // namespace

FLTDRV_EXPORT intptr_t flt_mime(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kInfo;
  return 0;
}
