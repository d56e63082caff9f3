// Compound fields: the value is assembled by a compound token stream over the field's parsed
// configuration, with field access operations that read this database at the record. The
// compound stream is a layer above: it installs the hooks through which its configuration is
// parsed and freed and its streams are made; without them no compound field can exist.
//
// The field access block handed to the compound stream, six words; the four operations have
// exactly the types the compound stream calls them through:
//   1 the source of document fields: the handle
//   2 the document entry: the record
//   3 type(gsv, source, entry, name, report) -> uint8_t: the type byte of the named field (0
//     when there is none; a missing name is reported only when report is set)
//   4 file name(gsv, source, entry, name, buffer, size) -> int: KDBF_dispatch_fname of the named
//     field
//   5 text(gsv, source, entry, name, buffer, size, flags) -> int: KDBN_read_printed
//   6 stream(gsv, source, entry, name, out stream, file-stream kind, application data) -> int:
//     KDBF_read_stream of the named field
//
// The compound stream takes the source and the entry from every init record it is given, so the
// stream handed out is a thin stage in front of it whose Init passes the init record on with the
// handle and the record put back: the value always reads the database and record it was asked
// for, whatever the consumer's init record holds there.
#include <zyn/msg.h>
#include "storage/kdb/kdb_compound.h"

namespace {

constexpr char kStageName[] = "KdbCompound";

KdbHandle* Source(void* source) {
  return static_cast<KdbHandle*>(source);
}

int32_t Record(void* entry) {
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(entry));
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

// The stage in front of the compound stream (its source).
struct Stage {
  Tstr head;
  KdbHandle* handle;
  int32_t record;
};

int16_t StageInit(Tstr* s, TstrInitArgs* args) {
  Stage* st = reinterpret_cast<Stage*>(s);
  TstrInitArgs mine{};
  if (args != nullptr) mine = *args;
  mine.size = sizeof mine;
  mine.version = TSTR_INIT_VERSION;
  if (mine.session == nullptr) mine.session = s->session;
  mine.field_source = st->handle;
  mine.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(st->record));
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
  using TypeFn = uint8_t (*)(Gsv*, void*, void*, const char*, int);
  using FileNameFn = int (*)(Gsv*, void*, void*, const char*, char*, int);
  using TextFn = int (*)(Gsv*, void*, void*, const char*, char*, int, int);
  using StreamFn = int (*)(Gsv*, void*, void*, const char*, Tstr**, int, uintptr_t);
  const TypeFn type = FieldType;
  const FileNameFn file_name = FieldFileName;
  const TextFn text = FieldText;
  const StreamFn stream = FieldStream;
  const uintptr_t access[6] = {
      reinterpret_cast<uintptr_t>(h),    static_cast<uintptr_t>(record),
      reinterpret_cast<uintptr_t>(type), reinterpret_cast<uintptr_t>(file_name),
      reinterpret_cast<uintptr_t>(text), reinterpret_cast<uintptr_t>(stream),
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
