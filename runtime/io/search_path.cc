// Search-path lists: entries of directories ending in one `/`, path-list texts, and the data and
// program paths of the file package.
#include <string.h>

#include <string>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"
#include "runtime/paths/paths_lib.h"

namespace {

inline const char* Next(Gsv* gsv, const char* p) {
  int n = IoCharLen(gsv, p);
  return p + (n > 0 ? n : 1);
}

// The last character of text is a separator (scanned by characters).
bool EndsInSeparator(Gsv* gsv, const char* text) {
  const char* last = nullptr;
  for (const char* p = text; *p != '\0'; p = Next(gsv, p)) last = p;
  return last != nullptr && (*last == '/' || *last == '\\');
}

// A new entry of directory with its `/`, or null (no memory, or too long for 256 bytes).
IoPath* NewEntry(Gsv* gsv, const char* directory) {
  if (directory == nullptr) return nullptr;
  std::string text(directory);
  if (!EndsInSeparator(gsv, directory)) text += '/';
  if (text.size() >= IO_NAME_SIZE) return nullptr;
  auto* e = static_cast<IoPath*>(HEAP_alloc(gsv, nullptr, sizeof(IoPath), HEAP_NO_COLOR));
  if (e == nullptr) return nullptr;
  e->next = nullptr;
  e->directory = HEAP_strcpy(gsv, nullptr, text.c_str(), HEAP_NO_COLOR);
  if (e->directory == nullptr) {
    HEAP_free(gsv, nullptr, e);
    return nullptr;
  }
  return e;
}

// dir + name into out (256 bytes); false when it does not fit.
bool Join(const char* dir, const char* name, char* out) {
  size_t a = strlen(dir), b = name != nullptr ? strlen(name) : 0;
  if (a + b >= IO_NAME_SIZE) return false;
  memmove(out + a, name != nullptr ? name : "", b + 1);  // name may live in out
  memcpy(out, dir, a);
  return true;
}

IoPath** ListOf(Gsv* gsv, int which) {
  if (gsv == nullptr || gsv->io == nullptr) return nullptr;
  IoPkg* io = gsv->io;
  return which == 0 ? &io->data_path : which == 1 ? &io->prog_path : &io->install_path;
}

// Replaces the session's list which (see ListOf) with one made from text as IO_path_from_ascii
// makes it; the old list stays when that fails. IO_path_from_ascii's result.
int SetList(Gsv* gsv, int which, const char* text, const char* base, int check) {
  IoPath** list = ListOf(gsv, which);
  if (list == nullptr) return -2;
  IoPath* fresh = nullptr;
  int r = IO_path_from_ascii(gsv, text, base, &fresh, check);
  if (r < 0) return r;
  IO_path_free(gsv, list);
  *list = fresh;
  return r;
}

}  // namespace

