// The stand-ins declared in seams.h, grouped under the package that will replace each. Those
// that stand for a step a caller cannot do without (opening a collection, a knowledge base or a
// topic directory, parsing a security query) fail with API_E_UNBUILT naming themselves, so the
// caller's failure path runs as it will for a real failure; the others do nothing and succeed.
#include "runtime/seams.h"

#include <cstring>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/task.h>

#include "runtime/gsv.h"

namespace {

int Unbuilt(Gsv* gsv, const char* name) {
  MSG_message(gsv, MCLASS_ERROR, API_E_UNBUILT, name);
  return -2;
}

}  // namespace

// ---- collection ----

int zynLogLine(Gsv*, int, const char*, const char*) {
  return 0;
}

// ---- collection (maintenance: collection maps, style generation) ----

int zynCollMapIs(Gsv*, const char*) {
  return 0;
}

int zynCcfGenerate(Gsv* gsv, ZynCollection*, const char*, const char*) {
  return Unbuilt(gsv, "zynCcfGenerate");
}

// ---- collection (maintenance: optimize planners and steps, reaper, log trim, backup, purge) ----

int zynOptMergePlan(ZynCollection*, char*** names, int* count, uint32_t* figure, int, int* found) {
  *names = nullptr;
  *count = 0;
  *figure = 0;
  *found = 0;
  return 0;
}

int zynOptPartsPlan(ZynCollection*, char*** names, int* count, int) {
  *names = nullptr;
  *count = 0;
  return 0;
}

int zynMrgWork(ZynCore*, ZynCollection*, char**, int, int32_t, uint32_t) {
  return -2;
}

int zynOptWork(ZynCore*, ZynCollection*, TrnTrans*, int) {
  return -2;
}

int zynBkupArgsRead(ZynCore*, ZynCollection*, const char*, uint32_t) {
  return -2;
}

int zynPrgArgsRead(ZynCore*, ZynCollection*, const char*) {
  return -2;
}

int zynReapParts(ZynCollection*) {
  return 0;
}

int zynLogTrim(ZynCore*, ZynCollection*) {
  return 0;
}

// ---- knowledge ----

int KbObjOpen(Gsv* gsv, ZynSession*, ZynKB** out, const ZynKBOpenArg*) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "KbObjOpen");
}

int KbExpandBufAlloc(Gsv*, ZynCore*) {
  return 0;
}

void KbExpandBufFree(Gsv*, ZynCore*) {}

int KbExpNodeNew(ZynSession*, KbExpNode** out, int, ZynKB* const*, int) {
  if (out != nullptr) *out = nullptr;
  return 0;
}

void KbExpNodeFree(Gsv*, KbExpNode*) {}

int KastExpandBuild(Gsv* gsv, ZynSession*, uint16_t, ZynKB* const*, const char*, char** out) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "KastExpandBuild");
}

// ---- api (document sources) ----

int zynDocSourceStyleDir(Gsv* gsv, ZynDocSource*, const char** dir) {
  if (dir != nullptr) *dir = nullptr;
  return Unbuilt(gsv, "zynDocSourceStyleDir");
}

// ---- api (searches) ----

int zynSearchAdvance(Gsv*, ZynSearch*) {
  return 1;
}

DlstObj* zynSearchDocList(ZynSearch*) {
  return nullptr;
}

// The two families below are declared by their packages' public headers, which this layer may
// not include; the definitions name the records by their tags only (they are never looked into),
// with C linkage as the headers give them.
struct ZynSearchNewArg;
struct ZynSearchInfoArg;
struct ZynSearchInfo;
struct ZynSearchSetInfoArg;
struct ZynDocReadArg;
struct ZynDocReadInfo;
struct ZynDocReadBatchArg;
struct ZynDocReadBatchInfo;
struct ZynDocDeleteArg;
struct ZynDocMapArg;
struct ZynDocMapInfo;
struct ZynDocWriteArg;
struct Pret;
struct RetPart;

extern "C" {

// ---- api (search family, <zyn/searchapi.h>) (s38) ----
// Until the search family is built: each call clears its out-pointers and fails with -2; the
// shells report nothing (they cannot reach a session's state from this layer), the workers
// report API_E_UNBUILT naming themselves; ZynSearchGetInfoFree and zynSearchInfoRelease do
// nothing.

ZYN_API int16_t ZynSearchNew(ZynSession*, ZynSearch** search, const ZynSearchNewArg*) {
  if (search != nullptr) *search = nullptr;
  return -2;
}

ZYN_API int16_t ZynSearchFree(ZynSearch*) {
  return -2;
}

ZYN_API int16_t ZynSearchGetInfo(ZynSearch*, const ZynSearchInfoArg*, ZynSearchInfo** block) {
  if (block != nullptr) *block = nullptr;
  return -2;
}

ZYN_API int16_t ZynSearchGetInfoFree(ZynSearchInfo*) {
  return 0;
}

ZYN_API int16_t ZynSearchSetInfo(ZynSearch*, const ZynSearchSetInfoArg*) {
  return -2;
}

ZYN_API int16_t ZynSearchMerge(ZynSearch*) {
  return -2;
}

ZYN_API int16_t ZynSearchNthToDocId(ZynSearch*, int32_t, uint32_t*, void*) {
  return -2;
}

ZYN_API int16_t ZynSearchDocIdToNth(ZynSearch*, uint32_t, uint32_t*) {
  return -2;
}

ZYN_API int zynSearchNew(Gsv* gsv, ZynSession*, ZynSearch** out, const ZynSearchNewArg*) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "zynSearchNew");
}

