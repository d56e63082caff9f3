// Directory listings of the operating-system layer. A missing directory lists as empty, so
// callers need not tell "no such folder" from "no entries".
#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <string>

#include "runtime/os/kos_internal.h"

struct KosDir {
  DIR* dir;        // null for a listing that is at its end from the start
  uint16_t count;  // entries returned
  uint16_t at_end;
  std::string name;  // the directory, one trailing '/' dropped
  KosDirent entry;
};

extern "C" {

ZYN_API KosDir* kos_opendir(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto* listing = new (std::nothrow) KosDir{};
  if (listing == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  listing->name = path;
  if (listing->name.size() > 1 && listing->name.back() == '/') listing->name.pop_back();
  if (listing->name.empty()) listing->name = ".";
  listing->dir = ::opendir(listing->name.c_str());
  if (listing->dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      listing->at_end = 1;  // nothing there: an empty listing
      return listing;
    }
    int saved = errno;
    delete listing;
    errno = saved;
    return nullptr;
  }
  return listing;
}

ZYN_API KosDirent* kos_readdir(KosDir* listing) {
  if (listing == nullptr || listing->at_end) return nullptr;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(listing->dir);
    if (e == nullptr) {
      listing->at_end = 1;
      return nullptr;
    }
    size_t n = strlen(e->d_name);
    if (n >= sizeof listing->entry.name) continue;  // cannot happen on Linux (255 at most)
    KosDirent& out = listing->entry;
    out.ino = 1;
    out.off = ++listing->count;
    out.namlen = static_cast<uint16_t>(n);
    memcpy(out.name, e->d_name, n + 1);
    return &out;
  }
}

ZYN_API KosDirent* kos_readdir_r(KosDir* listing, uintptr_t, uintptr_t) {
  return kos_readdir(listing);
}

ZYN_API int kos_closedir(KosDir* listing) {
  if (listing == nullptr) return 0;
  if (listing->dir != nullptr) ::closedir(listing->dir);
  delete listing;
  return 0;
}

}  // extern "C"
