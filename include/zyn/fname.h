/* File names: one internal form for every file name of the system, converted at the edges.
 *
 * Inside, names use `/` as their only separator; a name may begin with a network host written
 * //host/... or be a URL scheme://host/path. On this platform there are no drive letters, and `\`
 * and `:` are ordinary characters of a name. Names arriving from outside are brought into the
 * internal form by import; names handed to the platform are converted by export, whose form here
 * is the POSIX one (the same text, `/` separators, a host kept as //host).
 *
 * A name can be parsed into a file-name object: typed segments over a copy of the text,
 * normalised (runs of separators collapsed, `.` removed, name/.. resolved), which can be joined,
 * compared and turned into relative names. Objects come from the file package's heap.
 *
 * Text operations over caller buffers work with 256-byte buffers (the NUL included); a result
 * that does not fit is refused (null, or false), never cut, and the caller's buffer is left as it
 * was.
 *
 * No message is written by this package: failures (memory, a name too long) give null.
 * Threads: objects belong to one caller at a time. */
#ifndef ZYN_FNAME_H
#define ZYN_FNAME_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

#define IO_NAME_SIZE 256 /* the system's file-name buffers, the NUL included */

/* Segment kinds. */
#define FN_SEG_END 0    /* end of the list (length 1) */
#define FN_SEG_SEP 1    /* separator `/` */
#define FN_SEG_PARENT 2 /* `..` */
#define FN_SEG_DRIVE 3  /* drive colon (never made on this platform) */
#define FN_SEG_NAME 4
#define FN_SEG_CURRENT 5 /* `.` */
#define FN_SEG_DELETED 6 /* only while normalising */

/* Forms. */
#define FN_FORM_PLAIN 1
#define FN_FORM_URL 2

typedef struct FileNameSegment {
  uint16_t length;
  uint16_t kind;
} FileNameSegment;

/* A parsed name. After normalisation no segment is deleted, no two separators follow each other
 * and the list is never empty (an empty result is the single segment `.`). */
typedef struct FileName {
  Gsv* gsv;
  uint32_t form;             /* FN_FORM_PLAIN or FN_FORM_URL */
  char* scheme;              /* URL scheme, null otherwise */
  char* host;                /* host of //host or of a URL, null when none */
  FileNameSegment* segments; /* count live segments and the end record */
  uint16_t capacity;         /* room in segments */
  uint16_t count;            /* segments in use, without the end record */
  FileNameSegment* path;     /* first segment after the drive part */
  FileNameSegment* drive;    /* first segment of the drive part; null (no drives here) */
  char* text;                /* the path in internal form, without the host */
  char* text_path;           /* where the part after the drive begins */
  uint16_t text_capacity;
  char* platform;  /* cached platform form of a URL (FileNameText) */
  char* host_text; /* cached //host + path (FileNameText) */
  HEAP* heap;      /* where the object and its texts live */
} FileName;

/* Object operations: each result is a new object for FileNameDelete, or null when memory fails;
 * null arguments give null. */
ZYN_API FileName* FileNameNew(Gsv* gsv, const char* text);    /* internal form */
ZYN_API FileName* FileNameImport(Gsv* gsv, const char* text); /* platform form */
ZYN_API int FileNameDelete(FileName* name);                   /* null accepted; 0 */
/* The internal text, owned by the object (a URL gives its platform form; a name with a host
 * //host followed by the path). */
ZYN_API const char* FileNameText(FileName* name);
/* A new platform-form text, freed with FileNameExportFree. */
ZYN_API char* FileNameExport(FileName* name);
ZYN_API int FileNameExportFree(FileName* name, char* text);
/* The second when it is absolute, else first / second normalised. */
ZYN_API FileName* FileNameConcat(FileName* first, FileName* second);
ZYN_API FileName* FileNameAppendSegment(FileName* name, const char* text);
ZYN_API FileName* FileNameGetparent(FileName* name);
/* The extension begins at the last `.` after the last separator. Without force an existing one
 * stays; a `.` is put before the extension unless it begins with one. */
ZYN_API FileName* FileNameAddExtension(FileName* name, const char* extension, int force);
/* name as seen from the directory base. */
ZYN_API FileName* FileNameRelative(FileName* base, FileName* name);

/* Text operations. */
/* Imports the platform-form text into out (IO_NAME_SIZE bytes; may be text itself); out, or null
 * leaving out untouched. */
ZYN_API char* IO_fname_import(Gsv* gsv, const char* text, char* out);
/* The platform form of the internal name into out (IO_NAME_SIZE bytes), with one `/` put back
 * when the name ended in `/` ("" stays "", never the current directory); out, or null leaving
 * out untouched. */
ZYN_API char* IO_fname_export(Gsv* gsv, const char* name, char* out);
/* Normalises text in place; text, or null leaving it unchanged. */
ZYN_API char* IO_fname_fixup(Gsv* gsv, char* text);
/* The parent's text into out (IO_NAME_SIZE bytes): 1, or 0 with out empty. */
ZYN_API int IO_fname_getparent(Gsv* gsv, const char* text, char* out);
/* Whether the name is absolute; 0 when it cannot be parsed. */
ZYN_API int IO_is_abs(Gsv* gsv, const char* text);
/* Name-translation hook: does nothing; 0. */
ZYN_API int IO_fname_fromto(void);

/* A session-heap copy of argument in internal form; null when it cannot be imported. */
ZYN_API char* WRAP_filearg(Gsv* gsv, const char* argument);

ZYN_END_DECLS

#endif
