// External fields: the helpers the external driver's slots share (kdb_drv_ext.cc) with its
// filter and stream (kdb_filter.cc, kdb_stream.cc).
#ifndef ZYN_STORAGE_KDB_KDB_EXT_H
#define ZYN_STORAGE_KDB_KDB_EXT_H

#include "storage/kdb/kdb_internal.h"

inline constexpr int kKdbExtFilterEntry = 3;

// The field's argument text expanded for record into out (256 bytes); 0 or -2.
int KdbExtExpand(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, char* out);
// Calls entry (SIZE 0, READ 1, WRITE 2, FILTER 3) of the field's driver with its data word, the
// expanded text and c, d as kind says; 0, or -2 after a message when the entry fails.
int KdbExtCall(Gsv* gsv, KdbHandle* h, KdbField* f, int entry, int kind, uintptr_t c, uintptr_t d,
               const char* text);
// The printed form (64 bytes) of a value of a non-text field, as its driver takes it.
int KdbExtPrint(Gsv* gsv, KdbField* f, const void* data, int32_t length, char* out);

#endif
