/* Preferences: the session's one preference set.
 *
 * The set is a configuration tree (runtime/cdb/cdb.h) holding the settings of the preference
 * file, of the start-up command line and of the program itself, which several packages parse with
 * schemas of their own (up to eight are registered). Every package reads a preference by name or
 * id through PREF_get_value and its relatives; the variable templates look names up here too.
 * The flags of the top-level nodes carry the preference states: present, changed (read and
 * cleared by PREF_get_changed), modified (set by the setters; what PREF_dump writes back) and
 * created from defaults.
 *
 * The set can be written back to its file: only the lines of modified preferences are replaced
 * (every line a value came from), new ones go before the file's "$$" line, and the file is
 * replaced in one step by a renamed temporary file, so a failure leaves the old file as it was.
 *
 * The set lives from start-up (PREF_create) to tear-down (PREF_destroy). Its callers are
 * serialised by the public API's semaphore; nothing here takes a lock. */
#ifndef ZYN_PREF_H
#define ZYN_PREF_H

#include <zyn/base.h>
#include <zyn/cdb.h>

ZYN_BEGIN_DECLS

/* Codes: the PREF_E_ rows of the message table (<zyn/msgcodes.h>). */

#define PREF_MAX_SCHEMAS 8
#define PREF_NAME_SIZE 257 /* the preference file's name, the NUL included */

/* The keyword of the data path preference. */
ZYN_API extern const char PREF_data_path[];

/* ---- The set. ---- */

/* Makes the set and its tree "cdb_pref" when there is none; 0 or CDB_create's failure. */
ZYN_API int PREF_create(Gsv* gsv);
/* Destroys the tree and frees the set; 0. */
ZYN_API int PREF_destroy(Gsv* gsv);
ZYN_API CDB* PREF_cdb(Gsv* gsv);
ZYN_API const char* PREF_fname(Gsv* gsv);
/* Keeps the name (null or empty: "defaults"; at most 256 bytes) and the file's date, and reads
 * the file into the tree; CDB_read's result. Nodes of several reads accumulate. */
ZYN_API int PREF_read(Gsv* gsv, const char* file, const char* const* definitions);
/* Registers the schema (once) and parses the tree with it; 0 or -2 (PREF_E_SCHEMAS when a
 * ninth would be registered). */
ZYN_API int PREF_parse(Gsv* gsv, CdbSchema schema);

/* ---- Reading: no set gives null or 0. ---- */

/* The first present top-level node of that name / id. */
ZYN_API CdbNode* PREF_get_kw(Gsv* gsv, const char* name);
ZYN_API CdbNode* PREF_get_kwc(Gsv* gsv, int id);
/* PREF_get_kw unless the node was created from defaults. */
ZYN_API CdbNode* PREF_get_kw_not_defval(Gsv* gsv, const char* name);
/* 2 when the node's changed flag is set, else 0; clears the flag. */
ZYN_API int PREF_get_changed(Gsv* gsv, const char* name);
/* The converted value of argument 1 (or i), 0 when missing. */
ZYN_API intptr_t PREF_get_value(Gsv* gsv, const char* name);
ZYN_API intptr_t PREF_get_valuec(Gsv* gsv, int id);
ZYN_API intptr_t PREF_get_valuei(Gsv* gsv, const char* name, int i);
ZYN_API intptr_t PREF_get_valueic(Gsv* gsv, int id, int i);
/* The raw text of argument 1, or null. */
ZYN_API const char* PREF_get_value_string(Gsv* gsv, const char* name);
ZYN_API const char* PREF_get_value_stringc(Gsv* gsv, int id);
/* A list of records of record_size bytes on the tree's heap, each beginning with the next record
 * and a node, one per present child of parent (null: the top level) of that name, in order; null
 * when there is none or memory runs out.
 * Requires: record_size holds at least the two pointers. */
ZYN_API void* PREF_collect_kwlinks(Gsv* gsv, const char* name, int record_size, CdbNode* parent);

/* ---- Setting: each marks the node changed and modified. ---- */

/* Finds the node by name or adds one at the head of the top level (keeping the caller's name
 * pointer, id 0), gives it one further argument with the value and clears created-from-defaults.
 * 0, or -2 without a set or memory.
 * Requires: name stays valid while the set lives (static text or the tree's heap). */
ZYN_API int PREF_set_value(Gsv* gsv, const char* name, intptr_t value);
/* PREF_set_value with a copy of text on the tree's heap, which also becomes the raw text. */
ZYN_API int PREF_set_string(Gsv* gsv, const char* name, const char* text);
/* Sets argument i of the node; a new node, or one without further arguments, gets n of them. */
ZYN_API int PREF_set_valuei(Gsv* gsv, const char* name, int i, int n, intptr_t value);
ZYN_API int PREF_modified_test(Gsv* gsv);
ZYN_API int PREF_modified_clear(Gsv* gsv);
ZYN_API int PREF_modified_setkw(Gsv* gsv, CdbNode* node, int on);
/* Writes the modified preferences back into the preference file. Without force, a file that
 * changed since it was read is left alone: PREF_E_CHANGED and 1. 0 written; -2 on failure (the
 * old file is intact and no temporary file is left). */
ZYN_API int PREF_dump(Gsv* gsv, int force);

/* ---- Start-up. ---- */

/* Takes the utility preferences and the "_pref" settings out of the start-up arguments, then
 * UTL_PREF_refresh. -2 after PREF_E_INIT when the arguments could not be taken in; else the
 * refresh's result. */
ZYN_API int UTL_PREF_init(Gsv* gsv, int* argc, char** argv);
/* Parses the set with the utility schema and applies each changed utility preference; 1 when
 * the data path or the temporary folder could not be set, -2 when the parse failed, else 0. */
ZYN_API int UTL_PREF_refresh(Gsv* gsv);

ZYN_END_DECLS

#endif
