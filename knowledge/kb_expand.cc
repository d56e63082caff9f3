// Topic expansion in query parses: a reference to a topic of an open knowledge base ("{name}",
// "{kb:name}") is replaced by the tree its definition (the topic's "EXPANSION" field) parses
// into. One expansion node carries the state of one parse: the knowledge bases to search, the
// stack of topics being expanded (innermost last) and the topics already expanded, whose results
// later references reuse.
//
// Limits that keep a parse sound:
// - a topic is not expanded inside its own expansion (the stack is searched first);
// - a chain of distinct topics stops after KB_EXPAND_DEPTH_MAX nested expansions: each level is
//   a parse of its own on the C stack, and the tree must stay within the topic layer's nesting
//   limit; the reference is left unexpanded with a message;
// - a definition longer than KB_DEFINITION_MAX characters is left unexpanded with a message,
//   never parsed cut;
// - a topic printed as query text must fit in kPrintSize bytes with kPrintSlack to spare.
// Expansion failures do not fail the parse: the reference stays ordinary text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <zyn/heap.h>
#include <zyn/knowledge.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/pq.h>
#include <zyn/tpc.h>
#include <zyn/tpop.h>

#include "api/frame/frame_lib.h"
#include "knowledge/kb_internal.h"
#include "knowledge/kb_lib.h"
#include "query/qparse/qparse_lib.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"

struct KbExpNode {
  Gsv* gsv;
  ZynSession* session;
  ZynObjArray kbs;
  ZynObjArray stack_names;
  ZynObjArray stack_kbs;
  uint8_t keep_ids;
  ZynObjArray done_names;
  ZynObjArray done_kbs;
  ZynObjArray done_results;  // TopicId values in pointer-wide slots
};

namespace {

constexpr int32_t kPrintSize = 8192;
constexpr int32_t kPrintSlack = 256;
constexpr char kIdMark = 3;

bool IsHandleCode(const void* kb) {
  const intptr_t v = reinterpret_cast<intptr_t>(kb);
  return v >= -16 && v <= -1;
}

bool IsIdText(const char* text) {
  return text != nullptr && text[0] == kIdMark && text[1] == '0' &&
         (text[2] == 'x' || text[2] == 'X');
}

bool SameName(Gsv* gsv, const void* a, const char* b) {
  return a != nullptr && locStricmp(LocSessionLocale(gsv), static_cast<const char*>(a), b) == 0;
}

void FreeNames(Gsv* gsv, ZynObjArray* names) {
  for (uint16_t i = 0; i < names->count; ++i) HEAP_free(gsv, nullptr, names->entries[i]);
  names->count = 0;
}

// Trims the stack back to equal counts (a push that failed half-way).
void StackTrim(Gsv* gsv, KbExpNode* node) {
  while (node->stack_names.count > node->stack_kbs.count) {
    HEAP_free(gsv, nullptr, node->stack_names.entries[--node->stack_names.count]);
  }
  node->stack_kbs.count = node->stack_names.count;
}

int Push(Gsv* gsv, KbExpNode* node, char* name, ZynKB* kb) {
  if (zynObjArrayAppend(gsv, nullptr, &node->stack_names, name) < 0) {
    HEAP_free(gsv, nullptr, name);
    return ZYN_E_FAILED;
  }
  if (zynObjArrayAppend(gsv, nullptr, &node->stack_kbs, kb) < 0) {
    StackTrim(gsv, node);
    return ZYN_E_FAILED;
  }
  return 0;
}

char* IdText(Gsv* gsv, TopicId id) {
  char text[32];
  snprintf(text, sizeof text, "%c0x%lX", kIdMark, static_cast<unsigned long>(id));
  return HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
}

int HookNodeNew(Gsv*, void* session, void** node, int count, void* const* kbs) {
  KbExpNode* made = nullptr;
  const int status = KbExpNodeNew(static_cast<ZynSession*>(session), &made, count,
                                  reinterpret_cast<ZynKB* const*>(kbs), 1);
  *node = made;
  return status;
}

void HookNodeFree(Gsv* gsv, void* node) {
  KbExpNodeFree(gsv, static_cast<KbExpNode*>(node));
}

int HookExpand(Gsv* gsv, const PqHookCall* call, uint32_t* out) {
  return KbExpandTopicRef(gsv, call, out);
}

const GsvKbExpand kHook = {HookNodeNew, HookNodeFree, HookExpand};

int KbTeardown(Gsv* gsv, void* object) {
  return KbObjClose(gsv, static_cast<ZynKB*>(object));
}

}  // namespace

