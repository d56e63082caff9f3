// Reading item texts and browsing a class of items in table order; the document count and the
// stamps that tie a word index to its partition's document databases; instance comparators.
//
// Reserved entries of the index field (FWIDX, FwBTree), 3 bytes each, byte 0 always 0:
//   entry 0        the document count, bytes 1 and 2 (little-endian)
//   entries 1, 2   the headers of the word and the stem tree (fw_btree_build.cc)
//   level 1 only, each stamp in two entries (bits 16 to 31, then bits 0 to 15, in bytes 1, 2):
//   entries 3, 4   the document-data stamp
//   entries 5, 6   the document-id stamp
//   entries 9, 10  the version stamp
// Level 2 keeps the stamps in the integer fields "_VERSION", "_DDDSTAMP" and "_DIDSTAMP".
#include <algorithm>
#include <cstring>

#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include "index/wordindex/fw_internal.h"

namespace {

constexpr int32_t kBatch = 2048;
constexpr int32_t kMinBlock = 1024;
constexpr int32_t kMaxBlock = 65536;
constexpr int32_t kSpare = 8;  // fewer bytes left than this drop the last text read

// The level and index field of database (the handle's when null); level 0 when neither table.
int IndexField(Gsv* gsv, FwHandle* h, KdbHandle** db, int* level) {
  if (h != nullptr && (*db == nullptr || *db == h->database)) {
    *db = h->database;
    *level = h->schema->level;
    return h->schema->index_field;
  }
  *level = *db != nullptr ? FwSchemaKind(gsv, *db) : 0;
  if (*level == 0) return fw::kNoField;
  return fw::FieldId(gsv, *db, *level == 1 ? "FWIDX" : "FwBTree");
}

// The first of the two entries of a level-1 stamp.
int32_t StampEntry(int selector) {
  switch (selector) {
    case FW_STAMP_VERSION:
      return 9;
    case FW_STAMP_DDD:
      return 3;
    case FW_STAMP_DID:
      return 5;
    default:
      return -1;
  }
}

const char* StampField(int selector) {
  switch (selector) {
    case FW_STAMP_VERSION:
      return "_VERSION";
    case FW_STAMP_DDD:
      return "_DDDSTAMP";
    case FW_STAMP_DID:
      return "_DIDSTAMP";
    default:
      return nullptr;
  }
}

int Compare(uint32_t a, uint32_t b) {
  return a > b ? 1 : (a < b ? -1 : 0);
}

}  // namespace

extern "C" {

ZYN_API char* FwDidEntryRead(Gsv* gsv, FwHandle* handle, int kind, int32_t entry, char* buffer,
                             int size) {
  if (buffer == nullptr || size < 1) return nullptr;
  int index = fw::kNoField;
  const int field = FwSchemaListFields(gsv, handle->schema, kind, &index);
  buffer[0] = '\0';
  if (field < 0 || KDBF_read_entry(gsv, handle->database, field, entry, buffer, size - 1) != 0)
    return nullptr;
  buffer[size - 1] = '\0';
  if (handle->schema->level == 2) return buffer[0] != '\0' ? buffer + 1 : buffer;
  return buffer;
}

ZYN_API int FwDidBrowseStart(Gsv* gsv, FwBrowse* browse, FwHandle* handle, int kind) {
  browse->handle = handle;
  browse->kind = kind;
  int index = fw::kNoField;
  browse->text_field = FwSchemaListFields(gsv, handle->schema, kind, &index);
  browse->first = 0;
  browse->count = 0;
  if (handle->schema->level == 1) {
    if (kind != FW_KIND_WORD) return -2;
    if (browse->text_field >= 0)
      browse->count = KDBF_num_entries(gsv, handle->database, browse->text_field);
  } else if (FwClassRangeGet(gsv, handle, kind, &browse->first, &browse->count) != 0) {
    return -2;
  }
  return browse->count < 0 ? -2 : 0;
}

ZYN_API int FwDidBrowse(Gsv* gsv, FwBrowse* b) {
  b->read = 0;
  b->texts = nullptr;
  FwHandle* h = b->handle;
  const int32_t left =
      b->result != nullptr ? b->result->count - b->position : b->count - b->position;
  const int32_t batch = std::max(0, std::min({kBatch, b->wanted, left}));
  if (batch == 0) return 0;
  const int32_t room = std::clamp(batch * 32, kMinBlock, kMaxBlock);
  auto* block = static_cast<char*>(fw::Alloc(gsv, nullptr, static_cast<uint32_t>(room)));
  auto** texts = static_cast<char**>(fw::Alloc(gsv, nullptr, sizeof(char*) * batch));
  if (block == nullptr || texts == nullptr) {
    fw::Free(gsv, nullptr, block);
    fw::Free(gsv, nullptr, texts);
    return -2;
  }
  const bool marked = h->schema->level == 2;
  int32_t used = 0, n = 0;
  for (; n < batch; ++n) {
    const int32_t i = b->position + n;
    const int32_t entry = b->result != nullptr ? b->result->entries[i] : b->first + i;
    const int32_t size = KDBF_entry_size(gsv, h->database, b->text_field, entry);
    if (size < 0) {
      fw::Free(gsv, nullptr, block);
      fw::Free(gsv, nullptr, texts);
      return -2;
    }
    // The stored size holds the text's NUL; an entry stored without one needs a byte more.
    if (size + 1 > room - used) break;
    char* at = block + used;
    if (KDBF_read_entry(gsv, h->database, b->text_field, entry, at, room - used - 1) != 0) {
      fw::Free(gsv, nullptr, block);
      fw::Free(gsv, nullptr, texts);
      return -2;
    }
    at[std::min(size, room - used - 1)] = '\0';
    int32_t len = static_cast<int32_t>(strlen(at));
    if (marked && len > 0) {
      if (n == 0) {
        memmove(at, at + 1, static_cast<size_t>(len));  // the block starts with the first text
        at[--len] = '\0';
      } else {
        ++at;
        --len;
      }
    }
    texts[n] = at;
    used = static_cast<int32_t>(at - block) + len + 1;
    if (room - used < kSpare) break;  // this text may have been cut: it is not handed out
  }
  b->position += n;
  if (n == 0) {
    fw::Free(gsv, nullptr, block);
    fw::Free(gsv, nullptr, texts);
    return 0;
  }
  b->read = n;
  b->texts = texts;
  return 0;
}

ZYN_API uint16_t FwDocCountRead(Gsv* gsv, FwHandle* handle, KdbHandle* database) {
  int level = 0;
  const int field = IndexField(gsv, handle, &database, &level);
  uint8_t e[3] = {0, 0, 0};
  // An index without entry 0 has no count yet: 0, and nothing to report.
  if (field < 0 || KDBF_num_entries(gsv, database, field) < 1 ||
      KDBF_read_entry(gsv, database, field, 0, e, 3) != 0)
    return 0;
  return static_cast<uint16_t>(e[1] | e[2] << 8);
}

ZYN_API int FwDocCountWrite(Gsv* gsv, FwHandle* handle, KdbHandle* database, uint32_t count) {
  int level = 0;
  const int field = IndexField(gsv, handle, &database, &level);
  if (count > 65535) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_DOC_COUNT, fw::DbName(gsv, database), count);
    return -2;
  }
  if (field < 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_SCHEMA, fw::DbName(gsv, database),
                level == 1 ? "FWIDX" : "FwBTree");
    return -2;
  }
  const uint8_t e[3] = {0, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  if (KDBF_write_entry(gsv, database, field, 0, e, 3) != 0) return -2;
  if (handle != nullptr) handle->doc_count = static_cast<uint16_t>(count);
  return 0;
}

