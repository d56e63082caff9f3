// Reading the fields of documents: one field of one document (ZynDocRead) and a table of fields
// of many documents (ZynDocReadBatch), by id through the core's session-key list or by rank
// through a search's document list; the pseudo-fields "_ZynDocId", "_ZynDosType" and
// "ZYNFEATURES" are computed instead of read.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/docread.h>
#include <zyn/features.h>
#include <zyn/heap.h>
#include <zyn/kgw.h>
#include <zyn/paths.h>

#include "api/api_lib.h"
#include "api/doc_lib.h"
#include "api/search_lib.h"

namespace {

// Document values are read one at a time or as a table of documents by fields. The exported shells
// check and copy the record, enter the gate, run the matching worker and deliver its block through
// the callback and the out variable. The workers test access or find the collection first, then
// read a stored field through the list that holds it, or compute it through a small table of
// pseudo-fields. Text is handled in the internal character set and exported last. A block owns its
// values, except data in a buffer the caller supplied, and is released by the matching free call.
constexpr char kFeatures[] = "ZYNFEATURES";
constexpr uint32_t kFeatureMode = FV_ENC_TEXT | FV_ENC_NO_WEIGHTS;

// Case does not count, so "_zyndocid" also selects the computed field "_ZynDocId".
bool SameName(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

// Exports the internal text into out (size bytes) in the session's character set, cut at a
// character boundary and terminated inside out: the exported length without the terminator.
uint32_t ExportInto(Gsv* gsv, ZynSession* session, char* out, uint32_t size, const char* text) {
  // With no room there is not even a byte for the terminator, so out is left untouched.
  if (size == 0) return 0;
  uint32_t needed = 0;
  if (CSetStrNExportHuge(gsv, session->charmap, out, text, size, &needed) <= 0) {
    out[0] = '\0';
    return 0;
  }
  // The last byte is overwritten so that strlen stays inside the buffer: a size of 8 leaves at
  // most 7 bytes of text.
  out[size - 1] = '\0';
  return zynDocCutCharacter(out, static_cast<uint32_t>(strlen(out)));
}

// Reads a field of the entry of list (whose session key is key) as printable text.
int ReadPrn(Gsv* gsv, DlstObj* list, uint32_t entry, uint32_t key, const char* field, char* buffer,
            uint32_t size) {
  // The routing may replace both list and entry. They are this function's own copies, so the
  // caller goes on with its original pair for the next field. size must be at least 1, since the
  // last byte is written below.
  zynDocRoute(gsv, key, field, &list, &entry);
  const int rc = DlstEntRdPrn(gsv, list, entry, field, buffer, size, 0);
  // A value longer than the buffer was cut to fit: never inside a character.
  buffer[size - 1] = '\0';
  zynDocCutCharacter(buffer, static_cast<uint32_t>(strlen(buffer)));
  return rc;
}

// The file-type letters of a file name: the first three characters after the first "." of its
// file-name part (fewer when shorter), into out (at least 16 bytes).
void TypeLetters(Gsv* gsv, const char* name, char* out) {
  out[0] = '\0';
  const char* ext = IO_get_extension(gsv, name);
  // A name without an extension leaves the empty text set above.
  if (ext == nullptr) return;
  if (*ext == '.') ++ext;
  size_t n = 0;
  // Characters are counted, not bytes: each step takes a lead byte and then its continuation
  // bytes. "report.html" gives "htm". Three characters of well-formed UTF-8 need at most 12 bytes
  // and a terminator, which fits the 16 the caller provides.
  for (int chars = 0; ext[n] != '\0' && chars < 3; ++chars) {
    ++n;
    while ((static_cast<uint8_t>(ext[n]) & 0xC0) == 0x80) ++n;
  }
  memcpy(out, ext, n);
  out[n] = '\0';
}

// ---- Pseudo-fields: open (optional), read, close (optional). ----

struct Pseudo;
using PseudoOpen = int (*)(Gsv* gsv, Pseudo* p, uint32_t buffer_size);
using PseudoRead = int (*)(Gsv* gsv, Pseudo* p, DlstObj* list, uint32_t entry, char* buffer,
                           uint32_t size);
using PseudoClose = void (*)(Gsv* gsv, Pseudo* p);

// One computed field: its functions and the state they work on. The table's entries serve as
// templates; a reader copies one and works on the copy, so calls do not share buffers. A null open
// or close means that there is nothing to set up or release.
struct Pseudo {
  const char* name;
  PseudoOpen open;
  PseudoRead read;
  PseudoClose close;
  // The state of the features field.
  char* buffer;
  uint32_t buffer_size;
  FvFtrList* features;
};

// The session key is asked of the list, so the same code serves an id in the session-key list and
// an entry of a search's list.
int ReadDocId(Gsv* gsv, Pseudo*, DlstObj* list, uint32_t entry, char* buffer, uint32_t size) {
  snprintf(buffer, size, "%ld", static_cast<long>(DlstGetSesKey(gsv, list, entry)));
  return 0;
}

// Tries three stored fields in turn, and a read that fails or yields an empty value moves on to
// the next. The second one only has to be present, since its letters are fixed. When none helps,
// the value is empty and the status still 0, so a document without a type does not end a batch.
int ReadDosType(Gsv* gsv, Pseudo*, DlstObj* list, uint32_t entry, char* buffer, uint32_t size) {
  char value[IO_NAME_SIZE];
  char letters[16];
  buffer[0] = '\0';
  const uint32_t key = DlstGetSesKey(gsv, list, entry);
  if (ReadPrn(gsv, list, entry, key, KGW_KEY_FIELD, value, sizeof value) == 0 && value[0] != '\0') {
    TypeLetters(gsv, value, letters);
  } else if (ReadPrn(gsv, list, entry, key, "_NOTES_DBNAME", value, sizeof value) == 0 &&
             value[0] != '\0') {
    strcpy(letters, "NV3");
  } else if (ReadPrn(gsv, list, entry, key, "DOC_FN", value, sizeof value) == 0 &&
             value[0] != '\0') {
    TypeLetters(gsv, value, letters);
  } else {
    letters[0] = '\0';
  }
  snprintf(buffer, size, "%s", letters);
  return 0;
}

// The document's stored features as text within buffer (empty when it has none). The field is
// read where its document database keeps it, as every stored field is (zynDocRoute).
int FeaturesText(Gsv* gsv, FvFtrList* list, DlstObj* documents, uint32_t entry, char* buffer,
                 uint32_t size) {
  buffer[0] = '\0';
  // The key is asked of the original list before the routing replaces the list and entry.
  zynDocRoute(gsv, DlstGetSesKey(gsv, documents, entry), kFeatures, &documents, &entry);
  // Two outcomes must stay apart: a negative result is a read error, while any other result except
  // FV_DEC_OK means no usable features and gives an empty value.
  const int r = FvFtrFieldRead(gsv, list, documents, entry, nullptr, nullptr);
  if (r < 0) return -2;
  if (r != FV_DEC_OK) return 0;  // no features: an empty value
  // The encoder is offered the caller's buffer but may point out at another one. Comparing the two
  // pointers afterwards shows whether there is a separate buffer to copy from and release.
  char* out = buffer;
  uint32_t out_size = size;
  uint32_t length = 0;
  if (FvFtrEncode(gsv, list, kFeatureMode, &out, &out_size, &length) != 0) return -2;
  if (out != buffer) {  // the encoder took a buffer of its own: copy what fits
    snprintf(buffer, size, "%s", out);
    FvFtrBufFree(gsv, list, out);
  }
  buffer[size - 1] = '\0';
  zynDocCutCharacter(buffer, static_cast<uint32_t>(strlen(buffer)));
  return 0;
}

// Sets up the work buffer and feature list that are reused for each document of a batch. If the
// list cannot be made, the buffer stays in the state for CloseFeatures to release.
int OpenFeatures(Gsv* gsv, Pseudo* p, uint32_t buffer_size) {
  p->buffer_size = 2 * buffer_size + 100;
  p->buffer = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, p->buffer_size, HEAP_NO_COLOR));
  if (p->buffer == nullptr) return ZYN_E_MEMORY;
  if (FvFtrListNew(gsv, nullptr, &p->features) != 0) return ZYN_E_MEMORY;
  return 0;
}

