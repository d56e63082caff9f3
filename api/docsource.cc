// The document-source family of the public interface: sources of documents that are not in a
// collection (kinds 1 to 4, over the document-source lists of the document-list kernel) or of an
// open collection's documents by key or id (kind 5, over the core's session-key list), the import
// of document arguments into the internal character set, and the presenting of one document.
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/dlst.h>
#include <zyn/docsource.h>
#include <zyn/filterop.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/kdb.h>
#include <zyn/kgw.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/paths.h>
#include <zyn/strutil.h>
#include <zyn/tstr.h>

#include "api/api_lib.h"
#include "api/docsource_lib.h"
#include "collection/collection_lib.h"

namespace {

Gsv* GsvOfSession(ZynSession* session) {
  // Passes a null session on as a null Gsv, which zynDocArgImport then reports as ZYN_E_VALUE.
  return session != nullptr ? ZynSessionGetGsv(session) : nullptr;
}

// The walk holds the address of the link rather than of the node, so the head of the session's
// list and a later entry are removed the same way. A source that is not in the list leaves the
// list unchanged.
void Unlink(ZynDocSource* source) {
  ZynSession* session = source->session;
  if (session == nullptr) return;
  for (ZynDocSource** p = &session->sources; *p != nullptr; p = &(*p)->next) {
    if (*p == source) {
      *p = source->next;
      break;
    }
  }
  source->next = nullptr;
}

// Frees what the source holds and the source itself.
void Destroy(Gsv* gsv, ZynDocSource* source) {
  // The source leaves the session's list before anything is freed, so the list does not lead to a
  // half-freed object.
  Unlink(source);
  // A collection source borrows the kernel's session-key list, which others use too, so only a
  // list opened by zynDocSourceNew is freed. It goes before the table and the gateway session
  // because it was opened with pointers to both.
  if (source->list != nullptr && source->owns_list) DlstObjFree(gsv, source->list);
  source->list = nullptr;
  // The table was opened on the gateway session and therefore has to go before it.
  if (source->table != nullptr) KgwTableFree(gsv, source->table);
  if (source->gateway != nullptr) KgwSessionFree(gsv, source->gateway);
  HEAP_free(gsv, nullptr, source->style);
  zynObjFree(gsv, nullptr, source);
}

// Destroys the source whatever its reference count says, unlike zynDocSourceUnref. It is reached
// through the object-free hook set by zynDocSourceFamilyStart.
int Teardown(Gsv* gsv, void* object) {
  Destroy(gsv, static_cast<ZynDocSource*>(object));
  return 0;
}

// Copies onto the default (null) heap, the same one Destroy names when it frees the style.
char* HeapCopy(Gsv* gsv, const char* text) {
  return HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
}

// The style directory: the given one (already imported), else "style" below the collection's
// folder or the core's data path. Null with the status in *status.
char* StyleDir(Gsv* gsv, ZynSession* session, const char* given, ZynCollection* collection,
               int* status) {
  *status = 0;
  char path[IO_NAME_SIZE];
  if (given != nullptr) {
    // The test includes equality because the terminating NUL needs a byte: the longest accepted
    // path has IO_NAME_SIZE - 1 characters.
    if (strlen(given) >= sizeof path) {
      *status = ZYN_E_TOO_LONG;
      return nullptr;
    }
    memcpy(path, given, strlen(given) + 1);
  } else {
    // A collection's style folder lies in its folder (the resolved name, as its own style
    // paths are made).
    const char* base =
        collection != nullptr
            ? (collection->name != nullptr ? collection->name : collection->given_path)
            : session->core->data_path;
    if (base == nullptr) base = "";
    // A base of "data/col" gives "data/col/style"; an empty base gives "/style".
    if (STR_sprintf(gsv, path, sizeof path, "%s/%s", base, "style") < 0) {
      *status = ZYN_E_TOO_LONG;
      return nullptr;
    }
  }
  // The directory must already exist when the source is made; any answer other than 1 is reported
  // with the path and ends the creation.
  if (IO_isdir(gsv, path) != 1) {
    MSG_message(gsv, MCLASS_ERROR, DOCSRC_E_STYLE_DIR, path);
    *status = ZYN_E_FAILED;
    return nullptr;
  }
  // The path is still in a stack buffer, and a given style is freed by ZynDocSourceNew once the
  // source is made, so the source needs a copy of its own.
  char* copy = HeapCopy(gsv, path);
  if (copy == nullptr) *status = ZYN_E_MEMORY;
  return copy;
}

void FreeText(Gsv* gsv, HEAP* heap, const void* text) {
  if (text != nullptr) HEAP_free_huge(gsv, heap, const_cast<void*>(text));
}

// Whether the session may see the document of the session key: its partition's "_SECURITY"
// value against the session's security word.
bool Visible(Gsv* gsv, ZynSession* session, uint32_t id) {
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  // The session key is split into a partition and an offset within it; every later test works on
  // that pair.
  if (PartSesFind(gsv, id, &part, &offset) != 0 || part == nullptr) return false;
  // Offsets start at 0, so a partition with doc_count 10 accepts 0 to 9.
  if (offset >= part->doc_count) return false;
  // A negative visible sets no limit. Otherwise it is an exclusive bound: with visible 4, offsets
  // 0 to 3 pass and 4 is refused.
  if (part->visible >= 0 && offset >= part->visible) return false;
  if (PartDbsOpen(gsv, part, PART_LEVEL_DDD) < 0 || part->view.documents == nullptr) return false;
  int32_t security = 0;
  // A partition without the field skips the read and leaves the value at 0, which still goes
  // through the security test. A field that exists but cannot be read refuses the document.
  if (KDBN_id_quiet(gsv, part->view.documents, "_SECURITY") >= 0 &&
      KDBN_read_integer(gsv, part->view.documents, "_SECURITY", offset, &security) != 0)
    return false;
  // A session without a security word sees every document that is not deleted.
  return TpOp_security_okay(gsv, session->security_number, static_cast<uint32_t>(security)) != 0;
}

}  // namespace

