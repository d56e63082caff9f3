// The document-list views: "ResultKey" (a search's result list numbered by node), "PartitionKey"
// (every document of the open partitions as partition << 16 | document, with their stored
// fields), "PrimaryKey" (documents by document id) and "FlatList" (all documents numbered 0 to
// n-1). Each maps its entries down to session keys through GetBase; the retrieval package
// registers their methods at its start, in place of the defaults the kernel gives them.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/kct.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/strutil.h>
#include <zyn/utl.h>
#include "retrieval/lists/dlst_lib.h"
#include "retrieval/retrieval_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// ---- "ResultKey". ----

Rsl* Inner(DlstObj* list) {
  // The list object keeps its Rsl pointer as an integer in word3. RkDestroy sets it to 0, so the
  // methods that dereference the result test it for null first.
  return reinterpret_cast<Rsl*>(list->word3);
}

// Reports the list by name and returns the failure code in one expression, so RkAccess can end any
// failing path with a single return.
int Failed(Gsv* gsv, DlstObj* list) {
  MSG_message(gsv, MCLASS_ERROR, RSL_E_RESULT_KEY, DlstObjName(gsv, list));
  return -2;
}

// Clearing word3 after the free makes later calls on this list fail on their null test instead of
// reaching the freed result.
int RkDestroy(Gsv* gsv, DlstObj* list) {
  RslFree(gsv, Inner(list));
  list->word3 = 0;
  return 0;
}

