/* Query parse: the two query languages and what turns their text into topic trees.
 *
 * The simple language (words, quoted terms, operators as keywords in angle brackets or, when the
 * settings allow it, as bare words, prefix modifiers, weights in brackets, field filters, ranges
 * and zone restrictions) is read by a hand-written lexer (PqLex) that feeds an LALR(1) parser;
 * the explicit language (fully bracketed prefix notation, every word carrying its operator by its
 * quote character) has a lexer of its own (PqxLex) over a character-class table (PqxLexer). Both
 * build the same parse nodes (PqNode) on the parser state's heap; the builder (PqBuildTopic)
 * turns a tree of nodes into topics, deciding what the text leaves open from the settings
 * (QParserSettings, <zyn/query.h>), and makes every topic through the callbacks of a build
 * context (PqBuildCtx), never through a topic set directly.
 *
 * The parser state (PqParser) lives on a heap of its own: the text copy, the escape buffer, every
 * node and every string a parse makes live there, and PqDestroy frees them all. Tokens name the
 * text through word references (PqWordRef): 15 bits of length, an area bit (the text copy or the
 * escape buffer) and 15 bits of offset, so a query text is at most PQ_TEXT_MAX bytes (a longer
 * one is refused with PQ_E_TEXT_LONG, never parsed with wrapped references).
 *
 * Fatal exits. A failure that ends a parse (no memory, a blank quoted text that had to be split)
 * is reported where it happens and leaves every frame up to the entry that started the work,
 * which returns -2; the state and its heap stay sound and are freed by PqDestroy. Every exported
 * function is such an entry: a node operation called from outside a parse that runs out of
 * memory returns null (or -2). Both grammars keep a stack of at most PQ_STACK_MAX entries: a
 * deeper nesting or a longer right-recursive list fails the parse (PQ_E_SYNTAX), never grows or
 * overflows the stack.
 *
 * Results: 0 (or a documented positive value) on success, negative on failure after the failure
 * was reported.
 *
 * Threads: a parser state belongs to one parse in one thread; an explicit lexer object is only
 * read by the parses that share it. Topic sets are changed only through the build context's
 * callbacks, under whatever lock the caller holds for the session's topic context. */
#ifndef ZYN_PQ_H
#define ZYN_PQ_H

#include <zyn/base.h>
#include <zyn/charset.h>
#include <zyn/query.h>
#include <zyn/tpc.h>

ZYN_BEGIN_DECLS

/* ---- Word references ---- */

/* bits 0-14 length, bit 15 the escape buffer (else the text copy), bits 16-30 offset. 0: none. */
typedef uint32_t PqWordRef;

#define PQ_REF_ESCAPED 0x8000u
#define PQ_REF_LENGTH(ref) ((uint32_t)(ref)&0x7FFFu)
#define PQ_REF_OFFSET(ref) (((uint32_t)(ref) >> 16) & 0x7FFFu)
#define PQ_REF_IN_ESCAPES(ref) (((uint32_t)(ref)&PQ_REF_ESCAPED) != 0)
#define PQ_REF_MAKE(offset, length, escaped)                                  \
  ((((uint32_t)(offset)&0x7FFFu) << 16) | ((escaped) ? PQ_REF_ESCAPED : 0u) | \
   ((uint32_t)(length)&0x7FFFu))

#define PQ_TEXT_MAX 32767 /* bytes of a query text */
#define PQ_STACK_MAX 200  /* entries of a grammar's stack */
#define PQ_SCRATCH_SIZE 256
#define PQ_WORK_SIZE 257 /* the work buffer of the builder and the zone builder */
#define PQ_NO_WEIGHT 127

/* ---- Token kinds ----
 * The simple language's kinds (PqLex) and the explicit language's (PqxLex). 0 is the end of the
 * text. */
