// The field value service: a field's vector for one partition, read from its stored values when
// they are complete enough, else evaluated by its program and then stored. Values move a whole
// partition at a time, through the session-key list, never document by document: a completely
// stored field is never evaluated again for a whole partition.
#include <string.h>

#include <zyn/bitvec.h>
#include <zyn/dfld.h>
#include <zyn/doclists.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>

#include "retrieval/retrieval_lib.h"
#include "runtime/seams.h"

namespace {

uint32_t VectorSize(const RetPart* s, uint8_t width) {
  return width == 1 ? s->bitset_size : uint32_t{s->doc_count} * (width / 8u);
}

// A temporary vector of the width for the state's partition, its size raised to a multiple of 4.
void* Temporary(Gsv* gsv, const RetPart* s, uint8_t width) {
  void* v = EvBlockAlloc(gsv, (VectorSize(s, width) + 3u) & ~3u, EV_BLOCK_ZERO);
  if (v == nullptr) EvNoMemory(gsv);
  return v;
}

DlstObj* SessionKeys(Gsv* gsv) {
  return DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
}

bool Bit(const uint8_t* bits, uint32_t d) {
  return (bits[d >> 3] >> (d & 7)) & 1;
}

}  // namespace

extern "C" {

ZYN_API void DfldSrvMask(Gsv* gsv, DfldSrvReq* q) {
  if (q == nullptr || q->input == nullptr || q->restricted || q->state == nullptr) return;
  const uint32_t n = q->state->doc_count;
  const uint8_t* allowed = q->input;
  if (q->width == 1) {
    BIT_merge(gsv, static_cast<uint8_t*>(q->output), allowed, n, 1);
    return;
  }
  const uint32_t size = q->width / 8u;
  if (size != 1 && size != 2 && size != 4) return;
  auto* out = static_cast<uint8_t*>(q->output);
  for (uint32_t d = 0; d < n;) {
    // A group of 32 allowed documents is passed in one step.
    if ((d & 31) == 0 && d + 32 <= n && allowed[d >> 3] == 0xFF && allowed[(d >> 3) + 1] == 0xFF &&
        allowed[(d >> 3) + 2] == 0xFF && allowed[(d >> 3) + 3] == 0xFF) {
      d += 32;
      continue;
    }
    if (!Bit(allowed, d)) memset(out + d * size, 0, size);
    ++d;
  }
}

ZYN_API int DfldSrvWriteBits(Gsv* gsv, DlstObj* list, const char* name, uint32_t key_base,
                             uint16_t first, uint16_t count, uint8_t* bits) {
  if (bits == nullptr) return -2;
  if (count == 0) return 0;
  const uint32_t low = first & ~7u;
  const uint32_t kept = first & 7u;
  uint32_t c = count;
  uint8_t* byte = bits + (low >> 3);
  const uint8_t original = *byte;
  if (kept != 0) {
    // The stored bits below first stay as they are: they are read into the byte written.
    uint8_t stored = 0;
    if (DlstRngRdInt(gsv, list, key_base + low, kept, name, &stored, 1) != 0) return -2;
    const auto below = static_cast<uint8_t>((1u << kept) - 1u);
    *byte = static_cast<uint8_t>((stored & below) | (original & ~below));
    c += kept;
  }
  const int rc = DlstRngWrInt(gsv, list, key_base + low, c, name, byte, (c + 7u) / 8u, 1);
  *byte = original;
  return rc == 0 ? 0 : -2;
}

ZYN_API int DfldSrvStore(Gsv* gsv, Dfld* field, DfldSrvReq* q, uint8_t evaluated, uint8_t output,
                         void* own) {
  if (field == nullptr || q == nullptr || q->state == nullptr || own == nullptr) return -2;
  RetPart* s = q->state;
  const uint32_t n = s->doc_count;
  void* ev = q->output;
  if (evaluated != output) EvVecConvert(gsv, ev, own, 0, n, evaluated, output);
  int rc = 0;
  const uint8_t wf = field->width;
  // Only a field with value storage can keep values (the session-key list writes into it).
  if (field->values != nullptr) {
    const uint32_t first = s->first < n ? s->first : n;
    const uint32_t count = first + s->todo <= n ? s->todo : n - first;
    void* temporary = nullptr;
    const void* vector = evaluated == wf ? ev : output == wf ? own : nullptr;
    if (vector == nullptr && (wf == 1 || wf == 8 || wf == 16 || wf == 32)) {
      temporary = Temporary(gsv, s, wf);
      if (temporary == nullptr) {
        rc = -2;
      } else {
        EvVecConvert(gsv, ev, temporary, 0, n, evaluated, wf);
        vector = temporary;
      }
    }
    if (rc == 0 && count > 0) {
      if (wf == 1) {
        rc = DfldSrvWriteBits(gsv, SessionKeys(gsv), field->name, s->part->first_key,
                              static_cast<uint16_t>(first), static_cast<uint16_t>(count),
                              static_cast<uint8_t*>(const_cast<void*>(vector)));
      } else if (wf == 8 || wf == 16 || wf == 32) {
        const uint32_t size = wf / 8u;
        rc = DlstRngWrInt(gsv, SessionKeys(gsv), s->part->first_key + first, count, field->name,
                          static_cast<const uint8_t*>(vector) + first * size, count * size, 1);
      }
    }
    EvBlockFree(gsv, temporary);
  }
  if (own != q->output) {
    EvBlockFree(gsv, q->output);
    q->output = own;
  }
  return rc == 0 ? 0 : -2;
}

ZYN_API int DfldSrvEval(Gsv* gsv, const char* name, DfldSrvReq* q) {
  if (q == nullptr || q->state == nullptr || q->output == nullptr) return -2;
  q->restricted = 0;
  Dfld* f = DfldFind(gsv, name, 1);
  if (f == nullptr) return -2;
  RetPart* s = q->state;
  const uint32_t n = s->doc_count;
  const uint32_t base = s->part->first_key;
  // Whether the stored values serve.
  bool stored = false;
  uint32_t positives = 0;
  if (f->values != nullptr) {
    uint32_t covered = 0;
    const int missing = TdimPoscnt(gsv, f->values, base, n, &positives, &covered);
    if (missing < 0) return -2;
    if (missing == 0)
      stored = s->todo >= n || f->prefer || f->program == nullptr;
    else
      stored = f->program == nullptr;
  }
  if (stored) {
    q->candidates = static_cast<uint16_t>(positives);
    if (positives == 0) {
      memset(q->output, 0, VectorSize(s, q->width));
      return 0;
    }
    int rc;
    if (f->width == q->width) {
      rc = DlstRngRdInt(gsv, SessionKeys(gsv), base, n, name, q->output, VectorSize(s, q->width));
    } else {
      void* t = Temporary(gsv, s, f->width);
      if (t == nullptr) return -2;
      rc = DlstRngRdInt(gsv, SessionKeys(gsv), base, n, name, t, VectorSize(s, f->width));
      if (rc == 0) EvVecConvert(gsv, t, q->output, 0, n, f->width, q->width);
      EvBlockFree(gsv, t);
    }
    if (rc != 0) return -2;
    DfldSrvMask(gsv, q);
    return 0;
  }
  if (f->program == nullptr || q->mode != 0) {
    memset(q->output, 0, VectorSize(s, q->width));
    return 0;
  }
  // The programs convert their results to the request's width themselves, so the output serves
  // the evaluation as it is.
  RetCollector* c = s->collector;
  if (c != nullptr && c->collecting == 1 && c->clear == 1 && c->bitmap != nullptr) {
    memset(c->bitmap, 0, s->bitset_size);
    c->clear = 0;
  }
  if (EvPartEval(gsv, f->program, q) != 0) return -2;
  DfldSrvMask(gsv, q);
  return DfldSrvStore(gsv, f, q, q->width, q->width, q->output);
}

ZYN_API int DfldProgFlag(Gsv* gsv, const char* name) {
  Dfld* f = DfldFind(gsv, name, 0);
  return f != nullptr && f->program != nullptr && f->program->kind == 1 ? 1 : 0;
}

}  // extern "C"
