/* Topic sets: the graphs of topics that every query tree and every stored knowledge-base topic is
 * made of, the two topic-set drivers (topic databases on disk and edited sets held in memory over
 * another set), the session's table of open sets, and the services on topics: access and
 * editing, temporary slots, zones, field filters and the precedence rewrite, text forms, info
 * items and internal ids, and the finding and making of word and filter topics.
 *
 * Topic ids. A TopicId is a 32-bit word: bits 0-23 the index of the topic or link in its set
 * (index 0 is never a real topic or link: it anchors the drivers' free chains), bits 24-29 the
 * set number (2 to 62), bit 30 set for a link id, bit 31 clear. 0 means no topic; the value 1 is
 * accepted wherever a set is looked up and resolves to no set. Links are entities of their own:
 * a parent's children are its Clink chain (then Cnext), a child's parents its Plink chain (then
 * Pnext, newest first). A link never makes a topic its own ancestor; a child may hang under
 * several parents (a shared subtree).
 *
 * Topic sets. Every set is a TopicSetDriver: its kind, number, access flags, base ids and the
 * method table of its driver (TDRV_SLOT_* order). Other code reaches topics only through the ids
 * and the dispatchers below (TpcTopicTextGet, TpcAttrIntGet, ...), which find the set of an id in
 * the session's topic-set table. The table owns the set numbers (at most TPC_SETS sets are open
 * in a session at one time), the system set, the session's two edited sets and the message
 * labels.
 *
 * Walks. Every recursive walk over a tree (marks, touch propagation, cascade delete, printing,
 * the precedence rewrite, internal ids, subtree tests) stops at TPC_NEST_LIMIT levels with
 * TPC_E_NESTING; walks that only test or mark reachability visit each topic once. A chain of
 * links is walked at most as many steps as its set has link indexes: a longer chain is a damaged
 * set (TPC_E_DAMAGED). Topic databases come with data: every reference read from one is checked
 * against its counts.
 *
 * Results: 0 (or a documented positive value) on success, negative on failure after the failure
 * was reported; -2 for failures passed on from below. Texts handed out on the session heap are
 * freed with the function named beside them or with HEAP_free(gsv, NULL, text).
 *
 * Threads: no lock of its own. A session's topic sets are used by one thread at a time, under
 * the session's topic context. */
#ifndef ZYN_TPC_H
#define ZYN_TPC_H

#include <zyn/arrsp.h>
#include <zyn/base.h>
#include <zyn/charset.h>

ZYN_BEGIN_DECLS

typedef uint32_t TopicId;

/* ---- Ids and limits ---- */

#define TPC_INDEX_MASK 0x00FFFFFFu
#define TPC_SET_SHIFT 24
#define TPC_SET_MASK 0x3Fu
#define TPC_LINK_BIT 0x40000000u
#define TPC_SET_FIRST 2
#define TPC_SET_LAST 62
#define TPC_SETS 61           /* set numbers 2 to 62 */
#define TPC_MAX_TOPICS 500000 /* topic indexes of a set */
#define TPC_MAX_LINKS 800000  /* link indexes of a set */
#define TPC_NEST_LIMIT 256    /* levels a recursive walk goes down (or up) */
#define TPC_LABEL_SIZE 32     /* a topic label, the NUL included */
#define TPC_RING 4            /* texts of TPC_sugar_text kept per set */

/* The set number of an id, and an id's index. */
#define TPC_ID_SET(id) ((int)(((id) >> TPC_SET_SHIFT) & TPC_SET_MASK))
#define TPC_ID_INDEX(id) ((int32_t)((id)&TPC_INDEX_MASK))
#define TPC_ID_IS_LINK(id) (((id)&TPC_LINK_BIT) != 0)

/* ---- Attributes (the field names of a topic database, TpcAttrName) ---- */

#define TPC_ATTR_INVALID 0
#define TPC_ATTR_OP 1       /* operator code */
#define TPC_ATTR_OPARG 2    /* operator argument */
#define TPC_ATTR_IID 3      /* internal id, 0 none */
#define TPC_ATTR_STAMP 4    /* signed 16-bit change stamp */
#define TPC_ATTR_STASH 5    /* signed 16-bit saved stamp of a user set, -1 none */
#define TPC_ATTR_FLAGS 6    /* TPC_FLAG_* */
#define TPC_ATTR_CLINK 7    /* first child link */
#define TPC_ATTR_PLINK 8    /* first parent link (of a deleted topic: the next free topic) */
#define TPC_ATTR_NAME 9     /* text, unique in its set ignoring case */
#define TPC_ATTR_NAMEIDX 10 /* read on index p: the topic at name-order position p */
#define TPC_ATTR_VALUE 11   /* text */
#define TPC_ATTR_VALUEIDX 12
#define TPC_ATTR_PNODE 13  /* a link's parent */
#define TPC_ATTR_CNODE 14  /* a link's child */
#define TPC_ATTR_PNEXT 15  /* next link of the same child (of a free link: the next free link) */
#define TPC_ATTR_CNEXT 16  /* next link of the same parent */
#define TPC_ATTR_WEIGHT 17 /* bits 0-6 hundredths (127: not given), bit 7 negation */
#define TPC_ATTR_THRESH 18
#define TPC_ATTR_ANNOT 19
#define TPC_ATTR_AUTHOR 20
#define TPC_ATTR_DATE 21
#define TPC_ATTR_ZONE 22 /* stored zone specification text */
#define TPC_ATTR_COUNT 22

