// The character iterator: stepping forward and back, moving, and writing through an iterator.
#include <cstring>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include "runtime/charset/cset_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

using zyn_cset::CallSlot;
using zyn_cset::CodeBytes;
using zyn_cset::HasSlot;
using zyn_cset::IsShiftedSet;
using zyn_cset::PutCode;

namespace {

// The unsigned view keeps bytes above 127 from turning negative when they are compared or used as
// an index. The text must not be null.
inline const unsigned char* Bytes(const CSetStringIteratorState* it) {
  return reinterpret_cast<const unsigned char*>(it->text) + it->position;
}

// Keeps two bits per character with the newest lowest, so the 16 bits hold the last eight lengths.
// Lengths 1 and then 2 give binary 0110. A length of 4 is stored as 0, which locPrevChar takes as
// unknown.
inline void Remember(CSetStringIteratorState* it, int length) {
  it->history = static_cast<uint16_t>((it->history << 2) | (static_cast<unsigned>(length) & 3u));
}

// One step in the iterator's own mode without advancing; the length as locNextChar gives it.
int Peek(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code) {
  if (it->text == nullptr) {
    *code = 0;
    return 0;
  }
  // The mode is tested before the set, so a byte iterator works with a null set and does not reach
  // a map or driver.
  if (it->mode & CSET_MODE_BYTE) {
    *code = *Bytes(it);
    return *code == 0 ? 0 : 1;
  }
  if (it->mode & CSET_MODE_UNIT16) {
    // A NUL byte ends the text (nothing after it is read); a unit whose second byte is the NUL
    // is cut off by the end.
    const unsigned char* p = Bytes(it);
    *code = p[0];
    if (p[0] == 0) return 0;
    if (p[1] == 0) return -2;
    // Copying the unit avoids an unaligned read, as the text may start at any address. The value
    // is in the machine's byte order.
    uint16_t unit;
    memcpy(&unit, p, sizeof unit);
    *code = unit;
    return 2;
  }
  // The set's map is preferred, then the driver's function, then the built-in rules. locNextChar
  // keeps the same preference, so looking at a character and stepping over it agree on the method.
  if (cs != nullptr && cs->next_map != nullptr) return CSetCurrCharByMap(cs, it, code);
  if (HasSlot(cs, CSET_SLOT_currchar)) {
    return CallSlot(cs, CSET_SLOT_currchar, 12, reinterpret_cast<uintptr_t>(cs),
                    reinterpret_cast<uintptr_t>(it), reinterpret_cast<uintptr_t>(code), 0);
  }
  return CSetCurrCharByFunction(cs, it, code);
}

// Number of bytes to advance after a step of result r.
inline uint32_t Advance(int r) {
  // A failed step still moves one byte, so loops get past malformed text instead of standing
  // still. A result of 0 means the end, and the iterator stays there.
  return r > 0 ? static_cast<uint32_t>(r) : (r < 0 ? 1u : 0u);
}

}  // namespace

