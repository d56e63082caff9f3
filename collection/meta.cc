// Meta files of bulk submissions: the reader of their field lines, the key collection of bulk
// deletes, and the storing of a document's fields and file names into the part being built.
//
// Every line is read through the text-file reader, which hands out at most 8190 bytes at a time:
// a longer line comes in pieces, and the pieces are joined here (up to a bound), so that the tail
// of a long value is never taken for a field line of its own. Names are cut at 64 characters and
// values at 8192 bytes (reported); nothing is written past a buffer.
#include <cstring>
#include <string>

#include <zyn/charmap.h>
#include <zyn/collection.h>
#include <zyn/fname.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/scan.h>
#include <zyn/search.h>
#include <zyn/txtfile.h>

#include "collection/collection_lib.h"
#include "collection/service.h"

namespace {

using zyn_coll::SameName;

constexpr int kNameMax = ZYN_META_NAME_SIZE - 1;    // 64
constexpr int kValueMax = ZYN_META_VALUE_SIZE - 1;  // 8192
// The longest line kept: a full name, the colon, generous white space and a full value; the rest
// of a longer line is dropped (its value is reported as cut).
constexpr size_t kLineMax = 2 * (kNameMax + kValueMax);
constexpr int kFileNameMax = IO_NAME_SIZE - 1;  // 255
constexpr char kKeyField[] = "ZynKgwKey";

bool IsSpace(unsigned char ch) {
  return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v';
}

// Letters and digits, "_" and "-"; every byte from 128 up belongs to a multi-byte character of
// the internal set and counts as a letter.
bool IsNameChar(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_' || ch == '-' || ch >= 128;
}

// Fields the part build keeps for itself: never written from a meta file.
bool IsReserved(const char* name) {
  static const char* const kReserved[] = {"_DOCID", "_DOCIDX", "_DDDSTAMP", "_PARTDESC"};
  for (const char* r : kReserved)
    if (SameName(name, r)) return true;
  return false;
}

// The last characters of a long name, for the message (at most 40).
const char* Tail(const char* name) {
  const size_t n = strlen(name);
  return n > 40 ? name + (n - 40) : name;
}

// Whether name ends in "_FN" with a base of at least one character.
bool IsFileNameField(const char* name) {
  const size_t n = strlen(name);
  return n >= 4 && SameName(name + n - 3, "_FN");
}

void EntryFree(Gsv* gsv, ZynMetaEntry* e) {
  HEAP_free(gsv, gsv->heap, e);
}

void ListFree(Gsv* gsv, ZynMetaEntry** list) {
  for (ZynMetaEntry* e = *list; e != nullptr;) {
    ZynMetaEntry* next = e->next;
    EntryFree(gsv, e);
    e = next;
  }
  *list = nullptr;
}

// A new entry holding name and value in one block, or null after a report of memory.
ZynMetaEntry* EntryNew(Gsv* gsv, const char* name, const char* value) {
  const size_t length = strlen(value);
  auto* e = static_cast<ZynMetaEntry*>(HEAP_alloc(
      gsv, gsv->heap, static_cast<uint32_t>(sizeof(ZynMetaEntry) + length + 1), ZYN_HEAP_TAG));
  if (e == nullptr) return nullptr;
  e->next = nullptr;
  memset(e->name, 0, sizeof e->name);
  memcpy(e->name, name, strnlen(name, kNameMax));  // the name cut at 64 bytes, NUL-ended
  e->value = reinterpret_cast<char*>(e + 1);
  memcpy(e->value, value, length + 1);
  return e;
}

// One whole line (pieces of a long line joined, at most kLineMax bytes kept): 0, -1 at the end.
// cut is set when bytes were dropped.
int ReadLine(TxtFile* file, ZynMetaReader* reader, std::string* line, bool* cut) {
  line->clear();
  *cut = false;
  int32_t before = 0;
  TxtFileTell(file, &before);
  const char* text = nullptr;
  int32_t length = 0;
  if (TxtFileRead(file, &text, &length) != 0) return -1;
  for (;;) {
    const size_t room = kLineMax - line->size();
    if (static_cast<size_t>(length) > room) {
      line->append(text, room);
      *cut = true;
    } else {
      line->append(text, static_cast<size_t>(length));
    }
    int32_t after = 0;
    TxtFileTell(file, &after);
    reader->position = after;
    // A piece that consumed exactly its own bytes ended without a line end: the line goes on.
    if (length == 0 || after - before != length) break;
    before = after;
    if (TxtFileRead(file, &text, &length) != 0) break;
  }
  return 0;
}

// The reported-name list holds name already.
bool Reported(const ZynMetaReader* reader, const char* name) {
  for (const ZynMetaEntry* e = reader->reported; e != nullptr; e = e->next)
    if (SameName(e->name, name)) return true;
  return false;
}

// Reports name once per reader (code: the warning). -2 only when memory ran out.
int ReportOnce(Gsv* gsv, ZynMetaReader* reader, int code, const char* name) {
  if (Reported(reader, name)) return 0;
  MSG_message(gsv, MCLASS_WARNING, code, name,
              reader->file_name != nullptr ? reader->file_name : "");
  ZynMetaEntry* e = EntryNew(gsv, name, "");
  if (e == nullptr) return -2;
  e->next = reader->reported;
  reader->reported = e;
  return 0;
}

bool IsFsGateway(ZynCollection* c) {
  const KgwSession* s = c != nullptr ? c->binding.session : nullptr;
  return s == nullptr || s->gateway == nullptr || s->gateway[0] == '\0' ||
         SameName(s->gateway, KGW_FS_GATEWAY);
}

ZynMetaEntry* FindEntry(ZynMetaReader* reader, const char* name) {
  for (ZynMetaEntry* e = reader->entries; e != nullptr; e = e->next)
    if (SameName(e->name, name)) return e;
  return nullptr;
}

// The parent of the collection's directory into out (IO_NAME_SIZE bytes); false without one.
bool CollectionParent(Gsv* gsv, ZynCollection* c, char* out) {
  out[0] = '\0';
  if (c == nullptr || c->name == nullptr) return false;
  return IO_fname_getparent(gsv, c->name, out) == 1 && out[0] != '\0';
}

// dir + "/" + name into out (IO_NAME_SIZE bytes); false when it does not fit.
bool Join(const char* dir, const char* name, char* out) {
  if (dir[0] == '\0') return zyn_coll::Fmt(out, IO_NAME_SIZE, "%s", name);
  const size_t n = strlen(dir);
  return zyn_coll::Fmt(out, IO_NAME_SIZE, "%s%s%s", dir, dir[n - 1] == '/' ? "" : "/", name);
}

// Makes path relative to parent when it lies below it (in place).
void MakeRelative(const char* parent, char* path) {
  const size_t n = strlen(parent);
  if (n == 0 || strncmp(path, parent, n) != 0) return;
  const char* rest = path + n;
  if (parent[n - 1] != '/') {
    if (*rest != '/') return;
    ++rest;
  }
  if (*rest == '\0') return;
  memmove(path, rest, strlen(rest) + 1);
}

bool Exists(Gsv* gsv, const char* path) {
  return IO_fileexists(gsv, path) == 1 && IO_isdir(gsv, path) != 1;
}

}  // namespace

