// Saved sets: the empty set's bytes, a store that loads and stores back to the same bytes, a set
// that evaluates as before after loading, the callback's data at its places, damaged streams,
// paths that cannot be opened, and a store that fails keeping the previous file.
#include <stdio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

// A stream over a byte string: writes append, reads take from a position; a write budget makes
// writes fail after that many bytes.
struct Memory {
  PrfStream stream{};
  std::string bytes;
  size_t at = 0;
  size_t budget = SIZE_MAX;
  // The handle points to this very object, so a copied Memory would still read and write the first
  // one. Tests that need a changed stream make a new Memory and copy only bytes.
  Memory() {
    stream.size = sizeof stream;
    stream.version = ZYN_VERSION;
    stream.name = "memory";
    stream.handle = this;
    // A lambda without captures converts to the plain function pointer the stream wants; the
    // object comes in through the handle.
    stream.write = [](void* h, void* data, int32_t n) -> int32_t {
      auto* m = static_cast<Memory*>(h);
      // A write that would pass the budget is refused whole, so bytes never holds part of a
      // record.
      if (m->bytes.size() + static_cast<size_t>(n) > m->budget) return -1;
      m->bytes.append(static_cast<const char*>(data), static_cast<size_t>(n));
      return n;
    };
    stream.read = [](void* h, void* data, int32_t n) -> int32_t {
      auto* m = static_cast<Memory*>(h);
      // A read may return less than asked: with 10 bytes left, a request for 16 gives 10 and the
      // next one gives -1. The end is reported as -1, not 0.
      const size_t take = std::min(static_cast<size_t>(n), m->bytes.size() - m->at);
      if (take == 0) return -1;
      memcpy(data, m->bytes.data() + m->at, take);
      m->at += take;
      return static_cast<int32_t>(take);
    };
  }
};

// Builds a tag as it stands in the stream: a two-byte length, low byte first, that counts the
// closing zero, then the text and that zero. "ZynPrfQtab" becomes 11, 0, ten letters and 0, 13
// bytes in all. Only the low length byte is filled, which limits this helper to short tags.
std::string Tag(const char* t) {
  std::string s;
  s += static_cast<char>(strlen(t) + 1);
  s += '\0';
  s += t;
  s += '\0';
  return s;
}

std::string Zeros(size_t n) {
  return std::string(n, '\0');
}

