/* The compound token stream: one token stream per document built from a list of members, each of
 * which gives its tokens in turn: the value of a document field, a constant text, the output of
 * a system command, or the start or the end of a zone. A member may pass its tokens through a
 * filter stage (TstrFltNew) and through a character map; the stream adds paragraph, zone,
 * position and layout tokens around the members.
 *
 * The member list is read from configuration text (<zyn/cdb.h>) whose root keyword is "compound"
 * (TstrCmpParse) or "dft" (TstrDftParse), or built from a block of a tree the caller read
 * (TstrCmpParseKw). Below the root, in order and repeatable, the member keywords "field",
 * "constant", "system", "zone-begin" and "zone-end", each with one text; inside "field",
 * "constant" and "system" at most once each: "left-margin", "right-margin", "tabsize" (integers
 * kept in 8 bits), "align" (LEFT, RIGHT, CENTER, EVEN), "fill", "wrap" (booleans), "row", "col"
 * (integers from 1), "delta-row", "delta-col" (integers), "filter" (a filter specification),
 * "charmap" (the character set the member's text arrives in), "zone" (the zone around the
 * member's tokens) and "hidden" (boolean); "zone-begin" and "zone-end" take only "hidden". The
 * six layout keywords may also stand at the root, as defaults of every member.
 *
 * Commands: a "system" member runs its command template (<zyn/template.h>) once per document.
 * The "$$" variable names the file the command writes its output to (created empty beforehand,
 * and removed again when the member is done, also on failure), and "$name" the value of the
 * document field name (its text, or the name of the file that holds it); every substituted
 * value reaches the shell as one quoted word, so a field value can never add a word, a
 * redirection or a second command. A configuration that came with data cannot run commands:
 * TstrDftParse (style files, which travel with a collection) and TstrCmpParseKw (a block of a
 * tree such as a database descriptor) refuse "system" members with TSTR_E_CMP_UNTRUSTED; only
 * TstrCmpParse, which reads a configuration file the application names, accepts them.
 *
 * Codes (<zyn/messages.def>, class 2): TSTR_E_CMP_HIDDEN (the member's text) when a member that
 * is not hidden follows a hidden one; TSTR_E_CMP_FIELD (the field name, the entry as a number)
 * when a field does not exist, cannot be read as text, or a member has no stream;
 * TSTR_E_CMP_NO_OUTPUT when a command left no output file; TSTR_E_CMP_ZERO when "row" or "col"
 * is 0; TSTR_E_CMP_UNTRUSTED above; TSTR_E_CMP_FILE names this kind of file in the reader's
 * messages. Wrong keywords and values are reported with the configuration reader's codes
 * (CDB_E_UNKNOWN, CDB_E_TWICE, CDB_E_FEW, CDB_E_MANY, CDB_E_INT, CDB_E_INT_RANGE,
 * CDB_E_ENUM_NAME, each followed by CDB_E_POSITION). Statuses are those of <zyn/tstr.h>.
 *
 * Ownership: the list is the caller's until a stream made with owns_list set takes it. A stream
 * keeps its per-document state in the members, so one list serves one stream at a time.
 * Threads: a list and its stream belong to one caller at a time; nothing here takes a lock. */
#ifndef ZYN_TSTRCMP_H
#define ZYN_TSTRCMP_H

#include <zyn/base.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

struct CdbNode;
struct CSetCharMap;
struct ThreadArg;

/* Member kinds. */
#define TSTR_CMP_FIELD 0
#define TSTR_CMP_CONSTANT 1
#define TSTR_CMP_SYSTEM 2
#define TSTR_CMP_ZONE_BEGIN 3
#define TSTR_CMP_ZONE_END 4

/* Alignments ("align"). */
#define TSTR_CMP_LEFT 0
#define TSTR_CMP_RIGHT 1
#define TSTR_CMP_CENTER 2
#define TSTR_CMP_EVEN 3

/* A member's zone that continues the zone of the member before it. */
#define TSTR_CMP_SAME_ZONE ((char*)(intptr_t)-1)

