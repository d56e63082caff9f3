// Document sources: the list type 8 ("DlstDocSrc"), a flat list whose entries are the numbers of
// the documents open in the source; its document table and named fields; the dispatch to the
// source's kind record; and the generic kind that serves documents given as a text, a file or
// tokens.
//
// A document number is a slot of a table of at most 65535 documents; a freed number is handed
// out again first. A source's heap ("DocSrc") holds the source's own texts and, unless a caller
// gives a heap of its own, its documents: it goes with the source.
#include <string.h>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/strutil.h>
#include <zyn/utl.h>
#include "retrieval/lists/dlst_internal.h"
#include "runtime/charset/cset_lib.h"

namespace {

// Keeps documents in a table indexed by number and leaves the form-specific work to a kind record
// of function pointers. DlstDocSrcOpen picks the record and builds the source, and
// DlstDocSrcDocNew makes a zeroed document, gives it fields and passes it to the kind's doc_open.
// Readers come in through SrcAccess, which looks up a named field or asks the kind for a stream.
// Release runs inward out: documents, then the kind's close, then the source's heap. The kernel
// must exist before a source is opened, because DlstObjNew fails without it.
constexpr uint16_t kGrow = 16;
constexpr uint32_t kMaxDocuments = 65535;
constexpr int16_t kReloadChunk = 32767;  // TstrArrReload counts in 16 bits

// Null stands for a number out of range as well as for a free slot, so callers need one test for
// both. The range check has to come first, since a source without documents has capacity 0 and no
// table to index.
DlstSrcDoc* Document(DlstDocSrc* source, int32_t number) {
  if (source == nullptr || number < 0 || number >= source->capacity) return nullptr;
  return source->documents[number];
}

// The comma expression reports the number and then yields -2 whatever MSG_message returns, so
// callers can return the result directly.
int BadNumber(Gsv* gsv, int32_t number) {
  return MSG_message(gsv, MCLASS_ERROR, DLST_E_SRC_NUMBER, static_cast<int>(number)), -2;
}

// Compares names through the session's character set without regard to case, so "doc" finds "DOC".
// DlstDocSrcFieldSet searches here before it adds a field, which keeps one field per name in a
// document.
DlstSrcField* FindField(DlstDocSrc* source, DlstSrcDoc* document, const char* name) {
  if (document == nullptr || name == nullptr) return nullptr;
  for (DlstSrcField* f = document->fields; f != nullptr; f = f->next)
    if (f->name != nullptr && CSetTextStricmp(source->session, f->name, name) == 0) return f;
  return nullptr;
}

// Frees a document's fields (the owned names and values with them) and its record.
void FreeDocument(Gsv* gsv, DlstSrcDoc* document) {
  HEAP* heap = document->heap;
  for (DlstSrcField* f = document->fields; f != nullptr;) {
    // The link is read before the record that holds it is freed.
    DlstSrcField* next = f->next;
    // Only names and values copied for the field are freed; the others belong to the caller, the
    // source or the kind. The copies come from zyn_dlst::Copy, which can return a huge block,
    // hence the huge free here and the plain one for the field record.
    if ((f->flags & DLST_SRC_OWN_NAME) && f->name != nullptr) HEAP_free_huge(gsv, heap, f->name);
    if ((f->flags & DLST_SRC_OWN_VALUE) && f->value != nullptr) HEAP_free_huge(gsv, heap, f->value);
    HEAP_free(gsv, heap, f);
    f = next;
  }
  HEAP_free(gsv, heap, document);
}

// Closes a document: the kind's close, then its fields and record.
void CloseDocument(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document) {
  // The kind goes first because its doc_close still needs the document record and its heap. A
  // field may point at data the kind frees here, as DOC does for a file; FreeDocument leaves such
  // a value alone because it lacks the own flag.
  if (source->kind_record != nullptr && source->kind_record->doc_close != nullptr)
    source->kind_record->doc_close(gsv, source, document);
  FreeDocument(gsv, document);
}

// ---- The list type 8. ----

int SrcDestroy(Gsv* gsv, DlstObj* list) {
  // Valid because DlstDocSrc begins with its DlstObj; DlstObjFree calls this through the method
  // table and afterwards frees the list record itself.
  auto* source = reinterpret_cast<DlstDocSrc*>(list);
  for (uint32_t i = 0; i < source->capacity; ++i) {
    DlstSrcDoc* d = source->documents[i];
    if (d == nullptr) continue;
    // The slot is emptied before the close, so a lookup by this number finds nothing while the
    // document is being taken down.
    source->documents[i] = nullptr;
    CloseDocument(gsv, source, d);
  }
  source->open_count = 0;
  if (source->kind_record != nullptr && source->kind_record->close != nullptr)
    source->kind_record->close(gsv, source);
  // Last, because the document table, the style path and documents without a heap of their own
  // live on this heap. Documents on a caller's heap would survive it, which is why the loop above
  // closes each one singly. The heap is null when DlstDocSrcOpen could not create it.
  if (source->heap != nullptr) HEAP_destroy(gsv, source->heap);
  source->heap = nullptr;
  source->documents = nullptr;
  source->capacity = 0;
  source->style_path = nullptr;
  return 0;
}

// An entry is itself the document number, so the mapping is a plain narrowing to 16 bits; no part
// object exists and the table is not consulted.
int SrcGetPart(Gsv*, DlstObj*, uint32_t entry, void** part, uint16_t* document) {
  if (part != nullptr) *part = nullptr;
  if (document != nullptr) *document = static_cast<uint16_t>(entry);
  return 0;
}

int SrcAccess(Gsv* gsv, DlstObj* list, uint32_t entry, const char* name, uint16_t op,
              DlstAccessDesc* desc) {
  auto* source = reinterpret_cast<DlstDocSrc*>(list);
  // An entry above INT32_MAX turns negative here and is then refused by Document.
  auto number = static_cast<int32_t>(entry);
  DlstSrcDoc* document = Document(source, number);
  if (document == nullptr) return BadNumber(gsv, number);
  // Every operation, the stream request included, needs the name of an existing field; GenericOpen
  // sets DOC on each document, so that name works for the generic kind.
  DlstSrcField* f = FindField(source, document, name);
  if (f == nullptr || desc == nullptr) return -2;
  switch (op) {
    case DLST_OP_TYPE:
      desc->type = f->type;
      return 0;
    case DLST_OP_RD_INT: {
      // The value is delivered in the descriptor even without a buffer. With a buffer of an
      // unsupported size the call fails, but this member is already set.
      desc->value = static_cast<uint32_t>(f->integer);
      if (desc->buffer == nullptr) return 0;
      uint32_t v = static_cast<uint32_t>(f->integer);
      // Bytes are laid out lowest first whatever the machine's order, so a short buffer receives
      // the low part: 0x12345678 read with size 2 gives 78 56.
      uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
      if (desc->size != 1 && desc->size != 2 && desc->size != 4) return -2;
      memcpy(desc->buffer, bytes, desc->size);
      return 0;
    }
    case DLST_OP_RD_PRN:
      if (desc->buffer == nullptr || desc->size == 0) return 0;
      // A field with text prints the text; one without prints its integer in decimal. The field's
      // type is not looked at.
      if (f->value != nullptr) {
        STR_0ncpy(gsv, desc->buffer, f->value,
                  desc->size > INT32_MAX ? INT32_MAX : static_cast<int>(desc->size));
      } else {
        STR_sprintf(gsv, desc->buffer,
                    desc->size > INT32_MAX ? INT32_MAX : static_cast<int>(desc->size), "%ld",
                    static_cast<long>(f->integer));
      }
      return 0;
    case DLST_OP_RD_TSTR: {
      const DlstSrcKind* kind = source->kind_record;
      desc->stream = nullptr;
      // The stream comes from the kind and depends on the document, not on which field was named.
      // The descriptor's stream is cleared beforehand, so it reads null when the kind offers none.
      if (kind == nullptr || kind->stream == nullptr) return -2;
      return kind->stream(gsv, source, document, desc->stream_mode, &desc->stream);
    }
    default:
      UTL_internal_error(gsv, 2, "DocSource Access mode %ld", static_cast<long>(op));
      return -2;
  }
}

// The kernel's Apply copies this table and puts its default methods in the null places. With base
// 0 there is no list to pass a call on to, so those defaults report the operation as unsupported,
// except that destroy is supplied here.
const DlstType kDocSrcType = {
    .code = DLST_TYPE_DOC_SRC,
    .base = 0,
    .flags = DLST_FLAT,
    .name = "DlstDocSrc",
    .destroy = SrcDestroy,
    .get_info = nullptr,
    .set_info = nullptr,
    .find = nullptr,
    .remove = nullptr,
    .get_base = nullptr,
    .get_part = SrcGetPart,
    .access = SrcAccess,
    .ent_mark = nullptr,
    .rng_rd_int = nullptr,
    .rng_wr_int = nullptr,
};

// ---- The generic kind: texts, files and tokens. ----

struct GenericDoc {
  // Must stay the first member: the source handles the record as a DlstSrcDoc and the generic
  // functions cast it back. DlstDocSrcDocNew zeroes all document_size bytes, so the members below
  // start out null or 0.
  DlstSrcDoc head;
  uint32_t form;
  void* data;       // the text copy, the file name copy, or the array of token pointers
  uint32_t length;  // the text's length, the file's start, or the token count
  uint32_t second;  // the file's byte limit (0: to the end)
  uint32_t owned;   // 1: the tokens are own copies
  Tstr* stream;     // the array stream of the token form, kept with the document
  TstrDestFn stream_dest;
  ZynToken* loaded;  // the tokens loaded into it
};

int16_t KeepDest(Tstr*) {
  return TSTR_OK;  // the document keeps its array stream: a reader's Dest leaves it alone
}

int16_t KeepInit(Tstr*, TstrInitArgs*) {
  return TSTR_OK;  // the loaded tokens stay queued across a reader's Init
}

// Leaves the document as an empty token list, so a second call does nothing. Tokens that are not
// owned stay with whoever supplied them; only the pointer array goes.
void FreeTokens(Gsv* gsv, GenericDoc* d) {
  auto** tokens = static_cast<ZynToken**>(d->data);
  if (tokens != nullptr && d->owned)
    for (uint32_t i = 0; i < d->length; ++i) TokenFree(tokens[i]);
  if (tokens != nullptr) HEAP_free_huge(gsv, d->head.heap, tokens);
  d->data = nullptr;
  d->length = 0;
  d->owned = 0;
}

// Takes the tokens into the document: copies unless the first one is a copy already.
int TakeTokens(Gsv* gsv, GenericDoc* d, uint32_t count, ZynToken* const* tokens) {
  if (count > 0 && tokens == nullptr) return -2;
  // Room for at least one pointer is taken, so an empty list still has an array. The product is
  // formed in 64 bits because the heap takes a 32-bit size: with 8-byte pointers, 536870912 tokens
  // need 4294967296 bytes and are refused.
  uint64_t bytes = static_cast<uint64_t>(count > 0 ? count : 1) * sizeof(ZynToken*);
  if (bytes > UINT32_MAX) return -2;
  auto** array = static_cast<ZynToken**>(
      HEAP_alloc_huge(gsv, d->head.heap, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  if (array == nullptr) return -2;
  memset(array, 0, static_cast<size_t>(bytes));
  // The first entry decides for the whole array. If it is null or already a copy, all pointers are
  // stored as given and the caller must keep those tokens alive for as long as the document uses
  // them.
  bool copy = count > 0 && tokens[0] != nullptr && !(tokens[0]->flags & TOKEN_FLAG_COPY);
  for (uint32_t i = 0; i < count; ++i) {
    // Null entries keep their place as null; LoadStream skips them.
    if (tokens[i] == nullptr) continue;
    if (!copy) {
      array[i] = tokens[i];
      continue;
    }
    ZynToken* c = nullptr;
    if (TokenCopy(gsv, &c, tokens[i], d->head.heap) != TSTR_OK) {
      // Undoes the copies made so far. The document's members are set only after the loop, so a
      // failure leaves them as they were.
      for (uint32_t k = 0; k < i; ++k) TokenFree(array[k]);
      HEAP_free_huge(gsv, d->head.heap, array);
      return -2;
    }
    array[i] = c;
  }
  d->data = array;
  d->length = count;
  d->owned = copy ? 1 : 0;
  return 0;
}

// Loads the document's tokens into its array stream: struct copies without an owner (the
// document keeps the tokens), and an end token unless one came.
int LoadStream(Gsv* gsv, GenericDoc* d) {
  // The queue is emptied before the array its tokens were loaded from is freed; the other order
  // would leave it holding freed tokens.
  TqueFlush(d->stream->queue);
  if (d->loaded != nullptr) HEAP_free_huge(gsv, d->head.heap, d->loaded);
  d->loaded = nullptr;
  auto** tokens = static_cast<ZynToken**>(d->data);
  uint32_t n = 0;
  bool has_end = false;
  for (uint32_t i = 0; i < d->length; ++i) {
    if (tokens[i] == nullptr) continue;
    ++n;
    if (tokens[i]->type == TOKEN_EOF) has_end = true;
  }
  // Nulls are not counted, and one place is added for the end token if none is present. Three
  // pointers with one null and no end token give n = 2 and total = 3, with the end token at index
  // 2.
  uint64_t total = static_cast<uint64_t>(n) + (has_end ? 0 : 1);
  uint64_t bytes = total * sizeof(ZynToken);
  if (bytes > UINT32_MAX) return -2;
  auto* array = static_cast<ZynToken*>(
      HEAP_alloc_huge(gsv, d->head.heap, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  if (array == nullptr) return -2;
  memset(static_cast<void*>(array), 0, static_cast<size_t>(bytes));
  uint32_t k = 0;
  for (uint32_t i = 0; i < d->length; ++i) {
    if (tokens[i] == nullptr) continue;
    array[k] = *tokens[i];
    array[k].owner = nullptr;
    ++k;
  }
  if (!has_end) array[k].type = TOKEN_EOF;
  // Recorded before the reload, so that a failed reload still leaves the array for the next load
  // or GenericClose to free.
  d->loaded = array;
  // Feeds the queue in pieces that fit the 16-bit count: 70000 tokens go in as 32767, 32767 and
  // 4466. If a piece fails, the queue is flushed so that no reader sees a partial list.
  for (uint64_t at = 0; at < total; at += static_cast<uint64_t>(kReloadChunk)) {
    uint64_t left = total - at;
    auto chunk =
        static_cast<int16_t>(left < static_cast<uint64_t>(kReloadChunk) ? left : kReloadChunk);
    if (TstrArrReload(d->stream, array + at, chunk, 0) != TSTR_OK) {
      TqueFlush(d->stream->queue);
      return -2;
    }
  }
  return 0;
}

int GenericOpen(Gsv* gsv, DlstDocSrc* source, DlstSrcDoc* document, const DlstDocSrcDocArgs* args) {
  auto* d = reinterpret_cast<GenericDoc*>(document);
  DlstDocSrcField doc = {"DOC", "", 0};
  // Stored before anything can fail, because DlstDocSrcDocNew calls GenericClose after a failed
  // open and that chooses how to free the data by form.
  d->form = args->form;
  switch (args->form) {
    case DLST_SRC_TEXT: {
      const char* text = static_cast<const char*>(args->data);
      uint32_t length = args->length;
      // Length 0 with a text means the text ends at its null byte; a caller with text that is not
      // terminated must pass its length.
      if (length == 0 && text != nullptr) length = static_cast<uint32_t>(strlen(text));
      // One more byte is needed for the terminator, and length + 1 would wrap to 0 for this value.
      if (length == UINT32_MAX) return -2;
      auto* copy = static_cast<char*>(
          HEAP_alloc_huge(gsv, document->heap, length + 1, HEAP_NO_COLOR | HEAP_NO_ZERO));
      if (copy == nullptr) return -2;
      if (length > 0 && text != nullptr) memcpy(copy, text, length);
      copy[length] = '\0';
      d->data = copy;
      d->length = length;
      break;
    }
    case DLST_SRC_FILE: {
      const char* name = static_cast<const char*>(args->data);
      // The file must exist when the document is opened, yet only its name is kept; the file
      // stream is made in GenericStream.
      if (name == nullptr || IO_isfile(gsv, name) != 1) {
        MSG_message(gsv, MCLASS_ERROR, DLST_E_SRC_FILE, name != nullptr ? name : "");
        return -2;
      }
      char* copy = zyn_dlst::Copy(gsv, document->heap, name);
      if (copy == nullptr) return -2;
      d->data = copy;
      d->length = args->length;
      d->second = args->second;
      // The DOC field borrows the name copy held in data; GenericClose frees it, so the field is
      // set without the own flag.
      doc.value = copy;
      break;
    }
    case DLST_SRC_TOKENS:
      if (TakeTokens(gsv, d, args->length, static_cast<ZynToken* const*>(args->data)) < 0)
        return -2;
      break;
    default:
      return -2;
  }
  // Runs after the caller's fields were set, so it replaces a DOC field the caller supplied. Text
  // and token documents get a DOC with no content of its own.
  return DlstDocSrcFieldSet(source, document, &doc, DLST_VT_EMPTY, 0);
}

int GenericClose(Gsv* gsv, DlstDocSrc*, DlstSrcDoc* document) {
  auto* d = reinterpret_cast<GenericDoc*>(document);
  if (d->stream != nullptr) {
    // The real Dest goes back in first; with KeepDest still in place, the call below would release
    // nothing.
    d->stream->dest = d->stream_dest;
    TstrCallDest(d->stream);
    d->stream = nullptr;
  }
  if (d->loaded != nullptr) HEAP_free_huge(gsv, document->heap, d->loaded);
  d->loaded = nullptr;
  if (d->form == DLST_SRC_TOKENS) {
    FreeTokens(gsv, d);
  } else if (d->data != nullptr) {
    HEAP_free_huge(gsv, document->heap, d->data);
    d->data = nullptr;
  }
  return 0;
}

// Text and file forms get a new stream on each call. The token form returns the same stream each
// time, reloaded from the first token, so a second request restarts whatever an earlier reader was
// still reading.
int GenericStream(Gsv* gsv, DlstDocSrc*, DlstSrcDoc* document, uint16_t, Tstr** out) {
  auto* d = reinterpret_cast<GenericDoc*>(document);
  *out = nullptr;
  switch (d->form) {
    case DLST_SRC_TEXT:
      return TstrBufNew(gsv, out, static_cast<char*>(d->data), static_cast<int32_t>(d->length),
                        0) == TSTR_OK
                 ? 0
                 : -2;
    case DLST_SRC_FILE:
      return TstrFileNew(gsv, out, static_cast<const char*>(d->data), TSTR_FILE_BUFFERS, d->length,
                         d->second != 0 ? d->second : TSTR_FILE_WHOLE) == TSTR_OK
                 ? 0
                 : -2;
    case DLST_SRC_TOKENS:
      if (d->stream == nullptr) {
        if (TstrArrNew(gsv, &d->stream) != TSTR_OK) return -2;
        // The stream's own Dest is saved before it is replaced, for GenericClose to use. The swap
        // happens once, when the stream is made; saving again later would store KeepDest in its
        // place.
        d->stream_dest = d->stream->dest;
        d->stream->dest = KeepDest;
        d->stream->init = KeepInit;
      }
      if (LoadStream(gsv, d) < 0) return -2;
      *out = d->stream;
      return 0;
    default:
      return -2;
  }
}

// Replaces the tokens of an open token document; other forms refuse. The old tokens go first, so
// if the new ones cannot be taken the document is left with none. An existing stream is reloaded
// at once and its reader sees the new tokens; otherwise GenericStream loads them on first request.
int GenericAccess(Gsv* gsv, DlstDocSrc*, DlstSrcDoc* document, uint32_t count,
                  ZynToken* const* tokens) {
  auto* d = reinterpret_cast<GenericDoc*>(document);
  if (d->form != DLST_SRC_TOKENS) return -2;
  FreeTokens(gsv, d);
  if (TakeTokens(gsv, d, count, tokens) < 0) return -2;
  return d->stream != nullptr ? LoadStream(gsv, d) : 0;
}

const DlstSrcKind kGenericKind = {
    .source_size = sizeof(DlstDocSrc),
    .document_size = sizeof(GenericDoc),
    .open = nullptr,
    .close = nullptr,
    .doc_open = GenericOpen,
    .doc_close = GenericClose,
    .stream = GenericStream,
    .access = GenericAccess,
};

// The style path of a source: a directory gets "/style.ddd" (a name too long for a path buffer
// is refused, never cut), anything else is taken as it is.
char* StylePath(Gsv* gsv, HEAP* heap, const char* path) {
  // Null is the failure result that makes DlstDocSrcOpen give up, so a missing path is copied as
  // an empty one instead of being returned as null.
  if (path == nullptr) path = "";
  if (path[0] == '\0' || IO_isdir(gsv, path) != 1) return zyn_dlst::Copy(gsv, heap, path);
  char joined[IO_NAME_SIZE];
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') --n;
  int len = STR_sprintf(gsv, joined, sizeof joined, "%.*s/style.ddd", static_cast<int>(n), path);
  // A result that reaches the end of the buffer cannot be told from a cut one, so a name that
  // would just fit is refused as well.
  if (len <= 0 || len >= static_cast<int>(sizeof joined) - 1) return nullptr;
  if (IO_fname_fixup(gsv, joined) == nullptr) return nullptr;
  return zyn_dlst::Copy(gsv, heap, joined);
}

}  // namespace

namespace zyn_dlst {

const DlstSrcKind* GenericKind() {
  return &kGenericKind;
}

}  // namespace zyn_dlst

const DlstType* DlstDocSrcType() {
  return &kDocSrcType;
}

// Stores the pointer, not a copy, so the record must outlive the session's use of it. Sources
// already open keep the record they started with. A null record removes the kind, and opening a
// source of it then reports an unknown kind. Kind 0 cannot be set.
int DlstDocSrcKindSet(Gsv* gsv, uint32_t kind, const DlstSrcKind* record) {
  DlstPkg* pkg = zyn_dlst::Pkg(gsv);
  if (pkg == nullptr || kind == 0 || kind >= DLST_SRC_KINDS) return -2;
  // Both records are used through their common heads, so a kind may enlarge them but not shrink
  // them, and each must fit in one ordinary heap block.
  if (record != nullptr &&
      (record->source_size < sizeof(DlstDocSrc) || record->document_size < sizeof(DlstSrcDoc) ||
       record->source_size > HEAP_MAX_BLOCK || record->document_size > HEAP_MAX_BLOCK))
    return -2;
  pkg->kinds[kind] = record;
  return 0;
}

extern "C" {

ZYN_API int DlstDocSrcOpen(Gsv* gsv, DlstDocSrc** out, const DlstDocSrcOpenArgs* args) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (args == nullptr) return -2;
  DlstPkg* pkg = zyn_dlst::Pkg(gsv);
  if (pkg == nullptr) return -2;
  // The range is tested before the table is indexed; an unset kind and a number out of range end
  // in the same message.
  const DlstSrcKind* kind =
      args->kind > 0 && args->kind < DLST_SRC_KINDS ? pkg->kinds[args->kind] : nullptr;
  if (kind == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, DLST_E_SRC_KIND, static_cast<unsigned>(args->kind));
    return -2;
  }
  DlstObj* list = nullptr;
  if (DlstObjNew(gsv, &list, DLST_TYPE_DOC_SRC, static_cast<uint16_t>(kind->source_size)) < 0)
    return -2;
  auto* source = reinterpret_cast<DlstDocSrc*>(list);
  // Kept because DlstDocSrcFieldSet and FindField take no session argument and read it from the
  // source.
  source->session = gsv;
  source->kind = args->kind;
  source->kind_record = kind;
  // The kind's close runs only for a source its open made.
  source->heap = HEAP_create(gsv, 0, 0, "DocSrc");
  if (source->heap != nullptr) source->style_path = StylePath(gsv, source->heap, args->path);
  bool ok = source->heap != nullptr && source->style_path != nullptr;
  if (ok && kind->open != nullptr && kind->open(gsv, source, args) < 0) {
    // The kind made nothing its close could release.
    static const DlstSrcKind kNone = {sizeof(DlstDocSrc),
                                      sizeof(DlstSrcDoc),
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
    // DlstObjFree below reaches SrcDestroy, which calls close through this pointer. The
    // replacement is static because the source refers to it by address.
    source->kind_record = &kNone;
    ok = false;
  }
  if (!ok) {
    DlstObjFree(gsv, list);
    return -2;
  }
  *out = source;
  return 0;
}

ZYN_API int DlstDocSrcDocNew(Gsv* gsv, DlstDocSrc* source, int32_t* number,
                             const DlstDocSrcDocArgs* args) {
  if (number != nullptr) *number = -1;
  if (source == nullptr || args == nullptr || number == nullptr || source->kind_record == nullptr)
    return -2;
  // A document's arguments must name the kind the source was opened with, since the layout and
  // functions all come from that one record.
  if (args->kind != source->kind) {
    MSG_message(gsv, MCLASS_ERROR, DLST_E_SRC_OTHER_KIND, static_cast<unsigned>(source->kind),
                static_cast<unsigned>(args->kind));
    return -2;
  }
  if (source->open_count >= kMaxDocuments) {
    MSG_message(gsv, MCLASS_ERROR, DLST_E_SRC_FULL);
    return -2;
  }
  // The table grows only when every slot is taken. Steps of 16 lead to 65520; the next would give
  // 65536, which the 16-bit capacity cannot hold, so it is cut to 65535.
  if (source->open_count == source->capacity) {
    uint32_t capacity = source->capacity + kGrow;
    if (capacity > kMaxDocuments) capacity = kMaxDocuments;
    auto** grown = static_cast<DlstSrcDoc**>(
        HEAP_realloc_huge(gsv, source->heap, source->documents,
                          static_cast<uint32_t>(capacity * sizeof(DlstSrcDoc*)), HEAP_NO_COLOR));
    if (grown == nullptr) return -2;
    // New slots must be null, because null is what marks a slot as free.
    for (uint32_t i = source->capacity; i < capacity; ++i) grown[i] = nullptr;
    source->documents = grown;
    source->capacity = static_cast<uint16_t>(capacity);
  }
  // Takes the lowest free slot: with 0, 1 and 2 open, freeing 1 makes the next document number 1.
  // A number kept after its document was freed may therefore come to mean another document.
  uint32_t slot = 0;
  while (slot < source->capacity && source->documents[slot] != nullptr) ++slot;
  if (slot >= source->capacity) return -2;
  // A caller's heap has to stay alive until the document is closed, since its record, fields and
  // generic data are all freed back to it.
  HEAP* heap = args->heap != nullptr ? args->heap : source->heap;
  const DlstSrcKind* kind = source->kind_record;
  auto* document =
      static_cast<DlstSrcDoc*>(HEAP_alloc(gsv, heap, kind->document_size, HEAP_NO_COLOR));
  if (document == nullptr) return -2;
  memset(static_cast<void*>(document), 0, kind->document_size);
  document->number = static_cast<uint16_t>(slot);
  document->heap = heap;
  // Both defaults are set before the caller's fields, so a field of the same name in the arguments
  // overrides them. The style path is borrowed, which works because it lives as long as the
  // source.
  const DlstDocSrcField style = {"_STYLE", source->style_path, 0};
  const DlstDocSrcField format = {"DOCFORMAT", "style.dft", 0};
  bool ok = DlstDocSrcFieldSet(source, document, &style, DLST_VT_TEXT, 0) == 0 &&
            DlstDocSrcFieldSet(source, document, &format, DLST_VT_TEXT, 0) == 0;
  for (uint16_t i = 0; ok && i < args->field_count; ++i) {
    const DlstDocSrcField& f = args->fields[i];
    if (f.name == nullptr) continue;
    // The type follows from the value: a field given text is text, one without is a signed
    // integer. Names and values are copied, so the caller's strings may go after the call.
    uint8_t type = f.value != nullptr ? DLST_VT_TEXT : DLST_VT_SIGNED;
    ok =
        DlstDocSrcFieldSet(source, document, &f, type, DLST_SRC_OWN_NAME | DLST_SRC_OWN_VALUE) == 0;
  }
  if (!ok) {
    // The kind has not seen the document yet, so only the fields and the record are released.
    // After a failed doc_open its doc_close runs too and must cope with a half-built document.
    FreeDocument(gsv, document);
    return -2;
  }
  if (kind->doc_open != nullptr && kind->doc_open(gsv, source, document, args) < 0) {
    CloseDocument(gsv, source, document);
    return -2;
  }
  // Entered in the table and counted only once everything has succeeded, so a failed open uses up
  // no number.
  source->documents[slot] = document;
  ++source->open_count;
  *number = static_cast<int32_t>(slot);
  return 0;
}

ZYN_API int DlstDocSrcDocFree(Gsv* gsv, DlstDocSrc* source, int32_t number) {
  DlstSrcDoc* document = Document(source, number);
  if (document == nullptr) return BadNumber(gsv, number);
  // Slot and count change together: growth relies on open_count equalling capacity only when no
  // slot is free.
  source->documents[number] = nullptr;
  --source->open_count;
  CloseDocument(gsv, source, document);
  return 0;
}

ZYN_API int DlstDocSrcDocAccess(Gsv* gsv, DlstDocSrc* source, int32_t number, uint32_t count,
                                ZynToken* const* tokens) {
  DlstSrcDoc* document = Document(source, number);
  if (document == nullptr) return BadNumber(gsv, number);
  if (source->kind_record->access == nullptr) return -2;
  return source->kind_record->access(gsv, source, document, count, tokens);
}

// Adds a field or overwrites the one of that name. The copy bits choose separately whether name
// and value are copied to the document's heap; without a bit the pointer is kept as given and must
// stay valid while the field holds it. The type is recorded without being checked against the
// value.
ZYN_API int DlstDocSrcFieldSet(DlstDocSrc* source, DlstSrcDoc* document,
                               const DlstDocSrcField* field, uint8_t type, uint16_t copy) {
  if (source == nullptr || document == nullptr || field == nullptr || field->name == nullptr)
    return -2;
  Gsv* gsv = source->session;
  HEAP* heap = document->heap;
  DlstSrcField* f = FindField(source, document, field->name);
  if (f == nullptr) {
    f = static_cast<DlstSrcField*>(HEAP_alloc(gsv, heap, sizeof(DlstSrcField), HEAP_NO_COLOR));
    if (f == nullptr) return -2;
    memset(static_cast<void*>(f), 0, sizeof *f);
    if (copy & DLST_SRC_OWN_NAME) {
      f->name = zyn_dlst::Copy(gsv, heap, field->name);
      if (f->name == nullptr) {
        HEAP_free(gsv, heap, f);
        return -2;
      }
      f->flags |= DLST_SRC_OWN_NAME;
    } else {
      f->name = const_cast<char*>(field->name);
    }
    // Linked in before the value is copied, so if that copy fails the field remains, with its name
    // and no value, and FreeDocument releases it later.
    f->next = document->fields;
    document->fields = f;
  } else if ((f->flags & DLST_SRC_OWN_VALUE) && f->value != nullptr) {
    HEAP_free_huge(gsv, heap, f->value);
  }
  f->value = nullptr;
  // The flag is cleared with the old value, so a borrowed value set next is never freed as an
  // owned one. The name's flag stays, since an existing field keeps its first name and spelling.
  f->flags &= static_cast<uint16_t>(~DLST_SRC_OWN_VALUE);
  f->type = type;
  f->integer = field->integer;
  if (field->value != nullptr) {
    if (copy & DLST_SRC_OWN_VALUE) {
      f->value = zyn_dlst::Copy(gsv, heap, field->value);
      if (f->value == nullptr) return -2;
      f->flags |= DLST_SRC_OWN_VALUE;
    } else {
      f->value = const_cast<char*>(field->value);
    }
  }
  return 0;
}

// Hands out the field's own pointers, not copies: the value lasts until the field is set again,
// and the name until the document is closed. On failure the result is all null and 0.
ZYN_API int DlstDocSrcFieldGet(DlstDocSrcField* out, DlstDocSrc* source, DlstSrcDoc* document,
                               const char* name) {
  if (out != nullptr) *out = DlstDocSrcField{nullptr, nullptr, 0};
  DlstSrcField* f = source != nullptr ? FindField(source, document, name) : nullptr;
  if (f == nullptr || out == nullptr) return -2;
  *out = DlstDocSrcField{f->name, f->value, f->integer};
  return 0;
}

}  // extern "C"