// The text is built in the larger work buffer and then copied as far as it fits, so the final cut
// can drop a character split by the smaller size.
int ReadFeatures(Gsv* gsv, Pseudo* p, DlstObj* list, uint32_t entry, char* buffer, uint32_t size) {
  if (FeaturesText(gsv, p->features, list, entry, p->buffer, p->buffer_size) != 0) return -2;
  snprintf(buffer, size, "%s", p->buffer);
  zynDocCutCharacter(buffer, static_cast<uint32_t>(strlen(buffer)));
  return 0;
}

// Tests each part by itself, so it also cleans up after an open that stopped halfway. The pointers
// are reset, which makes a second close do nothing.
void CloseFeatures(Gsv* gsv, Pseudo* p) {
  if (p->buffer != nullptr) HEAP_free_huge(gsv, nullptr, p->buffer);
  if (p->features != nullptr) FvFtrListFree(gsv, p->features);
  p->buffer = nullptr;
  p->features = nullptr;
}

// A row added here is picked up by single text reads and by batches. Only a batch calls open and
// close, so a field whose read depends on open needs its own handling in ReadText, as the features
// have.
const Pseudo kPseudo[] = {
    {"_ZynDocId", nullptr, ReadDocId, nullptr, nullptr, 0, nullptr},
    {"_ZynDosType", nullptr, ReadDosType, nullptr, nullptr, 0, nullptr},
    {kFeatures, OpenFeatures, ReadFeatures, CloseFeatures, nullptr, 0, nullptr},
};

