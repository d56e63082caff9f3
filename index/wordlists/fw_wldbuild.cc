// The word-list merge build: a k-way merge of the sources' word fields in (kind, text) order
// into the destination, each word's data the merge of the sources' lists (documents renumbered
// by each source's document base) or, for a span word list, its word-list directory; then the
// stem and soundex columns merged through a mapping file from source word numbers to
// destination word numbers, the word counts appended and the zone dictionary merged.
//
// Sources are read sequentially in buffers of consecutive words (KDBF_read_column). The
// destination's stamps are written only after success, in its last commit; it is committed in
// every case.
#include <algorithm>
#include <cstring>

#include <zyn/atol.h>
#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/locale.h>
#include <zyn/mem.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/search.h>
#include <zyn/strutil.h>
#include <zyn/task.h>
#include <zyn/wordlists.h>
#include "runtime/locale/loc_lib.h"

namespace {

// Marks a source that has run out. Both merges test for it before comparing, because an ended
// source has a null text. One less, 126, is used in SecondaryMerge for keys whose column carries
// no kind, so neither value may coincide with a real word kind.
constexpr int kKindNone = 127;
// Lower bound of a source's read buffer. Next keeps the last byte for its own terminator, so a
// buffer of 8192 bytes can take a word of up to 8190 bytes plus its zero.
constexpr uint32_t kMinBuffer = 8192;
// Room for 256 bytes of text and a terminator. Merge, SecondaryKey and the stem keys share this
// size, so they have to be changed together.
constexpr int kStemSize = 257;

// The cursor of one source, used first for the word merge, then for the two secondary columns and
// last for the zones. Each phase has to reset the fields it relies on, since the phase before
// leaves its own values in them.
struct Source {
  char* name;
  KdbHandle* db;
  FwHandle* handle;
  const FwSchema* schema;
  // Derived as cluster_mask - 1. With a cluster_mask of 0x10000 it is 0xFFFF, which strips the
  // group bit from a secondary entry and leaves the word number.
  uint32_t mask;  // the largest word number the cluster columns hold
  int field;      // the current field (words, later zones)
  int32_t count;  // its entries
  // The source entry being merged in a word or zone merge. SecondaryKey overwrites it with the
  // destination word number read from the mapping file, so it has to be set back to 0 before
  // another column is read.
  int32_t position;
  bool needs_read;
  int kind;  // the current word's kind (kKindNone at the end)
  // Points into buffer and so holds only until the next refill of this source. Next refills only
  // after Step has asked for a read, which keeps the text valid while its word is being written.
  const char* text;
  uint32_t code;  // its soundex code or, in the secondary merge, its destination number
  char key[kStemSize];
  uint16_t doc_base;
  uint16_t doc_count;
  // The sum of the word counts of the sources before it. Sources of 100, 50 and 70 words get 0,
  // 100 and 150, so their blocks do not overlap.
  uint32_t map_base;  // word offset of its block in the mapping file
  // Counts from 1, while the index into the sources counts from 0.
  uint32_t span;      // its span index
  uint8_t* buffer;
  uint32_t size;
  uint32_t fill;           // bytes of the buffer holding whole words
  uint32_t at;             // offset of the next word in the buffer
  int32_t buffered_first;  // the entry at offset 0 of the buffer
  int32_t secondary;       // the next entry of the secondary column
  int32_t secondary_count;
};

// The state shared by the steps of one build. It starts zeroed, and the cleanup at the end of
// FwWordListBuild relies on that to tell what was acquired from what was not.
struct Build {
  Gsv* gsv;
  const FwWldBuildReq* q;
  FwHandle* dest;
  bool own_dest;
  bool span;
  Source* sources;
  uint32_t count;
  // Zero means that no mapping is open, and MapWrite then does nothing.
  uint32_t map;        // the mapping file
  // Filled anew for each word and indexed by place in the group, not by source number. A group has
  // at most one entry per source, so one slot per source is enough.
  FwHandle** handles;  // a group's handles and lists (room for every source)
  FwList* lists;
  KduLocale* locale;
};

// Reports the message and returns the common failure code, so that callers can report and fail in
// one statement.
int Fail(Gsv* gsv, int code) {
  MSG_message(gsv, MCLASS_ERROR, code);
  return -2;
}

// Reads the source's next word of its field into its key; kind kKindNone at the end. -2 for a
// word longer than the buffer or a failed read.
int Next(Build& b, Source& s) {
  s.needs_read = false;
  if (s.position >= s.count) {
    s.kind = kKindNone;
    s.text = nullptr;
    return 0;
  }
  // The first pass serves the word from the buffer if one is left there. Otherwise the buffer is
  // refilled and the second pass takes its first word.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A fill of 0 forces a read whatever the offset is, which is how a source is started or
    // switched to another column.
    const int32_t offset = s.position - s.buffered_first;
    if (s.buffer != nullptr && s.fill > 0 && offset >= 0 && s.at < s.fill) {
      const char* w = reinterpret_cast<const char*>(s.buffer + s.at);
      const size_t n = strlen(w);
      s.at += static_cast<uint32_t>(n) + 1;
      // In a level 2 text column the first byte is a mark giving the kind, and the text starts
      // after it. A mark with no kind counts as an ordinary word. An empty entry keeps its own
      // pointer, since one byte further would lie past its terminator.
      if (s.schema->level == 2 && s.field == s.schema->text_field) {
        const int kind = WordMarkToKind(static_cast<uint8_t>(w[0]));
        s.kind = kind != 0 ? kind : FW_KIND_WORD;
        s.text = n > 0 ? w + 1 : w;
      } else {
        // Outside a marked column the kind is the same for the whole column, so the order within
        // one source rests on the text alone.
        s.kind =
            s.field == s.schema->zone_field && s.schema->level == 1 ? FW_KIND_ZONE : FW_KIND_WORD;
        s.text = w;
      }
      return 0;
    }
    // A fresh buffer from the word at the read position; its last byte is always 0, and a word
    // that reaches it may be cut: only words wholly before it count.
    if (KDBF_read_column(b.gsv, s.db, s.field, s.position, s.count, s.buffer,
                         static_cast<int32_t>(s.size)) != 0)
      return -2;
    s.buffer[s.size - 1] = 0;
    uint32_t end = 0;
    int32_t words = 0;
    // Finds where the last whole word ends. With 8 bytes holding "ab", "cd" and a cut "e", the
    // zeros at 2 and 5 give end 6 and two words, and the "e" is read again by the next refill. The
    // test against count keeps bytes after the last entry from being taken for empty words.
    for (uint32_t p = 0; p < s.size - 1 && s.position + words < s.count;) {
      const void* z = memchr(s.buffer + p, 0, s.size - 1 - p);
      if (z == nullptr) break;
      p = static_cast<uint32_t>(static_cast<const uint8_t*>(z) - s.buffer) + 1;
      end = p;
      ++words;
    }
    // Not one terminator was found, so the word is longer than size - 2 bytes. Going on would read
    // the same bytes again without progress.
    if (words == 0) {
      MSG_message(b.gsv, MCLASS_ERROR, WLD_E_LONG_WORD, s.name, static_cast<int>(s.position),
                  static_cast<int>(s.size));
      return -2;
    }
    s.fill = end;
    s.at = 0;
    s.buffered_first = s.position;
  }
  return -2;
}

