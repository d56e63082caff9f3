// The log reader: lines of an open log through a read buffer of the session, the parse into a
// TrnList, the replay of the pending work files, and the renames that make a new log current.
//
// Consuming work files: a new log that absorbed work files replaces "data.trn" first; the work
// files go only after that. So that no crash can make a pass read a consumed file again, the
// commit first writes a list of the files it consumes ("trans/temp.wrc": the new log's length
// and checksum, then one line per file), flushed before the log's rename. Whoever finds that
// list later (the next parse, an interrupted commit finished by the write lock) retires the
// listed files when "data.trn" is the log it describes, and otherwise drops only the list: a
// commit that never happened consumed nothing. A retired file is first renamed to ROOT.del, then
// deleted; a file whose rename fails stays named in "trans/kept.wrc" until a later pass gets it
// out of the way, and no pass reads a file that list names. Files are known by name and date.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <zyn/dir.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/utl.h>

#include "collection/trn.h"
#include "collection/trn_text.h"
#include "runtime/gsv.h"
#include "runtime/os/kos_lib.h"

namespace {

using zyn_trn::IsBulk;

constexpr int kReadChunk = 512;
constexpr int kFieldsMax = 32;
constexpr int kYieldWork = 709;

Gsv* GsvOf(ZynCollection* c) {
  return c->core->gsv;
}

// ---- The read buffer: one per session, handed from descriptor to descriptor. ----

struct ReadBuffer {
  uint32_t file = 0;
  int32_t pos = 0;
  int32_t valid = 0;
  char data[kReadChunk];
};

std::mutex g_readers_mutex;
std::unordered_map<Gsv*, ReadBuffer*>& Readers() {
  static auto* m = new std::unordered_map<Gsv*, ReadBuffer*>();
  return *m;
}

ReadBuffer* ReaderOf(Gsv* gsv) {
  std::lock_guard<std::mutex> hold(g_readers_mutex);
  ReadBuffer*& b = Readers()[gsv];
  if (b == nullptr) b = new ReadBuffer();
  return b;
}

void ReaderFree(Gsv* gsv) {
  std::lock_guard<std::mutex> hold(g_readers_mutex);
  auto it = Readers().find(gsv);
  if (it == Readers().end()) return;
  delete it->second;
  Readers().erase(it);
}

// The next line: 0, 1 at the end of the file (a last line without its line feed is dropped), -2
// for a line that would reach size - 1 bytes or a failed read.
int ReadLine(Gsv* gsv, char* out, int size, uint32_t file) {
  if (size < 2) return -2;
  out[0] = '\0';
  ReadBuffer* b = ReaderOf(gsv);
  if (b->file != file) {
    // The other reader resumes where it stopped: its descriptor goes back by what it had not
    // used yet.
    if (b->file != 0 && b->valid > b->pos) IO_lseek(gsv, b->file, -(b->valid - b->pos), 1);
    b->file = file;
    b->pos = b->valid = 0;
  }
  int n = 0;
  for (;;) {
    if (b->pos >= b->valid) {
      const int32_t got = IO_read(gsv, file, b->data, kReadChunk);
      b->pos = b->valid = 0;
      if (got < 0) return -2;
      if (got == 0) {
        out[0] = '\0';
        return 1;
      }
      b->valid = got;
    }
    const char ch = b->data[b->pos++];
    if (ch == '\n') {
      out[n] = '\0';
      return 0;
    }
    if (ch == '\r') continue;
    out[n++] = ch;
    if (n >= size - 1) {
      out[n] = '\0';
      return -2;
    }
  }
}

// ---- Fields. ----

// Splits a line in place: blanks separate fields, a double quote groups up to the next one and
// both quotes go. Nothing escapes: a backslash is an ordinary character of a name.
int Split(char* text, char** f, int limit) {
  int n = 0;
  char* p = text;
  while (n < limit) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    char* start = p;
    if (*p == '"') {
      start = ++p;
      while (*p != '\0' && *p != '"') ++p;
    } else {
      while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    }
    if (*p != '\0') *p++ = '\0';
    f[n++] = start;
  }
  f[n] = nullptr;
  return n;
}

long Number(const char* text) {
  return strtol(text, nullptr, 10);
}

char* Copy(Gsv* gsv, const char* text) {
  return HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
}

void SubmitClear(Gsv* gsv, TrnSubmit* s) {
  if (s->key != nullptr) HEAP_free(gsv, nullptr, s->key);
  if (s->root != nullptr) HEAP_free(gsv, nullptr, s->root);
  *s = TrnSubmit{};
}

void BadLine(Gsv* gsv, const std::string& line) {
  MSG_message(gsv, MCLASS_ERROR, TRN_E_LOG_LINE, line.c_str());
}

