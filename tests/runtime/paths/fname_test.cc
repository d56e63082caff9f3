// File names: normalisation, import and export, joining, parents, extensions and relative
// names, through the exported object and text operations.
#include <zyn/fname.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <zyn/io.h>
#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

// Every name a test makes through these helpers becomes a std::string, so names compare by value
// and no FileName is left to delete by hand.
class FileNames : public zyn_test::SessionTest {
 protected:
  // Takes ownership of f. The text is copied before the delete, because it may live inside the
  // object. A null result becomes "<null>", so an operation that failed shows up as an ordinary
  // mismatch.
  std::string Text(FileName* f) {
    std::string s = f ? FileNameText(f) : "<null>";
    FileNameDelete(f);
    return s;
  }
  std::string New(const char* text) { return Text(FileNameNew(gsv, text)); }
};

struct Case {
  const char* in;
  const char* out;
};

TEST_F(FileNames, NormalisationTable) {
  // A ".." removes the name before it: "a/b/../../c" loses b, then a, and leaves "c". With no name
  // left to remove, a relative name keeps the ".." and an absolute one drops it. An emptied name
  // becomes "." or "/". Dots count just when they are a whole segment, so ".../a" and "a..b/c."
  // stay.
  const Case cases[] = {
      {"a//b/./c/", "a/b/c"}, {"a/../b", "b"},     {"/../a", "/a"},
      {"../a", "../a"},       {"a/..", "."},       {"/", "/"},
      {"a/.", "a"},           {"/.", "/"},         {"./a", "a"},
      {"./.", "."},           {".", "."},          {"", "."},
      {"a/b/../../c", "c"},   {"a/b/../c", "a/c"}, {"/a/..", "/"},
      {"../..", "../.."},     {"a/./b/./", "a/b"}, {"///x", "/x"},
      {"/./..", "/"},         {"a/b/..", "a"},     {"..", ".."},
      {"../a/../b", "../b"},  {".../a", ".../a"},  {"a..b/c.", "a..b/c."},
  };
  for (const Case& c : cases) EXPECT_EQ(New(c.in), c.out) << "in: " << c.in;
}

TEST_F(FileNames, BackslashAndColonAreOrdinaryCharacters) {
  // No drive letters on this platform, and `\` separates nothing.
  EXPECT_EQ(New("C:/x/../y"), "C:/y");
  EXPECT_FALSE(IO_is_abs(gsv, "C:"));
  EXPECT_EQ(New("a/b:c"), "a/b:c");
  char out[IO_NAME_SIZE];
  ASSERT_NE(IO_fname_import(gsv, "a\\b\\\\c", out), nullptr);
  EXPECT_STREQ(out, "a\\b\\\\c");
  // Runs of slashes fold into one, while the doubled backslash above came through unchanged.
  ASSERT_NE(IO_fname_import(gsv, "a///b//c", out), nullptr);
  EXPECT_STREQ(out, "a/b/c");
}

TEST_F(FileNames, HostsAndUrls) {
  // The ".." removes "share" but cannot climb into the host. The object keeps host and path apart
  // ("srv" and "/f"), and FileNameText joins them again.
  FileName* f = FileNameImport(gsv, "//srv/share/../f");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->host, "srv");
  EXPECT_STREQ(f->text, "/f");
  EXPECT_STREQ(FileNameText(f), "//srv/f");
  char* exported = FileNameExport(f);
  EXPECT_STREQ(exported, "//srv/f");
  // The exported string is given back together with its object, so this has to come before
  // FileNameDelete.
  FileNameExportFree(f, exported);
  FileNameDelete(f);

  f = FileNameNew(gsv, "ab://h/p/../q");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->form, static_cast<uint32_t>(FN_FORM_URL));
  EXPECT_STREQ(f->scheme, "ab");
  EXPECT_STREQ(FileNameText(f), "ab://h/q");
  EXPECT_TRUE(IO_is_abs(gsv, "ab://h/q"));
  FileNameDelete(f);
  // A one-letter scheme is no URL: a plain name.
  EXPECT_EQ(New("x://y"), "x:/y");
}