// Saturates instead of wrapping: a total of 0x100000000 becomes 0xFFFFFFFF, where a plain cast
// would give 0.
uint32_t Clamp(uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// The percentage done: the smaller of the partitions done (100 until the retrieval object can
// tell it) and the documents searched against the most there were, between 1 and 100.
uint32_t Percent(const Rsl* r) {
  const uint64_t p = 100;
  // A maximum of 0 counts as fully done, which also avoids dividing by zero. 50 searched of 200
  // gives 25; 1 of 1000 gives 0, which the lower bound below lifts to 1.
  const uint64_t q =
      r->searched_max == 0 ? 100 : uint64_t{r->searched} * 100 / r->searched_max;  // 64 bits
  uint64_t v = p < q ? p : q;
  if (v < 1) v = 1;
  if (v > 100) v = 100;
  return static_cast<uint32_t>(v);
}

int RkGetInfo(Gsv*, DlstObj* list, uint32_t code, uintptr_t* value) {
  *value = 0;
  Rsl* r = Inner(list);
  if (r == nullptr) return -2;
  switch (code) {
    case DLST_INFO_COUNT:
      *value = r->listed;
      return 0;
    case DLST_INFO_HITS:
      *value = r->hits;
      return 0;
    case DLST_INFO_CANDIDATES:
      *value = r->candidates;
      return 0;
    case DLST_INFO_PERCENT:
      *value = Percent(r);
      return 0;
    // first_changed is signed, so it is sign-extended on its way into the unsigned value: -1
    // arrives with all bits set, and RkSetInfo narrows it back to -1.
    case DLST_INFO_CHANGED:
      *value = static_cast<uintptr_t>(static_cast<intptr_t>(r->first_changed));
      return 0;
    default:
      return -2;
  }
}

// Only the first changed entry can be set; any other code, or a list without a result, is refused
// and nothing is altered.
int RkSetInfo(Gsv*, DlstObj* list, uint32_t code, uintptr_t value) {
  Rsl* r = Inner(list);
  if (r == nullptr || code != DLST_INFO_CHANGED) return -2;
  r->first_changed = static_cast<int32_t>(static_cast<intptr_t>(value));
  return 0;
}

int RkFind(Gsv* gsv, DlstObj* list, uint32_t key, uint32_t* entry) {
  *entry = 0;
  Rsl* r = Inner(list);
  if (r == nullptr) return -2;
  // How a key is searched depends on the kind of result, so the lookup is left to the kind's own
  // method. *entry stays 0 when there is no result to ask.
  return r->kind->node_find(gsv, r, key, entry);
}

int RkDelete(Gsv* gsv, DlstObj* list, void* argument) {
  Rsl* r = Inner(list);
  // delete_docs is optional for a kind of result; a kind without it refuses the deletion before
  // anything has changed.
  if (r == nullptr || r->kind->delete_docs == nullptr) return -2;
  int status = r->kind->delete_docs(gsv, r, static_cast<DocPrepWork*>(argument));
  // The change callback runs whatever status the deletion gave, and the status is returned
  // unaffected by it.
  if (r->change != nullptr) r->change(gsv, r->change_arg, list, 2);
  return status;
}

// Key 0 stands for "no key": it is returned both for a missing result and for a node that cannot
// be read.
uint32_t RkGetBase(Gsv* gsv, DlstObj* list, uint32_t node) {
  Rsl* r = Inner(list);
  uint32_t key = 0;
  if (r == nullptr || r->kind->node_read(gsv, r, node, &key) < 0) return 0;
  return key;
}

// The score given to entries of a result that has no score field, by its stored type: EV_BYTE_MAX
// for type 8, 1 for type 1 and EV_SCORE_MAX for the rest.
uint32_t MaxScore(uint8_t type) {
  return type == 8 ? EV_BYTE_MAX : (type == 1 ? 1 : EV_SCORE_MAX);
}

// PrintScore puts the mark in with %c, as one byte, so a locale's decimal mark is used only when
// it is nonzero ASCII; otherwise a point is printed.
char DecimalChar(Gsv* gsv) {
  KduLocale* locale = LocSessionLocale(gsv);
  const uint32_t c = locale != nullptr ? locale->decimal : '.';
  return c != 0 && c < 0x80 ? static_cast<char>(c) : '.';
}

// Prints a reported score by its type into buffer (size bytes); a buffer too small for the
// type's form, or for the value, gets an empty text.
void PrintScore(Gsv* gsv, int32_t s, uint8_t type, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  char text[32];
  const char dot = DecimalChar(gsv);
  // The smallest buffer the type's form accepts, counting the closing NUL. Type 8 prints 85 as
  // "0.85", four characters, so it needs 5; type 16 prints 8500 as "0.8500" and needs 7.
  uint32_t need = 0;
  switch (type) {
    case 1:
      snprintf(text, sizeof text, "%d", s != 0 ? 1 : 0);
      need = 2;
      break;
    case 8:
      snprintf(text, sizeof text, "%d%c%02d", s / 100, dot, s % 100);
      need = 5;
      break;
    case 16: {
      // Values above EV_SCORE_MAX are printed as the maximum; this cap applies to type 16 only.
      const int32_t v = s > EV_SCORE_MAX ? EV_SCORE_MAX : s;
      snprintf(text, sizeof text, "%d%c%04d", v / 10000, dot, v % 10000);
      need = 7;
      break;
    }
    default: {
      // Ten-thousandths; a value between -10000 and 0 keeps its sign on the whole part.
      const int64_t v = s;
      // Splits the value into a whole part and a fraction without sign. -12500 gives -1 and 2500,
      // printed "   -1.2500"; -2500 gives 0 and 2500, and since 0 cannot carry the sign, the
      // branch below writes "-0" itself.
      const int64_t whole = v / 10000, part = v < 0 ? -(v % 10000) : v % 10000;
      if (v < 0 && whole == 0)
        snprintf(text, sizeof text, "   -0%c%04d", dot, static_cast<int>(part));
      else
        snprintf(text, sizeof text, "%5lld%c%04d", static_cast<long long>(whole), dot,
                 static_cast<int>(part));
      need = 12;
      break;
    }
  }
  const size_t n = strlen(text);
  // Two separate limits: need holds for the type even when this text is shorter, and the length
  // test catches long values. Type 8 with 12345 prints "123.45", which takes 7 bytes although need
  // is 5.
  if (size < need || n + 1 > size) return;
  memcpy(buffer, text, n + 1);
}

int RkAccess(Gsv* gsv, DlstObj* list, uint32_t node, const char* field, uint16_t op,
             DlstAccessDesc* desc) {
  // The field name is tried as the rank, then as the score, and then as a field of the base list.
  // A score request that cannot be answered from the result itself falls through to the last step
  // under the name in r->primary.
  Rsl* r = Inner(list);
  if (r == nullptr || desc == nullptr) return Failed(gsv, list);
  const char* name = field != nullptr ? field : "";
  // 1. The rank.
  if (TfieldIsKind(gsv, name, TFIELD_RANK)) {
    // The rank comes from the kind's ordinal method and is worked out before the operation is
    // looked at, so type and size requests run it too.
    const int32_t rank = r->kind->ordinal(gsv, r, node);
    switch (op) {
      case DLST_OP_TYPE:
        desc->type = DLST_VT_FIELD;
        return 0;
      case DLST_OP_SIZE:
        desc->value = 1;
        return 0;
      case DLST_OP_RD_INT:
        desc->value = static_cast<uint32_t>(rank);
        return 0;
      case DLST_OP_RD_PRN:
        if (desc->buffer == nullptr || desc->size == 0) return Failed(gsv, list);
        // The size is unsigned in the descriptor but an int for the formatter, so it is capped at
        // INT32_MAX to keep it from turning negative.
        STR_sprintf(gsv, desc->buffer,
                    static_cast<int>(desc->size > INT32_MAX ? INT32_MAX : desc->size), "%ld",
                    static_cast<long>(rank));
        return 0;
      default:
        return Failed(gsv, list);
    }
  }
  // 2. The score.
  if (name[0] == '\0' || TfieldIsKind(gsv, name, TFIELD_SCORE)) {
    // An empty field name also means the score. r->primary names the score field; when it is
    // empty, an integer read gives the maximum for the stored type and a printed read gives an
    // empty text.
    const bool has_field = r->primary[0] != '\0';
    const bool sorted = r->kind->kind == RSL_KIND_SORTED;
    switch (op) {
      case DLST_OP_TYPE:
        desc->type = DLST_VT_FIELD;
        return 0;
      case DLST_OP_SIZE:
        desc->value = 1;
        return 0;
      case DLST_OP_RD_INT:
        if (!has_field) {
          desc->value = MaxScore(r->stored_type);
          return 0;
        }
        // A sorted result is asked for the entry's score directly; other kinds leave the switch
        // and read the score field through the base list.
        if (sorted) {
          uint32_t score = 0;
          if (SrslEntryScore(gsv, r, node, &score) < 0) return Failed(gsv, list);
          desc->value = score;
          return 0;
        }
        break;
      case DLST_OP_RD_PRN:
        if (!has_field) {
          if (desc->buffer != nullptr && desc->size > 0) desc->buffer[0] = '\0';
          return 0;
        }
        if (sorted) {
          uint32_t score = 0;
          if (SrslEntryScore(gsv, r, node, &score) < 0) return Failed(gsv, list);
          // Printing follows reported_type, whereas the maximum given without a score field
          // follows stored_type.
          PrintScore(gsv, static_cast<int32_t>(score), r->reported_type, desc->buffer, desc->size);
          return 0;
        }
        break;
      default:
        if (!has_field) return Failed(gsv, list);
        break;
    }
    name = r->primary;  // other kinds and operations: the score field like any other field
  }
  // 3. Any other field: of the node's key in the base list.
  uint32_t key = 0;
  // The node is turned into a key first, because the base list knows nothing of this result's node
  // numbers. A failure in the base is reported again here under this list's name.
  if (r->kind->node_read(gsv, r, node, &key) < 0 || list->base == nullptr ||
      list->base->methods == nullptr)
    return Failed(gsv, list);
  if (list->base->methods->access(gsv, list->base, key, name, op, desc) < 0)
    return Failed(gsv, list);
  return 0;
}

// ---- "PartitionKey". ----

uint16_t PartOf(uint32_t entry) {
  // The upper half of an entry is the partition's map key and the lower half its document:
  // 0x00030007 is document 7 of partition 3.
  return static_cast<uint16_t>(entry >> 16);
}
uint16_t DocOf(uint32_t entry) {
  return static_cast<uint16_t>(entry & 0xFFFF);
}

// The partition of a valid entry (its document below the document count), else null.
PartDbs* Valid(Gsv* gsv, uint32_t entry, int level) {
  // PartGet also receives the level the caller needs. The bound on the document matters because
  // keys are formed as first_key plus document, and one past the count would lie outside the
  // partition.
  PartDbs* p = PartGet(gsv, PartOf(entry), level);
  return p != nullptr && DocOf(entry) < p->doc_count ? p : nullptr;
}

// The reverse of PkGetBase: a session key found at offset 7 of the partition with map key 3
// becomes entry 0x00030007. On failure *entry is 0.
int PkFind(Gsv* gsv, DlstObj*, uint32_t key, uint32_t* entry) {
  *entry = 0;
  PartDbs* p = nullptr;
  uint16_t offset = 0;
  if (PartSesFind(gsv, key, &p, &offset) != 0) return -2;
  *entry = uint32_t{p->map_key} << 16 | offset;
  return 0;
}

// Needs only first_key and doc_count, hence level 0, where PkGetPart and PkAccess ask for
// PART_LEVEL_DDD. An invalid entry gives 0, which the range methods below take as failure.
uint32_t PkGetBase(Gsv* gsv, DlstObj*, uint32_t entry) {
  PartDbs* p = Valid(gsv, entry, 0);
  return p != nullptr ? p->first_key + DocOf(entry) : 0;
}

// Both outputs are optional and are cleared before the check, so a failure leaves null and 0.
// *part points at the view inside the partition's own record; the caller must not free it.
int PkGetPart(Gsv* gsv, DlstObj*, uint32_t entry, void** part, uint16_t* document) {
  if (part != nullptr) *part = nullptr;
  if (document != nullptr) *document = 0;
  PartDbs* p = Valid(gsv, entry, PART_LEVEL_DDD);
  if (p == nullptr) return -2;
  if (part != nullptr) *part = &p->view;
  if (document != nullptr) *document = DocOf(entry);
  return 0;
}

// Gives the session-key list only when its methods are set, so callers can go straight through
// s->methods after one null test.
DlstObj* SessionKeys(Gsv* gsv) {
  DlstObj* s = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
  return s != nullptr && s->methods != nullptr ? s : nullptr;
}

int PkRngRdInt(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t count, const char* field,
               void* buffer, uint32_t size) {
  // Only the first entry is translated. Session keys within a partition rise by one with the
  // document number, so the session-key list can take the rest of the range from the same count.
  const uint32_t key = PkGetBase(gsv, list, first);
  DlstObj* s = SessionKeys(gsv);
  if (key == 0 || s == nullptr) return -2;
  return s->methods->rng_rd_int(gsv, s, key, count, field, buffer, size);
}

int PkRngWrInt(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t count, const char* field,
               const void* values, uint32_t size, uint32_t extra) {
  // Translated as in PkRngRdInt; values, size and extra are passed on unchanged.
  const uint32_t key = PkGetBase(gsv, list, first);
  DlstObj* s = SessionKeys(gsv);
  if (key == 0 || s == nullptr) return -2;
  return s->methods->rng_wr_int(gsv, s, key, count, field, values, size, extra);
}

// Folds the database calls' results into this list's two codes. Only negative values are failures;
// a positive result counts as success.
int Status(int r) {
  return r < 0 ? -2 : 0;
}

bool IntegerClass(uint8_t cls) {
  return cls == DLST_VT_SIGNED || cls == DLST_VT_UNSIGNED || cls == DLST_VT_DATE ||
         cls == DLST_VT_XDATE;
}

// The document id of a document from the partition's runs of ids (first id and count pairs,
// read within the pairs the table has); false when no run holds it.
bool RunId(const PartDbs* p, uint16_t document, uint32_t* id) {
  // Each pair covers n consecutive documents, and offset is the first document of the current run.
  // With pairs (100, 3) and (200, 5), document 4 is past the first run, offset becomes 3, and the
  // id is 200 + 1 = 201.
  if (p->docidx == nullptr) return false;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < p->docidx_pairs; ++i) {
    const uint32_t first = p->docidx[2 * i], n = p->docidx[2 * i + 1];
    // A first id of 0 ends the table early, before docidx_pairs is reached.
    if (first == 0) break;
    // The sum is taken in 64 bits so that a large count cannot wrap to a small number and miss the
    // run.
    if (document < uint64_t{offset} + n) {
      *id = first + (document - offset);
      return true;
    }
    offset += n;
  }
  return false;
}