// A SUBMIT line's fields into s: 0 stored (or the end line), 1 rejected and reported, -2 out of
// memory.
int ParseSubmit(Gsv* gsv, TrnSubmit* s, char** f, int n, const std::string& line) {
  SubmitClear(gsv, s);
  if (n > 9 || n < 3) {
    BadLine(gsv, line);
    return 1;
  }
  if (strcmp(f[2], "EOS") == 0) {
    s->eos = 1;
    return 0;
  }
  int command = zyn_trn::Lookup(f[2]);
  const bool bulk = command >= 0 && IsBulk(command);
  const char* root = nullptr;
  const char* date = nullptr;
  if (bulk) {
    if (n < 7) {
      BadLine(gsv, line);
      return 1;
    }
    s->bulk_start = static_cast<int32_t>(Number(f[4]));
    s->bulk_count = static_cast<int32_t>(Number(f[5]));
    s->bulk_delete = static_cast<uint8_t>(Number(f[6]));
    if (n >= 9) root = f[7], date = f[8];
  } else {
    if (command < 0 || n < 4) {
      BadLine(gsv, line);
      return 1;
    }
    if (n >= 6) root = f[4], date = f[5];
  }
  s->command = command;
  s->retry = static_cast<uint16_t>(Number(f[1]));
  if (date != nullptr && !zyn_trn::ParseDate(gsv, date, &s->date)) {
    BadLine(gsv, line);
    SubmitClear(gsv, s);
    return 1;
  }
  s->key = Copy(gsv, f[3]);
  if (root != nullptr) s->root = Copy(gsv, root);
  if (s->key == nullptr || (root != nullptr && s->root == nullptr)) {
    SubmitClear(gsv, s);
    return -2;
  }
  return 0;
}

// The numeric root of a part's name (directory and extension dropped).
uint32_t PartOf(const char* name) {
  return zynPddPartNumber(name);
}

bool IsBodyKeyword(int command) {
  switch (command) {
    case TRN_CMD_ADD:
    case TRN_CMD_BULKADD:
    case TRN_CMD_BULKUPDATE:
    case TRN_CMD_BULKDELETE:
    case TRN_CMD_UPDATE:
    case TRN_CMD_DEL:
    case TRN_CMD_MRG:
    case TRN_CMD_ABOUT:
    case TRN_CMD_PURGE:
    case TRN_CMD_BACKUP:
    case TRN_CMD_DELBYID:
    case TRN_CMD_SQUEEZE:
    case TRN_CMD_DEFRAG:
    case TRN_CMD_WORDS:
    case TRN_CMD_NGRAMS:
      return true;
    default:
      return false;
  }
}

// A START line into t: true when it reads.
bool ParseStart(ZynCollection* c, TrnList* list, TrnTrans* t, char** f, int n) {
  Gsv* gsv = GsvOf(c);
  if (n < 7) return false;
  const int command = zyn_trn::Lookup(f[3]);
  if (command < 0) return false;
  if (command == TRN_CMD_MRG && n != 8) return false;
  uint32_t start = 0, end = 0;
  if (!zyn_trn::ParseDate(gsv, f[5], &start) || !zyn_trn::ParseDate(gsv, f[6], &end)) return false;
  t->command = command;
  t->retry = static_cast<int16_t>(Number(f[1]));
  t->number = static_cast<uint32_t>(strtoul(f[2], nullptr, 10));
  if (t->number > list->highest) list->highest = t->number;
  // "-" names no part: it stays none, so the line is written back as it was read.
  if (strcmp(f[4], "-") == 0) {
    t->part = -1;
  } else {
    t->part = static_cast<int32_t>(Number(f[4]));
    if (trnPartMark(c, static_cast<uint32_t>(t->part)) != 0) return false;
  }
  t->start = start;
  t->expected_end = end;
  if (command == TRN_CMD_MRG) t->merge_figure = static_cast<uint32_t>(strtoul(f[7], nullptr, 10));
  return true;
}

// A LAST line: true when it reads.
bool ParseLast(Gsv* gsv, TrnList* list, char** f, int n) {
  if (n < 3) return false;
  uint32_t* slot = strcmp(f[1], "OPTIMIZE") == 0      ? &list->last_optimize
                   : strcmp(f[1], "MAINTENANCE") == 0 ? &list->last_maintenance
                   : strcmp(f[1], "CLEAN") == 0       ? &list->last_clean
                   : strcmp(f[1], "LOGCHECK") == 0    ? &list->last_logcheck
                                                      : nullptr;
  if (slot == nullptr) return false;
  uint32_t date = 0;
  if (!zyn_trn::ParseDate(gsv, f[2], &date)) return false;
  *slot = date;
  return true;
}

