// The preference set: its tree, the preference file, the registered schemas, and reading and
// setting preferences by name or id.
#include <cstring>

#include <zyn/pref.h>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include "runtime/cdb/cdb_internal.h"

namespace {

using zyn_cdb::kNoMemory;
using zyn_cdb::Report;

// Used by PREF_read when the caller gives a null or empty file name.
constexpr const char kDefaultFile[] = "defaults";

// Null until PREF_create has succeeded and again after PREF_destroy, so the functions built on it
// must cope with a missing set.
PrefPkg* Set(Gsv* gsv) {
  return gsv != nullptr ? gsv->prefs : nullptr;
}

CDB* Tree(Gsv* gsv) {
  PrefPkg* set = Set(gsv);
  return set != nullptr ? set->tree : nullptr;
}

CdbNode* Root(Gsv* gsv) {
  CDB* tree = Tree(gsv);
  return tree != nullptr ? &tree->root : nullptr;
}

bool Present(const CdbNode* n) {
  return (n->flags & CDB_NODE_PRESENT) != 0;
}

// The first present top-level node with exactly that id.
CdbNode* ById(Gsv* gsv, int id) {
  // Nodes take their id from the descriptor when parsed, hence the test for presence. If several
  // nodes share an id, the first in list order wins.
  CdbNode* root = Root(gsv);
  for (CdbNode* n = root != nullptr ? root->child : nullptr; n != nullptr; n = n->next)
    if (Present(n) && n->id == id) return n;
  return nullptr;
}

// Counts arguments from 1, so i = 1 reads args[0]. With two arguments, i = 0 or i = 3 gives 0,
// which a caller can't tell from a stored 0.
intptr_t Value(CdbNode* n, int i) {
  if (n == nullptr || i < 1 || i > n->count || n->args == nullptr) return 0;
  return n->args[i - 1].value;
}

const char* Raw(CdbNode* n) {
  if (n == nullptr || n->count < 1 || n->args == nullptr) return nullptr;
  return n->args[0].raw;
}

// The node of that name, or a new one at the head of the top level.
CdbNode* FindOrAdd(Gsv* gsv, const char* name, bool* added) {
  *added = false;
  // The lookup comes first so that setting a known preference changes its node instead of adding a
  // second one with the same name.
  CdbNode* n = PREF_get_kw(gsv, name);
  if (n != nullptr) return n;
  CDB* tree = Tree(gsv);
  if (tree == nullptr || name == nullptr) return nullptr;
  *added = true;
  return CDB_add_childkw(gsv, tree, &tree->root, nullptr, name, 0);
}

constexpr uint16_t kChangedModified = CDB_NODE_CHANGED | CDB_NODE_MODIFIED;

}  // namespace

extern "C" ZYN_API const char PREF_data_path[] = "data_path";

extern "C" {

// A second call finds the set and returns 0 without touching it. The set is stored in gsv only
// once its tree exists, so other functions never see a half-built one.
ZYN_API int PREF_create(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->prefs != nullptr) return 0;
  auto* set = static_cast<PrefPkg*>(HEAP_alloc(gsv, nullptr, sizeof(PrefPkg), HEAP_NO_COLOR));
  if (set == nullptr) return Report(gsv, kNoMemory);
  // The zeros matter: an empty fname makes PREF_dump refuse to run before a read, and null schema
  // slots mark the end of the registered ones.
  memset(static_cast<void*>(set), 0, sizeof *set);
  int rc = CDB_create(gsv, &set->tree, "cdb_pref");
  if (rc < 0) {
    HEAP_free(gsv, nullptr, set);
    return rc;
  }
  gsv->prefs = set;
  // The variable templates below this package look preferences up through the hook.
  gsv->hooks.pref_value = PREF_get_value_string;
  return 0;
}

ZYN_API int PREF_destroy(Gsv* gsv) {
  PrefPkg* set = Set(gsv);
  if (set == nullptr) return 0;
  // The hook is cleared before the tree goes, so that no template lookup can reach a tree being
  // destroyed. Clearing gsv->prefs at the end makes a repeated call harmless and lets PREF_create
  // start anew.
  gsv->hooks.pref_value = nullptr;
  CDB_destroy(gsv, set->tree);
  HEAP_free(gsv, nullptr, set);
  gsv->prefs = nullptr;
  return 0;
}

ZYN_API CDB* PREF_cdb(Gsv* gsv) {
  return Tree(gsv);
}

ZYN_API const char* PREF_fname(Gsv* gsv) {
  PrefPkg* set = Set(gsv);
  return set != nullptr ? set->fname : nullptr;
}

