// The profile package's own records: the set, its four tables, the native lexer's state, and
// the helpers the package's files share.
#ifndef ZYN_KNOWLEDGE_PROFILES_PRF_INTERNAL_H
#define ZYN_KNOWLEDGE_PROFILES_PRF_INTERNAL_H

#include <stddef.h>

#include <zyn/frame.h>
#include <zyn/hash.h>
#include <zyn/profiles.h>

#include <zyn/doclists.h>
#include <zyn/tstr.h>

#include "runtime/gsv.h"

// The set's eight pools, in the order of the saved format.
enum PrfPoolIndex {
  kPoolQry,
  kPoolLink,
  kPoolComb,
  kPoolNegComb,
  kPoolLeaf,
  kPoolWild,
  kPoolFld,
  kPoolFldValue,
  kPoolCount
};

inline constexpr uint32_t kPrfDataStart = 128;  // slots begin after the state's fixed part
inline constexpr int kSlotClasses = 8;          // free lists of 4, 8, ... 32 bytes
inline constexpr int kTextPools = 8;            // short texts of 4, 6, ... 18 bytes
inline constexpr int kPrsErrorText = 20;        // up to 19 characters and the NUL
inline constexpr int kPrsBuffer = 256;          // a token buffer
inline constexpr int kNearMax = 64;             // operands of a Near
inline constexpr int kTreeDepth = TPC_NEST_LIMIT;

struct PrfSlotFreeRecord {
  PrfSlotFreeRecord* next;
  uint32_t offset;
};

struct PrfNtab {
  HEAP* heap;
  uint32_t data_size;
  PrfPool* free_records;  // "PrfDataFree"
  PrfSlotFreeRecord* free[kSlotClasses];
};

struct PrfLtab {
  Gsv* gsv;
  PrfSet* set;
  HEAP* heap;
  PrfHtab* case_words;
  PrfHtab* words;
  PrfHtab* stems;
  PrfHtab* soundex;
  PrfHtab* zones;
  PrfHtab* attrs;
  WildSet* wild_words;
  WildSet* wild_zones;
  WildSet* wild_attrs;
  uint32_t wild_word_count;
  uint32_t wild_zone_count;
  uint32_t wild_attr_count;
  PrfPool* text[kTextPools];  // made on first use
};

struct PrfFtab {
  HEAP* heap;
  PrfFldName* first;
  // In memory only: every test by (field, operator, constant), so that a query's field test is
  // found without walking its field's list; null when it could not be had (the lists serve).
  UtlHashTable* index;
};

struct PrfQtab {
  HEAP* heap;
};

// A 256-byte token buffer on the lexer's free list (larger ones come back to it too).
struct PrfTokenBuffer {
  PrfTokenBuffer* next;
};

struct PrfLexer {
  HEAP* heap;              // "PrfPrs"
  const char* start;       // the text being parsed
  const char* current;     // the lexer's position
  const char* token;       // where the last token began
  int16_t table[256];      // token code by first character, 0: none starts with it
  uint8_t word_chars[32];  // bit set of word characters
  char error_text[kPrsErrorText];
  PrfTokenBuffer* free_buffers;
};

struct PrfSet {
  ZynObject object;  // type 64; parent: the session
  Gsv* gsv;
  ZynSession* session;
  HEAP* heap;  // "Prf", protected
  int32_t parser;
  ZynDocSource* source;
  uint16_t kb_count;
  ZynKB** kbs;  // a copy on the set's heap
  uint32_t value;
  PrfLtab* ltab;
  PrfFtab* ftab;
  PrfNtab* ntab;
  PrfQtab* qtab;
  uint32_t counter;
  uint32_t documents;
  uint32_t results;
  uint32_t queries;
  uint32_t below;
  uint32_t style_uses;
  PrfStyleEntry* styles[PRF_STYLE_SLOTS];
  PrfLexer lex;
  PrfQry* empty;  // queries without terms
  uint32_t empty_count;
  PrfNode* negation;  // the negation list (through PrfComb::next_negation)
  uint32_t negation_count;
  PrfPool* pools[kPoolCount];
  uint32_t live_results;      // evaluation results not yet freed: the slot layout must hold
  PrfStyleEntry token_style;  // the style of token documents given without a document source
};

// ---- Helpers shared by the package's files. ----

