// The codes of configuration text and preferences with their classes and texts, in one list:
// reports take the class from here, and the list moves into the system's message table as one
// block. The arguments each text formats are the ones its callers pass.
#include <cstdarg>

#include "runtime/cdb/cdb_internal.h"
#include "runtime/cdb/pref.h"
#include "runtime/locale/locale.h"
#include "runtime/messages/msg.h"

namespace {

struct CdbMessage {
  const char* name;
  int cls;
  int code;
  const char* text;
};

constexpr CdbMessage kMessages[] = {
    {"CDB_E_FOR_WORDS", MCLASS_ERROR, CDB_E_FOR_WORDS, "A loop list of %d words has too many"},
    {"CDB_E_COMMAND_LONG", MCLASS_ERROR, CDB_E_COMMAND_LONG,
     "The command line is longer than %d bytes"},
    {"CDB_E_INT_RANGE", MCLASS_ERROR, CDB_E_INT_RANGE, "The integer %s does not fit 32 bits"},
    {"CDB_E_COMMANDS", MCLASS_ERROR, CDB_E_COMMANDS, "More than %d commands in one text"},
    {"CDB_E_UNRESOLVED", MCLASS_ERROR, CDB_E_UNRESOLVED,
     "The command %s names a variable without a value"},
    {"CDB_E_LOOPS", MCLASS_ERROR, CDB_E_LOOPS, "More than %d loop passes in one text"},
    {"CDB_E_NESTING", MCLASS_ERROR, CDB_E_NESTING,
     "Included files, commands and loops nested deeper than %d"},
    {"CDB_E_OUTSIDE", MCLASS_ERROR, CDB_E_OUTSIDE,
     "The file %s is outside the folder of the text that includes it"},
    {"CDB_E_UNTRUSTED", MCLASS_ERROR, CDB_E_UNTRUSTED,
     "The directive %s is not allowed in text that came with data"},
    {"CDB_E_IF_OP", MCLASS_ERROR, CDB_E_IF_OP, "Unknown comparison %s"},
    {"CDB_E_IF_ARGS", MCLASS_ERROR, CDB_E_IF_ARGS, "IF and ELIF take three arguments"},
    {"CDB_E_LOOP_BODY", MCLASS_ERROR, CDB_E_LOOP_BODY, "A loop body is longer than 32000 bytes"},
    {"CDB_E_UNPARSED", MCLASS_WARNING, CDB_E_UNPARSED, "Keyword %s is not recognised"},
    {"CDB_E_REQUIRED_TOP", MCLASS_ERROR, CDB_E_REQUIRED_TOP, "Required keyword %s is missing"},
    {"PREF_E_NOTHING", MCLASS_ERROR, PREF_E_NOTHING, "No modified preference to write back"},
    {"PREF_E_SCHEMAS", MCLASS_ERROR, PREF_E_SCHEMAS, "More than eight preference schemas"},
    {"PREF_E_CHANGED", MCLASS_WARNING, PREF_E_CHANGED,
     "The preference file %s changed since it was read"},
    {"PREF_E_FILE", MCLASS_ERROR, PREF_E_FILE, "preference file"},
    {"CDB_E_SECTION", MCLASS_ERROR, CDB_E_SECTION, "The %s has no section %s"},
    {"CDB_E_UPGRADE_KIND", MCLASS_ERROR, CDB_E_UPGRADE_KIND,
     "A file of kind %s cannot be upgraded"},
    {"CDB_E_STARS", MCLASS_ERROR, CDB_E_STARS, "The star depth grows by more than one"},
    {"CDB_E_UNDEF", MCLASS_ERROR, CDB_E_UNDEF, "The symbol %s is not defined"},
    {"CDB_E_COND_OPEN", MCLASS_ERROR, CDB_E_COND_OPEN, "A conditional is open at the end"},
    {"CDB_E_COND_ORDER", MCLASS_ERROR, CDB_E_COND_ORDER,
     "ELIF, ELSE or ENDIF without IF, or after ELSE"},
    {"CDB_E_COND_DEPTH", MCLASS_ERROR, CDB_E_COND_DEPTH, "Conditionals nested %d deep"},
    {"CDB_E_SYSTEM_OUTPUT", MCLASS_ERROR, CDB_E_SYSTEM_OUTPUT,
     "The output of the command %s cannot be opened"},
    {"CDB_E_TOP", MCLASS_ERROR, CDB_E_TOP, "A keyword statement was expected"},
    {"CDB_E_BLOCK", MCLASS_ERROR, CDB_E_BLOCK, "A block is not closed"},
    {"CDB_E_ATTRIBUTE", MCLASS_ERROR, CDB_E_ATTRIBUTE, "Bad attribute line %s"},
    {"CDB_E_KEYWORD_START", MCLASS_ERROR, CDB_E_KEYWORD_START, "A keyword cannot begin with %c"},
    {"CDB_E_CLOSE_TEXT", MCLASS_ERROR, CDB_E_CLOSE_TEXT, "Text after }"},
    {"CDB_E_OPEN_TEXT", MCLASS_ERROR, CDB_E_OPEN_TEXT, "Text after {"},
    {"CDB_E_DIRECTIVE", MCLASS_ERROR, CDB_E_DIRECTIVE, "Unknown directive %s"},
    {"CDB_E_CONTROL", MCLASS_ERROR, CDB_E_CONTROL, "CONTROL takes the value 1"},
    {"CDB_E_HEADER", MCLASS_ERROR, CDB_E_HEADER, "The $control: 1 line is missing"},
    {"CDB_E_INCLUDE_OPEN", MCLASS_ERROR, CDB_E_INCLUDE_OPEN,
     "The included file %s cannot be opened"},
    {"CDB_E_INCLUDE_LOOP", MCLASS_ERROR, CDB_E_INCLUDE_LOOP, "The file %s includes itself"},
    {"CDB_E_DIRECTIVE_ARGS", MCLASS_ERROR, CDB_E_DIRECTIVE_ARGS, "Wrong number of arguments of %s"},
    {"CDB_E_NO_ARGS", MCLASS_ERROR, CDB_E_NO_ARGS, "%s takes no arguments"},
    {"CDB_E_ARGS", MCLASS_ERROR, CDB_E_ARGS, "More than 16 arguments of %s"},
    {"CDB_E_COLON", MCLASS_ERROR, CDB_E_COLON, "The keyword %s is not followed by a colon"},
    {"CDB_E_ARG_LONG", MCLASS_ERROR, CDB_E_ARG_LONG, "An argument of %d bytes or more"},
    {"CDB_E_QUOTE", MCLASS_ERROR, CDB_E_QUOTE, "A quoted argument is not closed"},
    {"CDB_E_KEYWORD_LONG", MCLASS_ERROR, CDB_E_KEYWORD_LONG, "A keyword of %d bytes or more"},
    {"CDB_E_EOF", MCLASS_ERROR, CDB_E_EOF, "The text ends inside a directive or an argument"},
    {"CDB_E_FATAL", MCLASS_ERROR, CDB_E_FATAL, "Reading stopped in %s at line %d (%d)"},
    {"CDB_E_OPEN", MCLASS_ERROR, CDB_E_OPEN, "The %s cannot be opened"},
    {"CDB_E_CONFIG_FILE", MCLASS_ERROR, CDB_E_CONFIG_FILE, "configuration file"},
    {"CDB_E_REQUIRED", MCLASS_ERROR, CDB_E_REQUIRED,
     "Required keyword %s is missing in %s at line %d"},
    {"CDB_E_TWICE", MCLASS_ERROR, CDB_E_TWICE, "The keyword %s may be given once"},
    {"CDB_E_POSITION", MCLASS_ERROR, CDB_E_POSITION, "In %s at line %d"},
    {"CDB_E_UNKNOWN", MCLASS_ERROR, CDB_E_UNKNOWN, "The keyword %s is not recognised here"},
    {"CDB_E_FEW", MCLASS_ERROR, CDB_E_FEW, "The keyword %s takes at least %d arguments"},
    {"CDB_E_MANY", MCLASS_ERROR, CDB_E_MANY, "The keyword %s takes at most %d arguments"},
    {"CDB_E_PSTR_LONG", MCLASS_ERROR, CDB_E_PSTR_LONG,
     "A counted string of %d bytes is longer than 255"},
    {"CDB_E_ENUM_VALUE", MCLASS_ERROR, CDB_E_ENUM_VALUE, "The value %d has no name"},
    {"CDB_E_ENUM_NAME", MCLASS_ERROR, CDB_E_ENUM_NAME, "%s is not one of the allowed names"},
    {"CDB_E_INT", MCLASS_ERROR, CDB_E_INT, "%s is not an integer"},
    {"CDB_E_TYPE_OP", MCLASS_ERROR, CDB_E_TYPE_OP, "Argument type %d lacks the operation"},
    {"CDB_E_TYPE_TWICE", MCLASS_ERROR, CDB_E_TYPE_TWICE, "Argument type %d is registered twice"},
    {"CDB_E_TYPE_NUMBER", MCLASS_ERROR, CDB_E_TYPE_NUMBER, "Argument type %d is out of range"},
    {"CDB_E_NOMEM", MCLASS_ERROR, CDB_E_NOMEM, "Out of memory for configuration text"},
    {"PREF_E_INIT", MCLASS_ERROR, PREF_E_INIT,
     "The start-up options could not be taken into the preferences"},
};

int ClassOf(int code) {
  for (const CdbMessage& m : kMessages)
    if (m.code == code) return m.cls;
  return MCLASS_ERROR;
}

}  // namespace

namespace zyn_cdb {

int Report(Gsv* gsv, int code, ...) {
  va_list args;
  va_start(args, code);
  MSG_messagev(gsv, ClassOf(code), code, args);
  va_end(args);
  return code;
}

KduLocale* Locale(Gsv* gsv) {
  return gsv != nullptr ? gsv->locale : nullptr;
}

bool SameName(Gsv* gsv, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  return locStricmp(Locale(gsv), a, b) == 0;
}

}  // namespace zyn_cdb
