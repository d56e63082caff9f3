// Internal to the topic-operator vocabulary: the operator table and the session's name tables.
#ifndef ZYN_RUNTIME_TOKENS_TPOP_INTERNAL_H
#define ZYN_RUNTIME_TOKENS_TPOP_INTERNAL_H

#include <cstdint>

#include <zyn/charset.h>
#include <zyn/tpop.h>
#include "runtime/charset/cset_lib.h"

// Row flags.
inline constexpr uint8_t kTpOpTerminal = 0x1;
inline constexpr uint8_t kTpOpExpands = 0x2;
inline constexpr uint8_t kTpOpNotImplemented = 0x4;
inline constexpr uint8_t kTpOpUnary = 0x8;

inline constexpr int kTpOpNoMessage = 0;  // the built-in name is the display name

struct TpOpRow {
  const char* name;  // built-in name
  int16_t precedence;
  uint8_t evtype;
  uint8_t result;   // result kind: 0, 1, 16 or 32
  int16_t message;  // display message, or kTpOpNoMessage
  uint8_t flags;
  uint16_t accepts;  // modifier bits the operator accepts
  uint16_t bit;      // the bit a modifier operator stands for, else 0
};

// The row of an operator number (the low byte of code), or null outside the table.
const TpOpRow* TpOpRowOf(int code);

inline constexpr int kTpOpResultSize = 32;  // one result buffer of TpOp_name_withoparg
inline constexpr int kTpOpResultBuffers = 4;
inline constexpr int kTpOpWordSize = 256;  // longest word looked up, NUL included

// The session's operator names (Gsv::tpop), made on the first name operation, on the session
// heap; they live as long as the heap. Lengths are byte lengths.
struct TpOpPkg {
  char* display[TPOP_COUNT];  // display names: message text or a copy of the built-in name
  char* custom[TPOP_COUNT];   // null until TpOp_opname_load
  uint32_t display_len[TPOP_COUNT];
  uint32_t custom_len[TPOP_COUNT];
  uint32_t builtin_len[TPOP_COUNT];
  int next_result;  // the result buffer the next TpOp_name_withoparg uses
  char result[kTpOpResultBuffers][kTpOpResultSize];
};

// The session's name tables, made when needed; null when they cannot be made.
TpOpPkg* TpOpNames(Gsv* gsv);

// True for a character of the class white space in the session's locale.
bool TpOpIsWhite(Gsv* gsv, uint32_t character);

// Steps through a text one character at a time in the session's current character set, so that
// a trailing byte of a multi-byte character is never taken for a delimiter.
class TpOpChars {
 public:
  TpOpChars(Gsv* gsv, const char* text) : cs_(CSetCurrent(gsv)) {
    CSetInitStringIteratorState(gsv, cs_, &it_, text, 0);
  }
  // The character at the position, 0 at the end.
  uint32_t Peek() const {
    CSetStringIteratorState copy = it_;
    uint32_t c = 0;
    return locNextChar(cs_, &copy, &c) == 0 ? 0 : c;
  }
  // The character after the one at the position, 0 at the end.
  uint32_t PeekSecond() const {
    CSetStringIteratorState copy = it_;
    uint32_t c = 0;
    if (locNextChar(cs_, &copy, &c) == 0) return 0;
    return locNextChar(cs_, &copy, &c) == 0 ? 0 : c;
  }
  void Next() {
    uint32_t c;
    locNextChar(cs_, &it_, &c);
  }
  // Byte offset of the character at the position.
  uint32_t Position() const { return it_.position; }

 private:
  KduCharSet* cs_;
  CSetStringIteratorState it_;
};

#endif
