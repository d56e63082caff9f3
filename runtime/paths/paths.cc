// The paths package's state: its start and end, the installation directory and the session's
// file-creation mask.
#include <cstring>

#include <zyn/fname.h>
#include <zyn/heap.h>
#include <zyn/paths.h>
#include "runtime/paths/paths_internal.h"
#include "runtime/paths/paths_lib.h"

int PathsPkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->paths != nullptr) return 0;
  auto* p = static_cast<PathsPkg*>(HEAP_alloc(gsv, nullptr, sizeof(PathsPkg), HEAP_NO_COLOR));
  if (p == nullptr) return -2;
  p->heap = HEAP_create(gsv, 0, 0, "IO");
  if (p->heap == nullptr) {
    HEAP_free(gsv, nullptr, p);
    return -2;
  }
  HEAP_protect(gsv, p->heap, 1);  // file-name objects are made on any thread of the session
  gsv->paths = p;
  gsv->hooks.export_name = IO_fname_export;
  return 0;
}

int PathsPkgTerm(Gsv* gsv) {
  if (gsv == nullptr || gsv->paths == nullptr) return 0;
  PathsPkg* p = gsv->paths;
  gsv->paths = nullptr;  // the export_name hook stays: exporting a name needs no state
  HEAP_destroy(gsv, p->heap);
  HEAP_free(gsv, nullptr, p->install_dir);
  HEAP_free(gsv, nullptr, p);
  return 0;
}

int PathsCreationMask(Gsv* gsv) {
  constexpr int kMaskWord = 2;
  uintptr_t* env = gsv != nullptr ? GsvTaskEnv(gsv) : nullptr;
  if (env == nullptr) return -1;
  return static_cast<int>(env[kMaskWord] & 0777);
}

int PathsSetInstallDir(Gsv* gsv, const char* directory) {
  if (gsv == nullptr || gsv->paths == nullptr) return -2;
  char* copy = nullptr;
  if (directory != nullptr) {
    copy = HEAP_strcpy(gsv, nullptr, directory, HEAP_NO_COLOR);
    if (copy == nullptr) return -2;
  }
  HEAP_free(gsv, nullptr, gsv->paths->install_dir);
  gsv->paths->install_dir = copy;
  return 0;
}

extern "C" {

ZYN_API const char* IO_get_install_dir(Gsv* gsv) {
  return (gsv != nullptr && gsv->paths != nullptr) ? gsv->paths->install_dir : nullptr;
}

}  // extern "C"
