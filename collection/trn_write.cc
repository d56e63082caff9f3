// Work files and the log writer: a submission becomes one work file, written whole in the
// collection's temporary folder, flushed and only then linked into the work folder under a free
// name, so that a work pass never sees half of one; the log is written line by line in the text
// form its reader (trn_parse.cc) reads back.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kgw.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/prep.h>
#include <zyn/search.h>
#include <zyn/task.h>

#include "collection/trn.h"
#include "collection/trn_text.h"
#include "runtime/gsv.h"
#include "runtime/os/kos_lib.h"

namespace zyn_trn {

namespace {

// The keywords of the command codes 0 to 25, in table order.
const char* const kKeywords[26] = {
    "UNKNOWN",    "ADD",      "BULKADD", "UPDATE",  "BULKUPDATE", "DEL",     "DELBYID",
    "BULKDELETE", "ABOUT",    "PURGE",   "BACKUP",  "WORDS",      "NGRAMS",  "UNKNOWN",
    "UNKNOWN",    "UNKNOWN",  "UNKNOWN", "UNKNOWN", "UNKNOWN",    "UNKNOWN", "OPT",
    "CLEAN",      "LOGCLEAN", "MRG",     "SQUEEZE", "DEFRAG"};

// The text form opens with the weekday in letters, and ParseDate relies on that to tell it from a
// number by its first two characters.
constexpr const char* kDatePattern = "$Dy $Mon $dd $hh24:$mi:$ss $yyyy";

}  // namespace

// The codes turned away here all stand as "UNKNOWN" in the table, which Lookup would read back as
// 0. "-" is in no table slot, so Lookup gives -1 for it.
const char* Keyword(int command) {
  if (command < 1 || command > 25 || (command >= 13 && command <= 19)) return "-";
  return kKeywords[command];
}

// The first match wins, so the repeated "UNKNOWN" gives 0 and never 13 to 19. The keyword must not
// be null.
int Lookup(const char* keyword) {
  for (int i = 0; i < 26; ++i)
    if (strcmp(kKeywords[i], keyword) == 0) return i;
  return -1;
}

// The numeric form goes through int32_t, so dates from 0x80000000 up come out negative: 0xFFFFFFFF
// is written as "-1". ParseDate turns that back into the same bits.
std::string DateField(Gsv* gsv, uint32_t date, bool text) {
  char buffer[64];
  if (date == 0) return "0";
  // An export that fails or yields nothing falls through to the number, so the field is never
  // empty.
  if (text && KDATE_export(gsv, kDatePattern, date, buffer, sizeof buffer) >= 0 &&
      buffer[0] != '\0')
    return buffer;
  snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(static_cast<int32_t>(date)));
  return buffer;
}

bool ParseDate(Gsv* gsv, const char* text, uint32_t* date) {
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  // The second character is tested too so that a negative number such as "-5" takes the numeric
  // branch.
  if (text[0] != '\0' && (digit(text[0]) || digit(text[1]))) {
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    // Both the signed and the unsigned spelling are accepted: "-1" and "4294967295" each give
    // 0xFFFFFFFF. Trailing characters or a value outside the two ranges are refused, and *date
    // keeps its old value.
    if (end == text || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX) return false;
    *date = static_cast<uint32_t>(v);
    return true;
  }
  uint32_t d = 0;
  // The date is read into a local first, so a failed read leaves the caller's value alone.
  if (text[0] == '\0' || locDateInput(gsv, text, &d) != 0) return false;
  *date = d;
  return true;
}

