// The file stream reads whatever bytes a file holds: any file must come out as lines and as
// buffers without a crash, an overrun or a lost byte. The first input byte chooses how often the
// rest is repeated (so that long inputs cross the 16384-byte read buffers) and the range read;
// the checks below stop the run when a byte goes missing or a line is too long.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

std::string Read(Gsv* gsv, const std::string& path, int mode, uint32_t start, uint32_t limit,
                 bool by_characters) {
  Tstr* s = nullptr;
  Check(TstrFileNew(gsv, &s, path.c_str(), mode, start, limit) == 0);
  std::string out;
  if (by_characters) {
    TstrCharReader reader;
    TstrCharGetInit(&reader, &s);
    int c;
    while ((c = TstrCharGetNext(gsv, &reader)) >= 0 && c < TSTR_CHAR_TOKEN)
      out += static_cast<char>(c);
    Check(c == -1);
    TstrCharGetDest(&reader);
  } else {
    ZynToken* t = nullptr;
    int16_t r;
    while ((r = TstrCallGet(s, &t)) == 0) {
      Check(t->length >= 0 && t->text[t->length] == '\0');
      if (mode == TSTR_FILE_LINES) {
        Check(t->type == TOKEN_LINE && t->length <= TSTR_FILE_MAX_LINE);
        Check(std::string(t->text, t->length).find_first_of("\r\n") == std::string::npos);
      } else {
        Check(t->type == TOKEN_BUFFER && t->length > 0 && t->length <= 16384);
      }
      out.append(t->text, t->length);
      TokenFree(t);
    }
    Check(r == -1);
  }
  Check(TstrCallDest(s) == 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Gsv* gsv = zyn_fuzz::Session();
  std::string unit(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string content;
  for (int i = 0; i <= (data[0] & 7); ++i) content += unit;
  uint32_t start = (data[0] & 8) ? static_cast<uint32_t>(content.size() / 3) : 0;
  uint32_t limit = (data[0] & 16) ? static_cast<uint32_t>(content.size() / 2) : TSTR_FILE_WHOLE;
  std::string path = zyn_fuzz::WriteScratchFile(
      "tstr_file", reinterpret_cast<const uint8_t*>(content.data()), content.size());
  std::string range = content.substr(start, limit);

  Check(Read(gsv, path, TSTR_FILE_BUFFERS, start, limit, false) == range);
  std::string plain;
  for (char c : range)
    if (c != '\r' && c != '\n') plain += c;
  Check(Read(gsv, path, TSTR_FILE_LINES, start, limit, false) == plain);
  std::string chars = Read(gsv, path, TSTR_FILE_LINES, start, limit, true);
  std::string chars_plain;
  for (char c : chars)
    if (c != '\n') chars_plain += c;
  Check(chars_plain == plain);
  Check(Read(gsv, path, TSTR_FILE_BUFFERS, start, limit, true) == range);
  return 0;
}
