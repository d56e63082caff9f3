/* Configuration text: the one form of every configuration the system reads (style files,
 * policies, the preference file, database descriptors, character-set and locale descriptions,
 * outline files, filter configurations).
 *
 * CDB_read turns a text into a tree of keyword nodes; CDB_parse checks the tree against the
 * keyword schema a calling package declares (an array of CdbKwDesc) and converts each argument
 * through its argument type; callers then walk the tree by keyword id or by keyword name. The
 * writer (CDB_dump) gives a tree back as text in schema order; command lines and environment
 * variables enter a tree through CDB_cmdline and its relatives.
 *
 * A tree lives on a heap of its own: every node, copied string and argument array of a tree comes
 * from it, and CDB_destroy releases them all at once with the heap.
 *
 * Trust: text that comes with data (an outline file being imported, the descriptors and style
 * files of a collection that was copied in) is read with CDB_READ_UNTRUSTED. Such a text may not
 * run commands, write usage or echo files, or include files outside its own folder.
 *
 * Every call takes the session-global state first; it may be null for the accessors (string
 * comparisons then use the single-byte default character set). Keyword names compare without
 * regard to case. A tree belongs to its creator: nothing here takes a lock, and the package state
 * is written only at start-up. */
#ifndef ZYN_CDB_H
#define ZYN_CDB_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

typedef struct OstrStream OstrStream;

/* Codes: the CDB_E_ rows of the message table (<zyn/msgcodes.h>). Out of memory is
 * CSET_E_NOMEM_MAP (-31936), the code this package shares with map building. */

/* ---- Limits. ---- */

#define CDB_MAX_ARGS 16            /* further arguments of a statement or directive */
#define CDB_MAX_KEYWORD 63         /* bytes of a keyword */
#define CDB_MAX_ARG_BYTES 31999    /* bytes of one argument */
#define CDB_MAX_CONDITIONALS 15    /* conditionals nested in one run */
#define CDB_MAX_SOURCES 32         /* files, command outputs and loop bodies nested in one run */
#define CDB_MAX_LOOP_VALUES 32     /* values of one loop */
#define CDB_MAX_LOOP_PASSES 10000  /* loop passes in one run */
#define CDB_MAX_LOOP_BYTES 4194304 /* bytes of loop bodies read in one run */
#define CDB_MAX_LOOP_BODY 32000    /* bytes of a loop body */
#define CDB_MAX_COMMANDS 256       /* SYSTEM commands in one run */
#define CDB_TYPE_SLOTS 17          /* argument type numbers 0 to 16 */

/* ---- The tree. ---- */

/* Node flags. */
#define CDB_NODE_PRESENT 1     /* recognised by a schema, or set by the program */
#define CDB_NODE_CHANGED 2     /* parsed or set since PREF_get_changed last looked */
#define CDB_NODE_MODIFIED 4    /* set by the preference setters */
#define CDB_NODE_DEFAULT 8     /* created from defaults */
#define CDB_NODE_SUPERSEDED 16 /* another occurrence of the keyword takes precedence */

/* Node origins. */
#define CDB_ORIGIN_MAIN 0
#define CDB_ORIGIN_SYSTEM 1 /* output of a SYSTEM command */
#define CDB_ORIGIN_CMDLINE 2
#define CDB_ORIGIN_ENV 3
#define CDB_ORIGIN_PROGRAM 4
#define CDB_ORIGIN_INCLUDE 5

/* One further argument. In outline mode length holds the quote character that enclosed the
 * argument (0 for none) instead of its length. */
typedef struct CdbArg {
  char* raw;       /* the text as read (terminated; may hold NUL bytes within length) */
  uint16_t length; /* bytes of raw */
  intptr_t value;  /* converted: a pointer for strings, the number for integers and enums */
} CdbArg;

/* One keyword node. Argument 0 is the keyword name, arguments 1 to count the further ones. */
typedef struct CdbNode {
  struct CdbNode* next;
  struct CdbNode* child;
  char* name;         /* null for an occurrence that lost its name to a later one */
  int32_t id;         /* id of the descriptor that recognised the node (0 until then) */
  uint32_t origin;    /* CDB_ORIGIN_* */
  const char* file;   /* display name of the source, for messages */
  uint32_t line;      /* first line of the statement in that source */
  int32_t count;      /* further arguments */
  CdbArg* args;       /* count entries, null when count is 0 */
  uint16_t flags;     /* CDB_NODE_* */
  uint32_t last_line; /* last line of the statement (a quoted value may continue lines) */
} CdbNode;

/* A tree: the root node (no name; its children are the top-level nodes), its heap, the usage
 * output a USAGE directive opened (closed by CDB_destroy), and the show-hidden flag ("_USAGE"). */
