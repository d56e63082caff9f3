// Guessing a text's character set from its byte histogram, and the character helpers of the
// description format.
#include <cstring>

#include <zyn/charset.h>
#include <zyn/guess.h>
#include <zyn/heap.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

// Reference histograms: bins 128 to 255 of one sample per language, counted as written in
// "850", "8859" and "mac1" (bins 0 to 127 are 0).
// Default sample, counted in "850", "8859" and "mac1".
constexpr uint32_t kDefault[3][128] = {
    {
        90,   6230, 65409, 1230, 5120, 8120, 1720, 3310, 4420, 290, 9210, 320,  640, 0,   410, 0,
        1610, 620,  0,     1520, 4010, 0,    410,  1045, 0,    370, 520,  1340, 0,   0,   0,   0,
        4630, 4340, 5530,  1810, 2620, 110,  0,    0,    1140, 0,   0,    0,    0,   580, 880, 870,
        0,    0,    0,     0,    0,    0,    0,    230,  0,    0,   0,    0,    0,   0,   0,   0,
        0,    0,    0,     0,    0,    0,    0,    0,    0,    0,   0,    0,    0,   0,   0,   870,
        0,    0,    0,     0,    120,  0,    0,    0,    0,    0,   0,    0,    0,   0,   0,   0,
        0,    2210, 0,     0,    0,    0,    0,    0,    0,    60,  0,    0,    0,   0,   0,   0,
        0,    0,    0,     0,    0,    0,    0,    0,    0,    0,   0,    0,    0,   0,   0,   0,
    },
    {
        0,     0,    0,    0,    0,    0,    0,    0,    0,    0, 0,    0,    0,   0,    0,
        0,     0,    0,    0,    0,    0,    0,    136,  0,    0, 0,    0,    0,   0,    0,
        0,     0,    304,  580,  0,    0,    870,  0,    0,    0, 0,    0,    0,   880,  0,
        0,     0,    0,    0,    0,    0,    0,    0,    0,    0, 0,    0,    0,   0,    870,
        0,     0,    0,    1140, 230,  0,    0,    0,    410,  0, 0,    90,   120, 1610, 0,
        0,     0,    0,    0,    0,    0,    110,  0,    0,    0, 0,    370,  0,   0,    0,
        60,    0,    520,  0,    0,    2210, 8120, 4630, 1230, 0, 5120, 1720, 620, 3310, 9210,
        65414, 4420, 290,  0,    4340, 640,  320,  0,    2620, 0, 5530, 1520, 0,   4010, 0,
        1340,  1045, 1810, 410,  6230, 0,    0,    0,
    },
    {
        410,  0,   90,   1610, 110, 370, 520,  4630, 8120, 1230, 5120, 0,   1720, 3310, 65414, 9210,
        4420, 290, 4340, 0,    640, 320, 2620, 5530, 0,    1520, 4010, 0,   1810, 1045, 410,   6230,
        0,    0,   0,    0,    0,   0,   0,    2210, 0,    0,    0,    0,   0,    0,    0,     0,
        0,    0,   0,    0,    0,   0,   0,    0,    0,    0,    0,    0,   0,    0,    620,   1340,
        1140, 580, 0,    0,    0,   0,   0,    880,  870,  0,    304,  230, 0,    0,    0,     0,
        0,    0,   0,    0,    0,   0,   0,    0,    0,    0,    0,    0,   0,    0,    0,     0,
        0,    0,   0,    0,    0,   0,   0,    0,    0,    120,  0,    0,   0,    0,    0,     0,
        0,    0,   60,   0,    0,   0,   0,    0,    0,    0,    0,    0,   0,    0,    0,     0,
    },
};

