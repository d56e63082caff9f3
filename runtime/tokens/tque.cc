// Token queues: pointers to tokens in pages of 32 cells under a directory of page pointers.
//
// Tokens are put at the count and taken at the read index; when the read index catches up with
// the count, both go back to 0. A reader that always leaves a token waiting never lets that
// happen, so before a new page is opened, pages that have been read are rotated to the end of
// the directory and reused: the count is bounded by the tokens that wait, not by the tokens put
// through the queue. The rotation is done only once at least half of the pages in use have been
// read (or the directory is full), so it costs O(1) per page amortised.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include "runtime/tokens/tstr_internal.h"

namespace {

int16_t Grow(Tque* q, int32_t page, const ZynToken* token) {
  int32_t want;
  if (page < kTqueMaxPages) {
    want = std::min(page * 2, kTqueMaxPages);
    if (want <= page) want = page + 1;
  } else if (page == kTqueMaxPages && q->pages == kTqueMaxPages &&
             (token->type == TOKEN_EOF || token->type == TOKEN_SKIPDOC)) {
    want = kTqueMaxPages + 1;  // the page that takes the end of the document
  } else {
    return TSTR_FAIL;
  }
  auto* grown = static_cast<ZynToken***>(
      HEAP_realloc_huge(q->session, nullptr, q->directory,
                        static_cast<uint32_t>(want * sizeof(ZynToken**)), HEAP_NO_COLOR));
  if (grown == nullptr) return TSTR_FAIL;
  memset(grown + q->pages, 0, static_cast<size_t>(want - q->pages) * sizeof(ZynToken**));
  q->directory = grown;
  q->pages = static_cast<int16_t>(want);
  return TSTR_OK;
}

// Moves the pages before the read index behind the pages in use; the cells keep their tokens'
// order.
void Compact(Tque* q, int32_t used_pages) {
  int32_t read_pages = q->read / kTquePage;
  if (read_pages == 0) return;
  if (read_pages * 2 < used_pages && used_pages < kTqueMaxPages) return;
  std::rotate(q->directory, q->directory + read_pages, q->directory + used_pages);
  q->read -= read_pages * kTquePage;
  q->count -= read_pages * kTquePage;
}

}  // namespace

extern "C" {

ZYN_API int16_t TqueNew(Gsv* gsv, Tque** queue, Tstr* owner) {
  if (queue == nullptr) return TSTR_FAIL;
  *queue = nullptr;
  auto* q = static_cast<Tque*>(HEAP_alloc(gsv, nullptr, sizeof(Tque), HEAP_NO_COLOR));
  if (q == nullptr) return TSTR_FAIL;
  q->session = gsv;
  q->owner = owner;
  q->directory = static_cast<ZynToken***>(
      HEAP_alloc_huge(gsv, nullptr, kTqueFirstPages * sizeof(ZynToken**), HEAP_NO_COLOR));
  if (q->directory != nullptr)
    q->directory[0] = static_cast<ZynToken**>(
        HEAP_alloc(gsv, nullptr, kTquePage * sizeof(ZynToken*), HEAP_NO_COLOR));
  if (q->directory == nullptr || q->directory[0] == nullptr) {
    HEAP_free_huge(gsv, nullptr, q->directory);
    HEAP_free(gsv, nullptr, q);
    return TSTR_FAIL;
  }
  q->pages = kTqueFirstPages;
  *queue = q;
  return TSTR_OK;
}

ZYN_API void TqueFree(Tque* q) {
  if (q == nullptr) return;
  TqueFlush(q);
  for (int32_t p = 0; q->directory != nullptr && p < q->pages; ++p)
    HEAP_free(q->session, nullptr, q->directory[p]);
  HEAP_free_huge(q->session, nullptr, q->directory);
  HEAP_free(q->session, nullptr, q);
}

ZYN_API void TqueFlush(Tque* q) {
  if (q == nullptr || q->directory == nullptr) return;
  // Freeing a token may call back into this queue's owner; take the range first.
  int32_t from = q->read, to = q->count;
  q->read = q->count = 0;
  for (int32_t i = from; i < to; ++i) {
    ZynToken* t = q->directory[i / kTquePage][i % kTquePage];
    if (t != nullptr) TokenFree(t);
  }
}

ZYN_API int32_t TquePeek(Tque* q, ZynToken** token) {
  if (token != nullptr) *token = nullptr;
  if (q == nullptr) return 0;
  int32_t waiting = q->count - q->read;
  if (token != nullptr && waiting > 0)
    *token = q->directory[q->read / kTquePage][q->read % kTquePage];
  return waiting;
}

ZYN_API int16_t TqueGet(Tque* q, ZynToken** token) {
  if (q == nullptr || token == nullptr || q->read >= q->count) return TSTR_END;
  ZynToken* t = q->directory[q->read / kTquePage][q->read % kTquePage];
  *token = t;
  if (t == nullptr) return TSTR_END;
  if (++q->read == q->count) q->read = q->count = 0;
  return TSTR_OK;
}

ZYN_API int16_t TquePut1(Tque* q, ZynToken* token) {
  if (q == nullptr || token == nullptr || q->directory == nullptr) return TSTR_FAIL;
  if (q->count % kTquePage == 0) {
    Compact(q, q->count / kTquePage);
    int32_t page = q->count / kTquePage;
    if (page >= q->pages && Grow(q, page, token) != TSTR_OK) return TSTR_FAIL;
    if (q->directory[page] == nullptr) {
      q->directory[page] = static_cast<ZynToken**>(
          HEAP_alloc(q->session, nullptr, kTquePage * sizeof(ZynToken*), HEAP_NO_COLOR));
      if (q->directory[page] == nullptr) return TSTR_FAIL;
    }
  }
  q->directory[q->count / kTquePage][q->count % kTquePage] = token;
  ++q->count;
  return TSTR_OK;
}

ZYN_API int16_t TquePutMany(Tque* q, ZynToken* array, int32_t count, int32_t stride) {
  if (count < 1) return TSTR_OK;
  if (array == nullptr) return TSTR_FAIL;
  auto* at = reinterpret_cast<char*>(array);
  for (int32_t i = 0; i < count; ++i, at += stride) {
    int16_t r = TquePut1(q, reinterpret_cast<ZynToken*>(at));
    if (r != TSTR_OK) return r;
  }
  return TSTR_OK;
}

ZYN_API int32_t TqueMove(Tque* target, Tque* source) {
  int32_t moved = 0;
  ZynToken* t = nullptr;
  if (target == source) return 0;
  // A token leaves the source only once the target holds it, so a refusal loses nothing.
  while (TquePeek(source, &t) > 0) {
    int16_t r = TquePut1(target, t);
    if (r != TSTR_OK) return r;
    TqueGet(source, &t);
    ++moved;
  }
  return moved;
}

}  // extern "C"