enum PqTokenKind {
  PQ_TOKEN_END = 0,
  PQ_TOKEN_WORD = 258,
  PQ_TOKEN_TERM,
  PQ_TOKEN_WORDOP,
  PQ_TOKEN_FIELD,
  PQ_TOKEN_RELOP,
  PQ_TOKEN_THROUGH,
  PQ_TOKEN_BRACKET,
  PQ_TOKEN_LPAREN,
  PQ_TOKEN_RPAREN,
  PQ_TOKEN_COMMA,
  PQ_TOKEN_NOT,
  PQ_TOKEN_CASE,
  PQ_TOKEN_MANY,
  PQ_TOKEN_TOPICREF,
  PQ_TOKEN_FREQ,
  PQ_TOKEN_NORM,
  PQ_TOKEN_ORDER,
  PQ_TOKEN_AND,
  PQ_TOKEN_OR,
  PQ_TOKEN_ACCRUE,
  PQ_TOKEN_SUM,
  PQ_TOKEN_PRODUCT,
  PQ_TOKEN_LOGSUM,
  PQ_TOKEN_ALL,
  PQ_TOKEN_ANY,
  PQ_TOKEN_NEAR,
  PQ_TOKEN_PARAGRAPH,
  PQ_TOKEN_SENTENCE,
  PQ_TOKEN_PHRASE,
  PQ_TOKEN_IN,
  PQ_TOKEN_WHEN,
  PQ_TOKEN_COMPLEMENT,
  PQ_TOKEN_YESNO,
  PQ_TOKEN_LIKE,
  PQ_TOKEN_FREETEXT,
  PQ_TOKEN_MULT,
  PQ_TOKEN_LOG,
  PQ_TOKEN_ERROR
};

enum PqxTokenKind {
  PQX_TOKEN_END = 0,
  PQX_TOKEN_NAME = 258,
  PQX_TOKEN_OPNAME,
  PQX_TOKEN_NUMBER,
  PQX_TOKEN_TOPICQ,
  PQX_TOKEN_DQUOTE,
  PQX_TOKEN_SQUOTE,
  PQX_TOKEN_ATQUOTE,
  PQX_TOKEN_PCTQUOTE,
  PQX_TOKEN_RELOP,
  PQX_TOKEN_BANG,
  PQX_TOKEN_COMMA,
  PQX_TOKEN_SLASH,
  PQX_TOKEN_COLON,
  PQX_TOKEN_SEMICOLON,
  PQX_TOKEN_LPAREN,
  PQX_TOKEN_RPAREN,
  PQX_TOKEN_LBRACK,
  PQX_TOKEN_RBRACK,
  PQX_TOKEN_ERROR
};

/* Character classes of the explicit lexer (PqxLexer.classes): a kind above, or one of these. */
#define PQX_CLASS_SKIP 1 /* white space */

/* A token's value: an operator code, a parse node or a word reference (or a number); the
 * operator's argument; the reference of the operator's word. */
typedef struct PqTokenValue {
  uintptr_t value;
  int32_t argument;
  PqWordRef word;
} PqTokenValue;

/* ---- Parse nodes ---- */

#define PQ_NODE_OP 0
#define PQ_NODE_LEAF 1
#define PQ_NODE_FILTER 2

typedef struct PqNode {
  int32_t kind;      /* PQ_NODE_* */
  int32_t weight;    /* hundredths 0-100 given by the query; PQ_NO_WEIGHT: not given */
  uint8_t negated;   /* the node is a negated operand */
  uint8_t case_flag; /* modifier flags asked for by the query */
  uint8_t many;
  int32_t op;               /* operator code with modifier bits */
  struct PqNode** operands; /* operator node: its operands, in order */
  uint16_t count;           /* operator node: operands */
  uint16_t capacity;        /* operator node: room in operands */
  PqWordRef word;           /* leaf: its word; filter: its field (0: none) */
  char* value;              /* filter: its value text */
  uint8_t closed;           /* operator node that absorbs no further operands */
  int32_t bracket_arg;      /* a number given in brackets after a term */
  int32_t argument;         /* the operator argument */
  uint8_t quoted;           /* a leaf made whole from a quoted text */
  uint8_t freq;
  uint8_t norm;
} PqNode;

