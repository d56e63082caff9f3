// Opening and creating databases: classes shared through the named instances, the reuse form
// of KDB_open_create (only a missing database is created), version stamps, instance descriptors
// and the handles' names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

// Each test makes its class descriptor and databases in the fixture's own folder, and most go
// through Class() so that only what matters to the test differs.
class OpenTest : public KdbTest {
 protected:
  // Gives the path of a descriptor with one table t: a four-byte integer N and a variable-width S
  // whose bytes go to the area hp. What is passed as extra goes in front of that table, so it must
  // end with a newline; it may be one line ("packed: NO\n") or a whole further table.
  std::string Class(const std::string& name = "c.ddd", const std::string& extra = "") {
    return Descriptor(name, extra +
                                "data-table: t\n{\nfixwidth: N 4 SIGNED-INTEGER\n"
                                "varwidth: S hp\n}");
  }
};

TEST_F(OpenTest, CreateWriteCommitReopen) {
  std::string cls = Class();
  std::string db = dir / "one.db";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_write_integer(gsv, h, "N", 0, -7), 0);
  EXPECT_EQ(KDBN_write_string(gsv, h, "S", 0, "seven"), 0);
  EXPECT_EQ(KDB_commit(gsv, h, 0), 0);
  // Closed before the reopening, so that the values below come from the file and not from the
  // handle that wrote them.
  ASSERT_EQ(Close(h), 0);
  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 1);
  EXPECT_EQ(Int(h, "N", 0), -7);
  EXPECT_EQ(Text(h, "S", 0), "seven");
  // The name is the last part of the path only, while the descriptor of a packed database is its
  // full path.
  EXPECT_STREQ(KDB_name(gsv, h), "one.db");
  EXPECT_EQ(std::string(KDB_descriptor(gsv, h)), db);
}

TEST_F(OpenTest, AMissingDatabaseIsReported) {
  // A junk start value shows that a failed open sets the handle to null; starting from null could
  // not tell.
  KdbHandle* h = reinterpret_cast<KdbHandle*>(1);
  EXPECT_EQ(KDB_open(gsv, &h, (dir / "none.db").c_str(), 0), -2);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(recorder.Has(KDB_E_MISSING));
}

TEST_F(OpenTest, DatabasesOfOneClassShareItsDescriptor) {
  std::string cls = Class();
  KdbHandle* a = Create(dir / "a.db", cls);
  KdbHandle* b = Create(dir / "b.db", cls);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The sire is the handle of the class that both databases borrow. A class is its own sire, so
  // following the sire ends there.
  KdbHandle* sire = KDB_sire(gsv, a);
  EXPECT_NE(sire, a);
  EXPECT_EQ(KDB_sire(gsv, b), sire);
  EXPECT_EQ(KDB_sire(gsv, sire), sire);
  EXPECT_EQ(KDB_instance_find(gsv, cls.c_str()), sire);
  // The class stays registered while databases borrow it, and goes when nobody does.
  Close(a);
  Close(b);
  EXPECT_EQ(KDB_instance_find(gsv, cls.c_str()), sire);
  // Closing the last borrower does not drop the class; this collection does, which is why the same
  // lookup gives the sire before it and null after it.
  EXPECT_EQ(KDB_gc_byname(gsv), 0);
  EXPECT_EQ(KDB_instance_find(gsv, cls.c_str()), nullptr);
}

TEST_F(OpenTest, ReuseOpensAnExistingDatabaseAndCreatesAMissingOne) {
  std::string cls = Class();
  std::string db = dir / "r.db";
  // The last argument asks for reuse. Nothing exists at the path yet, so this call creates.
  KdbHandle* h = Create(db, cls, 0, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_write_integer(gsv, h, "N", 0, 41), 0);
  Close(h);
  recorder.Clear();
  // The same call again: now the file exists and must be opened. Creating it anew would lose the
  // 41 written above.
  h = Create(db, cls, 0, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Int(h, "N", 0), 41);  // opened, not created again
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(OpenTest, ReuseOfADamagedDatabaseReportsAndTruncatesNothing) {
  std::string cls = Class();
  std::string db = dir / "d.db";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_write_string(gsv, h, "S", 0, "keep me"), 0);
  Close(h);
  // Damage the header entry: its version text.
  std::string bytes = Bytes(db);
  // The version text is looked up in the raw file. Changing its first digit makes it "9.00" and
  // keeps the file's length and all other bytes.
  size_t at = bytes.find("3.00\n");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = '9';
  dir.Write("d.db", bytes);
  recorder.Clear();
  // A database that exists but cannot be read must not count as missing, or the reuse form would
  // create a new one over the user's data.
  EXPECT_EQ(Create(db, cls, 0, 1), nullptr);
  EXPECT_TRUE(recorder.Has(KDB_E_HEADER));
  EXPECT_EQ(Bytes(db), bytes);
}