ZYN_API int PREF_read(Gsv* gsv, const char* file, const char* const* definitions) {
  PrefPkg* set = Set(gsv);
  if (set == nullptr) return -2;
  const char* name = (file != nullptr && file[0] != '\0') ? file : kDefaultFile;
  const size_t n = strlen(name);
  // Equality is refused too, because the terminating zero needs the last byte. The set's earlier
  // file name is still intact at this point.
  if (n >= sizeof set->fname) {
    // The name is written back to later: it is refused rather than cut.
    char kind[MSG_TEXT_SIZE];
    MSG_text_buf(gsv, PREF_E_FILE, kind);
    return Report(gsv, CDB_E_OPEN, kind), -2;
  }
  memcpy(set->fname, name, n + 1);
  // The date is taken before the file is read. A change made between the two steps then shows up
  // as a different date in PREF_dump, which would miss it if the order were reversed.
  IO_filekdate(gsv, set->fname, &set->date);
  int rc = CDB_read(gsv, set->tree, set->fname, PREF_E_FILE, definitions, 0);
  // PREF_dump compares this pointer with each node's file to tell which preferences came from the
  // preference file and so have lines to replace.
  set->file_tag = set->tree->main_file;
  return rc;
}

ZYN_API int PREF_parse(Gsv* gsv, CdbSchema schema) {
  PrefPkg* set = Set(gsv);
  if (set == nullptr) return -2;
  int slot = 0;
  // Stops at the same schema or at the first empty slot. With A and B registered, B again reuses
  // slot 1 and C takes slot 2, so repeated parsing does not use up the table. PREF_dump later
  // searches these slots for descriptors.
  while (slot < PREF_MAX_SCHEMAS && set->schemas[slot] != nullptr && set->schemas[slot] != schema)
    ++slot;
  if (slot == PREF_MAX_SCHEMAS) return Report(gsv, PREF_E_SCHEMAS), -2;
  set->schemas[slot] = schema;
  return CDB_parse(gsv, set->tree, schema);
}

// ---- Reading ----

ZYN_API CdbNode* PREF_get_kw(Gsv* gsv, const char* name) {
  if (name == nullptr) return nullptr;
  return CDBN_get_childkw(gsv, Root(gsv), name, 0);
}

ZYN_API CdbNode* PREF_get_kwc(Gsv* gsv, int id) {
  return ById(gsv, id);
}

// A node made from a schema's default text counts as absent here, so a caller can tell a real
// setting from a default.
ZYN_API CdbNode* PREF_get_kw_not_defval(Gsv* gsv, const char* name) {
  CdbNode* n = PREF_get_kw(gsv, name);
  return n != nullptr && !(n->flags & CDB_NODE_DEFAULT) ? n : nullptr;
}

// Reading clears the mark: the first call after a change returns 2, and the next returns 0 until
// the preference is changed again.
ZYN_API int PREF_get_changed(Gsv* gsv, const char* name) {
  CdbNode* n = PREF_get_kw(gsv, name);
  if (n == nullptr || !(n->flags & CDB_NODE_CHANGED)) return 0;
  n->flags &= static_cast<uint16_t>(~CDB_NODE_CHANGED);
  return 2;
}

ZYN_API intptr_t PREF_get_value(Gsv* gsv, const char* name) {
  return Value(PREF_get_kw(gsv, name), 1);
}

ZYN_API intptr_t PREF_get_valuec(Gsv* gsv, int id) {
  return Value(ById(gsv, id), 1);
}

ZYN_API intptr_t PREF_get_valuei(Gsv* gsv, const char* name, int i) {
  return Value(PREF_get_kw(gsv, name), i);
}

ZYN_API intptr_t PREF_get_valueic(Gsv* gsv, int id, int i) {
  return Value(ById(gsv, id), i);
}

ZYN_API const char* PREF_get_value_string(Gsv* gsv, const char* name) {
  return Raw(PREF_get_kw(gsv, name));
}

ZYN_API const char* PREF_get_value_stringc(Gsv* gsv, int id) {
  return Raw(ById(gsv, id));
}