extern "C" {

// Chooses the stepping mode from the kind of set; a null or single-byte set gets byte mode. The
// fields are filled before a null text is refused, so after that failure the iterator acts as one
// at the end of a text. A nonzero shifted matters only for a shifted multi-byte set, where it
// starts the iterator in the two-byte state.
ZYN_API int CSetInitStringIteratorState(Gsv*, KduCharSet* cs, CSetStringIteratorState* it,
                                        const char* text, uint8_t shifted) {
  if (it == nullptr) return -2;
  it->text = const_cast<char*>(text);
  it->position = 0;
  it->history = 0;
  it->mode = CSET_MODE_BYTE;
  if (text == nullptr) return -2;
  if (cs == nullptr || cs->kind == CSET_KIND_SINGLEBYTE) return 0;
  if (cs->kind == CSET_KIND_DOUBLEBYTE) {
    it->mode = CSET_MODE_UNIT16;
  } else if (cs->kind == CSET_KIND_MULTIBYTE) {
    it->mode = CSET_MODE_VARIABLE;
    if (cs->shifted) {
      it->mode |= CSET_MODE_SHIFT_FORM;
      if (shifted > 0) it->mode |= CSET_MODE_TWO_BYTE;
    }
  }
  return 0;
}

// The built-in rule is one byte per character, or two in the two-byte state of a shifted set, the
// first byte highest: 0x81 0x40 gives 0x8140. The state is read from the mode and not changed. The
// text must not be null, which Peek checks beforehand.
ZYN_API int CSetCurrCharByFunction(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code) {
  const unsigned char* p = Bytes(it);
  *code = p[0];
  if (p[0] == 0) return 0;
  if (cs != nullptr && cs->kind == CSET_KIND_DOUBLEBYTE) {
    *code = 0;
    return 0;  // double-byte sets have no built-in stepping
  }
  if (IsShiftedSet(cs) && (it->mode & CSET_MODE_TWO_BYTE)) {
    if (p[1] == 0) return -2;
    *code = (static_cast<uint32_t>(p[0]) << 8) | p[1];
    return 2;
  }
  return 1;
}

// Moves the position but records no length in the history; locNextChar does that, and locPrevChar
// depends on it in variable mode.
ZYN_API int CSetNextCharByFunction(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code) {
  int r = CSetCurrCharByFunction(cs, it, code);
  it->position += Advance(r);
  return r;
}

// Walks the map as a state table of 256-entry rows, starting at row 0. An entry of 0 completes the
// character, 255 marks an invalid byte and any other value is the next row. If rows[0x81] is 1,
// the bytes 0x81 0x40 lead to index 256 + 64 = 320, and a 0 there gives code 0x8140 and length 2.
// On failure *code is the first byte. The set must have a map.
ZYN_API int CSetCurrCharByMap(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code) {
  const unsigned char* p = Bytes(it);
  *code = p[0];
  if (p[0] == 0) return 0;
  const CSetNextCharMap* map = cs->next_map;
  uint32_t row = 0;
  uint32_t value = 0;
  for (int n = 0;; ++n) {
    unsigned b = p[n];
    if (b == 0) return -2;
    uint32_t index = row * 256u + b;
    // max_index is the last valid index and has to be tested before the entry is read, since a row
    // number may lead past the end of the table.
    if (index > map->max_index || map->rows[index] == 255) return -1;
    value = (value << 8) | b;
    if (map->rows[index] == 0) {
      *code = value;
      return n + 1;
    }
    row = map->rows[index];
  }
}

ZYN_API int CSetNextCharByMap(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code) {
  int r = CSetCurrCharByMap(cs, it, code);
  it->position += Advance(r);
  return r;
}

ZYN_API int locCurrChar(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code) {
  uint32_t dummy;
  return Peek(cs, it, code ? code : &dummy);
}

// Returns the character's length, 0 at the end of the text, or a negative value for a character
// that cannot be read. The iterator itself must not be null, though code may be.
ZYN_API int locNextChar(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code) {
  uint32_t dummy;
  if (code == nullptr) code = &dummy;
  if (it->text == nullptr) {
    *code = 0;
    return 0;
  }
  int r;
  // The driver's stepping function is used only when neither the mode nor a map decides the step.
  // A set that has just the currchar function goes through Peek, and the advance is made here.
  if (!(it->mode & (CSET_MODE_BYTE | CSET_MODE_UNIT16)) && cs != nullptr &&
      cs->next_map == nullptr && HasSlot(cs, CSET_SLOT_nextchar)) {
    // The driver advances the iterator itself.
    r = CallSlot(cs, CSET_SLOT_nextchar, 12, reinterpret_cast<uintptr_t>(cs),
                 reinterpret_cast<uintptr_t>(it), reinterpret_cast<uintptr_t>(code), 0);
  } else {
    r = Peek(cs, it, code);
    it->position += Advance(r);
  }
  if (r > 0) Remember(it, r);
  return r;
}

// Reads the character before the position without moving. Variable-length text cannot be measured
// backwards from its bytes, so the length comes from the history, and stepping back works only
// over characters that were recorded.
ZYN_API int locPrevChar(CSetStringIteratorState* it, uint32_t* code) {
  uint32_t dummy;
  if (code == nullptr) code = &dummy;
  *code = 0;
  if (it == nullptr || it->text == nullptr) return -1;
  uint32_t length;
  if (it->mode & CSET_MODE_BYTE) {
    length = 1;
  } else if (it->mode & CSET_MODE_UNIT16) {
    length = 2;
  } else {
    length = it->history & 3u;  // 0: nothing known (or a four-byte character)
  }
  // The position test keeps the read from starting before the text.
  if (length == 0 || it->position < length) return -1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(it->text) + it->position - length;
  uint32_t value = 0;
  for (uint32_t i = 0; i < length; ++i) value = (value << 8) | p[i];
  *code = value;
  return static_cast<int>(length);
}

ZYN_API int locBackupChar(CSetStringIteratorState* it, uint32_t* code) {
  int r = locPrevChar(it, code);
  if (r > 0) {
    it->position -= static_cast<uint32_t>(r);
    // Dropping the newest length brings up the one before it. Zeros come in from the top, so after
    // eight steps back in variable mode the result is -1.
    it->history = static_cast<uint16_t>(it->history >> 2);
  }
  return r;
}

// The result and code describe the character now under the iterator, not the one stepped over.
ZYN_API int locCharForward(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code) {
  uint32_t dummy;
  locNextChar(cs, it, &dummy);
  return locCurrChar(cs, it, code);
}

// Returns the bytes moved, not the characters. It stops early at the end of the text, and a step
// that fails counts as one of the n.
ZYN_API int CSetIteratorCharFwd(Gsv* gsv, KduCharSet* cs, CSetStringIteratorState* it, int n) {
  if (it == nullptr || it->text == nullptr) return 0;
  if (cs == nullptr) cs = CSetCurrent(gsv);
  uint32_t start = it->position;
  uint32_t code;
  for (int i = 0; i < n; ++i) {
    if (locNextChar(cs, it, &code) == 0) break;
  }
  return static_cast<int>(it->position - start);
}

// Searches from the current position on and leaves the iterator standing on the match, or unmoved
// with -2 when there is none. A code of 0 is not found, because the end of the text stops the
// search first.
ZYN_API int CSetIteratorStrchr(Gsv* gsv, CSetStringIteratorState* it, uint32_t code) {
  if (it == nullptr || it->text == nullptr) return -2;
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState walk = *it;
  for (;;) {
    uint32_t c;
    // The copy is taken before the step, so a match restores the position together with the mode
    // and history that belong to it.
    CSetStringIteratorState here = walk;
    if (locNextChar(cs, &walk, &c) == 0) return -2;
    if (c == code) {
      *it = here;
      return 0;
    }
  }
}

// Moves on while test accepts the character and returns the code of the one that stopped it, or 0
// at the end of the text. The character at end is returned without being tested.
ZYN_API uint32_t CSetMoveForwardWhile(Gsv* gsv, CSetStringIteratorState* it,
                                      const CSetStringIteratorState* end, CSetCharTestFn test,
                                      uintptr_t argument) {
  if (it == nullptr || it->text == nullptr || test == nullptr) return 0;
  // Positions can be compared only within one text, so an end on another text is treated as no
  // limit.
  if (end != nullptr && end->text != it->text) end = nullptr;
  KduCharSet* cs = CSetCurrent(gsv);
  for (;;) {
    uint32_t c;
    int r = locCurrChar(cs, it, &c);
    if (r == 0) return 0;
    // The test is >= because a multi-byte step can pass over the end position.
    if (end != nullptr && it->position >= end->position) return c;
    if (!test(gsv, c, argument)) return c;
    locNextChar(cs, it, &c);
  }
}

ZYN_API int csetCmpWhite(Gsv* gsv, uint32_t code, uintptr_t) {
  return (CSetTextCtype(gsv, code) & LOC_WHITE) != 0;
}

// The terminator counts as non-white without asking the locale.
ZYN_API int csetCmpNonWhite(Gsv* gsv, uint32_t code, uintptr_t) {
  if (code == 0) return 1;
  return (CSetTextCtype(gsv, code) & LOC_WHITE) == 0;
}

// The argument carries a pointer to a string in the session's current set; a null one matches
// nothing.
ZYN_API int csetCmpInSet(Gsv* gsv, uint32_t code, uintptr_t argument) {
  const char* set = reinterpret_cast<const char*>(argument);
  if (set == nullptr) return 0;
  return locStrchr(CSetCurrent(gsv), set, code) != nullptr;
}

// Writes the code at the position, ends the text after it and moves past it. Nothing checks the
// room: a shift code and a code of up to four bytes each plus the NUL can take nine bytes.
ZYN_API int CSetIteratorCharCat(KduCharSet* cs, CSetStringIteratorState* it, uint32_t code) {
  if (it == nullptr || it->text == nullptr) return -2;
  char* p = it->text + it->position;
  uint32_t n = 0;
  uint32_t size = CodeBytes(code);
  if (IsShiftedSet(cs)) {
    bool two_byte_state = (it->mode & CSET_MODE_TWO_BYTE) != 0;
    // A shift code is written only when the state does not fit the size: shift_out before a
    // one-byte code such as 0x41 in the two-byte state, shift_in before a longer code in the
    // single-byte state.
    if (two_byte_state && size == 1) n += PutCode(p, cs->shift_out);
    if (!two_byte_state && size >= 2) n += PutCode(p, cs->shift_in);
  }
  n += PutCode(p + n, code);
  p[n] = '\0';
  it->position += n;
  Remember(it, static_cast<int>(size));
  return 0;
}

}  // extern "C"

