// The writer and the usage listing: a tree written back as configuration text in schema order,
// and a schema's keywords and argument types written into the usage file a text asked for.
#include <cstring>

#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/ostr.h>
#include "runtime/cdb/cdb_internal.h"

namespace {

using zyn_cdb::PutStream;

// Caps the blanks written for one line, not the depth of the walk. At two blanks a level the cap
// is reached at level 16, and deeper levels all start in that column. The blank string in Indent
// must hold at least this many characters.
constexpr int kMaxIndent = 32;

uintptr_t Ctx(OstrStream* s) {
  return reinterpret_cast<uintptr_t>(s);
}

// Turns the stream's negative result into the -2 that the whole writer passes up. Text already
// written stays in the stream, so after a failure the output is cut off at that point.
int Puts(Gsv* gsv, OstrStream* s, const char* text) {
  return OSTR_putchars(gsv, s, text, static_cast<int>(strlen(text))) < 0 ? -2 : 0;
}

// An n of 40 writes 32 blanks, since kBlanks has no more to give, and an n of 0 or less writes
// nothing and succeeds.
int Indent(Gsv* gsv, OstrStream* s, int n) {
  static const char kBlanks[] = "                                ";  // kMaxIndent blanks
  if (n > kMaxIndent) n = kMaxIndent;
  if (n <= 0) return 0;
  return OSTR_putchars(gsv, s, kBlanks, n) < 0 ? -2 : 0;
}

// Whether the writer writes any child of parent: a block that would stay empty is left out.
bool WritesAny(Gsv* gsv, const CdbNode* parent, CdbSchema schema) {
  // Matches names just as DumpLevel does, and the two must stay alike: otherwise CDB_dump_kw would
  // write an empty pair of braces or drop children that DumpLevel would have written.
  for (CdbSchema k = schema; k != nullptr && *k != nullptr && (*k)->name != nullptr; ++k)
    for (const CdbNode* n = parent->child; n != nullptr; n = n->next)
      if (n->name != nullptr && zyn_cdb::SameName(gsv, n->name, (*k)->name)) return true;
  return false;
}

// The outer loop runs over the schema, so the output follows schema order, and nodes of one
// keyword keep their tree order. Children whose name is null or not in the schema are left out. It
// recurses through CDB_dump_kw, which comes back here for a child block.
int DumpLevel(Gsv* gsv, CDB* tree, CdbNode* parent, CdbSchema schema, OstrStream* s, int indent) {
  // Continuation entries are not followed: the writer lists what the schema's own array names.
  for (CdbSchema k = schema; k != nullptr && *k != nullptr && (*k)->name != nullptr; ++k)
    for (CdbNode* n = parent->child; n != nullptr; n = n->next)
      if (n->name != nullptr && zyn_cdb::SameName(gsv, n->name, (*k)->name) &&
          CDB_dump_kw(gsv, tree, n, *k, s, indent, 0) < 0)
        return -2;
  return 0;
}

// ---- Usage listing ----

bool Hidden(const CdbUsage& u, const CdbKwDesc* k) {
  return k->name[0] == '_' && !u.show_hidden;
}

// Such a keyword can be shown as one "/name = type" line: it occurs once, takes at most one
// argument and opens no block.
bool IsAttribute(const CdbKwDesc* k) {
  return (k->flags & CDB_KW_UNIQUE) && k->most <= 1 && k->child == nullptr;
}

// A missing type or usage operation prints nothing and is no error here, whereas CDB_dump_kw fails
// when it has no dump operation. The operation gets u itself, so it can enter value lists in
// u.enums for WriteUsage to detail at the end.
int TypeUsage(Gsv* gsv, CdbUsage& u, const CdbArgType* type) {
  if (type == nullptr) return 0;
  const CdbTypeOps* ops = zyn_cdb::TypeOps(gsv, type->type);
  if (ops == nullptr || ops->usage == nullptr) return 0;
  return ops->usage(gsv, &u, type, PutStream, Ctx(u.out));
}

int DefaultText(Gsv* gsv, CdbUsage& u, const CdbKwDesc* k, const CdbArgType* type) {
  if (!(k->flags & CDB_KW_DEFAULT) || type == nullptr || type->default_text == nullptr) return 0;
  if (Puts(gsv, u.out, "[") < 0 || Puts(gsv, u.out, type->default_text) < 0) return -2;
  return Puts(gsv, u.out, "]");
}

// Does not check i against the descriptor, so callers keep it below k->most.
const CdbArgType* TypeAt(const CdbKwDesc* k, int i) {
  return k->types != nullptr ? k->types[i] : nullptr;
}

int UsageLevel(Gsv* gsv, CdbUsage& u, CdbSchema schema, int indent, const CdbKwDesc* self);

// Writes one keyword with its arguments, then its attributes as "/" lines, then the other children
// in braces. self is the descriptor whose block is being listed; meeting it again inside that
// block prints "<self>", which ends the recursion.
int UsageKeyword(Gsv* gsv, CdbUsage& u, const CdbKwDesc* k, int indent, const CdbKwDesc* self) {
  OstrStream* s = u.out;
  if (Indent(gsv, s, indent) < 0) return -2;
  if (k == self) {
    if (Puts(gsv, s, "<self>\n") < 0) return -2;
    if (k->flags & CDB_KW_REPEAT)
      if (Indent(gsv, s, indent) < 0 || Puts(gsv, s, "...\n") < 0) return -2;
    return 0;
  }
  if (k->name[0] != '\0' && (Puts(gsv, s, k->name) < 0 || Puts(gsv, s, ":") < 0)) return -2;
  for (int i = 0; i < k->most; ++i) {
    // With least 1 and most 2, the first pass prints a type, and the second prints " Optional:"
    // before its type. The word appears once, ahead of the first argument that may be omitted.
    if (i == k->least && Puts(gsv, s, " Optional:") < 0) return -2;
    if (Puts(gsv, s, " ") < 0 || TypeUsage(gsv, u, TypeAt(k, i)) < 0 ||
        DefaultText(gsv, u, k, TypeAt(k, i)) < 0)
      return -2;
  }
  if (Puts(gsv, s, "\n") < 0) return -2;
  if (k->child != nullptr) {
    bool others = false;
    for (CdbSchema c = k->child; *c != nullptr && (*c)->name != nullptr; ++c) {
      const CdbKwDesc* a = *c;
      // Only noted here: the braces are opened after the attribute lines, and only if some child
      // needs them.
      if (!IsAttribute(a)) {
        others = true;
        continue;
      }
      if (Hidden(u, a)) continue;
      if (Indent(gsv, s, indent + 2) < 0 || Puts(gsv, s, "/") < 0 || Puts(gsv, s, a->name) < 0)
        return -2;
      if (a->most > 0) {
        if (a->least == 0 && Puts(gsv, s, " Optional:") < 0) return -2;
        if (Puts(gsv, s, " = ") < 0 || TypeUsage(gsv, u, TypeAt(a, 0)) < 0 ||
            DefaultText(gsv, u, a, TypeAt(a, 0)) < 0)
          return -2;
      }
      if (Puts(gsv, s, "\n") < 0) return -2;
    }
    if (others) {
      if (Indent(gsv, s, indent) < 0 || Puts(gsv, s, "{\n") < 0) return -2;
      if (UsageLevel(gsv, u, k->child, indent + 2, k) < 0) return -2;
      if (Indent(gsv, s, indent) < 0 || Puts(gsv, s, "}\n") < 0) return -2;
    }
  }
  if (k->flags & CDB_KW_REPEAT)
    if (Indent(gsv, s, indent) < 0 || Puts(gsv, s, "...\n") < 0) return -2;
  return 0;
}

int UsageLevel(Gsv* gsv, CdbUsage& u, CdbSchema schema, int indent, const CdbKwDesc* self) {
  // Continuation entries are followed here; a schema that continues into itself stops once the
  // walk has seen as many entries as a schema can sensibly hold.
  int guard = 0;
  for (CdbSchema k = schema; k != nullptr && *k != nullptr && guard < 4096; ++guard) {
    const CdbKwDesc* d = *k;
    if (d->name == nullptr) {
      k = d->child;
      continue;
    }
    ++k;
    // Inside a block the attributes already stand as "/" lines above the brace, so they are passed
    // over. At indent 0 there is no enclosing keyword to list them, so they are printed as
    // ordinary keywords.
    if (Hidden(u, d) || (indent > 0 && IsAttribute(d))) continue;
    if (UsageKeyword(gsv, u, d, indent, self) < 0) return -2;
  }
  return 0;
}

}  // namespace

