/* Assist databases: the record databases that some query operators look words up in before (or
 * instead of) the word index: the thesaurus (Thesaurus), suggestion and typo tables (Suggest,
 * Typo), the list of choices (Substring) and the word list (Word, Case, Stem, Soundex).
 *
 * A database is found through the preferences ("thesaurus", "_assist_words", "_assist_suggest",
 * "_assist_choices", "_assist_typo"; the value "-" switches one off), beside the partition
 * descriptor of the assist look-ups, or (the thesaurus) as the installation's "zyn20.syd" or
 * "zyn20.thd". Once opened a database stays open for the session; one that failed to open, or
 * was switched off, stays unavailable, and each kind is warned about once.
 *
 * A thesaurus has the fields WORD (the entry words), SYNONYMS (each record's alternatives),
 * optionally EXPLIST (3-byte record numbers) and EXPLEN, QPARSER (entry 0: the settings its
 * expansions are parsed with) and the header stamp THDSTAMP. Thesaurus databases come with
 * data: every record number and size read from one is checked.
 *
 * The assist record lives with the session-global state from its first use to AssistDbsClose
 * (also run when the session's topic context closes). Threads: callers are serialised by the
 * public API's semaphore. */
#ifndef ZYN_ASSIST_H
#define ZYN_ASSIST_H

#include <zyn/base.h>
#include <zyn/kdb.h>
#include <zyn/query.h>
#include <zyn/tpc.h>

ZYN_BEGIN_DECLS

/* AssistPddOpen: reopen the current partition descriptor by its own path. */
#define ASSIST_PDD_REOPEN ((const char*)(intptr_t)-1)

/* Thesaurus kinds (AssistThdKindGet). */
#define ASSIST_THD_PLAIN 0   /* no THDSTAMP: no thesaurus knowledge base */
#define ASSIST_THD_STAMPED 1 /* THDSTAMP, no EXPLIST */
#define ASSIST_THD_EXPLIST 2 /* THDSTAMP and EXPLIST */

/* The query-parser record of a thesaurus (QPARSER entry 0). */
#define ASSIST_QP_SETTINGS 1u /* flags: settings follow */
#define ASSIST_QP_EXTRA 2u    /* flags: an extra word follows */
#define ASSIST_QP_MAX_VERSION 8192
#define ASSIST_QP_MAX_BYTES 128

#define ASSIST_TEXT_MAX 8192 /* an expansion text of an EXPLIST thesaurus */

/* Opens the partition-descriptor database of the assist look-ups (the extension "pdd" is
 * added); ASSIST_PDD_REOPEN reopens it, null only closes it. -2 after ASSIST_E_PDD. */
ZYN_API int AssistPddOpen(Gsv* gsv, const char* path);
/* Closes the partition descriptor and every assist database and frees the record. 0. */
ZYN_API int AssistDbsClose(Gsv* gsv);
/* The database of op (and for op 0 the partition descriptor and its _PDD_PARTNAME field): 0, or
 * -2 when it is not there. */
ZYN_API int AssistDbOpen(Gsv* gsv, int32_t op, KdbHandle** out, int* field);
/* The query-parser record of a thesaurus: 0 (flags 0 when there is none), -2 for an unreadable
 * record or a version above ASSIST_QP_MAX_VERSION. The settings' deffield is a session-heap
 * copy (freed with HEAP_free) or null. */
ZYN_API int AssistQparserRead(Gsv* gsv, KdbHandle* db, QParserSettings* out, uint32_t* extra,
                              uint32_t* flags);
/* THDSTAMP of op's database, or -1 when there is none. */
ZYN_API int32_t AssistThdStampRead(Gsv* gsv, int32_t op);
ZYN_API int AssistThdKindGet(Gsv* gsv, KdbHandle* db, int* kind);
/* The expansion of a word through op's database as a topic of the default topic set; without
 * a database or an entry, the word itself (a Stem word topic, or for Thesaurus the word parsed
 * as query text). 0, or -2. */
ZYN_API int AssistWordExpand(Gsv* gsv, int32_t op, const char* word, int32_t argument,
                             TopicId* out);
ZYN_API int AssistExpandFree(Gsv* gsv, TopicId topic);
/* The expansion text of record of a thesaurus, as query text (AssistHugeFree). 0, or -2. */
ZYN_API int AssistExpandText(Gsv* gsv, int32_t record, const char* word, KdbHandle* db, char** out);
ZYN_API int AssistHugeFree(Gsv* gsv, char* text);

ZYN_END_DECLS

#endif
