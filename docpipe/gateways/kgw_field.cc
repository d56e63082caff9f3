// Gateway fields as document-list fields, and the token stream "Kgw" over a gateway stream.
//
// A collection's index keeps only a document's key ("ZynKgwKey"); KgwFieldAccess answers the
// Access operations of a field that the collection's gateway table has by reading the key and
// going through the table. The "Kgw" stream hands out the elements of the gateway's chunks as
// tokens: application token records (chunks of a version below 512) are converted into tokens
// of its own, tokens are copied.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include "api/frame/frame_lib.h"
#include "docpipe/gateways/kgw_internal.h"
#include "runtime/charset/cset_lib.h"

namespace {

constexpr char kFileName[] = "<<OstrelFNameKgwStream>>";
constexpr uint16_t kPackedBelow = 512;  // chunk versions below this hold application records

// The "Kgw" stream. The arguments and the document handle handed to the gateway live with the
// stream: a gateway may keep them for as long as its stream is open.
struct KgwTstr {
  Tstr head;
  KgwStream* gateway;
  KgwChunk* chunk;
  uint32_t index;  // as wide as the chunk's count
  KgwStreamArgs args;
  KgwDocHandle document;
  char* key;
  char* field;
};

int Bounded(uint32_t size) {
  return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

// The entry's key, read from its "ZynKgwKey" field into a new block (freed with HEAP_free_huge).
char* ReadKey(Gsv* gsv, DlstObj* list, uint32_t entry) {
  int32_t size = DlstEntSize(gsv, list, entry, KGW_KEY_FIELD);
  if (size < 0 || size == INT32_MAX) return nullptr;
  auto* key = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size) + 1, HEAP_NO_COLOR));
  if (key == nullptr) return nullptr;
  if (DlstEntRdPrn(gsv, list, entry, KGW_KEY_FIELD, key, static_cast<uint32_t>(size) + 1, 0) < 0) {
    HEAP_free_huge(gsv, nullptr, key);
    return nullptr;
  }
  return key;
}

void FreeOwned(Gsv* gsv, ZynToken* t, uintptr_t word) {
  if (word != 0 && reinterpret_cast<char*>(word) != t->text)
    HEAP_free_huge(gsv, nullptr, reinterpret_cast<void*>(word));
}

// Frees a token this stream converted: the blocks it owns besides its text, by type, then its
// text and the token.
void KgwFree(Tstr* stream, ZynToken* t) {
  Gsv* gsv = stream->session;
  switch (t->type) {
    case TOKEN_BUFFER:
    case TOKEN_PACKED:
      FreeOwned(gsv, t, t->payload2);
      break;
    case 296:
      if (t->payload1 != 0) HEAP_free_huge(gsv, nullptr, reinterpret_cast<void*>(t->payload1));
      break;
    case TOKEN_WORD:
    case TOKEN_HIGHLIGHT:
      FreeOwned(gsv, t, t->payload1);
      break;
    case TOKEN_FIELD:
    case TOKEN_ATTR:
      FreeOwned(gsv, t, t->payload1);
      FreeOwned(gsv, t, t->payload4);
      break;
    case TOKEN_ZONE:
    case TOKEN_NOUNPHRASE:
    case TOKEN_WORDINFO:
      FreeOwned(gsv, t, t->payload1);
      break;
    default:
      break;
  }
  if (t->text != nullptr) HEAP_free_huge(gsv, nullptr, t->text);
  HEAP_free(gsv, nullptr, t);
}

int16_t KgwInit(Tstr*, TstrInitArgs*) {
  return TSTR_FAIL;
}

