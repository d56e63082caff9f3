// Fixed-width fields: one slot of every row of the table's area file.
//
//   offset                                   content
//   0                                        area offset reserved bytes
//   area offset + r * row width              row r: the table's fixed-width fields in order,
//                                            each width bytes at its row offset
//
// Record r of a field lies at area offset + r * row width + row offset. A table's record count
// follows from its file size (or its fixed count), so an append grows the count by one and, when
// the field does not reach the end of the row, extends the file to the end of the new row.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kct.h>
#include <zyn/msg.h>
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int32_t kChunk = 65536;  // bytes of rows read at once when a field shares its rows

int64_t Position(const KdbTable* t, const KdbField* f, int64_t record) {
  return int64_t{t->area.offset} + record * t->row_width + f->row_offset;
}

bool FillsRow(const KdbField* f) {
  return f->width == f->table->row_width;
}

bool ReachesRowEnd(const KdbField* f) {
  return f->row_offset + f->width >= f->table->row_width;
}

int fix_size(Gsv*, KdbHandle*, KdbField* f, int32_t, int32_t* size) {
  *size = f->width;
  return 0;
}

int fix_read(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, void* buffer, int32_t size) {
  const KdbTableState& s = h->tables[f->table->number];
  if (record < 0 || record >= s.count) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIX_READ, record, s.count);
    return -2;
  }
  const int32_t n = std::min<int32_t>(size, f->width);
  if (KdbRead(gsv, h, s.file, Position(f->table, f, record), n, buffer) < 0) return -2;
  if (size > f->width) static_cast<unsigned char*>(buffer)[f->width] = 0;
  return 0;
}

int fix_write(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
              int32_t length) {
  KdbTableState& s = h->tables[f->table->number];
  if (record < 0 || record > s.count) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIX_WRITE, record, s.count);
    return -2;
  }
  if (s.max >= 1 && record >= s.max) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_MAX_RECORDS, record, s.max);
    return -2;
  }
  if (record == INT32_MAX)
    return KdbFail(gsv, "%s: table %s cannot hold more than 2^31 - 1 records", h->display,
                   f->table->area.name);
  if (KdbToWriting(gsv, h) < 0) return -2;
  const bool append = record == s.count;
  // The new row exists whole before any field of it is written.
  if (append && !ReachesRowEnd(f) &&
      KdbExtendTo(gsv, s.file,
                  Position(f->table, f, record) - f->row_offset + f->table->row_width) < 0) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIX_EXTEND);
    return -2;
  }
  const int32_t n = std::min<int32_t>(std::max(length, 0), f->width);
  if (KdbWrite(gsv, h, s.file, Position(f->table, f, record), n, data) < 0) return -2;
  if (append) ++s.count;
  return 0;
}

int fix_read_column(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end, void* buffer,
                    int32_t size) {
  const KdbTableState& s = h->tables[f->table->number];
  if (end > s.count) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIX_READ, end - 1, s.count);
    return -2;
  }
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const int64_t wanted = int64_t{f->width} * (end - first);
  if (size > wanted) out[wanted] = 0;
  if (FillsRow(f))
    return KdbRead(gsv, h, s.file, Position(f->table, f, first),
                   static_cast<int32_t>(std::min<int64_t>(size, wanted)), out);
  // A field that shares its rows: whole rows in chunks, the field's bytes taken out of each.
  const int32_t row = f->table->row_width;
  const int32_t per_chunk = std::max<int32_t>(1, kChunk / row);
  unsigned char* rows = static_cast<unsigned char*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>(per_chunk * row), HEAP_NO_COLOR | HEAP_NO_ZERO));
  if (rows == nullptr) return KdbNoMemory(gsv);
  int rc = 0;
  int64_t used = 0;
  for (int32_t r = first; r < end && rc == 0 && size - used >= f->width;) {
    const int32_t room = static_cast<int32_t>((size - used) / f->width);
    const int32_t n = std::min({per_chunk, end - r, room});
    rc = KdbRead(gsv, h, s.file, Position(f->table, f, r) - f->row_offset, n * row, rows);
    for (int32_t k = 0; k < n && rc == 0; ++k) {
      memcpy(out + used, rows + k * row + f->row_offset, f->width);
      used += f->width;
    }
    r += n;
  }
  HEAP_free_huge(gsv, nullptr, rows);
  return rc;
}

int fix_write_column(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t first, int32_t end,
                     const void* data, int32_t size) {
  KdbTableState& s = h->tables[f->table->number];
  if (first < 0 || first > s.count) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIX_WRITE, first, s.count);
    return -2;
  }
  if (s.max >= 1 && end > s.max) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_MAX_RECORDS, end, s.max);
    return -2;
  }
  if (KdbToWriting(gsv, h) < 0) return -2;
  const int32_t n = std::min<int32_t>(end - first, size / f->width);
  if (n <= 0) return 0;
  const int32_t last = first + n;
  if (last > s.count && !ReachesRowEnd(f) &&
      KdbExtendTo(gsv, s.file,
                  int64_t{f->table->area.offset} + int64_t{last} * f->table->row_width) < 0) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_FIX_EXTEND);
    return -2;
  }
  const unsigned char* in = static_cast<const unsigned char*>(data);
  if (FillsRow(f)) {
    if (KdbWrite(gsv, h, s.file, Position(f->table, f, first), n * f->width, in) < 0) return -2;
  } else {
    for (int32_t k = 0; k < n; ++k)
      if (KdbWrite(gsv, h, s.file, Position(f->table, f, first + k), f->width,
                   in + int64_t{k} * f->width) < 0)
        return -2;
  }
  s.count = std::max(s.count, last);
  return 0;
}

}  // namespace

const KdbFieldDriver kKdbFixDriver = {
    .entry_size = fix_size,
    .read_entry = fix_read,
    .write_entry = fix_write,
    .read_column = fix_read_column,
    .write_column = fix_write_column,
    .read_stream = nullptr,  // the printed value
    .write_stream = nullptr,
    .read_huge = fix_read,
    .write_huge = fix_write,
    .filter = KdbFilterFix,
};