int PkAccess(Gsv* gsv, DlstObj*, uint32_t entry, const char* field, uint16_t op,
             DlstAccessDesc* desc) {
  // 1.
  PartDbs* p = Valid(gsv, entry, PART_LEVEL_DDD);
  if (p == nullptr || field == nullptr || desc == nullptr) return -2;
  // 2. Document fields go to the session-key list.
  if (field[0] == '$' || field[0] == '#') {
    // Names that begin with '$' or '#' are answered by the session-key list, so the entry is
    // turned into its session key here instead of a record number.
    DlstObj* s = SessionKeys(gsv);
    if (s == nullptr) return -2;
    return s->methods->access(gsv, s, p->first_key + DocOf(entry), field, op, desc);
  }
  // 3. Fields of the partition's document database.
  KdbHandle* db = p->view.documents;
  if (db == nullptr) return -2;
  // A document's number within its partition is also its record number in the partition's document
  // database.
  const auto record = static_cast<int32_t>(DocOf(entry));
  const int size = desc->size > INT32_MAX ? INT32_MAX : static_cast<int>(desc->size);
  // An unknown field is not a failure yet: a type request answers it with type 0 and a printed
  // read with a text, while the other operations test id themselves.
  const int id = KDBN_id_quiet(gsv, db, field);
  if (op == DLST_OP_TYPE || op == DLST_OP_TYPE_READ) {
    // Called only for the report the descriptor asks for; its result is dropped.
    if (id < 0 && desc->report != 0) KDBN_id(gsv, db, field);
    desc->type = id < 0 ? 0 : static_cast<uint8_t>(KDBF_type(gsv, db, id));
    if (op == DLST_OP_TYPE) return 0;
    if (id < 0) return -2;
    // The high four bits of the type give its class. For a combined type-and-read request the
    // class picks the read operation, which then runs in the switch below as if the caller had
    // asked for it.
    const uint8_t cls = desc->type & 0xF0;
    if (cls == DLST_VT_TEXT)
      op = DLST_OP_RD_PRN;
    else if (IntegerClass(cls))
      op = DLST_OP_RD_INT;
    else if (cls == DLST_VT_FLOAT)
      op = DLST_OP_RD_BIN;
    else
      return -2;
  }
  // 4.
  switch (op) {
    case DLST_OP_SIZE: {
      if (id < 0) return -2;
      const int32_t n = KDBF_entry_size(gsv, db, id, record);
      if (n < 0) return -2;
      desc->value = static_cast<uint32_t>(n);
      return 0;
    }
    case DLST_OP_RD_INT: {
      uint32_t run_id = 0;
      // The document id is taken from the partition's runs before id is tested, so it can be read
      // even when the database has no such field. If no run holds the document, the database field
      // is used.
      if (strcmp(field, "_DOCID") == 0 && RunId(p, DocOf(entry), &run_id)) {
        desc->value = run_id;
        return 0;
      }
      if (id < 0) return -2;
      int32_t v = 0;
      const int r = KDBF_read_integer(gsv, db, id, record, &v);
      desc->value = static_cast<uint32_t>(v);
      return Status(r);
    }
    case DLST_OP_WR_INT:
      if (id < 0) return -2;
      return Status(KDBF_write_integer(gsv, db, id, record, static_cast<int32_t>(desc->value)));
    case DLST_OP_RD_PRN:
      if (desc->buffer == nullptr || size <= 0) return -2;
      desc->buffer[0] = '\0';
      // A missing field still succeeds with an empty text, except the record-number field, which
      // prints as partition and document: entry 0x00030007 gives "<3:7>".
      if (id < 0) {
        if (TfieldIsKind(gsv, field, TFIELD_RECNO))
          STR_sprintf(gsv, desc->buffer, size, "<%d:%d>", static_cast<int>(PartOf(entry)),
                      static_cast<int>(DocOf(entry)));
        return 0;
      }
      return Status(KDBF_read_printed(gsv, db, id, record, desc->buffer, size,
                                      static_cast<int>(desc->print_option)));
    case DLST_OP_WR_PRN:
      if (id < 0) return -2;
      return Status(
          KDBF_write_printed(gsv, db, id, record, desc->input != nullptr ? desc->input : ""));
    case DLST_OP_RD_BIN:
      if (id < 0 || desc->buffer == nullptr) return -2;
      return Status(KDBF_read_huge(gsv, db, id, record, desc->buffer, size));
    // A null input is written as a value of zero bytes, whatever size the descriptor holds.
    case DLST_OP_WR_BIN:
      if (id < 0) return -2;
      return Status(KDBF_write_huge(gsv, db, id, record, desc->input != nullptr ? desc->input : "",
                                    desc->input != nullptr ? size : 0));
    case DLST_OP_RD_TSTR:
      // Cleared before the field is checked, so a failed request does not leave an old stream
      // pointer in the descriptor.
      desc->stream = nullptr;
      if (id < 0) return -2;
      return Status(KDBF_read_stream(gsv, &desc->stream, db, id, record, desc->stream_mode));
    case DLST_OP_RD_FNAME:
      if (id < 0 || desc->buffer == nullptr || size <= 0) return -2;
      desc->buffer[0] = '\0';
      return Status(KDBF_dispatch_fname(gsv, db, id, record, desc->buffer, size));
    default:
      UTL_internal_error(gsv, 2, "PrtKey Access mode %d", static_cast<int>(op));
      return -2;
  }
}