/* Flags bits. */
#define TPC_FLAG_DELETED 1
#define TPC_FLAG_INDEXED 2     /* indexed on request */
#define TPC_FLAG_NOT_INDEXED 4 /* not indexed on request */
#define TPC_FLAG_ANNOTATED 8   /* annotation changed */
#define TPC_FLAG_EDITED 16     /* changed in an edited set */

/* Weight byte. */
#define TPC_WEIGHT_NEGATE 0x80
#define TPC_WEIGHT_MASK 0x7F
#define TPC_WEIGHT_NONE 127

/* Access flags of a set. */
#define TPC_ACCESS_WRITE 1    /* topic database opened for writing */
#define TPC_ACCESS_CREATE 2   /* create the topic database */
#define TPC_ACCESS_STY 4      /* with TPC_ACCESS_CREATE: the "sty" schema instead of "std" */
#define TPC_ACCESS_SYSTEM 16  /* system set (TOPTYPE 16) */
#define TPC_ACCESS_USER 32    /* user set (TOPTYPE 32) */
#define TPC_ACCESS_LEVEL64 64 /* write levels: writable with either */
#define TPC_ACCESS_LEVEL128 128
#define TPC_ACCESS_NOCOUNT 256 /* user set of level 128: a negative stamp is not counted down */
#define TPC_ACCESS_FROZEN 512  /* edited set whose base items may not be changed */
#define TPC_ACCESS_LEVELS 0xC0

/* Kinds of TopicSetDriver. */
#define TPC_KIND_TDB 0
#define TPC_KIND_EDIT 1

/* Sets of the session table (TpcSessionSetGet). */
#define TPC_SET_SYSTEM 16
#define TPC_SET_EDIT 64
#define TPC_SET_FROZEN 128

/* Find modes (TpcTopicFind and slot TDRV_SLOT_FIND). */
#define TPC_FIND_INDEX -2   /* the key's low 24 bits */
#define TPC_FIND_ID -1      /* base id OR key; none for 0 or a deleted topic */
#define TPC_FIND_EXACT 0    /* name: its name-order position (1: not there) */
#define TPC_FIND_POSITION 1 /* topic index: its name-order position (1: not there) */
#define TPC_FIND_NAME 2     /* name: the topic at the first position not below it (0: exact) */
#define TPC_FIND_AT 3       /* name-order position: its topic */

/* Header values (TpcSetValueGet, TpcSetValueSet). */
#define TPC_HDR_MAJOR 0   /* "TOPSTAMP_MAJ" */
#define TPC_HDR_MINOR 1   /* "TOPSTAMP_MIN" */
#define TPC_HDR_MAXIID 2  /* largest internal id */
#define TPC_HDR_TOPICS 3  /* topic indexes */
#define TPC_HDR_LINKS 4   /* link indexes */
#define TPC_HDR_NAMES 5   /* entries of the name order */
#define TPC_HDR_PATH 6    /* path of a topic database's file (text) */
#define TPC_HDR_BACKUP 7  /* path of the set's backup outline file (text) */
#define TPC_HDR_VALUES 8  /* entries of the value order */
#define TPC_HDR_NOINDEX 9 /* index switch: Name and Value writes keep no order */
#define TPC_HDR_DATABASE 10 /* the KdbHandle of a topic database (read only; edited sets: 0) */

/* TpcTopicTouch operations. */
#define TPC_TOUCH_CREATED 1
#define TPC_TOUCH_CONTENT 2
#define TPC_TOUCH_BELOW 3
#define TPC_TOUCH_RENAME 4 /* extra: the old name */
#define TPC_TOUCH_DELETE 5 /* extra: the name, or TPC_OWN_NAME */
#define TPC_TOUCH_ANNOT 6

/* Sentinel texts. */
#define TPC_OWN_NAME ((const char*)(intptr_t)-1) /* TpcTopicTouch: the topic's own Name */
#define TPC_ANY_NAME ((const char*)(intptr_t)-1) /* value and filter finds: any name */
#define TPC_NO_TEXT ((const char*)(intptr_t)-1)  /* TdrvCmnTextSetZ: none */

/* ---- Records ---- */

