// The summary and feature stages' interface to the rest of the library (not exported).
#ifndef ZYN_DOCPIPE_STAGES_STAGES_LIB_H
#define ZYN_DOCPIPE_STAGES_STAGES_LIB_H

#include <zyn/features.h>

// FvFtrDecode of the size bytes at data: a header length beyond size gives FV_DEC_DAMAGED, so a
// value read from a document is never decoded past the bytes read.
int FvFtrDecodeSized(Gsv* gsv, FvFtrList* list, uint32_t mode, const void* data, uint32_t size);

struct DlstObj;
// Whether the list reports the field for the entry. The type code cannot tell: a text field's
// code is 0, the same as a failure. The entry's size is asked instead, with messages held back
// (a database without the field is the common case).
bool FvListHasField(Gsv* gsv, struct DlstObj* list, uint32_t entry, const char* field);

struct WordFind;
// The session's word set of the stop-word file at path (paths compared byte for byte), read once
// and kept until the session ends; null (nothing reported) when it cannot be read.
struct WordFind* SumStopSetCached(Gsv* gsv, const char* path);

#endif
