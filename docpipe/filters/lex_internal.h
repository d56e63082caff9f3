// What the lexer stages share (docpipe/filters only).
#ifndef ZYN_DOCPIPE_FILTERS_LEX_INTERNAL_H
#define ZYN_DOCPIPE_FILTERS_LEX_INTERNAL_H

#include <zyn/base.h>
#include <zyn/tstr.h>

// A file's modification time to the nanosecond.
struct LexTime {
  int64_t seconds;
  uint32_t nanoseconds;
  bool After(const LexTime& other) const {
    return seconds != other.seconds ? seconds > other.seconds : nanoseconds > other.nanoseconds;
  }
};

// The modification time of the regular file at path (internal name); false when there is none.
bool LexFileTime(Gsv* gsv, const char* path, LexTime* time);

// The location step of Word tokens, shared by the rule and the locale stage: what the last word
// had, and whether the producer gives locations of its own.
struct LexWordState {
  uintptr_t location = 0;
  uintptr_t qualifier = 0;
  bool given = false;
};
// An alternate form takes the previous word's location and qualifier; a word without a location
// gets offset, until the producer gives one; the word's location and qualifier are kept.
void LexLocate(LexWordState* state, ZynToken* word, uint64_t offset);

// The lexer definition a document's init record names, into path (IO_NAME_SIZE bytes, empty
// when none): "style.lex" in the record's style folder, else the document's "_STYLE" field with
// the extension "lex". A path that does not fit is none.
void LexStylePath(Gsv* gsv, const TstrInitArgs* args, char* path);

#endif
