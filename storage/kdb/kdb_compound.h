// The record database's side of compound fields: a "_compound" block of a descriptor is a
// compound-stream configuration, parsed (through the compound stream's hook) when the descriptor
// is loaded and freed with it.
#ifndef ZYN_STORAGE_KDB_KDB_COMPOUND_H
#define ZYN_STORAGE_KDB_KDB_COMPOUND_H

#include <zyn/cdb.h>
#include "storage/kdb/kdb_internal.h"

// Parses the block of node for the database at path into *list; 0 or -2 after a message.
int KdbCompoundParse(Gsv* gsv, CdbNode* node, void** list, const char* path);
// Frees a parsed configuration and clears *list.
void KdbCompoundFree(Gsv* gsv, void** list);

#endif
