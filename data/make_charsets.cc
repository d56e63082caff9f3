// Writes the character-set descriptions the installation ships: "utf8.cs", the multi-byte set
// UTF-8 with its characters and its maps into the single-byte sets, and "850.cs" and "8859.cs",
// which add to the built-in sets of those names their maps into UTF-8.
//
//   zyn_make_charsets FOLDER
//
// A build step runs it; the descriptions are data of the installation (its "common" folder).
//
// What the description format holds of UTF-8, and what it does not:
// - Characters ("nextchar"): every character of one to three bytes, U+0001 to U+FFFF without the
//   surrogates. The four-byte characters (U+10000 and up) are not listed: a description lists
//   characters one by one, and there are more than a million of them. Each of their bytes steps
//   as a byte the set does not know, and converts to one invalid character.
// - Maps from UTF-8: a table map takes sources of one or two bytes only, so a character of three
//   bytes (U+0800 and up: the euro sign, the typographic quotes and dashes, the box-drawing
//   characters of "850") has no counterpart and converts to the target's invalid character, one
//   for the whole character. Every character of one or two bytes that the target holds maps.
// - Maps into UTF-8 (from "850" and "8859"): targets of up to three bytes, so every byte of those
//   sets maps, box-drawing characters and the euro sign included.
// - The maps into "437" and "mac1" are there because a set made from a description starts as a
//   copy of the default set, whose maps to those sets read one-byte text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Unicode of the bytes 0x80 to 0xFF of each single-byte set. "8859" is ISO 8859-1 for 0xA0 to
// 0xFF; for 0x80 to 0x9F it holds the characters the built-in "8859" tables give those bytes
// (the Windows Latin-1 ones), and the control character of the same number where there is none.
const uint16_t k850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};
const uint16_t k8859Low[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
const uint16_t k437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
const uint16_t kMac1[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// The Unicode of byte b of a single-byte set whose upper half is high (b >= 1).
uint32_t Unicode(const uint16_t* high, int b) {
  return b < 0x80 ? static_cast<uint32_t>(b) : high[b - 0x80];
}

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// A quoted argument: control characters, the quote and the backslash as escapes, any other byte
// as it is (so the file reads as UTF-8).
std::string Quoted(const std::string& bytes) {
  std::string s = "\"";
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char e[8];
      snprintf(e, sizeof e, "\\x%02x", c);
      s += e;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "\"";
}

// The big-endian number of a character's bytes: the order a map's entries must follow.
uint32_t Code(const std::string& bytes) {
  uint32_t code = 0;
  for (unsigned char c : bytes) code = (code << 8) | c;
  return code;
}

// "mtable" from UTF-8 into one single-byte set: every character of one or two bytes it holds.
void MapFromUtf8(FILE* f, const char* target, const uint16_t* high) {
  std::vector<std::pair<uint32_t, std::string>> entries;  // code, line
  for (int b = 1; b < 256; ++b) {
    std::string source = Utf8(Unicode(high, b));
    if (source.size() > 2) continue;
    std::string byte(1, static_cast<char>(b));
    entries.emplace_back(Code(source), "    map: " + Quoted(source) + " " + Quoted(byte) + "\n");
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  fprintf(f, "  mtable: \"%s\" singlebyte\n  {\n", target);
  for (const auto& e : entries) fputs(e.second.c_str(), f);
  fputs("  }\n", f);
}

// "mtable" from a single-byte set into UTF-8: every byte.
void MapToUtf8(FILE* f, const uint16_t* high) {
  fputs("  mtable: \"utf8\" multibyte\n  {\n", f);
  for (int b = 1; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    fprintf(f, "    map: %s %s\n", Quoted(byte).c_str(), Quoted(Utf8(Unicode(high, b))).c_str());
  }
  fputs("  }\n", f);
}

FILE* Open(const std::string& folder, const char* name) {
  std::string path = folder + "/" + name;
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) perror(path.c_str());
  return f;
}

bool Close(FILE* f) {
  bool ok = ferror(f) == 0;
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  uint16_t k8859[128];
  for (int i = 0; i < 128; ++i) k8859[i] = static_cast<uint16_t>(i < 32 ? k8859Low[i] : 0x80 + i);

  FILE* f = Open(folder, "utf8.cs");
  if (f == nullptr) return 1;
  fputs(
      "$control: 1\n"
      "# UTF-8: the characters of one to three bytes, and maps into the single-byte sets.\n"
      "# Written by zyn_make_charsets; its source says what the format cannot hold.\n"
      "charset:\n{\n"
      "  type: multibyte\n"
      "  major-version: 1\n"
      "  minor-version: 0\n"
      "  # What a character without a counterpart becomes in a single-byte set (their own\n"
      "  # invalid character).\n"
      "  invalid: \"\\xff\"\n"
      "  nextchar:\n  {\n",
      f);
  for (uint32_t cp = 1; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;  // surrogates are no characters of UTF-8
    fprintf(f, "    char: %s\n", Quoted(Utf8(cp)).c_str());
  }
  fputs("  }\n", f);
  MapFromUtf8(f, "850", k850);
  MapFromUtf8(f, "8859", k8859);
  MapFromUtf8(f, "437", k437);
  MapFromUtf8(f, "mac1", kMac1);
  fputs("}\n", f);
  if (!Close(f)) return 1;

  const struct {
    const char* file;
    const char* name;
    const uint16_t* high;
  } sets[] = {{"850.cs", "850", k850}, {"8859.cs", "8859", k8859}};
  for (const auto& s : sets) {
    f = Open(folder, s.file);
    if (f == nullptr) return 1;
    fprintf(f,
            "$control: 1\n"
            "# The built-in set \"%s\" and its map into UTF-8.\n"
            "# Written by zyn_make_charsets.\n"
            "charset:\n{\n",
            s.name);
    MapToUtf8(f, s.high);
    fputs("}\n", f);
    if (!Close(f)) return 1;
  }
  return 0;
}