namespace {

// Copy-out shared by the heap and buffer forms: n bytes from the position of it into dst (room
// for at least n + 5 bytes, zero-filled by the caller).
void CopyOut(KduCharSet* cs, const CSetStringIteratorState* it, uint32_t n, char* dst) {
  if (cs != nullptr && cs->kind == CSET_KIND_DOUBLEBYTE) return;
  uint32_t lead = 0;
  // A copy that starts inside two-byte text gets shift_in in front, so it can be read from its own
  // beginning without knowing the iterator's state.
  if (IsShiftedSet(cs) && (it->mode & CSET_MODE_TWO_BYTE)) lead = PutCode(dst, cs->shift_in);
  locStrncpy(cs, dst + lead, it->text + it->position, n);
}

}  // namespace

extern "C" {

// Copies n bytes, not characters, into a new block that the caller then owns.
ZYN_API int CSetHeapCopyIterator(Gsv* gsv, KduCharSet* cs, const CSetStringIteratorState* it,
                                 uint32_t n, char** out) {
  if (out != nullptr) *out = nullptr;
  if (it == nullptr || it->text == nullptr || out == nullptr) return -2;
  // The spare bytes hold the terminator and, in the two-byte state, a shift code of up to four
  // bytes: n = 10 gives 18 there and 14 otherwise.
  uint32_t size = n + ((IsShiftedSet(cs) && (it->mode & CSET_MODE_TWO_BYTE)) ? 8 : 4);
  char* block = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR));
  if (block == nullptr) return -2;
  memset(block, 0, size);
  CopyOut(cs, it, n, block);
  *out = block;
  return 0;
}

