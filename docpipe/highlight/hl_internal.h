// What the highlighting package's files share.
#ifndef ZYN_DOCPIPE_HIGHLIGHT_HL_INTERNAL_H
#define ZYN_DOCPIPE_HIGHLIGHT_HL_INTERNAL_H

#include <zyn/dlst.h>
#include <zyn/index.h>

// The partition and document of a list entry: a session key of the session-key list directly,
// any other list through its partition view, which must be an open partition's own (a view of
// a gateway's table has no word index to read). 0, or -2 when the entry has no partition.
int HlResolve(Gsv* gsv, DlstObj* list, uint32_t entry, PartDbs** part, uint16_t* document);

#endif