// The names of the changed partition files of one deletion: room for 16, doubling when full.
struct Changed {
  // The array is kept null-terminated because KCT_touch_list receives it without a count.
  char** names = nullptr;
  uint32_t count = 0;
  uint32_t room = 0;
};

bool AddChanged(Gsv* gsv, Changed* c, const char* name) {
  // One slot is reserved for the closing null, so growth comes early: with room for 16, the array
  // doubles to 32 when a sixteenth name is added.
  if (c->count + 1 >= c->room) {
    const uint32_t room = c->room == 0 ? 16 : c->room * 2;
    auto* names = static_cast<char**>(
        HEAP_realloc_huge(gsv, nullptr, c->names, room * uint32_t{sizeof(char*)}, HEAP_NO_COLOR));
    if (names == nullptr) return false;
    c->names = names;
    c->room = room;
  }
  // count goes up only once the copy exists. If the copy fails, the null stored in this slot still
  // ends the list, and FreeChanged frees just the names already counted.
  c->names[c->count] = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
  if (c->names[c->count] == nullptr) return false;
  c->names[++c->count] = nullptr;
  return true;
}

void FreeChanged(Gsv* gsv, Changed* c) {
  for (uint32_t i = 0; i < c->count; ++i) HEAP_free(gsv, nullptr, c->names[i]);
  if (c->names != nullptr) HEAP_free_huge(gsv, nullptr, c->names);
  *c = Changed{};
}