int16_t KgwGet(Tstr* stream, ZynToken** out) {
  auto* s = reinterpret_cast<KgwTstr*>(stream);
  Gsv* gsv = stream->session;
  *out = nullptr;
  if (s->chunk == nullptr || s->index >= s->chunk->count) {
    s->chunk = nullptr;
    KgwChunk* chunk = nullptr;
    int r = KgwStreamRead(gsv, s->gateway, &chunk);
    if (r < 0) return static_cast<int16_t>(r);
    // A gateway that answers without a chunk has handed out nothing a reader could use.
    if (chunk == nullptr) return TSTR_FAIL;
    if (chunk->count == 0) return TSTR_END;
    s->chunk = chunk;
    s->index = 0;
  }
  KgwChunk* chunk = s->chunk;
  if (chunk->version == 0 || chunk->elements == nullptr) return -10;
  bool packed = chunk->version < kPackedBelow;
  size_t size = packed ? sizeof(KgwAppToken)
                       : (chunk->element_size == 0 ? sizeof(ZynToken) : chunk->element_size);
  if (!packed && size < sizeof(ZynToken)) return -10;
  const char* element = static_cast<const char*>(chunk->elements) + s->index * size;
  ++s->index;
  ZynToken* token = nullptr;
  if (packed) {
    const auto* record = reinterpret_cast<const KgwAppToken*>(element);
    token = static_cast<ZynToken*>(HEAP_alloc(gsv, nullptr, sizeof(ZynToken), HEAP_NO_COLOR));
    if (token == nullptr) return ZYN_E_MEMORY;
    memset(static_cast<void*>(token), 0, sizeof *token);
    int r = TokCnv(gsv, static_cast<int32_t>(record->kind), token, record, nullptr, 1, 1);
    token->owner = stream;
    if (r < 0) {
      KgwFree(stream, token);
      return static_cast<int16_t>(r < -1 ? r : -2);
    }
  } else {
    auto* source = const_cast<ZynToken*>(reinterpret_cast<const ZynToken*>(element));
    if (TokenCopy(gsv, &token, source, nullptr) != TSTR_OK) return ZYN_E_MEMORY;
  }
  if (token->type == TOKEN_EOF) {
    TokenFree(token);
    return TSTR_END;
  }
  *out = token;
  return TSTR_OK;
}

int16_t KgwDest(Tstr* stream) {
  auto* s = reinterpret_cast<KgwTstr*>(stream);
  Gsv* gsv = stream->session;
  if (s->gateway != nullptr) KgwStreamFree(gsv, s->gateway);
  s->gateway = nullptr;
  if (s->key != nullptr) HEAP_free_huge(gsv, nullptr, s->key);
  if (s->field != nullptr) HEAP_free_huge(gsv, nullptr, s->field);
  return TstrDefaultDest(stream);
}

}  // namespace

