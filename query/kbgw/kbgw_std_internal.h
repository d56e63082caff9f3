// The topic-set knowledge-base gateway's own records: its table, the switch into the table's
// topic context, and the command channel of its update operation.
#ifndef ZYN_QUERY_KBGW_KBGW_STD_INTERNAL_H
#define ZYN_QUERY_KBGW_KBGW_STD_INTERNAL_H

#include <cstdint>

#include <zyn/fname.h>
#include <zyn/kbgw.h>
#include <zyn/kgw.h>
#include <zyn/tpc.h>
#include <zyn/tpcfile.h>
#include "query/topics/tpc_lib.h"

namespace zyn_kbgw {

inline constexpr int kNameMax = 256;  // the name of the last existence test

// An open "KB" table.
struct StdTable {
  const KbgwLocation* location;
  ZynCore* core;         // the top-level object, or null
  uint8_t own;           // the directory is the session's own topic directory
  uint8_t ever_checked;  // a refresh was made
  uint32_t checked;      // monotonic milliseconds of the last refresh
  uint8_t no_set;        // the directory has no current topic-set file
  TopicDir* dir;         // the topic directory (not own), or null
  TpcSessionTab* tab;    // the topic context (not own)
  uint32_t generation;   // of the topic sets the remembered topic belongs to
  char exist_name[kNameMax + 1];
  TopicId exist_topic;
  char root[IO_NAME_SIZE];  // the directory, in internal form
};

inline Gsv* G(uintptr_t data) {
  return reinterpret_cast<Gsv*>(data);
}

// Puts the table's topic context and topic directory in force for its lifetime (nothing for the
// session's own directory) and the session's back at its end, on every path.
class Switch {
 public:
  Switch(Gsv* gsv, StdTable* t);
  ~Switch();
  Switch(const Switch&) = delete;
  Switch& operator=(const Switch&) = delete;

 private:
  Gsv* gsv_;
  StdTable* t_;
  bool active_ = false;
  TpcSessionTab* tab_ = nullptr;
  void* dir_ = nullptr;
};

// The table's topic directory (the core's for its own), or null.
TopicDir* Dir(Gsv* gsv, StdTable* t);
// Renews the no-set flag; forgets the topic of the last existence test when the topic sets were
// opened again.
void NoSetRenew(Gsv* gsv, StdTable* t);
// Refreshes the directory (force: now), else at most every 30 seconds.
void Refresh(Gsv* gsv, StdTable* t, bool force);
// Reloads the topic sets from the directory whatever its file's date (the directory is opened
// when the table had none); 0 or -2.
int Reload(Gsv* gsv, StdTable* t);

// The "I" and "E" commands of the update operation; 0 or -2.
int Command(Gsv* gsv, StdTable* t, const KgwUpdateRequest* request);

}  // namespace zyn_kbgw

#endif