// Null means that the name is not computed and has to be read as a stored field.
const Pseudo* FindPseudo(const char* name) {
  for (const Pseudo& p : kPseudo)
    if (SameName(p.name, name)) return &p;
  return nullptr;
}

// ---- ZynDocRead. ----

void ReadInfoFree(Gsv* gsv, ZynDocReadInfo* block) {
  if (block == nullptr) return;
  if (block->field != nullptr) HEAP_free(gsv, nullptr, block->field);
  // Only data marked as owned is freed. When the value went into the caller's buffer, data points
  // there and must survive the block.
  if (block->owned == ZYN_YES && block->data != nullptr) HEAP_free_huge(gsv, nullptr, block->data);
  zynObjInfoFree(gsv, nullptr, block);
}

int ReadText(Gsv* gsv, ZynSession* session, const ZynDocReadArg* r, ZynDocReadInfo* b) {
  if (r->buffer_size > ZYN_DOC_TEXT_MAX) return ZYN_E_TOO_LONG;
  // A size of 0 selects the default. The size governs both the internal text and the exported one,
  // terminator included.
  const uint32_t size = r->buffer_size == 0 ? ZYN_DOC_TEXT_DEFAULT : r->buffer_size;
  DlstObj* keys = zynDocKeys(session->core);
  auto* work = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR));
  if (work == nullptr) return ZYN_E_MEMORY;
  work[0] = '\0';
  int status = 0;
  // Handled ahead of the table because its table reader expects the buffer and list that open
  // provides, and no open is run here.
  if (SameName(r->field, kFeatures)) {
    FvFtrList* list = nullptr;
    if (FvFtrListNew(gsv, nullptr, &list) != 0) {
      status = ZYN_E_MEMORY;
    } else {
      status = FeaturesText(gsv, list, keys, r->id, work, size);
      FvFtrListFree(gsv, list);
    }
  } else if (const Pseudo* p = FindPseudo(r->field)) {
    // "_ZynDocId" and "_ZynDosType" are computed here as in a batch.
    Pseudo state = *p;
    if (p->read(gsv, &state, keys, r->id, work, size) != 0) status = -2;
  } else if (ReadPrn(gsv, keys, r->id, r->id, r->field, work, size) != 0) {
    status = -2;
  }
  work[size - 1] = '\0';
  if (status != 0) {
    HEAP_free_huge(gsv, nullptr, work);
    return status;
  }
  if (r->buffer != nullptr) {
    const uint32_t n = ExportInto(gsv, session, static_cast<char*>(r->buffer), size, work);
    HEAP_free_huge(gsv, nullptr, work);
    // owned is not set on this path, so releasing the block leaves the caller's buffer alone.
    b->data = r->buffer;
    b->value_size = n;
    b->data_size = n;
    return 0;
  }
  char* text = work;
  uint32_t length = 0;
  // Exporting needs a second buffer, as the text cannot be converted in place here. Without a
  // character map the work buffer itself becomes the result.
  if (session->charmap != nullptr) {
    auto* out = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR));
    if (out == nullptr) {
      HEAP_free_huge(gsv, nullptr, work);
      return ZYN_E_MEMORY;
    }
    length = ExportInto(gsv, session, out, size, work);
    HEAP_free_huge(gsv, nullptr, work);
    text = out;
  } else {
    length = static_cast<uint32_t>(strlen(text));
  }
  // A short value keeps at most twice its length.
  if (length < size / 2) {
    // With a size of 1000, a text of 400 bytes is shrunk to 401 with its terminator, while one of
    // 600 keeps the full buffer. If the shrink fails, the larger block is simply kept.
    if (void* smaller = HEAP_realloc_huge(gsv, nullptr, text, length + 1, HEAP_NO_COLOR))
      text = static_cast<char*>(smaller);
  }
  b->data = text;
  b->owned = ZYN_YES;
  b->value_size = length;
  b->data_size = length;
  return 0;
}

