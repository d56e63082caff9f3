// Profile queries: the query table, the calls that add, remove, inspect and change a query, and
// the export of a query as native text.
//
// A query handle is an entry of the set's "Qry" pool; a pointer the caller hands back is taken
// for a query only when the pool holds an entry that starts there and that entry is a query
// record, so nothing is read through a pointer the set does not own.
#include <string.h>

#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/knowledge.h>
#include <zyn/tpc.h>

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"
#include "knowledge/profiles/prf_call.h"
#include "knowledge/profiles/prf_internal.h"
#include "query/qparse/qparse_lib.h"
#include "runtime/seams.h"

namespace {

// Written to a record field, this value (-2) sets the stored number to 0, because a plain 0 in
// these records already means a default or no change.
constexpr uint32_t kMinusTwo = 0xFFFFFFFEu;
// As the upper bound of a query's range it sets no limit, since no 32-bit value lies above it.
constexpr uint32_t kWholeRange = 0xFFFFFFFFu;

bool IsQuery(PrfSet* set, PrfQry* query) {
  PrfPool* pool = set->pools[kPoolQry];
  const int32_t index = PrfPoolIndexOf(pool, query);
  // The order of the two tests matters: query may be any address the caller passes, so its kind is
  // read only once the pool has found an entry starting exactly there.
  return index >= 0 && query->node.kind == PRF_KIND_QUERY;
}

// A new query record of the creation record's settings; null after the report.
PrfQry* NewRecord(PrfSet* set, const ZynPrfQryNewArg& r) {
  auto* q = static_cast<PrfQry*>(PrfPoolAlloc(set->pools[kPoolQry]));
  if (q == nullptr) {
    PrfNoMemory(set->gsv, "ZynPrfQryNew");
    return nullptr;
  }
  q->node.kind = PRF_KIND_QUERY;
  // The query takes four words of every evaluation state. ReleaseRecord has to give back the same
  // number, so the two calls must change together.
  q->node.slot = PrfSlotAlloc(set, 4);
  // Only the low byte counts, and a zero byte selects 16. A scale of 0x105 is stored as 5, while
  // 0x100 leaves 0 and becomes 16.
  const uint8_t scale = static_cast<uint8_t>(r.scale & 0xFF);
  q->node.extra = scale != 0 ? scale : 16;
  q->threshold = r.threshold;
  return q;
}

// Undoes NewRecord. The slot goes back first, because the pool clears the entry on release and
// node.slot would be lost with it.
void ReleaseRecord(PrfSet* set, PrfQry* q) {
  PrfSlotFree(set, q->node.slot, 4);
  PrfPoolRelease(set->pools[kPoolQry], q);
}

// Makes root the only top link of the query. It starts at full weight so that it does not scale
// the result, and its root flag lets PrfAccEval return a floating-point operator's value above
// 1.0.
void Root(PrfQry* q, PrfLink* root) {
  root->weight = PRF_WEIGHT_ONE;
  root->flags |= PRF_LINK_ROOT;
  PrfNodeSetChildren(&q->node, root);
}

// Builds a query from a parsed topic tree. The tree stays the caller's on success and on failure;
// NewWorker deletes it afterwards.
PrfQry* FromTree(PrfSet* set, TopicId tree, const ZynPrfQryNewArg& r) {
  PrfQry* q = NewRecord(set, r);
  if (q == nullptr) return nullptr;
  PrfLink* root = PrfLinkNew(set);
  if (root == nullptr) {
    ReleaseRecord(set, q);
    return nullptr;
  }
  // The link is attached before compiling, so a failed compile frees the link and then the record,
  // and the half-built query is never counted in the set.
  Root(q, root);
  if (PrfTopicCompile(set, root, tree) != 0) {
    PrfLinkFree(set, root);
    ReleaseRecord(set, q);
    return nullptr;
  }
  return q;
}

// Builds a query with the set's own parser. Without text the query has no network and is chained
// into the set's list of empty queries instead.
PrfQry* Native(PrfSet* set, const ZynPrfQryNewArg& r, const char* text) {
  PrfQry* q = NewRecord(set, r);
  if (q == nullptr) return nullptr;
  if (text == nullptr) {
    // An empty query keeps children null, and FreeWorker relies on that to know that the record
    // must be unlinked from this list.
    q->node.flags |= PRF_NODE_EMPTY;
    q->next_empty = set->empty;
    set->empty = q;
    ++set->empty_count;
    return q;
  }
  PrfPrsSetText(set, text);
  PrfLink* root = nullptr;
  // A parse that succeeds without giving a root is treated as a failure, since a query with
  // neither a network nor a place in the empty list must not exist.
  if (PrfPrsParse(set->gsv, set, &root) != 0 || root == nullptr) {
    ReleaseRecord(set, q);
    return nullptr;
  }
  Root(q, root);
  return q;
}

// Chooses between the two ways of building a query, then fills in what both share. A negative
// return leaves the set's query count unchanged and out unwritten.
int NewWorker(PrfSet* set, const ZynPrfQryNewArg& r, PrfQry** out) {
  const int32_t parser = r.parser != 0 ? r.parser : set->parser;
  // The count alone decides where the knowledge bases come from, so a count from the record is
  // never paired with the set's array or the reverse.
  const uint16_t kb_count = r.kb_count != 0 ? r.kb_count : set->kb_count;
  ZynKB* const* kbs = r.kb_count != 0 ? r.kbs : set->kbs;
  // An empty string is handled like missing text and leads to an empty query, whichever parser is
  // selected.
  const char* text = r.text != nullptr && r.text[0] != '\0' ? r.text : nullptr;
  int status = 0;
  PrfQry* q = nullptr;
  if (text != nullptr && parser != PRF_PARSER_NATIVE) {
    TopicId tree = 0;
    status = PrfQryParse(set, parser, kb_count, kbs, text, &tree);
    if (status < 0) return status;
    // A parse may succeed without a tree. The query is then still null, and the same text goes
    // through the native parser below.
    if (tree != 0) {
      q = FromTree(set, tree, r);
      TPCbplus_delete(set->gsv, tree);
      if (q == nullptr) return -2;
    }
  }
  if (q == nullptr) {
    q = Native(set, r, text);
    if (q == nullptr) return -2;
  }
  ++set->queries;
  q->value = r.value;
  // For low, 0 and -2 both mean 0. For high, 0 means no upper limit and -2 means a real 0, so a
  // record with both fields zero covers 0 to 0xFFFFFFFF.
  q->low = r.low == kMinusTwo ? 0 : r.low;
  q->high = r.high == kMinusTwo ? 0 : r.high == 0 ? kWholeRange : r.high;
  *out = q;
  // The status is 0 or the nonnegative code from PrfQryParse, which is passed on so that a note
  // about the parse reaches the caller.
  return status;
}

// Takes a query out of the set. The network, or the link in the empty list, must go before the
// record, because releasing the record clears the fields used to find them.
void FreeWorker(PrfSet* set, PrfQry* q) {
  if (q->node.children != nullptr) {
    PrfLinkFree(set, q->node.children);
  } else {
    // Walking by the address of each link lets the first query be unlinked in the same way as a
    // later one.
    for (PrfQry** at = &set->empty; *at != nullptr; at = &(*at)->next_empty)
      if (*at == q) {
        *at = q->next_empty;
        if (set->empty_count > 0) --set->empty_count;
        break;
      }
  }
  if (set->queries > 0) --set->queries;
  ReleaseRecord(set, q);
}

// The native text of a query into out (size bytes, internal character set).
int ExportWorker(PrfSet* set, const ZynPrfQryExportArg& r, const char* text, char* out,
                 int32_t size) {
  Gsv* gsv = set->gsv;
  // Terminated at once, so every failure below leaves a valid empty string in out.
  out[0] = '\0';
  if (text == nullptr || text[0] == '\0') {
    MSG_message(gsv, MCLASS_ERROR, PRF_E_NO_TEXT);
    return -2;
  }
  const int32_t parser = r.parser != 0 ? r.parser : set->parser;
  if (parser == PRF_PARSER_NATIVE) {
    const size_t n = strlen(text);
    // Room is needed for the terminator too: a size of 10 takes a text of at most 9 bytes.
    if (n + 1 > static_cast<size_t>(size)) {
      MSG_message(gsv, MCLASS_ERROR, PRF_E_EXPORT_ROOM, static_cast<int>(size));
      return -2;
    }
    memcpy(out, text, n + 1);
    return 0;
  }
  const uint16_t kb_count = r.kb_count != 0 ? r.kb_count : set->kb_count;
  ZynKB* const* kbs = r.kb_count != 0 ? r.kbs : set->kbs;
  TopicId tree = 0;
  const int status = PrfQryParse(set, parser, kb_count, kbs, text, &tree);
  if (status < 0) return status;
  // Unlike NewWorker, there is no native fallback here, because without a tree there is nothing to
  // write out.
  if (tree == 0) return -2;
  const int rc = PrfPrsExport(set, out, size, tree);
  TPCbplus_delete(gsv, tree);
  return rc;
}

}  // namespace

