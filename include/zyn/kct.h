/* Container files: one space of 32-bit file handles over tables of device operations.
 *
 * Every file of the system that is read or written by offset (record databases, partition
 * files, message databases, text streams) is opened, read, written, synchronised and closed
 * through KCT_*. The layer stores nothing itself: the bits of a handle name the device that
 * serves it and each call is forwarded to one slot of that device's table (KctDevice).
 *
 *   "KDEV"     plain files through a pool of OS descriptors that are shared by name and closed
 *              and reopened behind the caller's back when too many are open (device index 1);
 *   "UIO"      OS files, one descriptor per open (device indices 2 and 3);
 *   "Cache"    the block cache (handle bit 30, kind bit 64): 1024-byte write-back pages of
 *              "KDEV" files and packed-directory entries; changed data reaches the disk only with
 *              sync flag 4, which writes the pages and then flushes the device;
 *   "KDIR"     entries of packed directory files (handle bit 28, kind bit 16; storage/kdir);
 *   "Compound" the default operations, used where a table leaves read, write, block_read,
 *              block_free, multi_read, multi_write or extend empty (nullptr).
 *
 * Handle layout: bit 30 cache; bit 28 packed-directory entry; bits 24-27 device index;
 * bits 0-15 the device's own number (a "KDEV" handle is 0x1000000 + pool slot, a "UIO" handle
 * is kind << 24 plus the descriptor's low 16 bits). 0 is never a valid handle.
 *
 * Positions and sizes are signed 32-bit: a transfer that would reach beyond 2 GB - 1 fails with
 * a message, it never wraps. A negative offset (callers pass -1) continues at the handle's
 * current position.
 *
 * Results: 0 or a count for success, a negative code for failure (-2 after a message).
 *
 * Threads: no lock of its own; the state lives in the session-global state and callers are
 * serialised by the API semaphore and the task scheduler. */
#ifndef ZYN_KCT_H
#define ZYN_KCT_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* ---- Bits of handles, kinds, modes and flags. ---- */

#define KCT_HANDLE_CACHE 0x40000000u /* served through the block cache */
#define KCT_HANDLE_KDIR 0x10000000u  /* an entry of a packed directory file */
#define KCT_HANDLE_ENTRY 0x00FF0000u /* a packed-directory entry's index */

#define KCT_DEV_KDEV 1 /* device indices (kind bits 0-3, handle bits 24-27) */
#define KCT_DEV_UIO 2
#define KCT_DEV_UIO2 3
#define KCT_KIND_KDIR 16   /* kind bit: open an entry of a packed directory file */
#define KCT_KIND_CACHED 64 /* kind bit: serve the file through the block cache */

#define KCT_ACCESS_MASK 3     /* mode bits 0-1: the access */
#define KCT_ACCESS_READ 0     /*   read only */
#define KCT_ACCESS_WRITE 1    /*   read and write, creating a missing file */
#define KCT_ACCESS_TRUNCATE 2 /*   create or truncate, then read and write */
#define KCT_MODE_FIRST 0x0C   /* bits 2-3 belong to a file's first open only */
#define KCT_MODE_EXCL 64      /* the file must not exist yet */
#define KCT_MODE_QUIET 0x8000 /* a failing open reports nothing */
#define KCT_UNCHANGED 65535   /* KCT_setflags: leave the mode, or the flag bits, as they are */
/* Mode bit: an OS file that came with its folder, opened without following a link and only when
 * it is a regular file on the folder's device (KOS_O_CONFINED). */
#define KCT_MODE_CONFINED 0x4000

#define KCT_FLAG_AGE_MASK 0x03 /* open flags word: slow the aging of the file's cached pages */
#define KCT_FLAG_SLOW_AGE 0x02 /*   and halve the pool's aging of its descriptor */
#define KCT_FLAG_HOLD 0x10     /* changed pages stay cached until synchronised */
#define KCT_FLAG_TEMP 0x20
#define KCT_FLAG_AGE4 0x40 /* a page's file-relative age counts four times */
#define KCT_FLAG_READONLY 0x80
#define KCT_FLAG_NO_EVICT 0x400 /* the file's pages are never evicted */
#define KCT_FLAG_CACHED 0x1000

