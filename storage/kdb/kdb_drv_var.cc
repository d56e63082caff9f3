// Variable-width fields: values in a heap file, located per record by the _OF companion (and
// sized by _SZ, or by the next record's _OF with an implied size).
//
//   offset                 content
//   0                      area offset reserved bytes
//   area offset            32 reserved bytes, so no value starts at _OF 0 (which means none)
//   area offset + 32       the values, one after another in the order they were placed
//
// Every _OF and _SZ read from the companions is checked against the heap file's size before
// it is used: a damaged file gives an error naming the field and the record.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kct.h>
#include <zyn/msg.h>
#include "storage/kdb/kdb_internal.h"

namespace {

// Reads and writes start by turning a record's companions into a checked Place, and the heap bytes
// are then accessed at the area offset plus that position. A write overwrites the old bytes when
// the new value fits there or the old one ends the heap; otherwise it appends, and the old bytes
// stay unused. The heap is written first, then the scattered state, then _OF and _SZ, so that a
// new _OF does not point at bytes not yet written. That state decides whether a column read can
// take a run as one span or must go record by record.
constexpr int32_t kReserved = 32;

// Where a record's value lies: its position relative to the area offset and its size.
struct Place {
  // False for a record with _OF 0; a stored value of 0 bytes has it true with size 0.
  bool has = false;
  int64_t pos = 0;
  int64_t size = 0;
};

uint32_t HeapOf(const KdbHandle* h, const KdbField* f) {
  return h->heaps[f->heap];
}

int32_t CountOf(const KdbHandle* h, const KdbField* f) {
  return h->tables[f->table->number].count;
}

// KDBF_read_integer gives a signed 32-bit number, so a 4-byte companion is turned back to
// unsigned: a stored 0x80000000 comes out as 2147483648, not as a negative offset. On failure,
// code is the message for the companion concerned, added after the read's own.
int ReadUnsigned(Gsv* gsv, KdbHandle* h, int field, int32_t record, int code, int64_t* out) {
  int32_t v = 0;
  if (KDBF_read_integer(gsv, h, field, record, &v) != 0) {
    MSG_message(gsv, MCLASS_ERROR, code);
    return -2;
  }
  KdbField* c = KdbFieldQuiet(h, field);
  *out = (c != nullptr && c->width >= 4) ? int64_t{static_cast<uint32_t>(v)} : int64_t{v};
  return 0;
}

int Locate(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, Place* p) {
  *p = Place{};
  int64_t of = 0;
  if (ReadUnsigned(gsv, h, f->of, record, KDB_E_VAR_OF, &of) < 0) return -2;
  if (of == 0) return 0;
  const int32_t file_size = KdbFileSize(gsv, HeapOf(h, f));
  if (file_size < 0) return -2;
  // _OF counts from the area offset, so the heap's end is put on the same footing: a file of 1000
  // bytes with an area offset of 100 ends at 900.
  const int64_t end_of_heap = file_size - int64_t{f->area.offset};
  int64_t size = 0;
  if (f->sz >= 0) {
    if (ReadUnsigned(gsv, h, f->sz, record, KDB_E_VAR_SZ, &size) < 0) return -2;
  } else {
    int64_t next = 0;
    if (record + 1 < CountOf(h, f) &&
        ReadUnsigned(gsv, h, f->of, record + 1, KDB_E_VAR_OF, &next) < 0)
      return -2;
    // An implied size runs to the next record's _OF, or to the heap's end when this is the last
    // record or the next has none. With _OF 32 and a next _OF of 45 the size is 13; with no next
    // and the end at 60 it is 28.
    size = (next != 0 ? next : end_of_heap) - of;
  }
  if (of < kReserved || size < 0 || of + size > end_of_heap)
    return KdbFail(gsv,
                   "%s: field %s, record %d: the value at %ld (%ld bytes) lies outside the "
                   "heap file of %ld bytes (the database is damaged)",
                   h->display, f->name, record, static_cast<long>(of), static_cast<long>(size),
                   static_cast<long>(end_of_heap));
  p->has = true;
  p->pos = of;
  p->size = size;
  return 0;
}

int var_size(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, int32_t* size) {
  Place p;
  if (Locate(gsv, h, f, record, &p) < 0) return -2;
  *size = static_cast<int32_t>(p.size);
  return 0;
}

int var_read(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, void* buffer, int32_t size) {
  Place p;
  if (Locate(gsv, h, f, record, &p) < 0) return -2;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (p.size == 0) {
    if (size > 0) memset(out, 0, size);
    return 0;
  }
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(p.size, size));
  if (KdbRead(gsv, h, HeapOf(h, f), f->area.offset + p.pos, n, out) < 0) return -2;
  // Just one zero byte follows a value shorter than the buffer: a 3-byte value in a 10-byte buffer
  // sets byte 3 and leaves bytes 4 to 9 as they were.
  if (p.size < size) out[p.size] = 0;
  return 0;
}