// Steps past the current word.
void Step(Source& s) {
  // Only moves the cursor. Kind and text stay those of the old word until Next runs.
  ++s.position;
  s.needs_read = true;
}

int Compare(Build& b, const Source& x, const Source& y) {
  // Kind decides before text, and the text order is that of the session's locale. Each source
  // column must already be sorted this way, or equal words of two sources would not meet and would
  // be written twice. Neither argument may be at its end.
  if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
  return locStrcmp(b.locale, x.text, y.text);
}

bool MapWrite(Build& b, const Source& s, int32_t source_word, uint32_t value) {
  if (b.map == 0) return true;
  uint8_t bytes[4];
  MEM_set_longp(bytes, value);
  // Four bytes per source word: with map_base 1000, word 5 goes to byte 4020. The sum is formed in
  // 64 bits because the file call takes a signed 32-bit offset, and the test below ends the usable
  // range at entry 536870910.
  const int64_t offset = (int64_t{s.map_base} + source_word) * 4;
  if (offset > INT32_MAX - 4 ||
      KCT_write(b.gsv, b.map, static_cast<int32_t>(offset), 4, bytes) != 4) {
    MSG_message(b.gsv, MCLASS_ERROR, WLD_E_MAP_IO);
    return false;
  }
  return true;
}

bool MapRead(Build& b, const Source& s, int32_t source_word, uint32_t* value) {
  uint8_t bytes[4];
  // Mirrors the layout of MapWrite. Unlike there, an unset mapping file is not skipped, so the
  // word merge must have filled the mapping before this is called.
  const int64_t offset = (int64_t{s.map_base} + source_word) * 4;
  if (offset > INT32_MAX - 4 ||
      KCT_read(b.gsv, b.map, static_cast<int32_t>(offset), 4, bytes) != 4) {
    MSG_message(b.gsv, MCLASS_ERROR, WLD_E_MAP_IO);
    return false;
  }
  *value = MEM_longp(bytes);
  return true;
}

