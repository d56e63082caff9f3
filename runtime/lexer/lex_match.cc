// Matching with the compiled tables: the longest match, each character read from the source once.
//
// Each character costs one table step: its class, then the target in the row of the state, marked
// when it accepts. Characters read beyond the accepted text wait in the ring for the next match:
// the ring holds exactly the stream positions from lexer->position up to the farthest one read,
// so a character that came from the ring is still in its slot when the match ends. Hence only
// characters new from the source are copied (into the token text as they come, and into the ring
// when given back), the accepted text is taken from the ring when the match ends, and giving back
// a tail that came from the ring is free. A match gives back at most what it read and reads at
// most LEX_TEXT_SIZE characters, so the ring never overflows.
//
// A text can make every match read far beyond what it accepts (say a definition a*b beside a, on
// a long run of a's). Once matches read much more again than they consume, the lexer keeps a memo
// (LexMemo) of the paths matches followed through the ring, and a match that meets one of them in
// the same state stops or jumps to its end instead of reading it again: the work of matching
// stays linear in the text whatever the definitions.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/lexer/lex_internal.h"

namespace zyn_lex {
namespace {

constexpr uint32_t kRingMask = kRingSize - 1;
// The memo starts once the characters read again exceed this many per character consumed (and a
// few ring-fulls): ordinary definitions read one or two characters beyond a match, and never pay
// for it.
constexpr uint64_t kMemoRereadPerChar = 4;
constexpr uint64_t kMemoRereadFloor = 4 * kRingSize;

bool IsByte(int c) {
  return static_cast<unsigned>(c) <= 255u;
}

size_t Slot(uint64_t position) {
  return static_cast<size_t>(position & kRingMask);
}

// Copies n bytes to the ring slots of the positions from position on, and back.
void ToRing(char* ring, uint64_t position, const char* from, uint32_t n) {
  size_t slot = Slot(position);
  if (n == 1) {
    ring[slot] = *from;
    return;
  }
  size_t first = n < kRingSize - slot ? n : kRingSize - slot;
  memcpy(ring + slot, from, first);
  memcpy(ring, from + first, n - first);
}
void FromRing(char* to, const char* ring, uint64_t position, uint32_t n) {
  size_t slot = Slot(position);
  if (n == 1) {
    *to = ring[slot];
    return;
  }
  size_t first = n < kRingSize - slot ? n : kRingSize - slot;
  memcpy(to, ring + slot, first);
  memcpy(to + first, ring, n - first);
}

// The match that last passed position in the state at row, when it is known and its path is
// still there.
const LexScan* Owner(const LexMemo* memo, uint64_t position, uint32_t row) {
  size_t slot = Slot(position);
  uint32_t id = memo->scan[slot];
  if (id == 0 || memo->row[slot] != row) return nullptr;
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

int CompiledMatch(Gsv* gsv, LEX* lexer, LexSourceFn source, uintptr_t argument) {
  LexDfa* d = lexer->dfa;
  const uint32_t* rows = DfaRows(d);
  const uint8_t* classmap = d->classmap;
  char* t = lexer->text;
  char* ring = lexer->ring;
  const uint64_t start = lexer->position;
  const uint32_t waiting = lexer->pushed;  // positions start .. start + waiting are in the ring
  LexMemo* memo = lexer->memo;
  uint32_t id = 0;
  if (memo != nullptr) {
    id = memo->next_id++;
    if (memo->next_id == 0) memo->next_id = 1;
  }
  uint32_t row = (lexer->line_flag & 1) ? d->line_start : d->mid_line;
  // The last accepting state and the length there; kNoRow for none.
  uint32_t accepted_row = (rows[row] & 0xFFFFu) != LEX_NO_TOKEN ? row : kNoRow;
  uint32_t accepted_length = 0;
  uint32_t n = 0;  // characters of the match so far: positions start .. start + n - 1
  int c = 0;       // what ended the match
  // How the match ended: on a byte without a transition, on a byte beyond the size of the token
  // text, on a value that is not a byte (c), or on a path an earlier match saw die (at died_at).
  enum { kDied, kLimit, kValue, kStop } end;
  uint64_t died_at = 0;

  // One step on the byte c at position start + n; leaves the loop when the match ends on it.
#define LEX_STEP()                                       \
  {                                                      \
    uint32_t to = rows[row + kRowTargets + classmap[c]]; \
    if (to == kNoRow) {                                  \
      end = kDied;                                       \
      goto done;                                         \
    }                                                    \
    if (n == static_cast<uint32_t>(kMaxText)) {          \
      end = kLimit;                                      \
      goto done;                                         \
    }                                                    \
    ++n;                                                 \
    row = to & kRowMask;                                 \
    if (to & kAccepts) {                                 \
      accepted_row = row;                                \
      accepted_length = n;                               \
    }                                                    \
  }

  if (waiting > 0) {
    // Positions waiting in the ring.
    for (;;) {
      c = static_cast<unsigned char>(ring[Slot(start + n)]);
      LEX_STEP();
      if (memo != nullptr) {
        // Follow what an earlier match learnt here, as far as it goes. An owner's path ends
        // within the characters read so far (it read them itself).
        const LexScan* owner;
        while (n < waiting && (owner = Owner(memo, start + n, row)) != nullptr &&
               owner->end < start + waiting + (owner->died ? 0 : 1)) {
          if (owner->died) {
            // The path dies on a byte that waits in the ring; that byte ends this match too.
            memo->row[Slot(start + n)] = row;
            memo->scan[Slot(start + n)] = id;
            end = kStop;
            died_at = owner->end;
            c = static_cast<unsigned char>(ring[Slot(died_at)]);
            goto done;
          }
          if (owner->end <= start + n) break;
          n = static_cast<uint32_t>(owner->end - start);
          row = owner->end_row;
        }
        memo->row[Slot(start + n)] = row;
        memo->scan[Slot(start + n)] = id;
      }
      if (n >= waiting) break;
    }
  }
  if (lexer->pending != 0) {
    c = lexer->pending;
    lexer->pending = 0;
    if (waiting == 0) {
      // A value that is not a byte, first: handed back by itself.
      t[0] = '\0';
      return c;
    }
    end = kValue;
    goto done;
  }
  // Positions new from the source; a byte goes into the token text as it comes.
  for (;;) {
    c = source(gsv, argument);
    if (!IsByte(c)) {
      if (n == 0 && waiting == 0) {
        t[0] = '\0';
        return c;
      }
      end = kValue;
      goto done;
    }
    t[n] = static_cast<char>(c);
    LEX_STEP();
    if (memo != nullptr) {
      memo->row[Slot(start + n)] = row;
      memo->scan[Slot(start + n)] = id;
    }
  }
#undef LEX_STEP

done:
  // read_end: the characters read, the one that ended the match included when it is a byte.
  const uint32_t read_end = end == kDied || end == kLimit ? n + 1 : n;
  uint32_t accepted = LEX_NO_TOKEN;
  uint32_t a = 0;
  bool abandoned = false;
  if (end == kValue) {
    if (c == -1) {
      // The end of the input stands in for the line end a definition asks for.
      uint32_t at_end = rows[row + 1];
      if (at_end != LEX_NO_TOKEN) {
        accepted = at_end;
        a = n;
        accepted_row = kNoRow;
      }
      lexer->pending = c;
    } else if (c < 0) {
      // A source failure abandons the match; what was read waits for the next one.
      abandoned = true;
      accepted_row = kNoRow;
    } else {
      lexer->pending = c;
    }
  }
  if (accepted_row != kNoRow) {
    uint32_t head = rows[accepted_row];
    accepted = head & 0xFFFFu;
    a = accepted_length;
    // A definition that ends with "$" matched its line feed, which is no part of the token.
    if ((head & kHeadLineEnd) && a > 0) --a;
  }
  // Give back positions start + a on: those read from the source go into their ring slots. Then
  // the accepted characters that came from the ring join the token text. (Mostly one character
  // each: the one that ended the match goes back, and it begins the next.)
  const uint32_t back = a > waiting ? a : waiting;
  if (back < read_end) ToRing(ring, start + back, t + back, read_end - back);
  const uint32_t held = (read_end > waiting ? read_end : waiting) - a;
  if (a > 0 && waiting > 0) FromRing(t, ring, start, a < waiting ? a : waiting);
  t[a] = '\0';
  lexer->position = start + a;
  lexer->pushed = static_cast<uint16_t>(held);

  if (memo != nullptr && accepted != LEX_NO_TOKEN) {
    LexScan& scan = memo->scans[id % kMemoScans];
    scan.id = id;
    scan.died = end == kDied || end == kStop ? 1 : 0;
    scan.end_row = row;
    scan.start = start;
    scan.end = end == kStop ? died_at : start + n;
  } else if (memo == nullptr) {
    lexer->reread += held;
    if (lexer->reread > kMemoRereadPerChar * lexer->position + kMemoRereadFloor)
      StartMemo(gsv, lexer);
  }
  if (abandoned) return c;
  if (accepted == LEX_NO_TOKEN) return Fail(gsv, LEX_E_NOMATCH, c);
  if (end == kLimit && a == static_cast<uint32_t>(kMaxText))
    MSG_message(gsv, MCLASS_WARNING, LEX_W_LONG, t);
  lexer->line_flag = a > 0 && t[a - 1] == '\n' ? 1 : 0;
  return static_cast<int>(accepted);
}

}  // namespace zyn_lex

extern "C" {

ZYN_API int LEX_match(Gsv* gsv, LEX* lexer, char** text, LexSourceFn source, uintptr_t argument) {
  return zyn_lex::Match(gsv, lexer, text, source, argument);
}

}  // extern "C"
