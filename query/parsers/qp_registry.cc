// The query-parser registry: configuration text with the root keyword "qparsers", one
// "qparser" block per parser living in an outside driver and a "freetext" keyword naming the
// default free-text parser.
//
// A registry comes with the installation's data, so it is read as untrusted data (no commands,
// no includes outside its folder); its "dda" texts are driver specifications, which the driver
// layer resolves only to bare library names in the installation's platform folder.
#include <cstring>

#include <zyn/cdb.h>
#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/qparser.h>
#include <zyn/search.h>
#include "runtime/locale/loc_lib.h"

namespace {

enum Id { kRoot = 1, kQparser, kDescription, kConfig, kDda, kFreetext };

const CdbKwDesc kDescriptionKw = {"description", kDescription, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kConfigKw = {"config", kConfig, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kDdaKw = {"dda", kDda, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc* const kParserChildren[] = {&kDescriptionKw, &kConfigKw, &kDdaKw, nullptr};
const CdbKwDesc kQparserKw = {"qparser",       kQparser,      1, 1, CdbArgsString,
                              kParserChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc kFreetextKw = {"freetext", kFreetext, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc* const kRootChildren[] = {&kQparserKw, &kFreetextKw, nullptr};
const CdbKwDesc kRootKw = {"qparsers", kRoot, 0, 0, nullptr, kRootChildren, 0, 0};
const CdbKwDesc* const kSchema[] = {&kRootKw, nullptr};

const char* Arg(Gsv* gsv, CdbNode* node) {
  return reinterpret_cast<const char*>(CDB_get_argval(gsv, node, 1));
}

char* Copy(Gsv* gsv, HEAP* heap, const char* text) {
  return text != nullptr ? HEAP_strcpy_big(gsv, heap, text, HEAP_NO_COLOR) : nullptr;
}

void FreeText(Gsv* gsv, HEAP* heap, char* text) {
  if (text != nullptr) HEAP_free_huge(gsv, heap, text);
}

// One entry from a "qparser" block; null when memory fails.
QParserRegEntry* Entry(Gsv* gsv, HEAP* heap, CdbNode* block, bool* ok) {
  auto* e =
      static_cast<QParserRegEntry*>(HEAP_alloc(gsv, heap, sizeof(QParserRegEntry), HEAP_NO_COLOR));
  if (e == nullptr) {
    *ok = false;
    return nullptr;
  }
  memset(e, 0, sizeof *e);
  e->name = Copy(gsv, heap, Arg(gsv, block));
  *ok = e->name != nullptr;
  for (CdbNode* c = CDB_nextchildkw(gsv, block, nullptr, 0); *ok && c != nullptr;
       c = CDB_nextchildkw(gsv, block, c, 0)) {
    char** field = c->id == kDescription ? &e->description
                   : c->id == kConfig    ? &e->config
                   : c->id == kDda       ? &e->driver
                                         : nullptr;
    if (field == nullptr) continue;
    char* copy = Copy(gsv, heap, Arg(gsv, c) != nullptr ? Arg(gsv, c) : "");
    if (copy == nullptr) {
      *ok = false;
      break;
    }
    FreeText(gsv, heap, *field);  // a later keyword of the same name wins
    *field = copy;
  }
  return e;
}

void FreeEntry(Gsv* gsv, HEAP* heap, QParserRegEntry* e) {
  FreeText(gsv, heap, e->name);
  FreeText(gsv, heap, e->description);
  FreeText(gsv, heap, e->driver);
  FreeText(gsv, heap, e->config);
  HEAP_free(gsv, heap, e);
}

}  // namespace

extern "C" {

ZYN_API int QParserRegRead(Gsv* gsv, HEAP* heap, QParserRegList** out, const char* directory) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* list =
      static_cast<QParserRegList*>(HEAP_alloc(gsv, heap, sizeof(QParserRegList), HEAP_NO_COLOR));
  if (list == nullptr) return -2;
  *list = QParserRegList{heap, nullptr, nullptr};

  char path[IO_NAME_SIZE];
  bool found;
  if (directory != nullptr) {
    found = STR_sprintf(gsv, path, sizeof path, "%s/%s.%s", directory, "zyn20", "qp") > 0 &&
            IO_isfile(gsv, path) == 1;
  } else {
    found = IO_findfile(gsv, nullptr, "zyn20.qp", path, 2) == 0 && IO_isfile(gsv, path) == 1;
  }
  if (!found) {
    *out = list;
    return 0;
  }

  CDB* tree = nullptr;
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &tree, path, QP_E_REGISTRY_FILE, kSchema, &root, "qparsers",
                        CDB_READ_UNTRUSTED) < 0) {
    QParserRegFree(gsv, list);
    return -2;
  }
  bool ok = true;
  QParserRegEntry** tail = &list->first;
  const char* freetext = nullptr;
  for (CdbNode* c = root != nullptr ? CDB_nextchildkw(gsv, root, nullptr, 0) : nullptr;
       ok && c != nullptr; c = CDB_nextchildkw(gsv, root, c, 0)) {
    if (c->id == kFreetext) {
      freetext = Arg(gsv, c);
      continue;
    }
    if (c->id != kQparser) continue;
    QParserRegEntry* e = Entry(gsv, heap, c, &ok);
    if (e == nullptr) break;
    if (!ok) {
      FreeEntry(gsv, heap, e);
      break;
    }
    if (e->driver == nullptr) {
      MSG_message(gsv, MCLASS_WARNING, QP_E_NO_DDA, e->name);
      FreeEntry(gsv, heap, e);
      continue;
    }
    *tail = e;
    tail = &e->next;
  }
  // The last entry whose name equals the "freetext" text (ignoring case) is the default.
  if (ok && freetext != nullptr) {
    KduLocale* locale = LocSessionLocale(gsv);
    for (QParserRegEntry* e = list->first; e != nullptr; e = e->next)
      if (locStricmp(locale, e->name, freetext) == 0) list->freetext = e;
    if (list->freetext == nullptr) MSG_message(gsv, MCLASS_WARNING, QP_E_NO_FREETEXT, freetext);
  }
  CDB_destroy(gsv, tree);
  if (!ok) {
    QParserRegFree(gsv, list);
    return -2;
  }
  *out = list;
  return 0;
}

ZYN_API int QParserRegFree(Gsv* gsv, QParserRegList* list) {
  if (list == nullptr) return 0;
  HEAP* heap = list->heap;
  for (QParserRegEntry* e = list->first; e != nullptr;) {
    QParserRegEntry* next = e->next;
    FreeEntry(gsv, heap, e);
    e = next;
  }
  HEAP_free(gsv, heap, list);
  return 0;
}

}  // extern "C"