/* ---- Hooks, build contexts and requests ---- */

struct PqParser;

/* What a hook is called with. The expansion hook gets flag 1 when the text names a topic and 0
 * when it is only offered. */
typedef struct PqHookCall {
  uintptr_t argument;
  struct PqParser* state;
  const char* text;
  int32_t flag;
} PqHookCall;

/* Expansion: a non-zero low byte when it produced the topic in *out. Back reference: 0 when *out
 * holds the referenced topic (any other result drops the node). Free text and example: a status,
 * 0 with the built topic in *out. */
typedef int (*QParserHookFn)(Gsv* gsv, const PqHookCall* call, TopicId* out);

/* The hook record of a parse (filled by the public query-parse calls). */
typedef struct QParserHooks {
  QParserHookFn expand;
  uintptr_t expand_arg;
  QParserHookFn backref;
  uintptr_t backref_arg;
  QParserHookFn freetext;
  uintptr_t freetext_arg;
  QParserHookFn example;
  uintptr_t example_arg;
  uintptr_t reserved; /* not read by the parsers */
} QParserHooks;

/* The callbacks through which the builder makes topics; each returns 0 or a negative status,
 * the word-topic callback 1 when it returned an existing topic (which the builder never
 * deletes). */
typedef struct PqBuildCtx {
  TopicSetDriver* set;
  int (*create)(Gsv* gsv, TopicSetDriver* set, TopicId* out, int32_t op);
  int (*remove)(Gsv* gsv, TopicSetDriver* set, TopicId topic);
  int (*zone_set)(Gsv* gsv, TopicSetDriver* set, TopicId topic, const TpcZoneSpec* zone);
  int (*oparg_set)(Gsv* gsv, TopicSetDriver* set, TopicId topic, int32_t argument);
  int (*word_topic)(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text, int32_t op,
                    int32_t argument, int reuse);
  int (*filter_topic)(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* field, int32_t op,
                      const char* value);
  int (*link)(Gsv* gsv, TopicSetDriver* set, TopicId parent, TopicId child, int negated,
              int weight);
} PqBuildCtx;

/* PqParseToTopic: text, settings (null: all zero), hooks (null: none), build context; out: the
 * result, the root's weight byte and negation (the top of a tree is never linked). */
typedef struct PqParseRequest {
  const char* text;
  const QParserSettings* settings;
  const QParserHooks* hooks;
  PqBuildCtx* build;
  TopicId result;
  uint8_t root_weight;
  uint8_t root_negated;
} PqParseRequest;

/* PqTextToTopic: as PqParseRequest, with a topic set (null: the default set) and a build
 * context (null: a temporary one over the set). */
typedef struct PqTextRequest {
  const char* text;
  const QParserSettings* settings;
  const QParserHooks* hooks;
  TopicSetDriver* set;
  TopicId result;
  uint8_t root_weight;
  uint8_t root_negated;
  PqBuildCtx* build;
} PqTextRequest;

/* The explicit lexer object: the class of every byte value (PQX_TOKEN_* or PQX_CLASS_SKIP) and
 * the word characters; a set of the multi-byte kind classes each character as it comes. */
typedef struct PqxLexer {
  uint16_t table_present;
  uint16_t classes[256];
  uint8_t word_bits[32];
} PqxLexer;

/* PqParseExplicit: as PqParseRequest, with the explicit lexer object (shared by the parses of a
 * query parser). */
typedef struct PqxRequest {
  const char* text;
  const QParserSettings* settings;
  const QParserHooks* hooks;
  PqBuildCtx* build;
  PqxLexer* lexer;
  TopicId result;
  uint8_t root_weight;
  uint8_t root_negated;
} PqxRequest;

/* ---- The parser state ---- */