TEST_F(OpenTest, APackedDatabaseBesideItsClassNamesItRelatively) {
  std::string cls = Class();
  KdbHandle* h = Create(dir / "rel.db", cls);
  ASSERT_NE(h, nullptr);
  Close(h);
  std::string header = Entry(dir / "rel.db", "$$$");
  // The header entry has a fixed size of 256 bytes: "3.00\n" takes 5, "./c.ddd" takes 7, and the
  // remaining 244 are zeros.
  ASSERT_EQ(header.size(), 256u);
  EXPECT_EQ(header.substr(0, 12), std::string("3.00\n./c.ddd", 12));
  EXPECT_EQ(header.substr(12), std::string(256 - 12, '\0'));
  // Moved together, the pair still opens.
  std::filesystem::create_directories(dir / "moved");
  std::filesystem::rename(dir / "rel.db", dir / "moved/rel.db");
  std::filesystem::copy_file(cls, dir / "moved/c.ddd");
  // Drops the class that the closed database left registered, so the open below starts without it.
  EXPECT_EQ(KDB_gc_byname(gsv), 0);
  EXPECT_NE(Open(dir / "moved/rel.db"), nullptr);
}

TEST_F(OpenTest, AnUnpackedDatabaseIsAnInstanceDescriptorAndAreaFiles) {
  std::string cls = Class("u.ddd", "packed: NO\n");
  std::string db = dir / "u.db";
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  Close(h);
  std::string text = Bytes(db);
  // With position 0, rfind can match only at the very start, so this is a prefix test; what
  // follows "created by " is left open.
  EXPECT_EQ(text.rfind("# u.db - created by ", 0), 0u) << text;
  // Unlike the header of a packed database, the instance descriptor names the class by its full
  // path.
  EXPECT_NE(text.find("\n$control: 1\ndescriptor:\n{\n  instance-of: " + cls + "\n}\n$$\n"),
            std::string::npos)
      << text;
  // Area files take the database's name without its extension, followed by the table's name (u.t)
  // or the variable-width area's name (u.hp).
  EXPECT_TRUE(std::filesystem::exists(dir / "u.t"));
  EXPECT_TRUE(std::filesystem::exists(dir / "u.hp"));
  // Created with the session's modes: never writable for others.
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
  EXPECT_NE(Open(db), nullptr);
}

TEST_F(OpenTest, AVersionFieldIsStampedAtCreation) {
  // Here extra is a complete table v, placed before the usual t.
  std::string cls =
      Class("v.ddd", "data-table: v\n{\nworm: _DBVERSION TEXT\nfixwidth: X 1 TEXT\n}\n");
  KdbHandle* h = Create(dir / "v.db", cls);
  ASSERT_NE(h, nullptr);
  char stamp[16] = {};
  // Five characters of "zyn24" and the terminating zero make 6 bytes.
  EXPECT_EQ(KDBN_entry_size(gsv, h, "_DBVERSION", 0), 6);
  EXPECT_EQ(KDBN_read_entry(gsv, h, "_DBVERSION", 0, stamp, sizeof stamp), 0);
  EXPECT_STREQ(stamp, "zyn24");
}

TEST_F(OpenTest, AShortClassNameStandsForTheProductsDescriptor) {
  Descriptor("zyn20.tst", "data-table: t\n{\nfixwidth: N 4 SIGNED-INTEGER\n}");
  // The short name "tst" is looked up as zyn20.tst along the program path, so the path has to be
  // set before the create.
  ASSERT_EQ(IO_set_progpath(gsv, dir.path().c_str()), 0);
  KdbHandle* h = Create(dir / "p.db", "tst");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(KDB_name(gsv, KDB_sire(gsv, h)), "zyn20.tst");
}

TEST_F(OpenTest, AClassThatIsAnInstanceIsRefused) {
  std::string cls = Class();
  // inst.ddd is a valid descriptor, but an instance of cls and not a class, so no database may be
  // built on it.
  ASSERT_EQ(KDB_wrap_instance(gsv, (dir / "inst.ddd").c_str(), cls.c_str(), 0), 0);
  KdbHandle* h = nullptr;
  EXPECT_EQ(KDB_open_create(gsv, &h, (dir / "x.db").c_str(), 0, 0, (dir / "inst.ddd").c_str()), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_CLASS_INSTANCE));
  // Both refusals return -2; only the message tells an instance from a class that is not there.
  EXPECT_EQ(KDB_open_create(gsv, &h, (dir / "x.db").c_str(), 0, 0, (dir / "no.ddd").c_str()), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_CLASS_MISSING));
}

