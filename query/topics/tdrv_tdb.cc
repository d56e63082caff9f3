// The topic database driver: a topic set kept in a record database ("std" or "sty" class), one
// field per attribute, with entries indexed by topic or link index, and a header of single-entry
// fields.
//
// Tables of the classes (data/common/zyn20.std):
//   top       Op Oparg Iid Stamp Stash Flags Clink Plink (fixed) and Name Value Annot Author
//             Date Zone (texts, stored with their NUL), one row per topic index
//   lnk       Pnode Cnode Pnext Cnext Weight Thresh, one row per link index
//   nix       Nameidx: topic indexes in name order (ignoring case), -1 past the used part
//   vix       Valueidx: the same in value order
//   hdr       TOPTYPE MAXIID TOPSTAMP_MAJ TOPSTAMP_MIN in entry 0
// References (Clink, Plink, Pnode, Cnode, Pnext, Cnext, Nameidx, Valueidx) are stored as 24-bit
// indexes. Index 0 of topics and of links anchors the free chains: free topics are chained
// through Plink from entry 0, free links through Pnext.
//
// A topic database comes with data: every reference read is checked against the counts of its
// table, the heads of the free chains must be free items, and the counts must stay within the
// limits, so a damaged file gives TPC_E_DAMAGED, never a wild read or a hang.
#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/strutil.h>
#include <zyn/utl.h>
#include "query/topics/tpc_internal.h"

