// Message texts for tests that read the arguments of a message: the texts of the message table
// (<zyn/messages.def>), handed to the message package through its database hook, so a message
// is formatted with its arguments as an installation's message database formats it.
#ifndef ZYN_TESTS_SUPPORT_TABLE_TEXTS_H
#define ZYN_TESTS_SUPPORT_TABLE_TEXTS_H

#include <cstring>

#include <zyn/zyn.h>
#include "runtime/gsv.h"

namespace zyn_test {

inline int TableText(Gsv*, int code, char* title, char* group, char* text, char* opened,
                     int opened_size) {
  if (opened != nullptr && opened_size > 0) opened[0] = '\0';
  static const struct {
    int code;
    const char* text;
  } kRows[] = {
#define ZYN_MSG(name, cls, number, words) {number, words},
#include <zyn/messages.def>
#undef ZYN_MSG
  };
  for (const auto& row : kRows) {
    if (row.code != static_cast<int16_t>(code) || row.text == nullptr) continue;
    if (title != nullptr) title[0] = '\0';
    if (group != nullptr) group[0] = '\0';
    strncpy(text, row.text, MSG_TEXT_SIZE - 1);
    text[MSG_TEXT_SIZE - 1] = '\0';
    return 0;
  }
  return -2;
}

// Makes the session's messages take their texts from the message table.
inline void UseTableTexts(Gsv* gsv) {
  gsv->hooks.message_db = TableText;
}

}  // namespace zyn_test

#endif
