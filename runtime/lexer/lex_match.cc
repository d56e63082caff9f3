// Matching with the compiled tables: the longest match, each character read from the source once.
//
// Each character costs one table step (its class, then the row of the state). Characters read
// beyond the accepted text wait in the ring for the next match: the ring holds exactly the stream
// positions from lexer->position up to the farthest one read, so a character that came from the
// ring is still in its slot when the match ends. Hence only characters new from the source are
// copied (into the token text as they come, and into the ring when given back), the accepted text
// is taken from the ring when the match ends, and giving back a tail that came from the ring is
// free. A match gives back at most what it read and reads at most LEX_TEXT_SIZE characters, so
// the ring never overflows.
//
// A text can make every match read far beyond what it accepts (say a definition a*b beside a, on
// a long run of a's). Once a match gives back a long tail the lexer keeps a memo (LexMemo) of the
// paths matches followed through the ring, and a match that meets one of them in the same state
// stops or jumps to its end instead of reading it again: the work of matching stays linear in the
// text whatever the definitions.
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/lexer/lex_internal.h"

using namespace zyn_lex;

namespace {

constexpr uint32_t kRingMask = kRingSize - 1;
// A match that gives back more than this many characters starts the lexer's memo.
constexpr uint32_t kMemoTail = 64;

bool IsByte(int c) {
  return static_cast<unsigned>(c) <= 255u;
}

size_t Slot(uint64_t position) {
  return static_cast<size_t>(position & kRingMask);
}

// The match that last passed position at a state, when it is known and its path is still there.
const LexScan* Owner(const LexMemo* memo, uint64_t position, uint16_t state) {
  size_t slot = Slot(position);
  uint32_t id = memo->scan[slot];
  if (id == 0 || memo->state[slot] != state) return nullptr;
  const LexScan& scan = memo->scans[id % kMemoScans];
  if (scan.id != id || position < scan.start || position > scan.end) return nullptr;
  return &scan;
}

void StartMemo(Gsv* gsv, LEX* lexer) {
  auto* memo = static_cast<LexMemo*>(HEAP_alloc_huge(gsv, nullptr, sizeof(LexMemo), HEAP_NO_COLOR));
  if (memo == nullptr) return;  // matching works without it, only slower on such texts
  memo->next_id = 1;
  lexer->memo = memo;
}

}  // namespace