namespace {

constexpr uint32_t kOpenRead = 66;   // read-only, searched along the data path
constexpr uint32_t kOpenWrite = 82;  // writable
constexpr uint32_t kOpenCreate = 64;

constexpr int kTopToken = TPC_ACCESS_SYSTEM | TPC_ACCESS_USER;

// The cast holds because every set this driver hands out is the address of TdrvTdb's head, so head
// must stay the first member. Close, Refresh and RevisionNew test kind before they rely on it.
TdrvTdb* Tdb(TopicSetDriver* set) {
  return reinterpret_cast<TdrvTdb*>(set);
}

// The attributes whose field a database may lack. OpenFields then leaves the field at -1, ReadRaw
// answers 0 for it, and WriteRaw accepts nothing but 0.
bool Optional(int attribute) {
  return attribute == TPC_ATTR_CLINK || attribute == TPC_ATTR_PLINK ||
         attribute == TPC_ATTR_PNEXT || attribute == TPC_ATTR_CNEXT || attribute == TPC_ATTR_ZONE;
}

// Attributes are numbered from 1, and one that is not a text is an integer, references and order
// entries included. Numbers outside the range are refused, which keeps t->field from being indexed
// out of bounds.
bool IsInteger(int attribute) {
  return attribute >= 1 && attribute <= TPC_ATTR_COUNT && !TpcIsText(attribute);
}

// Reports the attribute by name and returns -2, so that a caller can report and fail in one return
// statement.
int ReadFailed(Gsv* gsv, int attribute) {
  MSG_message(gsv, MCLASS_ERROR, TPC_E_READ, TpcAttrName(gsv, attribute));
  return -2;
}

int WriteFailed(Gsv* gsv, int attribute) {
  MSG_message(gsv, MCLASS_ERROR, TPC_E_WRITE, TpcAttrName(gsv, attribute));
  return -2;
}

// A missing database, a missing field and a failing count all give 0. IdFits then finds no index
// below the count and refuses the id, so the callers need no separate test.
int32_t Count(Gsv* gsv, TdrvTdb* t, int field) {
  if (t->db == nullptr || field < 0) return 0;
  const int32_t n = KDBF_num_entries(gsv, t->db, field);
  return n < 0 ? 0 : n;
}

// The count takes in the anchor at index 0 and the deleted topics, as it is a number of rows and
// not of live topics. A count of 5 means indexes 0 to 4, of which at most 1 to 4 are topics.
int32_t Topics(Gsv* gsv, TdrvTdb* t) {
  return Count(gsv, t, t->field[TPC_ATTR_OP]);
}

// Cnode decides the number of links, which is why EntryAlloc makes a new link row by writing that
// field.
int32_t Links(Gsv* gsv, TdrvTdb* t) {
  return Count(gsv, t, t->field[TPC_ATTR_CNODE]);
}

// The entries of the table an attribute's value lies in, for the id being read or written.
int32_t TableCount(Gsv* gsv, TdrvTdb* t, int attribute) {
  switch (attribute) {
    case TPC_ATTR_NAMEIDX:
    case TPC_ATTR_VALUEIDX:
      return Count(gsv, t, t->field[attribute]);
    default:
      return TpcIsLinkAttr(attribute) ? Links(gsv, t) : Topics(gsv, t);
  }
}

// The id must be of the attribute's kind (a link id for link attributes) and its index inside
// the table (limit: the count, or one past it where a write may add a row).
bool IdFits(Gsv* gsv, TdrvTdb* t, TopicId id, int attribute, bool append) {
  const bool link = TpcIsLinkAttr(attribute);
  if (TPC_ID_IS_LINK(id) != link) return false;
  const int32_t index = TPC_ID_INDEX(id);
  const int32_t count = TableCount(gsv, t, attribute);
  return append ? index <= count : index < count;
}

// The format in what must take the attribute name as %s first and the number as %ld second; index
// is widened to long to match.
int Damaged(Gsv* gsv, TdrvTdb* t, const char* what, int attribute, int32_t index) {
  char text[128];
  STR_sprintf(gsv, text, sizeof text, what, TpcAttrName(gsv, attribute), static_cast<long>(index));
  return TpcDamaged(gsv, &t->head, text);
}

// A missing field reads as 0, which for a reference means none. The value comes back as stored:
// masking it and checking it against the table counts is left to the caller.
int ReadRaw(Gsv* gsv, TdrvTdb* t, int attribute, int32_t index, int32_t* value) {
  *value = 0;
  const int field = t->field[attribute];
  if (field < 0) return 0;
  if (KDBF_read_integer(gsv, t->db, field, index, value) != 0) return ReadFailed(gsv, attribute);
  return 0;
}

int WriteRaw(Gsv* gsv, TdrvTdb* t, int attribute, int32_t index, int32_t value) {
  const int field = t->field[attribute];
  // Writing 0 to a missing field changes nothing, since it reads as 0 anyway. Another value would
  // be lost, so that is an error.
  if (field < 0) return value == 0 ? 0 : WriteFailed(gsv, attribute);
  if (KDBF_write_integer(gsv, t->db, field, index, value) != 0) return WriteFailed(gsv, attribute);
  return 0;
}

// A header field's entry 0; an empty field reads 0.
int HeaderRead(Gsv* gsv, TdrvTdb* t, int field, int32_t* value) {
  *value = 0;
  if (t->db == nullptr || field < 0 || Count(gsv, t, field) == 0) return 0;
  return KDBF_read_integer(gsv, t->db, field, 0, value) == 0 ? 0 : -2;
}

// Succeeds without writing when there is no database, so a set opened without a path can still
// change its cached header values through TdrvTdbHeaderGet.
int HeaderWrite(Gsv* gsv, TdrvTdb* t, int field, int32_t value) {
  if (t->db == nullptr || field < 0) return 0;
  return KDBF_write_integer(gsv, t->db, field, 0, value) == 0 ? 0 : -2;
}

// Takes an index from a free chain (chain attribute Plink for topics, Pnext for links); with
// the chain empty, a new index (the table's count). limit: the most indexes of the kind.
int EntryAlloc(Gsv* gsv, TdrvTdb* t, bool link, int32_t limit, int limit_code, int32_t* out) {
  const int chain = link ? TPC_ATTR_PNEXT : TPC_ATTR_PLINK;
  const int32_t count = link ? Links(gsv, t) : Topics(gsv, t);
  *out = -1;
  // An empty table yields index 0, the anchor, and not a usable item. TdrvTdbOpen makes this call
  // itself for a writable set, so that later callers start from index 1. Where the chain field is
  // missing, Cnode or Flags is written instead to make the row.
  if (count == 0) {
    // The anchor of an empty table: its row is made by the first write.
    const int anchor = t->field[chain] >= 0 ? chain : (link ? TPC_ATTR_CNODE : TPC_ATTR_FLAGS);
    if (WriteRaw(gsv, t, anchor, 0, 0) < 0) return -2;
    *out = 0;
    return 0;
  }
  int32_t head = 0;
  // Entry 0 of the chain field holds the first free index, and 0 there means that nothing is free.
  // With no chain field ReadRaw gives 0 too, so such a table only grows.
  if (ReadRaw(gsv, t, chain, 0, &head) < 0) return -2;
  head &= static_cast<int32_t>(TPC_INDEX_MASK);
  if (head == 0) {
    // The count includes the anchor, so with a limit of N the highest index given out is N - 1.
    // The limit stops only new rows: a free item can still be reused in a full table.
    if (count >= limit) {
      MSG_message(gsv, MCLASS_ERROR, limit_code, limit);
      return -2;
    }
    // The new row exists before the caller writes any field of it.
    if (WriteRaw(gsv, t, link ? TPC_ATTR_CNODE : TPC_ATTR_FLAGS, count, 0) < 0) return -2;
    *out = count;
    return 0;
  }
  // The head of a free chain must be a free item of the table.
  if (head >= count) return Damaged(gsv, t, "the free chain of %s leads to %ld", chain, head);
  int32_t a = 0, b = 0;
  // A free link is known by Pnode and Cnode both being 0, as TdrvTdbLinkFree leaves them. Handing
  // out a link in use would corrupt the lists it belongs to.
  if (link) {
    if (ReadRaw(gsv, t, TPC_ATTR_PNODE, head, &a) < 0 ||
        ReadRaw(gsv, t, TPC_ATTR_CNODE, head, &b) < 0)
      return -2;
    if (a != 0 || b != 0)
      return Damaged(gsv, t, "the free chain of %s holds the link %ld in use", chain, head);
  } else {
    // Topics carry an explicit mark: TdrvTdbTopicFree sets the deleted flag before it chains the
    // topic. TdrvTdbTopicAlloc clears it, but only after this check.
    if (ReadRaw(gsv, t, TPC_ATTR_FLAGS, head, &a) < 0) return -2;
    if ((a & TPC_FLAG_DELETED) == 0)
      return Damaged(gsv, t, "the free chain of %s holds the topic %ld in use", chain, head);
  }
  // Unhooks the head. If entry 0 holds 7 and entry 7 holds 4, then 4 goes to entry 0, entry 7
  // becomes 0 and the caller gets 7. The 4 is not checked here, since the next call checks it as
  // the new head. Entry 7 must be cleared because a leftover value would pass for a real reference
  // once the item is in use.
  int32_t next = 0;
  if (ReadRaw(gsv, t, chain, head, &next) < 0 ||
      WriteRaw(gsv, t, chain, 0, next & static_cast<int32_t>(TPC_INDEX_MASK)) < 0 ||
      WriteRaw(gsv, t, chain, head, 0) < 0)
    return -2;
  *out = head;
  return 0;
}

// Resolves the attribute names to field numbers once, so that the other methods only index
// t->field. A missing optional field stays -1, any other missing field fails the opening, and the
// four header fields are all required.
int OpenFields(Gsv* gsv, TdrvTdb* t) {
  for (int a = 1; a <= TPC_ATTR_COUNT; ++a) {
    const char* name = TpcAttrName(gsv, a);
    t->field[a] = Optional(a) ? KDBN_id_quiet(gsv, t->db, name) : KDBN_id(gsv, t->db, name);
    if (t->field[a] < 0) {
      t->field[a] = -1;
      if (!Optional(a)) return -2;
      continue;
    }
    // Values are read as integers or texts by the attribute's kind: a field of the other kind
    // is a foreign or damaged file.
    const int type = KDBF_type(gsv, t->db, t->field[a]);
    // Only the value kind within the type is compared. Signed and unsigned both count as integer,
    // and the other bits of the type do not matter.
    const int value = type & KDB_VALUE_MASK;
    const bool integer = value == KDB_SIGNED || value == KDB_UNSIGNED;
    if (type < 0 || integer != IsInteger(a) || (!integer && value != KDB_TEXT))
      return Damaged(gsv, t, "the field %s holds values of another type (%ld)", a, type);
  }
  t->f_toptype = KDBN_id(gsv, t->db, "TOPTYPE");
  t->f_maxiid = KDBN_id(gsv, t->db, "MAXIID");
  t->f_major = KDBN_id(gsv, t->db, "TOPSTAMP_MAJ");
  t->f_minor = KDBN_id(gsv, t->db, "TOPSTAMP_MIN");
  if (t->f_toptype < 0 || t->f_maxiid < 0 || t->f_major < 0 || t->f_minor < 0) return -2;
  return 0;
}

// The counts a set may have: within the limits, and orders no longer than the topics.
int CheckCounts(Gsv* gsv, TdrvTdb* t) {
  const int32_t topics = Topics(gsv, t);
  const int32_t links = Links(gsv, t);
  // A table that is exactly at the limit passes, since EntryAlloc can fill it that far. Only a
  // larger count is damage.
  if (topics > TPC_MAX_TOPICS)
    return Damaged(gsv, t, "%s holds %ld topic indexes", TPC_ATTR_OP, topics);
  if (links > TPC_MAX_LINKS)
    return Damaged(gsv, t, "%s holds %ld link indexes", TPC_ATTR_CNODE, links);
  for (int a : {TPC_ATTR_NAMEIDX, TPC_ATTR_VALUEIDX}) {
    // Counts only the used part of the order, because the field may be longer and hold -1 from
    // there on. An order with more used entries than there are topics would have to repeat topics
    // or name absent ones.
    const int32_t n = KDBF_positive_entries(gsv, t->db, t->field[a]);
    if (n < 0) return -2;
    if (n > topics) return Damaged(gsv, t, "%s orders %ld topics", a, n);
  }
  return 0;
}

// Deletes the topics that are not marked deleted, have no Plink and for which TdrvCmnUnnamed
// answers 1. The work runs between KDB_begin_retain and KDB_release_retain, which is told whether
// all of it succeeded.
int Purge(Gsv* gsv, TdrvTdb* t) {
  if (KDB_begin_retain(gsv, t->db) < 0) return -2;
  int rc = 0;
  const int32_t topics = Topics(gsv, t);
  for (int32_t i = 1; i < topics && rc == 0; ++i) {
    int32_t flags = 0, plink = 0;
    if (ReadRaw(gsv, t, TPC_ATTR_FLAGS, i, &flags) < 0 ||
        ReadRaw(gsv, t, TPC_ATTR_PLINK, i, &plink) < 0) {
      rc = -2;
      break;
    }
    // The deleted flag has to be looked at as well as Plink: in a deleted topic Plink is the free
    // chain, and it is 0 in the last one of the chain.
    if ((flags & TPC_FLAG_DELETED) || plink != 0) continue;
    const TopicId id = t->head.base | static_cast<uint32_t>(i);
    const int unnamed = TdrvCmnUnnamed(gsv, &t->head, id);
    if (unnamed < 0) rc = -2;
    if (unnamed == 1 && TdrvCmnDelete(gsv, &t->head, id, 1) < 0) rc = -2;
  }
  // Reached after a failure too, since the loop is left by break or by rc and not by return. Each
  // retain that was begun is thus released, and a failing release makes the whole purge fail.
  if (KDB_release_retain(gsv, t->db, rc == 0) < 0) rc = -2;
  return rc;
}

// Does not close the database, whose pointer is lost with t, so a caller must destroy t->db first.
// The driver pointer handed out points into t and is dead afterwards.
void Destroy(Gsv* gsv, TdrvTdb* t) {
  TpcRingFree(gsv, &t->head);
  TpcSetNumberGive(gsv, &t->head);
  HEAP_free(gsv, nullptr, t);
}

}  // namespace