TEST_F(FileNames, SegmentsAfterNormalisation) {
  // The first ".." cancels a, the second has nothing to cancel and stays, and the closing slash
  // goes: "../b/c".
  FileName* f = FileNameNew(gsv, "a//../../b/c/");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->text, "../b/c");
  const uint16_t kinds[] = {FN_SEG_PARENT, FN_SEG_SEP,  FN_SEG_NAME,
                            FN_SEG_SEP,    FN_SEG_NAME, FN_SEG_END};
  ASSERT_EQ(f->count, 5);
  size_t total = 0;
  // The count of 5 leaves out the end marker, so the loop runs one step further to check it. Its
  // length is not added: 2 + 1 + 1 + 1 + 1 = 6, the length of "../b/c".
  for (int k = 0; k <= f->count; ++k) {
    EXPECT_EQ(f->segments[k].kind, kinds[k]) << k;
    if (k < f->count) total += f->segments[k].length;
  }
  EXPECT_EQ(total, strlen(f->text));
  EXPECT_GE(f->capacity, 8);
  FileNameDelete(f);
}

TEST_F(FileNames, ExportPutsBackATrailingSeparator) {
  char out[IO_NAME_SIZE] = "untouched";
  // FileNameNew would give "a/b" here; the export keeps the separator that the caller wrote.
  EXPECT_STREQ(IO_fname_export(gsv, "a/b/", out), "a/b/");
  EXPECT_STREQ(IO_fname_export(gsv, "a//b", out), "a/b");
  EXPECT_STREQ(IO_fname_export(gsv, "/", out), "/");
  EXPECT_STREQ(IO_fname_export(gsv, "", out), "");  // never the current directory
  EXPECT_STREQ(IO_fname_import(gsv, "", out), "");
  // Too long for the buffer: refused, the buffer as it was.
  strcpy(out, "untouched");
  std::string longname(300, 'n');
  EXPECT_EQ(IO_fname_export(gsv, longname.c_str(), out), nullptr);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(IO_fname_import(gsv, longname.c_str(), out), nullptr);
  EXPECT_STREQ(out, "untouched");
  // Collapsing can make a long name fit.
  std::string spread = "a" + std::string(300, '/') + "b";
  // The 302 characters shrink to three, so the limit applies to the normalised name and not to the
  // input.
  EXPECT_STREQ(IO_fname_import(gsv, spread.c_str(), out), "a/b");
}

TEST_F(FileNames, FixupInPlace) {
  char text[IO_NAME_SIZE] = "x/./y//z/";
  EXPECT_EQ(IO_fname_fixup(gsv, text), text);
  // Unlike the export, the fixup does not put the trailing separator back.
  EXPECT_STREQ(text, "x/y/z");
  char same[IO_NAME_SIZE] = "q/..//r";
  EXPECT_STREQ(IO_fname_import(gsv, same, same), "r");  // in and out may be one buffer
  EXPECT_EQ(IO_fname_fixup(gsv, nullptr), nullptr);
}

TEST_F(FileNames, Parents) {
  // The parent is what the name followed by ".." normalises to. That is why "." gives ".." and
  // ".." gives "../..", while "/" remains its own parent.
  const Case cases[] = {{"a", "."},       {"/a", "/"}, {"..", "../.."},
                        {"a/b/c", "a/b"}, {"/", "/"},  {".", ".."}};
  for (const Case& c : cases) {
    // No pointer to the new name is kept here: Text deletes just what FileNameGetparent returns.
    EXPECT_EQ(Text(FileNameGetparent(FileNameNew(gsv, c.in))), c.out) << c.in;
    char out[IO_NAME_SIZE];
    EXPECT_TRUE(IO_fname_getparent(gsv, c.in, out));
    EXPECT_STREQ(out, c.out);
  }
}