// German sample, counted in "850", "8859" and "mac1".
constexpr uint32_t kGerman[3][128] = {
    {
        0, 37324, 980,   0, 29870, 150, 0,    0,    0,   0,   120, 0, 0, 0, 1840, 0, 0, 0, 0,
        0, 21430, 0,     0, 0,     0,   1270, 2310, 0,   0,   0,   0, 0, 0, 0,    0, 0, 0, 0,
        0, 0,     0,     0, 0,     0,   0,    0,    310, 300, 0,   0, 0, 0, 0,    0, 0, 0, 0,
        0, 0,     0,     0, 0,     0,   0,    0,    0,   0,   0,   0, 0, 0, 0,    0, 0, 0, 0,
        0, 0,     0,     0, 0,     0,   0,    0,    0,   0,   0,   0, 0, 0, 0,    0, 0, 0, 0,
        0, 0,     14220, 0, 0,     0,   0,    0,    0,   0,   0,   0, 0, 0, 0,    0, 0, 0, 0,
        0, 0,     0,     0, 0,     0,   0,    0,    0,   0,   0,   0, 0, 0,
    },
    {
        0,     0,   0,   0, 0,     0,     0, 0, 0, 0,   0,     0,    0, 0, 0, 0, 0,    0, 0,
        0,     0,   0,   0, 0,     0,     0, 0, 0, 0,   0,     0,    0, 0, 0, 0, 0,    0, 0,
        0,     0,   0,   0, 0,     310,   0, 0, 0, 0,   0,     0,    0, 0, 0, 0, 0,    0, 0,
        0,     0,   300, 0, 0,     0,     0, 0, 0, 0,   0,     1840, 0, 0, 0, 0, 0,    0, 0,
        0,     0,   0,   0, 0,     0,     0, 0, 0, 0,   1270,  0,    0, 0, 0, 0, 2310, 0, 0,
        14220, 150, 0,   0, 0,     29870, 0, 0, 0, 120, 980,   0,    0, 0, 0, 0, 0,    0, 0,
        0,     0,   0,   0, 21430, 0,     0, 0, 0, 0,   37324, 0,    0, 0,
    },
    {
        1840, 0,     0, 0, 0, 1270, 2310, 0,     150, 0, 29870, 0, 0,     0, 980, 120, 0, 0, 0,
        0,    0,     0, 0, 0, 0,    0,    21430, 0,   0, 0,     0, 37324, 0, 0,   0,   0, 0, 0,
        0,    14220, 0, 0, 0, 0,    0,    0,     0,   0, 0,     0, 0,     0, 0,   0,   0, 0, 0,
        0,    0,     0, 0, 0, 0,    0,    0,     0,   0, 0,     0, 0,     0, 310, 300, 0, 0, 0,
        0,    0,     0, 0, 0, 0,    0,    0,     0,   0, 0,     0, 0,     0, 0,   0,   0, 0, 0,
        0,    0,     0, 0, 0, 0,    0,    0,     0,   0, 0,     0, 0,     0, 0,   0,   0, 0, 0,
        0,    0,     0, 0, 0, 0,    0,    0,     0,   0, 0,     0, 0,     0,
    },
};

