/* Lexer stages of the document pipeline: they turn a document's text tokens (buffers and lines)
 * into word, sentence, paragraph, white-space and punctuation tokens.
 *
 * "LexSupervisor" chooses at each Init which lexer reads the document: a rule lexer ("LexRules")
 * built from the collection's lexer definition "style.lex" (compiled once and kept beside it in
 * "style.lxt") or from the locale's lexer, or the locale's own tokenizer ("LexLocale", fed by a
 * "Coll" stage that gathers lines into buffers, and followed by a rule stage when the locale asks
 * for one). Each stage is made once per pipeline and started again for every document; the
 * supervisor makes its sub-stages on first need and keeps them, and a rule stage keeps its lexer
 * while the same definition or tokenizer is asked for.
 *
 * A lexer definition is configuration text (<zyn/cdb.h>) that came with data: read with
 * CDB_READ_UNTRUSTED, root keyword "lex", below it in any order "define" name pattern (a named
 * expression later patterns use as {name}) and "token" kind pattern (a rule), with the kinds
 * WORD, NEWLINE, EOS or SENT, EOP or PARA, TAB or WHITE, PUNCT, MARKUP (any case). Rules for
 * WORD, EOS, EOP and TAB are required. The expression syntax is that of <zyn/lexer.h>. The
 * compiled file is written only beside its definition, through a temporary file renamed into
 * place; a compiled file not newer than its definition (nanosecond times; equal counts as not
 * newer), or one the lexer refuses to load, is built again. A folder the compiled file cannot be
 * written into gives warning LEXST_W_CACHE and the lexer compiled for this use.
 *
 * Word tokens: payload1 the word text, payload2 the qualifier word, payload3 the location word
 * (the document offset of the word unless the lexer or tokenizer gives locations of its own),
 * TSTR_WORD_ALTERNATE in the spare byte when the word is another form of the previous word (it
 * takes that word's location and qualifier).
 *
 * Init tuples (<zyn/tstr.h>): ("LexSupervisor", "Type") "LexLocale" or "LexRules" forces the
 * choice (another value fails the Init with -2); ("LexRules", "Lexer") a tokenizer record
 * (LocTokenizer, <zyn/locale.h>); ("LexRules", "Style") a lexer definition's path (with or
 * without its extension); ("LexLocale", "Locale") the locale and ("LexLocale", "Tokenizer") its
 * tokenizer record, both required by the locale stage; ("LexLocale", "ActionMask", default 512)
 * and ("LexLocale", "InflectionMask", default 0) handed to the tokenizer.
 *
 * Codes (class 2 unless said): LEXST_E_FILE names the kind of file in the reader's messages;
 * LEXST_E_DEFINE, LEXST_E_TOKEN (an expression the lexer refuses, or an unknown kind),
 * LEXST_E_NO_RULE (the first name of the missing kind); LEXST_W_CACHE (class 3); the class 4
 * notes LEXST_M_STALE, LEXST_M_NO_COMPILED, LEXST_M_READING, LEXST_M_COMPILING and
 * LEXST_M_SAVING while a definition is compiled. Statuses are those of <zyn/tstr.h>.
 * Threads: a stage belongs to one caller at a time. */
#ifndef ZYN_LEXSTAGE_H
#define ZYN_LEXSTAGE_H

#include <zyn/base.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

struct LEX;

#define TSTR_WORD_ALTERNATE 1 /* spare byte of a Word token: another form of the previous word */
#define LEXST_ACTION_MASK 512 /* the tokenizer's action mask when no tuple gives one */
#define LEXST_COLL_SIZE 16384 /* the "Coll" stage's buffer when no capacity is given */
#define LEXST_CARRY_MAX 32768 /* text the locale tokenizer left unread is carried up to this */

/* The supervisor "LexSupervisor". 0, or -2 with *stream null. */
ZYN_API int16_t LexSupervisorNew(Gsv* gsv, Tstr** stream);
/* The rule stage "LexRules". 0, or -2 with *stream null. */
ZYN_API int16_t LexRulesNew(Gsv* gsv, Tstr** stream);
/* The locale stage "LexLocale" with its "Coll" stage. 0, or -2 with *stream null. */
ZYN_API int16_t LexLocaleNew(Gsv* gsv, Tstr** stream);
/* The "Coll" stage: consecutive Line tokens become one Buffer token, each line followed by a
 * line feed; capacity bytes (0: LEXST_COLL_SIZE) before it hands a collection on, more for a
 * single longer line. 0, or -2 with *stream null. */
ZYN_API int16_t CollNew(Gsv* gsv, Tstr** stream, uint32_t capacity);

/* Fills an empty lexer (LEX_create) from the lexer definition of the base path (its extension
 * replaced by "lex", the compiled file's by "lxt"), compiling it when the compiled file is not
 * newer; *from_style 1. Without a base path, or when the definition does not exist (nor a
 * compiled file), the built-in lexer; *from_style 0. 0, or -2 after the messages. */
ZYN_API int LexLoadStyle(Gsv* gsv, struct LEX* lexer, const char* base, int* from_style);

ZYN_END_DECLS

#endif