void Progress(Build& b, int code, int32_t number, const char* text, int32_t* messages) {
  // Reports at entries 250, 500 and so on. Every twentieth report, which is one per 5000 entries,
  // is raised to a notice. The counter belongs to the caller, so each merge starts afresh.
  if (!b.q->verbose || (number + 1) % 250 != 0) return;
  const int cls = ++*messages % 20 == 0 ? MCLASS_NOTICE : MCLASS_TRACE;
  if (text != nullptr)
    MSG_message(b.gsv, cls, code, static_cast<int>(number + 1), text);
  else
    MSG_message(b.gsv, cls, code, static_cast<int>(number + 1));
}

// Writes one destination word's data for the group of sources.
int WriteWord(Build& b, int32_t word, int kind, const char* text, const uint32_t* group,
              uint32_t members, bool with_map) {
  const FwSchema* ds = b.dest->schema;
  KdbHandle* db = b.dest->database;
  // A span destination stores no lists of its own. Its data is a directory of four bytes per
  // member that says which source holds the word and under which number.
  if (b.span) {
    auto* dir =
        static_cast<uint8_t*>(HEAP_alloc_huge(b.gsv, nullptr, members * 4 + 4, HEAP_NO_COLOR));
    if (dir == nullptr) return Fail(b.gsv, WLD_E_MEMORY);
    for (uint32_t i = 0; i < members; ++i) {
      const Source& s = b.sources[group[i]];
      // The span index takes the top byte and the source's word number the low 24 bits: span 3
      // with word 0x1234 gives 0x03001234. Groups are gathered in source order, so the spans in a
      // directory ascend.
      MEM_set_longp(dir + 4 * i, s.span << 24 | static_cast<uint32_t>(s.position));
    }
    int rc = ds->data_field >= 0 && KDBF_write_huge(b.gsv, db, ds->data_field, word, dir,
                                                    static_cast<int32_t>(members * 4)) == 0
                 ? 0
                 : -2;
    // Released before the result is looked at, so the failure paths below have nothing to free.
    HEAP_free_huge(b.gsv, nullptr, dir);
    if (rc == 0 && ds->encode_field >= 0 &&
        KDBF_write_integer(b.gsv, db, ds->encode_field, word, FW_SPAN_ENCODING) != 0)
      rc = -2;
    if (rc == 0) {
      int index = -1;
      const int field = FwSchemaListFields(b.gsv, ds, kind, &index);
      char marked[kStemSize + 1];
      const char* stored = text;
      // Puts back the kind mark that Next took off. The buffer is one byte larger than kStemSize
      // to make room for it.
      if (ds->level == 2) {
        marked[0] = static_cast<char>(WordKindToMark(kind));
        STR_0ncpy(b.gsv, marked + 1, text, kStemSize);
        stored = marked;
      }
      rc = field >= 0 && KDBF_write_string(b.gsv, db, field, word, stored) == 0 ? 0 : -2;
    }
    if (rc != 0) return -2;
  } else {
    FwList out{};
    out.entry = word;
    out.kind = kind;
    out.doc = FW_DOC_END;
    int rc = 0;
    // No codec merges zone lists yet: a zone keeps its text alone.
    if (kind != FW_KIND_ZONE) {
      // Each member gets an empty list that names only its entry and kind. The document base was
      // stored in the source's handle when it was opened, which is why none is passed here.
      for (uint32_t i = 0; i < members; ++i) {
        Source& s = b.sources[group[i]];
        b.handles[i] = s.handle;
        b.lists[i] = FwList{};
        b.lists[i].entry = s.position;
        b.lists[i].kind = kind;
        b.lists[i].doc = FW_DOC_END;
      }
      rc = FwListMerge(b.gsv, b.dest, &out, b.handles, b.lists, static_cast<int>(members), text,
                       nullptr);
    }
    if (rc == 0) rc = FwListWrite(b.gsv, b.dest, &out, text);
    // Runs after a failed merge or write as well, so that the list is released on both paths.
    FwListRelease(b.gsv, b.dest, &out);
    if (rc != 0) return -2;
  }
  if (ds->freq_field >= 0 && kind != FW_KIND_ZONE) {
    // Summed in 64 bits and capped at UINT32_MAX when written, so a very frequent word stays at
    // the maximum instead of wrapping to a small count. A source without the column, or whose
    // count cannot be read, adds nothing and does not stop the build.
    uint64_t documents = 0, instances = 0;
    for (uint32_t i = 0; i < members; ++i) {
      const Source& s = b.sources[group[i]];
      uint32_t d = 0, n = 0;
      if (s.schema->freq_field >= 0 && FwFreqRead(b.gsv, s.handle, s.position, &d, &n) == 0) {
        documents += d;
        instances += n;
      }
    }
    if (FwFreqWrite(b.gsv, b.dest, word,
                    static_cast<uint32_t>(std::min<uint64_t>(documents, UINT32_MAX)),
                    static_cast<uint32_t>(std::min<uint64_t>(instances, UINT32_MAX))) != 0)
      return -2;
  }
  // Records the destination number for each member's source word. It needs the members' positions
  // unchanged, so Merge steps them only after this function has returned.
  if (with_map)
    for (uint32_t i = 0; i < members; ++i)
      if (!MapWrite(b, b.sources[group[i]], b.sources[group[i]].position,
                    static_cast<uint32_t>(word)))
        return -2;
  return 0;
}

