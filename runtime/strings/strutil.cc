// Bounded copies, the tokenizer, reusable buffers, name prefixes and duplicate removal.
#include <zyn/strutil.h>

#include <cstring>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/utl.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

constexpr uint32_t kMarkBit = 0x8000u;  // duplicate mark in an offset of STR_remove_dups

// Length of the prefix of text (".name."), or -1 when it has none.
int PrefixLength(const char* text) {
  // Both dots count: ".ab.x" gives 4. ".." is a prefix with an empty name and gives 2.
  if (text == nullptr || text[0] != '.') return -1;
  const char* close = strchr(text + 1, '.');
  return close == nullptr ? -1 : static_cast<int>(close - text) + 1;
}

void CopyOut(Gsv* gsv, char* out, int size, const char* text) {
  if (out != nullptr && size >= 1) STR_0ncpy(gsv, out, text, size);
}

// Character count of the first n bytes of s in the current set.
uint32_t CharsIn(KduCharSet* cs, const char* s, uint32_t n) {
  CSetStringIteratorState it;
  CSetInitStringIteratorState(nullptr, cs, &it, s, 0);
  uint32_t count = 0;
  uint32_t c;
  while (it.position < n && locNextChar(cs, &it, &c) != 0) ++count;
  return count;
}

}  // namespace

extern "C" {

// Copies at most size - 1 bytes and terminates the result. src is read no further than that, and
// unlike strncpy the rest of dst is not filled.
ZYN_API int STR_0ncpy(Gsv*, char* dst, const char* src, int size) {
  if (dst == nullptr || size < 1) return 0;
  if (src == nullptr) {
    dst[0] = '\0';
    return 0;
  }
  size_t n = strnlen(src, static_cast<size_t>(size - 1));
  memcpy(dst, src, n);
  dst[n] = '\0';
  return static_cast<int>(n);
}

ZYN_API int STR_0len(Gsv*, const char* text) {
  return text == nullptr ? 0 : static_cast<int>(strlen(text));
}

// The whole state is *cursor, which the caller keeps between calls, and the text is cut in place.
// With "a,,b" and a comma the calls return "a", then "b", then null, as runs of delimiters produce
// no empty tokens.
ZYN_API char* STR_strtok(Gsv* gsv, char** cursor, const char* delimiters) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  if (delimiters == nullptr) delimiters = "";
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it;
  CSetInitStringIteratorState(gsv, cs, &it, *cursor, 0);
  uint32_t c;
  // Skip delimiters.
  for (;;) {
    int r = locCurrChar(cs, &it, &c);
    if (r == 0) {
      *cursor += it.position;
      return nullptr;
    }
    if (locStrchr(cs, delimiters, c) == nullptr) break;
    locNextChar(cs, &it, &c);
  }
  char* token = *cursor + it.position;
  for (;;) {
    // locNextChar moves past the character, so its start is kept: the NUL goes there, while the
    // cursor continues behind the whole delimiter.
    uint32_t at = it.position;
    int r = locNextChar(cs, &it, &c);
    if (r == 0) {
      *cursor += at;
      return token;
    }
    if (locStrchr(cs, delimiters, c) != nullptr) {
      (*cursor)[at] = '\0';
      *cursor += it.position;
      return token;
    }
  }
}

// Grows only; a smaller size leaves the buffer as it is. On failure data and capacity keep their
// old values.
ZYN_API int ReBufSet(ReBuf* buf, uint32_t size) {
  if (buf == nullptr) return -2;
  if (size <= buf->capacity) return 0;
  void* grown = buf->data == nullptr
                    ? HEAP_alloc_huge(buf->gsv, buf->heap, size, HEAP_NO_COLOR)
                    : HEAP_realloc_huge(buf->gsv, buf->heap, buf->data, size, HEAP_NO_COLOR);
  if (grown == nullptr) return -2;
  buf->data = static_cast<char*>(grown);
  buf->capacity = size;
  return 0;
}

// Overwrites the struct without freeing a buffer it may hold, so call ReBufFree first when reusing
// one. If the first allocation fails, the old contents come back.
ZYN_API int ReBufInit(Gsv* gsv, ReBuf* buf, HEAP* heap, uint32_t size) {
  if (buf == nullptr) return -2;
  ReBuf before = *buf;
  *buf = ReBuf{gsv, heap != nullptr ? heap : (gsv ? gsv->heap : nullptr), nullptr, 0, 0};
  if (size != 0 && ReBufSet(buf, size) < 0) {
    *buf = before;
    return -2;
  }
  return 0;
}

// The struct is cleared, heap and session included, so a second call does nothing and further use
// needs ReBufInit.
ZYN_API int ReBufFree(ReBuf* buf) {
  if (buf == nullptr) return 0;
  if (buf->capacity != 0 && buf->data != nullptr) HEAP_free_huge(buf->gsv, buf->heap, buf->data);
  *buf = ReBuf{};
  return 0;
}