extern "C" {

ZYN_API int zynMetaEntryRead(Gsv* gsv, TxtFile* file, ZynMetaReader* reader, ZynMetaEntry** entry) {
  if (entry != nullptr) *entry = nullptr;
  if (gsv == nullptr || file == nullptr || reader == nullptr || entry == nullptr) return -2;
  std::string line;
  bool cut = false;
  for (;;) {
    if (ReadLine(file, reader, &line, &cut) != 0) return -1;
    if (!line.empty() && line[0] != '#') break;
  }
  const char* p = line.c_str();
  if (SameName(p, "<<EOD>>")) return 1;
  // The name: name characters, at most 64 kept.
  size_t i = 0;
  int kept = 0;
  while (i < line.size() && IsNameChar(static_cast<unsigned char>(line[i]))) {
    if (kept < kNameMax) reader->name[kept++] = line[i];
    ++i;
  }
  reader->name[kept] = '\0';
  if (kept == 0 || i >= line.size() || line[i] != ':') {
    MSG_message(gsv, MCLASS_WARNING, META_E_MALFORMED, p);
    return 0;
  }
  ++i;
  while (i < line.size() && IsSpace(static_cast<unsigned char>(line[i]))) ++i;
  size_t end = line.size();
  while (end > i && IsSpace(static_cast<unsigned char>(line[end - 1]))) --end;
  size_t begin = i;
  if (end - begin >= 2 && ((line[begin] == '"' && line[end - 1] == '"') ||
                           (line[begin] == '\'' && line[end - 1] == '\''))) {
    ++begin;
    --end;
  }
  if (end - begin > static_cast<size_t>(kValueMax)) {
    end = begin + kValueMax;
    cut = true;
  }
  std::string raw = line.substr(begin, end - begin);
  if (STR_strParse(gsv, reader->value, ZYN_META_VALUE_SIZE, raw.c_str()) < 0) return -2;
  reader->value[kValueMax] = '\0';
  if (cut)
    MSG_message(gsv, MCLASS_WARNING, META_E_VALUE_LONG, reader->name,
                reader->file_name != nullptr ? reader->file_name : "", kValueMax);
  const char* value = reader->value;
  char* converted = nullptr;
  if (reader->charmap != nullptr) {
    converted = CSetStrImportX(gsv, gsv->heap, 0, reader->charmap, reader->value);
    if (converted == nullptr) return -2;
    value = converted;
  }
  ZynMetaEntry* e = EntryNew(gsv, reader->name, value);
  if (converted != nullptr) CSetStrFree(gsv, converted);
  if (e == nullptr) return -2;
  *entry = e;
  return 0;
}

ZYN_API int zynMetaListRead(Gsv* gsv, TxtFile* file, ZynMetaReader* reader) {
  if (gsv == nullptr || reader == nullptr) return -2;
  ListFree(gsv, &reader->entries);
  reader->key = nullptr;
  reader->key_count = 0;
  bool any = false;
  for (;;) {
    ZynMetaEntry* e = nullptr;
    const int status = zynMetaEntryRead(gsv, file, reader, &e);
    if (status == 1) return 0;
    // A last document that the file ends without "<<EOD>>" is still a document.
    if (status == -1) return any ? 0 : -1;
    if (status < 0) return status;
    if (e == nullptr) continue;
    any = true;
    e->next = reader->entries;
    reader->entries = e;
    if (SameName(e->name, kKeyField)) {
      reader->key = e;
      ++reader->key_count;
    }
  }
}

ZYN_API int zynMetaListReadN(Gsv* gsv, TxtFile* file, ZynMetaReader* reader, int n) {
  if (gsv == nullptr || reader == nullptr || n <= 0) return -2;
  ListFree(gsv, &reader->entries);
  reader->key = nullptr;
  reader->key_count = 0;
  for (;;) {
    ZynMetaEntry* e = nullptr;
    const int status = zynMetaEntryRead(gsv, file, reader, &e);
    if (status == 1) {
      if (reader->key_count >= n) return 0;
      continue;
    }
    if (status == -1) return reader->key_count > 0 ? 0 : -1;
    if (status < 0) return status;
    if (e == nullptr) continue;
    if (!SameName(e->name, kKeyField)) {
      EntryFree(gsv, e);
      continue;
    }
    e->next = reader->entries;
    reader->entries = e;
    reader->key = e;
    ++reader->key_count;
  }
}

ZYN_API int ZynMetaFree(Gsv* gsv, ZynMetaReader* reader, int all) {
  if (gsv == nullptr || reader == nullptr) return 0;
  ListFree(gsv, &reader->entries);
  reader->key = nullptr;
  if (all != 0) {
    ListFree(gsv, &reader->reported);
    HEAP_free(gsv, gsv->heap, reader);
  }
  return 0;
}

ZYN_API int zynMetaKeyFieldFind(Gsv* gsv, KdbHandle* database, int file_name_entry,
                                const char* name, int* field, int* gateway_field) {
  if (field != nullptr) *field = -1;
  if (gateway_field != nullptr) *gateway_field = -1;
  if (gsv == nullptr || database == nullptr || name == nullptr) return 0;
  char base[ZYN_META_NAME_SIZE];
  const size_t n = strlen(name);
  if (n >= sizeof base) return 0;
  memcpy(base, name, n + 1);
  if (file_name_entry != 0) {
    if (!IsFileNameField(name)) return 0;
    base[n - 3] = '\0';
  }
  const int id = KDBN_id_quiet(gsv, database, base);
  if (id < 0) return 0;
  int name_field = -1;
  if (KDBF_dispatch_fids(gsv, database, id, nullptr, nullptr, &name_field) != 0) name_field = -1;
  if (name_field >= 0) {
    const char* fname = KDBF_name(gsv, database, name_field);
    if (fname == nullptr || SameName(fname, kKeyField)) name_field = -1;
  }
  if (field != nullptr) *field = id;
  if (gateway_field != nullptr) *gateway_field = name_field;
  return 1;
}

ZYN_API char* zynMetaFileResolve(Gsv* gsv, ZynMetaPrep* preparation, ZynMetaReader* reader,
                                 const char* name, char* buffer) {
  if (gsv == nullptr || name == nullptr || buffer == nullptr) return nullptr;
  buffer[0] = '\0';
  if (strlen(name) > static_cast<size_t>(kFileNameMax)) {
    MSG_message(gsv, MCLASS_ERROR, META_E_NAME_LONG, IO_NAME_SIZE, Tail(name));
    return nullptr;
  }
  char internal[IO_NAME_SIZE];
  if (IO_fname_import(gsv, name, internal) == nullptr || internal[0] == '\0') {
    MSG_message(gsv, MCLASS_ERROR, META_E_NOT_FOUND, name);
    return nullptr;
  }
  ZynCollection* c = preparation != nullptr ? preparation->collection : nullptr;
  char parent[IO_NAME_SIZE];
  const bool has_parent = CollectionParent(gsv, c, parent);
  const bool absolute = IO_is_abs(gsv, internal) == 1;
  char candidate[IO_NAME_SIZE];
  // 1. Beside the collection's directory.
  if (absolute) {
    if (Exists(gsv, internal)) {
      strcpy(buffer, internal);
      if (has_parent) MakeRelative(parent, buffer);
      return buffer;
    }
  } else if (has_parent && Join(parent, internal, candidate) && Exists(gsv, candidate)) {
    strcpy(buffer, internal);
    return buffer;
  }
  // 2. Beside the meta file.
  if (!absolute && reader != nullptr && reader->file_name != nullptr) {
    char dir[IO_NAME_SIZE];
    if (IO_fname_getparent(gsv, reader->file_name, dir) == 1 && Join(dir, internal, candidate) &&
        Exists(gsv, candidate)) {
      strcpy(buffer, candidate);
      if (has_parent) MakeRelative(parent, buffer);
      return buffer;
    }
  }
  // 3. Along the data path.
  if (!absolute && IO_findfile(gsv, nullptr, internal, candidate, 3) == 0 &&
      Exists(gsv, candidate)) {
    strcpy(buffer, candidate);
    if (has_parent) MakeRelative(parent, buffer);
    return buffer;
  }
  MSG_message(gsv, MCLASS_ERROR, META_E_NOT_FOUND, name);
  buffer[0] = '\0';
  return nullptr;
}

ZYN_API int zynMetaGatewayStore(Gsv* gsv, ZynMetaPrep* preparation, int32_t record,
                                const char* name, int field, int gateway_field) {
  if (gsv == nullptr || preparation == nullptr || preparation->database == nullptr || record < 0)
    return -2;
  KdbHandle* db = preparation->database;
  if (field >= 0) {
    if (KDBF_num_entries(gsv, db, field) < record &&
        KDBF_null_to_record(gsv, db, field, record) != 0)
      return -2;
    if (KDBF_entry_is_empty(gsv, db, field, record) == 1 &&
        KDBF_write_integer(gsv, db, field, record, -1) != 0)
      return -2;
  }
  if (gateway_field >= 0 && name != nullptr && IsFsGateway(preparation->collection)) {
    if (strlen(name) > static_cast<size_t>(kFileNameMax)) {
      MSG_message(gsv, MCLASS_ERROR, META_E_NAME_LONG, IO_NAME_SIZE, Tail(name));
      return -2;
    }
    char internal[IO_NAME_SIZE];
    if (IO_fname_import(gsv, name, internal) == nullptr) return -2;
    if (KDBF_write_string(gsv, db, gateway_field, record, internal) != 0) return -2;
  }
  return 0;
}

ZYN_API int zynMetaFileFieldStore(Gsv* gsv, ZynMetaPrep* preparation, ZynMetaReader* reader,
                                  int32_t record, const char* name, int field, int gateway_field,
                                  DocPrepEntry* status) {
  if (gsv == nullptr || preparation == nullptr || name == nullptr) return -2;
  char resolved[IO_NAME_SIZE];
  const char* stored = name;
  if (IsFsGateway(preparation->collection)) {
    if (status != nullptr) status->value = static_cast<uint32_t>(record);
    if (zynMetaFileResolve(gsv, preparation, reader, name, resolved) == nullptr) {
      if (status != nullptr) {
        status->flags |= 0x0800;
        status->value = 0xFFFFFFFFu;
      }
      return -2;
    }
    if (status != nullptr) status->flags |= 0x0008;
    stored = resolved;
  }
  return zynMetaGatewayStore(gsv, preparation, record, stored, field, gateway_field);
}

ZYN_API int zynMetaDocFields(Gsv* gsv, ZynMetaPrep* preparation, ZynMetaReader* reader,
                             int32_t record, DocPrepEntry* status) {
  if (gsv == nullptr || preparation == nullptr || preparation->database == nullptr ||
      reader == nullptr || record < 0)
    return -2;
  KdbHandle* db = preparation->database;
  bool key_stored = false;
  // 1. The key as the document's file name, when no "DOC_FN" entry names one.
  int field = -1;
  int gateway_field = -1;
  if (zynMetaKeyFieldFind(gsv, db, 0, "DOC", &field, &gateway_field) == 1 &&
      FindEntry(reader, "DOC_FN") == nullptr && reader->key != nullptr) {
    if (zynMetaFileFieldStore(gsv, preparation, reader, record, reader->key->value, field,
                              gateway_field, status) != 0)
      return 1;
    key_stored = true;
  }
  // 2. File names, oldest entry first (the list is newest first: walk it into an array order).
  for (int pass = 0; pass < 2; ++pass) {
    // Entries in file order: count, then visit from the last list element backwards.
    int count = 0;
    for (ZynMetaEntry* e = reader->entries; e != nullptr; e = e->next) ++count;
    for (int k = count - 1; k >= 0; --k) {
      ZynMetaEntry* e = reader->entries;
      for (int j = 0; j < k; ++j) e = e->next;
      if (SameName(e->name, kKeyField)) continue;
      if (pass == 0) {
        if (!IsFileNameField(e->name)) continue;
        if (zynMetaKeyFieldFind(gsv, db, 1, e->name, &field, &gateway_field) != 1) continue;
        if (zynMetaFileFieldStore(gsv, preparation, reader, record, e->value, field, gateway_field,
                                  status) != 0)
          return key_stored ? -2 : 1;
        continue;
      }
      // 3. Every other entry as printed text.
      if (IsFileNameField(e->name)) {
        if (zynMetaKeyFieldFind(gsv, db, 1, e->name, &field, &gateway_field) == 1) continue;
      }
      if (IsReserved(e->name)) {
        if (ReportOnce(gsv, reader, META_E_RESERVED, e->name) != 0) return -2;
        continue;
      }
      const int id = KDBN_id_quiet(gsv, db, e->name);
      if (id < 0) {
        if (ReportOnce(gsv, reader, META_E_NOT_FIELD, e->name) != 0) return -2;
        continue;
      }
      if (KDBF_num_entries(gsv, db, id) < record && KDBF_null_to_record(gsv, db, id, record) != 0)
        return -2;
      if (KDBF_write_printed(gsv, db, id, record, e->value) < 0) return -2;
    }
  }
  return 0;
}

}  // extern "C"