// The word merge over every source's current field.
int Merge(Build& b, bool with_map, int32_t* words_out) {
  auto* group = static_cast<uint32_t*>(
      HEAP_alloc_huge(b.gsv, nullptr, b.count * uint32_t{sizeof(uint32_t)}, HEAP_NO_COLOR));
  if (group == nullptr) return Fail(b.gsv, WLD_E_MEMORY);
  int32_t word = 0, messages = 0;
  int rc = 0;
  // One round per destination word. With sources (ant, bee) and (bee, cat) the rounds write ant
  // from the first, bee from both and cat from the second. The mapping then holds 0, 1 for the
  // first source and 1, 2 for the second.
  for (;;) {
    // Only the members of the previous group have asked for a read. The others keep the word they
    // already hold.
    for (uint32_t i = 0; i < b.count && rc == 0; ++i)
      if (b.sources[i].needs_read) rc = Next(b, b.sources[i]);
    if (rc != 0) break;
    int best = -1;
    // The strict comparison leaves a tie with the lowest-numbered source, whose spelling becomes
    // the destination's text.
    for (uint32_t i = 0; i < b.count; ++i)
      if (b.sources[i].kind != kKindNone &&
          (best < 0 || Compare(b, b.sources[i], b.sources[best]) < 0))
        best = static_cast<int>(i);
    if (best < 0) break;
    uint32_t members = 0;
    // Collects the sources whose current word equals the smallest one, the chosen source included,
    // so the group is not empty.
    for (uint32_t i = 0; i < b.count; ++i)
      if (b.sources[i].kind != kKindNone && Compare(b, b.sources[i], b.sources[best]) == 0)
        group[members++] = i;
    Source& lead = b.sources[best];
    Progress(b, WLD_M_WORD, word, lead.text, &messages);
    // Gives other tasks a turn at each 32nd word. A nonzero answer ends the build as a failure.
    if (word % 32 == 31 && TaskWaitCond(b.gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) {
      rc = -2;
      break;
    }
    char text[kStemSize];
    // A copy limited to kStemSize, which is the length WriteWord's marked buffer is made for.
    STR_0ncpy(b.gsv, text, lead.text, kStemSize);
    rc = WriteWord(b, word, lead.kind, text, group, members, with_map);
    if (rc != 0) break;
    for (uint32_t i = 0; i < members; ++i) Step(b.sources[group[i]]);
    ++word;
  }
  HEAP_free_huge(b.gsv, nullptr, group);
  // Set on failure too, where it counts the words completed before the error.
  if (words_out != nullptr) *words_out = word;
  return rc;
}

// The key of a source's secondary entry: kind and stem text, or kind and soundex code.
bool SecondaryKey(Build& b, Source& s, bool stems, int field) {
  int32_t value = 0;
  // An entry is a source word number with the group bit mixed in. With a cluster_mask of 0x10000,
  // 0x10005 & 0xFFFF gives word 5.
  if (KDBF_read_integer(b.gsv, s.db, field, s.secondary, &value) != 0) return false;
  const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(value) & s.mask);
  char text[kStemSize] = {};
  const int tf = s.schema->text_field;
  // A number outside the text column or a failed read makes the whole secondary merge fail. The
  // zeroed buffer and the limit of kStemSize - 1 leave a terminator after the text.
  if (word < 0 || KDBF_num_entries(b.gsv, s.db, tf) <= word ||
      KDBF_read_entry(b.gsv, s.db, tf, word, text, kStemSize - 1) != 0)
    return false;
  const char* t = text;
  // Stays so for a column without kind marks. SecondaryMerge then replaces it, because there this
  // value means the end.
  s.kind = kKindNone;
  if (s.schema->level == 2) {
    const int kind = WordMarkToKind(static_cast<uint8_t>(text[0]));
    s.kind = kind != 0 ? kind : FW_KIND_WORD;
    t = text + 1;
  }
  if (stems) {
    // If no stem can be made, the word's own text serves as its key.
    if (locStemcpy(b.gsv, s.key, t, kStemSize) < 0) STR_0ncpy(b.gsv, s.key, t, kStemSize);
    s.key[kStemSize - 1] = '\0';
  } else {
    s.code = locSoundex(b.locale, t);
  }
  uint32_t mapped = 0;
  // From here on the source stands at a destination number, which is what the merge compares,
  // writes and uses to find duplicates.
  if (!MapRead(b, s, word, &mapped)) return false;
  s.position = static_cast<int32_t>(mapped);
  return true;
}

