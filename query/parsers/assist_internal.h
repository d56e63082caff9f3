// The assist record of a session-global state (gsv->assist).
#ifndef ZYN_QUERY_PARSERS_ASSIST_INTERNAL_H
#define ZYN_QUERY_PARSERS_ASSIST_INTERNAL_H

#include <zyn/fname.h>
#include <zyn/kdb.h>
#include <zyn/query.h>

// The database slots, and what a slot without a database holds.
enum AssistSlot {
  kAssistWordList,
  kAssistChoices,
  kAssistTypo,
  kAssistSuggest,
  kAssistThesaurus,
  kAssistSlots
};
inline constexpr uint8_t kSlotUntried = 0;
inline constexpr uint8_t kSlotFailed = 1;  // failed or switched off: not tried again

struct AssistPkg {
  KdbHandle* pdd;  // the partition descriptor of the assist look-ups, or null
  char pdd_path[IO_NAME_SIZE];
  int partname;  // its _PDD_PARTNAME field, or -1
  KdbHandle* db[kAssistSlots];
  uint8_t state[kAssistSlots];
  uint32_t extra;            // the thesaurus's query-parser record: its extra word,
  QParserSettings settings;  // settings (deffield a session-heap copy)
  uint32_t flags;            // and flags
  uint16_t warned;           // kinds already warned about
};

#endif