/* The weight of a link: negation, hundredths 0-100 (127: not given), threshold. */
typedef struct TpcWeight {
  int32_t negate;
  uint8_t weight;
  uint8_t threshold;
} TpcWeight;

typedef struct TopicSetDriver TopicSetDriver;

/* The driver slots, in order; every slot takes the session and the set first and returns 0 or a
 * negative status. Texts from text_get are heap texts freed through text_free (length: stored
 * bytes, the NUL included). find and value_find give 0 found, 1 not found. Header values 6 and
 * 7 are texts the set owns; the others are numbers. */
typedef struct TpcDriverMethods {
  int (*text_get)(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char** text,
                  int32_t* length);
  int (*text_free)(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char* text);
  int (*text_set)(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, const char* text,
                  int32_t length);
  int (*int_get)(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t* value);
  int (*int_set)(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t value);
  int (*topic_alloc)(Gsv* gsv, TopicSetDriver* set, TopicId* out);
  int (*topic_free)(Gsv* gsv, TopicSetDriver* set, TopicId topic);
  int (*topic_create)(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name, int32_t op);
  int (*topic_delete)(Gsv* gsv, TopicSetDriver* set, TopicId topic, int cascade);
  int (*link_alloc)(Gsv* gsv, TopicSetDriver* set, TopicId* out);
  int (*link_free)(Gsv* gsv, TopicSetDriver* set, TopicId link);
  int (*link)(Gsv* gsv, TopicSetDriver* set, TopicId* out, TopicId parent, TopicId child,
              int32_t position, int32_t parent_op, int32_t child_op);
  int (*unlink)(Gsv* gsv, TopicSetDriver* set, TopicId link);
  int (*find)(Gsv* gsv, TopicSetDriver* set, int mode, uintptr_t key, int32_t* out);
  int (*value_find)(Gsv* gsv, TopicSetDriver* set, const char* key, int32_t* out);
  int (*header_get)(Gsv* gsv, TopicSetDriver* set, int index, intptr_t* value);
  int (*header_set)(Gsv* gsv, TopicSetDriver* set, int index, intptr_t value);
  /* Edited sets only (null in a topic database): 1 in *out when the item is frozen. */
  int (*frozen_test)(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t* out);
} TpcDriverMethods;

/* One of the last texts TPC_sugar_text handed out. */
typedef struct TpcRingEntry {
  TopicId id;
  int32_t attribute;
  char* text;
} TpcRingEntry;

/* The head of every topic-set object; the driver's own part follows it. */
struct TopicSetDriver {
  int32_t kind;   /* TPC_KIND_* */
  int32_t number; /* 2 to 62 while taken, else 0 */
  uint32_t access;
  TopicId base;      /* number << 24 */
  TopicId link_base; /* base | TPC_LINK_BIT */
  TpcDriverMethods methods;
  int32_t index_switch; /* header value 9 */
  int32_t ring_position;
  TpcRingEntry ring[TPC_RING];
};

/* ---- The session table (Requires for all: the session was started by UTL_init) ---- */

/* Makes the table (zero-filled) when the session has none, or afresh with force, and its
 * temporary slot array. 0 or -2. */
ZYN_API int TpcSessionTabNew(Gsv* gsv, int force);
/* Frees the temporary slot array and empties the table (open sets are not closed; the numbers
 * of sets still registered stay theirs). 0. */
ZYN_API int TpcSessionTabClear(Gsv* gsv);
/* Opens a system topic database (name, or with search the current one under the root name) with
 * flags | TPC_ACCESS_SYSTEM; it becomes the table's system and current set. -2 after
 * TPC_E_SYS_OPEN. */
ZYN_API int TpcSysSetOpen(Gsv* gsv, TopicSetDriver** out, const char* name, uint32_t flags,
                          int search);
/* Makes the table, records the root (a copy; null: none) and opens the system set under it. */
ZYN_API int TpcSessionRootOpen(Gsv* gsv, const char* root);
/* Makes the session's edited sets (writable, and over the frozen system set). 0 or -2. */
ZYN_API int TpcEditSetsOpen(Gsv* gsv);
/* TpcSessionRootOpen, then TpcEditSetsOpen. */
ZYN_API int TpcSessionSetsOpen(Gsv* gsv, const char* root);
/* Destroys the edited sets, closes the system set and empties the table. 0. */
ZYN_API int TpcSessionSetsClose(Gsv* gsv);
/* TPC_SET_SYSTEM, TPC_SET_EDIT or TPC_SET_FROZEN (TPC_E_NO_FROZEN when that one is required
 * and missing); null for another kind. */
ZYN_API TopicSetDriver* TpcSessionSetGet(Gsv* gsv, int kind, int required);
/* set, else the writable edited set, else the current set, else the system set; null after
 * TPC_E_NO_NUMBER when there is none. */