bool WithExtension(Gsv* gsv, const char* path, const char* ext, char* out) {
  // The bound leaves space for a dot, a three-letter extension and the NUL. Longer paths are
  // refused, since a cut name could refer to another file.
  if (path == nullptr || strlen(path) >= IO_NAME_SIZE - 5) return false;
  STR_0ncpy(gsv, out, path, IO_NAME_SIZE);
  return IO_add_extension(gsv, out, ext, 1) != nullptr;
}

// Finishes one partition of a deletion: its merge file refuses the deletion, else the document
// database is committed; the partition's document file joins the changed files.
void FinishPart(Gsv* gsv, DocPrepWork* w, PartDbs* p, DocPrepEntry** first, DocPrepEntry** end,
                Changed* changed, int* result, uint32_t visited) {
  char merge[IO_NAME_SIZE], ddd[IO_NAME_SIZE];
  const bool names =
      WithExtension(gsv, p->path, "mrg", merge) && WithExtension(gsv, p->path, "ddd", ddd);
  // The merge file is looked for before the commit and again after it, so one that appears while
  // the commit runs also makes the deletion fail.
  bool failed = !names || IO_fileexists(gsv, merge) > 0;
  if (!failed && (p->view.documents == nullptr || KDB_commit(gsv, p->view.documents, 0) != 0))
    failed = true;
  if (!failed && IO_fileexists(gsv, merge) > 0) failed = true;
  // The outcome belongs to the whole partition: selected entries from first up to end get the
  // failed flag, including those PkDelete has already marked done.
  if (failed) {
    *result = -2;
    for (DocPrepEntry** e = first; e != end; ++e)
      if (((*e)->flags & w->mask) == w->value) (*e)->flags |= DOC_PREP_FAILED;
  }
  // The document file is listed even when the partition failed, provided both names could be
  // built.
  if (names && !AddChanged(gsv, changed, ddd)) *result = -2;
  if (w->progress != nullptr) w->progress(w, 0, visited);
}

