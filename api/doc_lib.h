// What the document calls (api/doc*.cc) share: the core's session-key list, the open collection
// of a document id with its partition list brought up to date, and the session's access test.
// Not exported.
#ifndef ZYN_API_DOC_LIB_H
#define ZYN_API_DOC_LIB_H

#include <stdint.h>

#include <zyn/dlst.h>
#include <zyn/docread.h>

#include "api/frame/frame_lib.h"

// The core's session-key list (every open partition's documents by session key), or null.
inline DlstObj* zynDocKeys(ZynCore* core) {
  return core != nullptr ? static_cast<DlstObj*>(core->dlst_kernel) : nullptr;
}

// The open collection of id; when id lies at or beyond the collection's next document id, its
// partition list is reloaded first, so that documents added since the open are found. 0, or
// ZYN_E_NO_DOCUMENT with *collection null.
int zynDocCollection(ZynCore* core, uint32_t id, ZynCollection** collection);

// Whether the session may see the document: it is in an open partition and its "_SECURITY"
// value passes the session's security test (a deleted document, bit 31, never does).
bool zynDocVisible(Gsv* gsv, const ZynSession* session, uint32_t id);

// The open collection of a document the session may see (zynDocCollection, then
// zynDocVisible): 0, or ZYN_E_NO_DOCUMENT.
int zynDocReach(Gsv* gsv, ZynSession* session, uint32_t id, ZynCollection** collection);

// The list and entry a field of document id is read and written through: a field of the
// partition's document database goes through the partition list (the session-key list reaches
// only the fields of the collection's field database and its gateway); any other field through
// list and entry as given (the session-key list and id, or a search's list and its entry).
void zynDocRoute(Gsv* gsv, uint32_t id, const char* field, DlstObj** list, uint32_t* entry);

// Cuts a text of the internal character set (UTF-8) that may have been cut to fit a buffer back
// to its last complete character: a trailing incomplete sequence is removed (a complete text
// never ends in one). Returns the new length.
uint32_t zynDocCutCharacter(char* text, uint32_t length);

#endif