int var_read_huge(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, void* buffer, int32_t size) {
  Place p;
  if (Locate(gsv, h, f, record, &p) < 0) return -2;
  // A cut value gives no error, and unlike in var_read nothing is added after a short one.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(p.size, size));
  return KdbRead(gsv, h, HeapOf(h, f), f->area.offset + p.pos, n, buffer);
}

int var_read_column(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, void* buffer,
                    int32_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  if (size <= 0 || end <= first) return 0;
  const int state = KdbStateGet(gsv, h, f->number);
  if (state < 0) return -2;
  if (!(state & kStateScattered)) {
    // Contiguous values, each ending in its zero byte: the run is one span of the heap.
    Place a, z;
    if (Locate(gsv, h, f, first, &a) < 0) return -2;
    if (!a.has) {
      // One zero byte stands for each record of the run, as far as the buffer goes.
      memset(out, 0, static_cast<size_t>(std::min<int64_t>(end - first, size)));
      return 0;
    }
    if (Locate(gsv, h, f, end - 1, &z) < 0) return -2;
    // When the last record has no value or ends before the first begins, there is no span to read
    // and the record loop below takes over.
    if (z.has && z.pos + z.size >= a.pos) {
      const int64_t span = z.pos + z.size - a.pos;
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(span, size));
      if (KdbRead(gsv, h, HeapOf(h, f), f->area.offset + a.pos, n, out) < 0) return -2;
      if (span < size) out[span] = 0;
      return 0;
    }
  }
  const bool terminate = (h->flags & KDB_MODE_TERMINATE) != 0;
  int64_t used = 0;
  for (int32_t r = first; r < end && used < size; ++r) {
    Place p;
    if (Locate(gsv, h, f, r, &p) < 0) return -2;
    if (!p.has) {
      out[used++] = 0;
      continue;
    }
    // One byte is held back for the terminator: with 10 bytes and 6 used, at most 3 of the value
    // are taken.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(p.size, size - used - 1));
    if (KdbRead(gsv, h, HeapOf(h, f), f->area.offset + p.pos, n, out + used) < 0) return -2;
    used += n;
    // n == 0 is tested first, so that out[used - 1] is not read before the buffer's start.
    if (terminate && (n == 0 || out[used - 1] != 0)) out[used++] = 0;
  }
  return 0;
}

// The largest length the width of _SZ can hold; wider ones, and a field without _SZ, are bounded
// by the int32_t that carries lengths.
int64_t SizeLimit(KdbHandle* h, const KdbField* f) {
  KdbField* sz = KdbFieldQuiet(h, f->sz);
  switch (sz != nullptr ? sz->width : 4) {
    case 1:
      return 255;
    case 2:
      return 65535;
    case 3:
      return 16777215;
    default:
      return INT32_MAX;
  }
}