// Returns the length with both dots but stores the name without them: ".ab.x" returns 4 and stores
// "ab". name must have room for the returned length minus 1.
ZYN_API int STR_pfxget(Gsv*, const char* text, char* name) {
  int len = PrefixLength(text);
  if (len < 0) return -1;
  if (name != nullptr) {
    memcpy(name, text + 1, static_cast<size_t>(len - 2));
    name[len - 2] = '\0';
  }
  return len;
}

// Operation 0 asks, 1 adds and -1 removes. The return value tells whether the resulting text has a
// prefix, even if out is null or too small. Adding does not replace an existing prefix, and
// removing requires that it equals the given one without regard to case.
ZYN_API int STR_prefix(Gsv* gsv, const char* text, const char* prefix, int operation, char* out,
                       int size) {
  if (operation != 0 && operation != 1 && operation != -1) return -2;
  if (text == nullptr || text[0] == '\0') {
    CopyOut(gsv, out, size, "");
    return 0;
  }
  if (prefix != nullptr && prefix[0] == '.') ++prefix;
  bool given = prefix != nullptr && prefix[0] != '\0';
  int have = PrefixLength(text);
  bool has = have >= 0;
  if (operation == 0) return has ? 1 : 0;
  if (operation == 1) {
    if (given && !has) {
      if (out != nullptr && size >= 1) {
        size_t plen = strlen(prefix);
        bool dotted = prefix[plen - 1] == '.';
        int w = 0;
        auto put = [&](const char* s, size_t n) {
          for (size_t i = 0; i < n && w < size - 1; ++i) out[w++] = s[i];
        };
        put(".", 1);
        put(prefix, plen);
        if (!dotted) put(".", 1);
        put(text, strlen(text));
        out[w] = '\0';
      }
      return 1;
    }
    CopyOut(gsv, out, size, text);
    return has ? 1 : 0;
  }
  // Remove.
  if (given && has) {
    KduCharSet* cs = CSetCurrent(gsv);
    size_t plen = strlen(prefix);
    if (prefix[plen - 1] == '.') --plen;
    uint32_t name_bytes = static_cast<uint32_t>(have - 2);
    // Equal character counts are required first, so the loop below, which is bounded only by the
    // name in text, cannot run past the end of prefix.
    if (CharsIn(cs, prefix, static_cast<uint32_t>(plen)) == CharsIn(cs, text + 1, name_bytes)) {
      CSetStringIteratorState a, b;
      CSetInitStringIteratorState(gsv, cs, &a, prefix, 0);
      CSetInitStringIteratorState(gsv, cs, &b, text + 1, 0);
      bool equal = true;
      while (equal && b.position < name_bytes) {
        uint32_t ca, cb;
        locNextChar(cs, &a, &ca);
        locNextChar(cs, &b, &cb);
        equal = ca == cb || CSetTextToUpper(gsv, ca) == CSetTextToUpper(gsv, cb);
      }
      if (equal) {
        CopyOut(gsv, out, size, text + have);
        return 0;
      }
    }
  }
  CopyOut(gsv, out, size, text);
  return has ? 1 : 0;
}

// block holds count strings one after another, each with its NUL. The first of several equal
// strings stays, compared without regard to case, and the survivors are packed in their old order:
// "a", "B", "A" leaves "a", "B" and returns 2.
ZYN_API int STR_remove_dups(Gsv* gsv, char* block, int count) {
  if (block == nullptr || count <= 0) return count > 0 ? -2 : 0;
  // Offsets carry the duplicate mark in bit 15, so the block must stay below 32768 bytes.
  size_t total = 0;
  for (int i = 0; i < count; ++i) {
    total += strlen(block + total) + 1;
    if (total >= kMarkBit) {
      UTL_internal_error(gsv, 2, "STR_remove_dups: block of %d strings is 32768 bytes or longer",
                         count);
      return -2;
    }
  }
  auto* offsets = static_cast<uint32_t*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>((count + 1) * sizeof(uint32_t)), HEAP_NO_COLOR));
  if (offsets == nullptr) return -2;
  uint32_t at = 0;
  for (int i = 0; i < count; ++i) {
    offsets[i] = at;
    at += static_cast<uint32_t>(strlen(block + at)) + 1;
  }
  offsets[count] = at;
  for (int i = 0; i < count; ++i) {
    if (offsets[i] & kMarkBit) continue;
    for (int j = i + 1; j < count; ++j) {
      if (offsets[j] & kMarkBit) continue;
      if (CSetTextStricmp(gsv, block + offsets[i], block + (offsets[j] & ~kMarkBit)) == 0)
        offsets[j] |= kMarkBit;
    }
  }
  uint32_t free_at = 0;
  int survivors = 0;
  for (int i = 0; i < count; ++i) {
    if (offsets[i] & kMarkBit) continue;
    uint32_t len = static_cast<uint32_t>(strlen(block + offsets[i])) + 1;
    // Strings only move towards the start, so a later one is not overwritten before its turn, but
    // source and target can overlap, hence memmove.
    if (offsets[i] != free_at) memmove(block + free_at, block + offsets[i], len);
    free_at += len;
    ++survivors;
  }
  HEAP_free_huge(gsv, nullptr, offsets);
  return survivors;
}

}  // extern "C"
