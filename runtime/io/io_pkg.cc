// The file package's state: set-up and tear-down, the program name, the operating-system layer
// context and the installation directory.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/io.h>
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"

int IoSessionMask(Gsv* gsv) {
  constexpr int kMaskWord = 2;
  if (gsv == nullptr || gsv->task_env == nullptr) return -1;
  return static_cast<int>(gsv->task_env[kMaskWord] & 0777);
}

extern "C" {

ZYN_API int IO_initialize(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->io != nullptr) return 0;
  auto* io = static_cast<IoPkg*>(HEAP_alloc(gsv, nullptr, sizeof(IoPkg), HEAP_NO_COLOR));
  if (io == nullptr) return -2;
  io->heap = HEAP_create(gsv, 0, 0, "IO");
  if (io->heap == nullptr) {
    HEAP_free(gsv, nullptr, io);
    return -2;
  }
  HEAP_protect(gsv, io->heap, 1);  // file-name objects are made on any thread of the session
  gsv->io = io;
  return 0;
}

ZYN_API int IO_terminate(Gsv* gsv) {
  if (gsv == nullptr || gsv->io == nullptr) return 0;
  IoLocksRelease(gsv);
  IoPkg* io = gsv->io;
  IO_path_free(gsv, &io->data_path);
  IO_path_free(gsv, &io->prog_path);
  IO_path_free(gsv, &io->install_path);
  gsv->io = nullptr;
  HEAP_destroy(gsv, io->heap);
  HEAP_free(gsv, nullptr, io->install_dir);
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

ZYN_API const char* IO_get_install_dir(Gsv* gsv) {
  return (gsv != nullptr && gsv->io != nullptr) ? gsv->io->install_dir : nullptr;
}

}  // extern "C"