// Removes from the queue the submissions linked after mark (null: all of them): those of the
// work file just read. Older entries from a file that had the same name stay.
void UnqueueAfter(Gsv* gsv, TrnList* list, TrnSubmit* mark) {
  TrnSubmit** link = mark != nullptr ? &mark->next : &list->head;
  while (*link != nullptr) {
    TrnSubmit* s = *link;
    *link = s->next;
    if (s->command >= 0 && s->command < TRN_CMD_COUNT) --list->pending_by[s->command];
    --list->pending;
    trnRecSubmitFree(gsv, s);
  }
  list->tail = mark;
}

std::string PathIn(const char* directory, const std::string& root, const char* ext) {
  return std::string(directory) + "/" + root + "." + ext;
}

uint32_t FileDate(Gsv* gsv, const std::string& path) {
  uint32_t d = 0;
  IO_filekdate(gsv, path.c_str(), &d);
  return d;
}

// ---- The list of consumed work files. ----

// FNV-1a over a file's bytes; false when it cannot be read.
bool Checksum(const char* path, uint64_t* sum, int64_t* length) {
  const int fd = kos_open(path, 0);
  if (fd < 0) return false;
  uint64_t h = 1469598103934665603ull;
  int64_t total = 0;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const int n = kos_read(fd, buffer, sizeof buffer);
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    total += n;
  }
  kos_close(fd);
  *sum = h;
  *length = total;
  return ok;
}

std::string ConsumedListPath(ZynCollection* c) {
  return std::string(c->paths[kPathTrans]) + "/temp." + zyn_trn::kConsumedExt;
}

struct Consumed {
  std::string root;
  uint32_t date;
};

// Consumed files that are still in the work folder: "trans/kept.wrc", one line per file, written
// whole (a temporary renamed over it). No pass reads a file it names; each pass tries again to
// take them away.
std::string KeptListPath(ZynCollection* c) {
  return std::string(c->paths[kPathTrans]) + "/kept." + zyn_trn::kConsumedExt;
}

bool Named(const std::vector<Consumed>& list, const std::string& root, uint32_t date) {
  for (const Consumed& k : list)
    if (k.date == date && k.root == root) return true;
  return false;
}

// Reads a list of consumed files: its first line into head (when head is given) and one entry
// per later line. 1 when there is no list, 0 read, -2 it exists but cannot be read.
int ListRead(ZynCollection* c, const std::string& path, std::string* head,
             std::vector<Consumed>* out) {
  Gsv* gsv = GsvOf(c);
  if (!zyn_trn::Exists(path.c_str())) return 1;
  char* text = nullptr;
  size_t length = 0;
  if (zyn_coll::ReadFileBounded(gsv, path.c_str(), 64u << 20, &text, &length) != 0) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_LOG_OPEN, path.c_str());
    return -2;
  }
  const char* p = text;
  if (head != nullptr) {
    const char* nl = strchr(p, '\n');
    head->assign(p, nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p));
    p = nl != nullptr ? nl + 1 : p + strlen(p);
  }
  while (*p != '\0') {
    const char* e = strchr(p, '\n');
    if (e == nullptr) break;  // a line cut by a stop: the list is rewritten whole, never cut
    char root[16];
    long date = 0;
    if (sscanf(p, "%15s %ld", root, &date) == 2 && !Named(*out, root, static_cast<uint32_t>(date)))
      out->push_back({root, static_cast<uint32_t>(date)});
    p = e + 1;
  }
  HEAP_free_huge(gsv, nullptr, text);
  return 0;
}

// Removes a list file, durably: a list that came back after a power cut would name files whose
// names new submissions may have taken since. 0 or -2.
int ListRemove(const std::string& path) {
  if (!zyn_trn::Exists(path.c_str())) return 0;
  if (kos_unlink(path.c_str()) != 0) return -2;
  kos_sync_dir_of(path.c_str());
  return 0;
}

// Makes entries the kept list (none: no list). 0 or -2.
int KeptWrite(ZynCollection* c, const std::vector<Consumed>& entries) {
  const std::string path = KeptListPath(c);
  if (entries.empty()) return ListRemove(path);
  std::string text;
  for (const Consumed& k : entries) text += k.root + " " + std::to_string(k.date) + "\n";
  const std::string temp = std::string(c->paths[kPathTrans]) + "/kept.tmp";
  const int fd = kos_open(temp.c_str(), KOS_O_RDWR | KOS_O_CREAT | KOS_O_TRUNC);
  if (fd < 0) return -2;
  bool ok =
      kos_write(fd, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
  ok = kos_fsync(fd) == 0 && ok;
  ok = kos_close(fd) == 0 && ok;
  ok = ok && kos_rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) kos_unlink(temp.c_str());
  return ok ? 0 : -2;
}