int ReadRaw(Gsv* gsv, ZynSession* session, const ZynDocReadArg* r, ZynDocReadInfo* b) {
  DlstObj* keys = zynDocKeys(session->core);
  uint32_t entry = r->id;
  zynDocRoute(gsv, r->id, r->field, &keys, &entry);
  const int32_t measured = DlstEntSize(gsv, keys, entry, r->field);
  if (measured < 0) return -2;
  // An empty value is handled as one byte, so the allocations below do not ask for zero bytes;
  // value_size then reports 1 as well.
  const uint32_t size = measured == 0 ? 1 : static_cast<uint32_t>(measured);
  // value_size is the full length and data_size what was delivered. A value of 500 bytes read into
  // a buffer of 200 reports 500 and 200, which tells the caller that it was cut.
  b->value_size = size;
  if (r->buffer != nullptr) {
    const uint32_t n = std::min(size, r->buffer_size);
    b->data = r->buffer;
    b->data_size = n;
    // A buffer size of 0 therefore just measures the value without reading it.
    if (n == 0) return 0;
    if (n == size) return DlstEntRdBin(gsv, keys, entry, r->field, r->buffer, n) == 0 ? 0 : -2;
    // The first bytes of a longer value: the whole value is read, the caller gets what fits.
    void* whole = HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR);
    if (whole == nullptr) return ZYN_E_MEMORY;
    const int rc = DlstEntRdBin(gsv, keys, entry, r->field, whole, size);
    // Copied only after a good read, so on this path a failure leaves the caller's buffer as it
    // was.
    if (rc == 0) memcpy(r->buffer, whole, n);
    HEAP_free_huge(gsv, nullptr, whole);
    return rc == 0 ? 0 : -2;
  }
  void* data = HEAP_alloc_huge(gsv, nullptr, size, HEAP_NO_COLOR);
  if (data == nullptr) return ZYN_E_MEMORY;
  // The block takes the memory before the read, so when the read fails zynDocRead releases it
  // along with the block.
  b->data = data;
  b->owned = ZYN_YES;
  b->data_size = size;
  return DlstEntRdBin(gsv, keys, entry, r->field, data, size) == 0 ? 0 : -2;
}

