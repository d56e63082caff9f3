/* Queries and topics: topic sets and topics (<zyn/tpc.h>), outlines, knowledge-base gateways,
 * query parsers and their objects, assist databases, query parse, query history and the tree map.
 *
 * This header holds what every query parser shares: the engine's preference table, which the
 * session's preference file is parsed with (PrefTablesLoad), and the settings record that steers
 * a parser (QParserSettings). Preferences are read with PREF_get_value (<zyn/pref.h>).
 *
 * Threads: callers are serialised by the public API's semaphore. */
#ifndef ZYN_QUERY_H
#define ZYN_QUERY_H

#include <zyn/base.h>
#include <zyn/tpc.h>

ZYN_BEGIN_DECLS

/* The one preference keyword of the engine's table that has no name of its own (a yes/no
 * value of the partition services and result lists). */
#define PREF_KW_UNNAMED "???"

/* Parses the preference set with the engine's table, then rereads the runtime library's own
 * preferences (UTL_PREF_refresh). -2 when the parse fails; else the refresh's result. */
ZYN_API int PrefTablesLoad(Gsv* gsv);

/* The settings of a query parser. The grammar switches are bytes (0 off); operator codes are
 * those of <zyn/tpop.h>. */
typedef struct QParserSettings {
  uint32_t op_defleaf;     /* operator of a plain word */
  uint32_t op_defphrs;     /* operator of a phrase */
  uint32_t op_defphrs_arg; /* its argument */
  uint32_t op_defcomb;     /* operator that combines the terms of a query */
  uint32_t op_defcomb_arg; /* its argument */
  uint8_t automatch;       /* offer single words to the expansion hook */
  uint8_t autocreate;
  uint8_t autowild;
  uint8_t autohyphen;
  uint8_t autoop;
  uint8_t autophrase;
  uint8_t weight_by_count;
  uint8_t autoboolop;
  uint8_t reserved; /* cleared, not read */
  uint8_t autocase; /* mixed-case words are searched case-sensitively */
  uint8_t force_case;
  uint8_t force_many;
  uint8_t force_order;
  uint32_t force_oparg;
  uint8_t localetok;        /* chooses the locale tokenizer flags of a parse */
  uint8_t free_text_lexing; /* read the query with the free-text lexer */
  char* deffield;           /* default field name (heap copy) or null */
  TopicId zone;             /* a zone topic that restricts the query, or 0 */
  uintptr_t stop_words;     /* the loaded stop-word set; 0 not loaded yet, (uintptr_t)-1 none */
  uintptr_t stop_list;      /* 0 or (uintptr_t)-1 none, (uintptr_t)-2 the default, else a file
                               name (const char*) */
  uint8_t presmods;
  void* owner; /* the query-parser object that owns the record, or null */
} QParserSettings;

ZYN_END_DECLS

#endif