// Stores the fixture's set into a Memory, loads it into a second set and compares the two. Sets
// from NewSet belong to the test, which frees each of them itself.
class PersistTest : public ProfileTest {
 protected:
  int Store(PrfSet* s, Memory* m, PrfPersistFn callback = nullptr) {
    ZynPrfPersistArg a{sizeof a, ZYN_VERSION, &m->stream, nullptr, 0, callback};
    return ZynPrfPersistStore(s, &a);
  }
  int Load(PrfSet* s, Memory* m, PrfPersistFn callback = nullptr) {
    // Rewinding here lets one Memory be loaded many times, also right after it was written.
    m->at = 0;
    ZynPrfPersistArg a{sizeof a, ZYN_VERSION, &m->stream, nullptr, 0, callback};
    return ZynPrfPersistLoad(s, &a);
  }
  PrfSet* NewSet() {
    ZynPrfNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.session = session;
    r.parser = PRF_PARSER_NATIVE;
    PrfSet* s = nullptr;
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns one; a
    // failure is noted here and the null set passed on.
    EXPECT_EQ(ZynPrfNew(&s, &r), 0);
    return s;
  }
  // Runs the words as one document and returns the value and score of each result, in the order of
  // the result. An equal list from two sets means that they matched the same queries alike.
  std::vector<std::pair<uint32_t, uint32_t>> Evaluate(PrfSet* s,
                                                      const std::vector<std::string>& words) {
    // The vector gets its full size at once, because pointers to its elements are collected below
    // and would dangle if it grew.
    std::vector<ZynToken> tokens(words.size() + 1);
    std::vector<ZynToken*> p;
    for (size_t i = 0; i < words.size(); ++i) {
      tokens[i].type = TOKEN_WORD;
      // The token only points into the caller's string, so words has to live until the evaluation
      // is over.
      tokens[i].payload1 = reinterpret_cast<uintptr_t>(words[i].c_str());
      // The length includes the closing zero: "beta" has 5.
      tokens[i].length = static_cast<int32_t>(words[i].size()) + 1;
    }
    tokens.back().type = TOKEN_EOF;
    for (ZynToken& t : tokens) p.push_back(&t);
    ZynDocArg d{};
    d.size = sizeof d;
    d.version = ZYN_VERSION;
    d.kind = ZYN_DOC_TOKENS;
    d.value = p.data();
    // The count includes the end token, so two words give 3.
    d.count = static_cast<uint32_t>(p.size());
    ZynPrfDocEvalArg a{sizeof a, ZYN_VERSION, &d, nullptr, 0, 0};
    PrfResult* r = nullptr;
    EXPECT_EQ(ZynPrfDocEvaluate(s, &r, &a), 0);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The pairs are copied out before the result is freed.
    for (uint32_t i = 0; r != nullptr && i < r->count; ++i)
      out.emplace_back(r->entries[i].value, r->entries[i].score);
    if (r != nullptr) {
      EXPECT_EQ(ZynPrfDocResultFree(r), 0);
    }
    return out;
  }
  // The value is what Evaluate later returns for this query, so tests can name a match by number
  // without keeping its pointer.
  void AddValued(const char* text, uint32_t value) {
    ZynPrfQryNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.text = text;
    r.parser = PRF_PARSER_NATIVE;
    r.value = value;
    EXPECT_EQ(ZynPrfQryNew(set, nullptr, &r), 0) << text;
  }
  // Covers a bare word, a phrase, the stem, soundex and wildcard leaves, a negation, a zone and a
  // distance, so that a stored set holds many kinds of node.
  void AddMix() {
    AddValued("\"alpha\"", 1);
    AddValued("(Phrase \"alpha\", \"beta\")", 2);
    AddValued("(Or 'running', @smith@, %gam*%)", 3);
    AddValued("(And \"alpha\", !\"omega\")", 4);
    AddValued("TITLE:\"beta\"", 5);
    AddValued("(Near/4 \"alpha\", \"delta\")", 6);
    AddValued("", 7);
  }
};

TEST_F(PersistTest, TheEmptySetsBytes) {
  Memory m;
  ASSERT_EQ(Store(set, &m), 0);
  std::string golden;
  // The header is 13 bytes long: two of length, seven of name with its zero, and the version word
  // at offset 9. Other tests rely on these places. The lengths are passed to std::string because
  // the literals contain zeros.
  golden += std::string("\x07\x00", 2) + "zynprf" + '\0' + std::string("\x41\x02\x00\x00", 4);
  golden += Zeros(32);
  golden += Tag("ZynPrfQtab") + Zeros(4);
  // These four bytes are 128, low byte first, the data size of a set without queries.
  golden += Tag("ZynPrfNtab") + std::string("\x80\x00\x00\x00", 4) + Zeros(12);
  golden += Tag("ZynPrfLtab") + Zeros(24 + 8);
  golden += Tag("ZynPrfFtab") + Zeros(8);
  EXPECT_EQ(m.bytes, golden);
  PrfSet* loaded = NewSet();
  EXPECT_EQ(Load(loaded, &m), 0);
  EXPECT_EQ(loaded->queries, 0u);
  EXPECT_EQ(ZynPrfFree(loaded), 0);
}

