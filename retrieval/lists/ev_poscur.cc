// The position counter: turns the words, sentence ends and paragraph ends of a token stream into
// word positions, packed (paragraph << 16 | sentence << 8 | word, at most 256 words a sentence
// and 256 sentences a paragraph, so a full counter closes its sentence or paragraph itself) or
// running word numbers from 1.
//
// A packed paragraph counter stops at 65535: a position can hold no larger paragraph, so the
// counter reports EV_POS_PARAGRAPHS_FULL instead of wrapping to paragraph 0.
#include <zyn/doclists.h>

namespace {

constexpr uint16_t kLastWord = 255;
constexpr uint16_t kLastSentence = 255;
constexpr uint16_t kLastParagraph = 65535;

int CloseParagraph(EvPosCur* c);

// Closes the current sentence; a 256th sentence closes the paragraph too.
int CloseSentence(EvPosCur* c) {
  c->total1 += c->word;
  c->word = 0;
  ++c->sentence;
  if (c->sentence > kLastSentence) {
    const int rc = CloseParagraph(c);
    return rc != 0 ? rc : EV_POS_SENTENCES_FULL;
  }
  return 0;
}

// Closes the current paragraph (its open sentence first).
int CloseParagraph(EvPosCur* c) {
  if (c->word != 0) {
    const int rc = CloseSentence(c);
    if (rc != 0) return rc;  // the full sentence counter has closed the paragraph already
  }
  c->total2 += c->sentence;
  c->sentence = 0;
  if (c->paragraph >= kLastParagraph) return EV_POS_PARAGRAPHS_FULL;
  ++c->paragraph;
  return c->paragraph >= kLastParagraph ? EV_POS_PARAGRAPHS_FULL : 0;
}

int StepPacked(EvPosCur* c, int16_t cls) {
  switch (cls) {
    case EV_POS_WORD:
      ++c->word;
      if (c->word > kLastWord) {
        const int rc = CloseSentence(c);
        return rc != 0 ? rc : EV_POS_WORDS_FULL;
      }
      return 0;
    case EV_POS_SENTENCE:
      return CloseSentence(c);
    case EV_POS_PARAGRAPH:
      return CloseParagraph(c);
    case EV_POS_END: {
      int rc = 0;
      if (c->word != 0) rc = CloseSentence(c);
      if (rc == 0 && c->sentence != 0) rc = CloseParagraph(c);
      c->total3 += c->paragraph;
      c->paragraph = 0;
      return rc;
    }
    default:
      return 0;
  }
}

void StepRunning(EvPosCur* c, int16_t cls) {
  switch (cls) {
    case EV_POS_WORD:
      ++c->total1;
      c->word = 1;
      break;
    case EV_POS_SENTENCE:
      ++c->total1;
      ++c->total2;
      c->sentence = 1;
      c->word = 0;
      break;
    case EV_POS_PARAGRAPH:
      ++c->total1;
      if (c->word != 0) ++c->total2;
      ++c->total3;
      c->word = c->sentence = 0;
      break;
    case EV_POS_END:
      if (c->word != 0) {
        ++c->total2;
        c->sentence = 1;
      }
      if (c->sentence != 0) ++c->total3;
      c->word = c->sentence = 0;
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

ZYN_API void EvPosCurInit(EvPosCur* counter, uint16_t mode) {
  *counter = EvPosCur{};
  counter->mode = mode;
  if (mode != EV_POS_PACKED) counter->total1 = 1;
}

ZYN_API int32_t EvPosCurGet(const EvPosCur* counter) {
  if (counter->mode != EV_POS_PACKED) return static_cast<int32_t>(counter->total1);
  return static_cast<int32_t>(uint32_t{counter->paragraph} << 16 |
                              uint32_t{counter->sentence} << 8 | counter->word);
}

ZYN_API int EvPosCurStep(EvPosCur* counter, int16_t token_class) {
  if (counter->mode != EV_POS_PACKED) {
    StepRunning(counter, token_class);
    return 0;
  }
  return StepPacked(counter, token_class);
}

}  // extern "C"
