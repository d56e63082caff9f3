// Document lists over gateways: the list types of a session (DlstSrvInit), the partition view
// of an entry (DlstSrvRead), the "Generic-KDB" list over one record-database table, the gateway
// document-source kind, and ZynKgwDocRead, through which a gateway's code reads fields of the
// document it is asked to open.
#include <string.h>

#include <initializer_list>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "api/frame/frame_lib.h"
#include "docpipe/gateways/kgw_internal.h"
#include "retrieval/lists/dlst_lib.h"

namespace {

// ---- "Generic-KDB". ----

struct XgenList {
  // The head stays first, because Xgen turns a DlstObj pointer into this record by a plain cast.
  DlstObj head;
  KgwPartView view;  // the table and the list's size
  // May be null. Then GatewayHas is false for every field and the list answers from the table
  // alone.
  KgwBinding* collection;
};

// Valid only for a list made with room for the whole record, as KgwXgenOpen does by passing
// sizeof(XgenList).
XgenList* Xgen(DlstObj* list) {
  return reinterpret_cast<XgenList*>(list);
}

// Codes 19 to 22 all answer the document count. Any other code returns -2 and leaves 0 in value.
int XgenGetInfo(Gsv*, DlstObj* list, uint32_t code, uintptr_t* value) {
  if (value != nullptr) *value = 0;
  if (code < 19 || code > 22) return -2;
  if (value != nullptr) *value = Xgen(list)->view.count;
  return 0;
}

// The list is one partition, so the entry number is also the document number in it. With a count
// of 3, entry 2 gives document 2 and entry 3 gives -2. The part handed out points into the list
// record itself, so it must not be used after the list is gone. The cast to 16 bits loses nothing,
// since entry is below a 16-bit count.
int XgenGetPart(Gsv*, DlstObj* list, uint32_t entry, void** part, uint16_t* document) {
  if (part != nullptr) *part = nullptr;
  if (document != nullptr) *document = 0;
  XgenList* x = Xgen(list);
  if (entry >= x->view.count) return -2;
  if (part != nullptr) *part = &x->view;
  if (document != nullptr) *document = static_cast<uint16_t>(entry);
  return 0;
}

// True when the collection's gateway table lists the field. It guards the calls of KgwFieldAccess
// in XgenAccess, so a missing collection or gateway table falls back to the record table.
bool GatewayHas(Gsv* gsv, KgwBinding* c, const char* field) {
  return c != nullptr && c->table != nullptr && KgwFieldFind(gsv, c->table, field) != nullptr;
}

// Folds the record database's results into the list convention: any negative becomes -2, anything
// else 0.
int Status(int r) {
  return r < 0 ? -2 : 0;
}

// Serves one field of one document from one of two sources: the gateway, through KgwFieldAccess,
// or the record table. The source is chosen first, and the switch below handles the table alone.
// The record number in the table equals the entry number.
int XgenAccess(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, uint16_t op,
               DlstAccessDesc* desc) {
  XgenList* x = Xgen(list);
  if (entry >= x->view.count || field == nullptr || desc == nullptr) return -2;
  KgwBinding* c = x->collection;
  // For "DOC" the gateway is preferred even when the table has a field of that name. For other
  // names the order is reversed: the gateway is asked only when the collection's own fields lack
  // the name and the gateway table has it.
  if (strcmp(field, "DOC") == 0) {
    if (GatewayHas(gsv, c, field))
      return KgwFieldAccess(gsv, list, entry, c, nullptr, field, op, desc);
  } else if (c != nullptr && (c->fields == nullptr || KDBN_id_quiet(gsv, c->fields, field) < 0) &&
             GatewayHas(gsv, c, field)) {
    return KgwFieldAccess(gsv, list, entry, c, nullptr, field, op, desc);
  }
  KdbHandle* db = x->view.documents;
  // A type query with report 0 takes the quiet lookup, so a caller can probe for a field. Every
  // other request uses KDBN_id.
  bool quiet = op == DLST_OP_TYPE && desc->report == 0;
  int id = quiet ? KDBN_id_quiet(gsv, db, field) : KDBN_id(gsv, db, field);
  if (id < 0) return -2;
  auto record = static_cast<int32_t>(entry);
  // The record database takes an int, so a larger size is cut to INT32_MAX here. Without the
  // limit, 0x80000000 would arrive as a negative size.
  int size = desc->size > INT32_MAX ? INT32_MAX : static_cast<int>(desc->size);
  switch (op) {
    case DLST_OP_TYPE:
      // Only the upper four bits name the type class: a type of 0x23 is reported as 0x20.
      desc->type = static_cast<uint8_t>(KDBF_type(gsv, db, id) & 0xF0);
      return 0;
    case DLST_OP_SIZE: {
      int32_t n = KDBF_entry_size(gsv, db, id, record);
      // A negative size is an error and is not stored, as the unsigned value would show it as a
      // huge length.
      if (n < 0) return -2;
      desc->value = static_cast<uint32_t>(n);
      return 0;
    }
    case DLST_OP_RD_INT: {
      // Starts at 0 so that desc->value is defined even when the read fails without giving a
      // number.
      int32_t v = 0;
      int r = KDBF_read_integer(gsv, db, id, record, &v);
      desc->value = static_cast<uint32_t>(v);
      return Status(r);
    }
    case DLST_OP_WR_INT:
      return Status(KDBF_write_integer(gsv, db, id, record, static_cast<int32_t>(desc->value)));
    case DLST_OP_RD_PRN:
      // Printed text needs room for at least its end byte. The buffer is emptied first, so a read
      // that fails before writing leaves an empty string.
      if (desc->buffer == nullptr || size <= 0) return -2;
      desc->buffer[0] = '\0';
      return Status(KDBF_read_printed(gsv, db, id, record, desc->buffer, size,
                                      static_cast<int>(desc->print_option)));
    case DLST_OP_WR_PRN:
      return Status(
          KDBF_write_printed(gsv, db, id, record, desc->input != nullptr ? desc->input : ""));
    case DLST_OP_RD_BIN:
      if (desc->buffer == nullptr) return -2;
      return Status(KDBF_read_huge(gsv, db, id, record, desc->buffer, size));
    case DLST_OP_WR_BIN:
      return Status(KDBF_write_huge(gsv, db, id, record, desc->input != nullptr ? desc->input : "",
                                    desc->input != nullptr ? size : 0));
    case DLST_OP_RD_TSTR:
      desc->stream = nullptr;
      return Status(KDBF_read_stream(gsv, &desc->stream, db, id, record, desc->stream_mode));
    case DLST_OP_RD_FNAME:
      if (desc->buffer == nullptr || size <= 0) return -2;
      desc->buffer[0] = '\0';
      return Status(KDBF_dispatch_fname(gsv, db, id, record, desc->buffer, size));
    // Gives type and value in one request. Signed, unsigned and both date classes come back in
    // desc->value and need no buffer; every other class fills the buffer and fails without one.
    // The caller must look at desc->type to know which of the two holds the answer.
    case DLST_OP_TYPE_READ: {
      desc->type = static_cast<uint8_t>(KDBF_type(gsv, db, id) & 0xF0);
      uint8_t cls = desc->type;
      if (cls == DLST_VT_SIGNED || cls == DLST_VT_UNSIGNED || cls == DLST_VT_DATE ||
          cls == DLST_VT_XDATE) {
        int32_t v = 0;
        int r = KDBF_read_integer(gsv, db, id, record, &v);
        desc->value = static_cast<uint32_t>(v);
        return Status(r);
      }
      if (desc->buffer == nullptr || size <= 0) return -2;
      desc->buffer[0] = '\0';
      if (cls == DLST_VT_FLOAT)
        return Status(KDBF_read_entry(gsv, db, id, record, desc->buffer, size));
      return Status(KDBF_read_printed(gsv, db, id, record, desc->buffer, size,
                                      static_cast<int>(desc->print_option)));
    }
    default:
      UTL_internal_error(gsv, 2, "Generic Access mode %d", static_cast<int>(op));
      return -2;
  }
}

// Members not set here stay zero, the method pointers included. GenericType builds on this and
// fills in its three methods.
constexpr DlstType Type(uint32_t code, uint32_t base, uint32_t flags, const char* name) {
  DlstType t{};
  t.code = code;
  t.base = base;
  t.flags = flags;
  t.name = name;
  return t;
}

constexpr DlstType GenericType() {
  DlstType t = Type(DLST_TYPE_GENERIC_KDB, 0, DLST_FLAT, "Generic-KDB");
  t.get_info = XgenGetInfo;
  t.get_part = XgenGetPart;
  t.access = XgenAccess;
  return t;
}

const DlstType kDefaultType = Type(DLST_TYPE_DEFAULT, 0, DLST_KEYED, nullptr);
const DlstType kGenericType = GenericType();
// The types of the index and the result lists: codes, bases and flags, the default methods
// until their packages register their own.
const DlstType kFlatType =
    Type(DLST_TYPE_FLAT_LIST, DLST_TYPE_PARTITION_KEY, DLST_FLAT, "FlatList");
const DlstType kSesKeyType =
    Type(DLST_TYPE_SRV_SES_KEY, DLST_TYPE_PARTITION_KEY, DLST_KEYED, "SrvSesKey");
const DlstType kPrimaryType =
    Type(DLST_TYPE_PRIMARY_KEY, DLST_TYPE_SRV_SES_KEY, DLST_KEYED, "PrimaryKey");
const DlstType kPartitionType =
    Type(DLST_TYPE_PARTITION_KEY, DLST_TYPE_SRV_SES_KEY, DLST_KEYED, "PartitionKey");
const DlstType kResultType = Type(DLST_TYPE_RESULT_KEY, 0, DLST_KEYED, "ResultKey");

// ---- The gateway document-source kind (4). ----

struct GwSource {
  // First for the same reason as in XgenList: the kind's methods receive a DlstDocSrc pointer and
  // cast it to GwSource.
  DlstDocSrc head;
  ZynSession* session;  // the opening session
  uintptr_t first;      // the first kind-specific open word
  KgwTable* table;      // the gateway table
};

struct GwDoc {
  DlstSrcDoc head;
  // The document's own copy of its key, on the source's heap. GwDocNew makes it and GwDocFree
  // releases it.
  char* key;
};

// The words have a fixed order that the opener must follow: first word, gateway table, session.
// The pointers are only borrowed, which is why the kind needs no close method.
int GwOpen(Gsv*, DlstDocSrc* source, const DlstDocSrcOpenArgs* args) {
  auto* s = reinterpret_cast<GwSource*>(source);
  s->first = args->words[0];
  s->table = reinterpret_cast<KgwTable*>(args->words[1]);
  s->session = reinterpret_cast<ZynSession*>(args->words[2]);
  return 0;
}

int GwDocNew(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document, const DlstDocSrcDocArgs* args) {
  auto* d = reinterpret_cast<GwDoc*>(document);
  const char* key = static_cast<const char*>(args->data);
  // A null key is stored as an empty string, so a null result can only mean that the copy failed.
  d->key = HEAP_strcpy_big(gsv, source->heap, key != nullptr ? key : "", HEAP_NO_COLOR);
  if (d->key == nullptr) return -2;
  const DlstDocSrcField doc = {"DOC", d->key, 0};
  return DlstDocSrcFieldSet(source, document, &doc, DLST_VT_TEXT, 0);
}

// Releases the key on the heap it was copied to. Clearing the pointer makes a second call do
// nothing.
int GwDocFree(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document) {
  auto* d = reinterpret_cast<GwDoc*>(document);
  if (d->key != nullptr) HEAP_free_huge(gsv, source->heap, d->key);
  d->key = nullptr;
  return 0;
}

// Opens the document's text through the gateway table. The handle tells the gateway's code which
// list entry it is opening, so it can pass the handle to ZynKgwDocRead for other fields. Both
// records live on this stack frame, so a pointer to them is dead once the call returns.
int GwStream(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document, uint16_t mode, Tstr** out) {
  auto* s = reinterpret_cast<GwSource*>(source);
  auto* d = reinterpret_cast<GwDoc*>(document);
  KgwDocHandle handle = {};
  // ZynKgwDocRead refuses a handle whose size differs or whose version is newer, so both must be
  // set.
  handle.size = sizeof handle;
  handle.version = KGW_VERSION;
  handle.gsv = gsv;
  handle.read_mode = mode;
  handle.list = &source->list;
  handle.entry = document->number;
  handle.key = d->key;
  handle.session_data = s->session != nullptr ? s->session->user_data : 0;
  handle.session = s->session;
  KgwStreamArgs args = {};
  args.size = sizeof args;
  args.version = KGW_VERSION;
  args.session = s->session;
  args.field = "DOC";
  args.key = d->key;
  args.document = &handle;
  return KgwTstrNew(gsv, out, s->table, &args);
}

// The two sizes must be those of the derived records, as the methods cast to them and write past
// the common heads.
const DlstSrcKind kGatewayKind = {
    .source_size = sizeof(GwSource),
    .document_size = sizeof(GwDoc),
    .open = GwOpen,
    .close = nullptr,
    .doc_open = GwDocNew,
    .doc_close = GwDocFree,
    .stream = GwStream,
    .access = nullptr,
};

}  // namespace

