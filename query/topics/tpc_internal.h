// The topic sets' own records and helpers: the package record, the session's topic-set table,
// the parts of the two drivers that follow their TopicSetDriver head, and the small operations
// every file of the package shares (labels, bounded chain walks, write checks).
#ifndef ZYN_QUERY_TOPICS_TPC_INTERNAL_H
#define ZYN_QUERY_TOPICS_TPC_INTERNAL_H

#include <cstdint>
#include <string>

#include <zyn/fname.h>
#include <zyn/kdb.h>
#include <zyn/marr1.h>
#include <zyn/tpc.h>
#include "runtime/gsv.h"

// One slot of a set number: the driver that holds it, or (free) the next free number.
struct TpcNumberSlot {
  TopicSetDriver* driver;
  int32_t next_free;
};

// The session's topic-set table, in the order its users know it.
struct TpcSessionTab {
  char label[2][TPC_LABEL_SIZE];
  uint8_t label_silent;           // set while a label looks up a topic name
  uint8_t label_toggle;           // the buffer the last label used
  TopicSetDriver* special;        // the slot of the id 1: always empty
  int32_t free_head;              // 0: the chain is not built yet; -1: exhausted
  TpcNumberSlot slots[TPC_SETS];  // numbers 2 to 62
  TpcTemp* temp;                  // the session's 2-byte temporary slots
  uint32_t generation;            // advanced by every opening of the session's sets
  TopicSetDriver* system;
  int32_t major;
  int32_t minor;
  TopicSetDriver* edit;  // writable edited set (TPC_SET_EDIT)
  TopicSetDriver* current;
  char* root;                        // topic root directory (own copy)
  char readonly_file[IO_NAME_SIZE];  // the topic database last opened read-only
  TopicSetDriver* frozen;            // edited set over the frozen system set (TPC_SET_FROZEN)
};

// The package record (gsv->tpc): the session's own table, the core object's table that a
// session without its own uses, and labels for a session that has no table at all.
struct TpcPkg {
  TpcSessionTab* own;
  TpcSessionTab* const* core;
  char label[2][TPC_LABEL_SIZE];
  uint8_t label_toggle;
};

// The topic database driver's part.
struct TdrvTdb {
  TopicSetDriver head;
  KdbHandle* db;                      // null for a set without a file
  int32_t field[TPC_ATTR_COUNT + 1];  // field id of each attribute (negative: absent)
  int32_t f_toptype, f_maxiid, f_major, f_minor;
  int32_t major, minor, maxiid;  // cached header values
  char backup[IO_NAME_SIZE];     // header value 7
};

// A topic of an edited set. state: 0 absent, 1 own record, 2 frozen copy of a base topic.
// Texts: a heap copy the record owns, kTextNone for explicitly none, 0 for "ask the base".
struct TdrvEditTopic {
  uint16_t state;
  uint32_t op;
  int32_t iid;
  int16_t stamp;
  int16_t stash;
  uint16_t flags;
  uint32_t clink;
  uint32_t plink;
  int32_t oparg;
  uintptr_t text[6];  // Value, Name, Zone, Annot, Date, Author
};

struct TdrvEditLink {
  uint16_t state;
  uint32_t cnode;
  uint32_t pnode;
  uint32_t cnext;
  uint32_t pnext;
  uint8_t weight;
};

inline constexpr uintptr_t kTextNone = ~uintptr_t{0};

// An edited set's own part.
struct TdrvEdit {
  TopicSetDriver head;
  TopicSetDriver* base;
  ARRSP* topics;
  ARRSP* links;
  int32_t base_topics;
  int32_t base_links;
  int32_t next_topic;
  int32_t next_link;
  int32_t maxiid;
  MARR1* name_index;
  int32_t name_size;
  int32_t name_state;  // 0 not built, 1 built, -1 failed
  MARR1* value_index;
  int32_t value_size;
  int32_t value_state;
  int32_t compare_attribute;  // TPC_ATTR_NAME or TPC_ATTR_VALUE
};

// ---- The package record and the table (tpc_table.cc). ----

// The package record, made on first use; null without memory.
TpcPkg* TpcPkgOf(Gsv* gsv);
// The table in force: the session's own, else the core object's; null when neither.
TpcSessionTab* TpcTab(Gsv* gsv);