// TdrvTdbOpen copies this table by value into the head of each set. Deleting, linking and
// unlinking go to the TdrvCmn functions, while storage, searching and the header are handled in
// this driver.
const TpcDriverMethods kTdrvTdbMethods = {
    .text_get = TdrvTdbTextGet,
    .text_free = TdrvTdbTextFree,
    .text_set = TdrvTdbTextSet,
    .int_get = TdrvTdbIntGet,
    .int_set = TdrvTdbIntSet,
    .topic_alloc = TdrvTdbTopicAlloc,
    .topic_free = TdrvTdbTopicFree,
    .topic_create = TdrvTdbTopicCreate,
    .topic_delete = TdrvCmnDelete,
    .link_alloc = TdrvTdbLinkAlloc,
    .link_free = TdrvTdbLinkFree,
    .link = TdrvCmnLink,
    .unlink = TdrvCmnUnlink,
    .find = TdrvTdbFind,
    .value_find = TdrvTdbValueFind,
    .header_get = TdrvTdbHeaderGet,
    .header_set = TdrvTdbHeaderSet,
    .frozen_test = nullptr,
};

extern "C" {

// Every step after the database is opened runs only while rc is 0, and all failures meet in one
// cleanup block near the end. The set reaches out only on success. access must contain the system
// or the user bit.
ZYN_API int TdrvTdbOpen(Gsv* gsv, TopicSetDriver** out, const char* path, uint32_t access,
                        int report) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || (access & kTopToken) == 0) {
    programming_error(gsv, -2);
    return -2;
  }
  auto* t = static_cast<TdrvTdb*>(HEAP_alloc(gsv, nullptr, sizeof(TdrvTdb), HEAP_NO_COLOR));
  if (t == nullptr) return -2;
  memset(t, 0, sizeof *t);
  t->head.kind = TPC_KIND_TDB;
  t->head.methods = kTdrvTdbMethods;
  t->head.access = access;
  // The memset leaves 0, which Count, ReadRaw and WriteRaw would take for a real field number. -1
  // is what they treat as missing.
  for (int32_t& f : t->field) f = -1;
  t->f_toptype = t->f_maxiid = t->f_major = t->f_minor = -1;
  // Here the memory is freed directly, not through Destroy, because Destroy also gives back the
  // set number, and none was obtained.
  if (TpcSetNumberTake(gsv, &t->head) < 0) {
    HEAP_free(gsv, nullptr, t);
    return -2;
  }
  // Without a path the set has no database. TextGet and IntGet then succeed with empty results,
  // while TextSet, IntSet and the allocations fail with TPC_E_NO_DB.
  if (path == nullptr) {
    *out = &t->head;
    return 0;
  }
  // The system bit wins if both bits are given. The result is the value that TOPTYPE must hold in
  // the file.
  const int32_t expected = (access & TPC_ACCESS_SYSTEM) ? TPC_ACCESS_SYSTEM : TPC_ACCESS_USER;
  const bool writable = (access & (TPC_ACCESS_CREATE | TPC_ACCESS_WRITE)) != 0;
  int rc;
  if (access & TPC_ACCESS_CREATE) {
    rc = KDB_open_create(gsv, &t->db, path, 0, kOpenCreate,
                         (access & TPC_ACCESS_STY) ? "sty" : "std");
  } else if (access & TPC_ACCESS_WRITE) {
    rc = KDB_open(gsv, &t->db, path, kOpenWrite);
  } else {
    rc = KDB_open(gsv, &t->db, path, kOpenRead);
    // Only a read-only opening leaves its path in the session's readonly_file. TdrvTdbClose and a
    // failed opening empty it again.
    if (rc == 0)
      if (TpcSessionTab* tab = TpcTab(gsv))
        STR_0ncpy(gsv, tab->readonly_file, KDB_descriptor(gsv, t->db), IO_NAME_SIZE);
  }
  int32_t type = 0;
  if (rc == 0) rc = OpenFields(gsv, t);
  // A new database first gets its anchors, so that no real topic or link receives index 0, which
  // references use for none. Op is written as well because Topics counts that field. This comes
  // before CheckCounts and the header, and a read-only set is left as it is.
  if (rc == 0 && writable && Topics(gsv, t) == 0) {
    int32_t anchor = 0;
    rc = EntryAlloc(gsv, t, false, TPC_MAX_TOPICS, TPC_E_TOPICS, &anchor);
    if (rc == 0) rc = WriteRaw(gsv, t, TPC_ATTR_OP, 0, 0);
    if (rc == 0 && Links(gsv, t) == 0)
      rc = EntryAlloc(gsv, t, true, TPC_MAX_LINKS, TPC_E_LINKS, &anchor);
  }
  if (rc == 0) rc = CheckCounts(gsv, t);
  if (rc == 0) rc = HeaderRead(gsv, t, t->f_toptype, &type);
  // A TOPTYPE of 0 means not yet set, and a writable opening fills in the expected one. type
  // itself stays 0, so the mismatch test below does not fire; a read-only opening accepts such a
  // file unchanged.
  if (rc == 0 && type == 0 && writable) rc = HeaderWrite(gsv, t, t->f_toptype, expected);
  if (rc == 0 && type != 0 && type != expected) {
    MSG_message(gsv, MCLASS_ERROR,
                expected == TPC_ACCESS_SYSTEM ? TPC_E_USER_SET : TPC_E_SYSTEM_SET, path);
    rc = -2;
  }
  if (rc == 0) rc = HeaderRead(gsv, t, t->f_major, &t->major);
  if (rc == 0) rc = HeaderRead(gsv, t, t->f_minor, &t->minor);
  if (rc == 0) rc = HeaderRead(gsv, t, t->f_maxiid, &t->maxiid);
  // Comes last because it works through the fields, the checked counts and the head set up above.
  // It depends on the write bit alone, so an opening with only the create bit does not purge.
  if (rc == 0 && (access & TPC_ACCESS_WRITE)) rc = Purge(gsv, t);
  // The database is destroyed before the structure that holds its pointer. It may be null here if
  // the opening itself failed.
  if (rc < 0) {
    if (t->db != nullptr) KDB_destroy(gsv, t->db);
    if (TpcSessionTab* tab = TpcTab(gsv)) tab->readonly_file[0] = '\0';
    Destroy(gsv, t);
    // report governs only this closing message with the path. Messages sent by the steps above go
    // out in either case.
    if (report) MSG_message(gsv, MCLASS_ERROR, TPC_E_OPEN, path);
    return -2;
  }
  *out = &t->head;
  return 0;
}

