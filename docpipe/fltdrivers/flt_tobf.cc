// "flt_tobf": a filter driver that turns a file into Buffer tokens of at most kChunk bytes. The
// file is the one the init record names, or the range of each file reference token of the
// source; every other token passes on as it comes.
#include <stdlib.h>

#include <string>

#include "docpipe/fltdrivers/fltdrv_internal.h"

namespace {

// Get is a loop over three sources of bytes in a fixed order: the range now open, then the file
// named at Init, then the next token of the source. A file reference from the source only becomes
// the open range, and the following pass of the loop reads from it. All state lives in one State
// hung on the record's user word from New to Free. The tokens handed out point into State's own
// buffer, so their bytes hold only until the next Get.
constexpr size_t kChunk = TSTR_BUF_CHUNK;

struct State {
  std::string init_file;  // named by the init record, read before the source
  // Init must run before Get, since only Init sets this to true when no file was named.
  bool init_file_done = false;
  int fd = -1;
  uint64_t offset = 0;
  uint64_t left = 0;  // bytes of the range still to read
  char buffer[kChunk];
};

State* StateOf(TstrFltDriverRecord* rec) {
  return reinterpret_cast<State*>(rec->user);
}

// An fd of -1 is what tells Get that no range is open, so closing twice does no harm.
void CloseFile(State* st) {
  if (st->fd >= 0) close(st->fd);
  st->fd = -1;
  st->left = 0;
}

// The earlier range is closed first, so a failed open leaves none open. The start is not compared
// with the file's size: a start past the end just reads nothing.
bool OpenRange(TstrFltDriverRecord* rec, State* st, const fltdrv::FileRange& r) {
  CloseFile(st);
  std::string reason;
  st->fd = fltdrv::OpenRegular(r.path.c_str(), &reason);
  if (st->fd < 0) {
    fltdrv::Report(rec, "flt_tobf: " + reason);
    return false;
  }
  st->offset = r.start;
  st->left = r.count;
  return true;
}

intptr_t New(uintptr_t record, uintptr_t) {
  TstrFltDriverRecord* rec = fltdrv::Record(record);
  auto* st = new (std::nothrow) State;
  if (st == nullptr) return -2;
  rec->user = reinterpret_cast<uintptr_t>(st);
  return 1;  // reads the document's file itself
}

intptr_t Init(uintptr_t record, uintptr_t argument) {
  TstrFltDriverRecord* rec = fltdrv::Record(record);
  State* st = StateOf(rec);
  auto* args = reinterpret_cast<TstrInitArgs*>(argument);
  // Drops a range left half read by the document before.
  CloseFile(st);
  st->init_file.clear();
  st->init_file_done = true;
  if (args != nullptr && args->filter_file != nullptr && args->filter_file[0] != '\0') {
    st->init_file = args->filter_file;
    st->init_file_done = false;
  }
  return 0;
}

intptr_t Get(uintptr_t record, uintptr_t argument) {
  TstrFltDriverRecord* rec = fltdrv::Record(record);
  State* st = StateOf(rec);
  auto** out = reinterpret_cast<ZynToken**>(argument);
  *out = nullptr;
  for (;;) {
    if (st->fd >= 0) {
      size_t want = st->left < kChunk ? static_cast<size_t>(st->left) : kChunk;
      ssize_t n = want > 0 ? fltdrv::ReadAt(st->fd, st->buffer, want, st->offset) : 0;
      if (n < 0) {
        fltdrv::Report(rec, "flt_tobf: a file cannot be read");
        CloseFile(st);
        return TSTR_FAIL;
      }
      // Reached both when the range is used up and when the file ends before its count. A range of
      // kChunk + 10 bytes gives kChunk bytes, then 10, then comes here with want 0.
      if (n == 0) {
        CloseFile(st);
        continue;
      }
      st->offset += static_cast<uint64_t>(n);
      st->left -= static_cast<uint64_t>(n);
      *out = fltdrv::BufferToken(rec, st->buffer, static_cast<size_t>(n));
      return *out != nullptr ? TSTR_OK : TSTR_FAIL;
    }
    if (!st->init_file_done) {
      // Set before the open, so a file that cannot be opened fails one Get and is not tried again.
      st->init_file_done = true;
      fltdrv::FileRange r;
      r.path = st->init_file;
      if (!OpenRange(rec, st, r)) return TSTR_FAIL;
      continue;
    }
    ZynToken* t = nullptr;
    int r = rec->callbacks->get_token(rec->filter, &t);
    if (r != TSTR_OK) return r;
    if (t->type != TOKEN_FILE_REF) {
      *out = t;
      return TSTR_OK;
    }
    // RangeOf copies the path into a string, so it must run before the token is freed.
    fltdrv::FileRange range = fltdrv::RangeOf(t);
    rec->callbacks->free_token(t);
    if (!OpenRange(rec, st, range)) return TSTR_FAIL;
  }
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
    CloseFile(st);
    delete st;
  }
  rec->user = 0;
  return 0;
}

// After the kind come pairs of name and address, ended by the 0; a new entry goes in as a pair
// before it.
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

FLTDRV_EXPORT intptr_t flt_tobf(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kInfo;
  return 0;
}