// ---- Shared helpers (tpc_access.cc). ----

inline bool TpcWritable(const TopicSetDriver* set) {
  return set != nullptr && (set->access & TPC_ACCESS_LEVELS) != 0;
}
inline TopicId TpcIdOf(const TopicSetDriver* set, uint32_t index, bool link) {
  return index == 0 ? 0 : ((link ? set->link_base : set->base) | (index & TPC_INDEX_MASK));
}
// The attribute's kind bits (1 link reference, 2 topic reference, 4 link attribute, 8 text).
int TpcAttrKind(int attribute);
inline bool TpcIsText(int attribute) {
  return (TpcAttrKind(attribute) & 8) != 0;
}
inline bool TpcIsLinkAttr(int attribute) {
  return (TpcAttrKind(attribute) & 4) != 0;
}

// An attribute read through the set's driver; 0 on failure (the driver reported).
int TpcGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t* value);
// The operator of a topic (0 when it cannot be read).
int32_t TpcOpOf(Gsv* gsv, TopicId topic);
// -30707 against the id when the set has no write level; else 0.
int TpcWriteCheck(Gsv* gsv, TopicSetDriver* set, TopicId id);
// Reports a walk that went deeper than TPC_NEST_LIMIT below (or above) the topic; -2.
int TpcNestingError(Gsv* gsv, TopicId topic);
// Reports a damaged set (what: the damage); -2.
int TpcDamaged(Gsv* gsv, TopicSetDriver* set, const char* what);

// Walks a chain of links (Clink/Cnext or Plink/Pnext) at most as many steps as the set has
// link indexes, so that a looping chain of a damaged set ends with an error, never a hang.
class TpcChain {
 public:
  // children: the Clink chain, else the Plink chain.
  TpcChain(Gsv* gsv, TopicSetDriver* set, TopicId topic, bool children);
  // The next link, 0 at the end, or -2 (reported) on failure.
  int Next(TopicId* link);

 private:
  Gsv* gsv_;
  TopicSetDriver* set_;
  TopicId topic_;
  bool children_;
  bool started_ = false;
  TopicId link_ = 0;
  int64_t left_ = 0;
};

// The number of link indexes of a set (header value 4), at least 1; the bound of a chain walk.
int64_t TpcLinkBound(Gsv* gsv, TopicSetDriver* set);

// ---- Editing helpers shared by the files that change topics (tpc_edit.cc). ----

int TpcPrecedenceCheck(Gsv* gsv, TopicId parent, int32_t parent_op, TopicId child,
                       int32_t child_op);
// 0 when topic is root or lies below it, 1 when not, -2 (reported) when the walk failed.
int TpcSubtreeFind(Gsv* gsv, TopicId topic, TopicId root);
// Touch with the stamp logic of the set; depth counts the levels of propagation.
int TpcTouch(Gsv* gsv, TopicSetDriver* set, TopicId topic, int op, const char* extra, int depth);

// ---- The drivers (tdrv_tdb.cc, tdrv_edit.cc, tdrv_cmn.cc). ----

extern const TpcDriverMethods kTdrvTdbMethods;
extern const TpcDriverMethods kTdrvEditMethods;
// Clears every ring entry of the set that holds text (the text is not freed).
void TpcRingForget(TopicSetDriver* set, const char* text);
// Frees the texts of the set's ring through its text_free slot.
void TpcRingFree(Gsv* gsv, TopicSetDriver* set);

// ---- Text forms shared with the zones (tpc_text.cc). ----

// A bounded writer over a caller's buffer: pieces that do not fit are left out whole.
struct TpcWriter {
  CSetStringIteratorState cursor;
  int32_t size;
  bool overflow = false;
  int32_t Room() const { return size - static_cast<int32_t>(cursor.position); }
  // Appends text when it fits; false (and overflow set) when it did not.
  bool Put(Gsv* gsv, const char* text);
};
// "`text`" with a backslash before every back quote and backslash.
std::string TpcBackquoted(const char* text);
// The test of a filter: the Case modifier, "(", the field, a blank, the operator (with Not), the
// value, ")"; field and value back-quoted.
std::string TpcFilterString(Gsv* gsv, const char* field, int32_t op, const char* value);

#endif