// The set is freed even when closing its database fails and -2 is returned, so the caller must not
// use it or close it again.
ZYN_API int TdrvTdbClose(Gsv* gsv, TopicSetDriver* set) {
  if (set == nullptr || set->kind != TPC_KIND_TDB) return -2;
  TdrvTdb* t = Tdb(set);
  if (TpcSessionTab* tab = TpcTab(gsv)) {
    // The session must not keep a pointer to a set that is about to be freed.
    if (tab->system == set) tab->system = nullptr;
    if (tab->current == set) tab->current = nullptr;
    tab->readonly_file[0] = '\0';
  }
  // Destroy frees the ring again, so TpcRingFree must leave the head in a state that a second call
  // accepts.
  TpcRingFree(gsv, set);
  int rc = 0;
  if (t->db != nullptr) {
    // The path is copied because the descriptor cannot be asked for once the database is
    // destroyed, and the error message needs it.
    char path[IO_NAME_SIZE];
    STR_0ncpy(gsv, path, KDB_descriptor(gsv, t->db), sizeof path);
    if (KDB_destroy(gsv, t->db) < 0) {
      MSG_message(gsv, MCLASS_ERROR, TPC_E_CLOSE, path);
      rc = -2;
    }
  }
  Destroy(gsv, t);
  return rc;
}

ZYN_API int TdrvTdbRefresh(Gsv* gsv, TopicSetDriver* set, int backup) {
  if (set == nullptr || set->kind != TPC_KIND_TDB || Tdb(set)->db == nullptr) return -2;
  // The backup is written only after the refresh has succeeded, so a failing refresh leaves the
  // backup alone.
  if (KDB_refresh(gsv, Tdb(set)->db) < 0) return -2;
  return backup ? TpcSetBackupWrite(gsv, set) : 0;
}