ZYN_API TopicSetDriver* TpcDefaultSet(Gsv* gsv, TopicSetDriver* set);
/* The open set of an id's number; null for 0 and 1, and after an internal error for an id with
 * no set number. */
ZYN_API TopicSetDriver* TpcSetOfId(Gsv* gsv, TopicId id);
/* Gives the set a free number (TPC_E_NO_NUMBER with 63 when none is left) / takes it back. */
ZYN_API int TpcSetNumberTake(Gsv* gsv, TopicSetDriver* set);
ZYN_API int TpcSetNumberGive(Gsv* gsv, TopicSetDriver* set);
/* A text naming the topic or link for messages: its Name (with_name, topics), else
 * "[Topic: 0x%lX]" or "[Link:  0x%lX]" in one of two buffers (a third call overwrites the
 * first). */
ZYN_API const char* TpcTopicLabel(Gsv* gsv, TopicId id, int with_name);
/* Reports code (class 2) with the id's label and argument (null: empty) unless a label lookup
 * is under way; returns code. */
ZYN_API int TpcTopicError(Gsv* gsv, TopicId id, int code, int with_name, const char* argument);
ZYN_API int TpcFrozenError(Gsv* gsv, TopicId id);
/* "Op" ... "Zone" for 1-22, else "Invalid". */
ZYN_API const char* TpcAttrName(Gsv* gsv, int attribute);
/* 1 when *saved differs from the table's generation (which every opening of the session's sets
 * advances); stores the generation in *saved. */
ZYN_API int TpcSessionGenCheck(Gsv* gsv, uint32_t* saved);

/* Kinds of TopicFileFind. */
#define TPC_FILE_SYSTEM 16
#define TPC_FILE_USER 32
/* The current topic-set file of kind under root in out (IO_NAME_SIZE bytes): the newest
 * "????????.std", else root itself when it has the kind's extension, else the older layout's
 * file; out when that file exists, else null (out then holds the pattern path). */
ZYN_API char* TopicFileFind(Gsv* gsv, int kind, const char* root, char* out);

/* ---- Access ---- */

/* The attribute's value; 0 when the id has no set or the driver fails. */
ZYN_API int32_t TPC_sugar_int(Gsv* gsv, TopicId id, int attribute);
/* The attribute's text or null; valid until the fourth further text from the same set. */
ZYN_API const char* TPC_sugar_text(Gsv* gsv, TopicId id, int attribute);
ZYN_API int TpcTopicTextGet(Gsv* gsv, TopicId id, int attribute, char** text, int32_t* length);
ZYN_API int TpcTopicTextFree(Gsv* gsv, TopicId id, int attribute, char* text);
/* length: bytes with the NUL; 0 for none. TPC_E_READ_ONLY on a set without write level. */
ZYN_API int TpcTopicTextSet(Gsv* gsv, TopicId id, int attribute, const char* text, int32_t length);
ZYN_API int TpcAttrIntGet(Gsv* gsv, TopicId id, int attribute, int32_t* value);
ZYN_API int TpcAttrIntSet(Gsv* gsv, TopicId id, int attribute, int32_t value);
/* Find modes TPC_FIND_*; set null: TpcDefaultSet. 0 found, 1 not found. */
ZYN_API int TpcTopicFind(Gsv* gsv, TopicSetDriver* set, int mode, uintptr_t key, int32_t* out);
/* The value-order position of the exact value: 0, or 1 when no topic has it. */
ZYN_API int TpcValueFind(Gsv* gsv, TopicSetDriver* set, const char* key, int32_t* out);
ZYN_API int TpcSetValueGet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t* value);
ZYN_API int TpcSetValueSet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t value);

/* ---- Editing ---- */

/* A new topic; a name with a word operator becomes its value. */
ZYN_API int TpcTopicCreate(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                           int32_t op);
/* cascade: unnamed children that hang only here are deleted too. */
ZYN_API int TpcTopicDelete(Gsv* gsv, TopicId topic, int cascade);
/* Links child under parent at position (0 first, n before the n-th child, negative last);
 * weight null: not given. check: operator precedence is checked. out may be null. */
ZYN_API int TpcTopicLink(Gsv* gsv, TopicId* out, TopicId parent, TopicId child, int32_t position,
                         const TpcWeight* weight, int check);
ZYN_API int TpcTopicLinkChecked(Gsv* gsv, TopicId* out, TopicId parent, TopicId child,
                                int32_t position, const TpcWeight* weight);
ZYN_API int TpcTopicUnlink(Gsv* gsv, TopicId link);
ZYN_API int TpcTopicRename(Gsv* gsv, TopicId topic, const char* name);
/* mask 1 operator, 2 argument. */
ZYN_API int TpcTopicOpSet(Gsv* gsv, TopicId topic, int mask, int32_t op, int32_t argument,
                          int check);
