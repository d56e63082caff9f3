/* N-gram files and the n-gram accelerator of wildcard and fuzzy lookups.
 *
 * An n-gram file indexes the words of a word list (<zyn/wordlists.h>) by their trigrams: for every
 * three-character sequence of an upper-cased word it lists the words holding it, with the
 * trigram's place in each. It is a record database with the fields
 *
 *   _NGMSTAMP, _WLDSTAMP, _WLDREV  header integers (entry 0): the file's stamp, and the stamp and
 *                                  revision of the word list it was built from
 *   NGRAMTEXT   one 3-character text per distinct trigram, ascending (locStrncmp over 3
 *               characters); the entry number is the trigram's number
 *   NGRAMLEV2   entry j: trigram 256 (j + 1); (trigrams - 1) / 256 entries
 *   NGRAMLEV1   entry j: trigram 65536 (j + 1); (trigrams - 1) / 65536 entries
 *   NGRAMRECS   per trigram: the numbers of the words holding it, ascending, one per occurrence,
 *               packed (NgmPack*) as differences to the previous one (the first as it is), then
 *               the end marker
 *   NGRAMINFO   per trigram: one header byte per occurrence (NgmHeader*), in NGRAMRECS order
 *
 * Word numbers count from 0 at the first word of the word list's range (its words of kind 1 in a
 * level-2 list, else all its words) and are 24 bits: a larger word list gets no n-gram file.
 *
 * N-gram files are input: every list is read within its entry (a list without its end marker,
 * header bytes fewer than its occurrences, word numbers past the word list are damage, reported).
 *
 * The accelerator needs a character set of kind 1 or 2 (the built-in sets are kind 2; a session
 * without a character set counts as 2); with another kind it fails (NGM_E_CHARSET).
 *
 * Results: 0, or -2 after the failure was reported, unless said otherwise.
 *
 * Threads: no lock of its own; an n-gram file is read and built by one task at a time. */
#ifndef ZYN_NGRAM_H
#define ZYN_NGRAM_H

#include <zyn/base.h>
#include <zyn/fw.h>
#include <zyn/kdb.h>
#include <zyn/wildcard.h>

ZYN_BEGIN_DECLS

/* ---- Packed integers: by the first byte, 0xxxxxxx or 10xxxxxx one byte (0 to 191); 110xxxxx
 * two bytes ((x << 8) + the second, up to 8191); 1110xxxx three (up to 0xFFFFF); 11110xxx four
 * (x << 24 and three more bytes, most significant first, up to 0x7FFFFFF); 11111xxx the end
 * marker, written as 0xFB. A value is written in its shortest form. ---- */

#define NGM_PACK_END 0xFBu
#define NGM_PACK_MAX 0x7FFFFFFu
#define NGM_PACK_ENDED 0xFFFFFFFFu /* what NgmPackGet and NgmPackPeek give for the end marker */

/* Writes value (at most NGM_PACK_MAX; larger values are written as NGM_PACK_MAX) at buffer, which
 * has room for 4 bytes; returns the position after it. */
ZYN_API uint8_t* NgmPackPut(uint8_t* buffer, uint32_t value);
/* Reads a value at *cursor and advances it; NGM_PACK_ENDED (one byte read) at the end marker.
 * Requires: the value's bytes lie before the end of the caller's buffer. */
ZYN_API uint32_t NgmPackGet(const uint8_t** cursor);
ZYN_API uint32_t NgmPackPeek(const uint8_t* pointer);
/* 1, 2, 3 or 4. */
ZYN_API int NgmPackSize(uint32_t value);

/* ---- Header bytes of occurrences: bits 0-3 the trigram's offset in the word (15 for 15 and
 * more), bit 4 the trigram is the word's last, bits 5-7 the number of words right after it that
 * differ from it only in case (7 for 7 and more). ---- */

#define NGM_OPEN 255 /* an offset or count that the header byte holds as 15 or 7 */

ZYN_API uint8_t NgmHeaderPut(uint32_t offset, uint32_t length, uint32_t variants);
/* Splits a header byte; open offsets and counts come out as NGM_OPEN. */
ZYN_API int NgmHeaderGet(uint8_t header, uint32_t* offset, uint32_t* variants, uint32_t* last);

/* ---- The n-gram information of an open n-gram file. ---- */

#define NGM_F_NGMSTAMP 0
#define NGM_F_WLDSTAMP 1
#define NGM_F_WLDREV 2
#define NGM_F_LEV1 3
#define NGM_F_LEV2 4
#define NGM_F_TEXT 5
#define NGM_F_RECS 6
#define NGM_F_INFO 7
#define NGM_FIELDS 8

typedef struct NgmInfo {
  KdbHandle* database;
  int fields[NGM_FIELDS]; /* by NGM_F_* */
  int32_t lev1;           /* entries of NGRAMLEV1, NGRAMLEV2 and NGRAMTEXT */
  int32_t lev2;
  int32_t trigrams;
  HEAP* heap;       /* the record's */
  int32_t revision; /* _WLDREV */
} NgmInfo;

/* Reads the information of the n-gram file database into a new record of heap (null: the
 * session heap); 0, or -2 with *out null after a message naming a missing field. */
ZYN_API int NgmInfoRead(Gsv* gsv, HEAP* heap, NgmInfo** out, KdbHandle* database);
ZYN_API int NgmInfoFree(Gsv* gsv, NgmInfo* info);
/* _WLDREV (which non-zero) or _WLDSTAMP (which 0); *value is 0 first. */
ZYN_API int NgmWldRevRead(Gsv* gsv, KdbHandle* database, int32_t* value, int which);
ZYN_API int NgmWldRevWrite(Gsv* gsv, KdbHandle* database, int32_t value, int which);

/* ---- The build. ---- */

typedef struct NgmBuildReq {
  FwHandle* source;    /* the word list's handle (its database and word field) */
  uint32_t stamp;      /* for _WLDSTAMP */
  int32_t revision;    /* for _WLDREV */
  KdbHandle* database; /* the n-gram file, created from the n-gram schema */
} NgmBuildReq;

/* NgmDrvInit and NgmDrvTerm do nothing (0). NgmDrvRun writes the trigram columns, then the lists
 * in passes bounded by the memory budget, then _WLDREV and _WLDSTAMP. A failed build leaves the
 * database partly written: the caller deletes it. */
ZYN_API int NgmDrvInit(Gsv* gsv, NgmBuildReq* request);
ZYN_API int NgmDrvRun(Gsv* gsv, NgmBuildReq* request);
ZYN_API int NgmDrvTerm(Gsv* gsv, NgmBuildReq* request);

/* ---- The accelerator. ---- */

/* The candidates of the accelerator: word numbers of the handle's kind-1 range (not entries),
 * ascending for wildcards, best first for fuzzy terms. Freed with FwLookupFree. */
typedef FwLookupResult NgmAcclResult;

/* Proposes the words matching a wildcard term (its compiled pattern given: type 1, a leading "*"
 * and literal text, or type 2, literal text between a leading and a trailing "*") or resembling a
 * fuzzy term (no pattern), from the trigrams of its literal text: 0 with *out the candidates or
 * null (none); 1 when the term does not suit (the caller filters instead); FW_E_WITHHELD (quiet)
 * when a wildcard matches more words than the handle allows; -2. */
ZYN_API int NgramAccl(Gsv* gsv, NgmAcclResult** out, HEAP* heap, FwHandle* handle,
                      const FwLookupCursor* term, ShiftOrPattern* pattern);

ZYN_END_DECLS

#endif