// Makes a user set at path from a system set: copy, open the copy, then change its header. The
// caller owns the new set and closes it with TdrvTdbClose.
ZYN_API int TdrvTdbRevisionNew(Gsv* gsv, TopicSetDriver** out, TopicSetDriver* source,
                               const char* path) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || path == nullptr || source == nullptr || source->kind != TPC_KIND_TDB ||
      Tdb(source)->db == nullptr)
    return -2;
  TdrvTdb* s = Tdb(source);
  // What the source changed reaches its file before the file is copied. The source's file is
  // open through the block cache, so the copy is made by the record database (a plain file copy
  // cannot share the open file).
  if ((source->access & TPC_ACCESS_WRITE) && KDB_commit(gsv, s->db, 0) < 0) return -2;
  if (KdbOptimize(gsv, KDB_descriptor(gsv, s->db), path) < 0) return -2;
  TopicSetDriver* set = nullptr;
  // The copy still carries the source's TOPTYPE, so it has to be opened as a system set or
  // TdrvTdbOpen would refuse it. A source marked as a user set fails here for the same reason.
  int rc =
      TdrvTdbOpen(gsv, &set, path, TPC_ACCESS_LEVEL128 | TPC_ACCESS_SYSTEM | TPC_ACCESS_WRITE, 1);
  if (rc == 0) {
    TdrvTdb* t = Tdb(set);
    rc = HeaderWrite(gsv, t, t->f_toptype, TPC_ACCESS_USER);
    if (rc == 0) rc = HeaderWrite(gsv, t, t->f_maxiid, 0);
    // The cached value must follow the file, because TdrvTdbHeaderGet answers from the cache and
    // does not read the field again.
    t->maxiid = 0;
    // Brings the open set in line with its new TOPTYPE. TdrvTdbHeaderGet, for one, chooses the
    // extension of the backup name by the system bit.
    set->access = (set->access & ~static_cast<uint32_t>(TPC_ACCESS_SYSTEM)) | TPC_ACCESS_USER;
  }
  if (rc < 0) {
    // The set is closed before its file is deleted. If the opening failed, set is null and only
    // the file remains to be removed.
    if (set != nullptr) TdrvTdbClose(gsv, set);
    IO_delete(gsv, path, 0);
    return -2;
  }
  *out = set;
  return 0;
}

// Gives the caller a buffer of its own, to be released with TdrvTdbTextFree. An empty text
// succeeds with a null pointer and length 0, and passing a null text asks for the length only.
ZYN_API int TdrvTdbTextGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char** text,
                           int32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr) return 0;
  if (!TpcIsText(attribute) || !IdFits(gsv, t, id, attribute, false))
    return ReadFailed(gsv, attribute);
  const int field = t->field[attribute];
  if (field < 0) return 0;
  const int32_t index = TPC_ID_INDEX(id);
  const int32_t size = KDBF_entry_size(gsv, t->db, field, index);
  if (size < 0) return ReadFailed(gsv, attribute);
  if (length != nullptr) *length = size;
  if (size == 0 || text == nullptr) return 0;
  auto* buffer = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size) + 1, HEAP_NO_COLOR));
  if (buffer == nullptr) return ReadFailed(gsv, attribute);
  // The length counts the stored NUL: a stored "Cat" has length 4 and gets 5 bytes, with the extra
  // NUL at buffer[4]. The result is therefore terminated even if the entry lacks its own NUL.
  buffer[size] = '\0';
  if (KDBF_read_entry(gsv, t->db, field, index, buffer, size) != 0) {
    HEAP_free_huge(gsv, nullptr, buffer);
    return ReadFailed(gsv, attribute);
  }
  *text = buffer;
  return 0;
}

ZYN_API int TdrvTdbTextFree(Gsv* gsv, TopicSetDriver*, TopicId, int, char* text) {
  if (text != nullptr) HEAP_free_huge(gsv, nullptr, text);
  return 0;
}

// Writes the text and, for Name and Value, keeps the matching order in step. length includes the
// NUL, and a null text or a negative length clears the entry.
ZYN_API int TdrvTdbTextSet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                           const char* text, int32_t length) {
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_DB);
    return -2;
  }
  if (text == nullptr || length < 0) length = 0;
  if (!TpcIsText(attribute) || !IdFits(gsv, t, id, attribute, false))
    return WriteFailed(gsv, attribute);
  const int field = t->field[attribute];
  if (field < 0) return length == 0 ? 0 : WriteFailed(gsv, attribute);
  const int32_t index = TPC_ID_INDEX(id);
  int ix = -1;
  bool had = false;
  // The old text is read before it is overwritten, as only it tells whether the topic is already
  // in the order. A nonzero index_switch skips this, and the order then does not follow the
  // change.
  if (!set->index_switch && (attribute == TPC_ATTR_NAME || attribute == TPC_ATTR_VALUE)) {
    ix = t->field[attribute == TPC_ATTR_NAME ? TPC_ATTR_NAMEIDX : TPC_ATTR_VALUEIDX];
    void* old = nullptr;
    int32_t size = 0;
    if (KDBF_read_alloc(gsv, t->db, field, index, &old, &size) != 0)
      return WriteFailed(gsv, attribute);
    had = old != nullptr && size > 0 && static_cast<char*>(old)[0] != '\0';
    KDBF_read_free(gsv, old);
  }
  if (KDBF_write_entry(gsv, t->db, field, index, length > 0 ? text : nullptr, length) != 0)
    return WriteFailed(gsv, attribute);
  if (ix >= 0) {
    const bool now = length > 0 && text[0] != '\0';
    // An empty text is not listed in an order. From empty to "Cat" gives 1, to add the topic; from
    // "Cat" to "Dog" gives 2, to move it; from "Cat" to empty gives 0, to take it out; from empty
    // to empty stays -1 and leaves the order alone.
    int operation = -1;
    if (now && !had) operation = 1;
    if (now && had) operation = 2;
    if (!now && had) operation = 0;
    if (operation >= 0 && KDB_reindex(gsv, t->db, ix, field, index, kdbfn_strnicmp,
                                      reinterpret_cast<uintptr_t>(text), operation) != 0)
      return WriteFailed(gsv, attribute);
  }
  return 0;
}