// Deletes what the work folder holds under the consumed extension "del" (only names of work-file
// form): once the lists are settled, nothing names such a file.
void SweepRetired(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  IoDir* d = nullptr;
  if (IO_diropen(gsv, &d, c->paths[kPathWork], "????????.del", 0) != 0) return;
  char p[IO_NAME_SIZE];
  std::vector<std::string> found;
  while (IO_dirread(gsv, d, p) == 0) {
    const char* name = strrchr(p, '/');
    name = name != nullptr ? name + 1 : p;
    if (strlen(name) == 12 && zyn_trn::WorkRoot(std::string(name, 8).c_str())) found.push_back(p);
  }
  IO_dirclose(gsv, d);
  for (const std::string& f : found) kos_unlink(f.c_str());
}

// Takes consumed work files out of every reader's way. Each file still in the work folder under
// its name and date is renamed to ROOT.del (no reader lists that extension, and its name is free
// again at once); one whose rename fails goes into the kept list instead, so that no pass reads
// it again, and is tried again by the next pass. A ROOT.del of an entry's date is a rename done
// before a stop. kept receives the new kept list. 0, or -2 when the kept list cannot be written
// (the renamed files then stay until a later settle, which finds them by their date).
int Retire(ZynCollection* c, const std::vector<Consumed>& entries, std::vector<Consumed>* kept) {
  Gsv* gsv = GsvOf(c);
  kept->clear();
  // The renames are made durable together, by one flush of the work folder before any list that
  // names them goes: a crash before it brings the files back under their names, and the lists
  // still name them.
  std::vector<Consumed> renamed;
  for (const Consumed& e : entries) {
    if (!zyn_trn::WorkRoot(e.root.c_str()) || e.date == 0) continue;
    const std::string work = PathIn(c->paths[kPathWork], e.root, "wrk");
    const std::string del = PathIn(c->paths[kPathWork], e.root, "del");
    if (FileDate(gsv, del) == e.date) {
      renamed.push_back(e);  // renamed before a stop: made durable with the others
      continue;
    }
    if (FileDate(gsv, work) != e.date) continue;  // gone: nothing to take away
    if (kos_rename_unflushed(work.c_str(), del.c_str()) == 0) {
      renamed.push_back(e);
      const std::string bad = PathIn(c->paths[kPathWork], e.root, "bad");
      if (zyn_trn::Exists(bad.c_str())) kos_unlink(bad.c_str());
      continue;
    }
    if (!Named(*kept, e.root, e.date)) kept->push_back(e);
  }
  if (!renamed.empty() &&
      kos_sync_dir_of(PathIn(c->paths[kPathWork], renamed[0].root, "del").c_str()) != 0) {
    // Not known to be durable: the renamed files stay named in the kept list.
    for (const Consumed& e : renamed)
      if (!Named(*kept, e.root, e.date)) kept->push_back(e);
  }
  return KeptWrite(c, *kept);
}

// Retires more consumed files beside those the kept list names. 0 or -2.
int RetireMore(ZynCollection* c, const std::vector<Consumed>& more) {
  std::vector<Consumed> entries;
  if (ListRead(c, KeptListPath(c), nullptr, &entries) < 0) return -2;
  for (const Consumed& m : more)
    if (!Named(entries, m.root, m.date)) entries.push_back(m);
  std::vector<Consumed> kept;
  if (Retire(c, entries, &kept) != 0) return -2;
  SweepRetired(c);
  return 0;
}

// Acts on the lists of consumed files: the kept list, and the list a commit left, whose files
// count as consumed when log is the log it describes (a commit that never happened consumed
// nothing). Their files are retired, the commit's list goes, and kept (when given) receives the
// files that are still in the work folder. 0 or -2 (nothing is read again either way: every
// list stays until what it names is out of the way).
int ConsumedSettle(ZynCollection* c, const char* log, std::vector<Consumed>* kept = nullptr) {
  std::vector<Consumed> entries;
  std::vector<Consumed> own;
  if (kept == nullptr) kept = &own;
  kept->clear();
  if (ListRead(c, KeptListPath(c), nullptr, &entries) < 0) return -2;
  const std::string path = ConsumedListPath(c);
  std::string head;
  std::vector<Consumed> listed;
  const int r = ListRead(c, path, &head, &listed);
  if (r < 0) return -2;
  if (r == 0) {
    unsigned long long want_sum = 0;
    long long want_length = -1;
    uint64_t sum = 0;
    int64_t have = -2;
    if (sscanf(head.c_str(), "LOG %lld %llx", &want_length, &want_sum) == 2 &&
        Checksum(log, &sum, &have) && have == want_length && sum == want_sum) {
      for (const Consumed& k : listed)
        if (!Named(entries, k.root, k.date)) entries.push_back(k);
    }
  }
  if (entries.empty() && r != 0) {
    SweepRetired(c);
    return 0;
  }
  if (Retire(c, entries, kept) != 0) return -2;
  if (ListRemove(path) != 0) return -2;
  SweepRetired(c);
  return 0;
}

// ---- Work files. ----

struct WorkFile {
  std::string root;
  uint32_t date;
};