TEST_F(FileNames, ConcatAndAppend) {
  FileName* a = FileNameNew(gsv, "d/e");
  FileName* b = FileNameNew(gsv, "../f");
  FileName* abs = FileNameNew(gsv, "/g");
  // The ".." of b removes e from "d/e". The result is an object of its own, so a and b can be used
  // again below and are deleted at the end.
  EXPECT_EQ(Text(FileNameConcat(a, b)), "d/f");
  // An absolute second name replaces the first one altogether.
  EXPECT_EQ(Text(FileNameConcat(a, abs)), "/g");
  EXPECT_EQ(Text(FileNameAppendSegment(a, "x/./y")), "d/e/x/y");
  EXPECT_EQ(FileNameConcat(a, nullptr), nullptr);
  FileNameDelete(a);
  FileNameDelete(b);
  FileNameDelete(abs);
}

TEST_F(FileNames, Extensions) {
  FileName* f = FileNameNew(gsv, "d.x/f.tar");
  // With 0 as the last argument an extension already there is kept; with 1 it is replaced.
  EXPECT_EQ(Text(FileNameAddExtension(f, "gz", 0)), "d.x/f.tar");
  EXPECT_EQ(Text(FileNameAddExtension(f, "gz", 1)), "d.x/f.gz");
  // The dot may be given with the extension and is not doubled.
  EXPECT_EQ(Text(FileNameAddExtension(f, ".z", 1)), "d.x/f.z");
  FileNameDelete(f);
  f = FileNameNew(gsv, "d.x/f");
  // The dot in the folder "d.x" does not count as an extension of f, so "txt" is added even with
  // 0.
  EXPECT_EQ(Text(FileNameAddExtension(f, "txt", 0)), "d.x/f.txt");
  FileNameDelete(f);
}

TEST_F(FileNames, RelativeNames) {
  struct Rel {
    const char* base;
    const char* name;
    const char* out;
  };
  // The base counts as a folder. From "a/b" to "a/c/d" the shared "a" drops out, one ".." leaves
  // b, and "c/d" follows. An absolute name on another branch comes back as it is.
  const Rel cases[] = {
      {"a/b", "a/c/d", "../c/d"}, {"x", "y", "../y"}, {"a/b", "a/b", "."},
      {"a", "a/b", "b"},          {"a/b", "a", ".."}, {"/x", "/y/z", "/y/z"},
  };
  for (const Rel& c : cases) {
    FileName* b = FileNameNew(gsv, c.base);
    FileName* n = FileNameNew(gsv, c.name);
    EXPECT_EQ(Text(FileNameRelative(b, n)), c.out) << c.base << " -> " << c.name;
    FileNameDelete(b);
    FileNameDelete(n);
  }
}

TEST_F(FileNames, RelativeNamesUseTheCurrentDirectory) {
  zyn_test::ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "u").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "u/w").c_str(), 0777), 0);
  char old[4096];
  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end for the tests that follow.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(IO_chdir(gsv, (dir / "u/w").c_str()), 0);
  // From ../x (seen in .../u/w) the way back is ../w.
  FileName* b = FileNameNew(gsv, "../x");
  FileName* n = FileNameNew(gsv, "y");
  // The base is .../u/x and the name is .../u/w/y. One ".." leaves x, and the "w" can come from
  // nowhere but the current directory.
  EXPECT_EQ(Text(FileNameRelative(b, n)), "../w/y");
  FileNameDelete(b);
  // A relative name seen from an absolute base: the current directory in front.
  b = FileNameNew(gsv, "/base");
  std::string expected = dir / "u/w/y";
  EXPECT_EQ(Text(FileNameRelative(b, n)), expected);
  FileNameDelete(b);
  FileNameDelete(n);
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(FileNames, NullsAndHooks) {
  EXPECT_EQ(FileNameNew(gsv, nullptr), nullptr);
  EXPECT_EQ(FileNameImport(gsv, nullptr), nullptr);
  // Text relies on this when an operation gave no object.
  EXPECT_EQ(FileNameDelete(nullptr), 0);
  EXPECT_EQ(FileNameText(nullptr), nullptr);
  EXPECT_FALSE(IO_is_abs(gsv, nullptr));
  EXPECT_TRUE(IO_is_abs(gsv, "/a"));
  EXPECT_FALSE(IO_is_abs(gsv, "a/b"));
  EXPECT_EQ(IO_fname_fromto(), 0);
}

}  // namespace