// Plain integers come back as stored. References are cut to their 24-bit index, checked against
// the table they point into and turned into full ids of this set.
ZYN_API int TdrvTdbIntGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                          int32_t* value) {
  if (value != nullptr) *value = 0;
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr) return 0;
  if (value == nullptr || !IsInteger(attribute) || !IdFits(gsv, t, id, attribute, false))
    return ReadFailed(gsv, attribute);
  int32_t raw = 0;
  const int32_t index = TPC_ID_INDEX(id);
  if (ReadRaw(gsv, t, attribute, index, &raw) < 0) return -2;
  const int kind = TpcAttrKind(attribute);
  if (kind & 3) {
    // Past the used part an order holds -1, which the mask would turn into index 16777215 and so
    // into false damage. It is read as no topic instead.
    if (raw < 0 && (attribute == TPC_ATTR_NAMEIDX || attribute == TPC_ATTR_VALUEIDX)) raw = 0;
    const int32_t ref = raw & static_cast<int32_t>(TPC_INDEX_MASK);
    if (ref != 0) {
      const bool link = (kind & 1) != 0;
      bool past = ref >= (link ? Links(gsv, t) : Topics(gsv, t));
      // Plink normally names a link, but in the free chain it holds a topic index, which may
      // exceed the number of links. With 10 topics and 3 links, a Plink of 7 is valid in a deleted
      // topic and damage in a live one.
      if (past && attribute == TPC_ATTR_PLINK && ref < Topics(gsv, t)) {
        // The Plink of the anchor and of a deleted topic chains the free topics.
        int32_t flags = 0;
        if (index != 0 && ReadRaw(gsv, t, TPC_ATTR_FLAGS, index, &flags) < 0) return -2;
        past = index != 0 && (flags & TPC_FLAG_DELETED) == 0;
      }
      if (past)
        return Damaged(gsv, t, "%s of an entry refers past the end, to %ld", attribute, ref);
      raw = static_cast<int32_t>(TpcIdOf(set, static_cast<uint32_t>(ref), link));
    } else {
      // A reference to none stays a plain 0 and does not become the set's base with index 0, so
      // callers can compare with 0.
      raw = 0;
    }
  }
  *value = raw;
  return 0;
}

ZYN_API int TdrvTdbIntSet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t value) {
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_DB);
    return -2;
  }
  if (!IsInteger(attribute) || !IdFits(gsv, t, id, attribute, false))
    return WriteFailed(gsv, attribute);
  // Only the index is stored, so the file does not depend on the set part of the ids. The index is
  // not compared with the table here; TdrvTdbIntGet does that on reading.
  if (TpcAttrKind(attribute) & 3) value &= static_cast<int32_t>(TPC_INDEX_MASK);
  return WriteRaw(gsv, t, attribute, TPC_ID_INDEX(id), value);
}

ZYN_API int TdrvTdbTopicAlloc(Gsv* gsv, TopicSetDriver* set, TopicId* out) {
  if (out != nullptr) *out = 0;
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_DB);
    return -2;
  }
  int32_t index = -1;
  // A reused topic still carries the deleted flag, which EntryAlloc demands of it. Clearing Flags
  // is what puts the topic into use.
  if (EntryAlloc(gsv, t, false, TPC_MAX_TOPICS, TPC_E_TOPICS, &index) < 0 ||
      WriteRaw(gsv, t, TPC_ATTR_FLAGS, index, 0) < 0)
    return WriteFailed(gsv, TPC_ATTR_OP);
  if (out != nullptr) *out = set->base | static_cast<uint32_t>(index);
  return 0;
}

// Clears one topic and puts it at the head of the free chain. Clink is only set to 0: the links it
// led to are not freed here, so they must be dealt with beforehand.
ZYN_API int TdrvTdbTopicFree(Gsv* gsv, TopicSetDriver* set, TopicId topic) {
  TdrvTdb* t = Tdb(set);
  const int32_t index = TPC_ID_INDEX(topic);
  if (t->db == nullptr || index == 0 || !IdFits(gsv, t, topic, TPC_ATTR_FLAGS, false))
    return WriteFailed(gsv, TPC_ATTR_FLAGS);
  // The flag is written before the topic enters the chain, since EntryAlloc reports an unmarked
  // chain item as damage.
  int rc = WriteRaw(gsv, t, TPC_ATTR_FLAGS, index, TPC_FLAG_DELETED);
  for (int a :
       {TPC_ATTR_OP, TPC_ATTR_OPARG, TPC_ATTR_IID, TPC_ATTR_STAMP, TPC_ATTR_STASH, TPC_ATTR_CLINK})
    if (rc == 0) rc = WriteRaw(gsv, t, a, index, 0);
  // The Zone goes too: a topic made later at this index must not find the old one.
  for (int a : {TPC_ATTR_NAME, TPC_ATTR_ANNOT, TPC_ATTR_VALUE, TPC_ATTR_AUTHOR, TPC_ATTR_DATE,
                TPC_ATTR_ZONE})
    if (rc == 0) rc = TdrvTdbTextSet(gsv, set, topic, a, nullptr, 0);
  int32_t head = 0;
  if (rc == 0) rc = ReadRaw(gsv, t, TPC_ATTR_PLINK, 0, &head);
  if (rc == 0)
    rc = WriteRaw(gsv, t, TPC_ATTR_PLINK, index, head & static_cast<int32_t>(TPC_INDEX_MASK));
  // The anchor changes last. With the chain starting at 4 and topic 9 being freed, entry 9 first
  // gets 4 and then entry 0 gets 9. If an earlier write fails, the old chain is still whole.
  if (rc == 0) rc = WriteRaw(gsv, t, TPC_ATTR_PLINK, 0, index);
  return rc;
}

ZYN_API int TdrvTdbTopicCreate(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                               int32_t op) {
  if (out != nullptr) *out = 0;
  TopicId topic = 0;
  if (TdrvTdbTopicAlloc(gsv, set, &topic) < 0) return -2;
  TdrvTdb* t = Tdb(set);
  const int32_t index = TPC_ID_INDEX(topic);
  int rc = WriteRaw(gsv, t, TPC_ATTR_OP, index, op);
  if (rc == 0) {
    // A name is stored with its NUL, hence the added 1. Without a name, KDBF_null_to_record
    // receives the row count that includes this topic, for example 7 for index 6.
    if (name != nullptr && name[0] != '\0')
      rc = TdrvTdbTextSet(gsv, set, topic, TPC_ATTR_NAME, name,
                          static_cast<int32_t>(strlen(name)) + 1);
    else if (KDBF_null_to_record(gsv, t->db, t->field[TPC_ATTR_NAME], index + 1) != 0)
      rc = WriteFailed(gsv, TPC_ATTR_NAME);
  }
  if (rc < 0) {
    // Gives the index back to the free chain, so a failed creation does not use up a topic.
    TdrvTdbTopicFree(gsv, set, topic);
    return -2;
  }
  if (out != nullptr) *out = topic;
  return 0;
}