ZYN_API int zynSearchFree(Gsv* gsv, ZynSearch*) {
  return Unbuilt(gsv, "zynSearchFree");
}

ZYN_API int zynSearchSortParse(Gsv* gsv, ZynSearch*) {
  return Unbuilt(gsv, "zynSearchSortParse");
}

ZYN_API int zynSearchKeysFind(Gsv* gsv, const char* const*, uint16_t, uint32_t** ids, uint16_t*) {
  if (ids != nullptr) *ids = nullptr;
  return Unbuilt(gsv, "zynSearchKeysFind");
}

ZYN_API int zynSearchCollectionsMark(Gsv* gsv, ZynSearch*) {
  return Unbuilt(gsv, "zynSearchCollectionsMark");
}

ZYN_API int zynSearchProgress(Gsv* gsv, ZynSearch*, DlstObj*, int) {
  return Unbuilt(gsv, "zynSearchProgress");
}

ZYN_API int zynSearchBatch(Gsv* gsv, uintptr_t, struct Pret*, RetPart*) {
  return Unbuilt(gsv, "zynSearchBatch");
}

ZYN_API int zynSearchKeyListBuild(Gsv* gsv, ZynSearch*) {
  return Unbuilt(gsv, "zynSearchKeyListBuild");
}

ZYN_API int zynSearchInfoBuild(Gsv* gsv, ZynSearch*, const ZynSearchInfoArg*, ZynSearchInfo** out) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "zynSearchInfoBuild");
}

ZYN_API void zynSearchInfoRelease(Gsv* gsv, ZynSearchInfo*) {}

ZYN_API int zynSearchSetInfo(Gsv* gsv, ZynSearch*, const ZynSearchSetInfoArg*) {
  return Unbuilt(gsv, "zynSearchSetInfo");
}

ZYN_API int zynSearchMerge(Gsv* gsv, ZynSearch*) {
  return Unbuilt(gsv, "zynSearchMerge");
}

ZYN_API int zynSearchNthToDocId(Gsv* gsv, ZynSearch*, int32_t, uint32_t*, void*) {
  return Unbuilt(gsv, "zynSearchNthToDocId");
}

ZYN_API int zynSearchDocIdToNth(Gsv* gsv, ZynSearch*, uint32_t, uint32_t*) {
  return Unbuilt(gsv, "zynSearchDocIdToNth");
}

// ---- api (documents by id, <zyn/docread.h>) (d39) ----
// Until document reads, deletes, maps and writes are built: as the search family's above
// (-2 with the out-pointers cleared; the workers report API_E_UNBUILT); the frees do nothing.

ZYN_API int16_t ZynDocRead(ZynSession*, const ZynDocReadArg*, ZynDocReadInfo** out) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

ZYN_API int16_t ZynDocReadFree(ZynDocReadInfo*) {
  return 0;
}

ZYN_API int16_t ZynDocReadBatch(ZynSession*, const ZynDocReadBatchArg*, ZynDocReadBatchInfo** out) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

ZYN_API int16_t ZynDocReadBatchFree(ZynDocReadBatchInfo*) {
  return 0;
}

ZYN_API int16_t ZynDocDelete(ZynSession*, const ZynDocDeleteArg*) {
  return -2;
}

ZYN_API int16_t ZynDocMap(ZynSession*, const ZynDocMapArg*, ZynDocMapInfo** out) {
  if (out != nullptr) *out = nullptr;
  return -2;
}

ZYN_API int16_t ZynDocMapFree(ZynDocMapInfo*) {
  return 0;
}

ZYN_API int16_t ZynDocWrite(ZynSession*, const ZynDocWriteArg*) {
  return -2;
}

ZYN_API int zynDocRead(Gsv* gsv, ZynSession*, const ZynDocReadArg*, ZynDocReadInfo** out) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "zynDocRead");
}

ZYN_API int zynDocReadBatch(Gsv* gsv, ZynSession*, const ZynDocReadBatchArg*,
                            ZynDocReadBatchInfo** out) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "zynDocReadBatch");
}

ZYN_API int zynDocDelete(Gsv* gsv, ZynSession*, const ZynDocDeleteArg*) {
  return Unbuilt(gsv, "zynDocDelete");
}

ZYN_API int zynDocMap(Gsv* gsv, ZynSession*, const ZynDocMapArg*, ZynDocMapInfo** out) {
  if (out != nullptr) *out = nullptr;
  return Unbuilt(gsv, "zynDocMap");
}

ZYN_API int zynDocWrite(Gsv* gsv, ZynSession*, const ZynDocWriteArg*) {
  return Unbuilt(gsv, "zynDocWrite");
}

ZYN_API int zynDocResolve(Gsv* gsv, uint32_t*, const char**, ZynCollection** collection, ZynSearch*,
                          uint32_t, int) {
  if (collection != nullptr) *collection = nullptr;
  return Unbuilt(gsv, "zynDocResolve");
}

ZYN_API int zynDocIdCollection(ZynCore*, uint32_t, ZynCollection** collection) {
  if (collection != nullptr) *collection = nullptr;
  return -2;
}

}  // extern "C"