// The set's heap; the locale and the character set of the session.
inline HEAP* PrfHeap(PrfSet* set) {
  return set->heap;
}

// Upper-cases text into out (size bytes with the NUL) by the session's locale. False when the
// text (or its upper-case form) does not fit: nothing is cut.
bool PrfUpper(Gsv* gsv, const char* text, char* out, size_t size);
// Reports that a text of kind is longer than limit bytes (with its NUL); -2.
int PrfTooLong(Gsv* gsv, const char* kind, size_t length, size_t limit);

// The pool of a node's entry by its kind and flags (PRF_REF_* code), or 0.
int PrfNodePoolCode(const PrfNode* node);
// A leaf text's copy in the leaf table's storage (null when out of memory); the hash table of a
// hashed leaf of kind and op (null for a wildcard); the count of a kind's wildcard leaves.
char* LtabTextNew(PrfSet* set, const char* text);
PrfHtab* LtabTableOf(PrfSet* set, int kind, uint16_t op);
uint32_t* LtabWildCount(PrfSet* set, int kind);
// The wildcard set of a leaf's kind.
WildSet* LtabWildSetOf(PrfSet* set, int kind);
// The node table's pools for the three entry kinds it owns.
inline PrfPool* PrfPool_(PrfSet* set, PrfPoolIndex index) {
  return set->pools[index];
}

// The query table (made and destroyed with the set); the query list of ZynPrfGetInfo.
int PrfQtabCreate(PrfSet* set);
void PrfQtabDestroy(PrfSet* set);
int PrfQueryList(PrfSet* set, PrfQry*** out, uint32_t* count);

// Parses a query text of another parser into a query tree (PrfQryParse): 0 or 411 with *tree, or
// a negative status (nothing made).
int PrfQryParse(PrfSet* set, int32_t parser, uint16_t kb_count, ZynKB* const* kbs, const char* text,
                TopicId* tree);

// Compiles a topic below link at a depth of the query tree (expanding: inside an expansion,
// where Thesaurus and Suggest compile as Stem).
int PrfTopicCompileAt(PrfSet* set, PrfLink* link, TopicId topic, int depth, bool expanding);
// A zone-attribute leaf by operator code (PrfZoneAttrMake after its name lookup).
int PrfZoneAttrMakeOp(PrfSet* set, PrfTerm* term, const char* attribute, int32_t op,
                      const char* value);

// Gives a token buffer of the lexer back to its free list (null is ignored).
void PrfPrsGive(PrfSet* set, char* text);

// The operators a combination may have: accrue or positional, implemented, not a zone operator.
bool PrfCombOperator(Gsv* gsv, int32_t op);

// A field value of the current document (the value slot holds its index + 1).
struct PrfFieldText {
  char* text;
  uint16_t length;
};

// The evaluation state of one document, on the document's heap. The slots of the set's nodes
// live in an area of their own (data), addressed by the offsets the node table gave out (the
// first is kPrfDataStart); every slot is made of 32-bit words, and what a slot refers to (an
// instance, a value text) is an index into the state's arrays.
struct PrfEvalState {
  PrfSet* set;
  PrfResult* result;
  uint32_t key;
  HEAP* heap;
  PrfStyleEntry* style;
  ZynDocSource* source;
  uint32_t words;
  uint16_t word_count;
  uint16_t noindex;
  uint8_t ended;
  uint8_t complete;
  uint8_t token_document;
  uint8_t scored;
  PrfInst* inst;  // the document's instances ("Inst"); index + 1 in slots
  uint32_t inst_count;
  uint32_t inst_cap;
  PrfFieldText* values;
  uint32_t value_count;
  uint32_t value_cap;
  Tstr* tokens;  // the in-line token stream of a token document, or the document stream's
  struct ZynDocStream* stream;  // the document stream of a document of another kind, or null
  ZynDocArg argument;           // its imported document argument (document heap)
  EvPosCur counter;
  uint32_t offset;
  PrfQry** candidates;
  uint32_t candidate_count;
  uint32_t candidate_cap;
  uint32_t below;
  uint32_t data_size;
  char* data;
};

inline uint32_t* PrfSlot(PrfEvalState* state, uint32_t offset) {
  return reinterpret_cast<uint32_t*>(state->data + offset);
}

#endif