extern "C" {

ZYN_API void KbPkgStart(Gsv* gsv) {
  gsv->hooks.kb_expand = &kHook;
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_KB)] = KbTeardown;
}

ZYN_API void KbPkgStop(Gsv* gsv) {
  gsv->hooks.kb_expand = nullptr;
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_KB)] = nullptr;
}

ZYN_API int KbExpNodeNew(ZynSession* session, KbExpNode** out, int count, ZynKB* const* kbs,
                         int keep_ids) {
  *out = nullptr;
  if (session == nullptr || session->core == nullptr) return ZYN_E_FAILED;
  Gsv* gsv = session->core->gsv;
  auto* node = static_cast<KbExpNode*>(HEAP_alloc(gsv, nullptr, sizeof(KbExpNode), HEAP_NO_COLOR));
  if (node == nullptr) return ZYN_E_FAILED;
  memset(node, 0, sizeof *node);
  node->gsv = gsv;
  node->session = session;
  node->keep_ids = keep_ids != 0 ? 1 : 0;
  // Only live knowledge bases enter the list: a source code or a freed handle is never read.
  void* const* source = nullptr;
  int n = 0;
  if (count == 0) {
    source = session->kb_array.entries;
    n = session->kb_array.count;
  } else if (count > 0 && kbs != nullptr) {
    source = reinterpret_cast<void* const*>(kbs);
    n = count;
  }
  for (int i = 0; i < n; ++i) {
    void* kb = source[i];
    if (kb == nullptr || IsHandleCode(kb) || zynCheckObject(kb, ZYN_TYPE_KB) != 0) continue;
    if (zynObjArrayAppend(gsv, nullptr, &node->kbs, kb) < 0) {
      KbExpNodeFree(gsv, node);
      return ZYN_E_FAILED;
    }
  }
  *out = node;
  return 0;
}

ZYN_API void KbExpNodeFree(Gsv* gsv, KbExpNode* node) {
  if (node == nullptr) return;
  FreeNames(gsv, &node->stack_names);
  FreeNames(gsv, &node->done_names);
  for (ZynObjArray* a : {&node->kbs, &node->stack_names, &node->stack_kbs, &node->done_names,
                         &node->done_kbs, &node->done_results})
    zynObjArrayFree(gsv, nullptr, a);
  HEAP_free(gsv, nullptr, node);
}

ZYN_API ZynKB* KbExpNodeTopKb(KbExpNode* node) {
  if (node == nullptr || node->stack_kbs.count == 0) return nullptr;
  return static_cast<ZynKB*>(node->stack_kbs.entries[node->stack_kbs.count - 1]);
}

ZYN_API ZynKB* KbTopicResolve(Gsv* gsv, KbExpNode* node, const char* reference, char** name_out,
                              TopicId* cached) {
  if (name_out != nullptr) *name_out = nullptr;
  if (cached != nullptr) *cached = 0;
  if (node == nullptr || reference == nullptr) return nullptr;
  // 1.
  ZynKB* enclosing = KbExpNodeTopKb(node);
  // 2.
  ZynKB* named = nullptr;
  char* parsed = nullptr;
  int not_found = 0;
  if (KbQualNameParse(gsv, node->kbs.count, reinterpret_cast<ZynKB* const*>(node->kbs.entries),
                      reference, &named, &parsed, &not_found, enclosing) < 0)
    return nullptr;
  char* name = parsed != nullptr ? parsed : HEAP_strcpy(gsv, nullptr, reference, HEAP_NO_COLOR);
  if (name == nullptr) return nullptr;
  ZynKB* result = nullptr;
  bool decided = false;
  // 3. Not inside its own expansion.
  for (uint16_t i = 0; i < node->stack_names.count; ++i) {
    if (SameName(gsv, node->stack_names.entries[i], name) &&
        (named == nullptr || named == node->stack_kbs.entries[i]))
      decided = true;
  }
  // 4.
  if (!decided && cached != nullptr) {
    for (uint16_t i = 0; i < node->done_names.count; ++i) {
      if (SameName(gsv, node->done_names.entries[i], name) &&
          (named == nullptr || named == node->done_kbs.entries[i])) {
        *cached = static_cast<TopicId>(reinterpret_cast<uintptr_t>(node->done_results.entries[i]));
        result = static_cast<ZynKB*>(node->done_kbs.entries[i]);
        decided = true;
        break;
      }
    }
  }
  // 5.
  if (!decided && not_found) decided = true;
  if (!decided && named == nullptr) {
    // 6.
    if (enclosing != nullptr && KbTopicExists(gsv, enclosing, name)) {
      result = enclosing;
    } else {
      for (int i = node->kbs.count - 1; i >= 0; --i) {
        auto* kb = static_cast<ZynKB*>(node->kbs.entries[i]);
        if (kb == enclosing) continue;
        if (KbTopicExists(gsv, kb, name)) {
          result = kb;
          break;
        }
      }
    }
  } else if (!decided) {
    // 7.
    if (KbTopicExists(gsv, named, name)) result = named;
  }
  if (result != nullptr && name_out != nullptr)
    *name_out = name;
  else
    HEAP_free(gsv, nullptr, name);
  return result;
}

