/* The operating-system layer: the only code of the system that calls the platform for files,
 * directories, byte-range locks, memory, dynamic libraries, sleeping and system figures.
 *
 * Primitives keep POSIX conventions: a failing call returns -1 (or null) and leaves the error
 * number in errno, compared by the callers through the symbolic constants (ENOENT, EMFILE,
 * ENFILE, EBUSY ...). None reports a message. The primitives take no context word: the file
 * layer keeps the session's context (IO_get_kos_context) for whoever needs it, and the
 * primitives themselves would ignore it.
 *
 * Rules every primitive keeps:
 *   - descriptors are opened with O_CLOEXEC and fit in 16 bits (a larger one is closed and the
 *     open fails with EMFILE);
 *   - new files get the mode 0666 & ~mask and new directories 0777 & ~mask, where mask is the
 *     creation mask recorded by kos_umask for the calling thread; the process umask is never
 *     changed (the platform still applies it on top);
 *   - reads and writes loop over short transfers and EINTR;
 *   - rename replaces its target atomically and then flushes the target's directory;
 *   - byte-range locks are open-file-description locks, so two sessions of one process exclude
 *     each other and closing one descriptor releases nothing else.
 *
 * Fault injection: every platform call goes through one table of system calls (KosSyscalls);
 * a test swaps one entry (fail the Nth write, return short writes, report a full disk) with
 * kos_syscalls_swap and puts the old table back afterwards.
 *
 * Threads: no locks except around the table of descriptors marked "delete on last close"; the
 * creation mask is per thread.
 *
 * Time: the wall clock, a millisecond tick counter, local-time conversion and the standard
 * time zone's offset, all through the same table, so a test can fix the clock or the zone. */
#ifndef ZYN_KOS_H
#define ZYN_KOS_H

#include <sys/types.h>
#include <time.h>

#include <zyn/base.h>

/* Platform records named by the table of system calls. */
struct stat;
struct flock;
struct statvfs;
struct timespec;

ZYN_BEGIN_DECLS

typedef struct KctDevice KctDevice;

/* ---- Open flags (the system's own encoding). ---- */
#define KOS_O_WRONLY 0x1u
#define KOS_O_RDWR 0x2u /* when KOS_O_WRONLY is clear */
#define KOS_O_CREAT 0x100u
#define KOS_O_TRUNC 0x200u
#define KOS_O_EXCL                                                                          \
  0x400u                      /* with KOS_O_CREAT: fail if the file exists; never follows a \
                                 link */
#define KOS_O_TEMPORARY 0x40u /* delete the file when its last such descriptor is closed */
#define KOS_O_NONBLOCK 0x800u /* the open never waits (a FIFO without a writer, a device) */
/* A file that came with a folder: a link as the last part of the name is never followed (ELOOP),
 * and what opens must be a regular file (EINVAL) on the folder's device (EXDEV); a FIFO or a
 * device in its place never blocks the open. */
#define KOS_O_CONFINED 0x1000u
#define KOS_O_WRITE_THROUGH 0x80000000u
#define KOS_O_HINTS 0x7F000000u /* access hints: ignored on this platform */

/* Status record of kos_stat and kos_fstat. mode uses the platform's bits; 0x4000 (S_IFDIR) marks
 * a directory. Times are seconds since 1970-01-01 UTC; mtime_nsec is the nanoseconds of the
 * modification time within its second. */
typedef struct KosStat {
  int64_t size;
  uint32_t mode;
  uint32_t nlink;
  uint64_t dev;
  uint64_t ino;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
  uint32_t mtime_nsec;
} KosStat;

/* One entry of a directory listing; each read overwrites it. */
typedef struct KosDirent {
  uint32_t ino; /* always 1 */
  uint32_t off; /* the 1-based number of the entry */
  uint16_t namlen;
  char name[260]; /* at most 259 bytes and a NUL */
} KosDirent;

/* A directory listing (opaque). */
typedef struct KosDir KosDir;

/* Lock context of the kos_flock_ primitives (kept inside held-lock records). */
typedef struct KosLock {
  uint32_t version; /* platform version information: 0 here (one lock call) */
  uint32_t offset;  /* start of the locked range */
  char* name;       /* copy of the file name (kos_malloc), null when none */
  int fd;           /* the lock file's descriptor, -1 when none */
} KosLock;

/* File-system record of kos_statfs: nine 32-bit words; figures that do not fit are clamped.
 * The first word holds the path pointer, so it is pointer-wide. */
typedef struct KosStatfs {
  uintptr_t path;
  int32_t bsize;   /* bytes per block */
  int32_t blocks;  /* total blocks */
  int32_t bfree;   /* free blocks */
  int32_t bavail;  /* blocks available to the caller (the same as free) */
  int32_t files;   /* -1: not reported */
  int32_t ffree;   /* -1 */
  int32_t fsid;    /* volume serial number */
  int32_t namemax; /* longest name component */
} KosStatfs;