void zynDocSourceFamilyStart(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_DOCSOURCE)] = Teardown;
}

// Empties the slot that zynDocSourceFamilyStart filled; from then on Teardown cannot be reached
// through the hook.
void zynDocSourceFamilyStop(Gsv* gsv) {
  gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_DOCSOURCE)] = nullptr;
}

extern "C" {

// Expects the session and record to be checked and r->style to be converted already. The object is
// linked into the session first and filled afterwards, and from there each failure ends in
// Destroy. That function tests list, table and gateway, so members not yet filled must read as
// null, which relies on zynObjNew returning zeroed memory.
ZYN_API int zynDocSourceNew(Gsv* gsv, ZynSession* session, const ZynDocSourceNewArg* r,
                            ZynDocSource** out) {
  *out = nullptr;
  if (r->kind < ZYN_DOC_TEXT || r->kind > ZYN_DOC_COLLECTION) return ZYN_E_VALUE;
  auto* s =
      static_cast<ZynDocSource*>(zynObjNew(gsv, nullptr, sizeof(ZynDocSource), ZYN_TYPE_DOCSOURCE));
  if (s == nullptr) return ZYN_E_MEMORY;
  s->object.parent = session;
  s->session = session;
  s->next = session->sources;
  session->sources = s;
  s->kind = r->kind;
  s->collection = r->collection;
  int status = 0;
  s->style = StyleDir(gsv, session, r->style, r->collection, &status);
  if (status == 0 && r->kind == ZYN_DOC_REGISTRY) {
    char registry[IO_NAME_SIZE];
    // A style directory "data/style" gives the registry "data/style/style.kgw". The chain stops at
    // the first step that fails, and whatever the earlier steps opened stays in the source for
    // Destroy.
    if (STR_sprintf(gsv, registry, sizeof registry, "%s/%s.%s", s->style, "style", "kgw") < 0) {
      status = ZYN_E_TOO_LONG;
    } else if (KgwSessionNew(gsv, session, &s->gateway, registry, nullptr, nullptr, 0) < 0) {
      status = ZYN_E_FAILED;
    } else if (KgwTableNew(gsv, s->gateway, &s->table, "DOCUMENTS", 0) < 0) {
      status = ZYN_E_FAILED;
    }
  }
  if (status == 0 && r->kind != ZYN_DOC_COLLECTION) {
    DlstDocSrcOpenArgs open{};
    open.kind = r->kind;
    open.path = s->style;
    // Both pointers are set for the registry kind only; for the other kinds they are passed as 0.
    open.words[0] = reinterpret_cast<uintptr_t>(s->gateway);
    open.words[1] = reinterpret_cast<uintptr_t>(s->table);
    open.words[2] = reinterpret_cast<uintptr_t>(session);
    DlstDocSrc* list = nullptr;
    if (DlstDocSrcOpen(gsv, &list, &open) != 0) {
      status = ZYN_E_FAILED;
    } else {
      // Stored as the embedded general list; zynDocSourceDocOpen and zynDocSourceDocClose cast it
      // back to DlstDocSrc, so that member must stay first in the structure.
      s->list = &list->list;
      s->owns_list = 1;
    }
  } else if (status == 0) {
    // This list is borrowed: owns_list stays 0, which keeps Destroy and zynDocSourceDocClose from
    // touching it.
    s->list = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
    if (s->list == nullptr) status = ZYN_E_FAILED;
  }
  if (status != 0) {
    Destroy(gsv, s);
    return status;
  }
  // The creator's reference, given up through ZynDocSourceFree; each document stream on the source
  // adds one of its own.
  s->refs = 1;
  *out = s;
  return 0;
}

ZYN_API int zynDocArgImport(ZynSession* session, HEAP* heap, ZynDocArg* copy,
                            const ZynDocArg* argument) {
  Gsv* gsv = GsvOfSession(session);
  if (gsv == nullptr || copy == nullptr || argument == nullptr) return ZYN_E_VALUE;
  *copy = *argument;
  // The pointers taken over by the structure copy are cleared at once. Otherwise an early return
  // would leave the caller's memory in the copy, and zynDocArgFree would free it.
  copy->field_count = 0;
  copy->fields = nullptr;
  copy->value = nullptr;
  CSetCharMap* map = session->charmap;
  int status = 0;
  switch (argument->kind) {
    case ZYN_DOC_TEXT:
      if (argument->value == nullptr) return ZYN_E_MISSING;
      copy->value = CSetStrImportLenX(gsv, heap, 0, map, static_cast<const char*>(argument->value),
                                      argument->count);
      if (copy->value == nullptr) return ZYN_E_FAILED;
      // The converted text's own length: conversion may change it (and a NUL ends the text).
      copy->count = static_cast<uint32_t>(strlen(static_cast<const char*>(copy->value)));
      break;
    case ZYN_DOC_STRING:
    case ZYN_DOC_REGISTRY:
      // A missing registry value is let through here and refused later, when zynDocSourceDocOpen
      // returns ZYN_E_MISSING.
      if (argument->value == nullptr) {
        if (argument->kind == ZYN_DOC_STRING) return ZYN_E_MISSING;
        break;
      }
      copy->value = CSetStrImportX(gsv, heap, 0, map, static_cast<const char*>(argument->value));
      if (copy->value == nullptr) return ZYN_E_FAILED;
      break;
    case ZYN_DOC_TOKENS: {
      // Only the low 16 bits count: 0x10002 means 2 tokens. zynDocArgFree applies the same mask.
      const uint32_t n = argument->count & 0xFFFF;
      copy->count = n;
      if (n == 0) break;
      if (argument->value == nullptr) return ZYN_E_VALUE;
      auto* tokens = static_cast<ZynToken**>(
          HEAP_alloc_huge(gsv, heap, n * static_cast<uint32_t>(sizeof(ZynToken*)), HEAP_NO_COLOR));
      if (tokens == nullptr) return ZYN_E_MEMORY;
      // The loop may stop early, and zynDocArgFree then walks all n slots, so those not reached
      // must be null.
      memset(tokens, 0, n * sizeof(ZynToken*));
      auto* const* given = static_cast<ZynToken* const*>(argument->value);
      for (uint32_t i = 0; i < n && status == 0; ++i) {
        if (given[i] == nullptr || TokenCopy(gsv, &tokens[i], given[i], heap) != 0) {
          tokens[i] = nullptr;
          status = given[i] == nullptr ? ZYN_E_VALUE : ZYN_E_FAILED;
        }
      }
      // Set even after a failed token, so that the cleanup below finds the array and the tokens
      // already copied.
      copy->value = tokens;
      break;
    }
    default:
      // A collection document's key is converted; its id goes as it is.
      if (argument->value != nullptr) {
        copy->value = CSetStrImportX(gsv, heap, 0, map, static_cast<const char*>(argument->value));
        if (copy->value == nullptr) return ZYN_E_FAILED;
      }
      break;
  }
  if (status == 0 && argument->field_count != 0 && argument->fields != nullptr) {
    auto* fields = static_cast<ZynDocField*>(HEAP_alloc_huge(
        gsv, heap, argument->field_count * static_cast<uint32_t>(sizeof(ZynDocField)),
        HEAP_NO_COLOR));
    if (fields == nullptr) status = ZYN_E_MEMORY;
    // Counted apart from i because fields without a name are dropped: of three fields with the
    // second unnamed, slots 0 and 1 are filled and field_count becomes 2.
    uint16_t kept = 0;
    for (uint16_t i = 0; status == 0 && i < argument->field_count; ++i) {
      const ZynDocField& f = argument->fields[i];
      if (f.name == nullptr) continue;
      ZynDocField c{};
      c.name = CSetStrImportX(gsv, heap, 0, map, f.name);
      c.value = f.value;
      if (c.name != nullptr && f.text != nullptr)
        c.text = CSetStrImportX(gsv, heap, 0, map, f.text);
      if (c.name == nullptr || (f.text != nullptr && c.text == nullptr)) {
        // This entry is not in the array yet, so the cleanup below would miss its name. Its text
        // is null whenever this branch is taken.
        FreeText(gsv, heap, c.name);
        status = ZYN_E_FAILED;
        break;
      }
      fields[kept++] = c;
    }
    // Also done after a failure: kept covers just the finished entries, so zynDocArgFree does not
    // read uninitialised slots.
    copy->fields = fields;
    copy->field_count = kept;
  }
  if (status != 0) {
    // The token count of a partly copied array still names every slot (null ones are skipped).
    zynDocArgFree(gsv, heap, copy);
  }
  return status;
}

// The heap must be the one given to zynDocArgImport. The pointers are cleared at the end, so a
// second call on the same copy finds nothing to free.
ZYN_API void zynDocArgFree(Gsv* gsv, HEAP* heap, ZynDocArg* copy) {
  if (copy == nullptr) return;
  if (copy->fields != nullptr) {
    for (uint16_t i = 0; i < copy->field_count; ++i) {
      FreeText(gsv, heap, copy->fields[i].name);
      FreeText(gsv, heap, copy->fields[i].text);
    }
    HEAP_free_huge(gsv, heap, const_cast<ZynDocField*>(copy->fields));
  }
  if (copy->kind == ZYN_DOC_TOKENS && copy->value != nullptr) {
    auto* tokens = static_cast<ZynToken**>(const_cast<void*>(copy->value));
    for (uint32_t i = 0; i < (copy->count & 0xFFFF); ++i)
      if (tokens[i] != nullptr) TokenFree(tokens[i]);
    HEAP_free_huge(gsv, heap, tokens);
  } else {
    FreeText(gsv, heap, copy->value);
  }
  copy->fields = nullptr;
  copy->field_count = 0;
  copy->value = nullptr;
}

// For a collection source the entry is the document's session key and nothing is opened; for the
// other kinds a new document is added to the source's list and the entry is its number there. Both
// results are reset first, so a failure leaves a null list and entry 0.
ZYN_API int zynDocSourceDocOpen(Gsv* gsv, ZynDocSource* source, const ZynDocArg* a, DlstObj** list,
                                uint32_t* entry) {
  if (list != nullptr) *list = nullptr;
  if (entry != nullptr) *entry = 0;
  if (source == nullptr || a == nullptr || list == nullptr || entry == nullptr) return ZYN_E_VALUE;
  if (a->kind != source->kind || a->target != 0) return ZYN_E_VALUE;
  if (a->kind == ZYN_DOC_COLLECTION) {
    uint32_t id = a->count;
    // A key takes precedence over an id: when value is set, count is ignored and the id comes from
    // ZynMapKey. With neither, the argument is refused.
    if (a->value != nullptr || id == 0) {
      if (a->value == nullptr) return ZYN_E_MISSING;
      const char* key = static_cast<const char*>(a->value);
      // A key added since the collection's partitions were loaded is found after one reload.
      if (ZynMapKey(gsv, source->collection, key, &id) != 0) {
        if (source->collection != nullptr)
          zynPddLoad(source->collection);
        else
          zynPddReload(source->session->core);
        if (ZynMapKey(gsv, source->collection, key, &id) != 0) return ZYN_E_NO_DOCUMENT;
      }
    }
    // Named by id or by key, the document passes the session's security test; a refusal reads
    // as no such document.
    if (!Visible(gsv, source->session, id)) return ZYN_E_NO_DOCUMENT;
    *list = source->list;
    *entry = id;
    return 0;
  }
  // Tokens are exempt because an empty token list is imported with a null value.
  if (a->value == nullptr && a->kind != ZYN_DOC_TOKENS) return ZYN_E_MISSING;
  auto* src = reinterpret_cast<DlstDocSrc*>(source->list);
  DlstDocSrcField* fields = nullptr;
  if (a->field_count != 0) {
    // A temporary array in the kernel's field layout. It is freed right after DlstDocSrcDocNew
    // returns, but the names and texts it points to still belong to the caller's argument.
    fields = static_cast<DlstDocSrcField*>(HEAP_alloc_huge(
        gsv, nullptr, a->field_count * static_cast<uint32_t>(sizeof *fields), HEAP_NO_COLOR));
    if (fields == nullptr) return ZYN_E_MEMORY;
    for (uint16_t i = 0; i < a->field_count; ++i)
      fields[i] = {a->fields[i].name, a->fields[i].text, a->fields[i].value};
  }
  DlstDocSrcDocArgs d{};
  d.field_count = a->field_count;
  d.fields = fields;
  d.kind = source->kind;
  d.form = source->kind;
  d.data = a->value;
  d.length = a->count;
  d.second = a->kind == ZYN_DOC_TOKENS ? 0 : a->more;
  // Starts at -1 so that a call which reports success without giving a number is still treated as
  // a failure.
  int32_t number = -1;
  const int rc = DlstDocSrcDocNew(gsv, src, &number, &d);
  HEAP_free_huge(gsv, nullptr, fields);
  if (rc != 0 || number < 0) return ZYN_E_FAILED;
  *list = source->list;
  *entry = static_cast<uint32_t>(number);
  return 0;
}

ZYN_API int zynDocSourceDocClose(Gsv* gsv, ZynDocSource* source, uint32_t entry) {
  if (source == nullptr) return ZYN_E_VALUE;
  // Opening a collection document created nothing in the list, so there is nothing to undo.
  if (source->kind == ZYN_DOC_COLLECTION || !source->owns_list) return 0;
  return DlstDocSrcDocFree(gsv, reinterpret_cast<DlstDocSrc*>(source->list),
                           static_cast<int32_t>(entry)) == 0
             ? 0
             : ZYN_E_FAILED;
}

ZYN_API void zynDocSourceRef(ZynDocSource* source) {
  if (source != nullptr) ++source->refs;
}

// With one stream open the count is 2: the creator's release leaves 1 and the stream's release
// destroys the source. The caller must not use the pointer after giving up its reference.
ZYN_API void zynDocSourceUnref(Gsv* gsv, ZynDocSource* source) {
  if (source == nullptr) return;
  if (--source->refs < 1) Destroy(gsv, source);
}

// The returned string belongs to the source and lasts only as long as the source does.
ZYN_API int zynDocSourceStyleDir(Gsv*, ZynDocSource* source, const char** dir) {
  if (dir != nullptr) *dir = nullptr;
  // Asked of the registry first: callers hand in handles the application gave them.
  if (dir == nullptr || zynCheckObject(source, ZYN_TYPE_DOCSOURCE) != 0) return -2;
  *dir = source->style;
  return 0;
}

ZYN_API int16_t ZynDocSourceNew(ZynSession* session, ZynDocSource** out,
                                const ZynDocSourceNewArg* record) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  if (int status = zynCheckObject(session, ZYN_TYPE_SESSION)) return static_cast<int16_t>(status);
  if (zynCheckRecord(record, sizeof(ZynDocSourceNewArg), sizeof(ZynDocSourceNewArg)) != 0)
    return ZYN_E_RECORD;
  if (record->collection != nullptr) {
    if (int status = zynCheckObject(record->collection, ZYN_TYPE_COLLECTION))
      return static_cast<int16_t>(status);
  }
  // Checked before the semaphore is taken.
  if (record->kind == ZYN_DOC_COLLECTION && record->collection == nullptr) return ZYN_E_MISSING;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  // The session was checked before the gate was entered and is checked again now that it is held,
  // as it may have changed while waiting.
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  // A local copy, so that the converted style can replace the pointer without writing to the
  // caller's record.
  ZynDocSourceNewArg r = *record;
  int status = 0;
  char* style = nullptr;
  // The two exclude each other, since a collection brings its own style folder.
  if (r.style != nullptr && r.collection != nullptr) {
    status = ZYN_E_VALUE;
  } else if (r.style != nullptr) {
    style = CSetStrImport(gsv, session->charmap, r.style);
    if (style == nullptr) status = ZYN_E_MEMORY;
    r.style = style;
  }
  ZynDocSource* source = nullptr;
  if (status == 0) status = zynDocSourceNew(gsv, session, &r, &source);
  // StyleDir has made its own copy by now, so the converted text is no longer needed, whether or
  // not the creation succeeded.
  if (style != nullptr) CSetStrFree(gsv, style);
  const int16_t result = ApiFinish(gate, gsv, core, status);
  if (result >= 0) *out = source;
  return result;
}

ZYN_API int16_t ZynDocSourceFree(ZynDocSource* source) {
  Gsv* gsv = FrameGsvOf(source, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, source, ZYN_TYPE_DOCSOURCE))
    return static_cast<int16_t>(status);
  // The creator's reference goes once: a second free of a source that users keep alive is a
  // free of a handle the caller no longer holds.
  if (source->released) return ZYN_E_HANDLE;
  if (int status = zynCheckSession(source->session)) return static_cast<int16_t>(status);
  // Fetched before the release, because the source may be destroyed by the time ApiFinish needs
  // the core.
  ZynCore* core = source->session->core;
  int status = 0;
  // On 0 this call neither marks nor releases the source. Otherwise released is set before the
  // reference is dropped, since the drop may free the object.
  if (zynSessionDeferFree(core, source->session, source) != 0) {
    source->released = 1;
    zynDocSourceUnref(gsv, source);
  }
  return ApiFinish(gate, gsv, core, status);
}

}  // extern "C"