#define KCT_SYNC_CLOSING 1    /* sync and close flags: the file is about to be closed */
#define KCT_SYNC_DISCARD 2    /* discard cached data without writing it */
#define KCT_SYNC_WRITE 4      /* write changed data through to the disk */
#define KCT_SYNC_CACHE 8      /* meaningful to the block cache only */
#define KCT_SYNC_LOW 15       /* the low four bits, which a block release passes on */
#define KCT_SYNC_COMMIT 0x800 /* passed with KCT_SYNC_WRITE by a database commit; no effect */
#define KCT_SYNC_REFRESH 0x1000
#define KCT_SYNC_TRUNCATE 0x2000
#define KCT_SYNC_DELETE 0x4000
#define KCT_SYNC_NOMSG 0x8000

#define KCT_BLOCK_PARTIAL 0x10    /* block flags: borrowed for a part (no effect here) */
#define KCT_BLOCK_UNCHANGED 0x100 /* the caller only reads the block */
#define KCT_BLOCK_CHANGED 0x200   /* the caller changed the block */
#define KCT_BLOCK_HOLD 0x400      /* a released cache page keeps its hold mark */
#define KCT_BLOCK_UNHOLD 0x800    /* a released cache page loses its hold mark */

#define KCT_EXTEND_ZERO 1    /* extend flags: zeros over the whole added range */
#define KCT_EXTEND_TO 2      /* to the size given */
#define KCT_EXTEND_ATLEAST 4 /* to at least the size given (neither: by the size given) */
#define KCT_EXTEND_LAZY 8    /* the cache records the new size without touching the disk */

#define KCT_SEEK_SET 0 /* seek origins */
#define KCT_SEEK_CUR 1
#define KCT_SEEK_END 2

#define KCT_OPT_OSDEV 4    /* option keys: the device a "KDEV" file opens its OS file on */
#define KCT_OPT_KDIR 5     /*   the container of a packed-directory entry */
#define KCT_OPT_POSITION 6 /*   the position a "UIO" file is placed at when opened */

#define KCT_BLOCK_SIZE 1024

/* ---- Records. ---- */

typedef struct KctDevice KctDevice;

/* One entry of a gather/scatter transfer: offset and length in the file, the buffer, and a
 * second buffer used when the first is null. */
typedef struct KctTransfer {
  int32_t offset;
  int32_t length;
  void* buffer;
  void* buffer2;
} KctTransfer;

/* Open options: an array of (key, value) pairs ended by key 0, or null. */
typedef struct KctOption {
  uint32_t key;
  uint32_t value;
} KctOption;

/* A device table. Every operation gets the state and the table itself first. Slots 5 and 6
 * (read_raw, write_raw) are the plain transfers that the default operations build on. A null
 * slot is handled by the dispatcher: the "Compound" default for read, write, block_read,
 * block_free, multi_read, multi_write and extend; KCT_E_NOOP for seek, setflags, sync and
 * opencnt; KCT_E_UNSUPPORTED for the rest. */