namespace zyn_cdb {

// Needs tree->usage to be set, which CDB_parse checks before calling. The keyword walk must come
// first, because it fills u.enums; the details after it are numbered from 1, so entry 0 is passed
// on as 1.
int WriteUsage(Gsv* gsv, CDB* tree, CdbSchema schema) {
  CdbUsage u{};
  u.out = tree->usage;
  u.show_hidden = tree->show_hidden != 0;
  if (Puts(gsv, u.out, "#\n") < 0 || UsageLevel(gsv, u, schema, 0, nullptr) < 0) return -2;
  for (int i = 0; i < u.enum_count; ++i) {
    CdbArgType type{u.enums[i].type, u.enums[i].data, nullptr};
    const CdbTypeOps* ops = TypeOps(gsv, type.type);
    if (ops != nullptr && ops->usage_detail != nullptr &&
        ops->usage_detail(gsv, i + 1, &type, PutStream, Ctx(u.out)) < 0)
      return -2;
  }
  return 0;
}

}  // namespace zyn_cdb

extern "C" {

// A null schema still gives a complete text, with the control line and the closing "$$" but no
// keywords.
ZYN_API int CDB_dump(Gsv* gsv, CDB* tree, CdbSchema schema, OstrStream* stream) {
  if (tree == nullptr || stream == nullptr) return -2;
  if (Puts(gsv, stream, "$control: 1\n") < 0) return -2;
  if (DumpLevel(gsv, tree, &tree->root, schema, stream, 0) < 0) return -2;
  return Puts(gsv, stream, "$$\n");
}

// Writes one node and its block. PREF_dump calls it directly with stamp set to 1, while DumpLevel
// passes 0, so nested keywords carry no stamp.
ZYN_API int CDB_dump_kw(Gsv* gsv, CDB* tree, CdbNode* node, const CdbKwDesc* k, OstrStream* s,
                        int indent, int stamp) {
  if (node == nullptr || k == nullptr || s == nullptr) return -2;
  if (Indent(gsv, s, indent) < 0) return -2;
  if (node->name != nullptr && node->name[0] != '\0' &&
      (Puts(gsv, s, node->name) < 0 || Puts(gsv, s, ":") < 0))
    return -2;
  const bool present = (node->flags & CDB_NODE_PRESENT) != 0;
  for (int i = 0; i < node->count; ++i) {
    if (Puts(gsv, s, " ") < 0) return -2;
    const CdbArg& a = node->args[i];
    // Only arguments that ParseNode converted have a value to format, and the type array is read
    // only below k->most.
    if (!present || i >= k->most) {
      // Not converted (superseded, or never parsed): the raw text reads back the same.
      if (zyn_cdb::PutQuoted(gsv, a.raw, PutStream, Ctx(s)) < 0) return -2;
      continue;
    }
    const CdbArgType* type = TypeAt(k, i);
    const CdbTypeOps* ops = type != nullptr ? zyn_cdb::TypeOps(gsv, type->type) : nullptr;
    if (ops == nullptr || ops->dump == nullptr) {
      if (type != nullptr) zyn_cdb::Report(gsv, CDB_E_TYPE_OP, static_cast<int>(type->type));
      return -2;
    }
    if (ops->dump(gsv, type->data, a.value, PutStream, Ctx(s)) < 0) return -2;
  }
  // The stamp goes before the newline, so it ends the keyword's own line as a comment and any
  // block starts on the next line.
  if (stamp) {
    char text[160];
    STR_sprintf(gsv, text, sizeof text, "\t# %s (%s)", IO_get_progname(gsv), KDATE_asctime(gsv));
    if (Puts(gsv, s, text) < 0) return -2;
  }
  if (Puts(gsv, s, "\n") < 0) return -2;
  if (WritesAny(gsv, node, k->child)) {
    if (Indent(gsv, s, indent) < 0 || Puts(gsv, s, "{\n") < 0) return -2;
    if (DumpLevel(gsv, tree, node, k->child, s, indent + 2) < 0) return -2;
    if (Indent(gsv, s, indent) < 0 || Puts(gsv, s, "}\n") < 0) return -2;
  }
  return 0;
}

}  // extern "C"
