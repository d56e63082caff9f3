// What the outside filter drivers of this folder share. Each driver is a shared library of its
// own in the installation's platform folder, loaded by bare name; it includes public headers
// only and reaches the library only through the driver interface (<zyn/filters.h>,
// <zyn/drvr.h>): the state record, the callbacks, and the error function the driver layer
// offers at the driver's creation.
//
// Files: only regular files are read; a name that is no regular file (a directory, a device, a
// pipe) fails the read. The kind is taken from the opened descriptor, so it cannot change
// between the check and the read.
#ifndef ZYN_DOCPIPE_FLTDRIVERS_FLTDRV_INTERNAL_H
#define ZYN_DOCPIPE_FLTDRIVERS_FLTDRV_INTERNAL_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include <zyn/drvr.h>
#include <zyn/filters.h>
#include <zyn/tstr.h>

#define FLTDRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace fltdrv {

// The driver's own data (the connection's data word): the error function of the driver layer.
struct Context {
  int (*error)(uintptr_t argument, int level, const char* text) = nullptr;
  uintptr_t argument = 0;
};

inline uintptr_t Property(const uintptr_t* properties, const char* name) {
  for (const uintptr_t* p = properties; p != nullptr && p[0] != 0; p += 2)
    if (strcmp(reinterpret_cast<const char*>(p[0]), name) == 0) return p[1];
  return 0;
}

// "DriverNew": keeps the error function for the driver's messages.
inline intptr_t DriverNew(uintptr_t data, uintptr_t, uintptr_t, uintptr_t properties_arg) {
  auto* properties = reinterpret_cast<const uintptr_t*>(properties_arg);
  auto* c = new (std::nothrow) Context;
  if (c == nullptr) return 1;
  c->error =
      reinterpret_cast<int (*)(uintptr_t, int, const char*)>(Property(properties, "ERRFUNC"));
  c->argument = Property(properties, "ERRARG");
  *reinterpret_cast<uintptr_t*>(data) = reinterpret_cast<uintptr_t>(c);
  return 0;
}

inline intptr_t DriverFree(uintptr_t data, uintptr_t) {
  delete reinterpret_cast<Context*>(data);
  return 0;
}

inline TstrFltDriverRecord* Record(uintptr_t record) {
  return reinterpret_cast<TstrFltDriverRecord*>(record);
}

// Reports an error through the driver layer (class 2).
inline void Report(TstrFltDriverRecord* rec, const std::string& text) {
  if (rec == nullptr || rec->instance == nullptr || rec->instance->driver == nullptr) return;
  auto* c = reinterpret_cast<Context*>(rec->instance->driver->data);
  if (c != nullptr && c->error != nullptr) c->error(c->argument, 2, text.c_str());
}

// Opens a regular file for reading: the descriptor, or -1 with a reason.
inline int OpenRegular(const char* path, std::string* reason) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *reason = std::string(path) + ": " + strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *reason = std::string(path) + ": not a regular file";
    return -1;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Reads up to size bytes at offset; the bytes read, or -1.
inline ssize_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The range a file reference token names: path, start, byte count (TSTR_FILE_WHOLE: to the end).
struct FileRange {
  std::string path;
  uint64_t start = 0;
  uint64_t count = TSTR_FILE_WHOLE;
};

inline FileRange RangeOf(const ZynToken* t) {
  FileRange r;
  const char* path = reinterpret_cast<const char*>(t->payload1);
  r.path = path != nullptr ? path : "";
  r.start = static_cast<uint32_t>(t->payload2);
  r.count = static_cast<uint32_t>(t->payload3);
  return r;
}

// A Buffer token in the filter's embedded token, over bytes the driver keeps until its next get.
inline ZynToken* BufferToken(TstrFltDriverRecord* rec, const char* bytes, size_t length) {
  ZynToken* t = rec->callbacks->use_one_token(rec->filter);
  if (t == nullptr) return nullptr;
  t->type = TOKEN_BUFFER;
  t->text = const_cast<char*>(bytes);
  t->length = static_cast<int32_t>(length);
  t->payload1 = length;
  t->payload2 = reinterpret_cast<uintptr_t>(bytes);
  return t;
}

}  // namespace fltdrv

#endif
