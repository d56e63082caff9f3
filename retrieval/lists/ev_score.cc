// Score arithmetic: term scores, their combination, proximity scores, the store of a term score
// into a score vector, and conversions between vector widths.
//
// The exponentials are fixed point: 2^(-y) for y = x / 256 (x a 16-bit exponent) is the product
// of a table of 2^(-high byte) and one of 2^(-low byte / 256), each scaled by 32768, so a score
// costs two look-ups and two multiplications in 32-bit integers. The tables were computed once
// from their formulas (beside each) and are checked against them by the tests.
//
// Vector elements are read and written through memcpy: a vector is a caller's block, and its
// elements need not be aligned to their width.
#include <algorithm>
#include <cstring>

#include <zyn/doclists.h>

namespace {

// floor(32768 * 2^(-300k/256)); 0 from 13 on.
constexpr uint16_t kTermHi[256] = {
    32768, 14543, 6455, 2865, 1271, 564, 250, 111, 49, 21, 9, 4, 1,
};

// floor(32768 * 2^(-300k/65536)).
constexpr uint16_t kTermLo[256] = {
    32768, 32664, 32560, 32457, 32354, 32252, 32150, 32048, 31946, 31845, 31744, 31644, 31543,
    31443, 31344, 31244, 31145, 31047, 30948, 30850, 30753, 30655, 30558, 30461, 30365, 30269,
    30173, 30077, 29982, 29887, 29792, 29698, 29604, 29510, 29416, 29323, 29230, 29138, 29045,
    28953, 28862, 28770, 28679, 28588, 28498, 28407, 28317, 28228, 28138, 28049, 27960, 27872,
    27783, 27695, 27608, 27520, 27433, 27346, 27259, 27173, 27087, 27001, 26916, 26830, 26745,
    26661, 26576, 26492, 26408, 26324, 26241, 26158, 26075, 25992, 25910, 25828, 25746, 25665,
    25583, 25502, 25421, 25341, 25261, 25181, 25101, 25021, 24942, 24863, 24784, 24706, 24628,
    24549, 24472, 24394, 24317, 24240, 24163, 24087, 24010, 23934, 23858, 23783, 23707, 23632,
    23557, 23483, 23408, 23334, 23260, 23187, 23113, 23040, 22967, 22894, 22822, 22749, 22677,
    22605, 22534, 22462, 22391, 22320, 22250, 22179, 22109, 22039, 21969, 21899, 21830, 21761,
    21692, 21623, 21555, 21486, 21418, 21351, 21283, 21215, 21148, 21081, 21014, 20948, 20882,
    20815, 20749, 20684, 20618, 20553, 20488, 20423, 20358, 20294, 20229, 20165, 20101, 20038,
    19974, 19911, 19848, 19785, 19722, 19660, 19598, 19535, 19474, 19412, 19350, 19289, 19228,
    19167, 19106, 19046, 18985, 18925, 18865, 18806, 18746, 18687, 18627, 18568, 18510, 18451,
    18393, 18334, 18276, 18218, 18161, 18103, 18046, 17988, 17932, 17875, 17818, 17762, 17705,
    17649, 17593, 17538, 17482, 17427, 17371, 17316, 17262, 17207, 17152, 17098, 17044, 16990,
    16936, 16882, 16829, 16776, 16722, 16669, 16617, 16564, 16512, 16459, 16407, 16355, 16303,
    16252, 16200, 16149, 16098, 16047, 15996, 15945, 15895, 15844, 15794, 15744, 15694, 15644,
    15595, 15545, 15496, 15447, 15398, 15349, 15301, 15252, 15204, 15156, 15108, 15060, 15012,
    14965, 14917, 14870, 14823, 14776, 14729, 14682, 14636, 14590,
};

// 32768 * 2^(-k/12.8) to the nearest integer; spans below 1024 use k < 128.
constexpr uint16_t kNearHi[128] = {
    32768, 31041, 29405, 27855, 26386, 24995, 23678, 22430, 21247, 20127, 19066, 18061, 17109,
    16208, 15353, 14544, 13777, 13051, 12363, 11711, 11094, 10509, 9955,  9431,  8933,  8463,
    8016,  7594,  7194,  6814,  6455,  6115,  5793,  5487,  5198,  4924,  4664,  4419,  4186,
    3965,  3756,  3558,  3371,  3193,  3025,  2865,  2714,  2571,  2435,  2307,  2186,  2070,
    1961,  1858,  1760,  1667,  1579,  1496,  1417,  1342,  1272,  1205,  1141,  1081,  1024,
    970,   919,   870,   825,   781,   740,   701,   664,   629,   596,   564,   535,   506,
    480,   454,   431,   408,   386,   366,   347,   328,   311,   295,   279,   264,   251,
    237,   225,   213,   202,   191,   181,   171,   162,   154,   146,   138,   131,   124,
    117,   111,   105,   100,   95,    90,    85,    80,    76,    72,    68,    65,    61,
    58,    55,    52,    49,    47,    44,    42,    40,    38,    36,    34,
};

// 32768 * 2^(-k/3276.8) to the nearest integer.
constexpr uint16_t kNearLo[256] = {
    32768, 32761, 32754, 32747, 32740, 32733, 32726, 32720, 32713, 32706, 32699, 32692, 32685,
    32678, 32671, 32664, 32657, 32650, 32643, 32637, 32630, 32623, 32616, 32609, 32602, 32595,
    32588, 32581, 32574, 32568, 32561, 32554, 32547, 32540, 32533, 32526, 32519, 32513, 32506,
    32499, 32492, 32485, 32478, 32471, 32464, 32458, 32451, 32444, 32437, 32430, 32423, 32416,
    32410, 32403, 32396, 32389, 32382, 32375, 32368, 32362, 32355, 32348, 32341, 32334, 32327,
    32321, 32314, 32307, 32300, 32293, 32286, 32280, 32273, 32266, 32259, 32252, 32245, 32239,
    32232, 32225, 32218, 32211, 32205, 32198, 32191, 32184, 32177, 32170, 32164, 32157, 32150,
    32143, 32136, 32130, 32123, 32116, 32109, 32102, 32096, 32089, 32082, 32075, 32069, 32062,
    32055, 32048, 32041, 32035, 32028, 32021, 32014, 32008, 32001, 31994, 31987, 31980, 31974,
    31967, 31960, 31953, 31947, 31940, 31933, 31926, 31920, 31913, 31906, 31899, 31893, 31886,
    31879, 31872, 31866, 31859, 31852, 31845, 31839, 31832, 31825, 31819, 31812, 31805, 31798,
    31792, 31785, 31778, 31771, 31765, 31758, 31751, 31745, 31738, 31731, 31724, 31718, 31711,
    31704, 31698, 31691, 31684, 31678, 31671, 31664, 31657, 31651, 31644, 31637, 31631, 31624,
    31617, 31611, 31604, 31597, 31591, 31584, 31577, 31570, 31564, 31557, 31550, 31544, 31537,
    31530, 31524, 31517, 31510, 31504, 31497, 31490, 31484, 31477, 31470, 31464, 31457, 31451,
    31444, 31437, 31431, 31424, 31417, 31411, 31404, 31397, 31391, 31384, 31377, 31371, 31364,
    31358, 31351, 31344, 31338, 31331, 31324, 31318, 31311, 31304, 31298, 31291, 31285, 31278,
    31271, 31265, 31258, 31252, 31245, 31238, 31232, 31225, 31219, 31212, 31205, 31199, 31192,
    31186, 31179, 31172, 31166, 31159, 31153, 31146, 31139, 31133, 31126, 31120, 31113, 31106,
    31100, 31093, 31087, 31080, 31074, 31067, 31060, 31054, 31047,
};

constexpr uint32_t kDefaultWeight = 2000;
// The cut-off agrees with the tables: 74 occurrences at weight 2000 give e = 7 and a score of
// 9999, and 75 give e = 6, whose share of 10000 rounds down to nothing. A change to the tables or
// to the default weight moves this number.
constexpr uint16_t kTableLimit = 75;  // weight 2000: the term score reaches 10000 at 75

// Turns the weights argument into one weight of at least 1, which TermScore divides by. With a
// null array the index itself is the weight; otherwise it selects an element, and a zero from
// either source becomes 2000. EV_WEIGHTS_MAXIMUM has to be handled before the call, because here
// it would be indexed like an array.
uint32_t WeightOf(const uint16_t* weights, uint32_t index) {
  uint32_t w = 0;
  if (weights == EV_WEIGHTS_DEFAULT)
    w = kDefaultWeight;
  else if (weights == nullptr)
    w = index;
  else
    w = weights[index];
  return w == 0 ? kDefaultWeight : w;
}

// e = 2^(-300n/w) scaled by 65536 / 2, as the two tables give it for the exponent x.
uint32_t Decay(uint32_t x) {
  // The product of the two entries is at most 32768 * 32768 = 2^30, so it fits 32 bits. At x = 0
  // the result is 16384, the largest e there is. The exponent must be below 65536, or the high
  // look-up runs past its table.
  return static_cast<uint32_t>(kTermLo[x & 255]) * kTermHi[x >> 8] / 65536;
}

// The term score of n >= 1 occurrences at weight w, out of max (10000 or 100).
uint32_t TermScore(uint32_t n, uint32_t w, uint32_t max) {
  // One occurrence at weight 2000 gives x = 65536 / 2000 = 32, e = 29604 * 32768 / 65536 = 14802
  // and a loss of 14802 * 10000 / 65536 = 2258, so the score is 7742. As e does not exceed 16384,
  // the loss is at most a quarter of max and scores start at three quarters of it.
  if (w == kDefaultWeight && n >= kTableLimit) return max;
  const uint32_t x = static_cast<uint32_t>(uint64_t{n} * 65536 / w);
  // Reached when n is at least w. The return also keeps the exponent inside the 256 entries of the
  // high table.
  if (x >= 65536) return max;
  const uint32_t e = Decay(x);
  if (max == EV_BYTE_MAX && w == kDefaultWeight) {
    // The byte form of the weight-2000 table is its value to the nearest hundredth.
    const uint32_t s = EV_SCORE_MAX - e * EV_SCORE_MAX / 65536;
    // One occurrence gives (7742 + 50) / 100 = 77 here, while the general formula below would give
    // 100 - 22 = 78, so the two paths are not interchangeable.
    return (s + 50) / 100;
  }
  return max - e * max / 65536;
}

// n * 2max / (3w/2000 + 2n + 1).
uint32_t RatioScore(uint32_t n, uint32_t w, uint32_t max) {
  // One occurrence at weight 2000 out of 10000 gives 20000 / (3 + 2 + 1) = 3333. The divisor is at
  // least 1 and exceeds 2n, so n = 0 yields 0 and no count reaches max, which lets RatioMerge
  // treat max as a special element.
  return static_cast<uint32_t>(uint64_t{n} * 2 * max / (3 * w / 2000 + 2 * uint64_t{n} + 1));
}

// The ratio score of n occurrences merged with the count that score s stands for. The count
// behind s inverts the ratio (rounded up); an empty element stands for no occurrence, and an
// element at the maximum (which no count reaches) stays there. The sum saturates at 16 bits.
uint32_t RatioMerge(uint32_t n, uint32_t w, uint32_t s, uint32_t max) {
  // This return also keeps max - s above zero for the division below.
  if (s >= max) return max;
  uint64_t old = 0;
  // With w = 2000 and s = 3333 the old count is 4 * 3333 / (2 * 6667) + 1 = 1. One more occurrence
  // makes 2, and RatioScore gives 40000 / 8 = 5000, the same as scoring both at once.
  if (s > 0) old = (3 * uint64_t{w} / 2000 + 1) * s / (2 * uint64_t{max - s}) + 1;
  const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(n + old, 65535));
  return RatioScore(total, w, max);
}