ZYN_API int TpcTopicValueSet(Gsv* gsv, TopicId topic, const char* value);
ZYN_API int TpcWeightGet(Gsv* gsv, TopicId link, TpcWeight* out);
ZYN_API int TpcWeightSet(Gsv* gsv, TopicId link, const TpcWeight* weight);
/* Records a change (TPC_TOUCH_*) in the topic's stamps and flags; set null: the id's. */
ZYN_API int TpcTopicTouch(Gsv* gsv, TopicSetDriver* set, TopicId topic, int op, const char* extra);
/* 1 deleted; 32 negative / 33 positive Stash; 16 Stamp 1, 17 above 1, 18 negative; -1 none;
 * -2 when unreadable. */
ZYN_API int TpcTopicFlagClass(Gsv* gsv, TopicId topic);

/* ---- Tree walks ---- */

/* Links in the child and parent chains; negative on failure. */
ZYN_API int TpcChildCount(Gsv* gsv, TopicId topic);
ZYN_API int TpcParentCount(Gsv* gsv, TopicId topic);
/* The link to the n-th child (negative n: the last), or 0. */
ZYN_API TopicId TpcChildNth(Gsv* gsv, TopicId topic, int n);
/* 0 when topic is root or lies below it, else -2. */
ZYN_API int TpcSubtreeTest(Gsv* gsv, TopicId topic, TopicId root);
/* Deletes with cascade a topic that has neither parent nor name; -2 for no topic. */
ZYN_API int TpcTopicPrune(Gsv* gsv, TopicId topic);
/* True for an accrue or positional topic without children. */
ZYN_API int TpcEmptyGroupTest(Gsv* gsv, TopicId topic);
/* function(gsv, argument, topic) for every topic (index: TPC_HDR_NAMES in name order, else
 * TPC_HDR_TOPICS by index, deleted ones skipped); a non-zero low 16 bits stops the walk and is
 * returned. */
typedef int (*TpcForEachFn)(Gsv* gsv, uintptr_t argument, TopicId topic);
ZYN_API int TpcSetForEach(Gsv* gsv, TopicSetDriver* set, int index, TpcForEachFn function,
                          uintptr_t argument);
/* Writes the set (null: the current set) to its backup outline file. */
ZYN_API int TpcSetBackupWrite(Gsv* gsv, TopicSetDriver* set);

/* ---- Topic databases ---- */

/* Opens (path) or makes without a file (null path) a topic database; access must hold
 * TPC_ACCESS_SYSTEM or TPC_ACCESS_USER. report: TPC_E_OPEN with the path on failure. */
ZYN_API int TdrvTdbOpen(Gsv* gsv, TopicSetDriver** out, const char* path, uint32_t access,
                        int report);
ZYN_API int TdrvTdbClose(Gsv* gsv, TopicSetDriver* set);
/* Rereads the database; with backup, then writes the backup outline. */
ZYN_API int TdrvTdbRefresh(Gsv* gsv, TopicSetDriver* set, int backup);
/* A user set in a copy of the source's file at path. */
ZYN_API int TdrvTdbRevisionNew(Gsv* gsv, TopicSetDriver** out, TopicSetDriver* source,
                               const char* path);
ZYN_API int TdrvTdbTextGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char** text,
                           int32_t* length);
ZYN_API int TdrvTdbTextFree(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char* text);
ZYN_API int TdrvTdbTextSet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                           const char* text, int32_t length);
ZYN_API int TdrvTdbIntGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t* value);
ZYN_API int TdrvTdbIntSet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t value);
ZYN_API int TdrvTdbTopicAlloc(Gsv* gsv, TopicSetDriver* set, TopicId* out);
ZYN_API int TdrvTdbTopicFree(Gsv* gsv, TopicSetDriver* set, TopicId topic);
ZYN_API int TdrvTdbTopicCreate(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                               int32_t op);
ZYN_API int TdrvTdbLinkAlloc(Gsv* gsv, TopicSetDriver* set, TopicId* out);
ZYN_API int TdrvTdbLinkFree(Gsv* gsv, TopicSetDriver* set, TopicId link);
ZYN_API int TdrvTdbFind(Gsv* gsv, TopicSetDriver* set, int mode, uintptr_t key, int32_t* out);
ZYN_API int TdrvTdbValueFind(Gsv* gsv, TopicSetDriver* set, const char* key, int32_t* out);
ZYN_API int TdrvTdbHeaderGet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t* value);
ZYN_API int TdrvTdbHeaderSet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t value);

/* ---- Edited sets and the shared methods ---- */

/* An in-memory, copy-on-write view of base (which must stay open while the view lives). */
ZYN_API int TdrvEditNew(Gsv* gsv, TopicSetDriver** out, TopicSetDriver* base, uint32_t access);
ZYN_API int TdrvEditFree(Gsv* gsv, TopicSetDriver* set);
ZYN_API int TdrvEditTextGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char** text,
                            int32_t* length);