TEST_F(PersistTest, StoreLoadStoreGivesTheSameBytesAndTheSameResults) {
  AddMix();
  Remove(Add("\"gone\""));  // a hole the store compacts
  Memory first;
  ASSERT_EQ(Store(set, &first), 0);
  PrfSet* loaded = NewSet();
  ASSERT_EQ(Load(loaded, &first), 0);
  EXPECT_EQ(loaded->queries, set->queries);
  Memory second;
  ASSERT_EQ(Store(loaded, &second), 0);
  // Equal bytes show that nothing in the stream depends on memory addresses or on holes left by
  // removed queries.
  EXPECT_EQ(first.bytes, second.bytes);
  // The documents reach different parts of the mix: "omega" blocks the negated And, "runs" and
  // "smyth" need the stem and soundex leaves, and "alpha" and "delta" stand two words apart,
  // within Near/4.
  for (const std::vector<std::string>& doc : {std::vector<std::string>{"alpha", "beta"},
                                              {"alpha", "omega"},
                                              {"runs", "smyth"},
                                              {"gamma", "x", "alpha", "y", "delta"},
                                              {"nothing"}})
    EXPECT_EQ(Evaluate(loaded, doc), Evaluate(set, doc));
  EXPECT_EQ(ZynPrfFree(loaded), 0);
}

TEST_F(PersistTest, FieldTestsReloadAndEvaluate) {
  AddValued("(Or [TITLE = \"x\"], \"q\")", 9);
  Memory m;
  ASSERT_EQ(Store(set, &m), 0);
  PrfSet* loaded = NewSet();
  ASSERT_EQ(Load(loaded, &m), 0);
  PrfQry* q = nullptr;
  // The pool is walked by position until it gives null; the kind tells an entry that holds a query
  // from others.
  for (int32_t i = 0; (q = static_cast<PrfQry*>(PrfPoolAt(loaded->pools[kPoolQry], i))) != nullptr;
       ++i)
    if (q->node.kind == PRF_KIND_QUERY) break;
  ASSERT_NE(q, nullptr);
  // The field's constant keeps its lower case while the plain word comes back in upper case, just
  // as the text compiled.
  EXPECT_EQ(NodeNotation(gsv, q->node.children->child), "Or([TITLE = \"x\"],\"Q\")");
  EXPECT_EQ(ZynPrfFree(loaded), 0);
}

// Writes 8 bytes for the set and the value for each query; reads them back.
struct Tape {
  static int Write(PrfSet*, PrfStream* s, PrfQry* q, uintptr_t value) {
    // A null query means that the set's own data is wanted, which comes once. The eight letters go
    // out without a closing zero.
    if (q == nullptr) return s->write(s->handle, const_cast<char*>("setdata!"), 8) == 8 ? 0 : -1;
    // Multiplying by 10 makes the source visible: a loaded 30 can come only from the callback,
    // since the query itself held 3.
    uint32_t v = static_cast<uint32_t>(value) * 10;
    return s->write(s->handle, &v, 4) == 4 ? 0 : -1;
  }
  // Tells the set's call from those for queries while reading. It is shared by all loads, so a
  // test must set it to 1 before each one.
  static int first;
  static int Read(PrfSet*, PrfStream* s, PrfQry*, uintptr_t where) {
    // The last argument is the address where the loaded value belongs, so the callback writes
    // through it.
    auto* out = reinterpret_cast<uint32_t*>(where);
    if (first) {
      first = 0;
      char b[8];
      // A short read or other contents must end the load; going on would shift everything that
      // follows in the stream.
      if (s->read(s->handle, b, 8) != 8 || memcmp(b, "setdata!", 8) != 0) return -1;
      *out = 77;
      return 0;
    }
    return s->read(s->handle, out, 4) == 4 ? 0 : -1;
  }
};
int Tape::first = 1;

TEST_F(PersistTest, CallbackDataAtItsPlaces) {
  AddValued("\"a\"", 3);
  AddValued("\"b\"", 5);
  Memory m;
  ASSERT_EQ(Store(set, &m, Tape::Write), 0);
  // The set's data stands at offset 13, directly after the header of 2 + 7 + 4 bytes.
  EXPECT_EQ(m.bytes.substr(13, 8), "setdata!");
  Memory plain;
  ASSERT_EQ(Store(set, &plain), 0);
  // Only the set's 8 bytes are extra. The 4 bytes written for a query take the place of its own
  // stored value, so they add nothing.
  EXPECT_EQ(m.bytes.size(), plain.bytes.size() + 8);
  PrfSet* loaded = NewSet();
  Tape::first = 1;
  ASSERT_EQ(Load(loaded, &m, Tape::Read), 0);
  EXPECT_EQ(loaded->value, 77u);
  std::vector<uint32_t> values;
  for (uint32_t v : {0, 1}) {
    auto* q = static_cast<PrfQry*>(PrfPoolAt(loaded->pools[kPoolQry], static_cast<int32_t>(v)));
    values.push_back(q->value);
  }
  // Which query loads into which position is not what is tested, so the values are sorted before
  // comparing.
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<uint32_t>{30, 50}));
  EXPECT_EQ(ZynPrfFree(loaded), 0);
}

