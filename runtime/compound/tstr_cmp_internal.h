// Shared between the compound stream's sources: the stream record, the opening of members for a
// document (tstr_cmp_open.cc) and the list's own helpers. Nothing here is exported.
#ifndef ZYN_RUNTIME_COMPOUND_TSTR_CMP_INTERNAL_H
#define ZYN_RUNTIME_COMPOUND_TSTR_CMP_INTERNAL_H

#include <cstdint>

#include <zyn/tstrcmp.h>

inline constexpr int kTstrCmpRing = 8;
inline constexpr uint32_t kTstrCmpCommandRoom = 2048;  // the work buffer for a command line
inline constexpr uint32_t kTstrCmpTextRoom = 8192;     // the work buffer for a field's text

// Phases of the current member.
inline constexpr uint16_t kTstrCmpStart = 0;
inline constexpr uint16_t kTstrCmpReading = 1;
inline constexpr uint16_t kTstrCmpEnd = 2;

// The compound stream record.
struct TstrCmp {
  Tstr head;
  TstrCmpItem* list;
  TstrCmpItem* current;
  uint16_t phase;
  uint16_t owns_list;
  const char* open_zone;  // the zone whose start was sent and whose end is pending
  // The zone name of the latest member that named one (or null after a member without a zone):
  // a member that continues that zone opens it when no member before it could.
  const char* named_zone;
  char* work;  // huge block of the session heap, or null
  uint32_t work_size;
  TstrFieldAccess access;
  // The source and entry the stream was made with: an Init without an initialisation record
  // reads the fields of that document.
  void* made_source;
  void* made_entry;
  ZynToken ring[kTstrCmpRing];
  uint16_t ring_counter;
  uint32_t no_convert;
};

// The work buffer of at least size bytes; null (reported) when it cannot be had.
char* TstrCmpWork(TstrCmp* c, uint32_t size);

// Makes the member ready for a new document: its temporary file goes, read-text-later is cleared
// and empty-now starts from always-empty.
void TstrCmpReset(TstrCmp* c, TstrCmpItem* m);

// Opens the member for the document of args; 0 or -2 (reported).
int16_t TstrCmpOpen(TstrCmp* c, TstrCmpItem* m, TstrInitArgs* args);

// Reads a read-text-later field's value into the member's token; 0 or -2 (reported).
int16_t TstrCmpReadText(TstrCmp* c, TstrCmpItem* m);

// Reports TSTR_E_CMP_FIELD for the member's field and the stream's entry.
void TstrCmpFieldError(TstrCmp* c, const TstrCmpItem* m);

// A new array stream as the member's stream, the old one destroyed; 0 or -2.
int16_t TstrCmpNewArray(TstrCmp* c, TstrCmpItem* m);

#endif
