/* The lexer package: lexical scanners built at run time from token definitions, the hand-written
 * word lexer, the standard lexer object, word sets and word lexicons.
 *
 * A LEX collects token definitions (regular expressions over bytes, each with a 16-bit token id)
 * and macros, and LEX_compile turns them into a deterministic automaton. LEX_match then reads
 * characters from the caller's source, one call per character, and returns the id of the longest
 * match; of two definitions matching the same text the one given first wins. Matching never
 * backs up in the source: characters read beyond the match wait in the lexer's push-back ring for
 * the next match, so the time of a match is linear in the characters it reads. A compiled lexer
 * can be saved into a container file and loaded again (LEX_save_kct, LEX_load_kct).
 *
 * The same object can be the hand-written word lexer (flags LEX_FLAG_HANDWRITTEN), which needs
 * no definitions: words, punctuation, sentence ends, white space and line breaks. LEX_match,
 * LEX_reset, LEX_copy and LEX_load route to it.
 *
 * Expression language, loosest binding first:
 *   e1|e2       either               e*, e+, e?   zero or more, one or more, zero or one
 *   e1 e2       one after the other  (e)          grouping
 *   c           that byte; a backslash starts an escape (\n, \t, \x41, octal, \e, ...)
 *   .           any byte but the line feed
 *   [items]     a class of bytes: characters and ranges a-z; [^items] the bytes not listed
 *   "text"      the bytes of text literally, without escapes
 *   {name}      the text of the macro name (LEX_define), spliced in as text
 *   ^           start of a line: only where nothing precedes it in the definition
 *   $           end of a line: only as the last character; the line feed is not part of the
 *               token, and the end of the input counts as a line end
 *
 * Threads: a lexer belongs to one user at a time (matching changes its ring and texts). Word sets
 * are read-only after creation; a word lexicon belongs to one user at a time. Every failure is
 * reported through MSG_message once, where it happens. */
#ifndef ZYN_LEXER_H
#define ZYN_LEXER_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct LEX LEX;

/* source(gsv, argument): the next byte (0 to 255), -1 at the end of the input, or any other value,
 * which the matcher hands back unchanged. */
typedef int (*LexSourceFn)(Gsv* gsv, uintptr_t argument);

/* Lexer flags. A static lexer is owned elsewhere: LEX_destroy leaves it and loading into it is
 * refused. */
#define LEX_FLAG_COMPILED 1u
#define LEX_FLAG_STATIC 2u
#define LEX_FLAG_HANDWRITTEN 128u

#define LEX_TEXT_SIZE 8192 /* a token text holds at most LEX_TEXT_SIZE - 1 bytes */
#define LEX_NO_TOKEN 65535 /* not a token id: ids run from 0 to 65534 */
#define LEX_MAX_DEFINITIONS 32766
#define LEX_MAX_STATES 65535

/* Message codes: the LEX_ names of <zyn/msgcodes.h>, class 2 but for the warning LEX_W_LONG; a
 * malformed escape in a definition is STR_E_ESCAPE. */

/* ---- Table-driven lexer. ---- */

/* A new empty lexer on the session heap, or null when out of memory. */
ZYN_API LEX* LEX_create(Gsv* gsv);
/* Adds a definition: expression with token id (0 to 65534). 0, or a code of the table above; a
 * failed definition leaves the lexer as it was. */
ZYN_API int LEX_token(Gsv* gsv, LEX* lexer, const char* expression, uint16_t token);
/* Defines the macro name ("{name}" in later definitions) as text; the newest of a name wins. */
ZYN_API int LEX_define(Gsv* gsv, LEX* lexer, const char* text, const char* name);
/* Compiles the definitions; 0, or the code (the lexer keeps its definitions on failure). */
ZYN_API int LEX_compile(Gsv* gsv, LEX* lexer);
/* Forgets waiting characters and starts a line; a hand-written lexer is set up again. */
ZYN_API int LEX_reset(Gsv* gsv, LEX* lexer);
/* The id of the longest match (0 to 65534) with *text at the lexer's token text (valid until the
 * next call); a source value other than a byte when it comes first (-1 at the end of the input),
 * or a negative one other than -1 met inside a match (what was read stays for the next match);
 * LEX_E_NOMATCH when no definition matches. */
ZYN_API int LEX_match(Gsv* gsv, LEX* lexer, char** text, LexSourceFn source, uintptr_t argument);
/* The number of characters waiting in the push-back ring; 0 for a null lexer. */
ZYN_API int LEX_lookahead(Gsv* gsv, LEX* lexer);
/* An independent copy of a compiled lexer (ring and texts included), or a new hand-written lexer
 * for a hand-written one; 0, or -2 with *out null. */
ZYN_API int LEX_copy(Gsv* gsv, LEX** out, LEX* lexer);
/* Frees the lexer and everything it holds; a static lexer is left alone. */
ZYN_API int LEX_destroy(Gsv* gsv, LEX* lexer);

/* Writes the compiled lexer into the file name (created or truncated); 0, or the code. */
ZYN_API int LEX_save(Gsv* gsv, LEX* lexer, const char* name);
/* Writes the compiled lexer at *offset of the container file and advances *offset past it. */
ZYN_API int LEX_save_kct(Gsv* gsv, LEX* lexer, uint32_t handle, int32_t* offset);
/* Loads a lexer saved at offset 0 of the file name into an empty lexer; a null or empty name, or
 * "LEX", makes it the hand-written lexer instead. */