typedef struct CDB {
  CdbNode root;
  HEAP* heap;
  OstrStream* usage;
  uint32_t show_hidden;
  const char* main_file; /* display name given to the nodes of the last main file read */
  char* arena;           /* the tree's own small blocks: the next free byte of its chunk */
  uint32_t arena_left;   /* bytes left in that chunk */
} CDB;

/* ---- Schemas and argument types. ---- */

/* Argument type numbers. */
#define CDB_TYPE_STRING 0 /* data non-zero: a file name */
#define CDB_TYPE_PSTR 1   /* counted byte string of at most 255 bytes */
#define CDB_TYPE_INT 2
#define CDB_TYPE_ENUM 3 /* data: the enumeration table */

/* One entry of an enumeration table; a table ends with a null name. */
typedef struct CdbEnum {
  int32_t value;
  const char* name;
} CdbEnum;

typedef struct CdbArgType {
  uint16_t type;            /* CDB_TYPE_* or a type number registered by a package */
  uintptr_t data;           /* type 0: non-zero for a file name; type 3: const CdbEnum* */
  const char* default_text; /* raw text for keywords created from defaults, or null */
} CdbArgType;

/* Descriptor flags. */
#define CDB_KW_REQUIRED 1     /* a missing keyword fails the parse */
#define CDB_KW_REPEAT 2       /* every occurrence is parsed */
#define CDB_KW_UNIQUE 4       /* a second occurrence fails the parse */
#define CDB_KW_DEFAULT 8      /* a missing keyword is made from the default texts */
#define CDB_KW_FIRST 16       /* an occurrence parsed earlier wins; later ones are superseded */
#define CDB_KW_NOCHECK 32     /* children the child schema does not know are left alone */
#define CDB_KW_ACCEPT 64      /* every child is marked present */
#define CDB_KW_NO_LETTER (-1) /* letter: the keyword cannot be given on a command line */

typedef struct CdbKwDesc CdbKwDesc;

/* A schema: a null-terminated array of descriptor pointers. A descriptor with a null name ends
 * the array it stands in and continues with the schema in its child field. */
typedef const CdbKwDesc* const* CdbSchema;

struct CdbKwDesc {
  const char* name;
  int32_t id;
  int32_t least; /* further arguments */
  int32_t most;
  const CdbArgType* const* types; /* most entries */
  CdbSchema child;                /* schema of the keyword's block, or null */
  uint32_t flags;                 /* CDB_KW_* */
  int32_t letter;                 /* command-line letter (0 none), or CDB_KW_NO_LETTER */
};

/* Writer of text pieces: put(gsv, context, text); 0 or -2. */
typedef int (*CdbPutFn)(Gsv* gsv, uintptr_t context, const char* text);

typedef struct CdbUsage CdbUsage;

/* The operations of one argument type number (null: the type has no such operation). */
typedef struct CdbTypeOps {
  /* Converts raw text of length bytes into *value; 0 or the reported failure code. */
  int (*parse)(Gsv* gsv, CDB* tree, uintptr_t data, const char* raw, int length, intptr_t* value);
  /* Writes the value as configuration text; 0 or the reported failure code. */
  int (*dump)(Gsv* gsv, uintptr_t data, intptr_t value, CdbPutFn put, uintptr_t context);
  /* Writes the type's usage name; the usage context numbers enumerations. */
  int (*usage)(Gsv* gsv, CdbUsage* usage, const CdbArgType* type, CdbPutFn put, uintptr_t context);
  /* Writes the legend line of enumeration number n. */
  int (*usage_detail)(Gsv* gsv, int n, const CdbArgType* type, CdbPutFn put, uintptr_t context);
} CdbTypeOps;

/* The shared argument types, and one-element arrays of them for one-argument keywords. */
ZYN_API extern const CdbArgType CdbTypeString;
ZYN_API extern const CdbArgType CdbTypeFname;
ZYN_API extern const CdbArgType CdbTypePstr;
ZYN_API extern const CdbArgType CdbTypeInt;
ZYN_API extern const CdbArgType CdbTypeBool; /* NO 0, YES 1, FALSE 0, TRUE 1, 0 0, 1 1 */
ZYN_API extern const CdbArgType* const CdbArgsString[1];
ZYN_API extern const CdbArgType* const CdbArgsFname[1];
ZYN_API extern const CdbArgType* const CdbArgsPstr[1];
ZYN_API extern const CdbArgType* const CdbArgsInt[1];
ZYN_API extern const CdbArgType* const CdbArgsBool[1];

/* ---- Package, creation and storage. ---- */