// Gives the query table a heap of its own. The table and the query pool both live in it, so
// PrfQtabDestroy can drop all query records with a single heap destroy.
int PrfQtabCreate(PrfSet* set) {
  Gsv* gsv = set->gsv;
  HEAP* heap = HEAP_create(gsv, 0, 0, "PrfQtab");
  auto* t =
      heap != nullptr ? static_cast<PrfQtab*>(HEAP_alloc(gsv, heap, sizeof(PrfQtab), 0)) : nullptr;
  if (t == nullptr ||
      PrfPoolNew(set, &set->pools[kPoolQry], heap, "Qry", sizeof(PrfQry), PRF_PER_PAGE_QRY) != 0) {
    // The pool pointer is cleared because the heap that would hold the pool is about to go.
    set->pools[kPoolQry] = nullptr;
    HEAP_destroy(gsv, heap);
    return -2;
  }
  t->heap = heap;
  set->qtab = t;
  return 0;
}

// The set's pointers into the heap are cleared along with it, including the empty list, whose
// members are pool entries. A second call finds no table and does nothing.
void PrfQtabDestroy(PrfSet* set) {
  if (set->qtab == nullptr) return;
  set->pools[kPoolQry] = nullptr;
  set->empty = nullptr;
  set->empty_count = 0;
  HEAP_destroy(set->gsv, set->qtab->heap);
  set->qtab = nullptr;
}