ZYN_API int LEX_load(Gsv* gsv, LEX* lexer, const char* name);
/* Loads the lexer stored at *offset of the container file and advances *offset past it. The
 * stored form is checked whole before it is used: a damaged or cut one is refused
 * (LEX_E_CORRUPT, LEX_E_READ) and leaves the lexer empty. */
ZYN_API int LEX_load_kct(Gsv* gsv, LEX* lexer, uint32_t handle, int32_t* offset);

/* ---- Hand-written word lexer. ---- */

/* Token ids of the hand-written lexer. */
#define LEX_HW_BREAKS 301   /* white space holding two or more line feeds */
#define LEX_HW_SENTENCE 302 /* one of ".?!" and the run of ".?! \t" after it */
#define LEX_HW_WORD 303     /* letters and digits, with single full stops inside */
#define LEX_HW_PUNCT 304    /* a run of other characters that are not white space */
#define LEX_HW_LINE 305     /* white space holding one line feed */
#define LEX_HW_WHITE 306    /* white space without a line feed */

#define LEX_HW_MAX_TOKEN 250 /* bytes of a hand-written token at most */

/* Makes the lexer the hand-written lexer (definitions or states it held are freed) and clears its
 * waiting characters; 0. */
ZYN_API int LEX_hw_reset(Gsv* gsv, LEX* lexer);
/* LEX_match for the hand-written lexer; classes of characters come from the current locale. */
ZYN_API int LEX_hw_match(Gsv* gsv, LEX* lexer, char** text, LexSourceFn source, uintptr_t argument);

/* ---- Standard lexer object. ---- */

typedef struct LexStd LexStd;
typedef int (*LexStdResetFn)(LexStd* object);
/* Matches once: 0 with the token (LEX_NO_TOKEN at the end of the input) and its text, or the
 * negative code of the match with the token 0. */
typedef int (*LexStdMatchFn)(LexStd* object, LexSourceFn source, uintptr_t argument, char** text,
                             uint16_t* token);
typedef int (*LexStdDestroyFn)(LexStd* object);

/* A lexer held by token streams and document readers; the object owns its lexer. */
struct LexStd {
  Gsv* gsv;
  const char* name; /* "LexStd" */
  LexStdResetFn reset;
  LexStdMatchFn match;
  LexStdDestroyFn destroy;
  LEX* lexer;
};

/* 0 and the object around lexer (a new hand-written lexer when lexer is null); -2 with *out null
 * when out of memory. */
ZYN_API int LexStdNew(Gsv* gsv, LEX* lexer, LexStd** out);
ZYN_API LEX* LexStdLexer(LexStd* object);

/* ---- Word sets: case-insensitive tables of words with a number each. ---- */

typedef struct WordFind WordFind;
/* One word and its value; an array of them ends with a null word. */
typedef struct WordFindPair {
  const char* word;
  int32_t value;
} WordFindPair;

/* Reads a word list: one word per line, optionally followed by white space and a number (0 when
 * none); empty lines and lines beginning with "#" are skipped. 0 and the set, or -2 with *out
 * null (nothing left behind). */
ZYN_API int WordFindCreateFromFile(Gsv* gsv, const char* name, WordFind** out);
ZYN_API int WordFindCreateFromArray(Gsv* gsv, const WordFindPair* pairs, WordFind** out);
/* 0 and the value when the word is in the set, ignoring case; -2 when it is not. */
ZYN_API int WordFindLookup(WordFind* set, const char* word, int32_t* value);
ZYN_API int WordFindDestroy(WordFind* set);

/* ---- Word lexicons: whole words compiled into a lexer. ---- */

typedef struct WordLex WordLex;

/* 0 and an empty lexicon; when case_sensitive is 0, words and probes are upper-cased. */
ZYN_API int WordLexCreate(Gsv* gsv, WordLex** out, int case_sensitive);
ZYN_API int WordLexDestroy(Gsv* gsv, WordLex* lexicon);
/* Adds a word; it matches itself literally, whatever characters it holds. 0, or -2. */
ZYN_API int WordLexAddWord(Gsv* gsv, WordLex* lexicon, const char* word);
/* Adds the words of a word list, one per line (empty lines and lines beginning with "#" are
 * skipped). 0, or -2. */
ZYN_API int WordLexLoadFromFile(Gsv* gsv, WordLex* lexicon, const char* name);
/* Compiles the lexicon (0 when it is compiled already), or -2. */
ZYN_API int WordLexCompile(Gsv* gsv, WordLex* lexicon);
ZYN_API int WordLexSaveCompiled(Gsv* gsv, WordLex* lexicon, const char* name);
/* Replaces the lexicon's words by a lexicon saved with WordLexSaveCompiled. */
ZYN_API int WordLexLoadCompiled(Gsv* gsv, WordLex* lexicon, const char* name);
/* 1 when the whole word is in the lexicon, 0 when not, or a negative code. */
ZYN_API int WordLexWordInLex(Gsv* gsv, WordLex* lexicon, const char* word);

ZYN_END_DECLS

#endif
