// The "Docformat" stage: the first stage of a document pipeline, which opens the document's
// content as its inner stream. A document names a document-format definition ("<name>.dft" of
// its collection's style) through its "DOCFORMAT" field, or by the root of its "_STYLE" path;
// the definition describes the document as a compound of fields. Without one, the content is the
// "DOC" field; a "DOCFORMAT" field that is itself a stream is the document.
//
// Trust: a format name comes from the document, so it is a relative name without "..", and the
// definition it finds is read as data (no commands) unless it is the installation's own (found
// as the same path along the installation's configuration folders). Values too long for their
// buffers are refused, never cut: a cut name could name another file.
//
// Fields: the document lists type a text field as 0, which is also their answer for a field
// that is not there, so a field's presence is asked of the list's own records (a document
// source's field list, the record database behind a partition view) without a report; a list
// of another kind is asked by reading the field.
//
// The parsed definition is kept between documents and read again only for another path (byte for
// byte: paths are case-sensitive here).
#include <string.h>

#include <zyn/dlst.h>
#include <zyn/docpipe.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/kgw.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/search.h>
#include <zyn/tstrcmp.h>
#include <zyn/tstrflt.h>
#include "runtime/compound/tstr_cmp_lib.h"

namespace {

constexpr const char kName[] = "Docformat";
constexpr uint32_t kValueSize = 258;  // "DOCFORMAT", "_STYLE" and "DOC_FN" values, NUL included
constexpr uint8_t kStreamField = 4;   // a field that opens as a token stream (compound streams)
constexpr uint8_t kCompoundField = KDB_CMP;  // a field assembled as a token stream
constexpr uint8_t kTextField = 1;            // a text field, for the compound stream's access

enum class Mode : int { kNone = 0, kDoc = 1, kAuto = 2, kNamed = 3, kStream = 4 };

struct Docformat {
  Tstr head;
  char* path;               // the definition file parsed last (session heap), or null
  TstrCmpItem* definition;  // its member list
  bool compound;            // the inner stream is the compound stream over the definition
  Mode mode;
  char format[kValueSize];  // the format name of the last document ("DOC" by default)
  // What the copy of the init record names for the streams below, kept while they may read it.
  char style_dir[IO_NAME_SIZE];
  char file_name[kValueSize];
};

Docformat* Of(Tstr* s) {
  return reinterpret_cast<Docformat*>(s);
}

DlstObj* List(void* source) {
  return static_cast<DlstObj*>(source);
}
uint32_t Entry(void* entry) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
}

// Lists whose entries are documents of partition views (or of one record-database table).
bool OverPartitions(uint32_t code) {
  switch (code) {
    case DLST_TYPE_RESULT_KEY:
    case DLST_TYPE_SRV_SES_KEY:
    case DLST_TYPE_PRIMARY_KEY:
    case DLST_TYPE_PARTITION_KEY:
    case DLST_TYPE_GENERIC_KDB:
    case DLST_TYPE_FLAT_LIST:
      return true;
    default:
      return false;
  }
}

// Whether the document has the field, asked without a report where the list allows: a document
// source's field list, the document database of a partition view; any other list is read.
bool Present(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field) {
  const uint32_t code = list->methods != nullptr ? list->methods->code : DLST_TYPE_DEFAULT;
  if (code == DLST_TYPE_DOC_SRC) {
    auto* source = reinterpret_cast<DlstDocSrc*>(list);
    const uint32_t number = entry & ~DLST_CHILD;
    if (number >= source->capacity || source->documents[number] == nullptr) return false;
    DlstDocSrcField value;
    return DlstDocSrcFieldGet(&value, source, source->documents[number], field) == 0;
  }
  KgwPartView* view = nullptr;
  uint16_t document = 0;
  if (OverPartitions(code) && DlstSrvRead(gsv, list, entry, &view, &document) == 0 &&
      view->documents != nullptr)
    return KDBN_id_quiet(gsv, view->documents, field) >= 0;
  char probe[2];
  return DlstEntRdPrn(gsv, list, entry, field, probe, sizeof probe, 0) == 0;
}