ZYN_API int KbExpandText(Gsv* gsv, KbExpNode* node, const char* reference, char** definition) {
  *definition = nullptr;
  // 1.
  char* name = nullptr;
  TopicId cached = 0;
  ZynKB* kb = KbTopicResolve(gsv, node, reference, &name, &cached);
  if (kb == nullptr) return 1;
  if (node->stack_names.count >= KB_EXPAND_DEPTH_MAX) {
    MSG_message(gsv, MCLASS_WARNING, KB_E_EXPAND_DEEP, name, KB_EXPAND_DEPTH_MAX);
    HEAP_free(gsv, nullptr, name);
    return 1;
  }
  // 2.
  char* text = nullptr;
  if (cached != 0) {
    text = IdText(gsv, cached);
    if (text == nullptr) {
      HEAP_free(gsv, nullptr, name);
      return ZYN_E_FAILED;
    }
  } else {
    // One byte more than a definition may have: a longer one is told apart, not cut.
    uint32_t length = 0;
    if (KbTopicFieldRead(gsv, kb, name, "EXPANSION", &text, KB_DEFINITION_MAX + 2, &length) < 0) {
      HEAP_free(gsv, nullptr, name);
      return ZYN_E_FAILED;
    }
    if (length > KB_DEFINITION_MAX) {
      MSG_message(gsv, MCLASS_WARNING, KB_E_DEFINITION_LONG, name, KB_DEFINITION_MAX);
      HEAP_free_huge(gsv, nullptr, text);
      HEAP_free(gsv, nullptr, name);
      return 1;
    }
  }
  // 3.
  if (Push(gsv, node, name, kb) < 0) {
    HEAP_free_huge(gsv, nullptr, text);
    return ZYN_E_FAILED;
  }
  // 4. A topic identifier read from the knowledge base becomes query text unless ids are kept.
  if (IsIdText(text) && cached == 0 && !node->keep_ids) {
    const TopicId id = static_cast<TopicId>(strtoul(text + 3, nullptr, 16));
    auto* printed = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, kPrintSize, HEAP_NO_COLOR));
    const bool ok = printed != nullptr &&
                    TPCbplus_print(gsv, id, printed, kPrintSize, 0) != nullptr &&
                    static_cast<int32_t>(strlen(printed)) + kPrintSlack <= kPrintSize;
    HEAP_free_huge(gsv, nullptr, text);
    if (!ok) {
      if (printed != nullptr) HEAP_free_huge(gsv, nullptr, printed);
      // 5.
      HEAP_free(gsv, nullptr, node->stack_names.entries[--node->stack_names.count]);
      StackTrim(gsv, node);
      return ZYN_E_FAILED;
    }
    text = printed;
  }
  *definition = text;
  return 0;
}

ZYN_API int KbExpandPop(Gsv* gsv, KbExpNode* node, char* definition) {
  if (definition != nullptr) HEAP_free_huge(gsv, nullptr, definition);
  if (node == nullptr || node->stack_names.count == 0) return ZYN_E_FAILED;
  HEAP_free(gsv, nullptr, node->stack_names.entries[--node->stack_names.count]);
  StackTrim(gsv, node);
  return 0;
}