ZYN_API int TdrvTdbLinkAlloc(Gsv* gsv, TopicSetDriver* set, TopicId* out) {
  if (out != nullptr) *out = 0;
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_DB);
    return -2;
  }
  int32_t index = -1;
  // No field needs clearing here. A reused link was zeroed by TdrvTdbLinkFree and had its Pnext
  // reset by EntryAlloc, and a new row starts with Cnode 0.
  if (EntryAlloc(gsv, t, true, TPC_MAX_LINKS, TPC_E_LINKS, &index) < 0)
    return WriteFailed(gsv, TPC_ATTR_CNODE);
  if (out != nullptr) *out = set->link_base | static_cast<uint32_t>(index);
  return 0;
}

// Only the link's own row and the free chain are touched. The topics and links that refer to it
// must have been detached before, or they would lead to a free row.
ZYN_API int TdrvTdbLinkFree(Gsv* gsv, TopicSetDriver* set, TopicId link) {
  TdrvTdb* t = Tdb(set);
  const int32_t index = TPC_ID_INDEX(link);
  if (t->db == nullptr || index == 0 || !IdFits(gsv, t, link, TPC_ATTR_CNODE, false))
    return WriteFailed(gsv, TPC_ATTR_CNODE);
  int rc = 0;
  // The zeros in Pnode and Cnode mark the link as free for EntryAlloc. Pnext is zeroed as well and
  // then receives the old head of the chain.
  for (int a : {TPC_ATTR_PNODE, TPC_ATTR_CNODE, TPC_ATTR_PNEXT, TPC_ATTR_CNEXT, TPC_ATTR_WEIGHT,
                TPC_ATTR_THRESH})
    if (rc == 0) rc = WriteRaw(gsv, t, a, index, 0);
  int32_t head = 0;
  if (rc == 0) rc = ReadRaw(gsv, t, TPC_ATTR_PNEXT, 0, &head);
  if (rc == 0)
    rc = WriteRaw(gsv, t, TPC_ATTR_PNEXT, index, head & static_cast<int32_t>(TPC_INDEX_MASK));
  if (rc == 0) rc = WriteRaw(gsv, t, TPC_ATTR_PNEXT, 0, index);
  return rc;
}

// Returns 0 when found, a positive number when not, and -2 on failure. The exact and position
// modes put the number from KDB_mapindex into out, the other two a topic id.
ZYN_API int TdrvTdbFind(Gsv* gsv, TopicSetDriver* set, int mode, uintptr_t key, int32_t* out) {
  if (out != nullptr) *out = 0;
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr || out == nullptr || mode < 0 || mode > 3) return -2;
  // In these two modes key is a pointer to the text to look for, so 0 is no key. In the others it
  // is a number, and 0 is valid.
  if ((mode == TPC_FIND_EXACT || mode == TPC_FIND_NAME) && key == 0) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_EMPTY_KEY);
    return -2;
  }
  const int ix = t->field[TPC_ATTR_NAMEIDX];
  const int name = t->field[TPC_ATTR_NAME];
  const int32_t names = KDBF_positive_entries(gsv, t->db, ix);
  if (names < 0) return -2;
  // Turns a position in the name order into a topic index. The order comes from the file, so its
  // entry is checked: neither the anchor nor an index past the table may become an id.
  auto record_at = [&](int32_t position, int32_t* record) {
    *record = 0;
    if (KDB_mapindex(gsv, t->db, ix, name, kdbfn_strnicmp, 3, static_cast<uint32_t>(position),
                     record) < 0)
      return -2;
    if (*record <= 0 || *record >= Topics(gsv, t))
      return Damaged(gsv, t, "%s lists the topic %ld, which is not there", TPC_ATTR_NAMEIDX,
                     *record);
    return 0;
  };
  int32_t r = -1;
  switch (mode) {
    case TPC_FIND_EXACT: {
      const int rc = KDB_mapindex(gsv, t->db, ix, name, kdbfn_strnicmp, 0, key, &r);
      if (rc < 0) return -2;
      *out = r;
      return rc;
    }
    case TPC_FIND_POSITION: {
      // The mask drops the set part of a topic id, so both a full id and a bare index are
      // accepted.
      const int rc =
          KDB_mapindex(gsv, t->db, ix, name, kdbfn_strnicmp, 1, key & TPC_INDEX_MASK, &r);
      if (rc < 0) return -2;
      *out = rc == 0 ? r : 0;
      return rc;
    }
    case TPC_FIND_NAME: {
      const int rc = KDB_mapindex(gsv, t->db, ix, name, kdbfn_strnicmp, 0, key, &r);
      if (rc < 0) return -2;
      // Not found: r is the position before the key; the answer is the first one not below it.
      const int32_t at = rc == 0 ? r : r + 1;
      int32_t record = 0;
      // With the names Ant, Cat and Dog, "Bat" is not found and r is 0, so position 1 gives Cat.
      // "Emu" leaves r at 2, and position 3 is past the end, so out is 0. rc still tells the
      // caller that the match was not exact.
      if (at >= 0 && at < names && record_at(at, &record) < 0) return -2;
      *out = record != 0 ? static_cast<int32_t>(set->base | static_cast<uint32_t>(record)) : 0;
      return rc;
    }
    default: {
      // Here key is the position itself. It is compared as a signed 64-bit number before it is
      // narrowed, so a negative or huge value counts as not found and is not cut down to a valid
      // position.
      const auto position = static_cast<int64_t>(key);
      if (position < 0 || position >= names) return 1;
      int32_t record = 0;
      if (record_at(static_cast<int32_t>(position), &record) < 0) return -2;
      *out = static_cast<int32_t>(set->base | static_cast<uint32_t>(record));
      return 0;
    }
  }
}

