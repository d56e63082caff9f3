// The query map: query items (text, parser, weight) into one query, as query text the
// application can show and edit, or as a tree. Required and excluded items form one part that
// every document must match, weighted items another that ranks; both together rank documents
// that only match the required part low.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/heap.h>
#include <zyn/knowledge.h>
#include <zyn/msg.h>
#include <zyn/tpc.h>
#include <zyn/tpop.h>

#include "query/qparse/qparse_lib.h"

namespace {

// True for the two weight codes that mark a condition instead of a rank, so the range check in
// zynQueryMapText has to except them.
bool Required(uint16_t weight) {
  return weight == ZYN_QITEM_REQUIRED || weight == ZYN_QITEM_EXCLUDED;
}

// The end test comes first because strchr also finds the terminator of its set: without it, a text
// of blanks alone would be scanned past its end.
const char* SkipBlanks(const char* text) {
  while (*text != '\0' && strchr(" \t\r\n\f\v", *text) != nullptr) ++text;
  return text;
}

std::string Name(Gsv* gsv, int32_t op) {
  return TpOp_name_withoparg(gsv, op, 0);
}

// One item as text: kind 1 through assist expansion, kind 2 parsed and printed back. 0 with
// *out (empty: nothing came of it), or a negative status.
int ItemText(Gsv* gsv, ZynSession* session, const ZynQueryMapArg* record, const ZynQueryItem* item,
             const char* text, ZynQueryCallbacks* callbacks, PqBuildCtx* ctx, std::string* out) {
  out->clear();
  if (record->kind == ZYN_QMAP_ASSIST) {
    char* expanded = nullptr;
    // Success may still leave no expansion; the item then maps to empty text, and MapText drops
    // it.
    if (KastExpandBuild(gsv, session, record->kb_count, record->kbs, text, &expanded) < 0)
      return ZYN_E_FAILED;
    if (expanded != nullptr) {
      *out = expanded;
      HEAP_free(gsv, nullptr, expanded);
    }
    return 0;
  }
  TopicId tree = 0;
  if (ZynQueryParse(session, item->parser, text, 0, nullptr, &tree, record->kb_count, record->kbs,
                    nullptr, callbacks, ctx) < 0)
    return ZYN_E_FAILED;
  // A parse can succeed and yield no tree, for which the empty text stands.
  if (tree == 0) return 0;
  char* printed = TPCbplus_print(gsv, tree, nullptr, TPC_PRINT_MAX, 0);
  // The tree is dropped before the printed text is checked, so a failed print does not leak it.
  TPCbplus_delete(gsv, tree);
  if (printed == nullptr) return ZYN_E_FAILED;
  *out = printed;
  HEAP_free_huge(gsv, nullptr, printed);
  return 0;
}

int MapText(Gsv* gsv, ZynSession* session, const ZynQueryMapArg* record,
            ZynQueryCallbacks* callbacks, std::string* text) {
  PqBuildCtx* ctx = PqBuildCtxNew(gsv, nullptr);
  if (ctx == nullptr) return ZYN_E_FAILED;
  std::vector<std::string> required;
  std::vector<std::string> weighted;
  int status = 0;
  // The first failing item ends the loop through its condition, and one build context serves all
  // items. Null, textless and blank items are passed over without an error.
  for (uint16_t i = 0; status == 0 && i < record->count; ++i) {
    const ZynQueryItem* item = record->items[i];
    if (item == nullptr || item->text == nullptr) continue;
    const char* t = SkipBlanks(item->text);
    if (*t == '\0') continue;
    std::string mapped;
    status = ItemText(gsv, session, record, item, t, callbacks, ctx, &mapped);
    if (status < 0 || mapped.empty()) continue;
    if (item->weight == ZYN_QITEM_EXCLUDED) {
      // An exclusion binds every document just as a requirement does, so it joins the required
      // list, wrapped in the NOT operator.
      required.push_back(Name(gsv, TPOP_NOT) + "(" + mapped + ")");
    } else if (item->weight == ZYN_QITEM_REQUIRED) {
      required.push_back(mapped);
    } else {
      char prefix[16];
      // 100 needs its own form because the two-digit format would give "[.100]", a tenth. Below it
      // the padding matters: 5 becomes "[.05]", not "[.5]".
      if (item->weight == 100)
        snprintf(prefix, sizeof prefix, "[1.0](");
      else
        snprintf(prefix, sizeof prefix, "[.%2.2d](", static_cast<int>(item->weight));
      weighted.push_back(prefix + mapped + ")");
    }
  }
  // Freed ahead of the status test so that a failed item releases it too.
  PqBuildCtxFree(gsv, ctx);
  if (status < 0) return status;
  auto join = [&](const std::vector<std::string>& parts, int32_t op) {
    // A single part stands bare, with no operator around it; the callers below never pass an empty
    // list.
    if (parts.size() == 1) return parts[0];
    std::string s = Name(gsv, op) + "(";
    for (size_t i = 0; i < parts.size(); ++i) s += (i > 0 ? ", " : "") + parts[i];
    return s + ")";
  };
  const std::string req = required.empty() ? "" : join(required, TPOP_AND);
  const std::string wtd = weighted.empty() ? "" : join(weighted, TPOP_ACCRUE);
  // With required "a" and "b" at weight 50 this gives, with operator names shortened,
  // ACCRUE([.10](a), [1.0]AND((a), ([.50](b)))). The required text appears twice: alone at 0.10,
  // and at full weight together with the ranking part. If one part is missing the other is used
  // alone, and if both are, the text is empty.
  if (!req.empty() && !wtd.empty())
    *text = Name(gsv, TPOP_ACCRUE) + "([.10](" + req + "), [1.0]" + Name(gsv, TPOP_AND) + "((" +
            req + "), (" + wtd + ")))";
  else
    *text = !req.empty() ? req : wtd;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int zynQueryMapText(Gsv* gsv, ZynSession* session, const ZynQueryMapArg* record,
                            ZynQueryMapResult** out, ZynQueryCallbacks* callbacks) {
  if (out == nullptr) return ZYN_E_FAILED;
  *out = nullptr;
  if (gsv == nullptr || session == nullptr || record == nullptr || record->items == nullptr)
    return ZYN_E_FAILED;
  // Weights 101 to 65533 have no written form ("[.150]" would read as 0.15): refused.
  for (uint16_t i = 0; i < record->count; ++i) {
    const ZynQueryItem* item = record->items[i];
    if (item != nullptr && item->weight > 100 && !Required(item->weight)) {
      MSG_message(gsv, MCLASS_ERROR, QRY_E_WEIGHT, item->text != nullptr ? item->text : "",
                  static_cast<int>(item->weight));
      return ZYN_E_VALUE;
    }
  }
  auto* block =
      static_cast<ZynQueryMapResult*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynQueryMapResult)));
  if (block == nullptr) return ZYN_E_FAILED;
  block->session = session;
  int status = 0;
  std::string text;
  // Any kind other than the tree goes to MapText, where assist expansion is told apart from
  // parsing.
  if (record->kind == ZYN_QMAP_TREE) {
    PqBuildCtx* ctx = PqBuildCtxNew(gsv, nullptr);
    status = ctx == nullptr
                 ? ZYN_E_FAILED
                 : zynQueryMapTree(session, record->count, record->items, record->kb_count,
                                   record->kbs, nullptr, callbacks, ctx, &block->tree);
    if (ctx != nullptr) PqBuildCtxFree(gsv, ctx);
  } else {
    status = MapText(gsv, session, record, callbacks, &text);
  }
  if (status == 0) {
    // A tree result gets a text as well, the empty string, so a successful block has both a
    // session and a text set.
    block->text = HEAP_strcpy(gsv, nullptr, text.c_str(), HEAP_NO_COLOR);
    if (block->text == nullptr) status = ZYN_E_FAILED;
  }
  // Mapping and text copy fail through this one exit, which also deletes a tree that was built
  // before the copy failed.
  if (status < 0) {
    if (block->tree != 0) TPCbplus_delete(gsv, block->tree);
    zynObjInfoFree(gsv, nullptr, block);
    return status;
  }
  *out = block;
  return 0;
}

}  // extern "C"
