// The engine's preference table: the keywords the session's preference file may hold for
// partitions, topic sets, assist databases and query parsing, handed to the preference reader
// when the session starts and whenever the topic context opens.
#include <zyn/cdb.h>
#include <zyn/pref.h>
#include <zyn/query.h>

namespace {

constexpr uint32_t kFirst = CDB_KW_FIRST;  // an earlier setting (the command line's) wins
constexpr int32_t kNo = CDB_KW_NO_LETTER;

// The entry with the null name ends the list, so a further kind goes in before it. BPLUS reads as
// 2, and no kind uses 0, the number of the closing entry.
constexpr CdbEnum kParserKinds[] = {{1, "SIMPLE"}, {2, "BPLUS"}, {0, nullptr}};
// The enum list travels as an integer address, not as a typed pointer, so the compiler cannot
// check that it belongs to CDB_TYPE_ENUM. Change the two together, and keep the list in static
// storage, because the descriptor holds only its address.
const CdbArgType kParserKind = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kParserKinds), nullptr};
// One entry and no null terminator, unlike the keyword lists below, so its length cannot be found
// by walking it.
const CdbArgType* const kParserKindArgs[] = {&kParserKind};

// The settings of a "_bplus_parser_cfg" block, in the order of the settings record.
const CdbKwDesc kDefLeaf = {"op_defleaf", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNo};
const CdbKwDesc kDefPhrs = {"op_defphrs", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNo};
const CdbKwDesc kDefComb = {"op_defcomb", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNo};
const CdbKwDesc kAutomatch = {"automatch", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kAutocreate = {"autocreate", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kAutowild = {"autowild", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kAutohyphen = {"autohyphen", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kAutoop = {"autoop", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kAutoboolop = {"autoboolop", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kAutophrase = {"autophrase", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kAutocase = {"autocase", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kForceCase = {"force_case", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kPresmods = {"presmods", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kForceMany = {"force_many", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
// An integer among boolean neighbours: force_case and force_many take CdbArgsBool, so copying one
// of those lines over this one would change which values the keyword accepts.
const CdbKwDesc kForceOparg = {"force_oparg", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kNo};
const CdbKwDesc kDeffield = {"deffield", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNo};
const CdbKwDesc kLocaletok = {"localetok", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
// The null entry ends the list. The order here is what counts, not that of the definitions above:
// a setting put in the middle moves those behind it one place on against the settings record. A
// descriptor missing from this list is not known inside the block.
const CdbKwDesc* const kParserSettings[] = {
    &kDefLeaf,    &kDefPhrs,   &kDefComb,    &kAutomatch,  &kAutocreate, &kAutowild,
    &kAutohyphen, &kAutoop,    &kAutoboolop, &kAutophrase, &kAutocase,   &kForceCase,
    &kPresmods,   &kForceMany, &kForceOparg, &kDeffield,   &kLocaletok,  nullptr};

const CdbKwDesc kPartIndex = {"part_index", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kDisearch = {"_disearch", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kOptimize = {"_optimize", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kNo};
const CdbKwDesc kSysTopics = {"sys_topics", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kUsrTopics = {"usr_topics", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kSysIndex = {"_sys_topics_index", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kUsrIndex = {"_usr_topics_index", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kAltIndex = {"_alt_topics_index", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kThesaurus = {"thesaurus", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNo};
const CdbKwDesc kAssistWords = {"_assist_words", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNo};
const CdbKwDesc kAssistSuggest = {"_assist_suggest", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNo};
// A file name, as is _assist_typo, while _assist_words and _assist_suggest are plain strings; the
// common prefix says nothing about the type.
const CdbKwDesc kAssistChoices = {"_assist_choices", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kAssistTypo = {"_assist_typo", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kPartList = {"_part_list", 0, 1, 1, CdbArgsFname, nullptr, kFirst, kNo};
const CdbKwDesc kUninvert = {"_uninvert", 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kUnnamed = {PREF_KW_UNNAMED, 0, 1, 1, CdbArgsBool, nullptr, kFirst, kNo};
const CdbKwDesc kRetrieval = {"_retrieval", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kNo};
const CdbKwDesc kPartSource = {"part_source", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNo};
// The one keyword here with a keyword list of its own. Its argument is a word from kParserKinds,
// and the settings in kParserSettings belong inside its block, since kEngineSchema does not list
// them at the top level.
const CdbKwDesc kParserCfg = {"_bplus_parser_cfg", 0,      1,  1, kParserKindArgs,
                              kParserSettings,     kFirst, kNo};

// Only what is listed here before the closing null reaches PREF_parse; defining a descriptor above
// is not enough to make its keyword known.
const CdbKwDesc* const kEngineSchema[] = {
    &kPartIndex,     &kDisearch,      &kOptimize,   &kSysTopics, &kUsrTopics,
    &kSysIndex,      &kUsrIndex,      &kAltIndex,   &kThesaurus, &kAssistWords,
    &kAssistSuggest, &kAssistChoices, &kAssistTypo, &kPartList,  &kUninvert,
    &kUnnamed,       &kRetrieval,     &kPartSource, &kParserCfg, nullptr};

}  // namespace

extern "C" {

// The refresh runs only after a parse that did not fail. A negative parse result becomes -2, while
// the refresh's own result goes back to the caller unchanged.
ZYN_API int PrefTablesLoad(Gsv* gsv) {
  if (PREF_parse(gsv, kEngineSchema) < 0) return -2;
  return UTL_PREF_refresh(gsv);
}

}  // extern "C"
