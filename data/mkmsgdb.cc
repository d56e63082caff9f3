// mkmsgdb: writes the message database of an installation from the one message table.
//
//   mkmsgdb <folder>
//
// writes <folder>/common/english/zyn20.rsd (the packed database) and beside it its descriptor
// zyn20msg.ddd. The database has one table "msg" with a variable-width field for every letter and
// number of a code ("E0" to "EF", "M0" to "MF"): record 0 of a field holds its title, record
// group + 1 the group entry (the group's label, a zero byte and the decimal number of the record
// where its texts begin) and the texts follow, one record per index. Every code of the table that
// has a text is written, except the built-in and special codes, whose texts the library carries.
//
// The database is made under a temporary name and renamed over the old one when it is whole, so
// an interrupted build never leaves half a database; the folder's zyn20.rsd (an empty one at
// first) is what the session started here finds as its installation.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <zyn/zyn.h>

namespace {

struct Row {
  const char* name;
  int code;
  const char* text;
};

const Row kRows[] = {
#define ZYN_MSG(name, cls, code, text) {#name, (code), (text)},
#include <zyn/messages.def>
#undef ZYN_MSG
};

constexpr int kFirstText = 33;  // records 1 to 32 are the group entries
constexpr int kIndexes = 64;    // indexes of a group

// The field ("E0" ...), group and index of a code.
struct Place {
  std::string field;
  int group;
  int index;
};

Place PlaceOf(int code) {
  const uint16_t u = static_cast<uint16_t>(code);
  char field[3] = {(u & 0x8000) ? 'E' : 'M', "0123456789ABCDEF"[(u >> 11) & 15], '\0'};
  return {field, (u >> 6) & 31, u & 63};
}

std::string Descriptor() {
  std::string d =
      "# The message database of an installation (one table, one field a code letter\n"
      "# and number); written by mkmsgdb from the message table.\n"
      "$control: 1\ndescriptor:\n{\n  data-table: msg\n  {\n";
  for (char letter : {'E', 'M'})
    for (int n = 0; n < 16; ++n)
      d += std::string("    varwidth: ") + letter + "0123456789ABCDEF"[n] + " txt\n";
  return d + "  }\n}\n$$\n";
}

int failures = 0;
bool writing = false;  // start-up's own reports (the old database unreadable) do not count

void Handler(Gsv*, uintptr_t, int cls, int, const char*, const char* text) {
  if (writing && cls >= MCLASS_FATAL && cls <= MCLASS_WARNING) {
    fprintf(stderr, "mkmsgdb: %s\n", text);
    if (cls != MCLASS_WARNING) ++failures;
  }
}

bool Write(Gsv* gsv, KdbHandle* h, const std::string& field, int32_t record,
           const std::string& text) {
  return KDBN_write_entry(gsv, h, field.c_str(), record, text.c_str(),
                          static_cast<int32_t>(text.size() + 1)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mkmsgdb <installation folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path folder = root / "common" / "english";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string db = (folder / "zyn20.rsd").string();
  const std::string fresh = db + ".new";
  const std::string cls = (folder / "zyn20msg.ddd").string();
  // Start-up looks for the database as the installation's marker.
  if (!std::filesystem::exists(db)) std::ofstream(db, std::ios::binary);
  std::filesystem::remove(fresh, ec);
  std::ofstream(cls, std::ios::binary) << Descriptor();

  // The texts by field, group and index; the labels of the groups.
  struct Field {
    std::map<int, std::map<int, std::string>> texts;  // group -> index -> text
    std::map<int, std::set<std::string>> labels;      // group -> name prefixes
  };
  std::map<std::string, Field> fields;
  for (const Row& r : kRows) {
    if (r.text == nullptr || (r.code >= 0 && r.code <= MSG_BUILTIN_COUNT) ||
        (r.code >= MSG_S_FORMAT_ALT && r.code < 0))
      continue;
    const Place p = PlaceOf(r.code);
    fields[p.field].texts[p.group][p.index] = r.text;
    const std::string name = r.name;
    fields[p.field].labels[p.group].insert(name.substr(0, name.find('_')));
  }

  UtlInitBlock init{};
  init.debug_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  init.handler = Handler;
  init.skip_prefs = 1;
  const std::string home = (root / "common").string();
  init.home_dir = home.c_str();
  Gsv* gsv = nullptr;
  if (UTL_init(&gsv, nullptr, nullptr, 0, &init) != 0 || gsv == nullptr) {
    fprintf(stderr, "mkmsgdb: the session does not start\n");
    return 1;
  }
  writing = true;
  KdbHandle* h = nullptr;
  bool ok = KDB_open_create(gsv, &h, fresh.c_str(), 0, 0, cls.c_str()) == 0;
  for (auto it = fields.begin(); ok && it != fields.end(); ++it) {
    const std::string& field = it->first;
    const Field& f = it->second;
    ok = Write(gsv, h, field, 0, (field[0] == 'E' ? "Errors " : "Notices ") + field.substr(1));
    // Each group used gets the 64 records of its indexes, so that a code the group has no text
    // for reads an empty record, never a text of the next group.
    std::map<int, int> start;
    int next = kFirstText;
    for (const auto& [group, texts] : f.texts) {
      start[group] = next;
      next += kIndexes;
    }
    for (int g = 0; g < 32 && ok; ++g) {
      std::string entry;
      if (start.count(g)) {
        // The label names the package of the group's codes; a group that several share has
        // none.
        const std::set<std::string>& prefixes = f.labels.at(g);
        const std::string label = prefixes.size() == 1 ? *prefixes.begin() : "";
        entry = label + std::string(1, '\0') + std::to_string(start[g]);
      }
      ok = KDBN_write_entry(gsv, h, field.c_str(), g + 1, entry.data(),
                            static_cast<int32_t>(entry.size() + 1)) == 0;
    }
    for (int32_t r = kFirstText; r < next && ok; ++r) {
      std::string text;
      for (const auto& [group, texts] : f.texts) {
        auto t = texts.find(r - start[group]);
        if (r >= start[group] && t != texts.end()) text = t->second;
      }
      ok = Write(gsv, h, field, r, text);
    }
  }
  if (h != nullptr && KDB_destroy(gsv, h) != 0) ok = false;
  UTL_destroy(gsv, ok ? 0 : 1);
  if (!ok || failures > 0) {
    std::filesystem::remove(fresh, ec);
    fprintf(stderr, "mkmsgdb: %s was not written\n", db.c_str());
    return 1;
  }
  std::filesystem::rename(fresh, db, ec);
  if (ec) {
    fprintf(stderr, "mkmsgdb: %s cannot be renamed to %s\n", fresh.c_str(), db.c_str());
    return 1;
  }
  return 0;
}
