// Describing and dumping tokens: the token-type table, the one-line summary and the detail
// printers of the types that have one.
//
// A token's texts are read by their lengths (a Buffer chunk is not NUL-terminated), copied at
// most as many bytes as the buffer holds, and a line cut by the buffer's end is cut back to the
// last whole character of the current character set, so no output ends in half a character.
#include <cstring>
#include <string>

#include <zyn/charset.h>
#include <zyn/format.h>
#include <zyn/msg.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/tokens/tstr_internal.h"

namespace {

// Describes a token by looking its type up in kTypes. TokenDescribe finds the row with RowOf,
// writes the summary line itself, and hands the second buffer to the row's printer, if it has one.
// The printers read the payload words as their own type lays them out, format through Put, and use
// its count as the offset of the next piece and as the sign that the buffer is full. TokenDump
// runs this on two local buffers and sends the results out as debug messages. The table is
// constant and nothing is kept between calls.
struct TypeRow;
using DetailFn = void (*)(Gsv* gsv, const ZynToken* t, const TypeRow* row, char* out, int size);

struct TypeRow {
  uint16_t code;
  DetailFn detail;
  const char* name;
};

// Some payload words pack two 16-bit numbers: for 0x00050003 Low gives 3 and High gives 5.
uint16_t Low(uintptr_t word) {
  return static_cast<uint16_t>(word & 0xFFFF);
}
uint16_t High(uintptr_t word) {
  return static_cast<uint16_t>((word >> 16) & 0xFFFF);
}
const char* Text(uintptr_t word) {
  return reinterpret_cast<const char*>(word);
}

// At most room bytes of a text of length bytes (up to an embedded NUL), as a NUL-terminated
// string; empty for a null text.
std::string Bounded(const char* text, intptr_t length, int room) {
  if (text == nullptr || length <= 0 || room <= 0) return {};
  size_t n = static_cast<size_t>(length < room ? length : room);
  // The search covers only the n bytes already limited by length and room, so a chunk without a
  // NUL is not read past its end. With length 100 and room 80, 80 bytes are searched, and a NUL at
  // index 5 leaves 5.
  const void* nul = memchr(text, '\0', n);
  if (nul != nullptr) n = static_cast<size_t>(static_cast<const char*>(nul) - text);
  return std::string(text, n);
}

// Cuts a written line back to its last whole character when the buffer's end split one.
void CutToCharacter(Gsv* gsv, char* out, int written, int size) {
  // A line that did not fill the buffer was not cut. With size 78, a count of 76 returns here,
  // while 77 may have lost the rest of a character.
  if (written < size - 1) return;
  KduCharSet* cs = CSetCurrent(gsv);
  if (cs == nullptr || cs->kind == CSET_KIND_SINGLEBYTE) return;
  CSetStringIteratorState it;
  CSetInitStringIteratorState(gsv, cs, &it, out, 0);
  // Characters can only be found by walking from the start of the line. The position is saved
  // before each step because on -2, a character broken off by the end, the NUL must go where that
  // character began.
  for (;;) {
    uint32_t start = it.position;
    int r = locNextChar(cs, &it, nullptr);
    if (r == 0) return;
    if (r == -2) {
      out[start] = '\0';
      return;
    }
  }
}

// A negative result from the formatter becomes 0, so callers can add the count to an offset
// without moving backwards.
int Put(Gsv* gsv, char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = STR_vsprintf(gsv, out, size, format, args);
  va_end(args);
  return n < 0 ? 0 : n;
}

// Serves both Buffer and Packed tokens: payload1 is the byte count, payload2 the address of the
// bytes.
void Bytes(Gsv* gsv, const ZynToken* t, const TypeRow*, char* out, int size) {
  int n = Put(gsv, out, size, "%ld: 0x", static_cast<long>(static_cast<int32_t>(t->payload1)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(t->payload2);
  int64_t count = static_cast<int32_t>(t->payload1);
  // Each byte takes two digits, and 10 places are held back, which also leaves room for the NUL.
  // With size 78 and the prefix "40: 0x" (6 characters), (78 - 6 - 10) / 2 = 31 bytes are shown,
  // while the prefix still tells the full count of 40.
  int64_t fit = (size - n - 10) / 2;
  if (count > fit) count = fit;
  // A null address, a negative length or a buffer too small for any digits leaves just the prefix.
  if (bytes == nullptr || count < 0) count = 0;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int64_t i = 0; i < count; ++i) {
    out[n++] = kHex[bytes[i] >> 4];
    out[n++] = kHex[bytes[i] & 15];
  }
  out[n] = '\0';
}

// Also prints Attr tokens. A nonzero payload4 means the value is a text with its length in
// payload3; otherwise the value is the number in payload2.
void Field(Gsv* gsv, const ZynToken* t, const TypeRow*, char* out, int size) {
  std::string value;
  if (t->payload4 != 0) {
    value = Bounded(Text(t->payload4), static_cast<int32_t>(t->payload3), size);
  } else {
    // The longest form, "{-2147483648, 0x80000000}", has 25 characters, so 32 bytes are enough.
    char number[32];
    Put(gsv, number, sizeof number, "{%ld, 0x%8.8lX}",
        static_cast<long>(static_cast<int32_t>(t->payload2)),
        static_cast<unsigned long>(static_cast<uint32_t>(t->payload2)));
    value = number;
  }
  CutToCharacter(gsv, out, Put(gsv, out, size, "%s == %20s", Text(t->payload1), value.c_str()),
                 size);
}

void Zone(Gsv* gsv, const ZynToken* t, const TypeRow*, char* out, int size) {
  CutToCharacter(gsv, out, Put(gsv, out, size, "%s(%d)", Text(t->payload1), Low(t->payload2)),
                 size);
}

// The two suffixes appear only when their payload words are nonzero. The cut to a whole character
// comes last, on the total count, so it covers the suffixes too.
void Word(Gsv* gsv, const ZynToken* t, const TypeRow*, char* out, int size) {
  int n = Put(gsv, out, size, "%s", Text(t->payload1));
  if (t->payload2 != 0)
    n += Put(gsv, out + n, size - n, " [Q:0x%lx]", static_cast<unsigned long>(t->payload2));
  if (t->payload3 != 0)
    n += Put(gsv, out + n, size - n, " [L:0x%lx]", static_cast<unsigned long>(t->payload3));
  CutToCharacter(gsv, out, n, size);
}

void WordInfo(Gsv* gsv, const ZynToken* t, const TypeRow*, char* out, int size) {
  CutToCharacter(gsv, out,
                 Put(gsv, out, size, "ST:%d SF:%d POS:%d SD:%s", Low(t->payload2),
                     High(t->payload2), Low(t->payload3), Text(t->payload1)),
                 size);
}

void NounPhrase(Gsv* gsv, const ZynToken* t, const TypeRow*, char* out, int size) {
  const char* text = t->payload1 != 0 ? Text(t->payload1) : "";
  CutToCharacter(gsv, out, Put(gsv, out, size, "%s %d", text, Low(t->payload2)), size);
}

// The number printed is the token's own length, even when the text is shortened to the buffer: a
// length of 200 still shows "(200)".
void Highlight(Gsv* gsv, const ZynToken* t, const TypeRow*, char* out, int size) {
  auto length = static_cast<int32_t>(t->payload2);
  std::string text = Bounded(Text(t->payload1), length, size);
  int n = Put(gsv, out, size, "(%ld) *%s*", static_cast<long>(length), text.c_str());
  if (t->payload3 != 0)
    n += Put(gsv, out + n, size - n, " [M:%ld]",
             static_cast<long>(static_cast<int32_t>(t->payload3)));
  CutToCharacter(gsv, out, n, size);
}

// Only the low byte of payload2 decides, so 0x100 still prints the handle. The output is plain
// ASCII and needs no cut to a character.
void HlHandle(Gsv* gsv, const ZynToken* t, const TypeRow*, char* out, int size) {
  if (t->payload2 & 0xFF)
    Put(gsv, out, size, "DoneForNow");
  else
    Put(gsv, out, size, "Handle: %lX", static_cast<unsigned long>(t->payload1));
}

// The row with the null name ends the search in RowOf and must stay last; new types go before it.
// A null printer means the type has no detail line.
const TypeRow kTypes[] = {
    {TOKEN_NOP, nullptr, "Nop"},
    {TOKEN_EOF, nullptr, "Eof"},
    {TOKEN_SKIPDOC, nullptr, "SkipDoc"},
    {TOKEN_NEWDOC, nullptr, "NewDoc"},
    {TOKEN_PARA, nullptr, "Para"},
    {TOKEN_SENT, nullptr, "Sent"},
    {TOKEN_PUNCT, nullptr, "Punct"},
    {TOKEN_NEWLINE, nullptr, "NewLine"},
    {TOKEN_WHITE, nullptr, "White"},
    {TOKEN_MARKUP, nullptr, "Markup"},
    {TOKEN_LINE, nullptr, "Line"},
    {TOKEN_BUFFER, Bytes, "Buffer"},
    {TOKEN_FIELD, Field, "Field"},
    {TOKEN_ZONE, Zone, "Zone"},
    {TOKEN_ATTR, Field, "Attr"},
    {TOKEN_WORD, Word, "Word"},
    {TOKEN_WORDINFO, WordInfo, "WordInfo"},
    {TOKEN_NOUNPHRASE, NounPhrase, "NounPhrase"},
    {TOKEN_PACKED, Bytes, "Packed"},
    {TOKEN_HIGHLIGHT, Highlight, "Highlight"},
    {TOKEN_HLHND, HlHandle, "HlHnd"},
    {TOKEN_HLFNC, nullptr, "HlFnc"},
    {TOKEN_POSITION, nullptr, "Position(Obs)"},
    {TOKEN_FORMAT, nullptr, "Format(Obs)"},
    {TOKEN_STYLE, nullptr, "Style(Obs)"},
    {0, nullptr, nullptr},
};

// Never returns null: an unknown type gives the end row, whose null name and null printer the
// caller tests.
const TypeRow* RowOf(uint16_t type) {
  const TypeRow* row = kTypes;
  while (row->name != nullptr && row->code != type) ++row;
  return row;
}

}  // namespace

extern "C" {

ZYN_API int16_t TokenDescribe(Gsv* gsv, const ZynToken* token, char* summary, char* detail,
                              int16_t size) {
  // On failure neither buffer has been touched, so their old contents remain.
  if (token == nullptr || summary == nullptr || size < 1) return TSTR_FAIL;
  const TypeRow* row = RowOf(token->type);
  if (row->name != nullptr) {
    std::string text = Bounded(token->text, token->length, size);
    int n = Put(gsv, summary, size, "ZynToken_%-12s(%4ld,%d) ~%s~", row->name,
                static_cast<long>(token->length), token->flags, text.c_str());
    CutToCharacter(gsv, summary, n, size);
  } else {
    Put(gsv, summary, size, "**Unknown Type: %d", token->type);
  }
  // A detail buffer of 10 bytes or less is left as it was. Otherwise an empty first byte means no
  // detail, and the printer is told size - 2, so the NUL in the last byte stays: with 80 bytes it
  // may use the first 78.
  if (detail != nullptr && size > 10) {
    detail[0] = '\0';
    detail[size - 1] = '\0';
    if (row->detail != nullptr) row->detail(gsv, token, row, detail, size - 2);
  }
  return TSTR_OK;
}

ZYN_API int16_t TokenDump(Gsv* gsv, const ZynToken* token, int16_t with_detail) {
  constexpr int16_t kLine = 80;
  char summary[kLine] = {};
  char detail[kLine] = {};
  int16_t r = TokenDescribe(gsv, token, summary, detail, kLine);
  if (r != TSTR_OK) return r;
  MSG_message(gsv, MCLASS_DEBUG, MSG_S_VERBATIM, summary);
  // The detail goes in as an argument, not as the format, because token text may contain percent
  // signs.
  if (with_detail && detail[0] != '\0')
    MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "\t%s", detail);
  return TSTR_OK;
}

}  // extern "C"