// Multiplies the losses of two scores. A term score's loss is at most a quarter of max, so
// dividing by the quarter turns the product back into a loss: 7742 with 7742 gives 2258 * 2258 /
// 2500 = 2039, hence 7961, close to the 7967 that TermScore gives for two occurrences. A score of
// 0 is not neutral here: 0 with 7742 gives 968. Capping the inputs first keeps the subtractions
// from wrapping.
uint32_t Combine(uint32_t a, uint32_t b, uint32_t max) {
  a = std::min(a, max);
  b = std::min(b, max);
  const uint32_t quarter = max / 4;  // 2500, or 25 for bytes
  const uint32_t loss = (max - a) * (max - b) / quarter;
  return loss >= max ? 0 : max - loss;
}

// The index counts elements, not bytes, and is widened to 64 bits before the multiplication so
// that a large document number cannot wrap the offset.
template <typename T>
T Load(const void* vector, uint32_t i) {
  T v;
  memcpy(&v, static_cast<const unsigned char*>(vector) + uint64_t{i} * sizeof(T), sizeof(T));
  return v;
}

template <typename T>
void Store(void* vector, uint32_t i, T v) {
  memcpy(static_cast<unsigned char*>(vector) + uint64_t{i} * sizeof(T), &v, sizeof(T));
}

