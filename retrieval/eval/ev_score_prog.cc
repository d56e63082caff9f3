// The scoring-program interpreter: a stack machine over 16-bit fixed-point scores (A, 32768 =
// 1.0) and doubles (F), run once per candidate document of a range.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <zyn/retrieval.h>

namespace {

// Because 1.0 is a power of two, products of two scores return to scale with a shift by 15.
constexpr uint32_t kOne = 32768;
constexpr int kStack = RET_SCORE_STACK;

// Words of each instruction, by opcode.
constexpr uint8_t kLength[42] = {1, 1, 1, 2, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3,
                                 3, 3, 3, 5, 5, 3, 3, 5, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1};

uint32_t U32(const uint8_t* image, uint32_t at) {
  uint32_t v;
  memcpy(&v, image + at, 4);
  return v;
}

// The product is formed in 64 bits and cut, not rounded: 16384 * 16384 >> 15 = 8192, so 0.5 times
// 0.5 gives 0.25. A weight of 32768 leaves a score as it is.
uint32_t Weigh(uint64_t a, uint32_t w) {
  return static_cast<uint32_t>((a * w) >> 15);
}

// An F value as an integer of the range: NaN is 0, values beyond the range saturate.
int64_t Saturate(double v, double low, double high) {
  // NaN is the one value that differs from itself. This and the range tests must precede the cast,
  // which is undefined for a double the integer cannot hold.
  if (!(v == v)) return 0;
  if (v <= low) return static_cast<int64_t>(low);
  if (v >= high) return static_cast<int64_t>(high);
  return static_cast<int64_t>(v);
}

// a and f are the tops of the two stacks, as and fs hold the entries below them. All offsets count
// from image. Slots and bit cursors are written back into the image, so a run changes it.
struct Machine {
  uint8_t* image;
  uint32_t bit_cursors, bits;  // offset of the cursor array, count
  uint32_t words16, n16;       // offset of the vector-offset array, count
  uint32_t words32, n32;
  uint32_t slots16, ns16;
  uint32_t slots64, ns64;
  const uint16_t* code;
  uint32_t ncode;
  uint32_t a = 0;
  double f = 0;
  uint32_t as[kStack];
  double fs[kStack];
  int an = 0, fn = 0;

  // Saves the register before a load overwrites it. A full stack gives false, which ends the run
  // with kStop. The first load of a program uses up an entry too.
  bool PushA() {
    if (an == kStack) return false;
    as[an++] = a;
    return true;
  }
  bool PushF() {
    if (fn == kStack) return false;
    fs[fn++] = f;
    return true;
  }
  // An empty stack gives 0: a program that pops more than it pushed reads nothing outside.
  uint32_t PopA() { return an > 0 ? as[--an] : 0; }
  double PopF() { return fn > 0 ? fs[--fn] : 0; }

  // A cursor is the image offset of the term's current byte, which covers eight documents; mask
  // picks the document in it. This holds only while AdvanceCursors runs once per candidate byte.
  bool BitTerm(uint32_t t, uint32_t mask) const {
    return (image[U32(image, bit_cursors + 4 * t)] & mask) != 0;
  }
  // The term vectors' places, resolved once per call.
  const uint8_t* base16[RET_SCORE_TERMS];
  const uint8_t* base32[RET_SCORE_TERMS];

  // doc is the document's own position, not its distance from the start of the range, unlike the
  // output. The copy by memcpy allows vectors at odd offsets.
  uint16_t Term16(uint32_t t, uint32_t doc) const {
    uint16_t v;
    memcpy(&v, base16[t] + 2u * doc, 2);
    return v;
  }
  int32_t Term32(uint32_t t, uint32_t doc) const {
    int32_t v;
    memcpy(&v, base32[t] + 4u * doc, 4);
    return v;
  }
  uint16_t Slot16(uint32_t s) const {
    uint16_t v;
    memcpy(&v, image + slots16 + 2 * s, 2);
    return v;
  }
  // Saturates instead of wrapping: 70000 is stored as 65535, so a slot holds scores just below 2.0
  // at most.
  void SetSlot16(uint32_t s, uint32_t v) {
    uint16_t x = static_cast<uint16_t>(v > 65535 ? 65535 : v);
    memcpy(image + slots16 + 2 * s, &x, 2);
  }
  double Slot64(uint32_t s) const {
    double v;
    memcpy(&v, image + slots64 + 8 * s, 8);
    return v;
  }
  void SetSlot64(uint32_t s, double v) { memcpy(image + slots64 + 8 * s, &v, 8); }