int PkDelete(Gsv* gsv, DlstObj*, void* argument) {
  auto* w = static_cast<DocPrepWork*>(argument);
  if (w == nullptr) return -2;
  Changed changed;
  int result = 0;
  // The walk goes through w->index, so it is built here unless the caller has flagged it as
  // present.
  if (!(w->flags & DOC_PREP_INDEXED) && DocPrepWorkIndex(w) != 0) return -2;
  if (w->progress != nullptr) w->progress(w, 0, 0);
  PartDbs* current = nullptr;
  // group marks where the current partition's stretch of the index begins. Neighbouring entries of
  // one partition share a single open and a single FinishPart call, which gets the stretch from
  // group up to the current entry.
  DocPrepEntry** group = w->index;
  int security = -1;
  uint32_t i = 0;
  for (; i < w->index_count; ++i) {
    DocPrepEntry* e = w->index[i];
    if ((e->flags & w->mask) != w->value) continue;
    PartDbs* p = nullptr;
    uint16_t document = 0;
    // A key that no partition holds fails alone; it neither ends the current stretch nor stops the
    // loop.
    if (PartSesFind(gsv, e->value, &p, &document) != 0) {
      e->flags |= DOC_PREP_FAILED;
      result = -2;
      continue;
    }
    if (p != current) {
      if (current != nullptr)
        FinishPart(gsv, w, current, group, w->index + i, &changed, &result, i);
      current = p;
      group = w->index + i;
      security = -1;
      // The field id is specific to this partition's database, so it is looked up again after each
      // change of partition, once the database is open. It stays -1 if either step fails.
      if (PartDbsOpen(gsv, p, PART_LEVEL_DDD) >= 0 && p->view.documents != nullptr)
        security = KDBN_id_quiet(gsv, p->view.documents, "_SECURITY");
      if (security < 0) result = -2;
    }
    if (security < 0) continue;  // the partition has no security values: skipped
    KdbHandle* db = p->view.documents;
    int32_t value = 0;
    if (KDBF_read_integer(gsv, db, security, document, &value) != 0) {
      e->flags |= DOC_PREP_FAILED;
      result = -2;
      continue;
    }
    // The top bit of the security value marks a deleted document. Finding it set counts as done
    // without raising p->deleted, so repeating a deletion does not count the document twice.
    if (static_cast<uint32_t>(value) & 0x80000000u) {
      e->flags |= DOC_PREP_DONE;  // deleted already
      continue;
    }
    // Only the top bit is added and the other 31 are kept: 0x00000005 becomes 0x80000005.
    if (KDBF_write_integer(gsv, db, security, document,
                           static_cast<int32_t>(static_cast<uint32_t>(value) | 0x80000000u)) != 0) {
      e->flags |= DOC_PREP_FAILED;
      result = -2;
      continue;
    }
    p->deleted += 1;
    e->flags |= DOC_PREP_DONE;
  }
  // The loop finishes a partition only when the next one begins, so the last one is finished here;
  // i now equals index_count and the stretch runs to the end of the index.
  if (current != nullptr) FinishPart(gsv, w, current, group, w->index + i, &changed, &result, i);
  // Touched once for all partitions, after their commits, and only if at least one name was
  // collected.
  if (changed.count > 0 && KCT_touch_list(gsv, 2, changed.names) != 0) result = -2;
  FreeChanged(gsv, &changed);
  if (w->progress != nullptr) w->progress(w, 0, w->count);
  return result;
}

