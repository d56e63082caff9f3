// The API vector: the exported calls by slot, for the drivers and modules the library loads. A
// family's slots are filled as the family is built (in slot order: the sessions' come first);
// the others stay null, and so does the entry after the last slot.
#include <zyn/api.h>
#include <zyn/collection.h>
#include <zyn/searchapi.h>

#define ZYN_VECTOR_ENTRY(function) reinterpret_cast<ZynApiFn>(&function)

extern "C" {

const ZynApiFn ZynApiVector[ZYN_API_VECTOR_SLOTS + 1] = {
    ZYN_VECTOR_ENTRY(ZynSessionNew),             // ZYN_SLOT_SESSION_NEW
    ZYN_VECTOR_ENTRY(ZynSessionSpawn),           // ZYN_SLOT_SESSION_SPAWN
    ZYN_VECTOR_ENTRY(ZynSessionFree),            // ZYN_SLOT_SESSION_FREE
    ZYN_VECTOR_ENTRY(ZynSessionGetInfo),         // ZYN_SLOT_SESSION_GET_INFO
    ZYN_VECTOR_ENTRY(ZynSessionGetInfoFree),     // ZYN_SLOT_SESSION_GET_INFO_FREE
    ZYN_VECTOR_ENTRY(ZynSessionSetInfo),         // ZYN_SLOT_SESSION_SET_INFO
    ZYN_VECTOR_ENTRY(ZynFiltersDirectory),       // ZYN_SLOT_FILTERS_DIRECTORY
    nullptr,                                     // ZYN_SLOT_SERVICE
    nullptr,                                     // ZYN_SLOT_SESSION_DEFINE_GATEWAY
    nullptr,                                     // ZYN_SLOT_KGW_DOC_READ
    ZYN_VECTOR_ENTRY(ZynCollectionOpen),         // ZYN_SLOT_COLLECTION_OPEN
    ZYN_VECTOR_ENTRY(ZynCollectionClose),        // ZYN_SLOT_COLLECTION_CLOSE
    ZYN_VECTOR_ENTRY(ZynCollectionGetInfo),      // ZYN_SLOT_COLLECTION_GET_INFO
    ZYN_VECTOR_ENTRY(ZynCollectionGetInfoFree),  // ZYN_SLOT_COLLECTION_GET_INFO_FREE
    ZYN_VECTOR_ENTRY(ZynCollectionSetInfo),      // ZYN_SLOT_COLLECTION_SET_INFO
    nullptr,                                     // ZYN_SLOT_COLLECTION_SUBMIT
    ZYN_VECTOR_ENTRY(ZynCollectionFromPath),     // ZYN_SLOT_COLLECTION_FROM_PATH
    ZYN_VECTOR_ENTRY(ZynSearchNew),              // ZYN_SLOT_SEARCH_NEW
    ZYN_VECTOR_ENTRY(ZynSearchFree),             // ZYN_SLOT_SEARCH_FREE
    ZYN_VECTOR_ENTRY(ZynSearchGetInfo),          // ZYN_SLOT_SEARCH_GET_INFO
    ZYN_VECTOR_ENTRY(ZynSearchGetInfoFree),      // ZYN_SLOT_SEARCH_GET_INFO_FREE
    ZYN_VECTOR_ENTRY(ZynSearchSetInfo),          // ZYN_SLOT_SEARCH_SET_INFO
    ZYN_VECTOR_ENTRY(ZynSearchMerge),            // ZYN_SLOT_SEARCH_MERGE
    ZYN_VECTOR_ENTRY(ZynSearchDocIdToNth),       // ZYN_SLOT_SEARCH_DOC_ID_TO_NTH
    ZYN_VECTOR_ENTRY(ZynSearchNthToDocId),       // ZYN_SLOT_SEARCH_NTH_TO_DOC_ID
};

ZYN_API int16_t zynApiVectorGet(const ZynApiFn** out) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = ZynApiVector;
  return 0;
}

}  // extern "C"