  enum Outcome { kWritten, kStop };

  // Runs the stream for one document; out is its element.
  Outcome Run(uint32_t doc, uint32_t mask, uint8_t* out, uint32_t size) {
    // Only the depths are reset; slots keep their values from one document to the next.
    an = fn = 0;
    uint32_t ip = 0;
    for (;;) {
      // Falling off the end is a stop, so a program has to finish with one of the writes 0, 1 or
      // 2.
      if (ip >= ncode) return kStop;
      const uint16_t op = code[ip];
      // Counts the opcode word itself. An opcode not named here takes 3 words, so a new one of
      // another length needs an entry.
      const uint32_t length = op <= 2 || op == 4 || op == 15 || op == 40 || op == 41 ? 1
                              : op == 3                                              ? 2
                              : op == 24 || op == 25 || op == 28 || op == 29         ? 5
                                                                                     : 3;
      // The whole instruction must lie inside the code before its operands are read: opcode 24
      // with only 3 words left stops here.
      if (op > 41 || ip + length > ncode) return kStop;
      // A write must match the element size: a wider one would run past the output.
      if (op <= 2 && size != (op == 0 ? 1u : op == 1 ? 2u : 4u)) return kStop;
      const uint32_t x = length > 1 ? code[ip + 1] : 0;  // n, t or s; the weight of 3
      const uint32_t w = length > 2 ? code[ip + 2] : 0;
      // Two signed words, the whole part and ten-thousandths: 2 and 5000 give 2.5. Both carry the
      // sign, so -2.5 is -2 and -5000.
      const double k = length > 4 ? static_cast<int16_t>(code[ip + 3]) +
                                        static_cast<int16_t>(code[ip + 4]) / 10000.0
                                  : 0;
      // The register is one of the x values to combine, so one fewer is popped; x = 0 acts like 1.
      const uint32_t pops = x > 0 ? x - 1 : 0;
      ip += length;
      switch (op) {
        case 0: {
          // Percent, rounded to nearest by adding half of 32768: a = 164 gives 32784 >> 15 = 1, a
          // = 163 gives 0.
          uint64_t v = (100ull * a + 16384) >> 15;
          *out = static_cast<uint8_t>(v > 255 ? 255 : v);
          return kWritten;
        }
        case 1: {
          // Ten-thousandths, so 1.0 is written as 10000. Scores above about 6.55 saturate.
          uint64_t v = (10000ull * a + 16384) >> 15;
          uint16_t s = static_cast<uint16_t>(v > 65535 ? 65535 : v);
          memcpy(out, &s, 2);
          return kWritten;
        }
        case 2: {
          // Signed ten-thousandths, cut towards zero: f = -0.5 writes -5000 and NaN writes 0.
          int32_t v = static_cast<int32_t>(Saturate(f * 10000.0, INT32_MIN, INT32_MAX));
          memcpy(out, &v, 4);
          return kWritten;
        }
        case 3:
          // A negation with weight: zero turns into x, anything else into zero.
          a = a == 0 ? x : 0;
          break;
        case 5:
        case 6:
          // Minimum of x values. An entry missing from the stack counts as 0 and so makes the
          // result 0. Opcode 6 is the same without the weight.
          for (uint32_t i = 0; i < pops; ++i) {
            uint32_t v = PopA();
            if (v < a) a = v;
          }
          if (op == 5) a = Weigh(a, w);
          break;
        case 7:
        case 8:
          for (uint32_t i = 0; i < pops; ++i) {
            uint32_t v = PopA();
            if (v > a) a = v;
          }
          if (op == 7) a = Weigh(a, w);
          break;
        case 9:
        case 10: {
          // Mean over x, with missing entries counted as 0. Example: 32768 and 16384 sum to 49152,
          // halved 24576, which is 0.75. The 64-bit sum cannot overflow here.
          uint64_t sum = a;
          for (uint32_t i = 0; i < pops; ++i) sum += PopA();
          a = static_cast<uint32_t>(sum / (x > 0 ? x : 1));
          if (op == 9) a = Weigh(a, w);
          break;
        }
        case 11:
        case 12: {
          // p is the product of the complements, and the result is 1 - p. Two scores of 16384 give
          // p = 8192 and the result 24576. A score of 1.0 or more has complement 0, which keeps
          // the unsigned subtraction from wrapping.
          uint64_t p = a < kOne ? kOne - a : 0;
          for (uint32_t i = 0; i < pops; ++i) {
            uint32_t v = PopA();
            if (v != 0) p = (p * (v < kOne ? kOne - v : 0)) >> 15;
          }
          a = static_cast<uint32_t>(kOne - p);
          if (op == 11) a = Weigh(a, w);
          break;
        }
        case 13:
          a = Weigh(a, w);
          break;
        case 16:
        case 17: {
          // Values past the cap are still popped, so that the stack stays aligned.
          uint64_t sum = a;
          for (uint32_t i = 0; i < pops; ++i) {
            uint32_t v = PopA();
            if (sum <= kOne) sum += v;
          }
          a = static_cast<uint32_t>(sum > kOne ? kOne : sum);
          if (op == 16) a = Weigh(a, w);
          break;
        }
        case 18:
        case 19:
          // Product of x values. Once a is 0 the multiplication is skipped, but the pops go on to
          // keep the stack aligned.
          for (uint32_t i = 0; i < pops; ++i) {
            uint32_t v = PopA();
            if (a != 0) a = Weigh(a, v);
          }
          if (op == 18) a = Weigh(a, w);
          break;
        case 20:
          a = Weigh(a < kOne ? kOne - a : 0, w);
          break;
        case 21:
          a = a < kOne ? kOne - a : 0;
          break;
        case 22:
          if (a != 0) a = w;
          break;
        case 23:
          if (a != 0) a = kOne;
          break;
        case 24:
        case 25:
          for (uint32_t i = 0; i < pops; ++i) f += PopF();
          // Logistic function of the sum plus the offset k: a sum of 0 with k = 0 gives 0.5, and w
          // = 16384 halves that to 0.25.
          f = (op == 24 ? w / 32768.0 : 1.0) / (1.0 + exp(-(f + k)));
          break;
        case 26:
        case 27:
          f = log(f + 1.0);
          if (op == 26) f = f * w / 32768.0;
          break;
        case 28:
        case 29:
          f = f * k;
          if (op == 28) f = f * w / 32768.0;
          break;
        case 30:
        case 31:
        case 32: {
          // The index is checked before the push and before any vector is read; x comes straight
          // from the program.
          if ((op == 30 && x >= bits) || (op == 31 && x >= n16) || (op == 32 && x >= n32))
            return kStop;
          if (!PushA()) return kStop;
          if (op == 30) {
            a = BitTerm(x, mask) ? w : 0;
          } else if (op == 31) {
            uint32_t v = Term16(x, doc);
            // Vector values are ten-thousandths: 5000 becomes 16384 before weighting. Values above
            // 10000 are not capped, unlike in the 32-bit case below.
            a = v == 0 ? 0 : Weigh(uint64_t{v} * kOne / 10000, w);
          } else {
            int32_t v = Term32(x, doc);
            // The sign is tested before the cast, as a negative value would become a huge unsigned
            // one.
            a = v <= 0 ? 0 : v > 10000 ? w : Weigh(uint64_t(v) * kOne / 10000, w);
          }
          break;
        }
        case 33:
        case 34:
        case 35: {
          if ((op == 33 && x >= bits) || (op == 34 && x >= n16) || (op == 35 && x >= n32))
            return kStop;
          if (!PushF()) return kStop;
          if (op == 33) {
            f = BitTerm(x, mask) ? w / 32768.0 : 0;
          } else {
            // Here negative values survive: -5000 with weight 32768 loads -0.5.
            double v = op == 34 ? Term16(x, doc) : Term32(x, doc);
            f = v == 0 ? 0 : (v / 10000.0) * (w / 32768.0);
          }
          break;
        }
        case 36:
          if (x >= ns16) return kStop;
          // The slot gets the unweighted score; the weight applies only to what stays in the
          // register.
          SetSlot16(x, a);
          a = Weigh(a, w);
          break;
        case 37:
          if (x >= ns16 || !PushA()) return kStop;
          a = Weigh(Slot16(x), w);
          break;
        case 38:
          if (x >= ns64) return kStop;
          SetSlot64(x, f);
          f = f * w / 32768.0;
          break;
        case 39:
          if (x >= ns64 || !PushF()) return kStop;
          f = Slot64(x) * w / 32768.0;
          break;
        case 40:
          if (!PushF()) return kStop;
          // Moves a value between stacks: f must take a before the pop replaces it.
          f = a / 32768.0;
          a = PopA();
          break;
        case 41:
          if (!PushA()) return kStop;
          // Clamped to 0 to 1.0, with NaN as 0, before the cast: f = 0.5 gives 16384.
          a = f <= 0 || !(f == f) ? 0 : f > 1 ? kOne : static_cast<uint32_t>(f * 32768.0);
          f = PopF();
          break;
        default:  // 4, 14 and 15: nothing
          break;
      }
    }
  }