// Writes tokens of stream at pos of the heap; the bytes written, or -1 after a message.
int64_t DrainStream(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr* stream, int64_t pos) {
  const uint32_t heap = HeapOf(h, f);
  const int64_t at = int64_t{f->area.offset} + pos;
  if (!(h->descriptor->flags & KDB_DESC_SWAP)) {
    if (at > kKdbMaxPos || KCT_seek(gsv, heap, static_cast<int32_t>(at), 0) < 0) {
      KdbFail(gsv, "%s: field %s: the heap cannot be positioned", h->display, f->name);
      return -1;
    }
    int32_t n = 0;
    if (TstrIntoKct(gsv, heap, stream, &n) < 0) {
      KdbFail(gsv, "%s: field %s: a stream could not be written", h->display, f->name);
      return -1;
    }
    return n;
  }
  // Swapped bytes: every token goes through the database's own writes.
  int64_t n = 0;
  for (;;) {
    ZynToken* token = nullptr;
    int16_t status = TstrCallGet(stream, &token);
    if (status == TSTR_END) return n;
    int rc = status == TSTR_OK && token != nullptr ? 0 : -2;
    if (rc == 0 && token->length > 0 && token->text != nullptr)
      rc = KdbWrite(gsv, h, heap, at + n, token->length, token->text);
    if (rc == 0 && token->length > 0) n += token->length;
    // Freed on failure too, since the token belongs to this loop once taken.
    if (token != nullptr) TokenFree(token);
    if (rc < 0) {
      KdbFail(gsv, "%s: field %s: a stream could not be written", h->display, f->name);
      return -1;
    }
  }
}

// Writes a value: length bytes of data, or (stream not null) the whole of a token stream.
int VarWrite(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data, int32_t length,
             Tstr* stream) {
  const int32_t count = CountOf(h, f);
  // record == count appends; a larger number would leave a gap and is refused.
  if (record < 0 || record > count) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_VAR_RECORD, record, count);
    return -2;
  }
  if (stream == nullptr && length < 0)
    return KdbFail(gsv, "%s: field %s: a value of negative length", h->display, f->name);
  if (stream == nullptr && f->sz >= 0) {
    const int64_t limit = SizeLimit(h, f);
    if (length > limit) {
      MSG_message(gsv, MCLASS_WARNING, KDB_E_VAR_CUT, f->name, static_cast<int32_t>(limit), length);
      length = static_cast<int32_t>(limit);
    }
  }
  if (KdbToWriting(gsv, h) < 0) return -2;
  const uint32_t heap = HeapOf(h, f);
  // Makes sure the reserved bytes exist, so the first value of a new heap gets _OF 32 rather than
  // 0.
  if (KdbExtendTo(gsv, heap, int64_t{f->area.offset} + kReserved) < 0) return -2;
  Place old;
  if (record < count && Locate(gsv, h, f, record, &old) < 0) return -2;
  Place prev;
  const bool implied = f->sz < 0;
  const bool track = !(f->flags & KDB_FIELD_NOFAST);
  int state = 0;
  if (track && (state = KdbStateGet(gsv, h, f->number)) < 0) return -2;
  const bool check = track && !(state & kStateScattered);
  if (record > 0 && (implied || check) && Locate(gsv, h, f, record - 1, &prev) < 0) return -2;
  // With implied sizes a value cannot be replaced, as its size hangs on its neighbour's _OF. Nor
  // can one follow a record without a value: the record before that gap takes its size from the
  // heap's end and would swallow the new bytes.
  if (implied && (old.has || (record > 0 && !prev.has))) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_IMPLIED, f->name);
    return -2;
  }
  const int32_t file_size = KdbFileSize(gsv, heap);
  if (file_size < 0) return -2;
  const int64_t end_of_heap = file_size - int64_t{f->area.offset};
  int64_t pos;
  // A stream's length is not known yet, so it reuses the old place only at the heap's end, where
  // growing overwrites no other value. Data of 8 bytes over an old value of 10 stays where it is.
  if (old.has && ((stream == nullptr && length <= old.size) || old.pos + old.size == end_of_heap))
    pos = old.pos;
  else
    pos = end_of_heap;
  if (stream != nullptr) {
    int64_t n = DrainStream(gsv, h, f, stream, pos);
    if (n < 0) return -2;
    length = static_cast<int32_t>(n);
  } else if (KdbWrite(gsv, h, heap, f->area.offset + pos, length, data) < 0) {
    return -2;
  }

  // The run stays contiguous only for text ending in its zero byte, either rewritten at the same
  // place and size or placed right after the previous value: previous at 32 with 5 bytes, new at
  // 37. A stream or other data marks the field scattered.
  if (check) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    const bool text =
        stream == nullptr && KdbValueType(f) == KDB_TEXT && length > 0 && b[length - 1] == 0;
    bool contiguous = false;
    if (text) {
      if (old.has)
        contiguous = pos == old.pos && length == old.size;
      else
        contiguous = record == 0 || (prev.has && pos == prev.pos + prev.size);
    }
    if (!contiguous && KdbStateSet(gsv, h, f->number, kStateScattered, true) < 0) return -2;
  }
  int rc = 0;
  if (pos >= KdbHeapLimit(h, f)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_HEAP_LIMIT);
    rc = -2;
  }
  if (!old.has || pos != old.pos) {
    if (KDBF_write_integer(gsv, h, f->of, record, static_cast<int32_t>(pos)) != 0) return -2;
  }
  // A new record of length 0 equals the default old.size, so the last row's _SZ is written whether
  // or not the length differs.
  if (f->sz >= 0 && (length != old.size || record >= CountOf(h, f) - 1) &&
      KDBF_write_integer(gsv, h, f->sz, record, length) != 0)
    return -2;
  return rc;
}

