/* The topic-operator vocabulary: the one fixed table of 61 operators from which every query tree
 * and topic tree is built, the operator code stored in trees and topic files, and the reading and
 * writing of operators as text.
 *
 * Operator code: a 32-bit word whose bits 0-7 are the operator number (the row of the table) and
 * whose bits 8-14 are modifiers (TPOP_MOD_*). An operator accepts only the modifiers its row
 * lists; the predicates below look only at the low byte, so they take a number or a whole code.
 * A number outside the table (61 and above) has no type, no flags and no precedence.
 *
 * Names: every operator has a built-in name (the table's) and a display name, the text of its
 * display message in the session's message database, or the built-in name when that message is
 * missing. Custom names, loaded while an outline is read, take the place of display names when
 * text is read. The name tables are made on the first name operation and live with the
 * session-global state; TpOp_name_withoparg writes into one of four rotating 32-byte buffers,
 * so a result stays valid until the fourth call after it.
 *
 * Callers are serialised by the API semaphore and the scheduler: no lock of its own. */
#ifndef ZYN_TPOP_H
#define ZYN_TPOP_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Operator numbers (rows of the table). */
enum TpOpNumber {
  TPOP_NONE = 0,
  TPOP_ASSIGN = 1,
  TPOP_NOT = 2,
  TPOP_CASE = 3,
  TPOP_MANY = 4,
  TPOP_ACCRUE = 5,
  TPOP_OR = 6,
  TPOP_AVERAGE = 7,
  TPOP_AND = 8,
  TPOP_SYSTEM = 9,
  TPOP_SQL = 10,
  TPOP_ALL = 11,
  TPOP_PARAGRAPH = 12,
  TPOP_SENTENCE = 13,
  TPOP_PHRASE = 14,
  TPOP_ANY = 15,
  TPOP_TOPIC = 16,
  TPOP_FIELD = 17,
  TPOP_WORD = 18,
  TPOP_STEM = 19,
  TPOP_SOUNDEX = 20,
  TPOP_THESAURUS = 21,
  TPOP_WILDCARD = 22,
  TPOP_EQ = 23,
  TPOP_GT = 24,
  TPOP_LT = 25,
  TPOP_GE = 26,
  TPOP_LE = 27,
  TPOP_SUBSTRING = 28,
  TPOP_STARTS = 29,
  TPOP_ENDS = 30,
  TPOP_MATCHES = 31,
  TPOP_SEC = 32,
  TPOP_THROUGH = 33,
  TPOP_CONTAINS = 34,
  TPOP_TYPO = 35,
  TPOP_SUGGEST = 36,
  TPOP_LEAF = 37,
  TPOP_COMB = 38,
  TPOP_PHRS = 39,
  TPOP_NEAR = 40,
  TPOP_RECENT = 41,
  TPOP_ZONETYPE = 42,
  TPOP_IN = 43,
  TPOP_ORDER = 44,
  TPOP_SUM = 45,
  TPOP_PRODUCT = 46,
  TPOP_COMPLEMENT = 47,
  TPOP_YESNO = 48,
  TPOP_TOPICREF = 49,
  TPOP_WHEN = 50,
  TPOP_BACKREF = 51,
  TPOP_FUZZY = 52,
  TPOP_LIKE = 53,
  TPOP_FREETEXT = 54,
  TPOP_LOGSUM = 55,
  TPOP_MULT = 56,
  TPOP_LOG = 57,
  TPOP_FREQ = 58,
  TPOP_NORM = 59,
  TPOP_TYPOEQUAL = 60,
  TPOP_COUNT = 61
};

/* Modifier bits of an operator code. */
#define TPOP_MOD_NOT 0x100
#define TPOP_MOD_CASE 0x200
#define TPOP_MOD_MANY 0x400
#define TPOP_MOD_ORDER 0x800
#define TPOP_MOD_TOPICREF 0x1000
#define TPOP_MOD_FREQ 0x2000
#define TPOP_MOD_NORM 0x4000
#define TPOP_MOD_MASK 0x7F00
#define TPOP_OP_MASK 0xFF

/* Evaluation types. */
#define TPOP_EV_NONE 0
#define TPOP_EV_ACCRUE 1
#define TPOP_EV_POSITIONAL 2
#define TPOP_EV_WORD 3
#define TPOP_EV_FILTER 4

/* ---- Predicates of an operator number (the low byte of a code) ---- */