// French sample, counted in "850", "8859" and "mac1".
constexpr uint32_t kFrench[3][128] = {
    {
        180,  0, 128889, 2210, 0,   17420, 0,    6420, 9110, 410, 19830, 730, 1640, 0, 0,    0,
        3120, 0, 0,      2930, 0,   0,     1120, 2310, 0,    0,   0,     0,   0,    0, 0,    0,
        0,    0, 0,      0,    0,   0,     0,    0,    0,    0,   0,     0,   0,    0, 1840, 1830,
        0,    0, 0,      0,    0,   0,     0,    510,  0,    0,   0,     0,   0,    0, 0,    0,
        0,    0, 0,      0,    0,   0,     0,    0,    0,    0,   0,     0,   0,    0, 0,    0,
        0,    0, 0,      0,    210, 0,     0,    0,    0,    0,   0,     0,   0,    0, 0,    0,
        0,    0, 0,      0,    0,   0,     0,    0,    0,    0,   0,     0,   0,    0, 0,    0,
        0,    0, 0,      0,    0,   0,     0,    0,    0,    0,   0,     0,   0,    0, 0,    0,
    },
    {
        0,     0, 0,    0, 0,    0, 0, 0,    0,     0,      0,    0,    0, 0, 0,    0,
        0,     0, 0,    0, 0,    0, 0, 0,    0,     0,      0,    0,    0, 0, 0,    0,
        0,     0, 0,    0, 0,    0, 0, 0,    0,     0,      0,    1840, 0, 0, 0,    0,
        0,     0, 0,    0, 0,    0, 0, 0,    0,     0,      0,    1830, 0, 0, 0,    0,
        510,   0, 0,    0, 0,    0, 0, 180,  210,   3120,   0,    0,    0, 0, 0,    0,
        0,     0, 0,    0, 0,    0, 0, 0,    0,     0,      0,    0,    0, 0, 0,    0,
        17420, 0, 2210, 0, 0,    0, 0, 6420, 19830, 128889, 9110, 410,  0, 0, 1640, 730,
        0,     0, 0,    0, 2930, 0, 0, 0,    0,     2310,   0,    1120, 0, 0, 0,    0,
    },
    {
        0,    0,   180, 3120, 0,    0,   0, 0,    17420, 2210, 0, 0,   0, 6420, 128889, 19830,
        9110, 410, 0,   0,    1640, 730, 0, 0,    0,     2930, 0, 0,   0, 2310, 1120,   0,
        0,    0,   0,   0,    0,    0,   0, 0,    0,     0,    0, 0,   0, 0,    0,      0,
        0,    0,   0,   0,    0,    0,   0, 0,    0,     0,    0, 0,   0, 0,    0,      0,
        0,    0,   0,   0,    0,    0,   0, 1840, 1830,  0,    0, 510, 0, 0,    0,      0,
        0,    0,   0,   0,    0,    0,   0, 0,    0,     0,    0, 0,   0, 0,    0,      0,
        0,    0,   0,   0,    0,    0,   0, 0,    0,     210,  0, 0,   0, 0,    0,      0,
        0,    0,   0,   0,    0,    0,   0, 0,    0,     0,    0, 0,   0, 0,    0,      0,
    },
};

// Spanish sample, counted in "850", "8859" and "mac1".
constexpr uint32_t kSpanish[3][128] = {
    {
        0, 540, 29310, 0, 0, 0, 0, 0,    0, 0, 0,   0, 0, 0,     0,     0,     610,  0,     0,
        0, 0,   0,     0, 0, 0, 0, 0,    0, 0, 0,   0, 0, 31220, 30140, 47124, 9870, 14350, 320,
        0, 0,   3420,  0, 0, 0, 0, 2110, 0, 0, 0,   0, 0, 0,     0,     730,   0,    0,     0,
        0, 0,   0,     0, 0, 0, 0, 0,    0, 0, 0,   0, 0, 0,     0,     0,     0,    0,     0,
        0, 0,   0,     0, 0, 0, 0, 0,    0, 0, 240, 0, 0, 0,     0,     0,     0,    0,     0,
        0, 280, 0,     0, 0, 0, 0, 0,    0, 0, 190, 0, 0, 0,     0,     0,     0,    0,     0,
        0, 0,   0,     0, 0, 0, 0, 0,    0, 0, 0,   0, 0, 0,
    },
    {
        0, 0,     0,     0, 0, 0,   0,    0,   0,    0, 0,     0, 0, 0, 0,     0, 0,   0, 0,
        0, 0,     0,     0, 0, 0,   0,    0,   0,    0, 0,     0, 0, 0, 2110,  0, 0,   0, 0,
        0, 0,     0,     0, 0, 0,   0,    0,   0,    0, 0,     0, 0, 0, 0,     0, 0,   0, 0,
        0, 0,     0,     0, 0, 0,   3420, 0,   730,  0, 0,     0, 0, 0, 0,     0, 610, 0, 0,
        0, 240,   0,     0, 0, 320, 0,    280, 0,    0, 0,     0, 0, 0, 190,   0, 0,   0, 0,
        0, 0,     31220, 0, 0, 0,   0,    0,   0,    0, 29310, 0, 0, 0, 30140, 0, 0,   0, 14350,
        0, 47124, 0,     0, 0, 0,   0,    0,   9870, 0, 540,   0, 0, 0,
    },
    {
        0,   0, 0, 610,   320,   0, 0, 31220, 0,    0,    0, 0,   0,   0, 29310, 0,   0, 0, 30140,
        0,   0, 0, 14350, 47124, 0, 0, 0,     0,    9870, 0, 0,   540, 0, 0,     0,   0, 0, 0,
        0,   0, 0, 0,     0,     0, 0, 0,     0,    0,    0, 0,   0,   0, 0,     0,   0, 0, 0,
        0,   0, 0, 0,     0,     0, 0, 3420,  2110, 0,    0, 0,   0,   0, 0,     0,   0, 0, 0,
        0,   0, 0, 0,     0,     0, 0, 0,     0,    0,    0, 0,   0,   0, 0,     0,   0, 0, 0,
        0,   0, 0, 0,     0,     0, 0, 0,     730,  0,    0, 240, 0,   0, 0,     280, 0, 0, 0,
        190, 0, 0, 0,     0,     0, 0, 0,     0,    0,    0, 0,   0,   0,
    },
};