// Bits are numbered from the low end of each byte: element 10 is bit 2 of byte 1.
bool Bit(const void* bits, uint32_t i) {
  return (static_cast<const uint8_t*>(bits)[i >> 3] >> (i & 7)) & 1;
}

// Reads the whole byte and writes it back, so the other seven elements keep their values only
// while no other thread is writing the same byte.
void SetBit(void* bits, uint32_t i, bool on) {
  uint8_t* b = static_cast<uint8_t*>(bits) + (i >> 3);
  const uint8_t m = static_cast<uint8_t>(1u << (i & 7));
  *b = static_cast<uint8_t>(on ? (*b | m) : (*b & ~m));
}

// An element as a signed value (bits read as 0 or 1).
int64_t Element(const void* vector, uint32_t i, int width) {
  switch (width) {
    case 1:
      return Bit(vector, i) ? 1 : 0;
    case 8:
      return Load<uint8_t>(vector, i);
    case 16:
      return Load<uint16_t>(vector, i);
    // The 32-bit width alone is loaded as signed, so a negative element stays negative and
    // EvVecConvert can turn it into 0.
    case 32:
      return Load<int32_t>(vector, i);
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

ZYN_API uint16_t EvTermScore(uint16_t n, const uint16_t* weights, uint32_t index) {
  // The zero test comes before the maximum weights, so an absent term scores 0 under them too.
  // EvTermScoreRatio tests the weights first and returns 10000 even for n = 0.
  if (n == 0) return 0;
  if (weights == EV_WEIGHTS_MAXIMUM) return EV_SCORE_MAX;
  return static_cast<uint16_t>(TermScore(n, WeightOf(weights, index), EV_SCORE_MAX));
}

ZYN_API uint16_t EvTermScoreRatio(uint16_t n, const uint16_t* weights, uint32_t index) {
  if (weights == EV_WEIGHTS_MAXIMUM) return EV_SCORE_MAX;
  return static_cast<uint16_t>(RatioScore(n, WeightOf(weights, index), EV_SCORE_MAX));
}

ZYN_API int32_t EvTermScoreByType(uint16_t n, const uint16_t* weights, uint32_t index,
                                  uint16_t mode, uint8_t width) {
  if (n == 0) return 0;
  if (weights == EV_WEIGHTS_MAXIMUM) return width <= 8 ? EV_BYTE_MAX : EV_SCORE_MAX;
  const uint32_t w = WeightOf(weights, index);
  // Mode and width are added into one case label: mode 0 at width 16 is 16, mode 4 is 20, and mode
  // 2 at width 32 is 34. A new mode or width must not produce a sum that is already taken.
  switch (mode + width) {
    case 1:
      return 1;
    case 8:
      return static_cast<int32_t>(TermScore(n, w, EV_BYTE_MAX));
    case 9:
    case 10:
      return EV_BYTE_MAX;
    case 12:
      return static_cast<int32_t>(RatioScore(n, w, EV_BYTE_MAX));
    case 16:
    case 32:
      return static_cast<int32_t>(TermScore(n, w, EV_SCORE_MAX));
    case 17:
    case 18:
    case 33:
      return EV_SCORE_MAX;
    case 20:
    case 36:
      return static_cast<int32_t>(RatioScore(n, w, EV_SCORE_MAX));
    case 34:
      // The sum row: 65535 occurrences give 655350000, which still fits a signed 32-bit integer.
      // The 8-bit and 16-bit widths have no room for sums and return their maximum for the same
      // mode.
      return static_cast<int32_t>(n) * EV_SCORE_MAX;
    default:
      return 0;
  }
}

ZYN_API uint16_t EvScoreCombine(uint16_t a, uint16_t b) {
  return static_cast<uint16_t>(Combine(a, b, EV_SCORE_MAX));
}

// Merges one term's score into the document's element, reading what is there and writing the
// result back. The vector must already cover the document, as no length is passed to check
// against. TermScore needs n of at least 1 and nothing here filters out 0, so that falls to the
// caller.
ZYN_API void EvScoreStore(void* vector, uint16_t n, const uint16_t* weights, uint32_t document,
                          uint16_t mode, uint8_t width) {
  if (vector == nullptr) return;
  const bool maximum = weights == EV_WEIGHTS_MAXIMUM;
  // The maximum weights move every mode one row down, onto the rows that store the maximum;
  // for the modes whose next row is not listed the maximum is stored all the same.
  const uint32_t w = maximum ? kDefaultWeight : WeightOf(weights, document);
  const uint32_t d = document;
  switch (mode + (maximum ? 1 : 0) + width) {
    case 1:
      SetBit(vector, d, true);
      return;
    case 8: {
      const uint32_t s = TermScore(n, w, EV_BYTE_MAX);
      const uint8_t old = Load<uint8_t>(vector, d);
      // Zero marks an element that has no score yet, and the first score is stored as it stands.
      // Passing the zero to Combine would shrink it, as 0 counts there as a total loss. The wider
      // rows make the same test.
      Store<uint8_t>(vector, d, static_cast<uint8_t>(old != 0 ? Combine(old, s, EV_BYTE_MAX) : s));
      return;
    }
    case 9:
    case 10:
      Store<uint8_t>(vector, d, EV_BYTE_MAX);
      return;
    case 12:
      Store<uint8_t>(vector, d,
                     static_cast<uint8_t>(RatioMerge(n, w, Load<uint8_t>(vector, d), EV_BYTE_MAX)));
      return;
    case 16: {
      const uint32_t s = TermScore(n, w, EV_SCORE_MAX);
      const uint16_t old = Load<uint16_t>(vector, d);
      Store<uint16_t>(vector, d,
                      static_cast<uint16_t>(old != 0 ? Combine(old, s, EV_SCORE_MAX) : s));
      return;
    }
    case 17:
    case 18:
      Store<uint16_t>(vector, d, EV_SCORE_MAX);
      return;
    case 20:
      Store<uint16_t>(
          vector, d,
          static_cast<uint16_t>(RatioMerge(n, w, Load<uint16_t>(vector, d), EV_SCORE_MAX)));
      return;
    case 32: {
      const uint32_t s = TermScore(n, w, EV_SCORE_MAX);
      const int32_t old = Load<int32_t>(vector, d);
      const uint32_t o = static_cast<uint32_t>(std::max(old, 0));
      Store<int32_t>(vector, d, static_cast<int32_t>(old != 0 ? Combine(o, s, EV_SCORE_MAX) : s));
      return;
    }
    case 33:
      Store<int32_t>(vector, d, EV_SCORE_MAX);
      return;
    case 34: {
      // The sum is formed in 64 bits and capped, so an element at 2147480000 that gains 10000 ends
      // at 2147483647 instead of turning negative.
      const int64_t sum = int64_t{Load<int32_t>(vector, d)} + int64_t{n} * EV_SCORE_MAX;
      Store<int32_t>(vector, d, static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX)));
      return;
    }
    case 36: {
      const int32_t old = Load<int32_t>(vector, d);
      // A negative element counts as empty. Cast to unsigned directly, it would look larger than
      // the maximum and RatioMerge would return 10000.
      Store<int32_t>(vector, d,
                     static_cast<int32_t>(
                         RatioMerge(n, w, static_cast<uint32_t>(std::max(old, 0)), EV_SCORE_MAX)));
      return;
    }
    default:
      // A sum with no row of its own leaves the vector untouched under ordinary weights. Under the
      // maximum weights the width alone decides: mode 4 at width 16 adds up to 21, lands here and
      // stores 10000.
      if (!maximum) return;
      switch (width) {
        case 1:
          SetBit(vector, d, true);
          return;
        case 8:
          Store<uint8_t>(vector, d, EV_BYTE_MAX);
          return;
        case 16:
          Store<uint16_t>(vector, d, EV_SCORE_MAX);
          return;
        case 32:
          Store<int32_t>(vector, d, EV_SCORE_MAX);
          return;
        default:
          return;
      }
  }
}