int KeyCompare(const Build& b, const Source& x, const Source& y, bool stems) {
  // The order of the secondary columns: kind, then stem text or soundex code. Two entries that
  // compare equal here belong to one group and carry the same group bit.
  if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
  if (stems) return locStrcmp(b.locale, x.key, y.key);
  return x.code < y.code ? -1 : x.code > y.code ? 1 : 0;
}

// The secondary merge of STEMDEX or SOUNDEX: entries by key, destination numbers with the group
// bit that flips between keys.
int SecondaryMerge(Build& b, bool stems) {
  const FwSchema* ds = b.dest->schema;
  const int dfield = stems ? ds->stemdex_field : ds->soundex_field;
  // Starts the secondary cursors. The caller makes sure that all sources and the destination have
  // the column, so the field numbers are not tested here.
  for (uint32_t i = 0; i < b.count; ++i) {
    Source& s = b.sources[i];
    const int field = stems ? s.schema->stemdex_field : s.schema->soundex_field;
    s.secondary = 0;
    s.secondary_count = KDBF_num_entries(b.gsv, s.db, field);
    if (s.secondary_count < 0) return -2;
    s.needs_read = true;
    s.kind = kKindNone;
  }
  const uint32_t bit = ds->cluster_mask;
  uint32_t toggle = 0;
  bool first = true;
  // Holds a copy of the previous key, since the sources' own keys are overwritten when they move
  // on.
  Source last{};
  int32_t entry = 0, messages = 0;
  for (;;) {
    // Sources that moved on get their next key. The kind is set to the end mark first, so a source
    // with no entries left drops out of the search below.
    for (uint32_t i = 0; i < b.count; ++i) {
      Source& s = b.sources[i];
      if (!s.needs_read) continue;
      s.needs_read = false;
      s.kind = kKindNone;
      if (s.secondary >= s.secondary_count) continue;
      if (!SecondaryKey(b, s, stems, stems ? s.schema->stemdex_field : s.schema->soundex_field))
        return -2;
      if (s.kind == kKindNone) s.kind = kKindNone - 1;  // a first-generation key
    }
    int best = -1;
    for (uint32_t i = 0; i < b.count; ++i) {
      const Source& s = b.sources[i];
      if (s.kind == kKindNone) continue;
      if (best < 0) {
        best = static_cast<int>(i);
        continue;
      }
      const int c = KeyCompare(b, s, b.sources[best], stems);
      // Within one key the lowest destination number goes first, so the numbers of a group come
      // out in ascending order when each source keeps them so.
      if (c < 0 || (c == 0 && s.position < b.sources[best].position)) best = static_cast<int>(i);
    }
    if (best < 0) break;
    const Source chosen = b.sources[best];
    // Flips the bit when a new key begins. With bit 0x10000 and numbers 2 and 7 under one key and
    // 4 under the next, the column receives 0x2, 0x7 and 0x10004. The first group has the bit
    // clear.
    if (!first && KeyCompare(b, chosen, last, stems) != 0) toggle ^= bit;
    if (first || KeyCompare(b, chosen, last, stems) != 0) last = chosen;
    first = false;
    if (KDBF_write_integer(b.gsv, b.dest->database, dfield, entry,
                           static_cast<int32_t>(static_cast<uint32_t>(chosen.position) | toggle)) !=
        0)
      return -2;
    Progress(b, WLD_M_ENTRY, entry, nullptr, &messages);
    if (entry % 64 == 63 && TaskWaitCond(b.gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) return -2;
    ++entry;
    // Moves on each source standing at the same destination word, the chosen one included. Without
    // this, a word found in three sources would be entered three times. The kind is tested because
    // an ended source still holds its old number.
    for (uint32_t i = 0; i < b.count; ++i) {
      Source& s = b.sources[i];
      if (s.kind != kKindNone && s.position == chosen.position) {
        ++s.secondary;
        s.needs_read = true;
      }
    }
  }
  return 0;
}

// Reads the source list into names.
int ReadSources(Build& b, char*** names, uint32_t* count) {
  *names = nullptr;
  *count = 0;
  const FwWldBuildReq* q = b.q;
  // An absent list is no error here. The caller sees a count of 0 and reports it.
  if (q->sources == nullptr || q->source_count == 0) return 0;
  IoFlist list{};
  if (IO_flist_init(b.gsv, &list, q->source_count, q->sources, q->extension) != 0) return -2;
  uint32_t capacity = 0;
  char** out = nullptr;
  char path[IO_NAME_SIZE];
  int next;
  int rc = 0;
  while ((next = IO_flist_next(b.gsv, &list, path)) == 0) {
    // After a failure the remaining names are still fetched but not kept.
    if (rc != 0) continue;  // reads the list to its end
    if (*count == capacity) {
      // Grows by 16 names at a time. The old array is freed only after its pointers have been
      // copied, so a failed allocation leaves the names gathered so far intact for FreeNames.
      capacity += 16;
      auto** grown = static_cast<char**>(
          HEAP_alloc(b.gsv, nullptr, capacity * uint32_t{sizeof(char*)}, HEAP_NO_COLOR));
      if (grown == nullptr) {
        rc = Fail(b.gsv, WLD_E_MEMORY);
        continue;
      }
      if (out != nullptr) {
        memcpy(grown, out, *count * sizeof(char*));
        HEAP_free(b.gsv, nullptr, out);
      }
      out = grown;
    }
    // The count rises only once the copy exists, so it covers exactly the names to be freed. The
    // caller owns the array even when this function fails.
    out[*count] = HEAP_strcpy(b.gsv, nullptr, path, HEAP_NO_COLOR);
    if (out[*count] == nullptr)
      rc = Fail(b.gsv, WLD_E_MEMORY);
    else
      ++*count;
  }
  *names = out;
  // -3 is taken as a failed read of the list. Other nonzero results are its normal end.
  if (next == -3) rc = -2;
  return rc;
}

// A null array comes with a count of 0, so the loop does not touch it.
void FreeNames(Gsv* gsv, char** names, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) HEAP_free(gsv, nullptr, names[i]);
  if (names != nullptr) HEAP_free(gsv, nullptr, names);
}

}  // namespace

