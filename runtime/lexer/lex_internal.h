// The records behind a LEX: definitions before compilation, the compiled tables after it, and
// the block itself. Internal to the lexer package.
#ifndef ZYN_RUNTIME_LEXER_LEX_INTERNAL_H
#define ZYN_RUNTIME_LEXER_LEX_INTERNAL_H

#include <cstdint>

#include <zyn/lexer.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"

namespace zyn_lex {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;   // no node, no class, no target
inline constexpr uint16_t kNoState = 0xFFFFu;    // no transition, while tables are built
inline constexpr int kRingSize = LEX_TEXT_SIZE;  // push-back ring; a power of two
inline constexpr int kMaxText = LEX_TEXT_SIZE - 1;

// Node conditions.
inline constexpr uint8_t kLineStart = 1;  // a node without class passable only at a line start
inline constexpr uint8_t kLineEnd = 2;    // an accepting node whose definition ends with "$"

// State flag: the accepted definition ends with a required line end.
inline constexpr uint8_t kStateLineEnd = 2;

// Priorities from this value on are never chosen (nor given: LEX_MAX_DEFINITIONS is below it).
inline constexpr uint16_t kNeverChosen = 32767;

// A node of the definitions' automaton. A node with a class moves on any byte of the class to
// out1; a node without a class leads without input to out1 and out2 (those that are set) when
// its condition holds. A non-zero priority marks the accepting node of a definition.
struct LexNode {
  uint32_t out1;
  uint32_t out2;
  uint32_t cls;  // index into LexNfa::classes, kNone for no input
  uint16_t priority;
  uint16_t token;
  uint8_t cond;
};

// A byte class: bit v mod 8 of byte v / 8 is set when the byte value v is in it.
struct LexClass {
  uint8_t bits[32];
};

struct LexMacro {
  LexMacro* next;  // newer first
  char* name;
  char* text;
};

// The definitions of an uncompiled lexer, on the session heap. Equal classes are stored once
// (nodes of quoted words share their one-byte classes), through an open-addressing index.
struct LexNfa {
  LexNode* nodes;
  uint32_t node_count;
  uint32_t node_capacity;
  LexClass* classes;
  uint32_t class_count;
  uint32_t class_capacity;
  uint32_t* class_index;  // class numbers + 1 by hash; 0 is an empty slot
  uint32_t index_capacity;
  uint32_t start;  // the join of all definitions, kNone before the first
  LexMacro* macros;
};

// The compiled tables, one block on the session heap: the header, then one row per state of
// `stride` (classes + kRowTargets) words, the row of state s at offset s * stride:
//   [0]  head: the accepted token id (LEX_NO_TOKEN when the state does not accept) in the low 16
//        bits, kHeadLineEnd when that definition ends with a required line end
//   [1]  the token accepted when the input ends in this state (a transition on the line feed to a
//        state that accepts a definition ending with "$"), LEX_NO_TOKEN for none
//   [kRowTargets + k]  the row offset of the target on a byte of class k, with kAccepts when the
//        target accepts; kNoRow for none
// Bytes with the same target in every state share one class, so rows stay short; states are
// named by their row offsets, so that a step is two loads and no multiplication, and a step
// into a state that does not accept looks at nothing else.
inline constexpr uint32_t kRowTargets = 2;
inline constexpr uint32_t kHeadLineEnd = 1u << 16;
inline constexpr uint32_t kAccepts = 0x80000000u;
inline constexpr uint32_t kRowMask = 0x7FFFFFFFu;
inline constexpr uint32_t kNoRow = 0x7FFFFFFFu;  // rows stay far below: 65535 rows of 258 words

struct LexDfa {
  uint32_t size;  // bytes of the whole block
  uint32_t states;
  uint32_t classes;
  uint32_t stride;
  uint32_t line_start;  // row offsets of the two start states
  uint32_t mid_line;
  uint8_t classmap[256];
};

inline uint32_t* DfaRows(LexDfa* d) {
  return reinterpret_cast<uint32_t*>(d + 1);
}
inline size_t DfaBytes(uint32_t states, uint32_t classes) {
  return sizeof(LexDfa) + static_cast<size_t>(states) * (classes + kRowTargets) * sizeof(uint32_t);
}

}  // namespace zyn_lex

