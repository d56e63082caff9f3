// Compound fields: the value is assembled by a compound token stream over the field's parsed
// configuration, with field access operations that read this database at the record. The
// compound stream is a layer above: it installs the hooks through which its configuration is
// parsed and freed and its streams are made; without them no compound field can exist.
//
// The field access block handed to the compound stream, six words:
//   1 the source of document fields: the handle
//   2 the document entry: the record
//   3 type(gsv, source, entry, name, report): the type byte of the named field (0 when there is
//     none; a missing name is reported only when report is set)
//   4 file name(gsv, source, entry, name, buffer, size): KDBF_dispatch_fname of the named field
//   5 text(gsv, source, entry, name, buffer, size, flags): KDBN_read_printed
//   6 stream(gsv, source, entry, name, out stream, file-stream kind, application data):
//     KDBF_read_stream of the named field
//
// The compound stream takes the source and the entry from the init record it is given, and the
// operations above treat the source as a handle of this package. So the stream handed out is a
// thin stage in front of the compound stream: an init record whose field source is this handle
// chooses the record; one that names another source (the consumer's own documents) is passed on
// with the handle and the record the stream was made for, never letting a foreign pointer be
// taken for a handle.
#include <zyn/msg.h>
#include "storage/kdb/kdb_compound.h"

namespace {

// The operations have the exact types the compound stream calls them through.
KdbHandle* Source(void* source) {
  return static_cast<KdbHandle*>(source);
}

int32_t Record(void* entry) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(entry));
}

uint8_t FieldType(Gsv* gsv, void* source, void*, const char* name, int report) {
  int field =
      report ? KDBN_id(gsv, Source(source), name) : KDBN_id_quiet(gsv, Source(source), name);
  return field < 0 ? 0 : static_cast<uint8_t>(KDBF_type(gsv, Source(source), field));
}

int FieldFileName(Gsv* gsv, void* source, void* entry, const char* name, char* buffer, int size) {
  int field = KDBN_id(gsv, Source(source), name);
  if (field < 0) return -2;
  return KDBF_dispatch_fname(gsv, Source(source), field, Record(entry), buffer, size) < 0 ? -2 : 0;
}

int FieldText(Gsv* gsv, void* source, void* entry, const char* name, char* buffer, int size,
              int flags) {
  return KDBN_read_printed(gsv, Source(source), name, Record(entry), buffer, size, flags) == 0 ? 0
                                                                                               : -2;
}

int FieldStream(Gsv* gsv, void* source, void* entry, const char* name, Tstr** out, int kind,
                uintptr_t) {
  if (out != nullptr) *out = nullptr;
  int field = KDBN_id(gsv, Source(source), name);
  if (field < 0) return -2;
  return KDBF_read_stream(gsv, out, Source(source), field, Record(entry), kind) == 0 ? 0 : -2;
}

constexpr char kStageName[] = "KdbCompound";

// The stage in front of the compound stream (its source).
struct Stage {
  Tstr head;
  KdbHandle* handle;
  int32_t record;
};

int16_t StageInit(Tstr* s, TstrInitArgs* args) {
  Stage* st = reinterpret_cast<Stage*>(s);
  if (args == nullptr || args->field_source == st->handle) return TstrCallInit(s->source, args);
  TstrInitArgs mine = *args;
  mine.field_source = st->handle;
  mine.document_entry = reinterpret_cast<void*>(static_cast<intptr_t>(st->record));
  return TstrCallInit(s->source, &mine);
}

// The compound stream's tokens pass through unchanged (they stay its own to take back).
int16_t StageGet(Tstr* s, ZynToken** token) {
  return TstrCallGet(s->source, token);
}

int cmp_read_stream(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr** out, int32_t record, int) {
  if (gsv->hooks.compound_new == nullptr || f->compound == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_S_VERBATIM, "compound token streams are not available");
    return -2;
  }
  const uintptr_t access[6] = {
      reinterpret_cast<uintptr_t>(h),
      static_cast<uintptr_t>(static_cast<intptr_t>(record)),
      reinterpret_cast<uintptr_t>(&FieldType),
      reinterpret_cast<uintptr_t>(&FieldFileName),
      reinterpret_cast<uintptr_t>(&FieldText),
      reinterpret_cast<uintptr_t>(&FieldStream),
  };
  Tstr* stage = nullptr;
  if (TstrDefaultNew(gsv, &stage, 0, sizeof(Stage), kStageName) != TSTR_OK) return -2;
  Tstr* compound = nullptr;
  if (gsv->hooks.compound_new(gsv, &compound, f->compound, access) < 0 || compound == nullptr) {
    TstrDefaultDest(stage);
    return -2;
  }
  Stage* st = reinterpret_cast<Stage*>(stage);
  st->handle = h;
  st->record = record;
  stage->init = StageInit;
  stage->get = StageGet;
  TstrLink(stage, compound);  // destroyed with the stage (TstrDefaultDest)
  *out = stage;
  return 0;
}

}  // namespace

int KdbCompoundParse(Gsv* gsv, CdbNode* node, void** list, const char* path) {
  *list = nullptr;
  if (gsv->hooks.compound_parse == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_S_VERBATIM, "compound token streams are not available");
    return -2;
  }
  return gsv->hooks.compound_parse(gsv, node, list, path) < 0 ? -2 : 0;
}

void KdbCompoundFree(Gsv* gsv, void** list) {
  if (*list != nullptr && gsv->hooks.compound_free != nullptr) gsv->hooks.compound_free(gsv, list);
  *list = nullptr;
}

const KdbFieldDriver kKdbCmpDriver = {
    .entry_size = nullptr,
    .read_entry = nullptr,
    .write_entry = nullptr,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = cmp_read_stream,
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = nullptr,
};