// Handles a work file that was read without its end line; mark is the queue's tail before it.
void Damaged(ZynCollection* c, TrnList* list, const WorkFile& w, TrnSubmit* mark) {
  Gsv* gsv = GsvOf(c);
  const std::string work = PathIn(c->paths[kPathWork], w.root, "wrk");
  const std::string bad = PathIn(c->paths[kPathWork], w.root, "bad");
  if (!zyn_trn::Exists(bad.c_str())) {
    // First time: the submitter may still be writing it; its entries wait for the next pass.
    const int fd = kos_open(bad.c_str(), KOS_O_RDWR | KOS_O_CREAT | KOS_O_TRUNC);
    if (fd >= 0) {
      kos_write(fd, "test", 5);
      kos_close(fd);
    }
    UnqueueAfter(gsv, list, mark);
    return;
  }
  // Second time: the file goes to the morgue, and what it did hold is still carried out.
  std::string target = PathIn(c->paths[kPathMorgue], w.root, "wrk");
  for (int i = 1; zyn_trn::Exists(target.c_str()) && i < 1000; ++i)
    target = PathIn(c->paths[kPathMorgue], w.root + "-" + std::to_string(i), "wrk");
  if (IO_rename(gsv, work.c_str(), target.c_str()) != 0) return;
  kos_unlink(bad.c_str());
  MSG_message(gsv, MCLASS_ERROR, TRN_E_DAMAGED);
  for (TrnSubmit* s = list->head; s != nullptr; s = s->next)
    if (s->root != nullptr && w.root == s->root) MSG_message(gsv, MCLASS_ERROR, TRN_E_LINE, s->key);
  MSG_message(gsv, MCLASS_ERROR, TRN_E_DAMAGED_END);
}

// Reads one work file into the queue. 0, or -2 when the replay must stop (memory, a stop asked
// by the application, a file that exists but cannot be read).
int ReadWorkFile(ZynCollection* c, TrnList* list, const WorkFile& w, char* line) {
  Gsv* gsv = GsvOf(c);
  const std::string path = PathIn(c->paths[kPathWork], w.root, "wrk");
  const uint32_t h = IO_open(gsv, path.c_str(), IO_MODE_QUIET);
  if (h == 0) {
    if (!zyn_trn::Exists(path.c_str())) return 0;  // consumed meanwhile by another pass
    MSG_message(gsv, MCLASS_ERROR, TRN_E_LOG_OPEN, path.c_str());
    return -2;
  }
  const std::string date_text = std::to_string(static_cast<int32_t>(w.date));
  TrnSubmit* const mark = list->tail;
  TrnSubmit* s = trnRecSubmitNew(gsv);
  int rc = s != nullptr ? 0 : -2;
  bool eos = false;
  bool cut = false;
  for (int lines = 0; rc == 0;) {
    const int r = ReadLine(gsv, line, zyn_trn::kLineBuffer, h);
    if (r == 1) break;
    if (r < 0) {
      cut = true;
      break;
    }
    if (++lines % 16 == 0 && UTL_yield(gsv, kYieldWork) != 0) {
      rc = -2;
      break;
    }
    const std::string text = line;
    char* f[kFieldsMax + 3];
    int n = Split(line, f, kFieldsMax);
    if (n == 0 || n >= 29) continue;
    f[n++] = const_cast<char*>(w.root.c_str());
    f[n++] = const_cast<char*>(date_text.c_str());
    const int p = ParseSubmit(gsv, s, f, n, text);
    if (p < 0) rc = -2;
    if (p != 0) continue;
    if (s->eos != 0) {
      eos = true;
      continue;
    }
    // The origin is the file's, whatever the line held.
    HEAP_free(gsv, nullptr, s->root);
    s->root = Copy(gsv, w.root.c_str());
    s->date = w.date;
    if (s->root == nullptr || trnListAddSubmit(list, &s, 1) != 0) rc = -2;
  }
  if (s != nullptr) trnRecSubmitFree(gsv, s);
  IO_close(gsv, h);
  ReaderFree(gsv);
  if (rc == 0 && (!eos || cut)) Damaged(c, list, w, mark);
  return rc;
}

bool InQueue(const TrnList* list, const WorkFile& w) {
  for (const TrnSubmit* s = list->head; s != nullptr; s = s->next)
    if (s->root != nullptr && s->date == w.date && w.root == s->root) return true;
  return false;
}

