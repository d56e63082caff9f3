// The date words: relative words, month and weekday names and abbreviations, and the before- and
// after-noon words, each a message of the message database read on first use and kept in the
// date state for the session. A word the database does not give is the English one, so dates
// read and write the same way before any message database is installed.
#include <cstring>

#include "runtime/dates/kdate_internal.h"
#include "runtime/gsv.h"
#include "runtime/memory/heap.h"
#include "runtime/messages/msg.h"

namespace kdate {

namespace {

struct DateWord {
  int code;  // message number
  const char* english;
};

// By word index.
constexpr DateWord kWords[kWordCount] = {
    {108, "yesterday"}, {109, "today"},     {110, "now"},      {111, "tomorrow"}, {82, "January"},
    {83, "February"},   {84, "March"},      {85, "April"},     {86, "May"},       {87, "June"},
    {88, "July"},       {89, "August"},     {90, "September"}, {91, "October"},   {92, "November"},
    {93, "December"},   {70, "Jan"},        {71, "Feb"},       {72, "Mar"},       {73, "Apr"},
    {74, "May"},        {75, "Jun"},        {76, "Jul"},       {77, "Aug"},       {78, "Sep"},
    {79, "Oct"},        {80, "Nov"},        {81, "Dec"},       {101, "Sunday"},   {102, "Monday"},
    {103, "Tuesday"},   {104, "Wednesday"}, {105, "Thursday"}, {106, "Friday"},   {107, "Saturday"},
    {94, "Sun"},        {95, "Mon"},        {96, "Tue"},       {97, "Wed"},       {98, "Thu"},
    {99, "Fri"},        {100, "Sat"},       {66, "am"},        {67, "pm"},        {68, "a.m."},
    {69, "p.m."},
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