extern "C" {

ZYN_API int FwWordListBuild(Gsv* gsv, const FwWldBuildReq* q) {
  // The only early return, taken while nothing is held. Later failures set rc, which skips the
  // remaining steps and leads to the shared cleanup.
  if (q == nullptr || (q->handle == nullptr && q->database == nullptr)) {
    MSG_message(gsv, MCLASS_ERROR, WLD_E_NO_DESTINATION);
    return -2;
  }
  Build b{};
  b.gsv = gsv;
  b.q = q;
  b.locale = LocSessionLocale(gsv);
  char** names = nullptr;
  uint32_t count = 0;
  int rc = ReadSources(b, &names, &count);
  if (rc == 0 && count == 0) {
    MSG_message(gsv, MCLASS_ERROR, WLD_E_NO_SOURCES);
    rc = -2;
  }
  // 1.
  if (rc == 0) {
    b.dest = q->handle;
    // A handle given by the caller is used as it is and left open. One opened here is noted in
    // own_dest and closed at the end.
    if (b.dest == nullptr) {
      FwHandleOpenArgs args{};
      args.database = q->database;
      args.max_list_bytes = q->list_limit;
      args.max_zone_bytes = q->zone_limit;
      if (FwHandleOpen(gsv, &b.dest, &args, q->database) != 0) rc = -2;
      b.own_dest = rc == 0;
      if (rc == 0) b.dest->part_number = q->part_number;
    }
  }
  // Falls back to the caller's database when no destination handle could be obtained, so that the
  // final commit can still be made.
  KdbHandle* ddb = b.dest != nullptr ? b.dest->database : q->database;
  if (rc == 0) {
    b.span = b.dest->schema->directory != 0;
    // The source's index has to fit the top byte of a directory entry, hence a limit that ordinary
    // builds do not have.
    if (b.span && count > FW_SPAN_MAX) {
      MSG_message(gsv, MCLASS_ERROR, WLD_E_SPAN_SOURCES, FW_SPAN_MAX, static_cast<int>(count));
      rc = -2;
    }
  }
  // 2.
  if (rc == 0 && q->truncate && KDB_truncate(gsv, ddb) != 0) rc = -2;
  if (rc == 0) {
    const char* temp = IO_gentmp_in(gsv, q->temp_dir);
    if (temp == nullptr ||
        KCT_attach(gsv, 1, 0, &b.map, temp, KCT_ACCESS_TRUNCATE | KCT_MODE_EXCL, 0, nullptr) < 0) {
      // Makes sure that the cleanup does not close a file that was not attached.
      b.map = 0;
      MSG_message(gsv, MCLASS_ERROR, WLD_E_MAP_CREATE);
      rc = -2;
    }
  }
  // 3.
  uint32_t budget = 0;
  if (rc == 0) {
    // Half of the available memory, shared among the sources and held between 8 and 128 KB each.
    // One source with 200 KB available gets 100 KB. A zero or negative figure gives the minimum of
    // 8 KB.
    const int32_t available = MemStatsAvailKbytes(gsv);
    const uint32_t per = static_cast<uint32_t>(std::max<int32_t>(available, 0)) / 2 /
                         std::min<uint32_t>(std::max<uint32_t>(count, 1), FW_SPAN_MAX);
    budget = std::clamp<uint32_t>(per, 8, 128) * 1024;
  }
  // 4.
  if (rc == 0) {
    b.sources = static_cast<Source*>(
        HEAP_alloc_huge(gsv, nullptr, count * uint32_t{sizeof(Source)}, HEAP_NO_COLOR));
    if (b.sources == nullptr) rc = Fail(gsv, WLD_E_MEMORY);
  }
  uint64_t documents = 0, words = 0;
  if (rc == 0) {
    b.handles = static_cast<FwHandle**>(
        HEAP_alloc_huge(gsv, nullptr, count * uint32_t{sizeof(FwHandle*)}, HEAP_NO_COLOR));
    b.lists = static_cast<FwList*>(
        HEAP_alloc_huge(gsv, nullptr, count * uint32_t{sizeof(FwList)}, HEAP_NO_COLOR));
    if (b.handles == nullptr || b.lists == nullptr) rc = Fail(gsv, WLD_E_MEMORY);
  }
  if (rc == 0) {
    // Zeroed before b.count is set, because the cleanup walks b.count sources and tests their
    // pointers. A failure halfway through the opening then leaves null fields in the rest.
    memset(static_cast<void*>(b.sources), 0, count * sizeof(Source));
    b.count = count;
    for (uint32_t i = 0; i < count && rc == 0; ++i) {
      Source& s = b.sources[i];
      // Borrowed from names, which is therefore freed after the sources are closed.
      s.name = names[i];
      FwHandleOpenArgs args{};
      if (KDB_open(gsv, &s.db, s.name, 0) == 0) {
        args.database = s.db;
        // With same_schema the sources are opened with the destination's schema, otherwise with
        // FW_SCHEMA_OWN.
        args.schema = q->same_schema ? b.dest->schema : FW_SCHEMA_OWN;
        if (FwHandleOpen(gsv, &s.handle, &args, s.db) != 0) s.handle = nullptr;
      }
      if (s.handle == nullptr) {
        MSG_message(gsv, MCLASS_ERROR, WLD_E_SOURCE, s.name);
        rc = -2;
        break;
      }
      s.schema = s.handle->schema;
      s.mask = s.schema->cluster_mask - 1;
      s.field = s.schema->text_field;
      s.count = KDBF_num_entries(gsv, s.db, s.field);
      s.doc_count = FwDocCountRead(gsv, s.handle, s.db);
      if (s.count < 0) {
        rc = -2;
        break;
      }
      // The running total before this source is added: document counts of 10, 20 and 5 give bases
      // 0, 10 and 30. It is capped to fit 16 bits, and without spans a total above that is refused
      // after the loop.
      s.doc_base = static_cast<uint16_t>(std::min<uint64_t>(documents, 0xFFFF));
      s.handle->doc_base = s.doc_base;
      s.map_base = static_cast<uint32_t>(words);
      s.span = i + 1;
      documents += s.doc_count;
      words += static_cast<uint32_t>(s.count);
      // Sixteen bytes per word, at most the budget and at least kMinBuffer. With a budget of
      // 131072, 1000 words get 16000 bytes and 100 words get 8192.
      s.size = std::max<uint32_t>(kMinBuffer, std::min<uint64_t>(budget, uint64_t{16} * s.count));
      s.buffer = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, s.size, HEAP_NO_COLOR));
      if (s.buffer == nullptr) {
        rc = Fail(gsv, WLD_E_MEMORY);
        break;
      }
      s.needs_read = true;
      s.buffered_first = -1;
      if (q->verbose)
        MSG_message(gsv, MCLASS_NOTICE, WLD_M_SOURCE, s.name, static_cast<int>(s.count),
                    static_cast<int>(s.doc_count));
    }
  }
  // Documents are numbered in 16 bits: a merged index of more is refused, never wrapped.
  if (rc == 0 && !b.span && documents > 0xFFFF) {
    MSG_message(gsv, MCLASS_ERROR, WLD_E_DOCUMENTS,
                static_cast<uint32_t>(std::min<uint64_t>(documents, UINT32_MAX)), 0xFFFF);
    rc = -2;
  }
  // Holds the mapping's total size in bytes within 32 unsigned bits: 0x3FFFFFFF * 4 is 0xFFFFFFFC.
  // MapWrite and MapRead test each offset against the smaller signed limit themselves.
  if (rc == 0 && words > 0x3FFFFFFF) rc = Fail(gsv, WLD_E_MAP_IO);
  // 6.
  if (rc == 0) {
    const FwSchema* ds = b.dest->schema;
    if (b.span) {
      for (uint32_t i = 0; i < count && rc == 0; ++i) {
        const char* root = IO_getroot(gsv, b.sources[i].name);
        // Record i describes the source with span index i + 1. Its part number is the number read
        // from the root of the source's name, or 0 when there is no root.
        if (KDBF_write_integer(gsv, ddb, ds->partnum_field, static_cast<int32_t>(i),
                               root != nullptr ? STR_atol(root) : 0) != 0)
          rc = -2;
      }
    } else {
      rc = FwDocCountWrite(gsv, b.dest, ddb, static_cast<uint32_t>(documents));
    }
  }
  // 7.
  int32_t merged = 0;
  // Has to come before the secondary columns, since it fills the mapping they read.
  if (rc == 0) rc = Merge(b, true, &merged);
  // 8.
  const FwSchema* ds = rc == 0 ? b.dest->schema : nullptr;
  // Stems first, then soundex. A column is merged only if the destination and all sources have it;
  // otherwise the destination's column is left alone.
  for (int stems = 1; rc == 0 && stems >= 0; --stems) {
    const int dfield = stems ? ds->stemdex_field : ds->soundex_field;
    bool all = dfield >= 0;
    for (uint32_t i = 0; i < count && all; ++i)
      all = (stems ? b.sources[i].schema->stemdex_field : b.sources[i].schema->soundex_field) >= 0;
    if (all) rc = SecondaryMerge(b, stems != 0);
  }
  // 9.
  if (rc == 0 && q->verbose) MSG_message(gsv, MCLASS_NOTICE, WLD_M_FREQUENCIES);
  // 10.
  if (rc == 0 && ds->numwords_field >= 0) {
    for (uint32_t i = 0; i < count && rc == 0; ++i) {
      const Source& s = b.sources[i];
      if (s.schema->numwords_field < 0) continue;
      const int32_t n = KDBF_num_entries(gsv, s.db, s.schema->numwords_field);
      // Counts are stored by document, so each source's block is placed at its document base: 20
      // entries with base 10 fill 10 to 29. Sources without the column or without entries are
      // passed over.
      if (n > 0 && KDBF_copy(gsv, ddb, ds->numwords_field, s.doc_base, s.db,
                             s.schema->numwords_field, 0, n, nullptr) != 0)
        rc = -2;
    }
  }
  // 11.
  if (rc == 0 && ds->zone_field >= 0) {
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
      // Points the cursors at the zone column. The secondary merges left destination numbers in
      // position and the buffer still holds words, so both are reset. A source without zones gets
      // a count of 0 and is at its end at once.
      Source& s = b.sources[i];
      s.field = s.schema->zone_field;
      all = all && s.field >= 0;
      s.count = s.field >= 0 ? KDBF_num_entries(gsv, s.db, s.field) : 0;
      s.position = 0;
      s.needs_read = true;
      s.fill = 0;
      s.buffered_first = -1;
    }
    if (q->verbose) MSG_message(gsv, MCLASS_NOTICE, WLD_M_ZONES);
    // Zones have no use for the mapping, so it is put aside during their merge and set back for
    // the cleanup to close.
    const uint32_t map = b.map;
    b.map = 0;
    rc = Merge(b, false, nullptr);
    b.map = map;
  }
  // 12. The stamps go last, after success only; the destination is committed in every case.
  if (rc == 0 && (FwStampWrite(gsv, b.dest, ddb, q->stamp_ddd, FW_STAMP_DDD) != 0 ||
                  FwStampWrite(gsv, b.dest, ddb, q->stamp_did, FW_STAMP_DID) != 0))
    rc = -2;
  // Comes before the sources are dealt with, because a failed commit changes rc and thereby keeps
  // them from being deleted.
  if (ddb != nullptr && KDB_commit(gsv, ddb, 0) != 0) rc = -2;
  if (b.map != 0) KCT_close(gsv, b.map, KCT_SYNC_DELETE);
  for (uint32_t i = 0; i < b.count; ++i) {
    Source& s = b.sources[i];
    if (s.buffer != nullptr) HEAP_free_huge(gsv, nullptr, s.buffer);
    // Handles are closed before the databases they were opened on.
    FwHandleClose(gsv, s.handle);
    if (s.db != nullptr) {
      // Sources are deleted only on request and only after the build and its commit have
      // succeeded.
      if (rc == 0 && q->delete_sources)
        KDB_delete(gsv, s.db);
      else
        KDB_destroy(gsv, s.db);
    }
  }
  if (b.sources != nullptr) HEAP_free_huge(gsv, nullptr, b.sources);
  if (b.handles != nullptr) HEAP_free_huge(gsv, nullptr, b.handles);
  if (b.lists != nullptr) HEAP_free_huge(gsv, nullptr, b.lists);
  FreeNames(gsv, names, count);
  if (b.own_dest) FwHandleClose(gsv, b.dest);
  return rc;
}

}  // extern "C"
