// The packed-directory device's interface to the container layer (not exported).
#ifndef ZYN_STORAGE_KDIR_KDIR_LIB_H
#define ZYN_STORAGE_KDIR_KDIR_LIB_H

#include <zyn/kct.h>

// The "KDIR" device: entries of packed directory files.
extern const KctDevice kKdirDevice;

// Translates block-aligned transfers (at most 1024 bytes each) of entry handle eh in place to
// offsets of the container's device, allocating missing blocks and raising the entry's size to
// the furthest end; stores the container's device handle. 0 or -2 after a message.
int KdirMapWrite(Gsv* gsv, uint32_t eh, KctTransfer* entries, int count, uint32_t* device_out);

#endif