typedef struct PqParser {
  HEAP* heap;               /* "PqParse" or "PqParseExplicit"; everything below lives on it */
  QParserSettings settings; /* a copy; all zero when none was given */
  int32_t armed;            /* entries under way that take a fatal exit */
  uint16_t column;          /* characters consumed so far */
  uint16_t token_column;    /* where the current token began */
  PqNode* result;           /* the root, once a parse has been accepted */
  char* text;               /* the copy of the query text */
  uint32_t text_length;
  CSetStringIteratorState iterator; /* over the copy, in the session's character set */
  char* escapes;                    /* the unescaped copies of words and quoted texts */
  uint16_t escape_used;             /* bytes, the NULs included */
  uint16_t escape_capacity;
  QParserHooks hooks;       /* a copy; all zero when none was given */
  PqBuildCtx* build;        /* the builder's context */
  uint32_t tokenizer_flags; /* 512, or 2 when the locale tokenizer offers capability 2 */
  char scratch[PQ_SCRATCH_SIZE];
  PqxLexer* lexer; /* the explicit language's lexer object */
} PqParser;

/* ---- The parser state and the simple language ---- */

/* A state on a heap of its own. -2 after PQ_E_NO_MEMORY (*out null). */
ZYN_API int PqCreate(Gsv* gsv, PqParser** out);
/* Copies the settings and hooks (null: zero), clears the result, replaces the text copy and
 * starts its iterator; asks the locale tokenizer for its capabilities when localetok is set. */
ZYN_API int PqParseSetup(Gsv* gsv, PqParser* state, const QParserSettings* settings,
                         const QParserHooks* hooks, const char* text);
/* PqParseSetup, then the simple grammar: the root in state->result. -2 after PQ_E_SYNTAX with
 * the byte offset of the lexer's position, or after a fatal exit. */
ZYN_API int PqParse(Gsv* gsv, PqParser* state, const QParserSettings* settings,
                    const QParserHooks* hooks, const char* text);
ZYN_API void PqDestroy(Gsv* gsv, PqParser* state);
/* The referenced bytes in buffer (cut before a character that leaves no room for the NUL), or
 * without a buffer in a block of the state's heap. Null when the iterator cannot start. */
ZYN_API char* PqIdnToStr(Gsv* gsv, PqParser* state, PqWordRef word, char* buffer, uint32_t size);
/* The next token of the simple language: its kind, and its value in *value. */
ZYN_API int PqLex(Gsv* gsv, PqParser* state, PqTokenValue* value);

/* Blocks on the state's heap; on exhaustion PqAlloc, PqRealloc and PqStrDup report
 * PQ_E_NO_MEMORY and return null (inside a parse the parse ends). */
ZYN_API void* PqAlloc(Gsv* gsv, PqParser* state, uint32_t size);
ZYN_API void* PqRealloc(Gsv* gsv, PqParser* state, void* block, uint32_t size);
ZYN_API char* PqStrDup(Gsv* gsv, PqParser* state, const char* text);
ZYN_API void PqFree(Gsv* gsv, PqParser* state, void* block);
/* Reports PQ_E_NO_MEMORY; inside a parse the parse ends. -2. */
ZYN_API int PqNoMemory(Gsv* gsv, PqParser* state);

/* ---- Parse nodes (inside a parse a failure ends the parse; outside, null) ---- */

ZYN_API PqNode* PqNodeNew(Gsv* gsv, PqParser* state, int32_t kind);
ZYN_API PqNode* PqLeafNew(Gsv* gsv, PqParser* state, int32_t op, PqWordRef word, int32_t argument);
/* A filter whose value text is PqPhraseToStr(value, blank). */
ZYN_API PqNode* PqFilterNew(Gsv* gsv, PqParser* state, PqWordRef field, int32_t op, PqNode* value);
ZYN_API PqNode* PqNodeWrap(Gsv* gsv, PqParser* state, int32_t op, int32_t argument,
                           PqNode* operand);
/* Joins two operands, flattening into an absorbing node (an open operator node of the same
 * operator and argument, or an open _Comb). */
