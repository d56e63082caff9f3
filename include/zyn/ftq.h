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
#include <zyn/pq.h>

ZYN_BEGIN_DECLS

/* The next free-text token: PQ_TOKEN_WORD with the word's reference in value->value, or
 * PQ_TOKEN_END; -2 when the stop words cannot be loaded. */
ZYN_API int PqFtLex(Gsv* gsv, PqParser* state, PqTokenValue* value);

ZYN_END_DECLS

#endif
