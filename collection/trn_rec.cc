// The records of the transaction log: the command table, submissions, transactions, parsed logs
// and the collection's marked part numbers.
//
// Every record comes zeroed from the session-global heap and owns its strings and arrays. A
// transaction's three bulk arrays start at its inline first_bulk_* slots (capacity 1), so a
// transaction of one bulk entry needs no array of its own; they grow to multiples of 1024 and
// are freed only when they no longer point at the inline slots.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>

#include "collection/trn.h"
#include "runtime/gsv.h"

namespace {

constexpr int32_t kGrowth = 1024;

struct Command {
  const char* keyword;
  int kind;  // the report kind, -1 for none
};
// Codes 0 to 25 in order; 13 to 19 name no command.
const Command kCommands[] = {
    {"UNKNOWN", -1}, {"ADD", 0},      {"BULKADD", 0},    {"UPDATE", 1},   {"BULKUPDATE", 1},
    {"DEL", 2},      {"DELBYID", 2},  {"BULKDELETE", 2}, {"ABOUT", 4},    {"PURGE", -1},
    {"BACKUP", 5},   {"WORDS", 8},    {"NGRAMS", 9},     {"UNKNOWN", -1}, {"UNKNOWN", -1},
    {"UNKNOWN", -1}, {"UNKNOWN", -1}, {"UNKNOWN", -1},   {"UNKNOWN", -1}, {"UNKNOWN", -1},
    {"OPT", 3},      {"CLEAN", 4},    {"LOGCLEAN", -1},  {"MRG", 3},      {"SQUEEZE", 3},
    {"DEFRAG", 3},
};
constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];

// Records and their arrays; an array of a full submission's keys (8000 pointers) is larger
// than an ordinary block, so every block is taken as a huge one (small ones stay ordinary).
void* Zeroed(Gsv* gsv, size_t size) {
  void* p = HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size), HEAP_NO_COLOR);
  if (p == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_NO_MEMORY);
    return nullptr;
  }
  memset(p, 0, size);
  return p;
}

void Release(Gsv* gsv, void* p) {
  if (p != nullptr) HEAP_free_huge(gsv, nullptr, p);
}

// Grows an array of count elements of size bytes at *array to capacity elements (copying the
// count that are used). The old block is freed unless it is inline (the record's own slot).
bool Grow(Gsv* gsv, void** array, size_t size, int32_t count, int32_t capacity,
          const void* inline_slot) {
  void* p = Zeroed(gsv, size * static_cast<size_t>(capacity));
  if (p == nullptr) return false;
  if (*array != nullptr && count > 0) memcpy(p, *array, size * static_cast<size_t>(count));
  if (*array != inline_slot) Release(gsv, *array);
  *array = p;
  return true;
}

bool IsBulk(int command) {
  return command == TRN_CMD_BULKADD || command == TRN_CMD_BULKUPDATE ||
         command == TRN_CMD_BULKDELETE;
}

}  // namespace

// ---- Commands. ----

const char* trnCommandKeyword(int command) {
  if (command < 0 || command >= kCommandCount) return nullptr;
  return kCommands[command].keyword;
}

int trnCommandLookup(const char* keyword) {
  if (keyword == nullptr) return -1;
  for (int i = 0; i < kCommandCount; ++i)
    if (strcmp(kCommands[i].keyword, keyword) == 0) return i;
  return -1;
}

int trnCommandKind(int command) {
  if (command < 0 || command >= kCommandCount) return -1;
  return kCommands[command].kind;
}

// ---- Records. ----

TrnList* trnListNew(Gsv* gsv) {
  TrnList* list = static_cast<TrnList*>(Zeroed(gsv, sizeof(TrnList)));
  if (list != nullptr) list->gsv = gsv;
  return list;
}

TrnSubmit* trnRecSubmitNew(Gsv* gsv) {
  return static_cast<TrnSubmit*>(Zeroed(gsv, sizeof(TrnSubmit)));
}

TrnTrans* trnRecTransNew(Gsv* gsv) {
  TrnTrans* t = static_cast<TrnTrans*>(Zeroed(gsv, sizeof(TrnTrans)));
  if (t == nullptr) return nullptr;
  t->part = -1;
  t->bulk_starts = &t->first_bulk_start;
  t->bulk_counts = &t->first_bulk_count;
  t->bulk_flags = &t->first_bulk_flag;
  t->bulk_capacity = 1;
  return t;
}