ZYN_API int TdrvTdbValueFind(Gsv* gsv, TopicSetDriver* set, const char* key, int32_t* out) {
  if (out != nullptr) *out = 0;
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr || out == nullptr) return -2;
  if (key == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_EMPTY_KEY);
    return -2;
  }
  int32_t r = -1;
  // Works like the exact mode of TdrvTdbFind, but over the value order: out receives the number
  // from KDB_mapindex, not a topic id, even when a positive result says not found.
  const int rc = KDB_mapindex(gsv, t->db, t->field[TPC_ATTR_VALUEIDX], t->field[TPC_ATTR_VALUE],
                              kdbfn_strnicmp, 0, reinterpret_cast<uintptr_t>(key), &r);
  if (rc < 0) return -2;
  *out = r;
  return rc;
}

ZYN_API int TdrvTdbHeaderGet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t* value) {
  TdrvTdb* t = Tdb(set);
  if (value == nullptr) return -2;
  switch (index) {
    case TPC_HDR_MAJOR:
    case TPC_HDR_MINOR:
    case TPC_HDR_MAXIID: {
      int32_t* cached = index == TPC_HDR_MAJOR   ? &t->major
                        : index == TPC_HDR_MINOR ? &t->minor
                                                 : &t->maxiid;
      const int field = index == TPC_HDR_MAJOR   ? t->f_major
                        : index == TPC_HDR_MINOR ? t->f_minor
                                                 : t->f_maxiid;
      // value works both ways for the three stamps: 0 asks for the cached number, anything else is
      // stored. A 0 therefore cannot be stored this way, and TdrvTdbHeaderSet handles it
      // separately.
      if (*value == 0) {
        *value = *cached;
        return 0;
      }
      *cached = static_cast<int32_t>(*value);
      // The cache was set first and keeps the new value even if this write fails. Without a
      // database HeaderWrite returns 0, so the message below is reached only with t->db set.
      if (HeaderWrite(gsv, t, field, *cached) == 0) return 0;
      MSG_message(gsv, MCLASS_ERROR, TPC_E_WRITE, KDBF_name(gsv, t->db, field));
      return -2;
    }
    case TPC_HDR_TOPICS:
      *value = Topics(gsv, t);
      return 0;
    case TPC_HDR_LINKS:
      *value = Links(gsv, t);
      return 0;
    case TPC_HDR_NAMES:
    case TPC_HDR_VALUES: {
      const int field = t->field[index == TPC_HDR_NAMES ? TPC_ATTR_NAMEIDX : TPC_ATTR_VALUEIDX];
      // Gives the used part of the order, not the length of the field, which may go on with -1
      // entries.
      const int32_t n = t->db != nullptr ? KDBF_positive_entries(gsv, t->db, field) : 0;
      if (n < 0) return -2;
      *value = n;
      return 0;
    }
    // The pointer belongs to the database, or is a constant empty string without one. The caller
    // must not free it or keep it beyond the closing of the set.
    case TPC_HDR_PATH:
      *value = reinterpret_cast<intptr_t>(t->db != nullptr ? KDB_descriptor(gsv, t->db) : "");
      return 0;
    case TPC_HDR_BACKUP:
      // The name is built anew in the set's own buffer on each call, so the pointer given out
      // lasts as long as the set. It is empty if there is no database or the extension cannot be
      // added.
      t->backup[0] = '\0';
      if (t->db != nullptr) {
        STR_0ncpy(gsv, t->backup, KDB_descriptor(gsv, t->db), IO_NAME_SIZE);
        if (IO_add_extension(gsv, t->backup, (set->access & TPC_ACCESS_SYSTEM) ? "sbk" : "ubk",
                             1) == nullptr)
          t->backup[0] = '\0';
      }
      *value = reinterpret_cast<intptr_t>(t->backup);
      return 0;
    case TPC_HDR_NOINDEX:
      *value = set->index_switch;
      return 0;
    case TPC_HDR_DATABASE:
      *value = reinterpret_cast<intptr_t>(t->db);
      return 0;
    default:
      programming_error(gsv, -2);
      return -2;
  }
}

ZYN_API int TdrvTdbHeaderSet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t value) {
  TdrvTdb* t = Tdb(set);
  if (t->db == nullptr) return -2;
  switch (index) {
    case TPC_HDR_MAJOR:
    case TPC_HDR_MINOR:
    case TPC_HDR_MAXIID: {
      intptr_t v = value;
      if (v == 0) {
        // Zero is a value to store here, not a question.
        int32_t* cached = index == TPC_HDR_MAJOR   ? &t->major
                          : index == TPC_HDR_MINOR ? &t->minor
                                                   : &t->maxiid;
        *cached = 0;
        return HeaderWrite(gsv, t,
                           index == TPC_HDR_MAJOR   ? t->f_major
                           : index == TPC_HDR_MINOR ? t->f_minor
                                                    : t->f_maxiid,
                           0);
      }
      // TdrvTdbHeaderGet stores any value other than 0. It takes a pointer to the value, hence the
      // local copy.
      return TdrvTdbHeaderGet(gsv, set, index, &v);
    }
    case TPC_HDR_NAMES:
    case TPC_HDR_VALUES: {
      const int field = t->field[index == TPC_HDR_NAMES ? TPC_ATTR_NAMEIDX : TPC_ATTR_VALUEIDX];
      const int32_t count = Count(gsv, t, field);
      // Cuts the order down to its first value entries. In a field of 100 entries, 40 keeps
      // positions 0 to 39 and sets 40 to 99 to -1, and 0 or a negative value empties the order.
      // The loop runs over the whole field, not just the used part.
      for (int32_t i = value < 0 ? 0 : static_cast<int32_t>(value); i < count; ++i)
        if (KDBF_write_integer(gsv, t->db, field, i, -1) != 0)
          return WriteFailed(gsv, index == TPC_HDR_NAMES ? TPC_ATTR_NAMEIDX : TPC_ATTR_VALUEIDX);
      return 0;
    }
    case TPC_HDR_NOINDEX:
      // While this is nonzero, TdrvTdbTextSet leaves both orders alone, so texts written in that
      // time do not reach them.
      set->index_switch = static_cast<int32_t>(value);
      return 0;
    default:
      UTL_internal_error(gsv, 2, "TPC info usage (%d)", index);
      return -2;
  }
}

}  // extern "C"