// ---- "PrimaryKey". ----

uint32_t PrGetBase(Gsv* gsv, DlstObj*, uint32_t id) {
  return PartPriFind(gsv, id);
}

int PrFind(Gsv* gsv, DlstObj*, uint32_t key, uint32_t* entry) {
  *entry = 0;
  DlstObj* s = SessionKeys(gsv);
  uint32_t id = 0;
  // The id is read through the session-key list and must be positive as a signed number, so 0 and
  // values from 0x80000000 up count as not found.
  if (s == nullptr || DlstEntRdInt(gsv, s, key, "_DOCID", &id) < 0 || static_cast<int32_t>(id) <= 0)
    return -2;
  *entry = id;
  return 0;
}

// ---- "FlatList". ----

uint32_t FlGetBase(Gsv* gsv, DlstObj*, uint32_t index) {
  uint32_t cursor = 0;
  // The DLST_CHILD flag is not part of the number and is removed first. With partitions of 10 and
  // 5 documents, index 12 passes the first, leaves 2, and gives document 2 of the second; an index
  // past the last document gives 0.
  uint32_t i = index & ~DLST_CHILD;
  while (PartDbs* p = PartLstLoop(gsv, &cursor)) {
    if (i < p->doc_count) return uint32_t{p->map_key} << 16 | i;
    i -= p->doc_count;
  }
  return 0;
}

