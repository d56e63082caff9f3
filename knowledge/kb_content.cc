// Knowledge-base content: qualified topic names, the topic look-ups the expansion uses, and the
// workers of saving, deleting, importing and exporting topics through the gateway table "KB".
//
// Qualified names ("kb:topic") are taken apart in the core's work buffer: two halves of
// KB_NAME_PART_MAX + 1 bytes, one per part. A part longer than that is not found: cutting it
// would make it another topic's name. The buffer is shared by every session of the core, so
// every use runs under the API semaphore (query parses run only there).
//
// Writes go through the gateway, which holds the knowledge base's lock file for the whole
// read-modify-write: "<file>.lck" beside an SKB file, the topic-set folder's own lock file for a
// topic set; the new file becomes current by rename and a flush of its folder.
#include <cstring>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/kgw.h>
#include <zyn/knowledge.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>

#include "api/frame/frame_lib.h"
#include "knowledge/kb_internal.h"
#include "knowledge/kb_lib.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr size_t kHalf = KB_NAME_PART_MAX + 1;

bool IsHandleCode(const ZynKB* kb) {
  const intptr_t v = reinterpret_cast<intptr_t>(kb);
  return v >= -16 && v <= -1;
}

// Bytes of the white-space character at p (0: none).
int WhiteAt(Gsv* gsv, const char* p) {
  if (*p == '\0') return 0;
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, p, 0);
  uint32_t code = 0;
  const int n = locNextChar(cs, &it, &code);
  if (n <= 0) return 0;
  return (locCtype(LocSessionLocale(gsv), code) & LOC_WHITE) != 0 ? static_cast<int>(it.position)
                                                                  : 0;
}

const char* SkipWhite(Gsv* gsv, const char* p) {
  while (int n = WhiteAt(gsv, p)) p += n;
  return p;
}

// The end of the run of non-white characters from p (stopping at stop, when not 0).
const char* RunEnd(Gsv* gsv, const char* p, char stop) {
  while (*p != '\0' && *p != stop && WhiteAt(gsv, p) == 0) ++p;
  return p;
}

uint32_t Characters(Gsv* gsv, const char* text) {
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, text, 0);
  uint32_t n = 0;
  uint32_t code = 0;
  while (locNextChar(cs, &it, &code) != 0) ++n;
  return n;
}

// Copies [from, to) into a half of the buffer: false when it does not fit.
bool Put(char* half, const char* from, const char* to) {
  const size_t n = static_cast<size_t>(to - from);
  if (n > KB_NAME_PART_MAX) return false;
  memcpy(half, from, n);
  half[n] = '\0';
  return true;
}

}  // namespace