// Hands the block to the callback and the out variable; frees it when neither takes it.
template <typename Block, typename Fn>
void Deliver(Gsv* gsv, Fn callback, void* argument, Block* block, int status, Block** out,
             void (*free_block)(Gsv*, Block*)) {
  // The callback runs for failures too, with the failing status and a null block, and it runs
  // before out is written.
  if (callback != nullptr)
    MakeCallBackX(gsv, CALLBACK_KIND_A1A2A3, reinterpret_cast<MakeCallBackFn>(callback),
                  reinterpret_cast<uintptr_t>(argument), reinterpret_cast<uintptr_t>(block),
                  static_cast<uintptr_t>(static_cast<intptr_t>(status)), 0, 0, 0);
  // Without an out variable the block lives only until the callback has returned, so a callback
  // must not keep it. With one, the application owns the block and releases it later.
  if (out != nullptr)
    *out = block;
  else if (block != nullptr)
    free_block(gsv, block);
}

// ---- ZynDocReadBatch. ----

void BatchInfoFree(Gsv* gsv, ZynDocReadBatchInfo* block) {
  if (block == nullptr) return;
  // A heap of the batch's own goes in one step with the values in it. On the shared heap each
  // value is freed singly, and null slots are skipped because a batch that failed partway leaves
  // them.
  if (block->heap != nullptr && block->heap != gsv->heap) {
    HEAP_destroy(gsv, block->heap);
  } else if (block->values != nullptr) {
    const uint64_t n = uint64_t{block->doc_count} * block->field_count;
    for (uint64_t i = 0; i < n; ++i)
      if (block->values[i] != nullptr) HEAP_free_huge(gsv, nullptr, block->values[i]);
    HEAP_free_huge(gsv, nullptr, block->values);
  }
  zynObjInfoFree(gsv, nullptr, block);
}

// One document to read. The documents are sorted by key for reading, so position remembers the row
// in which the caller expects the values.
struct BatchDoc {
  uint32_t entry;     // the entry in the list read from
  uint32_t key;       // its session key
  uint32_t position;  // the caller's position
};

// Fills the value table for documents already sorted by key. It releases nothing on failure: the
// block, the field states and the buffers stay with zynDocReadBatch, which cleans up on both
// outcomes.
int Batch(Gsv* gsv, ZynSession* session, const ZynDocReadBatchArg* r, ZynDocReadBatchInfo* b,
          BatchDoc* docs, uint32_t n, DlstObj* list, bool by_id, Pseudo* fields, char* buffer,
          uint32_t buffer_size) {
  ZynCore* core = session->core;
  const uint64_t total = uint64_t{n} * r->field_count;
  // The extra slot keeps the size above zero when a search yields no document. The caller has
  // already limited the number of values.
  b->values = static_cast<char**>(HEAP_alloc_huge(
      gsv, b->heap, static_cast<uint32_t>((total + 1) * sizeof(char*)), HEAP_NO_COLOR));
  if (b->values == nullptr) return ZYN_E_MEMORY;
  // Must come before the first possible failure below, since the release of the block tells filled
  // slots from empty ones by null.
  memset(b->values, 0, (total + 1) * sizeof(char*));
  b->doc_count = n;
  b->field_count = r->field_count;
  // 7.
  for (uint32_t f = 0; f < r->field_count; ++f) {
    const Pseudo* p = FindPseudo(r->fields[f]);
    if (p == nullptr) continue;
    // Stored before open runs, so that the cleanup finds the close function and any partial state
    // even if open fails.
    fields[f] = *p;
    if (p->open != nullptr)
      if (int status = p->open(gsv, &fields[f], buffer_size)) return status;
  }
  // 8. In ascending key order; the values go to the caller's positions.
  for (uint32_t i = 0; i < n; ++i) {
    const BatchDoc& d = docs[i];
    ZynCollection* c = nullptr;
    // Ids named by the caller also go through the session's access test; entries of a search's
    // list just have their collection looked up. Either way, one failing document ends the whole
    // batch.
    if (by_id) {
      if (int status = zynDocReach(gsv, session, d.key, &c)) return status;
    } else if (int status = zynDocCollection(core, d.key, &c)) {
      return status;
    }
    for (uint32_t f = 0; f < r->field_count; ++f) {
      buffer[0] = '\0';
      // A null read marks a stored field, because only columns found in the pseudo-field table
      // were filled in.
      const int rc = fields[f].read != nullptr
                         ? fields[f].read(gsv, &fields[f], list, d.entry, buffer, buffer_size)
                         : ReadPrn(gsv, list, d.entry, d.key, r->fields[f], buffer, buffer_size);
      if (rc != 0) return -2;
      buffer[buffer_size - 1] = '\0';
      char* value = CSetStrExportX(gsv, b->heap, 0, session->charmap, buffer);
      if (value == nullptr) return ZYN_E_MEMORY;
      // Rows follow the caller's order and columns the field order. With 3 fields, field 1 of the
      // document at position 2 goes to slot 2 * 3 + 1 = 7.
      b->values[uint64_t{d.position} * r->field_count + f] = value;
    }
  }
  return 0;
}

}  // namespace

