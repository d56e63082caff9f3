// The word-kind marks: the class character that begins a word-index term's stored form.
#include <zyn/doclists.h>

extern "C" {

ZYN_API int WordKindToMark(int kind) {
  switch (kind) {
    case WORD_KIND_WORD:
      return '.';
    case WORD_KIND_ZONE:
      return '<';
    case WORD_KIND_ATTR:
      return '=';
    default:
      return 0;
  }
}

ZYN_API int WordMarkToKind(int mark) {
  switch (mark) {
    case '.':
      return WORD_KIND_WORD;
    case '<':
      return WORD_KIND_ZONE;
    case '=':
      return WORD_KIND_ATTR;
    default:
      return 0;
  }
}

}  // extern "C"
