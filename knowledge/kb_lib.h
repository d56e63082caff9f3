// The knowledge package's records, for the API shells (not exported): the knowledge-base object
// and the connection that every open of one path shares.
#ifndef ZYN_KNOWLEDGE_KB_LIB_H
#define ZYN_KNOWLEDGE_KB_LIB_H

#include <zyn/frame.h>
#include <zyn/kgw.h>
#include <zyn/knowledge.h>

// A connection: one per path and core. Its first two words are the location record the
// knowledge-base gateways read (KbgwLocation, <zyn/kbgwrec.h>): the count of uses and the path.
struct KbConn {
  uint16_t uses;       // objects of any session that share it (1 at creation)
  char* path;          // internal file-name form
  char* default_name;  // derived from the path
  uint8_t read_only;   // the gateway opened the table read-only
  KgwSession* session;
  KgwTable* table;  // the table "KB"
  uint8_t skb;      // the gateway is KGW_SKB_GATEWAY
  uint8_t std;      // the gateway is KGW_STD_GATEWAY
};

// The knowledge-base object (type 28).
struct ZynKB {
  ZynObject object;  // parent: the session
  ZynKB* next;       // the next knowledge base of the session (newest first)
  ZynCore* core;
  ZynSession* session;
  char* name;  // used in qualified references
  uint32_t name_length;
  uintptr_t user_data;
  KbConn* conn;
};

// The workers of the content calls (texts in the internal character set, the record's checks
// done): 0, -13, -14, -19 (another gateway), -32 (read-only), or -2 after the report.
int KbSaveQuery(Gsv* gsv, ZynKB* kb, const ZynKBSaveQueryArg* record);
int KbDelete(Gsv* gsv, ZynKB* kb, const char* name);
int KbImportOtl(Gsv* gsv, ZynKB* kb, const ZynKBImportArg* record);
int KbExportOtl(Gsv* gsv, ZynKB* kb, const ZynKBExportArg* record);

#endif
