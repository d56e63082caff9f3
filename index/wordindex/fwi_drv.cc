// The word-index build driver: the build state and its pipeline, the stop and go lists compiled
// into a lexer, the chunk loop over the source's documents, the writing of each chunk's lists
// and cluster columns, and the final merge of the chunks' temporary word indexes.
//
// Durability: the word index is written and committed once, at the end; its two stamps are its
// last writes, so an index a failure or a crash cut short has none and the partition open refuses
// it. Temporary word indexes are made under names claimed exclusively and deleted on every path.
// The compiled stop list ("stc") is written under a temporary name and renamed into place.
#include <algorithm>
#include <cstring>

#include <zyn/docpipe.h>
#include <zyn/format.h>
#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kgw.h>
#include <zyn/kos.h>
#include <zyn/lexer.h>
#include <zyn/locale.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/sort.h>
#include <zyn/strutil.h>
#include <zyn/task.h>
#include <zyn/txtfile.h>
#include <zyn/utl.h>
#include <zyn/wordlists.h>
#include "index/index_lib.h"
#include "index/wordindex/fw_internal.h"
#include "index/wordindex/fwi_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr uint32_t kTraceBuild = 0x10;
constexpr uint32_t kTraceTerms = 0x40;
constexpr int kYieldLists = 701;
constexpr int kYieldClusters = 703;
constexpr int kMaxPattern = 136;  // a word-list pattern: "^", the quoted word and "$"
// The sentinel of a compiled word list: a text no word holds, whose token tells how the lexer was
// compiled (stop or go list, case kept or folded).
constexpr char kSentinel[] = "\x01zyn-word-list\x01";
// SentinelToken adds 0 to 3, so the values 110 to 113 are taken by sentinels and must stay
// distinct from the tokens that mark words as stopped or indexed.
constexpr uint16_t kSentinelBase = 110;

// ---- Chunks. ----

void DestroyHeap(Gsv* gsv, HEAP*& heap) {
  if (heap != nullptr) HEAP_destroy(gsv, heap);
  heap = nullptr;
}

// ---- The stop list. ----

// Whether the compiled list is newer than the list, to the nanosecond (equal times: not newer).
bool Fresh(const char* compiled, const char* list) {
  KosStat a{}, b{};
  if (kos_stat(compiled, &a) != 0 || kos_stat(list, &b) != 0) return false;
  return a.mtime != b.mtime ? a.mtime > b.mtime : a.mtime_nsec > b.mtime_nsec;
}

bool Exists(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0 && (st.mode & 0x4000) == 0;
}

struct TextSource {
  const char* text;
  size_t at;
};

// Feeds a string to the lexer one byte at a time. The byte goes through unsigned char so that
// values from 0x80 up aren't negative and can't be mistaken for the -1 that marks the end. The
// position stays on the NUL, so further calls keep returning -1.
int NextByte(Gsv*, uintptr_t argument) {
  auto* s = reinterpret_cast<TextSource*>(argument);
  const unsigned char c = static_cast<unsigned char>(s->text[s->at]);
  if (c == 0) return -1;
  ++s->at;
  return c;
}

// Returns the token for a text matched from its first byte. The reset comes first so that nothing
// left from the previous text takes part in the match.
int Match(Gsv* gsv, LEX* lexer, const char* text) {
  LEX_reset(gsv, lexer);
  TextSource source{text, 0};
  char* matched = nullptr;
  return LEX_match(gsv, lexer, &matched, NextByte, reinterpret_cast<uintptr_t>(&source));
}

// Gives each combination of list kind and case its own token: a go list with case kept is 110 + 2
// + 1 = 113, a folded stop list is 110.
uint16_t SentinelToken(bool go, bool with_case) {
  return static_cast<uint16_t>(kSentinelBase + (go ? 2 : 0) + (with_case ? 1 : 0));
}

// A pattern that matches the word as a whole line, byte for byte: the word quoted (a quote
// character stands outside the quotes, escaped). false when it does not fit a pattern.
bool Pattern(const char* word, char out[kMaxPattern]) {
  size_t at = 0;
  // Refuses a piece that would leave no room for the closing NUL. Of 136 bytes, two go to the
  // opening, two to the closing and one to the NUL, so 131 plain characters fit. A quote character
  // takes six of them.
  auto put = [&](const char* s) {
    const size_t n = strlen(s);
    if (at + n >= kMaxPattern) return false;
    memcpy(out + at, s, n);
    at += n;
    return true;
  };
  if (!put("^\"")) return false;
  for (const char* p = word; *p != '\0'; ++p) {
    const char one[2] = {*p, '\0'};
    if (*p == '"' ? !put("\"\\x22\"") : !put(one)) return false;
  }
  if (!put("\"$")) return false;
  out[at] = '\0';
  return true;
}

// The lexer and its name are dropped together, because StopListLoad takes the pair as the key of
// its cached list.
void DropStop(Gsv* gsv, FwiState* s) {
  if (s->stop != nullptr) LEX_destroy(gsv, s->stop);
  s->stop = nullptr;
  if (s->stop_name != nullptr) HEAP_free(gsv, nullptr, s->stop_name);
  s->stop_name = nullptr;
}

int StopFail(Gsv* gsv, FwiState* s, const char* name) {
  MSG_message(gsv, MCLASS_ERROR, FWI_E_STOP_LIST, name);
  DropStop(gsv, s);
  return -2;
}