int WorkFilesRead(ZynCollection* c, TrnList* list) {
  Gsv* gsv = GsvOf(c);
  std::vector<Consumed> kept;
  if (ConsumedSettle(c, c->paths[kPathDataLog], &kept) != 0) return -2;
  IoDir* d = nullptr;
  if (IO_diropen(gsv, &d, c->paths[kPathWork], "????????.wrk", 0) != 0) return -2;
  std::vector<WorkFile> files;
  char p[IO_NAME_SIZE];
  while (IO_dirread(gsv, d, p) == 0) {
    const char* name = strrchr(p, '/');
    name = name != nullptr ? name + 1 : p;
    const char* dot = strrchr(name, '.');
    if (dot == nullptr || dot == name) continue;
    WorkFile w{std::string(name, static_cast<size_t>(dot - name)), 0};
    if (IO_filekdate(gsv, p, &w.date) != 0) continue;  // gone meanwhile
    files.push_back(std::move(w));
  }
  IO_dirclose(gsv, d);
  const size_t found = files.size();
  std::sort(files.begin(), files.end(), [](const WorkFile& a, const WorkFile& b) {
    return a.date != b.date ? a.date < b.date : a.root < b.root;
  });
  if (files.size() > static_cast<size_t>(zyn_trn::kWorkFilesMax))
    files.resize(zyn_trn::kWorkFilesMax);
  size_t limit = c->policy->max_new_work;
  if (limit > files.size()) limit = files.size();
  std::vector<char> line(zyn_trn::kLineBuffer);
  std::vector<Consumed> outlived;
  for (size_t i = 0; i < limit; ++i) {
    // Consumed, but still there: never read again.
    if (Named(kept, files[i].root, files[i].date)) continue;
    if (InQueue(list, files[i])) {
      // Already in the log: a consumed file that outlived its commit.
      outlived.push_back({files[i].root, files[i].date});
      continue;
    }
    UTL_yield(gsv, kYieldWork);
    if (ReadWorkFile(c, list, files[i], line.data()) != 0) return -2;
  }
  if (!outlived.empty() && RetireMore(c, outlived) != 0) return -2;
  const uint32_t max_work = c->policy->max_new_work;
  const uint32_t max_docs = c->policy->max_new_docs;
  if ((max_work != 0 && found >= 3ull * max_work) ||
      (max_docs != 0 && list->pending >= 3 * static_cast<int32_t>(max_docs)))
    MSG_message(gsv, MCLASS_WARNING, TRN_E_BEHIND, c->name);
  return 0;
}

