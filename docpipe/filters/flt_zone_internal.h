// The zone filter's tables, its state and the steps its files share.
#ifndef ZYN_DOCPIPE_FILTERS_FLT_ZONE_INTERNAL_H
#define ZYN_DOCPIPE_FILTERS_FLT_ZONE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <zyn/tstr.h>

struct CSetCharMap;

namespace zyn_zone {

// Bounds on what one document can make the filter hold.
constexpr size_t kTextMax = 4095;          // bytes of one Buffer token of text
constexpr size_t kPlainMax = 6144;         // bytes of one Buffer token without markup mode
constexpr size_t kTagMax = 16384;          // a tag longer than this is given up as text
constexpr size_t kMarkupPieceMax = 16384;  // a comment or script longer goes out in pieces
constexpr size_t kHeaderMax = 65536;       // a logical header line longer goes on as text
constexpr size_t kEntityNameMax = 32;      // a longer entity name is text
constexpr size_t kOpenMax = 256;           // open elements tracked; deeper start tags are markup
constexpr size_t kBufferKeep = 24576;      // a buffer grown past this is cut back at Init

struct HeaderRec {
  std::string name;
  uint8_t ignore = 0;
  uint8_t field = 0;
};

struct AttrRec {
  std::string name;
  bool has_default = false;
  std::string default_value;
  bool has_values = false;
  std::string values;  // comma-separated bare words
  int8_t ignore = -1;  // -1 unset
  int8_t field = -1;
};

struct ElemRec {
  std::string name;
  uint8_t ignore = 0;
  uint8_t field = 0;
  std::vector<AttrRec> attributes;
  int8_t keep_attributes = -1;  // for attributes not listed; -1 unset
  int8_t field_attributes = -1;
};

struct EntityRec {
  std::string name;
  std::string replacement;
  uint8_t ignore = 0;
  uint8_t markup = 0;  // markup-significant: a Punct token with the entity as written
};

// A zone specification: the tables and the flags they bring.
struct ZoneSpec {
  std::vector<HeaderRec> headers;
  std::vector<ElemRec> elements;
  std::vector<EntityRec> entities;
  bool header_phase = false;
  bool markup = true;
  bool all_headers = false;
  bool all_elements = false;
  bool keep_attributes = false;
  bool html = false;
  std::string built_for;  // the session's set the HTML entities were converted into
  // Lookup by lower-case name (headers, elements) and by exact name (entities).
  std::unordered_map<std::string, size_t> header_index;
  std::unordered_map<std::string, size_t> element_index;
  std::unordered_map<std::string, size_t> entity_index;

  void Index();
  const HeaderRec* Header(const std::string& lower) const;
  const ElemRec* Element(const std::string& lower) const;
  const EntityRec* Entity(const std::string& name) const;
};

std::string Lower(const char* text, size_t length);
std::string Upper(const std::string& text);

// The built-in modes.
void SpecDefault(ZoneSpec* spec);
void SpecHtml(Gsv* gsv, ZoneSpec* spec);
void SpecEmail(ZoneSpec* spec);
void SpecNews(ZoneSpec* spec);
void SpecTraffic(ZoneSpec* spec);
// Reads a zone specification file (as data); false after the messages.
bool SpecRead(Gsv* gsv, const char* path, ZoneSpec* spec);
// Writes the specification as a zone specification text.
std::string SpecDump(const ZoneSpec& spec);

// The character a numeric reference names, as bytes of the session's set; empty when the set has
// no such character (or the number is 0).
std::string CharacterReference(Gsv* gsv, uint32_t number);

// One character of input: its bytes (a multi-byte character is one unit).
struct Unit {
  char bytes[8];
  int length;
  unsigned char c;  // the byte of a one-byte unit; 0x80 for a longer one (never markup)
};

// An element open on the stack.
struct OpenElement {
  std::string lower;  // its name in lower case
  std::string upper;  // its zone name
  const ElemRec* rec;
  bool collects;  // a field element: its collector is on the collectors' stack
};

// One attribute of the tag being read.
struct TagAttr {
  std::string name;  // empty for a bare word
  std::string value;
  bool bare;
};

// The tokenizer's states (text, tags, comments, script).
enum class Tok : uint8_t {
  kText,
  kEntity,
  kLt,          // after "<"
  kLtSlash,     // after "</"
  kTag,         // in a tag
  kAttrName,    // after an attribute name
  kAfterEq,     // after "="
  kLtBang,      // after "<!"
  kLtBangDash,  // after "<!-"
  kComment,
  kComment1,  // a comment after one "-"
  kComment2,  // a comment after two or more "-"
  kScript,
  kScriptLt,
  kScriptLtSlash,
  kScriptName,
};

struct ZoneState {
  Tstr* self = nullptr;
  ZoneSpec spec;
  bool header_phase_init = false;
  bool header_phase = false;
  bool pass_through = false;
  bool charmap_wanted = false;
  std::string charmap_name;  // empty: guess
  Tstr* charmap = nullptr;
  bool charmap_linked = false;

  // Input: the source token being read, and characters pushed back.
  ZynToken* current = nullptr;
  const char* text = nullptr;
  size_t length = 0;
  size_t position = 0;
  bool source_ended = false;
  bool skip_lf = false;  // the last character was a carriage return
  std::string replay;
  size_t replay_position = 0;
  bool multibyte = false;
  struct KduCharSet* set = nullptr;
  std::string mb;        // the current token's bytes (after a carried partial character)
  std::string mb_carry;  // a character cut by the end of the last token
  char dot = '.';

  // Output: pending text, whether the end was queued, whether queueing failed.
  std::string pending;
  bool finished = false;
  bool failed = false;
  bool produced = false;  // a token was queued since the service began

  // Header step.
  std::string line;
  bool line_cut = false;  // the line being read continues a line cut at the bound
  std::string logical;
  bool have_logical = false;
  bool overflow = false;  // the logical line went past the bound: its continuations are text

  // Markup tokenizer.
  Tok state = Tok::kText;
  std::string item;  // the characters of the tag, comment or script since its "<"
  std::string entity;
  bool run = false;        // a run of name characters is being read
  bool value_run = false;  // an unquoted attribute value is being read
  bool quoted = false;     // a quoted string is being read
  bool escaped = false;
  bool maybe_close = false;  // "/" or "?" that completes the tag when ">" follows
  size_t token_start = 0;    // where the run or quoted string began in item
  bool end_tag = false;
  bool markup_only = false;  // declaration or processing instruction
  std::string tag_name;      // lower case
  std::vector<TagAttr> attrs;
  bool attr_open = false;  // the last attribute has a name and may still get "=" and a value
  std::string script_name;

  std::vector<OpenElement> open;
  std::unordered_map<std::string, size_t> open_count;
  std::vector<std::string> collectors;  // of the open field elements, innermost last
};

// Markup step, one unit at a time; the end of the input (Finish) closes what is open.
void MarkupFeed(ZoneState* z, const Unit& u);
void MarkupFinish(ZoneState* z);
// Text of a run of plain characters (no markup character among them) in the text state.
void MarkupText(ZoneState* z, const char* bytes, size_t length);
// Pending text out as a Buffer token (also into the open field collectors).
void FlushText(ZoneState* z);
// Queues a token the filter made; false when memory or the queue failed.
bool Queue(ZoneState* z, ZynToken* token);
// Resets the tokenizer and the stack for a new document.
void MarkupReset(ZoneState* z);

}  // namespace zyn_zone

#endif