extern "C" {

ZYN_API int LEX_match(Gsv* gsv, LEX* lexer, char** text, LexSourceFn source, uintptr_t argument) {
  if (text != nullptr) *text = lexer != nullptr ? lexer->text : nullptr;
  if (lexer == nullptr || source == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (lexer->flags & LEX_FLAG_HANDWRITTEN) return LEX_hw_match(gsv, lexer, text, source, argument);
  if (!(lexer->flags & LEX_FLAG_COMPILED) || lexer->dfa == nullptr)
    return Fail(gsv, LEX_E_NOT_COMPILED);

  LexDfa* d = lexer->dfa;
  const uint16_t* next = DfaNext(d);
  const uint16_t* token = DfaToken(d);
  const uint16_t* eol = DfaEol(d);
  const uint8_t* flags = DfaFlags(d);
  const uint8_t* classmap = d->classmap;
  const size_t classes = d->classes;
  char* t = lexer->text;
  char* ring = lexer->ring;
  const uint64_t start = lexer->position;
  const uint32_t waiting = lexer->pushed;  // positions start .. start + waiting are in the ring
  int32_t pending = lexer->pending;

  // The character at position start + i: from the ring, then the pending value, then the source
  // (a byte from the source goes into the token text at once).
  auto read = [&](uint32_t i) -> int {
    if (i < waiting) return static_cast<unsigned char>(ring[Slot(start + i)]);
    if (pending != 0) {
      int v = pending;
      pending = 0;
      return v;
    }
    int v = source(gsv, argument);
    if (IsByte(v)) t[i] = static_cast<char>(v);
    return v;
  };

  int c = read(0);
  if (!IsByte(c)) {
    lexer->pending = pending;
    t[0] = '\0';
    return c;
  }
  LexMemo* memo = lexer->memo;
  uint32_t id = 0;
  if (memo != nullptr) {
    id = memo->next_id++;
    if (memo->next_id == 0) memo->next_id = 1;
  }
  uint32_t s = (lexer->line_flag & 1) ? d->line_start : d->mid_line;
  uint16_t accepted = token[s];
  uint32_t accepted_length = 0;
  bool drop_line_feed = (flags[s] & kStateLineEnd) != 0;
  uint32_t n = 0;         // characters of the match so far: positions start .. start + n - 1
  uint32_t read_end = 0;  // characters read, the one that ended the match included
  bool died = false;      // the match ended on a byte without a transition
  uint64_t died_at = 0;
  bool limited = false;  // the match reached the size of the token text

  // Invariant at the top: c is the byte at position start + n, s the state before it.
  for (;;) {
    uint16_t to = next[s * classes + classmap[c]];
    if (to == kNoState) {
      died = true;
      died_at = start + n;
      read_end = n + 1;
      break;
    }
    if (n == static_cast<uint32_t>(kMaxText)) {
      limited = true;
      read_end = n + 1;
      break;
    }
    ++n;
    s = to;
    if (token[s] != LEX_NO_TOKEN) {
      accepted = token[s];
      accepted_length = n;
      drop_line_feed = (flags[s] & kStateLineEnd) != 0;
    }
    if (memo != nullptr) {
      // Follow what an earlier match learnt here, as far as it goes.
      const LexScan* owner;
      bool stop = false;
      while (n < waiting && (owner = Owner(memo, start + n, static_cast<uint16_t>(s))) != nullptr) {
        if (owner->died) {
          stop = true;
          died_at = owner->end;
          break;
        }
        if (owner->end <= start + n) break;
        n = static_cast<uint32_t>(owner->end - start);
        s = owner->end_state;
      }
      memo->state[Slot(start + n)] = static_cast<uint16_t>(s);
      memo->scan[Slot(start + n)] = id;
      if (stop) {
        // The path dies on a byte that waits in the ring; that byte ends this match too.
        died = true;
        read_end = n;
        c = static_cast<unsigned char>(ring[Slot(died_at)]);
        break;
      }
    }
    c = read(n);
    if (IsByte(c)) continue;
    read_end = n;
    if (c == -1) {
      // The end of the input stands in for the line end a definition asks for.
      if (eol[s] != LEX_NO_TOKEN) {
        accepted = eol[s];
        accepted_length = n;
        drop_line_feed = false;
      }
    } else if (c < 0) {
      // A source failure abandons the match; what was read waits for the next one.
      accepted = LEX_NO_TOKEN;
    }
    pending = c;
    break;
  }

  const bool abandoned = !IsByte(c) && c < -1;
  if (abandoned) pending = 0;
  uint32_t a = accepted == LEX_NO_TOKEN ? 0 : accepted_length;
  // A definition that ends with "$" matched its line feed, which is no part of the token.
  if (drop_line_feed && a > 0) --a;
  // Give back positions start + a on: those read from the source go into their ring slots.
  for (uint32_t i = a > waiting ? a : waiting; i < read_end; ++i) ring[Slot(start + i)] = t[i];
  const uint32_t held = (read_end > waiting ? read_end : waiting) - a;
  for (uint32_t i = 0; i < a && i < waiting; ++i) t[i] = ring[Slot(start + i)];
  t[a] = '\0';
  lexer->position = start + a;
  lexer->pushed = static_cast<uint16_t>(held);
  lexer->pending = pending;

  if (memo != nullptr && accepted != LEX_NO_TOKEN) {
    LexScan& scan = memo->scans[id % kMemoScans];
    scan.id = id;
    scan.died = died ? 1 : 0;
    scan.end_state = static_cast<uint16_t>(s);
    scan.start = start;
    scan.end = died ? died_at : start + n;
  } else if (memo == nullptr && held > kMemoTail) {
    StartMemo(gsv, lexer);
  }
  if (abandoned) return c;
  if (accepted == LEX_NO_TOKEN) return Fail(gsv, LEX_E_NOMATCH, c);
  if (limited && a == static_cast<uint32_t>(kMaxText))
    MSG_message(gsv, MCLASS_WARNING, LEX_W_LONG, t);
  lexer->line_flag = a > 0 && t[a - 1] == '\n' ? 1 : 0;
  return accepted;
}

}  // extern "C"