ZYN_API PqNode* PqNodeBinaryArg(Gsv* gsv, PqParser* state, int32_t op, int32_t argument,
                                PqNode* left, PqNode* right);
ZYN_API PqNode* PqNodeBinary(Gsv* gsv, PqParser* state, int32_t op, PqNode* left, PqNode* right);
ZYN_API PqNode* PqNodeUnary(Gsv* gsv, PqParser* state, PqNode* node, int32_t op, int32_t argument);
ZYN_API PqNode* PqNodeClose(Gsv* gsv, PqParser* state, PqNode* node);
ZYN_API PqNode* PqNodeNegate(Gsv* gsv, PqParser* state, PqNode* node);
ZYN_API PqNode* PqNodeWeightText(Gsv* gsv, PqParser* state, PqNode* node, PqWordRef text);
ZYN_API PqNode* PqNodeWeightInt(Gsv* gsv, PqParser* state, PqNode* node, int32_t number);
ZYN_API PqNode* PqNodeArgText(Gsv* gsv, PqParser* state, PqNode* node, PqWordRef text);
ZYN_API PqNode* PqNodeCaseSet(Gsv* gsv, PqParser* state, PqNode* node);
ZYN_API PqNode* PqNodeManySet(Gsv* gsv, PqParser* state, PqNode* node);
ZYN_API PqNode* PqNodeFreqSet(Gsv* gsv, PqParser* state, PqNode* node);
ZYN_API PqNode* PqNodeNormSet(Gsv* gsv, PqParser* state, PqNode* node);
ZYN_API PqNode* PqNodeTopicRefSet(Gsv* gsv, PqParser* state, PqNode* node);
/* Appends to an operator node's operands; -2 (an internal error) for a leaf or a filter. */
ZYN_API int PqNodeAppend(Gsv* gsv, PqParser* state, PqNode* node, PqNode* const* operands,
                         int count);
ZYN_API void PqNodeFree(Gsv* gsv, PqParser* state, PqNode* node);
/* A leaf of op per white-space-separated word of the text, under a Phrase node when there are
 * several; a blank text ends the parse after PQ_E_BLANK_QUOTE. */
ZYN_API PqNode* PqQuotedSplit(Gsv* gsv, PqParser* state, int32_t op, PqWordRef word);
/* The words of a leaf or a phrase (_Phrs or Phrase nodes) joined by the separator, on the
 * state's heap; null after an internal error for another shape. */
ZYN_API char* PqPhraseToStr(Gsv* gsv, PqParser* state, PqNode* node, uint32_t separator);

/* ---- The builder ---- */

/* Parses and builds: 0, a positive warning status of the builder, or a negative failure
 * (reported once more with the text; the result is then 0). */
ZYN_API int PqParseToTopic(Gsv* gsv, PqParseRequest* request);
/* PqParseToTopic for a topic set (a temporary build context when the request has none): 0 or
 * a negative status. */
ZYN_API int PqTextToTopic(Gsv* gsv, PqTextRequest* request);
/* A context whose callbacks make the topics in set (null: the default set); null when none
 * can be made. */
ZYN_API PqBuildCtx* PqBuildCtxNew(Gsv* gsv, TopicSetDriver* set);
ZYN_API void PqBuildCtxFree(Gsv* gsv, PqBuildCtx* context);
/* Builds the topics of node under parent (0: none) with the state's build context; weight:
 * PQ_NO_WEIGHT for the node's own. work: PQ_WORK_SIZE bytes. */
ZYN_API int PqBuildTopic(Gsv* gsv, PqParser* state, PqNode* node, TopicId* out, TopicId parent,
                         int32_t parent_op, int weight, char* work);
ZYN_API int PqWildcardTest(Gsv* gsv, const char* text);
ZYN_API int PqMixedCaseTest(Gsv* gsv, const char* text);
/* Adds Case, then one of Freq, Norm and Many (in that order of preference). */
ZYN_API void PqModsApply(Gsv* gsv, int32_t* op, int case_flag, int many, int norm, int freq);
/* Adds (sign +1) or clears (-1) the bit of a modifier operator; an operator that does not take
 * it is left as it is (an addition warns PQ_E_MODIFIER). */