namespace zyn_kgw {

const DlstSrcKind* GatewaySourceKind() {
  return &kGatewayKind;
}

}  // namespace zyn_kgw

extern "C" {

ZYN_API int DlstSrvInit(Gsv* gsv) {
  const DlstType* const types[] = {&kDefaultType, &kGenericType,    &kFlatType,
                                   &kSesKeyType,  &kPrimaryType,    &kPartitionType,
                                   &kResultType,  DlstDocSrcType(), nullptr};
  if (DlstKernelInit(gsv, types) < 0) return -2;
  return DlstDocSrcKindSet(gsv, DLST_SRC_GATEWAY, zyn_kgw::GatewaySourceKind()) < 0 ? -2 : 0;
}

ZYN_API int DlstSrvRead(Gsv* gsv, DlstObj* list, uint32_t entry, KgwPartView** part,
                        uint16_t* document) {
  if (part != nullptr) *part = nullptr;
  if (document != nullptr) *document = 0;
  // The part is required, while document may be null.
  if (list == nullptr || list->methods == nullptr || part == nullptr) return -2;
  // For a list type with any of the low 16 flag bits set, the whole-list entry has no partition,
  // and the child mark is removed before the lookup: DLST_CHILD | 5 is looked up as 5.
  if (list->methods->flags & 0xFFFFu) {
    if (entry == DLST_ENTRY_LIST) return -2;
    entry &= ~DLST_CHILD;
  }
  void* view = nullptr;
  uint16_t number = 0;
  int r = list->methods->get_part(gsv, list, entry, &view, &number);
  if (r < 0) return r;
  // A method that reports success without a view still counts as a failure, so on 0 the caller can
  // use *part unchecked.
  if (view == nullptr) return -2;
  *part = static_cast<KgwPartView*>(view);
  if (document != nullptr) *document = number;
  return 0;
}

// Makes a list over every record of a table. A count of 0 or more is taken as given; a negative
// one asks the table. The list keeps the table and collection pointers it was given, so both must
// outlive its use.
ZYN_API DlstObj* KgwXgenOpen(Gsv* gsv, KdbHandle* table, int32_t count, KgwBinding* collection) {
  if (table == nullptr) return nullptr;
  if (count < 0) {
    count = -1;
    // The first of these names the table has decides the count. If counting its entries fails, the
    // open fails and later names are not tried. A table with none of them gives no list.
    for (const char* name : {"DOCFORMAT", "_DOCID", "DOC"}) {
      if (KDBN_id_quiet(gsv, table, name) < 0) continue;
      count = KDBN_num_entries(gsv, table, name);
      if (count < 0) return nullptr;
      break;
    }
    if (count < 0) return nullptr;
  }
  // The count is the view's 16-bit document count: a larger table is refused, never wrapped.
  if (count > UINT16_MAX) return nullptr;
  // The count fits from here on: 65535 is accepted, 65536 was refused above.
  DlstObj* list = nullptr;
  if (DlstObjNew(gsv, &list, DLST_TYPE_GENERIC_KDB, sizeof(XgenList)) < 0) return nullptr;
  XgenList* x = Xgen(list);
  x->view.documents = table;
  x->view.count = static_cast<uint16_t>(count);
  x->collection = collection;
  return list;
}

ZYN_API void KgwXgenLink(void) {}

ZYN_API void KgwDsrcLink(void) {}

ZYN_API int16_t ZynKgwDocRead(KgwDocHandle* document, const char* field, char* buffer,
                              uint32_t size) {
  // Emptied before any check, so each error return leaves an empty string in a usable buffer.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  if (document == nullptr || document->size != sizeof(KgwDocHandle) ||
      document->version > KGW_VERSION)
    return ZYN_E_RECORD;
  Gsv* gsv = document->gsv;
  if (gsv == nullptr) return ZYN_E_HANDLE;
  // The marker is compared before gsv->core is used, so a pointer to something else is not
  // followed further.
  if (gsv->marker != kGsvMarker) return ZYN_E_VERSION;
  ZynCore* core = gsv->core;
  int r = zynCheckCore(core);
  if (r < 0) return static_cast<int16_t>(r);
  if (buffer == nullptr || size == 0 || field == nullptr) return ZYN_E_VALUE;
  ZynGate gate;
  if (gate.Enter(gsv) < 0) return ZYN_E_GATE;
  // This compares the pointer, not the text: the caller must pass the constant itself to mean the
  // key field.
  if (field == ZYN_KGW_KEY) field = KGW_KEY_FIELD;
  KgwPartView* part = nullptr;
  uint16_t number = 0;
  // A field the partition's table does not have reads as an empty string with success. It is not
  // passed on to the list's access method, which could ask the gateway for it. When no partition
  // is found, the list decides through DlstEntRdPrn.
  if (DlstSrvRead(gsv, document->list, document->entry, &part, &number) == 0 &&
      part->documents != nullptr && KDBN_id_quiet(gsv, part->documents, field) < 0) {
    r = 0;
  } else {
    r = DlstEntRdPrn(gsv, document->list, document->entry, field, buffer, size, 0);
  }
  return ZynSysErrorX(core, r);
}

}  // extern "C"
