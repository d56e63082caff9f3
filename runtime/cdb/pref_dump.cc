// Writing preferences back into the preference file.
//
// The file is copied line by line into a temporary file beside it; every line a modified value
// came from is replaced by the value's new text (a quoted value may continue over several lines,
// and all of them go), new preferences go before the "$$" line, and the temporary file is then
// renamed over the old one (the rename replaces it in one step and flushes the folder). On any
// failure the temporary file is deleted and the old file stays as it was. After a write-back the
// nodes read from the file carry the line numbers of the new file, so a second write-back in the
// same session replaces the right lines again.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/ostr.h>
#include <zyn/pref.h>
#include <zyn/txtfile.h>
#include "runtime/cdb/cdb_internal.h"

namespace {

using zyn_cdb::Report;

constexpr uint32_t kNoLine = 65535;  // a preference that did not come from the file

struct Record {
  CdbNode* node;
  const CdbKwDesc* descriptor;
  uint32_t line;       // first line in the file, or kNoLine
  uint32_t last_line;  // last line in the file
  std::string text;    // the node as written
  uint32_t new_line = 0;
};

bool FromFile(const PrefPkg* set, const CdbNode* n) {
  return n->origin == CDB_ORIGIN_MAIN && set->file_tag != nullptr && n->file == set->file_tag;
}

const CdbKwDesc* Descriptor(Gsv* gsv, const PrefPkg* set, const char* name) {
  for (CdbSchema schema : set->schemas) {
    if (schema == nullptr) break;
    if (const CdbKwDesc* k = zyn_cdb::FindDescriptor(gsv, schema, name)) return k;
  }
  return nullptr;
}

// The node's text as CDB_dump_kw writes it, with the stamp.
bool Render(Gsv* gsv, CDB* tree, Record& r) {
  char* buffer = nullptr;
  int length = 0;  // growable
  OstrStream* s = nullptr;
  if (OSTR_BUF_create(gsv, &s, &buffer, &length) < 0) return false;
  bool ok = CDB_dump_kw(gsv, tree, r.node, r.descriptor, s, 0, 1) == 0;
  if (ok && buffer != nullptr) r.text.assign(buffer, static_cast<size_t>(length));
  OSTR_destroy(gsv, s);
  return ok && !r.text.empty();
}

uint32_t Lines(const std::string& text) {
  return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

bool StartsWithEnd(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  return line[0] == '$' && line[1] == '$';
}

// Moves the line numbers of every node read from the file to the new file.
void Renumber(const PrefPkg* set, CdbNode* first, const std::map<uint32_t, uint32_t>& moved) {
  for (CdbNode* n = first; n != nullptr; n = n->next) {
    if (FromFile(set, n)) {
      auto at = moved.find(n->line);
      auto last = moved.find(n->last_line);
      if (at != moved.end()) n->line = at->second;
      if (last != moved.end()) n->last_line = last->second;
    }
    Renumber(set, n->child, moved);
  }
}

struct Writer {
  Gsv* gsv;
  OstrStream* out;
  uint32_t count = 0;  // lines written
  bool ok = true;
  void Put(const std::string& text) {
    if (ok && OSTR_putchars(gsv, out, text.data(), static_cast<int>(text.size())) < 0) ok = false;
    count += Lines(text);
  }
};

}  // namespace

extern "C" {

ZYN_API int PREF_dump(Gsv* gsv, int force) {
  PrefPkg* set = gsv != nullptr ? gsv->prefs : nullptr;
  if (set == nullptr || set->fname[0] == '\0') return -2;
  CDB* tree = set->tree;
  if (!force) {
    uint32_t date = 0;
    IO_filekdate(gsv, set->fname, &date);
    if (date != set->date) return Report(gsv, PREF_E_CHANGED, set->fname), 1;
  }

  std::vector<Record> records;
  for (CdbNode* n = tree->root.child; n != nullptr; n = n->next) {
    if (!(n->flags & CDB_NODE_PRESENT) || !(n->flags & CDB_NODE_MODIFIED) || n->child != nullptr ||
        n->name == nullptr)
      continue;
    const CdbKwDesc* k = Descriptor(gsv, set, n->name);
    if (k == nullptr) continue;
    const bool here = FromFile(set, n);
    records.push_back(Record{n, k, here ? n->line : kNoLine, here ? n->last_line : kNoLine, {}});
  }
  if (records.empty()) return Report(gsv, PREF_E_NOTHING), -2;
  for (Record& r : records)
    if (!Render(gsv, tree, r)) return -2;
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return a.line < b.line; });

  TxtFile* in = nullptr;
  if (TxtFileNew(gsv, &in, set->fname) < 0) return -2;
  const char* tmp_name = IO_gentmp_nextto(gsv, set->fname);
  const std::string tmp = tmp_name != nullptr ? tmp_name : "";
  OstrStream* out = nullptr;
  if (tmp.empty() || OSTR_FILE_create(gsv, &out, tmp.c_str(), 0) < 0) {
    TxtFileFree(in);
    return -2;
  }

  Writer w{gsv, out};
  std::map<uint32_t, uint32_t> moved;  // old line -> new line, for lines copied as they were
  size_t next = 0;
  uint32_t old_line = 0;
  uint32_t skip_to = 0;  // lines up to this one belong to a replaced value
  bool end_seen = false;
  auto write = [&](Record& r) {
    r.new_line = w.count + 1;
    w.Put(r.text);
  };
  const char* line = nullptr;
  int32_t length = 0;
  while (w.ok && TxtFileRead(in, &line, &length) == 0) {
    ++old_line;
    if (old_line <= skip_to) continue;
    if (!end_seen && StartsWithEnd(line)) {
      end_seen = true;
      while (next < records.size()) write(records[next++]);
    }
    if (next < records.size() && records[next].line == old_line) {
      Record& r = records[next++];
      write(r);
      skip_to = r.last_line > old_line ? r.last_line : old_line;
      continue;
    }
    moved[old_line] = w.count + 1;
    w.Put(std::string(line, static_cast<size_t>(length)) + "\n");
  }
  while (next < records.size()) write(records[next++]);
  TxtFileFree(in);
  const bool closed = OSTR_destroy(gsv, out) == 0;
  if (!w.ok || !closed || IO_rename(gsv, tmp.c_str(), set->fname) < 0) {
    IO_delete(gsv, tmp.c_str(), 0);
    return -2;
  }

  // The tree follows the new file.
  Renumber(set, tree->root.child, moved);
  for (Record& r : records) {
    r.node->origin = CDB_ORIGIN_MAIN;
    r.node->file = set->file_tag;
    r.node->line = r.new_line;
    r.node->last_line = r.new_line + Lines(r.text) - 1;
  }
  IO_filekdate(gsv, set->fname, &set->date);
  return 0;
}

}  // extern "C"