TEST_F(PersistTest, DamagedStreamsAreRefused) {
  AddMix();
  Memory good;
  ASSERT_EQ(Store(set, &good), 0);
  // The search finds the tag's first letter, past its length bytes. Ten letters and a zero follow,
  // so the table's data starts 11 bytes further on.
  const size_t qtab = good.bytes.find("ZynPrfQtab");
  const size_t ntab = good.bytes.find("ZynPrfNtab");
  struct Case {
    const char* what;
    // Just one byte is changed in each case. The data size fills offsets 11 to 14 after the tag's
    // start, low byte first, so 0x7F at 14 turns it into some two thousand million.
    size_t at;
    char value;
  } cases[] = {
      {"version word", 9, 0x42},
      {"magic", 3, 'X'},
      {"page count", 16, 0x7F},
      {"query tag", qtab + 2, 'z'},
      {"query kind", qtab + 15, 9},
      {"data size", ntab + 14, 0x7F},
      {"link count", ntab + 15, 0x7F},
      {"first link's child", ntab + 22, 0x7F},
      {"first link's sibling", ntab + 23, 0x55},
  };
  for (const Case& c : cases) {
    Memory bad;
    bad.bytes = good.bytes;
    // An offset past the end would write outside the string, so the case stops here.
    ASSERT_LT(c.at, bad.bytes.size()) << c.what;
    bad.bytes[c.at] = c.value;
    PrfSet* s = NewSet();
    EXPECT_EQ(Load(s, &bad), PRF_E_LOAD) << c.what;
    // A refused load must leave the set empty, with no queries or links from the part read before
    // the damage.
    EXPECT_EQ(s->queries, 0u) << c.what;
    EXPECT_EQ(PrfPoolCount(s->pools[kPoolLink]), 0u) << c.what;
    EXPECT_EQ(ZynPrfFree(s), 0);
  }
  // The cuts give no bytes, an end inside the header, an end in the middle and a stream short by
  // one byte. Even that last one must be refused.
  for (size_t cut : {size_t{0}, size_t{5}, good.bytes.size() / 2, good.bytes.size() - 1}) {
    Memory bad;
    bad.bytes = good.bytes.substr(0, cut);
    PrfSet* s = NewSet();
    EXPECT_EQ(Load(s, &bad), PRF_E_LOAD) << cut;
    EXPECT_EQ(ZynPrfFree(s), 0);
  }
  // A set that holds queries is not loaded into.
  EXPECT_EQ(Load(set, &good), ZYN_E_VALUE);
  recorder.messages.clear();
}

