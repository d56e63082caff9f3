/* Free-text queries: the free-text mode of the simple language's lexer.
 *
 * PqFtLex replaces PqLex when the settings' free-text lexing switch is on: it hands out only
 * words (letters, digits and the characters - _ . / * ? $ :, an apostrophe after a letter with
 * the character after it, each word cut after its last letter or digit), skipping the stop words
 * of the query parser (QParserSettings stop_list: 0 or -1 none, -2 the default "zyn20.stp", else
 * a file name). The stop words are loaded on first use; a list that cannot be loaded fails the
 * parse (FTQ_E_NO_STOPLIST with the file name), never a silently empty query.
 *
 * Threads: a parser state belongs to one caller at a time. */
#ifndef ZYN_FTQ_H
#define ZYN_FTQ_H

#include <zyn/base.h>
#include <zyn/features.h>
#include <zyn/frame.h>
#include <zyn/pq.h>

ZYN_BEGIN_DECLS

/* The next free-text token: PQ_TOKEN_WORD with the word's reference in value->value, or
 * PQ_TOKEN_END; -2 when the stop words cannot be loaded. */
ZYN_API int PqFtLex(Gsv* gsv, PqParser* state, PqTokenValue* value);

/* ---- The free-text parser and its term-tree builder. ----
 * The tree is made through the parser state's build context. A list's word entries (kind 0,
 * their value as weight when set) are built as automatic phrases (Word with Case when the
 * mixed-case switch is on and the word mixes cases, else Stem), noun phrases (kind 1) of two to
 * four words as phrase groups (Sum of Phrase, Near, pair Nears and Accrue), longer ones as their
 * non-stop words. With equal weights every entry weighs by the number of entries and an
 * all-terms Paragraph entry is added (Accrue); otherwise weights become percentages of their
 * sum (weight classes first when asked) under Sum. The negative list's tree goes under a
 * Complement, both under a Product; without terms the result is the word "#nil#". */
typedef struct FtqTreeRequest {
  HEAP* heap;            /* for the automatic phrases (null: the session heap) */
  FvFtrList* positive;   /* or null */
  FvFtrList* negative;   /* or null */
  PqParser* state;       /* with its build context and hooks */
  uint8_t mixed_case;    /* mixed-case words searched case-sensitively */
  uint8_t equal_weights; /* free text */
  uint8_t phrase_grouping;
  uint8_t automatch; /* single words offered to the expansion hook */
  uint8_t weight_classes;
  uint8_t weighting; /* 8 */
} FtqTreeRequest;

/* 0 with the root in *out, or -2 (what was made is deleted, *out 0). */
ZYN_API int FtqTreeBuild(Gsv* gsv, const FtqTreeRequest* request, TopicId* out);

/* Parses a free-text query (at most 128 characters: a longer text goes to QbeParse, whose
 * failure is passed on) into a tree through the state's
 * build context: the text is split by a document pipeline (lexer purpose 4), stop words of the
 * state's settings dropped (a side that loses every term to them warns FTQ_W_ALL_STOPS or
 * FTQ_W_ALL_STOPS_NOT and keeps them), the words after "NOT" negative. parser: the query-parser
 * object (not read yet). 0 with *out, or -2 with *out 0. */
ZYN_API int FtqParse(Gsv* gsv, void* parser, PqParser* state, const char* text, TopicId* out);

/* The built-in "FreeText" query parser object of a session: derived from the default parser,
 * automatch, autophrase and autocase on, the default stop list, its description the text of
 * FTQ_E_DESC; its method record parses with FtqParse through the request's build context.
 * 0, or -2 (*out null). */
ZYN_API int FtqDescNew(ZynSession* session, ZynQParser** out);

/* ---- Query by example. ----
 * The text is one example, or a block "{" pairs "}" followed by an optional example: a pair is
 * name "=" value or a bare value (a positive example); names (any case) posex, negex, terms
 * (query terms, 0: 15, at most 2000), sourceTerms (features per example, 0: 100, else at least
 * terms, at most 2000), flags. Tokens end at white space, ",", "=" and "}"; ' and " quote, with
 * a backslash keeping the next character. A value may carry a kind: "text:", "zyndocid:" (a
 * number, "#" allowed), "zynkgwkey:", "file:" path[:start[:length]]; without one a quoted value
 * is a text, "#n" a document id, anything else a key. Texts give their features through the
 * summarizer. Documents (ids, keys) give none while no collection can be opened; a "file:"
 * example is never opened as a path: it must be a document of an open collection, so it is
 * refused (QBE_W_FILE naming it). One positive example keeps its own weights (weight classes);
 * several are averaged as feature vectors less the negative average. Codes: QBE_E_TEXT,
 * QBE_E_NO_POSITIVE, QBE_E_PREFIX, QBE_E_NAME (class 2, -2); QBE_W_NO_FEATURES per example
 * without features; QBE_W_NOTHING (class 6) and the word "#nil#" when no feature is left.
 * 0 with *out, or -2 with *out 0. */
ZYN_API int QbeParse(Gsv* gsv, void* parser, PqParser* state, const char* text, TopicId* out);

ZYN_END_DECLS

#endif