// Writes the list of the files a commit consumes, flushed; "" when there are none. 0 or -2.
int ConsumedWrite(ZynCollection* c, TrnList* list, std::vector<Consumed>* out) {
  Gsv* gsv = GsvOf(c);
  out->clear();
  for (const TrnSubmit* s = list->head; s != nullptr; s = s->next) {
    if (s->root == nullptr || !zyn_trn::WorkRoot(s->root)) continue;
    const std::string path = PathIn(c->paths[kPathWork], s->root, "wrk");
    if (s->date == 0 || FileDate(gsv, path) != s->date) continue;
    bool seen = false;
    for (const Consumed& k : *out) seen = seen || (k.root == s->root && k.date == s->date);
    if (!seen) out->push_back({s->root, s->date});
  }
  if (out->empty()) return 0;
  uint64_t sum = 0;
  int64_t length = 0;
  if (!Checksum(c->paths[kPathTempLog], &sum, &length)) return -2;
  char head[64];
  snprintf(head, sizeof head, "LOG %lld %llx\n", static_cast<long long>(length),
           static_cast<unsigned long long>(sum));
  std::string text = head;
  for (const Consumed& k : *out) text += k.root + " " + std::to_string(k.date) + "\n";
  const std::string path = ConsumedListPath(c);
  const int fd = kos_open(path.c_str(), KOS_O_RDWR | KOS_O_CREAT | KOS_O_TRUNC);
  if (fd < 0) return -2;
  bool ok =
      kos_write(fd, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
  ok = kos_fsync(fd) == 0 && ok;
  ok = kos_close(fd) == 0 && ok;
  if (!ok) kos_unlink(path.c_str());
  return ok ? 0 : -2;
}

// Makes "temp.trn" the log: flushed, then renamed over "data.trn" in one step.
int SwapLog(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  const char* temp = c->paths[kPathTempLog];
  if (!zyn_trn::Exists(temp) || !zyn_trn::FlushFile(temp)) {
    MSG_message(gsv, MCLASS_ERROR, IO_E_RENAME, temp, c->paths[kPathDataLog]);
    return -2;
  }
  return IO_rename(gsv, temp, c->paths[kPathDataLog]) == 0 ? 0 : -2;
}

// Renames the temporary descriptor to the next revision; the handle's current descriptor path
// names it once the rename is done (and only then). 0 or -2.
int InstallRevision(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  char next[IO_NAME_SIZE];
  snprintf(next, sizeof next, "%s", c->paths[kPathPddCurrent]);
  if (zynPddRevNextName(gsv, c->paths[kPathPddDir], next) != 0) return -2;
  char* copy = Copy(gsv, next);
  if (copy == nullptr) return -2;
  if (IO_rename(gsv, c->paths[kPathPddTemp], next) != 0) {
    HEAP_free(gsv, nullptr, copy);
    return -2;
  }
  HEAP_free(gsv, nullptr, c->paths[kPathPddCurrent]);
  c->paths[kPathPddCurrent] = copy;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int trnLogReadLine(Gsv* gsv, char* buffer, int size, uint32_t file) {
  if (gsv == nullptr || buffer == nullptr) return -2;
  return ReadLine(gsv, buffer, size, file) == 0 ? 0 : -2;
}

ZYN_API int trnLogOpen(ZynCollection* c, int mode, uint32_t* file) {
  if (file != nullptr) *file = 0;
  if (c == nullptr || c->core == nullptr || file == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  const char* path = c->paths[kPathDataLog];
  if (!zyn_trn::Exists(path)) {
    // A commit stopped between its renames is finished, never replaced by an empty log.
    if (zyn_trn::Exists(c->paths[kPathTempLog])) trnLogCommit(gsv, c);
    if (!zyn_trn::Exists(path)) trnLogCreate(c);
  }
  *file = IO_open(gsv, path, mode | IO_MODE_QUIET);
  if (*file == 0) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_LOG_OPEN, path);
    return -2;
  }
  return 0;
}

ZYN_API int trnLogClose(Gsv* gsv, uint32_t file) {
  if (gsv == nullptr) return -2;
  const int rc = file != 0 ? IO_close(gsv, file) : 0;
  ReaderFree(gsv);
  return rc < 0 ? -2 : 0;
}

ZYN_API int trnLogParse(ZynCollection* c, uint32_t file, TrnList* list, int read_work) {
  if (c == nullptr || c->core == nullptr || list == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  std::vector<char> line(zyn_trn::kLineBuffer);
  TrnTrans* t = trnRecTransNew(gsv);
  TrnSubmit* s = trnRecSubmitNew(gsv);
  int rc = t != nullptr && s != nullptr ? 0 : -2;
  trnPartMarksClear(c);
  for (ZynPddPart* p = c->parts; p != nullptr; p = p->next) p->being_merged = 0;
  list->pending = 0;
  list->stop_line = list->open_line = list->stop_reported = 0;
  bool inside = false;
  int32_t number = 0, start_line = 0;
  // Where the parse stops: kept for a salvage of the log (recovery).
  auto stop = [&](bool reported) {
    list->stop_line = number;
    list->open_line = inside ? start_line : 0;
    list->stop_reported = reported ? 1 : 0;
  };
  while (rc == 0) {
    const int r = ReadLine(gsv, line.data(), zyn_trn::kLineBuffer, file);
    if (r == 1) break;
    ++number;
    if (r < 0) {
      // A line too long or a failed read: the rest of the log is not taken for its end.
      BadLine(gsv, line.data());
      stop(true);
      rc = -2;
      break;
    }
    const std::string text = line.data();
    char* f[kFieldsMax + 1];
    const int n = Split(line.data(), f, kFieldsMax);
    if (n == 0) continue;
    if (!inside) {
      if (strcmp(f[0], "START") == 0) {
        if (!ParseStart(c, list, t, f, n)) {
          BadLine(gsv, text);
          stop(true);
          rc = -2;
        }
        inside = true;
        start_line = number;
      } else if (strcmp(f[0], "SUBMIT") == 0) {
        const int p = ParseSubmit(gsv, s, f, n, text);
        if (p < 0) rc = -2;
        if (p == 0 && s->eos == 0 && trnListAddSubmit(list, &s, 1) != 0) rc = -2;
        if (rc != 0) stop(false);
      } else if (strcmp(f[0], "LAST") == 0) {
        if (!ParseLast(gsv, list, f, n)) {
          BadLine(gsv, text);
          stop(true);
          rc = -2;
        }
      } else {
        stop(false);
        rc = -2;  // outside a transaction only these three begin a line
      }
      continue;
    }
    if (strcmp(f[0], "END") == 0) {
      trnListAddTrans(list, t);
      t = trnRecTransNew(gsv);
      if (t == nullptr) rc = -2;
      inside = false;
      continue;
    }
    const int command = zyn_trn::Lookup(f[0]);
    const bool bulk = command >= 0 && IsBulk(command);
    if (!IsBodyKeyword(command) || n < 3 || (bulk && n < 6)) {
      BadLine(gsv, text);
      stop(true);
      rc = -2;
      continue;
    }
    const uint16_t retry = static_cast<uint16_t>(Number(f[1]));
    if (trnRecEntryAdd(gsv, t, f[2], retry, bulk ? static_cast<int32_t>(Number(f[3])) : 0,
                       bulk ? static_cast<int32_t>(Number(f[4])) : 0,
                       bulk ? static_cast<uint8_t>(Number(f[5])) : 0) != 0) {
      stop(false);
      rc = -2;
      continue;
    }
    if (command == TRN_CMD_MRG) {
      const uint32_t part = PartOf(f[2]);
      for (ZynPddPart* p = c->parts; p != nullptr; p = p->next)
        if (p->number == part) p->being_merged = 1;
    } else if (command == TRN_CMD_WORDS) {
      if (trnPartMark(c, PartOf(f[2])) != 0) {
        stop(false);
        rc = -2;
      }
    }
  }
  if (rc == 0) {
    // A transaction without its END at the end of the file is dropped.
    if (list->last_maintenance == 0) list->last_maintenance = KDATE_now(gsv);
    list->changed = 0;
    if (read_work != 0) rc = WorkFilesRead(c, list);
  }
  trnRecFree(gsv, t);
  if (s != nullptr) trnRecSubmitFree(gsv, s);
  return rc;
}

ZYN_API int trnLogFindTrans(ZynCollection* c, const TrnTrans* trans, TrnList* list, int* found,
                            uint32_t file) {
  if (found != nullptr) *found = 0;
  if (trans == nullptr || found == nullptr) return -2;
  if (trnLogParse(c, file, list, 0) != 0) return -2;
  for (TrnTrans* t = list->trans; t != nullptr; t = t->next)
    if (t->number == trans->number) *found = 1;
  return 0;
}

ZYN_API int trnLogSwap(ZynCollection* c) {
  if (c == nullptr || c->core == nullptr) return -2;
  return SwapLog(c);
}

ZYN_API int trnLogSwapConsume(ZynCollection* c, TrnList* list) {
  if (c == nullptr || c->core == nullptr || list == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  if (ConsumedSettle(c, c->paths[kPathDataLog]) != 0) return -2;
  if (!zyn_trn::Exists(c->paths[kPathTempLog])) return SwapLog(c);  // reports the failure
  std::vector<Consumed> consumed;
  if (ConsumedWrite(c, list, &consumed) != 0) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_WORK_WRITE);
    return -2;
  }
  if (SwapLog(c) != 0) {
    kos_unlink(ConsumedListPath(c).c_str());
    return -2;
  }
  // The new log is durable: the files it absorbed go (and then the list).
  return ConsumedSettle(c, c->paths[kPathDataLog]);
}

ZYN_API int trnLogSwapWithPdd(ZynCollection* c) {
  if (c == nullptr || c->core == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  zynPddClose(c);
  const char* pdd = c->paths[kPathPddTemp];
  const char* log = c->paths[kPathTempLog];
  bool ok = zyn_trn::Exists(pdd) && zyn_trn::Exists(log) && zyn_trn::FlushFile(pdd) &&
            zyn_trn::FlushFile(log);
  ok = ok && InstallRevision(c) == 0;
  ok = ok && IO_rename(gsv, log, c->paths[kPathDataLog]) == 0;
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_SWAP_PDD, pdd, log);
    return -2;
  }
  return 0;
}

