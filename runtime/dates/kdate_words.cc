// The date words: relative words, month and weekday names and abbreviations, and the before- and
// after-noon words, each a message of the message database read on first use and kept in the
// date state for the session. A word the database does not give is the English one, so dates
// read and write the same way before any message database is installed.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/dates/kdate_internal.h"
#include "runtime/gsv.h"

namespace kdate {

namespace {

struct DateWord {
  int code;  // message number
  const char* english;
};

// By word index.
constexpr DateWord kWords[kWordCount] = {
    {KDATE_M_YESTERDAY, "yesterday"},
    {KDATE_M_TODAY, "today"},
    {KDATE_M_NOW, "now"},
    {KDATE_M_TOMORROW, "tomorrow"},
    {KDATE_M_MONTH_JAN, "January"},
    {KDATE_M_MONTH_FEB, "February"},
    {KDATE_M_MONTH_MAR, "March"},
    {KDATE_M_MONTH_APR, "April"},
    {KDATE_M_MONTH_MAY, "May"},
    {KDATE_M_MONTH_JUN, "June"},
    {KDATE_M_MONTH_JUL, "July"},
    {KDATE_M_MONTH_AUG, "August"},
    {KDATE_M_MONTH_SEP, "September"},
    {KDATE_M_MONTH_OCT, "October"},
    {KDATE_M_MONTH_NOV, "November"},
    {KDATE_M_MONTH_DEC, "December"},
    {KDATE_M_MON_JAN, "Jan"},
    {KDATE_M_MON_FEB, "Feb"},
    {KDATE_M_MON_MAR, "Mar"},
    {KDATE_M_MON_APR, "Apr"},
    {KDATE_M_MON_MAY, "May"},
    {KDATE_M_MON_JUN, "Jun"},
    {KDATE_M_MON_JUL, "Jul"},
    {KDATE_M_MON_AUG, "Aug"},
    {KDATE_M_MON_SEP, "Sep"},
    {KDATE_M_MON_OCT, "Oct"},
    {KDATE_M_MON_NOV, "Nov"},
    {KDATE_M_MON_DEC, "Dec"},
    {KDATE_M_DAY_SUN, "Sunday"},
    {KDATE_M_DAY_MON, "Monday"},
    {KDATE_M_DAY_TUE, "Tuesday"},
    {KDATE_M_DAY_WED, "Wednesday"},
    {KDATE_M_DAY_THU, "Thursday"},
    {KDATE_M_DAY_FRI, "Friday"},
    {KDATE_M_DAY_SAT, "Saturday"},
    {KDATE_M_DY_SUN, "Sun"},
    {KDATE_M_DY_MON, "Mon"},
    {KDATE_M_DY_TUE, "Tue"},
    {KDATE_M_DY_WED, "Wed"},
    {KDATE_M_DY_THU, "Thu"},
    {KDATE_M_DY_FRI, "Fri"},
    {KDATE_M_DY_SAT, "Sat"},
    {KDATE_M_AM, "am"},
    {KDATE_M_PM, "pm"},
    {KDATE_M_AM2, "a.m."},
    {KDATE_M_PM2, "p.m."},
};

static_assert(sizeof(KdatePkg::words) / sizeof(KdatePkg::words[0]) == kWordCount);

}  // namespace

const char* Word(Gsv* gsv, int index) {
  if (index < 0 || index >= kWordCount) return "";
  KdatePkg* state = State(gsv);
  if (state == nullptr) return kWords[index].english;
  if (state->words[index] == nullptr) {
    char text[MSG_TEXT_SIZE];
    const char* word = kWords[index].english;
    if (MsgKdbRead(gsv, kWords[index].code, nullptr, nullptr, text) == 0 && text[0] != '\0')
      word = text;
    state->words[index] = HEAP_strcpy(gsv, gsv->heap, word, HEAP_NO_COLOR);
    if (state->words[index] == nullptr) return kWords[index].english;  // tried again next time
  }
  return state->words[index];
}

void FetchFirstWords(Gsv* gsv) {
  KdatePkg* state = State(gsv);
  if (state == nullptr || state->first_words) return;
  bool all = true;
  for (int i = 0; i < kFirstWords; ++i) {
    Word(gsv, i);
    all = all && state->words[i] != nullptr;
  }
  state->first_words = all;
}

void ClearWords(Gsv* gsv, KdatePkg* state) {
  for (char*& word : state->words) {
    if (word != nullptr) HEAP_free(gsv, gsv->heap, word);
    word = nullptr;
  }
  state->first_words = false;
}

}  // namespace kdate