extern "C" {

// Reads one field into a new block and expects the gate to be held and the record to be a copy. On
// failure the partly filled block is released here and out stays null.
ZYN_API int zynDocRead(Gsv* gsv, ZynSession* session, const ZynDocReadArg* r,
                       ZynDocReadInfo** out) {
  *out = nullptr;
  // 1.
  if (r->field == nullptr || r->field[0] == '\0') return ZYN_E_MISSING;
  auto* b = static_cast<ZynDocReadInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynDocReadInfo)));
  if (b == nullptr) return -2;
  b->session = session;
  // 2.
  ZynCollection* c = nullptr;
  // c is not used afterwards; the call matters for refreshing the partition list and for refusing
  // a document the session may not see before any value is read.
  int status = zynDocReach(gsv, session, r->id, &c);
  // 3.
  if (status == 0) {
    switch (r->kind) {
      case ZYN_DOCVAL_INTEGER: {
        uint32_t value = 0;
        DlstObj* list = zynDocKeys(session->core);
        uint32_t entry = r->id;
        zynDocRoute(gsv, r->id, r->field, &list, &entry);
        status = DlstEntRdInt(gsv, list, entry, r->field, &value) == 0 ? 0 : -2;
        // The bits are reinterpreted as signed, so a stored 0xFFFFFFFF is reported as -1. The
        // number sits in the block itself and data is not used.
        b->value = static_cast<int32_t>(value);
        b->value_size = sizeof value;
        break;
      }
      case ZYN_DOCVAL_RAW:
        status = ReadRaw(gsv, session, r, b);
        break;
      case ZYN_DOCVAL_TEXT:
        status = ReadText(gsv, session, r, b);
        break;
      // An unknown kind is noticed only after the document was reached, so a missing document is
      // reported first.
      default:
        status = ZYN_E_VALUE;
    }
  }
  // 4.
  if (status == 0) {
    b->id = r->id;
    b->kind = r->kind;
    // The block gets its own copy of the name, since the caller's string need not outlive the
    // call.
    b->field = HEAP_strcpy(gsv, nullptr, r->field, HEAP_NO_COLOR);
    if (b->field == nullptr) status = ZYN_E_MEMORY;
  }
  // 5.
  if (status != 0) {
    ReadInfoFree(gsv, b);
    return status;
  }
  *out = b;
  return 0;
}