/* One member. The list is linked through next in configuration order. */
typedef struct TstrCmpItem {
  struct TstrCmpItem* next;
  uint32_t kind;               /* TSTR_CMP_FIELD ... TSTR_CMP_ZONE_END */
  char* text;                  /* the keyword's argument (session heap) */
  char* filter_spec;           /* the filter specification (session heap), or null */
  Tstr* stream;                /* the stream of the member's tokens, or null */
  Tstr* filter;                /* the filter stage, or null */
  uint16_t filter_reads_files; /* the filter reads the document from a file name */
  ZynToken token;              /* the member's own token (Buffer or Zone) */
  char* file_name;             /* a temporary file handed to a filter by name, or null */
  uint16_t delete_file;        /* delete that file when the member is reset */
  char* zone;                  /* zone name (session heap), TSTR_CMP_SAME_ZONE, or null */
  struct CSetCharMap* charmap; /* import map of the member's text, or null */
  uint16_t position_given;     /* "row", "col", "delta-row" or "delta-col" given, or hidden */
  uint16_t row;                /* "row" - 1 */
  uint16_t col;                /* "col" - 1 */
  uint16_t row_step;           /* "delta-row" */
  uint16_t col_step;           /* "delta-col" */
  uint16_t layout_given;       /* a layout keyword given here or at the root */
  uint32_t layout[3];          /* alignment; margins and tab size in bits 8-15, 16-23, 24-31;
                                  fill in bits 0-7 and wrap in bits 8-15 */
  uint16_t always_empty;       /* a constant with an empty text */
  uint16_t empty_now;          /* no tokens for the current document */
  uint16_t hidden;
  uint16_t read_text_later; /* read the field as text when the member is reached */
  struct ThreadArg* holder; /* conversion holder over the character map, or null */
  uint16_t own_array;       /* the member's stream is the array stream the stream made */
} TstrCmpItem;

/* How the compound stream reads document fields. Words source and entry are replaced at every
 * Init by the init record's field_source and document_entry; the operations receive them. */
typedef struct TstrFieldAccess {
  void* source; /* where the fields are read; null: the document has no fields */
  void* entry;  /* the document */
  /* 0 when there is no such field, 4 when it opens as a token stream, anything else when it is
   * read as text; reports a missing field only when report is set. */
  uint8_t (*type)(Gsv* gsv, void* source, void* entry, const char* field, int report);
  /* Writes the name of the file that holds the field into buffer (size bytes); 0 or negative. */
  int (*file_name)(Gsv* gsv, void* source, void* entry, const char* field, char* buffer, int size);
  /* Writes the field's value as text into buffer (size bytes, NUL included); 0 or negative. */
  int (*text)(Gsv* gsv, void* source, void* entry, const char* field, char* buffer, int size,
              int flag);
  /* Opens the field as a token stream of the file-stream kind (TSTR_FILE_BUFFERS, _LINES or
   * _REF), given the tuple ("Compound", "AppData") of the init record or 0; 0 or negative. */
  int (*stream)(Gsv* gsv, void* source, void* entry, const char* field, Tstr** out, int kind,
                uintptr_t app_data);
} TstrFieldAccess;

/* Reads the file as configuration text with root keyword "compound" and builds its member list.
 * 0 with *list, or -2 with *list null. */
ZYN_API int TstrCmpParse(Gsv* gsv, TstrCmpItem** list, const char* file);
/* The same with root keyword "dft"; the file is read as text that came with data. */
ZYN_API int TstrDftParse(Gsv* gsv, TstrCmpItem** list, const char* file);
/* Builds the member list from the children of root, a node of a tree the caller read (argument
 * texts are taken as written, so the tree need not be parsed); file names the configuration, for
 * "style.zon" beside it. Keywords of the root level that are not member or layout keywords are
 * skipped. 0 with *list, or -2 with *list null. */
ZYN_API int TstrCmpParseKw(Gsv* gsv, struct CdbNode* root, TstrCmpItem** list, const char* file);
/* Frees every member and sets *list to null; null is ignored. 0.
 * Requires: no stream uses the list. */
ZYN_API int TstrCmpParseFree(Gsv* gsv, TstrCmpItem** list);

/* Makes the compound stream "Compound" over the list (with every member's filter and array
 * stream); with owns_list the list is freed with the stream. The field access block is copied.
 * An empty list gives a stream that ends at once. 0, or -2 with *stream null: then everything
 * made is destroyed again and the list stays the caller's whatever owns_list says. */
ZYN_API int16_t TstrCmpNew(Gsv* gsv, Tstr** stream, TstrCmpItem* list, uint16_t owns_list,
                           const TstrFieldAccess* access);

ZYN_END_DECLS

#endif