// Compiles the list into s->stop and saves it as compiled (through a temporary file).
int Compile(Gsv* gsv, FwiState* s, const char* list, const char* compiled, bool go,
            bool with_case) {
  MSG_message(gsv, MCLASS_INFO, FWI_M_COMPILE, list);
  TxtFile* file = nullptr;
  if (TxtFileNew(gsv, &file, list) != 0) return StopFail(gsv, s, list);
  KduLocale* locale = LocSessionLocale(gsv);
  // A go list is a stop list with the roles swapped: its words are the indexed ones and everything
  // else is stopped. Callers therefore need only test for kTokenStopped, whichever list was
  // compiled.
  const uint16_t listed = go ? fwi::kTokenIndexed : fwi::kTokenStopped;
  const uint16_t other = go ? fwi::kTokenStopped : fwi::kTokenIndexed;
  const char* line = nullptr;
  int32_t length = 0;
  bool ok = true;
  while (ok && TxtFileRead(file, &line, &length) == 0) {
    char word[LEX_TEXT_SIZE];
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = strlen(p);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n'))
      --n;
    if (n == 0) continue;
    char pattern[kMaxPattern];
    // Words too long for the buffer or the pattern are skipped with a warning, and the rest of the
    // list is still used. Trimming came first, so blanks and line ends don't count towards the
    // length.
    if (n >= sizeof word - 1) {
      MSG_message(gsv, MCLASS_WARNING, FWI_E_STOP_WORD, "", list);
      continue;
    }
    memcpy(word, p, n);
    word[n] = '\0';
    char folded[fwi::kFoldSize + LEX_TEXT_SIZE];
    const char* form = word;
    // Without case the words go into the lexer in upper case. A text tested against it must be
    // folded the same way, since the patterns match byte for byte.
    if (!with_case) {
      locUppercpy(locale, folded, word, static_cast<int>(sizeof folded));
      form = folded;
    }
    if (!Pattern(form, pattern)) {
      MSG_message(gsv, MCLASS_WARNING, FWI_E_STOP_WORD, form, list);
      continue;
    }
    ok = LEX_token(gsv, s->stop, pattern, listed) == 0;
  }
  TxtFileFree(file);
  char sentinel[kMaxPattern];
  // After the listed words come the catch-all, which gives the other token, and the sentinel,
  // which records how the list was compiled. The sentinel is part of the saved form, so a later
  // load can check it. The tests are chained, so LEX_compile runs only if every pattern went in.
  ok = ok && LEX_token(gsv, s->stop, ".|\n", other) == 0 && Pattern(kSentinel, sentinel) &&
       LEX_token(gsv, s->stop, sentinel, SentinelToken(go, with_case)) == 0 &&
       LEX_compile(gsv, s->stop) == 0;
  if (!ok) return StopFail(gsv, s, list);
  // The compiled form goes beside the list under a temporary name, then into place.
  const char* temp = IO_gentmp_nextto(gsv, compiled);
  char name[IO_NAME_SIZE];
  bool saved = false;
  if (temp != nullptr && strlen(temp) < sizeof name) {
    strcpy(name, temp);
    // The exclusive create claims the name and the file is closed at once, because LEX_save works
    // by name. Renaming at the end means that a reader finds either the previous compiled list or
    // the complete new one.
    const int fd = kos_open(name, KOS_O_CREAT | KOS_O_EXCL | KOS_O_RDWR);
    if (fd >= 0) {
      kos_close(fd);
      saved = LEX_save(gsv, s->stop, name) == 0 && kos_rename(name, compiled) == 0;
      if (!saved) kos_unlink(name);
    }
  }
  // Failing to save is just a warning: the lexer in memory is complete and this build can use it.
  // The next build then compiles the list again.
  if (!saved) MSG_message(gsv, MCLASS_WARNING, FWI_E_STC_WRITE, compiled);
  return 0;
}

// Leaves the style's word list in s->stop, or null there when the style has no list. It tries the
// lexer from an earlier run, then the compiled file, then compiles the text. A style without a
// list is a success.
int StopListLoad(Gsv* gsv, FwiState* s) {
  const bool with_case = (s->schema->kinds[FW_KIND_WORD].type_flags & FW_TYPE_CASE) != 0;
  char stp[IO_NAME_SIZE], go[IO_NAME_SIZE], stc[IO_NAME_SIZE];
  // The 5 is the longest suffix, ".stp" or ".stc", plus the NUL, so the three names built below
  // fit their buffers.
  if (s->style_base == nullptr || strlen(s->style_base) + 5 >= IO_NAME_SIZE) {
    DropStop(gsv, s);
    return 0;
  }
  STR_sprintf(gsv, stp, sizeof stp, "%s.stp", s->style_base);
  STR_sprintf(gsv, go, sizeof go, "%s.go", s->style_base);
  STR_sprintf(gsv, stc, sizeof stc, "%s.stc", s->style_base);
  const bool has_stop = Exists(stp);
  // A stop list hides a go list of the same style; the two are never combined.
  const bool has_go = !has_stop && Exists(go);
  if (!has_stop && !has_go) {
    DropStop(gsv, s);
    return 0;
  }
  const char* list = has_stop ? stp : go;
  // 1. The cached lexer of the same list and case flag stays.
  if (s->stop != nullptr && s->stop_name != nullptr && strcmp(s->stop_name, list) == 0 &&
      s->stop_case == (with_case ? 1 : 0) && s->stop_go == (has_go ? 1 : 0)) {
    // The match is by name, kind and case flag alone; file times play no part here.
    MSG_message(gsv, MCLASS_NOTICE, FWI_M_CACHED, list);
    return 0;
  }
  // 3.
  DropStop(gsv, s);
  s->stop = LEX_create(gsv);
  s->stop_name = HEAP_strcpy(gsv, nullptr, list, HEAP_NO_COLOR);
  if (s->stop == nullptr || s->stop_name == nullptr) return StopFail(gsv, s, list);
  s->stop_case = with_case ? 1 : 0;
  s->stop_go = has_go ? 1 : 0;
  // 4. A compiled list newer than its list, of the same kind and case, is loaded; any other is
  // compiled again.
  if (Fresh(stc, list)) {
    bool loaded;
    {
      // Messages are held back during the load because a compiled list that can't be used is an
      // expected case, which is solved by compiling again. The sentinel's token must match too, or
      // a list compiled under another case setting or from the other kind of list would be
      // accepted.
      fw::Quiet quiet(gsv);
      loaded = LEX_load(gsv, s->stop, stc) == 0 &&
               Match(gsv, s->stop, kSentinel) == SentinelToken(has_go, with_case);
    }
    if (loaded) return 0;
    // The failed load may have left something in the lexer, so compiling starts from a new one.
    LEX_destroy(gsv, s->stop);
    s->stop = LEX_create(gsv);
    if (s->stop == nullptr) return StopFail(gsv, s, list);
  }
  return Compile(gsv, s, list, stc, has_go, with_case);
}

