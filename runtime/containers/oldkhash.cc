// Old hash table: intrusive chains of caller records.
#include <zyn/oldkhash.h>

#include <cstring>
#include <string>

#include <zyn/format.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

// Links caller-owned records into a fixed number of bucket chains without allocating anything per
// record. Each record provides a key pointer, a link pointer and a 16-bit hash at offsets given
// when the table is created. Insertion computes the hash and stores it in the record; deletion and
// looping later use that stored hash to get back to the bucket. A linked record and its key text
// must therefore stay alive, and its link and hash fields must be left alone, until it is deleted
// or the table is destroyed.
constexpr uint32_t kColour = 30;
constexpr size_t kDumpLine = 70;

}  // namespace

struct OldKHash {
  void** buckets;  // OLDKHASH_BUCKETS chains
  // The extra byte, zeroed at creation, keeps the name terminated even when it is cut to
  // OLDKHASH_NAME characters.
  char name[OLDKHASH_NAME + 1];
  int key_offset;
  int hash_offset;
  int link_offset;
};

namespace {

// The record fields live at caller-chosen offsets, so they are read and written bytewise.
const char* KeyOf(const OldKHash* t, const void* record) {
  const char* key;
  memcpy(&key, static_cast<const char*>(record) + t->key_offset, sizeof key);
  return key;
}

void* LinkOf(const OldKHash* t, const void* record) {
  void* link;
  memcpy(&link, static_cast<const char*>(record) + t->link_offset, sizeof link);
  return link;
}

void SetLink(const OldKHash* t, void* record, void* link) {
  memcpy(static_cast<char*>(record) + t->link_offset, &link, sizeof link);
}

uint16_t HashOf(const OldKHash* t, const void* record) {
  uint16_t h;
  memcpy(&h, static_cast<const char*>(record) + t->hash_offset, sizeof h);
  return h;
}

void SetHash(const OldKHash* t, void* record, uint16_t h) {
  memcpy(static_cast<char*>(record) + t->hash_offset, &h, sizeof h);
}

// Masking equals a remainder only while the bucket count is a power of two; with 16 buckets, hash
// 0x1234 would go to bucket 4.
unsigned BucketOf(uint16_t h) {
  return h & (OLDKHASH_BUCKETS - 1);
}

// Clears only the record's own fields. The chain must already lead past it, or the records behind
// it are lost.
void Unlink(const OldKHash* t, void* record) {
  SetLink(t, record, nullptr);
  SetHash(t, record, 0);
}

// The first record of the first non-empty bucket from bucket b on, or null.
void* FirstFrom(const OldKHash* t, unsigned b) {
  // b may equal OLDKHASH_BUCKETS, which OldKHashLoop passes after the last bucket; the result is
  // then null.
  for (; b < OLDKHASH_BUCKETS; ++b)
    if (t->buckets[b] != nullptr) return t->buckets[b];
  return nullptr;
}

}  // namespace

extern "C" {

ZYN_API int OldKHashCreate(Gsv* gsv, OldKHash** out, const char* name, int key_offset,
                           int link_offset, int hash_offset) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (key_offset < 0 || link_offset < 0 || hash_offset < 0) return -2;
  auto* t = static_cast<OldKHash*>(HEAP_alloc(gsv, nullptr, sizeof(OldKHash), kColour));
  // The buckets are requested only if the table was allocated, so a null here covers both
  // failures.
  void** buckets = t == nullptr ? nullptr
                                : static_cast<void**>(HEAP_alloc(
                                      gsv, nullptr, OLDKHASH_BUCKETS * sizeof(void*), kColour));
  if (buckets == nullptr) {
    if (t != nullptr) HEAP_free(gsv, nullptr, t);
    MSG_message(gsv, MCLASS_ERROR, OLDKHASH_E_NOMEM, name != nullptr ? name : "");
    return -2;
  }
  memset(t, 0, sizeof *t);
  memset(buckets, 0, OLDKHASH_BUCKETS * sizeof(void*));
  t->buckets = buckets;
  if (name != nullptr) {
    size_t n = strnlen(name, OLDKHASH_NAME);
    memcpy(t->name, name, n);
  }
  t->key_offset = key_offset;
  t->link_offset = link_offset;
  t->hash_offset = hash_offset;
  *out = t;
  return 0;
}

// Pushes the record at the head of its chain without looking for an equal key, so OldKHashFind
// returns the newest of several and an older one shows again once that is deleted. The record must
// not be linked already: pushing the current head again would link it to itself, and walks of the
// chain would never end.
ZYN_API int OldKHashInsert(Gsv* gsv, OldKHash* t, void* record) {
  if (t == nullptr || record == nullptr || KeyOf(t, record) == nullptr) return -2;
  uint16_t h = UTL_strihash(gsv, KeyOf(t, record));
  SetHash(t, record, h);
  void** head = &t->buckets[BucketOf(h)];
  SetLink(t, record, *head);
  *head = record;
  return 0;
}