TEST_F(OpenTest, RegisteredHandlesAreFoundByPath) {
  std::string cls = Class();
  std::string db = dir / "reg.db";
  KdbHandle* h = Create(db, cls, KDB_REGISTER);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDB_instance_find(gsv, db.c_str()), h);
  // The name is taken: a second registered open fails and leaves nothing behind.
  EXPECT_EQ(Open(db, KDB_REGISTER), nullptr);
  EXPECT_TRUE(recorder.Has(KDB_E_INSTANCE_TAKEN));
  // Closing takes a registered database's name out at once, whereas a class stays until it is
  // collected.
  Close(h);
  EXPECT_EQ(KDB_instance_find(gsv, db.c_str()), nullptr);
}

TEST_F(OpenTest, MakeInstanceAndAutocreate) {
  // The file name has the form zyn20.<short name>, so that "zz" finds it below.
  std::string cls = Class("zyn20.zz");
  ASSERT_EQ(KDB_make_instance(gsv, (dir / "m.db").c_str(), cls.c_str()), 0);
  KdbHandle* h = Open(dir / "m.db");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "N"), 0);
  // A path without extension is a folder holding the database named after it; the class is
  // found along the program path.
  ASSERT_EQ(IO_set_progpath(gsv, dir.path().c_str()), 0);
  KdbHandle* a = nullptr;
  // "store" has no extension, so it becomes a folder, and the database in it is store.zz, with the
  // class's short name as extension.
  ASSERT_EQ(KDB_autocreate(gsv, &a, (dir / "store").c_str(), "zz", KDB_MODE_WRITE), 0);
  // Autocreate does not go through the fixture's Create or Open, so the handle is added to the
  // list of open ones by hand.
  open_.push_back(a);
  EXPECT_TRUE(std::filesystem::exists(dir / "store/store.zz"));
  EXPECT_EQ(KDBN_write_integer(gsv, a, "N", 0, 5), 0);
  // A path with an extension names the database and, without a class, its class.
  KdbHandle* b = nullptr;
  // No class is given, so the extension "zz" serves as its short name.
  ASSERT_EQ(KDB_autocreate(gsv, &b, (dir / "x.zz").c_str(), nullptr, 0), 0);
  open_.push_back(b);
  EXPECT_TRUE(std::filesystem::exists(dir / "x.zz"));
}

TEST_F(OpenTest, TheStyleFlagTakesTheClassFromTheStyleFolder) {
  std::filesystem::create_directories(dir / "style");
  std::filesystem::create_directories(dir / "parts");
  std::string cls =
      Descriptor("style/style.ddd", "data-table: t\n{\nfixwidth: N 4 SIGNED-INTEGER\n}");
  KdbHandle* h = Create(dir / "parts/p1.ddd", cls);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, 3), 0);
  Close(h);
  // The header names the class by its full path; with the flag it is not read at all.
  std::filesystem::rename(cls, dir / "style/style.kept");
  // Without this the class would still be registered from the create, and the open could succeed
  // without its file.
  EXPECT_EQ(KDB_gc_byname(gsv), 0);
  EXPECT_EQ(Open(dir / "parts/p1.ddd", 0), nullptr);
  std::filesystem::rename(dir / "style/style.kept", cls);
  EXPECT_EQ(KDB_gc_byname(gsv), 0);
  recorder.Clear();
  h = Open(dir / "parts/p1.ddd", KDB_STYLE_PATH);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Int(h, "N", 0), 3);
  EXPECT_STREQ(KDB_name(gsv, KDB_sire(gsv, h)), "style.ddd");
}

TEST_F(OpenTest, NomergeMaskMarksDerivedFields) {
  std::string cls = Descriptor("nm.ddd",
                               "data-table: t\n{\nfixwidth: N 4 SIGNED-INTEGER\nvarwidth: S hp\n"
                               "constant: C TEXT x\nautoval: A DBNAME\n}");
  KdbHandle* h = Create(dir / "nm.db", cls);
  ASSERT_NE(h, nullptr);
  // One byte for each field, indexed by field number, so the array must be at least as long as the
  // number of fields the class yields.
  uint8_t mask[32] = {};
  EXPECT_EQ(KDB_nomerge_mask(gsv, h, mask), 0);
  std::string marked;
  for (int i = 0; i < KDB_num_fields(gsv, h); ++i)
    if (mask[i]) marked += std::string(KDBF_name(gsv, h, i)) + " ";
  // N and S hold data of their own and stay unmarked. The constant C, the automatic A and the
  // offset and size fields that belong to S are derived, as are the _DD fields, which the
  // descriptor does not declare.
  EXPECT_EQ(marked, "_DDFLAG _DDVALUE _DDVALUE_OF _DDVALUE_SZ C A S_OF S_SZ ");
}

}  // namespace
