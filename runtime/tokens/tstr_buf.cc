// The buffer stream "Buf": a text in memory handed out as Buffer tokens through the stream's
// embedded token, whole (length -1) or in chunks of TSTR_BUF_CHUNK bytes (an explicit length).
// Chunks are cut by bytes, not characters: the consumer of a chunked text joins them.
#include <cstring>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/tokens/tstr_internal.h"

namespace {

// Walks a position and a remaining count over one block of text, handing out pointers into it
// rather than copies. The stream has no queue, so TstrCallGet goes straight to BufGet. TstrBufNew
// decides who owns the text: block holds what BufDest must free and stays null while the text
// remains the caller's.
constexpr char kBufName[] = "Buf";

int16_t BufGet(Tstr* stream, ZynToken** token) {
  *token = nullptr;
  auto* b = reinterpret_cast<TstrBuf*>(stream);
  if (b->remaining < 1) return TSTR_END;
  // A text of two chunks plus 5 bytes gives two full chunks, then 5, then TSTR_END.
  int32_t n = b->chunked && b->remaining > TSTR_BUF_CHUNK ? TSTR_BUF_CHUNK : b->remaining;
  ZynToken* t = TstrUseOneToken(stream);
  t->type = TOKEN_BUFFER;
  t->text = b->position;
  t->length = n;
  t->payload1 = static_cast<uintptr_t>(n);
  t->payload2 = reinterpret_cast<uintptr_t>(b->position);
  b->position += n;
  b->remaining -= n;
  *token = t;
  return TSTR_OK;
}

int16_t BufDest(Tstr* stream) {
  auto* b = reinterpret_cast<TstrBuf*>(stream);
  // The block goes first, because TstrDefaultDest frees the record that holds the pointer.
  HEAP_free_huge(stream->session, nullptr, b->block);
  b->block = nullptr;
  return TstrDefaultDest(stream);
}

}  // namespace

extern "C" {

ZYN_API int16_t TstrBufNew(Gsv* gsv, Tstr** stream, char* text, int32_t length, int flags) {
  if (stream == nullptr) return TSTR_FAIL;
  *stream = nullptr;
  if (length < -1 || (text == nullptr && length > 0)) {
    MSG_message(gsv, MCLASS_ERROR, MSG_S_FORMAT, "TstrBufNew: no text of %d bytes", length);
    return TSTR_FAIL;
  }
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(TstrBuf), kBufName) != TSTR_OK) return TSTR_FAIL;
  s->dest = BufDest;
  s->get = BufGet;
  auto* b = reinterpret_cast<TstrBuf*>(s);
  // The XOR below works in place, so a copy keeps the caller's text unchanged.
  if (flags & TSTR_BUF_SCRAMBLED) flags |= TSTR_BUF_COPY;
  if (length == -1) {
    length = static_cast<int32_t>(locStrlen(CSetCurrent(gsv), text));
  } else {
    b->chunked = 1;
  }
  b->position = text;
  b->remaining = length;
  if (flags & TSTR_BUF_COPY) {
    auto* copy = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(length) + 1,
                                                    HEAP_NO_COLOR | HEAP_NO_ZERO));
    if (copy == nullptr) {
      // Block is still null here, so the caller's text is not freed.
      TstrCallDest(s);
      return TSTR_FAIL;
    }
    if (length > 0) memcpy(copy, text, static_cast<size_t>(length));
    // The terminator is outside remaining: 5 bytes of text take 6 and hand out 5.
    copy[length] = '\0';
    b->position = copy;
    b->block = copy;
  }
  // Without a copy, the caller's own text becomes the block, so it must come from an allocation
  // HEAP_free_huge can release.
  if (flags & TSTR_BUF_TAKE) b->block = b->position;
  if (flags & TSTR_BUF_SCRAMBLED) {
    for (int32_t i = length - 1; i >= 0; --i) b->position[i] ^= static_cast<char>(TSTR_BUF_KEY);
  }
  *stream = s;
  return TSTR_OK;
}

}  // extern "C"