/* Makes the package state (or clears it) and registers the four built-in types; 0 or -2. */
ZYN_API int CDB_initialize(Gsv* gsv);
/* Symbols every later CDB_read defines: texts "name=value" or "name". The list is not copied.
 * Requires: the texts stay valid while they are set. */
ZYN_API int CDB_set_userdef(Gsv* gsv, const char* const* list, int count);

/* A tree on a heap named "CDB(<file-name part of name>)"; 0, or CSET_E_NOMEM_MAP with *out
 * null. */
ZYN_API int CDB_create(Gsv* gsv, CDB** out, const char* name);
/* Closes the usage output (after a "$$" line) and destroys the heap with the whole tree. */
ZYN_API int CDB_destroy(Gsv* gsv, CDB* tree);
/* Blocks of the tree's heap, zero-filled; null when out of memory. */
ZYN_API void* CDB_alloc(Gsv* gsv, CDB* tree, uint32_t size);
ZYN_API void* CDB_realloc(Gsv* gsv, CDB* tree, void* block, uint32_t size);
ZYN_API char* CDB_strcpy(Gsv* gsv, CDB* tree, const char* text);
ZYN_API int CDB_free(Gsv* gsv, CDB* tree, void* block);

/* ---- Walking: nodes without CDB_NODE_PRESENT are skipped. ---- */

ZYN_API CdbNode* CDB_get_rootkw(Gsv* gsv, CDB* tree);
/* The n-th (from 0) child whose id is id (0: any); null when there are fewer. */
ZYN_API CdbNode* CDB_get_childkw(Gsv* gsv, CdbNode* node, int id, int n);
/* The first child after `after` (null: from the first) whose id matches (0: any), or null. */
ZYN_API CdbNode* CDB_nextchildkw(Gsv* gsv, CdbNode* parent, CdbNode* after, int id);
ZYN_API int CDB_get_childct(Gsv* gsv, CdbNode* node, int id);
/* The n-th child named name (null: any child); a child without a name never matches a name. */
ZYN_API CdbNode* CDBN_get_childkw(Gsv* gsv, CdbNode* node, const char* name, int n);
ZYN_API int CDBN_get_childct(Gsv* gsv, CdbNode* node, const char* name);

/* ---- Arguments. ---- */

/* count + 1; 0 for a null node or one that is not present. */
ZYN_API int CDB_get_argct(Gsv* gsv, CdbNode* node);
/* i -1: the id; 0: the name (as a pointer); 1 to count: the converted value; above: 0. */
ZYN_API intptr_t CDB_get_argval(Gsv* gsv, CdbNode* node, int i);
/* i 0: the name; 1 to count: the raw text; above: null. */
ZYN_API char* CDB_get_argval_raw(Gsv* gsv, CdbNode* node, int i);

/* ---- Changing the tree. ---- */

/* A node of origin CDB_ORIGIN_PROGRAM, not present, at the head of parent's children (after
 * null) or right after `after`. The name is not copied. Null when out of memory. */
ZYN_API CdbNode* CDB_add_childkw(Gsv* gsv, CDB* tree, CdbNode* parent, CdbNode* after,
                                 const char* name, int id);
/* Unlinks node from parent's children; 0, or -2 when it is not one of them. */
ZYN_API int CDB_remove_childkw(Gsv* gsv, CDB* tree, CdbNode* parent, CdbNode* node);
/* n - 1 further arguments, all cleared; n 1 also marks the node present. -2 for a null node, n
 * below 1 or no memory (the count is then 0). */
ZYN_API int CDB_set_argct(Gsv* gsv, CDB* tree, CdbNode* node, int n);
/* i -1 the id, 0 the name, 1 to count a converted value; marks the node present; 0.
 * Requires: i is within the node's count. */
ZYN_API int CDB_set_argval(Gsv* gsv, CDB* tree, CdbNode* node, int i, intptr_t value);
/* Raw text and length of argument i (1 to count); the node must be parsed again (not present)
 * and its origin becomes CDB_ORIGIN_PROGRAM. -2 when i is out of range. */
ZYN_API int CDB_set_argval_raw(Gsv* gsv, CDB* tree, CdbNode* node, int i, const char* text,
                               int length);
/* A heap copy of text as raw text of argument i; with a schema the node is parsed again (the old
 * raw text comes back when that fails, and the failure is returned); without one the node is no
 * longer present. -2 when i is out of range. */
ZYN_API int CDB_set_argval_string(Gsv* gsv, CDB* tree, CdbNode* node, int i, const char* text,
                                  CdbSchema schema);

/* ---- Reading. ---- */