// The field's type: the list's code when it is not 0, kTextField for a text field, 0 when the
// document has no such field (reported when report is set).
uint8_t Type(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, int report) {
  const uint8_t type = DlstEntType(gsv, list, entry, field, 0);
  if (type != 0) return type;
  if (Present(gsv, list, entry, field)) return kTextField;
  if (report) DlstEntType(gsv, list, entry, field, 1);
  return 0;
}

bool IsStream(uint8_t type) {
  return type == kStreamField || type == kCompoundField;
}

// The field access of compound streams, over the document list's entry accessors.
uint8_t FieldType(Gsv* gsv, void* source, void* entry, const char* field, int report) {
  const uint8_t type = Type(gsv, List(source), Entry(entry), field, report);
  return IsStream(type) ? kStreamField : type;
}
int FieldFileName(Gsv* gsv, void* source, void* entry, const char* field, char* buffer, int size) {
  return size > 0 ? DlstEntRdFname(gsv, List(source), Entry(entry), field, buffer,
                                   static_cast<uint32_t>(size))
                  : -2;
}
int FieldText(Gsv* gsv, void* source, void* entry, const char* field, char* buffer, int size,
              int flag) {
  return size > 0 ? DlstEntRdPrn(gsv, List(source), Entry(entry), field, buffer,
                                 static_cast<uint32_t>(size), static_cast<uint32_t>(flag))
                  : -2;
}
int FieldStream(Gsv* gsv, void* source, void* entry, const char* field, Tstr** out, int kind,
                uintptr_t app_data) {
  return DlstEntRdTstr(gsv, List(source), Entry(entry), field, out, static_cast<uint16_t>(kind),
                       app_data);
}

void DropInner(Docformat* d) {
  if (d->head.source != nullptr) TstrCallDest(d->head.source);
  d->head.source = nullptr;
  d->compound = false;
}

void Forget(Docformat* d) {
  Gsv* gsv = d->head.session;
  if (d->compound) DropInner(d);
  if (d->path != nullptr) HEAP_free(gsv, nullptr, d->path);
  d->path = nullptr;
  TstrCmpParseFree(gsv, &d->definition);
}

// Reads a text field into value (kValueSize bytes): 0 read (perhaps empty), 1 the document has
// no such field (value empty), -2 a failed read or a value too long (reported).
int ReadValue(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, char* value) {
  value[0] = '\0';
  if (Type(gsv, list, entry, field, 0) == 0) return 1;
  // One byte more than a value may have tells a longer value from one that fits.
  char buffer[kValueSize + 1];
  if (DlstEntRdPrn(gsv, list, entry, field, buffer, sizeof buffer, 0) != 0) return -2;
  const size_t n = strnlen(buffer, sizeof buffer);
  if (n >= kValueSize) {
    MSG_message(gsv, MCLASS_ERROR, DOCPIPE_E_FIELD_LONG, field);
    return -2;
  }
  memcpy(value, buffer, n + 1);
  return 0;
}

// A format name names a file of the style: relative, without a step up.
bool SafeName(const char* name) {
  return name[0] != '/' && strstr(name, "..") == nullptr;
}

// The format "auto": its name, with or without an extension.
bool IsAuto(const char* format) {
  const size_t n = strcspn(format, ".");
  return n == 4 && strncasecmp(format, "auto", 4) == 0;
}

// The stage's source opened on the document's "DOC" field.
int16_t OpenDoc(Docformat* d, TstrInitArgs* args, DlstObj* list, uint32_t entry,
                uintptr_t app_data) {
  Gsv* gsv = d->head.session;
  DropInner(d);
  d->mode = Mode::kDoc;
  strcpy(d->format, "DOC");
  Tstr* inner = nullptr;
  const uint16_t mode = args->lexer_option != 0 ? TSTR_FILE_BUFFERS : TSTR_FILE_LINES;
  if (DlstEntRdTstr(gsv, list, entry, "DOC", &inner, mode, app_data) != 0 || inner == nullptr)
    return TSTR_FAIL;
  // The content is read in the session's character set: the "charmap" filter guesses the
  // document's set and converts, so that every reader of the document (the index, the
  // highlighter) sees the same letters.
  Tstr* converted = nullptr;
  if (TstrFltNew(gsv, &converted, "charmap", nullptr) != 0 || converted == nullptr) {
    TstrCallDest(inner);
    return TSTR_FAIL;
  }
  // The field stream is ready as it is opened: the filter is started before it is linked, so
  // that the start does not reach the field stream.
  TstrLink(converted, nullptr);
  TstrTuple tuple;
  TstrTupleAdd(args, &tuple, "Filter", "TstrFltGuessCharMap", 1);
  const int16_t r = TstrCallInit(converted, args);
  TstrTuplePop(args, &tuple);
  if (r != TSTR_OK) {
    TstrCallDest(converted);
    TstrCallDest(inner);
    return TSTR_FAIL;
  }
  TstrLink(converted, inner);
  TstrLink(&d->head, converted);
  return TSTR_OK;
}

