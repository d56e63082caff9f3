// The message package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_MESSAGES_MSG_LIB_H
#define ZYN_RUNTIME_MESSAGES_MSG_LIB_H

#include <zyn/msg.h>

// The reading of message databases. A message database is a record database, a package above
// this one: the record database installs these operations when it starts (KDBE_initialize), so
// that this package reads its texts without reaching up. Until then no database can be read and
// every database code is missing.
struct MsgStore {
  // Opens the database at path for reading: 0 with *db, or -2 (the failure reported by the store).
  int (*open)(Gsv* gsv, const char* path, void** db);
  // The number of the field name, or a negative number when there is none (no message).
  int (*field)(Gsv* gsv, void* db, const char* name);
  // Reads at most size bytes of the value of record into buffer: 0, or negative (no message)
  // for a record the field does not have or a failed read.
  int (*read)(Gsv* gsv, void* db, int field, int32_t record, void* buffer, int32_t size);
  int (*close)(Gsv* gsv, void* db);
  // The path the database was opened from.
  const char* (*name)(Gsv* gsv, void* db);
};

void MsgStoreSet(Gsv* gsv, const MsgStore* store);

#endif
