// The API vector: the exported calls by slot, for the drivers and modules the library loads. A
// slot holds its call once that call is built; the others stay null, and so does the entry after
// the last slot.
#include <zyn/admin.h>
#include <zyn/api.h>
#include <zyn/collection.h>
#include <zyn/docread.h>
#include <zyn/highlightapi.h>
#include <zyn/docstream.h>
#include <zyn/kgw.h>
#include <zyn/knowledge.h>
#include <zyn/qparse.h>
#include <zyn/searchapi.h>
#include <zyn/service.h>
#include <zyn/tfield.h>

// Gathers the addresses of the library's calls in one constant table and hands out a pointer to
// it, so that a loaded module can reach a call by its index instead of linking to its name. The
// calls differ in their parameters, so the macro casts each address to the common type ZynApiFn. A
// caller reads the entry of its slot, tests it for null and must cast it back to the call's real
// signature before calling through it. The cast also silences the compiler: a call placed in the
// wrong slot still builds.
#define ZYN_VECTOR_ENTRY(function) reinterpret_cast<ZynApiFn>(&function)

extern "C" {

// The position in the list is the slot number; the slot names at the right are comments that the
// compiler does not check. ZynSessionNew is entry 0, ZynSessionSpawn 1 and ZynSessionFree 2, so
// dropping the second line would put ZynSessionFree in slot 1 and shift every later call. A call
// that is not built therefore keeps its place with nullptr: the eleven ASSIST nulls fill 38 to 48
// and leave ZynTFieldNew at 49. Because of these gaps a walk must count slots, not stop at the
// first null. The last entry has no initializer, and the language sets it to null.
const ZynApiFn ZynApiVector[ZYN_API_VECTOR_SLOTS + 1] = {
    ZYN_VECTOR_ENTRY(ZynSessionNew),             // ZYN_SLOT_SESSION_NEW
    ZYN_VECTOR_ENTRY(ZynSessionSpawn),           // ZYN_SLOT_SESSION_SPAWN
    ZYN_VECTOR_ENTRY(ZynSessionFree),            // ZYN_SLOT_SESSION_FREE
    ZYN_VECTOR_ENTRY(ZynSessionGetInfo),         // ZYN_SLOT_SESSION_GET_INFO
    ZYN_VECTOR_ENTRY(ZynSessionGetInfoFree),     // ZYN_SLOT_SESSION_GET_INFO_FREE
    ZYN_VECTOR_ENTRY(ZynSessionSetInfo),         // ZYN_SLOT_SESSION_SET_INFO
    ZYN_VECTOR_ENTRY(ZynFiltersDirectory),       // ZYN_SLOT_FILTERS_DIRECTORY
    ZYN_VECTOR_ENTRY(ZynService),                // ZYN_SLOT_SERVICE
    ZYN_VECTOR_ENTRY(ZynSessionDefineGateway),   // ZYN_SLOT_SESSION_DEFINE_GATEWAY
    ZYN_VECTOR_ENTRY(ZynKgwDocRead),             // ZYN_SLOT_KGW_DOC_READ
    ZYN_VECTOR_ENTRY(ZynCollectionOpen),         // ZYN_SLOT_COLLECTION_OPEN
    ZYN_VECTOR_ENTRY(ZynCollectionClose),        // ZYN_SLOT_COLLECTION_CLOSE
    ZYN_VECTOR_ENTRY(ZynCollectionGetInfo),      // ZYN_SLOT_COLLECTION_GET_INFO
    ZYN_VECTOR_ENTRY(ZynCollectionGetInfoFree),  // ZYN_SLOT_COLLECTION_GET_INFO_FREE
    ZYN_VECTOR_ENTRY(ZynCollectionSetInfo),      // ZYN_SLOT_COLLECTION_SET_INFO
    ZYN_VECTOR_ENTRY(ZynCollectionSubmit),       // ZYN_SLOT_COLLECTION_SUBMIT
    ZYN_VECTOR_ENTRY(ZynCollectionFromPath),     // ZYN_SLOT_COLLECTION_FROM_PATH
    ZYN_VECTOR_ENTRY(ZynSearchNew),              // ZYN_SLOT_SEARCH_NEW
    ZYN_VECTOR_ENTRY(ZynSearchFree),             // ZYN_SLOT_SEARCH_FREE
    ZYN_VECTOR_ENTRY(ZynSearchGetInfo),          // ZYN_SLOT_SEARCH_GET_INFO
    ZYN_VECTOR_ENTRY(ZynSearchGetInfoFree),      // ZYN_SLOT_SEARCH_GET_INFO_FREE
    ZYN_VECTOR_ENTRY(ZynSearchSetInfo),          // ZYN_SLOT_SEARCH_SET_INFO
    ZYN_VECTOR_ENTRY(ZynSearchMerge),            // ZYN_SLOT_SEARCH_MERGE
    ZYN_VECTOR_ENTRY(ZynSearchDocIdToNth),       // ZYN_SLOT_SEARCH_DOC_ID_TO_NTH
    ZYN_VECTOR_ENTRY(ZynSearchNthToDocId),       // ZYN_SLOT_SEARCH_NTH_TO_DOC_ID
    ZYN_VECTOR_ENTRY(ZynHighlightRead),          // ZYN_SLOT_HIGHLIGHT_READ
    ZYN_VECTOR_ENTRY(ZynHighlightReadFree),      // ZYN_SLOT_HIGHLIGHT_READ_FREE
    ZYN_VECTOR_ENTRY(ZynHighlightMS),            // ZYN_SLOT_HIGHLIGHT_MS
    ZYN_VECTOR_ENTRY(ZynQParserFree),            // ZYN_SLOT_QPARSER_FREE
    ZYN_VECTOR_ENTRY(ZynQParserNew),             // ZYN_SLOT_QPARSER_NEW
    ZYN_VECTOR_ENTRY(ZynDocRead),                // ZYN_SLOT_DOC_READ
    ZYN_VECTOR_ENTRY(ZynDocReadFree),            // ZYN_SLOT_DOC_READ_FREE
    ZYN_VECTOR_ENTRY(ZynDocReadBatch),           // ZYN_SLOT_DOC_READ_BATCH
    ZYN_VECTOR_ENTRY(ZynDocReadBatchFree),       // ZYN_SLOT_DOC_READ_BATCH_FREE
    ZYN_VECTOR_ENTRY(ZynDocMap),                 // ZYN_SLOT_DOC_MAP
    ZYN_VECTOR_ENTRY(ZynDocMapFree),             // ZYN_SLOT_DOC_MAP_FREE
    ZYN_VECTOR_ENTRY(ZynDocDelete),              // ZYN_SLOT_DOC_DELETE
    ZYN_VECTOR_ENTRY(ZynDocWrite),               // ZYN_SLOT_DOC_WRITE
    nullptr,                                     // ZYN_SLOT_ASSIST_NEW
    nullptr,                                     // ZYN_SLOT_ASSIST_FREE
    nullptr,                                     // ZYN_SLOT_ASSIST_GET_INFO
    nullptr,                                     // ZYN_SLOT_ASSIST_GET_INFO_FREE
    nullptr,                                     // ZYN_SLOT_ASSIST_BROWSE
    nullptr,                                     // ZYN_SLOT_ASSIST_BROWSE_FREE
    nullptr,                                     // ZYN_SLOT_ASSIST_FIND
    nullptr,                                     // ZYN_SLOT_ASSIST_FIND_FREE
    nullptr,                                     // ZYN_SLOT_ASSIST_EXPAND
    nullptr,                                     // ZYN_SLOT_ASSIST_EXPAND_FREE
    nullptr,                                     // ZYN_SLOT_ASSIST_SET_INFO
    ZYN_VECTOR_ENTRY(ZynTFieldNew),              // ZYN_SLOT_TFIELD_NEW
    ZYN_VECTOR_ENTRY(ZynTFieldBoundNew),         // ZYN_SLOT_TFIELD_BOUND_NEW
    ZYN_VECTOR_ENTRY(ZynTFieldFree),             // ZYN_SLOT_TFIELD_FREE
    ZYN_VECTOR_ENTRY(ZynTFieldIterate),          // ZYN_SLOT_TFIELD_ITERATE
    ZYN_VECTOR_ENTRY(ZynTFieldWriteRange),       // ZYN_SLOT_TFIELD_WRITE_RANGE
    ZYN_VECTOR_ENTRY(ZynAdminAssist),            // ZYN_SLOT_ADMIN_ASSIST
    nullptr,                                     // ZYN_SLOT_ADMIN_BACKUP
    ZYN_VECTOR_ENTRY(ZynAdminPurge),             // ZYN_SLOT_ADMIN_PURGE
    ZYN_VECTOR_ENTRY(ZynAdminOptimize),          // ZYN_SLOT_ADMIN_OPTIMIZE
    ZYN_VECTOR_ENTRY(ZynQueryMap),               // ZYN_SLOT_QUERY_MAP
    ZYN_VECTOR_ENTRY(ZynQueryMapFree),           // ZYN_SLOT_QUERY_MAP_FREE
    ZYN_VECTOR_ENTRY(ZynQueryAnalyze),           // ZYN_SLOT_QUERY_ANALYZE
    ZYN_VECTOR_ENTRY(ZynQueryAnalyzeFree),       // ZYN_SLOT_QUERY_ANALYZE_FREE
    ZYN_VECTOR_ENTRY(ZynDocStreamNew),           // ZYN_SLOT_DOC_STREAM_NEW
    ZYN_VECTOR_ENTRY(ZynDocStreamFree),          // ZYN_SLOT_DOC_STREAM_FREE
    ZYN_VECTOR_ENTRY(ZynDocStreamRead),          // ZYN_SLOT_DOC_STREAM_READ
    ZYN_VECTOR_ENTRY(ZynDocStreamReadFree),      // ZYN_SLOT_DOC_STREAM_READ_FREE
    ZYN_VECTOR_ENTRY(ZynKBOpen),                 // ZYN_SLOT_KB_OPEN
    ZYN_VECTOR_ENTRY(ZynKBClose),                // ZYN_SLOT_KB_CLOSE
    ZYN_VECTOR_ENTRY(ZynKBSetInfo),              // ZYN_SLOT_KB_SET_INFO
    ZYN_VECTOR_ENTRY(ZynKBGetInfo),              // ZYN_SLOT_KB_GET_INFO
    ZYN_VECTOR_ENTRY(ZynKBGetInfoFree),          // ZYN_SLOT_KB_GET_INFO_FREE
    ZYN_VECTOR_ENTRY(ZynKBSaveQuery),            // ZYN_SLOT_KB_SAVE_QUERY
    ZYN_VECTOR_ENTRY(ZynKBDelete),               // ZYN_SLOT_KB_DELETE
    ZYN_VECTOR_ENTRY(ZynKBFromPath),             // ZYN_SLOT_KB_FROM_PATH
    ZYN_VECTOR_ENTRY(ZynKBImportOtl),            // ZYN_SLOT_KB_IMPORT_OTL
    ZYN_VECTOR_ENTRY(ZynKBExportOtl),            // ZYN_SLOT_KB_EXPORT_OTL
    ZYN_VECTOR_ENTRY(ZynQHistoryNew),            // ZYN_SLOT_QHISTORY_NEW
    ZYN_VECTOR_ENTRY(ZynQHistoryFree),           // ZYN_SLOT_QHISTORY_FREE
    ZYN_VECTOR_ENTRY(ZynQHistoryGetInfo),        // ZYN_SLOT_QHISTORY_GET_INFO
    ZYN_VECTOR_ENTRY(ZynQHistoryGetInfoFree),    // ZYN_SLOT_QHISTORY_GET_INFO_FREE
    ZYN_VECTOR_ENTRY(ZynQHistorySetInfo),        // ZYN_SLOT_QHISTORY_SET_INFO
};

// Gives the address of the table itself, not a copy, so repeated calls yield the same pointer and
// the caller has nothing to free. The table has static storage, so the pointer holds for as long
// as the library stays loaded. The pointer carries no length: the caller must keep its index below
// ZYN_API_VECTOR_SLOTS. No session is needed and no gate is entered, unlike the calls that the
// table leads to.
ZYN_API int16_t zynApiVectorGet(const ZynApiFn** out) {
  // The only failure: without a place to store the pointer nothing is written, and the caller gets
  // a status instead of a crash on the store below.
  if (out == nullptr) return ZYN_E_VALUE;
  *out = ZynApiVector;
  // Zero means that the table was handed out, not that a given slot is filled: after a successful
  // call entry 38 is still null.
  return 0;
}

}  // extern "C"