extern "C" {

ZYN_API IoPath* IO_path_append(Gsv* gsv, IoPath** list, const char* directory) {
  if (list == nullptr) return nullptr;
  IoPath* e = NewEntry(gsv, directory);
  if (e == nullptr) return nullptr;
  IoPath** at = list;
  for (; *at != nullptr; at = &(*at)->next) {
    if (strcmp((*at)->directory, e->directory) == 0) {
      IoPath* existing = *at;
      HEAP_free(gsv, nullptr, e->directory);
      HEAP_free(gsv, nullptr, e);
      return existing;
    }
  }
  *at = e;
  return e;
}

ZYN_API IoPath* IO_path_prepend(Gsv* gsv, IoPath** list, const char* directory) {
  if (list == nullptr) return nullptr;
  IoPath* e = NewEntry(gsv, directory);
  if (e == nullptr) return nullptr;
  e->next = *list;
  *list = e;
  return e;
}

ZYN_API int IO_path_free(Gsv* gsv, IoPath** list) {
  if (list == nullptr) return 0;
  for (IoPath* e = *list; e != nullptr;) {
    IoPath* next = e->next;
    HEAP_free(gsv, nullptr, e->directory);
    HEAP_free(gsv, nullptr, e);
    e = next;
  }
  *list = nullptr;
  return 0;
}

ZYN_API int IO_path_walk(Gsv*, IoPath** cursor, const char* suffix, char* out) {
  if (cursor == nullptr || *cursor == nullptr || out == nullptr) return -2;
  IoPath* e = *cursor;
  *cursor = e->next;
  return Join(e->directory, suffix, out) ? 0 : -2;
}

ZYN_API int IO_path_iter(Gsv* gsv, IoPath* list, const char* name, char* out, IoPathFn function) {
  if (out == nullptr || function == nullptr) return 0;
  std::string n(name != nullptr ? name : "");  // name may be out itself
  for (IoPath* e = list; e != nullptr; e = e->next) {
    if (!Join(e->directory, n.c_str(), out)) continue;
    int r = function(gsv, out);
    if (r != 0) return r;
  }
  return 0;
}

ZYN_API int IO_path_find(Gsv* gsv, IoPath* list, const char* name, char* out) {
  auto readable = [](Gsv* g, char* path) { return IO_isfile(g, path) == 1 ? 1 : 0; };
  return IO_path_iter(gsv, list, name, out, readable) == 1 ? 0 : 1;
}

ZYN_API int IO_path_walk_ascii(Gsv* gsv, const char** iterator, char* out) {
  if (iterator == nullptr || *iterator == nullptr || out == nullptr) return -2;
  for (;;) {
    const char* p = *iterator;
    while (*p == ';') ++p;
    if (*p == '\0') {
      *iterator = p;
      return -2;
    }
    std::string entry;
    if (*p == '\'' || *p == '"') {
      const char quote = *p++;
      while (*p != '\0' && *p != quote) {
        const char* n = Next(gsv, p);
        entry.append(p, static_cast<size_t>(n - p));
        p = n;
      }
      if (*p == quote) {
        ++p;
        if (*p != '\0') ++p;  // the character after the closing quote (normally the `;`)
      }
    } else {
      while (*p != '\0' && *p != ';') {
        const char* n = Next(gsv, p);
        entry.append(p, static_cast<size_t>(n - p));
        p = n;
      }
    }
    *iterator = p;
    // An entry too long for a name, or one that cannot be imported, is skipped whole: a cut
    // entry would name another directory.
    if (entry.empty() || entry.size() > IO_NAME_SIZE - 1) continue;
    char name[IO_NAME_SIZE];
    if (IO_fname_import(gsv, entry.c_str(), name) == nullptr) continue;
    size_t n = strlen(name);
    if (!EndsInSeparator(gsv, name)) {
      if (n + 1 >= IO_NAME_SIZE) continue;
      name[n++] = '/';
      name[n] = '\0';
    }
    memcpy(out, name, n + 1);
    return 0;
  }
}

ZYN_API int IO_path_from_ascii(Gsv* gsv, const char* text, const char* base, IoPath** list,
                               int check) {
  if (list == nullptr) return -2;
  *list = nullptr;
  if (text == nullptr) return 0;
  int result = 0;
  const char* it = text;
  char entry[IO_NAME_SIZE];
  char resolved[IO_NAME_SIZE];
  while (IO_path_walk_ascii(gsv, &it, entry) == 0) {
    const char* dir = entry;
    if (base != nullptr && !IO_is_abs(gsv, entry)) {
      const char* r = IO_rootcat(gsv, base, entry, resolved);
      if (r == nullptr) {
        result = 1;  // too long once resolved: left out
        continue;
      }
      dir = r;
    }
    if (check && IO_isdir(gsv, dir) != 1) {
      MSG_message(gsv, MCLASS_ERROR, IO_E_NOTDIR, dir);
      result = 1;
      continue;
    }
    if (IO_path_append(gsv, list, dir) == nullptr) {
      IO_path_free(gsv, list);
      return -2;
    }
  }
  return result;
}

ZYN_API char* IO_path_make_ascii(Gsv* gsv, IoPath* list) {
  std::string text;
  for (IoPath* e = list; e != nullptr; e = e->next) {
    text += e->directory;
    text += ' ';
  }
  return HEAP_strcpy_big(gsv, nullptr, text.c_str(), HEAP_NO_COLOR);
}

ZYN_API int IO_set_datapath(Gsv* gsv, const char* text, const char* base) {
  return SetList(gsv, 0, text, base, 1);
}

ZYN_API int IO_append_datapath(Gsv* gsv, const char* text) {
  IoPath** data = ListOf(gsv, 0);
  if (data == nullptr) return -2;
  IoPath* fresh = nullptr;
  int r = IO_path_from_ascii(gsv, text, nullptr, &fresh, 1);
  if (r < 0) return -2;
  // Appended entry by entry, so a directory that is already on the path is not repeated.
  for (IoPath* e = fresh; e != nullptr; e = e->next) {
    if (IO_path_append(gsv, data, e->directory) == nullptr) {
      IO_path_free(gsv, &fresh);
      return -2;
    }
  }
  IO_path_free(gsv, &fresh);
  return r;
}

ZYN_API IoPath* IO_get_datapath(Gsv* gsv) {
  IoPath** data = ListOf(gsv, 0);
  return data != nullptr ? *data : nullptr;
}

ZYN_API int IO_set_progpath(Gsv* gsv, const char* text) {
  return SetList(gsv, 1, text, nullptr, 0);
}

ZYN_API IoPath* IO_get_progpath(Gsv* gsv) {
  IoPath** prog = ListOf(gsv, 1);
  return prog != nullptr ? *prog : nullptr;
}

}  // extern "C"