ZYN_API void PqModApply(Gsv* gsv, int32_t* op, int32_t modifier, int sign);

/* ---- Automatic phrases and locale tokenizing ---- */

/* Splits text into chunks and runs and builds alternatives and phrases over them with the
 * state's build context; heap: the split's (null: the session heap). 0 made here, 1 one existing
 * topic reused, negative on failure. */
ZYN_API int PqAutoPhrase(Gsv* gsv, HEAP* heap, PqParser* state, const char* text, int32_t op,
                         int32_t argument, int32_t phrase_op, TopicId* out, int reuse);
ZYN_API int PqLocaleTokenize(Gsv* gsv, PqParser* state, const char* text, int32_t op,
                             int32_t argument, TopicId* out, int reuse);

/* ---- Zone queries and query text scans ---- */

ZYN_API int PqZoneQueryParse(Gsv* gsv, const char* text, const QParserSettings* settings,
                             TpcZoneSpec** out);
/* From the zone list of an In node: 0, or -2. work: PQ_WORK_SIZE bytes. */
ZYN_API int PqZoneSpecBuild(Gsv* gsv, PqParser* state, PqNode* node, char* work, TpcZoneSpec** out);
ZYN_API int PqZoneSpecFill(Gsv* gsv, PqParser* state, PqNode* node, TpcZoneSpec* spec,
                           TpcZone* zone, int parent, char* work);
/* The start column and width in characters of every operator keyword: 0, 1 for a lexical error
 * (outputs empty), -2. */
ZYN_API int PqCanonTokens(Gsv* gsv, const QParserSettings* settings, const char* text,
                          uint32_t** columns, uint8_t** widths, int32_t* count);
ZYN_API void PqCanonTokensFree(Gsv* gsv, uint32_t* columns, uint8_t* widths);
/* The groups of juxtaposed plain words (each at most 255 bytes): 0 or -2. */
ZYN_API int PqCanonText(Gsv* gsv, const QParserSettings* settings, const char* text,
                        char*** strings, int32_t* count);
ZYN_API void PqCanonTextFree(Gsv* gsv, char** strings, int32_t count);

/* ---- The explicit language ---- */

ZYN_API int PqParseExplicit(Gsv* gsv, PqxRequest* request);
ZYN_API int PqxCreate(Gsv* gsv, PqParser** out);
ZYN_API void PqxDestroy(Gsv* gsv, PqParser* state);
ZYN_API int PqxParseSetup(Gsv* gsv, PqParser* state, const QParserSettings* settings,
                          const QParserHooks* hooks, PqxLexer* lexer, const char* text);
ZYN_API int PqxParse(Gsv* gsv, PqParser* state, const QParserSettings* settings,
                     const QParserHooks* hooks, PqxLexer* lexer, const char* text);
/* A lexer object on the session heap (PqxLexFree). */
ZYN_API int PqxLexNew(Gsv* gsv, PqxLexer** out);
ZYN_API int PqxLexInit(Gsv* gsv, PqxLexer* lexer);
ZYN_API void PqxLexFree(Gsv* gsv, PqxLexer* lexer);
ZYN_API int PqxLex(Gsv* gsv, PqParser* state, PqTokenValue* value);

/* ---- Query text as one topic ---- */

/* Parses text with the settings (and hooks) into a topic of set (null: the default set); a
 * weighted or negated result is put under a new And topic. */
ZYN_API int TpcTextTopicBuild(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text,
                              const QParserSettings* settings, const QParserHooks* hooks);
/* TpcTextTopicBuild without hooks; ignored is not read. */
ZYN_API int TpcTextTopicNew(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text,
                            intptr_t ignored, const QParserSettings* settings);

ZYN_END_DECLS

#endif
