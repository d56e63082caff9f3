// The zone filter's markup step: a state machine over the characters of the input that turns
// tags into zone, attribute and markup tokens, entities into characters or punctuation, and the
// rest into text.
//
// Nesting: an end tag closes its open element and every element inside it. A count of open
// elements per name tells at once whether an end tag has an open element to close, so no end
// tag scans the stack, and every element is closed once: linear in the input. At most kOpenMax
// elements are tracked; a start tag deeper than that is markup only (its end tag then finds the
// outer element of its name, or is markup only).
//
// Bounds: a tag longer than kTagMax is given up as text; a comment or a "script" element goes out
// in Markup pieces of kMarkupPieceMax bytes; an entity name longer than kEntityNameMax is text;
// a field collects at most kFltFieldMax bytes. What a document holds is thus bounded whatever it
// holds.
//
// Beyond the plain state table, a tag may end in "/>" (an empty element) and a processing
// instruction in "?>".
#include <string.h>
#include <strings.h>

#include <zyn/msg.h>
#include "docpipe/filters/flt_kinds_internal.h"
#include "docpipe/filters/flt_zone_internal.h"

namespace zyn_zone {

namespace {

bool IsWhite(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || c == '-';
}
bool IsEntityChar(unsigned char c) {
  return IsNameChar(c) || c == '#';
}

bool InTag(Tok t) {
  return t == Tok::kLt || t == Tok::kLtSlash || t == Tok::kTag || t == Tok::kAttrName ||
         t == Tok::kAfterEq || t == Tok::kLtBang || t == Tok::kLtBangDash;
}

void AppendCollectors(ZoneState* z, const char* text, size_t length) {
  for (std::string& c : z->collectors) {
    size_t room = kFltFieldMax - c.size();
    c.append(text, length < room ? length : room);
  }
}

void AppendText(ZoneState* z, const char* text, size_t length) {
  while (length > 0) {
    size_t room = kTextMax - z->pending.size();
    size_t n = length < room ? length : room;
    z->pending.append(text, n);
    text += n;
    length -= n;
    if (z->pending.size() >= kTextMax) FlushText(z);
  }
}

void QueueMarkup(ZoneState* z, const std::string& text) {
  FlushText(z);
  Queue(z, FltTextToken(z->self, TOKEN_MARKUP, text.data(), text.size()));
}

void ResetTag(ZoneState* z) {
  z->item.clear();
  z->run = z->value_run = z->quoted = z->escaped = z->maybe_close = false;
  z->end_tag = z->markup_only = z->attr_open = false;
  z->tag_name.clear();
  z->attrs.clear();
  z->script_name.clear();
  z->state = Tok::kText;
}

// The characters of the tag become text; the caller reads the unit that gave it up again.
void GiveUp(ZoneState* z) {
  std::string item = std::move(z->item);
  ResetTag(z);
  AppendText(z, item.data(), item.size());
}

void MakeBare(TagAttr* a) {
  a->value = a->name;
  a->name.clear();
  a->bare = true;
}

// Whether word is one of the comma-separated values (ignoring case).
bool InValues(const std::string& values, const std::string& word) {
  size_t start = 0;
  while (start <= values.size()) {
    size_t comma = values.find(',', start);
    if (comma == std::string::npos) comma = values.size();
    size_t b = start, e = comma;
    while (b < e && IsWhite(static_cast<unsigned char>(values[b]))) ++b;
    while (e > b && IsWhite(static_cast<unsigned char>(values[e - 1]))) --e;
    if (e - b == word.size() && strncasecmp(values.data() + b, word.data(), word.size()) == 0)
      return true;
    start = comma + 1;
  }
  return false;
}

const AttrRec* AttrOf(const ElemRec* rec, const TagAttr& a) {
  if (rec == nullptr) return nullptr;
  for (const AttrRec& r : rec->attributes) {
    if (a.bare ? (r.has_values && InValues(r.values, a.value))
               : strcasecmp(r.name.c_str(), a.name.c_str()) == 0)
      return &r;
  }
  return nullptr;
}

bool KeepAttr(const ZoneState* z, const ElemRec* rec, const AttrRec* a) {
  if (rec == nullptr) return z->spec.all_elements && z->spec.keep_attributes;
  if (rec->ignore) return false;
  if (a != nullptr && a->ignore >= 0) return a->ignore == 0;
  if (rec->keep_attributes >= 0) return rec->keep_attributes == 1;
  return z->spec.keep_attributes;
}

bool FieldAttr(const ElemRec* rec, const AttrRec* a) {
  if (a != nullptr && a->field >= 0) return a->field == 1;
  return rec != nullptr && rec->field_attributes == 1;
}

void EmitAttr(ZoneState* z, const ElemRec* rec, const AttrRec* a, const char* name,
              const std::string& value) {
  if (!KeepAttr(z, rec, a)) return;
  Queue(z, FltFieldToken(z->self, TOKEN_ATTR, name, value.data(), value.size()));
  if (FieldAttr(rec, a)) {
    std::string text =
        name != nullptr ? " " + std::string(name) + "=" + value + " " : " " + value + " ";
    AppendCollectors(z, text.data(), text.size());
  }
}

void StartTag(ZoneState* z, const ElemRec* rec) {
  if (z->open.size() >= kOpenMax) {
    QueueMarkup(z, z->item);
    return;
  }
  OpenElement e{z->tag_name, Upper(z->tag_name), rec, rec != nullptr && rec->field != 0};
  Queue(z, FltZoneToken(z->self, e.upper.c_str(), 0));
  if (e.collects) z->collectors.emplace_back();
  ++z->open_count[e.lower];
  z->open.push_back(std::move(e));
  for (TagAttr& a : z->attrs) {
    const AttrRec* r = AttrOf(rec, a);
    const char* name = !a.bare ? a.name.c_str() : r != nullptr ? r->name.c_str() : nullptr;
    EmitAttr(z, rec, r, name, a.value);
  }
  if (rec != nullptr) {
    for (const AttrRec& r : rec->attributes) {
      if (!r.has_default) continue;
      bool given = false;
      for (const TagAttr& a : z->attrs)
        if (AttrOf(rec, a) == &r) given = true;
      if (!given) EmitAttr(z, rec, &r, r.name.c_str(), r.default_value);
    }
  }
  Queue(z, FltTextToken(z->self, TOKEN_MARKUP, z->item.data(), z->item.size()));
}

// Closes the innermost open element: its zone end and, for a field element, its field.
void CloseInnermost(ZoneState* z) {
  OpenElement& e = z->open.back();
  Queue(z, FltZoneToken(z->self, e.upper.c_str(), 1));
  if (e.collects) {
    std::string& c = z->collectors.back();
    size_t n = FltNormaliseSpace(c.data(), c.size());
    Queue(z, FltFieldToken(z->self, TOKEN_FIELD, e.upper.c_str(), c.data(), n));
    z->collectors.pop_back();
  }
  auto it = z->open_count.find(e.lower);
  if (it != z->open_count.end() && --it->second == 0) z->open_count.erase(it);
  z->open.pop_back();
}

void EndTag(ZoneState* z) {
  if (z->open_count.find(z->tag_name) != z->open_count.end()) {
    // The count says the element is open: closing from the innermost reaches it.
    for (;;) {
      const bool last = z->open.back().lower == z->tag_name;
      CloseInnermost(z);
      if (last) break;
    }
  }
  Queue(z, FltTextToken(z->self, TOKEN_MARKUP, z->item.data(), z->item.size()));
}

void Complete(ZoneState* z) {
  if (z->state == Tok::kAttrName && z->attr_open) MakeBare(&z->attrs.back());
  if (z->markup_only || z->tag_name.empty()) {
    QueueMarkup(z, z->item);
    ResetTag(z);
    return;
  }
  if (!z->end_tag && (z->tag_name == "script" || z->tag_name == "applet")) {
    // The whole element, up to its end tag, is one Markup token.
    z->state = Tok::kScript;
    z->attrs.clear();
    return;
  }
  const ElemRec* rec = z->spec.Element(z->tag_name);
  const bool zone = rec != nullptr ? rec->ignore == 0 : z->spec.all_elements;
  FlushText(z);
  if (!zone)
    Queue(z, FltTextToken(z->self, TOKEN_MARKUP, z->item.data(), z->item.size()));
  else if (z->end_tag)
    EndTag(z);
  else
    StartTag(z, rec);
  ResetTag(z);
}

// A run of name characters ended: it was a name.
void OnName(ZoneState* z, const std::string& word) {
  switch (z->state) {
    case Tok::kLt:
      z->tag_name = Lower(word.data(), word.size());
      z->state = Tok::kTag;
      break;
    case Tok::kLtSlash:
      z->tag_name = Lower(word.data(), word.size());
      z->end_tag = true;
      z->state = Tok::kTag;
      break;
    case Tok::kTag:
      z->attrs.push_back(TagAttr{word, std::string(), false});
      z->attr_open = true;
      z->state = Tok::kAttrName;
      break;
    case Tok::kAttrName:
      if (z->attr_open) MakeBare(&z->attrs.back());
      z->attrs.push_back(TagAttr{word, std::string(), false});
      z->attr_open = true;
      break;
    default:
      break;
  }
}

void OnQuoted(ZoneState* z, const std::string& value) {
  switch (z->state) {
    case Tok::kAttrName:
      if (z->attr_open) MakeBare(&z->attrs.back());
      [[fallthrough]];
    case Tok::kTag:
      z->attrs.push_back(TagAttr{std::string(), value, true});
      z->attr_open = false;
      z->state = Tok::kTag;
      break;
    case Tok::kAfterEq:
      z->attrs.back().value = value;
      z->attr_open = false;
      z->state = Tok::kTag;
      break;
    default:
      break;
  }
}

void TagUnit(ZoneState* z, const Unit& u);

// The unit gave the tag up: its characters are text, the unit is read again as text.
void GiveUpAndRead(ZoneState* z, const Unit& u) {
  GiveUp(z);
  MarkupFeed(z, u);
}

void TagUnit(ZoneState* z, const Unit& u) {
  const bool one = u.length == 1;
  const unsigned char c = u.c;
  if (z->item.size() + static_cast<size_t>(u.length) > kTagMax) return GiveUpAndRead(z, u);
  if (z->maybe_close) {
    z->maybe_close = false;
    if (one && c == '>') {
      z->item.push_back('>');
      return Complete(z);
    }
    return GiveUpAndRead(z, u);
  }
  if (z->quoted) {
    if (one && c == '>' && !z->escaped) {
      // An unclosed quoted string ends at ">", which then ends the tag.
      z->quoted = false;
      OnQuoted(z, z->item.substr(z->token_start + 1));
      return TagUnit(z, u);
    }
    z->item.append(u.bytes, u.length);
    if (z->escaped) {
      z->escaped = false;
    } else if (one && c == '\\') {
      z->escaped = true;
    } else if (one && c == '"') {
      z->quoted = false;
      OnQuoted(z, z->item.substr(z->token_start + 1, z->item.size() - z->token_start - 2));
    }
    return;
  }
  if (z->value_run) {
    if (one && (IsWhite(c) || c == '>')) {
      z->value_run = false;
      z->attrs.back().value = z->item.substr(z->token_start);
      z->attr_open = false;
      z->state = Tok::kTag;
      return TagUnit(z, u);
    }
    z->item.append(u.bytes, u.length);
    return;
  }
  if (z->run) {
    if (one && IsNameChar(c)) {
      z->item.push_back(static_cast<char>(c));
      return;
    }
    z->run = false;
    if (one && (IsWhite(c) || c == '>' || c == '=' || c == '/' || c == '?')) {
      OnName(z, z->item.substr(z->token_start));
      return TagUnit(z, u);
    }
    // Not a name: other characters, which only a tag's inside takes.
    if (z->state != Tok::kTag) return GiveUpAndRead(z, u);
    return TagUnit(z, u);
  }

  switch (z->state) {
    case Tok::kLt:
      if (one && IsNameStart(c)) break;
      if (one && c == '/') {
        z->item.push_back('/');
        z->state = Tok::kLtSlash;
        return;
      }
      if (one && c == '!') {
        z->item.push_back('!');
        z->state = Tok::kLtBang;
        return;
      }
      if (one && c == '?') {
        z->item.push_back('?');
        z->markup_only = true;
        z->state = Tok::kTag;
        return;
      }
      return GiveUpAndRead(z, u);
    case Tok::kLtSlash:
      if (one && IsNameStart(c)) break;
      return GiveUpAndRead(z, u);
    case Tok::kLtBang:
      if (one && c == '-') {
        z->item.push_back('-');
        z->state = Tok::kLtBangDash;
        return;
      }
      z->markup_only = true;
      z->state = Tok::kTag;
      return TagUnit(z, u);
    case Tok::kLtBangDash:
      if (one && c == '-') {
        z->item.push_back('-');
        z->state = Tok::kComment;
        return;
      }
      z->markup_only = true;
      z->state = Tok::kTag;
      return TagUnit(z, u);
    case Tok::kTag:
      if (one && IsNameStart(c)) break;
      if (one && c == '"') break;
      if (one && c == '>') {
        z->item.push_back('>');
        return Complete(z);
      }
      if (one && (c == '/' || c == '?')) {
        z->item.push_back(static_cast<char>(c));
        z->maybe_close = true;
        return;
      }
      if (one && (c == '<' || c == '!' || c == '=')) return GiveUpAndRead(z, u);
      z->item.append(u.bytes, u.length);  // blanks, "-" and other characters
      return;
    case Tok::kAttrName:
      if (one && IsNameStart(c)) break;
      if (one && c == '"') break;
      if (one && c == '=') {
        z->item.push_back('=');
        z->state = Tok::kAfterEq;
        return;
      }
      if (one && c == '>') {
        z->item.push_back('>');
        return Complete(z);
      }
      if (one && IsWhite(c)) {
        z->item.push_back(static_cast<char>(c));
        return;
      }
      if (one && c == '/') {
        z->item.push_back('/');
        z->maybe_close = true;
        return;
      }
      return GiveUpAndRead(z, u);
    case Tok::kAfterEq:
      if (one && IsWhite(c)) {
        z->item.push_back(static_cast<char>(c));
        return;
      }
      if (one && c == '>') {
        z->attr_open = false;
        z->item.push_back('>');
        z->state = Tok::kTag;
        return Complete(z);
      }
      if (one && c == '"') break;
      z->token_start = z->item.size();
      z->item.append(u.bytes, u.length);
      z->value_run = true;
      return;
    default:
      return;
  }
  // A name or a quoted string begins.
  z->token_start = z->item.size();
  z->item.push_back(static_cast<char>(c));
  if (c == '"')
    z->quoted = true;
  else
    z->run = true;
}

void CommentUnit(ZoneState* z, const Unit& u) {
  z->item.append(u.bytes, u.length);
  const bool dash = u.length == 1 && u.c == '-';
  switch (z->state) {
    case Tok::kComment:
      if (dash) z->state = Tok::kComment1;
      break;
    case Tok::kComment1:
      z->state = dash ? Tok::kComment2 : Tok::kComment;
      break;
    default:  // two or more "-"
      if (u.length == 1 && u.c == '>') {
        QueueMarkup(z, z->item);
        ResetTag(z);
        return;
      }
      if (!dash) z->state = Tok::kComment;
      break;
  }
  if (z->item.size() >= kMarkupPieceMax) {
    QueueMarkup(z, z->item);
    z->item.clear();
  }
}

void ScriptUnit(ZoneState* z, const Unit& u) {
  z->item.append(u.bytes, u.length);
  const bool one = u.length == 1;
  const unsigned char c = u.c;
  switch (z->state) {
    case Tok::kScript:
      if (one && c == '<') z->state = Tok::kScriptLt;
      break;
    case Tok::kScriptLt:
      z->state = one && c == '/'   ? Tok::kScriptLtSlash
                 : one && c == '<' ? Tok::kScriptLt
                                   : Tok::kScript;
      break;
    case Tok::kScriptLtSlash:
      if (one && IsNameStart(c)) {
        z->script_name.assign(1, static_cast<char>(c));
        z->state = Tok::kScriptName;
      } else {
        z->state = one && c == '<' ? Tok::kScriptLt : Tok::kScript;
      }
      break;
    default:  // the name of an end tag inside the script
      if (one && IsNameChar(c) && z->script_name.size() < 16) {
        z->script_name.push_back(static_cast<char>(c));
      } else if (one && c == '>' &&
                 (strcasecmp(z->script_name.c_str(), "script") == 0 ||
                  strcasecmp(z->script_name.c_str(), "applet") == 0)) {
        QueueMarkup(z, z->item);
        ResetTag(z);
        return;
      } else {
        z->state = one && c == '<' ? Tok::kScriptLt : Tok::kScript;
      }
      break;
  }
  if (z->item.size() >= kMarkupPieceMax) {
    QueueMarkup(z, z->item);
    z->item.clear();
  }
}

// The entity named in z->entity, written as written.
void Resolve(ZoneState* z, const std::string& written) {
  if (const EntityRec* e = z->spec.Entity(z->entity)) {
    if (e->markup) {
      FlushText(z);
      AppendCollectors(z, written.data(), written.size());
      Queue(z, FltTextToken(z->self, TOKEN_PUNCT, written.data(), written.size()));
    } else if (e->ignore) {
      AppendText(z, written.data(), written.size());
    } else {
      AppendText(z, e->replacement.data(), e->replacement.size());
    }
    return;
  }
  // "#" and digits, or digits: a character reference. More digits than any code has: as written.
  const std::string& n = z->entity;
  size_t first = !n.empty() && n[0] == '#' ? 1 : 0;
  bool digits = n.size() > first && n.size() - first <= 7;
  for (size_t i = first; digits && i < n.size(); ++i) digits = n[i] >= '0' && n[i] <= '9';
  if (digits) {
    uint32_t number = 0;
    for (size_t i = first; i < n.size(); ++i)
      number = number * 10 + static_cast<uint32_t>(n[i] - '0');
    std::string character = CharacterReference(z->self->session, number);
    if (!character.empty()) {
      AppendText(z, character.data(), character.size());
      return;
    }
  }
  AppendText(z, written.data(), written.size());
}

void EntityUnit(ZoneState* z, const Unit& u) {
  const bool one = u.length == 1;
  if (one && IsEntityChar(u.c)) {
    if (z->entity.size() < kEntityNameMax) {
      z->entity.push_back(static_cast<char>(u.c));
      return;
    }
    // A name past the bound is text, and so is the rest of its run.
    AppendText(z, "&", 1);
    AppendText(z, z->entity.data(), z->entity.size());
    z->entity.clear();
    z->state = Tok::kText;
    return MarkupFeed(z, u);
  }
  z->state = Tok::kText;
  if (z->entity.empty()) {
    AppendText(z, "&", 1);
    return MarkupFeed(z, u);
  }
  const bool semicolon = one && u.c == ';';
  std::string written = "&" + z->entity + (semicolon ? ";" : "");
  Resolve(z, written);
  z->entity.clear();
  if (!semicolon) MarkupFeed(z, u);
}

}  // namespace

bool Queue(ZoneState* z, ZynToken* token) {
  if (token == nullptr || !FltQueue(z->self, token)) {
    z->failed = true;
    return false;
  }
  z->produced = true;
  return true;
}

void FlushText(ZoneState* z) {
  if (z->pending.empty()) return;
  AppendCollectors(z, z->pending.data(), z->pending.size());
  Queue(z, FltTextToken(z->self, TOKEN_BUFFER, z->pending.data(), z->pending.size()));
  z->pending.clear();
}

void MarkupReset(ZoneState* z) {
  ResetTag(z);
  z->entity.clear();
  z->open.clear();
  z->open_count.clear();
  z->collectors.clear();
}

void MarkupText(ZoneState* z, const char* bytes, size_t length) {
  AppendText(z, bytes, length);
}

void MarkupFeed(ZoneState* z, const Unit& u) {
  switch (z->state) {
    case Tok::kText:
      if (u.length == 1 && u.c == '<') {
        z->item.assign(1, '<');
        z->state = Tok::kLt;
      } else if (u.length == 1 && u.c == '&') {
        z->entity.clear();
        z->state = Tok::kEntity;
      } else {
        AppendText(z, u.bytes, static_cast<size_t>(u.length));
      }
      return;
    case Tok::kEntity:
      return EntityUnit(z, u);
    case Tok::kComment:
    case Tok::kComment1:
    case Tok::kComment2:
      return CommentUnit(z, u);
    case Tok::kScript:
    case Tok::kScriptLt:
    case Tok::kScriptLtSlash:
    case Tok::kScriptName:
      return ScriptUnit(z, u);
    default:
      return TagUnit(z, u);
  }
}

void MarkupFinish(ZoneState* z) {
  if (z->state == Tok::kEntity) {
    z->state = Tok::kText;
    if (z->entity.empty()) {
      AppendText(z, "&", 1);
    } else {
      Resolve(z, "&" + z->entity);
      z->entity.clear();
    }
  } else if (InTag(z->state)) {
    GiveUp(z);
  } else if (z->state != Tok::kText) {
    // A comment or script without its end: what there is of it is markup.
    if (!z->item.empty()) QueueMarkup(z, z->item);
    ResetTag(z);
  }
  FlushText(z);
  while (!z->open.empty()) CloseInnermost(z);
}

}  // namespace zyn_zone