ZYN_API int trnLogReplay(Gsv* gsv, ZynCollection* c) {
  if (gsv == nullptr || c == nullptr) return -2;
  const char* temp = c->paths[kPathTempLog];
  const uint32_t h = IO_open(gsv, temp, IO_MODE_QUIET);
  if (h == 0) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_LOG_OPEN, temp);
    return -2;
  }
  TrnList* list = trnListNew(gsv);
  int rc = list != nullptr ? trnLogParse(c, h, list, 0) : -2;
  trnLogClose(gsv, h);
  if (rc == 0) {
    // The log rolled forward queues these files' submissions: the files are consumed.
    std::vector<Consumed> consumed;
    for (const TrnSubmit* s = list->head; s != nullptr; s = s->next)
      if (s->root != nullptr && !Named(consumed, s->root, s->date))
        consumed.push_back({s->root, s->date});
    // A failure here leaves them queued; the next read of the work folder retires them before
    // any pass can carry their submissions out.
    if (!consumed.empty()) RetireMore(c, consumed);
  }
  trnListFree(list);
  return rc;
}

ZYN_API int trnLogCommit(Gsv* gsv, ZynCollection* c) {
  if (gsv == nullptr || c == nullptr) return -2;
  const char* temp = c->paths[kPathTempLog];
  if (!zyn_trn::Exists(temp)) return 0;
  if (trnLogReplay(gsv, c) != 0) return -2;
  // The files the stopped commit consumed, when the log it describes is the one rolled forward.
  if (ConsumedSettle(c, temp) != 0) return -2;
  zynPddScan(c);
  const char* pdd = c->paths[kPathPddTemp];
  if (zyn_trn::Exists(pdd)) {
    zynPddClose(c);
    if (!zyn_trn::FlushFile(pdd) || InstallRevision(c) != 0) return -2;
  }
  return SwapLog(c);
}

}  // extern "C"