// This is the form CreateUnique and LinkIntoWork give their names, without folder and extension:
// counter 0x1af gives "t00001af".
bool WorkRoot(const char* root) {
  if (root == nullptr || root[0] != 't' || strlen(root) != 8) return false;
  for (int i = 1; i < 8; ++i) {
    const char ch = root[i];
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

bool FlushFile(const char* path) {
  const int fd = kos_open(path, 0);
  if (fd < 0) return false;
  const bool ok = kos_fsync(fd) == 0;
  // The close comes first in the expression so that the descriptor is released even when the flush
  // failed.
  return kos_close(fd) == 0 && ok;
}

bool Exists(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0;
}

}  // namespace zyn_trn

namespace {

using zyn_trn::DateField;
using zyn_trn::IsBulk;
using zyn_trn::Keyword;

// The limit counts the terminator: a bulk file name may have at most 255 bytes.
constexpr int kBulkNameMax = 256;

Gsv* GsvOf(ZynCollection* c) {
  return c->core->gsv;
}

// Dates go into files as numbers, except for a collection of the first on-disk format.
bool TextDates(ZynCollection* c) {
  // Without a collection the answer is false, so dates are written as numbers.
  return c != nullptr && c->open_state == kOpen10;
}

// Where lines go: an open file, or messages -26487 of a class.
struct Sink {
  Gsv* gsv;
  uint32_t file;  // 0: messages
  int cls;
  bool failed = false;

  void Line(const std::string& line) {
    // The failure is sticky: after one bad write the remaining lines are dropped, so callers need
    // to look at failed only once, at the end.
    if (failed) return;
    if (file == 0) {
      std::string shown = line;
      if (!shown.empty() && shown.back() == '\n') shown.pop_back();
      MSG_message(gsv, cls, TRN_E_LINE, shown.c_str());
      return;
    }
    const int32_t n = static_cast<int32_t>(line.size());
    // A short write counts as a failure too. Messages never set the flag.
    if (IO_write(gsv, file, line.data(), n) != n) failed = true;
  }
};

std::string Num(long long v) {
  return std::to_string(v);
}

// Writes one transaction as a START line, its body lines and END. Number 12, an ADD on part 3 with
// no retries and unset dates, starts as: START 0 12 ADD 00000003 "0" "0", followed by a space and
// the line feed. A negative part is written as "-".
void WriteTrans(Sink* out, const TrnTrans* t, bool text_dates) {
  Gsv* gsv = out->gsv;
  std::string line = "START " + Num(t->retry) + " " + Num(t->number) + " " + Keyword(t->command);
  if (t->part < 0) {
    line += " -";
  } else {
    char part[16];
    snprintf(part, sizeof part, " %08ld", static_cast<long>(t->part));
    line += part;
  }
  line += " \"" + DateField(gsv, t->start, text_dates) + "\" \"" +
          DateField(gsv, t->expected_end, text_dates) + "\"";
  // Only MRG carries this extra number after the dates.
  if (t->command == TRN_CMD_MRG) line += " " + Num(t->merge_figure);
  line += " \n";
  out->Line(line);
  // For the other commands END follows START directly, even if the record holds entries.
  if (zyn_trn::HasBody(t->command)) {
    const bool bulk = IsBulk(t->command);
    for (int32_t i = 0; i < t->count; ++i) {
      std::string body = std::string(Keyword(t->command)) + " " +
                         Num(t->retries != nullptr ? t->retries[i] : 0) + " \"" +
                         (t->keys[i] != nullptr ? t->keys[i] : "") + "\"";
      if (bulk)
        body += " " + Num(t->bulk_starts[i]) + " " + Num(t->bulk_counts[i]) + " " +
                Num(t->bulk_flags[i]);
      out->Line(body + "\n");
    }
  }
  out->Line("END\n");
}

std::string SubmitLine(Gsv* gsv, const TrnSubmit* s, bool text_dates) {
  const char* kw = Keyword(s->command);
  std::string line =
      "SUBMIT " + Num(s->retry) + " " + kw + " \"" + (s->key != nullptr ? s->key : "") + "\"";
  // The root and date of the originating work file are added only when a root is known, and never
  // for these three commands.
  const bool origin = s->root != nullptr && s->command != TRN_CMD_WORDS &&
                      s->command != TRN_CMD_NGRAMS && s->command != TRN_CMD_CLEAN;
  const std::string from =
      origin ? std::string(" ") + s->root + " \"" + DateField(gsv, s->date, text_dates) + "\"" : "";
  if (IsBulk(s->command)) {
    line += " " + Num(s->bulk_start) + " " + Num(s->bulk_count);
    if (origin) return line + " " + Num(s->bulk_delete) + from + "\n";
    // Without an origin the bulk form has two spaces before the delete flag and one after it,
    // unlike the form above.
    return line + "  " + Num(s->bulk_delete) + " \n";
  }
  return line + from + "\n";
}

void WriteLast(Sink* out, const char* kind, uint32_t date, bool text_dates) {
  out->Line(std::string("LAST ") + kind + " \"" + DateField(out->gsv, date, text_dates) + "\"\n");
}

// ---- Work files. ----

// The reason a key cannot be queued, reported; true when it can.
bool KeyAcceptable(Gsv* gsv, const char* key) {
  for (const char* p = key; *p != '\0'; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    // The key is written between quotes on a single line: a line feed would end the line early and
    // a quote would end the key early.
    if (ch == 10 || ch == 13 || ch == 26 || ch == '"') {
      MSG_message(gsv, MCLASS_ERROR, TRN_E_KEY_CHAR, static_cast<int>(ch), key);
      return false;
    }
  }
  return true;
}

// The last 20 characters of a name (whole characters of the internal set are not split: the
// set's continuation bytes 0x80 to 0xBF never start the tail).
const char* Tail(const char* name) {
  const size_t n = strlen(name);
  if (n <= 20) return name;
  // For a 25-byte name the tail starts at byte 5. Stepping back to the start of a character can
  // make it slightly longer than 20 bytes.
  const char* p = name + n - 20;
  while (p > name && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
  return p;
}

// Creates a new file "t%7.7lx.ext" in directory from the collection's counter; the descriptor
// (path in out) or -1.
int CreateUnique(ZynCollection* c, const char* directory, const char* ext, char* out, size_t size) {
  // A retry count of zero or less still allows one attempt.
  const int tries = c->policy->general_retry_count > 0 ? c->policy->general_retry_count : 1;
  Gsv* gsv = GsvOf(c);
  for (int i = 0; i < tries; ++i) {
    // The mask keeps 28 bits, so the number always fits seven hex digits and the name keeps its
    // fixed length when the counter runs past them.
    const int n = snprintf(out, size, "%s/t%7.7lx.%s", directory,
                           static_cast<unsigned long>(c->temp_counter & 0xFFFFFFF), ext);
    // The counter moves on before the open, so neither a failure nor a success leads to the same
    // number being tried next.
    ++c->temp_counter;
    if (n < 0 || static_cast<size_t>(n) >= size) break;
    // Exclusive creation makes the name ours alone: if another process already has the file, the
    // open fails with EEXIST instead of sharing it.
    const int fd = kos_open(out, KOS_O_RDWR | KOS_O_CREAT | KOS_O_EXCL);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
    // The clock-dependent jump leaves a run of taken names quickly and separates processes that
    // count from the same value.
    c->temp_counter += (KDATE_milli(gsv) & 0xFFFFFFF) + 255;
  }
  out[0] = '\0';
  return -1;
}

// Links the finished file at temp into the work folder under a free name. True on success.
bool LinkIntoWork(ZynCollection* c, const char* temp) {
  const char* work = c->paths[kPathWork];
  const int tries = c->policy->general_retry_count > 0 ? c->policy->general_retry_count : 1;
  Gsv* gsv = GsvOf(c);
  char name[IO_NAME_SIZE];
  // The temporary's own name first: its number was free in the temporary folder.
  const char* slash = strrchr(temp, '/');
  int n = snprintf(name, sizeof name, "%s/%s", work, slash != nullptr ? slash + 1 : temp);
  // One pass more than the retry count, because the first uses the temporary's own name: a count
  // of 3 allows four links.
  for (int i = 0; i <= tries; ++i) {
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return false;
    // A link fails when the name exists, where a rename would replace the file, so another
    // submission is never overwritten. Only EEXIST is worth another name.
    if (kos_link(temp, name) == 0) return true;
    if (errno != EEXIST) return false;
    c->temp_counter += (KDATE_milli(gsv) & 0xFFFFFFF) + 255;
    n = snprintf(name, sizeof name, "%s/t%7.7lx.wrk", work,
                 static_cast<unsigned long>(c->temp_counter & 0xFFFFFFF));
    ++c->temp_counter;
  }
  return false;
}

// Tells the collection's status callback that a key to update or add has no document.
void ReportMissing(ZynCollection* c, const char* key) {
  // The record and its one-element key array live on this stack frame, so they are valid only
  // during the callback. The caller has checked that a callback is set.
  ZynCollStatusRecord r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = c->session;
  r.collection = c;
  r.event = 512;
  r.message_count = 1;
  const char* keys[1] = {key};
  r.messages = keys;
  c->status_callback(c->status_arg, &r);
}

// Verification of an ADD or UPDATE key: 1 write it, 0 skip it, -2 the gateway failed.
int VerifyDocument(ZynCollection* c, const char* key) {
  Gsv* gsv = GsvOf(c);
  // With no gateway table bound there is nothing to ask, so the key is accepted.
  if (c->binding.table == nullptr) return 1;
  uint8_t flag = 0;
  KgwExistRequest q{};
  q.size = sizeof q;
  q.version = ZYN_VERSION;
  q.key_count = 1;
  q.keys = &key;
  q.flags = &flag;
  if (KgwTableExist(gsv, c->binding.table, &q) < 0) return -2;
  // A key without a document is skipped only if a callback is set and its mask includes event 512.
  // Otherwise nobody would hear of the skip, and the key is written.
  if (flag != 0 || c->status_callback == nullptr || (c->status_mask & 512) == 0) return 1;
  ReportMissing(c, key);
  return 0;
}

// Verification of a bulk file name: true when it is queued.
bool VerifyBulk(ZynCollection* c, const char* key) {
  Gsv* gsv = GsvOf(c);
  if (strlen(key) >= kBulkNameMax) {
    MSG_message(gsv, MCLASS_ERROR, META_E_NAME_LONG, kBulkNameMax, Tail(key));
    return false;
  }
  char found[IO_NAME_SIZE];
  if (IO_findfile(gsv, c->name, key, found, 3) != 0) {
    MSG_message(gsv, MCLASS_ERROR, PREP_E_BULK_MISSING, key);
    return false;
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // Writes go out in pieces of at most 1 MiB, which keeps the length within int. A short write
    // just continues from where it stopped, while zero or a negative result ends it as a failure.
    const size_t chunk = text.size() - done < (1u << 20) ? text.size() - done : (1u << 20);
    const int n = kos_write(fd, text.data() + done, static_cast<int>(chunk));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" {

// Builds all lines in memory, then writes, flushes and links one file. Unusable keys are skipped
// one by one and do not change the result, so 0 does not mean that every key was queued. -2 means
// that no file reached the work folder.
ZYN_API int trnLogWorkWrite(ZynCollection* c, int command, const char* const* keys, int count,
                            int32_t bulk_start, int32_t bulk_count, int delete_flag) {
  if (c == nullptr || c->core == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  if (zynUtlDiskCheck(c) != 0) return -2;
  const bool bulk = IsBulk(command);
  const bool verify = c->policy->verify_on_submit != 0 &&
                      (command == TRN_CMD_ADD || command == TRN_CMD_UPDATE || bulk);
  const char* kw = Keyword(command);
  std::string text;
  for (int i = 0; i < count; ++i) {
    const char* key = keys != nullptr ? keys[i] : nullptr;
    if (key == nullptr || key[0] == '\0') {
      MSG_message(gsv, MCLASS_WARNING, TRN_E_EMPTY_KEY);
      continue;
    }
    if (verify && !bulk) {
      const int v = VerifyDocument(c, key);
      // A gateway failure gives up the whole submission; nothing has been written at this point.
      if (v < 0) return -2;
      if (v == 0) continue;
    }
    if (verify && bulk && !VerifyBulk(c, key)) continue;
    if (!KeyAcceptable(gsv, key)) continue;
    std::string line;
    // A negative bulk_start means no range was given, and the line then ends after the key.
    if (bulk && bulk_start >= 0) {
      line = std::string("SUBMIT 0 ") + kw + " \"" + key + "\" " + std::to_string(bulk_start) +
             " " + std::to_string(bulk_count) + " " + std::to_string(delete_flag) + "\n";
    } else {
      line = std::string("SUBMIT 0  ") + kw + " \"" + key + "\"\n";
    }
    // An ADD line has 17 bytes around its key, so the longest key is 269 bytes. A 300-byte key
    // makes a line of 317, which is 31 too many, and the limit reported is 300 - 31 = 269.
    if (line.size() > zyn_trn::kWorkLineMax) {
      // Refused whole: a cut key would name another document.
      const int limit = static_cast<int>(strlen(key) - (line.size() - zyn_trn::kWorkLineMax));
      MSG_message(gsv, MCLASS_ERROR, META_E_NAME_LONG, limit, Tail(key));
      continue;
    }
    text += line;
  }
  // The closing line is written even when every key was skipped.
  text += "SUBMIT 0  EOS \"\"\n";

  char temp[IO_NAME_SIZE];
  const int fd = CreateUnique(c, c->paths[kPathTemp], "wrk", temp, sizeof temp);
  if (fd < 0) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_WORK_CREATE, c->paths[kPathWork]);
    return -2;
  }
  bool ok = WriteAll(fd, text);
  // The flush must come before the link; otherwise a crash could leave a name in the work folder
  // whose contents never reached the disk.
  ok = ok && kos_fsync(fd) == 0;
  ok = kos_close(fd) == 0 && ok;
  if (!ok) {
    kos_unlink(temp);
    MSG_message(gsv, MCLASS_ERROR, TRN_E_WORK_WRITE);
    return -2;
  }
  // The name in the work folder is the commit of the submission; the temporary name goes after.
  const bool linked = LinkIntoWork(c, temp);
  // After a successful link both names lead to the same file, so this removes only the temporary
  // one. After a failed link it removes the file itself.
  kos_unlink(temp);
  if (!linked) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_WORK_CREATE, c->paths[kPathWork]);
    return -2;
  }
  // Both are reset only once the file is in the work folder; a failed submission leaves them as
  // they were.
  c->last_work = 0;
  c->last_refresh = 0;
  return 0;
}

ZYN_API int zynWorkQueue(ZynCore* core, ZynCollection* c, int command, const char* const* keys,
                         uint16_t count, int32_t bulk_start, int32_t bulk_count,
                         int delete_request) {
  // An empty request succeeds before any pointer is looked at.
  if (count == 0) return 0;
  if (c == nullptr || core == nullptr) return -2;
  Gsv* gsv = core->gsv;
  const uint32_t mask = c->policy->permissions;
  // The mask belongs to the whole process, so it is put back below on success and failure alike.
  // Permissions of 0 leave it untouched.
  const int saved = mask != 0 ? kos_umask(static_cast<int>(mask & 0777)) : 0;
  int rc = trnLogWorkWrite(c, command, keys, count, bulk_start, bulk_count,
                           delete_request == ZYN_YES ? 1 : 0);
  // The deletion runs only after the DEL is queued. If it then fails, the result is -2 although
  // the work file stays in place.
  if (rc == 0 && command == TRN_CMD_DEL) {
    // Searches stop finding the documents at once; the logged DEL deletes them for good.
    DocPrepWork* work = nullptr;
    rc = DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work);
    for (uint16_t i = 0; rc == 0 && i < count; ++i)
      if (keys[i] != nullptr && keys[i][0] != '\0')
        rc = DocPrepWorkAdd(work, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(keys[i]), 0, nullptr);
    if (rc == 0) rc = zynDelWork(core, c, work, 0, 0);
    DocPrepWorkFree(work);
    rc = rc == 0 ? 0 : -2;
  }
  if (mask != 0) kos_umask(saved);
  if (c->service_task != nullptr) TaskSchedule(gsv, c->service_task, 2);
  return rc == 0 ? 0 : -2;
}

ZYN_API int trnLogDateWrite(ZynCollection* c, int command) {
  if (c == nullptr || c->core == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  // The time is taken once and kept in the collection, so later calls write the same date while it
  // stays set.
  if (c->transaction_time == 0) c->transaction_time = KDATE_now(gsv);
  const std::string key = DateField(gsv, c->transaction_time, true);
  const char* keys[1] = {key.c_str()};
  return trnLogWorkWrite(c, command, keys, 1, 0, 0, 0);
}

ZYN_API int trnLogCreate(ZynCollection* c) {
  if (c == nullptr || c->core == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  const char* path = c->paths[kPathDataLog];
  // An existing log is left as it is and counts as success.
  if (zyn_trn::Exists(path)) return 0;
  std::string text = "LAST LOGCHECK \"0\"\nLAST CLEAN \"0\"\nLAST OPTIMIZE \"0\"\n";
  // The first on-disk format has no MAINTENANCE line; trnWriteLog makes the same distinction.
  if (!TextDates(c)) text += "LAST MAINTENANCE \"0\"\n";
  // Written whole under a name of its own and linked into place: a log appears complete or not
  // at all, and one that appeared meanwhile is kept.
  char temp[IO_NAME_SIZE];
  const int fd = CreateUnique(c, c->paths[kPathTrans], "new", temp, sizeof temp);
  bool ok = fd >= 0 && WriteAll(fd, text);
  ok = ok && kos_fsync(fd) == 0;
  if (fd >= 0) ok = kos_close(fd) == 0 && ok;
  // EEXIST means that a log appeared after the check above, which is as good as having created it.
  if (ok && kos_link(temp, path) != 0 && errno != EEXIST) ok = false;
  if (fd >= 0) kos_unlink(temp);
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, TRN_E_LOG_CREATE, path);
    return -2;
  }
  return 0;
}

// Writes the whole transaction, START through END. Destination -1 sends it to error messages and
// -2 to debug messages; any other value is taken as an open file.
ZYN_API int trnWriteStart(Gsv* gsv, const TrnTrans* trans, int32_t destination) {
  if (gsv == nullptr || trans == nullptr) return -2;
  Sink out{gsv, 0, MCLASS_ERROR};
  bool text = TextDates(trans->collection);
  if (destination == -1 || destination == -2) {
    out.cls = destination == -1 ? MCLASS_ERROR : MCLASS_DEBUG;
    text = true;  // a message shows dates as text
  } else {
    out.file = static_cast<uint32_t>(destination);
  }
  WriteTrans(&out, trans, text);
  return out.failed ? -2 : 0;
}

// File 0 is refused because Sink would take it to mean messages.
ZYN_API int trnWriteLog(Gsv* gsv, TrnList* list, uint32_t file) {
  if (gsv == nullptr || list == nullptr || file == 0) return -2;
  Sink out{gsv, file, 0};
  // The list's transactions name their collection once planned; the first that does tells the
  // on-disk format.
  ZynCollection* c = nullptr;
  // If no transaction names a collection, c stays null and the log gets numeric dates and the
  // MAINTENANCE line.
  for (TrnTrans* t = list->trans; t != nullptr && c == nullptr; t = t->next) c = t->collection;
  const bool text = TextDates(c);
  WriteLast(&out, "LOGCHECK", list->last_logcheck, text);
  WriteLast(&out, "CLEAN", list->last_clean, text);
  WriteLast(&out, "OPTIMIZE", list->last_optimize, text);
  if (!text) WriteLast(&out, "MAINTENANCE", list->last_maintenance, text);
  for (TrnTrans* t = list->trans; t != nullptr; t = t->next) WriteTrans(&out, t, text);
  for (TrnSubmit* s = list->head; s != nullptr; s = s->next) {
    // Submissions already taken are left out, as are commands a log does not queue: OPT is
    // dropped, CLEAN is kept.
    if (s->taken != 0 || !zyn_trn::Queueable(s->command)) continue;
    out.Line(SubmitLine(gsv, s, text));
  }
  return out.failed ? -2 : 0;
}

ZYN_API int trnReportTransDropped(Gsv* gsv, const TrnTrans* trans) {
  MSG_message(gsv, MCLASS_ERROR, TRN_E_DROP_BEGIN);
  // Without a transaction only the opening and closing messages appear.
  if (trans != nullptr) trnWriteStart(gsv, trans, -1);
  MSG_message(gsv, MCLASS_ERROR, TRN_E_DROP_END);
  return 0;
}

ZYN_API int trnReportEntryDropped(Gsv* gsv, const TrnTrans* trans, const char* key) {
  MSG_message(gsv, MCLASS_ERROR, TRN_E_DROP_BEGIN);
  // A null transaction counts as command 0, which shows as "-".
  const std::string line = std::string(Keyword(trans != nullptr ? trans->command : 0)) + " " +
                           (key != nullptr ? key : "");
  MSG_message(gsv, MCLASS_ERROR, TRN_E_LINE, line.c_str());
  MSG_message(gsv, MCLASS_ERROR, TRN_E_DROP_END);
  return 0;
}

ZYN_API int zynWorkTransWrite(Gsv* gsv, const TrnTrans* trans, int starting) {
  if (gsv == nullptr || trans == nullptr) return 0;
  // The current mask is read by pushing 0, which returns the previous one, and is restored at
  // once. Nothing may be reported between the two calls.
  const int mask = MsgClassPushMask(gsv, 0);
  MsgClassPushMask(gsv, mask);
  // With debug messages off the transaction is not formatted at all.
  if ((mask & MCLASS_BIT(MCLASS_DEBUG)) == 0) return 0;
  const char* phase = starting != 0 ? "StartWork" : "CommitWork";
  MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "%s: Start Trans", phase);
  trnWriteStart(gsv, trans, -2);
  MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT, "%s: End Trans", phase);
  return 0;
}

}  // extern "C"
