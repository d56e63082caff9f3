// The lexer package's interface to the rest of the library (not exported): what the text-file
// package needs to fill word sets and word lexicons from list files.
#ifndef ZYN_RUNTIME_LEXER_LEXER_LIB_H
#define ZYN_RUNTIME_LEXER_LEXER_LIB_H

#include <string>

#include <zyn/lexer.h>

// An empty word set, or null; and its release.
WordFind* WordFindNewSet(Gsv* gsv);
void WordFindFreeSet(WordFind* set);
// Adds the word of one line of a word list (up to its first white space) with the number after
// it. False when the line holds a byte sequence the current character set does not know.
// Throws std::bad_alloc when memory runs out.
bool WordFindAddLine(Gsv* gsv, WordFind* set, const std::string& line);

// 0 when the lexicon may take words; otherwise -2 after the message (LEX_E_BAD_LEXER for none,
// LEX_E_COMPILED once it is compiled).
int WordLexRefuseChange(Gsv* gsv, WordLex* lexicon);

#endif
