// Shared between the token package's sources: the queue record and the records of the source
// streams. Nothing here is exported.
#ifndef ZYN_RUNTIME_TOKENS_TSTR_INTERNAL_H
#define ZYN_RUNTIME_TOKENS_TSTR_INTERNAL_H

#include <cstdint>

#include <zyn/tstr.h>

// Cells per queue page, and the most pages a queue directory holds (one more opens only for an
// end-of-document token).
inline constexpr int32_t kTquePage = 32;
inline constexpr int32_t kTqueMaxPages = 32766;
inline constexpr int16_t kTqueFirstPages = 4;

// A token queue. Cell i lies in page i / kTquePage at position i % kTquePage; pages stay until
// the queue is freed and are reused once read.
struct Tque {
  Gsv* session;
  Tstr* owner;
  ZynToken*** directory;  // huge block of page pointers; empty slots are null
  int32_t count;          // index of the next free cell
  int32_t read;           // index of the next token to hand out
  int16_t pages;          // slots in the directory
};

// Buffer stream record.
struct TstrBuf {
  Tstr head;
  char* position;  // next byte to hand out
  int32_t remaining;
  char* block;  // freed at destruction (huge block), or null
  uint16_t chunked;
};

// A token block of the file stream kept for reuse, and its room for text.
struct TstrSpare {
  ZynToken* block;
  uint32_t room;
};
inline constexpr int kTstrSpares = 4;

// File stream record. A Buffer token of kind 1 and a Line token of kind 2 are one heap block
// each: the token record with its text behind it. A block handed back is kept for the next
// token (up to kTstrSpares of them), so a consumer that gives each token back before it asks
// for the next costs the heap nothing per token.
struct TstrFile {
  Tstr head;
  char* name;  // the caller's file name, copied; or null
  uint32_t handle;
  uint16_t mode;
  uint16_t end;         // set once nothing more is read
  uint16_t pending_cr;  // 13 when a CR ended the previous read buffer and is not looked at yet
  uint16_t failed;      // a buffer or a read failed: the stream ends with -2
  uint32_t limit;       // bytes to read; TSTR_FILE_WHOLE: the whole file
  uint32_t bytes_read;
  uint32_t start;
  uint32_t before;  // bytes handed out before the current read buffer
  uint32_t offset;  // current offset in the container
  char* buffer;     // the read buffer (kind 2), or null
  uint32_t capacity;
  uint32_t pos;  // next byte of the read buffer
  uint32_t n;    // bytes in the read buffer
  char* line;    // a line that continues beyond the read buffer
  int32_t line_capacity;
  int32_t line_length;
  TstrSpare spares[kTstrSpares];
  int32_t spare_count;
};

// The file stream's name: streams are recognised as file streams by this very pointer.
extern const char kTstrFileName[];

#endif