ZYN_API uint16_t EvNearScore(int32_t distance, uint32_t terms, uintptr_t ignored, int mode) {
  (void)ignored;
  int64_t d = distance;
  // In mode 0 the distance is packed, and the largest unit present decides alone: 0x00020305 has 2
  // paragraphs and counts as 200, 0x0305 has 3 sentences and counts as 45, 0x05 counts as 5. In
  // other modes the distance is used as given.
  if (mode == 0) {
    const uint32_t packed = static_cast<uint32_t>(distance);
    const uint32_t paragraphs = packed >> 16, sentences = (packed >> 8) & 0xFF;
    d = paragraphs != 0 ? 100 * int64_t{paragraphs}
                        : (sentences != 0 ? 15 * int64_t{sentences} : (packed & 0xFF));
  }
  // The span is the distance beyond the closest possible placing: two terms at distance 1 give 0
  // and score the full 10000. Fewer than two terms have no distance to judge and score the same.
  const int64_t span = d + 1 - int64_t{terms};
  if (span < 1 || terms < 2) return EV_SCORE_MAX;
  if (span >= 1024) return 0;
  // Thirty-two steps per unit of span keep x below 32768, so its high byte stays within the 128
  // entries of kNearHi. A span of 1 gives e = 16273 and a score of 9932; the score halves about
  // every 102 units.
  const uint32_t x = static_cast<uint32_t>(span) * 32;
  const uint32_t e = static_cast<uint32_t>(kNearLo[x & 255]) * kNearHi[x >> 8] / 65536;
  return static_cast<uint16_t>(e * 40000 / 65536);
}