// ---- Terms of a chunk: lists and clusters. ----

int ByKindText(Gsv* gsv, const void* a, const void* b) {
  const FwBuildTerm* x = *static_cast<FwBuildTerm* const*>(a);
  const FwBuildTerm* y = *static_cast<FwBuildTerm* const*>(b);
  if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
  return kdbfn_strcmp(gsv, reinterpret_cast<uintptr_t>(x->text), y->text, y->length);
}

// Counts a zone term's documents and instances (no codec builds zone lists yet).
void ZoneCounts(FwiState* s, FwBuildTerm* t) {
  uint32_t documents = 0, instances = 0;
  int32_t last = -1;
  for (uint32_t ref = t->newest; ref != 0;) {
    const FwInstNode* n = fwi::Node(s, ref);
    if (n == nullptr) break;
    ++instances;
    if (n->first_doc != last) ++documents;
    last = n->first_doc;
    ref = n->next;
  }
  t->documents = static_cast<uint16_t>(std::min<uint32_t>(documents, 65535));
  t->newest = instances;
}

// Sorts the chunk's terms, gives each its item number and writes its list and, if the schema has
// the field, its frequencies. It must run before ClustersBuild, which needs the item numbers left
// in next and replaces the texts with stems.
int ListsWrite(Gsv* gsv, FwiState* s, FwBuildTerm** terms, uint32_t n) {
  MSG_message(gsv, MCLASS_NOTICE, FWI_M_LISTS);
  if (n == 0) return 0;
  FwHandle* h = s->handle;
  HEAP* saved = h->heap;
  // While lists are built the handle allocates from the page heap, so whatever a list leaves
  // behind goes away with the chunk's pages. Every exit from the loop passes the line that
  // restores the old heap.
  h->heap = s->page_heap;
  SortQsort(gsv, terms, n, sizeof(FwBuildTerm*), ByKindText);
  const FwSchema* schema = h->schema;
  const bool clusters = schema->stemdex_field >= 0 || schema->soundex_field >= 0;
  int32_t common = 0, zones = 0;
  int rc = 0;
  for (uint32_t i = 0; i < n && rc == 0; ++i) {
    FwBuildTerm* t = terms[i];
    // Every 128 terms, beginning with the first, the build checks whether it should stop; the
    // other terms skip the cost of the call.
    if (i % 128 == 0) {
      if (TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) rc = -2;
    } else if ((gsv->trace & kTraceTerms) && i % 100 == 99) {
      MSG_message(gsv, MCLASS_TRACE, FWI_M_TERM, static_cast<int>(i + 1), static_cast<int>(n),
                  t->text);
    }
    if (rc != 0) break;
    // At schema level 1 zones are numbered in a sequence of their own, while all other kinds share
    // one. A word and a zone can then both be item 0, which is why ClustersBuild leaves such zones
    // out.
    const int32_t item = schema->level == 1 && t->kind == FW_KIND_ZONE ? zones++ : common++;
    // WriteCluster ORs the mask bit into the item number as a marker. An item that reached the
    // mask could no longer be told from the marker, so the build fails here before anything
    // ambiguous is written.
    if (clusters && static_cast<uint32_t>(item) >= schema->cluster_mask) {
      MSG_message(gsv, MCLASS_ERROR, FWI_E_ITEM_RANGE, fw::DbName(gsv, h), item);
      rc = -2;
      break;
    }
    FwList list{};
    list.entry = item;
    list.kind = t->kind;
    list.doc = FW_DOC_END;
    const char* text = t->text;
    if (t->kind == FW_KIND_ZONE)
      ZoneCounts(s, t);
    else
      rc = FwListBuild(gsv, h, &list, &s->builder, t);
    if (rc == 0) rc = FwListWrite(gsv, h, &list, text);
    if (rc == 0 && schema->freq_field >= 0) rc = FwFreqWrite(gsv, h, item, t->documents, t->newest);
    // The hash chain link now becomes the item number. From here on the buckets can't be walked;
    // the terms are reachable through the sorted array only.
    t->next = static_cast<uintptr_t>(item);
    FwListRelease(gsv, h, &list);
    if (rc == 0 && gsv->yield != nullptr && UTL_yield(gsv, kYieldLists) != 0) rc = -2;
  }
  h->heap = saved;
  return rc == 0 ? 0 : -2;
}

// One row of a cluster column while it is sorted. The code is the term's soundex value; rows for
// stems leave it 0 and are compared by text.
struct ClusterRow {
  FwBuildTerm* term;
  uint32_t code;
};

// Equal codes are ordered by item number, so the entries within a cluster ascend and the result
// doesn't depend on how the sort treats ties.
int BySoundex(Gsv*, const void* a, const void* b) {
  const auto* x = static_cast<const ClusterRow*>(a);
  const auto* y = static_cast<const ClusterRow*>(b);
  if (x->term->kind != y->term->kind) return x->term->kind < y->term->kind ? -1 : 1;
  if (x->code != y->code) return x->code < y->code ? -1 : 1;
  return x->term->next < y->term->next ? -1 : x->term->next > y->term->next ? 1 : 0;
}

// The length is measured afresh because the text has been replaced by its stem, while the term's
// length field still describes the original word.
int ByStem(Gsv* gsv, const void* a, const void* b) {
  const auto* x = static_cast<const ClusterRow*>(a);
  const auto* y = static_cast<const ClusterRow*>(b);
  if (x->term->kind != y->term->kind) return x->term->kind < y->term->kind ? -1 : 1;
  const int c = kdbfn_strcmp(gsv, reinterpret_cast<uintptr_t>(x->term->text), y->term->text,
                             static_cast<int32_t>(strlen(y->term->text) + 1));
  if (c != 0) return c;
  return x->term->next < y->term->next ? -1 : x->term->next > y->term->next ? 1 : 0;
}