// The index into this array is the winner that BhistBestMatch reports, so entry k must describe
// row k of every sample table and entry k of every reference list. A further set needs a name
// here, a row in each sample, an entry in each list and a new count wherever 3 is written.
const char* const kNames[3] = {"850", "8859", "mac1"};

// The full 256-bin references of one language, made once.
struct References {
  // The first index follows kNames and the second is the byte value itself. The same letter sits
  // in a different bin per set: the German count 29870 is in bin 0x84 for "850", 0xE4 for "8859"
  // and 0x8A for "mac1". That difference is what the scoring works on.
  uint32_t bins[3][256];
};

// Moves each 128-entry row up into the bins of bytes 128 to 255, so high[k][1] becomes
// bins[k][129]. N is deduced from the table, but the loop reads three rows; a table with fewer
// would be an out-of-range read, which constant evaluation refuses to compile.
template <size_t N>
constexpr References Expand(const uint32_t (&high)[N][128]) {
  // The braces zero the whole record. The loop writes just the upper half, so bins 0 to 127 depend
  // on this.
  References r{};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 128; ++i) r.bins[k][128 + i] = high[k][i];
  return r;
}

// These are namespace-scope constants because the pointer lists below keep addresses into them;
// the addresses stay valid for the whole run, and the data is read-only for every session.
constexpr References kDefaultRefs = Expand(kDefault);
constexpr References kGermanRefs = Expand(kGerman);
constexpr References kFrenchRefs = Expand(kFrench);
constexpr References kSpanishRefs = Expand(kSpanish);

// The three references of each language, in the order of kNames.
const uint32_t* const kDefaultList[3] = {kDefaultRefs.bins[0], kDefaultRefs.bins[1],
                                         kDefaultRefs.bins[2]};
// The scoring sees the position in the list and nothing else, so two entries in the wrong order
// would give the name of another set without any error.
const uint32_t* const kGermanList[3] = {kGermanRefs.bins[0], kGermanRefs.bins[1],
                                        kGermanRefs.bins[2]};
const uint32_t* const kFrenchList[3] = {kFrenchRefs.bins[0], kFrenchRefs.bins[1],
                                        kFrenchRefs.bins[2]};
const uint32_t* const kSpanishList[3] = {kSpanishRefs.bins[0], kSpanishRefs.bins[1],
                                         kSpanishRefs.bins[2]};

}  // namespace