int16_t Init(Tstr* s, TstrInitArgs* args) {
  Docformat* d = Of(s);
  Gsv* gsv = s->session;
  d->mode = Mode::kNone;
  strcpy(d->format, "DOC");
  // 1. Without a document list there is nothing to read.
  DlstObj* list = args != nullptr ? static_cast<DlstObj*>(args->field_source) : nullptr;
  if (list == nullptr) {
    DropInner(d);
    return TSTR_OK;
  }
  const uint32_t entry = Entry(args->document_entry);
  // 2.
  uintptr_t app_data = 0;
  if (TstrTuple* t = TstrTupleFind(args, "Compound", "AppData")) app_data = t->value;
  // 3. A stream is the document itself.
  if (IsStream(Type(gsv, list, entry, "DOCFORMAT", 0))) {
    DropInner(d);
    d->mode = Mode::kStream;
    d->format[0] = '\0';
    Tstr* inner = nullptr;
    if (DlstEntRdTstr(gsv, list, entry, "DOCFORMAT", &inner, TSTR_FILE_BUFFERS, app_data) != 0 ||
        inner == nullptr)
      return TSTR_FAIL;
    TstrLink(s, inner);
    return TSTR_OK;
  }
  // 4. The format's name: the "DOCFORMAT" text (empty: none), else the root of "_STYLE".
  char format[kValueSize], style[kValueSize];
  const int given = ReadValue(gsv, list, entry, "DOCFORMAT", format);
  if (given < 0) return TSTR_FAIL;
  if (given == 0 && format[0] == '\0') return OpenDoc(d, args, list, entry, app_data);
  if (ReadValue(gsv, list, entry, "_STYLE", style) < 0) return TSTR_FAIL;
  if (given == 1) {
    // Its file name up to the first '.', whole.
    const char* base = IO_getfname(gsv, style);
    const size_t n = base != nullptr ? strcspn(base, ".") : 0;
    if (n == 0) return OpenDoc(d, args, list, entry, app_data);
    memcpy(format, base, n);
    format[n] = '\0';
  }
  if (!SafeName(format)) {
    MSG_message(gsv, MCLASS_ERROR, DOCPIPE_E_FORMAT_NAME, format);
    return TSTR_FAIL;
  }
  // 5. Its definition beside the style folder (the record's, else the one of "_STYLE"), else
  // along the data path.
  char folder[IO_NAME_SIZE] = "";
  if (args->style_dir != nullptr && args->style_dir[0] != '\0') {
    const size_t n = strlen(args->style_dir);
    if (n + 2 > sizeof folder) {
      MSG_message(gsv, MCLASS_ERROR, DOCPIPE_E_FIELD_LONG, "_STYLE");
      return TSTR_FAIL;
    }
    memcpy(folder, args->style_dir, n + 1);
    if (folder[n - 1] != '/') strcat(folder, "/");
  } else {
    const int lead = IO_leadpath(gsv, style);
    if (lead >= 0) {
      memcpy(folder, style, static_cast<size_t>(lead) + 1);
      folder[lead + 1] = '\0';
    }
  }
  // The definition's file name: ".dft" added unless the name has an extension.
  char file[IO_NAME_SIZE];
  const size_t length = strlen(format);
  if (length < sizeof file) memcpy(file, format, length + 1);
  if (length >= sizeof file || IO_add_extension(gsv, file, "dft", 0) == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, DOCPIPE_E_FIELD_LONG, "DOCFORMAT");
    return TSTR_FAIL;
  }
  char path[IO_NAME_SIZE];
  // IO_findfile gives 1 for a file it did not find: only 0 is a definition.
  if (IO_findfile(gsv, folder[0] != '\0' ? folder : nullptr, file, path, 3) != 0)
    return OpenDoc(d, args, list, entry, app_data);

  // 6. A definition other than the last: read it (trusted only as the installation's own).
  if (d->path == nullptr || strcmp(d->path, path) != 0) {
    Forget(d);
    char own[IO_NAME_SIZE];
    const bool trusted = IO_findfile(gsv, nullptr, file, own, 4) == 0 && strcmp(own, path) == 0;
    TstrCmpItem* definition = nullptr;
    const int parsed = trusted ? TstrDftParseTrusted(gsv, &definition, path)
                               : TstrDftParse(gsv, &definition, path);
    if (parsed != 0) return TSTR_FAIL;
    d->path = HEAP_strcpy(gsv, nullptr, path, HEAP_NO_COLOR);
    if (d->path == nullptr) {
      TstrCmpParseFree(gsv, &definition);
      MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
      return TSTR_FAIL;
    }
    d->definition = definition;
  }
  d->mode = IsAuto(format) ? Mode::kAuto : Mode::kNamed;
  strcpy(d->format, format);

  // 7. The compound stream over it, made once per definition.
  if (!d->compound) {
    DropInner(d);
    const TstrFieldAccess access{nullptr,       nullptr,   FieldType,
                                 FieldFileName, FieldText, FieldStream};
    Tstr* inner = nullptr;
    if (TstrCmpNew(gsv, &inner, d->definition, 0, &access) != TSTR_OK) return TSTR_FAIL;
    TstrLink(s, inner);
    d->compound = true;
  }

  // 8. The record the compound stream reads the document through.
  TstrInitArgs copy = *args;
  DlstObj* resolved = list;
  uint32_t resolved_entry = entry;
  if (DlstEntResolve(gsv, list, entry, &resolved, &resolved_entry) != 0) return TSTR_FAIL;
  copy.field_source = resolved;
  copy.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(resolved_entry));
  if (copy.filter_file == nullptr) {
    const int named = ReadValue(gsv, list, entry, "DOC_FN", d->file_name);
    if (named < 0) return TSTR_FAIL;
    if (named == 0 && d->file_name[0] != '\0') copy.filter_file = d->file_name;
  }
  if (copy.style_dir == nullptr || copy.style_dir[0] == '\0') {
    // The folder of "_STYLE", without its last '/' (kept for the root folder itself).
    strcpy(d->style_dir, folder);
    const size_t n = strlen(d->style_dir);
    if (n > 1) d->style_dir[n - 1] = '\0';
    copy.style_dir = d->style_dir[0] != '\0' ? d->style_dir : nullptr;
  }
  // 9.
  return TstrCallInit(s->source, &copy);
}