ZYN_API int zynDocReadBatch(Gsv* gsv, ZynSession* session, const ZynDocReadBatchArg* r,
                            ZynDocReadBatchInfo** out) {
  *out = nullptr;
  // 1.
  if (r->fields == nullptr || r->field_count == 0) return ZYN_E_MISSING;
  // More fields than a batch may hold values is refused whatever the document count.
  if (r->field_count > ZYN_DOC_BATCH_MAX) return ZYN_E_TOO_LONG;
  // 2. Fields times documents in 64 bits: a product of two 32-bit counts never wraps.
  DlstObj* list = nullptr;
  uint64_t asked = 0;
  ZynSearch* search = r->search;
  if (search != nullptr) {
    // A batch is driven by a search or by ids, not by both.
    if (r->id_count != 0) return ZYN_E_VALUE;
    list = zynSearchList(search);
    if (list == nullptr) return ZYN_E_VALUE;
    asked = r->count;
  } else {
    if (r->ids == nullptr) return ZYN_E_MISSING;
    if (r->id_count == 0) return ZYN_E_VALUE;
    list = zynDocKeys(session->core);
    asked = r->id_count;
  }
  // This limit also bounds the table and document array allocated below.
  if (uint64_t{r->field_count} * asked > ZYN_DOC_BATCH_MAX) return ZYN_E_TOO_LONG;
  for (uint32_t f = 0; f < r->field_count; ++f)
    if (r->fields[f] == nullptr) return ZYN_E_MISSING;
  // 3.
  auto* b =
      static_cast<ZynDocReadBatchInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynDocReadBatchInfo)));
  if (b == nullptr) return -2;
  b->session = session;
  b->heap = gsv->heap;
  // A large batch gets a heap of its own, so that its many strings can be dropped by one
  // HEAP_destroy; smaller ones share the runtime's heap.
  if (uint64_t{r->field_count} * asked > ZYN_DOC_BATCH_OWN_HEAP) {
    b->heap = HEAP_create(gsv, 0, 0, "ZynDocReadBatch");
    if (b->heap == nullptr) {
      zynObjInfoFree(gsv, nullptr, b);
      zynErrorSet(gsv, ZYN_E_MEMORY);
      return -2;
    }
  }
  const uint32_t buffer_size = r->buffer_size == 0 ? ZYN_DOC_BATCH_BUFFER : r->buffer_size;
  auto* buffer = static_cast<char*>(HEAP_alloc_huge(gsv, b->heap, buffer_size, HEAP_NO_COLOR));
  auto* docs = static_cast<BatchDoc*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>((asked + 1) * sizeof(BatchDoc)), HEAP_NO_COLOR));
  auto* fields = static_cast<Pseudo*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>(r->field_count * sizeof(Pseudo)), HEAP_NO_COLOR));
  int status = buffer == nullptr || docs == nullptr || fields == nullptr ? ZYN_E_MEMORY : 0;
  uint32_t n = 0;
  if (status == 0) {
    memset(fields, 0, r->field_count * sizeof(Pseudo));
    // 4. The ranks first, first + 1, ... of the result list, up to the first that fails.
    if (search != nullptr) {
      // The results are the children of this entry, and a rank is the number of a child under it.
      const uint32_t root = zynSearchListValue(search);
      for (uint64_t i = 0; i < asked; ++i) {
        const uint64_t rank = uint64_t{r->first} + i;
        // DlstNthChild takes a signed 32-bit rank, so the 64-bit sum is checked before the cast.
        // Running out of ranks is no error: with first 10, count 5 and rank 13 failing, the batch
        // holds ranks 10, 11 and 12 and doc_count is 3.
        if (rank > INT32_MAX) break;
        uint32_t child = 0;
        if (DlstNthChild(gsv, list, root, static_cast<int32_t>(rank), &child) != 0) break;
        const uint32_t key = DlstGetSesKey(gsv, list, child);
        if (key == 0) break;
        docs[n] = BatchDoc{child, key, n};
        ++n;
      }
    } else {
      // In the session-key list the id is both entry and key. An id given twice keeps two records
      // with different positions, so both rows are filled.
      for (uint32_t i = 0; i < r->id_count; ++i) docs[n++] = BatchDoc{r->ids[i], r->ids[i], i};
    }
    // 5.
    std::stable_sort(docs, docs + n,
                     [](const BatchDoc& a, const BatchDoc& c) { return a.key < c.key; });
    // 6. to 8.
    status =
        Batch(gsv, session, r, b, docs, n, list, search == nullptr, fields, buffer, buffer_size);
  }
  // 9.
  if (buffer != nullptr) HEAP_free_huge(gsv, b->heap, buffer);
  if (docs != nullptr) HEAP_free_huge(gsv, nullptr, docs);
  if (fields != nullptr) {
    for (uint32_t f = 0; f < r->field_count; ++f)
      if (fields[f].close != nullptr) fields[f].close(gsv, &fields[f]);
    HEAP_free_huge(gsv, nullptr, fields);
  }
  // Comes after the buffer was freed, because the buffer may belong to the heap that BatchInfoFree
  // destroys.
  if (status != 0) {
    BatchInfoFree(gsv, b);
    return status;
  }
  *out = b;
  return 0;
}

