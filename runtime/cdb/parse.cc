// The parser: matches the nodes of a tree against a keyword schema, converts their arguments,
// resolves repeated keywords, makes missing keywords that have defaults and checks blocks.
//
// Parsing only adds: flags, ids, converted values, names taken from occurrences that lost to a
// later one, and default nodes. Nodes present already count as found, so a tree may be parsed
// again with another schema (the preference set is parsed by several packages).
#include <cstring>

#include <zyn/msg.h>
#include "runtime/cdb/cdb_internal.h"

namespace {

using zyn_cdb::kNoMemory;
using zyn_cdb::Report;
using zyn_cdb::SameName;

constexpr uint16_t kPresentChanged = CDB_NODE_PRESENT | CDB_NODE_CHANGED;

bool Present(const CdbNode* n) {
  return (n->flags & CDB_NODE_PRESENT) != 0;
}

const char* Shown(const char* text) {
  return text != nullptr ? text : "";
}

// The next descriptor of a schema walk, following continuation links; null at the end.
struct SchemaWalk {
  CdbSchema at;
  explicit SchemaWalk(CdbSchema schema) : at(schema) {}
  const CdbKwDesc* Next() {
    while (at != nullptr && *at != nullptr) {
      const CdbKwDesc* k = *at;
      if (k->name == nullptr) {
        at = k->child;
        continue;
      }
      ++at;
      return k;
    }
    return nullptr;
  }
};

// The next sibling after n with the given name, or null.
CdbNode* NextNamed(Gsv* gsv, CdbNode* n, const char* name) {
  for (CdbNode* c = n->next; c != nullptr; c = c->next)
    if (c->name != nullptr && SameName(gsv, c->name, name)) return c;
  return nullptr;
}

bool LaterPresent(Gsv* gsv, CdbNode* n, const char* name) {
  for (CdbNode* c = NextNamed(gsv, n, name); c != nullptr; c = NextNamed(gsv, c, name))
    if (Present(c)) return true;
  return false;
}

void SupersedeLater(Gsv* gsv, CdbNode* n, const char* name) {
  for (CdbNode* c = NextNamed(gsv, n, name); c != nullptr; c = NextNamed(gsv, c, name))
    c->flags |= CDB_NODE_SUPERSEDED;
}

int ParseLevel(Gsv* gsv, CDB* tree, CdbNode* parent, CdbSchema schema);

// A node at the head of parent's children from the descriptor's default texts.
int MakeDefault(Gsv* gsv, CDB* tree, CdbNode* parent, const CdbKwDesc* k) {
  char* name = CDB_strcpy(gsv, tree, k->name);
  CdbNode* node = name != nullptr
                      ? zyn_cdb::NewNode(gsv, tree, name, CDB_ORIGIN_PROGRAM, nullptr, parent->line)
                      : nullptr;
  if (node == nullptr) return Report(gsv, kNoMemory), -2;
  node->id = k->id;
  const int most = k->most > 0 ? k->most : 0;
  const char* texts[CDB_MAX_ARGS];
  for (int i = 0; i < most && i < CDB_MAX_ARGS; ++i) {
    const CdbArgType* type = k->types != nullptr ? k->types[i] : nullptr;
    texts[i] = type != nullptr ? type->default_text : nullptr;
  }
  if (!zyn_cdb::SetRawArgs(gsv, tree, node, most < CDB_MAX_ARGS ? most : CDB_MAX_ARGS, texts,
                           nullptr))
    return Report(gsv, kNoMemory), -2;
  node->flags = CDB_NODE_DEFAULT;
  node->next = parent->child;
  parent->child = node;
  return zyn_cdb::ParseNode(gsv, tree, node, k);
}

// One descriptor against the children of parent, scanning from first.
int ParseDescriptor(Gsv* gsv, CDB* tree, CdbNode* parent, CdbNode* first, const CdbKwDesc* k) {
  bool found = false;
  for (CdbNode* n = first; n != nullptr; n = n->next) {
    if (n->name == nullptr || !SameName(gsv, n->name, k->name)) continue;
    if (Present(n)) {
      if ((n->flags & CDB_NODE_DEFAULT) && NextNamed(gsv, n, k->name) != nullptr) {
        // The later occurrence takes the default's place; the default leaves every lookup,
        // those by id included.
        n->name = nullptr;
        n->flags &= static_cast<uint16_t>(~CDB_NODE_PRESENT);
        continue;
      }
      found = true;
      if (k->flags & CDB_KW_FIRST) {
        SupersedeLater(gsv, n, k->name);
        return 0;
      }
      continue;
    }
    if ((k->flags & CDB_KW_FIRST) && LaterPresent(gsv, n, k->name)) {
      n->flags |= CDB_NODE_SUPERSEDED;
      return 0;
    }
    if (k->flags & CDB_KW_UNIQUE) {
      if (found || NextNamed(gsv, n, k->name) != nullptr)
        return Report(gsv, CDB_E_TWICE, k->name), -2;
    } else if (!(k->flags & CDB_KW_REPEAT)) {
      // Only the last occurrence counts; the ones before it lose their names.
      for (CdbNode* later = NextNamed(gsv, n, k->name); later != nullptr;
           later = NextNamed(gsv, n, k->name)) {
        n->name = nullptr;
        n = later;
      }
      if (Present(n)) {
        found = true;
        continue;
      }
    }
    if (zyn_cdb::ParseNode(gsv, tree, n, k) < 0) return -2;
    found = true;
  }
  if (found) return 0;
  if (k->flags & CDB_KW_REQUIRED) {
    if (parent->name == nullptr) return Report(gsv, CDB_E_REQUIRED_TOP, k->name), -2;
    return Report(gsv, CDB_E_REQUIRED, k->name, parent->name, static_cast<int>(parent->line)), -2;
  }
  if (k->flags & CDB_KW_DEFAULT) return MakeDefault(gsv, tree, parent, k);
  return 0;
}

int ParseLevel(Gsv* gsv, CDB* tree, CdbNode* parent, CdbSchema schema) {
  // Default nodes go to the head; scans keep starting at the first child of the start.
  CdbNode* first = parent->child;
  SchemaWalk walk(schema);
  for (const CdbKwDesc* k = walk.Next(); k != nullptr; k = walk.Next())
    if (ParseDescriptor(gsv, tree, parent, first, k) < 0) return -2;
  return 0;
}

int Position(Gsv* gsv, const CdbNode* n) {
  return Report(gsv, CDB_E_POSITION, Shown(n->file), static_cast<int>(n->line)), -2;
}

}  // namespace