// Takes the bytes from the first position up to, but not including, the second. Equal positions
// give an empty string in a block of its own. The shift state is that of from.
ZYN_API int CSetIteratorDiffStr(Gsv* gsv, KduCharSet* cs, const CSetStringIteratorState* from,
                                const CSetStringIteratorState* to, char** out) {
  if (out != nullptr) *out = nullptr;
  if (from == nullptr || to == nullptr || from->text != to->text || to->position < from->position)
    return -2;
  return CSetHeapCopyIterator(gsv, cs, from, to->position - from->position, out);
}

ZYN_API int CSetIteratorDiffStrBuf(Gsv*, KduCharSet* cs, const CSetStringIteratorState* from,
                                   const CSetStringIteratorState* to, char* buffer, uint32_t size) {
  if (from == nullptr || to == nullptr || buffer == nullptr || from->text != to->text ||
      to->position < from->position)
    return -2;
  uint32_t n = to->position - from->position;
  uint32_t lead =
      (IsShiftedSet(cs) && (from->mode & CSET_MODE_TWO_BYTE)) ? CodeBytes(cs->shift_in) : 0;
  // Room is needed for the shift code, the bytes and the NUL: with n = 5 and a one-byte shift
  // code, size 7 is enough and 6 is refused. A refusal leaves the buffer untouched.
  if (n + lead >= size) return -2;
  memset(buffer, 0, size);
  CopyOut(cs, from, n, buffer);
  buffer[n + lead] = '\0';
  return 0;
}

// Writes source over the text at the position without moving the iterator or changing its history.
// The caller must provide the room, including that for a shift code.
ZYN_API int CSetIteratorStrncpy(Gsv*, KduCharSet* cs, CSetStringIteratorState* it,
                                const char* source, uint32_t n) {
  if (it == nullptr || it->text == nullptr) return -2;
  if (cs != nullptr && cs->kind == CSET_KIND_DOUBLEBYTE) return -2;
  char* p = it->text + it->position;
  // In the two-byte state shift_out goes first, so that source is read from the single-byte state.
  if (IsShiftedSet(cs) && (it->mode & CSET_MODE_TWO_BYTE)) p += PutCode(p, cs->shift_out);
  locStrncpy(cs, p, source ? source : "", n);
  return 0;
}

}  // extern "C"