ZYN_API int TdrvEditTextFree(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char* text);
ZYN_API int TdrvEditTextSet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                            const char* text, int32_t length);
ZYN_API int TdrvEditIntGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                           int32_t* value);
ZYN_API int TdrvEditIntSet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t value);
ZYN_API int TdrvEditTopicAlloc(Gsv* gsv, TopicSetDriver* set, TopicId* out);
ZYN_API int TdrvEditTopicFree(Gsv* gsv, TopicSetDriver* set, TopicId topic);
ZYN_API int TdrvEditTopicCreate(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                                int32_t op);
ZYN_API int TdrvEditLinkAlloc(Gsv* gsv, TopicSetDriver* set, TopicId* out);
ZYN_API int TdrvEditLinkFree(Gsv* gsv, TopicSetDriver* set, TopicId link);
ZYN_API int TdrvEditFind(Gsv* gsv, TopicSetDriver* set, int mode, uintptr_t key, int32_t* out);
ZYN_API int TdrvEditValueFind(Gsv* gsv, TopicSetDriver* set, const char* key, int32_t* out);
ZYN_API int TdrvEditHeaderGet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t* value);
ZYN_API int TdrvEditHeaderSet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t value);
ZYN_API int TdrvEditFrozenTest(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                               int32_t* out);
ZYN_API int TdrvCmnDelete(Gsv* gsv, TopicSetDriver* set, TopicId topic, int cascade);
ZYN_API int TdrvCmnLink(Gsv* gsv, TopicSetDriver* set, TopicId* out, TopicId parent, TopicId child,
                        int32_t position, int32_t parent_op, int32_t child_op);
ZYN_API int TdrvCmnUnlink(Gsv* gsv, TopicSetDriver* set, TopicId link);
/* Slot 2 with the text's length plus one; TPC_NO_TEXT or null: none. */
ZYN_API int TdrvCmnTextSetZ(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                            const char* text);
/* 1 unnamed, 0 named, -2 unreadable. */
ZYN_API int TdrvCmnUnnamed(Gsv* gsv, TopicSetDriver* set, TopicId topic);
ZYN_API int TpcTopicIsEdited(Gsv* gsv, TopicId id);
ZYN_API int TpcTopicIsFrozen(Gsv* gsv, TopicId id, int report);

/* ---- Temporary slots ---- */

/* A scratch value of 1, 2 or 4 bytes per topic index; never-written slots read 0. */
typedef struct TpcTemp {
  ARRSP* array;
  uint32_t capacity; /* TPC_MAX_TOPICS */
  int32_t width;
} TpcTemp;

ZYN_API int TpcTempNew(Gsv* gsv, TpcTemp** out, TopicSetDriver* set, int width);
ZYN_API int TpcTempFree(Gsv* gsv, TpcTemp* temp);
/* Empties the array; when that fails the record is freed (not to be used again). */
ZYN_API int TpcTempReset(Gsv* gsv, TpcTemp* temp);
ZYN_API int TpcTempSet(Gsv* gsv, TpcTemp* temp, TopicId topic, int32_t value);
/* The slot as an unsigned byte, an unsigned 16-bit value or a signed 32-bit value. */
ZYN_API int32_t TpcTempGet(Gsv* gsv, TpcTemp* temp, TopicId topic);
/* Marks the topic and, unless it is terminal, its children: through accrue operators (mode 0),
 * accrue, Any and All (2), every non-terminal operator (other modes). */
ZYN_API int TpcTempMark(Gsv* gsv, TpcTemp* temp, TopicId topic, int32_t value, int mode);
ZYN_API int TpcSessionTempNew(Gsv* gsv);
ZYN_API int32_t TpcSessionTempGet(Gsv* gsv, TopicId topic);
ZYN_API int TpcSessionTempSet(Gsv* gsv, TopicId topic, int32_t value);
ZYN_API int TpcSessionTempMark(Gsv* gsv, TopicId topic, int32_t value, int mode);

/* ---- Zones ---- */

#define TPC_ZONE_MAX_NODES 255
#define TPC_ZONE_POOL_MAX 32752

/* A zone: its name (an offset into the specification's pool) and its expression (node number
 * from 1, 0 none). */
typedef struct TpcZone {
  uint16_t name;
  uint8_t expression;
} TpcZone;

/* An expression node: a comparison (kind 1: left text, operator, right text, offsets into the
 * pool) or an operator over its children (kind 0: first child, count); next is the next
 * sibling's number (0: last). */
typedef struct TpcZoneNode {
  uint8_t kind;
  int32_t op;
  uint16_t left;
  uint16_t right;
  uint16_t children;
  uint8_t first;
  uint8_t next;
} TpcZoneNode;