extern "C" {

// Gives 256 zeroed counters, one per byte value, or null when the allocation fails. The caller
// owns the block and returns it through BhistFree, which passes the same null heap argument.
ZYN_API uint32_t* BhistNew(Gsv* gsv) {
  auto* h = static_cast<uint32_t*>(HEAP_alloc(gsv, nullptr, 256 * sizeof(uint32_t), HEAP_NO_COLOR));
  if (h != nullptr) memset(h, 0, 256 * sizeof(uint32_t));
  return h;
}

// Adds to the counts already there, so a text can be counted in pieces by calling this once per
// piece. Either pointer may be null, and then nothing changes.
ZYN_API void BhistAddText(uint32_t* histogram, const char* text) {
  if (histogram == nullptr || text == nullptr) return;
  // The cast matters for bytes above 127: where char is signed, 0xE4 would otherwise be the index
  // -28. The loop stops at the NUL, so bin 0 is not raised here.
  for (const char* p = text; *p != '\0'; ++p) ++histogram[static_cast<unsigned char>(*p)];
}

// Scales the counts in place so that the largest bin becomes about 1000000, which makes texts of
// different lengths comparable. With bins of 4 and 2 the factor is 250000 and they become 1000000
// and 500000. Fractions are cut off, so a bin that is tiny beside the largest can drop to 0.
ZYN_API void BhistNormalize(uint32_t* histogram) {
  if (histogram == nullptr) return;
  // Starting at 1 keeps the division below defined for an all-zero histogram, which then stays all
  // zero.
  uint32_t m = 1;
  for (int i = 0; i < 256; ++i)
    if (histogram[i] > m) m = histogram[i];
  double factor = 1000000.0 / m;
  for (int i = 0; i < 256; ++i) histogram[i] = static_cast<uint32_t>(histogram[i] * factor);
}

// Adds up, over the bins, the text's count times the share that this reference has in sum. The
// score is high when the text's frequent bytes are ones that this reference has and the others
// lack. All four pointers are required; -2 leaves *score untouched.
ZYN_API int BhistScore(const uint32_t* text, const uint32_t* reference, const uint32_t* sum,
                       uint32_t* score) {
  if (text == nullptr || reference == nullptr || sum == nullptr || score == nullptr) return -2;
  long double total = 0;
  // For example, a text bin of 1000000 with a reference of 37324 and a sum of 37325 adds about
  // 999973, while a reference of 0 adds nothing. Bins with a zero sum are skipped to avoid
  // dividing by zero. The total is clamped before the conversion, since converting a value too
  // large for 32 bits would be undefined.
  for (int i = 0; i < 256; ++i)
    if (sum[i] != 0) total += static_cast<long double>(text[i]) * reference[i] / sum[i];
  *score = total >= 4294967295.0L ? UINT32_MAX : static_cast<uint32_t>(total);
  return 0;
}

// Scores the text against each of count references and reports the position of the highest score.
// Each entry of references must point to 256 bins, as the entries are read without a null check.
// *index is 0 after a failure and also when no reference scores above 0, so the status has to be
// checked to tell a failure apart.
ZYN_API int BhistBestMatch(Gsv* gsv, const uint32_t* text, int count,
                           const uint32_t* const* references, int* index) {
  if (index != nullptr) *index = 0;
  if (text == nullptr || references == nullptr || count < 1) return -2;
  uint32_t* sum = BhistNew(gsv);
  if (sum == nullptr) return -2;
  for (int i = 0; i < 256; ++i) {
    // The sum starts at 1, so it is not 0 for any bin and BhistScore skips none. The 64-bit type
    // holds the sum of large references without wrapping, and the result is then clamped to what a
    // 32-bit bin can hold.
    uint64_t s = 1;
    for (int k = 0; k < count; ++k) s += references[k][i];
    sum[i] = s > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(s);
  }
  uint32_t best = 0;
  int winner = 0;
  for (int k = 0; k < count; ++k) {
    uint32_t score = 0;
    BhistScore(text, references[k], sum, &score);
    // The strict comparison lets the earlier reference win a tie, so the order of the list is also
    // an order of preference.
    if (score > best) {
      best = score;
      winner = k;
    }
  }
  BhistFree(gsv, sum);
  if (index != nullptr) *index = winner;
  return 0;
}

ZYN_API void BhistFree(Gsv* gsv, uint32_t* histogram) {
  if (histogram != nullptr) HEAP_free(gsv, nullptr, histogram);
}

// Counts the bytes of text, scores them against three references in the order of kNames and sets
// *name to the best set's name, a static string that the caller must not free. The result is 0
// when the guess is finished, 1 when more text is wanted and -2 on failure. No counts are kept
// between calls, so a later call must pass the whole text again. A null text counts as an empty
// one.
ZYN_API int CSetGuessCharSet(Gsv* gsv, const char* text, int final,
                             const uint32_t* const* references, const char** name) {
  if (name != nullptr) *name = nullptr;
  if (references == nullptr) return -2;
  uint32_t* h = BhistNew(gsv);
  if (h == nullptr) return -2;
  BhistAddText(h, text);
  // Only bytes from 128 up differ between the references, so fewer than four of them are taken as
  // too little evidence. With three such bytes the result is 1 while final is 0; with final set it
  // is 0 and *name stays null, so a caller must expect success without a name.
  uint64_t high = 0;
  for (int i = 128; i < 256; ++i) high += h[i];
  if (high < 4) {
    BhistFree(gsv, h);
    return final ? 0 : 1;
  }
  // Scaling comes before the lower half is cleared, so the scale is set by the most frequent byte
  // of the whole text, plain ASCII included.
  BhistNormalize(h);
  // Clearing the lower half keeps ASCII letters out of the score even when a caller's own
  // references have counts in bins 0 to 127.
  memset(h, 0, 128 * sizeof(uint32_t));
  int winner = 0;
  int status = BhistBestMatch(gsv, h, 3, references, &winner);
  BhistFree(gsv, h);
  if (status < 0) return -2;
  if (name != nullptr) *name = kNames[winner];
  return 0;
}

ZYN_API int CSetGuessCharSetDefault(Gsv* gsv, const char* text, int final, const char** name) {
  return CSetGuessCharSet(gsv, text, final, kDefaultList, name);
}

// Reads the first character by the rules of the session's current set and returns its code, or 0
// for a null or empty string. The iterator starts with shifted 0, so for a shifted set the string
// is taken to begin in the single-byte state.
ZYN_API uint32_t CSetFirstChar(Gsv* gsv, const char* string) {
  if (string == nullptr || string[0] == '\0') return 0;
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it;
  if (CSetInitStringIteratorState(gsv, cs, &it, string, 0) < 0) return 0;
  uint32_t code = 0;
  // The step's result is dropped and only the code is used. Where the library's own stepping finds
  // a malformed or cut-off character, that code is the first byte.
  locNextChar(cs, &it, &code);
  return code;
}

// Packs up to four leading bytes into one code, the first byte highest, without consulting any
// character set. "AB" gives 0x4142 with length 2; "ABCDE" gives 0x41424344 with length 4, and the
// fifth byte is ignored. A null or empty string gives -2 with both outputs 0, and either output
// pointer may be null.
ZYN_API int LocGetCDBChar(Gsv*, const char* string, uint32_t* code, uint32_t* length) {
  if (code != nullptr) *code = 0;
  if (length != nullptr) *length = 0;
  if (string == nullptr || string[0] == '\0') return -2;
  uint32_t c = 0, n = 0;
  for (; n < 4 && string[n] != '\0'; ++n) c = (c << 8) | static_cast<unsigned char>(string[n]);
  if (code != nullptr) *code = c;
  if (length != nullptr) *length = n;
  return 0;
}

}  // extern "C"

// Differs from the default guess in the reference list alone; the results and the handling of
// final are those of CSetGuessCharSet. A value that is neither German nor French falls through to
// the Spanish list.
int CSetGuessLanguage(Gsv* gsv, CSetGuessLanguageKind language, const char* text, int final,
                      const char** name) {
  const uint32_t* const* list = language == kCSetGuessGerman   ? kGermanList
                                : language == kCSetGuessFrench ? kFrenchList
                                                               : kSpanishList;
  return CSetGuessCharSet(gsv, text, final, list, name);
}