// A soundex leaf's key is its packed code, which only the soundex table takes: the same leaf
// saved under another table (a case modifier, a zone or attribute kind) is refused, not hashed
// as a text.
TEST_F(PersistTest, SoundexLeavesOutsideTheSoundexTableAreRefused) {
  AddValued("@smith@", 1);
  Memory good;
  ASSERT_EQ(Store(set, &good), 0);
  // The leaf's code: eight hex digits written as a text (length 9, two bytes) after its hash;
  // the node's kind and operator stand 24 and 22 bytes before it.
  size_t code = std::string::npos;
  // Starting at 24 keeps the looks back by up to 24 bytes inside the string, and i + 9 keeps the
  // closing zero inside it. The first non-hex character has to stand exactly at i + 8, so a longer
  // or shorter run of digits is passed over.
  for (size_t i = 24; i + 9 <= good.bytes.size() && code == std::string::npos; ++i)
    if (good.bytes[i - 2] == 9 && good.bytes[i - 1] == 0 && good.bytes[i + 8] == 0 &&
        good.bytes.find_first_not_of("0123456789ABCDEF", i) == i + 8 &&
        good.bytes[i - 22] == TPOP_SOUNDEX)
      code = i;
  ASSERT_NE(code, std::string::npos);
  {
    PrfSet* s = NewSet();
    // The unchanged stream loads, so the refusals below can only come from the one changed byte.
    EXPECT_EQ(Load(s, &good), 0);
    EXPECT_EQ(ZynPrfFree(s), 0);
  }
  struct Case {
    const char* what;
    // The kind starts 24 bytes before the code and the 16-bit operator 22 before it. Its high
    // byte, at 21 before, carries the modifiers, hence the shift by 8.
    size_t at;
    char value;
  } cases[] = {
      {"case modifier", code - 21, static_cast<char>(TPOP_MOD_CASE >> 8)},
      {"zone kind", code - 24, PRF_KIND_ZONE},
      {"attribute kind", code - 24, PRF_KIND_ATTR},
  };
  for (const Case& c : cases) {
    Memory bad;
    bad.bytes = good.bytes;
    bad.bytes[c.at] = c.value;
    PrfSet* s = NewSet();
    EXPECT_EQ(Load(s, &bad), PRF_E_LOAD) << c.what;
    EXPECT_EQ(s->queries, 0u) << c.what;
    EXPECT_EQ(ZynPrfFree(s), 0);
  }
  recorder.messages.clear();
}

// A positional node saved with an operator that has no positional meaning matches nothing: its
// value is not taken through the node itself (which recursed without end).
TEST_F(PersistTest, PositionalNodesWithoutAPositionalOperatorMatchNothing) {
  AddValued("(Phrase \"alpha\", \"beta\")", 2);
  Memory good;
  ASSERT_EQ(Store(set, &good), 0);
  // The phrase node's record: its kind (positional) and operator as two 16-bit words.
  const std::string phrase{PRF_KIND_POSITIONAL, 0, TPOP_PHRASE, 0};
  // The search starts at the node table, so that equal bytes in the header or among the queries
  // are not taken for the phrase node.
  const size_t at = good.bytes.find(phrase, good.bytes.find("ZynPrfNtab"));
  ASSERT_NE(at, std::string::npos);
  const std::vector<std::string> doc = {"alpha", "beta"};
  {
    PrfSet* s = NewSet();
    ASSERT_EQ(Load(s, &good), 0);
    // The intact phrase matches this document once, so an empty result below is due to the
    // operator alone.
    EXPECT_EQ(Evaluate(s, doc).size(), 1u);
    EXPECT_EQ(ZynPrfFree(s), 0);
  }
  for (int op : {int{TPOP_MANY}, int{TPOP_WORD}, int{TPOP_EQ}, 0x7F}) {
    Memory odd;
    odd.bytes = good.bytes;
    // Offset 2 is the low byte of the operator; the kind before it stays positional.
    odd.bytes[at + 2] = static_cast<char>(op);
    PrfSet* s = NewSet();
    // Such a stream is well formed and loads; it is the evaluation that has to cope with the
    // operator.
    ASSERT_EQ(Load(s, &odd), 0) << op;
    EXPECT_TRUE(Evaluate(s, doc).empty()) << op;
    EXPECT_EQ(ZynPrfFree(s), 0);
  }
  recorder.messages.clear();
}