struct KctDevice {
  const char* name;
  int (*open)(Gsv* gsv, const KctDevice* dev, int kind, uint32_t* handle_out, const char* name,
              int mode, int flags, const KctOption* options);
  int (*close)(Gsv* gsv, const KctDevice* dev, uint32_t handle);
  int32_t (*read)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int32_t length,
                  void* buffer);
  int32_t (*write)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int32_t length,
                   const void* buffer);
  int32_t (*read_raw)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset,
                      int32_t length, void* buffer);
  int32_t (*write_raw)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset,
                       int32_t length, const void* buffer);
  int (*block_read)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int flags,
                    void** buffer_out, uintptr_t* token_out);
  int (*block_free)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int32_t length,
                    int flags, void* buffer, uintptr_t token);
  int (*multi_read)(Gsv* gsv, const KctDevice* dev, uint32_t handle, const KctTransfer* entries,
                    int count);
  int (*multi_write)(Gsv* gsv, const KctDevice* dev, uint32_t handle, const KctTransfer* entries,
                     int count);
  int32_t (*getsize)(Gsv* gsv, const KctDevice* dev, uint32_t handle);
  int32_t (*extend)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t size, int flags);
  int32_t (*seek)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int32_t offset, int whence);
  int (*setflags)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int mode, int flag_bits, int on);
  int (*sync)(Gsv* gsv, const KctDevice* dev, uint32_t handle, int flags);
  int (*opencnt)(Gsv* gsv, const KctDevice* dev, uint32_t handle);
  int (*touch)(Gsv* gsv, const KctDevice* dev, int kind, const void* args, const char* name);
};

/* ---- Package start and end. ---- */

/* Creates or clears the state, the block cache (cache_kbytes pages of 1 KB, at least 32; 0 sizes
 * it from the memory budget) and the descriptor pool (file_limit 0: the platform's limit).
 * 0 or -2. */
ZYN_API int KCT_initialize(Gsv* gsv, uint32_t file_limit, int32_t cache_kbytes);
/* Turns the kept-handle switch off (closing a kept handle), writes the cache's changed pages back
 * and frees it, closes every pooled descriptor and frees the scratch buffer. */
ZYN_API int KCT_destroy(Gsv* gsv);
/* Mask 1, 2, 4 store value in tuning word 1, 2, 3 (1 stored as 95); returns the stored value. */
ZYN_API int KCT_set_state(Gsv* gsv, int mask, int value);

/* ---- Opening and closing. ---- */

/* Opens name (canonicalised first) on the device that kind selects and stores its handle.
 * Requires: handle_out is not null. 0, or the device's failure (-2 after a message). */
ZYN_API int KCT_open(Gsv* gsv, int kind, uint32_t* handle_out, const char* name, int mode,
                     int flags, const KctOption* options);
/* Opens by use: 1 temporary "KDEV" file (a name is generated when none is given), 2, 4, 5
 * "KDEV", 3, 6 "UIO". cached adds the cache kind for the "KDEV" uses. */
ZYN_API int KCT_attach(Gsv* gsv, int use, int cached, uint32_t* handle_out, const char* name,
                       int mode, int flags, const KctOption* options);
/* Syncs with flags | 1 and closes; the sync's failure, else the close's result. */
ZYN_API int KCT_close(Gsv* gsv, uint32_t handle, int flags);
/* For a "KDEV" handle closes the slot's OS descriptor, the handle staying valid; else 0. */
ZYN_API int KCT_release(Gsv* gsv, uint32_t handle);

/* ---- Transfers. ---- */

ZYN_API int32_t KCT_read(Gsv* gsv, uint32_t handle, int32_t offset, int32_t length, void* buffer);
ZYN_API int32_t KCT_write(Gsv* gsv, uint32_t handle, int32_t offset, int32_t length,
                          const void* buffer);
/* Lends the 1024-byte block at offset (a multiple of 1024); give it back with KCT_block_free. */
ZYN_API int KCT_block_read(Gsv* gsv, uint32_t handle, int32_t offset, int flags, void** buffer_out,
                           uintptr_t* token_out);
ZYN_API int KCT_block_free(Gsv* gsv, uint32_t handle, int32_t offset, int32_t length, int flags,
                           void* buffer, uintptr_t token);
