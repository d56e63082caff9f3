// Compiling: subset construction from the definitions' automaton, and the matching tables.
//
// The states are numbered as the stored form expects them, so that a lexer compiled here and
// saved reads the same everywhere: first the line-start automaton (its start state is the closure
// of the definitions' start with the line-start condition passable), then the mid-line automaton
// (the same without it), both in one list. Each automaton processes its states in list order and,
// per state, the byte values ascending; a target set equal to that of a state of the same
// automaton reuses that state, any other is appended to the list.
//
// Sets are sorted arrays of node numbers in one pool, found again through a hash index per
// automaton. Per state, the targets of all bytes are gathered first; a byte whose raw targets
// equal those of the byte before it shares that byte's state without a second closure, which
// makes classes such as [a-z] cost one closure instead of 26.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <zyn/heap.h>
#include <zyn/task.h>
#include "runtime/lexer/lex_internal.h"

namespace zyn_lex {
namespace {

constexpr uint32_t kYieldEvery = 75;  // states processed between yields to other tasks
// Sets of all states together hold at most this many node numbers (1 GB); beyond it compiling
// fails as out of memory rather than taking the machine's.
constexpr size_t kMaxPoolEntries = size_t{1} << 28;

uint64_t HashSet(const uint32_t* set, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (size_t i = 0; i < n; ++i) {
    h ^= set[i];
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

struct Builder {
  Gsv* gsv;
  const LexNfa* nfa;
  // Byte values of each class, and where each class's values begin.
  std::vector<uint8_t> class_bytes;
  std::vector<uint32_t> class_first;
  // States: their sets in pool (set_first[s] to set_first[s + 1]), tokens, flags, ranges.
  std::vector<uint32_t> pool;
  std::vector<uint32_t> set_first;
  std::vector<uint64_t> set_hash;
  std::vector<uint16_t> tokens;
  std::vector<uint8_t> flags;
  std::vector<uint32_t> range_first;
  std::vector<LexRange> ranges;
  // The index of the automaton being built: state + 1 per slot, 0 empty.
  std::vector<uint32_t> index;
  uint32_t indexed = 0;
  // Closure work.
  std::vector<uint32_t> mark;
  uint32_t stamp = 0;
  std::vector<uint32_t> stack;
  std::vector<uint32_t> closure;
  bool line_start = true;

  uint32_t States() const { return static_cast<uint32_t>(tokens.size()); }

  void ClassBytes() {
    class_first.resize(nfa->class_count + 1);
    for (uint32_t c = 0; c < nfa->class_count; ++c) {
      class_first[c] = static_cast<uint32_t>(class_bytes.size());
      for (int v = 0; v < 256; ++v)
        if (nfa->classes[c].bits[v >> 3] & (1u << (v & 7)))
          class_bytes.push_back(static_cast<uint8_t>(v));
    }
    class_first[nfa->class_count] = static_cast<uint32_t>(class_bytes.size());
  }

  // The closure of the nodes in kernel, sorted, into closure.
  void Closure(const uint32_t* kernel, size_t n) {
    if (++stamp == 0) {
      std::fill(mark.begin(), mark.end(), 0);
      stamp = 1;
    }
    closure.clear();
    stack.assign(kernel, kernel + n);
    while (!stack.empty()) {
      uint32_t k = stack.back();
      stack.pop_back();
      if (mark[k] == stamp) continue;
      mark[k] = stamp;
      closure.push_back(k);
      const LexNode& node = nfa->nodes[k];
      if (node.cls != kNone) continue;
      if (node.cond == kLineStart && !line_start) continue;
      if (node.out1 != kNone && mark[node.out1] != stamp) stack.push_back(node.out1);
      if (node.out2 != kNone && mark[node.out2] != stamp) stack.push_back(node.out2);
    }
    std::sort(closure.begin(), closure.end());
  }

  void Reindex(size_t capacity) {
    index.assign(capacity, 0);
    indexed = 0;
  }

  // Adds state s to the index of the current automaton.
  void Index(uint32_t s) {
    if (2 * (indexed + 1) > index.size()) {
      std::vector<uint32_t> old;
      old.swap(index);
      index.assign(old.size() * 2, 0);
      size_t mask = index.size() - 1;
      for (uint32_t e : old) {
        if (e == 0) continue;
        size_t slot = set_hash[e - 1] & mask;
        while (index[slot] != 0) slot = (slot + 1) & mask;
        index[slot] = e;
      }
    }
    size_t mask = index.size() - 1;
    size_t slot = set_hash[s] & mask;
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = s + 1;
    ++indexed;
  }

  // The state whose set is closure, made when new: 0 and *state, or the reported code.
  int Intern(uint32_t* state) {
    uint64_t h = HashSet(closure.data(), closure.size());
    size_t mask = index.size() - 1;
    for (size_t slot = h & mask; index[slot] != 0; slot = (slot + 1) & mask) {
      uint32_t s = index[slot] - 1;
      if (set_hash[s] != h) continue;
      size_t n = set_first[s + 1] - set_first[s];
      if (n == closure.size() &&
          std::equal(closure.begin(), closure.end(), pool.begin() + set_first[s])) {
        *state = s;
        return 0;
      }
    }
    if (States() >= LEX_MAX_STATES) return Fail(gsv, LEX_E_LIMIT, "states", LEX_MAX_STATES);
    if (pool.size() + closure.size() > kMaxPoolEntries) return Fail(gsv, LEX_E_NOMEM);
    uint32_t s = States();
    pool.insert(pool.end(), closure.begin(), closure.end());
    set_first.push_back(static_cast<uint32_t>(pool.size()));
    set_hash.push_back(h);
    // The state accepts the definition given first among its accepting nodes.
    uint16_t best = kNeverChosen;
    uint16_t token = LEX_NO_TOKEN;
    uint8_t flag = 0;
    for (uint32_t k : closure) {
      const LexNode& node = nfa->nodes[k];
      if (node.priority != 0 && node.priority < best) {
        best = node.priority;
        token = node.token;
        flag = node.cond == kLineEnd ? kStateLineEnd : 0;
      }
    }
    tokens.push_back(token);
    flags.push_back(flag);
    Index(s);
    *state = s;
    return 0;
  }

  // Builds one automaton from the definitions' start; 0 and its start state, or the code.
  int Automaton(bool allow_line_start, uint32_t* start) {
    line_start = allow_line_start;
    Reindex(64);
    uint32_t root = nfa->start;
    Closure(&root, 1);
    int r = Intern(start);
    if (r != 0) return r;
    std::vector<uint32_t> targets[256];
    std::vector<uint32_t> kernel;
    uint32_t processed = 0;
    for (uint32_t s = *start; s < States(); ++s) {
      if (++processed % kYieldEvery == 0) TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr);
      for (auto& t : targets) t.clear();
      for (uint32_t i = set_first[s]; i < set_first[s + 1]; ++i) {
        const LexNode& node = nfa->nodes[pool[i]];
        if (node.cls == kNone) continue;
        for (uint32_t b = class_first[node.cls]; b < class_first[node.cls + 1]; ++b)
          targets[class_bytes[b]].push_back(node.out1);
      }
      uint32_t previous = kNone;
      for (int v = 0; v < 256; ++v) {
        uint32_t target = kNone;
        if (!targets[v].empty()) {
          if (v > 0 && previous != kNone && targets[v] == targets[v - 1]) {
            target = previous;
          } else {
            Closure(targets[v].data(), targets[v].size());
            r = Intern(&target);
            if (r != 0) return r;
          }
        }
        if (target != kNone) {
          LexRange* last = ranges.size() > range_first[s] ? &ranges.back() : nullptr;
          if (last != nullptr && last->target == target && last->last + 1 == v)
            last->last = static_cast<uint8_t>(v);
          else
            ranges.push_back(LexRange{static_cast<uint8_t>(v), static_cast<uint8_t>(v), target});
        }
        previous = target;
      }
      range_first.push_back(static_cast<uint32_t>(ranges.size()));
    }
    return 0;
  }

  int Build(LexDfa** out) {
    ClassBytes();
    mark.assign(nfa->node_count, 0);
    set_first.push_back(0);
    range_first.push_back(0);
    uint32_t line_start_state = 0, mid_line_state = 0;
    int r = Automaton(true, &line_start_state);
    if (r == 0) r = Automaton(false, &mid_line_state);
    if (r != 0) return r;
    return MakeDfa(gsv, States(), range_first.data(), ranges.data(), tokens.data(), flags.data(),
                   line_start_state, mid_line_state, out);
  }
};

uint64_t HashColumn(const uint16_t* table, uint32_t states, uint32_t width, uint32_t column) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint32_t s = 0; s < states; ++s) {
    h ^= table[static_cast<size_t>(s) * width + column];
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return h;
}

bool SameColumn(const uint16_t* table, uint32_t states, uint32_t width, uint32_t a, uint32_t b) {
  for (uint32_t s = 0; s < states; ++s)
    if (table[static_cast<size_t>(s) * width + a] != table[static_cast<size_t>(s) * width + b])
      return false;
  return true;
}

}  // namespace

int BuildDfa(Gsv* gsv, const LexNfa* nfa, LexDfa** out) {
  *out = nullptr;
  try {
    Builder b;
    b.gsv = gsv;
    b.nfa = nfa;
    return b.Build(out);
  } catch (const std::bad_alloc&) {
    return Fail(gsv, LEX_E_NOMEM);
  }
}

int MakeDfa(Gsv* gsv, uint32_t states, const uint32_t* range_first, const LexRange* ranges,
            const uint16_t* tokens, const uint8_t* flags, uint32_t line_start, uint32_t mid_line,
            LexDfa** out) {
  *out = nullptr;
  try {
    // Bytes between two range boundaries behave alike in every state: one column each.
    bool cut[257] = {};
    cut[0] = true;
    for (uint32_t i = 0; i < range_first[states]; ++i) {
      cut[ranges[i].first] = true;
      cut[ranges[i].last + 1] = true;
    }
    uint8_t interval[256];
    uint32_t width = 0;
    for (int v = 0; v < 256; ++v) {
      if (cut[v] && v > 0) ++width;
      interval[v] = static_cast<uint8_t>(width);
    }
    ++width;
    std::vector<uint16_t> wide(static_cast<size_t>(states) * width, kNoState);
    for (uint32_t s = 0; s < states; ++s)
      for (uint32_t i = range_first[s]; i < range_first[s + 1]; ++i)
        for (int v = ranges[i].first; v <= ranges[i].last; ++v)
          wide[static_cast<size_t>(s) * width + interval[v]] =
              static_cast<uint16_t>(ranges[i].target);
    // Columns equal in every state merge into one class.
    std::vector<uint32_t> class_of(width);
    std::vector<uint32_t> representative;
    std::vector<uint64_t> hashes;
    for (uint32_t c = 0; c < width; ++c) {
      uint64_t h = HashColumn(wide.data(), states, width, c);
      uint32_t found = kNone;
      for (uint32_t k = 0; k < representative.size() && found == kNone; ++k)
        if (hashes[k] == h && SameColumn(wide.data(), states, width, representative[k], c))
          found = k;
      if (found == kNone) {
        found = static_cast<uint32_t>(representative.size());
        representative.push_back(c);
        hashes.push_back(h);
      }
      class_of[c] = found;
    }
    const uint32_t classes = static_cast<uint32_t>(representative.size());
    const uint32_t stride = classes + kRowTargets;
    const size_t bytes = DfaBytes(states, classes);
    auto* d = static_cast<LexDfa*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR | HEAP_NO_ZERO));
    if (d == nullptr) return Fail(gsv, LEX_E_NOMEM);
    d->size = static_cast<uint32_t>(bytes);
    d->states = states;
    d->classes = classes;
    d->stride = stride;
    d->line_start = line_start * stride;
    d->mid_line = mid_line * stride;
    for (int v = 0; v < 256; ++v) d->classmap[v] = static_cast<uint8_t>(class_of[interval[v]]);
    uint32_t* rows = DfaRows(d);
    const uint32_t lf = d->classmap[static_cast<unsigned char>('\n')];
    for (uint32_t s = 0; s < states; ++s) {
      uint32_t* row = rows + static_cast<size_t>(s) * stride;
      const uint16_t* targets = wide.data() + static_cast<size_t>(s) * width;
      row[0] = tokens[s] | ((flags[s] & kStateLineEnd) ? kHeadLineEnd : 0u);
      uint16_t on_lf = targets[representative[lf]];
      row[1] = on_lf != kNoState && (flags[on_lf] & kStateLineEnd) ? tokens[on_lf] : LEX_NO_TOKEN;
      for (uint32_t k = 0; k < classes; ++k) {
        uint16_t t = targets[representative[k]];
        row[kRowTargets + k] = t == kNoState               ? kNoRow
                               : tokens[t] != LEX_NO_TOKEN ? (t * stride) | kAccepts
                                                           : t * stride;
      }
    }
    *out = d;
    return 0;
  } catch (const std::bad_alloc&) {
    return Fail(gsv, LEX_E_NOMEM);
  }
}

}  // namespace zyn_lex