typedef struct TpcZoneSpec {
  TpcZone* zones;
  uint16_t zone_count;
  uint16_t zone_capacity;
  int32_t default_op; /* how the zones combine; 0 means Or */
  TpcZoneNode* nodes;
  uint16_t node_count;
  uint16_t node_capacity;
  char* pool; /* NUL-terminated texts */
  uint16_t pool_used;
  uint16_t pool_capacity;
} TpcZoneSpec;

/* The text at a pool offset. */
#define TPC_ZONE_TEXT(spec, offset) ((const char*)((spec)->pool + (offset)))

ZYN_API int TpcZoneSpecCreate(Gsv* gsv, int zones, int nodes, int pool, TpcZoneSpec** out);
ZYN_API int TpcZoneSpecDestroy(Gsv* gsv, TpcZoneSpec* spec);
/* The next zone, or null when the zones are used up or the name cannot be pooled. */
ZYN_API TpcZone* TpcZsNewZone(Gsv* gsv, TpcZoneSpec* spec, const char* name);
ZYN_API int TpcZsOpNode(TpcZoneSpec* spec, int32_t op, int* out);
ZYN_API int TpcZsTestNode(Gsv* gsv, TpcZoneSpec* spec, const char* left, int32_t op,
                          const char* right, int* out);
ZYN_API int TpcZsZoneExpr(TpcZone* zone, int number);
ZYN_API int TpcZsChildAdd(TpcZoneSpec* spec, int parent, int child);
/* The stored text form (Zone) and the zone list form (Value). */
ZYN_API int TpcZoneSpecParse(Gsv* gsv, const char* text, TpcZoneSpec** out);
ZYN_API int TpcZoneListParse(Gsv* gsv, const char* text, TpcZoneSpec** out);
/* The names of a zone list in *names (one heap copy of the text; TPC_zone_dissect_free). */
ZYN_API int TpcZoneListSplit(Gsv* gsv, const char* text, char*** names, int* count);
ZYN_API int TpcZoneSpecText(Gsv* gsv, const TpcZoneSpec* spec, char** text, int32_t* length);
ZYN_API int TpcZoneListText(Gsv* gsv, const TpcZoneSpec* spec, char** text, int32_t* length);
ZYN_API int TpcZoneTextFree(Gsv* gsv, char* text);
/* The specification of a zone topic (destroy it with TpcZoneSpecDestroy). */
ZYN_API int TpcZoneOfTopic(Gsv* gsv, TopicId topic, TpcZoneSpec** out);
ZYN_API int TpcZoneModify(Gsv* gsv, TopicId topic, const TpcZoneSpec* spec);
ZYN_API int TpcZoneTopicNew(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                            int32_t op, const TpcZoneSpec* spec);
ZYN_API int TpcZoneCopy(Gsv* gsv, TopicId target, TopicId source);
ZYN_API int TPC_zone_dissect(Gsv* gsv, TopicId topic, char*** names, int* count);
ZYN_API int TPC_zone_dissect_free(Gsv* gsv, char** names, int count);
/* The specification as zone query text. */
ZYN_API int PqZoneSpecText(Gsv* gsv, const TpcZoneSpec* spec, char** text, int32_t* length);
ZYN_API int PqZoneSpecTextFree(Gsv* gsv, char* text);

/* ---- Field filters and the precedence rewrite ---- */

#define TPC_FILTER_FIELD_SIZE 64 /* a field name of TPC_filter_modify, the NUL included */

ZYN_API int TPC_filter_create(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                              const char* field, int32_t op, const char* value);
/* The field (cut to field_size - 1 bytes), the operator and a heap copy of the value. */
ZYN_API int TPC_filter_dissect(Gsv* gsv, TopicId topic, char* field, int field_size, int32_t* op,
                               char** value);
ZYN_API int TPC_filter_modify(Gsv* gsv, TopicId topic, const char* field, int32_t op,
                              const char* value);
/* "field value" on the session heap; *length counts the NUL. */
ZYN_API char* TpcFilterTextJoin(Gsv* gsv, const char* field, const char* value, int32_t* length);
/* A rewritten copy of the tree in *out, or 0 when nothing had to change. */
ZYN_API int TpcPrecedenceApply(Gsv* gsv, TopicSetDriver* set, TopicId root, TopicId* out, int flag);

/* ---- Text forms ---- */

#define TPC_FIXED_ONE 32768
#define TPC_FIXED_TEXT_SIZE 16 /* TpcFixedText */
#define TPC_SCORE_TEXT_SIZE 8  /* TpcScoreText */
#define TPC_PERCENT_TEXT_SIZE 8
#define TPC_OPARG_TEXT_SIZE 12
#define TPC_QUOTE_SIZE 258 /* TpcWordQuote's output, the NUL included */
#define TPC_PRINT_DEFAULT 8192
#define TPC_PRINT_MAX 32752
#define TPC_PRINT_PHRASES 1 /* TPCbplus_print: phrases of plain words as one quoted phrase */
#define TPC_PRINT_NAMED 2   /* named topics below the top in full */

