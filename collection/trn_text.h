// What the writer and the reader of the transaction log share: the command keywords, the kinds
// of entries, the date fields, the names of work files and the flushes that make a file or a
// rename durable. Used only by trn_write.cc and trn_parse.cc.
#ifndef ZYN_COLLECTION_TRN_TEXT_H
#define ZYN_COLLECTION_TRN_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "collection/trn.h"

namespace zyn_trn {

// The longest work-file line, line feed included; a key that would make a longer line is
// refused (never cut).
inline constexpr size_t kWorkLineMax = 286;
// A log line holds at most this many bytes (the line buffer less its terminator and one).
inline constexpr int kLineBuffer = 32000;
// Work files looked at and read per replay.
inline constexpr int kWorkFilesMax = 4000;
// The extension a consumed work file carries between the commit's renames: no reader lists it.
inline constexpr const char* kConsumedExt = "wrc";

// The keyword a line carries for a command: "-" outside 1 to 25 and for 13 to 19.
const char* Keyword(int command);
// The code of a keyword in table order (exact match; "UNKNOWN" gives 0), or -1.
int Lookup(const char* keyword);
// Bulk commands (BULKADD, BULKUPDATE, BULKDELETE) carry three numbers per entry.
inline bool IsBulk(int command) {
  return command == TRN_CMD_BULKADD || command == TRN_CMD_BULKUPDATE ||
         command == TRN_CMD_BULKDELETE;
}
// Commands whose transactions list their entries as body lines.
inline bool HasBody(int command) {
  return (command >= 1 && command <= 12) || (command >= 23 && command <= 25);
}
// Commands whose submissions a log holds.
inline bool Queueable(int command) {
  return (command >= 1 && command <= 12) || command == TRN_CMD_CLEAN;
}

// A date as the log writes it: the signed decimal of its bit pattern, or (text) the date's text
// form "$Dy $Mon $dd $hh24:$mi:$ss $yyyy". A date never set is "0" in either form.
std::string DateField(Gsv* gsv, uint32_t date, bool text);
// Reads a date field: numbers when one of its first two characters is a digit, else the
// locale's date input. False when it cannot be read.
bool ParseDate(Gsv* gsv, const char* text, uint32_t* date);
// True when root has the form of a work-file root: "t" and seven lower-case hex digits.
bool WorkRoot(const char* root);
// Flushes the file at path (its data and length); true on success.
bool FlushFile(const char* path);
// Whether a path names an existing plain file.
bool Exists(const char* path);

}  // namespace zyn_trn

#endif
