// The stored form of a compiled lexer, written at an offset of a container file and read back.
//
// Layout (numbers little-endian, written and read field by field):
//
//   offset  size  field
//   0       2     number of states n (1 to 65535)
//   2       4     id of the line-start state
//   6       4     id of the mid-line state
//   10            n state records, in id order:
//                   0  1  flags (2: the accepted definition ends with a required line end)
//                   1  2  token id, 65535 when the state does not accept
//                   3  2  number of transitions t (at most 256)
//                   5     t transitions of 6 bytes: first byte, last byte, target state id (4)
//
// A state's transitions are the maximal runs of consecutive bytes with one target, in byte order.
// The offset after the last record is handed back, so that other data can follow.
//
// Loading trusts nothing: the header and every record are checked against the file's size before
// anything is made (so a cut file is refused before a table of its announced size is allocated),
// ids must name states, ranges must be ordered and must not overlap. A refused stored form
// leaves the lexer empty.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <zyn/args.h>
#include <zyn/kct.h>
#include <zyn/mem.h>
#include "runtime/lexer/lex_internal.h"

namespace zyn_lex {
namespace {

constexpr int32_t kHeaderBytes = 10;
constexpr int32_t kStateBytes = 5;
constexpr int32_t kRangeBytes = 6;
constexpr uint32_t kChunk = 65536;

// Collects bytes and writes them to the container file in chunks.
class Writer {
 public:
  Writer(Gsv* gsv, uint32_t handle, int32_t offset) : gsv_(gsv), handle_(handle), at_(offset) {}
  void U8(uint8_t v) { Put(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    MEM_set_shortp(b, v);
    Put(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    MEM_set_longp(b, v);
    Put(b, 4);
  }
  // 0, or -2 after the file layer reported a failed write.
  int Flush() {
    if (failed_) return -2;
    if (buffer_.empty()) return 0;
    if (buffer_.size() > static_cast<size_t>(INT32_MAX - at_)) return Failed();
    int32_t n = static_cast<int32_t>(buffer_.size());
    if (KCT_write(gsv_, handle_, at_, n, buffer_.data()) != n) return Failed();
    at_ += n;
    buffer_.clear();
    return 0;
  }
  int32_t At() const { return at_; }

 private:
  void Put(const uint8_t* p, size_t n) {
    buffer_.insert(buffer_.end(), p, p + n);
    if (buffer_.size() >= kChunk) Flush();
  }
  int Failed() {
    failed_ = true;
    buffer_.clear();
    return -2;
  }
  Gsv* gsv_;
  uint32_t handle_;
  int32_t at_;
  bool failed_ = false;
  std::vector<uint8_t> buffer_;
};

// Reads the bytes of a stored form in chunks, never beyond the end the file's size allows.
class Reader {
 public:
  Reader(Gsv* gsv, uint32_t handle, int32_t offset, int32_t end)
      : gsv_(gsv), handle_(handle), at_(offset), end_(end) {}
  // Bytes not read yet.
  int64_t Left() const { return static_cast<int64_t>(end_) - at_ + (fill_ - next_); }
  // Reads n bytes; false when the file holds fewer or a read fails.
  bool Get(uint8_t* out, uint32_t n) {
    while (n > 0) {
      if (next_ == fill_ && !Refill()) return false;
      uint32_t k = fill_ - next_ < n ? fill_ - next_ : n;
      memcpy(out, buffer_ + next_, k);
      next_ += k;
      out += k;
      n -= k;
    }
    return true;
  }
  // The offset just after the last byte handed out.
  int32_t Position() const { return at_ - static_cast<int32_t>(fill_ - next_); }

 private:
  bool Refill() {
    int32_t n =
        end_ - at_ < static_cast<int32_t>(kChunk) ? end_ - at_ : static_cast<int32_t>(kChunk);
    if (n <= 0) return false;
    if (KCT_read(gsv_, handle_, at_, n, buffer_) != n) return false;
    at_ += n;
    next_ = 0;
    fill_ = static_cast<uint32_t>(n);
    return true;
  }
  Gsv* gsv_;
  uint32_t handle_;
  int32_t at_;
  int32_t end_;
  uint32_t next_ = 0;
  uint32_t fill_ = 0;
  uint8_t buffer_[kChunk];
};

int Save(Gsv* gsv, LEX* lexer, uint32_t handle, int32_t* offset) {
  LexDfa* d = lexer->dfa;
  const uint32_t* rows = DfaRows(d);
  const uint32_t stride = d->stride;
  Writer w(gsv, handle, *offset);
  w.U16(static_cast<uint16_t>(d->states));
  w.U32(d->line_start / stride);
  w.U32(d->mid_line / stride);
  for (uint32_t s = 0; s < d->states; ++s) {
    const uint32_t* row = rows + static_cast<size_t>(s) * stride;
    uint32_t target[256];  // state ids, kNone for no transition
    uint16_t count = 0;
    for (int v = 0; v < 256; ++v) {
      uint32_t to = row[kRowTargets + d->classmap[v]];
      target[v] = to == kNoRow ? kNone : (to & kRowMask) / stride;
      if (target[v] != kNone && (v == 0 || target[v] != target[v - 1])) ++count;
    }
    w.U8((row[0] & kHeadLineEnd) ? kStateLineEnd : 0);
    w.U16(static_cast<uint16_t>(row[0] & 0xFFFFu));
    w.U16(count);
    for (int v = 0; v < 256;) {
      if (target[v] == kNone) {
        ++v;
        continue;
      }
      int last = v;
      while (last < 255 && target[last + 1] == target[v]) ++last;
      w.U8(static_cast<uint8_t>(v));
      w.U8(static_cast<uint8_t>(last));
      w.U32(target[v]);
      v = last + 1;
    }
  }
  int r = w.Flush();
  if (r != 0) return r;
  *offset = w.At();
  return 0;
}

int Load(Gsv* gsv, LEX* lexer, uint32_t handle, int32_t* offset) {
  const int32_t size = KCT_getsize(gsv, handle);
  if (size < 0) return Fail(gsv, LEX_E_READ);
  if (*offset < 0 || *offset > size || size - *offset < kHeaderBytes) return Fail(gsv, LEX_E_READ);
  auto reader = std::make_unique<Reader>(gsv, handle, *offset, size);
  uint8_t header[kHeaderBytes];
  if (!reader->Get(header, sizeof header)) return Fail(gsv, LEX_E_READ);
  const uint32_t states = MEM_shortp(header);
  const uint32_t line_start = MEM_longp(header + 2);
  const uint32_t mid_line = MEM_longp(header + 6);
  if (states == 0 || line_start >= states || mid_line >= states)
    return Fail(gsv, LEX_E_CORRUPT, *offset);
  if (reader->Left() < static_cast<int64_t>(states) * kStateBytes) return Fail(gsv, LEX_E_READ);

  std::vector<uint32_t> range_first;
  std::vector<LexRange> ranges;
  std::vector<uint16_t> tokens(states);
  std::vector<uint8_t> flags(states);
  range_first.reserve(states + 1);
  range_first.push_back(0);
  for (uint32_t s = 0; s < states; ++s) {
    const int32_t record = reader->Position();
    uint8_t head[kStateBytes];
    if (!reader->Get(head, sizeof head)) return Fail(gsv, LEX_E_READ);
    flags[s] = head[0] & kStateLineEnd;
    tokens[s] = MEM_shortp(head + 1);
    const uint32_t count = MEM_shortp(head + 3);
    if (count > 256) return Fail(gsv, LEX_E_CORRUPT, record);
    // The rest of the file must hold this state's transitions and a header for each state left.
    if (reader->Left() < static_cast<int64_t>(count) * kRangeBytes +
                             static_cast<int64_t>(states - 1 - s) * kStateBytes)
      return Fail(gsv, LEX_E_READ);
    uint8_t seen[32] = {};
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t b[kRangeBytes];
      if (!reader->Get(b, sizeof b)) return Fail(gsv, LEX_E_READ);
      LexRange range{b[0], b[1], MEM_longp(b + 2)};
      if (range.first > range.last || range.target >= states)
        return Fail(gsv, LEX_E_CORRUPT, record);
      for (int v = range.first; v <= range.last; ++v) {
        if (seen[v >> 3] & (1u << (v & 7))) return Fail(gsv, LEX_E_CORRUPT, record);
        seen[v >> 3] = static_cast<uint8_t>(seen[v >> 3] | (1u << (v & 7)));
      }
      ranges.push_back(range);
    }
    range_first.push_back(static_cast<uint32_t>(ranges.size()));
  }
  LexDfa* dfa = nullptr;
  int r = MakeDfa(gsv, states, range_first.data(), ranges.data(), tokens.data(), flags.data(),
                  line_start, mid_line, &dfa);
  if (r != 0) return r;
  lexer->dfa = dfa;
  lexer->count = static_cast<uint16_t>(states);
  lexer->flags = LEX_FLAG_COMPILED;
  ResetMatch(lexer);
  *offset = reader->Position();
  return 0;
}

bool Compiled(const LEX* lexer) {
  return (lexer->flags & LEX_FLAG_COMPILED) && !(lexer->flags & LEX_FLAG_HANDWRITTEN) &&
         lexer->dfa != nullptr;
}

}  // namespace
}  // namespace zyn_lex

using namespace zyn_lex;

extern "C" {

ZYN_API int LEX_save_kct(Gsv* gsv, LEX* lexer, uint32_t handle, int32_t* offset) {
  if (lexer == nullptr || offset == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (!Compiled(lexer)) return Fail(gsv, LEX_E_NOT_COMPILED);
  try {
    return Save(gsv, lexer, handle, offset);
  } catch (const std::bad_alloc&) {
    return Fail(gsv, LEX_E_NOMEM);
  }
}

ZYN_API int LEX_load_kct(Gsv* gsv, LEX* lexer, uint32_t handle, int32_t* offset) {
  if (lexer == nullptr || offset == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (lexer->flags & LEX_FLAG_STATIC) return Fail(gsv, LEX_E_STATIC);
  if (lexer->nfa != nullptr || lexer->dfa != nullptr) return Fail(gsv, LEX_E_NOT_EMPTY);
  try {
    return Load(gsv, lexer, handle, offset);
  } catch (const std::bad_alloc&) {
    return Fail(gsv, LEX_E_NOMEM);
  }
}

ZYN_API int LEX_save(Gsv* gsv, LEX* lexer, const char* name) {
  if (lexer == nullptr || name == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (!Compiled(lexer)) return Fail(gsv, LEX_E_NOT_COMPILED);
  uint32_t handle = 0;
  if (KCT_attach(gsv, 2, 0, &handle, name, 2 | KCT_MODE_QUIET, 0, nullptr) < 0)
    return Fail(gsv, LEX_E_ATTACH, name);
  int32_t offset = 0;
  int r = LEX_save_kct(gsv, lexer, handle, &offset);
  // A file that could not be written whole is not left behind.
  int closed = KCT_close(gsv, handle, r == 0 ? KCT_SYNC_WRITE : KCT_SYNC_DELETE);
  return r != 0 ? r : (closed < 0 ? -2 : 0);
}

ZYN_API int LEX_load(Gsv* gsv, LEX* lexer, const char* name) {
  if (lexer == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (name == nullptr || name[0] == '\0' || strcmp(name, "LEX") == 0)
    return LEX_hw_reset(gsv, lexer);
  if (lexer->flags & LEX_FLAG_STATIC) return Fail(gsv, LEX_E_STATIC);
  if (lexer->nfa != nullptr || lexer->dfa != nullptr) return Fail(gsv, LEX_E_NOT_EMPTY);
  uint32_t handle = 0;
  if (KCT_attach(gsv, 2, 0, &handle, name, KCT_MODE_QUIET, 0, nullptr) < 0)
    return Fail(gsv, LEX_E_ATTACH, name);
  int32_t offset = 0;
  int r = LEX_load_kct(gsv, lexer, handle, &offset);
  KCT_close(gsv, handle, 0);
  return r;
}

}  // extern "C"