ZYN_API int32_t TpcWeightToFixed(Gsv* gsv, int weight);
ZYN_API int TpcFixedToWeight(Gsv* gsv, int32_t fixed);
/* Hundredths 0-100, or -1; the Default form gives 100 for -1. */
ZYN_API int TpcWeightParse(Gsv* gsv, const char* text);
ZYN_API int TpcWeightParseDefault(Gsv* gsv, const char* text);
ZYN_API int32_t TpcWeightTextToFixed(Gsv* gsv, const char* text);
ZYN_API char* TpcFixedText(Gsv* gsv, int32_t value, char* buffer);
ZYN_API char* TpcScoreText(Gsv* gsv, int32_t score, char* buffer);
ZYN_API char* TpcPercentText(Gsv* gsv, int weight, char* buffer);
ZYN_API char* TpcOpargText(Gsv* gsv, char* buffer, int32_t argument);
ZYN_API int32_t TpcOpargValue(Gsv* gsv, const char* text);
ZYN_API int TpcQuoteCharTest(Gsv* gsv, uint32_t character);
ZYN_API int TpcBlankCharTest(Gsv* gsv, uint32_t character);
ZYN_API int32_t TpcQuoteOp(Gsv* gsv, const char* text);
ZYN_API uint32_t TpcOpQuote(Gsv* gsv, int32_t op);
/* out (TPC_QUOTE_SIZE bytes), or null (out empty) after TPC_E_QUOTE_LONG. */
ZYN_API char* TpcWordQuote(Gsv* gsv, const char* text, char* out, int32_t op);
ZYN_API int TpcNameCheck(Gsv* gsv, const char* name, int32_t op, int report);
ZYN_API int TpcValueCheck(Gsv* gsv, const char* value, int32_t op, int quoting);
/* The tree as query text in buffer (size bytes), or without buffer in a heap text (size 0:
 * TPC_PRINT_DEFAULT; at most TPC_PRINT_MAX). Null when nothing was written, or after
 * TPC_E_PRINT_ROOM when an allocated text filled its buffer. */
ZYN_API char* TPCbplus_print(Gsv* gsv, TopicId topic, char* buffer, int32_t size, int flags);
ZYN_API int TPCbplus_delete(Gsv* gsv, TopicId topic);

/* Writes text at the cursor when it fits in room - 1 bytes (else nothing); with blank and room
 * for it, a blank after. The bytes written. */
ZYN_API int TpcTextAppend(Gsv* gsv, CSetStringIteratorState* cursor, const char* text, int32_t room,
                          int blank);

/* ---- Info items and internal ids ---- */

/* Derived items (1-22 are the attributes). */
#define TPC_INFO_BPLUS 32
#define TPC_INFO_PARNAMES 33
#define TPC_INFO_CHLNAMES 34
#define TPC_INFO_WORDBODY 35
#define TPC_INFO_FILTERFIELD 36
#define TPC_INFO_FILTERTEST 37
#define TPC_INFO_OPBASE 38
#define TPC_INFO_OPISNOT 39
#define TPC_INFO_OPISCASE 40
#define TPC_INFO_OPISMANY 41
#define TPC_INFO_WEIGHT 42
#define TPC_INFO_NEGATE 43
#define TPC_INFO_OTLREP 44
#define TPC_INFO_OTLREPUSR 45
#define TPC_INFO_INDEXED 46
#define TPC_INFO_OPISORDER 47
#define TPC_INFO_OPISNORM 48
#define TPC_INFO_OPISFREQ 49

ZYN_API const char* TpcInfoName(Gsv* gsv, int item);
ZYN_API int TpcInfoSet(Gsv* gsv, TopicId topic, int item, int ignored, const char* text);
ZYN_API int TpcIidAssign(Gsv* gsv, TopicSetDriver* set, int32_t start, int names_only);
ZYN_API int TpcIidNeeded(Gsv* gsv, int32_t op, int32_t flags);

/* ---- Word and filter topics ---- */

/* name TPC_ANY_NAME: any name. 0 with the topic, -2 when there is none. */
ZYN_API int TpcValueTopicFind(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                              const char* value, int32_t op, int32_t argument);
/* 1 when reuse found an equal topic, 0 when one was made. */
ZYN_API int TpcWordTopicMake(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                             const char* value, int32_t op, int32_t argument, int reuse);
ZYN_API int TpcFilterTopicFind(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                               const char* field, int32_t op, const char* value);
ZYN_API int TpcFilterTopicMake(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                               const char* field, int32_t op, const char* value, TopicId existing);
/* The topic named exactly as the text's first piece (cut at any of the delimiters, at most 256
 * bytes): 0, or -2. */
ZYN_API int TpcTopicFindPrefix(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text,
                               const char* delimiters);

ZYN_END_DECLS

#endif
