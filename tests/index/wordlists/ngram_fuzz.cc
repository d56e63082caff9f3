// Fuzzes the readers of n-gram files: the information record and the accelerator's walk over the
// occurrence lists. A word index of a few hundred words and its n-gram file are made once per
// process; each input replaces the occurrence list (NGRAMRECS) and the header bytes (NGRAMINFO) of
// one trigram (first byte: which; second byte: where the input splits into the two), then runs
// the accelerator for wildcards and fuzzy terms that reach that trigram and the lookups behind
// it, and puts the trigram's entries back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/fuzz_session.h"
#include "support/fw_writer.h"

namespace {

// State kept for the whole process: the databases and the writer handle stay open between inputs,
// and `trigrams` is above zero once Make() has returned, so it can serve as a divisor.
struct Files {
  Gsv* gsv = nullptr;
  KdbHandle* words = nullptr;
  KdbHandle* ngrams = nullptr;
  FwHandle* writer = nullptr;
  int32_t trigrams = 0;
};

Files* g_files = nullptr;

// Runs at exit, registered by Make(). The handle goes before the databases, since it was opened on
// `words`.
void Close() {
  if (g_files == nullptr) return;
  FwHandleClose(g_files->gsv, g_files->writer);
  KDB_destroy(g_files->gsv, g_files->ngrams);
  KDB_destroy(g_files->gsv, g_files->words);
  delete g_files;
  g_files = nullptr;
}

// The class description is passed to KDB_open_create as a path, so the descriptor is first written
// to a scratch file, named after the database so that the two descriptors do not overwrite each
// other.
KdbHandle* Create(Gsv* gsv, const std::string& name, const std::string& descriptor) {
  const std::string cls = zyn_fuzz::WriteScratchFile(
      (name + "_class.ddd").c_str(), reinterpret_cast<const uint8_t*>(descriptor.data()),
      descriptor.size());
  KdbHandle* db = nullptr;
  if (KDB_open_create(gsv, &db, (zyn_fuzz::ScratchDir() + "/" + name).c_str(), 0, 0, cls.c_str()) !=
      0)
    abort();
  return db;
}

// The order matters: the words must be written before NgmDrvRun reads them through the writer
// handle. Setup failures abort, as no input could be tested without both files.
Files* Make() {
  if (g_files != nullptr) return g_files;
  Gsv* gsv = zyn_fuzz::Session();
  auto* x = new Files;
  x->gsv = gsv;
  zyn_test::FwIndexShape shape;
  x->words = Create(gsv, "w.did", zyn_test::FwDescriptor(shape));
  if (zyn_test::FwConfigure(gsv, x->words, shape) != 0 ||
      FwHandleOpen(gsv, &x->writer, nullptr, x->words) != 0)
    abort();
  zyn_test::FwWriter w(gsv);
  const char* stems[] = {"nation", "station", "banana", "ban", "Nat", "natural", "motion", "an"};
  // Stem and suffix together are distinct: i = 9 gives "station1", i = 299 gives "ban37". Each
  // stem recurs with dozens of suffixes, so its trigrams occur in many words.
  for (int i = 0; i < 300; ++i)
    w.Add(FW_KIND_WORD, std::string(stems[i % 8]) + std::to_string(i / 8), 0, 1);
  for (const char* s : stems) w.Add(FW_KIND_WORD, s, 0, 1);
  w.SetDocuments(1);
  if (w.Write(x->writer) != 0) abort();
  x->ngrams = Create(gsv, "n.ngm", zyn_test::NgmDescriptor());
  NgmBuildReq req{x->writer, 1, 1, x->ngrams};
  if (NgmDrvRun(gsv, &req) != 0) abort();
  x->trigrams = KDBN_num_entries(gsv, x->ngrams, "NGRAMTEXT");
  if (x->trigrams <= 0) abort();
  g_files = x;
  atexit(Close);
  return x;
}

// A missing, empty or unreadable entry all give an empty string, which the caller later writes
// back as zero bytes.
std::string Read(Gsv* gsv, KdbHandle* db, const char* field, int32_t entry) {
  const int32_t n = KDBN_entry_size(gsv, db, field, entry);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0 && KDBN_read_entry(gsv, db, field, entry, out.data(), n) != 0) out.clear();
  return out;
}