// Link is the head of a record whose remaining bytes belong to the caller, so record_size must
// cover at least its two pointers. A null parent means the top level. Null is returned both when
// nothing matches and on failure.
ZYN_API void* PREF_collect_kwlinks(Gsv* gsv, const char* name, int record_size, CdbNode* parent) {
  struct Link {
    Link* next;
    CdbNode* node;
  };
  CDB* tree = Tree(gsv);
  if (tree == nullptr || record_size < static_cast<int>(sizeof(Link))) return nullptr;
  if (parent == nullptr) parent = &tree->root;
  Link* head = nullptr;
  Link** tail = &head;
  for (CdbNode* n = parent->child; n != nullptr; n = n->next) {
    if (!Present(n) || n->name == nullptr || !zyn_cdb::SameName(gsv, n->name, name)) continue;
    auto* link = static_cast<Link*>(CDB_alloc(gsv, tree, static_cast<uint32_t>(record_size)));
    if (link == nullptr) {
      // Gives back the records built so far, so the caller gets the full list or nothing.
      while (head != nullptr) {
        Link* next = head->next;
        CDB_free(gsv, tree, head);
        head = next;
      }
      return nullptr;
    }
    link->node = n;
    *tail = link;
    // Appending through the tail pointer keeps the records in tree order.
    tail = &link->next;
  }
  return head;
}

// ---- Setting ----

ZYN_API int PREF_set_value(Gsv* gsv, const char* name, intptr_t value) {
  CDB* tree = Tree(gsv);
  bool added = false;
  CdbNode* n = FindOrAdd(gsv, name, &added);
  // The count passed is one more than the number of arguments, so 2 stands for a single value;
  // PREF_set_valuei likewise passes n + 1.
  if (n == nullptr || CDB_set_argct(gsv, tree, n, 2) < 0) return -2;
  CDB_set_argval(gsv, tree, n, 1, value);
  n->flags |= kChangedModified;
  // Once set, the preference is no longer a default, so PREF_get_kw_not_defval returns it.
  n->flags &= static_cast<uint16_t>(~CDB_NODE_DEFAULT);
  return 0;
}

ZYN_API int PREF_set_string(Gsv* gsv, const char* name, const char* text) {
  CDB* tree = Tree(gsv);
  if (tree == nullptr) return -2;
  // Copied before the node is touched, so if this fails the preference keeps its old value. A null
  // text is stored as an empty one.
  char* copy = CDB_strcpy(gsv, tree, text != nullptr ? text : "");
  if (copy == nullptr || PREF_set_value(gsv, name, reinterpret_cast<intptr_t>(copy)) < 0) return -2;
  // The raw text follows the value, so readers of the text see the new setting too.
  CdbNode* n = PREF_get_kw(gsv, name);
  n->args[0].raw = copy;
  n->args[0].length = static_cast<uint16_t>(strlen(copy));
  return 0;
}

// n is the total number of arguments and counts only when the node is new or has none. A node that
// already has two keeps them, so i = 3 fails whatever n says.
ZYN_API int PREF_set_valuei(Gsv* gsv, const char* name, int i, int n, intptr_t value) {
  CDB* tree = Tree(gsv);
  bool added = false;
  CdbNode* node = FindOrAdd(gsv, name, &added);
  if (node == nullptr) return -2;
  if ((added || node->count == 0) && CDB_set_argct(gsv, tree, node, n + 1) < 0) return -2;
  if (i < 1 || i > node->count) return -2;
  CDB_set_argval(gsv, tree, node, i, value);
  node->flags |= kChangedModified;
  return 0;
}

// A result of 1 does not promise that PREF_dump will write something, as that also needs a
// registered descriptor and a node without a block.
ZYN_API int PREF_modified_test(Gsv* gsv) {
  CdbNode* root = Root(gsv);
  for (CdbNode* n = root != nullptr ? root->child : nullptr; n != nullptr; n = n->next)
    if (Present(n) && (n->flags & CDB_NODE_MODIFIED)) return 1;
  return 0;
}

// PREF_dump leaves the marks set after writing, so without this call a later dump writes the same
// preferences again.
ZYN_API int PREF_modified_clear(Gsv* gsv) {
  CdbNode* root = Root(gsv);
  if (root == nullptr) return -2;
  for (CdbNode* n = root->child; n != nullptr; n = n->next)
    if (Present(n)) n->flags &= static_cast<uint16_t>(~CDB_NODE_MODIFIED);
  return 0;
}

// Switching on also marks the node as changed, so PREF_get_changed reports it. Switching off
// leaves that mark alone.
ZYN_API int PREF_modified_setkw(Gsv*, CdbNode* node, int on) {
  if (node == nullptr) return -2;
  if (on)
    node->flags |= kChangedModified;
  else
    node->flags &= static_cast<uint16_t>(~CDB_NODE_MODIFIED);
  return 0;
}

}  // extern "C"
