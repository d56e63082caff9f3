// The document-stream family's start and stop: its teardown worker for objects of type 27.
#ifndef ZYN_API_DOCSTREAM_LIB_H
#define ZYN_API_DOCSTREAM_LIB_H

#include <zyn/docstream.h>

void zynDocStreamFamilyStart(Gsv* gsv);
void zynDocStreamFamilyStop(Gsv* gsv);
// Frees the session's blocks still out (after its streams, at the session's end).
void zynDocStreamBlocksFree(Gsv* gsv, ZynSession* session);

#endif
