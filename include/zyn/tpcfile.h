/* Topic sets in files: outline files (the text form of a topic set), the topic-set files of a
 * topic root directory, the topic directory of the process, which notices a new revision and
 * reopens the session's topic sets, and the compiling of a new revision from outlines.
 *
 * Outline files. Configuration text read in outline mode: "$control: 1", the set's stamps
 * ("\t/topic-major-id = N", "\t/topic-minor-id = N"), an empty line, the operator names of the
 * outline ("  /opname = 'builtin display'"), then the topics. A top-level topic starts a line
 * without asterisks and is followed by an empty line; a child's line begins with as many
 * asterisks as its depth and a blank. The words of a line, each followed by one blank: "~" for
 * a negated link, the link's weight ("0.64"; 127 is not written), the topic's name (or a quoted
 * word: "word" a Word, 'word' a Stem, @word@ a Soundex topic; a quoted text with blanks a Phrase
 * of such words) and its operator ("<And>", "<Near/5>"; Accrue is not written for a topic with
 * children). Attribute lines ("\t/keyword = value") follow their topic's line: definition,
 * wordtext, wordclass, zonespec, indexed, ids, annotation, author, date (replaces and deleted
 * are accepted and not used). A line with only a name and no children refers to a topic defined
 * elsewhere in the outline or in the set. Outlines come with data: they are read as untrusted
 * configuration text (no command runs, nothing is included from outside their folder), lines
 * nested deeper than OTL_MAX_DEPTH are refused, and a problem in one topic line is reported
 * (class 4, with the line number) and reading goes on.
 *
 * Topic roots. A root holds revisions "????????.std" (the newest is the current topic-set file),
 * the work file "temp.std" of a compile and the subdirectory "sysind"; an older layout keeps
 * "systop/<last name of the root>.std". Revisions become current by rename(2) and a flush of the
 * folder; a topic directory notices them by the modification time of the file it knows, at full
 * resolution, checked at most every 30 seconds of the monotonic clock.
 *
 * Results: 0 (or a documented positive value), or -2 after the failure was reported. Threads:
 * no lock of its own; callers hold the session's topic context. Writers of one root exclude each
 * other with the root's lock file (the topic-set knowledge-base gateway); readers take no lock. */
#ifndef ZYN_TPCFILE_H
#define ZYN_TPCFILE_H

#include <zyn/base.h>
#include <zyn/fname.h>
#include <zyn/frame.h>
#include <zyn/kdb.h>
#include <zyn/tpc.h>

ZYN_BEGIN_DECLS

/* ---- Outlines ---- */

#define OTL_IDS 1         /* OtlWrite: the stamp lines and each written topic's "ids" line */
#define OTL_NAMED_TOP 2   /* named topics with parents in full once at top level, by name below */
#define OTL_TEXT_CUT 823  /* a text attribute's line is cut at this many bytes (a warning) */
#define OTL_MAX_DEPTH 255 /* the deepest line: a tree of TPC_NEST_LIMIT levels */

/* Receives one line of an outline, without its line end; 0, or negative to stop the writing. */
typedef int (*OtlLineSinkFn)(Gsv* gsv, uintptr_t argument, const char* line);

/* Writes a topic set (null: the default set), or the tree of root (0: the whole set), as an
 * outline: to sink with argument, or without a sink to the file named by argument (a text),
 * which is replaced whole only when every line was written. options: OTL_IDS, OTL_NAMED_TOP. A
 * root without a name is refused (OTL_E_ROOT_NAME); a name that an outline cannot carry (one
 * that would read back as another word, a comment or a directive) fails the writing
 * (OTL_E_NAME); a tree deeper than OTL_MAX_DEPTH fails it (TPC_E_NESTING). */
ZYN_API int OtlWrite(Gsv* gsv, TopicSetDriver* set, TopicId root, OtlLineSinkFn sink,
                     uintptr_t argument, int options);

/* What OtlRead is asked. */
typedef struct OtlReadRequest {
  TopicSetDriver* set;      /* null: the default set */
  const char* file;         /* the outline */
  int32_t progress;         /* class-4 progress messages */
  int32_t warn_created;     /* warn when a reference makes a topic that is not a word topic */
  int32_t renew_stamps;     /* the internal-id assignment also gives every topic stamp 1 (-1) */
  int32_t check_precedence; /* operator precedence is checked on every link and at the end */
  /* When given: 1 when the outline carried both stamps (a writable set then takes them), else
   * 0. */
  int32_t* stamps_present;
} OtlReadRequest;

/* Reads an outline into a topic set, making, redefining and linking topics; then, in a writable
 * set, gives internal ids to the topics that need them (after the largest one the outline
 * gave). -2 when the text cannot be read as configuration text, memory fails or a topic-set
 * operation fails as a whole; problems of single lines are reported and reading goes on. */
ZYN_API int OtlRead(Gsv* gsv, const OtlReadRequest* request);

/* ---- Topic-set files ---- */

#define TOPIC_ROOT_MAX 246 /* characters of a topic root directory */

/* The next revision's path under root (kind TPC_FILE_SYSTEM: "std", TPC_FILE_USER: "utd") in out
 * (IO_NAME_SIZE bytes), or null with out emptied. */
ZYN_API char* TopicFileNextName(Gsv* gsv, int kind, const char* root, char* out);
/* 1 unless the topic database last opened read-only in the session has the extension ".std"
 * (also 1 when there is none): a compile then makes its file from the "sty" class. */
ZYN_API int TopicFileExtTest(Gsv* gsv);
/* 0 when path names a topic-set file (a revision-numbered name, or a path holding "systop"), 1
 * otherwise. */