ZYN_API int KCT_multi_read(Gsv* gsv, uint32_t handle, const KctTransfer* entries, int count);
ZYN_API int KCT_multi_write(Gsv* gsv, uint32_t handle, const KctTransfer* entries, int count);
/* KCT_EXTEND_TO: to size bytes; KCT_EXTEND_ATLEAST: to at least size; else by size;
 * KCT_EXTEND_ZERO zero-fills; never shrinks. */
ZYN_API int32_t KCT_extend(Gsv* gsv, uint32_t handle, int32_t size, int flags);
ZYN_API int32_t KCT_getsize(Gsv* gsv, uint32_t handle);
ZYN_API int32_t KCT_seek(Gsv* gsv, uint32_t handle, int32_t offset, int whence);
ZYN_API int KCT_setflags(Gsv* gsv, uint32_t handle, int mode, int flag_bits, int on);
ZYN_API int KCT_sync(Gsv* gsv, uint32_t handle, int flags);
ZYN_API int KCT_opencnt(Gsv* gsv, uint32_t handle);

/* Little-endian words: 0, or -2 when fewer bytes moved. */
ZYN_API int KCT_read_long(Gsv* gsv, uint32_t handle, int32_t offset, uint32_t* value_out);
ZYN_API int KCT_write_long(Gsv* gsv, uint32_t handle, int32_t offset, uint32_t value);
ZYN_API int KCT_read_fours(Gsv* gsv, uint32_t handle, int32_t offset, int count, uint32_t* array);
ZYN_API int KCT_write_fours(Gsv* gsv, uint32_t handle, int32_t offset, int count,
                            const uint32_t* array);
/* The number of whole 16-bit values transferred; 0 for a count below 1 or a failure. */
ZYN_API int KCT_read_shorts(Gsv* gsv, uint32_t handle, int32_t offset, int count, uint16_t* array);
ZYN_API int KCT_write_shorts(Gsv* gsv, uint32_t handle, int32_t offset, int count,
                             const uint16_t* array);

/* ---- Whole files. ---- */

/* Advances the modification time of an existing file; gives up after a bounded number of
 * retries when the file system keeps the old time. 0, or KCT_E_TOUCH. */
ZYN_API int KCT_touch(Gsv* gsv, int kind, const char* name);
/* Touches each name of a null-terminated list; -2 if any failed, else 0. */
ZYN_API int KCT_touch_list(Gsv* gsv, int kind, const char* const* names);
/* Copies a whole file through two "KDEV" handles; a failed copy leaves no destination. */
ZYN_API int KCT_copy(Gsv* gsv, const char* to_name, const char* from_name);
/* Moves count bytes inside one file; overlapping ranges move correctly. */
ZYN_API int KCT_move(Gsv* gsv, uint32_t handle, int32_t to_offset, int32_t from_offset,
                     int32_t count);
/* A printable name for messages; a shared buffer that the next call overwrites. */
ZYN_API const char* KCT_nameguess(Gsv* gsv, uint32_t handle);

ZYN_API int KCM_dump(Gsv* gsv);
/* The cache's page-writing task interface: pages are written by the caller's own sync, so both
 * do nothing and return 0. */
ZYN_API int16_t TASK_push(Gsv* gsv, uintptr_t task);
ZYN_API int16_t TASK_cancel(Gsv* gsv, uintptr_t task);
ZYN_API int KDEV_dump(Gsv* gsv);

/* ---- The descriptor pool of "KDEV". ---- */

/* Lends count descriptors of the pool's limit to the caller (negative: gives them back). */
ZYN_API int KDEV_borrow_fptr(Gsv* gsv, int count);
/* Lowers the pool's limit; 1 when the limit was fixed at start-up. */
ZYN_API int KDEV_reinitialize(Gsv* gsv, int limit);
/* The platform refused an open for too many files: lower the limit and close one descriptor. */
ZYN_API int KDEV_shrink(Gsv* gsv);
/* Closes the slot's descriptor, keeping the slot. */
ZYN_API int KDEV_release(Gsv* gsv, int slot);

ZYN_END_DECLS

#endif