int FlGetInfo(Gsv* gsv, DlstObj*, uint32_t code, uintptr_t* value) {
  *value = 0;
  // Every code in this range gets the same answer, the sum of the partitions' document counts. It
  // is added up in 64 bits and then clamped.
  if (code < DLST_INFO_COUNT || code > DLST_INFO_DOCUMENTS) return -2;
  uint64_t total = 0;
  uint32_t cursor = 0;
  while (PartDbs* p = PartLstLoop(gsv, &cursor)) total += p->doc_count;
  *value = Clamp(total);
  return 0;
}

// ---- The definitions. ----

constexpr DlstType ResultKeyType() {
  // No base type is named here, although RkAccess reads other fields through list->base and fails
  // when that is null.
  DlstType t{};
  t.code = DLST_TYPE_RESULT_KEY;
  t.flags = DLST_KEYED;
  t.name = "ResultKey";
  t.destroy = RkDestroy;
  t.get_info = RkGetInfo;
  t.set_info = RkSetInfo;
  t.find = RkFind;
  t.remove = RkDelete;
  t.get_base = RkGetBase;
  t.access = RkAccess;
  return t;
}

constexpr DlstType PartitionKeyType() {
  DlstType t{};
  t.code = DLST_TYPE_PARTITION_KEY;
  t.base = DLST_TYPE_SRV_SES_KEY;
  t.flags = DLST_KEYED;
  t.name = "PartitionKey";
  t.find = PkFind;
  t.remove = PkDelete;
  t.get_base = PkGetBase;
  t.get_part = PkGetPart;
  t.access = PkAccess;
  t.rng_rd_int = PkRngRdInt;
  t.rng_wr_int = PkRngWrInt;
  return t;
}

constexpr DlstType PrimaryKeyType() {
  DlstType t{};
  t.code = DLST_TYPE_PRIMARY_KEY;
  t.base = DLST_TYPE_SRV_SES_KEY;
  t.flags = DLST_KEYED;
  t.name = "PrimaryKey";
  t.find = PrFind;
  t.get_base = PrGetBase;
  return t;
}

// Its base is the partition list, not the session keys: FlGetBase gives a partition entry, which
// PkGetBase then turns into a session key.
constexpr DlstType FlatListType() {
  DlstType t{};
  t.code = DLST_TYPE_FLAT_LIST;
  t.base = DLST_TYPE_PARTITION_KEY;
  t.flags = DLST_FLAT;
  t.name = "FlatList";
  t.get_info = FlGetInfo;
  t.get_base = FlGetBase;
  return t;
}

// Kept at file scope so that the addresses RetViewsRegister passes on remain valid after it
// returns.
const DlstType kResultKey = ResultKeyType();
const DlstType kPartitionKey = PartitionKeyType();
const DlstType kPrimaryKey = PrimaryKeyType();
const DlstType kFlatList = FlatListType();

}  // namespace

// Stops at the first type the kernel refuses; types registered before it are not taken back here.
int RetViewsRegister(Gsv* gsv) {
  for (const DlstType* t : {&kResultKey, &kPartitionKey, &kPrimaryKey, &kFlatList})
    if (DlstKernelTypeSet(gsv, t) != 0) return -2;
  return 0;
}