// Collects the live queries in index order into an array on the set's heap, which the caller must
// free. An empty pool returns 0 with a null array and a count of 0.
int PrfQueryList(PrfSet* set, PrfQry*** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  PrfPool* pool = set->pools[kPoolQry];
  const uint32_t used = PrfPoolCount(pool);
  if (used == 0) return 0;
  auto** list = static_cast<PrfQry**>(
      HEAP_alloc_huge(set->gsv, set->heap, static_cast<uint32_t>(used * sizeof(PrfQry*)), 0));
  if (list == nullptr) return -2;
  uint32_t n = 0;
  // Entries are visited by pool index. The walk stops as soon as all used entries are found, or
  // when PrfPoolAt returns null beyond the last page.
  for (int32_t i = 0; n < used; ++i) {
    auto* q = static_cast<PrfQry*>(PrfPoolAt(pool, i));
    if (q == nullptr) break;
    // The kind test skips entries that are not query records, such as free ones lying between used
    // entries.
    if (q->node.kind == PRF_KIND_QUERY) list[n++] = q;
  }
  *out = list;
  *count = n;
  return 0;
}

// Parses text into a normalized topic tree that the caller must delete. A result that is not
// negative can still come with a tree of 0, so callers have to test both.
int PrfQryParse(PrfSet* set, int32_t parser, uint16_t kb_count, ZynKB* const* kbs, const char* text,
                TopicId* tree) {
  Gsv* gsv = set->gsv;
  *tree = 0;
  KbExpNode* expansion = nullptr;
  if (KbExpNodeNew(set->session, &expansion, kb_count, kbs, 1) < 0) return -2;
  ZynQueryCallbacks callbacks{};
  if (zynQueryCallbacksSet(gsv, &callbacks, expansion, kb_count, kbs, nullptr, set->session) < 0) {
    KbExpNodeFree(gsv, expansion);
    return -2;
  }
  TopicId parsed = 0;
  const int16_t rc = ZynQueryParse(set->session, parser, text, 0, nullptr, &parsed, kb_count, kbs,
                                   nullptr, &callbacks, nullptr);
  // Both helpers are released before rc is looked at, so the error and success paths need no
  // cleanup of their own. The callbacks go first because they were set up with the expansion.
  zynQueryCallbacksRelease(gsv, &callbacks);
  KbExpNodeFree(gsv, expansion);
  if (rc < 0) {
    PrfFail(gsv, PRF_E_PARSE, text, rc);
    // The parser's own code goes only into the message; callers see this one error for every
    // failed parse.
    return PRF_E_PARSE;
  }
  const int status = callbacks.reserved != 0 ? PRF_M_PARSE_NOTE : 0;
  TopicId root = parsed;
  if (root == 0) return status;
  TopicId normal = 0;
  const int precedence = TpcPrecedenceApply(gsv, nullptr, root, &normal, 0);
  if (precedence < 0) {
    TPCbplus_delete(gsv, normal);
    TPCbplus_delete(gsv, root);
    return precedence;
  }
  // A nonzero normal is a replacement tree and the parsed one is deleted; 0 means the parsed tree
  // stands as it is.
  if (normal != 0) {
    TPCbplus_delete(gsv, root);
    root = normal;
  }
  *tree = root;
  return status;
}

