// The file package's state: set-up and tear-down (with the paths package and the hooks the
// packages below call), the program name and the operating-system layer context.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/search.h>
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"
#include "runtime/paths/paths_lib.h"

extern "C" {

ZYN_API int IO_initialize(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->io != nullptr) return 0;
  auto* io = static_cast<IoPkg*>(HEAP_alloc(gsv, nullptr, sizeof(IoPkg), HEAP_NO_COLOR));
  if (io == nullptr) return -2;
  if (PathsPkgInit(gsv) < 0) {
    HEAP_free(gsv, nullptr, io);
    return -2;
  }
  gsv->io = io;
  // What the packages below reach of the file layer while the session runs.
  gsv->hooks.output = IO_fputs;
  gsv->hooks.find_file = IO_findfile;
  return 0;
}

ZYN_API int IO_terminate(Gsv* gsv) {
  if (gsv == nullptr || gsv->io == nullptr) return 0;
  IoLocksRelease(gsv);
  IoPkg* io = gsv->io;
  IO_path_free(gsv, &io->data_path);
  IO_path_free(gsv, &io->prog_path);
  IO_path_free(gsv, &io->install_path);
  // The hooks stay: both serve a session whose file layer has ended (the output goes to the
  // console once the slots are gone, and nothing is found without search paths).
  gsv->io = nullptr;
  PathsPkgTerm(gsv);
  HEAP_free(gsv, nullptr, io);
  return 0;
}

ZYN_API int IO_set_progname(Gsv* gsv, const char* name) {
  if (gsv == nullptr) return -2;
  if (name == nullptr) name = "";
  size_t n = strnlen(name, sizeof gsv->progname - 1);
  memcpy(gsv->progname, name, n);
  gsv->progname[n] = '\0';
  return 0;
}

ZYN_API int IO_init_progname(Gsv* gsv, const char* argv0) {
  if (gsv == nullptr) return -2;
  char name[IO_NAME_SIZE];
  const char* text = argv0 != nullptr ? argv0 : "";
  if (IO_fname_import(gsv, text, name) != nullptr) text = name;
  return IO_set_progname(gsv, IO_getfname(gsv, text));
}

ZYN_API const char* IO_get_progname(Gsv* gsv) {
  return gsv != nullptr ? gsv->progname : "";
}

ZYN_API int IO_set_kos_context(Gsv* gsv, uint32_t context) {
  if (gsv == nullptr || gsv->io == nullptr) return -2;
  // The locale objects that carry copies of the context come with the locale package.
  gsv->io->kos_context = context;
  return 0;
}

ZYN_API uint32_t IO_get_kos_context(Gsv* gsv) {
  return (gsv != nullptr && gsv->io != nullptr) ? gsv->io->kos_context : 0;
}

}  // extern "C"