extern "C" {

ZYN_API int KbQualNameParse(Gsv* gsv, int count, ZynKB* const* kbs, const char* text, ZynKB** kb,
                            char** name, int* not_found, ZynKB* default_kb) {
  if (kb != nullptr) *kb = nullptr;
  if (name != nullptr) *name = nullptr;
  if (not_found != nullptr) *not_found = 0;
  if (text == nullptr) return 0;
  ZynCore* core = zynCoreOf(gsv);
  char local[2 * kHalf];
  char* buffer =
      core != nullptr && core->kb_buffer != nullptr ? static_cast<char*>(core->kb_buffer) : local;
  char* kb_part = buffer;
  char* topic_part = buffer + kHalf;
  ZynKB* found = nullptr;
  const char* result = nullptr;
  bool missing = false;
  // 1.
  const char* p = SkipWhite(gsv, text);
  const char* colon = strchr(p, ':');
  if (colon == nullptr) {
    // 2. The text to the end of its last non-white run.
    const char* end = p;
    for (const char* q = p; *q != '\0';) {
      if (int n = WhiteAt(gsv, q)) {
        q += n;
      } else {
        end = ++q;
      }
    }
    if (Put(topic_part, p, end))
      result = topic_part;
    else
      missing = true;
  } else {
    // 3.
    const char* kb_end = RunEnd(gsv, p, ':');
    const char* t = SkipWhite(gsv, colon + 1);
    const char* t_end = RunEnd(gsv, t, 0);
    if (!Put(kb_part, p, kb_end) || !Put(topic_part, t, t_end)) {
      missing = true;
    } else if (strcmp(kb_part, ".") == 0) {
      // 4.
      if (default_kb != nullptr) {
        found = default_kb;
        result = topic_part;
      } else {
        missing = true;
      }
    } else if (kb_part[0] == '\0') {
      // 5.
      result = topic_part;
    } else if (Characters(gsv, topic_part) < 2) {
      // 6. Nothing: the caller takes the text as it is.
    } else {
      // 7.
      const uint32_t length = static_cast<uint32_t>(strlen(kb_part));
      KduLocale* locale = LocSessionLocale(gsv);
      for (int i = count - 1; i >= 0 && kbs != nullptr; --i) {
        ZynKB* k = kbs[i];
        if (k == nullptr || IsHandleCode(k) || k->name == nullptr) continue;
        if (k->name_length == length && locStrnicmp(locale, k->name, kb_part, length) == 0) {
          found = k;
          break;
        }
      }
      if (found != nullptr)
        result = topic_part;
      else
        missing = true;
    }
  }
  if (missing) {
    if (not_found != nullptr) *not_found = 1;
    return 0;
  }
  if (result == nullptr) return 0;
  char* copy = HEAP_strcpy(gsv, nullptr, result, HEAP_NO_COLOR);
  if (copy == nullptr) return ZYN_E_FAILED;
  if (kb != nullptr) *kb = found;
  if (name != nullptr)
    *name = copy;
  else
    HEAP_free(gsv, nullptr, copy);
  return 0;
}

ZYN_API int KbTopicExists(Gsv* gsv, ZynKB* kb, const char* name) {
  if (kb == nullptr || kb->conn == nullptr || kb->conn->table == nullptr || name == nullptr)
    return 0;
  const char* keys[] = {name};
  uint8_t answer = 0;
  KgwExistRequest request{sizeof request, KGW_VERSION, 1, keys, &answer};
  return KgwTableExist(gsv, kb->conn->table, &request) >= 0 && answer != 0 ? 1 : 0;
}

ZYN_API int KbTopicFieldRead(Gsv* gsv, ZynKB* kb, const char* name, const char* field, char** out,
                             uint32_t maximum, uint32_t* length) {
  *out = nullptr;
  if (length != nullptr) *length = 0;
  if (kb == nullptr || kb->conn == nullptr || kb->conn->table == nullptr || name == nullptr ||
      field == nullptr || maximum == 0)
    return ZYN_E_FAILED;
  const char* keys[] = {name};
  const char* fields[] = {field};
  KgwReadRequest request{sizeof request, KGW_VERSION, 1, keys, 1, fields, 0};
  KgwReadResult* result = nullptr;
  int status = ZYN_E_FAILED;
  if (KgwTableRead(gsv, kb->conn->table, &request, &result) >= 0 && result != nullptr &&
      result->record_count >= 1 && result->field_count >= 1 && result->values != nullptr &&
      result->values[0] != nullptr) {
    const char* value = result->values[0];
    uint32_t n = static_cast<uint32_t>(strnlen(value, maximum - 1));
    auto* copy = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, n + 1, HEAP_NO_COLOR));
    if (copy != nullptr) {
      memcpy(copy, value, n);
      copy[n] = '\0';
      *out = copy;
      if (length != nullptr) *length = n;
      status = 0;
    }
  }
  if (result != nullptr) KgwTableReadFree(gsv, kb->conn->table, result);
  return status;
}

}  // extern "C"

// ---- Workers of the content calls (texts in the internal character set) ----