TEST_F(PersistTest, FilesReplaceAtomicallyAndUnopenablePathsAreLeftAlone) {
  // mkdtemp writes the chosen name over the X characters, so this must be an array and not a
  // pointer to a literal.
  char dir[] = "/tmp/prfpersistXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/set.prf";
  AddValued("\"a\"", 1);
  ZynPrfPersistArg a{sizeof a, ZYN_VERSION, nullptr, path.c_str(), 0, nullptr};
  ASSERT_EQ(ZynPrfPersistStore(set, &a), 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream first;
  first << in.rdbuf();
  // A store whose callback fails keeps the previous file and leaves no temporary one.
  ZynPrfPersistArg failing{sizeof a, ZYN_VERSION,
                           nullptr,  path.c_str(),
                           0,        [](PrfSet*, PrfStream*, PrfQry*, uintptr_t) { return -1; }};
  // The callback fails on its first call, when the store has already begun, so the error has to
  // leave the finished file as it was.
  EXPECT_EQ(ZynPrfPersistStore(set, &failing), PRF_E_STORE);
  // The path is opened again because the first stream would go on reading the old file even if
  // another had taken its name.
  std::ifstream again(path, std::ios::binary);
  std::stringstream second;
  second << again.rdbuf();
  EXPECT_EQ(first.str(), second.str());
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "set.prf");  // no temporary file is left behind
  }
  EXPECT_EQ(entries, 1u);
  PrfSet* loaded = NewSet();
  EXPECT_EQ(ZynPrfPersistLoad(loaded, &a), 0);
  EXPECT_EQ(loaded->queries, 1u);
  EXPECT_EQ(ZynPrfFree(loaded), 0);
  // A path that cannot be read is not removed.
  const std::string locked = std::string(dir) + "/locked.prf";
  { std::ofstream(locked) << "x"; }
  chmod(locked.c_str(), 0);
  ZynPrfPersistArg b{sizeof b, ZYN_VERSION, nullptr, locked.c_str(), 0, nullptr};
  PrfSet* other = NewSet();
  // The superuser may read a file whatever its mode, so the refusal can be expected only for other
  // users.
  if (geteuid() != 0) {
    EXPECT_EQ(ZynPrfPersistLoad(other, &b), -26);
  }
  // F_OK asks only whether the file exists, which works without permission to read it.
  EXPECT_EQ(access(locked.c_str(), F_OK), 0);
  const std::string missing = std::string(dir) + "/none/set.prf";
  ZynPrfPersistArg c{sizeof c, ZYN_VERSION, nullptr, missing.c_str(), 0, nullptr};
  // A missing directory fails both ways, with different codes: -26 for opening to read and -32 for
  // opening to write.
  EXPECT_EQ(ZynPrfPersistLoad(other, &c), -26);
  EXPECT_EQ(ZynPrfPersistStore(set, &c), -32);
  EXPECT_EQ(ZynPrfFree(other), 0);
  ZynPrfPersistArg none{sizeof a, ZYN_VERSION, nullptr, nullptr, 0, nullptr};
  // With neither a stream nor a path there is nowhere to store to, which counts as a wrong
  // argument and not as a failed store.
  EXPECT_EQ(ZynPrfPersistStore(set, &none), ZYN_E_VALUE);
  // rmdir removes only an empty directory, so both files have to go first.
  unlink(locked.c_str());
  unlink(path.c_str());
  rmdir(dir);
  recorder.messages.clear();
}

// A small saved set kept in the tree: every build must load it and store it back byte for byte.
TEST_F(PersistTest, TheKeptSetLoadsAndStoresBackByteForByte) {
  const std::string path =
      std::string(ZYN_SOURCE_DIR) + "/tests/knowledge/profiles/corpus/persist/small.prf";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream bytes;
  bytes << in.rdbuf();
  Memory m;
  m.bytes = bytes.str();
  // The fixture's own set can be used as the target because it holds no queries yet.
  ASSERT_EQ(Load(set, &m), 0);
  EXPECT_EQ(set->queries, 6u);
  Memory again;
  ASSERT_EQ(Store(set, &again), 0);
  // Byte equality ties the format to the kept file: a change to the layout in both store and load
  // would pass the round trips above but fail here.
  EXPECT_EQ(again.bytes, m.bytes);
  std::vector<std::pair<uint32_t, uint32_t>> got = Evaluate(set, {"alpha", "beta"});
  std::sort(got.begin(), got.end());
  // Four of the six queries match these two words. The one with value 7 is returned although its
  // score is 0, so a result is not dropped for a zero score.
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, uint32_t>>{
                     {1, 10000}, {2, 10000}, {4, 10000}, {7, 0}}));
}

}  // namespace
}  // namespace zyn_test