extern "C" {

ZYN_API int16_t ZynPrfQryNew(PrfSet* set, PrfQry** out, const ZynPrfQryNewArg* record) {
  // Cleared before any check, so every failing return leaves the caller with a null handle.
  if (out != nullptr) *out = nullptr;
  if (zynCheckRecord(record, sizeof(ZynArgHeader), sizeof(ZynPrfQryNewArg)) != 0)
    return ZYN_E_RECORD;
  // From here on each return goes through call.Leave, which closes what Enter opened; the checks
  // above need no such step.
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  Gsv* gsv = call.gsv;
  // The evaluation states of live results follow the set's slot layout.
  if (set->live_results > 0) return call.Leave(ZYN_E_VALUE);
  ZynPrfQryNewArg r;
  // The work is done on a copy, so pointing r.text at the imported string does not alter the
  // caller's record.
  zynRecordCopy(&r, sizeof r, record);
  char* imported = nullptr;
  int status = 0;
  if (r.text != nullptr) {
    imported = CSetStrImport(gsv, set->session->charmap, r.text);
    if (imported == nullptr) status = -2;
    r.text = imported;
  }
  PrfQry* q = nullptr;
  if (status == 0) status = NewWorker(set, r, &q);
  // The imported text can go only now, since r.text refers to it throughout NewWorker.
  CSetStrFree(gsv, imported);
  const int16_t result = call.Leave(status);
  if (result >= 0 && out != nullptr) *out = q;
  return result;
}

ZYN_API int16_t ZynPrfQryFree(PrfSet* set, PrfQry* query) {
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  if (query == nullptr) return call.Leave(-2);
  if (!IsQuery(set, query)) return call.Leave(ZYN_E_HANDLE);
  // Freeing a query gives its slot back to the set, so it is refused for as long as results depend
  // on the slot layout.
  if (set->live_results > 0) return call.Leave(ZYN_E_VALUE);
  FreeWorker(set, query);
  return call.Leave(0);
}

// Changes only the fields that are set: 0 leaves a value as it was. For low, high, hits and below,
// -2 stores 0; threshold and value are stored as given.
ZYN_API int16_t ZynPrfQrySetInfo(PrfSet* set, PrfQry* query, const ZynPrfQrySetInfoArg* record) {
  if (record == nullptr || record->size != sizeof(ZynPrfQrySetInfoArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (query == nullptr) return ZYN_E_VALUE;
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  if (!IsQuery(set, query)) return call.Leave(ZYN_E_HANDLE);
  ZynPrfQrySetInfoArg r;
  zynRecordCopy(&r, sizeof r, record);
  if (r.threshold != 0) query->threshold = r.threshold;
  // Here -2 resets the whole range, and high is applied afterwards. Low -2 with high 0 gives 0 to
  // 0xFFFFFFFF, while low -2 with high 500 gives 0 to 500.
  if (r.low == kMinusTwo) {
    query->low = 0;
    query->high = kWholeRange;
  } else if (r.low != 0) {
    query->low = r.low;
  }
  if (r.high != 0) query->high = r.high == kMinusTwo ? 0 : r.high;
  if (r.value != 0) query->value = r.value;
  if (r.hits != 0) query->hits = r.hits == kMinusTwo ? 0 : r.hits;
  if (r.below != 0) query->below = r.below == kMinusTwo ? 0 : r.below;
  return call.Leave(0);
}

// Returns a snapshot in a block on the set's heap. Later changes to the query do not show in it,
// and it has to be given back through ZynPrfQryGetInfoFree.
ZYN_API int16_t ZynPrfQryGetInfo(PrfSet* set, PrfQry* query, const ZynArgHeader* record,
                                 ZynPrfQryInfo** out) {
  if (record == nullptr || record->size != sizeof(ZynArgHeader)) return ZYN_E_RECORD;
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  if (query == nullptr) return ZYN_E_VALUE;
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  if (!IsQuery(set, query)) return call.Leave(ZYN_E_HANDLE);
  auto* b = static_cast<ZynPrfQryInfo*>(zynObjInfoNew(call.gsv, set->heap, sizeof(ZynPrfQryInfo)));
  if (b == nullptr) return call.Leave(-2);
  b->scale = query->node.extra;
  b->threshold = query->threshold;
  b->low = query->low;
  b->high = query->high;
  b->counter = set->counter;
  b->value = query->value;
  b->hits = query->hits;
  b->below = query->below;
  const int16_t result = call.Leave(0);
  // The block is handed over only if leaving the call succeeds too; otherwise the caller would not
  // know of it and it is freed here.
  if (result >= 0)
    *out = b;
  else
    zynObjInfoFree(call.gsv, set->heap, b);
  return result;
}

ZYN_API int16_t ZynPrfQryGetInfoFree(PrfSet* set, ZynPrfQryInfo* info) {
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  if (info == nullptr) return call.Leave(-2);
  // The block is checked before it is freed, with the same size as lower and upper bound, so a bad
  // pointer is reported instead of reaching the heap.
  if (zynCheckBlockIn(call.gate, info, sizeof(ZynPrfQryInfo), sizeof(ZynPrfQryInfo)) != 0)
    return call.Leave(ZYN_E_RECORD);
  zynObjInfoFree(call.gsv, set->heap, info);
  return call.Leave(0);
}

ZYN_API int16_t ZynPrfQryExport(PrfSet* set, ZynPrfQryExportArg* record) {
  if (record == nullptr || record->size != sizeof(ZynPrfQryExportArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (record->buffer == nullptr || record->length == 0) return ZYN_E_VALUE;
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  Gsv* gsv = call.gsv;
  ZynPrfQryExportArg r;
  zynRecordCopy(&r, sizeof r, record);
  // Emptied before the first step that can fail, so the caller never reads old contents as an
  // exported query.
  record->buffer[0] = '\0';
  CSetCharMap* map = set->session->charmap;
  char* text = r.text != nullptr ? CSetStrImport(gsv, map, r.text) : nullptr;
  int status = r.text != nullptr && text == nullptr ? -2 : 0;
  // The native text is made in the internal character set, then converted for the caller.
  const auto size = static_cast<int32_t>(r.length > 0xFFFF ? 0xFFFF : r.length);
  char* native =
      status == 0
          ? static_cast<char*>(HEAP_alloc_huge(gsv, set->heap, static_cast<uint32_t>(size), 0))
          : nullptr;
  if (status == 0 && native == nullptr) status = PrfNoMemory(gsv, "ZynPrfQryExport");
  if (status == 0) status = ExportWorker(set, r, text, native, size);
  // Conversion can change the byte length, so the fit is checked again here against the caller's
  // real buffer size.
  if (status >= 0) {
    char* exported = CSetStrExport(gsv, map, native);
    if (exported == nullptr) {
      status = -2;
    } else {
      const size_t n = strlen(exported);
      if (n + 1 > record->length) {
        MSG_message(gsv, MCLASS_ERROR, PRF_E_EXPORT_ROOM, static_cast<int>(record->length));
        status = -2;
      } else {
        memcpy(record->buffer, exported, n + 1);
        // On return, length is the string length without its terminator: a three-byte text needs a
        // buffer of 4 and reports 3.
        record->length = static_cast<uint32_t>(n);
      }
      CSetStrFree(gsv, exported);
    }
  }
  HEAP_free_huge(gsv, set->heap, native);
  CSetStrFree(gsv, text);
  return call.Leave(status);
}

// Succeeds without moving any entry, so the addresses that callers hold as query handles stay
// valid across this call.
ZYN_API int QtabPack(PrfSet*) {
  return 0;
}

}  // extern "C"
