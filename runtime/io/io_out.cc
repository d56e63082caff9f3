// Printed output of the library: the three output slots, formatted output to them, and reading
// a line of standard input.
#include <string.h>

#include <zyn/console.h>
#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/kos.h>
#include <zyn/ostr.h>
#include <zyn/utl.h>
#include "runtime/format/format_lib.h"
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"

namespace {

// Formats with the formatter's growing buffers, so a long value never loses its tail, and writes
// the text to slot.
int FormatTo(Gsv* gsv, int slot, const char* format, va_list args) {
  return StrVFormatWrite(gsv, slot, format, args, IO_fputs);
}

}  // namespace

extern "C" {

ZYN_API int IO_fputs(Gsv* gsv, const char* text, int slot) {
  if (text == nullptr) return 0;
  if (slot < 1 || slot > 3) {
    UTL_internal_error(gsv, 1, "invalid arg to display_string");
    return ConsoleDisplay(gsv, text, static_cast<int>(strlen(text)), 0);
  }
  // Output goes in the session's internal character set: no application character map can be
  // set until the character-map package exists.
  OstrStream* stream = gsv != nullptr ? gsv->stdio[slot - 1] : nullptr;
  // A console stream writes through slot 1 itself: in a slot it would call back here without
  // end, so its text goes to the console directly.
  if (stream != nullptr && stream->kind != OSTR_KIND_CONSOLE)
    return OSTR_puts(gsv, stream, text) < 0 ? -2 : 0;
  return ConsoleDisplay(gsv, text, static_cast<int>(strlen(text)), slot >= 2 ? 1 : 0);
}

ZYN_API int IO_puts(Gsv* gsv, const char* text) {
  int a = IO_fputs(gsv, text, 1);
  int b = IO_fputs(gsv, "\n", 1);
  return (a < 0 || b < 0) ? -2 : 0;
}

ZYN_API int IO_printf(Gsv* gsv, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = FormatTo(gsv, 1, format, args);
  va_end(args);
  return r;
}

ZYN_API int IO_fprintf(Gsv* gsv, int slot, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = FormatTo(gsv, slot, format, args);
  va_end(args);
  return r;
}

ZYN_API int IO_stdio_redirect(Gsv* gsv, int slot, OstrStream* stream) {
  if (gsv == nullptr || slot < 1 || slot > 3) return 0;
  gsv->stdio[slot - 1] = stream;
  return 0;
}

ZYN_API int IO_stdio_destroy(Gsv* gsv) {
  if (gsv == nullptr) return 0;
  int result = 0;
  for (int k = 0; k < 3; ++k) {
    OstrStream* stream = gsv->stdio[k];
    if (stream == nullptr) continue;
    // One stream may fill several slots: it is destroyed once and every slot emptied.
    for (int j = k; j < 3; ++j)
      if (gsv->stdio[j] == stream) gsv->stdio[j] = nullptr;
    if (OSTR_destroy(gsv, stream) < 0) result = -2;
  }
  return result;
}

ZYN_API char* IO_gets(Gsv*, char* buffer) {
  if (buffer == nullptr) return nullptr;
  int n = 0;
  bool any = false;
  while (n < IO_NAME_SIZE - 1) {
    char c;
    if (kos_read(0, &c, 1) != 1) break;
    any = true;
    if (c == '\n') break;
    buffer[n++] = c;
  }
  buffer[n] = '\0';
  return any ? buffer : nullptr;
}

}  // extern "C"