/* CDB_read flags. */
#define CDB_READ_OPTIONAL 1  /* a text without the header is not an error (result 1) */
#define CDB_READ_OUTLINE 2   /* outline mode (implies CDB_READ_NOHEADER) */
#define CDB_READ_SUBST 4     /* substitution on from the start */
#define CDB_READ_NOHEADER 8  /* the header line is not required */
#define CDB_READ_NOESCAPE 16 /* backslashes in quoted arguments are ordinary characters */
#define CDB_READ_QUIET 32    /* no message at all */
#define CDB_READ_UNTRUSTED                                            \
  64 /* the text came with data: no commands, no usage or echo files, \
        no includes outside its folder */

/* Reads the file into the tree, after its existing top-level nodes. definitions: null or a
 * null-terminated array of "name=value" or "name"; open_code: the code whose text names the
 * kind of file (0: CDB_E_CONFIG_FILE). 0 read; 1 with CDB_READ_OPTIONAL when the header is
 * missing (nothing added); -2 on failure (the nodes linked so far stay; destroy the tree). */
ZYN_API int CDB_read(Gsv* gsv, CDB* tree, const char* file, int open_code,
                     const char* const* definitions, int flags);

/* ---- Parsing. ---- */

/* Writes the schema's usage when the tree has a usage output, then parses the top level; 0 or
 * -2. Parsing only adds flags, ids, values and default nodes, so it may be repeated with other
 * schemas on the same tree. */
ZYN_API int CDB_parse(Gsv* gsv, CDB* tree, CdbSchema schema);
/* Parses node against the descriptor of its name in schema's own array (continuations are not
 * followed); -2 without a message when none has that name. */
ZYN_API int CDB_parse_kw(Gsv* gsv, CDB* tree, CdbNode* node, CdbSchema schema);
/* Reports CDB_E_UNPARSED (class 3) for each named top-level node neither present nor
 * superseded; 1 when it reported any, else 0. */
ZYN_API int CDB_warn_unparsed(Gsv* gsv, CDB* tree);
/* CDB_readparse_aux with flags 0. */
ZYN_API int CDB_readparse(Gsv* gsv, CDB** out, const char* file, int open_code, CdbSchema schema,
                          CdbNode** node, const char* section);
/* A new tree named after the file, read with flags and parsed; *node (when given) becomes the
 * first top-level node named section (any when null). 0 with *out set; -2 with *out null (the
 * tree destroyed) on any failure, a missing header included. */
ZYN_API int CDB_readparse_aux(Gsv* gsv, CDB** out, const char* file, int open_code,
                              CdbSchema schema, CdbNode** node, const char* section, int flags);

/* ---- Writing. ---- */

/* "$control: 1", the top level in schema order, "$$"; 0, or -2 when a value cannot be written. */
ZYN_API int CDB_dump(Gsv* gsv, CDB* tree, CdbSchema schema, OstrStream* stream);
/* One node and its block at indentation blanks (at most 32); with stamp a comment names the
 * program and the date. 0 or -2. */
ZYN_API int CDB_dump_kw(Gsv* gsv, CDB* tree, CdbNode* node, const CdbKwDesc* descriptor,
                        OstrStream* stream, int indentation, int stamp);

/* ---- Command lines. ---- */

/* One entry of a CDB_cmdline table. */
typedef struct CdbCmdline {
  const char* option;      /* option name */
  intptr_t letter;         /* one-letter form, 0 for none */
  const char* environment; /* environment variable, or null */
  const char* keyword;     /* keyword of the node made */
  intptr_t fixed;          /* non-zero: the node takes fixed_value */
  const char* fixed_value;
} CdbCmdline;

/* Takes the table's options out of the vector (and, where an entry names one, its environment
 * variable when the option is missing) and adds a top-level node for each; 0 or -2. */
ZYN_API int CDB_cmdline(Gsv* gsv, CDB* tree, int* argc, char** argv, int count,
                        const CdbCmdline* table);
/* CDB_cmdline with the schema's keywords that have a command-line letter, then CDB_parse; 0 or
 * -2. */
ZYN_API int CDB_cmdline_prslist(Gsv* gsv, CDB* tree, int* argc, char** argv, CdbSchema schema);
/* Takes every "-option keyword:argument" pair and every "/option=keyword:argument" out of the
 * vector and adds a node for each. An argument beginning with "/" that is not exactly the option
 * followed by "=" and a value is an ordinary argument. argc may be null (the vector is then
 * null-terminated). 0, or -2 when "-option" has no value. */
ZYN_API int CDB_cmdline_string(Gsv* gsv, CDB* tree, int* argc, char** argv, const char* option);

/* ---- Upgrade. ---- */

/* Writes new_file as configuration text converted from the old line format of old_file; 0 or a
 * failure code. */
ZYN_API int CDB_upgrade(Gsv* gsv, const char* old_file, const char* new_file);

ZYN_END_DECLS

#endif