ZYN_API void* OldKHashFind(Gsv* gsv, OldKHash* t, const char* key, int report) {
  if (t == nullptr || key == nullptr) return nullptr;
  uint16_t h = UTL_strihash(gsv, key);
  // The stored hash is compared first, so key texts are compared only when all 16 bits agree and
  // not merely the bucket.
  for (void* r = t->buckets[BucketOf(h)]; r != nullptr; r = LinkOf(t, r))
    if (HashOf(t, r) == h && CSetTextStricmp(gsv, KeyOf(t, r), key) == 0) return r;
  if (report) MSG_message(gsv, MCLASS_ERROR, OLDKHASH_E_NOT_FOUND, t->name, key);
  return nullptr;
}

// Searches for the record by address, not by key, so another record with an equal key stays in
// place.
ZYN_API int OldKHashDelete(Gsv* gsv, OldKHash* t, void* record, int report) {
  if (t == nullptr || record == nullptr) return -2;
  // The record's stored hash names its bucket; a record that is not linked is not found there.
  void** head = &t->buckets[BucketOf(HashOf(t, record))];
  for (void *prev = nullptr, *r = *head; r != nullptr; prev = r, r = LinkOf(t, r)) {
    if (r != record) continue;
    if (prev == nullptr)
      *head = LinkOf(t, r);
    else
      SetLink(t, prev, LinkOf(t, r));
    Unlink(t, record);
    return 0;
  }
  if (report) {
    const char* key = KeyOf(t, record);
    MSG_message(gsv, MCLASS_ERROR, OLDKHASH_E_NOT_FOUND, t->name, key != nullptr ? key : "");
  }
  return -2;
}

// The cursor starts at 0, then holds the address of the next record, and ends as
// OLDKHASH_LOOP_END. Between calls the caller must not delete that next record, as the cursor
// would still lead to it.
ZYN_API void* OldKHashLoop(Gsv*, OldKHash* t, intptr_t* cursor) {
  if (t == nullptr || cursor == nullptr || *cursor == OLDKHASH_LOOP_END) return nullptr;
  void* record = *cursor == 0 ? FirstFrom(t, 0) : reinterpret_cast<void*>(*cursor);
  if (record == nullptr) {
    *cursor = OLDKHASH_LOOP_END;
    return nullptr;
  }
  // The successor is taken now, so the caller may delete the record it gets.
  void* next = LinkOf(t, record);
  // The bucket has to be worked out before the record is returned, because deleting it resets its
  // hash to 0.
  if (next == nullptr) next = FirstFrom(t, BucketOf(HashOf(t, record)) + 1);
  *cursor = next != nullptr ? reinterpret_cast<intptr_t>(next) : OLDKHASH_LOOP_END;
  return record;
}

ZYN_API int OldKHashDestroy(Gsv* gsv, OldKHash* t) {
  if (t == nullptr) return -2;
  for (unsigned b = 0; b < OLDKHASH_BUCKETS; ++b) {
    for (void* r = t->buckets[b]; r != nullptr;) {
      // Unlink clears the link, so the successor is read first. The records themselves are not
      // freed; they belong to the caller.
      void* next = LinkOf(t, r);
      Unlink(t, r);
      r = next;
    }
  }
  HEAP_free(gsv, nullptr, t->buckets);
  HEAP_free(gsv, nullptr, t);
  return 0;
}

ZYN_API int OldKHashDump(Gsv* gsv, OldKHash* t) {
  if (t == nullptr) return -2;
  MSG_message(gsv, MCLASS_DEBUG, OLDKHASH_E_DUMP, t->name);
  for (unsigned b = 0; b < OLDKHASH_BUCKETS; ++b) {
    if (t->buckets[b] == nullptr) continue;
    char text[300];
    STR_sprintf(gsv, text, sizeof text, "Slot %d: ", static_cast<int>(b));
    std::string line = text;
    for (void* r = t->buckets[b]; r != nullptr; r = LinkOf(t, r)) {
      const char* key = KeyOf(t, r);
      STR_sprintf(gsv, text, sizeof text, "(%x %s) ", static_cast<unsigned>(HashOf(t, r)),
                  key != nullptr ? key : "");
      line += text;
      // The length is tested after an entry is added, so a line can run past the limit by one
      // entry. Continuation lines carry no slot number.
      if (line.size() >= kDumpLine) {
        MSG_message(gsv, MCLASS_DEBUG, MSG_S_VERBATIM, line.c_str());
        line.clear();
      }
    }
    if (!line.empty()) MSG_message(gsv, MCLASS_DEBUG, MSG_S_VERBATIM, line.c_str());
  }
  return 0;
}

}  // extern "C"