// Writes the sorted rows as one column in which a cluster is a run of records with the same marker
// bit; the bit flips wherever the kind, or the code or stem, changes. With a mask of 0x1000, items
// 4 and 9 in one cluster and item 2 in the next are stored as 0x1004, 0x1009 and 0x0002. The first
// run has the bit set.
int WriteCluster(Gsv* gsv, FwiState* s, int field, ClusterRow* rows, uint32_t count, bool stems) {
  const uint32_t mask = s->handle->schema->cluster_mask;
  uint32_t toggle = mask;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      const ClusterRow& p = rows[i - 1];
      const bool same =
          p.term->kind == rows[i].term->kind &&
          (stems ? strcmp(p.term->text, rows[i].term->text) == 0 : p.code == rows[i].code);
      if (!same) toggle ^= mask;
    }
    if (KDBF_write_integer(
            gsv, s->handle->database, field, static_cast<int32_t>(i),
            static_cast<int32_t>(static_cast<uint32_t>(rows[i].term->next) | toggle)) != 0)
      return -2;
  }
  return 0;
}

int ClustersBuild(Gsv* gsv, FwiState* s, FwBuildTerm** terms, uint32_t n) {
  MSG_message(gsv, MCLASS_NOTICE, FWI_M_CLUSTERS);
  const FwSchema* schema = s->handle->schema;
  uint8_t flags[4] = {0, 0, 0, 0};
  uint8_t all = 0;
  for (int k = FW_KIND_WORD; k <= FW_KIND_ATTR; ++k) all |= flags[k] = schema->kinds[k].type_flags;
  // Schemas that ask for neither stems nor soundex stop here, before the row array is allocated.
  if (!(all & (FW_TYPE_STEM | FW_TYPE_SOUNDEX)) || n == 0) return 0;
  // One array sized for all terms serves both columns in turn. It lives on the entry heap and is
  // released with the chunk's entries, so the early returns below don't have to free it.
  auto* rows = static_cast<ClusterRow*>(
      HEAP_alloc_huge(gsv, s->entry_heap, n * uint32_t{sizeof(ClusterRow)}, HEAP_NO_COLOR));
  if (rows == nullptr) return -2;
  auto clustered = [&](const FwBuildTerm* t, uint8_t flag) {
    if (t->kind < FW_KIND_WORD || t->kind > FW_KIND_ATTR || !(flags[t->kind] & flag)) return false;
    return !(schema->level == 1 && t->kind == FW_KIND_ZONE);
  };
  KduLocale* locale = LocSessionLocale(gsv);
  const bool yielding = gsv->yield != nullptr;
  // Soundex has to come before stems: its codes are computed from the original words, and the stem
  // step below overwrites those texts.
  if ((all & FW_TYPE_SOUNDEX) && schema->soundex_field >= 0) {
    MSG_message(gsv, MCLASS_TRACE, FWI_M_SOUNDEX);
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i)
      if (clustered(terms[i], FW_TYPE_SOUNDEX))
        rows[m++] = {terms[i], locSoundex(locale, terms[i]->text)};
    SortQsort(gsv, rows, m, sizeof(ClusterRow), BySoundex);
    MSG_message(gsv, MCLASS_NOTICE, FWI_M_SORTED);
    if (WriteCluster(gsv, s, schema->soundex_field, rows, m, false) != 0) return -2;
    if (yielding && UTL_yield(gsv, kYieldClusters) != 0) return -2;
  }
  if ((all & FW_TYPE_STEM) && schema->stemdex_field >= 0) {
    MSG_message(gsv, MCLASS_TRACE, FWI_M_STEMS);
    uint32_t m = 0;
    for (uint32_t i = 0; i < n; ++i) {
      FwBuildTerm* t = terms[i];
      if (!clustered(t, FW_TYPE_STEM)) continue;
      char stem[fwi::kFoldSize];
      // A word that can't be stemmed stands for itself, cut to the buffer's size, so it still gets
      // a row and forms or joins a cluster.
      if (locStemcpy(gsv, stem, t->text, fwi::kFoldSize) < 0)
        STR_0ncpy(gsv, stem, t->text, fwi::kFoldSize);
      stem[fwi::kFoldSize - 1] = '\0';
      const size_t length = strlen(stem);
      // The term's length counts the NUL, so a stem no longer than its word is written over it. A
      // longer one gets its own copy on the entry heap, since the old space can't hold it.
      if (length + 1 <= t->length) {
        memcpy(const_cast<char*>(t->text), stem, length + 1);
      } else {
        auto* copy = static_cast<char*>(
            HEAP_alloc(gsv, s->entry_heap, static_cast<uint32_t>(length + 1), HEAP_NO_COLOR));
        if (copy == nullptr) {
          MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
          return -2;
        }
        memcpy(copy, stem, length + 1);
        t->text = copy;
      }
      rows[m++] = {t, 0};
      if (yielding && UTL_yield(gsv, kYieldClusters) != 0) return -2;
    }
    SortQsort(gsv, rows, m, sizeof(ClusterRow), ByStem);
    MSG_message(gsv, MCLASS_NOTICE, FWI_M_SORTED);
    if (WriteCluster(gsv, s, schema->stemdex_field, rows, m, true) != 0) return -2;
  }
  return 0;
}