ZYN_API int TopicDirSysTest(Gsv* gsv, const char* path);
/* The current system topic-set file of root in out (IO_NAME_SIZE bytes): 0, or -2 (no message)
 * when there is none. */
ZYN_API int TopicDirFind(Gsv* gsv, const char* root, char* out);

/* Where a partition keeps its topic index: partitions of kinds 5, 6 and 7 in their own directory,
 * the others under the topic root. The index embeds this record in its partition record. */
typedef struct TopicIdxPart {
  int32_t kind;
  const char* directory;
} TopicIdxPart;

/* The path of a topic index (kind TPC_FILE_SYSTEM: "sysind"/"sid", TPC_FILE_USER:
 * "usrind"/"uid") named name for part (null: not one of kinds 5 to 7) into out (IO_NAME_SIZE
 * bytes): root (null: the session table's topic root), the subdirectory, name and extension;
 * for kinds 5 to 7 the part's directory, the root's last name, the current revision's name, name
 * and extension, with make set making the two directory levels. out, or null with out empty. */
ZYN_API char* TopicIdxPathMake(Gsv* gsv, const TopicIdxPart* part, int kind, const char* root,
                               const char* name, char* out, int make);

/* Read mode (write 0): 0 when the database's "_DIDSTAMP" (only for a document stamp other than
 * 0), "TOPSTAMP_MAJ" and "TOPSTAMP_MIN" equal the stamp and the session's topic stamps; 1 when
 * the document stamp differs or cannot be read, 2 the major, 3 the minor stamp. Write mode:
 * writes the session's two stamps and a document stamp other than 0; 0 or -2. */
ZYN_API int TopicStampCheck(Gsv* gsv, KdbHandle* db, uint32_t document_stamp, intptr_t ignored,
                            int write);
/* Writes the session's two topic stamps; 0 or -2. */
ZYN_API int TopicStampWrite(Gsv* gsv, KdbHandle* db, intptr_t ignored);

/* ---- The topic directory of the process ---- */

/* The record the core keeps for its topic directory. */
typedef struct TopicDir {
  char* root;              /* the root directory (heap copy) */
  char file[IO_NAME_SIZE]; /* the current topic-set file, or root and "????????.std" */
  uint32_t date;           /* that file's date (KDATE seconds) when last seen, 0 not yet seen */
  int64_t mtime_ns;        /* its modification time in nanoseconds when last seen */
  uint32_t checked;        /* monotonic milliseconds of the last check */
  uint8_t ever_checked;    /* a check was made */
  uint8_t topics_changed;  /* set by every reload; its reader clears it */
} TopicDir;

/* Opens the topic directory of owner (the core): a root longer than TOPIC_ROOT_MAX characters
 * gives TDIR_E_ROOT_LONG and 0 (strict: -2); the record is made and the session's topic sets are
 * reopened from the root at once. Without strict, a root holding no topic-set file gives the
 * warning TDIR_E_NO_SET and the directory is closed again (0). With strict a failed reopening
 * gives -2. */
ZYN_API int TopicDirOpen(ZynCore* owner, const char* path, int strict);
/* Frees the record and clears owner's slot; 0. */
ZYN_API int TopicDirClose(ZynCore* owner);
/* Unless force, at most every 30 seconds: when the file it knows changed (or it knows none) and
 * a current file is found, closes the session's topic sets and reopens them from the root. With
 * reload, then sets topics_changed and, unless the major stamp stayed the same, has every
 * retrieval object recompile its topics (the topics_changed hook). A failed reopening closes
 * the directory: -2. 0 also without a directory. */
ZYN_API int TopicDirRefresh(ZynCore* owner, int reload, int force);

/* ---- Compiling ---- */

/* The compile request. */
typedef struct TcmpRequest {
  const char* root;   /* the topic root (required) */
  const char* source; /* the outline to read, or null */
  uint8_t rebuild;    /* start a new major stamp and an empty set */
  uint8_t verbose;    /* report the steps (class 4) */
  uint8_t spare;
  uint8_t otl_warn;           /* the outline reader's warn_created */
  uint8_t export_mode;        /* the export outline is written with OTL_NAMED_TOP */
  uint8_t sty;                /* a new work file is made from the "sty" class */
  uint8_t otl_check;          /* the outline reader's check_precedence */
  int32_t otl_option1;        /* 1 on, 0 the session locale's default: reserved, no effect */
  int32_t otl_option2;        /* likewise */
  int32_t otl_option3;        /* 2: the outline reader's renew_stamps */
  const char* export_path;    /* the outline to write, or null */
  const char* export_topic;   /* the topic to export, or null for the whole set */
  char current[IO_NAME_SIZE]; /* filled by TcmpCompile: the current topic-set file */
  char work[IO_NAME_SIZE];    /* the work file */
  char next[IO_NAME_SIZE];    /* the next revision */
  uint8_t written;            /* a new revision was written to the work file */
} TcmpRequest;

/* The session table a compile uses (TpcSessionTabNew without force) and its clearing. */
ZYN_API int TcmpBegin(Gsv* gsv);
ZYN_API int TcmpEnd(Gsv* gsv);
/* Compiles (request->source merged into the current set, or a rebuilt set; the backup outline
 * rewritten) into the work file and writes the export outline. 0, 1 when the export was not
 * written, negative on failure (the work file is then deleted). The caller renames the work
 * file to request->next when request->written is set, then calls TcmpPrevTouch. */
ZYN_API int TcmpCompile(Gsv* gsv, TcmpRequest* request);
/* Advances the modification time of request->current when it is a revision, so that other
 * processes look for the new one; 0 or -2. */
ZYN_API int TcmpPrevTouch(Gsv* gsv, const TcmpRequest* request);

ZYN_END_DECLS

#endif
