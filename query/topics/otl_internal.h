// What the outline writer and reader share: the keywords of the outline schema and the quoting of
// attribute values.
#ifndef ZYN_QUERY_TOPICS_OTL_INTERNAL_H
#define ZYN_QUERY_TOPICS_OTL_INTERNAL_H

#include <string>

#include <zyn/base.h>

namespace zyn_otl {

inline constexpr char kMajor[] = "topic-major-id";
inline constexpr char kMinor[] = "topic-minor-id";
inline constexpr char kOpname[] = "opname";
inline constexpr char kDefinition[] = "definition";
inline constexpr char kWordtext[] = "wordtext";
inline constexpr char kWordclass[] = "wordclass";
inline constexpr char kZonespec[] = "zonespec";
inline constexpr char kIndexed[] = "indexed";
inline constexpr char kIds[] = "ids";
inline constexpr char kReplaces[] = "replaces";
inline constexpr char kDeleted[] = "deleted";
inline constexpr char kAnnotation[] = "annotation";
inline constexpr char kAuthor[] = "author";
inline constexpr char kDate[] = "date";

// The characters that quote a word: a double quote makes a Word, a single quote a Stem, an at
// sign a Soundex topic. The configuration-text reader takes the first two as quotes of an
// argument; an at sign is an ordinary character there.
inline bool IsQuote(char c) {
  return c == '"' || c == '\'' || c == '@';
}

// The escaped form of one character inside a quoted value (quote: the enclosing quote): the
// quote and a backslash get a backslash before them, a line end becomes a backslash and "n";
// the reader's escape decoder gives each back.
inline void EscapeChar(std::string& out, char c, char quote) {
  if (c == quote || c == '\\') {
    out += '\\';
    out += c;
  } else if (c == '\n') {
    out += "\\n";
  } else {
    out += c;
  }
}

// Whether a word standing alone on a topic line is taken for an operator rather than a name: an
// operator in angle brackets, or one whose name begins with neither a letter, a digit nor "_"
// (the forms the writer gives operators). A bare name of a letter operator is a name there.
bool LoneOperator(Gsv* gsv, const char* word);

inline std::string Escaped(const char* text, char quote) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) EscapeChar(out, *p, quote);
  return out;
}

}  // namespace zyn_otl

#endif