// The terms of the chunk that have instances, each with its kind's type flags as check value.
FwBuildTerm** CollectTerms(Gsv* gsv, FwiState* s, uint32_t* count) {
  *count = 0;
  // Null with a count of 0 also means a chunk without terms. ChunkWrite tells that from a failed
  // allocation by looking at s->terms.
  if (s->terms == 0) return nullptr;
  auto* terms = static_cast<FwBuildTerm**>(HEAP_alloc_huge(
      gsv, s->entry_heap, s->terms * uint32_t{sizeof(FwBuildTerm*)}, HEAP_NO_COLOR));
  if (terms == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
    return nullptr;
  }
  uint32_t n = 0;
  // Walks the hash chains through next, so this must happen before ListsWrite turns next into an
  // item number. Terms without instances are left out, so n can end up below s->terms.
  for (uint32_t b = 0; b < FWI_HASH_BUCKETS; ++b)
    for (FwBuildTerm* t = s->buckets[b]; t != nullptr; t = reinterpret_cast<FwBuildTerm*>(t->next))
      if (t->newest != 0 && n < s->terms) {
        t->check = t->kind <= FW_KIND_ATTR ? s->schema->kinds[t->kind].type_flags : 0;
        terms[n++] = t;
      }
  *count = n;
  return terms;
}

// ---- The build state. ----

// The build's pipeline: the document's first stage, a lexer over it (the session's makers
// when it set them) and the summarizer over the lexer; highlight positions are counted as the
// index counts them. Initialised without a tokenizer kind, the summarizer takes the index
// defaults in field mode and reads the source database's "_FtrCfg" and "_SumCfg": when they
// turn features or summaries on, it hands the document's tokens through unchanged and adds the
// "ZYNFEATURES" and "ZYNSUMMARY" field tokens after the last one (the walk stores them like any
// field token); otherwise it only hands the tokens through.
int MakePipeline(Gsv* gsv, Tstr** out) {
  DocPipeRequest request{};
  request.make_lexer = 1;
  request.make_summarizer = 1;
  request.word_count_mode = 1;
  return DocPipeBuild(gsv, out, &request);
}

// Keeps a state left by an earlier successful run, and with it the pipeline and the stop-list
// lexer. A new state is attached to q only when its pipeline exists, so q->state is never half
// built.
int StateOpen(Gsv* gsv, FwiDrv* q) {
  if (q->state != nullptr) return 0;
  auto* s = static_cast<FwiState*>(HEAP_alloc(gsv, nullptr, sizeof(FwiState), HEAP_NO_COLOR));
  if (s == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
    return -2;
  }
  memset(static_cast<void*>(s), 0, sizeof *s);
  if (MakePipeline(gsv, &s->pipeline) != 0 || s->pipeline == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FWI_E_PIPELINE);
    HEAP_free(gsv, nullptr, s);
    return -2;
  }
  q->state = s;
  return 0;
}

// Deletes a database made by the build, or only closes it.
void EndDatabase(Gsv* gsv, KdbHandle* db, bool remove) {
  if (db == nullptr) return;
  if (remove)
    KDB_delete(gsv, db);
  else
    KDB_destroy(gsv, db);
}

// A temporary word index in the folder, its name claimed exclusively; null after a message.
KdbHandle* NewTemporary(Gsv* gsv, FwiState* s, const char* cls) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const char* temp = IO_gentmp_in(gsv, s->temp_dir);
    char name[IO_NAME_SIZE];
    // Leaves room for ".did" and the NUL, which IO_add_extension is about to append.
    if (temp == nullptr || strlen(temp) + 5 >= sizeof name) break;
    strcpy(name, temp);
    IO_add_extension(gsv, name, "did", 1);
    const int fd = kos_open(name, KOS_O_CREAT | KOS_O_EXCL | KOS_O_RDWR);
    if (fd < 0) continue;
    kos_close(fd);
    if (s->temp_count == s->temp_capacity) {
      // Grows by 16 names at a time. The old array isn't freed singly; it goes when the run's heap
      // is destroyed.
      const uint32_t n = s->temp_capacity + 16;
      auto* grown = static_cast<char**>(HEAP_alloc(gsv, s->heap, n * sizeof(char*), HEAP_NO_COLOR));
      if (grown == nullptr) {
        kos_unlink(name);
        MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
        return nullptr;
      }
      if (s->temps != nullptr) memcpy(grown, s->temps, s->temp_count * sizeof(char*));
      s->temps = grown;
      s->temp_capacity = n;
    }
    char* copy = HEAP_strcpy(gsv, s->heap, name, HEAP_NO_COLOR);
    if (copy == nullptr) {
      kos_unlink(name);
      MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
      return nullptr;
    }
    // The name is recorded before the database is opened, so that if the open fails
    // DeleteTemporaries still finds the claimed file and removes it.
    s->temps[s->temp_count++] = copy;
    KdbHandle* db = nullptr;
    if (KDB_open_create(gsv, &db, name, 0, zyn_index::kModeTemporary, cls) != 0) return nullptr;
    return db;
  }
  MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
  return nullptr;
}

// Deletes a temporary word index by name.
void DeleteTemporary(Gsv* gsv, const char* name) {
  KdbHandle* db = nullptr;
  int rc;
  {
    fw::Quiet quiet(gsv);
    rc = KDB_open(gsv, &db, name, KDB_MODE_WRITE);
  }
  if (rc == 0)
    KDB_delete(gsv, db);
  else
    kos_unlink(name);
}

// Forgets the names as it goes, so a second call does nothing. The array itself stays with the
// run's heap.
void DeleteTemporaries(Gsv* gsv, FwiState* s) {
  for (uint32_t i = 0; i < s->temp_count; ++i) {
    DeleteTemporary(gsv, s->temps[i]);
    HEAP_free(gsv, s->heap, s->temps[i]);
  }
  s->temp_count = 0;
}

// The folder part of a path (with its last '/'), or "".
void FolderOf(Gsv* gsv, const char* path, char* out) {
  const int slash = IO_leadpath(gsv, path);
  if (slash < 0 || slash + 2 > IO_NAME_SIZE) {
    out[0] = '\0';
    return;
  }
  memcpy(out, path, static_cast<size_t>(slash) + 1);
  out[slash + 1] = '\0';
}