  void AdvanceCursors() {
    // One byte further for each bit term, that is eight documents. The new offsets are stored in
    // the image and outlive the call.
    for (uint32_t t = bits; t-- > 0;) {
      uint32_t c = U32(image, bit_cursors + 4 * t) + 1;
      memcpy(image + bit_cursors + 4 * t, &c, 4);
    }
  }
};

// The machine of the running thread (its stacks and term places are large for a task's stack);
// its address is taken once per call, not per access.
__attribute__((noinline)) Machine* ThreadMachine() {
  static thread_local Machine machine;
  return &machine;
}

}  // namespace

// Returns 0 when the range is written, 1 when a program stopped, and -2 for bad arguments or
// image. After a stop the elements from that document on are not written. The lowest bit of the
// first candidate byte stands for document first.
extern "C" ZYN_API int RetScoreProg(void* image, void* output, const uint8_t* candidates,
                                    uint16_t first, uint16_t count, uint8_t width) {
  if (image == nullptr || output == nullptr || candidates == nullptr) return -2;
  if (width != 8 && width != 16 && width != 32) return -2;
  const uint32_t size = width >> 3;
  Machine& m = *ThreadMachine();
  m.image = static_cast<uint8_t*>(image);
  m.bit_cursors = U32(m.image, 0);
  m.bits = U32(m.image, 4);
  m.words16 = U32(m.image, 8);
  m.n16 = U32(m.image, 12);
  m.words32 = U32(m.image, 16);
  m.n32 = U32(m.image, 20);
  m.slots16 = U32(m.image, 32);
  m.ns16 = U32(m.image, 36);
  m.slots64 = U32(m.image, 40);
  m.ns64 = U32(m.image, 44);
  // The code is read directly as 16-bit words, not through memcpy, so its offset must be even.
  if (U32(m.image, 48) & 1) return -2;
  // Has to come before the loops below, which fill arrays of RET_SCORE_TERMS places.
  if (m.n16 > RET_SCORE_TERMS || m.n32 > RET_SCORE_TERMS) return -2;
  for (uint32_t t = 0; t < m.n16; ++t) m.base16[t] = m.image + U32(m.image, m.words16 + 4 * t);
  for (uint32_t t = 0; t < m.n32; ++t) m.base32[t] = m.image + U32(m.image, m.words32 + 4 * t);
  m.code = reinterpret_cast<const uint16_t*>(m.image + U32(m.image, 48));
  m.ncode = U32(m.image, 52);
  auto* out = static_cast<uint8_t*>(output);
  const uint8_t* cand = candidates;
  // Computed in 32 bits, since first + count may exceed 65535.
  const uint32_t end = uint32_t{first} + count;
  uint32_t position = first;
  uint32_t mask = 1;
  while (position < end) {
    // Eight non-candidates at once, only on a byte boundary and with eight documents left, so that
    // the clear stays within the output. A shorter tail goes bit by bit.
    if (mask == 1 && position + 8 <= end && *cand == 0) {
      memset(out, 0, 8 * size);
      out += 8 * size;
      position += 8;
      m.AdvanceCursors();
      ++cand;
      continue;
    }
    if ((*cand & mask) == 0) {
      memset(out, 0, size);
    } else if (m.Run(position, mask, out, size) == Machine::kStop) {
      return 1;
    }
    out += size;
    ++position;
    mask <<= 1;
    // The candidate byte and the bit cursors move together; otherwise BitTerm would read another
    // document's bit.
    if (mask == 0x100) {
      ++cand;
      m.AdvanceCursors();
      mask = 1;
    }
  }
  return 0;
}
