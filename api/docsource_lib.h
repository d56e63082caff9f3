// The document source object (type 31) as the API families that use it read it (document
// streams, profile evaluation reach it through the workers of <zyn/docsource.h>).
#ifndef ZYN_API_DOCSOURCE_LIB_H
#define ZYN_API_DOCSOURCE_LIB_H

#include <zyn/docsource.h>
#include <zyn/frame.h>
#include <zyn/kgw.h>

struct DlstObj;

struct ZynDocSource {
  ZynObject object;    // parent: the session
  ZynDocSource* next;  // the session's next source (newest first)
  ZynSession* session;
  int32_t refs;
  char* style;    // the style directory (session heap)
  uint32_t kind;  // ZYN_DOC_*
  DlstObj* list;  // kinds 1 to 4: a document-source list; kind 5: the core's session-key list
  uint8_t owns_list;
  uint8_t released;     // the creator's reference is gone
  KgwSession* gateway;  // kind 4: the gateway registry's session and its "DOCUMENTS" table
  KgwTable* table;
  ZynCollection* collection;  // kind 5
};

// The family's start and stop: its teardown worker for objects of type 31.
void zynDocSourceFamilyStart(Gsv* gsv);
void zynDocSourceFamilyStop(Gsv* gsv);

#endif