// Writes the chunk's lists and clusters into the handle's database.
int ChunkWrite(Gsv* gsv, FwiState* s) {
  uint32_t n = 0;
  FwBuildTerm** terms = CollectTerms(gsv, s, &n);
  if (terms == nullptr && s->terms != 0) return -2;
  int rc = ListsWrite(gsv, s, terms, n);
  fwi::ChunkPagesEnd(gsv, s);
  if (rc == 0) rc = ClustersBuild(gsv, s, terms, n);
  fwi::ChunkEntriesEnd(gsv, s);
  return rc;
}

}  // namespace

namespace fwi {

// A reference has the page in its upper 16 bits and the slot in the lower: 0x00030005 is slot 5 of
// page 3. Pages are numbered from 1 so that 0 can mean the end of a chain, which is why the page
// arrays have FWI_MAX_PAGES + 1 places. A reference outside the pages in use gives null.
FwInstNode* Node(FwiState* s, uint32_t ref) {
  const uint32_t page = ref >> 16, slot = ref & 0xFFFF;
  if (page == 0 || page > s->builder.page_count || slot >= FW_PAGE_SLOTS) return nullptr;
  return &s->builder.pages[page][slot];
}

// Starts a chunk with empty buckets and two new heaps: one for terms and texts, one for instance
// pages, so that the pages can be dropped earlier. Heaps left from a chunk that broke off are
// destroyed first. The memory in use is noted at the end, as the chunk's starting point.
bool ChunkBegin(Gsv* gsv, FwiState* s) {
  memset(s->buckets, 0, FWI_HASH_BUCKETS * sizeof(FwBuildTerm*));
  s->entries = s->texts = nullptr;
  s->terms = 0;
  s->pending_count = 0;
  DestroyHeap(gsv, s->entry_heap);
  DestroyHeap(gsv, s->page_heap);
  s->entry_heap = HEAP_create(gsv, 0, 0, "FWI_ENTRY");
  s->page_heap = HEAP_create(gsv, 0, 0, "FWI_PAGES");
  if (s->entry_heap == nullptr || s->page_heap == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
    return false;
  }
  s->page_slot = kNoPage;
  s->builder.page_count = 0;
  s->chunk_start_kb = MemStatsUsedKbytes(gsv);
  return true;
}

void ChunkPagesEnd(Gsv* gsv, FwiState* s) {
  DestroyHeap(gsv, s->page_heap);
  s->builder.page_count = 0;
  s->page_slot = kNoPage;
}

// The buckets point into the entry heap, so they are cleared along with it; the bucket array
// itself belongs to the run's heap and is reused by the next chunk.
void ChunkEntriesEnd(Gsv* gsv, FwiState* s) {
  DestroyHeap(gsv, s->entry_heap);
  s->entries = s->texts = nullptr;
  memset(s->buckets, 0, FWI_HASH_BUCKETS * sizeof(FwBuildTerm*));
  s->terms = 0;
}

// Expects a lexer in s->stop, which StopListLoad leaves there only for a style that has a list,
// and a text folded the way the list was.
bool Stopped(Gsv* gsv, FwiState* s, const char* text) {
  return Match(gsv, s->stop, text) == kTokenStopped;
}

// Takes the owner's limit, given in bytes, or the available memory if that is less, and keeps a
// fifth in reserve. A limit of 10 MB is 10240 KB and gives 8192. The result is at least 2048 KB,
// even when less is available.
uint32_t Budget(Gsv* gsv, const FwIndexObj* owner) {
  const int32_t available = MemStatsAvailKbytes(gsv);
  int64_t kb = available;
  if (owner != nullptr && owner->build_memory != 0)
    kb = std::min<int64_t>(owner->build_memory / 1024, available);
  kb = kb * 4 / 5;
  return static_cast<uint32_t>(std::max<int64_t>(kb, 2048));
}

}  // namespace fwi