int16_t Get(Tstr* s, ZynToken** token) {
  *token = nullptr;
  return s->source != nullptr ? TstrCallGet(s->source, token) : TSTR_END;
}

int16_t Dest(Tstr* s) {
  Docformat* d = Of(s);
  Gsv* gsv = s->session;
  if (d->path != nullptr) HEAP_free(gsv, nullptr, d->path);
  d->path = nullptr;
  TstrCmpItem* definition = d->definition;
  d->definition = nullptr;
  // The inner stream (which may use the definition) goes with the stage; then the definition.
  const int16_t r = TstrDefaultDest(s);
  TstrCmpParseFree(gsv, &definition);
  return r;
}

}  // namespace

extern "C" {

ZYN_API int16_t TstrDocformatNew(Gsv* gsv, Tstr** stream) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(Docformat), kName) != TSTR_OK) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return TSTR_FAIL;
  }
  s->init = Init;
  s->dest = Dest;
  s->get = Get;
  strcpy(Of(s)->format, "DOC");
  *stream = s;
  return TSTR_OK;
}

ZYN_API int TstrDocformatMode(Tstr* stream, const char** name) {
  if (name != nullptr) *name = nullptr;
  if (stream == nullptr || stream->name != kName) return 0;
  Docformat* d = Of(stream);
  const int mode = d->mode == Mode::kNone ? 1 : static_cast<int>(d->mode);
  if (name != nullptr && mode != 4) *name = d->format;
  return mode;
}

}  // extern "C"