/* System record of kos_sysinfo; all six are -1 until set. Memory in kilobytes, clamped. */
typedef struct KosSysinfo {
  int32_t processors;
  int32_t pagesize;
  int32_t phys_total_kb;
  int32_t phys_avail_kb;
  int32_t virt_total_kb;
  int32_t virt_avail_kb;
} KosSysinfo;

/* Usage record of kos_getrusage: processor times in 100-nanosecond units. */
typedef struct KosRusage {
  int64_t user_time;
  int64_t kernel_time;
  int32_t avail_pages;
  int32_t one;  /* always 1 */
  int32_t zero; /* always 0 */
} KosRusage;

/* ---- Files. ---- */

/* Opens or creates as the flags say (creation rule in this order: CREAT|EXCL new file; CREAT|TRUNC
 * create or truncate; CREAT open or create; TRUNC truncate an existing file; else it must
 * exist). A directory cannot be opened as a file (EISDIR). Descriptor or -1. */
ZYN_API int kos_open(const char* name, uint32_t flags);
/* 0/-1. A descriptor opened with KOS_O_TEMPORARY removes its file when it is the last such
 * descriptor of that file. */
ZYN_API int kos_close(int fd);
/* Reads count bytes at the current position, looping over short reads; bytes read (fewer only
 * at the end of the file, 0 there) or -1 when nothing could be read. */
ZYN_API int kos_read(int fd, void* buffer, int count);
/* Writes count bytes at the current position; bytes written or -1. Loops over short writes and
 * interruptions; a failure after some bytes returns the bytes written. */
ZYN_API int kos_write(int fd, const void* buffer, int count);
/* whence 0 start, 1 current, 2 end; the new position or -1. */
ZYN_API int64_t kos_lseek(int fd, int64_t offset, int whence);
ZYN_API int64_t kos_filesize(int fd);
/* Sets the length (the file is kept, never recreated); the position is left at that length. */
ZYN_API int kos_ftruncate(int fd, int64_t length);
/* Flushes the file to the device, then sets its modification time to now whatever the flush
 * did; 0/-1 from the flush. */
ZYN_API int kos_fsync(int fd);
ZYN_API int kos_stat(const char* path, KosStat* status);
ZYN_API int kos_fstat(int fd, KosStat* status);
/* mode 4 read, 2 write; the execute bit is dropped, so 1 alone tests existence. 0 allowed. */
ZYN_API int kos_access(const char* path, int mode);
/* Applies only the owner-read (0400) and owner-write (0200) bits of mode; every other bit of the
 * file's mode is kept. 0/-1. */
ZYN_API int kos_chmod(const char* path, int mode);
/* Records the creation mask of the calling thread (the process umask is not touched); returns
 * the previous one. Until set, the mask is 0 and only the process umask applies. */
ZYN_API int kos_umask(int mask);
ZYN_API int kos_unlink(const char* path);
/* Replaces new atomically (no delete first) and flushes new's directory; 0/-1. */
ZYN_API int kos_rename(const char* old_path, const char* new_path);
ZYN_API int kos_mkdir(const char* path);
ZYN_API int kos_rmdir(const char* path);
ZYN_API int kos_chdir(const char* path);
/* The current directory into buffer (size bytes with the NUL); buffer, or null (ERANGE when it
 * does not fit: never cut). */
ZYN_API char* kos_getcwd(char* buffer, int size);
/* The canonical absolute form of path (links, "." and ".." resolved) into buffer (size bytes
 * with the NUL); buffer, or null when the path does not exist or the result does not fit (never
 * cut). */
ZYN_API char* kos_realpath(const char* path, char* buffer, int size);
/* A newly allocated (kos_malloc) name, in directory (null: the platform's temporary directory)
 * beginning with prefix, that no directory entry has (lstat); null when none was found. */
ZYN_API char* kos_tempnam(const char* directory, const char* prefix);
/* Access and modification times to now; -1 when the file is missing or cannot be changed. */
ZYN_API int kos_utime(const char* path);

/* ---- Directory listings. A missing directory lists as empty; "." and ".." come like any other
 * entry. ---- */
ZYN_API KosDir* kos_opendir(const char* path);
ZYN_API KosDirent* kos_readdir(KosDir* listing);
ZYN_API KosDirent* kos_readdir_r(KosDir* listing, uintptr_t ignored1, uintptr_t ignored2);
ZYN_API int kos_closedir(KosDir* listing);

/* ---- Byte-range locks. A length of 0 means the file's current length. A range held by another
 * open file description fails with EBUSY. ---- */
ZYN_API int kos_flock_init(KosLock* lock, uint32_t flags, const char* name);
ZYN_API int kos_flock_trywrlock(KosLock* lock, uintptr_t ignored, uint32_t offset, uint32_t length);
ZYN_API int kos_flock_unlock(KosLock* lock, uintptr_t ignored, uint32_t offset, uint32_t length);
ZYN_API int kos_flock_free(KosLock* lock);

/* ---- Memory. ---- */
ZYN_API void* kos_malloc(size_t size);
ZYN_API void* kos_valloc(size_t size); /* no page alignment: the same as kos_malloc */
ZYN_API void* kos_calloc(size_t count, size_t size);
ZYN_API void* kos_realloc(void* block, size_t size);
ZYN_API void kos_free(void* block);

