/* Directory listings, the scans and removals built on them, and lock files of the file layer.
 *
 * A listing returns the entries of one directory whose names match a wild-card pattern (letter
 * case ignored), as "directory/name"; "." and ".." never come. Removal never follows a symbolic
 * link: a link is deleted itself, and recursive removal does not descend through one.
 *
 * Lock files: a lock is an exclusive byte-range lock on the whole lock file, taken on an open
 * file description of its own (<zyn/kos.h>), so two sessions of one process exclude each
 * other just as two processes do, and testing a lock never releases one that someone holds.
 * Each session keeps the locks it holds in a list of its file package state (newest first);
 * IO_terminate releases what is left.
 *
 * Every open listing and every held lock borrows one descriptor of the "KDEV" descriptor pool's
 * budget for as long as it is open.
 *
 * Threads: a listing belongs to one caller; the held-lock list has no lock of its own (a second
 * task of a session waits in 100 ms steps while the session holds the name). */
#ifndef ZYN_DIR_H
#define ZYN_DIR_H

#include <zyn/base.h>
#include <zyn/fname.h>
#include <zyn/kos.h>

ZYN_BEGIN_DECLS

#define IO_DIR_WITH_DIRS 1 /* IO_diropen flag: directories come as well as files */

/* A directory listing (session heap). */
typedef struct IoDir {
  KosDir* os;
  char directory[IO_NAME_SIZE]; /* "." when none was given */
  char pattern[IO_NAME_SIZE];   /* "*" when none was given */
  int flags;
  int borrowed; /* a descriptor of the pool is lent to the listing */
} IoDir;

/* A lock this session holds (session heap). */
typedef struct IoLock {
  struct IoLock* next;
  KosLock lock;
  intptr_t word;           /* -1 */
  uint32_t length;         /* 0: the whole file as long as it was when locked */
  char name[IO_NAME_SIZE]; /* platform form of the lock-file name */
  int borrowed;
} IoLock;

/* IO_dirscan's function; a negative result stops the scan. */
typedef int (*IoDirFn)(Gsv* gsv, uintptr_t argument, const char* path, IoDir* listing);

/* directory: null or empty is "."; pattern: null or empty is "*"; flags IO_DIR_WITH_DIRS.
 * 0 with *listing, or -2 with *listing null. A missing directory lists as empty. A directory or
 * pattern longer than 255 bytes is refused (-2). */
ZYN_API int IO_diropen(Gsv* gsv, IoDir** listing, const char* directory, const char* pattern,
                       int flags);
/* The next entry as "directory/name" into out (256 bytes): 0; at the end -1 with out empty; -2
 * for no listing. Entries whose path would not fit are skipped. */
ZYN_API int IO_dirread(Gsv* gsv, IoDir* listing, char* out);
/* Closes and frees the listing (null accepted); 0, or -2 when the close failed or the yield
 * callback asked to stop (the listing is closed all the same). */
ZYN_API int IO_dirclose(Gsv* gsv, IoDir* listing);
/* function(gsv, argument, path, listing) for each entry. -1 from the function ends the scan
 * with -1; another negative result, an open or read failure give -2; else the last result (0
 * for no entry). */
ZYN_API int IO_dirscan(Gsv* gsv, const char* directory, const char* pattern, int flags,
                       IoDirFn function, uintptr_t argument);

/* Removes what each name designates (its last segment a pattern); recursive also removes
 * directory trees. -2 when any removal failed, else 0; without quiet each failure is reported. */
ZYN_API int IO_rm(Gsv* gsv, int count, const char* const* names, int quiet, int recursive);
/* The scan function of IO_rm; argument points at the state word (bit 0 report, bit 1
 * recursive, bit 2 set on a failure). Always 0. */
ZYN_API int IO_rm_callback(Gsv* gsv, uintptr_t state, const char* path, IoDir* listing);
/* Deletes quietly every file of directory whose full path matches pattern (letter case exact;
 * null matches all). -2 when the scan fails, else 0. */
ZYN_API int IO_rmpattern(Gsv* gsv, const char* directory, const char* pattern);
ZYN_API int IO_rmstar(Gsv* gsv, const char* directory);
/* True when the directory of path lists a file named exactly (letter case included) as path's
 * file-name part. */
ZYN_API int IO_dir_isfile(Gsv* gsv, const char* path);

/* Takes the lock on the existing file name (internal form): 0, or -2 (message IO_E_LOCK unless
 * quiet; a lock that stays busy through 2 x tries waits of 100 ms gives -2 without one). */
ZYN_API int IO_lock_set(Gsv* gsv, const char* name, intptr_t ignored, int tries, int quiet);
/* Releases a lock this session holds: 0, or -2 (message IO_E_UNLOCK unless quiet). */
ZYN_API int IO_lock_reset(Gsv* gsv, const char* name, intptr_t ignored, int tries, int quiet);
/* 0 when name is locked (by this session or anyone); -2 when not locked or missing. */
ZYN_API int IO_lock_test(Gsv* gsv, const char* name);

ZYN_END_DECLS

#endif