int trnRecEntryAdd(Gsv* gsv, TrnTrans* t, const char* key, uint16_t retry, int32_t bulk_start,
                   int32_t bulk_count, uint8_t bulk_flag) {
  const int32_t n = t->count;
  if (n >= t->key_capacity) {
    void* keys = t->keys;
    if (!Grow(gsv, &keys, sizeof(char*), n, t->key_capacity + kGrowth, nullptr)) return -2;
    t->keys = static_cast<char**>(keys);
    t->key_capacity += kGrowth;
  }
  if (n >= t->retry_capacity) {
    void* retries = t->retries;
    if (!Grow(gsv, &retries, sizeof(uint16_t), n, t->retry_capacity + kGrowth, nullptr)) return -2;
    t->retries = static_cast<uint16_t*>(retries);
    t->retry_capacity += kGrowth;
  }
  const bool bulk = IsBulk(t->command);
  if (bulk && n >= t->bulk_capacity) {
    // The three arrays grow together, to the next multiple of 1024.
    const int32_t capacity = (n / kGrowth + 1) * kGrowth;
    void* starts = t->bulk_starts;
    void* counts = t->bulk_counts;
    void* flags = t->bulk_flags;
    if (!Grow(gsv, &starts, sizeof(int32_t), n, capacity, &t->first_bulk_start)) return -2;
    t->bulk_starts = static_cast<int32_t*>(starts);
    if (!Grow(gsv, &counts, sizeof(int32_t), n, capacity, &t->first_bulk_count)) return -2;
    t->bulk_counts = static_cast<int32_t*>(counts);
    if (!Grow(gsv, &flags, sizeof(uint8_t), n, capacity, &t->first_bulk_flag)) return -2;
    t->bulk_flags = static_cast<uint8_t*>(flags);
    t->bulk_capacity = capacity;
  }
  char* copy = HEAP_strcpy(gsv, nullptr, key != nullptr ? key : "", HEAP_NO_COLOR);
  if (copy == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_NO_MEMORY);
    return -2;
  }
  t->keys[n] = copy;
  t->retries[n] = retry;
  if (bulk) {
    t->bulk_starts[n] = bulk_start;
    t->bulk_counts[n] = bulk_count;
    t->bulk_flags[n] = bulk_flag;
    t->bulk_total = n == 0 ? bulk_count : t->bulk_total + bulk_count;
  }
  t->count = n + 1;
  return 0;
}

int trnListAddSubmit(TrnList* list, TrnSubmit** record, int at_tail) {
  TrnSubmit* s = *record;
  if (at_tail) {
    s->next = nullptr;
    if (list->tail != nullptr)
      list->tail->next = s;
    else
      list->head = s;
    list->tail = s;
  } else {
    s->next = list->head;
    list->head = s;
    if (list->tail == nullptr) list->tail = s;
  }
  if (s->command >= 0 && s->command < TRN_CMD_COUNT) ++list->pending_by[s->command];
  ++list->pending;
  list->changed = 1;
  if (!at_tail) return 0;
  *record = trnRecSubmitNew(list->gsv);
  return *record != nullptr ? 0 : -2;
}

int trnListAddTrans(TrnList* list, TrnTrans* record) {
  record->next = list->trans;
  list->trans = record;
  if (record->command >= 0 && record->command < TRN_CMD_COUNT) ++list->open_by[record->command];
  list->changed = 1;
  return 0;
}

TrnTrans* trnListUnlinkTrans(TrnList* list, uint32_t number) {
  for (TrnTrans** p = &list->trans; *p != nullptr; p = &(*p)->next) {
    TrnTrans* t = *p;
    if (t->number != number) continue;
    *p = t->next;
    t->next = nullptr;
    if (t->command >= 0 && t->command < TRN_CMD_COUNT && list->open_by[t->command] > 0)
      --list->open_by[t->command];
    list->changed = 1;
    return t;
  }
  return nullptr;
}

void trnRecFree(Gsv* gsv, TrnTrans* t) {
  if (t == nullptr) return;
  for (int32_t i = 0; i < t->count; ++i) Release(gsv, t->keys[i]);
  Release(gsv, t->keys);
  Release(gsv, t->retries);
  if (t->bulk_starts != &t->first_bulk_start) Release(gsv, t->bulk_starts);
  if (t->bulk_counts != &t->first_bulk_count) Release(gsv, t->bulk_counts);
  if (t->bulk_flags != &t->first_bulk_flag) Release(gsv, t->bulk_flags);
  Release(gsv, t);
}

void trnRecSubmitFree(Gsv* gsv, TrnSubmit* s) {
  if (s == nullptr) return;
  Release(gsv, s->key);
  Release(gsv, s->root);
  Release(gsv, s);
}

void trnListFree(TrnList* list) {
  if (list == nullptr) return;
  Gsv* gsv = list->gsv;
  for (TrnSubmit* s = list->head; s != nullptr;) {
    TrnSubmit* next = s->next;
    trnRecSubmitFree(gsv, s);
    s = next;
  }
  for (TrnTrans* t = list->trans; t != nullptr;) {
    TrnTrans* next = t->next;
    trnRecFree(gsv, t);
    t = next;
  }
  Release(gsv, list);
}

// ---- Marked part numbers. ----

int trnPartMark(ZynCollection* c, uint32_t number) {
  if (c->highest_part < number) c->highest_part = number;
  if (trnPartMarked(c, number)) return 0;
  if (c->part_mark_count >= c->part_mark_capacity) {
    void* marks = c->part_marks;
    if (!Grow(zyn_coll::GsvOf(c), &marks, sizeof(uint32_t), c->part_mark_count,
              c->part_mark_capacity + 64, nullptr))
      return -2;
    c->part_marks = static_cast<uint32_t*>(marks);
    c->part_mark_capacity += 64;
  }
  c->part_marks[c->part_mark_count++] = number;
  return 0;
}

int trnPartMarked(ZynCollection* c, uint32_t number) {
  for (int32_t i = 0; i < c->part_mark_count; ++i)
    if (c->part_marks[i] == number) return 1;
  return 0;
}

void trnPartMarksClear(ZynCollection* c) {
  c->part_mark_count = 0;
}