// ---- The shells. ----

ZYN_API int16_t ZynDocRead(ZynSession* session, const ZynDocReadArg* record, ZynDocReadInfo** out) {
  if (out != nullptr) *out = nullptr;
  if (record == nullptr) return ZYN_E_RECORD;
  if (out == nullptr && record->callback == nullptr) return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  // Exactly one size is accepted here, while the version may be older than the library's but not
  // newer.
  if (record->size != sizeof(ZynDocReadArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  // Fetched up front, because the callback may free the session and the pending run at the end
  // still needs the core.
  ZynCore* core = session->core;
  ZynDocReadArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  ZynDocReadInfo* block = nullptr;
  const int16_t result = zynSysError(core, zynDocRead(gsv, session, &copy, &block));
  // The plus sign turns the lambda into a plain function pointer, without which the template could
  // not deduce the block type.
  Deliver(
      gsv, copy.callback, copy.callback_arg, block, result, out,
      +[](Gsv* g, ZynDocReadInfo* x) { ReadInfoFree(g, x); });
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynDocReadFree(ZynDocReadInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  // The block was looked up before the gate was entered and may have been freed meanwhile, so it
  // is tested again before its size is read.
  if (!FrameLiveIn(block, FrameKind::kBlock, gsv) || block->size != sizeof(ZynDocReadInfo))
    return ZYN_E_RECORD;
  if (block->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (zynCheckBlockIn(gate, block, sizeof(ZynDocReadInfo), sizeof(ZynDocReadInfo)) != 0)
    return ZYN_E_RECORD;
  // Session and core are taken from the block before it is released, as the common tail needs the
  // core.
  ZynSession* session = block->session;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ReadInfoFree(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynDocReadBatch(ZynSession* session, const ZynDocReadBatchArg* record,
                                ZynDocReadBatchInfo** out) {
  if (out != nullptr) *out = nullptr;
  if (record == nullptr) return ZYN_E_RECORD;
  if (out == nullptr && record->callback == nullptr) return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  // A range of sizes is accepted, unlike the single size of ZynDocRead.
  if (zynCheckRecord(record, ZYN_DOC_READ_BATCH_MIN, sizeof(ZynDocReadBatchArg)) != 0)
    return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynDocReadBatchArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // The search handle is checked against this core inside the gate, before the worker reads from
  // it. Null selects reading by id.
  if (copy.search != nullptr) {
    if (int status = zynCheckSearchOf(gate, gsv, copy.search, core))
      return static_cast<int16_t>(status);
  }
  ZynDocReadBatchInfo* block = nullptr;
  const int16_t result = zynSysError(core, zynDocReadBatch(gsv, session, &copy, &block));
  Deliver(
      gsv, copy.callback, copy.callback_arg, block, result, out,
      +[](Gsv* g, ZynDocReadBatchInfo* x) { BatchInfoFree(g, x); });
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynDocReadBatchFree(ZynDocReadBatchInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (!FrameLiveIn(block, FrameKind::kBlock, gsv) || block->size != sizeof(ZynDocReadBatchInfo))
    return ZYN_E_RECORD;
  if (block->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (zynCheckBlockIn(gate, block, sizeof(ZynDocReadBatchInfo), sizeof(ZynDocReadBatchInfo)) != 0)
    return ZYN_E_RECORD;
  ZynSession* session = block->session;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  // The value strings go with the block, so the application must have copied what it wants to
  // keep.
  BatchInfoFree(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

}  // extern "C"