void Put(Gsv* gsv, KdbHandle* db, const char* field, int32_t entry, const uint8_t* data,
         size_t size) {
  KDBN_write_entry(gsv, db, field, entry, data, static_cast<int32_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Files* x = Make();
  Gsv* gsv = x->gsv;
  const int32_t entry = data[0] % x->trigrams;
  char text[4] = {};
  KDBN_read_entry(gsv, x->ngrams, "NGRAMTEXT", entry, text, 3);
  // Saved before anything is overwritten: the files outlive this input, and leftover bytes would
  // make a later result depend on earlier inputs.
  const std::string recs = Read(gsv, x->ngrams, "NGRAMRECS", entry);
  const std::string info = Read(gsv, x->ngrams, "NGRAMINFO", entry);
  // With size 10 and data[1] = 3, the list gets the first 5 payload bytes and the header the last
  // 3. A data[1] of 200 is cut to 8, leaving the list empty.
  const size_t split = data[1] <= size - 2 ? data[1] : size - 2;
  Put(gsv, x->ngrams, "NGRAMRECS", entry, data + 2, size - 2 - split);
  Put(gsv, x->ngrams, "NGRAMINFO", entry, data + 2 + (size - 2 - split), split);

  NgmInfo* ni = nullptr;
  if (NgmInfoRead(gsv, nullptr, &ni, x->ngrams) == 0) NgmInfoFree(gsv, ni);
  FwHandleOpenArgs args{};
  args.database = x->words;
  args.ngram = x->ngrams;
  FwHandle* h = nullptr;
  // Opened after the replacement and closed before the restore, so no handle spans two inputs. A
  // refused open still falls through to the restore.
  if (FwHandleOpen(gsv, &h, &args, x->words) == 0) {
    const std::string t(text, strnlen(text, 3));
    // For the text "nat" these are "*nat", "*nat*" and "*nation*"; the last also needs
    // neighbouring trigrams whose lists are intact.
    const std::string wild[] = {"*" + t, "*" + t + "*", "*" + t + "ion*", "*an*"};
    for (const std::string& p : wild) {
      ShiftOrPattern* compiled = nullptr;
      if (ShiftOrPatternCompile(gsv, nullptr, &compiled, p.c_str(), 0, 0) != 0) continue;
      FwLookupCursor c{p.c_str(), 0, TPOP_WILDCARD, FW_KIND_WORD};
      NgmAcclResult* r = nullptr;
      if (NgramAccl(gsv, &r, nullptr, h, &c, compiled) == 0) FwLookupFree(gsv, r);
      ShiftOrPatternDestroy(compiled);
      FwLookupResult* l = nullptr;
      if (FwLookup(gsv, &l, nullptr, h, &c) == 0) FwLookupFree(gsv, l);
    }
    // Both terms can hold a trigram twice: "nat" gives "natanat", and "banana" has "ana" at
    // offsets 1 and 3. Fuzzy terms take no compiled pattern.
    for (const std::string& p : {t + "a" + t, std::string("banana")}) {
      FwLookupCursor c{p.c_str(), 0, TPOP_FUZZY, FW_KIND_WORD};
      NgmAcclResult* r = nullptr;
      if (NgramAccl(gsv, &r, nullptr, h, &c, nullptr) == 0) FwLookupFree(gsv, r);
    }
    FwHandleClose(gsv, h);
  }
  Put(gsv, x->ngrams, "NGRAMRECS", entry, reinterpret_cast<const uint8_t*>(recs.data()),
      recs.size());
  Put(gsv, x->ngrams, "NGRAMINFO", entry, reinterpret_cast<const uint8_t*>(info.data()),
      info.size());
  return 0;
}