extern "C" {

// Releases what outlives a single run: the lexer, the pipeline and the style name, along with any
// heaps a broken run left. With no state it does nothing, so it can be called again.
ZYN_API int FwiDrvClose(Gsv* gsv, FwiDrv* q) {
  if (q == nullptr || q->state == nullptr) return 0;
  FwiState* s = q->state;
  DropStop(gsv, s);
  if (s->pipeline != nullptr) TstrCallDest(s->pipeline);
  if (s->style_base != nullptr) HEAP_free(gsv, nullptr, s->style_base);
  DestroyHeap(gsv, s->entry_heap);
  DestroyHeap(gsv, s->page_heap);
  DestroyHeap(gsv, s->heap);
  HEAP_free(gsv, nullptr, s);
  q->state = nullptr;
  return 0;
}

// Builds the index in one run. If the first chunk takes all documents it is written straight into
// the index; otherwise each chunk goes to a temporary index and the temporaries are merged at the
// end. Each step runs only while rc is 0, and the clean-up after the steps runs either way.
// Success keeps q->state for the next run, while failure closes it.
ZYN_API int FwiDrvRun(Gsv* gsv, FwiDrv* q) {
  if (q == nullptr || q->work == nullptr) return -2;
  // 1.
  if (StateOpen(gsv, q) != 0) return -2;
  FwiState* s = q->state;
  s->heap = HEAP_create(gsv, 0, 0, "FWI");
  if (s->heap == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
    FwiDrvClose(gsv, q);
    return -2;
  }
  s->buckets = static_cast<FwBuildTerm**>(HEAP_alloc_huge(
      gsv, s->heap, FWI_HASH_BUCKETS * uint32_t{sizeof(FwBuildTerm*)}, HEAP_NO_COLOR));
  s->builder.pages = static_cast<FwInstNode**>(HEAP_alloc_huge(
      gsv, s->heap, (FWI_MAX_PAGES + 1) * uint32_t{sizeof(FwInstNode*)}, HEAP_NO_COLOR));
  s->work = q->work;
  KdbHandle* source = q->source;
  KdbHandle* index = q->index;
  // These record which databases this run opened itself. Only those are closed at the end; handles
  // passed in by the caller stay open.
  bool own_source = false, own_index = false;
  int rc = s->buckets != nullptr && s->builder.pages != nullptr ? 0 : -2;
  if (rc != 0) MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
  // 2.
  uint16_t count = 0;
  uint32_t ddd_stamp = 0;
  char cls[IO_NAME_SIZE] = "";
  if (rc == 0 && source == nullptr) {
    rc = q->source_name != nullptr &&
                 KDB_open(gsv, &source, q->source_name, KDB_CACHE_AGE | KDB_LAZY_WRITE) == 0
             ? 0
             : -2;
    own_source = rc == 0;
  }
  if (rc == 0) {
    // The style's path without its extension serves twice: as the base of the word-list names and,
    // with ".did", as the class from which the index is created. A path that doesn't fit leaves
    // cls empty, and creating an index then fails below.
    const char* style = KDB_descriptor(gsv, KDB_sire(gsv, source));
    if (s->style_base != nullptr) HEAP_free(gsv, nullptr, s->style_base);
    s->style_base = nullptr;
    if (style != nullptr && strlen(style) < IO_NAME_SIZE) {
      char base[IO_NAME_SIZE];
      strcpy(base, style);
      char* ext = IO_get_extension(gsv, base);
      if (ext != nullptr) *ext = '\0';
      s->style_base = HEAP_strcpy(gsv, nullptr, base, HEAP_NO_COLOR);
      STR_sprintf(gsv, cls, sizeof cls, "%s.did", base);
    }
    // Takes the record count from the first of these keys that the source has. A source with none
    // of them gives -1, which passes the size check.
    const int32_t entries = [&] {
      for (const char* key : {KGW_KEY_FIELD, "_DOCID", "DOCFORMAT", "DOC"})
        if (KDBN_id_quiet(gsv, source, key) >= 0) return KDBN_num_entries(gsv, source, key);
      return int32_t{-1};
    }();
    if (entries > FWI_MAX_DOCS) {
      MSG_message(gsv, MCLASS_ERROR, FWI_E_SOURCE_LARGE, KDB_descriptor(gsv, source),
                  static_cast<uint32_t>(entries), FWI_MAX_DOCS);
      rc = -2;
    }
    if (rc == 0) rc = DddDocCountGet(gsv, source, &count);
    // A source without a stamp gives its index the stamp 0.
    if (rc == 0) DddStampRead(gsv, source, &ddd_stamp);
  }
  s->doc_count = count;
  // 3.
  if (rc == 0 && index == nullptr) {
    rc = q->index_name != nullptr && cls[0] != '\0' &&
                 KDB_open_create(gsv, &index, q->index_name, 0, zyn_index::kModeCacheAge, cls) == 0
             ? 0
             : -2;
    own_index = rc == 0;
  }
  const char* temp_class = q->index_template != nullptr ? q->index_template : cls;
  // 4.
  if (rc == 0) {
    FwHandleOpenArgs args{};
    args.schema = q->schema;
    args.database = index;
    args.owner = q->owner;
    args.max_list_bytes = q->list_limit;
    args.max_zone_bytes = q->zone_limit;
    rc = FwHandleOpen(gsv, &s->handle, &args, index);
  }
  if (rc == 0) {
    s->schema = s->handle->schema;
    // One place more than the page limit, since page 0 is not used (see Node). The location and
    // qualifier arrays exist only when the schema stores those values.
    const uint32_t bytes = (FWI_MAX_PAGES + 1) * uint32_t{sizeof(uint8_t*)};
    if (s->handle->location_width != 0) {
      s->builder.location =
          static_cast<uint8_t**>(HEAP_alloc_huge(gsv, s->heap, bytes, HEAP_NO_COLOR));
      if (s->builder.location == nullptr) rc = -2;
    }
    if (s->handle->qualify_width != 0) {
      s->builder.qualify =
          static_cast<uint8_t**>(HEAP_alloc_huge(gsv, s->heap, bytes, HEAP_NO_COLOR));
      if (s->builder.qualify == nullptr) rc = -2;
    }
    if (rc != 0) MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
  }
  // 5.
  char folder[IO_NAME_SIZE] = "";
  if (rc == 0) {
    // Temporaries go to the caller's folder if it is named and fits, else beside the index.
    // s->temp_dir points at this local buffer, so it is cleared again before the function returns.
    if (q->temp_dir != nullptr && strlen(q->temp_dir) < sizeof folder)
      strcpy(folder, q->temp_dir);
    else
      FolderOf(gsv, KDB_descriptor(gsv, index), folder);
    s->temp_dir = folder;
  }
  // 6.
  if (rc == 0) {
    s->list = KgwXgenOpen(gsv, source, count, q->owner != nullptr ? q->owner->binding : nullptr);
    if (s->list == nullptr) rc = -2;
  }
  // 7.
  if (rc == 0 && (gsv->trace & kTraceBuild))
    MSG_message(gsv, MCLASS_INFO, FWI_M_BUILD, KDB_descriptor(gsv, index),
                KDB_descriptor(gsv, source));
  // 8.
  if (rc == 0 && s->schema->numwords_field >= 0 && count > 0) {
    s->numwords =
        static_cast<uint16_t*>(HEAP_alloc_huge(gsv, s->heap, uint32_t{count} * 2, HEAP_NO_COLOR));
    if (s->numwords == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
      rc = -2;
    } else {
      // Documents for which no count is stored keep 0, so the column written after the loop has a
      // value for every document.
      memset(s->numwords, 0, uint32_t{count} * 2);
    }
  }
  // 9.
  if (rc == 0) rc = StopListLoad(gsv, s);
  // 10. The chunk loop; a source without documents still makes one (empty) chunk.
  s->budget_kb = fwi::Budget(gsv, q->owner);
  uint32_t doc = 0;
  bool direct = false;
  // The chunk == 0 test lets a source with no documents through once, so its index still gets a
  // document count and the other parts of an empty chunk.
  for (uint32_t chunk = 0; rc == 0 && (doc < count || chunk == 0); ++chunk) {
    if (!fwi::ChunkBegin(gsv, s)) {
      rc = -2;
      break;
    }
    const uint32_t start = doc;
    if (FwiDocsInvert(gsv, s, source, &doc, count) != 0) {
      rc = -2;
      break;
    }
    KdbHandle* target = index;
    // Known only after the documents are inverted: the first chunk reached the end, so no merge is
    // needed and the lists can go straight into the index.
    direct = chunk == 0 && doc >= count;
    if (!direct) {
      target = NewTemporary(gsv, s, temp_class);
      if (target == nullptr) {
        rc = -2;
        break;
      }
    }
    // The list and cluster writers take their database from the handle, so it is pointed at the
    // chunk's target while the chunk is written and set back to the index right after, whether or
    // not that worked.
    s->handle->database = target;
    rc = FwDocCountWrite(gsv, s->handle, target, doc - start);
    if (rc == 0 && !direct) {
      // A temporary index carries the stamps; the word index gets them last.
      rc = FwStampWrite(gsv, s->handle, target, ddd_stamp, FW_STAMP_DDD) == 0 &&
                   FwStampWrite(gsv, s->handle, target, KDATE_now(gsv), FW_STAMP_DID) == 0
               ? 0
               : -2;
    }
    if (rc == 0) rc = ChunkWrite(gsv, s);
    s->handle->database = index;
    if (!direct) {
      // The temporary is closed here so that the merge can open it by name. A failed close counts
      // as a failed chunk, because its data may not have reached the file.
      const int closed = KDB_destroy(gsv, target);
      if (rc == 0 && closed != 0) rc = -2;
    }
    if (rc == 0 && doc == start && start < count) {
      // No document fits a chunk: the loop would not advance.
      MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
      rc = -2;
    }
  }
  // Needed for the paths that broke out of the loop before ChunkWrite could end the chunk; after a
  // complete chunk there are no heaps left to destroy.
  fwi::ChunkPagesEnd(gsv, s);
  fwi::ChunkEntriesEnd(gsv, s);
  // 12. The word counts come before the stamps.
  if (rc == 0 && s->numwords != nullptr) {
    for (uint32_t i = 0; i < count && rc == 0; ++i)
      if (KDBF_write_integer(gsv, index, s->schema->numwords_field, static_cast<int32_t>(i),
                             s->numwords[i]) != 0)
        rc = -2;
  }
  // The fields written into the source (skipped documents, dates, field tokens) are committed
  // before the index gets its stamps.
  if (rc == 0 && KDB_commit(gsv, source, 0) != 0) rc = -2;
  // 11.
  if (rc == 0 && s->temp_count > 0) {
    MSG_message(gsv, MCLASS_INFO, FWI_M_MERGE, static_cast<int>(s->temp_count));
    // The merge writes the tree and both stamps itself, from the values passed here, and removes
    // its sources. On success only the names are left to free, and temp_count is set to 0 so that
    // nothing is deleted twice.
    FwWldBuildReq m{};
    m.handle = s->handle;
    m.database = index;
    m.sources = s->temps;
    m.source_count = static_cast<uint16_t>(s->temp_count);
    m.same_schema = 1;
    m.extension = "did";
    m.temp_dir = folder;
    m.delete_sources = 1;
    m.list_limit = q->list_limit;
    m.zone_limit = q->zone_limit;
    m.stamp_ddd = ddd_stamp;
    m.stamp_did = KDATE_now(gsv);
    rc = FwWordListBuild(gsv, &m);
    if (rc == 0) {
      for (uint32_t i = 0; i < s->temp_count; ++i) HEAP_free(gsv, s->heap, s->temps[i]);
      s->temp_count = 0;
    }
  } else if (rc == 0) {
    MSG_message(gsv, MCLASS_NOTICE, FWI_M_TREE);
    // With a direct chunk the lists are already in the index, so just the tree over its entries is
    // missing. The stamps and the single commit follow it.
    rc = FwBtIndexBuild(gsv, s->handle);
    // The stamps are the index's last writes, in its one commit.
    if (rc == 0)
      rc = FwStampWrite(gsv, s->handle, index, ddd_stamp, FW_STAMP_DDD) == 0 &&
                   FwStampWrite(gsv, s->handle, index, KDATE_now(gsv), FW_STAMP_DID) == 0
               ? 0
               : -2;
    if (rc == 0 && KDB_commit(gsv, index, 0) != 0) rc = -2;
  }
  // 13.
  if (s->list != nullptr) DlstObjFree(gsv, s->list);
  s->list = nullptr;
  // The handle is closed while the index is still open, since it works on that database.
  FwHandleClose(gsv, s->handle);
  s->handle = nullptr;
  s->schema = nullptr;
  s->numwords = nullptr;
  s->temp_dir = nullptr;
  // Covers a build that stopped in the chunk loop as well as a failed merge. It needs the names,
  // so it must come before the array pointer is cleared and the heap destroyed.
  if (rc != 0) DeleteTemporaries(gsv, s);
  s->temps = nullptr;
  s->temp_count = s->temp_capacity = 0;
  // The builder's arrays, the buckets and the other pointers reset here lie in the run's heap.
  // They are cleared before that heap goes, so a kept state carries no dangling pointers into the
  // next run.
  s->builder = FwBuilder{};
  s->buckets = nullptr;
  s->pending = nullptr;
  s->pending_count = s->pending_capacity = 0;
  DestroyHeap(gsv, s->heap);
  if (own_source) {
    const int closed = KDB_destroy(gsv, source);
    if (rc == 0 && closed != 0) rc = -2;
  }
  // An index this run created is deleted if the build failed. One supplied by the caller is left
  // in place for the caller to deal with.
  if (own_index) EndDatabase(gsv, index, rc != 0);
  if (rc != 0) {
    // After a failure the whole state is dropped, so the next run starts with a new pipeline and
    // reads the word list again. A positive code is turned into -2, so callers see failure as a
    // negative value.
    FwiDrvClose(gsv, q);
    return rc < 0 ? rc : -2;
  }
  return 0;
}

}  // extern "C"