int var_write(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
              int32_t length) {
  return VarWrite(gsv, h, f, record, data, length, nullptr);
}

int var_write_stream(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr* stream, int32_t record) {
  return VarWrite(gsv, h, f, record, nullptr, -1, stream);
}

// A stream over the value. The heap's handle stays the database's: the stream never closes or
// deletes it. Swapped bytes are read and restored first, into a memory stream.
int var_read_stream(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr** out, int32_t record, int mode) {
  Place p;
  if (Locate(gsv, h, f, record, &p) < 0) return -2;
  if (h->descriptor->flags & KDB_DESC_SWAP) {
    char* block = static_cast<char*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(p.size + 1), HEAP_NO_COLOR));
    if (block == nullptr) return KdbNoMemory(gsv);
    if (KdbRead(gsv, h, HeapOf(h, f), f->area.offset + p.pos, static_cast<int32_t>(p.size), block) <
        0) {
      HEAP_free_huge(gsv, nullptr, block);
      return -2;
    }
    block[p.size] = '\0';
    // On success the stream owns block; otherwise it is freed here.
    if (TstrBufNew(gsv, out, block, static_cast<int32_t>(p.size), TSTR_BUF_TAKE) == TSTR_OK)
      return 0;
    HEAP_free_huge(gsv, nullptr, block);
    return -2;
  }
  const int64_t at = int64_t{f->area.offset} + p.pos;
  return TstrKctNew(gsv, out, HeapOf(h, f), KdbStreamKind(mode), static_cast<uint32_t>(at),
                    static_cast<uint32_t>(p.size), nullptr) == TSTR_OK
             ? 0
             : -2;
}

}  // namespace

const KdbFieldDriver kKdbVarDriver = {
    .entry_size = var_size,
    .read_entry = var_read,
    .write_entry = var_write,
    .read_column = var_read_column,
    .write_column = nullptr,
    .read_stream = var_read_stream,
    .write_stream = var_write_stream,
    .read_huge = var_read_huge,
    .write_huge = var_write,
    .filter = KdbFilterVar,
};