int KbSaveQuery(Gsv* gsv, ZynKB* kb, const ZynKBSaveQueryArg* record) {
  KbConn* conn = kb->conn;
  // 3.
  if (conn == nullptr || !conn->skb) return ZYN_E_RESERVED;
  if (conn->read_only) return ZYN_E_PERMISSION;
  // 4. A qualifier may name only this knowledge base.
  ZynKB* named = nullptr;
  char* parsed = nullptr;
  int not_found = 0;
  if (KbQualNameParse(gsv, 1, &kb, record->name, &named, &parsed, &not_found, kb) < 0)
    return ZYN_E_VALUE;
  if (not_found) {
    HEAP_free(gsv, nullptr, parsed);
    return ZYN_E_VALUE;
  }
  const char* topic = named != nullptr ? parsed : record->name;
  // 5.
  ZynSession* session = kb->session;
  ZynQueryItem single{record->query, record->parser != 0 ? record->parser : session->default_parser,
                      65535};
  const ZynQueryItem* singles[] = {&single};
  ZynQueryMapArg map{};
  map.size = sizeof map;
  map.version = ZYN_VERSION;
  map.kind = ZYN_QMAP_ASSIST;
  map.count = record->item_count != 0 ? record->item_count : 1;
  map.items = record->item_count != 0 ? record->items : singles;
  map.kb_count = record->kb_count;
  map.kbs = record->kbs;
  // 6.
  ZynQueryMapResult* mapped = nullptr;
  int status = zynQueryMapText(gsv, session, &map, &mapped, nullptr);
  if (status == 0) {
    // 7.
    const char* keys[] = {topic};
    const char* fields[] = {"CATEGORY", "QUERY"};
    const char* values[] = {record->category, mapped->text != nullptr ? mapped->text : ""};
    KgwUpdateRequest update{sizeof update, KGW_VERSION, 1, keys, 2, fields, values};
    status = KgwTableUpdate(gsv, conn->table, &update);
    if (status > 0) status = 0;
  }
  // 8.
  if (mapped != nullptr) {
    if (mapped->text != nullptr) HEAP_free(gsv, nullptr, const_cast<char*>(mapped->text));
    zynObjInfoFree(gsv, nullptr, mapped);
  }
  HEAP_free(gsv, nullptr, parsed);
  return status < 0 ? (status == ZYN_E_VALUE ? status : ZYN_E_FAILED) : 0;
}

int KbDelete(Gsv* gsv, ZynKB* kb, const char* name) {
  KbConn* conn = kb->conn;
  if (conn == nullptr) return ZYN_E_FAILED;
  // 2.
  if (conn->read_only) return ZYN_E_PERMISSION;
  // 3.
  if (!KbTopicExists(gsv, kb, name)) {
    MSG_message(gsv, MCLASS_ERROR, KB_E_NO_TOPIC, name);
    return ZYN_E_VALUE;
  }
  // 4.
  const char* keys[] = {name};
  KgwDeleteRequest request{sizeof request, KGW_VERSION, 1, keys};
  return KgwTableDelete(gsv, conn->table, &request) < 0 ? ZYN_E_FAILED : 0;
}

int KbImportOtl(Gsv* gsv, ZynKB* kb, const ZynKBImportArg* record) {
  KbConn* conn = kb->conn;
  // 2.
  if (conn == nullptr || !conn->std) return ZYN_E_RESERVED;
  // 3. The values travel in the place of the field names.
  const char* keys[] = {"I"};
  const char* fields[] = {record->path, record->rebuild == ZYN_YES ? "1" : "0",
                          record->warnings == ZYN_NO ? "1" : "0", record->stamps == 2 ? "1" : "0",
                          record->checks == ZYN_NO ? "1" : "0"};
  KgwUpdateRequest update{sizeof update, KGW_VERSION, 1, keys, 5, fields, nullptr};
  // 4.
  return KgwTableUpdate(gsv, conn->table, &update) < 0 ? ZYN_E_FAILED : 0;
}

int KbExportOtl(Gsv* gsv, ZynKB* kb, const ZynKBExportArg* record) {
  KbConn* conn = kb->conn;
  // 2.
  if (conn == nullptr || !conn->std) return ZYN_E_RESERVED;
  // 3.
  if (record->mode < 0 || record->mode > 2) return ZYN_E_VALUE;
  // 4.
  const char* keys[] = {"E"};
  const char* fields[] = {record->path, record->topic != nullptr ? record->topic : "",
                          record->mode == 2 ? "1" : "0"};
  KgwUpdateRequest update{sizeof update, KGW_VERSION, 1, keys, 3, fields, nullptr};
  return KgwTableUpdate(gsv, conn->table, &update) < 0 ? ZYN_E_FAILED : 0;
}
