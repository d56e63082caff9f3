// "flt_tofl": a filter driver that drains the text of its source into one temporary file and
// hands it on as one Buffer token naming the file, for a filter that reads files. The file is
// made new (mkstemp: a name no entry has, created exclusively, mode 0600) in $TMPDIR or /tmp and
// deleted at the end of the document (when the end is handed out, at the next start, or when
// the driver goes). Buffer and Line tokens are written, the range of a file reference is copied;
// any other token passes on as it comes, ahead of the file's name.
#include <stdlib.h>

#include <string>

#include "docpipe/fltdrivers/fltdrv_internal.h"

namespace {

constexpr size_t kCopyChunk = 65536;

struct State {
  std::string name;  // the temporary file, while it exists
  int fd = -1;
  bool named = false;  // the name was handed out
  bool ended = false;
};

State* StateOf(TstrFltDriverRecord* rec) {
  return reinterpret_cast<State*>(rec->user);
}

void Remove(State* st) {
  if (st->fd >= 0) close(st->fd);
  st->fd = -1;
  if (!st->name.empty()) unlink(st->name.c_str());
  st->name.clear();
}

bool WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool Create(TstrFltDriverRecord* rec, State* st) {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] != '/') dir = "/tmp";
  std::string pattern = std::string(dir) + "/zyntofl-XXXXXX";
  st->fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (st->fd < 0) {
    fltdrv::Report(rec, "flt_tofl: no temporary file can be made in " + std::string(dir));
    return false;
  }
  st->name = pattern;
  return true;
}

bool CopyRange(TstrFltDriverRecord* rec, State* st, const fltdrv::FileRange& r) {
  std::string reason;
  int in = fltdrv::OpenRegular(r.path.c_str(), &reason);
  if (in < 0) {
    fltdrv::Report(rec, "flt_tofl: " + reason);
    return false;
  }
  std::string buffer(kCopyChunk, '\0');
  uint64_t offset = r.start, left = r.count;
  bool ok = true;
  while (left > 0) {
    size_t want = left < kCopyChunk ? static_cast<size_t>(left) : kCopyChunk;
    ssize_t n = fltdrv::ReadAt(in, buffer.data(), want, offset);
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!WriteAll(st->fd, buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    offset += static_cast<uint64_t>(n);
    left -= static_cast<uint64_t>(n);
  }
  close(in);
  if (!ok) fltdrv::Report(rec, "flt_tofl: " + r.path + " cannot be copied");
  return ok;
}

intptr_t New(uintptr_t record, uintptr_t) {
  auto* st = new (std::nothrow) State;
  if (st == nullptr) return -2;
  fltdrv::Record(record)->user = reinterpret_cast<uintptr_t>(st);
  return 0;
}

intptr_t Init(uintptr_t record, uintptr_t) {
  State* st = StateOf(fltdrv::Record(record));
  Remove(st);
  st->named = st->ended = false;
  return 0;
}

intptr_t Get(uintptr_t record, uintptr_t argument) {
  TstrFltDriverRecord* rec = fltdrv::Record(record);
  State* st = StateOf(rec);
  auto** out = reinterpret_cast<ZynToken**>(argument);
  *out = nullptr;
  if (st->named) {
    // The reader is done with the name: the document's file goes.
    Remove(st);
    st->ended = true;
  }
  if (st->ended) return TSTR_END;
  if (st->fd < 0 && st->name.empty() && !Create(rec, st)) return TSTR_FAIL;
  for (;;) {
    ZynToken* t = nullptr;
    int r = rec->callbacks->get_token(rec->filter, &t);
    if (r == TSTR_END) break;
    if (r != TSTR_OK) return r;
    bool ok = true;
    if (t->type == TOKEN_BUFFER || t->type == TOKEN_LINE) {
      const char* text = t->type == TOKEN_BUFFER && t->payload2 != 0
                             ? reinterpret_cast<const char*>(t->payload2)
                             : t->text;
      size_t length = t->type == TOKEN_BUFFER && t->payload2 != 0
                          ? static_cast<size_t>(t->payload1)
                          : (t->length > 0 ? static_cast<size_t>(t->length) : 0);
      if (text != nullptr && length > 0) ok = WriteAll(st->fd, text, length);
      if (ok && t->type == TOKEN_LINE) ok = WriteAll(st->fd, "\n", 1);
      if (!ok) fltdrv::Report(rec, "flt_tofl: " + st->name + " cannot be written");
    } else if (t->type == TOKEN_FILE_REF) {
      ok = CopyRange(rec, st, fltdrv::RangeOf(t));
    } else {
      *out = t;
      return TSTR_OK;
    }
    rec->callbacks->free_token(t);
    if (!ok) return TSTR_FAIL;
  }
  close(st->fd);
  st->fd = -1;
  st->named = true;
  *out = fltdrv::BufferToken(rec, st->name.c_str(), st->name.size());
  return *out != nullptr ? TSTR_OK : TSTR_FAIL;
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
    Remove(st);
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

FLTDRV_EXPORT intptr_t flt_tofl(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kInfo;
  return 0;
}
