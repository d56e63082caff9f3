/* Search paths, installation discovery, finding data files, file lists and three small
 * wrappers of the file layer.
 *
 * Data files of the system (message databases, locale and character-set descriptions, style
 * files, stop lists, drivers) are found along search paths rather than opened by fixed paths.
 * The file package's state keeps three lists: the data path (set and
 * extended by the application), the install path (made by the installation search at start-up)
 * and the program path (made at start-up, settable). A list is a chain of entries, each holding a
 * directory in internal form that ends in exactly one `/`; entries come from the session heap.
 *
 * Installation discovery never takes the current directory by accident: a program name without
 * a directory part and an empty PATH entry are not candidates; a home directory given
 * explicitly is probed itself, with or without its trailing `/`.
 *
 * Threads: the lists have no lock; they are changed at start-up and by the application through
 * the public API, whose calls are serialised. */
#ifndef ZYN_SEARCH_H
#define ZYN_SEARCH_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

struct IoDir;

/* One entry of a search-path list; a cursor over a list is a pointer to its next entry. */
typedef struct IoPath {
  struct IoPath* next;
  char* directory; /* session heap, ends in one `/` */
} IoPath;

/* A file list: five words in this order. */
typedef struct IoFlist {
  intptr_t count;        /* arguments not yet taken; -1: arguments is one list-file name */
  const void* arguments; /* const char* const* (advanced as taken), or that one text */
  void* stream;          /* the list file being read (a text-file reader), null when none */
  struct IoDir* listing; /* the directory listing being read, null when none */
  const char* extension; /* default extension, null when none */
} IoFlist;

/* IO_path_iter's function: a non-zero result stops the walk and is returned. */
typedef int (*IoPathFn)(Gsv* gsv, char* path);

/* ---- Search-path lists. ---- */

/* Adds directory at the end (with a `/` unless it ends in `/` or `\`) unless an entry of the same
 * text exists. The new or existing entry; null when memory fails or the directory with its `/`
 * does not fit in 256 bytes (refused, never cut). */
ZYN_API IoPath* IO_path_append(Gsv* gsv, IoPath** list, const char* directory);
/* Adds directory at the front in the same form, without looking for a duplicate. */
ZYN_API IoPath* IO_path_prepend(Gsv* gsv, IoPath** list, const char* directory);
/* Frees every entry; *list becomes null. */
ZYN_API int IO_path_free(Gsv* gsv, IoPath** list);
/* out (256 bytes) = the cursor's directory followed by suffix (when not null); advances the
 * cursor. 0, or -2 at the end or when the result would not fit. */
ZYN_API int IO_path_walk(Gsv* gsv, IoPath** cursor, const char* suffix, char* out);
/* For each entry: out = directory + name, function(gsv, out); the first non-zero result, else
 * 0. Entries whose path would not fit are skipped. */
ZYN_API int IO_path_iter(Gsv* gsv, IoPath* list, const char* name, char* out, IoPathFn function);
/* 0 when some directory of list holds name as a readable file (out holds its path), else 1. */
ZYN_API int IO_path_find(Gsv* gsv, IoPath* list, const char* name, char* out);
/* Reads the next entry of a path-list text (`;` separated, `'` or `"` quoted) from *iterator,
 * imported and ending in `/`, into out (256 bytes); advances *iterator. 0, or -2 when the text
 * has no further entry. An entry longer than 255 bytes is skipped, never cut. */
ZYN_API int IO_path_walk_ascii(Gsv* gsv, const char** iterator, char* out);
/* *list = a new list from text; relative entries are resolved against base's directory when
 * base is given; with check, an entry that is not a directory is reported (IO_E_NOTDIR) and left
 * out. 0, 1 when an entry was left out, -2 when memory failed (*list is then null). */
ZYN_API int IO_path_from_ascii(Gsv* gsv, const char* text, const char* base, IoPath** list,
                               int check);
/* A session-heap text of every entry followed by one blank; null when memory fails. */
ZYN_API char* IO_path_make_ascii(Gsv* gsv, IoPath* list);

/* ---- The three lists of the file package. ---- */

ZYN_API int IO_set_datapath(Gsv* gsv, const char* text, const char* base);
ZYN_API int IO_append_datapath(Gsv* gsv, const char* text);
ZYN_API IoPath* IO_get_datapath(Gsv* gsv);
ZYN_API int IO_set_progpath(Gsv* gsv, const char* text);
ZYN_API IoPath* IO_get_progpath(Gsv* gsv);

/* The installation search. 0 when the installation directory is known, else -2 after built-in
 * message 25. Requires: the file package is started (IO_initialize). */
ZYN_API int IO_init_find(Gsv* gsv, const char* second_directory, const char* argv0,
                         const char* first_directory);

/* ---- Finding files. ---- */

/* Resolves name by kind (0 as is or beside root; 1 beside root; 2 the file or a directory of its
 * own name, then along the data path; 3 beside root, else along the data path; 4 along the
 * install path; 5 along the program path) into out (256 bytes; may be name). 0 found, 1 kinds 3
 * to 5 not found (out holds where it would be), -2 otherwise. */
ZYN_API int IO_findfile(Gsv* gsv, const char* root, const char* name, char* out, int kind);
/* IO_findfile with list in place of the data path; when that does not give 0, once more with
 * the data path. */
ZYN_API int IO_findfile_new_path(Gsv* gsv, const char* root, const char* name, IoPath* list,
                                 char* out, int kind);

/* ---- File lists. ---- */

/* count arguments (-1: arguments is one text naming a list file), default extension or null. */
ZYN_API int IO_flist_init(Gsv* gsv, IoFlist* flist, int count, const void* arguments,
                          const char* extension);
/* The next name into out (256 bytes): 0; -2 exhausted; -3 error. The list closes the list file
 * or listing it has open when it is exhausted or fails, so read it to its end. */
ZYN_API int IO_flist_next(Gsv* gsv, IoFlist* flist, char* out);

/* ---- Wrappers. ---- */

/* name with extension (without its dot) added when it has none; another extension fails with
 * WRAP_E_EXTENSION; then IO_findfile kind 2: 0 found, else WRAP_E_NOTFOUND. out holds 256 bytes. */
ZYN_API int WRAP_findfile(Gsv* gsv, const char* name, const char* extension, char* out);
ZYN_API int WRAP_fixup_findfile(Gsv* gsv, const char* name, const char* extension, char* out);

ZYN_END_DECLS

#endif