ZYN_API int TpOp_evtype(Gsv* gsv, int op);
/* True for the evaluation types accrue, positional and word. */
ZYN_API int TpOp_istopic(Gsv* gsv, int op);
ZYN_API int TpOp_isevaccrue(Gsv* gsv, int op);
ZYN_API int TpOp_isposition(Gsv* gsv, int op);
ZYN_API int TpOp_isautodef(Gsv* gsv, int op);
ZYN_API int TpOp_isfilter(Gsv* gsv, int op);
/* A leaf that takes no operands. */
ZYN_API int TpOp_isterminal(Gsv* gsv, int op);
/* Expands its word into a topic of alternatives (Thesaurus, Suggest). */
ZYN_API int TpOp_isexpand(Gsv* gsv, int op);
/* Takes one operand. */
ZYN_API int TpOp_isunary(Gsv* gsv, int op);
/* 1 unless the operator is marked as not implemented (0 for a number outside the table). */
ZYN_API int TpOp_isimplemented(Gsv* gsv, int op);
/* The modifier bit a modifier operator stands for; 0 for every other operator. */
ZYN_API int TpOp_ismodifier(Gsv* gsv, int op);
/* The precedence (higher binds more loosely); 0 for operators of evaluation type none. */
ZYN_API int TpOp_precedence(Gsv* gsv, int op);

/* ---- Codes ---- */

/* The result kind: 0, 1 (a bit per document), 16 or 32. A kind of 1 becomes 32 with the Freq
 * modifier, else 16 with Norm or Many. */
ZYN_API int TpOp_evres(Gsv* gsv, int code);
/* The bit of modifier operator modifier when it is set in code, else 0. */
ZYN_API int TpOp_ismod(Gsv* gsv, int code, int modifier);
/* When code's operator accepts the bit of modifier operator modifier: code for sign 0, with the
 * bit set for a positive sign, cleared for a negative one. Otherwise code unchanged. */
ZYN_API int TpOp_modify(Gsv* gsv, int code, int modifier, int sign);
/* code with those modifier bits of other that code's operator accepts added. */
ZYN_API int TpOp_copymods(Gsv* gsv, int code, int other);
/* 0 when an operator child may stand under an operator parent, else -2 (no message). */
ZYN_API int TpOp_valid_precedence(Gsv* gsv, int parent, int child);

/* ---- Names ---- */

/* The operator code written in text, or 0 when text is no valid operator. A name in angle
 * brackets ("<Many><Stem>", "<Near/5>") or any name when builtin is set may be a built-in or a
 * display name; a bare name must be a display (or custom) name. With builtin set, "#name" is
 * looked up among the built-in names only. A number written after "/" is stored in *argument
 * (when argument is not null; it is set to 0 first) for Near, LogSum, Mult and Typo. "!=" is "="
 * with Not, "Filter" is Field and "Wordgroup" is Any. A word longer than 255 bytes is no name. */
ZYN_API int TpOp_byname(Gsv* gsv, const char* text, int32_t* argument, int builtin);
/* The written form of code, which TpOp_byname reads back to code and argument: "<%s>" with the
 * display name of each modifier present, then the operator's display name, bare when it begins
 * with neither a letter, a digit nor "_", else "<%s>", or "<%s/%d>" with a non-zero argument for
 * Near, LogSum, Mult and Typo; "=" with Not is written "!=". "???" when the name tables cannot be
 * made, the code's operator is outside the table, or the text does not fit the 31 bytes of a
 * result buffer (a text is never cut). */
ZYN_API const char* TpOp_name_withoparg(Gsv* gsv, int code, int32_t argument);

/* Makes the name tables when needed and clears the custom names. 0, or -2. */
ZYN_API int TpOp_opname_load_init(Gsv* gsv);
/* Gives the operator whose built-in name is builtin (ignoring case) a copy of custom as its
 * custom name, replacing an earlier one; a null custom clears it. Returns the custom name's byte
 * length; 0 when no operator has that built-in name (nothing changes); -2 when the name tables
 * or the copy cannot be made. */
ZYN_API int TpOp_opname_load(Gsv* gsv, const char* builtin, const char* custom);
/* Frees every custom name. 0. */
ZYN_API int TpOp_opname_load_clear(Gsv* gsv);
/* From *index on, the next operator whose display name differs (ignoring case) from its built-in
 * name: 0 with *index set past it and both names (valid while the session lives); -2 when none
 * is left or the name tables cannot be made. */
ZYN_API int TpOp_opname_loop(Gsv* gsv, int* index, const char** builtin, const char** display);

ZYN_END_DECLS

#endif