ZYN_API int FwStampWrite(Gsv* gsv, FwHandle* handle, KdbHandle* database, uint32_t value,
                         int selector) {
  int level = 0;
  const int field = IndexField(gsv, handle, &database, &level);
  if (StampEntry(selector) < 0) return -2;
  if (level == 2)
    return KDBN_write_integer(gsv, database, StampField(selector), 0,
                              static_cast<int32_t>(value)) == 0
               ? 0
               : -2;
  if (level != 1 || field < 0) return -2;
  const int32_t first = StampEntry(selector);
  if (fw::ExtendIndex(gsv, database, field, first + 2) != 0) return -2;
  const uint8_t high[3] = {0, static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  const uint8_t low[3] = {0, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  if (KDBF_write_entry(gsv, database, field, first, high, 3) != 0 ||
      KDBF_write_entry(gsv, database, field, first + 1, low, 3) != 0)
    return -2;
  return 0;
}

ZYN_API int FwStampRead(Gsv* gsv, FwHandle* handle, KdbHandle* database, uint32_t* value,
                        int selector) {
  *value = 0;
  int level = 0;
  const int field = IndexField(gsv, handle, &database, &level);
  if (StampEntry(selector) < 0) return -2;
  if (level == 2) {
    int32_t v = 0;
    if (KDBN_read_integer(gsv, database, StampField(selector), 0, &v) != 0) return -2;
    *value = static_cast<uint32_t>(v);
    return 0;
  }
  if (level != 1 || field < 0) return -2;
  const int32_t first = StampEntry(selector);
  const int32_t n = KDBF_num_entries(gsv, database, field);
  if (n < 0) return -2;
  if (n < first + 2) return 0;  // an index written before stamps existed
  uint8_t high[3], low[3];
  if (KDBF_read_entry(gsv, database, field, first, high, 3) != 0 ||
      KDBF_read_entry(gsv, database, field, first + 1, low, 3) != 0)
    return -2;
  *value = uint32_t{high[1]} << 16 | uint32_t{high[2]} << 24 | low[1] | uint32_t{low[2]} << 8;
  return 0;
}

ZYN_API int FwInstValueCompare(Gsv* gsv, const FwInst* a, const FwInst* b) {
  (void)gsv;
  return Compare(a->value, b->value);
}

ZYN_API int FwInstExtraCompare(Gsv* gsv, const FwInst* a, const FwInst* b) {
  (void)gsv;
  return Compare(a->extra, b->extra);
}

ZYN_API int FwInstCompare(Gsv* gsv, const FwInst* a, const FwInst* b) {
  (void)gsv;
  return Compare(a->value, b->value);
}

}  // extern "C"