namespace zyn_lex {

// What earlier matches learnt about the characters waiting in the ring, so that a match that
// reaches a state an earlier one was in at the same place need not read on: it stops where that
// one ended (the path died there) or jumps there (the path was cut, by the token-size limit or
// the end of the input). Paths followed after a match's accepted text hold no accepting state, so
// a later match that joins one accepts nothing along it. Made for a lexer once its matches read
// much more again than they consume; without it a text could make every match read up to
// LEX_TEXT_SIZE characters again.
inline constexpr uint32_t kMemoScans = 256;
struct LexScan {
  uint32_t id;  // 0: none
  uint8_t died;
  uint32_t end_row;
  uint64_t start;  // stream positions of the first character and of the end
  uint64_t end;
};
struct LexMemo {
  uint32_t row[kRingSize];    // per ring slot: the state (row) of the latest match there
  uint32_t scan[kRingSize];   // ... and that match's id
  LexScan scans[kMemoScans];  // by id modulo kMemoScans
  uint32_t next_id;
};

}  // namespace zyn_lex

// The lexer block. A compiled lexer keeps the characters it read beyond a match in the ring: the
// stream positions from `position` on, `pushed` of them, the character of position p in slot
// p mod kRingSize. A value that is not a byte (the end of the input, a source's other values)
// waits in pending. The hand-written lexer keeps up to two characters in hw_held (oldest first)
// and a deferred white-space token in the ring's space, and the classes of the 256 bytes in the
// locale it last used (made again when the current locale changes and at every reset).
struct LEX {
  uint32_t flags;        // LEX_FLAG_*
  zyn_lex::LexNfa* nfa;  // definitions and macros, before compilation
  zyn_lex::LexDfa* dfa;  // tables, once compiled or loaded
  zyn_lex::LexMemo* memo;
  uint64_t position;   // stream position of the first waiting character
  uint64_t reread;     // characters matches found waiting, before the memo starts
  uint16_t count;      // definitions before compilation, states after
  uint16_t line_flag;  // bit 0: the next match begins at the start of a line
  uint16_t pushed;     // characters waiting in the ring
  int32_t pending;     // a non-byte value read but not consumed; 0 when none
  int32_t hw_held[2];
  uint8_t hw_held_count;
  uint8_t hw_deferred;  // a white-space token waits in ring
  uint8_t hw_classes;   // hw_class is made, for hw_locale
  KduLocale* hw_locale;
  uint8_t hw_class[256];
  char ring[zyn_lex::kRingSize];
  char text[LEX_TEXT_SIZE];
};

namespace zyn_lex {

// Reports code (class 2) with the arguments its text takes, and returns it.
int Fail(Gsv* gsv, int code, ...);

// Frees the definitions, or the tables, of a lexer.
void FreeNfa(Gsv* gsv, LexNfa* nfa);
void FreeDfa(Gsv* gsv, LexDfa* dfa);
void FreeMemo(Gsv* gsv, LexMemo* memo);

// The two scanners behind LEX_match, for a lexer and source that were checked (the out text set):
// the compiled tables' and the hand-written one.
int CompiledMatch(Gsv* gsv, LEX* lexer, LexSourceFn source, uintptr_t argument);
int HwMatch(Gsv* gsv, LEX* lexer, LexSourceFn source, uintptr_t argument);

// LEX_match, for callers inside the package.
inline int Match(Gsv* gsv, LEX* lexer, char** text, LexSourceFn source, uintptr_t argument) {
  if (text != nullptr) *text = lexer != nullptr ? lexer->text : nullptr;
  if (lexer == nullptr || source == nullptr) return Fail(gsv, LEX_E_BAD_LEXER);
  if (lexer->flags & LEX_FLAG_HANDWRITTEN) return HwMatch(gsv, lexer, source, argument);
  if (!(lexer->flags & LEX_FLAG_COMPILED) || lexer->dfa == nullptr)
    return Fail(gsv, LEX_E_NOT_COMPILED);
  return CompiledMatch(gsv, lexer, source, argument);
}

// Parses one definition into the lexer's definitions (made when missing); 0 or the reported code.
int ParseDefinition(Gsv* gsv, LEX* lexer, const char* expression, uint16_t token);

// Builds the tables of the definitions; 0 and *out, or the reported code.
int BuildDfa(Gsv* gsv, const LexNfa* nfa, LexDfa** out);

// A transition range of the stored form: bytes first..last lead to target.
struct LexRange {
  uint8_t first;
  uint8_t last;
  uint32_t target;
};

// Makes the tables block from states given as transition ranges (ranges[state] from
// range_start[state] to range_start[state + 1]) with tokens and flags; 0, or LEX_E_NOMEM
// reported. The ranges of a state must not overlap.
int MakeDfa(Gsv* gsv, uint32_t states, const uint32_t* range_start, const LexRange* ranges,
            const uint16_t* tokens, const uint8_t* flags, uint32_t line_start, uint32_t mid_line,
            LexDfa** out);

// Resets the matching state of a compiled lexer: empty ring, nothing pending, at a line start;
// the stream positions go on past everything read, so nothing learnt before applies.
void ResetMatch(LEX* lexer);

}  // namespace zyn_lex

#endif