ZYN_API int KbExpandTopicRef(Gsv* gsv, const PqHookCall* call, TopicId* out) {
  if (call == nullptr || out == nullptr) return 0;
  auto* node = reinterpret_cast<KbExpNode*>(call->argument);
  if (node == nullptr || call->text == nullptr) return 0;
  // 1.
  char* definition = nullptr;
  if (KbExpandText(gsv, node, call->text, &definition) != 0 || definition == nullptr) return 0;
  TopicId result = 0;
  if (IsIdText(definition)) {
    // 2.
    result = static_cast<TopicId>(strtoul(definition + 3, nullptr, 16));
  } else {
    // 3. The definition is parsed with the parse's own settings, hooks and builder, so that
    // references inside it expand through this node.
    PqParser* state = call->state;
    if (state == nullptr || state->build == nullptr) {
      KbExpandPop(gsv, node, definition);
      return 0;
    }
    PqParseRequest request{};
    request.text = definition;
    request.settings = &state->settings;
    request.hooks = &state->hooks;
    request.build = state->build;
    if (PqParseToTopic(gsv, &request) < 0 || request.result == 0) {
      KbExpandPop(gsv, node, definition);
      return 0;
    }
    result = request.result;
    if (request.root_weight != PQ_NO_WEIGHT || request.root_negated) {
      PqBuildCtx* b = state->build;
      TopicId wrap = 0;
      if (b->create(gsv, b->set, &wrap, TPOP_AND) != 0 ||
          b->link(gsv, b->set, wrap, result, request.root_negated, request.root_weight) != 0) {
        if (wrap != 0) b->remove(gsv, b->set, wrap);
        b->remove(gsv, b->set, result);
        KbExpandPop(gsv, node, definition);
        return 0;
      }
      result = wrap;
    }
  }
  // 4.
  const char* top =
      static_cast<const char*>(node->stack_names.entries[node->stack_names.count - 1]);
  char* copy = HEAP_strcpy(gsv, nullptr, top, HEAP_NO_COLOR);
  if (copy != nullptr) {
    const uint16_t before = node->done_names.count;
    bool ok = zynObjArrayAppend(gsv, nullptr, &node->done_names, copy) == 0;
    if (ok) ok = zynObjArrayAppend(gsv, nullptr, &node->done_kbs, KbExpNodeTopKb(node)) == 0;
    if (ok)
      ok = zynObjArrayAppend(gsv, nullptr, &node->done_results,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(result))) == 0;
    if (!ok) {
      // The lists stay parallel: what this entry added goes again.
      while (node->done_names.count > before)
        HEAP_free(gsv, nullptr, node->done_names.entries[--node->done_names.count]);
      node->done_kbs.count = before < node->done_kbs.count ? before : node->done_kbs.count;
      node->done_results.count =
          before < node->done_results.count ? before : node->done_results.count;
    }
  }
  // 5.
  *out = result;
  KbExpandPop(gsv, node, definition);
  return 1;
}

// The text form the query map needs: text parsed with its references expanded (topic
// identifiers printed as query text) and printed back.
ZYN_API int KastExpandBuild(Gsv* gsv, ZynSession* session, uint16_t kb_count, ZynKB* const* kbs,
                            const char* text, char** out) {
  *out = nullptr;
  if (session == nullptr || text == nullptr) return ZYN_E_FAILED;
  KbExpNode* node = nullptr;
  if (KbExpNodeNew(session, &node, kb_count, kbs, 0) < 0) return ZYN_E_FAILED;
  ZynQueryCallbacks callbacks{};
  int status = zynQueryCallbacksSet(gsv, &callbacks, node, kb_count, kbs, nullptr, session);
  PqBuildCtx* ctx = status == 0 ? PqBuildCtxNew(gsv, nullptr) : nullptr;
  if (status == 0 && ctx == nullptr) status = ZYN_E_FAILED;
  TopicId tree = 0;
  if (status == 0)
    status =
        ZynQueryParse(session, 0, text, 0, nullptr, &tree, kb_count, kbs, nullptr, &callbacks, ctx);
  if (status >= 0 && tree != 0) {
    char* printed = TPCbplus_print(gsv, tree, nullptr, TPC_PRINT_MAX, 0);
    if (printed == nullptr) {
      status = ZYN_E_FAILED;
    } else {
      *out = HEAP_strcpy(gsv, nullptr, printed, HEAP_NO_COLOR);
      if (*out == nullptr) status = ZYN_E_FAILED;
      HEAP_free_huge(gsv, nullptr, printed);
    }
    TPCbplus_delete(gsv, tree);
  }
  if (ctx != nullptr) PqBuildCtxFree(gsv, ctx);
  zynQueryCallbacksRelease(gsv, &callbacks);
  KbExpNodeFree(gsv, node);
  return status < 0 ? ZYN_E_FAILED : 0;
}

}  // extern "C"