/* ---- Dynamic libraries. ---- */
ZYN_API void* kos_dlopen(const char* file_name); /* RTLD_NOW | RTLD_LOCAL */
ZYN_API void* kos_dlsym(void* handle, const char* symbol);
ZYN_API int kos_dlclose(void* handle);
/* Always null; sets errno to ENOSYS. */
ZYN_API const char* kos_dlerror(void);

/* ---- Process and system. ---- */
/* Sleeps microseconds / 1000 milliseconds (truncated); 0. */
ZYN_API int kos_usleep(uint32_t microseconds);
/* Runs a command through the platform's command processor; its exit status. */
ZYN_API int kos_system(const char* command);
/* Ends the process at once with the status. */
ZYN_API void kos_exit(int status) __attribute__((noreturn));
/* The file system that holds path; 0/-1. */
ZYN_API int kos_statfs(const char* path, KosStatfs* record);
ZYN_API int kos_sysinfo(KosSysinfo* record);
ZYN_API int kos_getpagesize(void);
ZYN_API int kos_getrusage(int who, KosRusage* record);
/* Not supported: -1 with errno ENOSYS. */
ZYN_API int kos_getrlimit(int resource, void* limit);
ZYN_API int kos_setrlimit(int resource, const void* limit);
ZYN_API long kos_sysconf(int name);

/* ---- Time. ---- */
/* Seconds since 1970-01-01 00:00 UTC (the real-time clock). */
ZYN_API int64_t kos_time(void);
/* Milliseconds of the monotonic clock, truncated to 32 bits: differences stay right across the
 * wrap. */
ZYN_API uint32_t kos_ticks(void);
/* The local calendar fields of a time in seconds since 1970, daylight saving included (tm_gmtoff
 * is the offset in force then, seconds east); 0, or -1 when the platform cannot convert it. */
ZYN_API int kos_localtime(int64_t seconds, struct tm* fields);
/* The standard time zone's offset in seconds west of UTC, daylight saving not included. */
ZYN_API long kos_zone_west(void);

/* The number of files the descriptor pool may keep open: requested (0 means 16384) capped at
 * 8192 and at the process's descriptor limit less a reserve for listings, locks and the
 * application. */
ZYN_API int kos_max_open_files(Gsv* gsv, int requested);

/* ---- Operating-system file operations of the "UIO" device. ---- */
/* mode bits 0-1: 0, 3 read; 1 read-write creating; 2 read-write creating and truncating; bit 64
 * exclusive; bit 0x4000 a file of its folder (KOS_O_CONFINED). The session's creation mask
 * applies. Descriptor, KCT_E_TOO_MANY when out of
 * descriptors, -2 otherwise (no message). */
ZYN_API int gio_open(Gsv* gsv, const char* name, int mode);
ZYN_API int gio_close(Gsv* gsv, int fd);
/* offset >= 0 seeks there first (a seek that does not land there gives 0); negative continues
 * at the descriptor's position. kos_read's / kos_write's result. */
ZYN_API int32_t gio_read(Gsv* gsv, int fd, void* buffer, int32_t length, int32_t offset);
ZYN_API int32_t gio_write(Gsv* gsv, int fd, const void* buffer, int32_t length, int32_t offset);
ZYN_API int64_t gio_seek(Gsv* gsv, int fd, int64_t offset, int whence);
/* Device sync slot: flags bit 4 flushes the descriptor in the handle's low 16 bits; 0 or -2. */
ZYN_API int gio_sync(Gsv* gsv, const KctDevice* device, uint32_t handle, int flags);
/* Device touch slot: the times of the named (internal-form) file to now; 0 or -2. */
ZYN_API int gio_touch(Gsv* gsv, const KctDevice* device, int kind, const void* args,
                      const char* name);

/* ---- Fault injection. ---- */

/* The platform calls behind the primitives. Each entry has the platform call's own signature and
 * conventions (-1 and errno). */
typedef struct KosSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  int (*access)(const char* path, int mode);
  int (*chmod)(const char* path, mode_t mode);
  int (*unlink)(const char* path);
  int (*rename)(const char* old_path, const char* new_path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  int (*chdir)(const char* path);
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*utimensat)(int dirfd, const char* path, const struct timespec times[2], int flags);
  int (*statvfs)(const char* path, struct statvfs* record);
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  struct tm* (*localtime_r)(const time_t* seconds, struct tm* fields);
  long (*zone_west)(void); /* the standard zone's seconds west of UTC (after tzset) */
  int (*link)(const char* old_path, const char* new_path);
} KosSyscalls;

/* Installs table (null: the platform's own calls) and returns the table in force before. A test
 * copies the returned table, changes one entry and installs the copy.
 * Requires: no other thread is inside the layer while the table changes. */
ZYN_API const KosSyscalls* kos_syscalls_swap(const KosSyscalls* table);

ZYN_END_DECLS

#endif
