// The runtime operations handed to drivers (gsv->drvr_table), in their fixed slot order.
#include <stdarg.h>

#include <zyn/drvr.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include "runtime/drivers/drvr_lib.h"

namespace {

// The session wrappers all pass a null heap, so a block obtained here has to go back through
// SessionRealloc or SessionFree, which name the same heap.
void* SessionAlloc(Gsv* gsv, uint32_t size) {
  return HEAP_alloc(gsv, nullptr, size, HEAP_NO_COLOR);
}

void* SessionRealloc(Gsv* gsv, void* block, uint32_t size) {
  return HEAP_realloc(gsv, nullptr, block, size, HEAP_NO_COLOR);
}

int SessionFree(Gsv* gsv, void* block) {
  return HEAP_free(gsv, nullptr, block);
}

char* SessionStrcpy(Gsv* gsv, const char* text) {
  return HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
}

// Turns the variable arguments into a va_list for the engine. No provider is passed, so a format
// using %$$ is invalid and gives -2.
int Format(Gsv* gsv, char* buffer, int size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = STR_vsprintf_aux(gsv, buffer, size, format, arguments, nullptr, 0);
  va_end(arguments);
  return n;
}

// Fills the reserved slots, so that calling one returns 0 instead of jumping through a null
// pointer.
int Nothing(Gsv*) {
  return 0;
}

const DrvrFunctionTable kTable = {
    .io_open = IO_open,
    .io_close = IO_close,
    .io_read = IO_read,
    .io_write = IO_write,
    .io_lseek = IO_lseek,
    .io_flush = IO_flush,
    .io_delete = IO_delete,
    .io_get_tmpdir = IO_get_tmpdir,
    .io_isfile = IO_isfile,
    .io_rename = IO_rename,
    .io_filelength = IO_filelength,
    .alloc = SessionAlloc,
    .realloc = SessionRealloc,
    .free = SessionFree,
    .strcpy = SessionStrcpy,
    .heap_create = HEAP_create,
    .heap_destroy = HEAP_destroy,
    .heap_alloc = HEAP_alloc,
    .heap_realloc = HEAP_realloc,
    .heap_free = HEAP_free,
    .message = MSG_message,
    .format = Format,
    .dll_open = DLL_open,
    .dll_close = DLL_close,
    .dll_symbol = DLL_symbol,
    .reserved25 = Nothing,
    .reserved26 = Nothing,
    .argparse = UTL_argparse,
};

// Catches a slot added or removed, but not two slots swapped: with 8-byte pointers the size must
// be 224 either way.
static_assert(sizeof(DrvrFunctionTable) == 28 * sizeof(void*), "28 slots, one pointer each");

}  // namespace

// Each call returns the same constant table, which the caller must not free.
const DrvrFunctionTable* DrvrFunctions(void) {
  return &kTable;
}
