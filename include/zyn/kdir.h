/* Packed directory files: up to 16 named entries (49 in the read-only optimised form) inside one
 * container file, each opened, read, written, extended and synchronised like a file of its own
 * through the container layer's "KDIR" device (KCT_open with kind bit 16 and the container's
 * handle as option 5; the entry handle carries the entry index in bits 16-23 and bit 28).
 *
 * The file is a sequence of 1024-byte blocks; block 0 is the header, whose magic tells the
 * version: "tWbc" (1), "tWbd" (2, may hold contiguous entries), 0x14 'W' 'b' 'e' (3, the
 * optimised form written only by KDIR_optimize_layout and KDIR_optimize_append). The header is
 * reached through the container handle (through the block cache when the container is cached);
 * entry data moves directly on the container's device.
 *
 * Results: 0 or a count, or a negative code after a message (class 2).
 *
 * Threads: no lock; the header is borrowed and given back within each call, and callers are
 * serialised by the API semaphore and the scheduler. */
#ifndef ZYN_KDIR_H
#define ZYN_KDIR_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

#define KDIR_ENTRIES_V12 16
#define KDIR_ENTRIES_V3 49
#define KDIR_BLOCK_LIMIT 65520 /* no entry and no container may reach this many blocks */

/* Directory information of a packed file, one allocation from the session heap. names[i] points
 * at a 4-byte NUL-terminated name; sizes and offsets (the byte offset of the entry's first block)
 * are listed in header order, free entries skipped. */
typedef struct KDirInfo {
  int32_t version; /* 1, 2, 3, or 0 when the magic is none of the three */
  int32_t count;   /* entries listed */
  char** names;
  uint32_t* sizes;
  uint32_t* offsets;
} KDirInfo;

/* 1 when the file's first four bytes are one of the three magics, else 0. */
ZYN_API int KDIR_is_packed(Gsv* gsv, uint32_t handle);
/* Empties a version-1 file, keeping its entry names and the first 256 bytes of its "$$$" entry.
 * The file holds a valid header at every moment. 0 or the first failure. */
ZYN_API int KDIR_truncate_all(Gsv* gsv, uint32_t container);
/* Writes a version-3 copy of the packed source into the empty destination; source 0 writes an
 * empty version-3 header. */
ZYN_API int KDIR_optimize_layout(Gsv* gsv, uint32_t destination, uint32_t source);
/* Appends the whole of file as a new entry name of a version-3 packed container; 1 when the name
 * exists already, KDIR_E_FULL (no message) when all 49 entries are used. */
ZYN_API int KDIR_optimize_append(Gsv* gsv, uint32_t container, uint32_t file, const char* name);
/* Reads the header into a new information block stored in *info_out (null on failure). */
ZYN_API int KDirGetInfo(Gsv* gsv, uint32_t container, KDirInfo** info_out);
/* Frees an information block; null is accepted. */
ZYN_API int KDirGetInfoFree(Gsv* gsv, KDirInfo* info);

ZYN_END_DECLS

#endif
