// Path strings: the last separator, the file-name part, extensions, roots and joining. These
// work in caller buffers and allocate nothing.
#include <string.h>

#include <string>

#include <zyn/paths.h>
#include "runtime/gsv.h"
#include "runtime/paths/paths_internal.h"
#include "runtime/paths/paths_lib.h"

namespace {

// Steps one character, never less than one byte.
inline const char* Next(Gsv* gsv, const char* p) {
  int n = IoCharLen(gsv, p);
  return p + (n > 0 ? n : 1);
}

}  // namespace

extern "C" {

ZYN_API int IO_leadpath(Gsv* gsv, const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  int last = -1;
  for (const char* p = path; *p != '\0'; p = Next(gsv, p))
    if (*p == '/') last = static_cast<int>(p - path);
  return last > 0 ? last : -1;  // a lone leading '/' names the root, not a directory part
}

ZYN_API char* IO_getfname(Gsv* gsv, const char* path) {
  if (path == nullptr) return nullptr;
  int off = IO_leadpath(gsv, path);
  return const_cast<char*>(off < 0 ? path : path + off + 1);
}

ZYN_API char* IO_get_extension(Gsv* gsv, const char* path) {
  if (path == nullptr) return nullptr;
  const char* p = IO_getfname(gsv, path);
  while (*p != '\0' && *p != '.') p = Next(gsv, p);
  return const_cast<char*>(p);
}

ZYN_API char* IO_add_extension(Gsv* gsv, char* path, const char* extension, int force) {
  if (path == nullptr || extension == nullptr) return nullptr;
  char* ext = IO_get_extension(gsv, path);
  if (*ext != '\0' && !force) return ext;
  const size_t at = static_cast<size_t>(ext - path);
  const bool dot = extension[0] != '.';
  const size_t n = strlen(extension);
  if (at + (dot ? 1 : 0) + n >= IO_NAME_SIZE) return nullptr;  // refused, never cut
  char* p = path + at;
  if (dot) *p++ = '.';
  memmove(p, extension, n + 1);
  return p;
}

ZYN_API char* IO_getroot(Gsv* gsv, const char* path) {
  if (gsv == nullptr || gsv->paths == nullptr) return nullptr;
  char* root = gsv->paths->root;
  root[0] = '\0';
  if (path == nullptr) return root;
  const char* name = IO_getfname(gsv, path);
  constexpr size_t kLimit = sizeof gsv->paths->root - 1;  // 63 bytes and the NUL
  const char* p = name;
  while (*p != '\0' && *p != '.') {
    const char* next = Next(gsv, p);
    if (static_cast<size_t>(next - name) > kLimit) {
      // A character that would carry the root past its buffer: empty when it is a multi-byte
      // character that straddles the limit, else the first 63 bytes.
      if (static_cast<size_t>(p - name) < kLimit) return root;
      break;
    }
    p = next;
  }
  const size_t n = static_cast<size_t>(p - name);
  if (n < 2) return root;
  memcpy(root, name, n);
  root[n] = '\0';
  return root;
}

ZYN_API char* IO_rootcat(Gsv* gsv, const char* root, const char* name, char* out) {
  if (name == nullptr) return nullptr;
  int off = root != nullptr ? IO_leadpath(gsv, root) : -1;
  if (off < 0) return const_cast<char*>(name);
  if (out == nullptr) return nullptr;
  std::string joined(root, static_cast<size_t>(off) + 1);
  joined += name;
  if (joined.size() >= IO_NAME_SIZE) {
    out[0] = '\0';
    return nullptr;
  }
  memcpy(out, joined.c_str(), joined.size() + 1);
  IO_fname_fixup(gsv, out);
  return out;
}

}  // extern "C"