namespace zyn_cdb {

const CdbKwDesc* FindDescriptor(Gsv* gsv, CdbSchema schema, const char* name) {
  SchemaWalk walk(schema);
  for (const CdbKwDesc* k = walk.Next(); k != nullptr; k = walk.Next())
    if (SameName(gsv, k->name, name)) return k;
  return nullptr;
}

int ParseNode(Gsv* gsv, CDB* tree, CdbNode* n, const CdbKwDesc* k) {
  if (n->count > k->most) {
    Report(gsv, CDB_E_MANY, Shown(k->name), static_cast<int>(k->most));
    return Position(gsv, n);
  }
  if (n->count < k->least) {
    Report(gsv, CDB_E_FEW, Shown(k->name), static_cast<int>(k->least));
    return Position(gsv, n);
  }
  for (int i = 0; i < n->count; ++i) {
    const CdbArgType* type = k->types != nullptr ? k->types[i] : nullptr;
    CdbArg& a = n->args[i];
    intptr_t value = 0;
    if (ParseArg(gsv, tree, type, a.raw, a.length, &value) < 0) return Position(gsv, n);
    a.value = value;
  }
  n->flags |= kPresentChanged;
  n->id = k->id;
  if (k->child != nullptr && ParseLevel(gsv, tree, n, k->child) < 0) return -2;
  if (k->flags & CDB_KW_ACCEPT) {
    for (CdbNode* c = n->child; c != nullptr; c = c->next) c->flags |= CDB_NODE_PRESENT;
  } else if (!(k->flags & CDB_KW_NOCHECK)) {
    for (CdbNode* c = n->child; c != nullptr; c = c->next) {
      if (Present(c)) continue;
      Report(gsv, CDB_E_UNKNOWN, Shown(c->name));
      return Position(gsv, c);
    }
  }
  return 0;
}

}  // namespace zyn_cdb

extern "C" {

ZYN_API int CDB_parse(Gsv* gsv, CDB* tree, CdbSchema schema) {
  if (tree == nullptr) return -2;
  if (tree->usage != nullptr) zyn_cdb::WriteUsage(gsv, tree, schema);
  return ParseLevel(gsv, tree, &tree->root, schema);
}

ZYN_API int CDB_parse_kw(Gsv* gsv, CDB* tree, CdbNode* node, CdbSchema schema) {
  if (tree == nullptr || node == nullptr || node->name == nullptr || schema == nullptr) return -2;
  for (CdbSchema s = schema; *s != nullptr && (*s)->name != nullptr; ++s)
    if (SameName(gsv, (*s)->name, node->name)) return zyn_cdb::ParseNode(gsv, tree, node, *s);
  return -2;
}

ZYN_API int CDB_warn_unparsed(Gsv* gsv, CDB* tree) {
  if (tree == nullptr) return 0;
  int any = 0;
  for (CdbNode* n = tree->root.child; n != nullptr; n = n->next) {
    if (n->name == nullptr || (n->flags & (CDB_NODE_PRESENT | CDB_NODE_SUPERSEDED))) continue;
    Report(gsv, CDB_E_UNPARSED, n->name);
    any = 1;
  }
  return any;
}

ZYN_API int CDB_readparse(Gsv* gsv, CDB** out, const char* file, int open_code, CdbSchema schema,
                          CdbNode** node, const char* section) {
  return CDB_readparse_aux(gsv, out, file, open_code, schema, node, section, 0);
}

ZYN_API int CDB_readparse_aux(Gsv* gsv, CDB** out, const char* file, int open_code,
                              CdbSchema schema, CdbNode** node, const char* section, int flags) {
  if (out != nullptr) *out = nullptr;
  if (node != nullptr) *node = nullptr;
  if (out == nullptr) return -2;
  CDB* tree = nullptr;
  if (CDB_create(gsv, &tree, file) < 0) return -2;
  bool ok = CDB_read(gsv, tree, file, open_code, nullptr, flags) == 0 &&
            CDB_parse(gsv, tree, schema) == 0;
  if (ok && node != nullptr) {
    *node = CDBN_get_childkw(gsv, &tree->root, section, 0);
    if (*node == nullptr) {
      if (!(flags & CDB_READ_QUIET)) {
        char kind[MSG_TEXT_SIZE];
        MSG_text_buf(gsv, open_code != 0 ? open_code : CDB_E_CONFIG_FILE, kind);
        Report(gsv, CDB_E_SECTION, kind, Shown(section));
      }
      ok = false;
    }
  }
  if (!ok) {
    if (node != nullptr) *node = nullptr;
    CDB_destroy(gsv, tree);
    return -2;
  }
  *out = tree;
  return 0;
}

}  // extern "C"