extern "C" {

ZYN_API KgwField* KgwFieldFind(Gsv* gsv, KgwTable* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  for (uint16_t i = 0; i < table->field_count; ++i)
    if (table->fields[i].name != nullptr && CSetTextStricmp(gsv, table->fields[i].name, name) == 0)
      return &table->fields[i];
  return nullptr;
}

ZYN_API int KgwFieldAccess(Gsv* gsv, DlstObj* list, uint32_t entry, KgwBinding* collection,
                           const char* key, const char* field, uint16_t op, DlstAccessDesc* desc) {
  KgwTable* table = collection != nullptr ? collection->table : nullptr;
  if (table == nullptr || desc == nullptr || op > DLST_OP_TYPE_READ) return -2;
  KgwField* f = KgwFieldFind(gsv, table, field);
  switch (op) {
    case DLST_OP_TYPE:
    case DLST_OP_TYPE_READ:
      if (f == nullptr || (f->kind != KGW_KIND_TEXT && f->kind != KGW_KIND_STREAM)) return -2;
      desc->type = f->kind == KGW_KIND_TEXT ? 2 : 4;
      if (op == DLST_OP_TYPE) return 0;
      break;
    case DLST_OP_SIZE:
      if (f == nullptr) return -2;
      desc->value = f->size;
      return 0;
    case DLST_OP_RD_PRN:
    case DLST_OP_WR_PRN:
    case DLST_OP_RD_TSTR:
      if (f == nullptr) return -2;
      break;
    case DLST_OP_RD_FNAME:
      if (desc->buffer != nullptr && desc->size > 0)
        STR_0ncpy(gsv, desc->buffer, kFileName, Bounded(desc->size));
      return 0;
    default:
      return -2;
  }
  char* made = nullptr;
  if (key == nullptr) {
    made = ReadKey(gsv, list, entry);
    if (made == nullptr) return -2;
    key = made;
  }
  int r = -2;
  if (op == DLST_OP_RD_PRN || op == DLST_OP_TYPE_READ) {
    const char* keys[] = {key};
    const char* fields[] = {field};
    KgwReadRequest request = {sizeof request, KGW_VERSION, 1, keys, 1, fields, 0};
    KgwReadResult* result = nullptr;
    if (KgwTableRead(gsv, table, &request, &result) >= 0 && result != nullptr) {
      // No record, or a null value, is an empty text.
      const char* value = result->record_count > 0 && result->field_count > 0 &&
                                  result->values != nullptr && result->values[0] != nullptr
                              ? result->values[0]
                              : "";
      if (desc->buffer != nullptr && desc->size > 0)
        STR_0ncpy(gsv, desc->buffer, value, Bounded(desc->size));
      KgwTableReadFree(gsv, table, result);
      r = 0;
    }
  } else if (op == DLST_OP_WR_PRN) {
    const char* keys[] = {key};
    const char* fields[] = {field};
    const char* values[] = {desc->input != nullptr ? desc->input : ""};
    KgwUpdateRequest request = {sizeof request, KGW_VERSION, 1, keys, 1, fields, values};
    r = KgwTableUpdate(gsv, table, &request) >= 0 ? 0 : -2;
  } else {
    ZynSession* session = collection->session_handle;
    KgwDocHandle document = {};
    document.size = sizeof document;
    document.version = KGW_VERSION;
    document.gsv = gsv;
    document.read_mode = desc->stream_mode;
    document.collection = collection;
    document.list = list;
    document.entry = entry;
    document.key = key;
    document.session_data = session != nullptr ? session->user_data : 0;
    document.collection_data = collection->user_data;
    document.session = session;
    KgwStreamArgs args = {};
    args.size = sizeof args;
    args.version = KGW_VERSION;
    args.session = session;
    args.collection = collection;
    args.field = field;
    args.key = key;
    args.document = &document;
    args.argument = desc->stream_arg;
    desc->stream = nullptr;
    r = KgwTstrNew(gsv, &desc->stream, table, &args);
  }
  if (made != nullptr) HEAP_free_huge(gsv, nullptr, made);
  return r;
}

ZYN_API int KgwTstrNew(Gsv* gsv, Tstr** out, KgwTable* table, KgwStreamArgs* args) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (table == nullptr || args == nullptr) return -2;
  Tstr* stream = nullptr;
  if (TstrDefaultNew(gsv, &stream, 0, sizeof(KgwTstr), "Kgw") != TSTR_OK) return -2;
  auto* s = reinterpret_cast<KgwTstr*>(stream);
  stream->init = KgwInit;
  stream->get = KgwGet;
  stream->free = KgwFree;
  stream->dest = KgwDest;
  s->args = *args;
  bool ok = true;
  if (args->key != nullptr) {
    s->key = HEAP_strcpy_big(gsv, nullptr, args->key, HEAP_NO_COLOR);
    ok = s->key != nullptr;
    s->args.key = s->key;
  }
  if (ok && args->field != nullptr) {
    s->field = HEAP_strcpy_big(gsv, nullptr, args->field, HEAP_NO_COLOR);
    ok = s->field != nullptr;
    s->args.field = s->field;
  }
  if (ok && args->document != nullptr) {
    s->document = *args->document;
    s->document.key = s->key;
    s->args.document = &s->document;
  }
  if (!ok || KgwStreamNew(gsv, table, &s->gateway, &s->args) < 0) {
    s->gateway = nullptr;
    TstrCallDest(stream);
    return -2;
  }
  *out = stream;
  return 0;
}

}  // extern "C"