// Equal widths return at once without copying, so the destination is not filled in that case.
// Elements from first up to end, and none past 65536, are converted; the return value is 0 on
// every path, including null vectors.
ZYN_API int EvVecConvert(Gsv* gsv, const void* source, void* destination, uint32_t first,
                         uint32_t end, int source_width, int destination_width) {
  (void)gsv;
  if (source == nullptr || destination == nullptr || source_width == destination_width) return 0;
  end = std::min<uint32_t>(end, 65536);
  for (uint32_t i = first; i < end; ++i) {
    const int64_t v = Element(source, i, source_width);
    switch (destination_width) {
      case 1:
        if (source_width == 8 || source_width == 16 || source_width == 32)
          SetBit(destination, i, v != 0);
        break;
      case 8: {
        int64_t b = 0;
        // The two wide sources round differently: 7750 becomes 77 from a 32-bit element, which is
        // cut off, and 78 from a 16-bit one, which is rounded. Sums above 10000 become 100.
        if (source_width == 32)
          b = v < 0 ? 0 : (v <= EV_SCORE_MAX ? v / 100 : EV_BYTE_MAX);
        else if (source_width == 16)
          b = std::min<int64_t>((v + 50) / 100, EV_BYTE_MAX);
        else if (source_width == 1)
          b = v != 0 ? EV_BYTE_MAX : 0;
        else
          break;
        // An unlisted source width breaks out of the switch before this store, so the destination
        // element keeps its old value. The other widths work the same way.
        Store<uint8_t>(destination, i, static_cast<uint8_t>(b));
        break;
      }
      case 16: {
        int64_t s = 0;
        if (source_width == 32)
          s = std::clamp<int64_t>(v, 0, EV_SCORE_MAX);
        else if (source_width == 8)
          s = v * 100;
        else if (source_width == 1)
          s = v != 0 ? EV_SCORE_MAX : 0;
        else
          break;
        Store<uint16_t>(destination, i, static_cast<uint16_t>(s));
        break;
      }
      case 32: {
        int64_t s = 0;
        if (source_width == 16)
          s = v;
        else if (source_width == 8)
          s = v * 100;
        else if (source_width == 1)
          s = v != 0 ? EV_SCORE_MAX : 0;
        else
          break;
        Store<int32_t>(destination, i, static_cast<int32_t>(s));
        break;
      }
      default:
        return 0;
    }
  }
  return 0;
}

ZYN_API int EvVecToBits(Gsv* gsv, const void* source, uint8_t* bits, uint32_t first, uint32_t end,
                        int source_width, int destination_width) {
  (void)gsv;
  (void)destination_width;
  if (source == nullptr || bits == nullptr) return 0;
  end = std::min<uint32_t>(end, 65536);
  // Bits are set and not cleared, so the result is added to what the bitmap already holds;
  // EvVecConvert to width 1 overwrites each bit instead.
  for (uint32_t i = first; i < end; ++i)
    if (Element(source, i, source_width) != 0) SetBit(bits, i, true);
  return 0;
}

}  // extern "C"
